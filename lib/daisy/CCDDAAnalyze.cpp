/*
 * Keeps one cursor, m_phrCursor, over a list of CD tracks; its flags with its track and slice
 * numbers are the reader's whole position. ParseNcc measures the tracks first and swaps them in
 * under the lock. With no book open the list is empty, so phrase reads answer -1 and skips 0.
 * Public methods that touch list or cursor take m_csCursor, then work through the private helpers
 * at the end, which rebuild the cursor from the list. Some of these methods call each other with
 * the lock held, so its owner must be able to enter it again.
 */
#include "lib/daisy/CCDDAAnalyze.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/CdAudio.h"
#include "platform/Trace.h"

using kelm::platform::CriticalSectionGuard;

namespace {

constexpr uint64_t kCdAudioBytesPerSecond = 176400;  // 44,100 Hz, two channels, two bytes
// Marks a clip time to be filled in. ParseNcc keeps every disc shorter than this value, so no real
// time can be mistaken for it.
constexpr DWORD kNoTime = 0xFFFFFFFFu;

// Rounds up, so a short remainder gets its own slice: 7,000 ms gives 9,999 / 3,000 = 3, and 0 ms
// gives 0. The sum is 64-bit because a length near the 32-bit limit would wrap when 2,999 is
// added.
DWORD SliceCount(DWORD lengthMs)
{
    return static_cast<DWORD>((uint64_t(lengthMs) + CCDDAAnalyze::kSliceMs - 1) / CCDDAAnalyze::kSliceMs);
}

// The number a track file is known by: the last run of digits in its name ("Track07.cda"
// is 7); names without one come after every numbered track.
uint64_t TrackNumberOfName(const std::string& name)
{
    const size_t last = name.find_last_of("0123456789");
    if (last == std::string::npos) return std::numeric_limits<uint64_t>::max();
    size_t first = last;
    while (first > 0 && std::isdigit(static_cast<unsigned char>(name[first - 1]))) --first;
    uint64_t number = 0;
    // The cap after each digit keeps the product within 64 bits however long the run is, and below
    // the value given to names without digits. Numbers beyond the cap compare equal, and the name
    // then decides their order.
    for (size_t i = first; i <= last; ++i)
        number = std::min<uint64_t>(number * 10 + static_cast<uint64_t>(name[i] - '0'), 1u << 30);
    return number;
}

constexpr kelm::platform::TraceTag kTrace("CCDDAAnalyze");

}  // namespace

CCDDAAnalyze::CCDDAAnalyze()
{
    // Until a book is opened the cursor stands at the head, so CursorTrack answers 0 instead of
    // reading a track number.
    m_phrCursor.m_dwFlags = PHRINFO_HEAD;
}

CCDDAAnalyze::~CCDDAAnalyze()
{
    m_listTracks.RemoveAll(1);  // the list owns its CCDDAList items
}

int CCDDAAnalyze::SetRequestPhraseMask(unsigned int /*mask*/) { return 0; }

int CCDDAAnalyze::ParseNcc(const char* folder)
{
    // The tracks are listed and measured before the lock is taken: reading a disc's table
    // of contents may take a while, and the book open until now stays usable meanwhile.
    CString source(folder != nullptr ? folder : "");
    // One kind of separator lets the loop below strip the end of either form: "D:\Music\" becomes
    // "D:/Music". The loop stops at one character, so the root "/" does not turn into an empty
    // path.
    source.Replace('\\', '/');
    while (source.GetLength() > 1 && source[source.GetLength() - 1] == '/') source = source.Left(source.GetLength() - 1);

    std::vector<kelm::platform::CdAudioTrackFile> files;
    const DWORD error = kelm::platform::ListCdAudioTracks(source, files);
    std::vector<std::unique_ptr<CCDDAList>> tracks;
    uint64_t discLengthMs = 0;
    // A failed listing does not return early: the code below must still empty the list, as a
    // failed opening leaves the reader closed.
    bool ok = error == ERROR_SUCCESS;
    if (!ok) kTrace("no audio track in %s: error %u", static_cast<LPCSTR>(source), static_cast<unsigned>(error));
    // A folder lists its files in name order, in which "Track10.cda" comes before
    // "Track2.cda"; a disc is played in the order of its track numbers.
    std::stable_sort(files.begin(), files.end(), [](const auto& left, const auto& right) {
        const uint64_t leftNumber = TrackNumberOfName(left.name);
        const uint64_t rightNumber = TrackNumberOfName(right.name);
        // "Track2" and "Track02" share the number 2; comparing the names keeps their order
        // independent of how the folder lists them.
        return leftNumber != rightNumber ? leftNumber < rightNumber : left.name < right.name;
    });
    // The root already ends in the separator; adding another would give "//".
    const CString prefix = source == "/" ? source : source + "/";
    for (size_t i = 0; ok && i < files.size(); ++i) {
        auto track = std::make_unique<CCDDAList>();
        track->m_strFilePath = prefix + files[i].name.c_str();
        // Multiplying before dividing keeps the milliseconds: 1,234,800 bytes give 7,000 ms.
        const uint64_t lengthMs = files[i].sizeBytes * 1000 / kCdAudioBytesPerSecond;
        // The sum is checked in 64 bits before the casts below, so every start and every end on
        // the disc fits a DWORD and stays below kNoTime.
        if (track->m_strFilePath.GetLength() >= MAX_PATH || discLengthMs + lengthMs >= kNoTime) {
            kTrace("track path too long or disc too long: %s", static_cast<LPCSTR>(track->m_strFilePath));
            ok = false;
            break;
        }
        track->m_dwLengthMs = static_cast<DWORD>(lengthMs);
        // The start is the total before this track is added, so this must come before the
        // addition: lengths 7,000 and 5,000 give starts 0 and 7,000 and a disc of 12,000 ms.
        track->m_dwStartMs = static_cast<DWORD>(discLengthMs);
        discLengthMs += lengthMs;
        tracks.push_back(std::move(track));
    }

    CriticalSectionGuard lock(m_csCursor);
    m_listTracks.RemoveAll(1);
    m_dwDiscLengthMs = 0;
    if (ok) {
        // Ownership passes to the list here. When the opening failed, the tracks stay in the
        // vector, which frees them.
        for (auto& track : tracks) m_listTracks.AddTail(track.release());
        m_dwDiscLengthMs = static_cast<DWORD>(discLengthMs);
    }
    // The old cursor's track number belonged to the old list, so it is dropped whether or not the
    // opening succeeded.
    MoveToHead();
    return ok ? 0 : -1;
}

int CCDDAAnalyze::EndParseNcc()
{
    CriticalSectionGuard lock(m_csCursor);
    m_listTracks.RemoveAll(1);
    m_dwDiscLengthMs = 0;
    MoveToHead();
    return 0;
}

int CCDDAAnalyze::SetHeadingLevel(int /*level*/) { return 1; }

int CCDDAAnalyze::GetHeadingLevel(int* level, int* maxDepth)
{
    if (level) *level = 1;
    if (maxDepth) *maxDepth = 1;
    return 0;
}

int CCDDAAnalyze::SkipHeading(int count, int* /*reserved*/) { return SkipTracks(count); }
int CCDDAAnalyze::SkipGroup(int count, int* /*reserved*/) { return SkipTracks(count); }
int CCDDAAnalyze::SkipPage(int count, int* /*reserved*/) { return SkipTracks(count); }

int CCDDAAnalyze::SkipTracks(int count)
{
    CriticalSectionGuard lock(m_csCursor);
    const DWORD tracks = TrackCount();
    if (tracks == 0) return 0;
    const DWORD old = CursorTrack();
    // The head counts as track 0 and the tail as count + 1, so plain addition covers both ends; 64
    // bits keep an extreme count from overflowing. With 5 tracks and the cursor on 3, +4 aims at
    // 7, goes to the tail and returns 2; -5 aims at -2, goes to the head and returns -2. A count
    // of 0 inside a track returns to that track's start.
    const int64_t target = int64_t(old) + count;
    if (target <= 0) {
        MoveToHead();
        return old > 1 ? -static_cast<int>(old - 1) : 0;
    }
    if (target > int64_t(tracks)) {
        MoveToTail();
        return old < tracks ? static_cast<int>(tracks - old) : 0;
    }
    MoveToTrack(static_cast<DWORD>(target));
    return count;
}

int CCDDAAnalyze::JumpHeading(int number)
{
    CriticalSectionGuard lock(m_csCursor);
    // Taken out first because JumpPage reads -1 as the head. The answer is the same as for a
    // number past the end, so a caller tells the two apart by the number it asked for.
    if (number == -1) {
        MoveToTail();
        return -1;
    }
    return JumpPage(number);
}

int CCDDAAnalyze::JumpPage(int number)
{
    CriticalSectionGuard lock(m_csCursor);
    if (number <= 0) {
        MoveToHead();
        return number;
    }
    // The cast is exact because zero and negative numbers have left above. With no tracks, every
    // positive number ends here.
    if (DWORD(number) > TrackCount()) return -1;
    MoveToTrack(DWORD(number));
    return number;
}

int CCDDAAnalyze::JumpToHead()
{
    CriticalSectionGuard lock(m_csCursor);
    MoveToHead();
    return 0;
}

int CCDDAAnalyze::JumpToTail()
{
    CriticalSectionGuard lock(m_csCursor);
    MoveToTail();
    return 0;
}

int CCDDAAnalyze::JumpToEffectiveHead() { return JumpToHead(); }
int CCDDAAnalyze::JumpToEffectiveTail() { return JumpToTail(); }

int CCDDAAnalyze::SetCurPhrase(CPhraseInfo* phrase)
{
    if (phrase == nullptr) return -1;
    CriticalSectionGuard lock(m_csCursor);
    const DWORD number = phrase->m_dwSectionNo;
    // The head flag is tested here too, so that a head record carrying a large track number is not
    // sent to the tail. Past these two branches the number lies within the list, so Track cannot
    // give null.
    if ((phrase->m_dwFlags & PHRINFO_TAIL) != 0 || ((phrase->m_dwFlags & PHRINFO_HEAD) == 0 && number > TrackCount())) {
        MoveToTail();
    } else if ((phrase->m_dwFlags & PHRINFO_HEAD) != 0 || number == 0) {
        MoveToHead();
    } else {
        const CCDDAList* track = Track(number);
        const DWORD slices = SliceCount(track->m_dwLengthMs);
        const bool onSlice = (phrase->m_dwFlags & PHRINFO_SECTION) == 0 && phrase->m_dwPhraseNo > 0;
        // Slice 9 of a 7,000 ms track becomes slice 3, and the record's own clip times are
        // dropped. On a track without slices MoveToSlice gets 0 and settles on the track itself.
        if (onSlice && phrase->m_dwPhraseNo > slices) {
            MoveToSlice(number, slices, phrase->m_dwFlags);
        } else {
            // The record's flags, clip times and elapsed time are adopted as given; only the path
            // is taken from the list.
            m_phrCursor = *phrase;
            m_phrCursor.m_dwReserved = 0;
            m_phrCursor.SetFilePath(track->m_strFilePath);
            // Only when both clip times are kNoTime are they, and the elapsed time with them,
            // worked out from the track; a single kNoTime is left as it is.
            if (phrase->m_dwClipBegin == kNoTime && phrase->m_dwClipEnd == kNoTime) {
                if (onSlice)
                    MoveToSlice(number, phrase->m_dwPhraseNo, phrase->m_dwFlags);
                else {
                    m_phrCursor.m_dwClipBegin = m_phrCursor.m_dwClipEnd = 0;
                    m_phrCursor.m_dwElapsed = track->m_dwStartMs;
                }
            }
        }
    }
    DebugPhraseInfo(m_phrCursor);
    return 0;
}

int CCDDAAnalyze::GetCurPhrase(CPhraseInfo* phrase)
{
    CriticalSectionGuard lock(m_csCursor);
    if (phrase == nullptr || TrackCount() == 0) return -1;
    *phrase = m_phrCursor;
    return 0;
}

int CCDDAAnalyze::GetNextPhrase(CPhraseInfo* phrase)
{
    CriticalSectionGuard lock(m_csCursor);
    if (phrase == nullptr || TrackCount() == 0) return -1;
    // The tail is still copied out, so the caller has a valid record beside the -2.
    if ((m_phrCursor.m_dwFlags & PHRINFO_TAIL) != 0) {
        *phrase = m_phrCursor;
        return -2;
    }
    const DWORD number = CursorTrack();
    if (number == 0) {
        MoveToTrack(1);
    } else {
        // The slice is 0 on the track itself, so the same step leads from the track to its first
        // slice: a 7,000 ms track is walked as 0, 1, 2, 3, then the next track. A track without
        // slices leads straight on.
        const DWORD slice = CursorSlice();
        if (slice < SliceCount(Track(number)->m_dwLengthMs))
            MoveToSlice(number, slice + 1);
        else if (number >= TrackCount())
            MoveToTail();
        else
            MoveToTrack(number + 1);
    }
    *phrase = m_phrCursor;
    return 0;
}

int CCDDAAnalyze::GetPrevPhrase(CPhraseInfo* phrase)
{
    CriticalSectionGuard lock(m_csCursor);
    if (phrase == nullptr || TrackCount() == 0) return -1;
    if ((m_phrCursor.m_dwFlags & PHRINFO_HEAD) != 0) {
        *phrase = m_phrCursor;
        return -2;
    }
    const DWORD number = CursorTrack();
    const DWORD slice = CursorSlice();
    // From the tail the walk re-enters at the last slice of the last track, or at the track itself
    // if it has no slices.
    if (number > TrackCount()) {
        MoveToSlice(TrackCount(), SliceCount(Track(TrackCount())->m_dwLengthMs));
    } else if (slice == 0) {
        if (number <= 1)
            MoveToHead();
        else
            MoveToSlice(number - 1, SliceCount(Track(number - 1)->m_dwLengthMs));
    } else if (slice > 1) {
        MoveToSlice(number, slice - 1);
    } else {
        // Before slice 1 comes the track's own entry, the stop GetNextPhrase makes on the way
        // forward.
        MoveToTrack(number);
    }
    *phrase = m_phrCursor;
    return 0;
}

int CCDDAAnalyze::GetTitlePhrase(CPhraseInfo* phrase)
{
    CriticalSectionGuard lock(m_csCursor);
    if (phrase == nullptr || TrackCount() == 0) return -1;
    CopyFirstSlice(1, PHRINFO_TITLE, phrase);
    return 0;
}

int CCDDAAnalyze::GetHeadingPhrase(CPhraseInfo* phrase)
{
    CriticalSectionGuard lock(m_csCursor);
    if (phrase == nullptr || TrackCount() == 0) return -1;
    const DWORD number = CursorTrack();
    // Neither end belongs to a track, so there is no first slice to give.
    if (number == 0 || number > TrackCount()) {
        *phrase = m_phrCursor;
        return 0;
    }
    CopyFirstSlice(number, PHRINFO_HEADING, phrase);
    return 0;
}

int CCDDAAnalyze::GetHeadingInfo(IPA_HEADING_INFO* info, CPhraseInfo* phrase)
{
    if (info == nullptr || phrase == nullptr) return -1;
    CriticalSectionGuard lock(m_csCursor);
    const DWORD number = phrase->m_dwSectionNo;
    // The caption is made even when the number fits no track, "track00" for number 0; the figures
    // then keep the zeros set next.
    info->strCaption.Format("track%02u", number);
    info->dwDuration = info->dwStartMills = info->dwPhraseCount = info->dwLevel = 0;
    const CCDDAList* track = Track(number);
    if ((phrase->m_dwFlags & PHRINFO_ENDS_MASK) == 0 && track != nullptr) {
        info->dwDuration = track->m_dwLengthMs;
        info->dwStartMills = track->m_dwStartMs;
        info->dwPhraseCount = SliceCount(track->m_dwLengthMs);
        info->dwLevel = 1;
    }
    return 0;
}

int CCDDAAnalyze::GetHeadingInfo(DWORD* current, DWORD* count)
{
    CriticalSectionGuard lock(m_csCursor);
    // CursorTrack gives count + 1 at the tail; the minimum brings it back to the last track, 13 to
    // 12 on a disc of 12.
    if (current) *current = std::min(CursorTrack(), TrackCount());
    if (count) *count = TrackCount();
    return 0;
}

int CCDDAAnalyze::GetCurHeadingLevel(DWORD* level)
{
    if (level) *level = 1;
    return 0;
}

int CCDDAAnalyze::GetPageInfo(DWORD* current, DWORD* maxPage, DWORD* front, DWORD* special, DWORD* count)
{
    CriticalSectionGuard lock(m_csCursor);
    if (current) *current = std::min(CursorTrack(), TrackCount());
    if (maxPage) *maxPage = TrackCount();
    if (front) *front = 0;
    if (special) *special = 0;
    if (count) *count = 0;
    return 0;
}

int CCDDAAnalyze::CheckExistPage(DWORD page, int* exists)
{
    if (exists == nullptr) return -1;
    CriticalSectionGuard lock(m_csCursor);
    *exists = page >= 1 && page <= TrackCount() ? 1 : 0;
    return 0;
}

int CCDDAAnalyze::GetTimeInfo(DWORD* elapsed, DWORD* total, DWORD* inHeading, DWORD* headingLength)
{
    CriticalSectionGuard lock(m_csCursor);
    DWORD elapsedMs = 0;
    DWORD inTrackMs = 0;
    DWORD trackMs = 0;
    const DWORD number = CursorTrack();
    // The tail is handled apart because Track gives null for count + 1, which would leave the
    // elapsed time at 0 as at the head.
    if (number > TrackCount()) {
        elapsedMs = m_dwDiscLengthMs;
    } else if (const CCDDAList* track = Track(number)) {
        elapsedMs = m_phrCursor.m_dwElapsed;
        // SetCurPhrase can adopt an elapsed time that lies before the track's start; the test
        // keeps the unsigned subtraction from wrapping.
        inTrackMs = elapsedMs >= track->m_dwStartMs ? elapsedMs - track->m_dwStartMs : 0;
        trackMs = track->m_dwLengthMs;
    }
    if (elapsed) *elapsed = elapsedMs;
    if (total) *total = m_dwDiscLengthMs;
    if (inHeading) *inHeading = inTrackMs;
    if (headingLength) *headingLength = trackMs;
    return 0;
}

int CCDDAAnalyze::GetTitleInfo(const char* /*path*/, IPA_TITLE_INFO* /*info*/) { return -1; }

int CCDDAAnalyze::GetTitleInfo(IPA_TITLE_INFO* info)
{
    if (info == nullptr) return -1;
    CriticalSectionGuard lock(m_csCursor);
    *info = IPA_TITLE_INFO{};
    info->dwTocItems = info->dwMaxPageNormal = TrackCount();
    info->dwTotalMills = m_dwDiscLengthMs;
    CString title = "Audio CD (";
    for (DWORD number = 1; number <= std::min<DWORD>(TrackCount(), 5); ++number) {
        const DWORD lengthMs = Track(number)->m_dwLengthMs;
        CString length;
        // The lengths run together without separators: 185,250 ms is 3 minutes, 5 seconds and 250
        // ms, written "0305250".
        length.Format("%02u%02u%03u", lengthMs / 60000, lengthMs / 1000 % 60, lengthMs % 1000);
        title += length;
    }
    info->strTitle = title + ")";
    return GetNccCreatationFileTime(&info->dwCreateTimeHigh, &info->dwCreateTimeLow);
}

const char* CCDDAAnalyze::GetCharacters(CPhraseInfo* phrase)
{
    CriticalSectionGuard lock(m_csCursor);
    const DWORD number = phrase != nullptr ? phrase->m_dwSectionNo : m_phrCursor.m_dwSectionNo;
    // The 16 bytes hold "track", the ten digits of the largest 32-bit number and the terminator
    // exactly.
    std::snprintf(m_szCharacters, sizeof m_szCharacters, "track%02u", number);
    return m_szCharacters;
}

int CCDDAAnalyze::GetPhraseAbsolutePos(CPhraseInfo* phrase, IPA_PHRASE_ABS_POS* pos)
{
    if (phrase == nullptr || pos == nullptr) return -1;
    if ((phrase->m_dwFlags & PHRINFO_HEAD) != 0) {
        pos->dwSectionPos = pos->dwPhrasePos = 0;
    } else if ((phrase->m_dwFlags & PHRINFO_TAIL) != 0) {
        // The largest value sorts the tail after every track and slice in an unsigned comparison.
        pos->dwSectionPos = pos->dwPhrasePos = 0xFFFFFFFFu;
    } else {
        pos->dwSectionPos = phrase->m_dwSectionNo;
        pos->dwPhrasePos = phrase->m_dwPhraseNo;
    }
    return 0;
}

int CCDDAAnalyze::GetNccCreatationFileTime(DWORD* high, DWORD* low)
{
    if (high) *high = 0;
    if (low) *low = 0;
    return 0;
}

int CCDDAAnalyze::GetGroupInfo(DWORD* count)
{
    if (count) *count = 0;
    return 0;
}

// ---------------------------------------------------------------------------------------
// The cursor (all below run under m_csCursor)

DWORD CCDDAAnalyze::TrackCount() { return m_listTracks.GetCount(); }

const CCDDAList* CCDDAAnalyze::Track(DWORD number)
{
    return static_cast<const CCDDAList*>(m_listTracks.GetAt(number));  // null for 0 or past the end
}

// The flags outrank the stored number, and the tail is worked out from the present track count.
DWORD CCDDAAnalyze::CursorTrack()
{
    if ((m_phrCursor.m_dwFlags & PHRINFO_HEAD) != 0) return 0;
    if ((m_phrCursor.m_dwFlags & PHRINFO_TAIL) != 0) return TrackCount() + 1;
    return m_phrCursor.m_dwSectionNo;
}

DWORD CCDDAAnalyze::CursorSlice()
{
    // A record adopted by SetCurPhrase may carry both the section flag and a phrase number; the
    // flag wins, as it does there.
    return (m_phrCursor.m_dwFlags & PHRINFO_SECTION) != 0 ? 0 : m_phrCursor.m_dwPhraseNo;
}

void CCDDAAnalyze::MoveToHead()
{
    m_phrCursor.Delete();
    m_phrCursor.m_dwFlags = PHRINFO_HEAD;
}

void CCDDAAnalyze::MoveToTail()
{
    m_phrCursor.Delete();
    m_phrCursor.m_dwSectionNo = TrackCount() + 1;
    m_phrCursor.m_dwElapsed = m_dwDiscLengthMs;
    m_phrCursor.m_dwFlags = PHRINFO_TAIL;
}

void CCDDAAnalyze::MoveToTrack(DWORD number)
{
    const CCDDAList* track = Track(number);
    assert(track != nullptr && "cursor moved to a track outside the list");
    // No clip times or phrase number are written below, so the method depends on this call to drop
    // those of the old place.
    m_phrCursor.Delete();
    m_phrCursor.SetFilePath(track->m_strFilePath);
    m_phrCursor.m_dwSectionNo = number;
    m_phrCursor.m_dwElapsed = track->m_dwStartMs;
    m_phrCursor.m_dwFlags = PHRINFO_SECTION;
}

void CCDDAAnalyze::MoveToSlice(DWORD number, DWORD slice, DWORD flags)
{
    const CCDDAList* track = Track(number);
    assert(track != nullptr && "cursor moved to a track outside the list");
    // Catches the 0 that SliceCount gives for an empty track, which would wrap in the subtraction
    // below. The flags argument is not used in this case, as MoveToTrack sets its own.
    if (slice == 0 || slice > SliceCount(track->m_dwLengthMs)) {
        MoveToTrack(number);
        return;
    }
    const DWORD beginMs = (slice - 1) * kSliceMs;
    m_phrCursor.Delete();
    m_phrCursor.SetFilePath(track->m_strFilePath);
    m_phrCursor.m_dwSectionNo = number;
    m_phrCursor.m_dwPhraseNo = slice;
    m_phrCursor.m_dwClipBegin = beginMs;
    // The last slice is cut at the track's end: slice 3 of 7,000 ms runs from 6,000 to 7,000, not
    // 9,000. The product is 64-bit because it may pass the 32-bit limit before the minimum is
    // taken.
    m_phrCursor.m_dwClipEnd = static_cast<DWORD>(std::min<uint64_t>(uint64_t(slice) * kSliceMs, track->m_dwLengthMs));
    m_phrCursor.m_dwElapsed = track->m_dwStartMs + beginMs;
    m_phrCursor.m_dwFlags = flags;
}

void CCDDAAnalyze::CopyFirstSlice(DWORD number, DWORD flags, CPhraseInfo* phrase)
{
    // Borrows the cursor so that MoveToSlice can build the record, then puts it back. The caller's
    // lock hides the detour, and the copy to *phrase must come before the restore.
    const CPhraseInfo cursor = m_phrCursor;
    MoveToSlice(number, 1, flags);
    m_phrCursor.m_dwFlags = flags;  // also on a track too short for a slice
    *phrase = m_phrCursor;
    m_phrCursor = cursor;
}

void CCDDAAnalyze::DebugPhraseInfo(const CPhraseInfo& phrase)
{
    kTrace("cursor %s caption \"%s\" clip %u-%u flags %08X numbers %u/%u/%u", phrase.GetFilePath(),
           phrase.GetCaption(), phrase.m_dwClipBegin, phrase.m_dwClipEnd, phrase.m_dwFlags, phrase.m_dwElementNo,
           phrase.m_dwSectionNo, phrase.m_dwPhraseNo);
}
