// Speech pulled as samples through VMGeneratePcm on the dictionaries the build makes: bad
// input, 8 and 16 bits, buffers of any size, long strings whose rewriting grows, the engine's
// start by the dictionary-info word, down-sampling to 8,000 Hz, the Q filter and fast-forward
// shortening judged by sox and praat, and the speaking road's blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/Clipboard.h"
#include "speech/driver/DriverSettings.h"
#include "speech/driver/PortTable.h"
#include "speech/driver/SpeechBlocks.h"
#include "speech/driver/quodrv32.h"
#include "speech/testing/SpeechJudges.h"
#include "speech/textanalysis/Characters.h"

namespace kelm::driver {
namespace {

using kelm::speechtest::PraatPitch;
using kelm::speechtest::SoxStats;
using kelm::speechtest::WriteWavFile;

const std::string kVoices = std::string(KELM_DRIVER_VOICES) + "/";

std::string Sjis(const char* utf8) { return platform::Utf8ToCp932(utf8); }

// Everything one text gives, pulled `size` bytes at a time.
struct Generated {
    std::string bytes;
    std::vector<int> results;
};
Generated Generate(const std::string& text, int size, int bits = 16)
{
    Generated out;
    std::vector<char> buffer(static_cast<size_t>(size) + 1);
    for (int call = 0; call < 2000000; ++call) {
        int length = -1;
        const int result = VMGeneratePcm(text.c_str(), call == 0 ? 0 : 1, buffer.data(), size, &length, bits);
        out.results.push_back(result);
        if (length < 0 || length > size) ADD_FAILURE() << "length " << length;
        if (length > 0) out.bytes.append(buffer.data(), static_cast<size_t>(length));
        if (result != 1) break;
    }
    return out;
}

std::vector<short> Samples16(const std::string& bytes)
{
    std::vector<short> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<short>(static_cast<unsigned char>(bytes[2 * i]) | (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return samples;
}

class PcmGenerateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (kelm::testing::ReadFileBytes(kVoices + "Std11.vsd").empty()) GTEST_SKIP() << "no dictionaries built";
        Settings().Reset();
        ASSERT_EQ(SetWaveDataFilePath(kVoices.c_str()), 1);
    }
    void TearDown() override
    {
        Ports().CloseAll();
        Settings().Reset();
        SetWaveDataFilePath("");
    }
    /// Opens a port on the dictionary named by `info`.
    int Open(int info)
    {
        Ports().CloseAll();
        SetDictInfoA(info);
        const int port = VMOpen(nullptr, 0);
        EXPECT_NE(port, 0);
        return port;
    }
    /// The samples of a text in 16 bits, in one buffer of 1 MB.
    std::vector<short> Speak(const std::string& text)
    {
        const Generated g = Generate(text, 1 << 20);
        EXPECT_EQ(g.results.back(), 0) << platform::Cp932ToUtf8(text);
        return Samples16(g.bytes);
    }
    std::string Wav(const std::string& name, const std::vector<short>& samples, unsigned rate)
    {
        const std::string path = m_dir.File(name);
        EXPECT_TRUE(WriteWavFile(path, samples, rate));
        return path;
    }

    kelm::testing::TempDir m_runtime;
    kelm::testing::ScopedEnvironment m_environment{"XDG_RUNTIME_DIR", m_runtime.Path().c_str()};
    kelm::testing::TempDir m_dir;
    const std::string m_text = Sjis("ｺﾝﾆﾁﾜ. ｷｮｳﾜ ｲｲ ﾃ'ﾝｷﾃﾞｽﾈ.");
};

TEST_F(PcmGenerateTest, BadInputAndTextsWithoutSpeech)
{
    char buffer[64];
    int length = 5;
    EXPECT_EQ(VMGeneratePcm(m_text.c_str(), 0, buffer, sizeof buffer, &length, 16), -1) << "no port: no engine";
    EXPECT_EQ(length, 0);
    Open(2);
    struct Case {
        const char* text;
        void* buffer;
        int size;
        int continuation;
        int result;
    };
    const std::string noReading = Sjis("=S3=");
    const std::string blanks = "   ";  // blanks only: no clause to speak
    for (const Case& c : {Case{nullptr, buffer, 64, 0, -1}, Case{m_text.c_str(), nullptr, 64, 0, -1},
                          Case{m_text.c_str(), buffer, 1, 0, -1}, Case{m_text.c_str(), buffer, 0, 0, -1},
                          Case{m_text.c_str(), buffer, -4, 0, -1}, Case{m_text.c_str(), buffer, 64, 1, 0},
                          Case{"", buffer, 64, 0, 0}, Case{noReading.c_str(), buffer, 64, 0, 0},
                          Case{blanks.c_str(), buffer, 64, 0, 0}}) {
        length = 5;
        EXPECT_EQ(VMGeneratePcm(c.text, c.continuation, c.buffer, c.size, &length, 16), c.result)
            << (c.text ? c.text : "null") << " " << c.size;
        EXPECT_EQ(length, 0);
    }
    // A reset drops the text: the next continuation has nothing left.
    ASSERT_EQ(VMGeneratePcm(m_text.c_str(), 0, buffer, sizeof buffer, &length, 16), 1);
    VMGeneratePcmReset();
    EXPECT_EQ(VMGeneratePcm(m_text.c_str(), 1, buffer, sizeof buffer, &length, 16), 0);
    EXPECT_EQ(length, 0);
}

// One text gives the same samples whatever the buffer, in 16 bits and in 8 (the high byte
// + 128), plain and with every post-processing stage on (each keeps its state across calls).
TEST_F(PcmGenerateTest, BuffersOfAnySizeAndEightBitsGiveTheSameSamples)
{
    Open(2);
    for (const bool processed : {false, true}) {
        SetWaveDataEchoMode(processed);
        SetDownSamplingMode(processed);
        Settings().FastForward() = processed;
        Settings().SetQ(processed);
        const Generated whole = Generate(m_text, 30000);
        ASSERT_EQ(whole.results.back(), 0);
        const std::vector<short> samples = Samples16(whole.bytes);
        ASSERT_GT(samples.size(), 8000u);
        for (const int size : {2, 3, 100, 4097}) {
            const Generated pieces = Generate(m_text, size);
            EXPECT_EQ(pieces.results.back(), 0) << size;
            EXPECT_EQ(pieces.bytes, whole.bytes) << size << (processed ? " processed" : " plain");
        }
        for (const int size : {2, 100, 30000}) {
            const Generated eight = Generate(m_text, size, 8);
            ASSERT_EQ(eight.bytes.size(), samples.size()) << size;
            size_t differ = 0;
            for (size_t i = 0; i < samples.size(); ++i)
                differ += static_cast<unsigned char>(eight.bytes[i]) != ((samples[i] >> 8) + 128);
            EXPECT_EQ(differ, 0u) << size;
        }
    }
}

// The front step's rewriting grows a string (";" to "@01//", a half-voiced mark to a voiced one
// and "&"): a 240-byte string of them is read whole and spoken (run under ASan).
TEST_F(PcmGenerateTest, LongStringsThatGrowWhenRewritten)
{
    Open(2);
    const std::string unit = Sjis("ｶﾟ;");
    std::string text;
    while (text.size() + unit.size() <= 240) text += unit;
    text += std::string(240 - text.size(), ';');
    ASSERT_EQ(text.size(), 240u);
    const Generated g = Generate(text, 4096);
    EXPECT_EQ(g.results.back(), 0);
    EXPECT_GT(g.bytes.size(), 11025u * 2) << "80 morae say something";
}

// The dictionary-info word picks the file the engine opens; 0 takes the best there is.
TEST_F(PcmGenerateTest, DictionaryInfoChoosesTheFile)
{
    struct Case {
        int info;
        int rate;
    };
    for (const Case& c : {Case{1, 11025}, Case{2, 11025}, Case{3, 11025}, Case{4, 16000}, Case{0, 16000}}) {
        Open(c.info);
        EXPECT_EQ(GetSamplesPerSec(), c.rate) << c.info;
        EXPECT_FALSE(Speak(m_text).empty()) << c.info;
    }
    // Only Std11.vsd there: 0 falls through High16 and High11 to it.
    kelm::testing::TempDir only;
    kelm::testing::WriteFileBytes(only.File("Std11.vsd"), kelm::testing::ReadFileBytes(kVoices + "Std11.vsd"));
    ASSERT_EQ(SetWaveDataFilePath(only.Path().c_str()), 1);
    Open(0);
    EXPECT_EQ(Speak(m_text), (SetWaveDataFilePath(kVoices.c_str()), Open(2), Speak(m_text)));
}

// Down-sampling gives 8,000 Hz from either rate: the same length and pitch as the samples
// at the dictionary's rate, within 3 %.
TEST_F(PcmGenerateTest, DownSamplingGivesEightThousandHertz)
{
    for (const int info : {2, 4}) {
        Open(info);
        const unsigned rate = static_cast<unsigned>(GetSamplesPerSec());
        const std::vector<short> plain = Speak(m_text);
        SetDownSamplingMode(1);
        const std::vector<short> down = Speak(m_text);
        SetDownSamplingMode(0);
        const double plainSeconds = static_cast<double>(plain.size()) / rate;
        const double downSeconds = static_cast<double>(down.size()) / 8000;
        EXPECT_NEAR(downSeconds / plainSeconds, 1.0, 0.03) << rate;
        const auto before = PraatPitch(Wav("plain.wav", plain, rate), 75, 400);
        const auto after = PraatPitch(Wav("down.wav", down, 8000), 75, 400);
        if (!before || !after) return;
        std::printf("rate %u: %.3f s, median F0 %.1f Hz; at 8,000 Hz: %.3f s, %.1f Hz\n", rate, plainSeconds,
                    before->medianHz, downSeconds, after->medianHz);
        EXPECT_NEAR(after->medianHz / before->medianHz, 1.0, 0.03) << rate;
    }
}

// Fast-forward shortening takes 0.8 of the length and keeps the pitch (praat); the speed
// setting is left alone here, so the shortening alone is measured.
TEST_F(PcmGenerateTest, FastForwardDropsPeriodsAndKeepsThePitch)
{
    Open(4);
    const std::vector<short> plain = Speak(m_text);
    Settings().FastForward() = 1;
    const std::vector<short> fast = Speak(m_text);
    EXPECT_NEAR(static_cast<double>(fast.size()) / static_cast<double>(plain.size()), 0.8, 0.02);
    const auto before = PraatPitch(Wav("plain.wav", plain, 16000), 75, 400);
    const auto after = PraatPitch(Wav("fast.wav", fast, 16000), 75, 400);
    if (!before || !after) return;
    std::printf("median F0 %.1f Hz, fast-forward %.1f Hz; voiced %.2f, %.2f\n", before->medianHz, after->medianHz,
                before->voicedFraction, after->voicedFraction);
    EXPECT_NEAR(after->medianHz / before->medianHz, 1.0, 0.03);
    EXPECT_NEAR(after->voicedFraction, before->voicedFraction, 0.1) << "periods dropped whole keep the voicing";
}

// The Q filter: a 200 Hz tone passes as it was, one at the 1.5 kHz corner is raised by about
// 4 dB and a 4 kHz tone by more, never past 6 dB (sox).
TEST(QFilterTest, RaisesHighFrequenciesOnly)
{
    kelm::testing::TempDir dir;
    struct Case {
        double hz;
        double lowDb;
        double highDb;
    };
    for (const Case& c : {Case{200, -0.3, 0.3}, Case{1500, 3.0, 4.5}, Case{4000, 4.2, 6.1}}) {
        std::vector<short> tone(11025);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<short>(std::lround(8000 * std::sin(2 * std::numbers::pi * c.hz * i / 11025)));
        std::vector<short> filtered = tone;
        CQFilter q(11025);
        q.Process(filtered);
        ASSERT_TRUE(WriteWavFile(dir.File("in.wav"), tone, 11025));
        ASSERT_TRUE(WriteWavFile(dir.File("out.wav"), filtered, 11025));
        const auto in = SoxStats(dir.File("in.wav"));
        const auto out = SoxStats(dir.File("out.wav"));
        if (!in || !out) return;
        const double gain = out->rmsDb - in->rmsDb;
        EXPECT_GE(gain, c.lowDb) << c.hz;
        EXPECT_LE(gain, c.highDb) << c.hz;
    }
}

// The speaking road's blocks hold the generator's samples: 8 or 16 bits, mono or widened to
// the left, the right or both channels, at most 30,720 bytes each.
TEST_F(PcmGenerateTest, SpeechBlocksForTheOutput)
{
    Open(2);
    const std::vector<short> expected = Speak(Sjis("ﾖﾛｼｸ ｵﾈｶﾞｲ ｼﾏ'ｽ. ｷｮｳﾜ ｲｲ ﾃ'ﾝｷﾃﾞｽﾈ."));
    ASSERT_GT(expected.size() * 2, 2 * kSpeechBlockBytes) << "several blocks";
    for (const int bits : {16, 8}) {
        for (const int stereo : {0, 1, 2, 3}) {
            CSpeechBlocks source(7);
            ASSERT_EQ(StartSpeechEngine(7), 0);
            ASSERT_EQ(source.Start(Settings().FrontStep(Sjis("ﾖﾛｼｸ ｵﾈｶﾞｲ ｼﾏ'ｽ. ｷｮｳﾜ ｲｲ ﾃ'ﾝｷﾃﾞｽﾈ.")).reading, {}), 1);
            std::string bytes;
            int result = 1;
            for (int blocks = 0; result == 1 && blocks < 1000; ++blocks) {
                HGLOBAL block = nullptr;
                DWORD size = 0;
                result = RenderSpeechBlock(source, stereo, bits, block, size);
                ASSERT_GE(result, 0);
                ASSERT_LE(size, kSpeechBlockBytes);
                if (!block) continue;
                bytes.append(static_cast<const char*>(GlobalLock(block)), size);
                GlobalUnlock(block);
                GlobalFree(block);
            }
            EndSpeechEngine(7);
            const size_t channels = stereo ? 2 : 1;
            const size_t width = bits / 8;
            ASSERT_EQ(bytes.size(), expected.size() * channels * width) << bits << " " << stereo;
            size_t differ = 0;
            for (size_t i = 0; i < expected.size(); ++i) {
                for (size_t c = 0; c < channels; ++c) {
                    const bool heard = stereo == 0 || (stereo & (c == 0 ? 1 : 2));
                    const short sample = heard ? expected[i] : 0;
                    const char* at = bytes.data() + (i * channels + c) * width;
                    const int got = width == 1 ? static_cast<unsigned char>(at[0])
                                               : static_cast<short>(static_cast<unsigned char>(at[0]) | (static_cast<unsigned char>(at[1]) << 8));
                    differ += got != (width == 1 ? (sample >> 8) + 128 : sample);
                }
            }
            EXPECT_EQ(differ, 0u) << bits << " bits, stereo " << stereo;
        }
    }
}

}  // namespace
}  // namespace kelm::driver

namespace kelm::driver {
namespace {

// Another program renders a WAV file and the closed vocabulary by itself (tests/generate_pcm_wavs.py:
// python3 loading libquodrv32.so through ctypes, VMGeneratePcm, Python's wave module): soxi
// reads every file at the dictionary's rate, and the recogniser hears the words at least as
// often as the crude join of espeak-ng's morae. Not in sanitizer builds: a sanitized library
// cannot be loaded into an unsanitized python3.
TEST(PcmFromOutsideTest, AnotherProgramRendersTheVocabulary)
{
#ifndef KELM_QUODRV32_LIBRARY
    GTEST_SKIP() << "sanitizer build";
#else
    if (kelm::testing::ReadFileBytes(kVoices + "High16.vsd").empty()) GTEST_SKIP() << "no dictionaries built";
    kelm::speechtest::ClosedVocabularyJudge judge;
    std::string error;
    ASSERT_TRUE(judge.Load(kelm::speechtest::ClosedVocabularyJudge::DefaultVocabularyPath(), error)) << error;
    if (::testing::Test::IsSkipped()) return;
    kelm::testing::TempDir dir;
    std::string readings;
    for (const auto& word : judge.Words()) {
        std::string marked = word.reading;
        for (size_t at; (at = marked.find("’")) != std::string::npos;) marked.replace(at, std::string("’").size(), "'");
        std::string reading;
        ASSERT_EQ(kelm::speech::ToHalfWidthText(Sjis(marked.c_str()), reading), 0) << word.reading;
        readings += "=M3=" + reading + "\r\n";
    }
    kelm::testing::WriteFileBytes(dir.File("readings.txt"), readings);
    const auto run = kelm::testing::RunCommand(
        kelm::testing::ShellQuote("/usr/bin/python3") + " " + kelm::testing::ShellQuote(KELM_GENERATE_PCM_PY) + " " +
        kelm::testing::ShellQuote(KELM_QUODRV32_LIBRARY) + " " + kelm::testing::ShellQuote(KELM_DRIVER_VOICES) +
        " 4 " + kelm::testing::ShellQuote(dir.File("readings.txt")) + " " + kelm::testing::ShellQuote(dir.Path()));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto file = SoxStats(dir.File("file.wav"));
    if (!file) return;
    EXPECT_EQ(file->sampleRate, 16000u);
    EXPECT_GT(file->lengthSeconds, 0.4) << "ｺﾝﾆﾁﾜ｡ written by WaveFileMake";
    const auto spoken = SoxStats(dir.File("spoken.wav"));
    ASSERT_TRUE(spoken) << "ｺﾝﾆﾁﾜ｡ heard through the test device";
    EXPECT_EQ(spoken->sampleRate, 16000u);
    EXPECT_EQ(spoken->frames, file->frames) << "heard as written";
    std::vector<std::string> recordings;
    for (size_t i = 0; i < judge.Words().size(); ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%03zu.wav", i);
        recordings.push_back(dir.File(name));
        const auto stats = SoxStats(recordings.back());
        if (!stats) return;
        EXPECT_EQ(stats->sampleRate, 16000u) << name;
        EXPECT_GT(stats->lengthSeconds, 0.2) << name;
    }
    const auto score = judge.Score(recordings);
    const auto anchors = judge.MeasureAnchors("ja", 16000);
    if (!score || !anchors) return;
    kelm::speechtest::ClosedVocabularyJudge::Record("VMGeneratePcm from python3, male High16", *score, *anchors);
    EXPECT_GE(score->correct, anchors->crude.correct);
#endif
}

}  // namespace
}  // namespace kelm::driver
