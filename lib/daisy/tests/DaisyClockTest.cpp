// Clock values of DAISY books: every form SMIL allows, with and without "npt=", the
// tolerated sloppy forms, and text that is no clock value; the DAISY 2.02 grammar's own
// clock-value patterns (run by jing) judge which texts are clock values.
#include "lib/daisy/DaisyClock.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/TestSupport.h"

using namespace kelm::testing;

namespace {

enum class Verdict {
    Valid,      ///< a clock value by the grammar
    Tolerated,  ///< read, though the grammar refuses it
    Malformed,  ///< refused
    TooLarge,   ///< a clock value by the grammar, refused: 0xFFFFFFFF ms or more
};

struct ClockCase {
    const char* text;
    Verdict verdict;
    DWORD ms;
};

const ClockCase kClockCases[] = {
    // The same 1.5 s in every form, with and without "npt=".
    {"npt=1.5s", Verdict::Valid, 1500},
    {"1.5s", Verdict::Valid, 1500},
    {"0:00:01.500", Verdict::Valid, 1500},
    {"npt=0:00:01.500", Verdict::Valid, 1500},
    {"1500ms", Verdict::Valid, 1500},
    {"npt=1500ms", Verdict::Valid, 1500},
    {"00:01.5", Verdict::Valid, 1500},
    {"npt=00:01.5", Verdict::Valid, 1500},
    {"1.5", Verdict::Valid, 1500},
    {"npt=1.5", Verdict::Valid, 1500},
    // Units, fractions, long hours, blanks around.
    {"1.5min", Verdict::Valid, 90000},
    {"2h", Verdict::Valid, 7200000},
    {"0.25h", Verdict::Valid, 900000},
    {"12.345s", Verdict::Valid, 12345},
    {"npt=61.005s", Verdict::Valid, 61005},
    {"1.2345s", Verdict::Valid, 1234},
    {"0.5ms", Verdict::Valid, 0},
    {"0:03:07.250", Verdict::Valid, 187250},
    {"0:00:22", Verdict::Valid, 22000},
    {"123:04:05", Verdict::Valid, 443045000},
    {"59:59.999", Verdict::Valid, 3599999},
    {"  npt=2s\t", Verdict::Valid, 2000},
    {"1193:02:47.294", Verdict::Valid, 0xFFFFFFFEu},
    // Single-digit clock fields, as "%d" writes them.
    {"0:0:5", Verdict::Tolerated, 5000},
    {"1:2", Verdict::Tolerated, 62000},
    // Not clock values.
    {"", Verdict::Malformed, 0},
    {"npt=", Verdict::Malformed, 0},
    {"abc", Verdict::Malformed, 0},
    {"npt=abc", Verdict::Malformed, 0},
    {"1:60:00", Verdict::Malformed, 0},
    {"1:00:60", Verdict::Malformed, 0},
    {"60:00", Verdict::Malformed, 0},
    {"1:2:3:4", Verdict::Malformed, 0},
    {"0:001:02", Verdict::Malformed, 0},
    {":01:02", Verdict::Malformed, 0},
    {"1:02:", Verdict::Malformed, 0},
    {"1.5x", Verdict::Malformed, 0},
    {"1.5S", Verdict::Malformed, 0},
    {"1.5 s", Verdict::Malformed, 0},
    {"-1s", Verdict::Malformed, 0},
    {"+1s", Verdict::Malformed, 0},
    {"1..5s", Verdict::Malformed, 0},
    {".5s", Verdict::Malformed, 0},
    {"1.s", Verdict::Malformed, 0},
    {"0:00:01.", Verdict::Malformed, 0},
    {"npt=1.5s extra", Verdict::Malformed, 0},
    {"npt=npt=1s", Verdict::Malformed, 0},
    {"smpte=0:00:01:00", Verdict::Malformed, 0},
    // Too large for a 32-bit millisecond count (0xFFFFFFFF means "not known").
    {"1193:02:47.295", Verdict::TooLarge, 0},
    {"4294967.295s", Verdict::TooLarge, 0},
    {"99999999999s", Verdict::TooLarge, 0},
};

TEST(DaisyClockTest, ReadsEveryClockFormAndRefusesTheRest)
{
    for (const ClockCase& c : kClockCases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        DWORD ms = 77;
        const bool read = kelm::daisy::ParseClockValue(c.text, &ms);
        EXPECT_EQ(read, c.verdict == Verdict::Valid || c.verdict == Verdict::Tolerated);
        EXPECT_EQ(ms, read ? c.ms : 77u) << "a refused text leaves the value untouched";
    }
}

// The grammar's clock patterns decide which texts are clock values: the reader reads every
// one of them that a 32-bit count can hold, and refuses only texts the grammar refuses too.
TEST(DaisyClockTest, GrammarAgreesOnWhatIsAClockValue)
{
    const std::string shared = SharedDir();
    const std::string datatypes = shared + "/data/daisy202/schemas/relaxngcommon/datatypes.rng";
    if (shared.empty() || ReadFileBytes(datatypes).empty()) GTEST_SKIP() << "no DAISY 2.02 grammars in the shared folder";
    if (!HaveProgram("jing")) GTEST_SKIP() << "jing is not installed";

    TempDir dir;
    WriteFileBytes(dir.File("clock.rng"),
                   "<grammar xmlns=\"http://relaxng.org/ns/structure/1.0\">\n"
                   "  <include href=\"" + datatypes + "\"/>\n"
                   "  <start><element name=\"cases\"><zeroOrMore><element name=\"c\">"
                   "<ref name=\"datatype.smilclock\"/></element></zeroOrMore></element></start>\n"
                   "</grammar>\n");
    // One case per line: jing names the line of every value it refuses.
    std::string document = "<cases>\n";
    for (const ClockCase& c : kClockCases) document += std::string("<c>") + c.text + "</c>\n";
    document += "</cases>\n";
    WriteFileBytes(dir.File("cases.xml"), document);
    const CommandResult result =
        RunCommand("jing " + ShellQuote(dir.File("clock.rng")) + " " + ShellQuote(dir.File("cases.xml")) + " 2>/dev/null");
    ASSERT_NE(result.output.find("cases.xml"), std::string::npos) << "jing refused nothing: " << result.output;

    int line = 2;
    for (const ClockCase& c : kClockCases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        const bool refused = result.output.find("cases.xml:" + std::to_string(line++) + ":") != std::string::npos;
        EXPECT_EQ(refused, c.verdict == Verdict::Tolerated || c.verdict == Verdict::Malformed);
    }
}

}  // namespace
