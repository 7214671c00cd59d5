// The main view's window handling over the harness: the lists' context menus from the
// keyboard, the column widths and settings saved as the frame closes, the read-only guard on
// temporary folders, the reader's texts, the list fonts, the input method, the title, the
// colour brushes and the tooltips of the transport buttons.
#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/dialogs/ImportDialogs.h"
#include "app/dialogs/StandInDialog.h"
#include "app/shell/tests/ViewSession.h"
#include "app/shellbase/ShellUtil.h"
#include "platform/Registry.h"
#include "platform/RuntimeHelpers.h"
#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/Font.h"
#include "platform/ui/Hooks.h"
#include "platform/ui/Menus.h"
#include "platform/ui/SystemParameters.h"
#include "platform/ui/ToolTips.h"
#include "plugins/resources-en/KvrIds.h"

namespace {

using namespace kelm::shell::viewtesting;
using Lines = std::vector<std::string>;

// The same template number serves two questions: the one at the frame's close and the read-only
// guard's. A handler waiting on it tells them apart only by the step the test is running.
constexpr int kConfirmTemplate = 108;
constexpr int kClearTemplate = 122;  // the read-only clearing runs the import template

/// What the UI thread's WH_GETMESSAGE hook saw: the menu as the key after Shift+F10 found it,
/// and the commands that reached the frame.
struct MenuWatch {
    // These are static because a hook procedure is a plain callback with no context argument. Two
    // watches alive at once would write over each other, so a test ends one before it makes the
    // next.
    static inline kelm::ui::MenuState atNextKey;
    // Stays -1 when no popup was open at the key, which a real menu's count cannot match.
    static inline int items = -1;        // of the popup open then
    static inline UINT firstItem = 0;
    static inline bool keySeen = false;
    static inline std::vector<WPARAM> frameCommands;
    static inline HWND frame = nullptr;

    // The statics are reset before the hook goes in, so nothing from an earlier watch can satisfy
    // a later check. The hook covers the calling thread only, so the watch must be made on the
    // thread that runs the message loop.
    explicit MenuWatch(HWND watched)
    {
        frame = watched;
        keySeen = false;
        atNextKey = {};
        items = -1;
        firstItem = 0;
        frameCommands.clear();
        m_hook = SetWindowsHookExA(WH_GETMESSAGE, &Hook, nullptr, GetCurrentThreadId());
    }
    // Only the hook goes; the recorded values stay readable until the next watch is constructed.
    ~MenuWatch() { UnhookWindowsHookEx(m_hook); }

    // Runs as the thread takes a message from its queue, before that message is dispatched. The
    // menu is therefore recorded as it opened, not as the key is about to leave it. Messages that
    // are sent rather than posted do not pass here.
    static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam)
    {
        const MSG& message = *reinterpret_cast<const MSG*>(lParam);
        // A message peeked at without removal comes through the hook again when it is removed.
        // Counting both would record one command twice.
        if (wParam != PM_REMOVE) return CallNextHookEx(nullptr, code, wParam, lParam);  // only looked at
        // Shift and F10 are the keys that open the menu, so the first other key down is the one
        // that finds it open. Later keys are ignored, which keeps the state from before any
        // selection moved.
        if (message.message == WM_KEYDOWN && message.wParam != VK_F10 && message.wParam != VK_SHIFT && !keySeen) {
            keySeen = true;
            atNextKey = kelm::ui::MenuStateOf();
            if (!atNextKey.open.empty()) {
                items = GetMenuItemCount(atNextKey.open.front().menu);
                firstItem = GetMenuItemID(atNextKey.open.front().menu, 0);
            }
        }
        // The whole wParam is kept, not just its low word. Comparing it with a bare command number
        // therefore also checks that the high word is 0, as it is for a menu choice.
        if (message.message == WM_COMMAND && message.hwnd == frame) frameCommands.push_back(message.wParam);
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }

    HHOOK m_hook = nullptr;
};

/// A view that takes the command of the lists' menus' second item (Copy), so the frame's
/// menu update leaves it enabled before the edit commands exist.
class CMenuTestView : public CTestView {
    DECLARE_DYNCREATE(CMenuTestView)

public:
    // Static so that the test can read it without reaching the view, which the frame creates from
    // its runtime class. It outlives the view, so the test clears it before each choice.
    static inline std::vector<UINT> chosen;

protected:
    // Records its own constant, not what arrived. When the test compares this with the number of
    // the menu's second item, it also shows that the item really is ID_EDIT_COPY.
    void OnCopy() { chosen.push_back(kCopy); }
    static constexpr UINT kCopy = ID_EDIT_COPY;
    DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(CMenuTestView, CTestView)
BEGIN_MESSAGE_MAP(CMenuTestView, CTestView)
    ON_COMMAND(kCopy, OnCopy)
END_MESSAGE_MAP()

/// "verb text" of each text the voice was given since the last take.
Lines Spoken(ViewSession& view)
{
    // An entry is a line of tab-separated fields: the verb ends at the first tab and the text
    // starts after the last. "now", other fields and "Menu." become "now Menu."; the fields
    // between are dropped, and so are entries with other verbs.
    Lines said;
    for (const std::string& entry : view.session.Speech().Take()) {
        const std::string verb = entry.substr(0, entry.find('\t'));
        if (verb == "now" || verb == "queued") said.push_back(verb + " " + entry.substr(entry.rfind('\t') + 1));
    }
    return said;
}

// Running the loop until idle lets everything the focus change sets off happen here, so a caller
// can then discard it and look only at what its own keys cause.
void FocusList(ViewSession& view, HWND list)
{
    ::SetFocus(list);
    view.session.RunUntilIdle();
}

/// Moves the focus to section row `section`, then to phrase row `phrase`, by the lists' keys.
void FocusRows(ViewSession& view, int section, int phrase)
{
    CMyView& v = *view.View();
    for (const auto& [list, row] : {std::pair{v.SectionList().m_hWnd, section}, std::pair{v.PhraseList().m_hWnd, phrase}}) {
        FocusList(view, list);
        // Home makes the count start at row 0 wherever the focus was, so row 2 is Home followed by
        // two Downs.
        view.session.Key(VK_HOME);
        for (int i = 0; i < row; ++i) view.session.Key(VK_DOWN);
    }
    // Checked after both lists have been walked, so a section row upset by moving in the phrase
    // list shows up too. A fatal failure only leaves this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(v.GetSectionRow(), section);
    ASSERT_EQ(v.GetPhraseRow(), phrase);
}

// Each list goes through the menu twice: once closed by Escape to check how it opens and what is
// spoken, once with a choice to check where the command goes. What is expected is read from the
// plugin's own menu and string resources.
TEST(MyViewWindowTest, ShiftF10OpensTheListsMenuAtItsCornerAndSendsTheChoiceToTheFrame)
{
    kelm::testing::TempDir dir;
    const std::string folder = dir.File("Book");
    MakeBookOfSections(folder, {2, 1}, 1000);
    ViewSession view;
    ASSERT_TRUE(view.Start(NccPath(folder), {}, RUNTIME_CLASS(CMenuTestView)));
    CMyView& v = *view.View();
    const std::string plugin = Utf8(CResourcePlugin::LoadString(view.Bound(), IDS_MENU));
    ASSERT_EQ(plugin, "Menu.");

    struct Case {
        const char* list;
        HWND window;
        UINT menu;
    };
    for (const Case& c : {Case{"sections", v.SectionList().m_hWnd, 104}, Case{"phrases", v.PhraseList().m_hWnd, 105}}) {
        SCOPED_TRACE(c.list);
        // A separate copy of the menu, loaded for comparison and destroyed at the end of the pass.
        // The popup below belongs to it and goes with it, so `items` must not be used after that.
        const HMENU expected = CResourcePlugin::LoadMenu(view.Bound(), c.menu);
        ASSERT_NE(expected, nullptr);
        const HMENU items = GetSubMenu(expected, 0);
        char first[64] = {};
        GetMenuStringA(items, 0, first, sizeof first, MF_BYPOSITION);
        const UINT firstCommand = GetMenuItemID(items, 0);
        const UINT secondCommand = GetMenuItemID(items, 1);
        RECT corner{};
        ::GetWindowRect(c.window, &corner);

        // "Menu." at once, the first item behind it; Escape closes the menu and sends nothing.
        FocusList(view, c.window);
        // The focus change has already spoken and may have touched the player. Both logs and the
        // posted messages are emptied so that the checks see only what the menu key does.
        view.session.Speech().Take();
        view.doubles.LastPlayer()->TakeLog();
        g_posted.clear();
        {
            // The inner block removes this hook before the second watch below is made, since both
            // share the same statics.
            MenuWatch escape(view.Frame());
            // The keys are queued before the loop runs because an open menu runs a loop of its own
            // and does not return until it closes. The Down and the Escape must already be waiting
            // for it.
            kelm::ui::InjectKey(VK_F10, kelm::ui::kShift);
            kelm::ui::InjectKey(VK_DOWN);
            kelm::ui::InjectKey(VK_ESCAPE);
            view.session.RunUntilIdle();
            // Sound stopped and the status "STOP" posted before the menu.
            const Lines player = view.doubles.LastPlayer()->TakeLog();
            // Only the first two player entries are fixed; further ones may follow. The size check
            // comes first so that the range below stays inside the list.
            ASSERT_GE(player.size(), 2u);
            EXPECT_EQ(Lines(player.begin(), player.begin() + 2), (Lines{"ClearAudio 2 0", "CloseAudioFile"}));
            EXPECT_EQ(g_posted, (std::vector<std::pair<UINT, WPARAM>>{{WM_USER + 4097, IDS_STATUS_STOP}}));
            ASSERT_TRUE(MenuWatch::atNextKey.active);
            // The owner matters because a menu sends its command to the window that owns it; the
            // second half of the test relies on that being the frame.
            EXPECT_EQ(MenuWatch::atNextKey.owner, view.Frame());
            EXPECT_EQ(MenuWatch::atNextKey.at.x, corner.left);
            EXPECT_EQ(MenuWatch::atNextKey.at.y, corner.top);
            ASSERT_FALSE(MenuWatch::atNextKey.open.empty());
            EXPECT_EQ(MenuWatch::items, GetMenuItemCount(items));
            EXPECT_EQ(MenuWatch::firstItem, firstCommand);
            EXPECT_FALSE(kelm::ui::MenuStateOf().active);
            EXPECT_TRUE(MenuWatch::frameCommands.empty());
            const Lines said = Spoken(view);
            ASSERT_GE(said.size(), 2u) << ::testing::PrintToString(said);
            EXPECT_EQ(said[0], "now Menu.");
            // Turns the resource text into what can be heard: the shortcut after the tab is cut,
            // then the first ampersand is removed. "&Copy\tCtrl+C" would become "Copy".
            std::string label = Utf8(first);
            label = label.substr(0, label.find('\t'));
            if (const size_t mark = label.find('&'); mark != std::string::npos) label.erase(mark, 1);
            EXPECT_EQ(said[1].rfind("queued ", 0), 0u) << said[1];
            // The label is looked for inside the spoken text, not compared with it, so more may be
            // said around it.
            EXPECT_NE(said[1].find(label), std::string::npos) << said[1] << " for " << label;
        }

        // The second item chosen: its command reaches the frame, which routes it to the view.
        CMenuTestView::chosen.clear();
        MenuWatch choose(view.Frame());
        // Nothing is selected when the menu opens, so the first Down lands on the first item and
        // the second Down on the second, which Return then chooses.
        kelm::ui::InjectKey(VK_F10, kelm::ui::kShift);
        kelm::ui::InjectKey(VK_DOWN);
        kelm::ui::InjectKey(VK_DOWN);
        kelm::ui::InjectKey(VK_RETURN);
        kelm::ui::InjectKey(VK_ESCAPE);  // leaves the menu should the choice be refused
        view.session.RunUntilIdle();
        EXPECT_EQ(MenuWatch::frameCommands, std::vector<WPARAM>{secondCommand});
        EXPECT_EQ(CMenuTestView::chosen, std::vector<UINT>{secondCommand});
        // Without this, a menu whose first two items shared a command would let a wrong selection
        // pass.
        EXPECT_NE(firstCommand, secondCommand);
        DestroyMenu(expected);
    }
}

// Sends the message directly with a position of -1, -1, the form Windows uses for a context menu
// asked for from the keyboard.
TEST(MyViewWindowTest, WithoutABookNoContextMenuOpens)
{
    ViewSession view;
    ASSERT_TRUE(view.Start());
    CMyView& v = *view.View();
    FocusList(view, v.SectionList().m_hWnd);
    view.session.Speech().Take();
    MenuWatch watch(view.Frame());
    // Queued before the message for two reasons: it would close a menu that opened after all, and
    // it gives the hook a key at which to take its snapshot.
    kelm::ui::InjectKey(VK_ESCAPE);
    ::SendMessageA(v.GetSafeHwnd(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(v.SectionList().m_hWnd),
                   MAKELPARAM(-1, -1));
    view.session.RunUntilIdle();
    // Proves that the snapshot was taken. Without it, the inactive state below could simply be the
    // value the constructor set.
    EXPECT_TRUE(MenuWatch::keySeen);
    EXPECT_FALSE(MenuWatch::atNextKey.active);
    EXPECT_EQ(Spoken(view), Lines{});
}

TEST(MyViewWindowTest, ColumnWidthsBeforeTheCloseAndSpeedAndModeAtDestructionAreKeptForTheNextView)
{
    ViewSession view;
    // Silent: the frame waits for the voice as it goes, and the harness's clock stands still.
    ASSERT_EQ(WriteUserRegDword(kelm::shell::reg::kVoiceGuidance, 1), 0);
    ASSERT_TRUE(view.Start());
    CMyView& v = *view.View();
    ASSERT_TRUE(v.SectionList().SetColumnWidth(2, 222));
    ASSERT_TRUE(v.PhraseList().SetColumnWidth(8, 99));
    v.SetPlaySpeedIndex(3);
    v.SetRecordMode(0);
    // The speed has been changed in the view but nothing is stored yet. The 3 found after the
    // close must therefore have been written on the way down.
    ASSERT_EQ(StoredDword("PlaySpeed"), 0xFFFFFFFFu);

    // The frame asks before it closes; the widths are written before it asks.
    DWORD widthWhenAsked = 0;
    // The handler is set up before WM_CLOSE is sent, because that call does not return until the
    // question has been answered. Reading the registry inside the handler is what shows the width
    // was stored before the question appeared.
    view.session.WhenModal({"", false, kConfirmTemplate}, [&](HWND) {
        widthWhenAsked = StoredDword("SectionWidth2");
        kelm::ui::InjectKey(VK_RETURN);
    });
    ::SendMessageA(view.Frame(), WM_CLOSE, 0, 0);
    view.session.RunUntilIdle();
    // The view has to be gone before the stored speed and mode mean anything, since they are
    // written at its destruction.
    ASSERT_EQ(g_pMyView, nullptr);
    EXPECT_EQ(widthWhenAsked, 222u);
    EXPECT_EQ(StoredDword("SectionWidth2"), 222u);
    EXPECT_EQ(StoredDword("PhraseWidth8"), 99u);
    EXPECT_EQ(StoredDword("PlaySpeed"), 3u);
    EXPECT_EQ(StoredDword("RecordMode"), 0u);

    // A second view in the same session starts from the stored values. The checks read the list
    // controls and the view itself, so they cover the reading back as well as the saving.
    ASSERT_TRUE(view.Start());
    EXPECT_EQ(kelm::ui::ListPageOf(view.View()->SectionList().m_hWnd).columns[2].width, 222);
    EXPECT_EQ(kelm::ui::ListPageOf(view.View()->PhraseList().m_hWnd).columns[8].width, 99);
    EXPECT_EQ(view.View()->GetPlaySpeedIndex(), 3);
    EXPECT_EQ(view.View()->GetRecordMode(), 0);
}

TEST(MyViewWindowTest, ASettingThatCannotBeWrittenAtTheCloseIsTracedAndTheCloseGoesOn)
{
    ViewSession view;
    ASSERT_TRUE(view.Start());
    view.View()->SetRecordMode(0);
    {
        // Makes the first registry save from here on fail. The checks below show that this is the
        // play speed's, and that the record mode, saved later, still gets through. The block ends
        // the failure before the rest of the test runs.
        kelm::platform::FailNthRegistrySave failure(1);
        view.Close();
        // If no save had been attempted, the checks on the close would say nothing about a
        // failure.
        EXPECT_TRUE(failure.Fired());
    }
    EXPECT_EQ(g_pMyView, nullptr);
    EXPECT_EQ(StoredDword("PlaySpeed"), 0xFFFFFFFFu);
    EXPECT_EQ(StoredDword("RecordMode"), 0u) << "the settings after the failed one are still written";
    bool traced = false;
    for (const std::string& line : view.session.TraceLines())
        traced = traced || line.find("PlaySpeed was not saved") != std::string::npos;
    EXPECT_TRUE(traced);
}

// ---- The read-only guard -------------------------------------------------------------

bool IsReadOnlyFile(const std::string& path)
{
    // A missing file gives INVALID_FILE_ATTRIBUTES, which has every bit set. Testing the read-only
    // bit alone would report such a file as read-only.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

// Each table row gets its own folder, book and session, with its dialog answers prepared before
// CheckReadOnly is called. A result of 0 lets the edit go on and 1 refuses it.
TEST(MyViewWindowTest, CheckReadOnlyAsksOnlyWhenItCanHelpAndReopensTheBook)
{
    enum class Setup { Nothing, ReadOnlyFiles, FolderWithoutWriteBits, FolderGone };
    // How the clearing runs: for real, clearing then removing "Ncc.imdn", or refused by
    // every file (the dialog's own "Access error." and IDCANCEL).
    enum class Clearing { Real, RemovesProject, Refused };
    struct Case {
        const char* name;
        Setup setup;
        int answer;                // the question's answer (0: none expected)
        Clearing clearing;
        int result;
        // Each entry starts with the kind of dialog because the same sentence can appear as a
        // question or as a notice; the list also fixes how many dialogs appear and in which order.
        Lines dialogs;             // first display line of each, in order
        bool filesStayReadOnly;
        bool reopened;
    };
    const std::string question = "Project of read only attribute.";
    const Case cases[] = {
        {"no read-only file", Setup::Nothing, 0, Clearing::Real, 0, {}, false, false},
        {"read-only files, Cancel", Setup::ReadOnlyFiles, IDCANCEL, Clearing::Real, 1, {"question " + question}, true,
         false},
        {"read-only files, OK", Setup::ReadOnlyFiles, IDOK, Clearing::Real, 0,
         {"question " + question, "notice Un-checked read only attribute."}, false, true},
        {"a folder without write bits", Setup::FolderWithoutWriteBits, 0, Clearing::Real, 1, {"notice " + question},
         true, false},
        {"a reopen that fails", Setup::ReadOnlyFiles, IDOK, Clearing::RemovesProject, 1,
         {"question " + question, "notice Access error."}, false, false},
        // The dialog's notice was the only one: the guard adds none of its own.
        {"files that refuse", Setup::ReadOnlyFiles, IDOK, Clearing::Refused, 1, {"question " + question}, true,
         false},
        {"a folder that vanished", Setup::FolderGone, 0, Clearing::Real, 0, {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kelm::testing::TempDir dir;
        const std::string folder = dir.File("Book");
        MakeBookOfSections(folder, {2, 3}, 1000);
        // Two files that are not part of the generated book. Only they are given the attribute, so
        // the project itself can still be opened.
        const Lines extra{folder + "/a.wav", folder + "/b.wav"};
        for (const std::string& file : extra) {
            kelm::testing::WriteFileBytes(file, "RIFF");
            // The folder without write bits gets read-only files as well. That case thus differs
            // from the plain read-only ones only in the folder, and the guard answers it with a
            // notice instead of a question.
            if (c.setup != Setup::Nothing && c.setup != Setup::FolderGone) {
                ASSERT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY));
            }
        }
        ViewSession view;
        ASSERT_TRUE(view.Start(NccPath(folder)));
        CMyView& v = *view.View();
        // The focus on section 2, phrase 3: the rows a reopen shows again.
        ASSERT_NO_FATAL_FAILURE(FocusRows(view, 1, 2));

        namespace fs = std::filesystem;
        // The folder is changed only after the book has been opened and the rows chosen, so the
        // guard meets the trouble and not the opening.
        if (c.setup == Setup::FolderWithoutWriteBits)
            fs::permissions(folder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
        if (c.setup == Setup::FolderGone) std::filesystem::rename(folder, dir.File("Elsewhere"));
        Lines dialogs;
        const auto note = [&](const char* kind, HWND dialog) {
            char line[128] = {};
            ::GetDlgItemTextA(dialog, kMessageLine1, line, sizeof line);
            dialogs.push_back(std::string(kind) + " " + Utf8(line));
        };
        // Set up even for cases that expect no question. An unexpected one is then recorded and
        // cancelled with Escape, and fails the comparison of dialogs instead of leaving the test
        // waiting.
        view.session.WhenModal({"", false, kConfirmTemplate}, [&](HWND dialog) {
            note("question", dialog);
            kelm::ui::InjectKey(c.answer == IDOK ? VK_RETURN : VK_ESCAPE);
        });
        // Two handlers, because the reopen that fails shows one notice during the first check and
        // another when the guard is called again.
        for (int i = 0; i < 2; ++i)
            view.session.WhenModal({"", false, kNoticeTemplate}, [&](HWND dialog) {
                note("notice", dialog);
                kelm::ui::InjectKey(VK_RETURN);
            });
        // Does the real clearing, then deletes the project file before reporting success. The
        // files lose their attribute, yet the reopen finds nothing to open, so the result is 1
        // while filesStayReadOnly is false.
        if (c.clearing == Clearing::RemovesProject)
            kelm::dialogs::AnswerNextRun(kClearTemplate, [&](CStandInDialog& run) {
                static_cast<CReadOnlyClearDlg&>(run).ClearListed();
                std::filesystem::remove(NccPath(folder));
                return static_cast<INT_PTR>(IDOK);
            });
        // Reports a cancel without touching the files, so they are expected to be read-only still.
        if (c.clearing == Clearing::Refused)
            kelm::dialogs::AnswerNextRun(kClearTemplate, [](CStandInDialog&) { return static_cast<INT_PTR>(IDCANCEL); });

        EXPECT_EQ(v.CheckReadOnly(), c.result);
        view.session.RunUntilIdle();
        EXPECT_EQ(dialogs, c.dialogs);
        // A renamed folder takes its files with it, so there is nothing left at the old paths to
        // examine.
        if (c.setup != Setup::FolderGone) {
            for (const std::string& file : extra)
                EXPECT_EQ(IsReadOnlyFile(file), c.filesStayReadOnly && c.setup != Setup::Nothing) << file;
        }
        if (c.reopened) {
            ASSERT_TRUE(v.GetBook()->IsMidstParse());
            EXPECT_FALSE(v.GetBook()->IsReadOnly());
            // Rows count from 0, so 1 and 2 are section 2 and phrase 3. Both the view's own record
            // and the focus held by the list control are checked, since either could be lost in a
            // reopen.
            EXPECT_EQ(v.GetSectionRow(), 1);
            EXPECT_EQ(v.GetPhraseRow(), 2);
            EXPECT_EQ(v.SectionList().GetNextItem(-1, LVNI_FOCUSED), 1);
            EXPECT_EQ(v.PhraseList().GetNextItem(-1, LVNI_FOCUSED), 2);
            // The second section was made with 3 phrases, and its list shows 4 rows.
            EXPECT_EQ(RowsOf(v.PhraseList()).size(), 4u);
            // Nothing read-only is left: the next edit goes on without a question.
            dialogs.clear();
            EXPECT_EQ(v.CheckReadOnly(), 0);
            EXPECT_EQ(dialogs, Lines{});
        }
        if (c.clearing == Clearing::Refused) {
            EXPECT_TRUE(v.GetBook()->IsMidstParse()) << "the book is open again";
        }
        if (c.clearing == Clearing::RemovesProject) {
            // The book stayed closed: every later edit is refused too.
            EXPECT_FALSE(v.GetBook()->IsMidstParse());
            dialogs.clear();
            EXPECT_EQ(v.CheckReadOnly(), 1);
            EXPECT_EQ(dialogs, Lines{"notice Access error."});
            EXPECT_FALSE(std::filesystem::exists(NccPath(folder))) << "no new project was made";
        }
        if (c.setup == Setup::FolderWithoutWriteBits) {
            // Checked while the folder is still without write bits; the owner's bit is then put
            // back so that the folder's contents can be removed at the end of the pass.
            EXPECT_FALSE(std::filesystem::exists(folder + "/~ReadOnlyCheck.$$$"));
            fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
        }
        EXPECT_FALSE(std::filesystem::exists(folder + "/~ReadOnlyCheck.$$$")) << "the probe goes with its handle";
        view.Close();
        // An answer left over from a failed case would otherwise be given to the clearing dialog
        // of the next one.
        kelm::dialogs::ClearAnswers();
        // Windows refuses to delete a read-only file, so the attribute is taken off before the
        // temporary folder goes. For the renamed folder the call finds no file, and its result is
        // ignored.
        for (const std::string& file : extra) SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

TEST(MyViewWindowTest, WithoutABookCheckReadOnlyLetsTheCommandGoOn)
{
    ViewSession view;
    ASSERT_TRUE(view.Start());
    EXPECT_EQ(view.View()->CheckReadOnly(), 0);
}

// ---- Reader texts, fonts, activation, title ------------------------------------------

TEST(MyViewWindowTest, AReaderTextFreedByItsSenderAtOnceIsSpokenWhole)
{
    ViewSession view(0x0411);
    ASSERT_TRUE(view.Start());
    ASSERT_EQ(view.Bound()->GetLangID(), 0x0411);
    // The reading function is taken from the loaded plugin by its exported name, so the text takes
    // the path a plugin's text takes.
    const auto read = reinterpret_cast<int (*)(const char*)>(
        GetProcAddress(CResourcePlugin::GetSafeHandle(view.Bound()), "FixtureReadText"));
    ASSERT_NE(read, nullptr);
    view.session.ReleaseSpeech();
    view.session.Speech().Take();
    const std::string text(600, 'r');
    // The joined string is a temporary that dies at the end of this statement. Any part spoken
    // later has to come from a copy made during the call.
    ASSERT_TRUE(read((text + " and the end").c_str()));
    view.session.ReleaseSpeech();
    // The speaker hands a long text over in pieces, the first at once.
    const Lines said = Spoken(view);
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.front().rfind("now ", 0), 0u);
    // Each piece loses its verb at the first space only, so spaces within the text survive.
    // Joining the pieces gives the 600 letters and the ending back only if nothing was dropped or
    // repeated at a cut.
    std::string whole;
    for (const std::string& piece : said) whole += piece.substr(piece.find(' ') + 1);
    EXPECT_EQ(whole, text + " and the end");
}

TEST(MyViewWindowTest, TheListFontFollowsTheChoiceAndTheListsStayAtTheirRows)
{
    kelm::testing::TempDir dir;
    const std::string folder = dir.File("Book");
    MakeBookOfSections(folder, {1, 4}, 1000);
    ViewSession view;
    ASSERT_TRUE(view.Start(NccPath(folder)));
    CMyView& v = *view.View();
    ASSERT_NO_FATAL_FAILURE(FocusRows(view, 1, 3));

    LOGFONTA system{};
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETICONTITLELOGFONT, sizeof system, &system, 0));
    const auto fontOf = [](HWND window) { return reinterpret_cast<HFONT>(::SendMessageA(window, WM_GETFONT, 0, 0)); };
    // Each pair holds an offset from ID_LIST_FONT_LARGEST, which is also the value stored, and the
    // size as a percentage of the system's icon title font.
    const std::pair<int, int> choices[] = {{0, 250}, {1, 200}, {3, 100}, {2, 150}};
    for (const auto& [choice, percent] : choices) {
        SCOPED_TRACE(choice);
        view.session.Command(ID_LIST_FONT_LARGEST + choice, view.Frame());
        EXPECT_EQ(StoredDword("ListFontID"), static_cast<DWORD>(choice));
        const HFONT font = fontOf(v.SectionList().m_hWnd);
        LOGFONTA made{};
        ASSERT_NE(GetObjectA(font, sizeof made, &made), 0);
        // A negative lfHeight gives the character height, so the sign is taken off for the scaling
        // and put back. A system height of -12 at 250 percent gives -30.
        EXPECT_EQ(made.lfHeight, -MulDiv(-system.lfHeight, percent, 100));
        // The two lists and the view share one font handle, not equal copies, so replacing the
        // font means giving the new handle to the three of them.
        EXPECT_EQ(fontOf(v.PhraseList().m_hWnd), font);
        EXPECT_EQ(fontOf(v.GetSafeHwnd()), font);
        EXPECT_EQ(v.GetSectionRow(), 1);
        EXPECT_EQ(v.GetPhraseRow(), 3);
        EXPECT_EQ(v.SectionList().GetNextItem(-1, LVNI_FOCUSED), 1);
        EXPECT_EQ(v.PhraseList().GetNextItem(-1, LVNI_FOCUSED), 3);
    }
}

TEST(MyViewWindowTest, ActivationClosesTheInputMethodAndTheTitleNamesTheProject)
{
    kelm::testing::TempDir dir;
    const std::string folder = dir.File("Book");
    MakeBookOfSections(folder, {1}, 1000);
    ViewSession view;
    ASSERT_TRUE(view.Start(NccPath(folder)));
    // MFC's FromHandle returns the real frame object only if the handle is in its permanent map;
    // otherwise it makes a plain temporary CWnd and the cast yields null.
    auto* frame = dynamic_cast<CMainFrame*>(CWnd::FromHandle(view.Frame()));
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(frame->GetInputContext(), nullptr);

    view.session.SetInputMethodOpen(true);
    ASSERT_TRUE(ImmGetOpenStatus(frame->GetInputContext()));
    // MFC ignores a request to activate the view that is already active. The view is therefore
    // deactivated first, so that the next call really activates it.
    frame->SetActiveView(nullptr);
    EXPECT_TRUE(ImmGetOpenStatus(frame->GetInputContext())) << "leaving the view keeps it";
    frame->SetActiveView(view.View());
    EXPECT_FALSE(ImmGetOpenStatus(frame->GetInputContext()));

    char title[512] = {};
    ::GetWindowTextA(view.Frame(), title, sizeof title);
    char program[64] = {};
    // A null module means the program itself, so the title's first part comes from the
    // executable's strings and not from the plugin.
    LoadStringA(nullptr, IDS_APP_TITLE, program, sizeof program);
    ASSERT_NE(program[0], '\0');
    EXPECT_EQ(Utf8(title), Utf8(program) + " - " + NccPath(folder));
}

// ---- Colours and tooltips ------------------------------------------------------------

/// Puts the window-text colour and high contrast back as they were.
class ScopedColours {
public:
    ScopedColours() : m_text(GetSysColor(COLOR_WINDOWTEXT)) {}
    ~ScopedColours()
    {
        Set(m_text, false);
    }
    // Static so that the test can switch colours repeatedly while one guard waits to restore them.
    // It only changes the system values; the test tells the frame about them itself.
    static void Set(DWORD text, bool highContrast)
    {
        HIGHCONTRASTA contrast{sizeof contrast, highContrast ? HCF_HIGHCONTRASTON : 0u, nullptr};
        SystemParametersInfoA(SPI_SETHIGHCONTRAST, sizeof contrast, &contrast, 0);
        const INT element = COLOR_WINDOWTEXT;
        SetSysColors(1, &element, &text);
    }

private:
    DWORD m_text;
};

TEST(MyViewWindowTest, TheBrushesFollowHighContrastAndTheWindowTextColour)
{
    ViewSession view;
    ASSERT_TRUE(view.Start());
    CMyView& v = *view.View();
    // Made before the first change, so that it remembers the untouched text colour. As a local
    // object it also restores it when an assertion leaves the test early.
    ScopedColours restore;
    struct Case {
        bool highContrast;
        DWORD text;
        std::array<DWORD, 3> brushes;
    };
    // Without high contrast each brush is the text colour XOR a fixed mask, so black text gives
    // the mask itself. RGB(0x12, 0x34, 0x56) is 0x563412 with red in the low byte, and the first
    // brush becomes 0xA9CBB0. With high contrast the brushes are black whatever the text colour.
    const Case cases[] = {
        {false, RGB(0, 0, 0), {0xFFFFA2u, 0x00FFFFu, 0xFFAAFFu}},
        {false, RGB(0x12, 0x34, 0x56), {0x563412u ^ 0xFFFFA2u, 0x563412u ^ 0x00FFFFu, 0x563412u ^ 0xFFAAFFu}},
        {true, RGB(0x12, 0x34, 0x56), {RGB(0, 0, 0), RGB(0, 0, 0), RGB(0, 0, 0)}},
        {true, RGB(0, 0, 0), {RGB(0, 0, 0), RGB(0, 0, 0), RGB(0, 0, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.highContrast) + " " + std::to_string(c.text));
        ScopedColours::Set(c.text, c.highContrast);
        ::SendMessageA(view.Frame(), WM_SYSCOLORCHANGE, 0, 0);
        for (int i = 0; i < 3; ++i) {
            LOGBRUSH brush{};
            ASSERT_NE(GetObjectA(v.GetStateBrush(i), sizeof brush, &brush), 0) << i;
            EXPECT_EQ(brush.lbColor, c.brushes[static_cast<size_t>(i)]) << i;
        }
    }
}

TEST(MyViewWindowTest, TransportTooltipsComeFromThePlugin)
{
    ViewSession view;
    ASSERT_TRUE(view.Start());
    const HWND window = view.View()->GetSafeHwnd();
    const auto tip = [&](HWND control) { return Utf8(kelm::ui::AskToolTipText(control).c_str()); };
    EXPECT_EQ(tip(::GetDlgItem(window, IDC_VIEW_PLAY)), "Play");
    EXPECT_EQ(tip(::GetDlgItem(window, IDC_VIEW_STOP)), "Stop");
    // Compared with the plugin's own string, not a literal. The check for an empty one matters
    // because a missing string and a missing tip would otherwise agree.
    const std::string own = Utf8(CResourcePlugin::LoadString(view.Bound(), IDS_NAME_LEVEL_UP));
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(tip(::GetDlgItem(window, IDC_VIEW_LEVEL_UP)), own);
    // Created without a control number, so it has no text to look up; the view must answer with an
    // empty tip.
    const HWND unnumbered = CreateWindowExA(0, "STATIC", "", WS_CHILD, 0, 0, 10, 10, window, nullptr, nullptr, nullptr);
    ASSERT_NE(unnumbered, nullptr);
    EXPECT_EQ(tip(unnumbered), "");
    ::DestroyWindow(unnumbered);
}

}  // namespace
