// Projects made by the book model for the book wrapper's and the clipboard's tests.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shellbase/CMyBook.h"
#include "lib/book/tests/RawProjectFiles.h"

namespace kelm::shell::testing {

/// Creates a project in `dir` through the model: one section per entry of `sections`
/// (level 1, heading "H1", "H2"...), each with a phrase of 1,000 ms per audio file name
/// listed (none: an empty section); format MP3 32 kbit/s mono. Leaves it closed.
inline void MakeLibraryBookOf(const std::string& dir, const std::vector<std::vector<std::string>>& sections)
{
    CMyBook book;
    IMDBOOK_PRJ_INFO info;
    ASSERT_EQ(book.Open(kelm::book::testing::NccPath(dir).c_str(), &info), 2);
    info.dwFormat = 4;
    info.dwBitRate = 32000;
    info.dwSampleRate = 22050;
    info.dwChannels = 1;
    info.strTitle = "Fixture";
    ASSERT_EQ(book.SetProjectInfo(&info), 0);
    for (size_t s = 0; s < sections.size(); ++s) {
        IMDBOOK_SEC_INFO section;
        section.iLevel = 1;
        section.strHeading = CString(("H" + std::to_string(s + 1)).c_str());
        ASSERT_GT(book.AppendSection(&section), 0);
        for (size_t p = 0; p < sections[s].size(); ++p) {
            IMDBOOK_PHR_INFO phrase;
            phrase.dwStart = static_cast<DWORD>(p * 1000);
            phrase.dwEnd = static_cast<DWORD>(p * 1000 + 1000);
            phrase.strAudioName = CString(sections[s][p].c_str());
            ASSERT_GT(book.InsertPhraseAfter(section.iSectionID, 0, &phrase), 0);
        }
    }
    ASSERT_EQ(book.CloseBook(), 0);
}

/// MakeLibraryBookOf with `phraseCounts[s]` phrases in "s<n>.wav" for section n.
inline void MakeLibraryBook(const std::string& dir, const std::vector<int>& phraseCounts)
{
    std::vector<std::vector<std::string>> sections;
    for (size_t s = 0; s < phraseCounts.size(); ++s)
        sections.emplace_back(static_cast<size_t>(phraseCounts[s]), "s" + std::to_string(s + 1) + ".wav");
    MakeLibraryBookOf(dir, sections);
}

}  // namespace kelm::shell::testing
