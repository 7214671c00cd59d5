// The DAISY import and the project copy: any readable book (in practice a DAISY book)
// turned into the sections and phrases of a project, and a whole project copied into
// another folder so that the copy holds its own audio.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/book/BookStatus.h"
#include "lib/book/CKelmQwords.h"
#include "lib/book/CPhraseInfo.h"
#include "lib/book/IKelmAnalyze.h"
#include "lib/book/ImdRecords.h"
#include "lib/daisy/IDaisyConvert.h"
#include "platform/CString.h"
#include "platform/WinTypes.h"

class CIntermediateBook;

namespace kelm::book {
class ProjectWriter;
}  // namespace kelm::book

namespace kelm::daisy {
class AudioFileList;
class BookmarkCarrier;
class ConversionThread;
enum class CopyResult;
struct CDExportAudioElement;
}  // namespace kelm::daisy

/// One audio file of an import: the files a book uses, each once, are kept in the audio
/// file list the export uses too (lib/daisy/BookAudioFiles.h) (keyed by the file a reference resolves to, never by its
/// name), so an import element is that list's entry.
using CDImportAudioElement = kelm::daisy::CDExportAudioElement;

/// Copies the eleven texts a book's title information gives a project (title, author, source,
/// publisher, language, identifier, character set, narrator, genre, genre scheme, producer)
/// into `info`; its other fields stay.
void TakeTitleTexts(const IPA_TITLE_INFO& title, IMDBOOK_PRJ_INFO& info);

/// Imports books into projects and copies projects, one run at a time, on a worker thread
/// of its own or on the caller's thread, reporting to an IDaisyConvert sink (lent, never
/// owned; null reports nothing). The source reader and the paths are the caller's; the
/// target project is opened by the run itself.
///
/// An import (BookImport):
/// (1) reads the source without ever changing it (a project source is opened read-only);
/// (2) refuses a book without headings (-1) and a target it may not write (-2) before
///     anything is written;
/// (3) makes each heading a section (copyright mark 8) and each audio clip a phrase that
///     carries the page and group marks met since the last clip;
/// (4) takes an audio reference only when it names a regular file: a DAISY book's only
///     inside its own folder (links followed), a project's wherever it lies, an audio CD's
///     tracks as its reader lists them; every reference refused, every file missing or
///     empty and every clip without times is left out with a warning (GetWarnings);
/// (5) copies each audio file once, under the target's next audio name and the extension
///     of the file's own name (a CD track as a WAV file), into the target's audio folder;
///     without copying, each phrase names its file by the way from that folder to it, so
///     the audio folder never becomes the book's folder; where the target's audio folder
///     is the book's folder, the audio is copied into a new subfolder of the project
///     ("audio", "audio_2", ...), so that the project's clean-up never deletes the book's
///     files.
/// A copy (ImdCopy) reads the source project read-only, copies every audio file its phrases
/// use (each once, keyed by the file a name resolves to, under its own name where that is
/// free), then the phrase file and the text table, then "Ncc.imdn" with the audio folder and
/// size of the copy (written aside and put in place whole); only the copy is ever written.
///
/// Results through OnFinish (and of a synchronous run): the DACV_ERR_ codes. What was
/// appended or copied before a failure stays.
///
/// Threads: BookImport, ImdCopy and Cancel may be called from any thread; nothing else
/// while a run is busy. A new run waits for the thread of the one before it; the
/// destructor cancels a running one and waits for it (except on its own thread, from
/// OnFinish).
class CDaisyImport {
public:
    explicit CDaisyImport(IDaisyConvert* sink);
    virtual ~CDaisyImport();
    CDaisyImport(const CDaisyImport&) = delete;
    CDaisyImport& operator=(const CDaisyImport&) = delete;

    /// Imports the book source reads at sourcePath into the project whose "Ncc.imdn" is
    /// targetPath (created when missing). copyAudio: copy the audio into the project, else
    /// name it where it lies. autoPageNumber marks the normal pages as numbered
    /// automatically. With a sink and synchronous != 1 the run's thread is started and the
    /// result is 0 (the outcome comes through OnFinish); otherwise the run's result. -1 at
    /// once, with nothing reported, while a run is busy, for a null source or a null,
    /// empty or too long path, or when the thread cannot be started.
    int BookImport(IKelmAnalyze* source, const char* sourcePath, const char* targetPath, int copyAudio,
                   int synchronous, int autoPageNumber);
    /// Copies the project whose "Ncc.imdn" is sourcePath, with every audio file its phrases
    /// use, into the folder of targetPath (a project's "Ncc.imdn"; an empty project there is
    /// replaced, one that holds sections is refused with -4). Calls and results as
    /// BookImport.
    int ImdCopy(const char* sourcePath, const char* targetPath, int synchronous);
    /// Asks the running import or copy to stop at its next phrase or copy block (-3).
    void Cancel() noexcept;
    /// The size the target project's files may reach; an import stops with -10 at the
    /// first heading met at or above it. 20,971,520 bytes at construction.
    void SetMaxImdNccSize(DWORD bytes) noexcept;
    /// What the last run left out, one line each in the order met ("reference: reason"):
    /// audio references refused, missing or empty, clips without times, page numbers too
    /// large to keep, a book without headings. Read it after the run has ended.
    const std::vector<std::string>& GetWarnings() const noexcept { return m_warnings; }

    /// The bytes a book occupies, for progress: for a project ("*.imdn") its stored audio
    /// total and project files; when that audio total is 0, or for any other path, every
    /// file of the path's folder (of the project's audio folder for a project) adds its
    /// size plus 2,048. 1.
    static int GetDirSize(const char* path, CKelmQwords& size);

private:
    struct ImportRun;
    struct CopyRun;

    /// The runs; each ends with OnFinish and returns its result.
    int ImportImplement();
    int CopyImplement();
    int StartRun(int synchronous, int (CDaisyImport::*run)());
    int ImportBook(ImportRun& run);
    int PlaceAudio(ImportRun& run);
    int ImportPhrase(ImportRun& run, CPhraseInfo& cursor);
    int ImportAudio(ImportRun& run, CPhraseInfo& cursor);
    int CopyProject(CopyRun& run);
    int CopyProjectAudio(CopyRun& run);
    int CopyProjectFiles(CopyRun& run);
    /// The text table as it is, then a new entry for each audio name the copy changed,
    /// with the phrase ids that take them.
    int CopyTextTable(CopyRun& run, kelm::book::ProjectWriter& writer, std::map<int, DWORD>& renamed);
    /// "Ncc.imdn": magic and sizes checked, the copy's audio folder and size, copyright 8.
    int CopyNccFile(const char* source, kelm::book::ProjectWriter& writer);
    /// A file of fixed-size records behind a fixed-size header: the header goes to
    /// takeHeader (false refuses it), each record to writeRecord with its id; a partial
    /// record at the end is left out.
    int CopyRecordFile(const char* source, DWORD headerBytes, DWORD recordBytes,
                       const std::function<bool(std::span<BYTE>)>& takeHeader,
                       const std::function<kelm::book::BookStatus(std::span<BYTE>, int)>& writeRecord);
    /// Counts copied project bytes for progress.
    void CountProgress(DWORD bytes);
    /// Copies one file of the list, counting its bytes for progress (and as audio when
    /// asked); a DACV_ERR_ code.
    int ProcessCopyFile(const CDImportAudioElement& entry, bool countAsAudio);
    void StartProgress(uint64_t total, DWORD headingCount);
    void HeadingProgress();
    void NoticeCopyStatus();
    void Report(int done);
    void Warn(const std::string& reference, const char* reason);
    void SetBookmk(const CPhraseInfo& cursor);
    void Finish(int result);
    bool Cancelled() const noexcept { return m_iCancel.load() != 0; }

    IDaisyConvert* m_pSink;
    IKelmAnalyze* m_pSource = nullptr;
    std::atomic<bool> m_bBusy{false};
    std::atomic<int> m_iCancel{0};
    bool m_bCopyAudio = false;
    bool m_bSizeKnown = false;
    DWORD m_dwPageFlag = 0;  ///< IMD_PAGE_AUTO when automatic page numbering was asked
    CString m_strSourcePath;
    CString m_strTargetPath;
    int m_iSectionID = 0;     ///< the target's current section
    int m_iLastPhraseID = 0;  ///< the last phrase appended to it
    uint64_t m_qwAudioBytes = 0;
    uint64_t m_qwProgressTotal = 0;
    uint64_t m_qwProgressDone = 0;
    uint64_t m_qwProgressStep = 0;
    int m_iLastReport = -1;
    DWORD m_dwMaxImdNccSize = 20971520;
    std::vector<BYTE> m_CopyBuffer;  ///< one run's copy buffer
    std::vector<std::string> m_warnings;
    std::unique_ptr<kelm::daisy::AudioFileList> m_pAudioList;
    std::unique_ptr<kelm::daisy::BookmarkCarrier> m_pBookmarks;
    /// The last run's worker. Last, so that destruction waits for a running run before
    /// anything it uses goes.
    std::unique_ptr<kelm::daisy::ConversionThread> m_pThread;
};
