// The main view's window handling: the lists' context menus, the volume sliders, the column
// widths saved before the frame closes, the view's closing, the texts a resource plug-in's
// reader sends, the input method, the colour brushes, the transport buttons' tooltips, the
// read-only guard every changing command calls first, and the flag and lock the view
// shares with the library's threads.
#include <algorithm>
#include <cstdio>
#include <string>

#include "app/dialogs/ImportDialogs.h"
#include "app/dialogs/MessageDialogs.h"
#include "app/shell/CMyView.h"
#include "app/shell/ShellNotice.h"
#include "app/shellbase/Settings.h"
#include "app/speakui/CResourcePlugin.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"
#include "platform/res/Menu.h"
#include "platform/ui/CWinApp.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Menus.h"
#include "platform/ui/ToolTips.h"

namespace {

constexpr kelm::platform::TraceTag kTrace("Main view");

constexpr UINT kPlayButton = IDC_VIEW_PLAY;
constexpr UINT kStopButton = IDC_VIEW_STOP;

// The resource plug-in's menus and strings.
constexpr UINT kSectionMenu = IDM_SECTION;
constexpr UINT kPhraseMenu = IDM_PHRASE;
constexpr UINT kStringMenu = IDS_MENU;
constexpr UINT kStringStop = IDS_STATUS_STOP;
constexpr UINT kStringPlayTip = IDS_PLAY;
constexpr UINT kStringStopTip = IDS_STOP;
constexpr int kStringReadOnlyQuestion = IDS_PROJECT_OF_READ_ONLY_ATTRIBUTE_2;
constexpr int kStringReadOnlyLine1 = IDS_READ_ONLY_PROJECT_LINE1;
constexpr int kStringReadOnlyLine2 = IDS_READ_ONLY_PROJECT_LINE2;

constexpr UINT kMsgSetStatusText = WM_USER + 4097;

/// Made beside the project to learn whether its folder takes new files; it goes with its
/// handle.
constexpr char kProbeName[] = "~ReadOnlyCheck.$$$";

/// Writes a setting of the close; one that cannot be written is traced and the close goes on.
void SaveDword(const char* name, DWORD value)
{
    if (WriteUserRegDword(name, value) != ERROR_SUCCESS) kTrace("%s was not saved", name);
}

}  // namespace

// ---- Context menu, sliders -----------------------------------------------------------

void CMyView::OnContextMenu(CWnd*, POINT screen)
{
    if (!IsBookOpen()) return;
    const HWND focus = ::GetFocus();
    CBookListCtrl* list = nullptr;
    UINT menuId = 0;
    if (focus && focus == m_lstSection.GetSafeHwnd()) {
        list = &m_lstSection;
        menuId = kSectionMenu;
    } else if (focus && focus == m_lstPhrase.GetSafeHwnd()) {
        list = &m_lstPhrase;
        menuId = kPhraseMenu;
    } else {
        return;
    }
    const HMENU menu = CResourcePlugin::LoadMenu(m_pGuidance ? m_pGuidance->GetResourcePlugin() : nullptr, menuId);
    if (!menu) return;
    const HMENU popup = GetSubMenu(menu, 0);
    if (!popup) {
        DestroyMenu(menu);
        return;
    }
    POINT at = screen;
    if (at.x == -1 && at.y == -1) {
        // Asked for from the keyboard: at the list's top-left corner.
        RECT rect{};
        ::GetWindowRect(list->GetSafeHwnd(), &rect);
        at = POINT{rect.left, rect.top};
    }

    auto* frame = dynamic_cast<CMainFrame*>(GetParentFrame());
    if (frame) frame->SetContextMenuOpen(TRUE);
    StopPlayOrRecord();
    PostMessage(kMsgSetStatusText, kStringStop, 0);
    SpeakString(kStringMenu, true);
    TrackPopupMenu(popup, TPM_RIGHTBUTTON, at.x, at.y, 0, frame ? frame->GetSafeHwnd() : GetSafeHwnd(), nullptr);
    if (frame) frame->SetContextMenuOpen(FALSE);
    DestroyMenu(menu);
}

void CMyView::OnHScroll(UINT code, UINT, CWnd* bar)
{
    if (!bar) return;
    switch (static_cast<UINT>(bar->GetDlgCtrlID())) {
    case kRecordVolumeId:
        OnInputVolumeScroll(code, m_sldRecordVolume.GetPos());
        break;
    case kWaveOutVolumeId:
        OnOutputVolumeScroll(code, m_sldWaveOutVolume.GetPos());
        break;
    default:
        break;
    }
}

// ---- Closing -------------------------------------------------------------------------

LRESULT CMyView::OnPreClose(WPARAM, LPARAM)
{
    char name[32];
    const auto save = [&](CBookListCtrl& list, size_t columns, const char* format) {
        if (!list.GetSafeHwnd()) return;
        for (size_t i = 0; i < columns; ++i) {
            std::snprintf(name, sizeof name, format, static_cast<int>(i));
            SaveDword(name, static_cast<DWORD>(std::max(list.GetColumnWidth(static_cast<int>(i)), 0)));
        }
    };
    save(m_lstSection, kSectionColumns.size(), kelm::shell::reg::kSectionWidthFormat);
    save(m_lstPhrase, kPhraseColumns.size(), kelm::shell::reg::kPhraseWidthFormat);
    return 0;
}

void CMyView::OnDestroy()
{
    CFormView::OnDestroy();
    StopPlayOrRecord();
    {
        const std::lock_guard<std::mutex> lock(m_playRecordLock);
        m_hPlayEventWindow = nullptr;
    }
    // Design note 6: no play message may come once the semaphore and the event are closed.
    if (m_pPlayer) {
        m_pPlayer->SetAPDispatcher(nullptr);
        m_pPlayer.reset();
    }
    {
        std::lock_guard<std::mutex> lock(m_playRecordLock);
        m_playRecords.clear();  // the player that would have released them is gone
    }
    OnUpdate(nullptr, CMyDoc::kHintEmptyLists, nullptr);
    m_clipboard.Clear();
    if (m_hPlayEvent) CloseHandle(m_hPlayEvent);
    if (m_hPlaySemaphore) CloseHandle(m_hPlaySemaphore);
    m_hPlayEvent = nullptr;
    m_hPlaySemaphore = nullptr;
    SaveDword(kelm::shell::reg::kPlaySpeed, static_cast<DWORD>(m_nPlaySpeed));
    SaveDword(kelm::shell::reg::kRecordMode, static_cast<DWORD>(m_nRecordMode));
}

// ---- Reader texts, activation, colours, tooltips -------------------------------------

LRESULT CMyView::OnSpeakReaderText(WPARAM, LPARAM text)
{
    // The text is the queue's copy, alive only while this message is handled; the speaker
    // copies what it is given.
    if (text && m_pGuidance) m_pGuidance->SpeakNow(reinterpret_cast<LPCSTR>(text));
    return 0;
}

void CMyView::OnActivateView(BOOL activate, CView* activateView, CView* deactiveView)
{
    if (activate)
        if (const auto* frame = dynamic_cast<CMainFrame*>(GetParentFrame()))
            if (const HIMC context = frame->GetInputContext()) ImmSetOpenStatus(context, FALSE);
    CFormView::OnActivateView(activate, activateView, deactiveView);
}

LRESULT CMyView::OnSetColors(WPARAM, LPARAM)
{
    RemakeStateBrushes();
    Invalidate();
    return 0;
}

// A panel control's name (its tooltip, and what is spoken of it) is the resource plug-in's
// string of the control's id: the form's ids and the plug-in's must stay equal, or a
// renumbered string would give a control another control's name.
static_assert(IDC_VIEW_PLAY == IDS_NAME_PLAY && IDC_VIEW_RECORD == IDS_NAME_RECORD &&
              IDC_VIEW_STOP == IDS_NAME_STOP && IDC_VIEW_FIRST == IDS_NAME_FIRST_PHRASE &&
              IDC_VIEW_BACK == IDS_NAME_PREVIOUS_PHRASE && IDC_VIEW_FORWARD == IDS_NAME_NEXT_PHRASE &&
              IDC_VIEW_LAST == IDS_NAME_LAST_PHRASE && IDC_VIEW_LEVEL_UP == IDS_NAME_LEVEL_UP &&
              IDC_VIEW_LEVEL_DOWN == IDS_NAME_LEVEL_DOWN && IDC_VIEW_NEW_SECTION == IDS_NAME_NEW_SECTION &&
              IDC_VIEW_GROUP == IDS_NAME_GROUP && IDC_VIEW_PAGE == IDS_NAME_PAGE && IDC_VIEW_MARK == IDS_NAME_MARK &&
              IDC_VIEW_RECORD_MODE == IDS_NAME_RECORD_MODE && IDC_VIEW_PLAY_SPEED == IDS_NAME_PLAY_SPEED &&
              IDC_VIEW_RECORD_VOLUME == IDS_NAME_RECORDING_VOLUME,
              "a panel control's name is the plug-in's string of its id");

LRESULT CMyView::OnControlFocus(WPARAM id, LPARAM)
{
    if (!m_pGuidance) return 0;
    const auto control = static_cast<UINT>(id);
    CString name;
    // The wave-out slider has no name string of its own: its label's text is its name.
    m_pGuidance->LoadString(control == kWaveOutVolumeId ? IDS_WAVE_OUT : control, name);
    if (name.IsEmpty()) return 0;
    CSliderCtrl* const slider = control == kRecordVolumeId    ? &m_sldRecordVolume
                                : control == kWaveOutVolumeId ? &m_sldWaveOutVolume
                                                              : nullptr;
    if (slider) name.Format("%s %d%%", static_cast<LPCSTR>(CString(name)), slider->GetPos());
    m_pGuidance->SpeakNow(name);
    return 0;
}

BOOL CMyView::OnToolTipText(UINT, NMHDR* header, LRESULT* result)
{
    const UINT flags = header->code == TTN_NEEDTEXTW ? reinterpret_cast<NMTTDISPINFOW*>(header)->uFlags
                                                      : reinterpret_cast<NMTTDISPINFOA*>(header)->uFlags;
    if (!(flags & TTF_IDISHWND)) return FALSE;  // only the view's own controls, by window
    *result = 0;
    const int id = ::GetDlgCtrlID(reinterpret_cast<HWND>(header->idFrom));
    if (id <= 0) return TRUE;  // no text
    const UINT string = id == static_cast<int>(kPlayButton)   ? kStringPlayTip
                        : id == static_cast<int>(kStopButton) ? kStringStopTip
                                                               : static_cast<UINT>(id);
    const CString text = CResourcePlugin::LoadString(m_pGuidance ? m_pGuidance->GetResourcePlugin() : nullptr, string);
    kelm::ui::FillToolTipText(header, std::string_view(text, static_cast<size_t>(text.GetLength())));
    return TRUE;
}

// ---- Read-only guard, shared flag and lock -------------------------------------------

int CMyView::CheckReadOnly()
{
    const CMyDoc* document = GetDocument();
    if (!m_pBook || !document || !document->IsBookOpen()) return 0;
    if (!m_pBook->IsMidstParse()) {
        // An earlier reopen failed: there is no book to change.
        kelm::shell::ShowNotice(kelm::shell::kAccessError);
        return 1;
    }
    const CString folder = m_pBook->GetBookFolder();
    CReadOnlyClearDlg clear(this);
    // -1: a folder that vanished yields no file; the edit's own write reports it.
    if (clear.CollectReadOnlyFiles(folder) <= 0) return 0;

    const std::string probePath = kelm::platform::JoinPath(std::string_view(folder, folder.GetLength()), kProbeName);
    const HANDLE probe =
        CreateFileA(probePath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        // The folder itself cannot be written: clearing the files' attributes would not help.
        kelm::shell::ShowNotice(kelm::shell::kReadOnlyProject);
        return 1;
    }
    CloseHandle(probe);

    CConfirmDlg question(CMessageDlg::kModeNormal, AfxGetMainWnd());
    question.SetMessage(kStringReadOnlyQuestion, kStringReadOnlyLine1, kStringReadOnlyLine2);
    if (question.DoModal() != IDOK) return 1;

    const CString path = m_pBook->GetBookPath();
    CloseBook();
    // IDCANCEL: a file refused, and the dialog has said so already.
    const bool refused = clear.DoModal() == IDCANCEL;
    // Opening a missing project would make a new empty one: only an existing one is opened.
    IMDBOOK_PRJ_INFO info;
    if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES || m_pBook->Open(path, &info) != 1 ||
        m_pBook->IsReadOnly()) {
        kTrace("the project %s did not open again for editing", static_cast<LPCSTR>(path));
        if (!refused) kelm::shell::ShowNotice(kelm::shell::kAccessError);
        if (!m_pBook->IsMidstParse()) ShowBookClosed();
        return 1;
    }
    RedisplayAtCurrentRows();
    // Files that kept the attribute would fail the edit: it does not go on.
    return refused ? 1 : 0;
}

bool CMyView::ReopenAfterBookWork()
{
    if (!m_pBook) return false;
    if (!m_pBook->IsMidstParse()) {
        const CString path = m_pBook->GetBookPath();
        // Opening a missing project would make a new empty one: only an existing one is opened.
        IMDBOOK_PRJ_INFO info;
        if (path.IsEmpty() || GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES || m_pBook->Open(path, &info) != 1) {
            kTrace("the project %s did not open again after the dialog", static_cast<LPCSTR>(path));
            if (m_pBook->IsMidstParse()) m_pBook->CloseBook();
            ShowBookClosed();
            kelm::shell::ShowNotice(kelm::shell::kAccessError);
            return false;
        }
    }
    ShowSoundFormat();
    return true;
}

void CMyView::ShowBookClosed()
{
    if (m_lstSection.GetSafeHwnd()) m_lstSection.DeleteAllRows();
    if (m_lstPhrase.GetSafeHwnd()) m_lstPhrase.DeleteAllRows();
    m_sectionCache.Clear();
    m_phraseCache.Clear();
    m_nSectionRow = 0;
    m_nPhraseRow = 0;
    // What was copied names the closed book's files.
    m_clipboard.Clear();
    m_bBookLoaded = FALSE;
    GrayTopMenus(TRUE);
    if (CWnd* frame = GetParentFrame()) ::DrawMenuBar(frame->GetSafeHwnd());
}

void CMyView::RedisplayAtCurrentRows()
{
    if (!m_pBook || !m_bBookLoaded) return;
    m_nPhraseRowToShow = m_nPhraseRow;
    DispSectionList(m_nSectionRow);
}

void CMyView::SetPlayerSelecting(BOOL selecting)
{
    const kelm::platform::CriticalSectionGuard hold(m_csPlayState);
    m_bPlayerSelecting = selecting;
}

BOOL CMyView::IsPlayerSelecting()
{
    const kelm::platform::CriticalSectionGuard hold(m_csPlayState);
    return m_bPlayerSelecting;
}

// The recording call-backs pair the two calls around each change of the book; the lock
// spans their code, so it cannot be a guard of one scope here.
void CMyView::LockRecording(BOOL lock)
{
    if (lock)
        EnterCriticalSection(&m_csRecording);
    else
        LeaveCriticalSection(&m_csRecording);
}
