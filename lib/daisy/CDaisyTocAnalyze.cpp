#include "lib/daisy/CDaisyTocAnalyze.h"

using kelm::platform::CriticalSectionLock;

namespace {

constexpr DWORD kNone = 0xFFFFFFFF;
constexpr WORD kLevelOneMask = 1;  // jumps land on level-1 headings only

}  // namespace

CDaisyTocAnalyze::CDaisyTocAnalyze()
{
    InitializeCriticalSection(&m_lock);
    m_phrCursor.m_dwFlags = PHRINFO_HEAD;
    // Without a builder every ParseNcc fails (the model answers NCC_MODEL_NO_THREAD).
    (void)m_model.InitSecFileObjectModel();
}

CDaisyTocAnalyze::~CDaisyTocAnalyze()
{
    (void)EndParseNcc();
    m_model.ReleaseSecFileObjectModel();
    DeleteCriticalSection(&m_lock);
}

unsigned int CDaisyTocAnalyze::SetRequestPhraseMask(unsigned int mask) { return mask; }

void CDaisyTocAnalyze::SetCursorEnd(DWORD flags)
{
    m_phrCursor.Delete();
    m_phrCursor.m_dwFlags = flags;
    m_infoCurrent.Init();
}

void CDaisyTocAnalyze::SetCursorFrom(const CDaisyInformation& record)
{
    if (record.m_dwElementNo == 0 || record.m_dwElementNo == kNone) {
        SetCursorEnd(record.m_dwElementNo == 0 ? PHRINFO_HEAD : PHRINFO_TAIL);
        return;
    }
    const WORD kind = static_cast<WORD>(record.m_wFlags & ~(DAISY_ELEMENT_FIRST | DAISY_ELEMENT_LAST));
    m_phrCursor.Delete();
    m_phrCursor.SetFilePath(record.m_szFragment);
    m_phrCursor.m_dwFlags = DaisyElementCursorFlags(kind);
    m_phrCursor.m_dwElementNo = record.m_dwElementNo;
    m_phrCursor.m_dwSectionNo = record.m_dwNccPos;
    if (kind & DAISY_ELEMENT_HEADING) m_phrCursor.m_wHeadingLevel = static_cast<WORD>(record.m_dwLevel);
    if ((kind & DAISY_ELEMENT_PAGE_NORMAL) && record.m_dwOrdinal < 0x80000000u)
        m_phrCursor.m_wPageNo = static_cast<WORD>(record.m_dwOrdinal);
    m_infoCurrent = record;
}

int CDaisyTocAnalyze::ParseNcc(const char* path)
{
    CriticalSectionLock hold(m_lock);
    if (m_bOpen) return -1;
    // A failed open leaves the model closed.
    if (m_model.OpenSecFile(path, 1) != 0) return -1;
    SetCursorEnd(PHRINFO_HEAD);
    m_bOpen = true;
    return 0;
}

int CDaisyTocAnalyze::EndParseNcc()
{
    CriticalSectionLock hold(m_lock);
    if (m_bOpen) m_model.CloseSecFile();
    m_bOpen = false;
    SetCursorEnd(PHRINFO_HEAD);
    return 0;
}

int CDaisyTocAnalyze::SetHeadingLevel(int level)
{
    CriticalSectionLock hold(m_lock);
    if (m_bOpen && level >= 1 && level <= m_model.GetMaxDepth()) {
        m_iHeadingLevel = level;
        m_wLevelMask = static_cast<WORD>((1u << level) - 1);
    }
    return m_iHeadingLevel;
}

int CDaisyTocAnalyze::GetHeadingLevel(int* level, int* maxDepth)
{
    CriticalSectionLock hold(m_lock);
    if (!m_bOpen) return -1;
    if (level) *level = m_iHeadingLevel;
    if (maxDepth) *maxDepth = m_model.GetMaxDepth();
    return 0;
}

int CDaisyTocAnalyze::SkipLandmarks(int (CSecFileObjectModel::*skip)(CDaisyInformation*, int, WORD, int), int count)
{
    CriticalSectionLock hold(m_lock);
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
    CriticalSectionLock hold(m_lock);
    if (!m_bOpen) return -1;
    CDaisyInformation record;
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
    CriticalSectionLock hold(m_lock);
    if (!m_bOpen) return -1;
    (void)m_model.JumpSpecifiedTocInfo(nullptr, 0, 1);
    SetCursorEnd(PHRINFO_HEAD);
    return 0;
}

int CDaisyTocAnalyze::JumpToTail()
{
    CriticalSectionLock hold(m_lock);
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
    if (phrase->m_dwFlags & PHRINFO_HEAD) return JumpToHead();
    if (phrase->m_dwFlags & PHRINFO_TAIL) return JumpToTail();
    CriticalSectionLock hold(m_lock);
    if (!m_bOpen || phrase->m_dwElementNo == 0 || phrase->m_dwElementNo == kNone) return -1;
    // The cursor's own element, which must still stand where the cursor saw it (a cursor
    // of another book names something else).
    CDaisyInformation record;
    if (m_model.JumpSpecifiedTocInfo(&record, phrase->m_dwElementNo, 0) != static_cast<int>(phrase->m_dwElementNo) ||
        record.m_dwNccPos != phrase->m_dwSectionNo)
        return -1;
    (void)m_model.JumpSpecifiedTocInfo(nullptr, phrase->m_dwElementNo, 1);
    SetCursorFrom(record);
    return 0;
}

int CDaisyTocAnalyze::GetCurPhrase(CPhraseInfo* phrase)
{
    CriticalSectionLock hold(m_lock);
    if (!m_bOpen || !phrase) return -1;
    *phrase = m_phrCursor;
    return 0;
}

int CDaisyTocAnalyze::GetNextPhrase(CPhraseInfo* phrase)
{
    CriticalSectionLock hold(m_lock);
    if (!m_bOpen) return -1;
    CDaisyInformation record;
    const int moved = m_model.SkipElementInfo(&record, 1, 1);
    if (moved != 0 && moved != 1) return -1;
    if (moved == 0) SetCursorEnd(PHRINFO_TAIL);
    else SetCursorFrom(record);
    if (phrase) *phrase = m_phrCursor;
    return moved == 0 ? -2 : 0;
}

int CDaisyTocAnalyze::GetPrevPhrase(CPhraseInfo* phrase)
{
    CriticalSectionLock hold(m_lock);
    if (!m_bOpen) return -1;
    CDaisyInformation record;
    const int moved = m_model.SkipElementInfo(&record, -1, 1);
    if (moved != 0 && moved != -1) return -1;
    if (moved == 0) SetCursorEnd(PHRINFO_HEAD);
    else SetCursorFrom(record);
    if (phrase) *phrase = m_phrCursor;
    return moved == 0 ? -2 : 0;
}

int CDaisyTocAnalyze::GetTitlePhrase(CPhraseInfo*) { return -1; }
int CDaisyTocAnalyze::GetHeadingPhrase(CPhraseInfo*) { return -1; }

int CDaisyTocAnalyze::GetHeadingInfo(IPA_HEADING_INFO* info, CPhraseInfo* phrase)
{
    if (!info || !phrase || !(phrase->m_dwFlags & PHRINFO_SECTION)) return -1;
    CriticalSectionLock hold(m_lock);
    if (!m_bOpen) return -1;
    const DWORD elementNo = phrase->m_dwElementNo;
    if (m_model.JumpSpecifiedTocInfo(&m_infoHeading, elementNo, 0) != static_cast<int>(elementNo) ||
        !(m_infoHeading.m_wFlags & DAISY_ELEMENT_HEADING))
        return -1;
    char text[256];
    if (m_model.GetCharacters(elementNo, text, sizeof text) != 0) text[0] = '\0';
    info->strCaption = text;
    info->dwDuration = 0;
    info->dwStartMills = phrase->m_dwElapsed;
    info->dwPhraseCount = kNone;
    info->dwLevel = m_infoHeading.m_dwLevel;
    return 0;
}

int CDaisyTocAnalyze::GetHeadingInfo(DWORD* current, DWORD* count)
{
    CriticalSectionLock hold(m_lock);
    return m_bOpen ? m_model.GetHeadingInfo(current, count) : -1;
}

int CDaisyTocAnalyze::GetCurHeadingLevel(DWORD* level)
{
    CriticalSectionLock hold(m_lock);
    if (!m_bOpen || !level) return -1;
    (void)m_model.SkipHeading(&m_infoHeading, 0, 0, 0);  // names the heading, moves nothing
    const bool onHeading = m_infoHeading.m_dwElementNo != 0 && m_infoHeading.m_dwElementNo != kNone;
    *level = onHeading ? m_infoHeading.m_dwLevel : 0;
    return 0;
}

int CDaisyTocAnalyze::GetPageInfo(DWORD* current, DWORD* maxPage, DWORD* front, DWORD* special, DWORD* count)
{
    CriticalSectionLock hold(m_lock);
    return m_bOpen ? m_model.GetPageInfo(current, maxPage, front, special, count) : -1;
}

int CDaisyTocAnalyze::CheckExistPage(DWORD page, int* exists)
{
    CriticalSectionLock hold(m_lock);
    if (!m_bOpen || !exists) return -1;
    *exists = m_model.CheckExistPage(page);
    return 0;
}

int CDaisyTocAnalyze::GetTimeInfo(DWORD*, DWORD*, DWORD*, DWORD*) { return -1; }

int CDaisyTocAnalyze::GetVolumeInfo(int* volume, int* volumes)
{
    CriticalSectionLock hold(m_lock);
    return m_bOpen ? m_model.GetVolumeInfo(volume, volumes) : -1;
}

int CDaisyTocAnalyze::GetTitleInfo(const char*, IPA_TITLE_INFO*) { return -1; }

int CDaisyTocAnalyze::GetTitleInfo(IPA_TITLE_INFO* info)
{
    CriticalSectionLock hold(m_lock);
    return m_bOpen ? m_model.GetTitleInfo(info) : -1;
}

const char* CDaisyTocAnalyze::GetCharacters(CPhraseInfo* phrase)
{
    CriticalSectionLock hold(m_lock);
    if (!m_bOpen) return nullptr;
    const CPhraseInfo& of = phrase ? *phrase : m_phrCursor;
    m_szText[0] = '\0';
    if (!(of.m_dwFlags & PHRINFO_ENDS_MASK) &&
        m_model.GetCharacters(of.m_dwElementNo, m_szText, sizeof m_szText) != 0)
        m_szText[0] = '\0';
    return m_szText;
}

int CDaisyTocAnalyze::GetPhraseAbsolutePos(CPhraseInfo* phrase, IPA_PHRASE_ABS_POS* pos)
{
    if (!phrase || !pos) return -1;
    if (phrase->m_dwFlags & PHRINFO_ENDS_MASK) {
        const DWORD end = (phrase->m_dwFlags & PHRINFO_HEAD) ? 0 : kNone;
        pos->dwSectionPos = pos->dwPhrasePos = end;
        return 0;
    }
    CriticalSectionLock hold(m_lock);
    if (!m_bOpen) return -1;
    pos->dwSectionPos = phrase->m_dwElementNo;
    pos->dwPhrasePos = 0;
    return 0;
}

int CDaisyTocAnalyze::GetNccCreatationFileTime(DWORD* high, DWORD* low)
{
    CriticalSectionLock hold(m_lock);
    if (!m_bOpen) return -1;
    return m_model.GetNccCreatationFileTime(high, low);
}

int CDaisyTocAnalyze::GetGroupInfo(DWORD* count)
{
    CriticalSectionLock hold(m_lock);
    if (!m_bOpen || !count) return -1;
    *count = m_model.GetGroupCount();
    return 0;
}
