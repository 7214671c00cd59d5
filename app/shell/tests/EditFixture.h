// What the tests of the view's edit commands share: a small book of three sections with a
// page, a group and a mark, its outline, selecting rows, answering the view's questions,
// and a limit on the size of the files the process writes.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/tests/ViewSession.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "platform/testing/TestSupport.h"

namespace kelm::shell::edittesting {

using namespace kelm::shell::viewtesting;
using Lines = std::vector<std::string>;

inline constexpr int kConfirmTemplate = 108;

/// Three sections "A", "B", "C" of 3, 2 and 2 phrases (audio "a.wav", "b.wav", "c.wav"),
/// with a page, a group and a mark in each of the first two. Closed.
inline void MakeEditFixture(const std::string& folder)
{
    CMyBook book;
    ASSERT_NO_FATAL_FAILURE(CreateBook(book, folder));
    const std::vector<std::pair<const char*, int>> sections{{"A", 3}, {"B", 2}, {"C", 2}};
    int page = 1;
    for (const auto& [heading, count] : sections) {
        IMDBOOK_SEC_INFO section;
        section.iLevel = 1;
        section.strHeading = heading;
        ASSERT_GT(book.AppendSection(&section), 0);
        std::vector<int> ids;
        for (int p = 0; p < count; ++p) {
            IMDBOOK_PHR_INFO phrase;
            phrase.dwStart = static_cast<DWORD>(p) * 1000;
            phrase.dwEnd = phrase.dwStart + 1000;
            phrase.strAudioName = CString((std::string(1, static_cast<char>(heading[0] + 32)) + ".wav").c_str());
            const int id = book.AppendPhrase(section.iSectionID, &phrase);
            ASSERT_GT(id, 0);
            ids.push_back(id);
        }
        if (heading[0] == 'C') continue;
        ASSERT_EQ(book.SetNormalPage(section.iSectionID, ids[0], 0, static_cast<DWORD>(page++)), 0)
            << book.GetImdLastError();
        ASSERT_EQ(book.SetGroup(section.iSectionID, ids[1]), 0);
        ASSERT_EQ(book.SetPhraseMark(ids.back(), 0x80000000u), 0);
    }
    ASSERT_EQ(book.CloseBook(), 0);
}

/// The book as "A[a0 a1000 a2000] B[...]": each section's heading and its phrases' audio
/// initial and start, with "p" for a page, "g" for a group start, "m" for a mark.
inline std::string Outline(CMyBook& book)
{
    std::string text;
    IMDBOOK_SEC_INFO section;
    std::vector<int> ids;
    book.OpenSection(0, nullptr);
    while (book.RequestNextSection(&section) == 0) ids.push_back(section.iSectionID);
    for (const int id : ids) {
        book.OpenSection(id, &section);
        text += (text.empty() ? "" : " ") + std::string(section.strHeading) + "[";
        IMDBOOK_PHR_INFO phrase;
        book.OpenPhrase(0, nullptr);
        bool first = true;
        while (book.RequestNextPhrase(&phrase) == 0) {
            text += (first ? "" : " ") + std::string(1, phrase.strAudioName.GetLength() ? phrase.strAudioName[0] : '?') +
                    std::to_string(phrase.dwStart);
            if (phrase.dwFlags & 0x0E000000u) text += "p";
            if (phrase.dwFlags & 0x80000000u) text += "g";
            if (phrase.dwMark & 0x80000000u) text += "m";
            first = false;
        }
        text += "]";
    }
    return text;
}

/// Selects rows `first` to `last` of a list (focus on `first`, the list focused).
inline void SelectRows(ViewSession& view, CBookListCtrl& list, int first, int last)
{
    SelectRow(view, list, first);
    for (int row = first + 1; row <= last; ++row) list.SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
    view.session.RunUntilIdle();
}

/// Rows `first` to `last` of the section list, or with `section` >= 0 of that section's
/// phrase list; a first row of -1 is the list's end row, -2 no row selected.
struct Rows {
    int section, first, last;
};

inline void Select(ViewSession& view, CMyView& v, const Rows& rows)
{
    if (rows.section >= 0) SelectRow(view, v.SectionList(), rows.section);
    CBookListCtrl& list = rows.section >= 0 ? v.PhraseList() : v.SectionList();
    if (rows.first == -2) {
        FocusOn(view, list.m_hWnd);
        list.ClearSelection();
        view.session.RunUntilIdle();
    } else if (rows.first == -1) {
        SelectRow(view, list, list.GetRowCount() - 1);
    } else {
        SelectRows(view, list, rows.first, rows.last);
    }
}

/// The view started on the edit fixture made in `folder`.
inline bool StartOnEditFixture(ViewSession& view, const std::string& folder)
{
    MakeEditFixture(folder);
    return view.Start(NccPath(folder));
}

/// The view started on the edit fixture in a folder of its own.
struct EditBook {
    EditBook() : started(StartOnEditFixture(view, folder)) {}
    /// The folder, the session and the view, for a structured binding.
    std::tuple<const std::string&, ViewSession&, CMyView&> Parts() { return {folder, view, *view.View()}; }

    kelm::testing::TempDir dir;
    const std::string folder = dir.File("Book");
    ViewSession view;
    bool started;
};

/// Every question the view asks is answered with `button`; the first display line of
/// each is noted.
inline void AnswerQuestions(ViewSession& view, int button, Lines* asked = nullptr, int count = 1)
{
    for (int i = 0; i < count; ++i)
        view.session.WhenModal({"", false, kConfirmTemplate}, [=](HWND dialog) {
            char line[128] = {};
            ::GetDlgItemTextA(dialog, kMessageLine1, line, sizeof line);
            if (asked) asked->push_back(Utf8(line));
            kelm::ui::InjectKey(button == IDOK ? VK_RETURN : VK_ESCAPE);
        });
}

/// Files of the process may not grow past `bytes` while it lives; a write past it fails
/// (EFBIG) instead of ending the process.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_before);
        m_handler = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_before;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~ScopedFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_before);
        signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_before{};
    sighandler_t m_handler;
};

/// The view on the edit fixture, for the tests of one session.
class EditOnBookTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(book.started); }

    EditBook book;
    const std::string& folder = book.folder;
    ViewSession& view = book.view;
    CMyView& v = *view.View();
};

/// A project as it was before a command: its files and the order of its chains.
struct BookBefore {
    explicit BookBefore(const std::string& folder)
        : files(kelm::book::testing::SnapshotDirectory(folder)),
          order(kelm::book::testing::WalkRawProject(folder).Order())
    {
    }
    std::map<std::string, std::string> files;
    std::string order;
};

/// One Undo takes the command back whole. The model appends what it writes and never
/// reuses it: every byte that was there before is back, and the chains are those before.
inline void ExpectOneUndoRestores(ViewSession& view, CMyView& v, const std::string& folder, const BookBefore& before)
{
    ASSERT_EQ(v.GetBook()->GetCurUndoSize(), 1u) << "one undo point per command";
    v.OnEditUndo();
    view.session.RunUntilIdle();
    EXPECT_EQ(kelm::book::testing::ChangedPrefixes(before.files, kelm::book::testing::SnapshotDirectory(folder)), "");
    EXPECT_EQ(kelm::book::testing::WalkRawProject(folder).Order(), before.order);
    EXPECT_EQ(kelm::book::testing::WalkRawProject(folder).Faults(), "");
    EXPECT_EQ(v.GetBook()->GetCurUndoSize(), 0u);
}

}  // namespace kelm::shell::edittesting
