#include "app/shell/CMyStudioApp.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/dialogs/MessageDialogs.h"
#include "app/shell/CAboutDlg.h"
#include "app/shell/CMyDoc.h"
#include "app/shell/CMyView.h"
#include "app/shell/KelmRecIds.h"
#include "app/shellbase/DriveSearch.h"
#include "app/shellbase/Settings.h"
#include "app/shellbase/ShellUtil.h"
#include "app/speakui/CResourcePlugin.h"
#include "platform/LockFile.h"
#include "platform/Registry.h"
#include "platform/SettingsFolder.h"
#include "platform/Shell.h"
#include "platform/Trace.h"
#include "platform/WinSync.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Window.h"
#include "plugins/resources-en/KvrIds.h"

namespace {

constexpr kelm::platform::TraceTag kTrace("Application");

/// One default of the settings store, written only when the value cannot be read.
struct SettingDefault {
    const char* name;
    DWORD type;
    const char* text;  // REG_SZ
    DWORD value;       // REG_DWORD
};

/// The texts are "%.1f" of -31.0 and 0.0, as the recording settings write them.
constexpr SettingDefault kDefaults[] = {
    {kelm::shell::reg::kNoiseLevel, REG_SZ, "-31.0", 0},
    {kelm::shell::reg::kPauseTime, REG_DWORD, nullptr, 400},
    {kelm::shell::reg::kAutoAddSection, REG_DWORD, nullptr, 0},
    {kelm::shell::reg::kAutoCreateFile, REG_DWORD, nullptr, 1},
    {kelm::shell::reg::kAutoRecordStop, REG_DWORD, nullptr, 0},
    {kelm::shell::reg::kRecordSpeed, REG_DWORD, nullptr, 1},
    {kelm::shell::reg::kSoundBoost, REG_SZ, "0.0", 0},
    {kelm::shell::reg::kCdOnTheFly, REG_DWORD, nullptr, 0},
};

/// The reason a start-up failed, where a user reads it before anything can speak.
void Complain(LPCSTR title, const char* what, unsigned long error)
{
    std::fprintf(stderr, "%s: %s (error %lu)\n", title, what, error);
    kTrace("%s (error %lu)", what, error);
}

void Store(LPCSTR name, const void* data, DWORD size, DWORD type)
{
    if (const LONG error = WriteUserRegValue(name, data, size, type); error != ERROR_SUCCESS) {
        kTrace("%s could not be written (error %ld): its default holds in memory only", name, static_cast<long>(error));
        HoldUserRegValue(name, data, size, type);
    }
}

void StoreDword(LPCSTR name, DWORD value) { Store(name, &value, sizeof value, REG_DWORD); }

bool Readable(LPCSTR name, DWORD type)
{
    BYTE buffer[64] = {};
    return ReadUserRegValue(name, buffer, type == REG_DWORD ? 4 : sizeof buffer, type) == 0;
}

/// Opens `page` (CP932, relative to the program's folder) with the desktop's opener.
bool OpenPage(const std::string& page)
{
    if (page.empty()) return false;
    const std::string path = GetProgramFolderFile(page.c_str());
    if (path.empty()) return false;
    const auto result = reinterpret_cast<uintptr_t>(ShellExecuteA(nullptr, nullptr, path.c_str(), nullptr, nullptr, SW_SHOWDEFAULT));
    if (result > 32) return true;
    kTrace("the help page %s did not open (%lu)", path.c_str(), static_cast<unsigned long>(result));
    return false;
}

}  // namespace

BEGIN_MESSAGE_MAP(CMyStudioApp, CWinApp)
    ON_COMMAND(ID_APP_ABOUT, OnAppAbout)
    ON_COMMAND(ID_FILE_NEW, OnFileNewCommand)
    ON_COMMAND(ID_FILE_OPEN, OnFileOpenCommand)
    ON_COMMAND(ID_HELP_MANUAL, OnHelpManual)
END_MESSAGE_MAP()

CMyStudioApp::CMyStudioApp(CRuntimeClass* documentClass, CRuntimeClass* frameClass, CRuntimeClass* viewClass)
    : m_pDocumentClass(documentClass ? documentClass : RUNTIME_CLASS(CMyDoc)),
      m_pFrameClass(frameClass ? frameClass : RUNTIME_CLASS(CMainFrame)),
      m_pViewClass(viewClass ? viewClass : RUNTIME_CLASS(CMyView))
{
}

CMyStudioApp::~CMyStudioApp()
{
    m_pActivation.reset();
    if (m_hMutex) CloseHandle(m_hMutex);
}

void CMyStudioApp::PlaceLocksBesideSettings()
{
    // A settings folder that cannot take the folder (read-only) leaves the lock where it was:
    // the program still runs on its defaults.
    const std::string folder = kelm::platform::GetRegistryFolder() + "run";
    if (kelm::platform::MakeFolderTree(folder)) kelm::platform::SetRuntimeFolder(folder);
}

BOOL CMyStudioApp::InitInstance()
{
    AfxEnableControlContainer();
    m_strTitle = CResourcePlugin::LoadModuleString(nullptr, IDS_APP_TITLE);

    PlaceLocksBesideSettings();
    m_hMutex = CreateMutexA(nullptr, TRUE, m_strTitle);
    if (!m_hMutex) {
        Complain(m_strTitle, "the single-instance lock could not be made", GetLastError());
        return FALSE;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS && !kelm::platform::LockFile::HeldByThisProcess(m_strTitle)) {
        // The layer keeps a name it could not lock to this process; a second program could
        // then run beside this one on the same settings and books.
        std::string folder;
        const DWORD error = kelm::platform::GetRuntimeFolder(folder) ? ERROR_ACCESS_DENIED : GetLastError();
        Complain(m_strTitle, ("the single-instance lock could not be made in " + folder).c_str(), error);
        return FALSE;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        // Design note 2: the running program comes forward, this start ends either way.
        m_bOtherCameForward = kelm::platform::ActivateOtherInstance(m_strTitle) != FALSE;
        if (!m_bOtherCameForward)
            Complain(m_strTitle, "it runs already but did not come forward", GetLastError());
        return FALSE;
    }

    Enable3dControls();
    LoadStdProfileSettings(4);
    WriteStartSettings();

    AddDocTemplate(new CSingleDocTemplate(IDR_MAINFRAME, m_pDocumentClass, m_pFrameClass, m_pViewClass));
    CCommandLineInfo commandLine;
    ParseCommandLine(commandLine);
    if (!ProcessShellCommand(commandLine)) {
        kTrace("the main window was not made");
        return FALSE;
    }

    m_pMainWnd->ShowWindow(SW_HIDE);
    CString title;
    title.Format("%s V%s", static_cast<LPCSTR>(m_strTitle), static_cast<LPCSTR>(GetFileVersionText()));
    m_pMainWnd->SetWindowText(title);
    // A book opened from the command line keeps the title with its path the view gave it.
    if (g_pMyView && g_pMyView->IsBookOpen()) g_pMyView->UpdateTitle();
    m_pMainWnd->ShowWindow(SW_SHOWMAXIMIZED);
    ::UpdateWindow(m_pMainWnd->GetSafeHwnd());

    const auto* frame = dynamic_cast<CMainFrame*>(m_pMainWnd);
    if (frame && frame->GetGuidance() && frame->GetGuidance()->GetResourcePlugin()) return TRUE;
    // No plug-in: no text in the user's language, so the layer's plain box says it.
    AfxMessageBox("Resource Error");
    return FALSE;
}

void CMyStudioApp::WriteStartSettings()
{
    namespace reg = kelm::shell::reg;
    for (const SettingDefault& setting : kDefaults) {
        if (Readable(setting.name, setting.type)) continue;
        if (setting.type == REG_SZ)
            Store(setting.name, setting.text, static_cast<DWORD>(std::strlen(setting.text) + 1), REG_SZ);
        else
            StoreDword(setting.name, setting.value);
    }

    // The drive letter is stored as the drive search's one byte, without a terminator.
    if (!Readable(reg::kCdDriveLetter, REG_SZ)) {
        if (const char letter = kelm::shell::FindFirstCdDrive(); letter != 0)
            Store(reg::kCdDriveLetter, &letter, 1, REG_SZ);
    }

    StoreDword(reg::kCdMakeKind, 0);
    StoreDword(reg::kSessionInfo, 0);

    // Guidance off (non-zero) switches the recording guidance off with it at every start.
    if (!Readable(reg::kVoiceGuidance, REG_DWORD)) StoreDword(reg::kVoiceGuidance, 0);
    const DWORD guidance = ReadUserRegDword(reg::kVoiceGuidance, 0);
    if (guidance != 0)
        StoreDword(reg::kRecordingGuidance, guidance);
    else if (!Readable(reg::kRecordingGuidance, REG_DWORD))
        StoreDword(reg::kRecordingGuidance, 0);
}

BOOL CMyStudioApp::OnMainFrameCreated(CMainFrame& frame)
{
    const HWND window = frame.GetSafeHwnd();
    // Called on the listener's thread: only a post, which any loop of the UI thread takes.
    m_pActivation = kelm::platform::ListenForActivation(m_strTitle, [window] {
        if (!::PostMessageA(window, WM_FRAME_BRING_FORWARD, 0, 0)) kTrace("the frame is gone: nothing comes forward");
    });
    if (!m_pActivation) kTrace("a second start cannot reach this one (error %lu)", static_cast<unsigned long>(GetLastError()));
    return OnFrameReady(frame);
}

BOOL CMyStudioApp::OnFrameReady(CMainFrame&) { return TRUE; }

int CMyStudioApp::ExitInstance()
{
    m_pActivation.reset();
    if (m_hMutex) {
        CloseHandle(m_hMutex);
        m_hMutex = nullptr;
    }
    return CWinApp::ExitInstance();
}

void CMyStudioApp::OnFileNewCommand() { CWinApp::OnFileNew(); }
void CMyStudioApp::OnFileOpenCommand() { CWinApp::OnFileOpen(); }

void CMyStudioApp::OnAppAbout()
{
    CAboutDlg about(m_pMainWnd);
    about.DoModal();
}

void CMyStudioApp::OnHelpManual()
{
    CString page;
    if (const CVoiceGuidance* guidance = kelm::speakui::GetDialogSpeaker()) guidance->LoadString(IDS_HELP_PAGE, page);
    if (OpenPage(static_cast<LPCSTR>(page)) || OpenPage(kFallbackHelpPage)) return;
    // An error, captioned so: the notice's own template is captioned for the end of a book.
    CNoticeDlg notice(CMessageDlg::kModeError, m_pMainWnd);
    notice.SetMessage(IDS_UNABLE_TO_OPEN_HELP_FILE, IDS_UNABLE_TO_OPEN_HELP_LINE1, IDS_UNABLE_TO_OPEN_HELP_LINE2,
                      IDS_CHECK);
    notice.DoModal();
}
