// The navigation cursor of an open project.
#pragma once

#include "lib/book/CPhraseInfo.h"
#include "lib/book/ImdRecords.h"
#include "platform/WinTypes.h"

namespace kelm::book {

/// Where the navigation of one open project stands, as one position of its sequence (head,
/// each section, the marks and the audio of each phrase, end):
///   head / end          at.dwAttribute PHRINFO_HEAD (section id 0) / PHRINFO_TAIL (-2);
///   a section itself    PHRINFO_SECTION, with the section's record;
///   a phrase's marks    PHRINFO_AUDIO | marks, reported = the marks;
///   a phrase's audio    PHRINFO_AUDIO | marks, reported = the whole attribute.
/// Beside it the last walking direction (1 forward, 2 backward). Copies of the records at
/// the position are kept, but readers take them afresh from the files: only the position
/// counts. Knows no file; the book hands it the records it has read.
struct NavCursor {
    IMD_SECPHR_DATA at;
    DWORD reported = 0;  ///< the part of the attribute the walk has already reported
    int direction = 1;

    /// To the head or the end, nothing reported, walking forward.
    void ToHead() noexcept
    {
        at = IMD_SECPHR_DATA{};
        at.dwAttribute = PHRINFO_HEAD;
        reported = 0;
        direction = 1;
    }
    void ToTail() noexcept
    {
        at = IMD_SECPHR_DATA{};
        at.section.iOwnID = -2;
        at.dwAttribute = PHRINFO_TAIL;
        reported = 0;
        direction = 1;
    }
    /// On a section itself, reported whole; the direction stays.
    void ToSection(const IMD_SECTION_DATA& section) noexcept
    {
        at = IMD_SECPHR_DATA{};
        at.section = section;
        at.dwAttribute = PHRINFO_SECTION;
        reported = at.dwAttribute;
    }
    /// On a phrase of section whose position has attribute; reportedPart says how much of
    /// it the walk has reported (all of it: the audio; the marks alone: the marks).
    void ToPhrase(const IMD_SECTION_DATA& section, const IMD_PHRASE_DATA& phrase, DWORD attribute,
                  DWORD reportedPart) noexcept
    {
        at.section = section;
        at.phrase = phrase;
        at.dwAttribute = attribute;
        reported = reportedPart;
    }
    /// The position as ids: section id (0 the head, -2 as DWORD the end) and phrase id (0
    /// on a section itself, the head or the end).
    void Position(DWORD* sectionId, DWORD* phraseId) const noexcept
    {
        DWORD section = 0;
        DWORD phrase = 0;
        if (at.dwAttribute & PHRINFO_TAIL) {
            section = static_cast<DWORD>(-2);
        } else if ((at.dwAttribute & PHRINFO_HEAD) == 0) {
            section = static_cast<DWORD>(at.section.iOwnID);
            if ((at.dwAttribute & PHRINFO_SECTION) == 0) phrase = static_cast<DWORD>(at.phrase.iOwnID);
        }
        if (sectionId) *sectionId = section;
        if (phraseId) *phraseId = phrase;
    }
};

}  // namespace kelm::book
