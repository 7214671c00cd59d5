// The dictionaries the build makes from espeak-ng's speech, through the loader: each loads
// for both voices, reads as tests/vsd.py reads it, finds a unit for every phoneme code the
// prosody emits in every context, and plays through the chunk generator.
#include <gtest/gtest.h>

#include <string>

#include "platform/testing/TestSupport.h"
#include "speech/driver/ChunkGenerator.h"
#include "speech/driver/UnitCommands.h"
#include "speech/driver/VoiceDictionary.h"
#include "speech/driver/tests/DriverTestSupport.h"

using kelm::driver::LoadVoiceDictionary;
using kelm::driver::UnitEntry;
using kelm::driver::UnloadVoiceDictionary;
using kelm::driver::VoiceDictionary;

namespace {

// Both voices of a file are checked from one load, as sections 1 and 2. A file that was not built
// skips the whole test, since GTEST_SKIP returns from the body, so the names after it are not
// tried either.
TEST(BuiltDictionaryTest, EachLoadsReadsAsVsdAndHoldsEveryCodeInBothVoices)
{
    if (!kelm::testing::HaveProgram(kelm::drivertest::kPython)) GTEST_SKIP() << "needs Debian's python3";
    // Codes 0 to 38 fill the first 39 slots, and 48 and 49 the last two; the size 41 has to follow
    // any change to either group.
    int codes[41];
    for (int c = 0; c <= 38; ++c) codes[c] = c;
    codes[39] = 48;
    codes[40] = 49;
    for (const char* name : {"Low11.vsd", "Std11.vsd", "High11.vsd", "High16.vsd"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string(KELM_DRIVER_VOICES) + "/" + name;
        if (kelm::testing::ReadFileBytes(path).empty()) GTEST_SKIP() << path << " was not built (espeak-ng missing?)";
        int status = -1;
        // The mask 3 asks for both sections, which the loop below reads in turn.
        const VoiceDictionary* d = LoadVoiceDictionary(path.c_str(), 3, &status);
        ASSERT_EQ(status, kelm::driver::kDictOk);
        EXPECT_EQ(kelm::drivertest::DumpDictionary(*d), kelm::drivertest::Vsd("dump " + kelm::testing::ShellQuote(path)));
        for (int section = 1; section <= 2; ++section) {
            // Each section takes 41 * 41 * 41 = 68,921 lookups, so misses are counted and reported
            // once instead of failing one by one.
            int missing = 0;
            UnitEntry entry;
            for (int p : codes)
                for (int c : codes)
                    for (int n : codes) missing += d->FindUnit(section, p, c, n, entry) ? 0 : 1;
            EXPECT_EQ(missing, 0) << "section " << section;
            // A vowel between pauses, played: its periods come out, not silence.
            ASSERT_TRUE(d->FindUnit(section, 0, 32, 0, entry));
            // Each present part becomes one record that lays its stored length once: part.a is
            // both the length wanted and the length stored.
            kelm::driver::UnitCommandWriter stream;
            for (const auto& part : entry.parts)
                if (part.kind != kelm::driver::PartKind::Absent)
                    stream.Unit(part.b ? kelm::driver::UnitCommand::OnePeriod : kelm::driver::UnitCommand::VoicedSteady,
                                part.a, part.position, part.a, 0);
            stream.End(10);
            kelm::driver::CChunkGenerator generator;
            generator.Reset(d, section, stream.Bytes());
            std::vector<short> chunk(kelm::driver::CChunkGenerator::kMaxChunkSamples);
            const int bytes = generator.GenerateChunk(5500, 8572, chunk.data());
            // The closing silence alone is 10 samples, or 20 bytes, so more than 20 shows that the
            // parts laid samples.
            ASSERT_GT(bytes, 20);
            int peak = 0;
            for (int i = 0; i < bytes / 2; ++i) peak = std::max(peak, std::abs(int{chunk[static_cast<size_t>(i)]}));
            EXPECT_GT(peak, 1000);
        }
        // The generators pointing into the dictionary ended with the inner scope, so it can be
        // released here.
        UnloadVoiceDictionary(d);
    }
}

}  // namespace
