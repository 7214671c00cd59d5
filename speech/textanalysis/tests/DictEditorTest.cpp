// The user dictionary editor as VMDictEditEx opens it over the headless harness, with the
// driver double (its VMOut texts are what the page said) and the message boxes recorded:
// the checks shown and spoken, learning every class and looking it up again, the basic
// dictionary's learn going to VC2.DIC, the reading typed as romaji, a learned word read by
// the conversion, candidates, browsing, deleting, the input method's modes, and the
// conversion page: a dictionary to text with its progress, a text to the dictionary after
// the overwrite question with the store opened again, refused while another program holds it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/CommDlg.h"
#include "platform/ui/Input.h"
#include "platform/ui/WinUI.h"
#include "platform/ui/testing/UiHarness.h"
#include "speech/textanalysis/Conversion.h"
#include "speech/textanalysis/DictEditorIds.h"
#include "speech/textanalysis/DictText.h"
#include "speech/textanalysis/Front.h"
#include "speech/textanalysis/UserDict.h"
#include "speech/textanalysis/quolib32.h"
#include "speech/textanalysis/tests/DictStoreFixture.h"

namespace kelm::speech::dicttest {
namespace {

// Drives the real editor window from inside its own modal loop and then compares what it said,
// showed and stored. A test hands its actions to the UI session before it calls VMDictEditEx,
// because that call returns only when the sheet has closed. During the run the driver double and
// the message box recorder write to globals, which SetUp resets and the fixture's Spoken and Boxes
// hand over and empty. Afterwards the test reads the dictionary through the store or as raw file
// bytes, so a change on screen that never reached the file is noticed.
struct DriverLog {
    std::vector<std::string> spoken;  // CP932
    std::vector<std::string> calls;
};
// The callbacks in the table are plain function pointers and can capture nothing, so they reach
// the log through this global.
DriverLog g_driver;

// Opening always yields port 5, which is why later calls are expected as "VMStop 5" and "VMCloseA
// 5". Spoken texts go to their own list, so `calls` does not show where between the other calls a
// text was spoken.
const DriverTable kDouble = {
    .open = [](void*, int flag) { g_driver.calls.push_back("VMOpen " + std::to_string(flag)); return 5; },
    .close = [](int port) { g_driver.calls.push_back("VMCloseA " + std::to_string(port)); return 1; },
    .out = [](int, const char* text) { g_driver.spoken.emplace_back(text); return 1; },
    .stop = [](int port) { g_driver.calls.push_back("VMStop " + std::to_string(port)); return 1; },
    .waveOutCallBack = [] { g_driver.calls.push_back("WaveOutCallBack"); },
};

// The strings are kept as the page passed them, in CP932; Boxes converts them.
struct Box {
    std::string text;
    std::string caption;
    UINT type = 0;
};
std::vector<Box> g_boxes;
// Every message box gets this answer, whatever buttons it has. A test that declines a question
// sets IDNO, and SetUp puts IDYES back.
int g_answer = IDYES;

int RecordBox(HWND, LPCSTR text, LPCSTR caption, UINT type)
{
    // The texts are copied at once, and null becomes an empty string, since building a std::string
    // from a null pointer is undefined.
    g_boxes.push_back({text ? text : "", caption ? caption : "", type});
    return g_answer;
}

/// The dictionary text of these lines (CP932), as the conversion writes it.
std::string TextOf(const std::vector<std::string>& lines)
{
    // The two fixed lines come first, and each line, the last included, ends with a single line
    // feed.
    std::string text = std::string(kDictTextHeader) + "\n" + kDictTextSecondLine + "\n";
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

/// The word page inside the running sheet, driven as the controls' own notices would.
class Page {
public:
    explicit Page(HWND sheet)
    {
        // The page is recognised by a control it contains, not by its position among the sheet's
        // children. GetDlgItem looks only at direct children, so the sheet's own buttons do not
        // match.
        for (HWND child = GetWindow(sheet, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
            if (GetDlgItem(child, IDC_DICT_WORD)) m_page = child;
        // An ASSERT cannot be used in a constructor, so construction goes on without a page. Edit
        // therefore checks Window() before it runs the actions.
        EXPECT_NE(m_page, nullptr);
    }
    HWND Window() const { return m_page; }
    HWND Item(int id) const { return GetDlgItem(m_page, id); }
    // Returns CP932 while SetText takes UTF-8, so expected Japanese texts are wrapped in Sjis. The
    // buffer cuts the text after 299 bytes.
    std::string Text(int id) const
    {
        char text[300] = {};
        GetWindowTextA(Item(id), text, sizeof text);
        return text;
    }
    // No notice is sent by hand here. The tests count on the page reacting to the new text by
    // itself, as when an emptied headword disables the search button.
    void SetText(int id, const std::string& utf8) const { SetWindowTextA(Item(id), Sjis(utf8).c_str()); }
    bool Checked(int id) const { return SendMessageA(Item(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }
    bool Enabled(int id) const { return IsWindowEnabled(Item(id)) != FALSE; }
    /// A click on a button or check box: its check toggled as the button does, then its notice.
    void Click(int id) const
    {
        // The low four bits of a button's style hold its type, which decides how a click changes
        // the check.
        const LONG_PTR style = GetWindowLongPtrA(Item(id), GWL_STYLE) & 0x0F;
        if (style == BS_AUTOCHECKBOX) SendMessageA(Item(id), BM_SETCHECK, Checked(id) ? BST_UNCHECKED : BST_CHECKED, 0);
        // Only the clicked radio is set; nothing here clears the others of its group.
        if (style == BS_AUTORADIOBUTTON) SendMessageA(Item(id), BM_SETCHECK, BST_CHECKED, 0);
        // The notice goes straight to the page, so it arrives even if the control is disabled. A
        // test that cares must ask Enabled.
        SendMessageA(m_page, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(Item(id)));
    }
    void SelectRow(int row) const
    {
        // Setting the selection by message sends no change notice, so the page sees the new row
        // only when it reads the combo box itself.
        SendMessageA(Item(IDC_DICT_COUNTER_ROW), CB_SETCURSEL, static_cast<WPARAM>(row), 0);
    }
    // CB_GETCURSEL gives -1 when no row is chosen, which is the value the cases use for "none".
    int Row() const { return static_cast<int>(SendMessageA(Item(IDC_DICT_COUNTER_ROW), CB_GETCURSEL, 0, 0)); }
    // The list index is compared directly with constants such as kBasicDict, so the rows must
    // stand in the order of the dictionary numbers.
    int SelectedDict() const { return static_cast<int>(SendMessageA(Item(IDC_DICT_LIST), LB_GETCURSEL, 0, 0)); }
    /// The up-down control's step: true for the next headword.
    void Step(bool next) const
    {
        NMUPDOWN step{};
        step.hdr.hwndFrom = Item(IDC_DICT_STEP);
        step.hdr.idFrom = IDC_DICT_STEP;
        step.hdr.code = UDN_DELTAPOS;
        // The position is the same for every step; the sign of the delta alone carries the
        // direction.
        step.iPos = 1;
        step.iDelta = next ? 1 : -1;
        // SendMessage returns only after the page has handled the notice, so a structure on the
        // stack is enough.
        SendMessageA(m_page, WM_NOTIFY, IDC_DICT_STEP, reinterpret_cast<LPARAM>(&step));
    }
    /// The boxes 100..111 that are checked.
    std::vector<int> CheckedBoxes() const
    {
        // Ids are collected in rising order, first the class boxes, then the radios that refine
        // them. Lists compared with the result must be written in that order.
        std::vector<int> ids;
        for (int id = IDC_DICT_NOUN; id <= IDC_DICT_UNKNOWN; ++id)
            if (Checked(id)) ids.push_back(id);
        for (int id = IDC_DICT_CONJUGATION_FIRST; id <= IDC_DICT_READ_AFTER; ++id)
            if (Checked(id)) ids.push_back(id);
        return ids;
    }

private:
    HWND m_page = nullptr;
};

// Adds to the store fixture a small known user dictionary, the two doubles and the helpers that
// run the editor. Tests start with the store open; one that replaces VC2.DIC or lets a child hold
// the store must close it first.
class DictEditorTest : public DictStoreTest {
protected:
    void SetUp() override
    {
        DictStoreTest::SetUp();
        // The file is written before the store opens, so the store starts with these three words.
        // 橋 has two readings for the tests that move between candidates or delete one of them.
        WriteImage(m_user.File("VC2.DIC"),
                   BuildImage(DictKind::User, false,
                              {{Sjis("橋"), Sjis("`0ﾊｼ^|`0ﾊ^ｼ")}, {Sjis("箸"), Sjis("`0ﾊ^ｼ")}, {Sjis("端"), Sjis("`0ﾊｼ")}}));
        // These globals outlive a test, so whatever the one before left in them is cleared.
        g_driver = DriverLog{};
        g_boxes.clear();
        g_answer = IDYES;
        InstallDriverTable(&kDouble);
        platform::SetMessageBoxDialog(&RecordBox);
        ASSERT_EQ(Open(), kDictOpened);
    }
    void TearDown() override
    {
        // The doubles come out before the base class tears down, so no later test reaches them.
        platform::SetMessageBoxDialog(nullptr);
        InstallDriverTable(nullptr);
        DictStoreTest::TearDown();
    }
    /// Opens the editor with `word` (UTF-8), runs `act` on its page once it is idle, then
    /// closes it with Escape. VMDictEditEx's result.
    int Edit(const std::string& word, const std::function<void(Page&)>& act)
    {
        // Queued before the editor opens, because VMDictEditEx blocks until the sheet is closed.
        // Without the Escape at the end the call would not return.
        m_session.WhenModal({.caption = "音声辞書編集"}, [act](HWND sheet) {
            Page page(sheet);
            // With no page found the actions are skipped, but the Escape still closes the sheet,
            // so the test fails instead of hanging.
            if (page.Window()) act(page);
            kelm::ui::InjectKey(VK_ESCAPE);
        });
        return VMDictEditEx(nullptr, Sjis(word).c_str());
    }
    /// What the page said since the last call, UTF-8.
    std::vector<std::string> Spoken()
    {
        // Reading the log also empties it. Called in the middle of an action, it throws away what
        // was said up to then.
        std::vector<std::string> texts;
        for (const std::string& text : g_driver.spoken) texts.push_back(platform::Cp932ToUtf8(text));
        g_driver.spoken.clear();
        return texts;
    }
    std::vector<std::string> Boxes()
    {
        // Each box becomes "caption: text". The list is emptied afterwards, so a test that needs a
        // box's type must look at g_boxes first.
        std::vector<std::string> texts;
        for (const Box& box : g_boxes) texts.push_back(platform::Cp932ToUtf8(box.caption) + ": " + platform::Cp932ToUtf8(box.text));
        g_boxes.clear();
        return texts;
    }
    std::vector<std::string> Vc2Faults() { return FileFaults(m_user.File("VC2.DIC"), DictKind::User); }
    /// A child process holding the store (opened first, so it is no child of an open
    /// store), then this process's open; null when either failed.
    std::unique_ptr<kelm::testing::ChildProcess> ChildHoldingTheStore()
    {
        // The child reports "open" once it has the store, then waits on a line that is never sent,
        // so it keeps the store until it is killed.
        auto child = std::make_unique<kelm::testing::ChildProcess>([this](kelm::testing::ChildChannel& channel) {
            if (Open() != kDictOpened) return 1;
            channel.Send("open");
            channel.ReadLine();  // until killed
            return 0;
        });
        // The order of the conditions matters: reading the child's line waits until it holds the
        // store, and only then does this process open it. Callers must have closed the store
        // before.
        if (!child->Started() || child->Channel().ReadLine() != "open" || Open() != kDictOpened) return nullptr;
        return child;
    }
    /// Opens the editor, goes to its conversion page (Ctrl+Page Down), runs `act` on that
    /// page, then closes the editor.
    void Convert(const std::function<void(HWND page)>& act)
    {
        // The same sheet is awaited twice. The first action only sends the key and returns, which
        // lets the sheet change pages before the second looks for the conversion page.
        m_session.WhenModal({.caption = "音声辞書編集"}, [](HWND) { kelm::ui::InjectKey(VK_NEXT, kelm::ui::kControl); });
        m_session.WhenModal({.caption = "音声辞書編集"}, [act](HWND sheet) {
            HWND page = nullptr;
            for (HWND child = GetWindow(sheet, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
                if (GetDlgItem(child, IDC_DICT_TO_TEXT)) page = child;
            // A missing page is reported, but the Escape below is still sent so that the sheet
            // closes.
            EXPECT_NE(page, nullptr);
            if (page) act(page);
            kelm::ui::InjectKey(VK_ESCAPE);
        });
        VMDictEditEx(nullptr, "");
    }
    /// The save dialog titled `caption`, when it comes, is given `path`.
    void AnswerSave(const std::string& caption, const std::string& path)
    {
        // Must be called before Convert, because the dialog opens while Convert is still running.
        m_session.WhenModal({.caption = caption}, [path](HWND dialog) {
            // The name field gets the focus first, so that the injected Enter goes to this dialog
            // and confirms it.
            SetFocus(GetDlgItem(dialog, edt1));
            SetDlgItemTextA(dialog, edt1, path.c_str());
            kelm::ui::InjectKey(VK_RETURN);
        });
    }
    static void Press(HWND page, int id)
    {
        // Returns only when the page has finished with the button, including dialogs and message
        // boxes on the way. Tests can therefore check the lists and the progress on the very next
        // line.
        SendMessageA(page, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(page, id)));
    }
    static std::vector<std::string> ListRows(HWND page, int id)
    {
        std::vector<std::string> rows;
        const HWND list = GetDlgItem(page, id);
        const auto count = static_cast<int>(SendMessageA(list, LB_GETCOUNT, 0, 0));
        for (int row = 0; row < count; ++row) {
            char text[300] = {};
            // LB_GETTEXT takes no buffer size, so every row must fit in 300 bytes; the rows read
            // here are short file names.
            SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(text));
            rows.emplace_back(text);
        }
        return rows;
    }

    // As a member it exists before SetUp and is destroyed after TearDown, so the harness covers
    // the whole test.
    kelm::uitesting::UiSession m_session;
};

TEST_F(DictEditorTest, ChecksAreShownWithTheButtonsCaptionAndSpoken)
{
    // One input the page must refuse, with the text its box shows and the text it speaks.
    struct Case {
        const char* name;
        std::string word;
        std::string reading;
        std::vector<int> boxes;
        std::string shown;
        std::string spoken;
    };
    // The first word has 10 + 7 = 17 characters, one over the limit of 16. Two different faults in
    // the reading, a wrong character and a length of 256 bytes, lead to the same message.
    const Case cases[] = {
        {"17 full-width characters", "一二三四五六七八九十一二三四五六七", "ｶ", {IDC_DICT_NOUN},
         "漢字が長すぎます。全角１６文字までです。", "ｶﾝｼﾞｶﾞ ﾅｶﾞｽｷﾟﾏ^ｽ"},
        {"a verb without its conjugation", "書", "ｶ", {IDC_DICT_VERB}, "活用を設定して下さい", "ｶﾂﾖｰｦ ｾｯﾃｰｼﾃ ｸﾀﾞｻ^ｲ"},
        {"no class", "語", "ｺﾞ", {}, "品詞を設定して下さい", "ﾋﾝｼｦ ｾｯﾃｰｼﾃ ｸﾀﾞｻ^ｲ"},
        {"# before a noun", "#abc", "ｴｰ", {IDC_DICT_NOUN}, "漢字を正しく設定してください。", "ｶﾝｼﾞｶﾞ ﾀﾀﾞｼｸ ｱﾘﾏｾ^ﾝ"},
        {"a reading error", "京都", "ｷｮｳﾄ@", {IDC_DICT_NOUN}, "読みカナに誤りがあります。", "ﾖﾐｶ^ﾅﾆ ｱﾔﾏ^ﾘｶﾞ ｱﾘﾏ^ｽ"},
        {"a 256-byte reading", "京都", std::string(256, 'a'), {IDC_DICT_NOUN}, "読みカナに誤りがあります。",
         "ﾖﾐｶ^ﾅﾆ ｱﾔﾏ^ﾘｶﾞ ｱﾘﾏ^ｽ"},
        {"a half-width space", "京 都", "ｷｮｳﾄ", {IDC_DICT_NOUN}, "半角スペースがあってはいけません。",
         "ﾊﾝｶｸ ｽﾍﾟ^ｰｽｶﾞ ｱﾘﾏ^ｽ"},
    };
    // Kept to show after the loop that no refusal changed the file.
    const std::string before = kelm::testing::ReadFileBytes(m_user.File("VC2.DIC"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Learning and deleting make the same checks with the same texts; only the caption tells
        // them apart.
        for (const int button : {IDC_DICT_LEARN, IDC_DICT_DELETE}) {
            Edit("", [&](Page& page) {
                page.SetText(IDC_DICT_WORD, c.word);
                page.SetText(IDC_DICT_READING, c.reading);
                for (const int box : c.boxes) page.Click(box);
                // Drops anything said while the fields were being filled, so only the refusal is
                // left to compare.
                Spoken();
                page.Click(button);
            });
            const std::string caption = button == IDC_DICT_LEARN ? "学習" : "削除";
            // Exactly one box is expected, so a refused delete must not get as far as its
            // confirmation question.
            EXPECT_EQ(Boxes(), std::vector<std::string>{caption + ": " + c.shown});
            EXPECT_EQ(Spoken(), std::vector<std::string>{c.spoken});
        }
    }
    EXPECT_EQ(kelm::testing::ReadFileBytes(m_user.File("VC2.DIC")), before);

    // A marker the noun refused is no marker of the unknown word's: the word goes in without it.
    Edit("#abc", [&](Page& page) {
        page.SetText(IDC_DICT_READING, "ｴｰﾋﾞｰｼｰ");
        page.Click(IDC_DICT_UNKNOWN);
        page.Click(IDC_DICT_LEARN);
    });
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
    // The word typed as half-width small letters is stored under full-width capitals, and the
    // refused # is not part of the key.
    EXPECT_EQ(EntryOf(kMainUserDict, "ＡＢＣ"), std::optional<std::string>(Sjis("@0ｴｰﾋﾞｰｼｰ")));
}

TEST_F(DictEditorTest, EveryClassIsLearnedLookedUpAsCheckedAndDeleted)
{
    // The strings are held as plain pointers, so whatever they point to must outlive the list of
    // cases.
    struct Case {
        const char* word;
        std::vector<int> clicks;  // boxes and radios, in order
        int row;                  // counter row chosen, -1 none
        const char* key;          // stored headword
        const char* entry;        // stored entry
    };
    // The marker in front of the key comes from the class, not from the typed word. The second
    // character of an entry counts 0 to 9 and then goes on with letters, so counter row 5 is
    // stored as 5 and row 16 as G. Two boxes may also share one leading byte, as in T0.
    std::vector<Case> cases = {
        {"大門", {IDC_DICT_NOUN}, -1, "大門", "`0ﾀﾞｲﾓﾝ"},
        {"大門", {IDC_DICT_PROPER_NOUN}, -1, "大門", "`1ﾀﾞｲﾓﾝ"},
        {"大門", {IDC_DICT_SURU_NOUN, IDC_DICT_ADJECTIVAL_NOUN}, -1, "大門", "T0ﾀﾞｲﾓﾝ"},
        {"大門", {IDC_DICT_ADJECTIVE}, -1, "大門", "H0ﾀﾞｲﾓﾝ"},
        {"大門", {IDC_DICT_OTHER}, -1, "大門", "B0ﾀﾞｲﾓﾝ"},
        {"大門", {IDC_DICT_UNKNOWN}, -1, "大門", "@0ﾀﾞｲﾓﾝ"},
        {"大門", {IDC_DICT_COUNTER_BEFORE, IDC_DICT_FLAT}, -1, "#大門", "B0ﾀﾞｲﾓﾝ"},
        {"大門", {IDC_DICT_COUNTER_BEFORE, IDC_DICT_READ_AFTER}, 16, "#大門", "AGﾀﾞｲﾓﾝ"},
        {"大門", {IDC_DICT_COUNTER_AFTER}, 5, "$大門", "@5ﾀﾞｲﾓﾝ"},
    };
    for (int conjugation = 1; conjugation <= 12; ++conjugation) {
        const char kinds[] = "0123456789ABC";
        // Static and sized once, because the cases keep pointers into these strings; a vector that
        // grew could move them. Conjugation 10, for example, gives "AA" and the kana.
        static std::vector<std::string> entries(13);
        entries[static_cast<size_t>(conjugation)] = std::string("A") + kinds[conjugation] + "ﾀﾞｲﾓﾝ";
        cases.push_back({"大門", {IDC_DICT_VERB, IDC_DICT_CONJUGATION_FIRST + conjugation - 1}, -1, "大門",
                         entries[static_cast<size_t>(conjugation)].c_str()});
    }
    // Each of the four join kinds is tried as a prefix, stored with "!" before the headword, and
    // as a suffix, stored with "@".
    for (int join = 0; join <= 3; ++join) {
        static const char* entries[] = {"@0ﾀﾞｲﾓﾝ", "@1ﾀﾞｲﾓﾝ", "@2ﾀﾞｲﾓﾝ", "@3ﾀﾞｲﾓﾝ"};
        cases.push_back({"大門", {IDC_DICT_PREFIX, IDC_DICT_JOIN_FIRST + join}, -1, "!大門", entries[join]});
        cases.push_back({"大門", {IDC_DICT_SUFFIX, IDC_DICT_JOIN_FIRST + join}, -1, "@大門", entries[join]});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.entry);
        std::vector<int> shown;
        // Starts at -2, which is neither a row nor the -1 for no selection, so an action that
        // never ran cannot pass.
        int shownRow = -2;
        Edit(c.word, [&](Page& page) {
            page.SetText(IDC_DICT_READING, "ﾀﾞｲﾓﾝ");
            for (const int id : c.clicks) page.Click(id);
            if (c.row >= 0) page.SelectRow(c.row);
            page.Click(IDC_DICT_LEARN);
            // The repeated look-up after the learn shows the word as stored.
            shown = page.CheckedBoxes();
            shownRow = page.Row();
            // The word was typed without a marker; the look-up after the learn puts the stored
            // key, marker included, into the field.
            EXPECT_EQ(page.Text(IDC_DICT_WORD), Sjis(c.key));
            EXPECT_EQ(page.Text(IDC_DICT_CANDIDATE), "1/1");
            EXPECT_TRUE(page.Enabled(IDC_DICT_DELETE));
        });
        EXPECT_EQ(Boxes(), std::vector<std::string>{});
        // A successful learn is only spoken. It shows no message box.
        EXPECT_EQ(Spoken(), std::vector<std::string>{"ｶﾞｸｼｭｰ ｼﾏ^ｼﾀ"});
        EXPECT_EQ(EntryOf(kMainUserDict, c.key), std::optional<std::string>(Sjis(c.entry)));
        EXPECT_EQ(Vc2Faults(), std::vector<std::string>{});
        // Holds only because each case lists its clicks in rising id order, the order CheckedBoxes
        // uses.
        EXPECT_EQ(shown, c.clicks);
        EXPECT_EQ(shownRow, c.row);

        // Looked up from its typed form, then deleted.
        Edit(c.key, [&](Page& page) {
            // Only the class boxes are clicked before the search. The radios are left out on
            // purpose, so finding them checked shows that they were read back from the entry.
            for (const int id : c.clicks)
                if (id < IDC_DICT_CONJUGATION_FIRST) page.Click(id);
            page.Click(IDC_DICT_SEARCH);
            EXPECT_EQ(page.CheckedBoxes(), c.clicks);
            EXPECT_EQ(page.Text(IDC_DICT_READING), Sjis("ﾀﾞｲﾓﾝ"));
            page.Click(IDC_DICT_DELETE);
        });
        EXPECT_EQ(Boxes(), std::vector<std::string>{"削除: 削除してよろしいですか"});
        // The search speaks the reading it found, then come the question and the confirmation.
        EXPECT_EQ(Spoken(), (std::vector<std::string>{"ﾀﾞｲﾓﾝ", "ｻ^ｸｼﾞｮｼﾃ ﾖﾛｼ^ｰﾃﾞｽｶ?", "ｻ^ｸｼﾞｮ ｼﾏ^ｼﾀ"}));
        EXPECT_EQ(EntryOf(kMainUserDict, c.key), std::nullopt);
        // The file must still pass its check after the word has been taken out again.
        EXPECT_EQ(Vc2Faults(), std::vector<std::string>{});
    }
}

TEST_F(DictEditorTest, LearningOnTheBasicDictionaryGoesToTheMainUserDictionary)
{
    Edit("東京", [&](Page& page) {
        page.Click(IDC_DICT_SEARCH);  // found in the basic dictionary, which is selected
        EXPECT_EQ(page.SelectedDict(), kBasicDict);
        EXPECT_FALSE(page.Enabled(IDC_DICT_DELETE));
        // As the basic dictionary holds it: learned already, nothing written.
        page.Click(IDC_DICT_LEARN);
        EXPECT_EQ(page.SelectedDict(), kBasicDict);
        // The new reading spells its long vowels with ｳ where the stored one has ｰ. It counts as
        // different, so this time the word is written.
        page.SetText(IDC_DICT_READING, "ﾄｳｷｮｳ");
        page.Click(IDC_DICT_LEARN);
        EXPECT_EQ(page.SelectedDict(), kMainUserDict);
    });
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
    // The confirmation is spoken for both learns, also for the first one, which had nothing to
    // write.
    EXPECT_EQ(Spoken(), (std::vector<std::string>{"ﾄｰｷｮｰ", "ｶﾞｸｼｭｰ ｼﾏ^ｼﾀ", "ｶﾞｸｼｭｰ ｼﾏ^ｼﾀ"}));
    EXPECT_EQ(EntryOf(kMainUserDict, "東京"), std::optional<std::string>(Sjis("`1ﾄｳｷｮｳ")));
    // The basic dictionary keeps its own reading; the learned one stands beside it in the user
    // dictionary, with the class the search had checked.
    EXPECT_EQ(EntryOf(kBasicDict, "東京"), std::optional<std::string>(Sjis("`1ﾄｰｷｮｰ")));
}

TEST_F(DictEditorTest, ARomajiReadingIsLearnedAndReadByTheConversion)
{
    Edit("朝比奈", [&](Page& page) {
        page.SetText(IDC_DICT_READING, "asahina");
        page.Click(IDC_DICT_PROPER_NOUN);
        page.Click(IDC_DICT_LEARN);
        // The field itself changes to half-width kana, so the user sees what was stored.
        EXPECT_EQ(page.Text(IDC_DICT_READING), Sjis("ｱｻﾋﾅ"));
    });
    EXPECT_EQ(EntryOf(kMainUserDict, "朝比奈"), std::optional<std::string>(Sjis("`1ｱｻﾋﾅ")));
    // The conversion VMConvert runs, chunk by chunk.
    const std::string text = Sjis("朝比奈");
    std::string out;
    // The return value is the number of bytes used: the three characters, six bytes in CP932, must
    // be taken as one chunk.
    ASSERT_EQ(ConvertChunk(text.c_str(), static_cast<int>(text.size()), out), static_cast<int>(text.size()));
    std::string plain;
    for (const char c : out)
        if (static_cast<unsigned char>(c) >= 0xA6 && static_cast<unsigned char>(c) <= 0xDF) plain += c;
    EXPECT_EQ(plain, Sjis("ｱｻﾋﾅ")) << platform::Cp932ToUtf8(out);
}

TEST_F(DictEditorTest, AStoreHeldElsewhereMakesTheLearnFailAndSaySo)
{
    // The word does not fit its block: the split needs the store alone, and a child holds it.
    std::vector<std::pair<std::string, std::string>> words;
    // Each line takes 5 + 1 + 27 + 1 = 34 bytes, so 60 of them fill 2,040 of the block's 2,047
    // bytes. Seven are left, far fewer than the new word needs.
    for (int i = 0; i < 60; ++i) words.push_back({Sjis("語") + std::to_string(100 + i), Sjis("`0") + std::string(25, '\xB1')});
    // SetUp opened the store. It has to be closed before the file is replaced and before the child
    // can be the first to open it.
    Store().CloseAll();
    WriteImage(m_user.File("VC2.DIC"), UserImageOfBlocks({words}));
    const auto child = ChildHoldingTheStore();
    ASSERT_TRUE(child);
    const std::string before = kelm::testing::ReadFileBytes(m_user.File("VC2.DIC"));
    Edit("語１３０", [&](Page& page) {
        page.SetText(IDC_DICT_READING, std::string(60, 'a'));
        page.Click(IDC_DICT_NOUN);
        page.Click(IDC_DICT_LEARN);
    });
    child->Kill();
    std::vector<std::string> boxes = Boxes();
    // Stops here if no box came, because back() on an empty vector is undefined.
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), "学習: 学習できませんでした");
    EXPECT_EQ(Spoken().back(), "ｶﾞｸｼｭｰ ﾃﾞｷﾏｾ^ﾝﾃﾞｼﾀ");
    // The failed learn must leave the file as it was, byte for byte.
    EXPECT_EQ(kelm::testing::ReadFileBytes(m_user.File("VC2.DIC")), before);
}

TEST_F(DictEditorTest, CandidatesBrowsingAndTheEndsOfTheDictionary)
{
    Edit("橋", [&](Page& page) {
        EXPECT_EQ(page.SelectedDict(), kMainUserDict);
        page.Click(IDC_DICT_SEARCH);
        EXPECT_TRUE(page.Enabled(IDC_DICT_NEXT));
        EXPECT_EQ(page.Text(IDC_DICT_CANDIDATE), "1/2");
        EXPECT_EQ(page.Text(IDC_DICT_READING), Sjis("ﾊｼ^"));
        page.Click(IDC_DICT_NEXT);
        EXPECT_EQ(page.Text(IDC_DICT_CANDIDATE), "2/2");
        EXPECT_EQ(page.Text(IDC_DICT_READING), Sjis("ﾊ^ｼ"));
        // 橋 < 端 < 箸 in the dictionary's order (CP932 bytes): down to the last, and no further.
        page.Step(true);
        EXPECT_EQ(page.Text(IDC_DICT_WORD), Sjis("端"));
        // 端 has a single reading, so there is no next candidate to offer.
        EXPECT_FALSE(page.Enabled(IDC_DICT_NEXT));
        page.Step(true);
        // The step before this one reached 箸, the last word; this one has nowhere to go and must
        // leave the page as it is.
        page.Step(true);
        EXPECT_EQ(page.Text(IDC_DICT_WORD), Sjis("箸"));
        page.Step(false);
        page.Step(false);
        // Two steps lead back over 端 to 橋. The third runs against the start of the dictionary and
        // changes nothing.
        page.Step(false);
        EXPECT_EQ(page.Text(IDC_DICT_WORD), Sjis("橋"));
        EXPECT_EQ(page.Text(IDC_DICT_CANDIDATE), "1/2");
        page.SetText(IDC_DICT_WORD, "無い語");
        page.Click(IDC_DICT_SEARCH);
        EXPECT_FALSE(page.Enabled(IDC_DICT_NEXT));
        EXPECT_EQ(page.Text(IDC_DICT_READING), "");
        page.SetText(IDC_DICT_WORD, "");
        EXPECT_FALSE(page.Enabled(IDC_DICT_SEARCH));
        EXPECT_FALSE(page.Enabled(IDC_DICT_LEARN));
    });
    // Seven texts for nine actions: the steps beyond either end say nothing, and the last text is
    // the message for the word that was not found.
    EXPECT_EQ(Spoken(), (std::vector<std::string>{"ﾊｼ^", "ﾊ^ｼ", "ﾊｼ", "ﾊ^ｼ", "ﾊｼ", "ﾊｼ^", "ｼﾞ^ｼｮﾆ ｱﾘﾏｾ^ﾝ"}));
}

TEST_F(DictEditorTest, SpeakButtonsListAndTheDriversMessage)
{
    const std::string word = Sjis("橋です");
    std::string converted;
    // The conversion takes the text chunk by chunk, so the expected speech is put together from
    // all chunks. The check that bytes were used also keeps the loop from running forever.
    for (size_t at = 0; at < word.size();) {
        std::string reading;
        const int used = ConvertChunk(word.c_str() + at, static_cast<int>(word.size() - at), reading);
        ASSERT_GT(used, 0);
        at += static_cast<size_t>(used);
        converted += reading;
    }
    Edit("", [&](Page& page) {
        // A dictionary chosen with the headword empty shows its first headword, unspoken.
        SendMessageA(page.Item(IDC_DICT_LIST), LB_SETCURSEL, 2, 0);
        // Selecting a row by message sends no notice, so the change is reported to the page by
        // hand.
        SendMessageA(page.Window(), WM_COMMAND, MAKEWPARAM(IDC_DICT_LIST, LBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(page.Item(IDC_DICT_LIST)));
        EXPECT_EQ(page.Text(IDC_DICT_WORD), Sjis("％"));
        page.SetText(IDC_DICT_WORD, "橋です");
        page.SetText(IDC_DICT_READING, "ﾃｽﾄ ﾖﾐ");
        // Forgets the calls made while the page opened, so the list below starts at the speak
        // buttons.
        g_driver.calls.clear();
        page.Click(IDC_DICT_SPEAK_WORD);
        page.Click(IDC_DICT_SPEAK_READING);
        // The page answers this message by calling the driver's waveOutCallBack, which shows up in
        // the recorded calls.
        SendMessageA(page.Window(), 957, 0, 0);
    });
    EXPECT_EQ(platform::Cp932ToUtf8(converted).find("ﾊｼ"), 0u) << platform::Cp932ToUtf8(converted);
    std::string spokenWord;
    const std::vector<std::string> spoken = Spoken();
    ASSERT_GE(spoken.size(), 2u);
    // The page may speak the word in several pieces, so all texts but the last are joined before
    // comparing. Spoken returns UTF-8, hence the way back through Sjis.
    for (size_t i = 0; i + 1 < spoken.size(); ++i) spokenWord += Sjis(spoken[i]);
    EXPECT_EQ(spokenWord, converted);
    EXPECT_EQ(spoken.back(), "ﾃｽﾄ ﾖﾐ");
    // Each speech stops the one before; the page's port closes with it.
    EXPECT_EQ(g_driver.calls, (std::vector<std::string>{"VMStop 5", "VMStop 5", "WaveOutCallBack", "VMStop 5", "VMCloseA 5"}));
}

TEST_F(DictEditorTest, DeletingOneReadingKeepsTheOtherAndNoKeepsBoth)
{
    g_answer = IDNO;
    Edit("橋", [&](Page& page) {
        page.Click(IDC_DICT_SEARCH);
        page.Click(IDC_DICT_DELETE);
    });
    EXPECT_EQ(Boxes(), std::vector<std::string>{"削除: 削除してよろしいですか"});
    EXPECT_EQ(EntryOf(kMainUserDict, "橋"), std::optional<std::string>(Sjis("`0ﾊｼ^|`0ﾊ^ｼ")));
    g_answer = IDYES;
    Edit("橋", [&](Page& page) {
        page.Click(IDC_DICT_SEARCH);
        // Moves to the second candidate, so the delete takes ﾊ^ｼ and must leave ﾊｼ^.
        page.Click(IDC_DICT_NEXT);
        page.Click(IDC_DICT_DELETE);
        EXPECT_EQ(page.Text(IDC_DICT_CANDIDATE), "1/1");  // shown anew with what is left
        EXPECT_FALSE(page.Enabled(IDC_DICT_NEXT));
    });
    EXPECT_EQ(EntryOf(kMainUserDict, "橋"), std::optional<std::string>(Sjis("`0ﾊｼ^")));
    EXPECT_EQ(Vc2Faults(), std::vector<std::string>{});
}

TEST_F(DictEditorTest, BoxesEnableEachOtherAsTheirClassesAllow)
{
    Edit("", [&](Page& page) {
        // A noun shuts out the proper noun and the range from prefix to unknown, but it may be
        // combined with a verb.
        page.Click(IDC_DICT_NOUN);
        EXPECT_FALSE(page.Enabled(IDC_DICT_PROPER_NOUN));
        for (int id = IDC_DICT_PREFIX; id <= IDC_DICT_UNKNOWN; ++id) EXPECT_FALSE(page.Enabled(id)) << id;
        EXPECT_TRUE(page.Enabled(IDC_DICT_VERB));
        page.Click(IDC_DICT_VERB);
        EXPECT_TRUE(page.Enabled(IDC_DICT_CONJUGATION_FIRST));
        page.Click(IDC_DICT_CONJUGATION_FIRST + 3);
        page.Click(IDC_DICT_VERB);  // unchecked: its radios cleared and disabled
        EXPECT_FALSE(page.Checked(IDC_DICT_CONJUGATION_FIRST + 3));
        EXPECT_FALSE(page.Enabled(IDC_DICT_CONJUGATION_FIRST));
        // This second click unchecks the noun, and with no class chosen every box is available
        // again.
        page.Click(IDC_DICT_NOUN);
        for (int id = IDC_DICT_NOUN; id <= IDC_DICT_UNKNOWN; ++id) EXPECT_TRUE(page.Enabled(id)) << id;
        // The counter class stands alone: it disables every other class box and opens the row
        // list, but not the flat radio.
        page.Click(IDC_DICT_COUNTER_AFTER);
        for (int id = IDC_DICT_NOUN; id <= IDC_DICT_UNKNOWN; ++id)
            EXPECT_EQ(page.Enabled(id), id == IDC_DICT_COUNTER_AFTER) << id;
        EXPECT_TRUE(page.Enabled(IDC_DICT_COUNTER_ROW));
        EXPECT_FALSE(page.Enabled(IDC_DICT_FLAT));
        page.Click(IDC_DICT_COUNTER_AFTER);
        EXPECT_FALSE(page.Enabled(IDC_DICT_COUNTER_ROW));
        page.Click(IDC_DICT_SUFFIX);
        EXPECT_TRUE(page.Enabled(IDC_DICT_JOIN_FIRST));
    });
}

TEST_F(DictEditorTest, InputMethodModesFollowTheFieldAndComeBackAtClose)
{
    DWORD before = 0;
    DWORD word = 0;
    DWORD reading = 0;
    bool openInWord = false;
    Edit("", [&](Page& page) {
        const HIMC context = ImmGetContext(page.Window());
        // Read before either field is given the focus, as the mode that must be back once the page
        // has closed.
        ImmGetConversionStatus(context, &before, nullptr);
        SetFocus(page.Item(IDC_DICT_WORD));
        openInWord = ImmGetOpenStatus(context) != FALSE;
        ImmGetConversionStatus(context, &word, nullptr);
        SetFocus(page.Item(IDC_DICT_READING));
        ImmGetConversionStatus(context, &reading, nullptr);
        ImmReleaseContext(page.Window(), context);
    });
    EXPECT_TRUE(openInWord);
    // Only these four bits are compared; others may vary. The headword wants full-width hiragana,
    // the reading half-width katakana, both typed as romaji.
    EXPECT_EQ(word & (IME_CMODE_NATIVE | IME_CMODE_KATAKANA | IME_CMODE_FULLSHAPE | IME_CMODE_ROMAN),
              IME_CMODE_NATIVE | IME_CMODE_FULLSHAPE | IME_CMODE_ROMAN);
    EXPECT_EQ(reading & (IME_CMODE_NATIVE | IME_CMODE_KATAKANA | IME_CMODE_FULLSHAPE | IME_CMODE_ROMAN),
              IME_CMODE_NATIVE | IME_CMODE_KATAKANA | IME_CMODE_ROMAN);
    // The page is gone by now, so a throwaway window gives access to the input context, which
    // windows of one thread share by default.
    const HWND any = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    const HIMC context = ImmGetContext(any);
    DWORD after = 0;
    ImmGetConversionStatus(context, &after, nullptr);
    EXPECT_EQ(after, before);
    EXPECT_FALSE(ImmGetOpenStatus(context));
    ImmReleaseContext(any, context);
    DestroyWindow(any);
    // The page's own port, opened with the page and closed with it.
    EXPECT_EQ(g_driver.calls.front(), "VMOpen 0");
    EXPECT_EQ(g_driver.calls.back(), "VMCloseA 5");
}

/// The positions a progress bar is set to, through its window procedure.
std::vector<int> g_positions;
// The bar's own procedure, kept so that the recorder can pass messages on and the test can put it
// back.
WNDPROC g_progressProcedure = nullptr;
LRESULT CALLBACK RecordProgress(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == PBM_SETPOS) g_positions.push_back(static_cast<int>(wParam));
    // Every message still reaches the bar, which goes on working while it is watched.
    return CallWindowProcA(g_progressProcedure, window, message, wParam, lParam);
}

TEST_F(DictEditorTest, ADictionaryBecomesATextFileWithItsProgressAndIsListed)
{
    Store().CloseAll();
    // One word to a block gives three blocks, and so three progress steps whose numbers can be
    // foretold.
    WriteImage(m_user.File("VC2.DIC"), UserImageOfBlocks({{{"A", "`0\xB1"}}, {{"B", "`0\xB2"}}, {{"C", "`0\xB3"}}}));
    // Both files are texts, but only the one that starts with the dictionary header may be listed.
    // Its capital extension must not keep it out.
    kelm::testing::WriteFileBytes(m_user.File("other.TXT"), std::string(kDictTextHeader) + "\n");
    kelm::testing::WriteFileBytes(m_user.File("plain.txt"), "no header\n");
    ASSERT_EQ(Open(), kDictOpened);
    const std::string text = m_user.File("words.txt");
    AnswerSave("テキストファイルへの書き込み", text);
    Convert([&](HWND page) {
        EXPECT_EQ(ListRows(page, IDC_CONVERT_DICT_LIST), (std::vector<std::string>{"VC2.DIC", "KIGOU.DIC"}));
        EXPECT_EQ(ListRows(page, IDC_CONVERT_TEXT_LIST), std::vector<std::string>{"other.TXT"});
        const HWND bar = GetDlgItem(page, IDC_DICT_TO_TEXT_PROGRESS);
        g_positions.clear();
        g_progressProcedure = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordProgress)));
        Press(page, IDC_DICT_TO_TEXT);
        // The original procedure is restored while the bar still exists, before the sheet closes.
        SetWindowLongPtrA(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_progressProcedure));
        // The new file appears in the list without the editor being opened again.
        EXPECT_EQ(ListRows(page, IDC_CONVERT_TEXT_LIST), (std::vector<std::string>{"other.TXT", "words.txt"}));
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, IDC_TEXT_TO_DICT)));
    });
    // The reset, then block by block of three, then the end.
    EXPECT_EQ(g_positions, (std::vector<int>{0, 0, 33, 66, 100}));
    EXPECT_EQ(Boxes(), std::vector<std::string>{"ユーザ辞書の変換: テキストファイルを作成しました。"});
    EXPECT_EQ(kelm::testing::ReadFileBytes(text), TextOf({"A `0\xB1", "B `0\xB2", "C `0\xB3"}));

    // Written again: the overwrite question, answered No, leaves the file.
    g_answer = IDNO;
    // The content is replaced by a short marker, so that any write to the file would show.
    kelm::testing::WriteFileBytes(text, "kept");
    AnswerSave("テキストファイルへの書き込み", text);
    Convert([&](HWND page) { Press(page, IDC_DICT_TO_TEXT); });
    ASSERT_EQ(g_boxes.size(), 1u);
    // The second button, No, is the default, so pressing Enter does not overwrite. This is checked
    // before Boxes empties the list.
    EXPECT_EQ(g_boxes[0].type, static_cast<UINT>(MB_YESNO | MB_DEFBUTTON2));
    EXPECT_EQ(Boxes(), std::vector<std::string>{"ユーザ辞書の変換: テキストファイルがすでに存在しますが、上書きしてよろしいですか？"});
    EXPECT_EQ(kelm::testing::ReadFileBytes(text), "kept");
}

TEST_F(DictEditorTest, ATextFileBecomesTheDictionaryOnlyWhenAskedAndTheStoreOpensAgain)
{
    Store().CloseAll();
    kelm::testing::WriteFileBytes(m_user.File("words.txt"), TextOf({Sjis("新語 `0ｼﾝｺﾞ"), Sjis("橋 `0ﾌﾞﾘｯｼﾞ")}));
    ASSERT_EQ(Open(), kDictOpened);
    ASSERT_EQ(Open(), kDictAlreadyOpen);  // two opens of this process, as a program and its editor hold
    const std::string vc2 = m_user.File("VC2.DIC");
    const std::string before = kelm::testing::ReadFileBytes(vc2);
    g_answer = IDNO;
    // The name given is that of the existing dictionary, which is what brings up the overwrite
    // question.
    AnswerSave("ユーザ辞書ファイルへの書き込み", vc2);
    Convert([&](HWND page) {
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, IDC_TEXT_TO_DICT)));
        Press(page, IDC_TEXT_TO_DICT);
    });
    EXPECT_EQ(Boxes(), std::vector<std::string>{"ユーザ辞書の変換: 辞書ファイルがすでに存在しますが、上書きしてよろしいですか？"});
    EXPECT_TRUE(kelm::testing::ReadFileBytes(vc2) == before);
    // Answering No must leave both opens in place.
    EXPECT_EQ(Store().OpenCount(), 2);
    EXPECT_EQ(EntryOf(kMainUserDict, "橋"), std::optional<std::string>(Sjis("`0ﾊｼ^|`0ﾊ^ｼ")));

    g_answer = IDYES;
    AnswerSave("ユーザ辞書ファイルへの書き込み", vc2);
    Convert([&](HWND page) { Press(page, IDC_TEXT_TO_DICT); });
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"ユーザ辞書の変換: 辞書ファイルがすでに存在しますが、上書きしてよろしいですか？",
                                                 "ユーザ辞書の変換: 辞書ファイルを作成しました。"}));
    // The conversion has to restore the number of opens it found, or the program's later close
    // would not match its open.
    EXPECT_EQ(Store().OpenCount(), 2);
    // Read through the store, so this also shows that the store now uses the new file and not the
    // old contents.
    EXPECT_EQ(EntryOf(kMainUserDict, "橋"), std::optional<std::string>(Sjis("`0ﾌﾞﾘｯｼﾞ")));
    EXPECT_EQ(EntryOf(kMainUserDict, "新語"), std::optional<std::string>(Sjis("`0ｼﾝｺﾞ")));
    EXPECT_EQ(Vc2Faults(), std::vector<std::string>{});
}

TEST_F(DictEditorTest, WithoutADictionaryTextTheTextButtonIsDisabled)
{
    // The extension alone is not enough: without the header line the file does not count as a
    // dictionary text.
    kelm::testing::WriteFileBytes(m_user.File("notes.txt"), "no header\n");
    Convert([&](HWND page) {
        EXPECT_EQ(ListRows(page, IDC_CONVERT_TEXT_LIST), std::vector<std::string>{});
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, IDC_TEXT_TO_DICT)));
    });
}

TEST_F(DictEditorTest, AnotherProgramHoldingTheStoreStopsATextConversion)
{
    // The child must be the first to open the store, so this process gives up the open made in
    // SetUp.
    Store().CloseAll();
    kelm::testing::WriteFileBytes(m_user.File("words.txt"), TextOf({Sjis("新語 `0ｼﾝｺﾞ")}));
    const auto child = ChildHoldingTheStore();
    ASSERT_TRUE(child);
    const std::string before = kelm::testing::ReadFileBytes(m_user.File("VC2.DIC"));
    Convert([&](HWND page) { Press(page, IDC_TEXT_TO_DICT); });  // no save dialog comes
    // The child is kept until the editor has closed, so the store was in use during the whole
    // attempt.
    child->Kill();
    EXPECT_EQ(Boxes(), std::vector<std::string>{"ユーザ辞書の変換: 他のプログラムで使用中です。"});
    EXPECT_TRUE(kelm::testing::ReadFileBytes(m_user.File("VC2.DIC")) == before);
    // The refusal leaves this process's own open, made after the child's, as it was.
    EXPECT_EQ(Store().OpenCount(), 1);
}

}  // namespace
}  // namespace kelm::speech::dicttest
