// Songs sung into WAV files and PCM blocks on the dictionaries the build makes, judged by
// praat (each note's median F0 and its sounding length) and sox (mixes against `sox -m`);
// failures that leave no file; SongToPcm_Mix against single songs mixed, its settings put back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/WinMemory.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/Clipboard.h"
#include "speech/driver/DriverSettings.h"
#include "speech/driver/PortTable.h"
#include "speech/driver/PostProcess.h"
#include "speech/driver/SongRender.h"
#include "speech/driver/SongScore.h"
#include "speech/driver/quodrv32.h"
#include "speech/testing/SpeechJudges.h"

namespace kelm::driver {
namespace {

using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;

// The trailing slash lets a dictionary's file name be appended directly; SetUp passes the same
// string, slash included, to SetWaveDataFilePath.
const std::string kVoices = std::string(KELM_DRIVER_VOICES) + "/";

std::string Sjis(const char* utf8) { return platform::Utf8ToCp932(utf8); }

// An empty file reads as absent here: only a file with at least one byte counts as existing.
bool Exists(const std::string& path) { return !kelm::testing::ReadFileBytes(path).empty(); }

// The data of a WAV file as sox reads it (raw, native sample size).
std::string RawData(const std::string& wav)
{
    // The raw copy lands beside the WAV under a name derived from it, so a later call on the same
    // path overwrites the earlier copy.
    const std::string raw = wav + ".raw";
    const auto result = RunCommand("sox " + ShellQuote(wav) + " -t raw " + ShellQuote(raw));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return kelm::testing::ReadFileBytes(raw);
}

// Asks for one header field, such as -c for the channel count or -r for the rate, and returns it
// as text without its newline, so callers compare strings, not numbers.
std::string Soxi(const std::string& option, const std::string& wav)
{
    const auto result = RunCommand("soxi " + option + " " + ShellQuote(wav));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output.substr(0, result.output.find('\n'));
}

// ASSERT_EQ returns from this helper only. A failed sox run marks the test as failed, but the
// calling test goes on with its next statement.
void Sox(const std::string& arguments)
{
    const auto result = RunCommand("sox " + arguments);
    ASSERT_EQ(result.exitCode, 0) << arguments << "\n" << result.output;
}

// Fixture for settings that outlive a single call: SetUp puts the driver into one known state and
// TearDown undoes whatever a test changed, even when an ASSERT ended the test early.
class SongRenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Std11.vsd stands for the whole dictionary set. GTEST_SKIP returns from SetUp and the
        // test body is not run, but TearDown still is, so it must cope with a half-made setup.
        if (!Exists(kVoices + "Std11.vsd")) GTEST_SKIP() << "no dictionaries built";
        Settings().Reset();
        ASSERT_EQ(SetWaveDataFilePath(kVoices.c_str()), 1);
        SetDictInfoA(2);
        SetStereoPossible(true);
        VLSongParamInitialize();
        VLSongWaveFileMakeParam(0, 4);
    }
    void TearDown() override
    {
        // 0 disarms the injected phrase failure, which would otherwise reach into the next test.
        FailNthSongPhraseForTesting(0);
        WaveFileMakeClose();
        WaveFileMakeSampSize(16);
        SetWaveDataStereo(0);
        SetStereoPossible(false);
        // GeneratedBlocksFollowTheSampleSettings opens a port and does not close it itself; it
        // relies on this call.
        Ports().CloseAll();
        Settings().Reset();
        SetWaveDataFilePath("");
        VLSongParamInitialize();
        VLSongWaveFileMakeParam(0, 4);
    }
    kelm::testing::TempDir m_dir;
};

// C4 to C5 at tempo 120, each a quarter sung to ラ with a quarter rest after it.
const int kScaleNotes[] = {36, 38, 40, 41, 43, 45, 47, 48};
// In this score language < goes one octave up, so the C after it is note 48 and not 36. The rests
// part the notes, which lets the silence detector count them one by one.
std::string ScaleScore()
{
    return Sjis("T120,L4,O4,C ラ,R,D ラ,R,E ラ,R,F ラ,R,G ラ,R,A ラ,R,B ラ,R,<,C ラ,R");
}

// Equal temperament around note 45, A at 440 Hz: note 36 gives 440 * 2^(-9/12), about 261.6 Hz.
// Unlike the driver's NoteFrequency it does not clamp notes outside the table.
double NoteHz(int note) { return 440.0 * std::pow(2.0, (note - 45) / 12.0); }

TEST_F(SongRenderTest, ScaleSoundsAtItsNotesAndLengthsInBothSectionsAndTranspositions)
{
    struct Case {
        int mode;  // the voice section
        int base;
    };
    // Base 4 is the one the fixture sets; 0 and 8 are the ends of the accepted range, so the
    // transposition is checked at both limits.
    const Case cases[] = {{0, 4}, {1, 4}, {0, 0}, {0, 8}, {1, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE("voice " + std::to_string(c.mode) + " base " + std::to_string(c.base));
        VLSongWaveFileMakeParam(0, c.base);
        const std::string wav = m_dir.File("scale" + std::to_string(c.mode) + std::to_string(c.base) + ".wav");
        ASSERT_EQ(VLSongWaveFileMake(wav.c_str(), ScaleScore().c_str(), c.mode), 0);
        // A short intensity window (minimum pitch 200 Hz) keeps praat from smearing the edges.
        const auto intervals = speechtest::PraatSilences(wav, 200, -25, 0.1, 0.1);
        ASSERT_TRUE(intervals);
        std::vector<speechtest::SoundInterval> notes;
        for (const auto& interval : *intervals)
            if (interval.sounding) notes.push_back(interval);
        // Must stop the test on a mismatch, since the loop below uses one index for both the
        // measured intervals and kScaleNotes.
        ASSERT_EQ(notes.size(), std::size(kScaleNotes));
        // A quarter is 16 units and a unit lasts 3750 / tempo ms. The integer part gives 60000 /
        // 120 = 500, and dividing by 1000.0 then makes it 0.5 s.
        const double expectedSeconds = 16 * 3750 / 120 / 1000.0;  // a quarter: 500 ms
        for (size_t k = 0; k < notes.size(); ++k) {
            SCOPED_TRACE("note " + std::to_string(k));
            EXPECT_NEAR(notes[k].endSeconds - notes[k].startSeconds, expectedSeconds, 0.020);
            const std::string cut = m_dir.File("note.wav");
            // The = makes sox read the second number as a position from the start of the file;
            // without it, it would be a length counted from the trim's start.
            Sox(ShellQuote(wav) + " " + ShellQuote(cut) + " trim " + std::to_string(notes[k].startSeconds) + " =" +
                std::to_string(notes[k].endSeconds));
            // Each step of the base moves the song two semitones: base 0 gives -20, 4 gives -12
            // and 8 gives -4. The cases thus run from note 16 (about 82 Hz) to note 44 (about 415
            // Hz), inside the 50 to 600 Hz that praat searches.
            const double expectedHz = NoteHz(kScaleNotes[k] + 2 * c.base - 20);
            const auto pitch = speechtest::PraatPitch(cut, 50, 600);
            ASSERT_TRUE(pitch);
            // Three percent is about half a semitone, so a neighbouring note, some 6% away, fails.
            EXPECT_NEAR(pitch->medianHz, expectedHz, expectedHz * 0.03);
        }
    }
}

TEST_F(SongRenderTest, SongFileFailuresLeaveNoFile)
{
    struct Case {
        const char* name;
        std::string score;
        int failPhrase;  // the phrase start made to fail, 0 none
        int result;
    };
    // The results tell the causes apart: -2 when the score holds nothing to sing, -5 when the
    // generator fails. Failing at the second phrase matters because the first has been generated
    // by then, and still no file may remain.
    const Case cases[] = {
        {"empty score", "", 0, -2},
        {"comments and unknown commands only", "# nothing,X,Y", 0, -2},
        {"generator fails at the second phrase", ScaleScore(), 2, -5},
        {"generator fails at the first phrase", ScaleScore(), 1, -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wav = m_dir.File("failed.wav");
        FailNthSongPhraseForTesting(c.failPhrase);
        EXPECT_EQ(VLSongWaveFileMake(wav.c_str(), c.score.c_str(), 0), c.result);
        EXPECT_FALSE(Exists(wav));
    }
    // A path whose folder does not exist gives -1, distinct from the score and generator failures
    // above.
    EXPECT_EQ(VLSongWaveFileMake(m_dir.File("no/such/folder/x.wav").c_str(), ScaleScore().c_str(), 0), -1);
}

TEST_F(SongRenderTest, MixEqualsSoxMix)
{
    struct Case {
        const char* name;
        std::string first;   // sox arguments making the first input
        std::string second;  // and the second
        int channels;
    };
    // -D turns off sox's dither, so the samples are exactly repeatable and can be compared byte
    // for byte. In the clipping case the peaks add up to 0.8 + 0.7 = 1.5 of full scale, beyond
    // both ends of the 16-bit range.
    const Case cases[] = {
        {"mono and mono", "-D -n -r 11025 -c 1 -b 16 %s synth 1 sine 440 vol 0.4",
         "-D -n -r 11025 -c 1 -b 16 %s synth 1 sine 660 vol 0.4", 1},
        {"1 s mono and 2 s stereo", "-D -n -r 11025 -c 1 -b 16 %s synth 1 sine 440 vol 0.4",
         "-D -n -r 11025 -c 2 -b 16 %s synth 2 sine 300 sine 500 vol 0.4", 2},
        {"clipping at both rails", "-D -n -r 11025 -c 1 -b 16 %s synth 0.5 square 100 vol 0.8",
         "-D -n -r 11025 -c 1 -b 16 %s synth 0.5 square 100 vol 0.7", 1},
        {"equal rates other than 11,025", "-D -n -r 16000 -c 1 -b 16 %s synth 1 sine 440 vol 0.4",
         "-D -n -r 16000 -c 1 -b 16 %s synth 0.5 sine 700 vol 0.4", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string a = m_dir.File("a.wav"), b = m_dir.File("b.wav"), out = m_dir.File("out.wav"),
                          judge = m_dir.File("sox.wav");
        auto make = [](std::string pattern, const std::string& path) {
            // Each pattern must contain %s: replace throws if find returns npos.
            pattern.replace(pattern.find("%s"), 2, ShellQuote(path));
            Sox(pattern);
        };
        make(c.first, a);
        make(c.second, b);
        ASSERT_EQ(VLSongWaveFileMix(a.c_str(), b.c_str(), out.c_str()), 0);
        // sox -m mixes a mono input into the first channel only; widened first (sox's
        // channels effect copies it to both), it gives what the mix must.
        std::string first = a, second = b;
        if (Soxi("-c", a) != Soxi("-c", b)) {
            // The reference picks which path variable to redirect. Assigning to it below changes
            // only what sox is given; the files a and b, already mixed by the driver, stay as they
            // are.
            std::string& mono = Soxi("-c", a) == "1" ? first : second;
            const std::string wide = m_dir.File("wide.wav");
            Sox(ShellQuote(mono) + " " + ShellQuote(wide) + " channels 2");
            mono = wide;
        }
        // Explicit volumes of 1 are needed because sox -m otherwise scales each input down by the
        // number of inputs, which the driver's mix does not do.
        Sox("-D -m -v 1 " + ShellQuote(first) + " -v 1 " + ShellQuote(second) + " " + ShellQuote(judge));
        EXPECT_EQ(Soxi("-c", out), std::to_string(c.channels));
        EXPECT_EQ(Soxi("-r", out), Soxi("-r", judge));
        const std::string mixed = RawData(out);
        // Without this check two empty strings would compare equal and the test would pass on no
        // data.
        ASSERT_FALSE(mixed.empty());
        EXPECT_TRUE(mixed == RawData(judge)) << "the mix differs from sox's";
    }
}

TEST_F(SongRenderTest, EightBitMixFollowsItsFormula)
{
    const std::string a = m_dir.File("a8.wav"), b = m_dir.File("b8.wav"), out = m_dir.File("out8.wav");
    // Silence and silence give 128.
    Sox("-D -n -r 11025 -c 1 -b 8 " + ShellQuote(a) + " trim 0 0.2");
    Sox("-D -n -r 11025 -c 1 -b 8 " + ShellQuote(b) + " trim 0 0.3");
    ASSERT_EQ(VLSongWaveFileMix(a.c_str(), b.c_str(), out.c_str()), 0);
    const std::string silent = RawData(out);
    // The longer input sets the length: 0.3 s * 11025 = 3307.5, cut to 3307 one-byte samples,
    // against 2205 for the shorter.
    EXPECT_EQ(silent.size(), 3307u);
    EXPECT_EQ(silent.find_first_not_of('\x80'), std::string::npos);
    // Loud inputs: each byte min(max(a + b - 128, 1), 255), the longer's rest copied.
    Sox("-D -n -r 11025 -c 1 -b 8 " + ShellQuote(a) + " synth 0.2 square 100 vol 0.9");
    Sox("-D -n -r 11025 -c 1 -b 8 " + ShellQuote(b) + " synth 0.3 sine 230 vol 0.8");
    ASSERT_EQ(VLSongWaveFileMix(a.c_str(), b.c_str(), out.c_str()), 0);
    const std::string x = RawData(a), y = RawData(b), mixed = RawData(out);
    // The second input is the longer one, so this equality also makes y[i] valid for each i in the
    // loop.
    ASSERT_EQ(mixed.size(), y.size());
    int clipped = 0;
    for (size_t i = 0; i < mixed.size(); ++i) {
        // -1 marks a position past the end of the shorter input. The cast to BYTE matters because
        // char may be signed and would turn 0x80 into -128.
        const int ua = i < x.size() ? static_cast<BYTE>(x[i]) : -1;
        const int ub = static_cast<BYTE>(y[i]);
        // The lower limit is 1, not 0. For example 230 + 200 - 128 = 302 becomes 255, and 10 + 20
        // - 128 = -98 becomes 1.
        const int expected = ua < 0 ? ub : std::min(std::max(ua + ub - 128, 1), 255);
        clipped += expected == 1 || expected == 255;
        ASSERT_EQ(static_cast<BYTE>(mixed[i]), expected) << "byte " << i;
    }
    // Makes sure that the inputs were loud enough to reach a limit; otherwise the clamping would
    // go untested.
    EXPECT_GT(clipped, 0);
}

TEST_F(SongRenderTest, MixRefusesWhatItCannotMix)
{
    const std::string good = m_dir.File("good.wav"), out = m_dir.File("out.wav");
    Sox("-D -n -r 11025 -c 1 -b 16 " + ShellQuote(good) + " synth 0.2 sine 440");
    const std::string other = m_dir.File("other.wav");
    // Only the rate differs from good.wav; the 8-bit file below keeps the rate and changes only
    // the sample size, so each refusal has a single cause.
    Sox("-D -n -r 8000 -c 1 -b 16 " + ShellQuote(other) + " synth 0.2 sine 440");
    const std::string eight = m_dir.File("eight.wav");
    Sox("-D -n -r 11025 -c 1 -b 8 " + ShellQuote(eight) + " synth 0.2 sine 440");
    const std::string text = m_dir.File("text.wav");
    kelm::testing::WriteFileBytes(text, "not a wave file at all, just some words");
    // RIFF WAVE with a format and no data chunk.
    const std::string header = kelm::testing::ReadFileBytes(good).substr(0, 36);
    std::string noData = header;
    // The header is cut after 36 bytes: 12 for RIFF and WAVE, 8 for the chunk header and 16 for
    // the format. The RIFF size counts what follows its own field, 36 - 8 = 28, stored low byte
    // first.
    noData[4] = 28, noData[5] = noData[6] = noData[7] = 0;
    const std::string noDataPath = m_dir.File("nodata.wav");
    kelm::testing::WriteFileBytes(noDataPath, noData);
    // RIFF WAVE with only a data chunk.
    std::string noFormat = "RIFF\x10\0\0\0WAVEdata\x04\0\0\0\0\0\0\0";
    noFormat.resize(24);
    const std::string noFormatPath = m_dir.File("nofmt.wav");
    kelm::testing::WriteFileBytes(noFormatPath, noFormat);
    struct Case {
        const char* name;
        std::string second;
        int result;
    };
    const Case cases[] = {
        {"other rate", other, -1},        {"not RIFF", text, -1},     {"no data chunk", noDataPath, -1},
        {"no fmt chunk", noFormatPath, -1}, {"missing file", m_dir.File("none.wav"), -1},
        {"other sample size", eight, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VLSongWaveFileMix(good.c_str(), c.second.c_str(), out.c_str()), c.result);
        EXPECT_FALSE(Exists(out));
    }
    // Both inputs are good here, so -4 can come only from the output path.
    EXPECT_EQ(VLSongWaveFileMix(good.c_str(), good.c_str(), m_dir.File("no/folder/out.wav").c_str()), -4);
}

TEST_F(SongRenderTest, Songs16kHzMixIntoOneFile)
{
    // Switches to the dictionary whose songs come out at 16000 Hz; TearDown's reset undoes it.
    SetDictInfoA(4);
    const std::string a = m_dir.File("a16.wav"), b = m_dir.File("b16.wav"), out = m_dir.File("out16.wav");
    ASSERT_EQ(VLSongWaveFileMake(a.c_str(), Sjis("T120,C4 ド,E4 ミ,G4 ソ").c_str(), 0), 0);
    ASSERT_EQ(VLSongWaveFileMake(b.c_str(), Sjis("T120,E4 ミ,G4 ソ,<C4 ド").c_str(), 1), 0);
    EXPECT_EQ(Soxi("-r", a), "16000");
    ASSERT_EQ(VLSongWaveFileMix(a.c_str(), b.c_str(), out.c_str()), 0);
    const std::string judge = m_dir.File("sox16.wav");
    Sox("-D -m -v 1 " + ShellQuote(a) + " -v 1 " + ShellQuote(b) + " " + ShellQuote(judge));
    EXPECT_TRUE(RawData(out) == RawData(judge));
}

TEST_F(SongRenderTest, PcmMixOfTwoVoicesEqualsTheirSongsMixedAndPutsSettingsBack)
{
    // The voices differ in length: five quarters at tempo 120 last 2500 ms, six eighths at tempo
    // 100 last 6 * 300 = 1800 ms. The mix must therefore carry on after one voice has ended.
    const std::string first = Sjis("T120,L4,C ド,D レ,E ミ,R,G ソ");
    const std::string second = Sjis("T100,L8,E ミ,G ソ,<C ド,R,>G ソ,E ミ");
    SongParams one{};
    VLGetSongParam(&one);
    one.voiceChoice = 0;
    one.transpositionBase = 5;
    one.stereoChoice = 1;
    one.noteGapMs = 20;
    // Starts as a copy, so the fields not set below are equal in both voices; those set below show
    // whether one voice's parameters leak into the other.
    SongParams two = one;
    two.voiceChoice = 1;
    two.transpositionBase = 7;
    two.stereoChoice = 2;
    two.noteGapMs = 0;
    two.detuneCents = 30;
    two.glideHoldMs = 70;
    two.glideSpanMs = 30;

    // Each voice alone through the file road, with the same parameters, then mixed by sox.
    auto sing = [&](const std::string& score, const SongParams& params, const std::string& wav) {
        VLSongParamInitialize();
        // Each type copies only its own group of fields (type 2, for one, takes the note gap but
        // not the vibrato depth), so the record is passed once per type. The stereo choice, base
        // and voice travel separately, in the two calls below.
        for (int type = 1; type <= 5; ++type) VLSongParamInitializeEX(type, &params);
        VLSongWaveFileMakeParam(params.stereoChoice, params.transpositionBase);
        ASSERT_EQ(VLSongWaveFileMake(wav.c_str(), score.c_str(), params.voiceChoice), 0);
    };
    const std::string a = m_dir.File("one.wav"), b = m_dir.File("two.wav"), judge = m_dir.File("mixed.wav");
    sing(first, one, a);
    sing(second, two, b);
    Sox("-D -m -v 1 " + ShellQuote(a) + " -v 1 " + ShellQuote(b) + " " + ShellQuote(judge));

    // Settings unlike either voice's, which the call must leave as they are.
    VLSongParamInitialize();
    VLSongWaveFileMakeParam(0, 4);
    SetWaveDataStereo(3);
    // The judge files were made with 16-bit samples, so a block that followed this 8-bit setting
    // would not match them.
    WaveFileMakeSampSize(8);
    SongParams changed{};
    changed.glideRatio = 0.3;
    changed.jitterBoundMs = 5;
    VLSongParamInitializeEX(1, &changed);
    // A value no base yields, since 2 * base - 20 is even: a transposition recomputed from the
    // base instead of being saved and put back would show.
    TheSongState().shaping.transposition = -9;
    SongParams before{};
    VLGetSongParam(&before);

    // The empty middle voice must add nothing: the result is compared with a mix of the other two
    // alone.
    const SongVoice voices[] = {{first.c_str(), &one}, {"", &one}, {second.c_str(), &two}};
    int bytes = 0, stereo = 0;
    HGLOBAL block = SongToPcm_Mix(3, voices, &bytes, &stereo);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(stereo, 1);
    // The samples are copied out while the block is locked; the caller owns the block and has to
    // unlock and free it.
    const std::string pcm(static_cast<const char*>(GlobalLock(block)), static_cast<size_t>(bytes));
    GlobalUnlock(block);
    GlobalFree(block);
    // Checked apart from the contents so that a failure tells a wrong length from wrong samples.
    EXPECT_EQ(pcm.size(), RawData(judge).size());
    EXPECT_TRUE(pcm == RawData(judge)) << "the voices' mix differs from their songs mixed";

    SongParams after{};
    VLGetSongParam(&after);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    EXPECT_EQ(TheSongState().shaping.transposition, -9);
    EXPECT_EQ(GetWaveDataStereo(), 3);
    EXPECT_EQ(RequestedFileBits(), 8);

    // Nothing to sing gives no block.
    const SongVoice silent[] = {{"", &one}};
    EXPECT_EQ(SongToPcm_Mix(1, silent, &bytes, &stereo), nullptr);
    // bytes still held the size of the previous block, so this shows that the call resets it.
    EXPECT_EQ(bytes, 0);
}

// One phrase pulled through VLGenerateSong: blocks of at most 30,720 mono bytes, then
// down-sampled, widened and made 8-bit as the settings say; a song file keeps the
// dictionary's rate whatever the down-sampling mode.
TEST_F(SongRenderTest, GeneratedBlocksFollowTheSampleSettings)
{
    const int port = VMOpen(nullptr, 0);
    ASSERT_NE(port, 0);
    PhonemeEvent* events = nullptr;
    PitchPoint* points = nullptr;
    // A whole note at tempo 60 is 64 * 3750 / 60 = 4000 ms, so the three notes last 12 s, enough
    // to fill several blocks.
    ASSERT_EQ(VLSingDataMake(Sjis("T60,L1,O4,C ア,E イ,G ウ").c_str(), &events, &points), 0);
    // The first phrase is the lead-in silence's first half: the notes sing in the second.
    const PhonemeEvent* phraseEvents = events;
    // The walk uses copies because events and points must keep the block addresses for LocalFree.
    // Kind 1 ends a phrase, and both lists have to step past the same mark to stay on one phrase.
    const PitchPoint* phrasePoints = points;
    while (phraseEvents->kind != 1) ++phraseEvents;
    while (phrasePoints->kind != 1) ++phrasePoints;
    ++phraseEvents;
    ++phrasePoints;
    // Pulls the whole phrase and returns its total bytes, with the largest block in the argument.
    // It can be called again after a settings change, since each run starts the same phrase
    // afresh.
    auto phraseBytes = [&](unsigned& largest) {
        size_t total = 0;
        largest = 0;
        int result = 1;
        // more is 0 on the first call, to start the phrase, and 1 afterwards to continue it. A
        // result of 1 means more blocks follow; 0 or a negative failure ends the loop.
        for (int more = 0; result == 1; more = 1) {
            char* block = nullptr;
            unsigned bytes = 0;
            result = VLGenerateSong(phraseEvents, phrasePoints, more, &block, &bytes, 0);
            EXPECT_GE(result, 0);
            // A block comes exactly when there are bytes; a call that yields none must give a null
            // pointer.
            EXPECT_EQ(block == nullptr, bytes == 0);
            if (block) GlobalFree(block);
            total += bytes;
            largest = std::max(largest, bytes);
        }
        return total;
    };
    unsigned largest = 0;
    const size_t plain = phraseBytes(largest);
    EXPECT_GT(plain, 3 * kSongBlockBytes) << "a phrase of several blocks";
    EXPECT_EQ(largest, kSongBlockBytes);
    SetDownSamplingMode(1);
    // Down-sampling turns five samples into four, so 100,000 bytes would become 80,000; 8 bytes
    // are allowed for rounding.
    EXPECT_NEAR(static_cast<double>(phraseBytes(largest)), plain / 1.25, 8);
    SetDownSamplingMode(0);
    ASSERT_EQ(SetWaveDataStereo(3), 3);
    EXPECT_EQ(phraseBytes(largest), 2 * plain);
    EXPECT_EQ(largest, 2 * kSongBlockBytes);
    WaveFileMakeSampSize(8);
    // Stereo doubles the bytes and 8-bit samples halve them, which brings the total back to the
    // plain one.
    EXPECT_EQ(phraseBytes(largest), plain);
    SetWaveDataStereo(0);
    WaveFileMakeSampSize(16);
    LocalFree(events);
    LocalFree(points);

    const std::string plainFile = m_dir.File("plain.wav"), downFile = m_dir.File("down.wav");
    const std::string score = Sjis("T120,O4,C ド,E ミ");
    // The score gives no note length, so the reader is reset before each song; otherwise a length
    // kept from an earlier score, such as L1 above, could apply.
    VLSongInitOct();
    ASSERT_EQ(VLSongWaveFileMake(plainFile.c_str(), score.c_str(), 0), 0);
    SetDownSamplingMode(1);
    VLSongInitOct();
    ASSERT_EQ(VLSongWaveFileMake(downFile.c_str(), score.c_str(), 0), 0);
    SetDownSamplingMode(0);
    EXPECT_TRUE(kelm::testing::ReadFileBytes(plainFile) == kelm::testing::ReadFileBytes(downFile));
}

TEST_F(SongRenderTest, SongParametersAndFileParametersTakeTheirRanges)
{
    SongParams params{};
    VLGetSongParam(&params);
    EXPECT_EQ(params.glideHoldMs, 90);
    EXPECT_EQ(params.glideSpanMs, 10);
    // Type 0 comes last because it must bring back the 90 and 10 of the start after the other
    // types have changed them.
    for (const auto& [type, hold, span] : {std::tuple{1, 80, 20}, {2, 70, 30}, {3, 70, 30}, {0, 90, 10}}) {
        VLSongWaveFileMakeParam1(type, 0);
        VLGetSongParam(&params);
        EXPECT_EQ(params.glideHoldMs, hold) << type;
        EXPECT_EQ(params.glideSpanMs, span) << type;
    }
    SongParams record = DefaultSongParams();
    record.noteGapMs = 25;
    record.vowelSplitMs = 300;
    record.vibratoDepth = 0.05;
    VLSongParamInitializeEX(2, &record);
    // Type 2 takes the gap and the split but leaves the vibrato depth alone, and type 9 names no
    // group: the depth must stay 0.02, not 0.05.
    VLSongParamInitializeEX(9, &record);
    VLGetSongParam(&params);
    EXPECT_EQ(params.noteGapMs, 25);
    EXPECT_EQ(params.vowelSplitMs, 300);
    EXPECT_DOUBLE_EQ(params.vibratoDepth, 0.02);
    // Bases out of 0..8 and stereo out of 0..2 are ignored: a base 9 song sounds as base 4.
    VLSongWaveFileMakeParam(3, 9);
    const std::string wav = m_dir.File("base.wav");
    ASSERT_EQ(VLSongWaveFileMake(wav.c_str(), Sjis("T120,A4 ア").c_str(), 0), 0);
    EXPECT_EQ(Soxi("-c", wav), "1");
    const auto pitch = speechtest::PraatPitch(wav, 50, 600);
    ASSERT_TRUE(pitch);
    // Base 4 lowers A from note 45 to 33, 220 Hz. Had base 9 been accepted, the same rule would
    // give -2 and about 392 Hz, far outside the tolerance.
    EXPECT_NEAR(pitch->medianHz, NoteHz(45 - 12), NoteHz(45 - 12) * 0.03);
}

}  // namespace
}  // namespace kelm::driver
