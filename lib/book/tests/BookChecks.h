// Checks shared by the project model's tests: the files on disk judged by the raw walker
// against what the book keeps in memory, and short descriptions of the cursor.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "lib/book/CIntermediateBook.h"
#include "lib/book/tests/RawProjectFiles.h"

namespace kelm::book::testing {

/// A phrase record as callers pass it to the insertions.
inline IMDBOOK_PHR_INFO Info(DWORD start, DWORD end, const char* audio = "s1.wav", DWORD flags = 0,
                             const char* page = "")
{
    IMDBOOK_PHR_INFO info;
    info.dwStart = start;
    info.dwEnd = end;
    info.dwFlags = flags;
    info.strAudioName = audio;
    info.strPageText = page;
    return info;
}

/// The cursor as "Head", "Tail", "S<id>" (a section) or "S<id>:P<id>" (a phrase).
inline std::string Cursor(CIntermediateBook& book)
{
    CPhraseInfo info;
    if (book.GetCurPhrase(&info) != 0) return "closed";
    if (info.m_dwFlags & PHRINFO_HEAD) return "Head";
    if (info.m_dwFlags & PHRINFO_TAIL) return "Tail";
    std::string text = "S" + std::to_string(static_cast<int>(info.m_dwSectionNo));
    if (info.m_dwFlags & PHRINFO_AUDIO) text += ":P" + std::to_string(static_cast<int>(info.m_dwPhraseNo));
    return text;
}

/// Checks the files after a step: no fault, the expected order, the book's totals equal
/// to what the chains hold, and the header kept in memory equal to the one on disk.
inline void ExpectWalk(const std::string& dir, CIntermediateBook& book, const std::string& order)
{
    const RawProject raw = ReadRawProject(dir);
    const WalkResult walk = WalkRawProject(raw);
    EXPECT_EQ(walk.Faults(), "");
    EXPECT_EQ(walk.Order(), order);
    const IMDBOOK_ITEM_INFO& items = *book.GetItemInfo();
    EXPECT_EQ(items.dwPhrases, walk.totals.phrases);
    EXPECT_EQ(items.dwGroupStarts, walk.totals.groups);
    EXPECT_EQ(items.dwTotalTime, walk.totals.duration);
    EXPECT_EQ(items.dwNormalPages, walk.totals.normalPages);
    EXPECT_EQ(items.dwFrontPages, walk.totals.frontPages);
    EXPECT_EQ(items.dwSpecialPages, walk.totals.specialPages);
    const IMD_PROJECT_DATA& header = *book.GetProjectData();
    EXPECT_EQ(header.dwSectionCount, walk.sectionOrder.size());
    EXPECT_EQ(header.iFirstSecID, raw.firstSection);
    EXPECT_EQ(header.iLastSecID, raw.lastSection);
    EXPECT_EQ(header.dwSectionCount, raw.sectionCount);
    EXPECT_EQ(header.dwMaxPage, raw.maxPage);
}

}  // namespace kelm::book::testing
