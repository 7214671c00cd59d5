// Opening a document with the desktop's opener: the opener a test installs records what it
// was given and how it was started, and ends as the case says.
#include "platform/Shell.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/TestSupport.h"

namespace {

using kelm::testing::ReadFileBytes;
using kelm::testing::TempDir;
using kelm::testing::WriteFileBytes;

// Splits at each "\n". std::getline yields no extra entry for a final newline, so a record of
// "path\nno-tty\n123\n" gives exactly three lines, the count the opener test asserts before it
// indexes them. An empty text gives an empty vector.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// ShellExecuteA returns a number dressed as a handle: above 32 means success, anything lower is an
// SE_ERR_ code. The cast makes it comparable with both.
uintptr_t Code(HINSTANCE result) { return reinterpret_cast<uintptr_t>(result); }

/// An opener script that writes its argument, whether its input is a terminal and its
/// session to `record`, sleeps `sleepSeconds`, then ends with `status`.
std::string MakeOpener(const TempDir& dir, int status, int sleepSeconds = 0)
{
    const std::string script = dir.File("opener.sh");
    // The braces put the three outputs under one redirection, so the record holds the argument,
    // the terminal answer and the session id in that order. `$$` is the script's own shell, and tr
    // strips the padding ps puts before the number. The sleep comes after the record, so a slow
    // opener has already written it.
    WriteFileBytes(script, "#!/bin/sh\n"
                           "{ echo \"$1\"; if [ -t 0 ]; then echo tty; else echo no-tty; fi; ps -o sid= -p $$ | tr -d ' '; } > " +
                               kelm::testing::ShellQuote(dir.File("record")) + "\n" +
                               (sleepSeconds ? "sleep " + std::to_string(sleepSeconds) + "\n" : "") + "exit " +
                               std::to_string(status) + "\n");
    // The script is started as a program, so it needs its execute bits.
    chmod(script.c_str(), 0755);
    return script;
}

// Installs an opener for one scope. Declare it after the TempDir that holds the script: it is then
// destroyed first, and no opener setting outlives the folder it points into.
class ShellOpenerScope {
public:
    ShellOpenerScope(const std::string& program, DWORD waitMs = kelm::platform::kShellOpenerWaitMs)
    {
        kelm::platform::SetShellOpener(program.c_str(), waitMs);
    }
    ~ShellOpenerScope() { kelm::platform::SetShellOpener(nullptr); }
};

TEST(ShellExecuteTest, ADocumentGoesToTheOpenerDetachedAndItsVerdictIsTheResult)
{
    struct Case {
        const char* name;
        const char* file;       // relative to the test folder; "\" separators allowed
        const char* operation;
        int openerStatus;
        // Success has no single value, so 0 selects the "greater than 32" check and any other
        // number is compared exactly.
        uintptr_t expected;     // 0: above 32
        bool openerRuns;
    };
    const Case cases[] = {
        {"present page, opener content", "Help/index.html", nullptr, 0, 0, true},
        {"backslashes and the open verb", "Help\\index.html", "open", 0, 0, true},
        {"opener finds no program", "Help/index.html", nullptr, 3, SE_ERR_NOASSOC, true},
        {"missing page", "Help/absent.html", nullptr, 0, SE_ERR_FNF, false},
        {"missing folder", "Absent/index.html", nullptr, 0, SE_ERR_PNF, false},
        {"a folder is no document", "Help", nullptr, 0, SE_ERR_FNF, false},
        {"another verb", "Help/index.html", "print", 0, SE_ERR_NOASSOC, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case keeps a record written by an earlier case from being read
        // as this one's.
        TempDir dir;
        mkdir(dir.File("Help").c_str(), 0755);
        WriteFileBytes(dir.File("Help/index.html"), "<html></html>\n");
        ShellOpenerScope opener(MakeOpener(dir, c.openerStatus));
        // The second row yields "<dir>/Help\index.html", with mixed separators, yet the opener
        // must receive the same slash-only path as in the first row.
        const std::string file = dir.Path() + "/" + c.file;
        const uintptr_t result = Code(ShellExecuteA(nullptr, c.operation, file.c_str(), nullptr, nullptr, SW_SHOWDEFAULT));
        if (c.expected == 0)
            EXPECT_GT(result, 32u);
        else
            EXPECT_EQ(result, c.expected);
        const std::string record = ReadFileBytes(dir.File("record"));
        if (!c.openerRuns) {
            // An opener that ran would have left its lines here, so an empty record shows the call
            // was settled without starting it.
            EXPECT_EQ(record, "");
            continue;
        }
        // Its one argument is the Linux path; it has no terminal and a session of its own.
        const std::vector<std::string> lines = Lines(record);
        ASSERT_EQ(lines.size(), 3u) << record;
        EXPECT_EQ(lines[0], dir.File("Help/index.html"));
        EXPECT_EQ(lines[1], "no-tty");
        // getsid(0) is the session of the test process; a different number shows the opener was
        // not left in it.
        EXPECT_NE(lines[2], std::to_string(getsid(0)));
    }
}

TEST(ShellExecuteTest, ARelativePathIsTakenFromTheWorkingFolder)
{
    TempDir dir;
    WriteFileBytes(dir.File("page.html"), "<html></html>\n");
    ShellOpenerScope opener(MakeOpener(dir, 0));
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    const uintptr_t result = Code(ShellExecuteA(nullptr, nullptr, "page.html", nullptr, nullptr, SW_SHOWDEFAULT));
    // Go back before any expectation is checked, so that neither later tests nor the removal of
    // the folder happen with the temporary folder as working folder.
    ASSERT_EQ(chdir(before), 0);
    EXPECT_GT(result, 32u);
    // Compares the path plus one character: for "/tmp/x/page.html" that is 16 + 1. The newline
    // proves the argument ends there.
    EXPECT_EQ(ReadFileBytes(dir.File("record")).substr(0, dir.File("page.html").size() + 1), dir.File("page.html") + "\n");
}

TEST(ShellExecuteTest, AnOpenerThatCannotStartFailsAndOneStillRunningAtTheBoundSucceeds)
{
    TempDir dir;
    WriteFileBytes(dir.File("page.html"), "<html></html>\n");
    const std::string page = dir.File("page.html");
    {
        // This file is never created, so the start itself fails. The result is the same code as
        // for an opener that ends with status 3.
        ShellOpenerScope opener(dir.File("no-such-opener"));
        EXPECT_EQ(Code(ShellExecuteA(nullptr, nullptr, page.c_str(), nullptr, nullptr, SW_SHOWDEFAULT)), SE_ERR_NOASSOC);
    }
    {
        // A browser the opener ran in the foreground keeps it running: the page is shown.
        ShellOpenerScope opener(MakeOpener(dir, 1, 2), 300);
        // The script sleeps 2 seconds and would then end with 1, but the bound is 300 ms. The call
        // has to return success before that status exists, and an elapsed time under 2 seconds
        // shows it did not wait for the script's end.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_GT(Code(ShellExecuteA(nullptr, nullptr, page.c_str(), nullptr, nullptr, SW_SHOWDEFAULT)), 32u);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
    // A null and an empty file name both count as a file that is not found.
    EXPECT_EQ(Code(ShellExecuteA(nullptr, nullptr, nullptr, nullptr, nullptr, SW_SHOWDEFAULT)), SE_ERR_FNF);
    EXPECT_EQ(Code(ShellExecuteA(nullptr, nullptr, "", nullptr, nullptr, SW_SHOWDEFAULT)), SE_ERR_FNF);
}

}  // namespace
