// Where a start time lands in a variable-bit-rate MPEG stream, whose positions the decoder
// estimates from the Xing table of contents: measured against mpg123's decode of the whole
// file and printed as a figure. Single-threaded and long, so it stays out of the
// ThreadSanitizer run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <random>
#include <vector>

#include "lib/audio/CKelmMp3MulDec.h"
#include "lib/audio/tests/AudioTestSupport.h"
#include "lib/audio/tests/CodecTestSupport.h"

namespace {

using kelm::audiotest::PcmBytes;
using kelm::audiotest::PcmSamples;
using kelm::audiotest::RunShell;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;
using kelm::testing::WriteFileBytes;

constexpr size_t kRate = 44100;
constexpr size_t kFrameSamples = 1152;

// Ten minutes with a talking book's unevenness: slow reading with long pauses, then dense
// loud passages, then speech again. Mono, bursts of a two-partial tone with noise.
std::vector<short> UnevenTenMinutes()
{
    constexpr size_t total = kRate * 600;
    std::minstd_rand random(77);
    const auto uniform = [&] { return double(random() - random.min()) / double(random.max() - random.min()); };
    uint32_t noiseState = 12345;
    const auto noise = [&] {  // xorshift, -1 ... 1
        noiseState ^= noiseState << 13;
        noiseState ^= noiseState >> 17;
        noiseState ^= noiseState << 5;
        return double(int32_t(noiseState)) / 2147483648.0;
    };
    std::vector<double> period(4096);
    for (size_t i = 0; i < period.size(); ++i) {
        const double phase = 2 * M_PI * double(i) / double(period.size());
        period[i] = 0.5 * std::sin(phase) + 0.3 * std::sin(3 * phase);
    }
    std::vector<short> samples;
    samples.reserve(total);
    while (samples.size() < total) {
        const double t = double(samples.size()) / kRate;
        const double pauseShare = t < 200 ? 0.7 : t < 400 ? 0.05 : 0.35;
        const double loudness = t < 200 ? 2500 : t < 400 ? 12000 : 6000;
        const size_t burst = size_t(kRate * (0.15 + 0.5 * uniform()));
        const double step = (100 + 200 * uniform()) * double(period.size()) / kRate;
        double position = 0;
        for (size_t i = 0; i < burst; ++i, position += step) {
            const double value = loudness * (period[size_t(position) % period.size()] + 0.6 * noise());
            samples.push_back(static_cast<short>(std::clamp(value, -32768.0, 32767.0)));
        }
        if (uniform() < pauseShare) {
            const size_t pause = size_t(kRate * (0.2 + 1.5 * uniform()));
            for (size_t i = 0; i < pause; ++i) samples.push_back(static_cast<short>(std::lround(8 * noise())));
        }
    }
    samples.resize(total);
    return samples;
}

// The frame of `reference` from which `stretch` follows, to a sample's last bit or two
// (the decoder's synthesis may round otherwise after an estimated start); searched within
// `reach` frames of `near`. The reference's frame count when none matches.
size_t MatchingFrame(const std::vector<short>& reference, const std::vector<short>& stretch, size_t near, size_t reach)
{
    const size_t frames = reference.size() / kFrameSamples;
    for (size_t k = near > reach ? near - reach : 0; k <= near + reach && k * kFrameSamples + stretch.size() <= reference.size(); ++k) {
        const short* candidate = reference.data() + k * kFrameSamples;
        bool same = true;
        for (size_t i = 0; i < stretch.size() && same; ++i) same = std::abs(candidate[i] - stretch[i]) <= 2;
        if (same) return k;
    }
    return frames;
}

// The output starts at a frame boundary near the frame that holds the start, primed (it is
// mpg123's decode from that frame); how near is the figure printed. The table's entries
// are truncated to 1/256 of the stream, so starts land early rather than late.
TEST(CKelmMp3MulDecSeekTest, VariableRateStartsLandNearTheWantedFrame)
{
    ASSERT_TRUE(kelm::audiotest::HavePrograms({"lame", "mpg123"}));
    TempDir dir;
    const std::string raw = dir.File("uneven.raw");
    const std::string mp3 = dir.File("uneven.mp3");
    WriteFileBytes(raw, PcmBytes(UnevenTenMinutes()));
    ASSERT_TRUE(RunShell("lame --quiet -r -s 44.1 -m m --bitwidth 16 --signed --little-endian -V 5 " + ShellQuote(raw) +
                         " " + ShellQuote(mp3)));
    const std::vector<short> expected = PcmSamples(kelm::codectest::Mpg123Decode(dir, mp3));
    const size_t frames = expected.size() / kFrameSamples;
    CKelmMp3MulDec decoder;
    double worstMs = 0, sumMs = 0;
    const DWORD starts[] = {10000, 60000, 150000, 210000, 300000, 450000, 590000};
    for (const DWORD startMs : starts) {
        SCOPED_TRACE(std::to_string(startMs) + " ms");
        KELMSOUNDINFO info{};
        ASSERT_NE(decoder.InitAudioDecode(mp3.c_str(), startMs, 0, &info), CKelmAudioDecoder::kDecodeFailed);
        // Two seconds: longer than any pause of the signal, so the stretch fits one place only.
        std::string first(2 * kRate * 2, '\0');
        ASSERT_EQ(decoder.GetNextPcm(reinterpret_cast<BYTE*>(first.data()), DWORD(first.size())), first.size());
        decoder.EndDecode();
        const size_t wanted = size_t{startMs} * kRate / (1000 * kFrameSamples);
        // The table of contents resolves 1 % of the duration: 6 s, 230 frames here.
        const size_t landed = MatchingFrame(expected, PcmSamples(first), wanted, 230);
        ASSERT_LT(landed, frames) << "the output is not mpg123's decode from a frame within 6 s";
        const double errorMs = (double(landed) - double(wanted)) * kFrameSamples * 1000 / kRate;
        std::cout << "VBR start at " << startMs / 1000 << " s: lands " << errorMs << " ms from the wanted frame\n";
        worstMs = std::max(worstMs, std::abs(errorMs));
        sumMs += std::abs(errorMs);
    }
    std::cout << "VBR start error over " << std::size(starts) << " starts in 10 min: worst " << worstMs << " ms, mean "
              << sumMs / std::size(starts) << " ms\n";
    RecordProperty("vbr_seek_worst_ms", std::to_string(worstMs));
}

}  // namespace
