// The voice dictionary loader against files of an independent writer (tests/vsd.py): every
// status, every damaged twin refused with nothing left mapped, what it reads equal to what
// vsd.py reads, and one mapping per file shared by every load in a process and its children.
#include "speech/driver/VoiceDictionary.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/WinFile.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/TestSupport.h"
#include "speech/driver/PostProcess.h"
#include "speech/driver/quodrv32.h"
#include "speech/driver/tests/DriverTestSupport.h"

using kelm::driver::kDictCannotOpen;
using kelm::driver::kDictInvalid;
using kelm::driver::kDictNoChoice;
using kelm::driver::kDictNoSection;
using kelm::driver::kDictOk;
using kelm::driver::LoadVoiceDictionary;
using kelm::driver::UnitEntry;
using kelm::driver::UnloadVoiceDictionary;
using kelm::driver::VoiceDictionary;
using kelm::drivertest::DumpDictionary;
using kelm::drivertest::Vsd;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;

namespace {

// Drives LoadVoiceDictionary and UnloadVoiceDictionary with files that Sample has the Python
// writer make in a temporary directory. A loaded dictionary is judged by its status, its pointer
// and its lookups, and in the status table also by comparing DumpDictionary with the writer's own
// dump. MappingsOf then counts what the process still has mapped. Loads are counted per process,
// so each test unloads as often as it loaded; a load left over would keep the mapping alive and
// spoil the zero counts.
class VoiceDictionaryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so Sample is not reached without
        // the interpreter.
        if (!kelm::testing::HaveProgram(kelm::drivertest::kPython)) GTEST_SKIP() << "needs Debian's python3";
    }
    std::string Sample(const std::string& name, const std::string& options = "")
    {
        const std::string path = m_dir.File(name);
        // Only the path is quoted. The options go in as plain text so that "--coding 0 --rate
        // 16000" splits into four arguments.
        Vsd("sample " + ShellQuote(path) + " " + options);
        return path;
    }

    // gtest builds a new fixture for each test, so several tests can use the name d.vsd without
    // meeting each other's file.
    TempDir m_dir;
};

// Mappings of a file in this process, by /proc/self/maps.
int MappingsOf(const std::string& path)
{
    // The kernel lists resolved paths, so a path holding "/./" or a symbolic link would match no
    // line unless resolved first. The file must still exist for that.
    std::string real;
    EXPECT_TRUE(kelm::platform::GetRealPath(path.c_str(), real));
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    // The path ends a maps line, so the tail is compared, and the line must be longer than the
    // path because the address fields precede it. Each matching line counts as one, so two
    // separate mappings of a file would give 2.
    for (std::string line; std::getline(maps, line);)
        if (line.size() > real.size() && line.compare(line.size() - real.size(), real.size(), real) == 0) ++count;
    return count;
}

TEST_F(VoiceDictionaryTest, StatusOfEachFileAndChoiceAndTheReadersAgree)
{
    struct Case {
        const char* options;
        int choice;
        int status;
    };
    // Choices 1 to 3 are accepted and 0 and 4 refused as kDictNoChoice. A missing section matters
    // only to the choice that needs it: "female-only" fails choice 1 with kDictNoSection but loads
    // with choice 2.
    const Case cases[] = {
        {"", 1, kDictOk},
        {"", 2, kDictOk},
        {"", 3, kDictOk},
        {"--coding 1", 3, kDictOk},
        {"--coding 2", 3, kDictOk},
        {"--coding 0 --rate 16000", 1, kDictOk},
        {"--damage format0", 1, kDictOk},  // format 0: mu-law whatever byte 86 says
        {"", 0, kDictNoChoice},
        {"", 4, kDictNoChoice},
        {"--damage no-sections", 3, kDictNoSection},
        {"--damage female-only", 1, kDictNoSection},
        {"--damage female-only", 2, kDictOk},
        {"--damage short", 1, kDictInvalid},
        {"--damage header-only", 1, kDictInvalid},
        {"--damage flag", 1, kDictInvalid},
        {"--damage coding", 1, kDictInvalid},
        {"--damage rate0", 1, kDictInvalid},
        {"--damage pool-past-end", 1, kDictInvalid},
        {"--damage section-past-end", 1, kDictInvalid},  // section 2 damaged refuses choice 1 too
        {"--damage unit-outside", 1, kDictInvalid},
        {"--damage unit-before-pool", 1, kDictInvalid},
        {"--damage unit-past-buffer", 1, kDictInvalid},
        {"--damage row-out-of-range", 1, kDictInvalid},
        {"--damage entry-out-of-range", 1, kDictInvalid},
        {"--damage level1-out-of-range", 1, kDictInvalid},
        {"--damage marks-too-long", 1, kDictInvalid},
        {"--damage mark-list-missing", 1, kDictInvalid},
        {"--damage no-first-part", 1, kDictInvalid},
        {"--damage part-after-gap", 1, kDictInvalid},
        {"--damage odd-adpcm", 1, kDictInvalid},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " choice " + std::to_string(c.choice));
        // The counter gives each case a file of its own, d0.vsd, d1.vsd and so on, so a mapping
        // left by one case cannot be counted against another.
        const std::string path = Sample("d" + std::to_string(n++) + ".vsd", c.options);
        int status = -1;
        const VoiceDictionary* d = LoadVoiceDictionary(path.c_str(), c.choice, &status);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(d != nullptr, c.status == kDictOk);
        // A refused load returns null, so there is nothing to dump or unload; the mapping check
        // below applies to both outcomes.
        if (d) {
            EXPECT_EQ(DumpDictionary(*d), Vsd("dump " + ShellQuote(path)));
            UnloadVoiceDictionary(d);
        }
        EXPECT_EQ(MappingsOf(path), 0) << "nothing stays mapped";
    }
}

TEST_F(VoiceDictionaryTest, MissingEmptyAndBuiltInDictionariesAreRefused)
{
    int status = -1;
    EXPECT_EQ(LoadVoiceDictionary(m_dir.File("absent.vsd").c_str(), 1, &status), nullptr);
    EXPECT_EQ(status, kDictCannotOpen);
    EXPECT_EQ(LoadVoiceDictionary("", 1, &status), nullptr);  // the built-in one is not shipped
    EXPECT_EQ(status, kDictCannotOpen);
    EXPECT_EQ(LoadVoiceDictionary(nullptr, 1, &status), nullptr);
    EXPECT_EQ(status, kDictCannotOpen);
    // An empty file exists and can be opened, so it is told apart from an absent one: kDictInvalid
    // instead of kDictCannotOpen.
    kelm::testing::WriteFileBytes(m_dir.File("empty.vsd"), "");
    EXPECT_EQ(LoadVoiceDictionary(m_dir.File("empty.vsd").c_str(), 1, &status), nullptr);
    EXPECT_EQ(status, kDictInvalid);
}

TEST_F(VoiceDictionaryTest, FindsUnitsByContextAndNothingOutsideTheCodes)
{
    const std::string path = Sample("d.vsd");
    int status = -1;
    const VoiceDictionary* d = LoadVoiceDictionary(path.c_str(), 1, &status);
    ASSERT_NE(d, nullptr);
    UnitEntry entry;
    ASSERT_TRUE(d->FindUnit(1, 32, 25, 33, entry));
    EXPECT_EQ(entry.Kind(), kelm::driver::PartKind::Unvoiced);
    ASSERT_TRUE(d->FindUnit(1, 0, 32, 0, entry));
    EXPECT_EQ(entry.Kind(), kelm::driver::PartKind::PitchMarked);
    // Differs from the first lookup only in the last code, 34 instead of 33, so a match on part of
    // the context is not enough.
    EXPECT_FALSE(d->FindUnit(1, 32, 25, 34, entry));
    EXPECT_FALSE(d->FindUnit(2, 32, 25, 33, entry));  // the female section lacks it
    // This and the next two lookups go out of range in turn: a negative code, a code of 50 and a
    // section of 3. Each must return false.
    EXPECT_FALSE(d->FindUnit(1, -1, 0, 0, entry));
    EXPECT_FALSE(d->FindUnit(1, 0, 50, 0, entry));
    EXPECT_FALSE(d->FindUnit(3, 0, 0, 0, entry));
    std::vector<DWORD> periods;
    EXPECT_FALSE(d->Periods(1, 100, 2, periods));  // no second mark list
    EXPECT_EQ(d->PartSpan(1, 100, 1), 401u);
    UnloadVoiceDictionary(d);
}

TEST_F(VoiceDictionaryTest, LoadsOfOneFileShareOneMappingUntilTheLastUnload)
{
    const std::string path = Sample("d.vsd");
    int status = -1;
    const VoiceDictionary* first = LoadVoiceDictionary(path.c_str(), 1, &status);
    ASSERT_NE(first, nullptr);
    // The same file by another path text, and with another choice.
    const std::string other = m_dir.Path() + "/./d.vsd";
    const VoiceDictionary* second = LoadVoiceDictionary(other.c_str(), 2, &status);
    // Sharing goes by the file itself, not by the path text or the choice, so the second load
    // returns the same object and adds one to its count.
    ASSERT_EQ(second, first);
    EXPECT_EQ(MappingsOf(path), 1);
    UnloadVoiceDictionary(first);
    EXPECT_EQ(MappingsOf(path), 1);
    // first and second are one object with two loads on it. After one unload it must still be
    // readable; the second unload takes the mapping away.
    EXPECT_EQ(second->SampleRate(), 11025u);
    UnloadVoiceDictionary(second);
    EXPECT_EQ(MappingsOf(path), 0);
}

TEST_F(VoiceDictionaryTest, TwoFilesAreTwoVoicesWithTheirOwnRates)
{
    const std::string low = Sample("low.vsd", "--coding 1 --rate 11025");
    const std::string high = Sample("high.vsd", "--coding 0 --rate 16000");
    int status = -1;
    const VoiceDictionary* a = LoadVoiceDictionary(low.c_str(), 1, &status);
    // This rate belongs to the process, not to a dictionary, so it has to be read before the
    // second load changes it to 16000.
    EXPECT_EQ(GetSamplesPerSec(), 11025);
    const VoiceDictionary* b = LoadVoiceDictionary(high.c_str(), 1, &status);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    // Loading the second file must leave the first dictionary's own rate alone, though the
    // process-wide one has moved on.
    EXPECT_EQ(a->SampleRate(), 11025u);
    EXPECT_EQ(b->SampleRate(), 16000u);
    EXPECT_EQ(a->Coding(), kelm::driver::VoiceCoding::MuLaw);
    EXPECT_EQ(b->Coding(), kelm::driver::VoiceCoding::Linear16);
    EXPECT_EQ(GetSamplesPerSec(), 16000);  // the rate of the dictionary loaded last
    UnloadVoiceDictionary(a);
    UnloadVoiceDictionary(b);
}

TEST_F(VoiceDictionaryTest, AForkedChildSharesTheMappingAndLoadsAnotherFileForItself)
{
    const std::string path = Sample("d.vsd", "--coding 1");
    const std::string other = Sample("e.vsd", "--rate 16000");
    int status = -1;
    const VoiceDictionary* d = LoadVoiceDictionary(path.c_str(), 1, &status);
    ASSERT_NE(d, nullptr);
    // The child starts with a copy of the parent's memory, so d is valid there at the same address
    // and loading the same file again must return that very pointer.
    kelm::testing::ChildProcess child([&](kelm::testing::ChildChannel& channel) {
        int childStatus = -1;
        const VoiceDictionary* again = LoadVoiceDictionary(path.c_str(), 1, &childStatus);
        const VoiceDictionary* own = LoadVoiceDictionary(other.c_str(), 2, &childStatus);
        // The null test on own stands before its SampleRate call, so a failed load yields "not
        // shared" instead of a crash.
        const bool ok = again == d && MappingsOf(path) == 1 && own && own != d && own->SampleRate() == 16000 &&
                        d->SampleRate() == 11025 && MappingsOf(other) == 1;
        // A failed expectation inside the child would not reach the parent's test result, so the
        // verdict travels as a line and again as the exit code.
        channel.Send(ok ? "shared" : "not shared");
        // The child gives back just its own two loads; the one inherited through d is left in
        // place.
        UnloadVoiceDictionary(own);
        UnloadVoiceDictionary(again);
        return ok ? 0 : 1;
    });
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.Channel().ReadLine(), "shared");
    // Waiting for the child to exit puts its unloads before the parent's mapping checks below.
    EXPECT_EQ(child.Wait(), 0);
    // The child's loads were its own: the parent's count and mapping are as they were.
    EXPECT_EQ(MappingsOf(path), 1);
    EXPECT_EQ(MappingsOf(other), 0);
    UnloadVoiceDictionary(d);
    EXPECT_EQ(MappingsOf(path), 0);
}

}  // namespace
