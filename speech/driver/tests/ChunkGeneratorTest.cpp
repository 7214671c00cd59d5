// The chunk generator over dictionaries written by tests/vsd.py: chunk sizes, records longer
// than a chunk laid whole over several, the crossfade against the window sums, periods laid
// where their marks say, gains, the tone filter across chunks, and streams that end early.
#include "speech/driver/ChunkGenerator.h"

#include <gtest/gtest.h>

#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Trace.h"
#include "platform/testing/TestSupport.h"
#include "speech/driver/UnitCommands.h"
#include "speech/driver/tests/DriverTestSupport.h"

using kelm::driver::CChunkGenerator;
using kelm::driver::kJoinSamples;
using kelm::driver::LoadVoiceDictionary;
using kelm::driver::UnitCommand;
using kelm::driver::UnitCommandWriter;
using kelm::driver::UnloadVoiceDictionary;
using kelm::driver::VoiceDictionary;
using kelm::testing::ShellQuote;

namespace {

constexpr int kMin = CChunkGenerator::kMinChunkSamples;
constexpr int kMax = CChunkGenerator::kMaxChunkSamples;

// A linear dictionary of the given regions (each stored whole: 16 lead samples, the part, 16
// after) and mark lists in section 1; a part's position is its region's start plus 16.
class ChunkTest : public ::testing::Test {
protected:
    // A skip here keeps the test body from running, so no test reaches Write without the
    // interpreter.
    void SetUp() override
    {
        if (!kelm::testing::HaveProgram(kelm::drivertest::kPython)) GTEST_SKIP() << "needs Debian's python3";
    }
    // It runs after a skipped SetUp as well, when the pointer is still the null it starts with.
    void TearDown() override { UnloadVoiceDictionary(m_pDictionary); }

    // Builds a JSON spec, has tests/vsd.py turn it into a dictionary file, and loads section 1 of
    // that. Call it once in a test: positions are appended to m_positions, and the pointer is
    // overwritten without an unload.
    void Write(const std::vector<std::vector<int>>& regions, const std::vector<std::vector<int>>& marks = {})
    {
        std::ostringstream spec;
        spec << "{\"rate\": 11025, \"coding\": 0, \"pool\": [";
        DWORD start = 0;
        for (size_t r = 0; r < regions.size(); ++r) {
            spec << (r ? "," : "") << '[';
            for (size_t i = 0; i < regions[r].size(); ++i) spec << (i ? "," : "") << regions[r][i];
            spec << ']';
            // Regions lie end to end in the pool, so with regions of 132 and 332 samples the parts
            // start at 0 + 16 = 16 and 132 + 16 = 148.
            m_positions.push_back(start + kJoinSamples);
            start += static_cast<DWORD>(regions[r].size());
        }
        // Entries and contexts stay empty because these tests name their units by pool position
        // and look nothing up.
        spec << "], \"sections\": {\"1\": {\"entries\": [], \"contexts\": [], \"marks\": [";
        for (size_t m = 0; m < marks.size(); ++m) {
            spec << (m ? "," : "") << '[';
            for (size_t i = 0; i < marks[m].size(); ++i) spec << (i ? "," : "") << marks[m][i];
            spec << ']';
        }
        spec << "]}}}";
        const std::string specPath = m_dir.File("spec.json");
        kelm::testing::WriteFileBytes(specPath, spec.str());
        const std::string path = m_dir.File("chunks.vsd");
        kelm::drivertest::Vsd("write " + ShellQuote(path) + " " + ShellQuote(specPath));
        int status = -1;
        m_pDictionary = LoadVoiceDictionary(path.c_str(), 1, &status);
        ASSERT_NE(m_pDictionary, nullptr) << status;
    }

    /// Plays the stream whole; the chunk sizes in `sizes`.
    std::vector<short> Play(const UnitCommandWriter& stream, std::vector<int>* sizes = nullptr, int min = kMin,
                            int max = kMax)
    {
        CChunkGenerator generator;
        generator.Reset(m_pDictionary, 1, stream.Bytes());
        std::vector<short> all;
        std::vector<short> chunk(static_cast<size_t>(max));
        // The bound turns a generator that keeps returning data into a failed Ended() check below
        // instead of a test that hangs.
        for (int guard = 0; guard < 10000; ++guard) {
            const int bytes = generator.GenerateChunk(min, max, chunk.data());
            if (bytes == 0) break;
            // GenerateChunk answers in bytes, while `sizes` and the limits count 16-bit samples,
            // hence the halving.
            if (sizes) sizes->push_back(bytes / 2);
            all.insert(all.end(), chunk.begin(), chunk.begin() + bytes / 2);
        }
        EXPECT_TRUE(generator.Ended());
        return all;
    }

    kelm::testing::TempDir m_dir;
    const VoiceDictionary* m_pDictionary = nullptr;
    // Indexed like the `regions` passed to Write; it holds where each part starts, past its 16
    // lead samples.
    std::vector<DWORD> m_positions;
};

std::vector<int> Constant(int value, size_t count) { return std::vector<int>(count, value); }

// Mixes 3000 short records and checks two things: no sample is lost or added where chunks are cut,
// and the chunks keep to both limits.
TEST_F(ChunkTest, ManyShortUnitsMakeChunksWithinTheLimits)
{
    // The part is 400 samples with 16 more on each side; the values climb in steps of 100 from
    // -4800 to 4800 and start over every 97 samples.
    std::vector<int> region(400 + 2 * kJoinSamples);
    for (size_t i = 0; i < region.size(); ++i) region[i] = static_cast<int>(i % 97) * 100 - 4800;
    Write({region});
    UnitCommandWriter stream;
    // A fixed seed makes the sequence of lengths the same on every run, so a failure can be
    // repeated.
    uint32_t seed = 7;
    uint64_t expected = 0;
    for (int i = 0; i < 3000; ++i) {
        seed = seed * 1103515245u + 12345u;
        // The remainder lies in 0..379, giving lengths of 20 to 399, all within the 400 stored
        // samples.
        const WORD length = static_cast<WORD>(20 + (seed >> 16) % 380);
        if (i % 7 == 3) {
            // The length here is 0 to 299, so a pause of no samples is a legal draw too.
            stream.Pause(static_cast<WORD>(length % 300));
            expected += length % 300;
        } else {
            stream.Unit(i % 5 == 0 ? UnitCommand::Unvoiced : UnitCommand::VoicedSteady, length, m_positions[0], 400, 0);
            expected += length;
        }
    }
    stream.End(50);
    expected += 50;
    std::vector<int> sizes;
    const std::vector<short> all = Play(stream, &sizes);
    EXPECT_EQ(all.size(), expected);
    ASSERT_GT(sizes.size(), 10u);
    // The last chunk is left out because the stream may end before the minimum is reached. Writing
    // i + 1 < size() avoids the unsigned wrap that size() - 1 would risk on an empty list.
    for (size_t i = 0; i + 1 < sizes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(sizes[i], kMin);
        EXPECT_LE(sizes[i], kMax);
    }
}

// Compares every sample, so a long record has to continue in the next chunk exactly where the last
// one stopped.
TEST_F(ChunkTest, PausesEndSilencesAndUnitsLongerThanAChunkComeOutWhole)
{
    Write({Constant(1000, 100 + 2 * kJoinSamples), Constant(-700, 300 + 2 * kJoinSamples)});
    UnitCommandWriter stream;
    stream.Pause(9550);  // "@99//" at speed 0
    stream.Unit(UnitCommand::VoicedSteady, 100, m_positions[0], 100, 0);
    // Only 300 samples are stored for the 20,000 asked: 66 whole passes make 19,800, and 200
    // samples of another pass finish it.
    stream.Unit(UnitCommand::Unvoiced, 20000, m_positions[1], 300, 0);  // its stored 300 repeated
    stream.End(20000);
    std::vector<short> expected(9550, 0);
    expected.insert(expected.end(), 100, 1000);
    expected.insert(expected.end(), 20000, -700);  // a join of -700 with -700 is -700
    expected.insert(expected.end(), 20000, 0);
    std::vector<int> sizes;
    const std::vector<short> all = Play(stream, &sizes);
    EXPECT_EQ(all, expected);
    for (int size : sizes) EXPECT_LE(size, kMax);
    EXPECT_EQ(sizes.front(), kMax);  // the pause is cut at the maximum
    EXPECT_EQ(std::accumulate(sizes.begin(), sizes.end(), 0), 9550 + 100 + 20000 + 20000);
}

// Two voiced units in a row are joined over the first 16 samples of the second, and the join adds
// no length: the five records give 100 + 100 + 50 + 10 + 40 = 300 samples.
TEST_F(ChunkTest, CrossfadeOfTwoConstantUnitsIsTheWindowSum)
{
    Write({Constant(3000, 100 + 2 * kJoinSamples), Constant(-2000, 100 + 2 * kJoinSamples)});
    UnitCommandWriter stream;
    stream.Unit(UnitCommand::VoicedSteady, 100, m_positions[0], 100, 0);
    stream.Unit(UnitCommand::VoicedSteady, 100, m_positions[1], 100, 0);
    stream.Unit(UnitCommand::Unvoiced, 50, m_positions[0], 100, 0);  // unvoiced: no join
    stream.Pause(10);
    stream.Unit(UnitCommand::VoicedSteady, 40, m_positions[1], 100, 0);  // after a pause: no join
    const std::vector<short> all = Play(stream);
    ASSERT_EQ(all.size(), 300u);
    const auto& fadeOut = CChunkGenerator::FadeOut();
    EXPECT_EQ(fadeOut.front(), 1024);
    EXPECT_EQ(fadeOut.back(), 10);
    for (size_t i = 0; i < 100; ++i) EXPECT_EQ(all[i], 3000) << i;
    // Each side is rounded on its own before the sum, so folding the two shifts into one could
    // differ by 1. At k = 0 the weights are 1024 and 0, giving 3000 + 0. At k = 15 they are 10 and
    // 1014, giving 29 - 1980 = -1951.
    for (size_t k = 0; k < kJoinSamples; ++k) {
        const int sum = ((3000 * fadeOut[k] + 512) >> 10) + ((-2000 * (1024 - fadeOut[k]) + 512) >> 10);
        EXPECT_EQ(all[100 + k], sum) << k;
    }
    // The join covers samples 100 to 115, so the plain second unit starts at 116.
    for (size_t i = 116; i < 200; ++i) EXPECT_EQ(all[i], -2000) << i;
    for (size_t i = 200; i < 250; ++i) EXPECT_EQ(all[i], 3000) << i;
    for (size_t i = 250; i < 260; ++i) EXPECT_EQ(all[i], 0) << i;
    for (size_t i = 260; i < 300; ++i) EXPECT_EQ(all[i], -2000) << i;
}

// A pitch-marked region: 16 quiet lead samples, then per period a peak of 20,000 at its mark
// decaying to 0, then 16 quiet samples.
std::vector<int> Pulses(const std::vector<int>& periods)
{
    std::vector<int> region(kJoinSamples, 0);
    // The sample after a mark is already down to 20000 / 3 / 4 = 1666, far below the threshold in
    // Peaks, so each period shows up as exactly one peak.
    for (int period : periods)
        for (int k = 0; k < period; ++k) region.push_back(k == 0 ? 20000 : 20000 / (2 + k) / 4);
    region.insert(region.end(), kJoinSamples, 0);
    return region;
}

// The 15,000 threshold lies between the 20,000 of a mark and the 2500 that bounds the decay, so
// the result is the list of marks as laid.
std::vector<size_t> Peaks(const std::vector<short>& samples)
{
    std::vector<size_t> peaks;
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i] > 15000) peaks.push_back(i);
    return peaks;
}

// A record with n deltas lays n + 1 periods, whatever the number of periods stored. The peaks show
// where each one landed, and the total length shows that the periods were neither cut nor padded.
TEST_F(ChunkTest, APeriodsRecordOfNMarksLaysNPeriods)
{
    // The mark list holds differences between periods: from a first period of 40, {2, 3} gives 42
    // and then 45, the lengths in the second region. A record's b of 1 selects this list, and 0
    // means the part is a single period.
    Write({Pulses({50}), Pulses({40, 42, 45})}, {{2, 3}});
    struct Case {
        const char* name;
        size_t region;
        WORD b;
        std::vector<int8_t> deltas;
    };
    const Case cases[] = {
        {"one source period, longer periods laid", 0, 0, {-2, 3, 0, -5, 10, 10}},
        {"a mark list, shorter periods laid", 1, 1, {-4, -3, -2, -1, 0, 0, 0, 0, 0, 0, 0}},
        {"one period only", 0, 0, {}},
    };
    // In the first case the periods run 60, 58, 61, 61, 56, 66, 76. Peaks are expected at 16, 76,
    // 134, 195, 256, 312 and 378, in 438 samples altogether.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WORD first = 60;
        UnitCommandWriter stream;
        stream.Periods(first, m_positions[c.region], c.region == 0 ? 50 : 40, c.b, c.deltas);
        std::vector<size_t> expected;
        // A laid period begins with the lead samples, so its mark sits 16 samples after its start.
        size_t at = kJoinSamples;
        int period = first;
        for (size_t i = 0; i <= c.deltas.size(); ++i) {
            // Deltas add up from one period to the next; the first period comes from the record
            // itself and has none.
            if (i > 0) period += c.deltas[i - 1];
            expected.push_back(at);
            at += static_cast<size_t>(period);
        }
        const std::vector<short> all = Play(stream);
        // `at` began 16 samples in, so that offset comes off to leave the sum of the periods.
        EXPECT_EQ(all.size(), at - kJoinSamples);
        // The last mark lies 16 samples into the last period, so every mark is inside.
        EXPECT_EQ(Peaks(all), expected);
    }
    // A 132 record is one period of the part.
    UnitCommandWriter one;
    one.Unit(UnitCommand::OnePeriod, 70, m_positions[0], 50, 0);
    const std::vector<short> laid = Play(one);
    EXPECT_EQ(laid.size(), 70u);
    EXPECT_EQ(Peaks(laid), std::vector<size_t>{kJoinSamples});
}

// Plays the same units with and without shaping and computes the shaped stream from the plain one,
// sample by sample.
TEST_F(ChunkTest, GainsMultiplyAndTheToneFilterRunsAcrossChunks)
{
    std::vector<int> region(300 + 2 * kJoinSamples);
    // Neighbours have opposite signs and grow to nearly 30,000. With a negative tone value the two
    // filter terms then add up instead of cancelling, which drives the sum into the 16-bit clamp.
    for (size_t i = 0; i < region.size(); ++i) region[i] = (i % 2 ? 1 : -1) * static_cast<int>(i * 90);
    Write({region});
    UnitCommandWriter plain;
    UnitCommandWriter shaped;
    // The two gains multiply and the product is shifted down by 14, so 128 * 128 would leave a
    // sample unchanged. Here 64 * 255 = 16,320 turns 10,000 into 9960.
    shaped.Gain(UnitCommand::GainOne, 64);
    shaped.Gain(UnitCommand::GainTwo, 255);
    shaped.Tone(-102);
    for (UnitCommandWriter* stream : {&plain, &shaped})
        for (int i = 0; i < 80; ++i) stream->Unit(UnitCommand::Unvoiced, 300, m_positions[0], 300, 0);
    const std::vector<short> dry = Play(plain);
    // Small chunks, so the filter meets many chunk edges.
    std::vector<int> sizes;
    const std::vector<short> wet = Play(shaped, &sizes, 700, 1000);
    // Gain and tone records take up no time, so both streams must be equally long.
    ASSERT_EQ(wet.size(), dry.size());
    ASSERT_GT(sizes.size(), 5u);
    // Starts at 0 because nothing comes before the first sample; from then on the value is carried
    // through the whole stream, across chunk edges too.
    int previous = 0;
    for (size_t n = 0; n < dry.size(); ++n) {
        const int gained = std::clamp((dry[n] * 64 * 255) >> 14, -32768, 32767);
        const int filtered = std::clamp(gained + ((-102 * previous) >> 7), -32768, 32767);
        ASSERT_EQ(wet[n], filtered) << n;
        // The filter looks back at the gained input and not at its own output, so nothing
        // accumulates from sample to sample.
        previous = gained;
    }
}

// Each faulty record follows one good unit. That unit must come out whole, the stream must end at
// the fault, and the trace must name the reason.
TEST_F(ChunkTest, StreamsThatCannotBePlayedEndWhereTheFaultIs)
{
    Write({Constant(500, 100 + 2 * kJoinSamples)}, {{1}});
    struct Case {
        const char* name;
        std::vector<BYTE> tail;  // appended after one good unit of 100 samples
        const char* trace;
        bool last;  // the fault closes the stream (a record cut short can only stand there)
    };
    auto bytesOf = [](const UnitCommandWriter& w) { return w.Bytes(); };
    UnitCommandWriter unknown, cut, outside, zeroPeriod, missingList, beforePool;
    unknown.Raw(300, 5);
    cut.Unit(UnitCommand::VoicedSteady, 10, m_positions[0], 100, 0);
    std::vector<BYTE> cutBytes = cut.Bytes();
    // Seven bytes are fewer than the whole record. This case is marked `last` because bytes
    // appended after it would be read as its missing rest.
    cutBytes.resize(7);
    // The pool holds a single region of 132 samples, so 1 << 20 is far past its end.
    outside.Unit(UnitCommand::VoicedSteady, 10, 1 << 20, 100, 0);
    const std::vector<int8_t> drop = {-60};
    // The period after the first would be 50 - 60 = -10; the trace counts periods from 0 and calls
    // it period 1.
    zeroPeriod.Periods(50, m_positions[0], 100, 0, drop);
    // Section 1 has one mark list, so number 9 does not exist.
    missingList.Unit(UnitCommand::OnePeriod, 50, m_positions[0], 100, 9);
    // A part needs 16 lead samples before it, and position 3 has three, so the read would start
    // before the pool.
    beforePool.Unit(UnitCommand::VoicedSteady, 10, 3, 100, 0);
    const Case cases[] = {
        {"unknown type", bytesOf(unknown), "unknown command 300", false},
        {"cut short", cutBytes, "cut short", true},
        {"outside the pool", bytesOf(outside), "outside the sample pool", false},
        {"before the pool", bytesOf(beforePool), "outside the sample pool", false},
        {"a period below 1", bytesOf(zeroPeriod), "period 1 is -10", false},
        {"no such mark list", bytesOf(missingList), "mark list 9", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UnitCommandWriter stream;
        stream.Unit(UnitCommand::VoicedSteady, 100, m_positions[0], 100, 0);
        std::vector<BYTE> bytes = stream.Bytes();
        bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
        UnitCommandWriter after;  // what follows the fault is never played
        after.Unit(UnitCommand::VoicedSteady, 100, m_positions[0], 100, 0);
        if (!c.last) bytes.insert(bytes.end(), after.Bytes().begin(), after.Bytes().end());
        // A new capture for each case, so a message from an earlier case cannot satisfy this one.
        kelm::platform::TraceCapture trace;
        CChunkGenerator generator;
        generator.Reset(m_pDictionary, 1, bytes);
        std::vector<short> chunk(kMax);
        // The 100 good samples are 200 bytes. Ended() is already true after this call, and the
        // next call returns 0 rather than trying the faulty record again.
        EXPECT_EQ(generator.GenerateChunk(kMin, kMax, chunk.data()), 200);
        EXPECT_EQ(chunk[0], 500);
        EXPECT_TRUE(generator.Ended());
        EXPECT_EQ(generator.GenerateChunk(kMin, kMax, chunk.data()), 0);
        EXPECT_TRUE(trace.Contains(c.trace));
    }
    // A generator that was never given a stream answers 0, the same as one that has ended.
    CChunkGenerator unset;
    std::vector<short> chunk(kMax);
    EXPECT_EQ(unset.GenerateChunk(kMin, kMax, chunk.data()), 0);
}

}  // namespace
