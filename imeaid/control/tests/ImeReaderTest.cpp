// The reading control at work: hosted by the test container on the headless harness, with
// its hook library and detailed-reading library beside it, the scripted input method (or
// anthy) typing into its window on the stepped clock, and the container's sink recording
// every TimeToSpeak text. Reports the hooks never make (over-long, set-watched-window,
// from elsewhere) are sent to the control's window directly.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "imeaid/control/Readctl2.h"
#include "platform/CodePage.h"
#include "platform/Module.h"
#include "platform/com/ole/OleControl.h"
#include "platform/com/testing/TestContainer.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/ImeScript.h"
#include "platform/ui/WinUI.h"
#include "platform/ui/testing/UiHarness.h"
#if KELM_HAVE_ANTHY
#include "platform/ui/anthy/AnthyIme.h"
#endif

namespace {

using namespace kelm::imeaid;
using kelm::comtesting::NumberVariant;
using kelm::comtesting::TestContainer;
using kelm::platform::Cp932ToUtf8;
using kelm::platform::Utf8ToCp932;
using kelm::testing::TempDir;
using kelm::ui::ImeScript;
using kelm::uitesting::UiSession;
using Texts = std::vector<std::string>;

const std::string kBuilt = KELM_READCTL2;
// Keeps the trailing slash, so "out/readctl2.so" gives "out/" and a file name can be appended
// directly.
const std::string kBin = kBuilt.substr(0, kBuilt.rfind('/') + 1);

/// A folder holding a copy of the control's module and of the named neighbours (file name
/// in the folder, file copied).
std::string ModuleFolder(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& neighbours)
{
    // The control looks for its libraries beside its own module, so copying the module into a
    // fresh folder lets a case decide exactly which neighbours it finds.
    const std::string folder = dir.File("control");
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(kBuilt, folder + "/readctl2.so");
    for (const auto& [name, file] : neighbours) std::filesystem::copy_file(file, folder + "/" + name);
    return folder + "/readctl2.so";
}

/// Sends the control's window a report as the hook library would.
void Report(HWND control, HWND source, DWORD code, std::string_view cp932)
{
    // The size counts the text without a terminator, so the reader has to go by the count. The
    // cast is needed because the structure takes a non-const pointer. SendMessage returns after
    // the report is handled, so the local data lives long enough.
    COPYDATASTRUCT data{code, static_cast<DWORD>(cp932.size()), const_cast<char*>(cp932.data())};
    SendMessageA(control, WM_COPYDATA, reinterpret_cast<WPARAM>(source), reinterpret_cast<LPARAM>(&data));
}

/// The container's window with the control in it, as a program hosts it.
class ReadingControl : public ::testing::Test {
protected:
    // Runs while the members still exist, so the control's window is destroyed with the harness
    // session alive.
    ~ReadingControl() override { Unhost(); }

    /// Registers the module at `path`, makes the control, activates it in the container's
    /// window, advises the sink and puts the focus on it.
    void Host(const std::string& path = kBuilt)
    {
        // The handle is held until Unhost, which keeps the module loaded between controls that a
        // test makes and drops.
        m_module = LoadLibraryA(Utf8ToCp932(path).c_str());
        ASSERT_NE(m_module, nullptr);
        const auto registerServer =
            reinterpret_cast<DllRegisterServerFunction>(GetProcAddress(m_module, "DllRegisterServer"));
        // A missing export becomes E_FAIL and stops the test here, where a call through null would
        // crash.
        ASSERT_EQ(registerServer ? registerServer() : E_FAIL, S_OK);
        Create();
    }
    // Can be called again after Host to make another control from the registered module. A fatal
    // assertion leaves only this function, so callers wrap Host and Create in
    // ASSERT_NO_FATAL_FAILURE.
    void Create()
    {
        m_container = std::make_unique<TestContainer>();
        ASSERT_EQ(m_container->Create(kReadctl2Ctrl), S_OK);
        ASSERT_EQ(m_container->Activate(), S_OK);
        // The control's window is the site window's first child, and it exists only after
        // activation.
        m_control = GetWindow(m_container->SiteWindow(), GW_CHILD);
        ASSERT_NE(m_control, nullptr);
        ASSERT_EQ(m_container->Advise(kDReadctl2Events), S_OK);
        // Nothing is said while the focus is elsewhere, so without this the tests would hear
        // silence.
        SetFocus(m_control);
        m_session.SetInputMethodOpen(false);  // as an earlier test may have left it
        // 100 ms carries the clock past the 70 ms in which a further text is dropped, so a test's
        // first text is not swallowed by one said during setup. Said then discards whatever was
        // recorded so far.
        m_session.RunFor(100);
        Said();
    }
    void Unhost()
    {
        // The container goes first, because destroying the control runs code of the module. COM's
        // own hold on the server is dropped last, once no object is left.
        m_container.reset();
        if (m_module) FreeLibrary(m_module);
        m_module = nullptr;
        CoFreeUnusedLibraries();
    }

    /// The texts TimeToSpeak carried since the last call, in UTF-8.
    Texts Said()
    {
        // Taking the events empties the record, so each call sees just what came after the one
        // before. It needs a live container and cannot be used after Unhost.
        Texts texts;
        for (const auto& event : m_container->TakeEvents()) {
            EXPECT_EQ(event.id, kDispidTimeToSpeak);
            for (const std::string& text : event.texts) texts.push_back(Cp932ToUtf8(text));
        }
        return texts;
    }
    void Ime(const std::function<void(ImeScript&)>& act) { m_session.InputMethod(act); }
    /// Another edit window of the container, not watched.
    HWND OtherEdit()
    {
        // A child of the same site window as the control, so it shares the parent but is neither
        // the watched window nor of the sibling class.
        return CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE, 10, 40, 100, 20, m_container->SiteWindow(),
                               nullptr, nullptr, nullptr);
    }

    // Declared first so that it is destroyed last, after the container and the windows in it.
    UiSession m_session;
    HMODULE m_module = nullptr;
    std::unique_ptr<TestContainer> m_container;
    HWND m_control = nullptr;
};

/// The detailed reading the control's library gives a text, for comparing.
std::string ReadingOf(const char* utf8)
{
    // Takes no reference and loads nothing, so this works only while a hosted control holds the
    // library.
    const HMODULE library = GetModuleHandleA("detalio2.so");
    const auto reading = reinterpret_cast<void (*)(char*, const char*)>(GetProcAddress(library, "detalio_c"));
    if (!reading) return "(no detalio_c)";
    // The reading is much longer than its text: the clause of 127 kanji takes 254 bytes and gives
    // more than 1,000.
    std::vector<char> out(20480);
    reading(out.data(), Utf8ToCp932(utf8).c_str());
    return Cp932ToUtf8(out.data());
}

// The library's echo for a text, taken from the same loaded copy the control uses, so the expected
// values follow its word lists and are not fixed here.
std::string KeyEchoOf(const char* utf8)
{
    const HMODULE library = GetModuleHandleA("detalio2.so");
    const auto echo = reinterpret_cast<void (*)(char*, const char*)>(GetProcAddress(library, "key_echo"));
    if (!echo) return "(no key_echo)";
    char out[256] = {};
    echo(out, Utf8ToCp932(utf8).c_str());
    return Cp932ToUtf8(out);
}

// One long session in which state carries over: the steps open, type, convert and close in this
// order, and moving one changes what later steps should say.
TEST_F(ReadingControl, ScriptedTypingIsSaidAsABlindUserNeedsIt)
{
    ASSERT_NO_FATAL_FAILURE(Host());
    const std::string bridge = ReadingOf("橋");
    ASSERT_NE(bridge, "");
    // If the reading were just the kanji, the conversion step could not tell a detailed reading
    // from an echo.
    ASSERT_NE(bridge, "橋") << "a kanji reads as its detail word";

    struct Step {
        const char* what;
        uint64_t after;  // ms on the clock before the step
        std::function<void()> act;
        Texts said;
    };
    // The key steps from F1 to F4 pin the 70 ms rule. F1 is said; F2 comes 69 ms later and F3 at
    // 70 ms, both dropped; F4 at 71 ms is said. The dropped keys do not restart the interval, or
    // F4 would be silent too. The conversion follows the last kana at 0 ms and is still said,
    // because a detailed reading is forced.
    const Step steps[] = {
        {"opening the input method", 100, [&] { Ime([](ImeScript& ime) { ime.Open(); }); }, {"I M E オン"}},
        {"a first kana", 100, [&] { Ime([](ImeScript& ime) { ime.Type(Utf8ToCp932("は")); }); }, {"は"}},
        {"the composition grows by one", 100, [&] { Ime([](ImeScript& ime) { ime.Type(Utf8ToCp932("し")); }); }, {"し"}},
        {"converting at once: the reading is forced", 0,
         [&] { Ime([](ImeScript& ime) { ime.Convert({Utf8ToCp932("橋")}); }); }, {bridge}},
        {"committing says nothing", 100, [&] { Ime([](ImeScript& ime) { ime.Commit(); }); }, {}},
        {"the composition grows by two", 100, [&] { Ime([](ImeScript& ime) { ime.Type(Utf8ToCp932("かわ")); }); },
         {"かわ"}},
        {"Space while composing is the input method's", 100, [&] { m_session.Key(VK_SPACE); }, {}},
        {"Convert while composing too", 100, [&] { m_session.Key(VK_CONVERT); }, {}},
        {"Enter with the input method open is not said", 100, [&] { m_session.Key(VK_RETURN); }, {}},
        {"a cancelled composition", 100, [&] { Ime([](ImeScript& ime) { ime.Cancel(); }); }, {}},
        {"Space without a composition", 100, [&] { m_session.Key(VK_SPACE); }, {"スペース"}},
        {"Convert without a composition", 100, [&] { m_session.Key(VK_CONVERT); }, {"変換キー"}},
        {"an ideographic space committed", 100, [&] { Ime([](ImeScript& ime) { ime.CommitText(Utf8ToCp932("　")); }); },
         {"スペース"}},
        {"a key name", 100, [&] { m_session.Key(VK_F1); }, {"f1キー"}},
        {"69 ms later", 69, [&] { m_session.Key(VK_F2); }, {}},
        {"70 ms after the last said", 1, [&] { m_session.Key(VK_F3); }, {}},
        {"71 ms after the last said", 1, [&] { m_session.Key(VK_F4); }, {"f4キー"}},
        {"Backspace is never said", 100, [&] { m_session.Key(VK_BACK); }, {}},
        {"nor Delete", 100, [&] { m_session.Key(VK_DELETE); }, {}},
        {"nor the arrows", 100,
         [&] {
             // All four arrows go into one step, so a single spoken name would fail it.
             for (UINT key : {VK_LEFT, VK_RIGHT, VK_UP, VK_DOWN}) m_session.Key(key);
         },
         {}},
        {"F11 as the hooks name it (the rule's list is matched byte for byte)", 100,
         [&] { m_session.Key(VK_F11); }, {"f11キー"}},
        {"closing the input method", 100, [&] { Ime([](ImeScript& ime) { ime.Close(); }); }, {"I M E オフ"}},
        {"Enter with the input method closed: its key echo", 100, [&] { m_session.Key(VK_RETURN); },
         {KeyEchoOf("エンター")}},
        {"a typed symbol: its key echo", 100, [&] { m_session.Key(VK_OEM_7, kelm::ui::kShift); }, {KeyEchoOf("~")}},
        {"the focus away from the watched window", 100,
         [&] {
             // The report names the watched control as its source, so only the misplaced focus can
             // silence it. The key press covers the same rule for reports made by the hooks.
             const HWND other = OtherEdit();
             SetFocus(other);
             m_session.Key(VK_F5);
             Report(m_control, m_control, 1004, Utf8ToCp932("直接入力モード"));
             DestroyWindow(other);
         },
         {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The clock is stepped, so the gaps between steps are exact and do not depend on how fast
        // the test runs.
        m_session.RunFor(step.after);
        step.act();
        EXPECT_EQ(Said(), step.said);
    }
    // This ties the Enter step to a literal: with the library the echo is the plain name, the same
    // text the control says when it has no library.
    EXPECT_EQ(KeyEchoOf("エンター"), "エンター") << "a key name is its own echo";
}

/// 127 kanji of common words, each with a detail word of its own.
std::string LongClause()
{
    // Ten kanji of 3 UTF-8 bytes each. The loop takes one at a time and wraps at 30 bytes,
    // stopping at 381, which is 127 characters and 254 bytes in CP932.
    const std::string some = "漢字橋川山田海空花木";
    std::string clause;
    for (size_t i = 0; clause.size() < 127 * 3; i = (i + 3) % some.size()) clause += some.substr(i, 3);
    return clause;
}

TEST_F(ReadingControl, BadReportsChangeNothingAndAreReadSafely)
{
    ASSERT_NO_FATAL_FAILURE(Host());
    const HWND other = OtherEdit();
    struct Case {
        const char* what;
        std::function<void()> act;
        Texts said;
    };
    const std::string direct = Utf8ToCp932("直接入力モード");
    // The cases share one control. The first two send the same report from different windows, so
    // the silence of the first is due to its source and not to its code or text.
    const Case cases[] = {
        {"a mode report of another window says nothing", [&] { Report(m_control, other, 1004, direct); }, {}},
        {"the same of the watched window", [&] { Report(m_control, m_control, 1004, direct); }, {"I M E オフ"}},
        {"a report of 1,000 bytes is read as its first 255, cut at a character",
         [&] {
             // A block of exactly the report's bytes: a read past it is caught under ASan.
             const std::string kanji = Utf8ToCp932("漢");
             auto bytes = std::make_unique<char[]>(1000);
             // The character takes 2 bytes in CP932, so the block holds 500 of them.
             for (size_t i = 0; i < 1000; i += 2) std::copy(kanji.begin(), kanji.end(), bytes.get() + i);
             COPYDATASTRUCT data{1001, 1000, bytes.get()};
             SendMessageA(m_control, WM_COPYDATA, reinterpret_cast<WPARAM>(m_control),
                          reinterpret_cast<LPARAM>(&data));
         },
         {[] {
             // 255 bytes hold 127 whole characters in 254 bytes; the last byte would be half of
             // the next character and is dropped.
             std::string text;
             for (int i = 0; i < 127; ++i) text += "漢";
             return text;
         }()}},
        {"a report with no bytes is an empty text: the typed kana's echo is said",
         [&] {
             // Opening is itself said, so its text is taken away before the reports, and the 100
             // ms keep the echo clear of the 70 ms rule.
             Ime([](ImeScript& ime) { ime.Open(); });
             m_session.RunFor(100);
             Said();
             // This report alone says nothing; the read-back comes with the 1006 that follows.
             // With an empty clause that is the echo of the typed text, and with a clause it is
             // the detailed reading, as the next case shows.
             Report(m_control, m_control, 1002, Utf8ToCp932("か"));
             char junk[] = "XYZ";  // read as a clause it would be read in detail instead
             COPYDATASTRUCT data{1006, 0, junk};
             SendMessageA(m_control, WM_COPYDATA, reinterpret_cast<WPARAM>(m_control),
                          reinterpret_cast<LPARAM>(&data));
         },
         {"か"}},
        {"a clause of 127 kanji reads far longer than its 254 bytes, in full",
         [&] {
             // The clause fits the limit for report texts, 254 of 255 bytes, so nothing is cut on
             // the way in and the whole reading can be compared.
             Report(m_control, m_control, 1002, Utf8ToCp932(LongClause()));
             Report(m_control, m_control, 1006, Utf8ToCp932(LongClause()));
         },
         {ReadingOf(LongClause().c_str())}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_session.RunFor(100);
        c.act();
        EXPECT_EQ(Said(), c.said);
    }
    // Guards the case itself: with a short reading it would pass even if the control used a small
    // buffer.
    EXPECT_GT(Utf8ToCp932(ReadingOf(LongClause().c_str())).size(), 1000u) << "a 256-byte buffer would not hold it";
    DestroyWindow(other);
}

/// A set-watched-window report carrying `window` as a 32-bit handle.
std::string HandleBytes(HWND window)
{
    // The low byte goes first, so 0x7fff1234 becomes 34 12 ff 7f. The text may contain zero bytes,
    // so its size comes from the four characters and not from a terminator.
    const auto value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window));
    return std::string{static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
                       static_cast<char>(value >> 24)};
}

TEST_F(ReadingControl, OnlyALiveWindowOfThisProcessMayChooseTheWatchedWindow)
{
    ASSERT_NO_FATAL_FAILURE(Host());
    const std::string direct = Utf8ToCp932("直接入力モード");
    const HWND other = OtherEdit();

    // From a window of another thread, posted as its hooks would, naming no window.
    std::thread([&] {
        const HWND foreign = CreateWindowExA(0, "EDIT", "", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                             nullptr);
        // Posted from the second thread, so it waits in the control's queue until RunUntilIdle
        // below; the join makes sure it is there by then.
        EXPECT_TRUE(kelm::ui::PostCopyData(m_control, foreign, 256, HandleBytes(reinterpret_cast<HWND>(0x7fff1234))));
        DestroyWindow(foreign);
    }).join();
    // From a window that is gone, naming a live one.
    const HWND gone = OtherEdit();
    // The handle is kept after the window is destroyed, so the next report has a dead source and a
    // valid target.
    DestroyWindow(gone);
    Report(m_control, gone, 256, HandleBytes(other));
    m_session.RunUntilIdle();
    size_t ignored = 0;
    // Both refusals leave a trace line, and counting them shows that the requests were seen and
    // turned down, not lost on the way.
    for (const std::string& line : m_session.TraceLines())
        if (line.find("readctl2: a request to watch window") != std::string::npos) ++ignored;
    EXPECT_EQ(ignored, 2u);
    m_session.RunFor(100);
    Report(m_control, m_control, 1004, direct);
    EXPECT_EQ(Said(), Texts{"I M E オフ"}) << "the control is still the watched window";

    // From the control's own window, naming a live window: that one is watched now.
    Report(m_control, m_control, 256, HandleBytes(other));
    // The focus moves to the newly watched window, so the silence of the control's report below
    // comes from its source and not from the focus rule.
    SetFocus(other);
    m_session.RunFor(100);
    Report(m_control, m_control, 1004, direct);
    EXPECT_EQ(Said(), Texts{}) << "the control is watched no more";
    Report(m_control, other, 1004, direct);
    EXPECT_EQ(Said(), Texts{"I M E オフ"});
    // The focus goes back to the control before the watched window is destroyed.
    SetFocus(m_control);
    DestroyWindow(other);
}

// Builds a form with three children, of which the field is watched through the property, and
// checks which sources are still heard.
TEST_F(ReadingControl, HWndToSpeakWatchesTheWindowAndTheControlSiteBesideIt)
{
    ASSERT_NO_FATAL_FAILURE(Host());
    const std::string direct = Utf8ToCp932("直接入力モード");
    // A form of the container with a field and a control site beside it.
    const HWND form = CreateWindowExA(0, "#32770", "Form", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 200, 100,
                                      m_container->SiteWindow(), nullptr, nullptr, nullptr);
    // A static, because a window class can be registered once per process: a repeated run of this
    // test would fail on a second attempt.
    static const bool registered = [] {
        WNDCLASSA site{};
        site.lpfnWndProc = &DefWindowProcA;
        site.lpszClassName = "AfxOleControl42";
        return RegisterClassA(&site) != 0;
    }();
    ASSERT_TRUE(registered);
    const HWND field = CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE, 0, 0, 50, 20, form, nullptr, nullptr,
                                       nullptr);
    const HWND sibling = CreateWindowExA(0, "AfxOleControl42", "", WS_CHILD | WS_VISIBLE, 0, 30, 50, 20, form,
                                         nullptr, nullptr, nullptr);
    // Same parent and same class as the field, so it shows that sharing a parent is not enough to
    // be heard.
    const HWND stranger = CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE, 0, 60, 50, 20, form, nullptr,
                                          nullptr, nullptr);
    // Goes through the control's dispatch interface as a container's script would, and so changes
    // the watched window as well as the stored value.
    ASSERT_EQ(m_container->Put(kDispidHWndToSpeak, NumberVariant(static_cast<LONG>(reinterpret_cast<intptr_t>(field)))),
              S_OK);
    SetFocus(field);
    EXPECT_EQ(Said(), Texts{"I M E オフ"}) << "the field's input method state, told as it took the focus";
    struct Case {
        const char* what;
        HWND source;
        Texts said;
    };
    const Case cases[] = {
        {"the field", field, {"I M E オフ"}},
        {"the control site beside it", sibling, {"I M E オフ"}},
        {"another field", stranger, {}},
        {"the control itself, watched no more", m_control, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Two accepted cases in a row say the same text, and without the pause the second would be
        // dropped as too soon.
        m_session.RunFor(100);
        Report(m_control, c.source, 1004, direct);
        EXPECT_EQ(Said(), c.said);
    }
    // Destroying the form takes its three children with it, including the watched field.
    DestroyWindow(form);
    SetFocus(m_control);
}

TEST_F(ReadingControl, WithoutItsLibrariesTheControlStillSaysKeysAndTheInputMethodsState)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> neighbours;
        const char* box;  // the message box's caption, or none
        std::string boxText;
        Texts typing;  // what opening, typing kana, closing and Enter say
    };
    const std::string ortdll = kBin + "ortdll.so";
    // Without detailed readings the kana, the conversion and the commit are silent, while the on
    // and off texts and the key name remain. Without the hook library no reports are made, so
    // nothing is said at all. A missing detailed-reading library is passed over quietly; one that
    // lacks an entry gets a message box.
    const Case cases[] = {
        {"no detailed-reading library", {{"ortdll.so", ortdll}}, nullptr, "", {"I M E オン", "I M E オフ", "エンター"}},
        {"a detailed-reading library without key_echo",
         {{"ortdll.so", ortdll}, {"detalio2.so", KELM_DETALIO_PARTIAL}},
         "ERROR",
         "CAN't load DLL",
         {"I M E オン", "I M E オフ", "エンター"}},
        {"no hook library", {}, "IMEINFO", "Cannot load ORTWATCH.DLL.", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = ModuleFolder(dir, c.neighbours);
        Texts boxes;
        // Installed before Host, because the box appears during activation and would block there.
        // The handler keeps a picture of the box and presses Enter to close it.
        m_session.WhenModal({"", true}, [&](HWND box) {
            boxes.push_back(kelm::uitesting::Snapshot(box));
            kelm::ui::InjectKey(VK_RETURN);
        });
        ASSERT_NO_FATAL_FAILURE(Host(path));
        if (c.box) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_NE(boxes[0].find(std::string("\"") + c.box + "\""), std::string::npos) << boxes[0];
            EXPECT_NE(boxes[0].find(c.boxText), std::string::npos) << boxes[0];
        } else {
            EXPECT_EQ(boxes, Texts{});
        }
        // This holds for the library without key_echo too: it was found and loaded, then let go
        // when an entry was missing.
        EXPECT_EQ(GetModuleHandleA("detalio2.so"), nullptr) << "no library of detailed readings is held";

        Texts said;
        // Passes 100 ms before each act and gathers the texts in order, so one list can be
        // compared for the whole sequence.
        auto step = [&](const std::function<void()>& act) {
            m_session.RunFor(100);
            act();
            for (std::string& text : Said()) said.push_back(std::move(text));
        };
        step([&] { Ime([](ImeScript& ime) { ime.Open(); }); });
        step([&] { Ime([](ImeScript& ime) { ime.Type(Utf8ToCp932("か")); }); });
        step([&] { Ime([](ImeScript& ime) { ime.Convert({Utf8ToCp932("蚊")}); }); });
        step([&] { Ime([](ImeScript& ime) { ime.Commit(); }); });
        step([&] { Ime([](ImeScript& ime) { ime.Close(); }); });
        step([&] { m_session.Key(VK_RETURN); });
        EXPECT_EQ(said, c.typing);
        // Unhosting inside the loop releases this folder's copies before the folder is removed and
        // before the next case registers its own module.
        Unhost();
    }
}

TEST_F(ReadingControl, AnthysTypingOfKanjiIsReadBackAndItsClauseInDetail)
{
#if KELM_HAVE_ANTHY
    std::string why;
    // The package can be built in and still be unusable on the machine, so this skips with the
    // reason given.
    if (!kelm::ui::AnthyIme::Available(&why)) GTEST_SKIP() << why;
    ASSERT_NO_FATAL_FAILURE(Host());
    kelm::ui::AnthyIme ime(m_control);
    ime.Script().Open();
    Texts said = Said();
    // Romaji for か, ん and じ. Sent one syllable at a time with a pause, they give one text each.
    for (const char* keys : {"ka", "nn", "ji"}) {
        m_session.RunFor(100);
        ime.Keys(keys);
        for (std::string& text : Said()) said.push_back(std::move(text));
    }
    EXPECT_EQ(said, (Texts{"I M E オン", "か", "ん", "じ"}));
    m_session.RunFor(100);
    ime.Convert();
    const Texts converted = Said();
    ASSERT_EQ(converted.size(), 1u) << "the first candidate's clause in detail";
    EXPECT_EQ(converted[0], ReadingOf(Cp932ToUtf8(ime.CurrentSegment()).c_str()));
    // The order of candidates depends on anthy's dictionary, so the loop looks for the wanted one
    // within 50 steps and the assertion after it decides.
    for (int step = 0; step < 50 && ime.CurrentSegment() != Utf8ToCp932("漢字"); ++step) ime.NextCandidate();
    ASSERT_EQ(Cp932ToUtf8(ime.CurrentSegment()), "漢字") << "anthy offers 漢字 for かんじ";
    // The clock stands still while candidates change, yet the readings come through because they
    // are forced. Only the last one belongs to the chosen candidate.
    const Texts stepped = Said();
    ASSERT_FALSE(stepped.empty());
    const std::string kanji = stepped.back();
    EXPECT_EQ(kanji, ReadingOf("漢字"));
    // The clause's reading should hold the detail word of both characters, which catches a reading
    // that covers just part of the clause.
    for (const char* character : {"漢", "字"}) {
        const std::string word = KeyEchoOf(character);
        EXPECT_NE(word, "");
        EXPECT_NE(kanji.find(word), std::string::npos) << character << "'s detail word " << word << " in " << kanji;
    }
    ime.Commit();
    EXPECT_EQ(Said(), Texts{}) << "the committed clause was read already";
#else
    GTEST_SKIP() << "built without libanthy (libanthy-dev not installed)";
#endif
}

TEST_F(ReadingControl, TenControlsMadeAndDestroyedLeaveNoHookLibraryOrText)
{
    ASSERT_NO_FATAL_FAILURE(Host());
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        // The first round uses the control Host made; later ones make their own from the module
        // that is still loaded.
        if (round > 0) {
            ASSERT_NO_FATAL_FAILURE(Create());
        }
        EXPECT_NE(GetModuleHandleA("ortdll.so"), nullptr);
        m_session.RunFor(100);
        Ime([](ImeScript& ime) { ime.Open(); });
        m_session.RunFor(100);
        Ime([](ImeScript& ime) { ime.Type(Utf8ToCp932("か")); });
        EXPECT_EQ(Said(), (Texts{"I M E オン", "か"}));
        Ime([](ImeScript& ime) { ime.Close(); });
        EXPECT_TRUE(m_container->Release());
        m_container.reset();
        // The control's module is still held by the fixture here, so the libraries are gone
        // because the window was destroyed, not because the process unloaded everything.
        EXPECT_EQ(GetModuleHandleA("ortdll.so"), nullptr) << "the hook library went with the window";
        EXPECT_EQ(GetModuleHandleA("detalio2.so"), nullptr);
        // A hook left behind would run code that is gone.
        const HWND edit = CreateWindowExA(0, "EDIT", "", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 50, 20, nullptr, nullptr,
                                          nullptr, nullptr);
        // Focus, a key and a full composition on a plain window raise the events the hooks
        // listened for.
        SetFocus(edit);
        m_session.Key(VK_F1);
        Ime([](ImeScript& ime) {
            ime.Open();
            ime.Type(Utf8ToCp932("き"));
            ime.Commit();
        });
        DestroyWindow(edit);
    }
}

TEST_F(ReadingControl, TwoControlsShareTheHooksUntilTheLastGoes)
{
    ASSERT_NO_FATAL_FAILURE(Host());
    // Moved out so that Create can fill m_container without destroying the first control; from
    // here two exist at once.
    std::unique_ptr<TestContainer> first = std::move(m_container);
    ASSERT_NO_FATAL_FAILURE(Create());  // the second takes the reports from now on
    // The control that installed the hooks goes first, which is the order that would silence the
    // second if hooks belonged to a single reader.
    first.reset();
    EXPECT_NE(GetModuleHandleA("ortdll.so"), nullptr);
    m_session.RunFor(100);
    Ime([](ImeScript& ime) { ime.Open(); });
    m_session.RunFor(100);
    Ime([](ImeScript& ime) { ime.Type(Utf8ToCp932("か")); });
    EXPECT_EQ(Said(), (Texts{"I M E オン", "か"})) << "the first control took no hook with it";
    Ime([](ImeScript& ime) { ime.Close(); });
    m_container.reset();
    // With the second control gone there is no user left, so the hook library must be unloaded.
    EXPECT_EQ(GetModuleHandleA("ortdll.so"), nullptr);
}

}  // namespace
