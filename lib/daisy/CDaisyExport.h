// The DAISY export: any readable book (a project, a DAISY book, an audio CD) written as a
// DAISY 2.02 (or 2.0) book of one "ncc.html" and one SMIL file per heading, with its
// audio copied into the book folder on request.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "lib/book/CPhraseInfo.h"
#include "lib/book/IKelmAnalyze.h"
#include "lib/daisy/IDaisyConvert.h"
#include "platform/WinTypes.h"

class CCDDAAnalyze;
class CDaisyAnalyze;
class CIntermediateBook;
class CPhrFileExport;
class CSecFileExport;

namespace kelm::daisy {
class BookmarkCarrier;
class ConversionThread;
}  // namespace kelm::daisy

/// Writes a DAISY book from a source book, on a worker thread of its own or on the
/// caller's thread, reporting to an IDaisyConvert sink (lent, never owned; null reports
/// nothing). Owns its three readers, the two export holders and the run's records.
///
/// A run:
/// (1) chooses the reader by the source's file name, in any case: "*.imdn" a project,
///     "*.htm"/"*.html" a DAISY book, anything else an audio CD (a folder, a drive, a
///     disc image, or a track "*.cda" in one);
/// (2) walks the whole source once, keeping its steps and planning the book (ExportPlan:
///     which headings carry audio, the time of each SMIL file, what the NCC holds), so
///     that every head is written with the figures of its body;
/// (3) writes ncc.html (through the NCC work folder) and the SMIL files (under work names
///     in the book folder) from those steps, while a second thread copies the audio: a CD's
///     tracks always, as WAV files, since a book cannot name a disc's track; ncc.html is
///     finished only after the copy, and a failure on either side stops the other;
/// (4) always closes both holders; only a run that finishes gives its files their names,
///     the SMIL files first and ncc.html last; one that does not deletes its work files, so
///     a book exported there before (its ncc.html and SMIL files) stays as it was;
/// (5) reports -1 (first), then 0..10,000 of 10,000, and ends with OnFinish: 0 done, -3
///     cancelled (also during the audio copy, whose partial file is removed), -8 failed.
///
/// Threads: the sink is called on the run's thread only (the copy thread never calls it;
/// its progress is reported from there). ExportDaisy and Cancel may be called from any
/// thread; nothing else may be
/// while a run is busy. A new run waits for the thread of the one before it to end, and
/// the destructor cancels a running export and waits for it (except on the export's own
/// thread, from OnFinish).
class CDaisyExport {
public:
    explicit CDaisyExport(IDaisyConvert* sink);
    virtual ~CDaisyExport();
    CDaisyExport(const CDaisyExport&) = delete;
    CDaisyExport& operator=(const CDaisyExport&) = delete;

    /// Starts an export of sourcePath into targetFolder; ncc.html is written in
    /// nccWorkFolder and moved into targetFolder when finished. info is copied. With
    /// copyAudio the audio files are copied into targetFolder; without it they must
    /// already lie there (else the run fails). synchronous != 0 runs on this thread and
    /// returns 0 when the run gave 0, else -1; otherwise the run's worker thread is
    /// started and the result is 0. -1 at once, with nothing reported, while a run is busy,
    /// for a null or empty path or one of MAX_PATH bytes or more, or when the thread cannot
    /// be started.
    int ExportDaisy(const STDE_EXPORT_INFO* info, const char* sourcePath, const char* targetFolder,
                    const char* nccWorkFolder, int copyAudio, int synchronous);
    /// Asks the running export to stop at its next phrase or copy block.
    void Cancel() noexcept;
    /// The project reader's last error as it stood when the last run failed (0 when it did
    /// not), with the section and phrase ids it names in code1 and code2 (-1 when none).
    int GetImdLastError(int* code1, int* code2) const noexcept;
    /// The written book's ncc.html path (target folder and "ncc.html") into out (MAX_PATH
    /// bytes). 0 when out is null or no NCC was opened yet; else 1.
    int GetFilePath(char* out) const;
    /// What the last run could not keep, had to change or refused, one line each (read it
    /// after the run ended): a book with nothing to play, texts in another charset than the
    /// one asked, refused audio, headings left out (no audio), moved to another level or
    /// given a text.
    const std::vector<std::string>& GetWarnings() const noexcept { return m_warnings; }

private:
    enum class SourceKind { Project, DaisyBook, AudioCd };
    struct RunState;
    struct WalkStep;

    /// One whole run; ends with OnFinish and returns its code.
    int ExportMain();
    int RunExport(RunState& run);
    int ReadBook(RunState& run);
    int WriteBook(RunState& run);
    int WriteHeading(RunState& run, WalkStep& step);
    int WriteElements(WalkStep& step);
    int WriteAudio(RunState& run, WalkStep& step);
    int CopyAudio(RunState& run);
    bool CloseFiles(RunState& run, bool finished);
    bool SourceFolderIsTarget(const RunState& run) const;
    /// The charset the head declares: the one asked for or the source's, when the texts'
    /// bytes can be in it; else the bytes' own.
    void DeclareCharset(RunState& run);
    void Warn(const std::string& what);
    void Progress(RunState& run, int done);
    bool Cancelled() const noexcept { return m_iCancel.load() != 0; }

    void InitBookmk(IPA_TITLE_INFO* source, IPA_TITLE_INFO* destination);
    void SetBookmk(const CPhraseInfo& phrase);
    void ConvertBookmk(CPhraseInfo& position) const;
    void ReleseBookmk(IPA_TITLE_INFO* source, IPA_TITLE_INFO* destination);

    std::atomic<int> m_iCancel{0};
    IDaisyConvert* m_pSink;
    IKelmAnalyze* m_pAnalyze = nullptr;
    std::unique_ptr<CDaisyAnalyze> m_pDaisyAnalyze;
    std::unique_ptr<CCDDAAnalyze> m_pCddaAnalyze;
    std::unique_ptr<CIntermediateBook> m_pImdBook;
    std::unique_ptr<CSecFileExport> m_pSecExport;
    std::unique_ptr<CPhrFileExport> m_pPhrExport;
    std::unique_ptr<kelm::daisy::BookmarkCarrier> m_pBookmarks;
    std::atomic<bool> m_bBusy{false};
    bool m_bCopyAudio = false;
    char m_szSourcePath[MAX_PATH] = {};
    char m_szTargetFolder[MAX_PATH] = {};
    char m_szNccWorkFolder[MAX_PATH] = {};
    char m_szNccName[MAX_PATH] = {};
    char m_szSmilName[MAX_PATH] = {};
    STDE_EXPORT_INFO m_ExportInfo;
    int m_iImdError = 0;
    int m_iImdErrorSection = -1;
    int m_iImdErrorPhrase = -1;
    std::vector<std::string> m_warnings;
    /// The last run's worker, until the next run or destruction. Last, so that destruction
    /// waits for a running export before anything it uses goes.
    std::unique_ptr<kelm::daisy::ConversionThread> m_pThread;
};
