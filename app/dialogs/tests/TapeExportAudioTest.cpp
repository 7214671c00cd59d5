// The audio pieces of a tape side: file names and "OUTPUT.CSV" lines by table, and silences
// and spans encoded to WAV and MP3 measured by soxi (MP3 decoded by mpg123) and ffprobe.
#include "app/dialogs/TapeExportAudio.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "app/dialogs/CAudioSourceReader.h"
#include "app/shellbase/RecFormat.h"
#include "platform/testing/TestSupport.h"

using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;
namespace dialogs = kelm::dialogs;

namespace {

double SoxiSeconds(const std::string& path)
{
    const auto r = RunCommand("soxi -D " + ShellQuote(path));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return std::atof(r.output.c_str());
}

}  // namespace

TEST(TapeExportAudioTest, FileNamesAndCsvLinesAreWrittenAsTheListExpects)
{
    EXPECT_EQ(dialogs::TapeSideFileName(true, 1, "TAPE", KELM_CODING_PCM), "A001TAPE.WAV");
    EXPECT_EQ(dialogs::TapeSideFileName(false, 12, "B_1", KELM_CODING_MP3), "B012B_1.MP3");
    EXPECT_EQ(dialogs::TapeSideFileName(true, 1000, "", KELM_CODING_PCM), "A1000.WAV");
    struct Case {
        int firstSection, firstPhrase, lastSection, lastPhrase;
        ULONGLONG ms;
        const char* line;
    };
    const Case cases[] = {
        {1, 1, 1, 4, 65999, "A001TAPE.WAV,1_1,1_4,0:01:05\n"},
        {2, 3, 2, 3, 999, "A001TAPE.WAV,2_3,2_3,0:00:00\n"},  // a side of one phrase
        {1, 1, 9, 9, 3600000ull * 27 + 59000, "A001TAPE.WAV,1_1,9_9,27:00:59\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(dialogs::TapeCsvLine("A001TAPE.WAV", c.firstSection, c.firstPhrase, c.lastSection, c.lastPhrase, c.ms),
                  c.line);
    }
}

// Silences of any length and a converted span add up to the millisecond in WAV, and in MP3
// (decoded by mpg123) up to the encoder's delay and last frame; ffprobe reads the bit rate.
TEST(TapeExportAudioTest, SilencesAndSpansAddUpInEveryOutputFormat)
{
    TempDir dir;
    const std::string tone = dir.File("tone.wav");
    ASSERT_EQ(RunCommand("sox -n -r 44100 -c 2 -b 16 " + ShellQuote(tone) + " synth 2 sine 440 vol 0.5").exitCode, 0);
    struct Case {
        const char* name;
        DWORD kind, rate, channels, bitRate;
        double toleranceMs;
    };
    const Case cases[] = {
        {"wav22", KELM_CODING_PCM, 22050, 1, 0, 1},
        {"wav44", KELM_CODING_PCM, 44100, 2, 0, 1},
        {"mp3", KELM_CODING_MP3, 22050, 1, 32000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KELMSOUNDINFO output{};
        output.dwCodingKind = c.kind;
        output.dwSamplesPerSec = c.rate;
        output.dwChannels = c.channels;
        output.dwBytesPerSample = 2;
        output.dwBitRate = c.bitRate;
        const std::string path = dir.File(std::string(c.name) + (c.kind == KELM_CODING_MP3 ? ".mp3" : ".wav"));
        auto encoder = CreateAudioEncoder(static_cast<int>(c.kind));
        ASSERT_NE(encoder, nullptr);
        ASSERT_EQ(encoder->InitAudioEncode(path.c_str(), &output), 0);
        CAudioSourceReader reader;
        ASSERT_EQ(dialogs::EncodeSilence(*encoder, output, 1234), 0);
        ASSERT_EQ(dialogs::EncodeSpan(reader, *encoder, tone.c_str(), output, 500, 1500), 0);
        for (int i = 0; i < 7; ++i) ASSERT_EQ(dialogs::EncodeSilence(*encoder, output, 3), 0);
        EXPECT_EQ(dialogs::EncodeSpan(reader, *encoder, dir.File("missing.wav").c_str(), output, 0, 0), -1);
        ASSERT_EQ(encoder->Encode(nullptr, 0), 0);
        constexpr double kExpectedMs = 1234 + 1000 + 7 * 3;
        std::string measured = path;
        if (c.kind == KELM_CODING_MP3) {
            measured = dir.File("decoded.wav");
            ASSERT_EQ(RunCommand("mpg123 -q -w " + ShellQuote(measured) + " " + ShellQuote(path)).exitCode, 0);
            const auto rate = RunCommand("ffprobe -v error -show_entries stream=bit_rate -of csv=p=0 " + ShellQuote(path));
            EXPECT_EQ(std::atoi(rate.output.c_str()), 32000) << rate.output;
        }
        // MP3 adds the encoder's delay at the start and pads its last frame (576 samples).
        const double extraMs =
            c.kind == KELM_CODING_MP3 ? GetEncodeDelayMs(&output) + 576.0 * 1000 / c.rate : 0;
        const double ms = SoxiSeconds(measured) * 1000;
        EXPECT_GE(ms, kExpectedMs - c.toleranceMs);
        EXPECT_LE(ms, kExpectedMs + extraMs + c.toleranceMs);
    }
}
