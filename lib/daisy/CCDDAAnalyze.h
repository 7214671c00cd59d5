// An audio CD presented as a book through IKelmAnalyze: every track is a heading, a page
// and a group at once, cut into phrases of 3,000 ms. The tracks come from the platform's
// CD track source (a folder of "*.cda" stand-in files, or a drive or disc image), and a
// cursor's file path is the track's "*.cda" path, which the CD audio decoder plays.
#pragma once

#include "lib/book/CHrdList.h"
#include "lib/book/CPhraseInfo.h"
#include "lib/book/CProtoElement.h"
#include "lib/book/IKelmAnalyze.h"
#include "platform/CString.h"
#include "platform/WinSync.h"
#include "platform/WinTypes.h"

/// One track of the open disc, an item of CCDDAAnalyze's track list.
class CCDDAList : public CProtoElement {
public:
    CString m_strFilePath;   ///< the source folder, "/" and the track file name (CP932)
    DWORD m_dwLengthMs = 0;  ///< from the track's size: 176,400 bytes a second, truncated
    DWORD m_dwStartMs = 0;   ///< ms from the disc's start: the lengths of the tracks before
};

/// The audio CD reader. Owns its track list and its cursor; lends nothing out but the
/// GetCharacters buffer, which the next call overwrites. Every operation takes the
/// reader's lock, so a player thread and the user interface may share one reader.
///
/// Positions (CPhraseInfo): file path = the track's path, m_dwSectionNo = track number
/// (1-based; the tail has track count + 1), m_dwPhraseNo = slice number in the track
/// (1-based; 0 on the track itself), clip times within the track, elapsed = track start +
/// clip begin. Slice k of a track of length L covers (k-1) x 3,000 to min(k x 3,000, L)
/// ms; a track has ceil(L / 3,000) slices. Tracks are numbered in the order of the numbers
/// in their file names, never in the order a folder happens to list them.
class CCDDAAnalyze : public IKelmAnalyze {
public:
    static constexpr DWORD kSliceMs = 3000;

    CCDDAAnalyze();
    ~CCDDAAnalyze() override;

    /// Does nothing; kept beside the DAISY reader's mask. 0.
    int SetRequestPhraseMask(unsigned int mask);

    /// Opens the tracks of `folder` ("\" or "/", a final separator or not): a folder of
    /// "*.cda" files, a drive or a disc image. A book open before is closed first. 0; -1
    /// when there is no audio track, no source, a track path of MAX_PATH or more, or a disc
    /// longer than 32-bit milliseconds hold (the reader is then closed).
    int ParseNcc(const char* folder) override;
    /// Closes the book (the track list is emptied); 0.
    int EndParseNcc() override;
    /// One level only: returns 1.
    int SetHeadingLevel(int level) override;
    /// 1 and 1; 0. Null pointers are skipped.
    int GetHeadingLevel(int* level, int* maxDepth) override;
    /// Moves `count` tracks (backward for count < 0); see SkipTracks.
    int SkipHeading(int count, int* reserved) override;
    int SkipGroup(int count, int* reserved) override;
    int SkipPage(int count, int* reserved) override;
    /// Onto track `number`, returning it; 0 (and below -1): the head, returning `number`;
    /// -1: the tail, returning -1; beyond the last track: -1 and the cursor stays.
    int JumpHeading(int number) override;
    /// As JumpHeading, except that -1 also means the head.
    int JumpPage(int number) override;
    int JumpToHead() override;
    int JumpToTail() override;
    /// The head: every track carries audio from its start.
    int JumpToEffectiveHead() override;
    /// The tail.
    int JumpToEffectiveTail() override;
    /// Makes a cursor of this disc current: head stays head, tail tail; track 0 is the
    /// head, a track beyond the last the tail; a slice beyond the track's last is its last.
    /// Both clip times -1 are filled from the slice (on a track: 0 to 0). 0; -1 for null.
    int SetCurPhrase(CPhraseInfo* phrase) override;
    /// A copy of the cursor; -1 with no tracks or a null record.
    int GetCurPhrase(CPhraseInfo* phrase) override;
    /// Head -> track 1 -> its slices -> track 2 ... -> tail; -2 at the tail (the tail is
    /// copied); -1 with no tracks or a null record.
    int GetNextPhrase(CPhraseInfo* phrase) override;
    /// The reverse walk: from a track to the previous track's last slice, from a first
    /// slice to its track; -2 at the head (copied); -1 with no tracks or a null record.
    int GetPrevPhrase(CPhraseInfo* phrase) override;
    /// Track 1's first slice, flags 0x01; -1 with no tracks. The cursor does not move.
    int GetTitlePhrase(CPhraseInfo* phrase) override;
    /// The first slice of the cursor's track (flags 0x02), or a copy of the cursor at the
    /// head or tail; -1 with no tracks.
    int GetHeadingPhrase(CPhraseInfo* phrase) override;
    /// "trackNN" of the phrase's track; length, start, slices and level 1 for a track of
    /// the disc, else 0s. 0; -1 for a null pointer.
    int GetHeadingInfo(IPA_HEADING_INFO* info, CPhraseInfo* phrase) override;
    /// The cursor's track (0 at the head, the track count at the tail) and the track count.
    int GetHeadingInfo(DWORD* current, DWORD* count) override;
    /// 1; 0.
    int GetCurHeadingLevel(DWORD* level) override;
    /// Current track as page (as GetHeadingInfo), the track count as highest page, and 0
    /// front, special and counted pages. Null pointers are skipped.
    int GetPageInfo(DWORD* current, DWORD* maxPage, DWORD* front, DWORD* special, DWORD* count) override;
    /// *exists := a track numbered `page` exists (1..count). 0; -1 for null.
    int CheckExistPage(DWORD page, int* exists) override;
    /// Cursor's elapsed ms (0 at the head, the disc length at the tail), disc length, ms
    /// into the track and the track length (both 0 at head and tail).
    int GetTimeInfo(DWORD* elapsed, DWORD* total, DWORD* inHeading, DWORD* headingLength) override;
    /// A disc has no title information to read from elsewhere: -1.
    int GetTitleInfo(const char* path, IPA_TITLE_INFO* info) override;
    /// "Audio CD (" with the lengths of the first five tracks as minutes, seconds and
    /// milliseconds ("%02d%02d%03d"), then ")"; tracks as table-of-contents items and
    /// highest page; the disc length. 0; -1 for null.
    int GetTitleInfo(IPA_TITLE_INFO* info) override;
    /// "trackNN" of the phrase's track (null: the cursor's).
    const char* GetCharacters(CPhraseInfo* phrase) override;
    /// 0/0 at the head, -1/-1 at the tail, else track and slice. -1 for null.
    int GetPhraseAbsolutePos(CPhraseInfo* phrase, IPA_PHRASE_ABS_POS* pos) override;
    /// 0 and 0: a disc has no creation time.
    int GetNccCreatationFileTime(DWORD* high, DWORD* low) override;
    /// 0 groups; 0.
    int GetGroupInfo(DWORD* count) override;

private:
    DWORD TrackCount();
    /// The track numbered `number` (1-based); null outside the list.
    const CCDDAList* Track(DWORD number);
    /// The cursor's place as a track number: 0 at the head, count + 1 at the tail.
    DWORD CursorTrack();
    /// The cursor's slice: 0 on a track itself.
    DWORD CursorSlice();
    void MoveToHead();
    void MoveToTail();
    void MoveToTrack(DWORD number);
    /// Onto slice `slice` (1..slices) of track `number` with `flags`; a track without
    /// slices puts the cursor on the track itself.
    void MoveToSlice(DWORD number, DWORD slice, DWORD flags = PHRINFO_AUDIO);
    /// Copies the first slice of track `number` marked `flags` to *phrase; the cursor stays.
    void CopyFirstSlice(DWORD number, DWORD flags, CPhraseInfo* phrase);
    /// Skips of all three kinds: t = cursor's track + count. t <= 0: the head, returning
    /// minus the tracks before the old one; t beyond the last: the tail, returning the
    /// tracks after the old one; else track t, returning count. So the result is 0 exactly
    /// when no track lay in that direction.
    int SkipTracks(int count);
    void DebugPhraseInfo(const CPhraseInfo& phrase);

    CRITICAL_SECTION m_csCursor;
    CHrdList m_listTracks;  ///< owns its CCDDAList items
    CPhraseInfo m_phrCursor;
    DWORD m_dwDiscLengthMs = 0;
    char m_szCharacters[16] = {};
};
