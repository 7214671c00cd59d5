// The marks a phrase of a project can carry (the start of a normal, front or special page,
// the start of a group, a caller's mark value, a phrase string), the copyright marks of a
// section and the page numbering pass. Each edit keeps the section's and the book's page
// and group counters and highest pages in step with what the chains hold.
#include "lib/book/CIntermediateBook.h"

#include <algorithm>

#include "lib/book/CIntermediateBookDetail.h"
#include "lib/book/CIntermediateBookEditing.h"

using kelm::book::detail::Lower;

// ---------------------------------------------------------------------------------------
// Pages

int CIntermediateBook::SetNormalPage(int sectionId, int phraseId, int automatic, DWORD number)
{
    if (FirstCheckState(1) != 0) return -1;
    IMD_SECTION_DATA section{};
    IMD_PHRASE_DATA phrase{};
    if (!ReadLiveSectionAndPhrase(sectionId, section, phraseId, phrase)) return -1;
    if (phrase.dwFlags & IMD_PAGE_KIND_MASK) {
        m_iLastError = IMDERR_MARK_EXISTS;
        return -1;
    }
    EditScope scope(*this);
    // An automatic page gets its number from AssignPageNumber.
    const DWORD pageNumber = automatic ? 0 : number & IMD_PAGE_NUMBER_MASK;
    phrase.dwFlags = (phrase.dwFlags & IMD_PHRASE_GROUP) | IMD_PAGE_NORMAL | pageNumber | (automatic ? IMD_PAGE_AUTO : 0);
    CountPageIn(phrase.dwFlags);
    section.iMaxPage = std::max(section.iMaxPage, static_cast<int>(pageNumber));
    if (!WritePhraseData(phraseId, &phrase) || !WriteSectionData(sectionId, &section)) return -1;
    if (pageNumber > m_Header.dwMaxPage) {
        // Written now, so that the header on disk (and an undo step) holds the new highest page.
        m_Header.dwMaxPage = pageNumber;
        if (!WriteProjectData()) return -1;
    }
    return scope.Commit(0);
}

int CIntermediateBook::SetAbnormalPage(int sectionId, int phraseId, DWORD kind, const char* label)
{
    if (FirstCheckState(1) != 0) return -1;
    kind &= IMD_PAGE_KIND_MASK;
    if (kind != IMD_PAGE_FRONT && kind != IMD_PAGE_SPECIAL) {
        m_iLastError = IMDERR_OUT_OF_RANGE;
        return -1;
    }
    IMD_SECTION_DATA section{};
    IMD_PHRASE_DATA phrase{};
    if (!ReadLiveSectionAndPhrase(sectionId, section, phraseId, phrase)) return -1;
    EditScope scope(*this);
    // A page mark already there is replaced: it leaves its counter (and, for a normal page,
    // the highest pages) before the new kind is counted, so no page counts twice.
    const DWORD oldFlags = phrase.dwFlags;
    const bool heldBookMax =
        (oldFlags & IMD_PAGE_NORMAL) && section.iMaxPage == static_cast<int>(m_Header.dwMaxPage);
    CountPageOut(oldFlags);
    CountPageIn(kind);
    phrase.dwFlags = kind | (oldFlags & IMD_PHRASE_GROUP);
    const DWORD offset = StoreEscapedText(CString(label != nullptr ? label : ""), phrase.dwPageTextOfs, false);
    if (offset == IMD_NO_TEXT) return -1;
    phrase.dwPageTextOfs = offset;
    if (!WritePhraseData(phraseId, &phrase)) return -1;
    if (oldFlags & IMD_PAGE_NORMAL) {
        if (!ModifySectionData(section)) return -1;
    } else {
        section.iMaxPage = std::max(section.iMaxPage, 0);
    }
    if (!WriteSectionData(sectionId, &section)) return -1;
    if (!SettleBookMaxPage(section, heldBookMax)) return -1;
    return scope.Commit(0);
}

int CIntermediateBook::DelPage(int sectionId, int phraseId)
{
    if (FirstCheckState(1) != 0) return -1;
    IMD_SECTION_DATA section{};
    IMD_PHRASE_DATA phrase{};
    if (!ReadLiveSectionAndPhrase(sectionId, section, phraseId, phrase)) return -1;
    if ((phrase.dwFlags & IMD_PAGE_KIND_MASK) == 0) {
        m_iLastError = IMDERR_NO_MARK;
        return -1;
    }
    EditScope scope(*this);
    const bool heldBookMax =
        (phrase.dwFlags & IMD_PAGE_NORMAL) && section.iMaxPage == static_cast<int>(m_Header.dwMaxPage);
    CountPageOut(phrase.dwFlags);
    // The number bits and the automatic bit stay; the page label goes, the phrase string
    // (the phrase's own comment) stays.
    phrase.dwFlags &= ~IMD_PAGE_KIND_MASK;
    phrase.dwPageTextOfs = IMD_NO_TEXT;
    if (!WritePhraseData(phraseId, &phrase)) return -1;
    if (!ModifySectionData(section) || !WriteSectionData(sectionId, &section)) return -1;
    if (!SettleBookMaxPage(section, heldBookMax)) return -1;
    return scope.Commit(0);
}

int CIntermediateBook::AssignPageNumber(int* badPhraseId, int* expected)
{
    if (FirstCheckState(1) != 0) return -1;
    EditScope scope(*this);
    int badId = 0;
    int expectedNumber = 0;
    auto report = [&](int result) {
        if (badPhraseId) *badPhraseId = badId;
        if (expected && result != 0) *expected = expectedNumber;
        return result;
    };
    m_Header.dwMaxPage = 0;
    m_ItemInfo = IMDBOOK_ITEM_INFO{};
    const int sectionRecords = SectionRecordCount();
    const int phraseRecords = PhraseRecordCount();
    int sectionId = m_Header.iFirstSecID;
    for (int steps = 0; sectionId > 0 && steps < sectionRecords; ++steps) {
        IMD_SECTION_DATA section{};
        if (!ReadSectionData(sectionId, &section, 1)) return report(-1);
        m_ItemInfo.dwTotalTime += section.dwDuration;
        m_ItemInfo.dwGroupStarts += section.dwGroupCount;
        m_ItemInfo.dwPhrases += section.dwPhraseCount;
        if (section.iMaxPage != -1) {
            section.iMaxPage = 0;
            int phraseId = section.iFirstPhrID;
            for (int k = 0; phraseId > 0 && k < phraseRecords; ++k) {
                IMD_PHRASE_DATA phrase{};
                if (!ReadPhraseData(phraseId, &phrase, 1)) return report(-1);
                if (phrase.dwFlags & IMD_PAGE_NORMAL) {
                    DWORD number = phrase.dwFlags & IMD_PAGE_NUMBER_MASK;
                    if (phrase.dwFlags & IMD_PAGE_AUTO) {
                        number = m_Header.dwMaxPage + 1;
                        phrase.dwFlags = (phrase.dwFlags & ~IMD_PAGE_NUMBER_MASK) | (number & IMD_PAGE_NUMBER_MASK);
                    } else if (number <= m_Header.dwMaxPage) {
                        badId = phraseId;
                        expectedNumber = static_cast<int>(m_Header.dwMaxPage + 1);
                        return report(-1);
                    }
                    ++m_ItemInfo.dwNormalPages;
                    m_Header.dwMaxPage = number;
                    section.iMaxPage = std::max(section.iMaxPage, static_cast<int>(number));
                    if (!WritePhraseData(phraseId, &phrase)) return report(-1);
                } else {
                    CountPageIn(phrase.dwFlags);
                }
                phraseId = phrase.iNextID;
            }
            if (!WriteSectionData(sectionId, &section)) return report(-1);
        }
        sectionId = section.iNextID;
    }
    if (!WriteProjectData()) return report(-1);
    return scope.Commit(report(0));
}

bool CIntermediateBook::SettleBookMaxPage(const IMD_SECTION_DATA& section, bool heldBookMax)
{
    // Normal pages rise along the book, so the section that held the book's highest page
    // still holds it unless it lost its last normal page.
    if (!heldBookMax || section.iMaxPage == static_cast<int>(m_Header.dwMaxPage)) return true;
    if (section.iMaxPage > 0) {
        m_Header.dwMaxPage = static_cast<DWORD>(section.iMaxPage);
        return WriteProjectData() != 0;
    }
    // No normal page is left in the section (-1, or 0 with front or special pages only):
    // the highest page lies in an earlier section, and a full numbering finds it. An
    // explicit page out of order stops the numbering without harm to this edit; a failed
    // read or write does not.
    int badPhraseId = 0;
    int expected = 0;
    if (AssignPageNumber(&badPhraseId, &expected) != 0 && badPhraseId == 0) return false;
    return true;
}

// ---------------------------------------------------------------------------------------
// Groups, marks, phrase strings and copyright marks

int CIntermediateBook::SetGroup(int sectionId, int phraseId)
{
    if (FirstCheckState(1) != 0) return -1;
    IMD_SECTION_DATA section{};
    IMD_PHRASE_DATA phrase{};
    if (!ReadLiveSectionAndPhrase(sectionId, section, phraseId, phrase)) return -1;
    if (phrase.iPrevID == 0 || section.iFirstPhrID == phraseId) {
        m_iLastError = IMDERR_GROUP_AT_FIRST;  // a section start is already a group boundary
        return -1;
    }
    if (phrase.dwFlags & IMD_PHRASE_GROUP) {
        m_iLastError = IMDERR_MARK_EXISTS;
        return -1;
    }
    EditScope scope(*this);
    phrase.dwFlags |= IMD_PHRASE_GROUP;
    ++section.dwGroupCount;
    ++m_ItemInfo.dwGroupStarts;
    if (!WritePhraseData(phraseId, &phrase) || !WriteSectionData(sectionId, &section)) return -1;
    return scope.Commit(0);
}

int CIntermediateBook::DelGroup(int sectionId, int phraseId)
{
    if (FirstCheckState(1) != 0) return -1;
    IMD_SECTION_DATA section{};
    IMD_PHRASE_DATA phrase{};
    if (!ReadLiveSectionAndPhrase(sectionId, section, phraseId, phrase)) return -1;
    if ((phrase.dwFlags & IMD_PHRASE_GROUP) == 0) {
        m_iLastError = IMDERR_NO_MARK;
        return -1;
    }
    EditScope scope(*this);
    phrase.dwFlags &= ~IMD_PHRASE_GROUP;
    Lower(section.dwGroupCount, 1);
    Lower(m_ItemInfo.dwGroupStarts, 1);
    if (!WritePhraseData(phraseId, &phrase) || !WriteSectionData(sectionId, &section)) return -1;
    return scope.Commit(0);
}

int CIntermediateBook::SetPhraseMark(int phraseId, DWORD mark)
{
    if (FirstCheckState(1) != 0) return -1;
    IMD_PHRASE_DATA phrase{};
    if (!ReadPhraseData(phraseId, &phrase, 1)) return -1;
    phrase.dwMark = mark;
    return WritePhraseData(phraseId, &phrase) ? 0 : -1;
}

int CIntermediateBook::SetPhraseString(int phraseId, const char* text)
{
    if (FirstCheckState(1) != 0) return -1;
    if (text == nullptr) return 0;
    IMD_PHRASE_DATA phrase{};
    if (!ReadPhraseData(phraseId, &phrase, 1)) return -1;
    const DWORD offset = StoreText(CString(text), phrase.dwPhraseStrOfs, *text == '\0');
    if (offset == IMD_NO_TEXT) return -1;
    phrase.dwPhraseStrOfs = offset;
    return WritePhraseData(phraseId, &phrase) ? 0 : -1;
}

int CIntermediateBook::SetCopyRight(int sectionId, DWORD marks, int add)
{
    if (FirstCheckState(1) != 0) return -1;
    IMD_SECTION_DATA section{};
    if (!ReadSectionData(sectionId, &section, 1)) return -1;
    section.dwCopyRight = add ? section.dwCopyRight | marks : marks;
    return WriteSectionData(sectionId, &section) ? 0 : -1;
}

int CIntermediateBook::GetCopyRight(int sectionId, DWORD* marks)
{
    if (FirstCheckState(0) != 0) return -1;
    IMD_SECTION_DATA section{};
    if (!ReadSectionData(sectionId, &section, 1)) return -1;
    if (marks) *marks = section.dwCopyRight;
    return 0;
}
