// The DAISY export run: reader choice, the walk that reads and plans the book, the writing
// of its NCC lines, SMIL files and audio copy, the bookmarks carried over, and the worker
// thread.
#include "lib/daisy/CDaisyExport.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "lib/book/BookCharset.h"
#include "lib/book/CIntermediateBook.h"
#include "lib/daisy/CCDDAAnalyze.h"
#include "lib/daisy/CDaisyAnalyze.h"
#include "lib/daisy/CDaisyExportDetail.h"
#include "lib/daisy/CPhrFileExport.h"
#include "lib/daisy/CSecFileExport.h"
#include "lib/daisy/DaisyBookmarks.h"
#include "lib/daisy/DaisyPath.h"
#include "lib/daisy/DaisyWorker.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"

using kelm::daisy::BookmarkCarrier;
using kelm::daisy::exporting::AudioFileList;
using kelm::daisy::exporting::CopyResult;
using kelm::daisy::exporting::ExportPlan;

namespace {

// Kinds the NCC writes a line for.
constexpr DWORD kNccKinds =
    PHRINFO_SECTION | PHRINFO_GROUP | PHRINFO_PAGE_NORMAL | PHRINFO_PAGE_FRONT | PHRINFO_PAGE_SPECIAL;

constexpr kelm::platform::TraceTag kTrace("DAISY export");

// Copies a path of fewer than MAX_PATH bytes with every "\" (never a trail byte) as "/".
bool CopyPath(const char* path, char (&out)[MAX_PATH])
{
    if (!path || !*path || std::strlen(path) >= MAX_PATH) return false;
    const std::string slashed = kelm::platform::WithForwardSlashes(path);
    std::memcpy(out, slashed.c_str(), slashed.size() + 1);
    return true;
}

// How a warning names a heading: by its text, else by its place among the source's.
std::string HeadingName(const std::string& text, size_t ordinal)
{
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return "heading " + std::to_string(ordinal + 1);
    return "heading \"" + text + "\"";
}

// The level a heading is written at: its own, else the cursor's, else 1.
int HeadingLevel(const IPA_HEADING_INFO& info, const CPhraseInfo& cursor)
{
    if (info.dwLevel >= 1 && info.dwLevel <= 0xFFFF) return static_cast<int>(info.dwLevel);
    return cursor.m_wHeadingLevel != 0 ? cursor.m_wHeadingLevel : 1;
}

}  // namespace

/// One step of the source with what the writing needs of it.
struct CDaisyExport::WalkStep {
    CPhraseInfo cursor;
    std::string text;  ///< a heading's caption or an element's text
    int level = 0;     ///< a heading's level
    int audio = -1;    ///< a written clip's audio file (AudioFileList entry)
};

namespace {

/// The walk's steps in blocks allocated once each: a step never moves once made, and a book
/// of 10,000 phrases takes ten allocations for them, not one per few steps.
template <typename Step>
class StepBlocks {
public:
    Step& emplace_back()
    {
        if (m_blocks.empty() || m_blocks.back().size() == kBlockSteps) {
            m_blocks.emplace_back();
            m_blocks.back().reserve(kBlockSteps);
        }
        return m_blocks.back().emplace_back();
    }
    void pop_back() { m_blocks.back().pop_back(); }
    /// Calls f on every step in order; stops at the first result other than success.
    template <typename F>
    int ForEach(F&& f)
    {
        for (std::vector<Step>& block : m_blocks)
            for (Step& step : block)
                if (const int status = f(step); status != DACV_ERR_SUCCESS) return status;
        return DACV_ERR_SUCCESS;
    }

private:
    static constexpr size_t kBlockSteps = 1024;
    std::vector<std::vector<Step>> m_blocks;
};

}  // namespace

/// Everything one run keeps beside the exporter's own records.
struct CDaisyExport::RunState {
    SourceKind kind = SourceKind::Project;
    bool copyAudio = false;
    std::string sourceFolder;  ///< the folder of a project or DAISY book, "" for a CD
    std::string readerPath;    ///< the path the reader opens
    IPA_TITLE_INFO source;
    IPA_TITLE_INFO destination;
    ExportPlan plan;
    AudioFileList audio;
    StepBlocks<WalkStep> steps;  ///< the source's steps as its reader gave them
    std::string stepTexts;       ///< each step's text and a line feed, gathered by the walk
    bool nccOpen = false;
    bool parsed = false;
    std::set<std::string> refusedAudio;  ///< audio the source's reader refused, warned of once each
    // Writing.
    DWORD headingCount = 0;    ///< the reader's heading count (progress by headings)
    DWORD headingCurrent = 0;
    size_t headingOrdinal = 0;  ///< heading steps met
    int lastLevel = 0;          ///< the level the last written heading has in the book
    int smilNumber = 0;         ///< SMIL files opened
    DWORD elapsedMs = 0;        ///< time of the SMIL files before the open one
    DWORD clipsWritten = 0;
    // Progress.
    int firstShare = DACV_PROGRESS_TOTAL;
    int lastProgress = -1;
    uint64_t bytesToCopy = 0;
    /// The audio copy, running beside the writing from its start on; stopped and waited
    /// for before the book's files are closed.
    std::unique_ptr<kelm::daisy::exporting::AudioCopyThread> copy;
};

CDaisyExport::CDaisyExport(IDaisyConvert* sink)
    : m_pSink(sink),
      m_pDaisyAnalyze(std::make_unique<CDaisyAnalyze>()),
      m_pCddaAnalyze(std::make_unique<CCDDAAnalyze>()),
      m_pImdBook(std::make_unique<CIntermediateBook>()),
      m_pSecExport(std::make_unique<CSecFileExport>()),
      m_pPhrExport(std::make_unique<CPhrFileExport>()),
      m_pBookmarks(std::make_unique<BookmarkCarrier>()),
      m_pThread(std::make_unique<kelm::daisy::ConversionThread>())
{
}

// The worker thread, destroyed first, waits for a running export (not from OnFinish on the
// export's own thread, which touches nothing of this object after it).
CDaisyExport::~CDaisyExport() { Cancel(); }

int CDaisyExport::ExportDaisy(const STDE_EXPORT_INFO* info, const char* sourcePath, const char* targetFolder,
                              const char* nccWorkFolder, int copyAudio, int synchronous)
{
    char source[MAX_PATH];
    char target[MAX_PATH];
    char work[MAX_PATH];
    if (!info || !CopyPath(sourcePath, source) || !CopyPath(targetFolder, target) || !CopyPath(nccWorkFolder, work))
        return -1;
    bool busy = false;
    if (!m_bBusy.compare_exchange_strong(busy, true)) return -1;
    std::memcpy(m_szSourcePath, source, sizeof source);
    std::memcpy(m_szTargetFolder, target, sizeof target);
    std::memcpy(m_szNccWorkFolder, work, sizeof work);
    m_szNccName[0] = '\0';
    m_szSmilName[0] = '\0';
    m_ExportInfo = *info;
    m_bCopyAudio = copyAudio != 0;
    m_iCancel = 0;
    m_warnings.clear();

    if (synchronous) {
        // A run started from OnFinish on the last run's thread runs inside it; any other
        // caller waits for that thread first.
        m_pThread->WaitForLast();
        return ExportMain() == DACV_ERR_SUCCESS ? 0 : -1;
    }
    // Nothing of the exporter is touched after ExportMain: OnFinish may have destroyed it.
    if (!m_pThread->Start([this] { ExportMain(); })) {
        m_bBusy = false;
        return -1;
    }
    return 0;
}

void CDaisyExport::Cancel() noexcept { m_iCancel = 1; }

int CDaisyExport::GetImdLastError(int* code1, int* code2) const noexcept
{
    if (code1) *code1 = m_iImdErrorSection;
    if (code2) *code2 = m_iImdErrorPhrase;
    return m_iImdError;
}

int CDaisyExport::GetFilePath(char* out) const
{
    if (!out || !m_szNccName[0]) return 0;
    return kelm::daisy::JoinPath(m_szTargetFolder, m_szNccName, out, MAX_PATH) ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// The run

int CDaisyExport::ExportMain()
{
    RunState run;
    int result = kelm::daisy::RunCatchingExceptions(kTrace, [&] { return RunExport(run); });
    // A run that ended before its copy did (a failure, an exception) stops the copy, whose
    // unfinished file goes; nothing is closed or reported while it still writes.
    run.copy.reset();
    if (result != DACV_ERR_SUCCESS && run.kind == SourceKind::Project && run.parsed) {
        m_iImdError = m_pImdBook->GetImdLastError(&m_iImdErrorSection, &m_iImdErrorPhrase);
    } else {
        m_iImdError = 0;
        m_iImdErrorSection = m_iImdErrorPhrase = -1;
    }
    if (run.parsed) (void)m_pAnalyze->EndParseNcc();
    run.destination.dwTotalMills = run.destination.dwTotalMills / 1000 * 1000;
    if (!CloseFiles(run, result == DACV_ERR_SUCCESS) && result == DACV_ERR_SUCCESS) result = DACV_ERR_FAILED;
    ReleseBookmk(&run.source, &run.destination);
    if (result == DACV_ERR_SUCCESS && run.headingCount != 0) Progress(run, DACV_PROGRESS_TOTAL);
    IDaisyConvert* const sink = m_pSink;
    m_bBusy = false;
    if (sink) sink->OnFinish(result);
    return result;
}

int CDaisyExport::RunExport(RunState& run)
{
    const char* const name = kelm::daisy::FileNamePart(m_szSourcePath);
    run.readerPath = m_szSourcePath;
    if (kelm::platform::EndsNoCase(name, ".imdn")) {
        run.kind = SourceKind::Project;
        run.sourceFolder = std::string(kelm::platform::FolderOfPath(m_szSourcePath));
    } else if (kelm::platform::EndsNoCase(name, ".htm") || kelm::platform::EndsNoCase(name, ".html")) {
        run.kind = SourceKind::DaisyBook;
        run.sourceFolder = std::string(kelm::platform::FolderOfPath(m_szSourcePath));
    } else {
        run.kind = SourceKind::AudioCd;
        // A track names its disc: the reader opens the folder, drive or image holding it.
        if (kelm::platform::EndsNoCase(name, ".cda"))
            run.readerPath = std::string(kelm::platform::FolderOfPath(m_szSourcePath));
    }
    // A book cannot name a disc's track, so a CD's audio is always written into the book.
    run.copyAudio = m_bCopyAudio || run.kind == SourceKind::AudioCd;
    run.firstShare = run.copyAudio ? 1000 : DACV_PROGRESS_TOTAL;

    switch (run.kind) {
    case SourceKind::Project: m_pAnalyze = m_pImdBook.get(); break;
    case SourceKind::DaisyBook: m_pAnalyze = m_pDaisyAnalyze.get(); break;
    case SourceKind::AudioCd: m_pAnalyze = m_pCddaAnalyze.get(); break;
    }
    if (SourceFolderIsTarget(run)) {
        kTrace("the target or the NCC work folder is the source book's own folder");
        return DACV_ERR_FAILED;
    }

    const int version = static_cast<int>(m_ExportInfo.dwDaisyVersion);
    if (m_pSecExport->OpenFile(m_szNccWorkFolder, m_szTargetFolder, m_szNccName, version) != 0) {
        kTrace("ncc.html cannot be created");
        return DACV_ERR_FAILED;
    }
    run.nccOpen = true;
    // A project is read without being changed: never created, its elapsed times not saved.
    const int opened = run.kind == SourceKind::Project ? m_pImdBook->ImdParseNcc(run.readerPath.c_str(), 1)
                                                       : m_pAnalyze->ParseNcc(run.readerPath.c_str());
    if (opened != 0) {
        kTrace("the source cannot be opened");
        return DACV_ERR_FAILED;
    }
    run.parsed = true;
    if (m_pAnalyze->GetTitleInfo(&run.source) != 0) {
        kTrace("the source's title information cannot be read");
        return DACV_ERR_FAILED;
    }
    run.destination = run.source;
    (void)m_pSecExport->GetFileTime(&run.destination.dwCreateTimeHigh, &run.destination.dwCreateTimeLow);
    InitBookmk(&run.source, &run.destination);

    run.destination.strGenerator = m_ExportInfo.strGenerator;
    if (!m_ExportInfo.strLanguage.IsEmpty()) run.destination.strLanguage = m_ExportInfo.strLanguage;
    if (run.destination.strLanguage.IsEmpty()) run.destination.strLanguage = "JA";

    if (run.copyAudio) {
        // The audio is copied from the first file the walk finds, beside the walk and the
        // writing of the book's files.
        std::string targetReal;
        if (!kelm::platform::GetRealPath(m_szTargetFolder, targetReal)) targetReal.clear();
        run.copy = std::make_unique<kelm::daisy::exporting::AudioCopyThread>(m_iCancel, CString(m_szTargetFolder),
                                                                             std::move(targetReal));
        if (!run.copy->Start()) return DACV_ERR_FAILED;
    }
    if (const int read = ReadBook(run); read != DACV_ERR_SUCCESS) return read;
    if (run.plan.Counts().headings == 0) {
        // An NCC without a heading is no book any checker or player accepts.
        Warn("the book has nothing to play: no heading is followed by audio");
        return DACV_ERR_FAILED;
    }
    DeclareCharset(run);
    if (!run.audio.AssignTargets(m_szTargetFolder, run.copyAudio)) return DACV_ERR_FAILED;
    if (run.copy) {
        run.copy->Settle(run.audio);
        run.bytesToCopy = run.audio.BytesToCopy();
    }
    // The head says what the body will hold.
    const kelm::daisy::exporting::NccCounts& counts = run.plan.Counts();
    run.destination.dwMaxDepth = counts.depth;
    run.destination.dwMaxPageNormal = counts.maxPageNormal;
    run.destination.dwPageNormal = counts.pagesNormal;
    run.destination.dwPageFront = counts.pagesFront;
    run.destination.dwPageSpecial = counts.pagesSpecial;
    run.destination.dwTocItems = counts.TocItems();
    run.destination.dwSectionCount = counts.headings;
    run.destination.dwGroupCount = counts.groups;
    run.destination.dwTotalMills = run.plan.TotalMs();
    int volume = 0;
    int volumes = 0;
    if (m_pAnalyze->GetVolumeInfo(&volume, &volumes) != 0) volume = volumes = 0;
    m_pSecExport->SetVolume(static_cast<DWORD>(std::max(volume, 0)), static_cast<DWORD>(std::max(volumes, 0)));
    if (m_pSecExport->WriteHead(&run.destination) != 0) {
        kTrace("the head of ncc.html cannot be written");
        return DACV_ERR_FAILED;
    }
    DWORD current = 0;
    if (m_pAnalyze->GetHeadingInfo(&current, &run.headingCount) != 0) return DACV_ERR_FAILED;
    if (m_pSink) m_pSink->OnProgress(-1, DACV_PROGRESS_TOTAL);
    return WriteBook(run);
}

void CDaisyExport::DeclareCharset(RunState& run)
{
    // The texts are written as the source holds them, so the book must declare the charset
    // its bytes are in: the one asked for or the source's when the bytes can be in it, else
    // the bytes' own (Shift_JIS for plain ASCII, as a project's texts are).
    std::string texts;
    const IPA_TITLE_INFO& title = run.destination;
    for (const CString* text : {&title.strTitle, &title.strAuthor, &title.strSource, &title.strPublisher,
                                &title.strGenerator, &title.strIdentifier, &title.strNarrator, &title.strGenre,
                                &title.strProducer}) {
        texts += static_cast<const char*>(*text);
        texts += '\n';
    }
    texts += run.stepTexts;
    const std::string asked(m_ExportInfo.strCharset);
    const std::string own(run.source.strCharset);
    const kelm::book::CharsetChoice choice =
        kelm::book::ChooseCharset({asked, own}, kelm::book::ExamineCharset(texts), "Shift_JIS");
    if (choice.claimRefused)
        Warn("the texts are not in the charset \"" + (asked.empty() ? own : asked) + "\": the book declares \"" +
             choice.charset + "\"");
    run.destination.strCharset = choice.charset.c_str();
}

void CDaisyExport::Warn(const std::string& what)
{
    m_warnings.push_back(what);
    kTrace("%s", what.c_str());
}

bool CDaisyExport::SourceFolderIsTarget(const RunState& run) const
{
    // The files of a DAISY book are read while the new book is written: writing into its
    // own folder would replace its ncc.html and SMIL files half read.
    if (run.kind != SourceKind::DaisyBook) return false;
    const std::string folder = run.sourceFolder.empty() ? std::string(".") : run.sourceFolder;
    return kelm::platform::IsSameFile(folder.c_str(), m_szTargetFolder) ||
           kelm::platform::IsSameFile(folder.c_str(), m_szNccWorkFolder);
}

int CDaisyExport::ReadBook(RunState& run)
{
    for (;;) {
        if (Cancelled()) return DACV_ERR_CANCELED;
        if (run.copy && run.copy->Failed()) return DACV_ERR_FAILED;
        // The reader fills the step's own record: no copy of it per step.
        WalkStep& step = run.steps.emplace_back();
        CPhraseInfo& cursor = step.cursor;
        if (m_pAnalyze->GetNextPhrase(&cursor) != 0) {
            run.steps.pop_back();
            kTrace("the source ended before its tail");
            return DACV_ERR_FAILED;
        }
        const DWORD flags = cursor.m_dwFlags;
        if (flags & PHRINFO_TAIL) {
            run.steps.pop_back();
            break;
        }
        if (flags & PHRINFO_NAVIGATION_MASK) {
            if (flags & PHRINFO_SECTION) {
                IPA_HEADING_INFO info;
                if (m_pAnalyze->GetHeadingInfo(&info, &cursor) != 0) return DACV_ERR_FAILED;
                step.text = info.strCaption;
                step.level = HeadingLevel(info, cursor);
            } else {
                const char* const text = m_pAnalyze->GetCharacters(&cursor);
                step.text = text ? text : "";
            }
            const DWORD page =
                flags & PHRINFO_PAGE_NORMAL ? kelm::daisy::exporting::PageNumberOfText(step.text.c_str()) : 0;
            if (flags & PHRINFO_SECTION)
                run.plan.AddHeading(step.level, flags & ~PHRINFO_SECTION, page);
            else
                run.plan.AddElement(flags, page);
        } else if ((flags & PHRINFO_AUDIO) && *cursor.GetFilePath() == '\0') {
            // A clip whose audio the source's reader refused: that clip only is left out.
            std::string src = "an audio clip";
            kelm::daisy::BookPathError why = kelm::daisy::BookPathError::Empty;
            if (run.kind == SourceKind::DaisyBook) {
                std::string named;
                why = m_pDaisyAnalyze->GetRefusedAudio(&named);
                if (!named.empty()) src = named;
            }
            if (run.refusedAudio.insert(src).second)
                Warn(src + ": audio refused (" + kelm::daisy::DescribeBookPathError(why) + "): its clips are left out");
        } else if ((flags & PHRINFO_AUDIO) && run.plan.AddClip(cursor)) {
            const size_t known = run.audio.Count();
            step.audio = run.audio.Register(cursor.GetFilePath(), run.kind == SourceKind::AudioCd);
            if (step.audio < 0) return DACV_ERR_FAILED;
            if (run.copy && run.audio.Count() > known) run.copy->Add(run.audio.Entry(static_cast<size_t>(step.audio)));
        }
        // The charset is chosen from these once the walk is done, without a second pass
        // over the steps.
        run.stepTexts += step.text;
        run.stepTexts += '\n';
    }
    run.plan.Finish();
    return DACV_ERR_SUCCESS;
}

int CDaisyExport::WriteBook(RunState& run)
{
    const int written = run.steps.ForEach([&](WalkStep& step) {
        if (Cancelled()) return DACV_ERR_CANCELED;
        if (run.copy && run.copy->Failed()) return DACV_ERR_FAILED;
        const DWORD flags = step.cursor.m_dwFlags;
        int status = DACV_ERR_SUCCESS;
        if (flags & PHRINFO_SECTION) {
            status = WriteHeading(run, step);
        } else if (flags & PHRINFO_NAVIGATION_MASK) {
            if (run.smilNumber > 0) status = WriteElements(step);
        } else if (flags & (PHRINFO_AUDIO | PHRINFO_ANCHOR_OPEN | PHRINFO_ANCHOR_CLOSE)) {
            if (run.smilNumber > 0) status = WriteAudio(run, step);
        }
        if (status != DACV_ERR_SUCCESS) return status;
        if (m_pBookmarks->Waiting()) SetBookmk(step.cursor);
        return DACV_ERR_SUCCESS;
    });
    return written != DACV_ERR_SUCCESS ? written : CopyAudio(run);
}

int CDaisyExport::WriteHeading(RunState& run, WalkStep& step)
{
    const size_t ordinal = run.headingOrdinal++;
    if (run.headingCurrent < run.headingCount) ++run.headingCurrent;
    if (run.plan.ClipCount() == 0 && run.headingCount != 0)
        Progress(run, static_cast<int>(uint64_t{run.headingCurrent} * static_cast<uint64_t>(run.firstShare) /
                                       run.headingCount));
    // A heading without audio gets neither an NCC line nor a SMIL file: a book's heading
    // must lead to something to play.
    if (!run.plan.IsHeadingWritten(ordinal)) {
        Warn(HeadingName(step.text, ordinal) + ": no audio follows it: left out of the book");
        return DACV_ERR_SUCCESS;
    }
    // The book's rules: the first heading is its title at level 1, no later one skips a
    // level, and every heading has a text a player can announce.
    const int written = run.lastLevel == 0 ? 1 : std::clamp(step.level, 1, std::min(6, run.lastLevel + 1));
    if (written != step.level)
        Warn(HeadingName(step.text, ordinal) + ": level " + std::to_string(step.level) + " written as level " +
             std::to_string(written));
    run.lastLevel = written;
    if (step.text.find_first_not_of(" \t\r\n") == std::string::npos)
        Warn(HeadingName(step.text, ordinal) + ": no text: written as \"Section " +
             std::to_string(m_pSecExport->GetHeadingCount() + 1) + "\"");
    if (run.smilNumber > 0 && !m_pPhrExport->CloseFile()) {
        kTrace("a SMIL file cannot be finished");
        return DACV_ERR_FAILED;
    }
    const int version = static_cast<int>(m_ExportInfo.dwDaisyVersion);
    if (m_pPhrExport->OpenFile(m_szTargetFolder, m_szTargetFolder, m_szSmilName, run.smilNumber + 1, version) != 0) {
        kTrace("a SMIL file cannot be created");
        return DACV_ERR_FAILED;
    }
    // Each file plays the sum of its clips; the time before it is the sum of the files
    // before it (the source's own figures may be unknown or stale).
    IPA_HEADING_INFO info;
    info.strCaption = step.text.c_str();
    info.dwLevel = static_cast<DWORD>(step.level);
    info.dwDuration = run.plan.SmilDurationMs(static_cast<size_t>(run.smilNumber));
    info.dwStartMills = run.elapsedMs;
    ++run.smilNumber;
    run.elapsedMs += info.dwDuration;
    if (m_pPhrExport->WriteHead(&run.destination, &info) != 0) return DACV_ERR_FAILED;
    step.cursor.m_dwExtraNo = static_cast<DWORD>(step.level);  // the level the NCC holder writes
    return WriteElements(step);
}

int CDaisyExport::WriteElements(WalkStep& step)
{
    // One line for each NCC kind the step bears: heading, then page, then group, each
    // with its own par.
    CPhraseInfo& cursor = step.cursor;
    const DWORD saved = cursor.m_dwFlags;
    int status = DACV_ERR_SUCCESS;
    for (int pass = 0; pass < 3 && (cursor.m_dwFlags & kNccKinds); ++pass) {
        if (m_pSecExport->WriteElement(m_szSmilName, &cursor, step.text.c_str(), 1) != 0 ||
            m_pPhrExport->WritePar(m_szNccName, &cursor, m_pSecExport->GetElementId(), m_pSecExport->GetBookId()) !=
                0) {
            kTrace("an NCC element or its par cannot be written");
            status = DACV_ERR_FAILED;
            break;
        }
        cursor.m_dwFlags &= ~m_pSecExport->GetLastElementKind();
    }
    cursor.m_dwFlags = saved;
    return status;
}

int CDaisyExport::WriteAudio(RunState& run, WalkStep& step)
{
    if (!(step.cursor.m_dwFlags & PHRINFO_AUDIO))
        return m_pPhrExport->WritePhrase(&step.cursor) == 0 ? DACV_ERR_SUCCESS : DACV_ERR_FAILED;
    // A clip without times, or ending before it begins, is left out (the plan says so).
    if (step.audio < 0) return DACV_ERR_SUCCESS;
    ++run.clipsWritten;
    if (run.plan.ClipCount() != 0)
        Progress(run, static_cast<int>(uint64_t{run.clipsWritten} * static_cast<uint64_t>(run.firstShare) /
                                       run.plan.ClipCount()));
    // The SMIL file names the audio file by its name in the book folder.
    step.cursor.SetFilePath(run.audio.Entry(static_cast<size_t>(step.audio)).strFileName);
    return m_pPhrExport->WritePhrase(&step.cursor) == 0 ? DACV_ERR_SUCCESS : DACV_ERR_FAILED;
}

int CDaisyExport::CopyAudio(RunState& run)
{
    // The book's files are written: the rest of the progress follows the copy's blocks,
    // reported here since the sink is called on this thread only.
    if (!run.copy) return DACV_ERR_SUCCESS;
    const int secondShare = DACV_PROGRESS_TOTAL - run.firstShare;
    for (;;) {
        const kelm::daisy::exporting::AudioCopyThread::News news = run.copy->TakeNews(true);
        for (const uint64_t copied : news.bytesCopied) {
            if (Cancelled()) break;
            if (run.bytesToCopy == 0) continue;
            const double share = static_cast<double>(copied) / static_cast<double>(run.bytesToCopy);
            Progress(run, run.firstShare + static_cast<int>(std::min(share, 1.0) * secondShare));
        }
        // A cancel is a cancel until the export ends, even when the copy got there first.
        if (Cancelled()) return DACV_ERR_CANCELED;
        if (!news.ended) continue;
        switch (news.result) {
        case CopyResult::Done: return DACV_ERR_SUCCESS;
        case CopyResult::Cancelled: return DACV_ERR_CANCELED;
        case CopyResult::ReadFailed:
        case CopyResult::WriteFailed: break;
        }
        return DACV_ERR_FAILED;
    }
}

bool CDaisyExport::CloseFiles(RunState& run, bool finished)
{
    // The book's files are written under work names and take their own only once the whole
    // book is: the SMIL files first, ncc.html last. A run that does not finish deletes its
    // work files, so the book that was there before (ncc.html and SMIL files) stays whole.
    bool closed = true;
    if (run.smilNumber > 0) {
        if (!finished) {
            m_pPhrExport->AbandonFiles();
        } else if (m_pPhrExport->CloseFile() == 0 || m_pPhrExport->CommitFiles() == 0) {
            closed = false;
            m_pPhrExport->AbandonFiles();
        }
    }
    if (run.nccOpen) {
        if (!finished || !closed) {
            m_pSecExport->AbandonFile();
        } else if (m_pSecExport->CloseFile(&run.destination.dwNavFileSize) == 0) {
            closed = false;
        }
    }
    if (!closed) kTrace("the book's files cannot be finished");
    return closed;
}

void CDaisyExport::Progress(RunState& run, int done)
{
    done = std::clamp(done, 0, DACV_PROGRESS_TOTAL);
    if (done <= run.lastProgress) return;
    run.lastProgress = done;
    if (m_pSink) m_pSink->OnProgress(done, DACV_PROGRESS_TOTAL);
}

// ---------------------------------------------------------------------------------------
// Bookmarks: the sink's marks of the source, handed back at their places in the new book.

void CDaisyExport::InitBookmk(IPA_TITLE_INFO* source, IPA_TITLE_INFO* destination)
{
    m_pBookmarks->Start(m_pSink, source, destination);
}

void CDaisyExport::ConvertBookmk(CPhraseInfo& position) const
{
    // The position numbers a DAISY reader of the new book gives this place.
    position.m_dwSectionNo = m_pSecExport->GetLastElementOffset();
    position.m_dwElementNo =
        m_pSecExport->GetHeadingCount() + m_pSecExport->GetPageCount() + m_pSecExport->GetGroupCount();
    position.m_dwPhraseNo = m_pPhrExport->GetLastElementOffset();
}

void CDaisyExport::SetBookmk(const CPhraseInfo& phrase)
{
    // A mark belongs to the phrase of its place, never to a page or group line there.
    constexpr DWORD kMarkKinds = PHRINFO_GROUP | PHRINFO_PAGE_NORMAL | PHRINFO_PAGE_FRONT | PHRINFO_PAGE_SPECIAL;
    m_pBookmarks->Offer(
        phrase,
        [](const CPhraseInfo& at, const CPhraseInfo& mark) {
            const bool here = at.m_dwSectionNo == mark.m_dwSectionNo && at.m_dwPhraseNo == mark.m_dwPhraseNo &&
                              (at.m_dwFlags & kMarkKinds) == 0;
            return here ? BookmarkCarrier::Placement::Now : BookmarkCarrier::Placement::None;
        },
        [this](CPhraseInfo& position) { ConvertBookmk(position); });
}

void CDaisyExport::ReleseBookmk(IPA_TITLE_INFO* source, IPA_TITLE_INFO* destination)
{
    m_pBookmarks->End(source, destination, m_iCancel.load());
}
