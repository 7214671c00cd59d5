// Editing the two record chains of a project: sections in book order and the phrases of
// each section, with the section totals, the book's totals (IMDBOOK_ITEM_INFO) and the
// page counters kept in step, and the navigation cursor left on the result.
//
// Every edit follows the same order: neighbours' links are written first, then the new
// or changed record, then its section, and the header last. A failed write stops the
// edit; what was written stays (the undo step restores it), and the header in memory is
// read back from the file so that the next header write cannot carry half an edit.
#include "lib/book/CIntermediateBook.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>

#include "lib/book/CIntermediateBookDetail.h"
#include "lib/book/CIntermediateBookEditing.h"
#include "lib/book/ImdMessages.h"
#include "platform/Trace.h"

namespace detail = kelm::book::detail;

using kelm::book::BookStatus;

using kelm::book::detail::Lower;
using kelm::book::detail::RaiseMaxPage;

CIntermediateBook::BookTotals CIntermediateBook::SaveTotals() const noexcept
{
    BookTotals totals;
    totals.items = m_ItemInfo;
    totals.maxLevel = m_iMaxLevel;
    std::copy(std::begin(m_dwCopyRightCount), std::end(m_dwCopyRightCount), totals.copyRightCount);
    std::copy(std::begin(m_dwCopyRightTime), std::end(m_dwCopyRightTime), totals.copyRightTime);
    return totals;
}

void CIntermediateBook::RestoreTotals(const BookTotals& totals) noexcept
{
    m_ItemInfo = totals.items;
    m_iMaxLevel = totals.maxLevel;
    std::copy(std::begin(totals.copyRightCount), std::end(totals.copyRightCount), m_dwCopyRightCount);
    std::copy(std::begin(totals.copyRightTime), std::end(totals.copyRightTime), m_dwCopyRightTime);
}

bool CIntermediateBook::ReloadHeader()
{
    std::array<BYTE, IMD_PROJECT_DATA_SIZE> bytes{};
    DWORD read = 0;
    if (!m_Files.m_hNccFile || !m_Files.ReadAt(m_Files.m_hNccFile.Get(), 0, bytes.data(), IMD_PROJECT_DATA_SIZE, &read) ||
        read != IMD_PROJECT_DATA_SIZE)
        return false;
    kelm::book::DecodeProjectData(bytes, m_Header);
    return true;
}

// ---------------------------------------------------------------------------------------
// Walking helpers

int CIntermediateBook::SectionRecordCount()
{
    return std::max(GetNewSecID() - 1, 0);
}

int CIntermediateBook::PhraseRecordCount()
{
    return std::max(GetNewPhrID() - 1, 0);
}

bool CIntermediateBook::PhraseInSection(const IMD_SECTION_DATA& section, int phraseId)
{
    // Walks the section's chain; bounded by the records the file holds (not by the stored
    // count, which may be damaged too), so a looping chain ends.
    const int lastPhraseAsked = m_iLastPhraseID;
    const int error = m_iLastError;
    bool found = false;
    const int phraseRecords = PhraseRecordCount();
    int id = section.iFirstPhrID;
    for (int steps = 0; id > 0 && steps < phraseRecords; ++steps) {
        if (id == phraseId) {
            found = true;
            break;
        }
        IMD_PHRASE_DATA phrase{};
        if (!ReadPhraseData(id, &phrase, 1)) break;
        id = phrase.iNextID;
    }
    m_iLastPhraseID = lastPhraseAsked;
    m_iLastError = error;
    return found;
}

bool CIntermediateBook::ReadLiveSectionAndPhrase(int sectionId, IMD_SECTION_DATA& section, int phraseId,
                                                IMD_PHRASE_DATA& phrase)
{
    if (!ReadSectionData(sectionId, &section, 1) || !ReadPhraseData(phraseId, &phrase, 1)) return false;
    // A phrase of another section would relink both chains into one.
    if (!PhraseInSection(section, phraseId)) {
        m_iLastError = IMDERR_DELETED_PHRASE;
        return false;
    }
    return true;
}

bool CIntermediateBook::FindSectionOfPhrase(int phraseId, IMD_SECTION_DATA& section)
{
    IMD_PHRASE_DATA phrase{};
    int firstId = phraseId;
    const int phraseRecords = PhraseRecordCount();
    for (int steps = 0; steps <= phraseRecords; ++steps) {
        if (!ReadPhraseData(firstId, &phrase, 1)) return false;
        if (phrase.iPrevID == 0) break;
        firstId = phrase.iPrevID;
    }
    if (phrase.iPrevID != 0) return false;
    const int sectionRecords = SectionRecordCount();
    int id = m_Header.iFirstSecID;
    for (int steps = 0; id > 0 && steps < sectionRecords; ++steps) {
        if (!ReadSectionData(id, &section, 1)) return false;
        if (section.iFirstPhrID == firstId) return true;
        id = section.iNextID;
    }
    return false;
}

bool CIntermediateBook::ModifySectionData(IMD_SECTION_DATA& section)
{
    return ModifySectionData(section, 0);
}

bool CIntermediateBook::ModifySectionData(IMD_SECTION_DATA& section, int lastId)
{
    // Recounts the section from its chain; the book's totals follow the difference.
    DWORD count = 0;
    DWORD groups = 0;
    DWORD duration = 0;
    int maxPage = -1;
    const int phraseRecords = PhraseRecordCount();
    int id = section.iFirstPhrID;
    for (int steps = 0; id > 0 && steps < phraseRecords; ++steps) {
        IMD_PHRASE_DATA phrase{};
        if (!ReadPhraseData(id, &phrase, 1)) return false;
        ++count;
        if (phrase.dwFlags & IMD_PHRASE_GROUP) ++groups;
        duration += phrase.dwEnd - phrase.dwStart;
        maxPage = RaiseMaxPage(maxPage, phrase.dwFlags);
        id = id == lastId ? 0 : phrase.iNextID;
    }
    m_ItemInfo.dwPhrases = m_ItemInfo.dwPhrases - section.dwPhraseCount + count;
    m_ItemInfo.dwGroupStarts = m_ItemInfo.dwGroupStarts - section.dwGroupCount + groups;
    m_ItemInfo.dwTotalTime = m_ItemInfo.dwTotalTime - section.dwDuration + duration;
    section.dwPhraseCount = count;
    section.dwGroupCount = groups;
    section.dwDuration = duration;
    section.iMaxPage = maxPage;
    return true;
}

void CIntermediateBook::CountPageIn(DWORD flags) noexcept
{
    if (flags & IMD_PAGE_NORMAL)
        ++m_ItemInfo.dwNormalPages;
    else if (flags & IMD_PAGE_FRONT)
        ++m_ItemInfo.dwFrontPages;
    else if (flags & IMD_PAGE_SPECIAL)
        ++m_ItemInfo.dwSpecialPages;
}

void CIntermediateBook::CountPageOut(DWORD flags) noexcept
{
    if (flags & IMD_PAGE_NORMAL)
        Lower(m_ItemInfo.dwNormalPages, 1);
    else if (flags & IMD_PAGE_FRONT)
        Lower(m_ItemInfo.dwFrontPages, 1);
    else if (flags & IMD_PAGE_SPECIAL)
        Lower(m_ItemInfo.dwSpecialPages, 1);
}

// ---------------------------------------------------------------------------------------
// The cursor after an edit

DWORD CIntermediateBook::PhraseAttribute(const IMD_PHRASE_DATA& phrase) noexcept
{
    DWORD attribute = PHRINFO_AUDIO;
    if (phrase.dwFlags & IMD_PHRASE_GROUP) attribute |= PHRINFO_GROUP;
    if (phrase.dwFlags & IMD_PAGE_NORMAL)
        attribute |= PHRINFO_PAGE_NORMAL;
    else if (phrase.dwFlags & IMD_PAGE_FRONT)
        attribute |= PHRINFO_PAGE_FRONT;
    else if (phrase.dwFlags & IMD_PAGE_SPECIAL)
        attribute |= PHRINFO_PAGE_SPECIAL;
    return attribute;
}

void CIntermediateBook::CursorToPhrase(const IMD_SECTION_DATA& section, const IMD_PHRASE_DATA& phrase) noexcept
{
    const DWORD attribute = PhraseAttribute(phrase);
    m_Nav.ToPhrase(section, phrase, attribute, attribute);
}

void CIntermediateBook::CursorAfterRemoval(const IMD_SECTION_DATA& section, int nextPhraseId)
{
    IMD_PHRASE_DATA phrase{};
    if (nextPhraseId > 0 && ReadPhraseData(nextPhraseId, &phrase, 1)) {
        CursorToPhrase(section, phrase);
        return;
    }
    IMD_SECTION_DATA next{};
    if (section.iNextID > 0 && ReadSectionData(section.iNextID, &next, 1)) {
        m_Nav.ToSection(next);
        return;
    }
    m_Nav.ToTail();
}

// ---------------------------------------------------------------------------------------
// Sections

kelm::book::BookStatus CIntermediateBook::LastErrorStatus() const noexcept
{
    return m_iLastError == IMDERR_NONE ? kelm::book::BookStatus::Read : static_cast<kelm::book::BookStatus>(m_iLastError);
}

void CIntermediateBook::SetAddedSection(int id, IMD_SECTION_DATA& section, int level, DWORD marks)
{
    section.iOwnID = id;
    if (level != 0) section.iLevel = level;
    section.iFirstPhrID = section.iLastPhrID = 0;
    section.dwPhraseCount = section.dwGroupCount = section.dwDuration = section.dwElapsed = 0;
    section.iMaxPage = -1;
    section.dwHeadingOfs = section.dwSecondOfs = section.dwThirdOfs = IMD_NO_TEXT;
    section.dwCopyRight = marks;
}

BookStatus CIntermediateBook::AddSection(IMD_SECTION_DATA* previous, IMD_SECTION_DATA* next, int level, DWORD marks,
                                         int& newId)
{
    newId = GetNewSecID();
    if (newId <= 0) return BookStatus::Read;
    IMD_SECTION_DATA section{};
    SetAddedSection(newId, section, level, marks);
    SectionChain chain(*this);
    if (const BookStatus status = next ? chain.LinkBefore(*next, section) : chain.LinkAfter(previous, section);
        status != BookStatus::Ok)
        return status;
    ++m_Header.dwSectionCount;
    RaiseMaxLevel(section.iLevel);
    if (const BookStatus status = StoreHeader(); status != BookStatus::Ok) return status;
    m_Nav.ToSection(section);
    return BookStatus::Ok;
}

int CIntermediateBook::AppendSection(int level, DWORD marks)
{
    if (FirstCheckState(1) != 0) return -1;
    EditScope scope(*this);
    IMD_SECTION_DATA last{};
    if (m_Header.iLastSecID > 0 && !ReadSectionData(m_Header.iLastSecID, &last, 1)) return -1;
    int newId = 0;
    if (!KeepError(AddSection(m_Header.iLastSecID > 0 ? &last : nullptr, nullptr, level, marks, newId))) return -1;
    return scope.Commit(newId);
}

int CIntermediateBook::InsertSecFront(int id, int level, DWORD marks)
{
    if (FirstCheckState(1) != 0) return -1;
    if (m_Header.iFirstSecID <= 0 || id == 0) return AppendSection(level, marks);
    EditScope scope(*this);
    IMD_SECTION_DATA target{};
    if (!ReadSectionData(id, &target, 1)) return -1;
    int newId = 0;
    if (!KeepError(AddSection(nullptr, &target, level, marks, newId))) return -1;
    return scope.Commit(newId);
}

int CIntermediateBook::InsertSecBehind(int id, int level, DWORD marks)
{
    if (FirstCheckState(1) != 0) return -1;
    if (m_Header.iFirstSecID <= 0) return AppendSection(level, marks);
    if (id == 0) return InsertSecFront(m_Header.iFirstSecID, level, marks);
    EditScope scope(*this);
    IMD_SECTION_DATA target{};
    if (!ReadSectionData(id, &target, 1)) return -1;
    if (target.iNextID <= 0) return AppendSection(level, marks);
    int newId = 0;
    if (!KeepError(AddSection(&target, nullptr, level, marks, newId))) return -1;
    return scope.Commit(newId);
}

int CIntermediateBook::RemoveSection(int id)
{
    if (FirstCheckState(1) != 0) return -1;
    EditScope scope(*this);
    IMD_SECTION_DATA section{};
    if (!ReadSectionData(id, &section, 1)) return -1;
    if (!KeepError(SectionChain(*this).Unlink(section))) return -1;
    Lower(m_Header.dwSectionCount, 1);

    // The phrases stay in the file, unreachable; the book's totals lose them now.
    Lower(m_ItemInfo.dwTotalTime, section.dwDuration);
    Lower(m_ItemInfo.dwPhrases, section.dwPhraseCount);
    Lower(m_ItemInfo.dwGroupStarts, section.dwGroupCount);
    (void)PhraseChain(*this, section).Walk([&](IMD_PHRASE_DATA& phrase) {
        CountPageOut(phrase.dwFlags);
        return true;
    });
    IMD_SECTION_DATA cleared = section;
    cleared.iOwnID = cleared.iPrevID = cleared.iNextID = 0;
    if (!WriteSectionData(id, &cleared) || !WriteProjectData()) return -1;
    CursorAfterRemoval(section, 0);
    return scope.Commit(0);
}

int CIntermediateBook::DivideSection(int id, int phraseId, int allowAtFirst)
{
    if (FirstCheckState(1) != 0) return -1;
    IMD_SECTION_DATA section{};
    if (!ReadSectionData(id, &section, 1)) return -1;
    if (section.iFirstPhrID <= 0) {
        m_iLastError = IMDERR_DELETED_PHRASE;
        return -1;
    }
    IMD_PHRASE_DATA phrase{};
    if (!ReadLiveSectionAndPhrase(id, section, phraseId, phrase)) return -1;
    if (phraseId == section.iFirstPhrID) {
        if (allowAtFirst) return InsertSecFront(id, section.iLevel, section.dwCopyRight);
        m_iLastError = IMDERR_MARK_EXISTS;
        return -1;
    }
    EditScope scope(*this);
    IMD_PHRASE_DATA previous{};
    if (!ReadPhraseData(phrase.iPrevID, &previous, 1)) return -1;
    const int newId = GetNewSecID();
    if (newId <= 0) return -1;

    IMD_SECTION_DATA added{};
    added.iOwnID = newId;
    added.iPrevID = id;
    added.iNextID = section.iNextID;
    added.iLevel = section.iLevel;
    added.iFirstPhrID = phraseId;
    added.iLastPhrID = section.iLastPhrID;
    added.iMaxPage = -1;
    added.dwHeadingOfs = added.dwSecondOfs = added.dwThirdOfs = IMD_NO_TEXT;
    added.dwCopyRight = section.dwCopyRight;

    // Counted before a link is cut: each part up to its last phrase. The phrase that
    // starts the new section loses its group bit below.
    section.iLastPhrID = previous.iOwnID;
    section.iNextID = newId;
    if (!ModifySectionData(section, previous.iOwnID) || !ModifySectionData(added, added.iLastPhrID)) return -1;
    if (phrase.dwFlags & IMD_PHRASE_GROUP) {
        Lower(added.dwGroupCount, 1);
        Lower(m_ItemInfo.dwGroupStarts, 1);
    }
    // Written so that a crash between any two writes leaves a book whose repair is the one
    // before the division or the one after it: the new section first (nothing links to
    // it yet), then the divided section's link to it and its new last phrase (from then
    // on the new section's first phrase ends the divided one's chain), the next section's
    // link back, the cut phrase links and the count in the header last.
    if (!WriteSectionData(newId, &added) || !WriteSectionData(id, &section)) return -1;
    if (added.iNextID > 0) {
        IMD_SECTION_DATA next{};
        if (!ReadSectionData(added.iNextID, &next, 1)) return -1;
        next.iPrevID = newId;
        if (!WriteSectionData(next.iOwnID, &next)) return -1;
    } else {
        m_Header.iLastSecID = newId;
    }
    previous.iNextID = 0;
    phrase.iPrevID = 0;
    phrase.dwFlags &= ~IMD_PHRASE_GROUP;  // a section's first phrase starts no group
    if (!WritePhraseData(previous.iOwnID, &previous) || !WritePhraseData(phraseId, &phrase)) return -1;
    ++m_Header.dwSectionCount;
    if (!WriteProjectData()) return -1;
    m_Nav.ToSection(added);
    return scope.Commit(newId);
}

int CIntermediateBook::JointSection(int a, int b)
{
    if (FirstCheckState(1) != 0) return -1;
    IMD_SECTION_DATA first{};
    IMD_SECTION_DATA second{};
    if (!ReadSectionData(a, &first, 1) || !ReadSectionData(b, &second, 1)) return -1;
    if (second.iNextID == a && first.iPrevID == b) std::swap(first, second);
    if (a == b || first.iNextID != second.iOwnID || second.iPrevID != first.iOwnID) {
        m_iLastError = IMDERR_NOT_NEIGHBOURS;
        return -1;
    }
    EditScope scope(*this);
    IMD_SECTION_DATA& earlier = first;
    const IMD_SECTION_DATA& later = second;
    if (later.iFirstPhrID > 0) {
        if (earlier.iLastPhrID > 0) {
            IMD_PHRASE_DATA tail{};
            IMD_PHRASE_DATA head{};
            if (!ReadPhraseData(earlier.iLastPhrID, &tail, 1) || !ReadPhraseData(later.iFirstPhrID, &head, 1))
                return -1;
            tail.iNextID = head.iOwnID;
            head.iPrevID = tail.iOwnID;
            if (!WritePhraseData(tail.iOwnID, &tail) || !WritePhraseData(head.iOwnID, &head)) return -1;
        } else {
            earlier.iFirstPhrID = later.iFirstPhrID;
        }
        // An empty later section leaves the earlier one's last phrase as it is.
        earlier.iLastPhrID = later.iLastPhrID;
    }
    earlier.dwPhraseCount += later.dwPhraseCount;
    earlier.dwGroupCount += later.dwGroupCount;
    earlier.dwDuration += later.dwDuration;
    earlier.dwCopyRight |= later.dwCopyRight;
    earlier.iMaxPage = std::max(earlier.iMaxPage, later.iMaxPage);
    earlier.iNextID = later.iNextID;
    if (later.iNextID > 0) {
        IMD_SECTION_DATA next{};
        if (!ReadSectionData(later.iNextID, &next, 1)) return -1;
        next.iPrevID = earlier.iOwnID;
        if (!WriteSectionData(next.iOwnID, &next)) return -1;
    } else {
        m_Header.iLastSecID = earlier.iOwnID;
    }
    IMD_SECTION_DATA cleared = later;
    cleared.iOwnID = cleared.iPrevID = cleared.iNextID = 0;
    Lower(m_Header.dwSectionCount, 1);
    if (!WriteSectionData(later.iOwnID, &cleared) || !WriteSectionData(earlier.iOwnID, &earlier) ||
        !WriteProjectData())
        return -1;
    m_Nav.ToSection(earlier);
    return scope.Commit(earlier.iOwnID);
}

int CIntermediateBook::EditHeadingLevel(int index, int level)
{
    if (FirstCheckState(1) != 0) return -1;
    IMD_SECTION_DATA section{};
    if (GetSectionData(index, &section, 1) != index || index <= 0) {
        if (m_iLastError == IMDERR_NONE) m_iLastError = IMDERR_DELETED_SECTION;
        return -1;
    }
    if (section.iLevel == level) return 0;
    section.iLevel = level;
    if (!WriteSectionData(section.iOwnID, &section)) return -1;
    RaiseMaxLevel(level);
    return 0;
}

int CIntermediateBook::SetLevelVal(int id, int level)
{
    if (FirstCheckState(1) != 0) return -1;
    IMD_SECTION_DATA section{};
    if (!ReadSectionData(id, &section, 1)) return -1;
    section.iLevel = level;
    return WriteSectionData(id, &section) ? 0 : -1;
}

int CIntermediateBook::SetSectionString(int id, const char* heading, const char* second, int asNew)
{
    if (FirstCheckState(1) != 0) return -1;
    IMD_SECTION_DATA section{};
    if (!ReadSectionData(id, &section, 1)) return -1;
    if (heading != nullptr) {
        const DWORD offset = StoreEscapedText(CString(heading), section.dwHeadingOfs, asNew != 0);
        if (offset == IMD_NO_TEXT) return -1;
        section.dwHeadingOfs = offset;
    }
    if (second != nullptr) {
        const DWORD offset = StoreText(CString(second), section.dwSecondOfs, asNew != 0);
        if (offset == IMD_NO_TEXT) return -1;
        section.dwSecondOfs = offset;
    }
    return WriteSectionData(id, &section) ? 0 : -1;
}

int CIntermediateBook::GetSectionData(int index, IMD_SECTION_DATA* record, int mustExist)
{
    if (FirstCheckState(0) != 0 || index <= 0) return 0;
    IMD_SECTION_DATA section{};
    const int sectionRecords = SectionRecordCount();
    int id = m_Header.iFirstSecID;
    for (int position = 1; id > 0 && position <= sectionRecords; ++position) {
        if (!ReadSectionData(id, &section, mustExist)) return 0;
        if (position == index) {
            if (record) *record = section;
            return index;
        }
        id = section.iNextID;
    }
    return 0;
}

int CIntermediateBook::GetSecSequenceFromID(int id)
{
    if (FirstCheckState(0) != 0 || id <= 0) return 0;
    const int sectionRecords = SectionRecordCount();
    int current = m_Header.iFirstSecID;
    for (int position = 1; current > 0 && position <= sectionRecords; ++position) {
        if (current == id) return position;
        IMD_SECTION_DATA section{};
        if (!ReadSectionData(current, &section, 1)) return 0;
        current = section.iNextID;
    }
    return 0;
}

int CIntermediateBook::GetSecIDFromSequence(DWORD index)
{
    IMD_SECTION_DATA section{};
    if (index == 0 || index > 0x7FFFFFFFu) return 0;
    return GetSectionData(static_cast<int>(index), &section, 1) > 0 ? section.iOwnID : 0;
}

void CIntermediateBook::FillSectionInfo(const IMD_SECTION_DATA& section, IMDBOOK_SEC_INFO* info)
{
    if (info == nullptr) return;
    info->iSectionID = section.iOwnID;
    info->iLevel = section.iLevel;
    info->dwPhraseCount = section.dwPhraseCount;
    info->dwDuration = section.dwDuration;
    info->dwGroupCount = section.dwGroupCount;
    info->iMaxPage = section.iMaxPage;
    info->dwCopyRight = section.dwCopyRight;
    (void)GetTextFromTable(info->strHeading, section.dwHeadingOfs);
    (void)GetTextFromTable(info->strSecond, section.dwSecondOfs);
}

int CIntermediateBook::OpenSection(int id, IMDBOOK_SEC_INFO* info)
{
    if (FirstCheckState(0) != 0) return -1;
    m_Iteration = IMD_SECPHR_DATA{};
    m_iSectionSteps = 0;
    m_iPhraseSteps = 0;
    m_Iteration.section.dwHeadingOfs = m_Iteration.section.dwSecondOfs = m_Iteration.section.dwThirdOfs =
        IMD_NO_TEXT;
    if (id == 0) {
        FillSectionInfo(m_Iteration.section, info);
        return 0;
    }
    const int target = id < 0 ? m_Header.iLastSecID : id;
    IMD_SECTION_DATA section{};
    if (target <= 0) {
        m_iLastError = IMDERR_DELETED_SECTION;
        return -1;
    }
    if (!ReadSectionData(target, &section, 1)) return -1;
    m_Iteration.section = section;
    FillSectionInfo(section, info);
    return 0;
}

int CIntermediateBook::RequestNextSection(IMDBOOK_SEC_INFO* info)
{
    if (FirstCheckState(0) != 0) return -1;
    const int next = m_Iteration.section.iOwnID > 0 ? m_Iteration.section.iNextID : m_Header.iFirstSecID;
    if (next <= 0) return -2;
    // A live chain visits each record once; more steps than records means a damaged loop.
    if (++m_iSectionSteps > SectionRecordCount()) {
        m_iLastError = IMDERR_READ;
        return -1;
    }
    IMD_SECTION_DATA section{};
    if (!ReadSectionData(next, &section, 1)) return -1;
    m_Iteration.section = section;
    m_Iteration.phrase = IMD_PHRASE_DATA{};
    FillSectionInfo(section, info);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Phrases

BookStatus CIntermediateBook::SetNewPhrase(IMD_SECTION_DATA& section, int phraseId, IMD_PHRASE_DATA& phrase,
                                           const IMDBOOK_PHR_INFO& info, IMD_PHRASE_DATA* previous,
                                           IMD_PHRASE_DATA* next)
{
    DWORD end = info.dwEnd;
    if (end < info.dwStart) {
        kelm::platform::TraceFormat(detail::kPhraseTimeFormat, static_cast<int>(info.dwStart), static_cast<int>(end));
        end = info.dwStart;
    }
    const DWORD length = end - info.dwStart;
    phrase.iOwnID = phraseId;
    phrase.dwMark = info.dwMark;
    phrase.dwStart = info.dwStart;
    phrase.dwInner = std::min(info.dwInner, length);
    phrase.dwEnd = end;
    phrase.dwFlags = info.dwFlags;
    phrase.dwPageTextOfs = IMD_NO_TEXT;
    phrase.dwAudioNameOfs = StoreText(info.strAudioName, IMD_NO_TEXT, true);
    phrase.dwPhraseStrOfs = StoreText(info.strPhraseString, IMD_NO_TEXT, true);
    if (phrase.dwAudioNameOfs == IMD_NO_TEXT || phrase.dwPhraseStrOfs == IMD_NO_TEXT) return LastErrorStatus();
    if (!(phrase.dwFlags & IMD_PAGE_NORMAL) && (phrase.dwFlags & (IMD_PAGE_FRONT | IMD_PAGE_SPECIAL)) &&
        !info.strPageText.IsEmpty()) {
        phrase.dwPageTextOfs = StoreEscapedText(info.strPageText, IMD_NO_TEXT, true);
        if (phrase.dwPageTextOfs == IMD_NO_TEXT) return LastErrorStatus();
    }

    // The record and its links first, the section and the header behind them.
    PhraseChain chain(*this, section);
    if (const BookStatus status = next ? chain.LinkBefore(*next, phrase) : chain.LinkAfter(previous, phrase);
        status != BookStatus::Ok)
        return status;

    if (phrase.dwFlags & IMD_PHRASE_GROUP) {
        ++section.dwGroupCount;
        ++m_ItemInfo.dwGroupStarts;
    }
    const DWORD maxPageBefore = m_Header.dwMaxPage;
    if (phrase.dwFlags & IMD_PAGE_NORMAL)
        m_Header.dwMaxPage = std::max(m_Header.dwMaxPage, phrase.dwFlags & IMD_PAGE_NUMBER_MASK);
    CountPageIn(phrase.dwFlags);
    section.iMaxPage = RaiseMaxPage(section.iMaxPage, phrase.dwFlags);
    ++section.dwPhraseCount;
    section.dwDuration += length;
    ++m_ItemInfo.dwPhrases;
    m_ItemInfo.dwTotalTime += length;
    if (const BookStatus status = StoreSection(section.iOwnID, section); status != BookStatus::Ok) return status;
    // A higher page reaches the header now, so that the file (and an undo step) holds it.
    if (m_Header.dwMaxPage != maxPageBefore) return StoreHeader();
    return BookStatus::Ok;
}

BookStatus CIntermediateBook::AddPhrase(IMD_SECTION_DATA& section, IMD_PHRASE_DATA* previous, IMD_PHRASE_DATA* next,
                                        IMDBOOK_PHR_INFO& info, int& newId)
{
    newId = GetNewPhrID();
    if (newId <= 0) return BookStatus::Read;
    // A phrase that becomes its section's first starts no group, and its caller learns so.
    if (next ? next->iPrevID <= 0 : previous == nullptr) info.dwFlags &= ~IMD_PHRASE_GROUP;
    IMD_PHRASE_DATA phrase{};
    if (const BookStatus status = SetNewPhrase(section, newId, phrase, info, previous, next); status != BookStatus::Ok)
        return status;
    CursorToPhrase(section, phrase);
    return BookStatus::Ok;
}

int CIntermediateBook::AppendPhrase(int sectionId, IMDBOOK_PHR_INFO* info)
{
    assert(info != nullptr && "AppendPhrase needs the phrase's record");
    if (FirstCheckState(1) != 0 || info == nullptr) return -1;
    IMD_SECTION_DATA section{};
    if (!ReadSectionData(sectionId, &section, 1)) return -1;
    EditScope scope(*this);
    IMD_PHRASE_DATA last{};
    if (section.iLastPhrID > 0 && !ReadPhraseData(section.iLastPhrID, &last, 1)) return -1;
    int newId = 0;
    if (!KeepError(AddPhrase(section, section.iLastPhrID > 0 ? &last : nullptr, nullptr, *info, newId))) return -1;
    return scope.Commit(newId);
}

int CIntermediateBook::InsertPhrFront(int sectionId, int phraseId, IMDBOOK_PHR_INFO* info)
{
    assert(info != nullptr && "InsertPhrFront needs the phrase's record");
    if (FirstCheckState(1) != 0 || info == nullptr) return -1;
    IMD_SECTION_DATA section{};
    if (!ReadSectionData(sectionId, &section, 1)) return -1;
    if (section.iFirstPhrID <= 0 || phraseId == 0) return AppendPhrase(sectionId, info);
    IMD_PHRASE_DATA target{};
    if (!ReadLiveSectionAndPhrase(sectionId, section, phraseId, target)) return -1;
    EditScope scope(*this);
    int newId = 0;
    if (!KeepError(AddPhrase(section, nullptr, &target, *info, newId))) return -1;
    return scope.Commit(newId);
}

int CIntermediateBook::InsertPhrBehind(int sectionId, int phraseId, IMDBOOK_PHR_INFO* info)
{
    assert(info != nullptr && "InsertPhrBehind needs the phrase's record");
    if (FirstCheckState(1) != 0 || info == nullptr) return -1;
    IMD_SECTION_DATA section{};
    if (!ReadSectionData(sectionId, &section, 1)) return -1;
    if (section.iFirstPhrID <= 0) return AppendPhrase(sectionId, info);
    if (phraseId == 0) return InsertPhrFront(sectionId, section.iFirstPhrID, info);
    IMD_PHRASE_DATA target{};
    if (!ReadLiveSectionAndPhrase(sectionId, section, phraseId, target)) return -1;
    if (target.iNextID <= 0) return AppendPhrase(sectionId, info);
    EditScope scope(*this);
    int newId = 0;
    if (!KeepError(AddPhrase(section, &target, nullptr, *info, newId))) return -1;
    return scope.Commit(newId);
}

int CIntermediateBook::RemovePhrase(int sectionId, int phraseId)
{
    if (FirstCheckState(1) != 0) return -1;
    IMD_SECTION_DATA section{};
    IMD_PHRASE_DATA phrase{};
    if (!ReadLiveSectionAndPhrase(sectionId, section, phraseId, phrase)) return -1;
    EditScope scope(*this);
    if (!KeepError(PhraseChain(*this, section).Unlink(phrase))) return -1;
    IMD_PHRASE_DATA cleared = phrase;
    cleared.iOwnID = cleared.iPrevID = cleared.iNextID = 0;
    if (!WritePhraseData(phraseId, &cleared)) return -1;
    // Recounting keeps the group count and highest page true along with count and time.
    CountPageOut(phrase.dwFlags);
    if (!ModifySectionData(section) || !WriteSectionData(sectionId, &section)) return -1;
    CursorAfterRemoval(section, phrase.iNextID);
    return scope.Commit(0);
}

int CIntermediateBook::DividePhrase(int sectionId, int phraseId, DWORD ms)
{
    if (FirstCheckState(1) != 0) return -1;
    IMD_SECTION_DATA section{};
    IMD_PHRASE_DATA phrase{};
    if (!ReadLiveSectionAndPhrase(sectionId, section, phraseId, phrase)) return -1;
    if (ms == 0) return phraseId;
    if (ms >= phrase.dwEnd - phrase.dwStart) {
        m_iLastError = IMDERR_OUT_OF_RANGE;
        return -1;
    }
    EditScope scope(*this);
    const int newId = GetNewPhrID();
    if (newId <= 0) return -1;
    IMD_PHRASE_DATA second{};
    second.iOwnID = newId;
    second.dwStart = phrase.dwStart + ms;
    second.dwEnd = phrase.dwEnd;
    second.dwInner = ms < phrase.dwInner ? phrase.dwInner - ms : 0;
    second.dwAudioNameOfs = phrase.dwAudioNameOfs;  // both parts name one audio file entry
    second.dwPageTextOfs = second.dwPhraseStrOfs = IMD_NO_TEXT;
    phrase.dwEnd = phrase.dwStart + ms;
    phrase.dwInner = std::min(phrase.dwInner, ms);
    // The second part with its links first: the chain holds the phrase as it was or both
    // parts.
    if (!KeepError(PhraseChain(*this, section).LinkAfter(&phrase, second))) return -1;
    ++section.dwPhraseCount;
    ++m_ItemInfo.dwPhrases;
    if (!WriteSectionData(sectionId, &section)) return -1;
    CursorToPhrase(section, phrase);
    return scope.Commit(phraseId);
}

int CIntermediateBook::JointPhrase(int sectionId, int a, int b)
{
    if (FirstCheckState(1) != 0) return -1;
    IMD_SECTION_DATA section{};
    IMD_PHRASE_DATA earlier{};
    IMD_PHRASE_DATA later{};
    if (!ReadLiveSectionAndPhrase(sectionId, section, a, earlier) ||
        !ReadLiveSectionAndPhrase(sectionId, section, b, later))
        return -1;
    if (later.iNextID == a && earlier.iPrevID == b) std::swap(earlier, later);
    // Signed: a later phrase that starts before the earlier one ends (an overlap) is
    // joinable; one that starts more than 10 ms after it is not.
    const int64_t gap = static_cast<int64_t>(later.dwStart) - static_cast<int64_t>(earlier.dwEnd);
    if (a == b || earlier.iNextID != later.iOwnID || later.iPrevID != earlier.iOwnID || gap > 10 ||
        !SameAudioName(earlier, later)) {
        m_iLastError = IMDERR_NOT_JOINABLE;
        return -1;
    }
    EditScope scope(*this);
    const int keptId = earlier.iOwnID;
    const int mergedId = later.iOwnID;
    // The merged phrase's page goes with its record; the kept phrase keeps its own.
    const bool heldBookMax =
        (later.dwFlags & IMD_PAGE_NORMAL) && section.iMaxPage == static_cast<int>(m_Header.dwMaxPage);
    if (later.dwInner > 0) {
        // The inner position counts from the kept phrase's start, across the gap.
        const int64_t inner = static_cast<int64_t>(later.dwStart) + later.dwInner - earlier.dwStart;
        earlier.dwInner = static_cast<DWORD>(std::max<int64_t>(inner, 0));
    }
    earlier.dwEnd = std::max(earlier.dwEnd, later.dwEnd);
    earlier.dwInner = std::min(earlier.dwInner, earlier.dwEnd - earlier.dwStart);
    if (earlier.iPrevID == 0)
        earlier.dwFlags &= ~IMD_PHRASE_GROUP;
    else if (later.dwFlags & IMD_PHRASE_GROUP)
        earlier.dwFlags |= IMD_PHRASE_GROUP;
    earlier.iNextID = later.iNextID;
    // Written so that a crash between any two writes leaves a book whose repair is the one
    // before the join or the one after it: first the way back to the kept phrase (the
    // next phrase's link, or the section's last) while the kept phrase still leads to the
    // merged one; then the kept phrase with its new end and link, which passes the merged
    // phrase by and takes its sound; then the merged record goes and the section is
    // counted again.
    if (later.iNextID > 0) {
        IMD_PHRASE_DATA next{};
        if (!ReadPhraseData(later.iNextID, &next, 1)) return -1;
        next.iPrevID = keptId;
        if (!WritePhraseData(next.iOwnID, &next)) return -1;
    } else {
        section.iLastPhrID = keptId;
        if (!WriteSectionData(sectionId, &section)) return -1;
    }
    if (!WritePhraseData(keptId, &earlier)) return -1;
    IMD_PHRASE_DATA cleared = later;
    cleared.iOwnID = cleared.iPrevID = cleared.iNextID = 0;
    if (!WritePhraseData(mergedId, &cleared)) return -1;
    CountPageOut(later.dwFlags);
    if (!ModifySectionData(section) || !WriteSectionData(sectionId, &section)) return -1;
    if (!SettleBookMaxPage(section, heldBookMax)) return -1;
    CursorToPhrase(section, earlier);
    return scope.Commit(keptId);
}

int CIntermediateBook::ModifyPhraseTime(int id, DWORD start, DWORD inner, DWORD end)
{
    if (FirstCheckState(1) != 0) return -1;
    if (end < start) {
        m_iLastError = IMDERR_OUT_OF_RANGE;
        return -1;
    }
    IMD_PHRASE_DATA phrase{};
    if (!ReadPhraseData(id, &phrase, 1)) return -1;
    EditScope scope(*this);
    const bool lengthChanges = end - start != phrase.dwEnd - phrase.dwStart;
    phrase.dwStart = start;
    phrase.dwInner = std::min(inner, end - start);
    phrase.dwEnd = end;
    if (!WritePhraseData(id, &phrase)) return -1;
    if (lengthChanges) {
        IMD_SECTION_DATA section{};
        if (FindSectionOfPhrase(id, section)) {
            if (!ModifySectionData(section) || !WriteSectionData(section.iOwnID, &section)) return -1;
        }
    }
    return scope.Commit(0);
}

int CIntermediateBook::ModifyPhraseAudioString(int id, const char* name, int /*ignored*/, int inPlace)
{
    if (FirstCheckState(1) != 0) return -1;
    IMD_PHRASE_DATA phrase{};
    if (!ReadPhraseData(id, &phrase, 1)) return -1;
    const DWORD offset = StoreText(CString(name), phrase.dwAudioNameOfs, inPlace == 0);
    if (offset == IMD_NO_TEXT) return -1;
    phrase.dwAudioNameOfs = offset;
    return WritePhraseData(id, &phrase) ? 0 : -1;
}

int CIntermediateBook::GetPhrSequenceFromID(int sectionId, int phraseId)
{
    if (FirstCheckState(0) != 0) return -1;
    IMD_SECTION_DATA section{};
    if (!ReadSectionData(sectionId, &section, 1)) return -1;
    if (section.iFirstPhrID <= 0) return 0;
    const int phraseRecords = PhraseRecordCount();
    int id = section.iFirstPhrID;
    for (int position = 0; id > 0 && position < phraseRecords; ++position) {
        if (id == phraseId) return position;
        IMD_PHRASE_DATA phrase{};
        if (!ReadPhraseData(id, &phrase, 1)) return -1;
        id = phrase.iNextID;
    }
    m_iLastError = IMDERR_DELETED_PHRASE;
    return -1;
}

int CIntermediateBook::GetElapsedTime(int sectionId, int phraseId, DWORD* fromStart, DWORD* inSection)
{
    DWORD fromStartMs = 0;
    DWORD inSectionMs = 0;
    auto report = [&](int result) {
        if (fromStart) *fromStart = fromStartMs;
        if (inSection) *inSection = inSectionMs;
        return result;
    };
    if (FirstCheckState(0) != 0) return report(-1);
    const int sectionRecords = SectionRecordCount();
    const int phraseRecords = PhraseRecordCount();
    int id = m_Header.iFirstSecID;
    for (int steps = 0; id > 0 && steps < sectionRecords; ++steps) {
        IMD_SECTION_DATA section{};
        if (!ReadSectionData(id, &section, 1)) return report(-1);
        if (id == sectionId) {
            if (phraseId == 0) return report(0);
            int current = section.iFirstPhrID;
            for (int k = 0; current > 0 && k < phraseRecords; ++k) {
                if (current == phraseId) return report(0);
                IMD_PHRASE_DATA phrase{};
                if (!ReadPhraseData(current, &phrase, 1)) return report(-1);
                fromStartMs += phrase.dwEnd - phrase.dwStart;
                inSectionMs += phrase.dwEnd - phrase.dwStart;
                current = phrase.iNextID;
            }
            return report(-1);
        }
        fromStartMs += section.dwDuration;
        id = section.iNextID;
    }
    return report(-1);
}

void CIntermediateBook::FillPhraseInfo(const IMD_PHRASE_DATA& phrase, bool firstOfSection, IMDBOOK_PHR_INFO* info)
{
    if (info == nullptr) return;
    info->iPhraseID = phrase.iOwnID;
    info->dwMark = phrase.dwMark;
    info->dwStart = phrase.dwStart;
    info->dwInner = phrase.dwInner;
    info->dwEnd = phrase.dwEnd;
    info->dwFlags = firstOfSection ? phrase.dwFlags & ~IMD_PHRASE_GROUP : phrase.dwFlags;
    (void)GetTextFromTable(info->strAudioName, phrase.dwAudioNameOfs);
    (void)GetTextFromTable(info->strPageText, phrase.dwPageTextOfs);
    // An unreadable phrase string reads as none; the record is left for the repair pass.
    if (!GetTextFromTable(info->strPhraseString, phrase.dwPhraseStrOfs)) info->strPhraseString.Empty();
}

int CIntermediateBook::OpenPhrase(int id, IMDBOOK_PHR_INFO* info)
{
    if (FirstCheckState(0) != 0) return -1;
    m_iPhraseSteps = 0;
    if (id == 0) {
        m_Iteration.phrase = IMD_PHRASE_DATA{};
        m_Iteration.phrase.dwAudioNameOfs = m_Iteration.phrase.dwPageTextOfs = m_Iteration.phrase.dwPhraseStrOfs =
            IMD_NO_TEXT;
        if (info) *info = IMDBOOK_PHR_INFO{};
        return 0;
    }
    const int target = id < 0 ? m_Iteration.section.iLastPhrID : id;
    if (target <= 0) {
        m_iLastError = IMDERR_DELETED_PHRASE;
        return -1;
    }
    IMD_PHRASE_DATA phrase{};
    if (!ReadPhraseData(target, &phrase, 1)) return -1;
    m_Iteration.phrase = phrase;
    FillPhraseInfo(phrase, phrase.iPrevID == 0, info);
    return 0;
}

int CIntermediateBook::RequestNextPhrase(IMDBOOK_PHR_INFO* info)
{
    if (FirstCheckState(0) != 0) return -1;
    const int next = m_Iteration.phrase.iOwnID > 0 ? m_Iteration.phrase.iNextID : m_Iteration.section.iFirstPhrID;
    if (next <= 0) return -2;
    if (++m_iPhraseSteps > PhraseRecordCount()) {
        m_iLastError = IMDERR_READ;
        return -1;
    }
    IMD_PHRASE_DATA phrase{};
    if (!ReadPhraseData(next, &phrase, 1)) return -1;
    m_Iteration.phrase = phrase;
    FillPhraseInfo(phrase, phrase.iPrevID == 0, info);
    return 0;
}
