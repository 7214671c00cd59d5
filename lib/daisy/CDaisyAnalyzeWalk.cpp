// The phrase walk of the DAISY book reader, the audio check and the times.
#include "lib/daisy/CDaisyAnalyze.h"

#include <algorithm>

#include "lib/book/CKELMMLReader.h"
#include "lib/daisy/CDaisyAnalyzeDetail.h"
#include "lib/daisy/CSmilFileAnalyze.h"
#include "lib/daisy/DaisyPath.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"

using kelm::daisy::BookPathError;
using kelm::platform::CriticalSectionGuard;
using namespace kelm::daisy::detail;

// NOTES ON THE DESIGN OF THE WALK
//
// The book is one sequence of places: the head; then the entries of the SMIL files in the
// order the navigation file leads into them - every element on the entry that bears its
// identifier (elements that share one entry one after the other), every audio clip and
// every anchor of the files, nested ones included; then the tail. A forward step reads
// entries until one is such a place; a backward step reads back the same way, so the two
// walks mirror each other.
//
// (1) Forward, an entry is an element's place only when it bears the identifier of the
//     element after the current one and lies in that element's file; the element then
//     becomes current. Backward, the entry bearing the current element's identifier is
//     its place, and stepping back from it makes the element before current.
// (2) At the end of a file the walk goes on at the start of the next element's file.
//     Elements whose entries it did not meet (they lie elsewhere in the file, or nowhere)
//     are passed, so every step moves the element on or reads on: a walk always ends.
//     Backward, the mirror: at the start of a file, on at the end of the current
//     element's file.
// (3) Every SMIL file starts at the sum of the clips of the files before it, in the order
//     the navigation file first names them, and plays the sum of its own: the times the
//     clips give, whatever a head says (the head's times are only recommended, and many
//     are rounded to whole seconds).

namespace {

// "!!!!! GetNextPhrase() エラー" and "!!!!! GetPrevPhrase() エラー" (code page 932).
constexpr char kNextPhraseError[] = "!!!!! GetNextPhrase() \x83G\x83\x89\x81[";
constexpr char kPrevPhraseError[] = "!!!!! GetPrevPhrase() \x83G\x83\x89\x81[";

// A bound on the steps of the pass noting where ids are first read: far above the entries
// of any SMIL file under the readers' size limit.
constexpr DWORD kMaxScanSteps = 8000000;

// The sum of the clips of the SMIL file at path; 0xFFFFFFFF when it cannot be read or a
// clip has no usable time.
DWORD CountClips(const CString& path)
{
    // Only the clips of the body a walk goes through, from its first entry to its last:
    // a second body, or audio after the end, is never played.
    CPhrFileObjectModel model;
    CPhraseInformation first;
    CPhraseInformation last;
    last.m_byKind = SMIL_KIND_FILE_END;
    if (model.InitPhrFileObjectModel(path) != 0 || model.GetNextPhrsElement(&first, 0) == 0) return kNone;
    if (first.m_byKind == SMIL_KIND_FILE_END) return 0;
    if (model.SetCurPhrsElement(&last, 0) != 0 || model.GetPrevPhrsElement(&last, 0) == 0 ||
        last.m_byKind == SMIL_KIND_FILE_START)
        return kNone;
    kelm::platform::FileHandle file(CKELMMLReader::CreateFileA(path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ));
    if (!file.IsValid()) return kNone;
    CSmilFileAnalyze reader;
    // The sum answers 0 for a file it cannot count; counted on from 1, a file it can count
    // never gives 0.
    const DWORD fromOneMs =
        reader.CalcuElapsedMills(file.Get(), static_cast<LONG>(first.m_dwOffset), 1, last.m_dwOffset + 1, 1);
    return fromOneMs == 0 || fromOneMs == kNone ? kNone : fromOneMs - 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Stepping.

int CDaisyAnalyze::GetNextPhrase(CPhraseInfo* phrase)
{
    CriticalSectionGuard hold(m_lock);
    if (!m_bOpen) return -1;
    if (m_phrCursor.m_dwFlags & PHRINFO_TAIL) {
        if (phrase) *phrase = m_phrCursor;
        return -2;
    }
    const CPhraseInfo saved = m_phrCursor;
    const bool hidden = HiddenAtCursor();
    if ((hidden ? KeepToVisible(true) : StepForward()) != 0 || (!hidden && KeepToVisible(true) != 0)) {
        kelm::platform::TraceFormat("%s", kNextPhraseError);
        Restore(saved);
        return -1;
    }
    if (phrase) *phrase = m_phrCursor;
    return 0;
}

int CDaisyAnalyze::GetPrevPhrase(CPhraseInfo* phrase)
{
    CriticalSectionGuard hold(m_lock);
    if (!m_bOpen) return -1;
    if (m_phrCursor.m_dwFlags & PHRINFO_HEAD) {
        if (phrase) *phrase = m_phrCursor;
        return -2;
    }
    const CPhraseInfo saved = m_phrCursor;
    if (StepBackward() != 0 || KeepToVisible(false) != 0) {
        kelm::platform::TraceFormat("%s", kPrevPhraseError);
        Restore(saved);
        return -1;
    }
    if (phrase) *phrase = m_phrCursor;
    return 0;
}

int CDaisyAnalyze::StepForward()
{
    if (m_phrCursor.m_dwFlags & PHRINFO_HEAD) {
        if (IsTailMarker(m_infoNext)) {  // a book without elements
            EnterTail();
            return 0;
        }
    } else if ((m_phrCursor.m_dwFlags & PHRINFO_NAVIGATION_MASK) && SharesEntry(m_infoCurrent, m_infoNext)) {
        // The element has no entry of its own: its audio is the next one's.
        if (!(m_infoCurrent.m_byState & DAISY_STATE_AUDIO_SETTLED)) {
            m_infoCurrent.m_byState |= DAISY_STATE_NO_AUDIO | DAISY_STATE_AUDIO_SETTLED;
            (void)m_model.SetSpecifiedTocInfo(&m_infoCurrent, m_infoCurrent.m_dwElementNo);
        }
        CPhraseInformation entry;
        (void)m_phrase.GetCurPhrsElement(&entry);
        EnterNext(entry);
        return 0;
    }
    while (true) {
        if (m_phrase.GetNextPhrsElement(&m_phrRecord, 1) == 0) return -1;
        // An entry that names some element, but not the awaited one: the awaited one may
        // link to no place of this file, and the elements after it are to be met here.
        if (m_phrRecord.m_szValue[0] != '\0' && IsElement(m_infoNext) && !NamesElement(m_phrRecord, m_infoNext))
            PassUnreachableBefore(m_phrRecord);
        const BYTE kind = m_phrRecord.m_byKind;
        if (kind == SMIL_KIND_FILE_END) {
            if (IsTailMarker(m_infoNext)) {
                EnterTail();
                return 0;
            }
            const int opened = OpenNextFile();
            if (opened != 0) return opened > 0 ? 0 : -1;
            continue;
        }
        // Only the first place bearing an id is the element's: a later copy of it is an
        // entry like any other, as it is backward.
        if (IsElement(m_infoNext) && NamesElement(m_phrRecord, m_infoNext) && IsOpenFile(m_infoNext) &&
            IsFirstPlaceOf(m_phrRecord, m_infoNext)) {
            EnterNext(m_phrRecord);
            return 0;
        }
        if (const DWORD flags = EntryCursorFlags(kind); flags != 0)
            return MakeEntryCursor(m_phrCursor, m_infoCurrent, m_phrRecord, flags) ? 0 : -1;
    }
}

int CDaisyAnalyze::StepBackward()
{
    if (m_phrCursor.m_dwFlags & PHRINFO_TAIL) {
        if (!IsElement(m_infoCurrent)) return GoHead();  // a book without elements
        // Off the tail: the model back on the last element, whose file ends here.
        (void)m_model.JumpSpecifiedTocInfo(&m_infoCurrent, m_infoCurrent.m_dwElementNo, 1);
    } else if (m_phrCursor.m_dwFlags & PHRINFO_NAVIGATION_MASK) {
        // Back over the element's own entry: the cursor belongs to the element before it.
        LeaveCurrent();
        if (SharesEntry(m_infoCurrent, m_infoNext)) {
            CPhraseInformation entry;
            (void)m_phrase.GetCurPhrsElement(&entry);
            MakeElementCursor(m_phrCursor, m_infoCurrent, entry);
            return 0;
        }
    }
    while (true) {
        PassUnreachableBehind();
        if (m_phrase.GetPrevPhrsElement(&m_phrRecord, 1) == 0) return -1;
        const BYTE kind = m_phrRecord.m_byKind;
        if (kind == SMIL_KIND_FILE_START) {
            if (IsHeadMarker(m_infoCurrent)) {
                m_phrCursor.Delete();
                m_phrCursor.m_dwFlags = PHRINFO_HEAD;
                return 0;
            }
            const int opened = OpenPreviousFile();
            if (opened != 0) return opened > 0 ? 0 : -1;
            continue;
        }
        // A copied block repeats ids: a link means the first place bearing its id, so a
        // later copy is an entry like any other, both ways.
        if (IsElement(m_infoCurrent) && NamesElement(m_phrRecord, m_infoCurrent) && IsOpenFile(m_infoCurrent) &&
            IsFirstPlaceOf(m_phrRecord, m_infoCurrent)) {
            LearnEntry(m_infoCurrent, m_phrRecord);
            MakeElementCursor(m_phrCursor, m_infoCurrent, m_phrRecord);
            return 0;
        }
        if (const DWORD flags = EntryCursorFlags(kind); flags != 0)
            return MakeEntryCursor(m_phrCursor, m_infoCurrent, m_phrRecord, flags) ? 0 : -1;
    }
}

DWORD CDaisyAnalyze::GetUnmetElementCount()
{
    CriticalSectionGuard hold(m_lock);
    return static_cast<DWORD>(m_unmetElements.size());
}

int CDaisyAnalyze::FindIdEntry(const CDaisyInformation& element, LONG from, CPhraseInformation& found)
{
    // Searched in the model of the open file's places: the walk's model and its next step
    // stay as they are. A walk meets only the entries of the body it walks, from its first
    // entry to its last (never a second body, or what follows the end): a place elsewhere
    // is no place.
    PlacesOfFile& places = m_places;
    if (!places.readable) return -1;
    if (!places.hasBody) return 0;
    // The search finds any attribute bearing the fragment, but a walk meets an element by
    // its id alone: a place that bears the fragment otherwise (a misspelt "id") is passed
    // and the search goes on behind it, so both walks judge the element alike.
    for (LONG at = from;;) {
        if (places.model.GetSpecifiedIdElement(element.m_szFragment, at, &found, SMIL_ID_SEARCH_FORWARD) != 0 ||
            !NamesElement(found, element) || found.m_dwOffset > places.lastOffset)
            return 0;
        CPhraseInformation seen = found;
        if (found.m_dwOffset >= places.firstOffset && places.model.ParsePhrsElement(&seen) == 0 &&
            NamesElement(seen, element))
            return 1;
        at = std::max(at + 1, static_cast<LONG>(found.m_dwOffset) + 1);
    }
}

bool CDaisyAnalyze::FragmentReachable(const CDaisyInformation& element, bool forward)
{
    if (!IsElement(element) || HasRel(element)) return true;
    // An element without a link, or with a fragment but no file, or a file but no
    // fragment, has no place anywhere: both walks pass it alike (the forward one at the
    // file's end, as OpenNextFile does), unless the forward walk leaves it current on
    // entering the open file. One naming a file is current there only when passed at its
    // own file's end; the forward walk opens its own file awaiting it.
    if (element.m_szFragment[0] == '\0' || element.m_szPhraseFile[0] == '\0') {
        if (forward) return false;
        return element.m_szPhraseFile[0] != '\0' ? !IsOpenFile(element) : CurrentOnEnteringOpenFile(element);
    }
    // An element of another file is met there, or passed at that file's end, where the
    // forward walk leaves it current on entering the next file; whether its place is taken
    // counts only in its own file.
    if (!IsOpenFile(element)) return true;
    CPhraseInformation here;
    (void)m_phrase.GetCurPhrsElement(&here);
    const bool atStart = here.m_byKind == SMIL_KIND_FILE_START;
    const bool atEnd = here.m_byKind == SMIL_KIND_FILE_END;
    if (forward ? atEnd : atStart) return false;
    // Only the first place bearing its id counts: forward it must lie ahead; backward at or
    // before the current entry, and the forward walk must have met the element there.
    DWORD first = 0;
    const int status = FirstPlace(element, first);
    if (status <= 0) return status < 0;
    if (forward) return atStart || first >= here.m_dwOffset;
    return (atEnd || first <= here.m_dwOffset) && MetInItsVisit(element);
}

bool CDaisyAnalyze::CurrentOnEnteringOpenFile(const CDaisyInformation& element)
{
    for (DWORD number = element.m_dwElementNo - 1; number >= 1; --number) {
        CDaisyInformation before;
        const int got = m_model.JumpSpecifiedTocInfo(&before, number, 0);
        if (got != static_cast<int>(number) && got != NCC_MODEL_NO_DETAILS) return false;
        if (got == static_cast<int>(number) && before.m_szPhraseFile[0] != '\0') return !IsOpenFile(before);
    }
    return true;  // the head: the walk from it enters the first file the same way
}

int CDaisyAnalyze::FirstPlace(const CDaisyInformation& element, DWORD& offset)
{
    PlacesOfFile& places = m_places;
    if (places.path != m_strPhrFilePath) {
        places.path = m_strPhrFilePath;
        places.first.clear();
        places.firstReadAt.clear();
        places.readable = places.model.InitPhrFileObjectModel(m_strPhrFilePath) == 0;
        places.hasBody = false;
        // The walked body's first and last entries, found once per file.
        CPhraseInformation first;
        CPhraseInformation last;
        last.m_byKind = SMIL_KIND_FILE_END;
        if (places.readable && places.model.GetNextPhrsElement(&first, 0) != 0 && first.m_byKind != SMIL_KIND_FILE_END &&
            places.model.SetCurPhrsElement(&last, 0) == 0 && places.model.GetPrevPhrsElement(&last, 0) != 0 &&
            last.m_byKind != SMIL_KIND_FILE_START) {
            places.hasBody = true;
            places.firstOffset = first.m_dwOffset;
            places.lastOffset = last.m_dwOffset;
        }
        // One pass over the file notes where a step first reads each id. A search finds
        // only entries a step reads with that id, never one before, so it starts there
        // and each element's place costs no pass over the file of its own.
        CPhrFileObjectModel aside;
        CPhraseInformation entry;
        if (places.hasBody && aside.InitPhrFileObjectModel(m_strPhrFilePath) == 0) {
            for (DWORD steps = 0; aside.GetNextPhrsElement(&entry, 1) != 0 && entry.m_byKind != SMIL_KIND_FILE_END &&
                                  steps < kMaxScanSteps;
                 ++steps) {
                if (CarriesId(entry.m_byKind) && entry.m_szValue[0] != '\0')
                    places.firstReadAt.emplace(entry.m_szValue, entry.m_dwOffset);
            }
        }
    }
    auto known = places.first.find(element.m_szFragment);
    if (known == places.first.end()) {
        const auto read = places.firstReadAt.find(element.m_szFragment);
        CPhraseInformation found;
        const int status = FindIdEntry(element, read == places.firstReadAt.end() ? 0 : static_cast<LONG>(read->second), found);
        known = places.first.emplace(element.m_szFragment, std::make_pair(status, found.m_dwOffset)).first;
    }
    offset = known->second.second;
    return known->second.first;
}

bool CDaisyAnalyze::MetInItsVisit(const CDaisyInformation& element)
{
    if (const auto known = m_metInVisit.find(element.m_dwElementNo); known != m_metInVisit.end()) return known->second;
    // The visit: back to the nearest element naming another file (after it the forward
    // walk opens this file again from its start, where it meets the places anew), or the
    // head. An element whose link cannot be read has no place, like one without a link.
    std::vector<CDaisyInformation> visit{element};
    for (DWORD number = element.m_dwElementNo - 1; number >= 1; --number) {
        CDaisyInformation before;
        if (m_model.JumpSpecifiedTocInfo(&before, number, 0) != static_cast<int>(number)) {
            before.Init();
            before.m_dwElementNo = number;
        } else if (before.m_szPhraseFile[0] != '\0' && !SameFile(before, element)) {
            break;
        }
        visit.push_back(before);
    }
    // Then through it as the forward walk goes: it waits for a rel link's place, so one it
    // cannot meet leaves the rest of the visit to be passed at the file's end; a place it
    // cannot check is taken as met, as the forward walk takes it as ahead.
    bool any = false;
    bool blocked = false;
    bool previousMet = false;
    DWORD at = 0;
    for (auto it = visit.rbegin(); it != visit.rend(); ++it) {
        const CDaisyInformation& info = *it;
        bool met = false;
        if (!blocked && IsElement(info) && info.m_szPhraseFile[0] != '\0' && info.m_szFragment[0] != '\0') {
            DWORD first = 0;
            const int status = FirstPlace(info, first);
            const bool shared = previousMet && it != visit.rbegin() && SharesEntry(*(it - 1), info);
            met = status < 0 || (status == 1 && (!any || first > at || (first == at && shared)));
            if (status == 1 && met) {
                at = first;
                any = true;
            }
            blocked = !met && HasRel(info);
        }
        previousMet = met;
        m_metInVisit[info.m_dwElementNo] = met;
    }
    return m_metInVisit[element.m_dwElementNo];
}

bool CDaisyAnalyze::IsFirstPlaceOf(const CPhraseInformation& entry, const CDaisyInformation& element)
{
    DWORD first = 0;
    return FirstPlace(element, first) != 1 || first >= entry.m_dwOffset;
}

void CDaisyAnalyze::PassUnmet(CDaisyInformation& awaited)
{
    kTrace("element %u: \"%.200s\" is not in %.300s; passed, the walk goes on at the next element",
           awaited.m_dwElementNo, awaited.m_szFragment, static_cast<LPCSTR>(m_strPhrFilePath));
    // As when a file's end passes it: an element without a link is not counted as unmet.
    if (awaited.m_szPhraseFile[0] != '\0') m_unmetElements.insert(awaited.m_dwElementNo);
}

void CDaisyAnalyze::PassUnreachableBefore(const CPhraseInformation& entry)
{
    // The elements from the awaited one up to the one the entry names, when each of them
    // links to no place ahead in the open file; any other entry changes nothing, so the
    // clips before the next element met stay with the element they follow. An entry is an
    // element's place only in that element's file: one bearing the fragment of an element
    // of another file is no place, and passes nothing (the backward walk, which never
    // looks at such an entry, passes the same elements only at the file's edge). Nor is a
    // later copy of an element's id its place: it passes nothing for that element either.
    const DWORD count = m_model.GetElementCount();
    CDaisyInformation later = m_infoNext;
    DWORD number = later.m_dwElementNo;
    while (!(NamesElement(entry, later) && IsOpenFile(later) && IsFirstPlaceOf(entry, later))) {
        if (!IsElement(later)) return;
        if (later.m_dwElementNo == m_dwReachableNext) return;
        if (FragmentReachable(later, true)) {
            // Known only for an element of the open file: another's is checked in its own.
            if (later.m_dwElementNo == m_infoNext.m_dwElementNo && IsOpenFile(later))
                m_dwReachableNext = later.m_dwElementNo;
            return;
        }
        if (++number > count) return;
        // An element whose link cannot be read keeps its numbers and has no place, as the
        // backward walk takes it.
        if (const int got = m_model.JumpSpecifiedTocInfo(&later, number, 0);
            got != static_cast<int>(number) && got != NCC_MODEL_NO_DETAILS)
            return;
    }
    while (IsElement(m_infoNext) && m_infoNext.m_dwElementNo < number) {
        PassUnmet(m_infoNext);
        (void)m_model.JumpSpecifiedTocInfo(&m_infoCurrent, m_infoNext.m_dwElementNo, 1);
        ReadNext();
    }
}

void CDaisyAnalyze::PassUnreachableBehind()
{
    // Each pass leaves one element behind, so the rounds are bounded by the elements.
    for (DWORD rounds = m_model.GetElementCount() + 1; rounds > 0; --rounds) {
        if (!IsElement(m_infoCurrent) || m_dwReachableCurrent == m_infoCurrent.m_dwElementNo) return;
        if (FragmentReachable(m_infoCurrent, false)) {
            if (IsOpenFile(m_infoCurrent)) m_dwReachableCurrent = m_infoCurrent.m_dwElementNo;
            return;
        }
        PassUnmet(m_infoCurrent);
        LeaveCurrent();
    }
}

void CDaisyAnalyze::EnterNext(const CPhraseInformation& entry)
{
    (void)m_model.JumpSpecifiedTocInfo(&m_infoCurrent, m_infoNext.m_dwElementNo, 1);
    ReadNext();
    LearnEntry(m_infoCurrent, entry);
    MakeElementCursor(m_phrCursor, m_infoCurrent, entry);
}

void CDaisyAnalyze::LeaveCurrent()
{
    m_infoNext = m_infoCurrent;
    (void)m_model.JumpSpecifiedTocInfo(&m_infoCurrent, m_infoCurrent.m_dwElementNo - 1, 1);
}

void CDaisyAnalyze::EnterTail()
{
    (void)m_model.JumpSpecifiedTocInfo(nullptr, kNone, 1);
    m_phrCursor.Delete();
    m_phrCursor.m_dwFlags = PHRINFO_TAIL;
}

int CDaisyAnalyze::OpenNextFile()
{
    while (IsElement(m_infoNext) && (m_infoNext.m_szPhraseFile[0] == '\0' || IsOpenFile(m_infoNext))) {
        kTrace("element %u: \"%.200s\" was not met in %.300s; passed", m_infoNext.m_dwElementNo,
              m_infoNext.m_szFragment, static_cast<LPCSTR>(m_strPhrFilePath));
        if (m_infoNext.m_szPhraseFile[0] != '\0') m_unmetElements.insert(m_infoNext.m_dwElementNo);
        (void)m_model.JumpSpecifiedTocInfo(&m_infoCurrent, m_infoNext.m_dwElementNo, 1);
        ReadNext();
    }
    if (IsTailMarker(m_infoNext)) {
        // Nothing after this file: its end is the book's.
        EnterTail();
        return 1;
    }
    return OpenAtFileEdge(m_infoNext, SMIL_KIND_FILE_START);
}

int CDaisyAnalyze::OpenPreviousFile()
{
    while (IsElement(m_infoCurrent) && (m_infoCurrent.m_szPhraseFile[0] == '\0' || IsOpenFile(m_infoCurrent))) {
        kTrace("element %u: \"%.200s\" was not met in %.300s going back; passed",
              m_infoCurrent.m_dwElementNo, m_infoCurrent.m_szFragment, static_cast<LPCSTR>(m_strPhrFilePath));
        if (m_infoCurrent.m_szPhraseFile[0] != '\0') m_unmetElements.insert(m_infoCurrent.m_dwElementNo);
        LeaveCurrent();
    }
    if (IsHeadMarker(m_infoCurrent)) return GoHead() == 0 ? 1 : -1;
    return OpenAtFileEdge(m_infoCurrent, SMIL_KIND_FILE_END);
}

bool CDaisyAnalyze::HiddenAtCursor()
{
    if (m_iAnalyzeMode != 2 || (m_phrCursor.m_dwFlags & PHRINFO_ENDS_MASK)) return false;
    CDaisyInformation heading;
    (void)m_model.SkipHeading(&heading, 0, 0, 0);  // names the heading at or before, moves nothing
    return IsElement(heading) && !CSecFileObjectModel::CheckMaskLevel(m_wRequestMask, static_cast<int>(heading.m_dwLevel));
}

int CDaisyAnalyze::KeepToVisible(bool forward)
{
    if (!HiddenAtCursor()) return 0;
    if (forward) {
        // On to the next heading the mask shows (or the tail).
        CDaisyInformation reached;
        (void)m_model.SkipHeading(&reached, 1, m_wRequestMask, 1);
        return FollowModel(reached);
    }
    // Back to the place before each hidden heading until one is visible; every round
    // leaves one heading behind, so the rounds are bounded by the headings.
    for (DWORD rounds = m_model.GetSectionCount() + 1; HiddenAtCursor(); --rounds) {
        CDaisyInformation heading;
        (void)m_model.SkipHeading(&heading, 0, 0, 0);
        if (rounds == 0 || GoElement(heading, Landing::Element) != 0 ||
            !(m_phrCursor.m_dwFlags & PHRINFO_SECTION) || StepBackward() != 0)
            return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Places found without stepping.

int CDaisyAnalyze::GetHeadingPhrase(CPhraseInfo* phrase)
{
    CriticalSectionGuard hold(m_lock);
    if (!m_bOpen || !phrase) return -1;
    CDaisyInformation heading;
    (void)m_model.SkipHeading(&heading, 0, 0, 0);  // at or before the cursor, moves nothing
    if (!IsElement(heading)) return -1;
    CString path;
    if (kelm::daisy::ResolveBookReference(m_strBookFolder, heading.m_szPhraseFile, path) != BookPathError::None)
        return -1;
    // Read aside: the cursor's file and entry stay as they are.
    CPhrFileObjectModel aside;
    CPhraseInformation entry;
    if (aside.InitPhrFileObjectModel(path) != 0 || !FindElementEntry(aside, heading, entry)) return -1;
    const int index = SmilFileIndex(path);
    const DWORD startMs = index < 0 ? kNone : FileStartMs(static_cast<size_t>(index));
    if (startMs != kNone) {
        aside.SetFileTimes(startMs, FileLengthMs(static_cast<size_t>(index)));
        entry.m_dwElapsed = aside.GetSpecifiedOffsetTime(entry.m_dwOffset, 0, 0);
        aside.SetCurElapsedMills(entry.m_dwElapsed);
    }
    while (entry.m_byKind != SMIL_KIND_AUDIO) {
        if (aside.GetNextPhrsElement(&entry, 1) == 0 || entry.m_byKind == SMIL_KIND_FILE_END) return -1;
    }
    return MakeEntryCursor(*phrase, heading, entry, PHRINFO_HEADING) ? 0 : -1;
}

int CDaisyAnalyze::JumpToEffectiveHead()
{
    CriticalSectionGuard hold(m_lock);
    if (!m_bOpen) return -1;
    const CPhraseInfo saved = m_phrCursor;
    CDaisyInformation found;
    if (m_model.JumpToEffectiveElement(&found, SkipMask(false), 1, 1) >= 0 && GoElement(found, Landing::Element) == 0)
        return 0;
    Restore(saved);
    return -1;
}

int CDaisyAnalyze::JumpToEffectiveTail()
{
    CriticalSectionGuard hold(m_lock);
    if (!m_bOpen) return -1;
    const CPhraseInfo saved = m_phrCursor;
    CDaisyInformation found;
    CDaisyInformation after;
    const int number = m_model.JumpToEffectiveElement(&found, SkipMask(false), 0, 1);
    if (number > 0) {
        (void)m_model.JumpSpecifiedTocInfo(&after, found.m_dwElementNo + 1, 0);
        // The last element with audio of its own plays to the end of the book, else up to
        // the element after it: the place just before that one.
        if (IsTailMarker(after) ? GoTail() == 0 : GoElement(after, Landing::Element) == 0 && StepBackward() == 0)
            return 0;
    }
    Restore(saved);
    return -1;
}

int CDaisyAnalyze::CheckAudioMain(DWORD elementNo)
{
    CriticalSectionGuard hold(m_lock);
    CDaisyInformation element;
    CDaisyInformation next;
    if (!m_bOpen || m_model.JumpSpecifiedTocInfo(&element, elementNo, 0) != static_cast<int>(elementNo)) return 1;
    (void)m_model.JumpSpecifiedTocInfo(&next, elementNo + 1, 0);
    BYTE mark = 0;
    if (SharesEntry(element, next)) {
        mark = DAISY_STATE_NO_AUDIO;
    } else {
        // From the element's entry to the next element's: audio met first is its own.
        CString path;
        CPhrFileObjectModel aside;
        CPhraseInformation entry;
        if (kelm::daisy::ResolveBookReference(m_strBookFolder, element.m_szPhraseFile, path) != BookPathError::None ||
            aside.InitPhrFileObjectModel(path) != 0 || !FindElementEntry(aside, element, entry))
            return 1;
        LearnEntry(element, entry);
        const bool nextHere = IsElement(next) && SameFile(element, next);
        while (mark == 0 && aside.GetNextPhrsElement(&entry, 1) != 0 && entry.m_byKind != SMIL_KIND_FILE_END) {
            if (nextHere && NamesElement(entry, next)) mark = DAISY_STATE_NO_AUDIO;
            else if (entry.m_byKind == SMIL_KIND_AUDIO) mark = DAISY_STATE_AUDIO;
        }
    }
    if (mark != 0) {
        element.m_byState = static_cast<BYTE>((element.m_byState & ~(DAISY_STATE_AUDIO | DAISY_STATE_NO_AUDIO)) |
                                              mark | DAISY_STATE_AUDIO_SETTLED);
        (void)m_model.SetSpecifiedTocInfo(&element, elementNo);
    }
    return 1;
}

// ---------------------------------------------------------------------------------------
// Times.

int CDaisyAnalyze::GetTimeInfo(DWORD* elapsed, DWORD* total, DWORD*, DWORD*)
{
    CriticalSectionGuard hold(m_lock);
    if (!m_bOpen) return -1;
    const DWORD bookMs = BookLengthMs();
    if (bookMs == kNone) return -1;
    DWORD atMs = 0;
    if (m_phrCursor.m_dwFlags & PHRINFO_TAIL) {
        atMs = bookMs;
    } else if (!(m_phrCursor.m_dwFlags & PHRINFO_HEAD)) {
        if (m_phrCursor.m_dwElapsed == kNone) {
            if (!ApplyFileTimes()) return -1;
            CPhraseInformation entry;
            (void)m_phrase.GetCurPhrsElement(&entry);
            entry.m_dwElapsed = kNone;
            FillElapsed(entry);
            m_phrCursor.m_dwElapsed = entry.m_dwElapsed;
            if (m_phrCursor.m_dwFlags & PHRINFO_NAVIGATION_MASK) LearnEntry(m_infoCurrent, entry);
        }
        atMs = m_phrCursor.m_dwElapsed;
    }
    if (elapsed) *elapsed = atMs;
    if (total) *total = bookMs;
    return 0;
}

bool CDaisyAnalyze::ApplyFileTimes()
{
    m_bFileTimesKnown = false;
    if (m_strPhrFilePath.IsEmpty()) return false;
    const int index = SmilFileIndex(m_strPhrFilePath);
    DWORD startMs = index < 0 ? kNone : FileStartMs(static_cast<size_t>(index));
    const DWORD lengthMs = startMs == kNone ? kNone : FileLengthMs(static_cast<size_t>(index));
    if (lengthMs == kNone) startMs = kNone;
    m_phrase.SetFileTimes(startMs, lengthMs);
    m_bFileTimesKnown = startMs != kNone;
    return m_bFileTimesKnown;
}

void CDaisyAnalyze::FillElapsed(CPhraseInformation& entry)
{
    if (!m_bFileTimesKnown || entry.m_dwElapsed != kNone || entry.m_dwOffset == kNone) return;
    entry.m_dwElapsed = m_phrase.GetSpecifiedOffsetTime(entry.m_dwOffset, 0, 0);
    m_phrase.SetCurElapsedMills(entry.m_dwElapsed);
}

int CDaisyAnalyze::SmilFileIndex(const CString& path)
{
    const auto at = [this](const CString& wanted) {
        const auto found = std::find_if(m_smilFiles.begin(), m_smilFiles.end(),
                                        [&wanted](const SmilFile& file) { return file.path == wanted; });
        return found == m_smilFiles.end() ? -1 : static_cast<int>(found - m_smilFiles.begin());
    };
    if (const int index = at(path); index >= 0) return index;
    // Name more files, in the order the elements first lead into them.
    const DWORD count = m_model.GetElementCount();
    CDaisyInformation element;
    while (m_dwListedElements < count) {
        const DWORD number = ++m_dwListedElements;
        if (m_model.JumpSpecifiedTocInfo(&element, number, 0) != static_cast<int>(number)) continue;
        const char* reference = element.m_szPhraseFile;
        if (!*reference || (!m_smilFiles.empty() && m_smilFiles.back().reference == reference)) continue;
        CString resolved;
        if (kelm::daisy::ResolveBookReference(m_strBookFolder, reference, resolved) != BookPathError::None ||
            at(resolved) >= 0)
            continue;
        m_smilFiles.push_back({reference, resolved, kNone, false});
        if (resolved == path) return static_cast<int>(m_smilFiles.size() - 1);
    }
    return -1;
}

DWORD CDaisyAnalyze::FileLengthMs(size_t index)
{
    SmilFile& file = m_smilFiles.at(index);
    if (!file.counted) {
        file.lengthMs = CountClips(file.path);
        file.counted = true;
        if (file.lengthMs == kNone) kTrace("the clips of %.300s cannot be counted", static_cast<LPCSTR>(file.path));
    }
    return file.lengthMs;
}

DWORD CDaisyAnalyze::FileStartMs(size_t index)
{
    DWORD startMs = 0;
    for (size_t i = 0; i < index; ++i) {
        const DWORD lengthMs = FileLengthMs(i);
        if (lengthMs == kNone || lengthMs >= kNone - startMs) return kNone;
        startMs += lengthMs;
    }
    return startMs;
}

DWORD CDaisyAnalyze::BookLengthMs()
{
    (void)SmilFileIndex(CString());  // names every file
    return FileStartMs(m_smilFiles.size());
}
