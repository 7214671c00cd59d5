// The driver's speech heard through the test wave device, on the dictionaries the build
// makes: what the device plays is, sample for sample, what the WAV file writer writes for
// the same string (judged by Python's wave module), also past the 64 slots of the ring, and
// a raw song what the song file writer writes; the
// end message once per utterance, never after a stop, at once for nothing to say; VMOut1
// refused while speaking; a synchronous speak; a refused device told to the notifier; the
// DirectSound road placing the voice left, centre or right (sox's RMS of each channel).
#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "speech/driver/PostProcess.h"
#include "speech/driver/SpeechBlocks.h"
#include "speech/driver/tests/WaveOutputTestSupport.h"

namespace kelm::driver::test {
namespace {

using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;

const std::string kVoices = std::string(KELM_DRIVER_VOICES) + "/";

std::string Sjis(const char* utf8) { return platform::Utf8ToCp932(utf8); }

class WaveOutputTest : public WaveOutputFixture {
protected:
    void SetUp() override
    {
        if (kelm::testing::ReadFileBytes(kVoices + "Std11.vsd").empty()) GTEST_SKIP() << "no dictionaries built";
        WaveOutputFixture::SetUp();
        m_device->SetClock(platform::TestClockMode::Accelerated, 200);
        m_device->SetOutputFile(m_dir.File("heard%d.wav"));
        ASSERT_EQ(SetWaveDataFilePath(kVoices.c_str()), 1);
        SetDictInfoA(2);
        m_owner = m_ends.MakeWindow();
        m_port = VMOpen(m_owner, 0);
        ASSERT_NE(m_port, 0);
        SetStereoPossible(true);
    }
    void TearDown() override
    {
        SetWaveDataStereo(0);
        SetDeviceSampleSize(16);
        WaveFileMakeSampSize(16);
        WaveOutputFixture::TearDown();
        SetWaveDataFilePath("");
    }
    std::string LastOutputFile() const { return m_dir.File("heard" + std::to_string(m_device->OutputCount() - 1) + ".wav"); }
    /// Python's wave module on a written file and the last heard: "formats-equal bytes-of-the-
    /// written same-frames".
    std::string CompareWithHeard(const std::string& written) const
    {
        const auto python = RunCommand(
            "/usr/bin/python3 -c " +
            ShellQuote("import sys, wave\n"
                       "a, b = wave.open(sys.argv[1]), wave.open(sys.argv[2])\n"
                       "fa, fb = a.readframes(a.getnframes()), b.readframes(b.getnframes())\n"
                       "print(a.getparams()[:4] == b.getparams()[:4], len(fa), fa == fb)\n") +
            " " + ShellQuote(written) + " " + ShellQuote(LastOutputFile()));
        EXPECT_EQ(python.exitCode, 0) << python.output;
        return python.output;
    }

    kelm::testing::TempDir m_dir;
    HWND m_owner = nullptr;
    int m_port = 0;
    const std::string m_text = Sjis("ｺﾝﾆﾁﾜ. ｷｮｳﾜ ｲｲ ﾃ'ﾝｷﾃﾞｽﾈ.");
};

TEST_F(WaveOutputTest, SpeechHeardIsTheWavFilesSamples)
{
    std::string longText = Sjis("=S0=");
    for (int i = 0; i < 40; ++i) longText += Sjis("ｷｮｳﾜ ｲｲ ﾃ'ﾝｷﾃﾞｽﾈ. ");
    struct Case {
        const char* what;
        const std::string& text;
        int bits;
        int stereo;
    };
    const std::string echoed = Sjis("=E1=") + m_text;
    const Case cases[] = {{"16-bit mono", m_text, 16, 0},
                          {"echo from the string", echoed, 16, 0},
                          {"8-bit left", m_text, 8, 1},
                          {"more blocks than slots, 16-bit both", longText, 16, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetDeviceSampleSize(c.bits);
        WaveFileMakeSampSize(c.bits);
        ASSERT_EQ(SetWaveDataStereo(c.stereo), c.stereo);
        const std::string written = m_dir.File("written.wav");
        ASSERT_EQ(WaveFileMakeOpen(written.c_str()), 0);
        ASSERT_EQ(WaveFileMake(c.text.c_str(), -1), 0);
        ASSERT_EQ(WaveFileMakeClose(), 0);

        const int endsBefore = EndCounter::Ends(m_owner);
        ASSERT_EQ(VMOut(m_port, c.text.c_str()), 1);
        ASSERT_TRUE(PumpUntil([&] { return EndCounter::Ends(m_owner) > endsBefore; }));
        ASSERT_TRUE(PumpUntil([&] { return VMBusyCheck(m_port) == 0; }));
        PumpFor(20);
        EXPECT_EQ(EndCounter::Ends(m_owner), endsBefore + 1) << "one end message";

        const size_t bytes = LastOutput().size();
        EXPECT_EQ(CompareWithHeard(written), "True " + std::to_string(bytes) + " True\n");
        if (&c.text == &longText) EXPECT_GT(bytes, kSlotCount * kSpeechBlockBytes);
    }
}

// The string's pan makes this utterance stereo on the side it names; the setting stays mono.
TEST_F(WaveOutputTest, PanOfTheStringPlaysOnItsSide)
{
    ASSERT_EQ(SetWaveDataStereo(0), 0);
    const int quiet = VMOpen(nullptr, 0);
    ASSERT_EQ(VMOut(quiet, m_text.c_str()), 1);
    const std::vector<BYTE> mono = LastOutput();
    ASSERT_EQ(VMOut(quiet, (Sjis("=P1=") + m_text).c_str()), 1);
    const std::vector<BYTE> left = LastOutput();
    ASSERT_EQ(left.size(), 2 * mono.size());
    size_t differ = 0;
    for (size_t frame = 0; frame < mono.size() / 2; ++frame) {
        differ += left[4 * frame] != mono[2 * frame] || left[4 * frame + 1] != mono[2 * frame + 1];
        differ += left[4 * frame + 2] != 0 || left[4 * frame + 3] != 0;
    }
    EXPECT_EQ(differ, 0u) << "the left channel speaks, the right is silent";
    EXPECT_EQ(GetWaveDataStereo(), 0);
}

// "=U0=" sings the rest as a song score through the device: what is heard is what the song
// file writer writes with the raw road's transposition (4 x voice number - 20, its mode 2).
TEST_F(WaveOutputTest, RawSongHeardIsTheSongFilesSamples)
{
    // Tempo, length and octave written out: the reader carries them from score to score.
    const std::string score = Sjis("T150,L8,O4,C ド,D レ,E ミ,R,G ソ,<,C ド");
    for (const int voiceNumber : {2, 4}) {
        SCOPED_TRACE("voice number " + std::to_string(voiceNumber));
        ASSERT_EQ(VMSetFunction(m_port, 1, voiceNumber), 1);
        const std::string written = m_dir.File("song.wav");
        ASSERT_EQ(VLSongWaveFileMake(written.c_str(), score.c_str(), 2), 0);
        const int endsBefore = EndCounter::Ends(m_owner);
        ASSERT_EQ(VMOut(m_port, (Sjis("=U0=") + score).c_str()), 1);
        ASSERT_TRUE(PumpUntil([&] { return EndCounter::Ends(m_owner) > endsBefore; }));
        ASSERT_TRUE(PumpUntil([&] { return VMBusyCheck(m_port) == 0; }));
        const size_t bytes = LastOutput().size();
        EXPECT_GT(bytes, 20000u);
        EXPECT_EQ(CompareWithHeard(written), "True " + std::to_string(bytes) + " True\n");
    }
    // Refused while anything plays; a score with nothing to sing only tells the window.
    m_device->SetClock(platform::TestClockMode::Stepped);
    ASSERT_EQ(VMOut4(m_port, score.c_str()), 1);
    EXPECT_EQ(VMOut4(m_port, score.c_str()), 0);
    ASSERT_EQ(VMStop(m_port), 1);
    m_device->SetClock(platform::TestClockMode::Accelerated, 200);
    const int endsBefore = EndCounter::Ends(m_owner);
    ASSERT_EQ(VMOut4(m_port, "# nothing to sing"), 1);
    EXPECT_TRUE(PumpUntil([&] { return EndCounter::Ends(m_owner) == endsBefore + 1; }));
}

// The DirectSound road: the string's pan or the port's x places the voice; sox's RMS of each
// channel of what the device played says where. VMStop ends a playing stream.
TEST_F(WaveOutputTest, DirectSoundPlacesTheVoice)
{
    struct Case {
        const char* what;
        std::string prefix;
        float x;
        int side;  // -1 left-heavy, 0 equal, 1 right-heavy
    };
    const Case cases[] = {{"channel choice 1", Sjis("=P1="), 0.5f, -1}, {"channel choice 2", Sjis("=P2="), -0.5f, 1},
                          {"x -0.5", "", -0.5f, -1},                  {"x 0", "", 0.0f, 0},
                          {"x +0.5", "", 0.5f, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int port = VMOpen(m_owner, 0);
        ASSERT_NE(port, 0);
        ASSERT_EQ(VM_DirectSoundOn(port, 1), 1);
        EXPECT_EQ(VM_DS3DSetPosition(port, c.x, 0, 0), 0);
        ASSERT_EQ(VMOut(port, (c.prefix + m_text).c_str()), 1);
        ASSERT_TRUE(PumpUntil([&] { return VMBusyCheck(port) == 0; }));
        ASSERT_EQ(VMCloseA(port), 1);  // the device closes: its file is complete
        auto rms = [&](int channel) {
            const auto result = RunCommand("sox " + ShellQuote(LastOutputFile()) + " -n remix " +
                                           std::to_string(channel) + " stat 2>&1");
            EXPECT_EQ(result.exitCode, 0) << result.output;
            const size_t at = result.output.find("RMS     amplitude:");
            return at == std::string::npos ? 0.0 : std::stod(result.output.substr(at + 18));
        };
        const double left = rms(1), right = rms(2);
        ASSERT_GT(left + right, 0.01);
        if (c.side == 0) {
            EXPECT_NEAR(left / right, 1.0, 0.02);
        } else if (c.side < 0) {
            EXPECT_GT(left / right, 2.0);
        } else {
            EXPECT_LT(left / right, 0.5);
        }
    }
    // A stream stopped while it plays (the device held still): VMStop returns at once and
    // the port is idle. The position of a port without DirectSound is only stored.
    const int port = VMOpen(m_owner, 0);
    ASSERT_EQ(VM_DirectSoundOn(port, 1), 1);
    m_device->SetClock(platform::TestClockMode::Stepped);
    ASSERT_EQ(VMOut(port, m_text.c_str()), 1);
    EXPECT_EQ(VMBusyCheck(port), 1);
    EXPECT_EQ(VMStop(port), 1);
    EXPECT_EQ(VMBusyCheck(port), 0);
    m_device->SetClock(platform::TestClockMode::Accelerated, 200);
    EXPECT_EQ(VMCloseA(port), 1);
    EXPECT_EQ(VM_DS3DSetPosition(m_port, 0.5f, 0, 0), 0);
    EXPECT_EQ(VM_DS3DSetPosition(0, 0.5f, 0, 0), 0);
}

TEST_F(WaveOutputTest, EndMessageOncePerUtteranceAndNeverAfterAStop)
{
    // Nothing to say: the window hears at once, the device is not opened.
    const size_t outputs = m_device->OutputCount();
    ASSERT_EQ(VMOut(m_port, ""), 1);
    PumpFor(0);
    EXPECT_EQ(EndCounter::Ends(m_owner), 1);
    EXPECT_EQ(m_device->OutputCount(), outputs);

    // Stopped: no message. VMOut1 is refused while speaking; VMOut stops the one before.
    m_device->SetClock(platform::TestClockMode::Stepped);
    ASSERT_EQ(VMOut(m_port, m_text.c_str()), 1);
    EXPECT_EQ(VMBusyCheck(m_port), 1);
    EXPECT_EQ(VMOut1(m_port, m_text.c_str()), 0);
    ASSERT_EQ(VMStop(m_port), 1);
    EXPECT_EQ(VMBusyCheck(m_port), 0);
    ASSERT_EQ(VMOut(m_port, m_text.c_str()), 1);
    ASSERT_EQ(VMOut(m_port, m_text.c_str()), 1);
    m_device->SetClock(platform::TestClockMode::Accelerated, 200);
    ASSERT_TRUE(PumpUntil([&] { return VMBusyCheck(m_port) == 0; }));
    PumpFor(20);
    EXPECT_EQ(EndCounter::Ends(m_owner), 2) << "only the last of three utterances ended by itself";
    EXPECT_EQ(VMWait(m_port), 1);
}

TEST_F(WaveOutputTest, SynchronousSpeakReturnsWhenDone)
{
    const int quiet = VMOpen(nullptr, 0);
    ASSERT_NE(quiet, 0);
    const size_t outputs = m_device->OutputCount();
    ASSERT_EQ(VMOut(quiet, m_text.c_str()), 1);
    EXPECT_EQ(VMBusyCheck(quiet), 0);
    ASSERT_EQ(m_device->OutputCount(), outputs + 1);
    EXPECT_GT(LastOutput().size(), 20000u);
    EXPECT_EQ(static_cast<int>(LastOutput().size() * 1000 / 22050), GetPlayTime(m_text.c_str(), -1)) << "heard whole";
    EXPECT_GT(LastOutput().size(), 20000u);
    EXPECT_EQ(VMWait(quiet), 1);
    EXPECT_EQ(EndCounter::Ends(m_owner), 0);
}

// A device that stays refused: each try told to the notifier (never a dialog), nothing
// played, 0 returned; after three such utterances the tries go untold.
TEST_F(WaveOutputTest, RefusedDeviceIsToldToTheNotifier)
{
    platform::TraceCapture capture;
    m_device->FailCall(platform::WaveCall::OutOpen, 1, MMSYSERR_ALLOCATED, 0);
    for (int utterance = 1; utterance <= 4; ++utterance) {
        SCOPED_TRACE(utterance);
        EXPECT_EQ(VMOut(m_port, m_text.c_str()), 0);
        EXPECT_EQ(VMBusyCheck(m_port), 0);
    }
    const auto boxes = capture.MessageBoxes();
    ASSERT_EQ(boxes.size(), 9u) << "three tries of the first three utterances";
    EXPECT_EQ(boxes[0].rfind("quodrv32.dll: ", 0), 0u);
    PumpFor(20);
    EXPECT_EQ(EndCounter::Ends(m_owner), 0);
}

}  // namespace
}  // namespace kelm::driver::test
