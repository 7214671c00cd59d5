// The audio file reader on files sox, lame and ffmpeg make: the format it reports equals
// what soxi and ffprobe read, the decoder follows the ending (and the content of a ".wav"
// holding MPEG audio), and what no decoder reads gives -1 and a duration of 0.
#include "app/dialogs/CAudioSourceReader.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/testing/TestSupport.h"

using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;

namespace {

/// One line of a judge's output as a number; -1 when it did not run.
long Judge(const std::string& command)
{
    const auto result = RunCommand(command);
    if (result.exitCode != 0) return -1;
    return std::strtol(result.output.c_str(), nullptr, 10);
}

long Probe(const std::string& path, const char* entry)
{
    return Judge("ffprobe -v error -select_streams a:0 -show_entries stream=" + std::string(entry) +
                 " -of default=nw=1:nk=1 " + ShellQuote(path));
}

bool Make(const std::string& command)
{
    const auto result = RunCommand(command);
    EXPECT_EQ(result.exitCode, 0) << command << "\n" << result.output;
    return result.exitCode == 0;
}

}  // namespace

TEST(CAudioSourceReaderTest, ReportsTheFormatTheJudgesRead)
{
    for (const char* tool : {"sox", "soxi", "lame", "ffmpeg", "ffprobe"})
        if (!kelm::testing::HaveProgram(tool)) GTEST_SKIP() << tool << " is missing";
    TempDir dir;
    const std::string mono = dir.File("mono.wav");
    const std::string stereo = dir.File("stereo.WAV");
    ASSERT_TRUE(Make("sox -n -r 22050 -c 1 -b 16 " + ShellQuote(mono) + " synth 1.5 sine 440"));
    ASSERT_TRUE(Make("sox -n -r 44100 -c 2 -b 16 -t wav " + ShellQuote(stereo) + " synth 2 sine 300 sine 500"));
    const std::string mp3 = dir.File("speech.mp3");
    ASSERT_TRUE(Make("lame --silent -b 64 " + ShellQuote(stereo) + " " + ShellQuote(mp3)));
    const std::string riff = dir.File("wrapped.wav");  // MPEG audio in RIFF, named as a WAV
    ASSERT_TRUE(Make("ffmpeg -loglevel error -y -i " + ShellQuote(mono) + " -c:a libmp3lame -b:a 32k -f wav " +
                     ShellQuote(riff)));

    struct Case {
        std::string path;
        DWORD kind;
        bool mpeg;  // judged by ffprobe (bit rate too), else by soxi
    };
    const Case cases[] = {
        {mono, KELM_CODING_PCM, false},
        {stereo, KELM_CODING_PCM, false},
        {mp3, KELM_CODING_MP3, true},
        {riff, KELM_CODING_MP3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CAudioSourceReader reader;
        KELMSOUNDINFO info{};
        EXPECT_GT(reader.Open(c.path.c_str(), &info), 0);
        EXPECT_EQ(info.dwCodingKind, c.kind);
        EXPECT_EQ(long(info.dwSamplesPerSec), Probe(c.path, "sample_rate"));
        EXPECT_EQ(long(info.dwChannels), Probe(c.path, "channels"));
        if (c.mpeg) {
            EXPECT_EQ(long(info.dwBitRate), Probe(c.path, "bit_rate"));
        } else {
            EXPECT_EQ(long(info.dwSamplesPerSec), Judge("soxi -r " + ShellQuote(c.path)));
            EXPECT_EQ(long(info.dwChannels), Judge("soxi -c " + ShellQuote(c.path)));
            EXPECT_EQ(long(info.dwBytesPerSample * 8), Judge("soxi -b " + ShellQuote(c.path)));
        }
        EXPECT_EQ(reader.IsSameFormat(&info), 1);
        KELMSOUNDINFO other = info;
        other.dwChannels = 3 - other.dwChannels;
        EXPECT_EQ(reader.IsSameFormat(&other), 0);
        // The duration to within a frame of what ffprobe reads.
        const double seconds = std::strtod(
            RunCommand("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 " + ShellQuote(c.path))
                .output.c_str(),
            nullptr);
        EXPECT_NEAR(double(reader.GetPlayTime(c.path.c_str())), seconds * 1000.0, 60.0);
        reader.Close();
        EXPECT_EQ(reader.IsSameFormat(&info), 0);
    }
}

TEST(CAudioSourceReaderTest, AWindowIsWholeBlocksLong)
{
    if (!kelm::testing::HaveProgram("sox")) GTEST_SKIP() << "sox is missing";
    TempDir dir;
    const std::string wav = dir.File("tone.wav");
    ASSERT_TRUE(Make("sox -n -r 22050 -c 1 -b 16 " + ShellQuote(wav) + " synth 3 sine 440"));
    CAudioSourceReader reader;
    KELMSOUNDINFO info{};
    const int bytes = reader.Open(wav.c_str(), &info, 500, 1250);
    ASSERT_GT(bytes, 0);
    ASSERT_GT(info.dwBlockLength, 0u);
    EXPECT_EQ(bytes % int(info.dwBlockLength), 0);
    EXPECT_GE(bytes, int(info.dwAvgBytesPerSec * 3 / 4));
    EXPECT_LT(bytes, int(info.dwAvgBytesPerSec * 3 / 4 + info.dwBlockLength + info.dwBlockAlign));
}

TEST(CAudioSourceReaderTest, WhatNoDecoderReadsGivesMinusOne)
{
    TempDir dir;
    const std::string text = dir.File("notes.mp3");
    kelm::testing::WriteFileBytes(text, "This is a text, not audio.\n");
    const std::string other = dir.File("tone.ogg");
    kelm::testing::WriteFileBytes(other, "OggS");
    for (const std::string& path : {text, other, dir.File("missing.wav"), dir.File("missing.mp3")}) {
        SCOPED_TRACE(path);
        CAudioSourceReader reader;
        KELMSOUNDINFO info{};
        info.dwChannels = 7;
        EXPECT_EQ(reader.Open(path.c_str(), &info), -1);
        EXPECT_EQ(info.dwChannels, 0u);  // cleared
        EXPECT_EQ(reader.GetPlayTime(path.c_str()), 0u);
        EXPECT_EQ(reader.IsSameFormat(&info), 0);
    }
    CAudioSourceReader reader;
    EXPECT_EQ(reader.Open(nullptr, nullptr), -1);
}
