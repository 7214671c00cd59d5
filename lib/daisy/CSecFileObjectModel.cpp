#include "lib/daisy/CSecFileObjectModel.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <new>
#include <system_error>

#include "lib/book/CKELMMLReader.h"
#include "lib/daisy/CNccFileAnalyze.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"

using kelm::platform::CriticalSectionGuard;

// NOTES ON THE DESIGN OF THE BUILDER
//
// (1) The list is built only by the builder thread and only inside OpenSecFile, which holds
//     the model's lock until the build has ended. So no caller operation ever sees a list
//     being built, and CloseSecFile (which also needs the lock) frees nothing the builder
//     still uses.
// (2) The builder never changes an element once it is linked: it reads one element ahead,
//     so the last element gets its "last" mark before it is linked. Callers, who change
//     elements (details, audio state), thus never race with it.
// (3) The builder has a file handle of its own: the callers' reader and the builder's
//     reader never share a file position.
// (4) A build stops at the next element when CloseSecFile raises the close generation,
//     when the cancel flag is set or when the model is released; OpenSecFile then returns
//     NCC_MODEL_BUILD_STOPPED. Every build ends: at the body's end, at a reader error, at
//     a stop, or when the pool of kMaxElements elements is used up.
// (5) The counters are atomics of this model: other models in the process, and readers
//     on other threads, never disturb them.

namespace {

constexpr DWORD kNone = 0xFFFFFFFF;
constexpr BYTE kPosHead = 0;     // before the first element
constexpr BYTE kPosTail = 1;     // after the last element
constexpr BYTE kPosElement = 2;  // on the current element

bool IsHeading(const CDaisyElement* e) noexcept { return (e->m_wFlags & DAISY_ELEMENT_HEADING) != 0; }
bool IsGroup(const CDaisyElement* e) noexcept { return (e->m_wFlags & DAISY_ELEMENT_GROUP) != 0; }
bool IsPage(const CDaisyElement* e) noexcept { return (e->m_wFlags & DAISY_ELEMENT_PAGE_ANY) != 0; }
bool HasRel(const CDaisyElement* e) noexcept { return (e->m_byState & DAISY_STATE_REL) != 0; }

// A page number one can look a page up by: "no number" (-1) and unreadable readings
// (-30, or a minus sign in the text) are none.
bool IsPageNumber(DWORD number) noexcept { return number < 0x80000000u; }

CDaisyElement* AsDaisy(CBookElement* element) noexcept { return static_cast<CDaisyElement*>(element); }

template <typename T>
void RaiseTo(std::atomic<T>& value, T candidate) noexcept
{
    // One writer (the builder), so a plain load and store cannot lose a rise.
    if (candidate > value.load()) value.store(candidate);
}

constexpr kelm::platform::TraceTag kTrace("@NCC model");

// The cursor kind (PHRINFO_*) of an element's kind flags; script elements and note spans
// (which are no pages) are "another marked element". 0 for no known kind.
DWORD DaisyElementCursorFlags(WORD kind) noexcept
{
    if (kind & DAISY_ELEMENT_HEADING) return PHRINFO_SECTION;
    if (kind & DAISY_ELEMENT_PAGE_NORMAL) return PHRINFO_PAGE_NORMAL;
    if (kind & DAISY_ELEMENT_PAGE_FRONT) return PHRINFO_PAGE_FRONT;
    if (kind & DAISY_ELEMENT_PAGE_SPECIAL) return PHRINFO_PAGE_SPECIAL;
    if (kind & DAISY_ELEMENT_GROUP) return PHRINFO_GROUP;
    if (kind & (DAISY_ELEMENT_OTHER | DAISY_ELEMENT_NOTE_ANY)) return PHRINFO_OTHER_MARK;
    return 0;
}

}  // namespace

void DaisyElementCursor(CPhraseInfo& cursor, const CDaisyInformation& element)
{
    const WORD kind = static_cast<WORD>(element.m_wFlags & ~(DAISY_ELEMENT_FIRST | DAISY_ELEMENT_LAST));
    cursor.Delete();
    cursor.SetFilePath(element.m_szFragment);
    cursor.m_dwFlags = DaisyElementCursorFlags(kind);
    cursor.m_dwElementNo = element.m_dwElementNo;
    cursor.m_dwSectionNo = element.m_dwNccPos;
    if (kind & DAISY_ELEMENT_HEADING) cursor.m_wHeadingLevel = static_cast<WORD>(element.m_dwLevel);
    if ((kind & DAISY_ELEMENT_PAGE_NORMAL) && IsPageNumber(element.m_dwOrdinal))
        cursor.m_wPageNo = static_cast<WORD>(element.m_dwOrdinal);
}

CSecFileObjectModel::CSecFileObjectModel() : CSecFileObjectModel(nullptr, nullptr) {}

CSecFileObjectModel::CSecFileObjectModel(AudioCheckCallback callback, void* user)
    : m_pReader(std::make_unique<CNccFileAnalyze>()),
      m_pBuildReader(std::make_unique<CNccFileAnalyze>()),
      m_pCallback(callback),
      m_pCallbackUser(user)
{
    InitializeCriticalSection(&m_lock);
}

CSecFileObjectModel::~CSecFileObjectModel()
{
    ReleaseSecFileObjectModel();
    DeleteCriticalSection(&m_lock);
}

int CSecFileObjectModel::InitSecFileObjectModel()
{
    if (m_builder.joinable()) return 0;
    {
        std::lock_guard<std::mutex> hold(m_buildMutex);
        m_bQuit = false;
        m_buildPhase = BuildPhase::Waiting;
    }
    try {
        m_builder = std::thread(&CSecFileObjectModel::BuilderMain, this);
    } catch (const std::system_error&) {
        ReleaseSecFileObjectModel();
        return NCC_MODEL_NO_THREAD;
    }
    return 0;
}

void CSecFileObjectModel::ReleaseSecFileObjectModel()
{
    SetCancelFlg(1);
    m_bQuit = true;
    m_uCloseGeneration.fetch_add(1);
    {
        std::lock_guard<std::mutex> hold(m_buildMutex);
        m_buildChanged.notify_all();
    }
    if (m_builder.joinable()) m_builder.join();
    CriticalSectionGuard hold(m_lock);
    CloseLocked();
}

int CSecFileObjectModel::OpenSecFile(const char* path, int build)
{
    // Taken before the lock: a CloseSecFile that comes while this open waits for the lock
    // or builds stops the build (see note 4).
    const unsigned generation = m_uCloseGeneration.load();
    CriticalSectionGuard hold(m_lock);
    CloseLocked();
    if (!path || !*path) return -1;

    m_strNccFolder = CString(kelm::platform::FolderOfPath(path));
    m_hFile = CKELMMLReader::CreateFileA(path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
    if (m_hFile == INVALID_HANDLE_VALUE) {
        CloseLocked();
        return -1;
    }
    int status = m_pReader->StartAnalyze(m_hFile, 0, 0);
    if (status == 0) status = m_pReader->GetBookInformation(m_hFile, &m_bookInfo);
    if (status != 0) {
        CloseLocked();
        return status;
    }
    if (m_bookInfo.m_dwMaxPageNormal != 0 || m_bookInfo.m_dwPageNormal == 0) {
        m_dwMaxPageNo = m_bookInfo.m_dwMaxPageNormal;
        m_blMaxPageFixFlg = 1;
    }
    if (!build) return 0;

    m_hBuildFile = CKELMMLReader::CreateFileA(path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
    if (m_hBuildFile == INVALID_HANDLE_VALUE) {
        CloseLocked();
        return -1;
    }
    {
        std::unique_lock<std::mutex> control(m_buildMutex);
        if (!m_builder.joinable() || m_bQuit) {
            status = NCC_MODEL_NO_THREAD;
        } else {
            m_uBuildGeneration = generation;
            m_buildPhase = BuildPhase::Requested;
            m_buildChanged.notify_all();
            m_buildChanged.wait(control, [this] { return m_buildPhase == BuildPhase::Waiting; });
            status = m_iBuildResult;
        }
    }
    if (status != 0) {
        kTrace("the element list could not be built (%d); the file is closed", status);
        CloseLocked();
        return status;
    }
    return 0;
}

void CSecFileObjectModel::CloseSecFile()
{
    m_uCloseGeneration.fetch_add(1);  // stops a build running now (note 4)
    CriticalSectionGuard hold(m_lock);
    CloseLocked();
}

void CSecFileObjectModel::CloseLocked()
{
    {
        // Idle by note 1 already; waiting costs nothing and keeps the frees below safe.
        std::unique_lock<std::mutex> control(m_buildMutex);
        m_buildChanged.wait(control, [this] { return m_buildPhase == BuildPhase::Waiting; });
    }
    for (HANDLE* file : {&m_hFile, &m_hBuildFile}) {
        if (*file != INVALID_HANDLE_VALUE) CKELMMLReader::CloseHandle(*file);
        *file = INVALID_HANDLE_VALUE;
    }
    m_listElements.RemoveAll(0);  // pooled elements: freed with their blocks
    for (auto& block : m_blocks) block.reset();
    m_dwPoolUsed = 0;
    SetPosition(kPosHead, nullptr);
    m_bookInfo.Init();
    m_strNccFolder.Empty();
    ResetCounters();
}

void CSecFileObjectModel::ResetCounters() noexcept
{
    m_dwMaxPageNo = kNone;
    m_blMaxPageFixFlg = 0;
    m_dwRealMaxPageNo = 0;
    m_iMaxDepth = 0;
    m_dwSectionCount = 0;
    m_dwGroupCount = 0;
}

// ---------------------------------------------------------------------------------------
// The builder.

void CSecFileObjectModel::BuilderMain()
{
    std::unique_lock<std::mutex> control(m_buildMutex);
    while (true) {
        m_buildChanged.wait(control, [this] { return m_bQuit.load() || m_buildPhase == BuildPhase::Requested; });
        if (m_buildPhase == BuildPhase::Requested) {
            // Served even when quitting (it then stops at once), so no opener waits for ever.
            m_buildPhase = BuildPhase::Running;
            const unsigned generation = m_uBuildGeneration;
            control.unlock();
            int result = NCC_MODEL_NO_MEMORY;
            try {
                result = BuildList(generation);
            } catch (...) {
                // Exceptions never leave the thread; what the reader could throw is memory.
            }
            control.lock();
            m_iBuildResult = result;
            m_buildPhase = BuildPhase::Waiting;
            m_buildChanged.notify_all();
            continue;
        }
        if (m_bQuit) return;
    }
}

bool CSecFileObjectModel::StopRequested(unsigned generation) const noexcept
{
    return m_bQuit.load() || GetCancelFlg() != 0 || m_uCloseGeneration.load() != generation;
}

int CSecFileObjectModel::BuildList(unsigned generation)
{
    if (const int status = m_pBuildReader->StartAnalyze(m_hBuildFile, 0, 0); status != 0) return status;
    CDaisyElement* pending = nullptr;  // read, numbered, not linked yet (note 2)
    DWORD headings = 0;
    while (true) {
        if (StopRequested(generation)) return NCC_MODEL_BUILD_STOPPED;
        CDaisyElement read;
        const int status = m_pBuildReader->GetNextElement(m_hBuildFile, &read);
        if (status == 1) {
            if (pending) {
                pending->m_wFlags |= DAISY_ELEMENT_LAST;
                LinkElement(pending);
            }
            return 0;
        }
        if (status != 0) {
            kTrace("the reader failed after %u elements", static_cast<unsigned>(m_dwPoolUsed));
            return status;
        }
        if (m_dwPoolUsed >= kMaxElements) {
            kTrace("more than %u elements; the list is not built", static_cast<unsigned>(kMaxElements));
            return NCC_MODEL_TOO_MANY_ELEMENTS;
        }
        CDaisyElement* element = TakePoolElement();
        if (!element) return NCC_MODEL_NO_MEMORY;
        *element = read;  // `read` has no links
        element->m_dwElementNo = m_dwPoolUsed;
        if (element->m_dwElementNo == 1) element->m_wFlags |= DAISY_ELEMENT_FIRST;
        if (IsHeading(element)) element->m_dwOrdinal = ++headings;
        if (pending) LinkElement(pending);
        pending = element;
    }
}

CDaisyElement* CSecFileObjectModel::TakePoolElement()
{
    const DWORD block = m_dwPoolUsed / kBlockElements;
    assert(block < kMaxBlocks && "the pool limit is checked before taking");
    if (!m_blocks[block]) {
        m_blocks[block].reset(new (std::nothrow) CDaisyElement[kBlockElements]);
        if (!m_blocks[block]) return nullptr;
    }
    CDaisyElement* element = &m_blocks[block][m_dwPoolUsed % kBlockElements];
    ++m_dwPoolUsed;
    return element;
}

void CSecFileObjectModel::LinkElement(CDaisyElement* element)
{
    if (IsHeading(element)) {
        m_listElements.AddHeadingTail(element);
        if (element->m_byLevel >= 1 && element->m_byLevel <= 6) RaiseTo(m_iMaxDepth, int(element->m_byLevel));
        m_dwSectionCount.fetch_add(1);
    } else if (IsPage(element)) {
        m_listElements.AddPageTail(element);
        if (IsPageNumber(element->m_dwOrdinal)) RaiseTo(m_dwRealMaxPageNo, element->m_dwOrdinal);
    } else {
        // Groups, script elements and note spans: in the list, in no chain.
        m_listElements.AddListTail(element);
        if (IsGroup(element)) m_dwGroupCount.fetch_add(1);
    }
}

// ---------------------------------------------------------------------------------------
// Lookups (lock held).

CDaisyElement* CSecFileObjectModel::ElementAt(DWORD elementNo)
{
    // Elements are taken from the pool in file order, so number n is pool slot n - 1.
    if (elementNo == 0 || elementNo > static_cast<DWORD>(m_listElements.GetListCount())) return nullptr;
    CDaisyElement* element = &m_blocks[(elementNo - 1) / kBlockElements][(elementNo - 1) % kBlockElements];
    assert(element->m_dwElementNo == elementNo && "pool slots follow file order");
    return element;
}

CDaisyElement* CSecFileObjectModel::Next(CDaisyElement* e) { return AsDaisy(m_listElements.GetNextList(e)); }
CDaisyElement* CSecFileObjectModel::Prev(CDaisyElement* e) { return AsDaisy(m_listElements.GetPrevList(e)); }
CDaisyElement* CSecFileObjectModel::NextInChain(CDaisyElement* e) { return AsDaisy(m_listElements.GetNextElement(e)); }
CDaisyElement* CSecFileObjectModel::PrevInChain(CDaisyElement* e) { return AsDaisy(m_listElements.GetPrevElement(e)); }

CDaisyElement* CSecFileObjectModel::HeadingAtOrBefore(CDaisyElement* element)
{
    while (element && !IsHeading(element)) element = Prev(element);
    return element;
}

CDaisyElement* CSecFileObjectModel::PageAtOrBefore(CDaisyElement* element)
{
    while (element && !IsPage(element)) element = Prev(element);
    return element;
}

bool CSecFileObjectModel::IsLandmark(Landmark landmark, const CDaisyElement* e) noexcept
{
    switch (landmark) {
    case Landmark::Heading:
        return IsHeading(e);
    case Landmark::Group:
        return IsGroup(e) || IsHeading(e);  // a group skip stops at headings too
    case Landmark::Page:
        return IsPage(e);
    }
    return false;
}

bool CSecFileObjectModel::IsVisibleHeading(const CDaisyElement* heading, WORD mask) const noexcept
{
    return mask == 0 || CheckMaskLevel(mask, heading->m_byLevel) != 0;
}

CDaisyElement* CSecFileObjectModel::VisibleHeadingAtOrAfter(CDaisyElement* heading, WORD mask)
{
    while (heading && !IsVisibleHeading(heading, mask)) heading = NextInChain(heading);
    return heading;
}

CDaisyElement* CSecFileObjectModel::FirstPageNumbered(DWORD pageNo)
{
    if (!IsPageNumber(pageNo)) return nullptr;
    CDaisyElement* page = AsDaisy(m_listElements.GetPageHead());
    while (page && page->m_dwOrdinal != pageNo) page = NextInChain(page);
    return page;
}

void CSecFileObjectModel::SetPosition(BYTE state, CDaisyElement* element) noexcept
{
    m_cPosState = element ? kPosElement : state;
    m_pCurrent = element;
}

int CSecFileObjectModel::Describe(CDaisyInformation* info, CDaisyElement* element)
{
    if (!info) return 0;
    info->Init();
    // Settles the element's link positions and rel bit, and fills the texts.
    const int status = m_pReader->GetElementInformation(m_hFile, element, info);
    info->m_wFlags = element->m_wFlags;
    info->m_dwElementNo = element->m_dwElementNo;
    info->m_dwNccPos = element->m_dwNccPos;
    info->m_dwPhraseFileOffset = element->m_dwPhraseFileOffset;
    info->m_dwElapsed = element->m_dwElapsed;
    info->m_dwOrdinal = element->m_dwOrdinal;
    info->m_dwLevel = (element->m_wFlags & (DAISY_ELEMENT_HEADING | DAISY_ELEMENT_GROUP)) ? element->m_byLevel
                                                                                          : element->m_wFlags;
    info->m_byState = element->m_byState;
    return status;
}

void CSecFileObjectModel::ReachMarker(CDaisyInformation* info, BYTE state, int move)
{
    DescribeMarker(info, state);
    if (move) SetPosition(state, nullptr);
}

void CSecFileObjectModel::DescribeMarker(CDaisyInformation* info, BYTE state)
{
    if (!info) return;
    info->Init();
    if (state == kPosTail) {
        info->m_wFlags = DAISY_ELEMENT_LAST;
        info->m_dwElementNo = kNone;
        info->m_dwElapsed = m_bookInfo.m_dwTotalTime;
        info->m_dwOrdinal = kNone;
    } else {
        info->m_wFlags = DAISY_ELEMENT_FIRST;
        info->m_dwElementNo = 0;
        info->m_dwElapsed = 0;
    }
}

// ---------------------------------------------------------------------------------------
// Navigation.

int CSecFileObjectModel::JumpSpecifiedTocInfo(CDaisyInformation* info, DWORD elementNo, int move)
{
    CriticalSectionGuard hold(m_lock);
    const DWORD count = static_cast<DWORD>(m_listElements.GetListCount());
    BYTE end = kPosHead;
    int result = 0;
    if (elementNo == kNone) {
        end = kPosTail;
        result = -1;
    } else if (elementNo != 0 && count != 0) {
        if (CDaisyElement* element = ElementAt(elementNo)) {
            if (Describe(info, element) != 0) return NCC_MODEL_NO_DETAILS;
            if (move) SetPosition(kPosElement, element);
            return static_cast<int>(elementNo);
        }
        end = kPosTail;
        result = static_cast<int>(std::min<DWORD>(elementNo, INT_MAX));
    }
    ReachMarker(info, end, move);
    return result;
}

int CSecFileObjectModel::JumpToEffectiveElement(CDaisyInformation* info, WORD mask, int forward, int move)
{
    CriticalSectionGuard hold(m_lock);
    // Whether an element has a rel link is known once its details are read.
    auto hasRel = [this](CDaisyElement* element) {
        if (element->m_dwLinkFilePos == kNone) (void)m_pReader->GetElementInformation(m_hFile, element, nullptr);
        return HasRel(element);
    };
    CDaisyElement* found = nullptr;
    if (forward) {
        CDaisyElement* first = AsDaisy(m_listElements.GetListHead());
        if (!first) return -1;
        for (CDaisyElement* e = Next(first); e && !found; e = Next(e))
            if (!hasRel(e)) found = e;
        // The first element (the title) carries audio of its own unless the elements
        // right after it lead elsewhere through rel links.
        if (!found || found == Next(first)) found = first;
        if (mask) {
            CDaisyElement* heading = HeadingAtOrBefore(found);
            if (heading && !IsVisibleHeading(heading, mask)) {
                heading = VisibleHeadingAtOrAfter(heading, mask);
                if (!heading) return -1;
                if (!hasRel(heading)) found = heading;
            }
        }
    } else {
        CDaisyElement* e = AsDaisy(m_listElements.GetListTail());
        while (e) {
            while (e && hasRel(e)) e = Prev(e);
            if (!e) break;
            CDaisyElement* heading = mask ? HeadingAtOrBefore(e) : nullptr;
            if (!heading || IsVisibleHeading(heading, mask)) {
                found = e;
                break;
            }
            e = Prev(heading);
        }
        if (!found) return -1;
    }
    (void)Describe(info, found);
    if (move) SetPosition(kPosElement, found);
    return static_cast<int>(found->m_dwElementNo);
}

int CSecFileObjectModel::SetSpecifiedTocInfo(const CDaisyInformation* info, DWORD elementNo)
{
    CriticalSectionGuard hold(m_lock);
    CDaisyElement* element = ElementAt(elementNo);
    if (!element || !info) return 0;
    if (info->m_dwPhraseFileOffset != kNone) element->m_dwPhraseFileOffset = info->m_dwPhraseFileOffset;
    if (info->m_dwElapsed != kNone) element->m_dwElapsed = info->m_dwElapsed;
    element->m_byState = info->m_byState;
    return static_cast<int>(elementNo);
}

int CSecFileObjectModel::CheckMaskLevel(WORD mask, int level) noexcept
{
    const int bit = level <= 1 ? 0 : level <= 5 ? level - 1 : 5;
    return (mask >> bit) & 1;
}

int CSecFileObjectModel::CheckMaskLevel(const CDaisyInformation* info, WORD mask)
{
    CriticalSectionGuard hold(m_lock);
    return info ? CheckMaskLevel(ElementAt(info->m_dwElementNo), mask) : 0;
}

int CSecFileObjectModel::CheckMaskLevel(CDaisyElement* element, WORD mask)
{
    CriticalSectionGuard hold(m_lock);
    const CDaisyElement* heading = HeadingAtOrBefore(element);
    return heading ? CheckMaskLevel(mask, heading->m_byLevel) : 0;
}

CSecFileObjectModel::Walk CSecFileObjectModel::WalkLandmarks(Landmark landmark, int count, WORD mask)
{
    assert(count != 0);
    const bool forward = count > 0;
    // Headings, and pages when every level is visible, are walked along their chain; the
    // rest along the list, keeping track of the heading each element lies under.
    const bool alongChain = landmark == Landmark::Heading || (landmark == Landmark::Page && mask == 0);
    auto isLandmark = [landmark](const CDaisyElement* e) { return IsLandmark(landmark, e); };
    auto step = [&](CDaisyElement* e) {
        if (alongChain) return forward ? NextInChain(e) : PrevInChain(e);
        return forward ? Next(e) : Prev(e);
    };
    auto end = [&]() {
        CBookElement* e = nullptr;
        if (!alongChain) e = forward ? m_listElements.GetListHead() : m_listElements.GetListTail();
        else if (landmark == Landmark::Heading) e = forward ? m_listElements.GetHeadingHead() : m_listElements.GetHeadingTail();
        else e = forward ? m_listElements.GetPageHead() : m_listElements.GetPageTail();
        return AsDaisy(e);
    };

    Walk walk;
    CDaisyElement* e = nullptr;
    if (m_cPosState == kPosHead || m_cPosState == kPosTail) {
        // From the head only forward, from the tail only backward, and the first landmark
        // in that direction counts.
        if (forward == (m_cPosState == kPosTail)) {
            walk.ranOff = true;
            return walk;
        }
        e = end();
    } else {
        // The landmark at or before the current element is where the walk starts; it does
        // not count.
        CDaisyElement* anchor = m_pCurrent;
        while (anchor && !isLandmark(anchor)) anchor = Prev(anchor);
        if (anchor) e = step(anchor);
        else if (forward) e = alongChain ? end() : Next(m_pCurrent);
    }

    const bool trackSections = mask != 0 && !alongChain;
    CDaisyElement* section = (trackSections && e) ? HeadingAtOrBefore(e) : nullptr;
    CDaisyElement* audibleHeading = nullptr;  // backward page walks with a mask
    for (; e; e = step(e)) {
        if (trackSections && forward && IsHeading(e)) section = e;
        const bool sectionVisible = !section || IsVisibleHeading(section, mask);
        bool counts = false;
        CDaisyElement* landing = e;
        switch (landmark) {
        case Landmark::Heading:
            counts = IsVisibleHeading(e, mask);
            break;
        case Landmark::Group:
            counts = IsHeading(e) ? IsVisibleHeading(e, mask) : sectionVisible;
            break;
        case Landmark::Page:
            if (!forward && trackSections && IsHeading(e) && IsVisibleHeading(e, mask)) {
                if (!(e->m_byState & DAISY_STATE_AUDIO_SETTLED) && m_pCallback)
                    (void)m_pCallback(e->m_dwElementNo, m_pCallbackUser);
                if (e->m_byState & DAISY_STATE_AUDIO) audibleHeading = e;
            }
            if (IsPage(e)) {
                if (sectionVisible) {
                    counts = true;
                    audibleHeading = nullptr;
                } else if (audibleHeading) {
                    // Hidden pages before a visible heading with audio: the skip lands on
                    // that heading, so its audio is not passed over.
                    counts = true;
                    landing = audibleHeading;
                    audibleHeading = nullptr;
                }
            }
            break;
        }
        if (counts && isLandmark(e)) {
            walk.steps += forward ? 1 : -1;
            walk.reached = landing;
            if (walk.steps == count) return walk;
        }
        if (trackSections && !forward && IsHeading(e)) section = PrevInChain(e);
    }
    walk.ranOff = true;
    return walk;
}

int CSecFileObjectModel::FinishSkip(CDaisyInformation* info, const Walk& walk, int count, int move)
{
    if (walk.ranOff) {
        ReachMarker(info, count > 0 ? kPosTail : kPosHead, move);
        return walk.steps;
    }
    // A landmark whose link cannot be read is still reached; its texts stay empty.
    (void)Describe(info, walk.reached);
    if (move) SetPosition(kPosElement, walk.reached);
    return walk.steps;
}

int CSecFileObjectModel::Skip(Landmark landmark, CDaisyInformation* info, int count, WORD mask, int move)
{
    CriticalSectionGuard hold(m_lock);
    if (m_listElements.GetListCount() == 0) {
        DescribeMarker(info, m_cPosState);
        return 0;
    }
    if (count != 0) return FinishSkip(info, WalkLandmarks(landmark, count, mask), count, move);

    // count 0: the landmark at or before the position (at the tail the last one).
    CDaisyElement* e = m_cPosState == kPosTail ? AsDaisy(m_listElements.GetListTail()) : m_pCurrent;
    while (e && !IsLandmark(landmark, e)) e = Prev(e);
    if (!e) {
        DescribeMarker(info, m_cPosState == kPosTail ? kPosTail : kPosHead);
        return 0;
    }
    (void)Describe(info, e);
    if (move) SetPosition(kPosElement, e);
    return 0;
}

int CSecFileObjectModel::SkipHeading(CDaisyInformation* info, int count, WORD mask, int move)
{
    return Skip(Landmark::Heading, info, count, mask, move);
}

int CSecFileObjectModel::SkipGroup(CDaisyInformation* info, int count, WORD mask, int move)
{
    return Skip(Landmark::Group, info, count, mask, move);
}

int CSecFileObjectModel::SkipPage(CDaisyInformation* info, int count, WORD mask, int move)
{
    return Skip(Landmark::Page, info, count, mask, move);
}

int CSecFileObjectModel::StepPositions(int count, CDaisyElement*& target, BYTE& state)
{
    // Positions: 0 the head, 1..n the elements, n + 1 the tail.
    const int64_t last = int64_t(m_listElements.GetListCount()) + 1;
    const int64_t from = m_cPosState == kPosHead ? 0 : m_cPosState == kPosTail ? last : int64_t(m_pCurrent->m_dwElementNo);
    const int64_t to = std::clamp<int64_t>(from + count, 0, last);
    state = to == 0 ? kPosHead : to == last ? kPosTail : kPosElement;
    target = state == kPosElement ? ElementAt(static_cast<DWORD>(to)) : nullptr;
    return static_cast<int>(to - from);
}

int CSecFileObjectModel::SkipElementInfo(CDaisyInformation* info, int count, int move)
{
    CriticalSectionGuard hold(m_lock);
    CDaisyElement* target = nullptr;
    BYTE state = kPosHead;
    const int steps = StepPositions(count, target, state);
    if (target) (void)Describe(info, target);
    else DescribeMarker(info, state);
    if (move) SetPosition(state, target);
    return steps;
}

int CSecFileObjectModel::SkipCurElement(int count)
{
    CriticalSectionGuard hold(m_lock);
    CDaisyElement* target = nullptr;
    BYTE state = kPosHead;
    const int steps = StepPositions(count, target, state);
    SetPosition(state, target);
    return steps;
}

int CSecFileObjectModel::JumpHeading(CDaisyInformation* info, DWORD number, WORD mask, int move)
{
    CriticalSectionGuard hold(m_lock);
    if (number == 0 || number == kNone) {
        ReachMarker(info, number == 0 ? kPosHead : kPosTail, move);
        return number == 0 ? 0 : -1;
    }
    if (number > static_cast<DWORD>(m_listElements.GetHeadingCount())) return NCC_MODEL_NO_HEADING;
    CDaisyElement* heading =
        VisibleHeadingAtOrAfter(AsDaisy(m_listElements.GetHeadingAt(static_cast<int>(number))), mask);
    if (!heading) {
        ReachMarker(info, kPosTail, move);
        return -1;
    }
    if (Describe(info, heading) != 0) return NCC_MODEL_NO_DETAILS;
    if (move) SetPosition(kPosElement, heading);
    return static_cast<int>(number);
}

int CSecFileObjectModel::JumpPage(CDaisyInformation* info, DWORD pageNo, WORD mask, int move)
{
    CriticalSectionGuard hold(m_lock);
    CDaisyElement* page = FirstPageNumbered(pageNo);
    if (!page) return NCC_MODEL_NO_PAGE;
    CDaisyElement* target = page;
    // Pages before the first heading are visible at every level.
    if (CDaisyElement* heading = HeadingAtOrBefore(page); heading && !IsVisibleHeading(heading, mask)) {
        target = VisibleHeadingAtOrAfter(heading, mask);
        if (!target) {
            ReachMarker(info, kPosTail, move);
            return -1;
        }
    }
    if (Describe(info, target) != 0) return NCC_MODEL_NO_DETAILS;
    if (move) SetPosition(kPosElement, target);
    return static_cast<int>(pageNo);
}

// ---------------------------------------------------------------------------------------
// Book facts.

int CSecFileObjectModel::GetHeadingInfo(DWORD* current, DWORD* count)
{
    CriticalSectionGuard hold(m_lock);
    const DWORD headings = static_cast<DWORD>(m_listElements.GetHeadingCount());
    if (count) *count = headings;
    if (current) {
        const CDaisyElement* heading = m_cPosState == kPosElement ? HeadingAtOrBefore(m_pCurrent) : nullptr;
        *current = heading ? heading->m_dwOrdinal : m_cPosState == kPosTail ? headings : 0;
    }
    return 0;
}

int CSecFileObjectModel::GetPageInfo(DWORD* current, DWORD* maxPage, DWORD* front, DWORD* special, DWORD* pageCount)
{
    CriticalSectionGuard hold(m_lock);
    if (maxPage) *maxPage = m_dwRealMaxPageNo.load();
    if (current) {
        CDaisyElement* page = m_cPosState == kPosElement ? PageAtOrBefore(m_pCurrent) : nullptr;
        if (page) {
            if ((page->m_wFlags & DAISY_ELEMENT_PAGE_ANY) == DAISY_ELEMENT_PAGE_ANY)
                (void)m_pReader->GetElementInformation(m_hFile, page, nullptr);  // settles the kind
            *current = (page->m_wFlags & DAISY_ELEMENT_PAGE_FRONT)     ? static_cast<DWORD>(-2)
                       : (page->m_wFlags & DAISY_ELEMENT_PAGE_SPECIAL) ? static_cast<DWORD>(-1)
                                                                       : page->m_dwOrdinal;
        } else {
            *current = m_cPosState == kPosHead   ? 0
                       : m_cPosState == kPosTail ? m_dwRealMaxPageNo.load()
                                                 : static_cast<DWORD>(-3);
        }
    }
    if (front) *front = m_bookInfo.m_dwPageFront;
    if (special) *special = m_bookInfo.m_dwPageSpecial;
    if (pageCount) *pageCount = static_cast<DWORD>(m_listElements.GetPageCount());
    return 0;
}

int CSecFileObjectModel::DescribeHeading(const CPhraseInfo& phrase, IPA_HEADING_INFO* info)
{
    if (!info || !(phrase.m_dwFlags & PHRINFO_SECTION)) return -1;
    CriticalSectionGuard hold(m_lock);
    CDaisyElement* heading = ElementAt(phrase.m_dwElementNo);
    if (!heading || !IsHeading(heading)) return -1;
    char text[256];
    if (m_pReader->GetCharacters(m_hFile, heading, text, sizeof text) != 0) text[0] = '\0';
    info->strCaption = text;
    info->dwDuration = 0;
    info->dwStartMills = phrase.m_dwElapsed;
    info->dwPhraseCount = kNone;
    info->dwLevel = heading->m_byLevel;
    return 0;
}

DWORD CSecFileObjectModel::GetCurHeadingLevel()
{
    CriticalSectionGuard hold(m_lock);
    CDaisyElement* from = m_cPosState == kPosTail ? AsDaisy(m_listElements.GetListTail()) : m_pCurrent;
    const CDaisyElement* heading = HeadingAtOrBefore(from);
    return heading ? heading->m_byLevel : 0;
}

int CSecFileObjectModel::GetVolumeInfo(int* volume, int* volumes)
{
    CriticalSectionGuard hold(m_lock);
    if (volume) *volume = static_cast<int>(m_bookInfo.m_dwSetNumber);
    if (volumes) *volumes = static_cast<int>(m_bookInfo.m_dwSetSize);
    return 0;
}

int CSecFileObjectModel::GetCharacters(DWORD elementNo, char* buffer, DWORD size)
{
    CriticalSectionGuard hold(m_lock);
    if (buffer && size > 0) buffer[0] = '\0';
    CDaisyElement* element = ElementAt(elementNo);
    if (!element) return NCC_MODEL_NO_ELEMENT_TEXT;
    return m_pReader->GetCharacters(m_hFile, element, buffer, static_cast<int>(std::min<DWORD>(size, INT_MAX)));
}

int CSecFileObjectModel::GetNccCreatationFileTime(DWORD* high, DWORD* low)
{
    CriticalSectionGuard hold(m_lock);
    if (high) *high = 0;
    if (low) *low = 0;
    FILETIME created{};
    if (m_hFile == INVALID_HANDLE_VALUE || !CKELMMLReader::GetFileTime(m_hFile, &created, nullptr, nullptr)) return -1;
    if (high) *high = created.dwHighDateTime;
    if (low) *low = created.dwLowDateTime;
    return 0;
}

int CSecFileObjectModel::CheckExistPage(DWORD pageNo)
{
    CriticalSectionGuard hold(m_lock);
    return FirstPageNumbered(pageNo) ? 1 : 0;
}

int CSecFileObjectModel::GetTitleInfo(IPA_TITLE_INFO* info)
{
    if (!info) return -1;
    CriticalSectionGuard hold(m_lock);
    *info = IPA_TITLE_INFO{};
    const CBookInformation& book = m_bookInfo;
    info->strTitle = book.GetTitle();
    info->strAuthor = book.GetAuthor();
    info->strSource = book.GetSource();
    info->strPublisher = book.GetPublisher();
    info->strGenerator = book.GetGenerator();
    info->strLanguage = book.GetLanguage();
    info->strCharset = book.GetCharset();
    info->strIdentifier = book.GetIdentifier();
    info->strNarrator = book.GetNarrator();
    info->strProgTextPath = book.GetScriptFile();
    info->strProgTextScheme = book.GetScriptType();
    info->strGenre = book.GetGenre();
    info->strGenreScheme = book.GetGenreScheme();
    info->strProducer = book.GetProducer();
    info->dwMaxDepth = std::max<DWORD>(book.m_dwDepth, static_cast<DWORD>(m_iMaxDepth.load()));
    // A head that declares no highest page, or a lower one than the list holds, is
    // corrected by the list.
    const DWORD realMax = m_dwRealMaxPageNo.load();
    info->dwMaxPageNormal = (!IsPageNumber(book.m_dwMaxPageNormal) || book.m_dwMaxPageNormal < realMax)
                                ? realMax
                                : book.m_dwMaxPageNormal;
    info->dwPageNormal = book.m_dwPageNormal;
    info->dwPageFront = book.m_dwPageFront;
    info->dwPageSpecial = book.m_dwPageSpecial;
    info->dwNavFileSize = book.m_dwNccFileSize;
    info->dwTocItems = book.m_dwTocItems;
    info->dwSectionCount = m_dwSectionCount.load();
    info->dwGroupCount = m_dwGroupCount.load();
    info->dwTotalMills = book.m_dwTotalTime;
    info->dwScriptNum = book.m_dwScriptCount;
    (void)GetNccCreatationFileTime(&info->dwCreateTimeHigh, &info->dwCreateTimeLow);
    return 0;
}

DWORD CSecFileObjectModel::GetElementCount() { return static_cast<DWORD>(m_listElements.GetListCount()); }

CBookInformation CSecFileObjectModel::GetBookInformation()
{
    CriticalSectionGuard hold(m_lock);
    return m_bookInfo;
}

CString CSecFileObjectModel::GetNccFolder()
{
    CriticalSectionGuard hold(m_lock);
    return m_strNccFolder;
}
