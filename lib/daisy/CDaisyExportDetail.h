// Inside the DAISY export: the plan made by a first walk over the source (which headings
// get a SMIL file, how long each file plays, what the NCC head must count) and the audio
// files the book uses with the names they get in the book folder (BookAudioFiles.h, shared
// with the import and the project copy). Included only by the export's sources.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "lib/book/CPhraseInfo.h"
#include "lib/daisy/BookAudioFiles.h"
#include "lib/daisy/DaisyPath.h"
#include "platform/CString.h"
#include "platform/WinTypes.h"

namespace kelm::daisy::exporting {

/// What the NCC body will hold, counted before it is written so that the head says the
/// same (the checker compares them).
struct NccCounts {
    DWORD headings = 0;
    DWORD pagesNormal = 0;
    DWORD pagesFront = 0;
    DWORD pagesSpecial = 0;
    DWORD groups = 0;
    DWORD maxPageNormal = 0;
    DWORD depth = 0;  ///< deepest level as the NCC writer nests the headings
    DWORD TocItems() const noexcept { return headings + pagesNormal + pagesFront + pagesSpecial + groups; }
};

/// The plan of an export, fed by the first walk in the order the source gives its steps.
///
/// Rules, which the writing walk follows step for step:
/// (1) A heading is written (and opens a SMIL file) only when a clip that is written
///     follows it before the next heading; otherwise it is left out whole, together with
///     the page and group kinds its own step bears.
/// (2) A page or group element is written when a SMIL file is open, that is, after a
///     written heading: the elements of a left-out heading go into the file before it.
/// (3) A clip is written when its times are known and in order (ClipLength) and a heading
///     came before it; each SMIL file plays the sum of its clips, and the book the sum of
///     all.
/// (4) Heading levels are nested as the NCC writer nests them: the first is 1, each later
///     one at most one deeper than the one before, all within 1..6.
class ExportPlan {
public:
    /// A heading step of `level` that also bears `otherKinds` (page and group flags).
    void AddHeading(int level, DWORD otherKinds, DWORD pageNumber);
    /// A page or group element (flags of PHRINFO_NAVIGATION_MASK without a heading).
    void AddElement(DWORD kinds, DWORD pageNumber);
    /// An audio clip; true when it is written (rule 3).
    bool AddClip(const CPhraseInfo& phrase);
    /// The tail: settles the last heading.
    void Finish();

    const NccCounts& Counts() const noexcept { return m_counts; }
    /// Whether heading number `ordinal` (0-based, over every heading step met) is written.
    bool IsHeadingWritten(size_t ordinal) const noexcept;
    /// Play time of SMIL file `index` (0-based), 0 beyond the last.
    DWORD SmilDurationMs(size_t index) const noexcept;
    size_t SmilCount() const noexcept { return m_smilDurationsMs.size(); }
    /// The whole book's time (held below 2^32 ms).
    DWORD TotalMs() const noexcept;
    /// Clips that are written.
    DWORD ClipCount() const noexcept { return m_dwClips; }

private:
    void CountKinds(NccCounts& counts, DWORD kinds, DWORD pageNumber) const noexcept;
    void CloseSpan();

    NccCounts m_counts;
    std::vector<bool> m_headingWritten;
    std::vector<DWORD> m_smilDurationsMs;
    uint64_t m_totalMs = 0;
    DWORD m_dwClips = 0;
    int m_iLastLevel = 0;  ///< nested level of the last written heading, 0 before it

    // The span from the last heading step to here.
    bool m_bInHeading = false;
    bool m_bSpanHasClip = false;
    bool m_bAnyWritten = false;  ///< a heading before this span was written
    int m_iSpanLevel = 0;
    uint64_t m_spanMs = 0;
    NccCounts m_spanHeadingKinds;  ///< kinds on the heading's own step (rule 1)
    NccCounts m_spanElements;      ///< elements after it (rule 2)
};

// The audio files and the clip rule, shared with the import (lib/daisy/BookAudioFiles.h).
using kelm::daisy::AudioFileList;
using kelm::daisy::CDExportAudioElement;
using kelm::daisy::ClipLength;
using kelm::daisy::CopyAudioFile;
using kelm::daisy::CopyResult;
using kelm::daisy::IsReservedName;
using kelm::daisy::kCopyBlockBytes;
using kelm::daisy::PageNumberOfText;

/// The audio copy of an export, run on threads of its own from the start of the first
/// walk, while the exporting thread walks the source and writes ncc.html and the SMIL
/// files, so that the export takes no longer than a plain copy of its audio.
///
/// Rules:
/// (1) The files are copied in the order the walk finds them (Add), kCopyThreads at a time,
///     each by CopyAudioFile under a temporary name of its own in the book folder
///     ("~kelm-<run>-<n>.part"); only when the names are settled (Settle) does each whole
///     copy take its name, so a cancel or a failure never leaves half a file
///     under a book's name. A file that may already be the book's own (its source lies in
///     the book folder) waits for Settle, which says whether it is copied at all.
/// (2) The copy threads never call the sink: after each block they queue the bytes copied
///     so far, and the exporting thread reports progress from them (TakeNews), so every
///     call of the sink stays on the exporting thread.
/// (3) The export's cancel flag, Stop or a failed copy ends every copy before its next
///     block; every copy not yet renamed is deleted, as after a failed read or write.
///     Files renamed stay.
///
/// Threads: every public member is called by the exporting thread only. The cancel flag
/// is lent and must outlive the copier, whose destructor stops the copy and waits for its
/// threads.
class AudioCopyThread {
public:
    /// Files copied at once: the copy inside the system is bound by one core each.
    static constexpr int kCopyThreads = 2;

    /// A copier into targetFolder, whose real path (GetRealPath) is targetReal.
    AudioCopyThread(const std::atomic<int>& cancel, const CString& targetFolder, std::string targetReal);
    ~AudioCopyThread();
    AudioCopyThread(const AudioCopyThread&) = delete;
    AudioCopyThread& operator=(const AudioCopyThread&) = delete;

    /// Starts the threads; false when none can be made (nothing was copied).
    [[nodiscard]] bool Start() noexcept;
    /// Queues the copy of the next file of the list.
    void Add(const CDExportAudioElement& entry);
    /// The list with its names assigned (every file added, in the same order): the copies
    /// go to those names, a file in place is not copied.
    void Settle(const AudioFileList& files);
    /// What happened since the last call: the bytes copied after each block, in order.
    struct News {
        std::vector<uint64_t> bytesCopied;
        bool ended = false;
        CopyResult result = CopyResult::Done;  ///< how the copy ended (when it did)
    };
    /// The news; with wait, first waits until the copy has ended or a poll's time (a few
    /// tens of ms) has passed, so the blocks copied meanwhile come together.
    News TakeNews(bool wait);
    /// True once a copy has failed (cheap: one atomic load).
    bool Failed() const noexcept { return m_bFailed.load(std::memory_order_relaxed); }
    /// Ends the copy before its next block, waits for the threads and deletes every copy
    /// not renamed.
    void Stop() noexcept;

private:
    struct Job {
        CDExportAudioElement entry;  ///< strTargetPath: the temporary name
        CString finalPath;           ///< known once settled
        bool waitsForSettle = false;
        bool inPlace = false;
        bool taken = false;    ///< a thread copies it (or has)
        bool copied = false;   ///< whole under the temporary name
        bool naming = false;   ///< a thread renames it (or has)
        bool renamed = false;  ///< ... and it is under its own
    };
    static constexpr int kStopped = -1;
    static constexpr int kAllTaken = -2;
    /// One copy thread: takes jobs until none is left or the copy stops.
    void Run() noexcept;
    /// The number of the next job to copy, taken, with its entry; waits while none is
    /// ready; kStopped, or kAllTaken once settled and every job is taken or in place.
    int TakeJob(CDExportAudioElement& entry);
    CopyResult CopyJobs(std::vector<BYTE>& buffer);
    /// Once settled, renames every copy made so far that no thread renames yet. Called
    /// without m_lock.
    CopyResult NameCopies();
    void Note(DWORD bytes);
    bool Stopped() const noexcept { return m_bStop.load() || m_bFailed.load() || m_cancel.load() != 0; }

    const std::atomic<int>& m_cancel;
    const CString m_strTargetFolder;
    const std::string m_targetReal;
    const unsigned m_run;  ///< tells this copier's temporary names from another's
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bFailed{false};
    std::mutex m_lock;  ///< guards everything below
    std::condition_variable m_changed;
    News m_news;
    uint64_t m_bytesCopied = 0;
    std::vector<Job> m_jobs;  ///< in the order added
    size_t m_nFirstUntaken = 0;  ///< the jobs before it are taken or in place
    size_t m_nNamed = 0;         ///< the jobs before it are being renamed or in place
    bool m_bSettled = false;
    int m_iRunning = 0;  ///< copy threads not yet ended
    CopyResult m_result = CopyResult::Done;  ///< the first failure or cancel of any thread
    std::vector<std::thread> m_threads;
};

}  // namespace kelm::daisy::exporting
