// The program's one main window: it carries the toolbar, marks itself for the search of a
// second start, owns the guidance speaker and opens the voice, keeps the list and message
// font choices, speaks the menus as the user moves through them, pauses playback while
// guidance speaks, gives tooltips from the resource plug-in and asks before the program
// closes. It is the frame half of the speaking host the speaker and the dialogs use.
#pragma once

#include <array>
#include <memory>

#include "app/shellbase/ShellAudio.h"
#include "app/speakui/CVoiceGuidance.h"
#include "app/speakui/ISpeakingHost.h"
#include "platform/ui/CFrameWnd.h"
#include "platform/ui/Input.h"

class CMainFrame;

/// What the frame asks of its view (the main view implements it; tests give a fixture).
class IMainView {
public:
    virtual ~IMainView() = default;
    /// The speaker the frame made, handed over once (the view keeps the pointer).
    virtual void SetGuidance(CVoiceGuidance* guidance) = 0;
    /// The view's player, or null while it has none.
    virtual kelm::shell::IShellPlayer* GetPlayer() = 0;
    /// TRUE while the view closes the program itself: no question, no column save.
    virtual BOOL IsForcedClose() const = 0;
    /// A dialog opens: stop playing or recording.
    virtual void StopPlayOrRecord() {}
    virtual BOOL IsBookOpen() const { return FALSE; }
};

/// The main view, set by its constructor and cleared by its destructor; UI thread.
extern IMainView* g_pMainView;

/// What the application does once the main frame exists, before its document opens (the
/// program listens for a second start and takes the terminal there). The frame asks the
/// application object for it at the end of its creation; FALSE refuses the creation.
class IMainFrameObserver {
public:
    virtual ~IMainFrameObserver() = default;
    virtual BOOL OnMainFrameCreated(CMainFrame& frame) = 0;
};

/// Posted to the frame from any thread when the user starts the program again: the frame
/// is restored when minimised, its last active popup comes to the front and its caption is
/// spoken, queued.
inline constexpr UINT WM_FRAME_BRING_FORWARD = WM_USER + 4120;
/// Posted to the frame from any thread when the system asks the program to end (the signal
/// in wParam): the dialogs open over the frame are ended with Cancel first, each going as
/// its own Cancel would (its workers stopped and waited for), and the program closes
/// without the exit question once the commands that ran them have returned.
inline constexpr UINT WM_FRAME_CLOSE_REQUEST = WM_USER + 4121;

/// Private messages the frame sends its view.
inline constexpr UINT WM_VIEW_COLORS_CHANGED = WM_USER + 4106;
inline constexpr UINT WM_VIEW_BEFORE_CLOSE = WM_USER + 4107;

class CMainFrame : public CFrameWnd, public ISpeakingHost {
    DECLARE_DYNCREATE(CMainFrame)

public:
    /// Why the player is paused: guidance speaking, or a key the view holds down.
    enum PauseReason : unsigned { kPauseGuidance = 1, kPauseHeldKey = 2 };
    static constexpr UINT kToolBarId = 102;
    static constexpr int kMinWidth = 792;
    static constexpr int kMinHeight = 592;

    CMainFrame();
    ~CMainFrame() override;

    BOOL PreCreateWindow(CREATESTRUCTA& create) override;
    void RecalcLayout(BOOL notify = TRUE) override;
    /// A key whose accelerator's command is grayed is not taken here: it goes on to the
    /// focused control, and when that control has no use for it (a button takes Enter and
    /// Space, a list or slider the arrows, Home, End and the page keys) the command's menu
    /// text is spoken with "Grayed", so a dead key is told from a wrong one.
    BOOL PreTranslateMessage(MSG* message) override;

    /// Pauses the view's player for `reason`; the player is told once, when the first
    /// reason comes.
    void PausePlayer(unsigned reason);
    /// Ends `reason`; the player restarts when no reason is left (and one had paused it).
    void ResumePlayer(unsigned reason);
    unsigned GetPauseReasons() const noexcept { return m_nPauseReasons; }

    /// Set by the view while its context menu is tracked.
    void SetContextMenuOpen(BOOL open) noexcept { m_bContextMenu = open; }
    CVoiceGuidance* GetGuidance() const noexcept { return m_pGuidance.get(); }
    int GetListFontID() const noexcept { return m_nListFontID; }
    int GetMsgFontID() const noexcept { return m_nMsgFontID; }
    CToolBar& GetToolBar() noexcept { return m_wndToolBar; }
    HIMC GetInputContext() const noexcept { return m_hImc; }
    /// Checks the list- and message-font items of the menu bar now shown.
    void CheckFontItems();

    // ISpeakingHost
    void PauseForGuidance() override;
    void StopPlayOrRecord() override;
    BOOL IsBookOpen() const override;
    HWND GetViewWindow() const override;
    HACCEL GetAccelerators() const override { return m_hAccelTable; }
    void SetAccelerators(HACCEL table) override { m_hAccelTable = table; }
    void OnNoMenuOpen() override;
    int GetMessageFontChoice() const override { return m_nMsgFontID; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    /// The toolbar resource loaded at creation.
    virtual UINT ToolBarId() const { return kToolBarId; }
    /// The main view and its window object (it may not be the active view yet).
    IMainView* MainView() const { return g_pMainView; }
    CView* MainViewWindow() const;
    kelm::shell::IShellPlayer* Player() const;
    void ResetMenuSpeech();
    void AnnounceMenuItem(UINT item, UINT flags, HMENU menu, bool barTitle);

    afx_msg int OnCreate(LPCREATESTRUCTA create);
    afx_msg void OnDestroy();
    afx_msg void OnClose();
    afx_msg void OnGetMinMaxInfo(MINMAXINFO* info);
    afx_msg void OnMenuSelect(UINT item, UINT flags, HMENU menu);
    afx_msg void OnSysColorChange();
    afx_msg void OnExit();
    afx_msg void OnListFont(UINT id);
    afx_msg void OnMsgFont(UINT id);
    afx_msg void OnVoiceGuidance();
    afx_msg BOOL OnToolTipText(UINT id, NMHDR* header, LRESULT* result);
    afx_msg LRESULT OnBringForward(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnCloseRequest(WPARAM wParam, LPARAM lParam);
    /// Ends the topmost dialog over the frame with Cancel; false when none is open.
    bool EndTopDialog();

    CStatusBar m_wndStatusBar;
    CToolBar m_wndToolBar;
    std::unique_ptr<CVoiceGuidance> m_pGuidance;
    HIMC m_hImc = nullptr;
    int m_nListFontID = 2;
    int m_nMsgFontID = 2;
    unsigned m_nPauseReasons = 0;
    BOOL m_bCloseRequested = FALSE;             // the system asked the program to end
    int m_nDialogsEnded = 0;                    // dialogs ended since
    static constexpr int kDialogsEndedLimit = 64;

    // Menu speech.
    BOOL m_bFirstSelect = TRUE;                 // the next selection is the first of a menu loop
    std::array<BOOL, 7> m_bAnnounced{};         // menu-bar titles said since another was selected
    BOOL m_bContextMenu = FALSE;
    BOOL m_bQueueNext = FALSE;                  // the next announcement follows "Menu."
    BOOL m_bTitleSaid = FALSE;                  // a menu-bar title was the last announcement
    BOOL m_bContextItemSaid = FALSE;            // an item of the context menu was said

    DECLARE_MESSAGE_MAP()
};

/// The main frame, set at the end of its creation and cleared when it goes.
extern CMainFrame* g_pMainFrame;
