/*
 * Answers questions about a book's headings, pages, volumes and phrases by handing most of them to
 * m_model, with m_lock held around each use of it after construction. m_bOpen gates those queries:
 * while it is false they give -1, false or a null text and the model is not asked. The lock also
 * guards the phrase cursor, the heading level with its mask, and the one text buffer that
 * GetCharacters fills.
 */
#include "lib/daisy/CNccAnalyzeBase.h"

using kelm::platform::CriticalSectionGuard;

CNccAnalyzeBase::CNccAnalyzeBase(CSecFileObjectModel::AudioCheckCallback callback, void* user, int headingLevel)
    : m_model(callback, user)
{
    InitializeCriticalSection(&m_lock);
    m_phrCursor.m_dwFlags = PHRINFO_HEAD;
    SetLevelInForce(headingLevel);
    // Without a builder every opening fails (the model answers NCC_MODEL_NO_THREAD).
    (void)m_model.InitSecFileObjectModel();
}

// Takes no lock, so no other thread may still be inside a method when the object goes.
CNccAnalyzeBase::~CNccAnalyzeBase()
{
    m_model.ReleaseSecFileObjectModel();
    DeleteCriticalSection(&m_lock);
}

// Takes no lock itself: SetHeadingLevel calls it with m_lock held, and the constructor before
// anyone else can have the object.
void CNccAnalyzeBase::SetLevelInForce(int level) noexcept
{
    m_iHeadingLevel = level;
    // One bit per level from 1 to the one in force: level 3 gives (1 << 3) - 1 = 7, bits 0 to 2. A
    // level below 1 gives an empty mask.
    m_wLevelMask = level >= 1 ? static_cast<WORD>((1u << level) - 1) : 0;
}

int CNccAnalyzeBase::SetHeadingLevel(int level)
{
    CriticalSectionGuard hold(m_lock);
    // A level outside 1 to the book's depth changes nothing; the caller learns this by comparing
    // the returned level with the one it asked for.
    if (m_bOpen && level >= 1 && level <= m_model.GetMaxDepth()) SetLevelInForce(level);
    return m_iHeadingLevel;
}

int CNccAnalyzeBase::GetHeadingLevel(int* level, int* maxDepth)
{
    CriticalSectionGuard hold(m_lock);
    if (!m_bOpen) return -1;
    if (level) *level = m_iHeadingLevel;
    if (maxDepth) *maxDepth = m_model.GetMaxDepth();
    return 0;
}

int CNccAnalyzeBase::GetHeadingInfo(IPA_HEADING_INFO* info, CPhraseInfo* phrase)
{
    if (!info || !phrase) return -1;
    CriticalSectionGuard hold(m_lock);
    return m_bOpen ? m_model.DescribeHeading(*phrase, info) : -1;
}

int CNccAnalyzeBase::GetHeadingInfo(DWORD* current, DWORD* count)
{
    CriticalSectionGuard hold(m_lock);
    return m_bOpen ? m_model.GetHeadingInfo(current, count) : -1;
}

int CNccAnalyzeBase::GetCurHeadingLevel(DWORD* level)
{
    CriticalSectionGuard hold(m_lock);
    if (!m_bOpen || !level) return -1;
    *level = m_model.GetCurHeadingLevel();
    return 0;
}

int CNccAnalyzeBase::GetPageInfo(DWORD* current, DWORD* maxPage, DWORD* front, DWORD* special, DWORD* count)
{
    CriticalSectionGuard hold(m_lock);
    return m_bOpen ? m_model.GetPageInfo(current, maxPage, front, special, count) : -1;
}

int CNccAnalyzeBase::CheckExistPage(DWORD page, int* exists)
{
    CriticalSectionGuard hold(m_lock);
    if (!m_bOpen || !exists) return -1;
    *exists = m_model.CheckExistPage(page);
    return 0;
}

bool CNccAnalyzeBase::IsHtmlNcc()
{
    CriticalSectionGuard hold(m_lock);
    return m_bOpen && m_model.GetBookInformation().IsHtml();
}

int CNccAnalyzeBase::GetVolumeInfo(int* volume, int* volumes)
{
    CriticalSectionGuard hold(m_lock);
    return m_bOpen ? m_model.GetVolumeInfo(volume, volumes) : -1;
}

int CNccAnalyzeBase::GetTitleInfo(IPA_TITLE_INFO* info)
{
    CriticalSectionGuard hold(m_lock);
    return m_bOpen ? m_model.GetTitleInfo(info) : -1;
}

const char* CNccAnalyzeBase::GetCharacters(CPhraseInfo* phrase)
{
    CriticalSectionGuard hold(m_lock);
    if (!m_bOpen) return nullptr;
    const CPhraseInfo& of = phrase ? *phrase : m_phrCursor;
    m_szText[0] = '\0';
    // Element 0 is no element: a DAISY cursor before the first element's entry.
    if (!(of.m_dwFlags & PHRINFO_ENDS_MASK) && of.m_dwElementNo != 0 &&
        m_model.GetCharacters(of.m_dwElementNo, m_szText, sizeof m_szText) != 0)
        m_szText[0] = '\0';
    // This is the shared buffer, not a copy: the next call overwrites it, and the lock no longer
    // protects it after the return. An empty text means an end position, element 0 or a failed
    // lookup; null means no open book.
    return m_szText;
}

int CNccAnalyzeBase::GetPhraseAbsolutePos(CPhraseInfo* phrase, IPA_PHRASE_ABS_POS* pos)
{
    if (!phrase || !pos) return -1;
    // An end position is answered from the flags alone, so it succeeds even with no open book: 0
    // for both numbers at the head, 0xFFFFFFFF at the other end.
    if (phrase->m_dwFlags & PHRINFO_ENDS_MASK) {
        const DWORD end = (phrase->m_dwFlags & PHRINFO_HEAD) ? 0 : 0xFFFFFFFF;
        pos->dwSectionPos = pos->dwPhrasePos = end;
        return 0;
    }
    CriticalSectionGuard hold(m_lock);
    if (!m_bOpen) return -1;
    pos->dwSectionPos = phrase->m_dwElementNo;
    pos->dwPhrasePos = phrase->m_dwPhraseNo;
    return 0;
}

int CNccAnalyzeBase::GetNccCreatationFileTime(DWORD* high, DWORD* low)
{
    CriticalSectionGuard hold(m_lock);
    // Cleared before the open check, so a caller that ignores the -1 reads zeros.
    if (high) *high = 0;
    if (low) *low = 0;
    return m_bOpen ? m_model.GetNccCreatationFileTime(high, low) : -1;
}

int CNccAnalyzeBase::GetGroupInfo(DWORD* count)
{
    CriticalSectionGuard hold(m_lock);
    if (!m_bOpen || !count) return -1;
    *count = m_model.GetGroupCount();
    return 0;
}

int CNccAnalyzeBase::GetCurPhrase(CPhraseInfo* phrase)
{
    CriticalSectionGuard hold(m_lock);
    if (!m_bOpen || !phrase) return -1;
    *phrase = m_phrCursor;
    return 0;
}
