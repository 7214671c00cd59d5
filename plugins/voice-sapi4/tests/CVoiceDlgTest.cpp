// The voice choice dialog from the English resource plug-in's template on the scripted
// engine, driven by keys: what it lists, what it speaks (the texts the engine accepted, in
// order) and what it sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <thread>
#include <functional>

#include "platform/Module.h"
#include "platform/com/ScriptedTts.h"
#include "platform/ui/ComboTrackbar.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/SystemParameters.h"
#include "platform/ui/Input.h"
#include "platform/ui/Window.h"
#include "plugins/voice-sapi4/CVoice.h"
#include "plugins/voice-sapi4/CVoiceDlg.h"
#include "plugins/voice-sapi4/VoiceSettings.h"
#include "VoiceTestSupport.h"

namespace {

using kelm::com::ScriptedTtsProvider;
using kelm::ui::InjectKey;
using kelm::ui::KeyAction;
using kelm::testing::ScopedEnvironment;
using kelm::voicetest::AttributesOf;
using kelm::voicetest::GetDword;
using kelm::voicetest::GetText;
using kelm::voicetest::NoticeWindow;
using kelm::voicetest::SetText;
using kelm::voicetest::TestRegistry;
using Texts = std::vector<std::string>;

// An index counts all the provider's modes, offered or not, so it is not a position in the combo
// box: Haruka is index 3 here but stands second in the list.
GUID Fixture(size_t index) { return ScriptedTtsProvider::FixtureModes()[index].id; }

// A mode that cannot be read gives GUID_NULL, so a comparison with a fixture's ID fails the test
// instead of reading a half-filled structure.
GUID IdOf(const CTTSMode& mode)
{
    TTSMODEINFO info{};
    return SUCCEEDED(mode.ModeGet(&info)) ? info.gModeID : GUID_NULL;
}

// Longer texts are cut to 255 characters and a NUL. The buffer starts zeroed, so a window without
// text gives an empty string.
std::string Text(HWND window)
{
    char text[256] = {};
    GetWindowTextA(window, text, sizeof(text));
    return text;
}

// One action a user takes each time the dialog waits for input.
using Step = std::function<void(HWND dialog)>;

// DoModal does not return until the dialog closes, so a test cannot act on it from the outside.
// Its actions are queued as steps, which the modal loop's idle handler takes one at a time on the
// dialog's own thread; what a step injects is handled before the next step looks at the result.
class VoiceDlgTest : public ::testing::Test {
public:
    // The module load comes last because its ASSERT ends SetUp and skips the test body. TearDown
    // still runs then, which is why it checks m_resources for null.
    void SetUp() override
    {
        m_engine = std::make_shared<ScriptedTtsProvider>();
        kelm::com::SetTtsProviders({m_engine});
        m_resources = LoadLibraryA(KELM_KVR_ENG);
        ASSERT_NE(m_resources, nullptr);
    }
    void TearDown() override
    {
        kelm::ui::SetModalIdleHandler(nullptr);
        if (m_resources) FreeLibrary(m_resources);
        kelm::com::SetTtsProviders({});
    }

    // Runs the dialog on a mode of fixture `index`, taking `steps` one per idle visit; a
    // dialog still open after the last step fails the test and is cancelled.
    INT_PTR Run(CVoiceDlg& dialog, std::deque<Step> steps)
    {
        return Run([&] { return dialog.DoModal(); }, std::move(steps));
    }
    // Goes through CVoice, which builds the dialog itself, so the saving and restoring of settings
    // around the dialog is covered as well.
    INT_PTR Run(CVoice& voice, std::deque<Step> steps)
    {
        return Run([&] { return voice.ChooseVoice(nullptr, m_resources); }, std::move(steps));
    }
    // The handler holds `steps` by reference and the deque lives only in this call, so the handler
    // has to be removed before returning.
    INT_PTR Run(const std::function<INT_PTR()>& modal, std::deque<Step> steps)
    {
        kelm::ui::SetModalIdleHandler([&steps](HWND running) {
            // Ending the dialog here lets the modal call return with IDCANCEL, so a missing
            // closing step shows as a failure and not as a test that hangs.
            if (steps.empty()) {
                ADD_FAILURE() << "the dialog \"" << Text(running) << "\" is still open";
                EndDialog(running, IDCANCEL);
                return true;
            }
            // Taken off the queue before it runs: should a step enter a modal loop of its own, the
            // handler is called again and must find the next step in front, not the same one.
            // `running` is whichever window is modal at the time, so a message box over the dialog
            // gets the step in its place.
            Step step = std::move(steps.front());
            steps.pop_front();
            step(running);
            return true;
        });
        const INT_PTR result = modal();
        kelm::ui::SetModalIdleHandler(nullptr);
        return result;
    }

    // The texts given to the engine since the last call.
    Texts Spoken() { return kelm::voicetest::CallsSince(*m_engine, "Accept ", &m_seenCalls); }
    std::vector<std::string> AttributeCalls()
    {
        std::vector<std::string> found;
        for (const auto& call : m_engine->Calls())
            if (call.rfind("Attributes ", 0) == 0) found.push_back(call);
        return found;
    }

    // The key and modifiers are captured by value because the step runs long after this call has
    // returned. A test that needs a key held down calls InjectKey with a KeyAction itself.
    static Step Key(UINT key, UINT modifiers = 0)
    {
        return [key, modifiers](HWND) { InjectKey(key, modifiers); };
    }
    Step Check(std::function<void(HWND)> check) { return check; }

    TestRegistry m_registry;
    ScopedEnvironment m_language{"LC_ALL", "en_US.UTF-8"};
    std::shared_ptr<ScriptedTtsProvider> m_engine;
    HMODULE m_resources = nullptr;
    // How far Spoken() has read the engine's call list. Calling Spoken() and dropping the result
    // therefore discards the texts so far, which tests do before the action they want to check.
    size_t m_seenCalls = 0;
};

// Opens on Haruka, not on the first entry, to show that the dialog selects the mode it was given.
// Seven tabs visit pitch, speed, volume, the three buttons and the combo again. The combo speaks
// two texts each time, its label and its selection, so 2 + 6 + 2 = 10 texts are expected.
TEST_F(VoiceDlgTest, ListsTheOfferedModesAndSpeaksEachControlOnTab)
{
    CVoiceDlg dialog(m_resources, nullptr);
    dialog.SetMode(CTTSMode::CreateMode(Fixture(3), nullptr));
    std::vector<std::string> items;
    Texts spoken;
    const INT_PTR result = Run(dialog, {
        [&](HWND window) {
            const HWND combo = GetDlgItem(window, kVoiceComboId);
            // CB_GETLBTEXT takes no buffer size, so this array must be larger than the longest
            // mode name in the fixtures.
            char name[128];
            for (LRESULT i = 0; i < SendMessageA(combo, CB_GETCOUNT, 0, 0); ++i) {
                SendMessageA(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(name));
                items.push_back(name);
            }
            SendMessageA(combo, CB_GETLBTEXT, SendMessageA(combo, CB_GETCURSEL, 0, 0), reinterpret_cast<LPARAM>(name));
            EXPECT_STREQ(name, "Scripted Haruka (Japanese)");
            // The opening texts are taken before the first tab; the step after the tabs appends
            // the rest, which keeps the whole sequence in order.
            spoken = Spoken();
        },
        Key(VK_TAB), Key(VK_TAB), Key(VK_TAB), Key(VK_TAB), Key(VK_TAB), Key(VK_TAB), Key(VK_TAB),
        [&](HWND) {
            for (auto& text : Spoken()) spoken.push_back(text);
        },
        Key(VK_ESCAPE),
    });
    EXPECT_EQ(result, IDCANCEL);
    // Only three modes are offered although Greta has index 4: the fixtures between Mary (0) and
    // Haruka (3) are left out of the list.
    EXPECT_EQ(items, (std::vector<std::string>{"Scripted Mary (English)", "Scripted Haruka (Japanese)",
                                               "Scripted Greta (German)"}));
    // The first focus (the combo), then each tab stop, wrapping back to the combo.
    // The access key marks ("&") are not read out.
    EXPECT_EQ(spoken, (Texts{"Voice", "Scripted Haruka (Japanese)", "Pitch 120", "Speed 170", "Volume 100",
                             "Default button.", "OK button.", "Cancel button.", "Voice",
                             "Scripted Haruka (Japanese)"}));
}

// Pitch starts at 120. Two key-downs without a release between them act like a held key: the field
// shows 121, then 122, while speech waits for the key-up and then names only the final value.
TEST_F(VoiceDlgTest, SliderKeysFollowInTheValueFieldAndApplyAtTheEndOfTheMove)
{
    CVoiceDlg dialog(m_resources, nullptr);
    dialog.SetMode(CTTSMode::CreateMode(Fixture(0), nullptr));
    std::vector<std::string> during;
    const INT_PTR result = Run(dialog, {
        Key(VK_TAB),  // pitch
        [&](HWND) { Spoken(); },
        [&](HWND) { InjectKey(VK_RIGHT, 0, {}, KeyAction::Down); },
        [&](HWND window) {
            during.push_back(Text(GetDlgItem(window, 1108)));
            // The field has already moved to 121 here, so display and speech are checked
            // separately.
            EXPECT_EQ(Spoken(), Texts{}) << "nothing is spoken before the key is released";
            InjectKey(VK_RIGHT, 0, {}, KeyAction::Down);
        },
        [&](HWND window) {
            during.push_back(Text(GetDlgItem(window, 1108)));
            InjectKey(VK_RIGHT, 0, {}, KeyAction::Up);
        },
        [&](HWND) { EXPECT_EQ(Spoken(), Texts{"Pitch 122"}); },
        Key(VK_TAB),  // speed
        Key(VK_END),
        [&](HWND window) { EXPECT_EQ(Text(GetDlgItem(window, 1109)), "300"); },
        Key(VK_TAB),  // volume
        Key(VK_HOME),
        [&](HWND window) {
            // Home takes the volume to its lowest value, which the Left key two steps on must not
            // pass.
            EXPECT_EQ(Text(GetDlgItem(window, 1110)), "0");
            Spoken();
        },
        Key(VK_LEFT),  // already at the bottom: stays
        [&](HWND window) { EXPECT_EQ(Text(GetDlgItem(window, 1110)), "0"); },
        Key(VK_RETURN),
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(during, (std::vector<std::string>{"121", "122"}));
    ASSERT_NE(dialog.Mode(), nullptr);
    EXPECT_EQ(AttributesOf(*dialog.Mode()), (kelm::voicetest::Attributes{122, 300, 0}));
    // Mode() looks at the dialog's current mode, while GetMode() hands one to the caller as a
    // unique_ptr. Both must carry the slider values after OK.
    const std::unique_ptr<CTTSMode> chosen = dialog.GetMode();
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(AttributesOf(*chosen), (kelm::voicetest::Attributes{122, 300, 0}));
}

TEST_F(VoiceDlgTest, ChoosingAnotherModeOpensItOrKeepsThePreviousOneWithAReport)
{
    CVoiceDlg dialog(m_resources, nullptr);
    dialog.SetMode(CTTSMode::CreateMode(Fixture(0), nullptr));
    std::string boxCaption, boxText;
    const INT_PTR result = Run(dialog, {
        [&](HWND) { Spoken(); },
        Key(VK_DOWN),  // Haruka opens
        [&](HWND) {
            EXPECT_EQ(Spoken(), Texts{"Scripted Haruka (Japanese)"});
            // Set only once Haruka is open, so that the failure hits Greta alone and there is a
            // previous voice to return to.
            m_engine->FailSelect(true);
        },
        Key(VK_DOWN),  // Greta does not
        [&](HWND box) {
            // The modal window is now the report box, not the dialog, so the caption and text are
            // read from it.
            boxCaption = Text(box);
            // 0xFFFF is the ID of a message box's static text (IDC_STATIC, -1, as 16 bits).
            boxText = Text(GetDlgItem(box, 0xFFFF));
            // Closes the box; the steps after this one expect the dialog to be running again.
            InjectKey(VK_RETURN);
        },
        [&](HWND window) {
            const HWND combo = GetDlgItem(window, kVoiceComboId);
            char name[128];
            // The selection has to move back from Greta to Haruka, or the list would show a voice
            // that is not in use.
            SendMessageA(combo, CB_GETLBTEXT, SendMessageA(combo, CB_GETCURSEL, 0, 0), reinterpret_cast<LPARAM>(name));
            EXPECT_STREQ(name, "Scripted Haruka (Japanese)");
            m_engine->FailSelect(false);
        },
        Key(VK_RETURN),
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(boxCaption, "Selection of the TTS engine");
    EXPECT_EQ(boxText, "The chosen voice could not be opened. The previous voice stays in use.");
    ASSERT_NE(dialog.Mode(), nullptr);
    EXPECT_TRUE(IsEqualGUID(IdOf(*dialog.Mode()), Fixture(3)));
    // The record is the provider's index, 3, although Haruka is at position 1 in the combo box.
    EXPECT_EQ(dialog.SelectedRecord(), 3);
}

TEST_F(VoiceDlgTest, CtrlSilencesAndEscapeCancels)
{
    // A text lasts 60 s, far beyond the 10 s that a wait below may take, so a text that ends
    // within the wait was cut short and did not run out.
    m_engine->SetStandard({10, 60'000});
    CVoiceDlg dialog(m_resources, nullptr);
    dialog.SetMode(CTTSMode::CreateMode(Fixture(0), nullptr));
    // The engine speaks on its own thread: each wait is bounded (10 s) and only waits for
    // what must come.
    auto waitFor = [](const std::function<bool()>& done) {
        // At most 1000 rounds of 10 ms. The condition is asked once more afterwards, so a success
        // during the last sleep still counts.
        for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    };
    bool speaking = false, cutShort = false;
    const INT_PTR result = Run(dialog, {
        [&](HWND) {
            // The engine has taken up the first text (a text's record is complete only when
            // it ends).
            speaking = waitFor([&] {
                const auto calls = m_engine->Calls();
                return std::find(calls.begin(), calls.end(), "Speak Voice") != calls.end();
            });
        },
        Key(VK_CONTROL),
        [&](HWND) {
            cutShort = waitFor([&] {
                const auto speech = m_engine->Speech();
                // The list stays empty until a first text has ended, hence the check before
                // front().
                return !speech.empty() && speech.front().reset;
            });
        },
        Key(VK_ESCAPE),
    });
    // Checked first and fatally: without a text under way, the Ctrl check below would prove
    // nothing.
    ASSERT_TRUE(speaking) << "the opening is not spoken";
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(cutShort) << "the text spoken at the opening goes on after Ctrl";
    ASSERT_NE(dialog.Mode(), nullptr);
    EXPECT_TRUE(IsEqualGUID(IdOf(*dialog.Mode()), Fixture(0)));
}

// With a usable default ID the button switches to that mode; without one it keeps the current mode
// and puts its attributes back. Pitch 120 is expected in each case, so the record tells the two
// outcomes apart.
TEST_F(VoiceDlgTest, DefaultButtonSelectsTheDefaultModeOrResetsTheCurrentOne)
{
    struct Case {
        const char* name;
        const char* defaultId;  // null: no "Default" key
        int record;
    };
    // The order matters. The registry is shared by the three rounds and no round removes the
    // value, so "none" must come first; "malformed" then overwrites Greta's ID.
    for (const Case& c : {Case{"none", nullptr, 0}, Case{"Greta", "Greta", 4}, Case{"malformed", "{1234}", 0}}) {
        SCOPED_TRACE(c.name);
        if (c.defaultId)
            SetText(kDefaultSubKey, "ModeID",
                    std::string(c.defaultId) == "Greta" ? FormatModeId(Fixture(4)) : std::string(c.defaultId));
        CVoiceDlg dialog(m_resources, nullptr);
        dialog.SetMode(CTTSMode::CreateMode(Fixture(0), nullptr));
        // Moves the pitch away from 120, so that a button that did nothing would be noticed.
        dialog.Mode()->PitchSet(300);
        const INT_PTR result = Run(dialog, {
            [&](HWND window) { SendMessageA(window, WM_COMMAND, MAKEWPARAM(kDefaultButtonId, BN_CLICKED), 0); },
            [&](HWND window) {
                EXPECT_EQ(Text(GetDlgItem(window, 1108)), "120");
                const HWND combo = GetDlgItem(window, kVoiceComboId);
                // The item data holds the provider's index of the mode, which is what the cases
                // list, not the row in the list.
                EXPECT_EQ(SendMessageA(combo, CB_GETITEMDATA, SendMessageA(combo, CB_GETCURSEL, 0, 0), 0), c.record);
            },
            Key(VK_RETURN),
        });
        EXPECT_EQ(result, IDOK);
        EXPECT_EQ(dialog.SelectedRecord(), c.record);
        EXPECT_EQ(AttributesOf(*dialog.Mode()).pitch, 120);
    }
}

TEST_F(VoiceDlgTest, MissingTemplateOrModeLeaveEverythingAsItWas)
{
    // The voice plug-in's own module has no dialog 126.
    CVoiceDlg withoutTemplate(nullptr, nullptr);
    withoutTemplate.SetMode(CTTSMode::CreateMode(Fixture(0), nullptr));
    // Called without steps, since DoModal has to return before any dialog runs.
    EXPECT_EQ(withoutTemplate.DoModal(), IDCANCEL);
    EXPECT_TRUE(IsEqualGUID(IdOf(*withoutTemplate.Mode()), Fixture(0)));

    // No mode: nothing is listed, OK closes.
    CVoiceDlg withoutMode(m_resources, nullptr);
    const INT_PTR result = Run(withoutMode, {
        [&](HWND window) { EXPECT_EQ(SendDlgItemMessageA(window, kVoiceComboId, CB_GETCOUNT, 0, 0), 0); },
        [&](HWND window) { SendMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); },
    });
    EXPECT_EQ(result, IDOK);
    // IDOK does not promise a mode: a caller must still check GetMode() for null.
    EXPECT_EQ(withoutMode.GetMode(), nullptr);
}

// Follows one voice through OK, Cancel and a text spoken afterwards, because choosing a voice must
// leave both the saved settings and the link to the notice window intact.
TEST_F(VoiceDlgTest, ChoosingTheGuidanceVoiceSavesOnOkAndRestoresTheSettingsOnCancel)
{
    NoticeWindow notices;
    CVoice voice;
    ASSERT_TRUE(voice.Create(notices.Get()));
    ASSERT_TRUE(IsEqualGUID(IdOf(*voice.GetMode()), Fixture(0)));

    // OK after choosing Haruka and raising the pitch: saved under "Guidance".
    EXPECT_EQ(Run(voice, {Key(VK_DOWN), Key(VK_TAB), Key(VK_RIGHT), Key(VK_RETURN)}), IDOK);
    ASSERT_NE(voice.GetMode(), nullptr);
    EXPECT_TRUE(IsEqualGUID(IdOf(*voice.GetMode()), Fixture(3)));
    EXPECT_EQ(GetText(kGuidanceSubKey, "ModeID"), FormatModeId(Fixture(3)));
    // Down chose Haruka, Tab went to the pitch slider and Right raised it by one, from 120 to 121.
    EXPECT_EQ(GetDword(kGuidanceSubKey, "Pitch"), 121);
    EXPECT_EQ(AttributesOf(*voice.GetMode()).pitch, 121);

    // Cancel after choosing Greta: the saved voice again.
    EXPECT_EQ(Run(voice, {Key(VK_DOWN), Key(VK_ESCAPE)}), IDCANCEL);
    // Down had moved on from Haruka to Greta, so finding Haruka here means the choice was really
    // undone, along with its pitch of 121.
    EXPECT_TRUE(IsEqualGUID(IdOf(*voice.GetMode()), Fixture(3)));
    EXPECT_EQ(AttributesOf(*voice.GetMode()).pitch, 121);
    EXPECT_EQ(GetText(kGuidanceSubKey, "ModeID"), FormatModeId(Fixture(3)));

    // The voice still reports its texts to its window.
    notices.Take();
    EXPECT_EQ(voice.Speak(u"after"), S_OK);
    EXPECT_EQ(notices.Wait(2), (std::vector<WPARAM>{kVoiceNoticeStarted, kVoiceNoticeStopped}));

    // Never created, so ChooseVoice must return at once; that is why it is called directly and not
    // through Run.
    CVoice closed;
    EXPECT_EQ(closed.ChooseVoice(nullptr, m_resources), IDCANCEL);
}

TEST_F(VoiceDlgTest, FollowsTheOwnersFontCentredInTheWorkAreaWithEveryTextFitting)
{
    // A negative lfHeight asks for a character height without the internal leading, a positive one
    // for the cell height.
    for (const LONG height : {-11, -28}) {  // about the template's own text, and 2.5 times it
        SCOPED_TRACE(height);
        NoticeWindow owner;
        LOGFONTA wanted{};
        wanted.lfHeight = height;
        const HFONT font = CreateFontIndirectA(&wanted);
        ASSERT_NE(font, nullptr);
        SendMessageA(owner.Get(), WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        CVoiceDlg dialog(m_resources, owner.Get());
        dialog.SetMode(CTTSMode::CreateMode(Fixture(0), nullptr));
        const INT_PTR result = Run(dialog, {
            [&](HWND window) {
                RECT work{}, frame{};
                SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
                GetWindowRect(window, &frame);
                // The margins may differ by one pixel, because an odd remainder cannot be split
                // evenly: 723 spare pixels give 361 and 362.
                EXPECT_LE(std::abs((frame.left - work.left) - (work.right - frame.right)), 1);
                EXPECT_LE(std::abs((frame.top - work.top) - (work.bottom - frame.bottom)), 1);
                // The dialog uses the owner's font handle itself, so the font has to live until
                // the dialog has closed.
                EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0)), font);
                for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
                    const std::string text = Text(child);
                    if (text.empty()) continue;
                    HDC dc = GetDC(child);
                    // A fresh DC has the system font selected; without this the texts would be
                    // measured in the wrong font.
                    HGDIOBJ old = SelectObject(dc, font);
                    SIZE extent{};
                    GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &extent);
                    // The old font goes back before the DC is released, so that the test's font is
                    // no longer selected when it is deleted.
                    SelectObject(dc, old);
                    ReleaseDC(child, dc);
                    RECT rect{};
                    GetWindowRect(child, &rect);
                    // The measured text includes any "&" access key mark, which is not drawn as a
                    // character, so such a control needs slightly more room here than on screen.
                    EXPECT_GE(rect.right - rect.left, extent.cx) << text;
                    EXPECT_GE(rect.bottom - rect.top, extent.cy) << text;
                }
            },
            Key(VK_ESCAPE),
        });
        EXPECT_EQ(result, IDCANCEL);
        DeleteObject(font);
    }
}

}  // namespace
