// The DAISY import run: the source walked phrase by phrase into sections and phrases of the
// target project, its audio checked, copied or named where it lies; the parts the project
// copy shares (worker, progress, file copy, bookmarks).
#include "lib/daisy/CDaisyImport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>

#include "lib/book/CIntermediateBook.h"
#include "lib/book/XmlEntities.h"
#include "lib/daisy/BookAudioFiles.h"
#include "lib/daisy/CCDDAAnalyze.h"
#include "lib/daisy/CDaisyAnalyze.h"
#include "lib/daisy/DaisyBookmarks.h"
#include "lib/daisy/DaisyPath.h"
#include "lib/daisy/DaisyWorker.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"

using kelm::daisy::BookmarkCarrier;
using kelm::daisy::BookPathError;
using kelm::daisy::AudioFileList;
using kelm::daisy::CopyResult;

namespace {

// Cursor kinds a bookmark is placed at at once; a mark on a page or group element waits
// for the next phrase.
constexpr DWORD kBookmarkMask = PHRINFO_AUDIO | PHRINFO_TAIL | PHRINFO_HEAD | PHRINFO_SECTION;
// The copyright mark every imported section gets.
constexpr DWORD kImportedSectionMarks = 8;
// Page bits of a phrase's flag word that a later page mark replaces.
constexpr DWORD kPageBits = IMD_PAGE_KIND_MASK | IMD_PAGE_AUTO | IMD_PAGE_NUMBER_MASK;

// ImportPhrase's answers besides the DACV_ERR_ codes.
constexpr int kPhraseDropped = 1;  // the source came back to a section's first clip
constexpr int kBookEnded = 2;      // ... and could not move past it

constexpr kelm::platform::TraceTag kTrace("DAISY import");

// The number the digits at the end of a name (before its extension) form; 0 without.
DWORD TrailingNumber(const CString& name)
{
    const int dot = name.ReverseFind('.');
    const CString stem = dot < 0 ? name : name.Left(dot);
    int first = stem.GetLength();
    while (first > 0 && stem[first - 1] >= '0' && stem[first - 1] <= '9') --first;
    uint64_t number = 0;
    for (int i = first; i < stem.GetLength(); ++i) {
        number = number * 10 + static_cast<uint64_t>(stem[i] - '0');
        if (number > 0x7FFFFFFF) return 0x7FFFFFFF;
    }
    return static_cast<DWORD>(number);
}

// The level a heading is imported at: its own, else the cursor's, else 1.
int ImportLevel(const IPA_HEADING_INFO& info, const CPhraseInfo& cursor)
{
    if (info.dwLevel >= 1 && info.dwLevel <= 6) return static_cast<int>(info.dwLevel);
    return cursor.m_wHeadingLevel >= 1 && cursor.m_wHeadingLevel <= 6 ? cursor.m_wHeadingLevel : 1;
}

}  // namespace

/// Everything one import keeps beside the importer's own members.
struct CDaisyImport::ImportRun {
    enum class Kind { Project, DaisyBook, AudioCd };
    Kind kind = Kind::DaisyBook;
    CIntermediateBook target;
    bool sourceOpen = false;
    bool targetOpen = false;
    bool walked = false;          ///< the phrase walk began: the end of the run settles the target
    bool takesTitle = false;      ///< the target was new or empty: it takes the book's title information
    DWORD volume = 0;             ///< the book's volume of a set, 0: none
    DWORD volumes = 0;
    bool bookmarksStarted = false;
    CString sourceFolder;         ///< the source path up to its last "/"
    CString audioFolder;          ///< the target's audio folder, where copies go
    std::string audioFolderReal;  ///< its real path: without copying, names lead from here
    bool copy = false;
    bool addAudioSize = true;
    IPA_TITLE_INFO source;
    IPA_TITLE_INFO destination;
    // The walk.
    bool awaitFirstAudio = false;
    CPhraseInfo firstAudio;       ///< the current section's first clip
    bool takeCurrent = false;     ///< after a skip out of a loop the next step is the cursor
    DWORD flagWord = 0;           ///< marks met since the last clip
    CString lastHeading;          ///< where the walk is, for warnings
    int headingsMet = 0;
    int lastLevel = 0;            ///< the level of the heading before, 0 before the first
    bool stepFailed = false;      ///< a step the reader could not make was passed over
    DWORD phrasesAppended = 0;
    CString pageText;
    DWORD maxFileNumber = 0;
    std::unordered_map<std::string, int> references;  ///< reader's text -> list entry, -1 left out
    std::set<std::string> refused;  ///< audio the reader refused, warned of once each
    std::vector<bool> usable;     ///< per list entry: named and (when copying) copied
};

void TakeTitleTexts(const IPA_TITLE_INFO& title, IMDBOOK_PRJ_INFO& info)
{
    info.strTitle = title.strTitle;
    info.strAuthor = title.strAuthor;
    info.strSource = title.strSource;
    info.strPublisher = title.strPublisher;
    info.strLanguage = title.strLanguage;
    info.strIdentifier = title.strIdentifier;
    info.strCharset = title.strCharset;
    info.strNarrator = title.strNarrator;
    info.strGenre = title.strGenre;
    info.strGenreScheme = title.strGenreScheme;
    info.strProducer = title.strProducer;
}

CDaisyImport::CDaisyImport(IDaisyConvert* sink)
    : m_pSink(sink),
      m_pAudioList(std::make_unique<AudioFileList>()),
      m_pBookmarks(std::make_unique<BookmarkCarrier>()),
      m_pThread(std::make_unique<kelm::daisy::ConversionThread>())
{
}

// The worker thread, destroyed first, waits for a running run (not from OnFinish on its own
// thread, which touches nothing of this object after it).
CDaisyImport::~CDaisyImport() { Cancel(); }

void CDaisyImport::Cancel() noexcept { m_iCancel = 1; }

void CDaisyImport::SetMaxImdNccSize(DWORD bytes) noexcept { m_dwMaxImdNccSize = bytes; }

int CDaisyImport::BookImport(IKelmAnalyze* source, const char* sourcePath, const char* targetPath, int copyAudio,
                             int synchronous, int autoPageNumber)
{
    if (!source || !sourcePath || !*sourcePath || !targetPath || !*targetPath ||
        std::strlen(sourcePath) >= MAX_PATH || std::strlen(targetPath) >= MAX_PATH)
        return -1;
    bool busy = false;
    if (!m_bBusy.compare_exchange_strong(busy, true)) return -1;
    m_pSource = source;
    m_strSourcePath = CString(kelm::platform::WithForwardSlashes(sourcePath));
    m_strTargetPath = CString(kelm::platform::WithForwardSlashes(targetPath));
    m_bCopyAudio = copyAudio != 0;
    m_dwPageFlag = autoPageNumber ? IMD_PAGE_AUTO : 0;
    return StartRun(synchronous, &CDaisyImport::ImportImplement);
}

int CDaisyImport::StartRun(int synchronous, int (CDaisyImport::*run)())
{
    m_iCancel = 0;
    m_warnings.clear();
    if (!m_pSink || synchronous == 1) {
        m_pThread->WaitForLast();
        return (this->*run)();
    }
    // Nothing of the importer is touched after the run: OnFinish may have destroyed it.
    if (!m_pThread->Start([this, run] { (this->*run)(); })) {
        m_bBusy = false;
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Shared by the import and the copy

void CDaisyImport::Warn(const std::string& reference, const char* reason)
{
    m_warnings.push_back(reference + ": " + reason);
    kTrace("%s", m_warnings.back().c_str());
}

void CDaisyImport::Report(int done)
{
    if (done >= 0) {
        done = std::clamp(done, 0, DACV_PROGRESS_TOTAL);
        if (done <= m_iLastReport) return;
    }
    m_iLastReport = done;
    if (m_pSink) m_pSink->OnProgress(done, DACV_PROGRESS_TOTAL);
}

void CDaisyImport::StartProgress(uint64_t total, DWORD headingCount)
{
    const uint64_t headings = std::max<DWORD>(headingCount, 1);
    m_qwProgressDone = 0;
    m_iLastReport = -1;
    if (total > 0) {
        // Headings and copied bytes share the bar: half each.
        m_bSizeKnown = true;
        m_qwProgressStep = std::max<uint64_t>(total / headings, 1);
        m_qwProgressTotal = total * 2;
    } else {
        m_bSizeKnown = false;
        m_qwProgressStep = 1;
        m_qwProgressTotal = headings;
    }
}

void CDaisyImport::HeadingProgress()
{
    Report(static_cast<int>(std::min<uint64_t>(m_qwProgressDone, m_qwProgressTotal) * DACV_PROGRESS_TOTAL /
                            m_qwProgressTotal));
    m_qwProgressDone += m_qwProgressStep;
}

void CDaisyImport::NoticeCopyStatus()
{
    if (m_qwProgressDone > m_qwProgressTotal) {
        Report(DACV_PROGRESS_TOTAL);
        return;
    }
    Report(static_cast<int>(static_cast<double>(m_qwProgressDone) / static_cast<double>(m_qwProgressTotal) *
                            DACV_PROGRESS_TOTAL));
}

int CDaisyImport::ProcessCopyFile(const CDImportAudioElement& entry, bool countAsAudio)
{
    if (m_CopyBuffer.empty()) m_CopyBuffer.resize(kelm::daisy::kCopyBlockBytes);
    uint64_t copied = 0;
    const auto progress = [&](DWORD bytes) {
        copied += bytes;
        if (countAsAudio) m_qwAudioBytes += bytes;
        if (m_bSizeKnown) {
            m_qwProgressDone += bytes;
            NoticeCopyStatus();
        }
    };
    const CopyResult result =
        kelm::daisy::CopyAudioFile(entry, m_CopyBuffer, progress, [this] { return Cancelled(); });
    if (result == CopyResult::Done) return DACV_ERR_SUCCESS;
    // The partial copy is gone: its bytes are no audio of the project.
    if (countAsAudio) m_qwAudioBytes -= copied;
    switch (result) {
    case CopyResult::Cancelled: return DACV_ERR_CANCELED;
    case CopyResult::ReadFailed: return DACV_ERR_READ;
    default: return DACV_ERR_WRITE;
    }
}

void CDaisyImport::Finish(int result)
{
    m_CopyBuffer.clear();
    m_CopyBuffer.shrink_to_fit();
    m_pAudioList = std::make_unique<AudioFileList>();
    IDaisyConvert* const sink = m_pSink;
    m_bBusy = false;
    if (sink) {
        sink->OnProgress(DACV_PROGRESS_TOTAL, DACV_PROGRESS_TOTAL);
        sink->OnFinish(result);
    }
}

// ---------------------------------------------------------------------------------------
// The import

int CDaisyImport::ImportImplement()
{
    ImportRun run;
    int result = kelm::daisy::RunCatchingExceptions(kTrace, [&] { return ImportBook(run); });
    if (run.walked) {
        // The project learns what the walk added; a write that fails here fails the run.
        CIntermediateBook& target = run.target;
        bool settled = true;
        // Names of the source in the audio folder hold numbers the project must not hand
        // out again.
        if (run.maxFileNumber > static_cast<DWORD>(target.GetLastAudioNumber()))
            settled = target.SetLastAudioNumber(static_cast<int>(run.maxFileNumber)) == 0;
        if (run.takesTitle) {
            IMDBOOK_PRJ_INFO info;
            if (target.GetProjectInfo(&info) == 0) {
                TakeTitleTexts(run.destination, info);
                info.dwVolume = run.volume;
                info.dwVolumes = run.volumes;
                settled = target.SetProjectInfo(&info) == 0 && settled;
            }
        }
        if (run.addAudioSize && m_qwAudioBytes > 0)
            settled = target.AddAudioSize(static_cast<DWORD>(m_qwAudioBytes), static_cast<DWORD>(m_qwAudioBytes >> 32)) &&
                      settled;
        if (!settled) {
            kTrace("the project's header cannot be brought up to date");
            if (result == DACV_ERR_SUCCESS) result = DACV_ERR_WRITE;
        }
        (void)target.GetTitleInfo(&run.destination);
    }
    if (run.bookmarksStarted) m_pBookmarks->End(&run.source, &run.destination, m_iCancel.load());
    if (run.sourceOpen) (void)m_pSource->EndParseNcc();
    if (run.targetOpen) (void)run.target.EndParseNcc();
    Finish(result);
    return result;
}

int CDaisyImport::ImportBook(ImportRun& run)
{
    m_iSectionID = 0;
    m_iLastPhraseID = 0;
    m_qwAudioBytes = 0;
    m_qwProgressTotal = m_qwProgressDone = 0;
    auto* const project = dynamic_cast<CIntermediateBook*>(m_pSource);
    run.kind = project                                   ? ImportRun::Kind::Project
               : dynamic_cast<CCDDAAnalyze*>(m_pSource) ? ImportRun::Kind::AudioCd
                                                          : ImportRun::Kind::DaisyBook;
    run.sourceFolder = CString(kelm::platform::FolderOfPath(std::string_view(m_strSourcePath)));
    uint64_t total = 0;
    if (m_bCopyAudio) {
        CKelmQwords size;
        (void)GetDirSize(m_strSourcePath, size);
        total = (uint64_t{size.m_qwValue.dwHigh} << 32) | size.m_qwValue.dwLow;
    }

    // A project source is only read: never created, repaired or changed.
    const int opened = project ? project->ImdParseNcc(m_strSourcePath, 1) : m_pSource->ParseNcc(m_strSourcePath);
    if (opened != 0) {
        kTrace("the source cannot be opened");
        return DACV_ERR_SOURCE;
    }
    run.sourceOpen = true;
    // A source that is refused leaves the target as it was: it is opened (and, when
    // missing, made) only after the source is known to be a book.
    DWORD current = 0;
    DWORD headingCount = 0;
    if (m_pSource->GetHeadingInfo(&current, &headingCount) != 0) return DACV_ERR_FAILED;
    if (headingCount == 0) {
        Warn(std::string(m_strSourcePath), "the book has no headings");
        return DACV_ERR_SOURCE;
    }
    if (auto* const book = dynamic_cast<CDaisyAnalyze*>(m_pSource); book && book->IsHtmlNcc())
        Warn(std::string(m_strSourcePath), "the navigation file is HTML, not XML: it was read leniently");
    if (run.target.ParseNcc(m_strTargetPath) != 0) {
        kTrace("the target project cannot be opened");
        return DACV_ERR_TARGET;
    }
    run.targetOpen = true;
    if (!run.target.IsEditableBook()) {
        kTrace("the target project is read-only");
        return DACV_ERR_TARGET;
    }
    // An empty project (the main program makes one before it imports) takes the book's
    // title information as a new one does: its texts are stored as the book has them, so
    // the charset must be the book's.
    DWORD targetCurrent = 0;
    DWORD targetSections = 0;
    run.takesTitle = run.target.IsCreateNewBook() ||
                     (run.target.GetHeadingInfo(&targetCurrent, &targetSections) == 0 && targetSections == 0);
    int volume = 0;
    int volumes = 0;
    if (m_pSource->GetVolumeInfo(&volume, &volumes) == 0 && volume > 0) {
        run.volume = static_cast<DWORD>(volume);
        run.volumes = static_cast<DWORD>(std::max(volumes, 0));
    }
    if (volume > 1 || volumes > 1) {
        const std::string set = volumes > 0 ? "volume " + std::to_string(volume) + " of " + std::to_string(volumes)
                                            : "volume " + std::to_string(volume) + " of a set";
        Warn(std::string(m_strSourcePath), ("the book is " + set + ": only this volume is imported").c_str());
    }
    // Every heading level is visible, so that a skip out of a loop or past what cannot be
    // read goes on at the very next heading.
    int level = 0;
    int depth = 0;
    if (m_pSource->GetHeadingLevel(&level, &depth) == 0 && depth > level) (void)m_pSource->SetHeadingLevel(depth);
    if (m_pSource->GetTitleInfo(&run.source) != 0) kTrace("the source's title information cannot be read");
    run.destination = run.source;
    if (!run.takesTitle) {
        // The texts are stored as the book has them: in a project of another charset they
        // would read as other characters.
        IMDBOOK_PRJ_INFO projectInfo;
        const UINT book = kelm::book::CodePageOfCharset(std::string_view(run.source.strCharset));
        if (run.target.GetProjectInfo(&projectInfo) == 0 && book != 0 &&
            book != kelm::book::CodePageOfCharset(std::string_view(projectInfo.strCharset)))
            Warn(std::string(m_strSourcePath), ("the book's texts are in " + std::string(run.source.strCharset) +
                                                ", the project's in " + std::string(projectInfo.strCharset))
                                                   .c_str());
    }
    (void)run.target.GetNccCreatationFileTime(&run.destination.dwCreateTimeHigh, &run.destination.dwCreateTimeLow);
    m_pBookmarks->Start(m_pSink, &run.source, &run.destination);
    run.bookmarksStarted = true;

    if (const int placed = PlaceAudio(run); placed != DACV_ERR_SUCCESS) return placed;
    StartProgress(run.copy ? total : 0, headingCount);
    DWORD audioLow = 0;
    DWORD audioHigh = 0;
    if (run.target.GetItemInfo()->dwPhrases > 0 && run.target.GetTotalAudioSize(&audioLow, &audioHigh) &&
        audioLow == 0 && audioHigh == 0) {
        // The total of a project with audio is known only after a clean-up: adding ours to
        // 0 would pass for the whole.
        kTrace("the project's audio size is not known: the imported audio is not added to it");
        run.addAudioSize = false;
    }
    Report(-1);

    run.walked = true;
    for (;;) {
        if (Cancelled()) return DACV_ERR_CANCELED;
        CPhraseInfo cursor;
        const bool fromCursor = run.takeCurrent;
        const int step = fromCursor ? m_pSource->GetCurPhrase(&cursor) : m_pSource->GetNextPhrase(&cursor);
        run.takeCurrent = false;
        if (step == -1 && !fromCursor) {
            // A book from outside may hold what its reader cannot step over (a reference it
            // refuses, a SMIL file it cannot read): the rest of that section is left out and
            // the walk goes on at the next heading, or ends when there is none.
            Warn(run.lastHeading.IsEmpty() ? std::string("the book's start") : std::string(run.lastHeading),
                 "the book cannot be read past here: the rest of the section is left out");
            run.stepFailed = true;
            if (m_pSource->SkipHeading(1, nullptr) > 0) {
                run.takeCurrent = true;
                continue;
            }
            break;
        }
        if (step != 0) {
            kTrace("the source ended before its tail");
            return DACV_ERR_FAILED;
        }
        if (cursor.m_dwFlags & PHRINFO_TAIL) break;
        const int result = ImportPhrase(run, cursor);
        if (result == kBookEnded) break;
        if (result == kPhraseDropped) continue;
        if (result != DACV_ERR_SUCCESS) return result;
        if (m_pBookmarks->Waiting()) SetBookmk(cursor);
    }
    if (auto* const book = dynamic_cast<CDaisyAnalyze*>(m_pSource)) {
        if (const DWORD unmet = book->GetUnmetElementCount(); unmet > 0)
            Warn(std::string(m_strSourcePath),
                 (std::to_string(unmet) + " element(s) of the navigation file link to no place of their SMIL files: "
                                          "their marks are left out")
                     .c_str());
    }
    // A reader that could not be walked at all failed, whatever headings it showed.
    return run.stepFailed && run.phrasesAppended == 0 ? DACV_ERR_FAILED : DACV_ERR_SUCCESS;
}

int CDaisyImport::PlaceAudio(ImportRun& run)
{
    CIntermediateBook& target = run.target;
    // A CD cannot be named where it lies: its tracks are always written into the project.
    run.copy = m_bCopyAudio || run.kind == ImportRun::Kind::AudioCd;
    run.audioFolder = target.GetAudioDir();
    const CString sourceFolder = run.sourceFolder.IsEmpty() ? CString("./") : run.sourceFolder;
    bool foreign = kelm::platform::IsSameFile(run.audioFolder, sourceFolder);
    if (auto* const project = dynamic_cast<CIntermediateBook*>(m_pSource))
        foreign = foreign || kelm::platform::IsSameFile(run.audioFolder, project->GetAudioDir());
    if (foreign) {
        // The project's clean-up deletes every file of its audio folder that no phrase
        // names: that folder may never be the book's. The audio goes into a new folder of
        // the project's own.
        if (target.GetItemInfo()->dwPhrases > 0) {
            kTrace("the project's audio folder is the source's folder and already holds audio");
            return DACV_ERR_TARGET;
        }
        const std::string projectFolder = kelm::daisy::AbsoluteFolderOf(std::string_view(m_strTargetPath));
        CString folder;
        for (int number = 1; number < 100 && folder.IsEmpty(); ++number) {
            char name[MAX_PATH];
            std::snprintf(name, sizeof name, number == 1 ? "%saudio" : "%saudio_%d", projectFolder.c_str(), number);
            if (std::strlen(name) + 2 < MAX_PATH && CreateDirectoryA(name, nullptr)) folder = name;
        }
        if (folder.IsEmpty() || !target.SetAudioDir(folder)) {
            kTrace("no audio folder can be made for the project");
            return DACV_ERR_WRITE;
        }
        run.audioFolder = target.GetAudioDir();
        run.copy = true;
    }
    if (!run.copy && !kelm::platform::GetRealPath(run.audioFolder, run.audioFolderReal)) {
        kTrace("the project's audio folder cannot be found");
        return DACV_ERR_TARGET;
    }
    return DACV_ERR_SUCCESS;
}

int CDaisyImport::ImportPhrase(ImportRun& run, CPhraseInfo& cursor)
{
    const DWORD flags = cursor.m_dwFlags;
    if (flags & PHRINFO_SECTION) {
        DWORD size = 0;
        if (run.target.GetBookNccSize(&size) && size >= m_dwMaxImdNccSize) {
            kTrace("the project reached its size limit");
            return DACV_ERR_LIMIT;
        }
        IPA_HEADING_INFO info;
        if (m_pSource->GetHeadingInfo(&info, &cursor) != 0) return DACV_ERR_FAILED;
        const int level = ImportLevel(info, cursor);
        const int id = run.target.AppendSection(level, kImportedSectionMarks);
        if (id < 0) return DACV_ERR_WRITE;
        m_iSectionID = id;
        m_iLastPhraseID = 0;
        const std::string where = info.strCaption.IsEmpty()
                                      ? "heading " + std::to_string(run.headingsMet + 1)
                                      : "heading \"" + std::string(info.strCaption) + "\"";
        run.lastHeading = where.c_str();
        ++run.headingsMet;
        // Kept as the book has them; a user learns what a DAISY checker will find.
        if (info.strCaption.IsEmpty()) Warn(where, "the heading has no text");
        if (level > run.lastLevel + 1)
            Warn(where, ("level " + std::to_string(level) +
                         (run.lastLevel == 0 ? std::string(" comes first") : " follows level " + std::to_string(run.lastLevel)) +
                         ": a level is skipped")
                            .c_str());
        run.lastLevel = level;
        if (run.target.SetSectionString(id, info.strCaption, nullptr, 0) != 0) return DACV_ERR_WRITE;
        run.awaitFirstAudio = true;
        HeadingProgress();
    }
    if (flags & PHRINFO_GROUP) run.flagWord |= IMD_PHRASE_GROUP;
    // One page per phrase: a later mark replaces one no clip has taken yet.
    if (flags & PHRINFO_PAGE_NORMAL) {
        DWORD page = 0;
        const bool known = m_pSource->GetPageInfo(&page, nullptr, nullptr, nullptr, nullptr) == 0 && page != 0 &&
                           page < 0xFFFFFFFDu;  // -1, -2, -3: no normal page in force
        if (!known) {
            page = kelm::daisy::PageNumberOfText(m_pSource->GetCharacters(&cursor));
            if (page == 0) page = cursor.m_wPageNo;
        }
        if (page > IMD_PAGE_NUMBER_MASK) {
            Warn(std::to_string(page), "page number too large for a project: the page mark is left out");
        } else {
            run.flagWord = (run.flagWord & ~kPageBits) | m_dwPageFlag | IMD_PAGE_NORMAL | page;
            run.pageText.Empty();
        }
    } else if (flags & (PHRINFO_PAGE_FRONT | PHRINFO_PAGE_SPECIAL)) {
        run.flagWord = (run.flagWord & ~kPageBits) | (flags & PHRINFO_PAGE_FRONT ? IMD_PAGE_FRONT : IMD_PAGE_SPECIAL);
        const char* const text = m_pSource->GetCharacters(&cursor);
        run.pageText = text ? text : "";
    }
    if (flags & PHRINFO_AUDIO) return ImportAudio(run, cursor);
    return DACV_ERR_SUCCESS;
}

int CDaisyImport::ImportAudio(ImportRun& run, CPhraseInfo& cursor)
{
    const std::string reference = cursor.GetFilePath();
    if (reference.empty()) {
        // A clip whose audio the reader refused: only that clip is left out, once named
        // with the reason; the marks met wait for the next clip.
        std::string refused = "an audio clip";
        BookPathError why = BookPathError::Empty;
        if (auto* const book = dynamic_cast<CDaisyAnalyze*>(m_pSource)) {
            std::string src;
            why = book->GetRefusedAudio(&src);
            if (!src.empty()) refused = src;
        }
        if (run.refused.insert(refused).second)
            Warn(refused, (std::string("audio refused (") + kelm::daisy::DescribeBookPathError(why) +
                           "): its clips are left out")
                              .c_str());
        return DACV_ERR_SUCCESS;
    }
    if (m_iSectionID == 0) {
        Warn(reference, "a clip before the first heading is left out");
        return DACV_ERR_SUCCESS;
    }
    if (run.awaitFirstAudio) {
        run.firstAudio = cursor;
        run.awaitFirstAudio = false;
    } else if (cursor == run.firstAudio) {
        // The source came back to this section's first clip: it runs in a loop. The walk
        // goes on at the next heading, or ends when there is none.
        kTrace("the source runs in a loop: it goes on at the next heading");
        if (m_pSource->SkipHeading(1, nullptr) <= 0) return kBookEnded;
        run.takeCurrent = true;
        return kPhraseDropped;
    }
    if (!kelm::daisy::ClipLength(cursor, nullptr)) {
        Warn(reference, "a clip without times, or ending before it begins, is left out");
        return DACV_ERR_SUCCESS;
    }

    int index = -1;
    if (const auto known = run.references.find(reference); known != run.references.end()) {
        index = known->second;
    } else {
        const size_t countBefore = m_pAudioList->Count();
        BookPathError why = BookPathError::None;
        if (run.kind == ImportRun::Kind::DaisyBook) {
            // A book names its files relative to its own folder, and its reader joined the
            // folder to them: what follows the folder must stay inside it.
            const std::string path = kelm::platform::WithForwardSlashes(reference);
            const std::string_view folder(run.sourceFolder);
            std::string inside;
            if (path.starts_with(folder)) {
                inside = path.substr(folder.size());
            } else if (const std::string bookFolder = kelm::daisy::AbsoluteFolderOf(std::string_view(m_strSourcePath));
                       !kelm::daisy::ReferenceInsideFolder(bookFolder, path, inside)) {
                why = BookPathError::OutsideBook;
            }
            CString resolved;
            if (why == BookPathError::None) {
                const CString bookFolder = run.sourceFolder.IsEmpty() ? CString("./") : run.sourceFolder;
                why = kelm::daisy::ResolveBookReference(bookFolder, inside.c_str(), resolved);
            }
            if (why == BookPathError::None) index = m_pAudioList->Register(resolved, false, &why);
        } else {
            index = m_pAudioList->Register(reference.c_str(), run.kind == ImportRun::Kind::AudioCd, &why);
        }
        if (index < 0) Warn(reference, kelm::daisy::DescribeBookPathError(why));
        if (index >= 0 && static_cast<size_t>(index) >= countBefore) {
            run.usable.resize(m_pAudioList->Count(), false);
            const CDImportAudioElement& entry = m_pAudioList->Entry(static_cast<size_t>(index));
            if (entry.sizeBytes == 0) {
                Warn(reference, "the audio file is empty");
            } else if (run.copy) {
                // Under the project's next free audio name, with the file's own extension.
                const std::string_view readPath(entry.strReadPath);
                const CString extension(entry.bCdTrack ? std::string_view(".wav")
                                                       : kelm::platform::SplitPath(readPath).extension);
                char target[MAX_PATH] = "";
                CString name;
                for (int tries = 0; tries < 1000; ++tries) {
                    if (run.target.GetNextAudioName(name) != 0) return DACV_ERR_WRITE;
                    name += extension;
                    if (!kelm::daisy::JoinPath(run.audioFolder, name, target, sizeof target)) return DACV_ERR_WRITE;
                    if (kelm::platform::GetPathKind(target) == kelm::platform::PathKind::Missing) break;
                    target[0] = '\0';
                }
                if (!target[0]) return DACV_ERR_WRITE;
                m_pAudioList->SetTarget(static_cast<size_t>(index), name, target);
                if (const int copied = ProcessCopyFile(entry, true); copied != DACV_ERR_SUCCESS) return copied;
                run.usable[static_cast<size_t>(index)] = true;
            } else {
                // The phrase names the file by the way from the project's audio folder to
                // it, so the audio folder stays the project's.
                // Both are real paths, so there always is a way.
                const CString name(kelm::platform::RelativeReference(run.audioFolderReal, entry.key).value_or(""));
                char joined[MAX_PATH];
                if (name.IsEmpty() || !kelm::daisy::JoinPath(run.audioFolder, name, joined, sizeof joined)) {
                    Warn(reference, kelm::daisy::DescribeBookPathError(BookPathError::TooLong));
                } else {
                    m_pAudioList->SetTarget(static_cast<size_t>(index), name, "");
                    m_qwAudioBytes += entry.sizeBytes;
                    if (name.Find('/') < 0) run.maxFileNumber = std::max(run.maxFileNumber, TrailingNumber(name));
                    run.usable[static_cast<size_t>(index)] = true;
                }
            }
        }
        if (index >= 0 && !run.usable[static_cast<size_t>(index)]) index = -1;
        run.references.emplace(reference, index);
    }
    // A clip left out keeps the marks met for the next one.
    if (index < 0) return DACV_ERR_SUCCESS;

    IMDBOOK_PHR_INFO info;
    info.dwFlags = run.flagWord;
    info.dwStart = cursor.m_dwClipBegin;
    info.dwEnd = cursor.m_dwClipEnd;
    info.strAudioName = m_pAudioList->Entry(static_cast<size_t>(index)).strFileName;
    if (run.flagWord & (IMD_PAGE_FRONT | IMD_PAGE_SPECIAL)) info.strPageText = run.pageText;
    const int id = run.target.AppendPhrase(m_iSectionID, &info);
    if (id < 0) return DACV_ERR_WRITE;
    m_iLastPhraseID = id;
    ++run.phrasesAppended;
    run.flagWord = 0;
    return DACV_ERR_SUCCESS;
}

void CDaisyImport::SetBookmk(const CPhraseInfo& cursor)
{
    m_pBookmarks->Offer(
        cursor,
        [](const CPhraseInfo& at, const CPhraseInfo& mark) {
            if (at.m_dwSectionNo != mark.m_dwSectionNo || at.m_dwPhraseNo != mark.m_dwPhraseNo)
                return BookmarkCarrier::Placement::None;
            return at.m_dwFlags & kBookmarkMask ? BookmarkCarrier::Placement::Now : BookmarkCarrier::Placement::Next;
        },
        [this](CPhraseInfo& position) {
            // The place in the project: the section and the phrase last appended.
            position.m_dwSectionNo = static_cast<DWORD>(m_iSectionID);
            position.m_dwElementNo = static_cast<DWORD>(m_iSectionID);
            position.m_dwPhraseNo = static_cast<DWORD>(m_iLastPhraseID);
        });
}
