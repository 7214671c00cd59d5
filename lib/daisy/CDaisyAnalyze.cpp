#include "lib/daisy/CDaisyAnalyze.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lib/daisy/CDaisyAnalyzeDetail.h"
#include "lib/daisy/DaisyPath.h"
#include "platform/Trace.h"

using kelm::daisy::BookPathError;
using kelm::platform::CriticalSectionGuard;
using namespace kelm::daisy::detail;

// NOTES ON THE DESIGN
//
// The cursor's place is kept in three things that move together: the NCC model's current
// element (m_infoCurrent, the element the cursor belongs to; the model at the head before
// the first element's entry and at the tail after the last phrase), the element after it
// (m_infoNext, the boundary where the cursor leaves it), and the SMIL file open in the
// phrase model with its current entry. Every operation that moves the cursor either ends
// with all three agreeing with the cursor it hands out, or puts the cursor back where it
// was (Restore), so a failure never leaves a half-moved reader behind.
//
// (1) The head: the model at its head, the next element the first one, its SMIL file open
//     at its start. The tail: the model at its tail, the current element the last one,
//     its SMIL file open at its end.
// (2) References read from the book (SMIL file names, audio sources) are resolved inside
//     the book folder before anything is opened; a refused one fails the move that needed
//     it.

namespace kelm::daisy::detail {

bool IsHeadMarker(const CDaisyInformation& record) noexcept { return record.m_dwElementNo == 0; }
bool IsTailMarker(const CDaisyInformation& record) noexcept { return record.m_dwElementNo == kNone; }
bool IsElement(const CDaisyInformation& record) noexcept { return !IsHeadMarker(record) && !IsTailMarker(record); }
bool HasRel(const CDaisyInformation& record) noexcept { return (record.m_byState & DAISY_STATE_REL) != 0; }

bool CarriesId(BYTE kind) noexcept
{
    return kind == SMIL_KIND_TEXT || (kind & 0x0F) == SMIL_KIND_PAR || kind == SMIL_KIND_AUDIO_FOUND;
}

bool NamesElement(const CPhraseInformation& entry, const CDaisyInformation& element) noexcept
{
    return CarriesId(entry.m_byKind) && element.m_szFragment[0] != '\0' &&
           std::strcmp(entry.m_szValue, element.m_szFragment) == 0;
}

}  // namespace kelm::daisy::detail

CDaisyAnalyze::CDaisyAnalyze() : CNccAnalyzeBase(&CDaisyAnalyze::CheckAudioCallback, this, 1)
{
    m_phrTitle.m_dwFlags = PHRINFO_TITLE;
}

CDaisyAnalyze::~CDaisyAnalyze() { (void)EndParseNcc(); }

void CDaisyAnalyze::SetAnalyzeMode(int mode)
{
    CriticalSectionGuard hold(m_lock);
    if (mode == 1 || mode == 2) m_iAnalyzeMode = mode;
}

unsigned int CDaisyAnalyze::SetRequestPhraseMask(unsigned int mask)
{
    CriticalSectionGuard hold(m_lock);
    m_wRequestMask = static_cast<WORD>(mask);
    return m_wRequestMask;
}

int CDaisyAnalyze::CheckAudioCallback(DWORD elementNo, void* user)
{
    return user ? static_cast<CDaisyAnalyze*>(user)->CheckAudioMain(elementNo) : 1;
}

// ---------------------------------------------------------------------------------------
// Opening and closing.

int CDaisyAnalyze::ParseNcc(const char* path)
{
    // Held for the whole opening: an EndParseNcc waits here until the opening has left.
    CriticalSectionGuard hold(m_lock);
    if (m_bOpen) return -1;
    SetCancelFlg(0);
    m_model.SetCancelFlg(0);
    if (OpenLocked(path) != 0 || GetCancelFlg() != 0) {
        CloseLocked();
        return -1;
    }
    m_bOpen = true;
    return 0;
}

int CDaisyAnalyze::OpenLocked(const char* path)
{
    if (!path || !*path) return -1;
    m_strBookFolder = kelm::daisy::AbsoluteFolderOf(path).c_str();
    if (const int status = m_model.OpenSecFile(path, 1); status != 0) {
        kTrace("the navigation file %s cannot be read (%d)", path, status);
        return -1;
    }
    if (GetCancelFlg() != 0) return -1;
    m_iAnalyzeMode = 1;
    SetLevelInForce(1);
    m_wRequestMask = 63;
    if (ReadTitlePhrase() != 0 || GetCancelFlg() != 0) return -1;
    return GoHead();
}

int CDaisyAnalyze::ReadTitlePhrase()
{
    m_bTitleFound = false;
    m_phrTitle.Delete();
    m_phrTitle.m_dwFlags = PHRINFO_TITLE;
    CDaisyInformation first;
    const int found = m_model.JumpSpecifiedTocInfo(&first, 1, 0);
    if (found == 0) return 0;  // no element: no title
    if (found != 1 || OpenAtFileEdge(first, SMIL_KIND_FILE_START) != 0) return -1;
    // The first audio of the first element's SMIL file, whatever comes before it.
    while (m_phrRecord.m_byKind != SMIL_KIND_AUDIO && m_phrRecord.m_byKind != SMIL_KIND_AUDIO_FOUND) {
        if (GetCancelFlg() != 0 || m_phrase.GetNextPhrsElement(&m_phrRecord, 1) == 0) return -1;
        if (m_phrRecord.m_byKind == SMIL_KIND_FILE_END) return 0;
    }
    // A title whose audio is refused is no title; the book still opens.
    m_bTitleFound = MakeEntryCursor(m_phrTitle, first, m_phrRecord, PHRINFO_TITLE);
    if (!m_bTitleFound) m_phrTitle.m_dwFlags = PHRINFO_TITLE;
    return 0;
}

int CDaisyAnalyze::EndParseNcc()
{
    // An opening in progress holds the lock: the flags make it give up at its next check
    // (the model's stops a build at once), and the lock below waits until it has left.
    SetCancelFlg(1);
    m_model.SetCancelFlg(1);
    CriticalSectionGuard hold(m_lock);
    CloseLocked();
    return 0;
}

void CDaisyAnalyze::CloseLocked()
{
    m_model.CloseSecFile();
    m_phrase.ReleasePhrFileObjectModel();
    m_strPhrFilePath.Empty();
    m_strPhrFileRef.clear();
    m_strAudioRef.clear();
    m_strAudioPath.Empty();
    m_smilFiles.clear();
    m_dwListedElements = 0;
    m_bFileTimesKnown = false;
    m_infoCurrent.Init();
    m_infoNext.Init();
    m_infoHeading.Init();
    m_phrRecord.Init();
    m_phrCursor.Delete();
    m_phrCursor.m_dwFlags = PHRINFO_HEAD;
    m_phrTitle.Delete();
    m_phrTitle.m_dwFlags = PHRINFO_TITLE;
    m_bTitleFound = false;
    m_dwReachableNext = m_dwReachableCurrent = kNone;
    m_unmetElements.clear();
    m_metInVisit.clear();
    m_places.path.Empty();
    m_places.model.ReleasePhrFileObjectModel();
    m_places.first.clear();
    m_places.firstReadAt.clear();
    m_bOpen = false;
}

// ---------------------------------------------------------------------------------------
// Files and entries.

int CDaisyAnalyze::OpenPhraseFileOf(const CDaisyInformation& element)
{
    const char* reference = element.m_szPhraseFile;
    if (!m_strPhrFilePath.IsEmpty() && m_strPhrFileRef == reference) return 0;
    CString path;
    if (const BookPathError error = kelm::daisy::ResolveBookReference(m_strBookFolder, reference, path);
        error != BookPathError::None) {
        kTrace("element %u: SMIL file \"%.200s\" refused: %s", element.m_dwElementNo, reference,
              kelm::daisy::DescribeBookPathError(error));
        return -1;
    }
    if (path == m_strPhrFilePath) {
        m_strPhrFileRef = reference;
        return 0;
    }
    m_strPhrFilePath.Empty();
    m_strPhrFileRef.clear();
    if (const int status = m_phrase.InitPhrFileObjectModel(path); status != 0) {
        kTrace("the SMIL file %.300s cannot be read (%d)", static_cast<LPCSTR>(path), status);
        return -1;
    }
    m_strPhrFilePath = path;
    m_strPhrFileRef = reference;
    (void)ApplyFileTimes();
    return 0;
}

int CDaisyAnalyze::OpenAtFileEdge(const CDaisyInformation& element, BYTE kind)
{
    if (OpenPhraseFileOf(element) != 0) return -1;
    m_phrRecord.Init();
    m_phrRecord.m_byKind = kind;
    return m_phrase.SetCurPhrsElement(&m_phrRecord, 0) == 0 ? 0 : -1;
}

bool CDaisyAnalyze::IsOpenFile(const CDaisyInformation& element)
{
    if (m_strPhrFilePath.IsEmpty() || element.m_szPhraseFile[0] == '\0') return false;
    if (m_strPhrFileRef == element.m_szPhraseFile) return true;
    CString path;
    return kelm::daisy::ResolveBookReference(m_strBookFolder, element.m_szPhraseFile, path) == BookPathError::None &&
           path == m_strPhrFilePath;
}

bool CDaisyAnalyze::FindElementEntry(CPhrFileObjectModel& model, const CDaisyInformation& element,
                                     CPhraseInformation& entry)
{
    if (element.m_szFragment[0] == '\0') return false;
    // A learnt position is checked: the entry there must still bear the identifier.
    if (!HasRel(element) && element.m_dwPhraseFileOffset != kNone) {
        entry.Init();
        entry.m_byKind = SMIL_KIND_SEEK | SMIL_SEEK_AS_BOUNDARY;
        entry.m_dwOffset = element.m_dwPhraseFileOffset;
        if (model.SetCurPhrsElement(&entry, 1) == 0 && NamesElement(entry, element)) return true;
    }
    entry.Init();
    return model.GetSpecifiedIdElement(element.m_szFragment, 0, &entry, SMIL_ID_SEARCH_BY_SIZE) == 0 &&
           NamesElement(entry, element);
}

void CDaisyAnalyze::LearnEntry(CDaisyInformation& element, const CPhraseInformation& entry)
{
    // An element with a rel link leads elsewhere: its own position is never kept.
    if (!IsElement(element) || HasRel(element)) return;
    element.m_dwPhraseFileOffset = entry.m_dwOffset;
    if (entry.m_dwElapsed != kNone) element.m_dwElapsed = entry.m_dwElapsed;
    (void)m_model.SetSpecifiedTocInfo(&element, element.m_dwElementNo);
}

BookPathError CDaisyAnalyze::AudioPath(const CPhraseInformation& entry, CString& path)
{
    if (!m_strAudioPath.IsEmpty() && m_strAudioRef == entry.m_szSource) {
        path = m_strAudioPath;
        return BookPathError::None;
    }
    if (const BookPathError error = kelm::daisy::ResolveBookReference(m_strBookFolder, entry.m_szSource, path);
        error != BookPathError::None) {
        kTrace("audio \"%.200s\" at %u of %.300s refused: %s", entry.m_szSource, entry.m_dwOffset,
              static_cast<LPCSTR>(m_strPhrFilePath), kelm::daisy::DescribeBookPathError(error));
        return error;
    }
    m_strAudioRef = entry.m_szSource;
    m_strAudioPath = path;
    return BookPathError::None;
}

BookPathError CDaisyAnalyze::GetRefusedAudio(std::string* reference)
{
    CriticalSectionGuard hold(m_lock);
    if (reference) *reference = m_strRefusedAudio;
    return m_eRefusedWhy;
}

void CDaisyAnalyze::MakeElementCursor(CPhraseInfo& cursor, const CDaisyInformation& element,
                                      const CPhraseInformation& entry)
{
    DaisyElementCursor(cursor, element);
    if (HasRel(element)) {
        cursor.SetFilePath(element.m_szRel);
        cursor.m_dwFlags |= PHRINFO_REL_LINK;
    }
    cursor.m_dwClipBegin = entry.m_dwClipBegin;
    cursor.m_dwClipEnd = entry.m_dwClipEnd;
    cursor.m_dwElapsed = entry.m_dwElapsed;
    cursor.m_dwPhraseNo = entry.m_dwOffset;
}

bool CDaisyAnalyze::MakeEntryCursor(CPhraseInfo& cursor, const CDaisyInformation& element,
                                    const CPhraseInformation& entry, DWORD flags)
{
    CString path;
    const bool audio = (flags & (PHRINFO_TITLE | PHRINFO_HEADING | PHRINFO_AUDIO)) != 0;
    BookPathError refused = BookPathError::None;
    if (audio) {
        refused = AudioPath(entry, path);
        // A clip of the walk stays a place without a path, so that one refused src costs
        // that clip only; the title or a heading's first phrase needs its audio.
        if (refused != BookPathError::None && flags != PHRINFO_AUDIO) return false;
    } else {
        path = entry.m_szValue;  // an anchor's href
    }
    cursor.Delete();
    cursor.SetFilePath(path);
    cursor.m_dwClipBegin = entry.m_dwClipBegin;
    cursor.m_dwClipEnd = entry.m_dwClipEnd;
    cursor.m_dwElapsed = entry.m_dwElapsed;
    cursor.m_dwFlags = flags | (audio && IsElement(element) && HasRel(element) ? PHRINFO_REL_LINK : 0);
    cursor.m_dwElementNo = element.m_dwElementNo;
    cursor.m_dwSectionNo = element.m_dwNccPos;
    cursor.m_dwPhraseNo = entry.m_dwOffset;
    if (&cursor == &m_phrCursor) {
        m_eRefusedWhy = refused;
        m_strRefusedAudio = refused != BookPathError::None ? entry.m_szSource : "";
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Where the cursor lands.

void CDaisyAnalyze::ReadNext()
{
    const DWORD count = m_model.GetElementCount();
    DWORD next = kNone;
    if (IsHeadMarker(m_infoCurrent)) next = count > 0 ? 1 : kNone;
    else if (IsElement(m_infoCurrent) && m_infoCurrent.m_dwElementNo < count) next = m_infoCurrent.m_dwElementNo + 1;
    // An element whose link cannot be read keeps its numbers and has no SMIL place.
    (void)m_model.JumpSpecifiedTocInfo(&m_infoNext, next, 0);
}

int CDaisyAnalyze::GoHead()
{
    (void)m_model.JumpSpecifiedTocInfo(&m_infoCurrent, 0, 1);
    ReadNext();
    m_phrCursor.Delete();
    m_phrCursor.m_dwFlags = PHRINFO_HEAD;
    if (IsTailMarker(m_infoNext)) {  // a book without elements
        m_phrase.ReleasePhrFileObjectModel();
        m_strPhrFilePath.Empty();
        m_strPhrFileRef.clear();
        return 0;
    }
    return OpenAtFileEdge(m_infoNext, SMIL_KIND_FILE_START);
}

int CDaisyAnalyze::GoTail()
{
    const DWORD count = m_model.GetElementCount();
    if (count == 0) {
        if (GoHead() != 0) return -1;
        m_phrCursor.m_dwFlags = PHRINFO_TAIL;
        (void)m_model.JumpSpecifiedTocInfo(nullptr, kNone, 1);
        return 0;
    }
    CDaisyInformation last;
    if (m_model.JumpSpecifiedTocInfo(&last, count, 0) != static_cast<int>(count) ||
        GoElement(last, Landing::FileEnd) != 0)
        return -1;
    (void)m_model.JumpSpecifiedTocInfo(nullptr, kNone, 1);
    m_phrCursor.Delete();
    m_phrCursor.m_dwFlags = PHRINFO_TAIL;
    return 0;
}

int CDaisyAnalyze::GoElement(const CDaisyInformation& element, Landing landing)
{
    if (!IsElement(element) || OpenPhraseFileOf(element) != 0) return -1;
    if (m_model.JumpSpecifiedTocInfo(&m_infoCurrent, element.m_dwElementNo, 1) !=
        static_cast<int>(element.m_dwElementNo))
        return -1;
    ReadNext();
    if (landing != Landing::Element)
        return OpenAtFileEdge(element, landing == Landing::FileStart ? SMIL_KIND_FILE_START : SMIL_KIND_FILE_END);
    if (FindElementEntry(m_phrase, m_infoCurrent, m_phrRecord)) {
        FillElapsed(m_phrRecord);
        LearnEntry(m_infoCurrent, m_phrRecord);
        MakeElementCursor(m_phrCursor, m_infoCurrent, m_phrRecord);
        return 0;
    }
    // Its place in the file is unknown: the file's first audio or anchor stands for it.
    kTrace("element %u: \"%.200s\" is not in %.300s", m_infoCurrent.m_dwElementNo, m_infoCurrent.m_szFragment,
          static_cast<LPCSTR>(m_strPhrFilePath));
    if (OpenAtFileEdge(element, SMIL_KIND_FILE_START) != 0) return -1;
    while (true) {
        if (m_phrase.GetNextPhrsElement(&m_phrRecord, 1) == 0) return -1;
        const DWORD flags = EntryCursorFlags(m_phrRecord.m_byKind);
        if (m_phrRecord.m_byKind == SMIL_KIND_FILE_END) return -1;
        if (flags != 0) return MakeEntryCursor(m_phrCursor, m_infoCurrent, m_phrRecord, flags) ? 0 : -1;
    }
}

int CDaisyAnalyze::FollowModel(const CDaisyInformation& reached)
{
    if (IsTailMarker(reached)) return GoTail();
    if (IsHeadMarker(reached)) return GoHead();
    return GoElement(reached, Landing::Element);
}

bool CDaisyAnalyze::SameFile(const CDaisyInformation& a, const CDaisyInformation& b)
{
    if (std::strcmp(a.m_szPhraseFile, b.m_szPhraseFile) == 0) return a.m_szPhraseFile[0] != '\0';
    CString pathA;
    CString pathB;
    return kelm::daisy::ResolveBookReference(m_strBookFolder, a.m_szPhraseFile, pathA) == BookPathError::None &&
           kelm::daisy::ResolveBookReference(m_strBookFolder, b.m_szPhraseFile, pathB) == BookPathError::None &&
           pathA == pathB;
}

bool CDaisyAnalyze::SharesEntry(const CDaisyInformation& first, const CDaisyInformation& second)
{
    return IsElement(first) && IsElement(second) && !HasRel(first) && !HasRel(second) &&
           first.m_szFragment[0] != '\0' && std::strcmp(first.m_szFragment, second.m_szFragment) == 0 &&
           SameFile(first, second);
}

bool CDaisyAnalyze::EntryAt(const CPhraseInfo& phrase, CPhraseInformation& entry)
{
    entry.Init();
    entry.m_byKind = SMIL_KIND_SEEK;
    entry.m_dwOffset = phrase.m_dwPhraseNo;
    entry.m_dwElapsed = phrase.m_dwElapsed;
    if (m_phrase.SetCurPhrsElement(&entry, 1) != 0) return false;
    if (phrase.m_dwFlags & PHRINFO_ANCHOR_OPEN) return entry.m_byKind == SMIL_KIND_ANCHOR_OPEN;
    if (phrase.m_dwFlags & PHRINFO_ANCHOR_CLOSE) return entry.m_byKind == SMIL_KIND_ANCHOR_CLOSE;
    if (!(phrase.m_dwFlags & (PHRINFO_TITLE | PHRINFO_HEADING | PHRINFO_AUDIO)) || entry.m_byKind != SMIL_KIND_AUDIO)
        return false;
    CString path;
    const bool sameClip = (phrase.m_dwClipBegin == kNone && phrase.m_dwClipEnd == kNone) ||
                          (phrase.m_dwClipBegin == entry.m_dwClipBegin && phrase.m_dwClipEnd == entry.m_dwClipEnd);
    // A clip whose src is refused is a place without a path.
    const BookPathError refused = AudioPath(entry, path);
    return sameClip && (refused == BookPathError::None ? path == phrase.GetFilePath() : *phrase.GetFilePath() == '\0');
}

bool CDaisyAnalyze::SeekEntryOf(const CPhraseInfo& phrase, const CDaisyInformation& element, CPhraseInformation& entry)
{
    // Audio lies in its element's file, or - when a SMIL file starts with entries before
    // the first element that points into it - in the next file the walk opened after
    // that element's: the file of the first later element that links elsewhere.
    const DWORD count = m_model.GetElementCount();
    DWORD number = IsHeadMarker(element) ? 1 : element.m_dwElementNo;
    CDaisyInformation own;
    if (number > count || m_model.JumpSpecifiedTocInfo(&own, number, 0) != static_cast<int>(number)) return false;
    if (OpenPhraseFileOf(own) == 0 && EntryAt(phrase, entry)) return true;
    if (IsHeadMarker(element)) return false;
    CDaisyInformation later;
    do {
        if (++number > count) return false;
        (void)m_model.JumpSpecifiedTocInfo(&later, number, 0);
    } while (later.m_szPhraseFile[0] == '\0' || SameFile(later, own));
    return OpenPhraseFileOf(later) == 0 && EntryAt(phrase, entry);
}

void CDaisyAnalyze::Restore(const CPhraseInfo& saved)
{
    if (SetCurPhraseLocked(saved) != 0) kTrace("the cursor could not be put back");
}

int CDaisyAnalyze::SetCurPhraseLocked(const CPhraseInfo& phrase)
{
    if (phrase.m_dwFlags & PHRINFO_HEAD) return GoHead();
    if (phrase.m_dwFlags & PHRINFO_TAIL) return GoTail();
    const DWORD elementNo = phrase.m_dwElementNo;
    CDaisyInformation element;
    if (elementNo == 0) {
        (void)m_model.JumpSpecifiedTocInfo(&element, 0, 0);
    } else if (m_model.JumpSpecifiedTocInfo(&element, elementNo, 0) != static_cast<int>(elementNo) ||
               element.m_dwNccPos != phrase.m_dwSectionNo) {
        return -1;  // a cursor of another book, or of this one before it changed
    }

    CPhraseInformation entry;
    if (phrase.m_dwFlags & PHRINFO_NAVIGATION_MASK) {
        if (!IsElement(element) || OpenPhraseFileOf(element) != 0) return -1;
        entry.m_byKind = SMIL_KIND_SEEK | SMIL_SEEK_AS_BOUNDARY;
        entry.m_dwOffset = phrase.m_dwPhraseNo;
        entry.m_dwElapsed = phrase.m_dwElapsed;
        if (m_phrase.SetCurPhrsElement(&entry, 1) != 0 || !NamesElement(entry, element)) return -1;
    } else if (!SeekEntryOf(phrase, element, entry)) {
        return -1;
    }
    (void)m_model.JumpSpecifiedTocInfo(&m_infoCurrent, elementNo, 1);
    ReadNext();
    FillElapsed(entry);
    m_phrCursor = phrase;
    m_phrCursor.m_dwReserved = 0;
    if (m_phrCursor.m_dwClipBegin == kNone && m_phrCursor.m_dwClipEnd == kNone) {
        m_phrCursor.m_dwClipBegin = entry.m_dwClipBegin;
        m_phrCursor.m_dwClipEnd = entry.m_dwClipEnd;
    }
    if (m_phrCursor.m_dwElapsed == kNone) m_phrCursor.m_dwElapsed = entry.m_dwElapsed;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Levels, skips and jumps.

WORD CDaisyAnalyze::SkipMask(bool headingSkip) const noexcept
{
    if (m_iAnalyzeMode == 2) return m_wRequestMask;
    return headingSkip ? m_wLevelMask : 0;
}

int CDaisyAnalyze::SkipLandmarks(int (CSecFileObjectModel::*skip)(CDaisyInformation*, int, WORD, int), int count,
                                 bool headingSkip)
{
    CriticalSectionGuard hold(m_lock);
    if (!m_bOpen || count == 0) return 0;
    const CPhraseInfo saved = m_phrCursor;
    CDaisyInformation reached;
    const int moved = (m_model.*skip)(&reached, count, SkipMask(headingSkip), 1);
    if (FollowModel(reached) != 0) {
        Restore(saved);
        return 0;
    }
    return moved;
}

int CDaisyAnalyze::SkipHeading(int count, int*) { return SkipLandmarks(&CSecFileObjectModel::SkipHeading, count, true); }
int CDaisyAnalyze::SkipGroup(int count, int*) { return SkipLandmarks(&CSecFileObjectModel::SkipGroup, count, false); }
int CDaisyAnalyze::SkipPage(int count, int*) { return SkipLandmarks(&CSecFileObjectModel::SkipPage, count, false); }

int CDaisyAnalyze::JumpHeading(int number)
{
    CriticalSectionGuard hold(m_lock);
    // The tail's answer is -1, so its failure is told by 0.
    const int failed = number == -1 ? 0 : -1;
    if (!m_bOpen) return failed;
    const CPhraseInfo saved = m_phrCursor;
    int result = failed;
    if (number == 0 || number == -1) {
        if ((number == 0 ? GoHead() : GoTail()) == 0) result = number;
    } else {
        CDaisyInformation reached;
        const int found = m_model.JumpHeading(&reached, static_cast<DWORD>(number), SkipMask(false), 1);
        if (found == -1) {  // no visible heading at or after it: the tail
            if (GoTail() == 0) return -1;
        } else if (found > 0 && GoElement(reached, Landing::Element) == 0) {
            return number;
        }
        if (found < -1) return -1;  // nothing moved
    }
    if (result == failed) Restore(saved);
    return result;
}

int CDaisyAnalyze::JumpPage(int number)
{
    CriticalSectionGuard hold(m_lock);
    if (!m_bOpen) return -1;
    const CPhraseInfo saved = m_phrCursor;
    CDaisyInformation reached;
    const int found = m_model.JumpPage(&reached, static_cast<DWORD>(number), SkipMask(false), 1);
    if (found < -1) return -1;  // no such page: nothing moved
    if (found == -1 ? GoTail() == 0 : GoElement(reached, Landing::Element) == 0) {
        if (found == -1) return -1;
        if (!(reached.m_wFlags & DAISY_ELEMENT_HEADING)) return number;
        DWORD current = 0;
        (void)m_model.GetPageInfo(&current, nullptr, nullptr, nullptr, nullptr);
        return static_cast<int>(current);
    }
    Restore(saved);
    return -1;
}

int CDaisyAnalyze::JumpToHead() { return JumpHeading(0) == 0 ? 0 : -1; }
int CDaisyAnalyze::JumpToTail() { return JumpHeading(-1) == -1 ? 0 : -1; }

// ---------------------------------------------------------------------------------------
// The cursor.

int CDaisyAnalyze::SetCurPhrase(CPhraseInfo* phrase)
{
    if (!phrase) return -1;
    CriticalSectionGuard hold(m_lock);
    if (!m_bOpen) return -1;
    const CPhraseInfo saved = m_phrCursor;
    if (SetCurPhraseLocked(*phrase) == 0) return 0;
    Restore(saved);
    return -1;
}

int CDaisyAnalyze::GetTitlePhrase(CPhraseInfo* phrase)
{
    CriticalSectionGuard hold(m_lock);
    if (!m_bOpen || !m_bTitleFound) return -1;
    if (phrase) *phrase = m_phrTitle;
    return m_phrTitle.GetFilePath()[0] ? 0 : -1;
}

// ---------------------------------------------------------------------------------------
// What the book tells.

int CDaisyAnalyze::GetTitleInfo(const char* path, IPA_TITLE_INFO* info)
{
    if (!path || !info) return -1;
    // A model of its own, head only: the open book is not touched.
    CSecFileObjectModel other;
    if (other.OpenSecFile(path, 0) != 0) return -1;
    return other.GetTitleInfo(info);
}
