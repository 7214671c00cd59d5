// Projects made by the book model for the book wrapper's and the clipboard's tests.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shellbase/CMyBook.h"
#include "lib/book/tests/RawProjectFiles.h"

namespace kelm::shell::testing {

/// Creates a project in `dir` through the model: one section per entry of `phraseCounts`
/// (level 1, heading "H1", "H2"...), each with that many phrases of 1,000 ms in "s<n>.wav";
/// format MP3 32 kbit/s mono. Leaves it closed.
inline void MakeLibraryBook(const std::string& dir, const std::vector<int>& phraseCounts)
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
    for (size_t s = 0; s < phraseCounts.size(); ++s) {
        IMDBOOK_SEC_INFO section;
        section.iLevel = 1;
        section.strHeading = CString(("H" + std::to_string(s + 1)).c_str());
        ASSERT_GT(book.AppendSection(&section), 0);
        for (int p = 0; p < phraseCounts[s]; ++p) {
            IMDBOOK_PHR_INFO phrase;
            phrase.dwStart = p * 1000;
            phrase.dwEnd = p * 1000 + 1000;
            phrase.strAudioName = CString(("s" + std::to_string(s + 1) + ".wav").c_str());
            ASSERT_GT(book.InsertPhraseAfter(section.iSectionID, 0, &phrase), 0);
        }
    }
    ASSERT_EQ(book.CloseBook(), 0);
}

}  // namespace kelm::shell::testing
