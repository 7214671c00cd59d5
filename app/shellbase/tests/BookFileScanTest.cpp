// The book file scan on projects the book model writes, with audio files sox makes: what
// the list holds, what the clean-up deletes and keeps, and the worker's messages after a
// good, failed and cancelled scan.
#include "app/shellbase/CBookFileScan.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "app/shellbase/CMyBook.h"
#include "app/shellbase/tests/BookFixture.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "platform/Trace.h"
#include "platform/WinSync.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/WinUI.h"

namespace {

using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;
using Names = std::vector<std::string>;

/// A short tone from sox under each name.
void MakeAudio(const std::string& dir, const Names& names)
{
    if (!kelm::testing::HaveProgram("sox")) GTEST_SKIP() << "sox is missing";
    for (const std::string& name : names) {
        const auto made = RunCommand("sox -n -r 8000 -c 1 -b 16 " + ShellQuote(dir + "/" + name) + " synth 0.3 sine 440");
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }
}

/// The names of the folder's entries, folders ending in "/", sorted.
Names Listing(const std::string& dir)
{
    Names names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string() + (entry.is_directory() ? "/" : ""));
    std::sort(names.begin(), names.end());
    return names;
}

/// Every message the worker posts, in order.
std::vector<std::tuple<UINT, WPARAM, LPARAM>> g_messages;

LRESULT CALLBACK OwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_BOOKSCAN_PROGRESS || message == WM_BOOKSCAN_FINISHED) g_messages.emplace_back(message, wParam, lParam);
    return DefWindowProcA(window, message, wParam, lParam);
}

class BookFileScanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = OwnerProc;
        windowClass.lpszClassName = "BookScanOwner";
        RegisterClassA(&windowClass);
        m_owner = CreateWindowExA(0, "BookScanOwner", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(m_owner, nullptr);
        g_messages.clear();
    }
    void TearDown() override { DestroyWindow(m_owner); }

    /// The book every test scans: "a.wav" shared by two phrases, "b.wav", an empty third
    /// section, and a phrase naming "old.html"; beside them in the audio folder a file that
    /// differs from a listed one only in case, stale audio, pages and a subfolder.
    void MakeBook()
    {
        kelm::shell::testing::MakeLibraryBookOf(m_dir.Path(), {{"a.wav", "a.wav"}, {"b.wav", "old.html"}, {}, {"a.wav"}});
        MakeAudio(m_dir.Path(), {"a.wav", "b.wav", "B.wav", "stale.wav"});
        for (const char* page : {"old.html", "x.smil", "y.html", "z.htm", "notes.txt"})
            kelm::testing::WriteFileBytes(m_dir.File(page), "x");
        std::filesystem::create_directory(m_dir.File("sub"));
    }
    std::string Ncc() const { return kelm::book::testing::NccPath(m_dir.Path()); }

    /// Pumps the owner's queue after the thread ended; the messages that came.
    std::vector<std::tuple<UINT, WPARAM, LPARAM>> Messages(CWinThread* thread)
    {
        if (thread != nullptr) WaitForSingleObject(thread->m_hThread, INFINITE);
        MSG message{};
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        auto got = g_messages;
        g_messages.clear();
        return got;
    }
    /// The result of the finished message among the messages, checking there is one.
    static std::pair<WPARAM, LPARAM> Finished(const std::vector<std::tuple<UINT, WPARAM, LPARAM>>& messages)
    {
        std::vector<std::pair<WPARAM, LPARAM>> finished;
        for (const auto& [message, wParam, lParam] : messages)
            if (message == WM_BOOKSCAN_FINISHED) finished.emplace_back(wParam, lParam);
        EXPECT_EQ(finished.size(), 1u);
        return finished.empty() ? std::pair<WPARAM, LPARAM>{99, 99} : finished.front();
    }

    kelm::testing::TempDir m_dir;
    HWND m_owner = nullptr;
};

TEST_F(BookFileScanTest, TheListNamesEachFileOnceAndTheCleanUpKeepsOnlyIt)
{
    MakeBook();
    const Names before = Listing(m_dir.Path());
    kelm::platform::TraceCapture trace;
    CBookFileScan scan;
    Names names;
    ASSERT_EQ(scan.GetBookInfo(Ncc().c_str(), names), -1);
    EXPECT_EQ(names, (Names{"a.wav", "b.wav", "old.html", "Ncc.imdn", "ImdTxtTabl.imtt", "ImdPhrInfo.imph"}));
    EXPECT_TRUE(trace.Contains(" S:1 P:0  a.wav")) << ::testing::PrintToString(trace.Lines());
    EXPECT_TRUE(trace.Contains(" S:1 P:1 [a.wav]"));
    EXPECT_TRUE(trace.Contains(" S:4 P:0 [a.wav]"));
    EXPECT_EQ(scan.GetEmptySection(), 2);

    ASSERT_EQ(scan.CleanUpFiles(names), -1);
    Names kept;
    for (const std::string& name : before)
        if (name != "stale.wav" && name != "old.html" && name != "x.smil" && name != "y.html" && name != "z.htm" &&
            name != "notes.txt")
            kept.push_back(name);
    // B.wav differs from the listed b.wav only in case: it stays; every page goes, listed
    // or not; the subfolder stays.
    EXPECT_EQ(Listing(m_dir.Path()), kept);
    EXPECT_NE(std::find(kept.begin(), kept.end(), "B.wav"), kept.end());
    EXPECT_NE(std::find(kept.begin(), kept.end(), "sub/"), kept.end());
    EXPECT_TRUE(trace.Contains("  NG") == false) << ::testing::PrintToString(trace.Lines());

    // The book still opens on what was kept.
    CMyBook book;
    IMDBOOK_PRJ_INFO info;
    EXPECT_EQ(book.Open(Ncc().c_str(), &info), 1);
    book.CloseBook();
}

TEST_F(BookFileScanTest, NamesAreListedExactlyAndFoundWithoutCase)
{
    Names names;
    EXPECT_EQ(CBookFileScan::AddName(names, "a.wav"), 1);
    EXPECT_EQ(CBookFileScan::AddName(names, "a.wav"), 0);
    EXPECT_EQ(CBookFileScan::AddName(names, "A.wav"), 1);
    EXPECT_EQ(names, (Names{"a.wav", "A.wav"}));
    EXPECT_EQ(CBookFileScan::FindName(names, "A.WAV"), 0);
    EXPECT_EQ(CBookFileScan::FindName(names, "b.wav"), -1);
}

TEST_F(BookFileScanTest, TheWorkerReportsProgressThenTheResultAndCleansUp)
{
    MakeBook();
    CBookInfoWorker worker(m_owner);
    const auto scanned = Messages(worker.StartGetBookInfo(Ncc().c_str()));
    std::vector<LPARAM> percents;
    for (const auto& [message, wParam, lParam] : scanned)
        if (message == WM_BOOKSCAN_PROGRESS) percents.push_back(lParam);
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.front(), 0);
    EXPECT_EQ(percents.back(), 100);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()) &&
                std::adjacent_find(percents.begin(), percents.end()) == percents.end())
        << ::testing::PrintToString(percents);
    // The empty third section: its index comes as the result and stays in the worker.
    EXPECT_EQ(Finished(scanned), (std::pair<WPARAM, LPARAM>{0, 2}));
    EXPECT_EQ(worker.GetSectionIndex(), 2);
    worker.SetSectionIndex(0);
    EXPECT_EQ(worker.GetSectionIndex(), 0);

    EXPECT_EQ(Finished(Messages(worker.StartCleanUpFiles())), (std::pair<WPARAM, LPARAM>{1, -1}));
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("stale.wav")));
    EXPECT_TRUE(std::filesystem::exists(m_dir.File("a.wav")));
}

TEST_F(BookFileScanTest, NoCleanUpFollowsAScanThatFailedOrWasCancelled)
{
    MakeBook();
    const Names before = Listing(m_dir.Path());
    struct Case {
        const char* what;
        std::string path;
        bool cancel;
        LPARAM scanned;
    };
    const Case cases[] = {
        {"no such project", m_dir.File("missing/Ncc.imdn"), false, -2},
        {"not a project", m_dir.File("a.wav"), false, -2},
        {"cancelled", Ncc(), true, -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CBookInfoWorker worker(m_owner);
        if (c.cancel) SetEvent(worker.Scanner().GetCancelEvent());
        EXPECT_EQ(Finished(Messages(worker.StartGetBookInfo(c.path.c_str()))), (std::pair<WPARAM, LPARAM>{0, c.scanned}));
        EXPECT_EQ(worker.StartCleanUpFiles(), nullptr);
        EXPECT_EQ(Finished(Messages(nullptr)), (std::pair<WPARAM, LPARAM>{1, -2}));
        EXPECT_EQ(Listing(m_dir.Path()), before);
    }
    // Refused too when the clean-up is asked for before any scan.
    CBookInfoWorker fresh(m_owner);
    EXPECT_EQ(fresh.StartCleanUpFiles(), nullptr);
    EXPECT_EQ(Finished(Messages(nullptr)), (std::pair<WPARAM, LPARAM>{1, -2}));
    EXPECT_EQ(Listing(m_dir.Path()), before);
}

TEST_F(BookFileScanTest, CancelEndsTheScanBetweenSections)
{
    MakeBook();
    CBookFileScan scan;
    SetEvent(scan.GetCancelEvent());
    Names names;
    EXPECT_EQ(scan.GetBookInfo(Ncc().c_str(), names), -3);
    EXPECT_EQ(names, (Names{"a.wav"})) << "the first section was listed whole, then the scan stopped";

    // The combined run starts afresh on the same event (not a closed one), and may be
    // cancelled again after it.
    EXPECT_EQ(scan.GetInfoAndCleanUp(Ncc().c_str()), -1);
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("stale.wav")));
    EXPECT_TRUE(std::filesystem::exists(m_dir.File("b.wav")));
    EXPECT_TRUE(SetEvent(scan.GetCancelEvent()));
    EXPECT_EQ(scan.GetBookInfo(Ncc().c_str(), names), -3);
    EXPECT_EQ(scan.GetInfoAndCleanUp(m_dir.File("missing/Ncc.imdn").c_str()), 0);
}

}  // namespace
