// The driver's WAV files and play time on the dictionaries the build makes: files of 8 and
// 16 bits, mono and stereo, read by soxi, Python's wave module and ffprobe and holding the
// generator's samples; every failure of the writer (the file layer's fault seam) leaves no
// file; the play time in 64 bits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"
#include "speech/driver/DriverSettings.h"
#include "speech/driver/PortTable.h"
#include "speech/driver/PostProcess.h"
#include "speech/driver/SpeechBlocks.h"
#include "speech/driver/quodrv32.h"
#include "speech/testing/SpeechJudges.h"

namespace kelm::driver {
namespace {

using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;

const std::string kVoices = std::string(KELM_DRIVER_VOICES) + "/";

std::string Sjis(const char* utf8) { return platform::Utf8ToCp932(utf8); }

class WaveFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (kelm::testing::ReadFileBytes(kVoices + "Std11.vsd").empty()) GTEST_SKIP() << "no dictionaries built";
        Settings().Reset();
        ASSERT_EQ(SetWaveDataFilePath(kVoices.c_str()), 1);
        SetDictInfoA(2);
        SetStereoPossible(true);
    }
    void TearDown() override
    {
        WaveFileMakeClose();
        WaveFileMakeSampSize(16);
        SetStereoPossible(false);
        Ports().CloseAll();
        Settings().Reset();
        SetWaveDataFilePath("");
    }
    /// The generator's 16-bit mono samples of a text, as little-endian bytes.
    std::string Generated(const std::string& text)
    {
        const int port = VMOpen(nullptr, 0);
        EXPECT_NE(port, 0);
        std::string bytes;
        std::vector<char> buffer(1 << 16);
        int length = 0;
        for (int result = 1, continuation = 0; result == 1; continuation = 1) {
            result = VMGeneratePcm(text.c_str(), continuation, buffer.data(), static_cast<int>(buffer.size()), &length, 16);
            EXPECT_GE(result, 0);
            bytes.append(buffer.data(), static_cast<size_t>(length));
        }
        VMCloseA(port);
        return bytes;
    }

    kelm::testing::TempDir m_runtime;
    kelm::testing::ScopedEnvironment m_environment{"XDG_RUNTIME_DIR", m_runtime.Path().c_str()};
    kelm::testing::TempDir m_dir;
    const std::string m_text = Sjis("ｺﾝﾆﾁﾜ. ｷｮｳﾜ ｲｲ ﾃ'ﾝｷﾃﾞｽﾈ.");
};

TEST_F(WaveFileTest, FilesOfEachFormatHoldTheGeneratorsSamples)
{
    const std::string mono16 = Generated(m_text);
    const size_t frames = mono16.size() / 2;
    ASSERT_GT(frames, 10000u);
    struct Case {
        int bits;
        int stereo;
    };
    for (const Case& c : {Case{16, 0}, Case{8, 0}, Case{16, 3}, Case{8, 1}, Case{16, 2}}) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, stereo " + std::to_string(c.stereo));
        const std::string path = m_dir.File("speech.wav");
        ASSERT_EQ(SetWaveDataStereo(c.stereo), c.stereo);
        WaveFileMakeSampSize(c.bits);
        ASSERT_EQ(WaveFileMakeOpen(path.c_str()), 0);
        ASSERT_EQ(WaveFileMake(m_text.c_str(), -1), 0);
        ASSERT_EQ(WaveFileMakeClose(), 0);
        const unsigned channels = c.stereo ? 2 : 1;

        const auto sox = kelm::speechtest::SoxStats(path);
        if (!sox) return;
        EXPECT_EQ(sox->sampleRate, 11025u);
        EXPECT_EQ(sox->frames, frames);

        const auto probe = RunCommand("ffprobe -v error -show_entries stream=channels,sample_rate,bits_per_sample,codec_name "
                                      "-of default=nw=1 " + ShellQuote(path));
        ASSERT_EQ(probe.exitCode, 0) << probe.output;
        EXPECT_NE(probe.output.find("channels=" + std::to_string(channels)), std::string::npos) << probe.output;
        EXPECT_NE(probe.output.find("sample_rate=11025"), std::string::npos) << probe.output;
        EXPECT_NE(probe.output.find(c.bits == 8 ? "codec_name=pcm_u8" : "codec_name=pcm_s16le"), std::string::npos)
            << probe.output;

        // Python's wave module reads the parameters and the frames; the frames, taken back to
        // 16-bit mono (the heard channel), are the generator's samples.
        const std::string frameFile = m_dir.File("frames.raw");
        const auto python = RunCommand(
            "/usr/bin/python3 -c " +
            ShellQuote("import sys, wave\n"
                       "w = wave.open(sys.argv[1])\n"
                       "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())\n"
                       "open(sys.argv[2], 'wb').write(w.readframes(w.getnframes()))\n") +
            " " + ShellQuote(path) + " " + ShellQuote(frameFile));
        ASSERT_EQ(python.exitCode, 0) << python.output;
        EXPECT_EQ(python.output, std::to_string(channels) + " " + std::to_string(c.bits / 8) + " 11025 " +
                                     std::to_string(frames) + "\n");
        const std::string data = kelm::testing::ReadFileBytes(frameFile);
        ASSERT_EQ(data.size(), frames * channels * (c.bits / 8));
        const size_t heard = c.stereo == 2 ? 1 : 0;
        size_t differ = 0;
        for (size_t i = 0; i < frames; ++i) {
            const short sample = static_cast<short>(static_cast<unsigned char>(mono16[2 * i]) |
                                                    (static_cast<unsigned char>(mono16[2 * i + 1]) << 8));
            const size_t at = (i * channels + heard) * (c.bits / 8);
            const int got = c.bits == 8 ? static_cast<unsigned char>(data[at])
                                        : static_cast<short>(static_cast<unsigned char>(data[at]) |
                                                             (static_cast<unsigned char>(data[at + 1]) << 8));
            differ += got != (c.bits == 8 ? (sample >> 8) + 128 : sample);
        }
        EXPECT_EQ(differ, 0u);
    }
}

// A write that fails at any step of the writer gives its result and leaves no file; a file
// that cannot be created gives -1.
TEST_F(WaveFileTest, AnyFailedWriteLeavesNoFile)
{
    const std::string path = m_dir.File("failed.wav");
    // Writes of the open: RIFF id, size, form (1-3); "fmt " id, size (4, 5); the format (6);
    // its size patched (7); "data" id, size (8, 9).
    struct Case {
        int failingWrite;
        int result;
    };
    for (const Case& c : {Case{1, -2}, Case{3, -2}, Case{5, -2}, Case{6, -3}, Case{7, -4}, Case{9, -2}}) {
        platform::FailNthWrite fail(c.failingWrite);
        EXPECT_EQ(WaveFileMakeOpen(path.c_str()), c.result) << c.failingWrite;
        EXPECT_TRUE(fail.Fired());
        EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES) << c.failingWrite;
    }
    // The disk fills while the speech is written.
    ASSERT_EQ(WaveFileMakeOpen(path.c_str()), 0);
    ASSERT_EQ(WaveFileMake(m_text.c_str(), -1), 0);
    {
        platform::FailNthWrite fail(2);
        EXPECT_EQ(WaveFileMake(m_text.c_str(), -1), -3);
        EXPECT_TRUE(fail.Fired());
    }
    EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(WaveFileMake(m_text.c_str(), -1), -1) << "no file open any more";
    EXPECT_EQ(WaveFileMakeClose(), 0);
    // The sizes patched at the close.
    ASSERT_EQ(WaveFileMakeOpen(path.c_str()), 0);
    {
        platform::FailNthWrite fail(1);
        EXPECT_EQ(WaveFileMakeClose(), -4);
    }
    EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);

    const std::string unwritable = m_dir.File("no such folder/speech.wav");
    EXPECT_EQ(WaveFileMakeOpen(unwritable.c_str()), -1);
    EXPECT_EQ(GetFileAttributesA(unwritable.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(WaveFileMakeOpen(nullptr), -1);
}

// 11,025 mono 16-bit samples play 1,000 ms; a long stereo text (over 4.29 MB, where bytes x
// 1,000 passes 32 bits) is counted right.
TEST_F(WaveFileTest, PlayTimeIsCountedInSixtyFourBits)
{
    EXPECT_EQ(PlayTimeMs(22050, 22050), 1000u);
    EXPECT_EQ(PlayTimeMs(5000000, 44100), 113378u);
    EXPECT_EQ(PlayTimeMs(100, 0), 0u);
    EXPECT_EQ(GetPlayTime("", -1), 0);

    std::string text = Sjis("=S0=");
    for (int i = 0; i < 40; ++i) text += Sjis("ｷｮｳﾜ ｲｲ ﾃ'ﾝｷﾃﾞｽﾈ. ");
    ASSERT_GT(text.size(), 255u) << "measured whole";
    const uint64_t monoBytes = Generated(text).size();
    ASSERT_EQ(SetWaveDataStereo(3), 3);
    const uint64_t stereoBytes = 2 * monoBytes;
    ASSERT_GT(stereoBytes, 4294967296u / 1000) << "long enough to overflow 32 bits";
    EXPECT_EQ(GetPlayTime(text.c_str(), -1), static_cast<int>(stereoBytes * 1000 / 44100));
    ASSERT_EQ(SetWaveDataStereo(0), 0);
    EXPECT_EQ(GetPlayTime(text.c_str(), -1), static_cast<int>(monoBytes * 1000 / 22050));
}

}  // namespace
}  // namespace kelm::driver
