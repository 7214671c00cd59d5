// The recording-format table through its look-ups both ways, the format texts, the byte and
// millisecond conversions (zero rates included), and the table filled into a dialog's combo.
#include <string>

#include <gtest/gtest.h>

#include "app/shellbase/RecFormat.h"
#include "app/shellbase/tests/data/shell_test_ids.h"
#include "platform/Trace.h"
#include "platform/ui/WinUI.h"
#include "platform/ui/testing/UiHarness.h"

namespace {

// Fields not named here stay zero. The default of two bytes per sample sets the PCM byte rate in
// the conversion tests, and a test that needs no rate at all passes 0 for it.
KELMSOUNDINFO Sound(DWORD kind, DWORD rate, DWORD channels, DWORD bitRate, DWORD bytesPerSample = 2)
{
    KELMSOUNDINFO sound{};
    sound.dwCodingKind = kind;
    sound.dwSamplesPerSec = rate;
    sound.dwChannels = channels;
    sound.dwBitRate = bitRate;
    sound.dwBytesPerSample = bytesPerSample;
    return sound;
}

// Takes a row number through SetRecFormat into the project record, turns the stored format code
// into a coding kind, builds a sound from the four words and expects FindRecFormat to give the
// same row back. A new table row needs its text added here at the same position.
TEST(RecFormatTest, EveryRowRoundTripsThroughTheRecordTheLookUpAndItsText)
{
    const char* texts[REC_FORMAT_COUNT] = {" PCM 44.1kHz Stereo", " PCM 44.1kHz Mono",  " PCM 22.05kHz Mono",
                                           " MP3 256kbps Stereo", " MP3 128kbps Stereo", " MP3 64kbps Mono",
                                           " MP3 48kbps Mono",    " MP3 32kbps Mono",    " MP3 24kbps Mono",
                                           " MP3 16kbps Mono"};
    for (int row = 0; row < REC_FORMAT_COUNT; ++row) {
        SCOPED_TRACE(g_recFormats[row].name);
        IMDBOOK_PRJ_INFO info;
        // A marker value in a field outside the format, to show that SetRecFormat leaves the rest
        // of the record alone.
        info.dwSectionCount = 5;
        ASSERT_EQ(SetRecFormat(row, &info), 1);
        EXPECT_EQ(info.dwSectionCount, 5u) << "only the four format words change";

        DWORD kind = 99;
        ASSERT_TRUE(FormatCodeToCodingKind(info.dwFormat, &kind));
        const KELMSOUNDINFO sound = Sound(kind, info.dwSampleRate, info.dwChannels, info.dwBitRate);
        EXPECT_EQ(FindRecFormat(&sound), row);
        CString text;
        EXPECT_TRUE(GetAudioFormatText(&sound, text));
        EXPECT_EQ(std::string(text), texts[row]);
        EXPECT_EQ(std::string(text), std::string(" ") + g_recFormats[row].name) << "the name is the text";
    }

    IMDBOOK_PRJ_INFO untouched;
    untouched.dwFormat = 9;
    // One below the first row, one past the last (rows run from 0 to 9) and one far outside. Each
    // must return 0 and leave the record as it was.
    for (int row : {-1, 10, 1000}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(SetRecFormat(row, &untouched), 0);
        EXPECT_EQ(untouched.dwFormat, 9u);
    }
}

TEST(RecFormatTest, LookUpsAndTextsOfOtherFormats)
{
    struct Case {
        const char* what;
        KELMSOUNDINFO sound;
        int row;
        const char* text;
    };
    // PCM is matched by sample rate and channels, MP3 by bit rate and channels. So PCM at 22050 Hz
    // mono is row 2 despite a bit rate of 12345, and 32000 bit/s mono MP3 is row 7 even at 44100
    // Hz. A format can have a text without having a row: 56500 bit/s reads as 56.5kbps but gives
    // -1.
    const Case cases[] = {
        {"PCM 48 kHz stereo has no row", Sound(KELM_CODING_PCM, 48000, 2, 0), -1, " PCM 48kHz Stereo"},
        {"PCM ignores a stray bit rate", Sound(KELM_CODING_PCM, 22050, 1, 12345), 2, " PCM 22.05kHz Mono"},
        {"MP3 32k mono at any sample rate", Sound(KELM_CODING_MP3, 44100, 1, 32000), 7, " MP3 32kbps Mono"},
        {"MP3 16k mono", Sound(KELM_CODING_MP3, 8000, 1, 16000), 9, " MP3 16kbps Mono"},
        {"ADPCM has no row", Sound(KELM_CODING_ADPCM, 22050, 1, 0), -1, " ADPCM 22.05kHz Mono"},
        {"MP2 has no row", Sound(KELM_CODING_MPEG, 44100, 2, 192000), -1, " MP2 192kbps Stereo"},
        {"TVQ has no row and no text", Sound(KELM_CODING_TVQ, 22050, 1, 32000), -1, ""},
        {"kind 8 neither", Sound(KELM_CODING_NOFILE, 22050, 1, 0), -1, ""},
        {"CD audio neither", Sound(KELM_CODING_CDDA, 44100, 2, 0), -1, ""},
        {"fractional kbps", Sound(KELM_CODING_MP3, 44100, 1, 56500), -1, " MP3 56.5kbps Mono"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FindRecFormat(&c.sound), c.row);
        // Starts with old text, because a format without a text must clear the string as well as
        // return false.
        CString text("stale");
        EXPECT_EQ(GetAudioFormatText(&c.sound, text), *c.text != '\0');
        EXPECT_EQ(std::string(text), c.text);
    }
    EXPECT_EQ(FindRecFormat(nullptr), -1);
}

TEST(RecFormatTest, FormatCodesAndCodingKindsBothWays)
{
    // Code and kind are separate numberings with no fixed offset: code 2 is kind 1, but code 3 is
    // kind 7 and code 4 is kind 2. Passing one where the other is expected picks a different
    // format or none.
    const std::pair<DWORD, DWORD> table[] = {{1, 0}, {2, 1}, {3, 7}, {4, 2}, {5, 3}};
    for (const auto& [code, kind] : table) {
        SCOPED_TRACE(code);
        DWORD got = 99;
        EXPECT_TRUE(FormatCodeToCodingKind(code, &got));
        EXPECT_EQ(got, kind);
        EXPECT_TRUE(CodingKindToFormatCode(kind, &got));
        EXPECT_EQ(got, code);
    }
    // A code outside 1 to 5 must fail and leave the output alone; 99 is neither a code nor a kind
    // in the table, so a stray write would show.
    for (DWORD code : {0u, 6u, 0xFFFFFFFFu}) {
        DWORD got = 99;
        EXPECT_FALSE(FormatCodeToCodingKind(code, &got));
        EXPECT_EQ(got, 99u);
    }
    for (DWORD kind : {4u, 5u, 8u}) {
        DWORD got = 99;
        EXPECT_FALSE(CodingKindToFormatCode(kind, &got));
        EXPECT_EQ(got, 99u);
    }
}

TEST(RecFormatTest, BytesAndMillisecondsAtTheFormatsRate)
{
    struct Case {
        const char* what;
        KELMSOUNDINFO sound;
        BOOL pcmRate;
        ULONGLONG ms, bytes;
    };
    // MP3 and MP2 run at bit rate / 8 unless the PCM rate is asked for: 32000 / 8 gives 4000 bytes
    // a second, while 22050 * 1 * 2 gives 44100. PCM and ADPCM use the second formula even with
    // the flag off. The last row is a day of 176400 bytes a second, about 15.2 billion bytes,
    // which a 32-bit result would cut short.
    const Case cases[] = {
        {"MP3 at its bit rate", Sound(KELM_CODING_MP3, 22050, 1, 32000), FALSE, 1000, 4000},
        {"MP3 at the PCM rate", Sound(KELM_CODING_MP3, 22050, 1, 32000), TRUE, 1000, 44100},
        {"MP2 at its bit rate", Sound(KELM_CODING_MPEG, 44100, 2, 192000), FALSE, 500, 12000},
        {"PCM stereo", Sound(KELM_CODING_PCM, 44100, 2, 0), FALSE, 2000, 352800},
        {"ADPCM at the PCM rate", Sound(KELM_CODING_ADPCM, 22050, 1, 0), FALSE, 1000, 44100},
        {"past 4 GiB", Sound(KELM_CODING_PCM, 44100, 2, 0), FALSE, 24ull * 3600 * 1000, 24ull * 3600 * 176400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The figures divide evenly, so the conversion is exact both ways and no rounding has to
        // be allowed for.
        EXPECT_EQ(SoundMsToBytes(&c.sound, c.ms, c.pcmRate), c.bytes);
        EXPECT_EQ(SoundBytesToMs(&c.sound, c.bytes, c.pcmRate), c.ms);
    }

    kelm::platform::TraceCapture trace;
    // Three ways to a zero byte rate: no bytes per sample, an empty record, and MP3 without a bit
    // rate. Both directions must answer 0, as dividing by the rate would be a division by zero.
    const KELMSOUNDINFO zeroRates[] = {Sound(KELM_CODING_NOFILE, 22050, 1, 0, 0), KELMSOUNDINFO{},
                                       Sound(KELM_CODING_MP3, 22050, 1, 0)};
    for (const KELMSOUNDINFO& sound : zeroRates) {
        SCOPED_TRACE(sound.dwCodingKind);
        EXPECT_EQ(SoundBytesToMs(&sound, 4000, FALSE), 0u);
        EXPECT_EQ(SoundMsToBytes(&sound, 1000, FALSE), 0u);
    }
    EXPECT_EQ(SoundBytesToMs(nullptr, 4000, FALSE), 0u);
    EXPECT_TRUE(trace.Contains("no byte rate"));
}

TEST(RecFormatTest, EncodeDelayByKindAndRate)
{
    struct Case {
        KELMSOUNDINFO sound;
        DWORD delay;
    };
    // PCM and ADPCM have no delay. For the MPEG kinds it shrinks as the sample rate grows, from 83
    // ms at 16000 Hz to 60 at 22050 and 30 at 44100, and it is still 30 at 48000 Hz with a bit
    // rate of 0.
    const Case cases[] = {{Sound(KELM_CODING_PCM, 16000, 1, 0), 0},      {Sound(KELM_CODING_ADPCM, 22050, 1, 0), 0},
                          {Sound(KELM_CODING_MP3, 16000, 1, 16000), 83}, {Sound(KELM_CODING_MP3, 22050, 1, 32000), 60},
                          {Sound(KELM_CODING_MP3, 44100, 2, 128000), 30}, {Sound(KELM_CODING_MPEG, 48000, 2, 0), 30}};
    for (const Case& c : cases) EXPECT_EQ(GetEncodeDelayMs(&c.sound), c.delay) << c.sound.dwSamplesPerSec;
}

TEST(RecFormatTest, TheComboOfADialogListsTheRowsAndTheDefaultIsSeven)
{
    kelm::uitesting::UiSession session;
    // Snapshot uses this function for windows of class ComboBox, which puts the list items and the
    // selected index into the expected text below.
    kelm::uitesting::RegisterSnapshotPart("ComboBox", [](HWND combo) {
        std::string part;
        const LRESULT count = SendMessageA(combo, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            // CB_GETLBTEXTLEN leaves out the terminator that CB_GETLBTEXT writes, hence the extra
            // byte. Going through c_str() afterwards drops it again.
            std::string item(static_cast<size_t>(SendMessageA(combo, CB_GETLBTEXTLEN, i, 0)) + 1, '\0');
            SendMessageA(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()));
            part += " [" + std::string(item.c_str()) + "]";
        }
        return part + " sel=" + std::to_string(SendMessageA(combo, CB_GETCURSEL, 0, 0));
    });
    const HWND dialog = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(IDD_FORMAT_TEST), nullptr, nullptr, 0);
    ASSERT_NE(dialog, nullptr);
    CComboBox combo;
    ASSERT_TRUE(combo.Attach(GetDlgItem(dialog, IDC_FORMAT_COMBO)));
    // Without a combo there is nothing to fill, but the default row still comes back. With one,
    // the returned row is what the caller selects.
    EXPECT_EQ(FillRecFormatCombo(nullptr), REC_FORMAT_DEFAULT);
    combo.SetCurSel(FillRecFormatCombo(&combo));
    ASSERT_TRUE(session.RunUntilIdle());
    EXPECT_EQ(kelm::uitesting::Snapshot(dialog),
              "#32770 \"Format\" active\n"
              "  ComboBox #1001 \"MP3 32kbps Mono\" focus [PCM 44.1kHz Stereo] [PCM 44.1kHz Mono] "
              "[PCM 22.05kHz Mono] [MP3 256kbps Stereo] [MP3 128kbps Stereo] [MP3 64kbps Mono] [MP3 48kbps Mono] "
              "[MP3 32kbps Mono] [MP3 24kbps Mono] [MP3 16kbps Mono] sel=7\n"
              "  Button #1 \"OK\" default\n");
    // The wrapper lets go of the handle first, so it does not hold a window that the next line
    // destroys.
    combo.Detach();
    DestroyWindow(dialog);
}

}  // namespace
