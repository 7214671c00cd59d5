/*
 * Turns sample vectors into files for command-line audio programs and reads the results back,
 * generates and measures tones, and installs a simulated wave device for fixtures. Sound for sox
 * takes one path: samples become little-endian bytes, go to a raw file, pass through a shell
 * command, and come back as samples. Raw files carry no header, so the format string in the
 * command must agree with the byte layout written here. The speech and effect helpers write fixed
 * file names in the caller's folder, so calls sharing a folder must not overlap.
 */
#include "lib/audio/tests/AudioTestSupport.h"

#include "platform/audio/WaveBackend.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace kelm::audiotest {

using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;

::testing::AssertionResult HavePrograms(const std::vector<std::string>& programs)
{
    std::string missing;
    for (const std::string& program : programs) {
        if (!kelm::testing::HaveProgram(program)) missing += " " + program;
    }
    if (missing.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "missing programs (scripts/packages.txt installs them):" << missing;
}

std::string PcmBytes(const std::vector<short>& samples)
{
    std::string bytes(samples.size() * 2, '\0');
    for (size_t i = 0; i < samples.size(); ++i) {
        // Splitting the unsigned value by hand makes the result independent of the host's byte
        // order: -2 becomes 0xFFFE and is stored as FE, then FF.
        const auto value = static_cast<unsigned short>(samples[i]);
        bytes[2 * i] = static_cast<char>(value & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(value >> 8);
    }
    return bytes;
}

std::vector<short> PcmSamples(const std::string& bytes)
{
    std::vector<short> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        // Without the unsigned cast, a low byte of 0x80 or more could sign-extend and overwrite
        // the high byte in the OR. FE FF gives 0xFE | 0xFF00 = 65534, which narrows to -2.
        const auto low = static_cast<unsigned char>(bytes[2 * i]);
        const auto high = static_cast<unsigned char>(bytes[2 * i + 1]);
        samples[i] = static_cast<short>(low | (high << 8));
    }
    return samples;
}

std::vector<short> ReadRaw16(const std::string& path)
{
    return PcmSamples(kelm::testing::ReadFileBytes(path));
}

void WriteRaw16(const std::string& path, const std::vector<short>& samples)
{
    kelm::testing::WriteFileBytes(path, PcmBytes(samples));
}

std::string RawFormat16(int rate)
{
    return "-t raw -r " + std::to_string(rate) + " -e signed-integer -b 16 -c 1 -L";
}

::testing::AssertionResult RunShell(const std::string& commandLine)
{
    const kelm::testing::CommandResult result = RunCommand(commandLine);
    if (result.exitCode == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << commandLine << ": " << result.output;
}

::testing::AssertionResult RunSox(const std::string& arguments)
{
    return RunShell("sox -D " + arguments);
}

std::vector<short> SoxProcess(const kelm::testing::TempDir& dir, const std::vector<short>& samples, int rate,
                              int outRate, const std::string& effects)
{
    const std::string in = dir.File("sox-in.raw");
    const std::string out = dir.File("sox-out.raw");
    WriteRaw16(in, samples);
    // Paths are quoted, but the effects go in bare so that the shell splits them into separate sox
    // arguments.
    EXPECT_TRUE(RunSox(RawFormat16(rate) + " " + ShellQuote(in) + " " + RawFormat16(outRate) + " " +
                       ShellQuote(out) + " " + effects));
    return ReadRaw16(out);
}

std::vector<short> MakeSpeech(const kelm::testing::TempDir& dir, const std::string& text, int rate)
{
    const std::string wav = dir.File("speech.wav");
    const std::string raw = dir.File("speech.raw");
    const kelm::testing::CommandResult spoken =
        RunCommand("espeak-ng -v en -s 160 -w " + ShellQuote(wav) + " " + ShellQuote(text));
    EXPECT_EQ(spoken.exitCode, 0) << spoken.output;
    // EXPECT_EQ records the failure without leaving the function, so the return has to be
    // explicit.
    if (spoken.exitCode != 0) return {};
    // The WAV header describes the input; only the headerless output needs its format spelled out,
    // which also makes sox convert to the requested rate and mono.
    if (!RunSox(ShellQuote(wav) + " " + RawFormat16(rate) + " " + ShellQuote(raw))) {
        ADD_FAILURE() << "sox could not convert the speech";
        return {};
    }
    return ReadRaw16(raw);
}

std::vector<short> MakeSine(double frequency, int rate, int count, double amplitude)
{
    std::vector<short> samples(count);
    // The amplitude must stay within the range of short, since the rounded value is narrowed
    // without clamping.
    for (int n = 0; n < count; ++n)
        samples[n] = static_cast<short>(std::lround(amplitude * std::sin(2.0 * std::numbers::pi * frequency * n / rate)));
    return samples;
}

double ToneAmplitude(const std::vector<short>& samples, size_t first, size_t count, double frequency, int rate)
{
    // Normal equations of y ~ a sin + b cos.
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    // A range reaching past the end is shortened to the samples that exist.
    for (size_t n = first; n < first + count && n < samples.size(); ++n) {
        const double phase = 2.0 * std::numbers::pi * frequency * double(n) / rate;
        const double s = std::sin(phase), c = std::cos(phase);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        ys += samples[n] * s;
        yc += samples[n] * c;
    }
    const double determinant = ss * cc - sc * sc;
    // An empty range, or a frequency of 0 where every sine is 0, leaves no unique solution.
    if (determinant == 0.0) return 0.0;
    // Cramer's rule on the two equations. The cross term sc corrects for ranges that hold a
    // partial period, where sine and cosine are not orthogonal.
    const double a = (ys * cc - yc * sc) / determinant;
    const double b = (yc * ss - ys * sc) / determinant;
    // Combining both parts removes the phase: a = 3 and b = 4 give 5, wherever the tone starts.
    return std::hypot(a, b);
}

void CaptureWavFile(kelm::platform::TestWaveDevice& device, const std::string& wavPath)
{
    kelm::platform::TestInput input;
    input.kind = kelm::platform::TestInput::Kind::WavFile;
    input.wavPath = wavPath;
    input.end = kelm::platform::TestInput::End::Stop;
    device.SetInput(input);
}

size_t CountInLog(const kelm::platform::TestWaveDevice& device, const std::string& entry)
{
    // One named vector supplies both iterators, and entries count only when the whole string
    // matches.
    const std::vector<std::string> log = device.CallLog();
    return size_t(std::count(log.begin(), log.end(), entry));
}

void SteppedWaveDeviceTest::SetUp()
{
    m_device = std::make_shared<kelm::platform::TestWaveDevice>();
    // The clock is set before the device becomes the backend, so code that opens it through the
    // backend finds it already stepped.
    m_device->SetClock(kelm::platform::TestClockMode::Stepped);
    kelm::platform::SetWaveBackend(m_device);
}

void SteppedWaveDeviceTest::TearDown() { kelm::platform::SetWaveBackend(nullptr); }

}  // namespace kelm::audiotest
