// The hook library installed for all threads over windows of the test, driven by the
// scripted input method and injected keys; a report window captures what it is sent.
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "imeaid/hooks/ImeReports.h"
#include "imeaid/hooks/ortdll.h"
#include "platform/CodePage.h"
#include "platform/ui/ImeScript.h"
#include "platform/ui/tests/UiTestSupport.h"
#if KELM_HAVE_ANTHY
#include "platform/ui/anthy/AnthyIme.h"
#endif

using kelm::imeaid::Report;
using kelm::platform::Cp932ToUtf8;
using kelm::platform::Utf8ToCp932;
using kelm::ui::ImeScript;

namespace {

/// A report as captured: its code, its text in UTF-8 and the source window.
struct Heard {
    DWORD code;
    std::string text;
    bool operator==(const Heard&) const = default;
};
using HeardList = std::vector<Heard>;

void PrintTo(const Heard& heard, std::ostream* out) { *out << heard.code << " \"" << heard.text << "\""; }

/// What a report window got: the reports with their raw bytes and sources.
struct Captured {
    std::vector<std::string> raw;  // CP932 bytes as sent
    HeardList heard;
    std::vector<HWND> sources;
    std::function<void(HWND)> onReport;  // run after each report (a test's mischief)
};

LRESULT CALLBACK SinkProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* captured = reinterpret_cast<Captured*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (message == WM_COPYDATA && captured) {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        std::string bytes(static_cast<const char*>(data->lpData), data->cbData);
        captured->heard.push_back({static_cast<DWORD>(data->dwData), Cp932ToUtf8(bytes)});
        captured->raw.push_back(std::move(bytes));
        captured->sources.push_back(reinterpret_cast<HWND>(wParam));
        if (captured->onReport) captured->onReport(window);
        return TRUE;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND MakeSink(Captured& captured)
{
    static const bool registered = [] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = &SinkProc;
        windowClass.lpszClassName = "KelmReportSink";
        return RegisterClassA(&windowClass) != 0;
    }();
    EXPECT_TRUE(registered);
    const HWND sink = CreateWindowExA(0, "KelmReportSink", "", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                      nullptr);
    SetWindowLongPtrA(sink, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&captured));
    return sink;
}

/// The three hooks for all threads, as the reading control installs them.
class InstalledHooks {
public:
    InstalledHooks()
        : m_callWindow(SetWindowsHookExA(WH_CALLWNDPROC, &ImeCallWndProc, nullptr, 0)),
          m_keyboard(SetWindowsHookExA(WH_KEYBOARD, &ImeKeyboardProc, nullptr, 0)),
          m_getMessage(SetWindowsHookExA(WH_GETMESSAGE, &ImeGetMessageProc, nullptr, 0))
    {
        EXPECT_NE(m_callWindow, nullptr);
        EXPECT_NE(m_keyboard, nullptr);
        EXPECT_NE(m_getMessage, nullptr);
        SetHookHandles(m_callWindow, m_keyboard, m_getMessage);
    }
    ~InstalledHooks()
    {
        UnhookWindowsHookEx(m_callWindow);
        UnhookWindowsHookEx(m_keyboard);
        UnhookWindowsHookEx(m_getMessage);
    }

private:
    HHOOK m_callWindow, m_keyboard, m_getMessage;
};

class ImeReportsTest : public kelm::uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        m_typed = kelm::uitest::MakeWindow("typed", WS_OVERLAPPED | WS_VISIBLE);
        SetForegroundWindow(m_typed);
        SetFocus(m_typed);
        const HIMC context = ImmGetContext(m_typed);
        ImmSetOpenStatus(context, FALSE);
        ImmSetConversionStatus(context, IME_CMODE_NATIVE | IME_CMODE_FULLSHAPE | IME_CMODE_ROMAN, IME_SMODE_PHRASEPREDICT);
        ImmReleaseContext(m_typed, context);
        m_sink = MakeSink(m_captured);
        EXPECT_EQ(SetImeWindowHandle(m_sink), m_sink);
    }
    void TearDown() override
    {
        DestroyWindow(m_sink);
        SetImeWindowHandle(nullptr);
        UiTest::TearDown();
    }
    HeardList Take() { return std::exchange(m_captured.heard, {}); }

    InstalledHooks m_hooks;
    HWND m_typed = nullptr;
    HWND m_sink = nullptr;
    Captured m_captured;
};

const std::vector<BYTE> kNoAttributes;

struct Case {
    const char* name;
    std::function<void(ImeScript&, HWND)> act;
    HeardList expected;
};

void SetModes(HWND window, DWORD conversion, DWORD sentence, bool open = true)
{
    const HIMC context = ImmGetContext(window);
    ImmSetConversionStatus(context, conversion, sentence);
    ImmSetOpenStatus(context, open);
    ImmReleaseContext(window, context);
}

TEST_F(ImeReportsTest, EachMessageAndFlagCaseReportsItsSequenceOfTexts)
{
    constexpr DWORD kNative = IME_CMODE_NATIVE | IME_CMODE_FULLSHAPE;
    constexpr LPARAM kComp = GCS_COMPSTR | GCS_COMPATTR;
    const auto sjis = [](const char* utf8) { return Utf8ToCp932(utf8); };
    const std::vector<Case> cases = {
        {"flags 0", [&](ImeScript& ime, HWND) { ime.Compose(sjis("かな"), {0, 0, 0, 0}, "", 0); }, {{1002, ""}}},
        {"a result", [&](ImeScript& ime, HWND) { ime.Compose("", {}, sjis("漢字"), GCS_RESULTSTR); },
         {{1003, "漢字"}, {1002, ""}, {1006, ""}}},
        {"result and a new composition",
         [&](ImeScript& ime, HWND) { ime.Compose(sjis("に"), {0, 0}, sjis("漢字"), GCS_RESULTSTR | kComp); },
         {{1003, "漢字"}, {1002, ""}, {1006, ""}, {1002, "に"}, {1006, ""}}},
        {"input bytes (0)", [&](ImeScript& ime, HWND) { ime.Compose(sjis("かんじ"), std::vector<BYTE>(6, 0), "", kComp); },
         {{1002, "かんじ"}, {1006, ""}}},
        {"target converted (1)",
         [&](ImeScript& ime, HWND) { ime.Compose(sjis("漢字を"), {1, 1, 1, 1, 2, 2}, "", kComp); },
         {{1002, "漢字を"}, {1006, "漢字"}}},
        {"converted (2) and target not converted (3)",
         [&](ImeScript& ime, HWND) { ime.Compose(sjis("漢字を"), {2, 2, 2, 2, 3, 3}, "", kComp); },
         {{1002, "漢字を"}, {1006, ""}}},
        {"a target between others",
         [&](ImeScript& ime, HWND) { ime.Compose(sjis("今日は晴れ"), {2, 2, 1, 1, 0, 0, 3, 3, 2, 2}, "", kComp); },
         {{1002, "今日は晴れ"}, {1006, "日"}}},
        {"attributes shorter than the string read as input",
         [&](ImeScript& ime, HWND) { ime.Compose(sjis("かなa"), {1, 1}, "", kComp); },
         {{1002, "かなa"}, {1006, "か"}}},
        {"attributes not flagged are not read",
         [&](ImeScript& ime, HWND) { ime.Compose(sjis("漢字"), {1, 1, 1, 1}, "", GCS_COMPSTR); },
         {{1002, "漢字"}, {1006, ""}}},
        {"typing, converting, moving the target, committing",
         [&](ImeScript& ime, HWND) {
             ime.Type(sjis("き"));
             ime.Type(sjis("ょう"));
             ime.Convert({sjis("今日"), sjis("は")});
             ime.MoveTarget(1);
             ime.Commit();
         },
         {{1002, "き"}, {1006, ""}, {1002, "きょう"}, {1006, ""}, {1002, "今日は"}, {1006, "今日"},
          {1002, "今日は"}, {1006, "は"}, {1003, "今日は"}, {1002, ""}, {1006, ""}, {1003, "今日は"}, {1006, ""},
          {1002, ""}}},
        {"cancel", [&](ImeScript& ime, HWND) { ime.Type(sjis("か")); ime.Cancel(); },
         {{1002, "か"}, {1006, ""}, {1002, ""}}},
        {"open, phrase conversion, symbols",
         [&](ImeScript& ime, HWND window) {
             SetModes(window, kNative | IME_CMODE_SYMBOL, IME_SMODE_PHRASEPREDICT, false);
             ime.Open();
         },
         {{1005, "連文節変換"}, {1004, "全角ひらがな"}, {1005, ""}, {1004, "記号"}}},
        {"open, no conversion",
         [&](ImeScript& ime, HWND window) {
             SetModes(window, IME_CMODE_NATIVE | IME_CMODE_NOCONVERSION, IME_SMODE_NONE, false);
             ime.Open();
         },
         {{1005, "無変換"}, {1004, "半角"}, {1005, ""}, {1005, ""}, {1004, "半角"}}},
        {"close", [&](ImeScript& ime, HWND) { ime.Open(); Take(); ime.Close(); },
         {{1004, "直接入力モード"}, {1005, ""}}},
        {"focus", [&](ImeScript&, HWND window) { SetFocus(nullptr); SetFocus(window); },
         {{1004, "直接入力モード"}, {1005, ""}}},
        {"conversion mode: katakana, plural clause",
         [&](ImeScript& ime, HWND) { ime.SetModes(kNative | IME_CMODE_KATAKANA, IME_SMODE_PLAURALCLAUSE); },
         {{1005, "複合語変換"}, {1004, "全角カタカナ"}, {1005, "複合語変換"}, {1004, "全角カタカナ"}}},
        {"sentence mode: single kanji, half-width alphanumeric",
         [&](ImeScript& ime, HWND window) {
             SetModes(window, 0, IME_SMODE_PHRASEPREDICT);
             ime.SetModes(0, IME_SMODE_SINGLECONVERT);
         },
         {{1005, "単漢字変換"}, {1004, "半角英数"}}},
        {"automatic, half-width katakana",
         [&](ImeScript& ime, HWND) { ime.SetModes(IME_CMODE_NATIVE | IME_CMODE_KATAKANA, IME_SMODE_AUTOMATIC); },
         {{1005, "自動変換"}, {1004, "半角カタカナ"}, {1005, "自動変換"}, {1004, "半角カタカナ"}}},
        {"no sentence mode fixes the input",
         [&](ImeScript& ime, HWND window) {
             SetModes(window, kNative, IME_SMODE_PHRASEPREDICT);
             ime.SetModes(kNative, IME_SMODE_NONE);
         },
         {{1005, "無変換"}, {1004, "全角ひらがな固定"}}},
        {"an unknown sentence mode in hexadecimal",
         [&](ImeScript& ime, HWND window) {
             SetModes(window, kNative, IME_SMODE_PHRASEPREDICT);
             ime.SetModes(kNative, 0x1A);
         },
         {{1005, "1a"}, {1004, "全角ひらがな"}}},
        {"guideline with character codes",
         [&](ImeScript& ime, HWND window) {
             SetModes(window, kNative | IME_CMODE_CHARCODE, IME_SMODE_PHRASEPREDICT);
             ime.Guideline();
         },
         {{1005, ""}, {1004, "コード"}}},
        {"guideline in a plain mode", [&](ImeScript& ime, HWND) { ime.Guideline(); }, {}},
        {"another notification", [&](ImeScript&, HWND window) { SendMessageA(window, WM_IME_NOTIFY, 0x0003, 0); }, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        SetModes(m_typed, kNative | IME_CMODE_ROMAN, IME_SMODE_PHRASEPREDICT, false);
        {
            ImeScript ime(m_typed);
            Take();
            test.act(ime, m_typed);
            EXPECT_EQ(Take(), test.expected);
            ime.Cancel();
        }
        for (const HWND source : std::exchange(m_captured.sources, {})) EXPECT_EQ(source, m_typed);
        m_captured.raw.clear();
    }
    // The bytes themselves are CP932.
    ImeScript ime(m_typed);
    ime.Close();
    ASSERT_FALSE(m_captured.raw.empty());
    EXPECT_EQ(m_captured.raw.front(), "\x92\xbc\x90\xda\x93\xfc\x97\xcd\x83\x82\x81\x5b\x83\x68");
}

TEST_F(ImeReportsTest, KeysGoingDownAreReportedByNameOrByTheCharacterTheyType)
{
    struct Key {
        UINT key;
        UINT modifiers;
        HeardList expected;
    };
    std::vector<Key> keys = {
        {0x08, 0, {{1001, "バックスペース"}}}, {0x0D, 0, {{1001, "エンター"}}}, {0x1B, 0, {{1001, "ESCキー"}}},
        {0x1C, 0, {{1001, "変換キー"}}}, {0x1D, 0, {{1001, "無変換キー"}}}, {0x20, 0, {{1001, "スペース"}}},
        {0x23, 0, {{1001, "ヘルプキー"}}}, {0x24, 0, {{1001, "ホームキー"}}}, {0x25, 0, {{1001, "左矢印"}}},
        {0x26, 0, {{1001, "上矢印"}}}, {0x27, 0, {{1001, "右矢印"}}}, {0x28, 0, {{1001, "下矢印"}}},
        {0x2E, 0, {{1001, "デリート"}}}, {0xF0, 0, {{1001, "英数変換キー"}}},
        {0xF2, 0, {{1001, "カタカナ／ひらがな変換キー"}}}, {0xF3, 0, {{1001, "全角カナ／半角カナ変換キー"}}},
        {0xF4, 0, {{1001, "全角カナ／半角カナ変換キー"}}},
        // Produced characters of the Japanese 106-key layout; Shift itself types nothing.
        {'A', 0, {{1001, "a"}}}, {'A', kelm::ui::kShift, {{1001, ""}, {1001, "A"}}},
        {'2', kelm::ui::kShift, {{1001, ""}, {1001, "\""}}}, {VK_OEM_1, 0, {{1001, ":"}}},
        {VK_OEM_7, kelm::ui::kShift, {{1001, ""}, {1001, "~"}}}, {VK_OEM_102, kelm::ui::kShift, {{1001, ""}, {1001, "_"}}},
        {VK_OEM_3, 0, {{1001, "@"}}}, {'0', kelm::ui::kShift, {{1001, ""}, {1001, ""}}},
        {0xE9, 0, {{1001, ""}}},  // a key with neither name nor character
    };
    for (UINT f = 0; f < 12; ++f) keys.push_back({VK_F1 + f, 0, {{1001, "f" + std::to_string(f + 1) + "キー"}}});
    for (const Key& key : keys) {
        SCOPED_TRACE(key.key);
        Take();
        ASSERT_TRUE(kelm::ui::InjectKey(key.key, key.modifiers));
        kelm::uitest::PumpAll();
        EXPECT_EQ(Take(), key.expected);
        if (GetFocus() != m_typed) SetFocus(m_typed);  // F10 and Alt may have moved it
    }

    // With Kana Lock on, a key is reported by the half-width kana it types.
    ASSERT_TRUE(kelm::ui::InjectKey(VK_KANA));
    kelm::uitest::PumpAll();
    Take();
    ASSERT_TRUE(kelm::ui::InjectKey('Q'));
    ASSERT_TRUE(kelm::ui::InjectKey('3', kelm::ui::kShift));
    kelm::uitest::PumpAll();
    EXPECT_EQ(Take(), (HeardList{{1001, "ﾀ"}, {1001, ""}, {1001, "ｧ"}}));
    ASSERT_TRUE(kelm::ui::InjectKey(VK_KANA));
    kelm::uitest::PumpAll();
    Take();

    // A key an idle peek finds first is reported once, when it is taken.
    ASSERT_TRUE(kelm::ui::InjectKey('B', 0, {}, kelm::ui::KeyAction::Down));
    MSG peeked{};
    ASSERT_TRUE(PeekMessageA(&peeked, nullptr, 0, 0, PM_NOREMOVE));
    kelm::uitest::PumpAll();
    EXPECT_EQ(Take(), (HeardList{{1001, "b"}}));
    ASSERT_TRUE(kelm::ui::InjectKey('B', 0, {}, kelm::ui::KeyAction::Up));
    kelm::uitest::PumpAll();
}

TEST_F(ImeReportsTest, TextTheTerminalsInputMethodComposedIsReportedAsAResultWhileTheInputMethodIsOpen)
{
    const std::string kan = Utf8ToCp932("漢");
    const auto typedChars = [] {
        int chars = 0;
        for (const std::string& line : kelm::uitest::Log().Take()) chars += line == "typed:WM_CHAR" || line == "typed:0x102";
        return chars;
    };
    // Closed: the key and its characters only, as before.
    ASSERT_TRUE(kelm::ui::InjectKey(VK_PROCESSKEY, 0, kan));
    kelm::uitest::Log().Take();
    kelm::uitest::PumpAll();
    EXPECT_EQ(Take(), (HeardList{{1001, ""}}));
    EXPECT_EQ(typedChars(), 2) << "lead and trail byte";

    ImeScript ime(m_typed);
    ime.Open();
    Take();
    ASSERT_TRUE(kelm::ui::InjectKey(VK_PROCESSKEY, 0, kan));
    kelm::uitest::PumpAll();
    EXPECT_EQ(Take(), (HeardList{{1001, ""}, {1003, "漢"}, {1002, ""}, {1006, ""}, {1003, "漢"}, {1006, ""}, {1002, ""}}));
    EXPECT_EQ(typedChars(), 2) << "typed once, by the default handling of the result";
    ime.Close();
}

TEST_F(ImeReportsTest, LongStringsAreReportedCutToTheirFirst255BytesOnACharacterBoundary)
{
    const std::string a = Utf8ToCp932("あ");
    std::string kana127;
    for (int i = 0; i < 127; ++i) kana127 += a;
    struct Long {
        const char* name;
        std::string text;
        size_t expected;
    };
    const std::vector<Long> texts = {
        {"255 bytes", "x" + kana127, 255},
        {"256 bytes, a character across the limit", kana127 + a + "", 254},
        {"256 bytes, whole characters to the limit", "x" + kana127 + "y", 255},
        {"300 bytes", "x" + kana127 + kana127.substr(0, 44) + "y", 255},
    };
    ImeScript ime(m_typed);
    for (const Long& text : texts) {
        SCOPED_TRACE(text.name);
        ASSERT_GE(text.text.size(), 255u);
        m_captured.raw.clear();
        ime.Compose(text.text, std::vector<BYTE>(text.text.size(), ATTR_TARGET_CONVERTED), text.text,
                    GCS_RESULTSTR | GCS_COMPSTR | GCS_COMPATTR);
        ASSERT_EQ(m_captured.raw.size(), 5u);  // 1003, 1002 "", 1006 "", 1002, 1006
        for (const size_t at : {0u, 3u, 4u}) {
            const std::string& sent = m_captured.raw[at];
            EXPECT_EQ(sent.size(), text.expected);
            EXPECT_EQ(sent, text.text.substr(0, text.expected));
            bool whole = false;
            Cp932ToUtf8(sent, &whole);
            EXPECT_TRUE(whole) << "ends on a character boundary";
        }
        Take();
    }
}

TEST_F(ImeReportsTest, NothingIsSentWithoutALiveReportWindowAndMessagesStillPassOn)
{
    DestroyWindow(m_sink);  // the report window went: dropped, reported to nobody
    ImeScript ime(m_typed);
    kelm::uitest::Log().Take();
    ime.Open();
    ime.Type(Utf8ToCp932("か"));
    EXPECT_TRUE(Take().empty());
    const std::vector<std::string> reached = kelm::uitest::Log().Take();
    EXPECT_NE(std::find(reached.begin(), reached.end(), "typed:0x10F"), reached.end()) << "the window still got it";

    SetImeWindowHandle(nullptr);
    ime.Type(Utf8ToCp932("な"));
    EXPECT_TRUE(Take().empty());

    Captured second;
    const HWND sink = MakeSink(second);
    EXPECT_EQ(SetImeWindowHandle(sink), sink);
    ime.Type(Utf8ToCp932("に"));
    EXPECT_EQ(second.heard, (HeardList{{1002, "かなに"}, {1006, ""}}));

    // A report window that goes while a sequence is being reported gets nothing more.
    second.heard.clear();
    second.onReport = [](HWND window) { DestroyWindow(window); };
    ime.Commit();
    EXPECT_EQ(second.heard, (HeardList{{1003, "かなに"}}));
    EXPECT_FALSE(IsWindow(sink));

    // A negative code only passes on.
    SetImeWindowHandle(m_sink = MakeSink(m_captured));
    CWPSTRUCT sent{0, IMN_SETOPENSTATUS, WM_IME_NOTIFY, m_typed};
    ImeCallWndProc(-1, 1, reinterpret_cast<LPARAM>(&sent));
    MSG taken{m_typed, WM_IME_COMPOSITION, 0, 0, 0, {0, 0}};
    ImeGetMessageProc(-1, PM_REMOVE, reinterpret_cast<LPARAM>(&taken));
    ImeKeyboardProc(-1, VK_RETURN, 0);
    EXPECT_TRUE(Take().empty());
    ime.Cancel();
}

TEST_F(ImeReportsTest, AnthysPreeditSegmentsAndCommitAreReportedAsTheyHappen)
{
#if KELM_HAVE_ANTHY
    std::string why;
    if (!kelm::ui::AnthyIme::Available(&why)) GTEST_SKIP() << why;
    kelm::ui::AnthyIme ime(m_typed);
    ime.Script().Open();
    Take();
    ime.Keys("kannji");
    EXPECT_EQ(Take(), (HeardList{{1002, "か"}, {1006, ""}, {1002, "かん"}, {1006, ""}, {1002, "かんじ"}, {1006, ""}}));
    ime.Convert();
    HeardList heard = Take();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].code, 1002u);
    EXPECT_EQ(heard[1], (Heard{1006, Cp932ToUtf8(ime.CurrentSegment())})) << "the target is anthy's current segment";
    EXPECT_FALSE(heard[1].text.empty());
    // The user steps through the candidates to the one wanted, as with the conversion key.
    for (int step = 0; step < 50 && ime.CurrentSegment() != Utf8ToCp932("漢字"); ++step) ime.NextCandidate();
    ASSERT_EQ(Cp932ToUtf8(ime.CurrentSegment()), "漢字") << "anthy offers 漢字 for かんじ";
    heard = Take();
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), (Heard{1006, "漢字"}));
    ime.Commit();
    const HeardList committed = Take();
    ASSERT_GE(committed.size(), 3u);
    EXPECT_EQ(HeardList(committed.begin(), committed.begin() + 3), (HeardList{{1003, "漢字"}, {1002, ""}, {1006, ""}}));

    // Romaji as users type it: doubled consonants, n before a consonant, contracted sounds,
    // a letter no spelling goes on with.
    const std::pair<const char*, const char*> spellings[] = {
        {"kitte", "きって"}, {"shinbun", "しんぶ"}, {"kyouha", "きょうは"}, {"chotto", "ちょっと"},
        {"tsukue", "つくえ"}, {"ra-mennya", "らーめんや"}, {"menya", "めにゃ"}, {"qka", "か"}, {"konnnichiha", "こんにちは"},
    };
    for (const auto& [romaji, kana] : spellings) {
        SCOPED_TRACE(romaji);
        ime.Keys(romaji);
        HeardList typed = Take();
        ASSERT_GE(typed.size(), 2u);
        EXPECT_EQ(typed[typed.size() - 2], (Heard{1002, kana})) << "a pending n is not shown";
        ime.Cancel();
        Take();
    }
#else
    GTEST_SKIP() << "built without libanthy (libanthy-dev not installed)";
#endif
}

TEST_F(ImeReportsTest, ASecondUiThreadReportsToAReportWindowOfItsOwn)
{
    HeardList heard;
    std::thread([&] {
        Captured captured;
        const HWND sink = MakeSink(captured);
        const HWND typed = CreateWindowExA(0, "KelmReportSink", "", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                           nullptr, nullptr);
        SetImeWindowHandle(sink);
        {
            ImeScript ime(typed);
            ime.Type(Utf8ToCp932("て"));
            ime.Commit();
        }
        heard = captured.heard;
        DestroyWindow(typed);
        DestroyWindow(sink);
    }).join();
    EXPECT_EQ(heard, (HeardList{{1002, "て"}, {1006, ""}, {1003, "て"}, {1002, ""}, {1006, ""}, {1003, "て"},
                                {1006, ""}, {1002, ""}}));
    EXPECT_TRUE(Take().empty()) << "the first thread's report window heard nothing";
}


/// What a second UI thread's window reports while the report window is this thread's: the
/// hooks there post, so the reports wait here until this thread takes its messages out.
HWND TypeOnAnotherThread(const std::function<void(ImeScript&)>& act)
{
    HWND typed = nullptr;
    std::thread([&] {
        typed = CreateWindowExA(0, "KelmReportSink", "", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                nullptr);
        ImeScript ime(typed);
        act(ime);
    }).join();  // the thread's window and the strings it reported are gone now
    return typed;
}

TEST_F(ImeReportsTest, AnotherUiThreadsReportsArePostedToTheReportWindowInOrder)
{
    const HWND typed = TypeOnAnotherThread([](ImeScript& ime) {
        ime.Open();
        ime.Type(Utf8ToCp932("て"));
        ime.Convert({Utf8ToCp932("手")});
        ime.Commit();
    });
    EXPECT_TRUE(Take().empty()) << "nothing is handled on the other thread";
    kelm::uitest::PumpAll();
    // A new thread's input context starts in hiragana with no sentence mode.
    EXPECT_EQ(Take(), (HeardList{{1005, "無変換"}, {1004, "全角ひらがな固定"}, {1002, "て"}, {1006, ""},
                                 {1002, "手"}, {1006, "手"}, {1003, "手"}, {1002, ""}, {1006, ""}, {1003, "手"},
                                 {1006, ""}, {1002, ""}}));
    ASSERT_FALSE(m_captured.sources.empty());
    for (const HWND source : m_captured.sources) EXPECT_EQ(source, typed);

    // A long text is cut before it is posted, as it is before it is sent.
    std::string longer;
    for (int i = 0; i < 150; ++i) longer += Utf8ToCp932("あ");
    m_captured.raw.clear();
    TypeOnAnotherThread([&](ImeScript& ime) { ime.Type(longer); });
    kelm::uitest::PumpAll();
    ASSERT_EQ(m_captured.raw.size(), 2u);
    EXPECT_EQ(m_captured.raw[0], longer.substr(0, 254));
    Take();

    // A report window that goes before it takes them out gets none, and nothing is read late.
    DestroyWindow(m_sink);
    TypeOnAnotherThread([](ImeScript& ime) { ime.Type(Utf8ToCp932("か")); });
    kelm::uitest::PumpAll();
    EXPECT_TRUE(Take().empty());
}

}  // namespace
