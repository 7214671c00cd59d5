#include "app/dialogs/CExportProgAudio.h"

#include <string_view>
#include <vector>

#include "app/shellbase/CMyBook.h"
#include "app/shellbase/RecordLog.h"
#include "app/shellbase/Settings.h"
#include "app/shellbase/ShellUtil.h"
#include "lib/book/CIntermediateBook.h"
#include "lib/book/ProjectWriter.h"
#include "lib/daisy/CDaisyExport.h"
#include "lib/daisy/CDaisyImport.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"
#include "plugins/resources-en/KvrIds.h"

namespace {

constexpr kelm::platform::TraceTag kTrace("AudioExportDlg");

/// The names of the regular files directly in `folder` (none when it cannot be read).
std::set<std::string> FileNamesIn(const std::string& folder)
{
    std::set<std::string> names;
    WIN32_FIND_DATAA found{};
    const kelm::platform::FindHandle search(FindFirstFileA(kelm::platform::JoinPath(folder, "*.*").c_str(), &found));
    if (!search) return names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.emplace(found.cFileName);
    } while (FindNextFileA(search.Get(), &found));
    return names;
}

/// Adds the file name of every phrase's audio in `book` (open) to `names`.
void AddAudioNames(CIntermediateBook& book, std::set<std::string>& names)
{
    std::vector<int> sections;
    IMDBOOK_SEC_INFO section;
    if (book.OpenSection(0, nullptr) != 0) return;
    while (book.RequestNextSection(&section) >= 0) sections.push_back(section.iSectionID);
    for (const int id : sections) {
        if (book.OpenSection(id, nullptr) != 0 || book.OpenPhrase(0, nullptr) != 0) continue;
        IMDBOOK_PHR_INFO phrase;
        while (book.RequestNextPhrase(&phrase) >= 0) {
            const std::string_view name = kelm::platform::NameOfPath(static_cast<LPCSTR>(phrase.strAudioName));
            if (!name.empty()) names.emplace(name);
        }
    }
}

/// The project's own files and the work files its writer may leave: made for the export.
bool IsProjectFile(const std::string& name)
{
    const kelm::book::ProjectFileNames own{IMD_NCC_FILE_NAME, IMD_PHRASE_FILE_NAME, IMD_TEXT_TABLE_FILE_NAME};
    const kelm::book::ProjectFileNames work = kelm::book::WorkNamesOf(own);
    for (const CString* file : {&own.ncc, &own.phrases, &own.texts, &work.ncc, &work.phrases, &work.texts}) {
        if (name == static_cast<LPCSTR>(*file)) return true;
    }
    for (const CString* file : {&own.ncc, &own.phrases, &own.texts}) {
        if (name == std::string(kelm::platform::NameOfPath(static_cast<LPCSTR>(kelm::book::CommitJournalPathOf(*file)))))
            return true;
    }
    return false;
}

/// "ncc.html" or a SMIL file as the exporter names them ("kmv" digits ".smil").
bool IsDaisyFile(const std::string& name)
{
    if (name == "ncc.html") return true;
    constexpr std::string_view prefix = "kmv";
    constexpr std::string_view suffix = ".smil";
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return false;
    for (size_t i = prefix.size(); i < name.size() - suffix.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

/// The folder part of a path without its final separator ("" when there is none).
std::string FolderWithoutSeparator(std::string_view path)
{
    std::string folder(kelm::platform::FolderOfPath(path));
    if (folder.size() > 1) folder.pop_back();
    return folder;
}

}  // namespace

BEGIN_MESSAGE_MAP(CExportProgAudio, CImportProgDaisy)
    ON_WM_DESTROY()
    ON_MESSAGE(CImportProgDaisy::kRunEnded, OnExportRunEnded)
END_MESSAGE_MAP()

CExportProgAudio::CExportProgAudio(CWnd* parent) : CImportProgDaisy(parent) {}

CExportProgAudio::~CExportProgAudio()
{
    // The exporter reports to this dialog: it is stopped and waited for before anything goes.
    m_hNotify.store(nullptr);
    m_pExport.reset();
}

void CExportProgAudio::GetTitleIds(UINT& captionId, UINT& topTextId) const
{
    captionId = IDS_AUDIO_EXPORT;
    topTextId = IDS_AUDIO_EXPORT_2;
}

BOOL CExportProgAudio::OnInitDialog()
{
    if (m_pBook && m_pBook->IsMidstParse() && m_pBook->GetProjectInfo(&m_sourceInfo) == 0) {
        m_strLanguage = m_sourceInfo.strLanguage;
        m_strCharset = m_sourceInfo.strCharset;
    }
    const BOOL result = CImportProgDaisy::OnInitDialog();
    m_strSourcePath = m_strProjectPath;
    // The copy is the project every later step works on, and the disk whose room counts.
    m_strProjectPath = m_sourceFiles.empty() ? CString() : m_sourceFiles.front();
    m_strAudioDir = std::string(kelm::platform::FolderOfPath(static_cast<LPCSTR>(m_strProjectPath))).c_str();
    m_pExport = std::make_unique<CDaisyExport>(this);
    return result;
}

void CExportProgAudio::SetPhaseStatus()
{
    switch (m_nPhase) {
    case 0: SetStatusIds(IDS_SAY_RUN_AUDIO_EXPORT, IDS_RUN_AUDIO_EXPORT, FALSE); break;
    case 1: SetStatusIds(IDS_SAY_RUNNING_AUDIO_EXPORT, IDS_RUNNING_AUDIO_EXPORT, TRUE); break;
    case 3: SetStatusIds(IDS_SAY_RUNNING_BUILD_BOOK, IDS_RUNNING_BUILD_BOOK_PROCESS, TRUE); break;
    default: CImportProgDaisy::SetPhaseStatus(); break;
    }
}

std::unique_ptr<CConfirmDlg> CExportProgAudio::CreateCancelConfirm()
{
    auto confirm = std::make_unique<CConfirmDlg>(CMessageDlg::kModeNormal, this);
    confirm->SetMessage(IDS_CANCEL_AUDIO_EXPORT_ARE_YOU, IDS_CANCEL_AUDIO_EXPORT_LINE1, IDS_CANCEL_AUDIO_EXPORT_LINE2,
                        IDS_STOP_2, IDS_CONTINUE);
    return confirm;
}

void CExportProgAudio::OnOK()
{
    if (m_bRunning || m_bFinished) return;
    WriteRecordLog("##### Export audio start #####\n", TRUE);
    const std::string folder(kelm::platform::FolderOfPath(static_cast<LPCSTR>(m_strProjectPath)));
    m_namesBefore = FileNamesIn(folder);
    m_sourceAudio.clear();
    if (m_pBook && m_pBook->IsMidstParse()) {
        AddAudioNames(*m_pBook, m_sourceAudio);
        m_pBook->CloseBook();
    }
    CImportProg::OnOK();
    m_nPhase = 1;
    SetPhaseStatus();
    const std::string line =
        "BookImport " + std::string(m_strSourcePath) + " to " + std::string(m_strProjectPath) + "\n";
    WriteRecordLog(line.c_str());

    // Opening makes a missing project: the caller's must already be there.
    CMyBook target;
    const bool read = !m_strProjectPath.IsEmpty() && GetFileAttributesA(m_strProjectPath) != INVALID_FILE_ATTRIBUTES &&
                      target.Open(m_strProjectPath, nullptr) == 1 && target.GetSoundInfo(&m_newSound) == 1;
    // Only a project that holds nothing was made for this export; any other keeps its files.
    m_bTargetMade = read && ProjectHoldsNothing(target);
    if (target.IsMidstParse()) target.CloseBook();
    if (!read) {
        kTrace("the new project %s cannot be read", static_cast<LPCSTR>(m_strProjectPath));
        m_bStopped.store(true);
        EndRun(IDCANCEL, MakeNotice(CMessageDlg::kModeError, IDS_ACCESS_ERROR, IDS_ACCESS_ERROR_2,
                                    IDS_ACCESS_ERROR_3));
        return;
    }
    const int started = m_pImport->ImdCopy(m_strSourcePath, m_strProjectPath, 0);
    // A copy that did not start reports nothing: its code goes the way a report's does.
    if (started != 0) Post(kRunEnded, DACV_ERR_WRITE);
}

bool CExportProgAudio::GiveCopyFormat()
{
    CMyBook copy;
    const bool given = copy.Open(m_strProjectPath, nullptr) == 1 && copy.SetSoundInfo(&m_newSound) == 1;
    if (copy.IsMidstParse()) copy.CloseBook();
    if (!given) kTrace("the copy %s does not take its format", static_cast<LPCSTR>(m_strProjectPath));
    return given;
}

bool CExportProgAudio::GiveCopyBookInfo()
{
    CMyBook copy;
    IMDBOOK_PRJ_INFO info;
    bool given = copy.Open(m_strProjectPath, &info) == 1 && copy.GetProjectInfo(&info) == 0;
    if (given) {
        info.strTitle = m_sourceInfo.strTitle;
        info.strAuthor = m_sourceInfo.strAuthor;
        info.strSource = m_sourceInfo.strSource;
        info.strPublisher = m_sourceInfo.strPublisher;
        info.strLanguage = m_sourceInfo.strLanguage;
        info.strIdentifier = m_sourceInfo.strIdentifier;
        info.strCharset = m_sourceInfo.strCharset;
        info.strNarrator = m_sourceInfo.strNarrator;
        given = copy.SetProjectInfo(&info) == 0;
    }
    if (copy.IsMidstParse()) copy.CloseBook();
    if (!given) kTrace("the copy %s does not take the book's information", static_cast<LPCSTR>(m_strProjectPath));
    return given;
}

bool CExportProgAudio::StartExport()
{
    STDE_EXPORT_INFO info;
    info.dwDaisyVersion = 1;
    info.strGenerator = GetAppTitleVersion();
    info.strLanguage = m_strLanguage;
    info.strCharset = m_strCharset;
    const std::string folder = FolderWithoutSeparator(static_cast<LPCSTR>(m_strProjectPath));
    WriteRecordLog("##### ExportDaisy #####\n");
    return !folder.empty() &&
           m_pExport->ExportDaisy(&info, m_strProjectPath, folder.c_str(), folder.c_str(), 0, 0) == 0;
}

LRESULT CExportProgAudio::OnExportRunEnded(WPARAM wParam, LPARAM lParam)
{
    const int code = static_cast<int>(wParam);
    // An open question is closed first, by the DAISY import's handling, which posts the
    // code again; the steps below run once it is gone.
    if (m_bFinished || code != DACV_ERR_SUCCESS || (m_pConfirm && m_pConfirm->GetSafeHwnd()))
        return OnRunEnded(wParam, lParam);
    switch (m_nPhase) {
    case 1:
        if (!m_bStopped.load() && !GiveCopyFormat()) return OnRunEnded(static_cast<WPARAM>(DACV_ERR_WRITE), lParam);
        return OnRunEnded(wParam, lParam);  // on to the conversion
    case 2:
        // A stop confirmed as the conversion ended starts no export.
        if (m_bStopped.load()) return OnRunEnded(static_cast<WPARAM>(DACV_ERR_CANCELED), lParam);
        if (!GiveCopyBookInfo()) return OnRunEnded(static_cast<WPARAM>(DACV_ERR_WRITE), lParam);
        m_nPhase = 3;
        SetPhaseStatus();
        SetProgress(0);
        if (!StartExport()) Post(kRunEnded, DACV_ERR_FAILED);
        return 0;
    case 3:
        // The book is whole: the DAISY import's success path ends the run.
        m_nPhase = 2;
        return OnRunEnded(wParam, lParam);
    default: return OnRunEnded(wParam, lParam);
    }
}

std::unique_ptr<CNoticeDlg> CExportProgAudio::OnSucceeded()
{
    m_bExported = true;
    CConfirmDlg question(CMessageDlg::kModeNormal, this);
    question.SetMessage(IDS_OPEN_EXPORTED_PROJECT_ARE_YOU, IDS_OPEN_EXPORTED_PROJECT_LINE1,
                        IDS_OPEN_EXPORTED_PROJECT_LINE2);
    if (question.DoModal() != IDOK) {
        m_strProjectPath = m_strSourcePath;
        return nullptr;
    }
    // Kept as the document keeps it, so File Open starts in the export's folder.
    if (RememberDefaultFolder(m_strProjectPath) != 0)
        kTrace("the folder of %s cannot be remembered", static_cast<LPCSTR>(m_strProjectPath));
    return nullptr;
}

void CExportProgAudio::OnCancel()
{
    CImportProgDaisy::OnCancel();
    if (!m_bStopped.load()) return;
    WriteRecordLog("Cancel\n");
    if (m_pExport) m_pExport->Cancel();
}

bool CExportProgAudio::AskDeleteFolder(const std::string& folder)
{
    CConfirmDlg question(CMessageDlg::kModeNormal, nullptr);
    if (m_pGuidance) {
        question.m_strMessage = m_pGuidance->FormatString(IDS_DELETE_THE_OUTPUT_FOLDER_ARE, folder.c_str());
        question.m_strLine1 = m_pGuidance->FormatString(IDS_DELETE_THE_OUTPUT_FOLDER, folder.c_str());
        m_pGuidance->LoadString(IDS_ARE_YOU_SURE, question.m_strLine2);
    }
    return question.DoModal() == IDOK;
}

bool CExportProgAudio::DeleteFolder(LPCSTR folder)
{
    const std::string base(folder ? folder : "");
    std::set<std::string> made = m_sourceAudio;
    // The copy's phrases name the audio the conversion made (read only: nothing is created).
    const std::string copyPath = kelm::platform::JoinPath(base, IMD_NCC_FILE_NAME);
    if (GetFileAttributesA(copyPath.c_str()) != INVALID_FILE_ATTRIBUTES) {
        CIntermediateBook copy;
        if (copy.ImdParseNcc(copyPath.c_str(), 1) == 0) {
            AddAudioNames(copy, made);
            copy.EndParseNcc();
        }
    }
    for (const std::string& name : FileNamesIn(base)) {
        const bool ours = (m_bTargetMade && IsProjectFile(name)) ||
                          (!m_namesBefore.contains(name) && (made.contains(name) || IsDaisyFile(name)));
        const std::string path = kelm::platform::JoinPath(base, name);
        if (!ours) {
            kTrace("%s is not the export's: kept", path.c_str());
        } else if (!DeleteFileA(path.c_str())) {
            kTrace("%s cannot be deleted (error %u)", path.c_str(), GetLastError());
        }
    }
    if (RemoveDirectoryA(base.c_str())) return true;
    kTrace("the folder %s stays (error %u)", base.c_str(), GetLastError());
    return false;
}

void CExportProgAudio::OnDestroy()
{
    // Cancelled, failed, or gone before the book was whole.
    const bool failed = m_bStopped.load() || (m_nPhase != 0 && !m_bExported);
    // Every worker stops and is waited for before the folder is looked at: nothing is
    // written into it after the question.
    m_hNotify.store(nullptr);
    if (m_pExport) m_pExport->Cancel();
    if (m_pImport) m_pImport->Cancel();
    if (m_pCleanup) m_pCleanup->Cancel();
    m_pExport.reset();
    m_pImport.reset();
    m_pCleanup.reset();
    if (failed && !m_strProjectPath.IsEmpty()) {
        const std::string folder = FolderWithoutSeparator(static_cast<LPCSTR>(m_strProjectPath));
        const std::string name(kelm::platform::NameOfPath(folder));
        if (AskDeleteFolder(name)) {
            WriteRecordLog(("Delete " + folder + "\n").c_str());
            DeleteFolder(folder.c_str());
        }
    }
    if (!m_bExported) m_strProjectPath = m_strSourcePath;
    CImportProgDaisy::OnDestroy();
}
