// The worker that rewrites a book's audio before a book is built from it: afterwards every
// section plays from exactly one audio file, numbered in book order. Sections already whole
// in one file are only moved (or copied, while another section still uses the file); the
// others are decoded phrase by phrase and encoded into one new file in the book's format.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/dialogs/CAudioSourceReader.h"
#include "app/shellbase/CNamedCountList.h"
#include "lib/audio/KelmSoundInfo.h"
#include "platform/CString.h"
#include "platform/WinTypes.h"

class CMyBook;
class CPauseDetector;

/// What the owning dialog hears from the worker, on the worker's thread.
class ICleanupAudioSink {
public:
    virtual void Progress(int done, int total) = 0;
    /// Exactly once per run: 0 done (also when there was nothing to do), -3 cancelled,
    /// -8 failed, -999 a section file would have exceeded 2 GB.
    virtual void Finished(int code) = 0;

protected:
    ~ICleanupAudioSink() = default;
};

/// The largest section file: 2 GB less 2 bytes.
inline constexpr uint64_t kMaxSectionFileBytes = 2147483646;

/// The audio clean-up of one project, on its own thread.
///
/// Design notes:
/// (1) A section is rebuilt as one transaction: the whole section is encoded into its new
///     file, which is flushed, closed and read back for its length; only then are every
///     phrase's file, start, voiced length and end written to the book, and only after that
///     are the sources no phrase uses any more deleted. Any failure before the book update
///     deletes the new file and leaves the section and its sources as they were; a failed
///     book update writes the old phrases back. So a phrase always names a file that holds
///     its audio.
/// (2) Cancelling takes effect between sections: a section is done whole or not at all.
///     Sections already done keep their new files, under the numbers the first pass gave.
/// (3) Phrase times of a rebuilt section are kept in samples and advanced by what was
///     encoded, so they do not drift from the audio over many phrases.
/// (4) Audio file names are compared byte for byte: "A.wav" and "a.wav" are two files.
/// (5) No file that a phrase still names is ever deleted or overwritten; the book is opened
///     by the worker itself (the owner closes its own copy first).
/// (6) Finished is reported once, by CleanupMain.
class CCleanupAudio {
public:
    /// `sink` may be null (nothing is reported). Strict (building a book): a book that is not
    /// PCM, or a phrase whose file is missing or not in the book's format, stops the
    /// clean-up before anything changes, with 0.
    CCleanupAudio(ICleanupAudioSink* sink, BOOL strict);
    /// Cancels a running worker and waits for it.
    virtual ~CCleanupAudio();
    CCleanupAudio(const CCleanupAudio&) = delete;
    CCleanupAudio& operator=(const CCleanupAudio&) = delete;

    /// Process the sections after `sectionId` (0: every section); before the renumbering
    /// the book's last audio number is set back to `audioNumber`.
    void SetStartPoint(int sectionId, int audioNumber);
    /// The largest section file the worker writes (default kMaxSectionFileBytes, what 32-bit
    /// players and the RIFF size field take); a section that would grow past it finishes
    /// the run with -999, the section untouched.
    void SetFileSizeLimit(uint64_t bytes);
    /// Starts the worker on the project file `bookPath`; 1 (0 when one runs already).
    int Start(LPCSTR bookPath);
    /// Asks the worker to stop after the section it is on.
    void Cancel();

    /// The worker's body, on the calling thread: the finished code, also reported.
    int CleanupMain();

    /// 1 when `path` ends in the book's extension and opens with exactly the book's format.
    int FileMatchesBook(const char* path, const KELMSOUNDINFO& format);

private:
    struct Phrase {
        int id = 0;
        DWORD start = 0, inner = 0, end = 0;
        std::string file;
    };
    struct Section {
        int id = 0;
        DWORD duration = 0;
        std::vector<Phrase> phrases;
    };

    bool Cancelled() const;
    void ReportProgress(int done);
    int Finish(int code);
    bool ReadSections(CMyBook& book);
    /// Decides per section whether it is rebuilt and counts each file's uses. False when
    /// the clean-up must stop (cancelled, or a failed test in strict mode).
    bool CheckSectionAudio(CMyBook& book, const KELMSOUNDINFO& format);
    int CreateSectionAudio(CMyBook& book, const KELMSOUNDINFO& format);
    int JoinSectionAudio(CMyBook& book, const KELMSOUNDINFO& format, bool rebuild, Section& section);
    int RebuildSection(CMyBook& book, const KELMSOUNDINFO& format, Section& section, const std::string& name,
                       const std::string& target);
    int MoveSection(CMyBook& book, Section& section, const std::string& name, const std::string& target);
    int RenameSectionAudio(CMyBook& book, Section& section);
    /// Writes `after`'s file, start, voiced length and end into each phrase; on a failed write
    /// the phrases written so far get their old records back. False when it failed.
    bool WritePhrases(CMyBook& book, const Section& before, const Section& after);
    /// Points every phrase of the section at `name` (WritePhrases); false when it failed.
    bool NameSection(CMyBook& book, Section& section, const std::string& name);
    std::string AudioPath(const std::string& name) const;
    bool NamedByAnyPhrase(const std::string& name) const;

    ICleanupAudioSink* m_pSink;
    BOOL m_bStrict;
    HANDLE m_hCancel = nullptr;
    std::thread m_thread;
    std::string m_strBookPath;
    std::string m_strAudioDir;
    CString m_strExtension;
    int m_iProgressTotal = 0;
    int m_iProgressBase = 0;
    int m_iPhraseCounter = 0;
    int m_iStartSection = 0;
    int m_iRestoredAudioNumber = 0;
    uint64_t m_maxFileBytes = kMaxSectionFileBytes;
    std::vector<Section> m_sections;  // every section of the book, in order
    size_t m_firstProcessed = 0;      // index of the first section processed
    std::vector<int> m_rebuild;       // per section: 1 rebuild, 0 move only
    CExactNamedCountList m_useCounts;
    std::unordered_map<std::string, int> m_named;  // phrases naming each file now
    CAudioSourceReader m_reader;
    std::unique_ptr<CPauseDetector> m_pDetector;
};
