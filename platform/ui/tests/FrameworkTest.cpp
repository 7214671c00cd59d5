// The application framework driven as a single-document program drives it: a fixture
// application with a document, a frame (toolbar, status bar) and a form view over template
// 101, checked for the order it is made and taken down in, the route commands take, the
// updates that gray and check menu items and buttons, and the texts of the status bar and
// tooltips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "data/framework_ids.h"
#include "platform/CodePage.h"
#include "platform/ui/CWinApp.h"
#include "platform/ui/WinUI.h"
#include "platform/ui/tests/UiTestSupport.h"

namespace {

// Holds the one log that the fixture classes write to and the tests compare against. The vector is
// a function-local static, so it exists from the first call on, and it is returned by reference so
// that Note and TakeEvents work on the same list.
std::vector<std::string>& Events()
{
    static std::vector<std::string> events;
    return events;
}

void Note(std::string event) { Events().push_back(std::move(event)); }

// Hands the log over and leaves an empty one behind, so a comparison covers just what happened
// since the previous take. Calling it for its side effect alone discards notes a test does not
// care about.
std::vector<std::string> TakeEvents() { return std::exchange(Events(), {}); }

/// What the fixture's document lets its update handler say.
struct DocumentSwitches {
    BOOL enabled = TRUE;
    BOOL checked = FALSE;
    // Makes CTestDoc::OnNewDocument answer FALSE even though the base class succeeded, which is
    // how a test refuses a new document during start-up.
    BOOL refuseNew = FALSE;
};
// Global because the framework creates the document itself from its runtime class: before start-up
// a test has no instance it could configure. SetUp puts the defaults back, so a switch set in one
// test does not reach the next.
DocumentSwitches g_switches;

class CTestDoc : public CDocument {
    // Supplies the runtime class and the creation through the default constructor that the
    // document template needs; InitInstance passes it on as RUNTIME_CLASS(CTestDoc).
    DECLARE_DYNCREATE(CTestDoc)

public:
    CTestDoc() { Note("document constructor"); }
    ~CTestDoc() override { Note("document destructor"); }
    BOOL OnNewDocument() override
    {
        Note("document OnNewDocument");
        // The base class runs first and the switch is looked at after it, so with refuseNew set
        // the base's work is done and the result is still FALSE. If the base fails, the switch is
        // not consulted.
        return CDocument::OnNewDocument() && !g_switches.refuseNew;
    }
    BOOL OnOpenDocument(LPCSTR path) override
    {
        Note("document OnOpenDocument");
        return CDocument::OnOpenDocument(path);
    }

protected:
    afx_msg void OnDocCommand() { Note("document ID_CMD_DOC"); }
    afx_msg void OnEveryone() { Note("document ID_CMD_EVERYONE"); }
    // One handler serves menu items and toolbar buttons alike, since the CCmdUI hides which of
    // them is being updated. Its answer also decides whether the command may run: with enabled
    // FALSE, OnDocCommand is not reached from an accelerator, a menu message or a button.
    afx_msg void OnUpdateDoc(CCmdUI* state)
    {
        state->Enable(g_switches.enabled);
        state->SetCheck(g_switches.checked);
    }

    DECLARE_MESSAGE_MAP()
};

IMPLEMENT_DYNCREATE(CTestDoc, CDocument)
BEGIN_MESSAGE_MAP(CTestDoc, CDocument)
    ON_COMMAND(ID_CMD_DOC, OnDocCommand)
    ON_COMMAND(ID_CMD_EVERYONE, OnEveryone)
    ON_UPDATE_COMMAND_UI(ID_CMD_DOC, OnUpdateDoc)
END_MESSAGE_MAP()

class CTestView : public CFormView {
    DECLARE_DYNCREATE(CTestView)

public:
    // The form's controls come from the dialog template IDD_FORM, so GetDlgItem on this view finds
    // IDC_FORM_EDIT, IDC_FORM_BUTTON and IDC_FORM_PLAIN.
    CTestView() : CFormView(IDD_FORM) { Note("view constructor"); }
    ~CTestView() override { Note("view destructor"); }
    void OnInitialUpdate() override
    {
        Note("view OnInitialUpdate");
        CFormView::OnInitialUpdate();
        // Turns on the tip requests for the form's controls; OnTipA and OnTipW answer them.
        EnableToolTips();
    }
    // Records the hint instead of repainting, and does not call the base class. The hint is
    // narrowed to int, which is enough for the small values 0, 3 and 7 used here.
    void OnUpdate(CView*, LPARAM hint, CObject*) override { m_hints.push_back(static_cast<int>(hint)); }

    // Hints in the order they arrived. Start-up may already have left some, so a test clears the
    // list before the step it measures.
    std::vector<int> m_hints;

protected:
    // The note is written before the base handler runs, so the log marks when the window starts to
    // go, apart from the later destructor note that marks the end of the C++ object.
    afx_msg void OnDestroy()
    {
        Note("view WM_DESTROY");
        CFormView::OnDestroy();
    }
    afx_msg void OnViewCommand() { Note("view ID_CMD_VIEW"); }
    afx_msg void OnEveryone() { Note("view ID_CMD_EVERYONE"); }
    /// The edit's tip in the narrow form; anything else is left to the wide request.
    afx_msg BOOL OnTipA(UINT, NMHDR* header, LRESULT*)
    {
        // NMHDR is the first member of the larger structure, so the pointer to the header is also
        // the pointer to the whole request.
        auto* info = reinterpret_cast<NMTTDISPINFOA*>(header);
        // With TTF_IDISHWND set, idFrom holds a window handle rather than a command id. The test
        // has to come before the cast on the next line, which would otherwise treat an id as a
        // window.
        if (!(info->uFlags & TTF_IDISHWND)) return FALSE;
        // FALSE means not handled, so the search for a tip goes on. For IDC_FORM_BUTTON this leads
        // to the wide request and OnTipW.
        if (::GetDlgCtrlID(reinterpret_cast<HWND>(header->idFrom)) != IDC_FORM_EDIT) return FALSE;
        // The text is copied into the structure's own 80-character buffer, so no pointer has to
        // outlive the handler. It needs 17 bytes: 16 characters and the terminator.
        std::strcpy(info->szText, "Name of the book");
        return TRUE;
    }
    // Like OnTipA, this is mapped over the whole id range, because the sender's id is a window
    // handle here and not a control number known in advance.
    afx_msg BOOL OnTipW(UINT, NMHDR* header, LRESULT*)
    {
        auto* info = reinterpret_cast<NMTTDISPINFOW*>(header);
        if (::GetDlgCtrlID(reinterpret_cast<HWND>(header->idFrom)) != IDC_FORM_BUTTON) return FALSE;
        const char16_t text[] = u"再生 表";
        // The size of the array includes the terminator: four characters and the zero make five
        // units, 10 bytes, so the copy needs no separate termination.
        std::memcpy(info->szText, text, sizeof text);
        return TRUE;
    }

    DECLARE_MESSAGE_MAP()
};

IMPLEMENT_DYNCREATE(CTestView, CFormView)
BEGIN_MESSAGE_MAP(CTestView, CFormView)
    ON_WM_DESTROY()
    ON_COMMAND(ID_CMD_VIEW, OnViewCommand)
    ON_COMMAND(ID_CMD_EVERYONE, OnEveryone)
    ON_NOTIFY_EX_RANGE(TTN_NEEDTEXTA, 0, 0xFFFFFFFFu, OnTipA)
    ON_NOTIFY_EX_RANGE(TTN_NEEDTEXTW, 0, 0xFFFFFFFFu, OnTipW)
END_MESSAGE_MAP()

class CTestFrame : public CFrameWnd {
    DECLARE_DYNCREATE(CTestFrame)

public:
    CTestFrame() = default;
    ~CTestFrame() override { Note("frame destructor"); }
    // The base class fills in its defaults first and the fixed rectangle then replaces its
    // position and size; in the other order the base could overwrite it. A width of 1024 leaves
    // the frame wider than the form template, which the fitting test relies on.
    BOOL PreCreateWindow(CREATESTRUCTA& create) override
    {
        Note("frame PreCreateWindow");
        if (!CFrameWnd::PreCreateWindow(create)) return FALSE;
        create.x = 50;
        create.y = 50;
        create.cx = 1024;
        create.cy = 768;
        return TRUE;
    }

    CToolBar m_wndToolBar;
    CStatusBar m_wndStatusBar;

protected:
    // Builds the bars while the window is being created. Returning -1 makes the creation fail, so
    // a missing toolbar resource ends start-up here instead of leaving a frame without its bar.
    afx_msg int OnCreate(LPCREATESTRUCTA create)
    {
        Note("frame WM_CREATE");
        if (CFrameWnd::OnCreate(create) == -1) return -1;
        // The || runs LoadToolBar on a bar that exists. The resource id comes from m_nIDHelp,
        // which holds the id the frame was loaded with, so the same code serves whichever template
        // id CTestApp was given.
        if (!m_wndToolBar.CreateEx(this, 0, WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_TOOLTIPS | CBRS_FLYBY) ||
            !m_wndToolBar.LoadToolBar(m_nIDHelp))
            return -1;
        m_wndToolBar.ModifyStyle(0, TBSTYLE_FLAT);
        // A single ID_SEPARATOR makes one pane, index 0, the one that shows the menu texts and
        // "Ready".
        static const UINT indicators[] = {ID_SEPARATOR};
        if (!m_wndStatusBar.Create(this) || !m_wndStatusBar.SetIndicators(indicators, 1)) return -1;
        EnableToolTips();
        // Both the bar and the frame must allow docking before DockControlBar is called, so these
        // two calls come first.
        m_wndToolBar.EnableDocking(CBRS_ALIGN_ANY);
        EnableDocking(CBRS_ALIGN_ANY);
        DockControlBar(&m_wndToolBar);
        return 0;
    }
    afx_msg void OnClose()
    {
        Note("frame WM_CLOSE");
        CFrameWnd::OnClose();
    }
    afx_msg void OnDestroy()
    {
        Note("frame WM_DESTROY");
        CFrameWnd::OnDestroy();
    }
    afx_msg void OnFrameCommand() { Note("frame ID_CMD_FRAME"); }
    afx_msg void OnDocCommand() { Note("frame ID_CMD_DOC"); }
    afx_msg void OnEveryone() { Note("frame ID_CMD_EVERYONE"); }
    // Sends WM_CLOSE rather than destroying the window, so the menu's Exit takes the same path as
    // closing the frame and leaves the same events in the log.
    afx_msg void OnExit() { SendMessage(WM_CLOSE); }

    DECLARE_MESSAGE_MAP()
};

IMPLEMENT_DYNCREATE(CTestFrame, CFrameWnd)
BEGIN_MESSAGE_MAP(CTestFrame, CFrameWnd)
    ON_WM_CREATE()
    ON_WM_CLOSE()
    ON_WM_DESTROY()
    ON_COMMAND(ID_CMD_FRAME, OnFrameCommand)
    ON_COMMAND(ID_CMD_DOC, OnDocCommand)
    ON_COMMAND(ID_CMD_EVERYONE, OnEveryone)
    ON_COMMAND(ID_CMD_EXIT, OnExit)
END_MESSAGE_MAP()

class CTestApp : public CWinApp {
public:
    // The template id selects the menu, toolbar and string resources. Tests pass ids that lack one
    // of them to see start-up fail.
    explicit CTestApp(UINT templateId = IDR_MAIN) : m_templateId(templateId) {}
    BOOL InitInstance() override
    {
        Note("InitInstance");
        AfxEnableControlContainer();
        Enable3dControls();
        LoadStdProfileSettings(4);
        // Registers the three classes without making any object. The document, frame and view are
        // created when ProcessShellCommand acts on the command line.
        AddDocTemplate(new CSingleDocTemplate(m_templateId, RUNTIME_CLASS(CTestDoc), RUNTIME_CLASS(CTestFrame),
                                              RUNTIME_CLASS(CTestView)));
        CCommandLineInfo info;
        ParseCommandLine(info);
        // With no argument this makes a new document, with a path it opens that file. A refusal
        // comes back as FALSE and becomes the result of InitInstance, which ends the program's
        // start.
        return ProcessShellCommand(info);
    }
    int ExitInstance() override
    {
        Note("ExitInstance");
        return CWinApp::ExitInstance();
    }

    // The three accessors build on one another: dynamic_cast turns a null main window into a null
    // frame, and View and Document pass that null on. A test can therefore ask for them after a
    // failed start without touching a missing object.
    CTestFrame* Frame() const { return dynamic_cast<CTestFrame*>(m_pMainWnd); }
    CTestView* View() const { return Frame() ? dynamic_cast<CTestView*>(Frame()->GetActiveView()) : nullptr; }
    CTestDoc* Document() const { return View() ? dynamic_cast<CTestDoc*>(View()->GetDocument()) : nullptr; }

    /// What Run does with the messages queued now, without waiting or ending.
    void Pump()
    {
        MSG message;
        // The limit of 10,000 messages ends the loop if handlers keep posting new ones; normally
        // it stops when PeekMessageA finds the queue empty.
        for (int step = 0; step < 10'000 && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE); ++step) {
            // Taking WM_QUIT here would mean that a step meant to leave the program running has
            // ended it. Tests that expect the end call Run instead.
            ASSERT_NE(message.message, WM_QUIT) << "the program ended";
            // PreTranslateMessage comes first because accelerators and the form's dialog keys are
            // recognised there. A message it has consumed must not be dispatched as well, or the
            // key would act twice.
            if (!PreTranslateMessage(&message)) {
                TranslateMessage(&message);
                DispatchMessageA(&message);
            }
        }
    }

protected:
    afx_msg void OnAppCommand() { Note("application ID_CMD_APP"); }
    // The application is last in the command route, so this note would appear if view, document
    // and frame all let ID_CMD_EVERYONE pass. The tests expect the view to win.
    afx_msg void OnEveryone() { Note("application ID_CMD_EVERYONE"); }

    DECLARE_MESSAGE_MAP()

private:
    UINT m_templateId;
};

// File New goes straight to the base class's OnFileNew, so posting IDS_FILE_NEW runs the real path
// through the document template.
BEGIN_MESSAGE_MAP(CTestApp, CWinApp)
    ON_COMMAND(IDS_FILE_NEW, CWinApp::OnFileNew)
    ON_COMMAND(ID_CMD_APP, OnAppCommand)
    ON_COMMAND(ID_CMD_EVERYONE, OnEveryone)
END_MESSAGE_MAP()

class FrameworkTest : public kelm::uitest::UiTest {
protected:
    void SetUp() override
    {
        // The switches and the log are process-wide and outlive a test, so both are reset before
        // the next one starts.
        UiTest::SetUp();
        g_switches = DocumentSwitches{};
        TakeEvents();
    }

    /// Starts the fixture program; the test fails when it does not start.
    void Start(CTestApp& app, std::vector<std::string> arguments = {})
    {
        // Must be set before InitInstance, which parses it. An empty list leads to a new document.
        app.SetCommandLine(std::move(arguments));
        ASSERT_TRUE(app.InitInstance());
        ASSERT_NE(app.Frame(), nullptr);
        ASSERT_NE(app.View(), nullptr);
        // Lets the messages queued by start-up run out, then drops their notes, so a test begins
        // with a settled window and an empty log.
        app.Pump();
        TakeEvents();
    }

    // Position 0 of the frame's menu bar is the File popup, where the fixture's commands are
    // found.
    static HMENU FilePopup(CTestApp& app) { return GetSubMenu(GetMenu(app.Frame()->GetSafeHwnd()), 0); }

    // Masks out everything but the gray and check flags, so 0 means enabled and unchecked. It
    // reads the state left by the last update, so InitFilePopup has to run first after a switch
    // changes.
    static UINT MenuState(CTestApp& app, UINT id)
    {
        return GetMenuState(FilePopup(app), id, MF_BYCOMMAND) & (MF_GRAYED | MF_CHECKED);
    }

    // Sends what the system sends just before a popup is shown, which makes the frame run the
    // update handlers for its items. The lParam holds the popup's index 0 and FALSE for not being
    // the system menu.
    static void InitFilePopup(CTestApp& app)
    {
        SendMessageA(app.Frame()->GetSafeHwnd(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(FilePopup(app)),
                     MAKELPARAM(0, FALSE));
    }
};

TEST_F(FrameworkTest, MakesDocumentFrameAndViewInOrderAndTakesThemDownInTheCloseOrder)
{
    {
        CTestApp app;
        app.SetCommandLine({});
        ASSERT_TRUE(app.InitInstance());
        // The frame's window exists before the view is constructed, and the document is
        // initialised before the view's first update, so that update already finds a filled
        // document.
        EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"InitInstance", "document constructor",
                                                          "frame PreCreateWindow", "frame WM_CREATE",
                                                          "view constructor", "document OnNewDocument",
                                                          "view OnInitialUpdate"}));
        const HWND frame = app.Frame()->GetSafeHwnd();
        EXPECT_EQ(AfxGetMainWnd(), app.Frame());
        EXPECT_TRUE(IsWindowVisible(frame));
        EXPECT_EQ(app.View()->GetParentFrame(), app.Frame());
        EXPECT_EQ(GetMenu(frame), app.Frame()->m_hMenuDefault);
        char title[64] = {};
        GetWindowTextA(frame, title, sizeof title);
        EXPECT_STREQ(title, "Kelm test");

        // Keys reach the form view's first control.
        EXPECT_EQ(GetFocus(), GetDlgItem(app.View()->GetSafeHwnd(), IDC_FORM_EDIT));

        // Posted rather than sent: the message waits in the queue until Run takes it, so the whole
        // close happens inside Run.
        PostMessageA(frame, WM_CLOSE, 0, 0);
        EXPECT_EQ(app.Run(), 0);
        EXPECT_FALSE(IsWindow(frame));
        EXPECT_EQ(AfxGetMainWnd(), nullptr);
        // Both windows are gone before either object is destroyed, and the document outlives its
        // view and frame. ExitInstance comes last, when nothing of the three is left.
        EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"frame WM_CLOSE", "view WM_DESTROY", "frame WM_DESTROY",
                                                          "view destructor", "frame destructor",
                                                          "document destructor", "ExitInstance"}));

        // A second Run is refused and runs nothing.
        EXPECT_EQ(app.Run(), -1);
        EXPECT_TRUE(TakeEvents().empty());
    }
    // Checked outside the inner block, after the application object's destructor has run.
    EXPECT_EQ(AfxGetApp(), nullptr);
}

TEST_F(FrameworkTest, TheMenusExitEndsTheProgramWithStatusZero)
{
    CTestApp app;
    Start(app);
    // Injected keys go to the foreground window's thread, so the frame has to be in front before
    // the menu is driven by keyboard.
    ASSERT_TRUE(SetForegroundWindow(app.Frame()->GetSafeHwnd()));
    // F10 highlights File, Down opens it, X chooses E&xit.
    kelm::ui::InjectKey(VK_F10);
    kelm::ui::InjectKey(VK_DOWN);
    kelm::ui::InjectKey('X');
    // Run takes the injected keys from the queue. Pump would not do here, because it treats the
    // WM_QUIT that follows Exit as a failure.
    EXPECT_EQ(app.Run(), 0);
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"frame WM_CLOSE", "view WM_DESTROY", "frame WM_DESTROY",
                                                      "view destructor", "frame destructor", "document destructor",
                                                      "ExitInstance"}));
}

TEST_F(FrameworkTest, CommandsGoViewDocumentFrameApplicationAndTheFirstHandlerWins)
{
    CTestApp app;
    Start(app);
    const HWND frame = app.Frame()->GetSafeHwnd();
    // An expected list with one entry proves two things: the right handler ran, and no later one
    // in the route ran after it. ID_CMD_NOBODY has an empty list because no class maps it.
    const struct {
        UINT id;
        std::vector<std::string> expected;
    } cases[] = {
        {ID_CMD_VIEW, {"view ID_CMD_VIEW"}},
        {ID_CMD_DOC, {"document ID_CMD_DOC"}},  // the frame handles it too, later in the route
        {ID_CMD_FRAME, {"frame ID_CMD_FRAME"}},
        {ID_CMD_APP, {"application ID_CMD_APP"}},
        {ID_CMD_EVERYONE, {"view ID_CMD_EVERYONE"}},
        {ID_CMD_NOBODY, {}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.id);
        // As a menu item, an accelerator (1 in the high word) and a toolbar button send it.
        PostMessageA(frame, WM_COMMAND, MAKEWPARAM(each.id, 0), 0);
        app.Pump();
        EXPECT_EQ(TakeEvents(), each.expected);
        PostMessageA(frame, WM_COMMAND, MAKEWPARAM(each.id, 1), 0);
        app.Pump();
        EXPECT_EQ(TakeEvents(), each.expected);
    }
    // ClickButton takes a button's index, not its command id, so the id is converted first. The
    // command has already run when it returns; no Pump is needed before the log is read.
    EXPECT_TRUE(app.Frame()->m_wndToolBar.ClickButton(app.Frame()->m_wndToolBar.CommandToIndex(ID_CMD_DOC)));
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"document ID_CMD_DOC"}));
    EXPECT_FALSE(app.Frame()->m_wndToolBar.ClickButton(2));  // the separator
    EXPECT_FALSE(app.Frame()->m_wndToolBar.ClickButton(9));
    EXPECT_TRUE(IsWindow(frame));
}

TEST_F(FrameworkTest, UpdateAllViewsSkipsItsSenderAndLaterNewsReuseTheDocument)
{
    CTestApp app;
    Start(app);
    CTestDoc* document = app.Document();
    CTestView* first = app.View();
    CCreateContext context;
    // Naming the view class and the existing document in the context makes CreateView attach a
    // second view to that document. The pane id one above AFX_IDW_PANE_FIRST keeps it apart from
    // the first view.
    context.m_pNewViewClass = RUNTIME_CLASS(CTestView);
    context.m_pCurrentDoc = document;
    auto* second = dynamic_cast<CTestView*>(app.Frame()->CreateView(&context, AFX_IDW_PANE_FIRST + 1));
    ASSERT_NE(second, nullptr);
    first->m_hints.clear();

    // The first argument is the view that caused the change and so needs no news of it: hint 7
    // reaches the second view alone, while a null sender lets hint 3 reach both.
    document->UpdateAllViews(first, 7);
    EXPECT_TRUE(first->m_hints.empty());
    EXPECT_EQ(second->m_hints, std::vector<int>{7});
    document->UpdateAllViews(nullptr, 3);
    EXPECT_EQ(first->m_hints, std::vector<int>{3});
    EXPECT_EQ(second->m_hints, (std::vector<int>{7, 3}));

    // File New again: the same document, frame and views; no second first update.
    TakeEvents();
    first->m_hints.clear();
    PostMessageA(app.Frame()->GetSafeHwnd(), WM_COMMAND, IDS_FILE_NEW, 0);
    app.Pump();
    // The missing "document constructor" and "view OnInitialUpdate" show that the objects were
    // reused. The view still learns of the emptied document through an ordinary update, the single
    // hint 0 checked below.
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"document OnNewDocument"}));
    EXPECT_EQ(app.Document(), document);
    EXPECT_EQ(first->m_hints, std::vector<int>{0});
}

TEST_F(FrameworkTest, UpdateHandlersGrayAndCheckMenuItemsAndButtonsAndStopTheirAccelerators)
{
    CTestApp app;
    Start(app);
    CToolBar& toolbar = app.Frame()->m_wndToolBar;
    ASSERT_TRUE(SetForegroundWindow(app.Frame()->GetSafeHwnd()));

    InitFilePopup(app);
    EXPECT_EQ(MenuState(app, ID_CMD_DOC), 0u);
    EXPECT_EQ(MenuState(app, ID_CMD_VIEW), 0u);
    EXPECT_EQ(MenuState(app, ID_CMD_APP), 0u);
    EXPECT_EQ(MenuState(app, ID_CMD_NOBODY), static_cast<UINT>(MF_GRAYED));  // nobody handles it
    // Toolbar buttons are updated at idle time and not by WM_INITMENUPOPUP. Pump never calls
    // OnIdle, so the test does it itself before looking at the buttons.
    app.OnIdle(0);
    EXPECT_TRUE(toolbar.IsButtonEnabled(ID_CMD_DOC));
    EXPECT_FALSE(toolbar.IsButtonEnabled(ID_CMD_NOBODY));
    EXPECT_FALSE(toolbar.ClickButton(toolbar.CommandToIndex(ID_CMD_NOBODY)));

    kelm::ui::InjectKey('D', kelm::ui::kControl);
    app.Pump();
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"document ID_CMD_DOC"}));

    // In field order: disabled, checked, new documents not refused. Gray and check are
    // independent, so the item is expected to show both flags at once.
    g_switches = DocumentSwitches{FALSE, TRUE, FALSE};
    InitFilePopup(app);
    EXPECT_EQ(MenuState(app, ID_CMD_DOC), static_cast<UINT>(MF_GRAYED | MF_CHECKED));
    app.OnIdle(0);
    EXPECT_FALSE(toolbar.IsButtonEnabled(ID_CMD_DOC));
    EXPECT_TRUE(toolbar.IsButtonChecked(ID_CMD_DOC));

    // A grayed command runs from no accelerator, menu message or button.
    kelm::ui::InjectKey('D', kelm::ui::kControl);
    app.Pump();
    // The high word is 0, as for a menu choice. The command is posted directly, so this shows that
    // the refusal sits in the command route and not just in the grayed menu item.
    PostMessageA(app.Frame()->GetSafeHwnd(), WM_COMMAND, ID_CMD_DOC, 0);
    app.Pump();
    EXPECT_FALSE(toolbar.ClickButton(toolbar.CommandToIndex(ID_CMD_DOC)));
    EXPECT_TRUE(TakeEvents().empty());

    // Restores the defaults, then shows that another accelerator still works after the refused
    // one.
    g_switches = DocumentSwitches{};
    kelm::ui::InjectKey('V', kelm::ui::kControl);
    app.Pump();
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"view ID_CMD_VIEW"}));
}

TEST_F(FrameworkTest, StatusBarShowsTheHighlightedItemsTextAndTooltipsAnswerByIdAndByWindow)
{
    CTestApp app;
    Start(app);
    const HWND frame = app.Frame()->GetSafeHwnd();
    CStatusBar& status = app.Frame()->m_wndStatusBar;
    EXPECT_EQ(std::string(status.GetPaneText(0)), "Ready");

    // The low word of wParam is the item and the high word its flags. Flags of 0xFFFF with a null
    // menu handle are how the system reports that the menu has closed, which brings the idle text
    // back.
    const struct {
        WPARAM wParam;
        bool menu;
        std::string expected;
    } selections[] = {
        {MAKEWPARAM(ID_CMD_VIEW, MF_HILITE), true, "Runs the view's command"},
        {MAKEWPARAM(ID_CMD_NOBODY, MF_HILITE), true, "Handled by nobody"},  // no tip line
        {MAKEWPARAM(ID_CMD_FRAME, MF_HILITE), true, ""},                     // no string
        {MAKEWPARAM(0, MF_HILITE | MF_POPUP), true, ""},
        {MAKEWPARAM(0, 0xFFFF), false, "Ready"},  // the menu closed
    };
    for (const auto& each : selections) {
        // Sent, not posted, so the pane already has its new text when the next line reads it.
        SendMessageA(frame, WM_MENUSELECT, each.wParam,
                     each.menu ? reinterpret_cast<LPARAM>(GetMenu(frame)) : 0);
        EXPECT_EQ(std::string(status.GetPaneText(0)), each.expected);
    }

    CToolBar& toolbar = app.Frame()->m_wndToolBar;
    // A command's string resource holds the status text, a line break and then the tip.
    // ID_CMD_NOBODY has a status text but no second part, so its tip is empty.
    EXPECT_EQ(toolbar.GetButtonTipText(0), "View command");
    EXPECT_EQ(toolbar.GetButtonTipText(toolbar.CommandToIndex(ID_CMD_NOBODY)), "");
    EXPECT_EQ(toolbar.GetButtonTipText(2), "");  // the separator

    const HWND view = app.View()->GetSafeHwnd();
    EXPECT_EQ(kelm::ui::AskToolTipText(GetDlgItem(view, IDC_FORM_EDIT)), "Name of the book");
    // OnTipA declines the button and OnTipW answers in UTF-16, so the expected text is the CP932
    // form of the same characters.
    EXPECT_EQ(kelm::ui::AskToolTipText(GetDlgItem(view, IDC_FORM_BUTTON)),
              kelm::platform::Utf8ToCp932("再生 表"));  // given only in the wide form
    EXPECT_EQ(kelm::ui::AskToolTipText(GetDlgItem(view, IDC_FORM_PLAIN)), "");
    // A window of the frame itself is answered by the frame from the string of its id.
    EXPECT_EQ(kelm::ui::AskToolTipText(app.Frame()->m_wndStatusBar.GetSafeHwnd()), "Status bar");
}

TEST_F(FrameworkTest, TheFormViewGetsDialogKeysAndFitsItsFrameToTheTemplate)
{
    CTestApp app;
    Start(app);
    const HWND view = app.View()->GetSafeHwnd();
    ASSERT_TRUE(SetForegroundWindow(app.Frame()->GetSafeHwnd()));
    EXPECT_EQ(GetFocus(), GetDlgItem(view, IDC_FORM_EDIT));
    // Tab moves the focus because the form gets its dialog keys handled in PreTranslateMessage,
    // which Pump calls before dispatching.
    kelm::ui::InjectKey(VK_TAB);
    app.Pump();
    EXPECT_EQ(GetFocus(), GetDlgItem(view, IDC_FORM_BUTTON));
    kelm::ui::InjectKey(VK_TAB, kelm::ui::kShift);
    app.Pump();
    EXPECT_EQ(GetFocus(), GetDlgItem(view, IDC_FORM_EDIT));

    // The view fills the frame between the bars; fitting makes it the template's size.
    RECT client{};
    GetClientRect(view, &client);
    const SIZE total = app.View()->GetTotalSize();
    ASSERT_GT(total.cx, 0);
    // Makes sure the view starts out wider than the template, as otherwise the shrinking fit below
    // would have nothing to do.
    EXPECT_GT(client.right, total.cx);
    // TRUE allows the frame to shrink but not to grow; FALSE allows both. After the first call the
    // size already matches, so the second is expected to leave the width alone.
    app.View()->ResizeParentToFit(TRUE);
    GetClientRect(view, &client);
    EXPECT_EQ(client.right, total.cx);
    EXPECT_EQ(client.bottom, total.cy);
    app.View()->ResizeParentToFit(FALSE);
    GetClientRect(view, &client);
    EXPECT_EQ(client.right, total.cx);
    RECT bar{};
    GetWindowRect(app.Frame()->m_wndStatusBar.GetSafeHwnd(), &bar);
    // The shrinking must come out of the view's area; the status bar keeps its fixed height.
    EXPECT_EQ(bar.bottom - bar.top, app.Frame()->m_wndStatusBar.CalcFixedHeight());
}

TEST_F(FrameworkTest, ATemplateLackingItsMenuToolbarOrStringEndsStartUpCleanly)
{
    for (const UINT id : {IDR_NO_MENU, IDR_NO_TOOLBAR, IDR_NO_STRING}) {
        SCOPED_TRACE(id);
        {
            CTestApp app(id);
            // A writable array, since argv consists of char pointers and a string literal cannot
            // be one.
            char program[] = "kelm";
            char* argv[] = {program};
            // AfxWinMain takes the application object constructed just above, so this covers the
            // whole path from start to ExitInstance. A failed start gives status 1, a normal end
            // 0.
            EXPECT_EQ(AfxWinMain(1, argv), 1);
            EXPECT_EQ(AfxGetMainWnd(), nullptr);
            const std::vector<std::string> events = TakeEvents();
            // Stops the test here if nothing was logged, because back() on an empty vector is
            // undefined.
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.back(), "ExitInstance");
            // Whatever was made is gone again.
            const auto count = [&](const char* name) { return std::count(events.begin(), events.end(), name); };
            // Compares constructions with destructions instead of expecting a fixed number, since
            // each lacking resource may stop start-up at a different point.
            EXPECT_EQ(count("document constructor"), count("document destructor"));
            EXPECT_EQ(count("view constructor"), count("view destructor"));
            EXPECT_EQ(count("view OnInitialUpdate"), 0);
        }
        // Nothing is left in the thread's queue, WM_QUIT least of all.
        MSG message;
        // Looks without removing. A WM_QUIT left behind would end the next program run on this
        // thread as soon as it read its queue.
        EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE));
        EXPECT_EQ(TakeEvents(), std::vector<std::string>{});
    }
}

TEST_F(FrameworkTest, OneArgumentOpensThatFileAndARefusedNewOrOpenEndsStartUp)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "kelm-framework-test";
    std::filesystem::create_directories(folder);
    const std::string book = (folder / "Ncc.imdn").string();
    // The stream is a temporary, destroyed at the end of the statement, so the file is written and
    // closed before the program opens it.
    std::ofstream(book) << "project";
    {
        CTestApp app;
        Start(app, {book});
        EXPECT_EQ(std::string(app.Document()->GetPathName()), book);
        EXPECT_EQ(std::string(app.Document()->GetTitle()), "Ncc.imdn");
    }
    // Drops the notes from closing the first program, so the counts below cover the three refused
    // starts alone.
    TakeEvents();
    {
        CTestApp app;
        app.SetCommandLine({(folder / "missing.imdn").string()});
        EXPECT_FALSE(app.InitInstance());
        EXPECT_EQ(AfxGetMainWnd(), nullptr);
    }
    {
        CTestApp app;
        app.SetCommandLine({folder.string()});  // a folder is no document
        EXPECT_FALSE(app.InitInstance());
    }
    {
        // Set after the earlier starts, which fail for other reasons, and put back by SetUp before
        // the next test.
        g_switches.refuseNew = TRUE;
        CTestApp app;
        app.SetCommandLine({});
        EXPECT_FALSE(app.InitInstance());
        EXPECT_EQ(AfxGetMainWnd(), nullptr);
    }
    const std::vector<std::string> events = TakeEvents();
    const auto count = [&](const char* name) { return std::count(events.begin(), events.end(), name); };
    // Three refusals, a missing file, a folder and a refused new document, each of which had
    // already made its document and view by then and must take them down again.
    EXPECT_EQ(count("document constructor"), 3);
    EXPECT_EQ(count("document destructor"), 3);
    EXPECT_EQ(count("view destructor"), 3);
    MSG message;
    EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE));
    std::filesystem::remove_all(folder);
}

// Needs no window or fixture: a plain CWinApp only parses its arguments.
TEST(CommandLineInfoTest, NothingIsNewOnePathIsOpenAndASecondPathIsIgnored)
{
    const struct {
        std::vector<std::string> arguments;
        int command;
        std::string file;
    } cases[] = {
        {{}, CCommandLineInfo::FileNew, ""},
        {{"/books/a/Ncc.imdn"}, CCommandLineInfo::FileOpen, "/books/a/Ncc.imdn"},
        {{"/books/表/Ncc.imdn", "/other"}, CCommandLineInfo::FileOpen, kelm::platform::Utf8ToCp932("/books/表/Ncc.imdn")},
    };
    for (const auto& each : cases) {
        CWinApp app;
        app.SetCommandLine(each.arguments);
        CCommandLineInfo info;
        app.ParseCommandLine(info);
        EXPECT_EQ(info.m_nShellCommand, each.command);
        // Arguments arrive as UTF-8 and the file name comes out in CP932. The character 表 is a
        // hard case there, because its second byte, 0x5C, equals a backslash.
        EXPECT_EQ(std::string(info.m_strFileName), each.file);
    }
}

}  // namespace
