/*
 * Gives the driver's tests two textual views of a voice dictionary that can be compared line by
 * line. One comes from running the Python script as a separate process, the other from walking the
 * loader's own accessors section by section. Sample data enters the loader's view only as a
 * checksum, so the text stays short. Failed checks are recorded as non-fatal, so both functions
 * still return whatever text they gathered.
 */
#include "speech/driver/tests/DriverTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "platform/testing/TestSupport.h"

using kelm::driver::kJoinSamples;
using kelm::driver::kNoRow;
using kelm::driver::kPhonemeCodes;
using kelm::driver::PartKind;
using kelm::driver::UnitEntry;
using kelm::driver::VoiceDictionary;

namespace kelm::drivertest {

std::string Vsd(const std::string& arguments)
{
    const kelm::testing::CommandResult result = kelm::testing::RunCommand(
        std::string(kPython) + " " + kelm::testing::ShellQuote(KELM_SOURCE_DIR "/speech/driver/tests/vsd.py") + " " +
        arguments);
    EXPECT_EQ(result.exitCode, 0) << arguments << "\n" << result.output;
    return result.output;
}

unsigned SampleChecksum(const short* samples, size_t count)
{
    uint32_t total = 0;
    // The weight makes order count: {1, 2} gives 5 but {2, 1} gives 4. A sample of -1 counts as
    // 65535, and unsigned arithmetic wraps without undefined behaviour.
    for (size_t i = 0; i < count; ++i) total += static_cast<uint32_t>(i + 1) * static_cast<uint16_t>(samples[i]);
    return total;
}

std::string DumpDictionary(const VoiceDictionary& d)
{
    std::ostringstream out;
    // The int conversions keep byte-sized header values from being streamed as characters.
    out << "format " << int{d.Header()[0]} << "\nflags " << int{d.Header()[1]} << "\nrate " << d.SampleRate()
        << "\ncoding " << static_cast<int>(d.Coding()) << "\npool_samples " << d.PoolSamples() << '\n';
    for (int s = 1; s <= 2; ++s) {
        if (!d.HasSection(s)) continue;
        out << "section " << s << " rows2 " << d.LevelTwoRows(s) << " rows3 " << d.LevelThreeRows(s) << " entries "
            << d.EntryCount(s) << " marklists " << d.MarkListCount(s) << '\n';
        // Cells equal to kNoRow are left out here and at the two deeper levels, so the order of
        // loops and fields is part of the format.
        for (int code = 0; code < kPhonemeCodes; ++code)
            if (const WORD cell = d.LevelOne(s, code); cell != kNoRow) out << "l1 " << s << ' ' << code << ' ' << cell << '\n';
        for (DWORD row = 0; row < d.LevelTwoRows(s); ++row)
            for (int code = 0; code < kPhonemeCodes; ++code)
                if (const WORD cell = d.LevelTwo(s, row, code); cell != kNoRow)
                    out << "l2 " << s << ' ' << row << ' ' << code << ' ' << cell << '\n';
        for (DWORD row = 0; row < d.LevelThreeRows(s); ++row)
            for (int code = 0; code < kPhonemeCodes; ++code)
                if (const WORD cell = d.LevelThree(s, row, code); cell != kNoRow)
                    out << "l3 " << s << ' ' << row << ' ' << code << ' ' << cell << '\n';
        for (DWORD e = 0; e < d.EntryCount(s); ++e) {
            UnitEntry entry;
            EXPECT_TRUE(d.Entry(s, e, entry));
            for (size_t k = 0; k < entry.parts.size(); ++k) {
                const auto& part = entry.parts[k];
                // Absent parts print nothing, but k still counts them, so later parts keep their
                // slot number.
                if (part.kind == PartKind::Absent) continue;
                std::vector<DWORD> periods;
                // For a pitch-marked part, a and b locate its period list; for other kinds, a is
                // itself the length in samples, treated as one period.
                if (part.kind == PartKind::PitchMarked) {
                    EXPECT_TRUE(d.Periods(s, part.a, part.b, periods));
                } else {
                    periods.push_back(part.a);
                }
                DWORD span = 0;
                std::string list;
                for (DWORD p : periods) {
                    span += p;
                    list += (list.empty() ? "" : ",") + std::to_string(p);
                }
                // Room for the part plus kJoinSamples on either side, hence the earlier start
                // below: periods 100 and 110 give 210 + 2 * kJoinSamples samples, and the checksum
                // covers both margins.
                std::vector<short> samples(span + 2 * kJoinSamples);
                EXPECT_TRUE(d.DecodeSamples(part.position - kJoinSamples, samples, 16384));
                out << "part " << s << ' ' << e << ' ' << k << " kind " << static_cast<int>(part.kind) << " position "
                    << part.position << " a " << part.a << " b " << part.b << " periods " << list << " sum "
                    << SampleChecksum(samples.data(), samples.size()) << '\n';
            }
        }
    }
    return out.str();
}

}  // namespace kelm::drivertest
