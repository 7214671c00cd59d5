/*
 * Presents the element list of a DAISY navigation file as a book that can be walked.
 * CSecFileObjectModel holds the elements and the current place among them, and m_phrCursor mirrors
 * that place for callers. After ParseNcc opens the model, a move asks the model first and then
 * rebuilds the cursor from the record it returns, through SetCursorFrom or SetCursorEnd. Both must
 * change under one hold of m_lock, or the cursor would name an element the model has left.
 */
#include "lib/daisy/CDaisyTocAnalyze.h"

using kelm::platform::CriticalSectionGuard;

namespace {

// Element number that marks the tail in a record, as 0 marks the head; real elements lie between.
constexpr DWORD kNone = 0xFFFFFFFF;
constexpr WORD kLevelOneMask = 1;  // jumps land on level-1 headings only

}  // namespace

// Every level is visible until SetHeadingLevel is called.
CDaisyTocAnalyze::CDaisyTocAnalyze() : CNccAnalyzeBase(nullptr, nullptr, 0) {}

CDaisyTocAnalyze::~CDaisyTocAnalyze() { (void)EndParseNcc(); }

unsigned int CDaisyTocAnalyze::SetRequestPhraseMask(unsigned int mask) { return mask; }

void CDaisyTocAnalyze::SetCursorEnd(DWORD flags)
{
    // Cleared first, so that no path, number or level of the element just left stays on an end
    // marker.
    m_phrCursor.Delete();
    m_phrCursor.m_dwFlags = flags;
}

void CDaisyTocAnalyze::SetCursorFrom(const CDaisyInformation& record)
{
    // The two end numbers have no element to convert: 0 gives PHRINFO_HEAD, 0xFFFFFFFF gives
    // PHRINFO_TAIL, and a record numbered 5 goes to DaisyElementCursor.
    if (record.m_dwElementNo == 0 || record.m_dwElementNo == kNone) {
        SetCursorEnd(record.m_dwElementNo == 0 ? PHRINFO_HEAD : PHRINFO_TAIL);
        return;
    }
    DaisyElementCursor(m_phrCursor, record);
}

int CDaisyTocAnalyze::ParseNcc(const char* path)
{
    CriticalSectionGuard hold(m_lock);
    if (m_bOpen) return -1;
    // A failed open leaves the model closed.
    if (m_model.OpenSecFile(path, 1) != 0) return -1;
    SetCursorEnd(PHRINFO_HEAD);
    m_bOpen = true;
    return 0;
}

int CDaisyTocAnalyze::EndParseNcc()
{
    CriticalSectionGuard hold(m_lock);
    // The flag keeps CloseSecFile to an open model, so a second call, or the destructor after an
    // explicit close, only resets the cursor.
    if (m_bOpen) m_model.CloseSecFile();
    m_bOpen = false;
    SetCursorEnd(PHRINFO_HEAD);
    return 0;
}

// Shared body of the three skips; the member pointer picks the kind of landmark, and m_wLevelMask
// limits which levels count.
int CDaisyTocAnalyze::SkipLandmarks(int (CSecFileObjectModel::*skip)(CDaisyInformation*, int, WORD, int), int count)
{
    CriticalSectionGuard hold(m_lock);
    if (!m_bOpen) return 0;
    CDaisyInformation record;
    const int moved = (m_model.*skip)(&record, count, m_wLevelMask, 1);
    SetCursorFrom(record);  // an element, or the head or tail the skip ran onto
    return moved;
}

int CDaisyTocAnalyze::SkipHeading(int count, int*) { return SkipLandmarks(&CSecFileObjectModel::SkipHeading, count); }
int CDaisyTocAnalyze::SkipGroup(int count, int*) { return SkipLandmarks(&CSecFileObjectModel::SkipGroup, count); }
int CDaisyTocAnalyze::SkipPage(int count, int*) { return SkipLandmarks(&CSecFileObjectModel::SkipPage, count); }

int CDaisyTocAnalyze::JumpLandmark(int (CSecFileObjectModel::*jump)(CDaisyInformation*, DWORD, WORD, int), int number)
{
    CriticalSectionGuard hold(m_lock);
    if (!m_bOpen) return -1;
    CDaisyInformation record;
    // The caller gets back the number asked for, not the model's answer. A jump to 7 that succeeds
    // returns 7; an answer of -1 puts the cursor on the tail and returns -1; an answer of -2
    // returns -1 with the cursor untouched.
    const int result = (m_model.*jump)(&record, static_cast<DWORD>(number), kLevelOneMask, 1);
    // -1 is the tail (asked, or no level-1 heading at or after the landmark); other
    // negative answers moved nothing.
    if (result < -1) return -1;
    SetCursorFrom(record);
    return result == -1 ? -1 : number;
}

int CDaisyTocAnalyze::JumpHeading(int number) { return JumpLandmark(&CSecFileObjectModel::JumpHeading, number); }
int CDaisyTocAnalyze::JumpPage(int number) { return JumpLandmark(&CSecFileObjectModel::JumpPage, number); }

int CDaisyTocAnalyze::JumpToHead()
{
    CriticalSectionGuard hold(m_lock);
    if (!m_bOpen) return -1;
    (void)m_model.JumpSpecifiedTocInfo(nullptr, 0, 1);
    SetCursorEnd(PHRINFO_HEAD);
    return 0;
}

int CDaisyTocAnalyze::JumpToTail()
{
    CriticalSectionGuard hold(m_lock);
    if (!m_bOpen) return -1;
    (void)m_model.JumpSpecifiedTocInfo(nullptr, kNone, 1);
    SetCursorEnd(PHRINFO_TAIL);
    return 0;
}

int CDaisyTocAnalyze::JumpToEffectiveHead() { return JumpToHead(); }
int CDaisyTocAnalyze::JumpToEffectiveTail() { return JumpToTail(); }

int CDaisyTocAnalyze::SetCurPhrase(CPhraseInfo* phrase)
{
    if (!phrase) return -1;
    // The ends are told by flag before the element number is looked at, since the check below
    // refuses 0 and kNone.
    if (phrase->m_dwFlags & PHRINFO_HEAD) return JumpToHead();
    if (phrase->m_dwFlags & PHRINFO_TAIL) return JumpToTail();
    CriticalSectionGuard hold(m_lock);
    if (!m_bOpen || phrase->m_dwElementNo == 0 || phrase->m_dwElementNo == kNone) return -1;
    // The cursor's own element, which must still stand where the cursor saw it (a cursor
    // of another book names something else).
    CDaisyInformation record;
    // This lookup passes 0 as its last argument and the call after it passes 1, so a mismatch
    // returns before the moving call and before m_phrCursor changes.
    if (m_model.JumpSpecifiedTocInfo(&record, phrase->m_dwElementNo, 0) != static_cast<int>(phrase->m_dwElementNo) ||
        record.m_dwNccPos != phrase->m_dwSectionNo)
        return -1;
    (void)m_model.JumpSpecifiedTocInfo(nullptr, phrase->m_dwElementNo, 1);
    SetCursorFrom(record);
    return 0;
}

int CDaisyTocAnalyze::GetNextPhrase(CPhraseInfo* phrase)
{
    CriticalSectionGuard hold(m_lock);
    if (!m_bOpen) return -1;
    CDaisyInformation record;
    // One step gives 1 on an element and 0 past the last one. Any other answer is a failure, which
    // leaves both the cursor and *phrase as they were.
    const int moved = m_model.SkipElementInfo(&record, 1, 1);
    if (moved != 0 && moved != 1) return -1;
    if (moved == 0) SetCursorEnd(PHRINFO_TAIL);
    else SetCursorFrom(record);
    // Copied after the cursor is updated, so a caller that gets -2 also receives the tail marker.
    if (phrase) *phrase = m_phrCursor;
    return moved == 0 ? -2 : 0;
}

int CDaisyTocAnalyze::GetPrevPhrase(CPhraseInfo* phrase)
{
    CriticalSectionGuard hold(m_lock);
    if (!m_bOpen) return -1;
    CDaisyInformation record;
    // Mirror of GetNextPhrase: a full step back is -1, and 0 means the head was reached.
    const int moved = m_model.SkipElementInfo(&record, -1, 1);
    if (moved != 0 && moved != -1) return -1;
    if (moved == 0) SetCursorEnd(PHRINFO_HEAD);
    else SetCursorFrom(record);
    if (phrase) *phrase = m_phrCursor;
    return moved == 0 ? -2 : 0;
}

int CDaisyTocAnalyze::GetTitlePhrase(CPhraseInfo*) { return -1; }
int CDaisyTocAnalyze::GetHeadingPhrase(CPhraseInfo*) { return -1; }

int CDaisyTocAnalyze::GetTimeInfo(DWORD*, DWORD*, DWORD*, DWORD*) { return -1; }

int CDaisyTocAnalyze::GetTitleInfo(const char*, IPA_TITLE_INFO*) { return -1; }
