// One SMIL phrase file of a DAISY book held open with a current entry: stepped through
// both ways with the file's start and end as entries of their own, positioned on a byte
// offset, searched for an identifier, and asked for the elapsed time at any place.
#pragma once

#include <memory>

#include "lib/daisy/CSmilFileAnalyze.h"
#include "lib/daisy/DaisyRecords.h"
#include "platform/WinSync.h"
#include "platform/WinTypes.h"

/// Entry kinds of the model beside the reader's (SMIL_KIND_*, 3 to 8).
inline constexpr BYTE SMIL_KIND_FILE_START = 1;  ///< before the body's first element
inline constexpr BYTE SMIL_KIND_FILE_END = 2;    ///< after the body's last element
/// A kind whose low four bits are 9 asks SetCurPhrsElement to seek to the entry's offset;
/// with SMIL_SEEK_AS_BOUNDARY set an audio found there is reported as an element boundary.
inline constexpr BYTE SMIL_KIND_SEEK = 0x09;
inline constexpr BYTE SMIL_SEEK_AS_BOUNDARY = 0x10;

/// Search types of GetSpecifiedIdElement.
inline constexpr BYTE SMIL_ID_SEARCH_FORWARD = 1;      ///< forward from the given offset
inline constexpr BYTE SMIL_ID_SEARCH_NUMBERED = 3;     ///< by number, whatever the file's size
inline constexpr BYTE SMIL_ID_SEARCH_BY_SIZE = 0x10;   ///< by number in a large file, else forward
/// Files of at least this many bytes are searched by number under SMIL_ID_SEARCH_BY_SIZE.
inline constexpr DWORD SMIL_NUMBERED_SEARCH_MIN_SIZE = 1024000;

/// Results beside the reader's, which pass through unchanged.
inline constexpr int SMIL_MODEL_OPEN_FAILED = -1;  ///< the file cannot be opened; no file open
inline constexpr int SMIL_MODEL_SIZE_FAILED = -3;
inline constexpr int SMIL_MODEL_ID_NOT_FOUND = -39;

/// A SMIL file opened by path and a current entry in it (CPhraseInformation: kind, offset,
/// texts, clip times, elapsed ms). The entries, in file order, are: the start (kind 1), the
/// body's par, text, audio and anchor elements as the reader reports them, and the end
/// (kind 2). An audio that carries an identifier marks an element boundary and is
/// delivered twice: stepping forward as kind 6 then kind 3, backward as 3 then 6, so a
/// step back always undoes a step forward.
///
/// Elapsed times: the start entry has the file's start time from its head
/// ("ncc:totalElapsedTime"), the end entry start time + the file's own duration; each step
/// carries the time on by the clip of the audio passed (a clip that ends before it begins
/// counts 0, as the reader's sums do). Where a time cannot be known (the head lacks it, an
/// audio was passed without its details) the entry's elapsed is 0xFFFFFFFF, never a guess.
///
/// The model owns its reader and the file handle; records passed in are the caller's. One
/// lock guards every operation, so several threads may share a model (one at a time).
/// Operations that move the reader without moving the entry (counting time, reading
/// another entry's details, a failed search) put the reader back, so the next step goes
/// on from the current entry.
class CPhrFileObjectModel {
public:
    CPhrFileObjectModel();
    /// Closes an open file.
    virtual ~CPhrFileObjectModel();
    CPhrFileObjectModel(const CPhrFileObjectModel&) = delete;
    CPhrFileObjectModel& operator=(const CPhrFileObjectModel&) = delete;

    /// Opens the SMIL file at path (CP932; a file open before is closed first) and reads its
    /// head; the entry becomes the start with the file's start time. 0;
    /// SMIL_MODEL_OPEN_FAILED; SMIL_MODEL_SIZE_FAILED; the reader's error for a head it
    /// cannot read. Every failure leaves the model closed.
    int InitPhrFileObjectModel(const char* path);
    /// Closes the file; the head's start time and duration become unknown.
    void ReleasePhrFileObjectModel();

    /// out := the current entry; 1 (0 for null).
    int GetCurPhrsElement(CPhraseInformation* out);
    /// One step forward; `details` != 0 reads the new entry's texts and clip times (an
    /// audio with an identifier then is a boundary, kind 6). At the end the end entry is
    /// given again. 1 with out (may be null) := the new entry; 0 when the reader fails (a
    /// failed details read leaves the entry on the element reached).
    int GetNextPhrsElement(CPhraseInformation* out, int details);
    /// One step backward, the mirror; at the start the start entry is given again.
    int GetPrevPhrsElement(CPhraseInformation* out, int details);
    /// Makes `entry` current. Kind 1 / 2: the start / end. A seek request (low bits 9):
    /// the reader goes to the entry's offset; with `details` the element there is read
    /// into `entry` with its details (an audio becomes kind 6 when the request had
    /// SMIL_SEEK_AS_BOUNDARY) and the next step goes on after it, else the next step reads
    /// it. Other kinds: the reader goes to the entry's offset and, with `details`, past the
    /// element there. The elapsed time of `entry` is kept (0xFFFFFFFF when the file's start
    /// time is not known). The reader's answer (0 on success); -1 for null, or for a kind
    /// other than start or end while no file is open.
    int SetCurPhrsElement(CPhraseInformation* entry, int details);
    /// Sets the current entry's elapsed time (ms).
    void SetCurElapsedMills(DWORD ms);
    /// Replaces the times the open file's head gave (which a valid book may leave out, or
    /// round): where the file starts in the book and how long it plays, in ms (0xFFFFFFFF:
    /// not known). The start and end entries take them at once; the next steps carry them.
    void SetFileTimes(DWORD startMs, DWORD lengthMs);
    /// Reads the details of `entry` (any entry of the open file); the reader's answer, -1
    /// for null or with no file open. The current entry and the next step are not moved.
    int ParsePhrsElement(CPhraseInformation* entry);
    /// Elapsed ms at the element that starts at byte `target`, counted over the clips from
    /// the nearer known place: from (knownPos, knownElapsed) when knownPos != 0 and
    /// target - knownPos < six tenths of size - knownPos; without a known point from the
    /// file's start when target < six tenths of the size; else backward from the end, taking
    /// off only the clips of the walked body (never a second body's, or audio after it). A
    /// known point with an unknown time counts as none; the end is used only when the
    /// file's duration is known. 0 with no file open (also for the reader's 0xFFFFFFFF);
    /// 0xFFFFFFFF when the file's start time is not known.
    DWORD GetSpecifiedOffsetTime(DWORD target, DWORD knownPos, DWORD knownElapsed);
    /// Finds the par, text or audio whose identifier is `id`; it becomes the current entry
    /// (with entry, when given, := it; elapsed unknown). Types: SMIL_ID_SEARCH_NUMBERED,
    /// and SMIL_ID_SEARCH_BY_SIZE (any type with bit 0x10) on a file of at least
    /// SMIL_NUMBERED_SEARCH_MIN_SIZE bytes, look an identifier this system writes
    /// ("phrase_" or "bookid_" and six to eight hexadecimal digits) up by its number from
    /// the file's start; a hit that does not bear `id` or a miss falls back to a search
    /// of the whole file, and other identifiers are searched forward from `from`. Type
    /// SMIL_ID_SEARCH_BY_SIZE on a smaller file and SMIL_ID_SEARCH_FORWARD search forward
    /// from `from`; any other type backward from it. 0 when found, and at once for a null
    /// or empty id; SMIL_MODEL_ID_NOT_FOUND (also with no file open).
    int GetSpecifiedIdElement(LPCSTR id, LONG from, CPhraseInformation* entry, BYTE type);

    /// Resets an entry: texts empty, offset, clips and elapsed 0xFFFFFFFF, kind 255.
    static void InitPhraseInformation(CPhraseInformation* entry) noexcept;

private:
    enum class Position : BYTE { Start = 0, End = 1, Inside = 2 };

    bool IsOpen() const noexcept { return m_hFile != INVALID_HANDLE_VALUE; }
    /// out (may be null) := the current entry; 1, a step's success.
    int Deliver(CPhraseInformation* out) const;
    /// A step with no file open: the start and the end alternate; inside is refused.
    int StepWithoutFile(CPhraseInformation* out);
    /// Makes the current entry the start or the end entry with its elapsed time.
    void BecomeStart();
    void BecomeEnd();
    /// Elapsed ms at the end of the file: start time + duration, or 0xFFFFFFFF.
    DWORD EndElapsed() const noexcept;
    /// Elapsed ms just after the current entry, where the next forward step lands.
    DWORD ElapsedAfterCurrent() const noexcept;
    /// Puts the reader back where the current entry leaves it.
    void RestoreReader();

    CRITICAL_SECTION m_lock;
    HANDLE m_hFile = INVALID_HANDLE_VALUE;
    DWORD m_dwFileSize = 0;
    std::unique_ptr<IPhrFileAnalyze> m_pAnalyze;    ///< the SMIL reader
    CSectionInformation m_header;                   ///< start time and duration of the file
    Position m_position = Position::Start;
    CPhraseInformation m_current;
    /// True while the reader was put at the current entry's offset without reading it: the
    /// next forward step reads that entry itself.
    bool m_bEntryPending = false;
};
