// The marks a phrase of a project can carry (the start of a normal, front or special page,
// the start of a group, a caller's mark value, a phrase string), the copyright marks of a
// section and the page numbering pass. Each edit keeps the section's and the book's page
// and group counters and highest pages in step with what the chains hold.
#include "lib/book/CIntermediateBook.h"

#include <algorithm>

#include "lib/book/CIntermediateBookDetail.h"
#include "lib/book/CIntermediateBookEditing.h"

using kelm::book::BookStatus;
using kelm::book::detail::EntryAt;
using kelm::book::detail::Lower;

// ---------------------------------------------------------------------------------------
// Pages

int CIntermediateBook::SetNormalPage(int sectionId, int phraseId, int automatic, DWORD number)
{
    return RunPhraseEdit(sectionId, phraseId, [&](IMD_SECTION_DATA& section, IMD_PHRASE_DATA& phrase) {
        if (phrase.dwFlags & IMD_PAGE_KIND_MASK) return BookStatus::MarkExists;
        // An automatic page gets its number from AssignPageNumber.
        const DWORD pageNumber = automatic ? 0 : number & IMD_PAGE_NUMBER_MASK;
        phrase.dwFlags =
            (phrase.dwFlags & IMD_PHRASE_GROUP) | IMD_PAGE_NORMAL | pageNumber | (automatic ? IMD_PAGE_AUTO : 0);
        CountPageIn(phrase.dwFlags);
        section.iMaxPage = std::max(section.iMaxPage, static_cast<int>(pageNumber));
        if (const BookStatus status = StorePhrase(phraseId, phrase); status != BookStatus::Ok) return status;
        if (const BookStatus status = StoreSection(sectionId, section); status != BookStatus::Ok) return status;
        if (pageNumber <= m_Header.dwMaxPage) return BookStatus::Ok;
        // Written now, so that the header on disk (and an undo step) holds the new highest page.
        m_Header.dwMaxPage = pageNumber;
        return StoreHeader();
    }) ? 0 : -1;
}

int CIntermediateBook::SetAbnormalPage(int sectionId, int phraseId, DWORD kind, const char* label)
{
    return RunEdit([&] {
        kind &= IMD_PAGE_KIND_MASK;
        if (kind != IMD_PAGE_FRONT && kind != IMD_PAGE_SPECIAL) return BookStatus::OutOfRange;
        IMD_SECTION_DATA section{};
        IMD_PHRASE_DATA phrase{};
        if (const BookStatus status = LoadLiveSectionAndPhrase(sectionId, section, phraseId, phrase);
            status != BookStatus::Ok)
            return status;
        // A page mark already there is replaced: it leaves its counter (and, for a normal
        // page, the highest pages) before the new kind is counted, so no page counts twice.
        const DWORD oldFlags = phrase.dwFlags;
        const bool heldBookMax =
            (oldFlags & IMD_PAGE_NORMAL) && section.iMaxPage == static_cast<int>(m_Header.dwMaxPage);
        CountPageOut(oldFlags);
        CountPageIn(kind);
        phrase.dwFlags = kind | (oldFlags & IMD_PHRASE_GROUP);
        if (const BookStatus status = StoreEscapedText(CString(label != nullptr ? label : ""),
                                                       EntryAt(phrase.dwPageTextOfs), phrase.dwPageTextOfs);
            status != BookStatus::Ok)
            return status;
        if (const BookStatus status = StorePhrase(phraseId, phrase); status != BookStatus::Ok) return status;
        if (oldFlags & IMD_PAGE_NORMAL) {
            if (const BookStatus status = ModifySectionData(section); status != BookStatus::Ok) return status;
        } else {
            section.iMaxPage = std::max(section.iMaxPage, 0);
        }
        if (const BookStatus status = StoreSection(sectionId, section); status != BookStatus::Ok) return status;
        return SettleBookMaxPage(section, heldBookMax);
    }) ? 0 : -1;
}

int CIntermediateBook::DelPage(int sectionId, int phraseId)
{
    return RunPhraseEdit(sectionId, phraseId, [&](IMD_SECTION_DATA& section, IMD_PHRASE_DATA& phrase) {
        if ((phrase.dwFlags & IMD_PAGE_KIND_MASK) == 0) return BookStatus::NoMark;
        const bool heldBookMax =
            (phrase.dwFlags & IMD_PAGE_NORMAL) && section.iMaxPage == static_cast<int>(m_Header.dwMaxPage);
        CountPageOut(phrase.dwFlags);
        // The number bits and the automatic bit stay; the page label goes, the phrase string
        // (the phrase's own comment) stays.
        phrase.dwFlags &= ~IMD_PAGE_KIND_MASK;
        phrase.dwPageTextOfs = IMD_NO_TEXT;
        if (const BookStatus status = StorePhrase(phraseId, phrase); status != BookStatus::Ok) return status;
        if (const BookStatus status = ModifySectionData(section); status != BookStatus::Ok) return status;
        if (const BookStatus status = StoreSection(sectionId, section); status != BookStatus::Ok) return status;
        return SettleBookMaxPage(section, heldBookMax);
    }) ? 0 : -1;
}

int CIntermediateBook::AssignPageNumber(int* badPhraseId, int* expected)
{
    if (FirstCheckState(1) != 0) return -1;
    int badId = 0;
    int expectedNumber = 0;
    const bool numbered = RunEdit([&] { return NumberPages(badId, expectedNumber); });
    if (badPhraseId) *badPhraseId = badId;
    if (expected && !numbered) *expected = expectedNumber;
    return numbered ? 0 : -1;
}

BookStatus CIntermediateBook::NumberPages(int& badPhraseId, int& expected)
{
    badPhraseId = 0;
    m_Header.dwMaxPage = 0;
    IMDBOOK_ITEM_INFO& items = m_Totals.items;
    items = IMDBOOK_ITEM_INFO{};
    const int sectionRecords = SectionRecordCount();
    const int phraseRecords = PhraseRecordCount();
    int sectionId = m_Header.iFirstSecID;
    for (int steps = 0; sectionId > 0 && steps < sectionRecords; ++steps) {
        IMD_SECTION_DATA section{};
        if (const BookStatus status = LoadSection(sectionId, section); status != BookStatus::Ok) return status;
        items.dwTotalTime += section.dwDuration;
        items.dwGroupStarts += section.dwGroupCount;
        items.dwPhrases += section.dwPhraseCount;
        if (section.iMaxPage != -1) {
            section.iMaxPage = 0;
            int phraseId = section.iFirstPhrID;
            for (int k = 0; phraseId > 0 && k < phraseRecords; ++k) {
                IMD_PHRASE_DATA phrase{};
                if (const BookStatus status = LoadPhrase(phraseId, phrase); status != BookStatus::Ok) return status;
                if (phrase.dwFlags & IMD_PAGE_NORMAL) {
                    DWORD number = phrase.dwFlags & IMD_PAGE_NUMBER_MASK;
                    if (phrase.dwFlags & IMD_PAGE_AUTO) {
                        number = m_Header.dwMaxPage + 1;
                        phrase.dwFlags = (phrase.dwFlags & ~IMD_PAGE_NUMBER_MASK) | (number & IMD_PAGE_NUMBER_MASK);
                    } else if (number <= m_Header.dwMaxPage) {
                        badPhraseId = phraseId;
                        expected = static_cast<int>(m_Header.dwMaxPage + 1);
                        return BookStatus::OutOfRange;
                    }
                    ++items.dwNormalPages;
                    m_Header.dwMaxPage = number;
                    section.iMaxPage = std::max(section.iMaxPage, static_cast<int>(number));
                    if (const BookStatus status = StorePhrase(phraseId, phrase); status != BookStatus::Ok)
                        return status;
                } else {
                    CountPageIn(phrase.dwFlags);
                }
                phraseId = phrase.iNextID;
            }
            if (const BookStatus status = StoreSection(sectionId, section); status != BookStatus::Ok) return status;
        }
        sectionId = section.iNextID;
    }
    return StoreHeader();
}

BookStatus CIntermediateBook::SettleBookMaxPage(const IMD_SECTION_DATA& section, bool heldBookMax)
{
    // Normal pages rise along the book, so the section that held the book's highest page
    // still holds it unless it lost its last normal page.
    if (!heldBookMax || section.iMaxPage == static_cast<int>(m_Header.dwMaxPage)) return BookStatus::Ok;
    if (section.iMaxPage > 0) {
        m_Header.dwMaxPage = static_cast<DWORD>(section.iMaxPage);
        return StoreHeader();
    }
    // No normal page is left in the section (-1, or 0 with front or special pages only):
    // the highest page lies in an earlier section, and a full numbering finds it. An
    // explicit page out of order stops the numbering without harm to this edit (the
    // header and totals it began from stay); a failed read or write does not.
    const IMD_PROJECT_DATA header = m_Header;
    const BookTotals totals = m_Totals;
    int badPhraseId = 0;
    int expected = 0;
    const BookStatus status = NumberPages(badPhraseId, expected);
    if (status == BookStatus::Ok) return BookStatus::Ok;
    m_Header = header;
    m_Totals = totals;
    return badPhraseId != 0 ? BookStatus::Ok : status;
}

// ---------------------------------------------------------------------------------------
// Groups, marks, phrase strings and copyright marks

int CIntermediateBook::SetGroup(int sectionId, int phraseId)
{
    return RunPhraseEdit(sectionId, phraseId, [&](IMD_SECTION_DATA& section, IMD_PHRASE_DATA& phrase) {
        // A section start is already a group boundary.
        if (phrase.iPrevID == 0 || section.iFirstPhrID == phraseId) return BookStatus::GroupAtFirst;
        if (phrase.dwFlags & IMD_PHRASE_GROUP) return BookStatus::MarkExists;
        phrase.dwFlags |= IMD_PHRASE_GROUP;
        ++section.dwGroupCount;
        ++m_Totals.items.dwGroupStarts;
        if (const BookStatus status = StorePhrase(phraseId, phrase); status != BookStatus::Ok) return status;
        return StoreSection(sectionId, section);
    }) ? 0 : -1;
}

int CIntermediateBook::DelGroup(int sectionId, int phraseId)
{
    return RunPhraseEdit(sectionId, phraseId, [&](IMD_SECTION_DATA& section, IMD_PHRASE_DATA& phrase) {
        if ((phrase.dwFlags & IMD_PHRASE_GROUP) == 0) return BookStatus::NoMark;
        phrase.dwFlags = WithoutGroupStart(phrase.dwFlags);
        Lower(section.dwGroupCount, 1);
        Lower(m_Totals.items.dwGroupStarts, 1);
        if (const BookStatus status = StorePhrase(phraseId, phrase); status != BookStatus::Ok) return status;
        return StoreSection(sectionId, section);
    }) ? 0 : -1;
}

int CIntermediateBook::SetPhraseMark(int phraseId, DWORD mark)
{
    return RunEdit([&] {
        IMD_PHRASE_DATA phrase{};
        if (const BookStatus status = LoadPhrase(phraseId, phrase); status != BookStatus::Ok) return status;
        phrase.dwMark = mark;
        return StorePhrase(phraseId, phrase);
    }) ? 0 : -1;
}

int CIntermediateBook::SetPhraseString(int phraseId, const char* text)
{
    return RunEdit([&] {
        if (text == nullptr) return BookStatus::Ok;
        IMD_PHRASE_DATA phrase{};
        if (const BookStatus status = LoadPhrase(phraseId, phrase); status != BookStatus::Ok) return status;
        if (const BookStatus status =
                StoreText(CString(text), EntryAt(phrase.dwPhraseStrOfs, *text == '\0'), phrase.dwPhraseStrOfs);
            status != BookStatus::Ok)
            return status;
        return StorePhrase(phraseId, phrase);
    }) ? 0 : -1;
}

int CIntermediateBook::SetCopyRight(int sectionId, DWORD marks, int add)
{
    return RunEdit([&] {
        IMD_SECTION_DATA section{};
        if (const BookStatus status = LoadSection(sectionId, section); status != BookStatus::Ok) return status;
        section.dwCopyRight = add ? section.dwCopyRight | marks : marks;
        return StoreSection(sectionId, section);
    }) ? 0 : -1;
}

int CIntermediateBook::GetCopyRight(int sectionId, DWORD* marks)
{
    if (FirstCheckState(0) != 0) return -1;
    IMD_SECTION_DATA section{};
    if (!KeepError(LoadSection(sectionId, section))) return -1;
    if (marks) *marks = section.dwCopyRight;
    return 0;
}
