// Large projects for the benchmarks, made through the book model's own editing calls: one
// section per entry of a list of phrase counts, sections 1, 11, 21... of level 1 and the
// rest of level 2, phrases of 3 s in one audio file per section ("a000001.mp3"...; 4 KB of
// filler, as nothing here decodes them), every tenth phrase of the book starting a page and
// every 25th that does not start a section beginning a group.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "lib/book/CIntermediateBook.h"
#include "platform/testing/TestSupport.h"

namespace kelm::bench {

inline constexpr DWORD kPhraseMs = 3000;

/// Makes the project `ncc` in the existing `folder`; false when the model refused a step.
inline bool MakeLargeProject(const std::string& folder, const std::string& ncc, const std::vector<int>& phraseCounts)
{
    CIntermediateBook book;
    if (book.ImdParseNcc(ncc.c_str(), 0) != 0) return false;
    book.SetMaxUndoSize(0);
    int n = 0;  // the phrase's number in the book
    for (size_t s = 0; s < phraseCounts.size(); ++s) {
        const int section = book.AppendSection(s % 10 == 0 ? 1 : 2, 0);
        if (section < 0) return false;
        char audio[32];
        std::snprintf(audio, sizeof audio, "a%06zu.mp3", s + 1);
        kelm::testing::WriteFileBytes(folder + "/" + audio, std::string(4096, '\x55'));
        for (int p = 0; p < phraseCounts[s]; ++p, ++n) {
            IMDBOOK_PHR_INFO info;
            info.dwStart = static_cast<DWORD>(p) * kPhraseMs;
            info.dwEnd = info.dwStart + kPhraseMs;
            if (n % 10 == 0) info.dwFlags |= IMD_PAGE_NORMAL | static_cast<DWORD>(n / 10 + 1);
            if (p != 0 && n % 25 == 0) info.dwFlags |= IMD_PHRASE_GROUP;
            info.strAudioName = audio;
            if (book.AppendPhrase(section, &info) < 0) return false;
        }
    }
    return book.EndParseNcc() == 0;
}

}  // namespace kelm::bench
