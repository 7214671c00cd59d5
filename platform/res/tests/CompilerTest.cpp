// The resource compiler: scripts it refuses (each with its file and line) and what its
// preprocessor and string reader make of the ones it takes.
#include "platform/res/rc/ResourceCompiler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "platform/CodePage.h"
#include "platform/res/ResourceFormats.h"
#include "platform/testing/TestSupport.h"

namespace kelm::rc {
namespace {

using kelm::testing::TempDir;
using kelm::testing::WriteFileBytes;

// Each row drives one run of the test below: the script is compiled, and the error must begin with
// the file and line and contain the message. Only a part of the message is held, so the rest of
// its wording may change freely.
struct BrokenScript {
    const char* what;
    const char* script;
    int line;             // of the statement at fault in script.rc, 0 for the header
    const char* message;  // part of the message
};

const BrokenScript kBrokenScripts[] = {
    {"unknown keyword in a menu", "1 MENU\nBEGIN\n  MENUITEN \"a\", 1\nEND\n", 3, "expected MENUITEM, POPUP or END"},
    {"unknown resource type", "// first\n7 WIDGET\nBEGIN\nEND\n", 2, "unknown resource type \"WIDGET\""},
    {"unknown control", "1 DIALOG 0, 0, 10, 10\nBEGIN\n  CHECKBOXX \"a\", 1, 0, 0, 1, 1\nEND\n", 3, "unknown control"},
    {"duplicate resource id", "5 MENU\nBEGIN\n MENUITEM \"a\", 1\nEND\n5 MENU\nBEGIN\n MENUITEM \"b\", 2\nEND\n", 5,
     "duplicate resource 5 of type 4 (first at "},
    {"duplicate string id", "STRINGTABLE\nBEGIN\n  10 \"a\"\n  10 \"b\"\nEND\n", 4, "duplicate string id 10"},
    {"character CP932 lacks", "STRINGTABLE\nBEGIN\n  1 \"smile \xF0\x9F\x98\x80\"\nEND\n", 3, "code page 932 lacks"},
    {"missing bitmap", "\n\n201 BITMAP \"missing.bmp\"\n", 3, "cannot read \"missing.bmp\""},
    {"not a bitmap", "201 BITMAP \"script.rc\"\n", 1, "not a .bmp file"},
    {"unknown name", "1 DIALOG 0, 0, 10, 10\nBEGIN\n  LTEXT \"a\", IDC_NOPE, 0, 0, 1, 1\nEND\n", 3, "unknown name \"IDC_NOPE\""},
    {"missing include", "#include \"absent.h\"\n", 1, "cannot find include file \"absent.h\""},
    {"unended string", "STRINGTABLE\nBEGIN\n  1 \"open\nEND\n", 3, "a string has no end"},
    {"macro with arguments", "#define ID(x) x\n", 1, "macros with arguments are not supported"},
    {"unsupported directive", "#if 1\n#endif\n", 1, "unsupported directive #if"},
    {"empty popup", "1 MENU\nBEGIN\n  POPUP \"a\"\n  BEGIN\n  END\nEND\n", 3, "an empty POPUP"},
    {"script ends inside a block", "1 MENU\nBEGIN\n  MENUITEM \"a\", 1\n", 3, "expected MENUITEM, POPUP or END, found the end"},
    {"error inside an included header", "#include \"broken.h\"\n", 0, "bad number \"0x\""},
};

class BrokenScriptTest : public ::testing::TestWithParam<BrokenScript> {};

// Runs once for each row, so one failing script does not hide the others.
TEST_P(BrokenScriptTest, FailsWithFileAndLine)
{
    const BrokenScript& broken = GetParam();
    TempDir folder;
    // The name script.rc matters: the "not a bitmap" row names this same file as its bitmap, which
    // gives the reader a file that exists but has the wrong content.
    WriteFileBytes(folder.File("script.rc"), broken.script);
    WriteFileBytes(folder.File("broken.h"), "#define GOOD 1\n\n#define BAD 0x\nBAD\n");
    const CompileResult result = CompileScript(folder.File("script.rc"), {});
    ASSERT_FALSE(result.ok) << broken.what;
    const std::string where = broken.line ? folder.File("script.rc") + ":" + std::to_string(broken.line) + ": "
                                          : folder.File("broken.h") + ":4: ";
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(result.error.rfind(where, 0), 0u) << broken.what << ": " << result.error;
    EXPECT_NE(result.error.find(broken.message), std::string::npos) << broken.what << ": " << result.error;
}

INSTANTIATE_TEST_SUITE_P(Scripts, BrokenScriptTest, ::testing::ValuesIn(kBrokenScripts));

// Runs the compiler as a separate program, because a build step sees just its exit code, its
// output and the files it writes.
TEST(ResourceCompilerProgramTest, ARefusedScriptFailsTheBuildStepWithFileAndLine)
{
    using kelm::testing::RunCommand;
    using kelm::testing::ShellQuote;
    TempDir folder;
    WriteFileBytes(folder.File("good.rc"), "STRINGTABLE\nBEGIN\n  1 \"one\"\nEND\n");
    WriteFileBytes(folder.File("bad.rc"), "STRINGTABLE\nBEGIN\n  1 \"one\"\n  1 \"again\"\nEND\n");
    const std::string program = ShellQuote(KELM_RC_PROGRAM);
    // Standard error is folded into the output so that a message sent there is captured too.
    const auto good = RunCommand(program + " -o " + ShellQuote(folder.File("good.cpp")) + " --depfile " +
                                 ShellQuote(folder.File("good.d")) + " " + ShellQuote(folder.File("good.rc")) + " 2>&1");
    EXPECT_EQ(good.exitCode, 0) << good.output;
    EXPECT_NE(kelm::testing::ReadFileBytes(folder.File("good.cpp")).find("KvrResourceTable"), std::string::npos);
    // The dependency file has to name the script, or a build would not notice a changed script.
    EXPECT_NE(kelm::testing::ReadFileBytes(folder.File("good.d")).find(folder.File("good.rc")), std::string::npos);
    const auto bad = RunCommand(program + " -o " + ShellQuote(folder.File("bad.cpp")) + " " + ShellQuote(folder.File("bad.rc")) + " 2>&1");
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.output.rfind(folder.File("bad.rc") + ":4: duplicate string id 1", 0), 0u) << bad.output;
}

// Lists the dynamic symbols of a built plug-in and compares the whole set, so an extra exported
// name fails as surely as a missing one.
TEST(ResourceCompilerProgramTest, APlugInExportsItsTableBesideItsListedNames)
{
    const auto symbols = kelm::testing::RunCommand("nm -D --defined-only " +
                                                   kelm::testing::ShellQuote(std::string(KELM_RES_FIXTURES) + "/ResFixture.kvr"));
    ASSERT_EQ(symbols.exitCode, 0) << symbols.output;
    std::vector<std::string> names;
    std::istringstream lines(symbols.output);
    // Keeps code (T), data (D) and read-only data (R) symbols; the name is what follows the last
    // space of the line.
    for (std::string line; std::getline(lines, line);)
        if (line.find(" T ") != std::string::npos || line.find(" D ") != std::string::npos || line.find(" R ") != std::string::npos)
            names.push_back(line.substr(line.rfind(' ') + 1));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"KvrResourceTable", "ResourceGetLangID"}));
}

// Strings are stored in blocks of sixteen, numbered from 1. Id 100 is in block (100 >> 4) + 1 = 7
// at place 100 & 15 = 4. The two marker texts keep a missing block and an unreadable one apart
// from a string that is merely empty.
std::string StringOf(const CompileResult& result, UINT id)
{
    for (const CompiledResource& resource : result.resources) {
        if (resource.type == KELM_RT_STRING && resource.id == (id >> 4) + 1) {
            const auto text = res::ReadStringOfBlock(resource.data, id & 15);
            return text ? std::string(*text) : "<broken>";
        }
    }
    return "<absent>";
}

TEST(CompilerTest, DefinitionsConditionsCommentsAndEscapes)
{
    TempDir folder;
    WriteFileBytes(folder.File("ids.h"),
                   "#pragma once\n#define BASE 100 /* base */\n#define NEXT (BASE + 1) // the next\n"
                   "#define TEXT \"from a definition\"\n#define HAVE_EXTRA\n");
    // HAVE_EXTRA comes from the header, so EXTRA is 7 and the third string gets id 7 * 2 = 14. The
    // #error stands in a branch that is skipped and must not fire.
    WriteFileBytes(folder.File("script.rc"),
                   "#include \"ids.h\"\n#include \"ids.h\"\n"
                   "#ifdef HAVE_EXTRA\n#define EXTRA 7\n#else\n#define EXTRA 8\n#endif\n"
                   "#ifndef HAVE_EXTRA\n#error never read\n#endif\n"
                   "STRINGTABLE\nBEGIN\n"
                   "  BASE \"plain\" /* a comment */\n"
                   "  NEXT, TEXT\n"
                   "  EXTRA * 2 \"tab\\tquote\"\"octal\\101hex\\x42\"\n"
                   "  0x20 L\"wide \xE8\xA1\xA8\"\n"
                   "END\n");
    const CompileResult result = CompileScript(folder.File("script.rc"), {});
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(StringOf(result, 100), "plain");
    EXPECT_EQ(StringOf(result, 101), "from a definition");
    // The doubled quote gives one quote, octal 101 gives A and hex 42 gives B.
    EXPECT_EQ(StringOf(result, 14), "tab\tquote\"octalAhexB");
    // The second byte, 0x5C, is also the code of a backslash, so it must not be taken for the
    // start of an escape.
    EXPECT_EQ(StringOf(result, 32), "wide \x95\x5C");  // 表 in CP932
    // Id 13 is not in the script but shares block 1 with id 14, so it reads as empty rather than
    // as absent.
    EXPECT_EQ(StringOf(result, 13), "");
    EXPECT_EQ(result.inputs.front(), folder.File("script.rc"));
}

// Checks the generated C++ text itself, with one resource known by number and one by name.
TEST(CompilerTest, TableSourceNamesEveryResource)
{
    std::vector<CompiledResource> resources(2);
    resources[0].type = KELM_RT_MENU;
    resources[0].id = 3;
    resources[0].data = {1, 2, 0xFF};
    resources[1].type = KELM_RT_DIALOG;
    resources[1].name = "ABOUT";
    const std::string source = TableSource(resources);
    EXPECT_NE(source.find("{4, 3, nullptr, 0, 3, kData0}"), std::string::npos) << source;
    // A named resource has id 0 and its name written as hex escapes. This one has no data, yet its
    // row still points at an array of its own.
    EXPECT_NE(source.find("{5, 0, \"\\x41\\x42\\x4F\\x55\\x54\", 0, 0, kData1}"), std::string::npos) << source;
    EXPECT_NE(source.find("0x01, 0x02, 0xFF,"), std::string::npos);
    EXPECT_NE(source.find("KvrResourceTable()"), std::string::npos);
    // With no resources the table holds a count of 0 and a null pointer instead of an empty array.
    EXPECT_NE(TableSource({}).find("{kKvrResourceMagic, 0, nullptr}"), std::string::npos);
}

}  // namespace
}  // namespace kelm::rc
