// The folder browser run modally in the harness with the test voice and the English texts,
// over a folder the test makes: what it says as it opens, as the selection and the focus
// move and on the guidance keys; what Browse answers and GetFolderPath holds after OK and
// Cancel, from a given, a missing, a long or no start folder.
#include "app/speakui/CBrowseForFolder.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/speakui/CSpeakDialog.h"
#include "app/speakui/tests/GuidanceSession.h"
#include "platform/CodePage.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/TreeView.h"

namespace fs = std::filesystem;
using kelm::platform::Cp932ToUtf8;
using kelm::platform::Utf8ToCp932;
using Lines = std::vector<std::string>;

namespace {

constexpr const char* kTitle = "Pick a folder";

class QuietHost : public ISpeakingHost {
public:
    void PauseForGuidance() override {}
};

/// A speaking session whose speaker the browsers take, over a temporary folder holding
/// "a" (with "inner"), "b" (with "deep"), "録音", a name CP932 cannot hold, and a file.
class BrowseSession : public kelm::speakui::testing::GuidanceSession {
public:
    BrowseSession() : GuidanceSession(KELM_KVR_ENG)
    {
        speaker.SetHost(&host);
        kelm::speakui::SetDialogSpeaker(&speaker);
        for (const char* folder : {"a/inner", "b/deep", "録音", "\xF0\x9F\x8E\xA4 mic"})
            fs::create_directories(fs::path(temp.Path()) / fs::u8path(folder));
        std::ofstream(temp.File("file.txt")) << "not a folder";
    }
    ~BrowseSession() { kelm::speakui::SetDialogSpeaker(nullptr); }

    /// The test folder's path with `below` (UTF-8), as CP932.
    std::string Path(const std::string& below = "") const
    {
        return Utf8ToCp932(below.empty() ? temp.Path() : temp.Path() + "/" + below);
    }
    /// The spoken path of the test folder's `below` (UTF-8): each name and ". ".
    std::string Spoken(const std::string& below = "") const
    {
        const std::string path = temp.Path() + "/" + below;
        std::string spoken;
        for (const std::string_view name : kelm::platform::SplitAtSeparators(path))
            if (!name.empty()) spoken += std::string(name) + ". ";
        return spoken;
    }

    /// One step while the browser waits: what was said since the last step is kept in
    /// `said`, then `act` runs with the browser.
    void Then(std::function<void(HWND)> act)
    {
        session.WhenModal({kTitle}, [this, act](HWND dialog) {
            said.push_back(Heard());
            act(dialog);
        });
    }
    void ThenKey(UINT key, UINT modifiers = 0)
    {
        Then([key, modifiers](HWND) { kelm::ui::InjectKey(key, modifiers); });
    }
    /// What the voice was given since the last call, stops included (UTF-8).
    Lines Heard()
    {
        Lines heard;
        for (const std::string& entry : session.Speech().Take()) {
            const std::string verb = entry.substr(0, entry.find('\t'));
            if (verb == "stop") heard.push_back("stop");
            if (verb != "now" && verb != "queued") continue;
            const bool accepted = entry.compare(verb.size() + 1, 2, "1\t") == 0;
            heard.push_back((accepted ? verb : "refused") + " " + entry.substr(entry.rfind('\t') + 1));
        }
        return heard;
    }
    /// The browser's last step: what was said after it.
    Lines After()
    {
        session.RunUntilIdle();
        Lines last = Heard();
        session.ReleaseSpeech();
        session.Speech().Take();
        return last;
    }

    QuietHost host;
    kelm::testing::TempDir temp;
    std::vector<Lines> said;
};

std::string TextOf(HWND window)
{
    std::string text(static_cast<size_t>(GetWindowTextLengthA(window)) + 1, '\0');
    text.resize(static_cast<size_t>(GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

TEST(CSpeakBrowseForFolderTest, SpeaksTheTitleTheFocusAndEachNewPath)
{
    BrowseSession s;
    CSpeakBrowseForFolder browser(&s.owner, kTitle, BIF_STATUSTEXT);
    browser.SetInitialFolder(s.Path("a").c_str());
    std::string status;
    s.ThenKey(VK_DOWN);
    s.Then([&](HWND dialog) {
        status = TextOf(GetDlgItem(dialog, kBrowseStatusId));
        kelm::ui::InjectKey(VK_RIGHT);
    });
    s.ThenKey(VK_LEFT);
    s.ThenKey(VK_TAB);
    s.ThenKey(VK_F9);
    s.ThenKey('F', kelm::ui::kAlt);
    s.ThenKey(VK_F12);
    s.Then([](HWND dialog) { PostMessageA(dialog, WM_GETTEXT, 0, 0); });
    s.ThenKey(VK_RETURN);

    EXPECT_EQ(browser.Browse(), 1);
    s.said.push_back(s.After());
    EXPECT_EQ(std::string(browser.GetFolderPath()), s.Path("b"));
    EXPECT_EQ(status, s.Path("b"));

    const std::string title = std::string("queued ") + kTitle;
    const std::string tree = "Select folder.. ";
    const std::vector<Lines> expected = {
        {"stop", title, "queued " + tree + s.Spoken("a")},  // opened: the first focus said nothing
        {"now " + s.Spoken("b")},                           // Down
        {"now " + s.Spoken("b/deep")},                      // Right
        {"now " + s.Spoken("b")},                           // Left
        {"now OK button."},                                 // Tab
        {"stop", title, "queued OK button."},               // F9
        {"now " + tree + s.Spoken("b")},                    // Alt+F
        {"stop", title, "queued " + tree + s.Spoken("b")},  // F12
        {"stop", title, "queued " + tree + s.Spoken("b")},  // the browser asked for its text
        {"now OK"},                                         // Enter
    };
    ASSERT_EQ(s.said.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.said[i], expected[i]);
    }
}

TEST(CSpeakBrowseForFolderTest, CancelAnswersZeroAndKeepsTheStartFolder)
{
    BrowseSession s;
    CSpeakBrowseForFolder browser(&s.owner, kTitle, 0);
    const std::string start = s.Path("a/../a");
    browser.SetInitialFolder(start.c_str());
    s.ThenKey(VK_DOWN);
    s.ThenKey(VK_ESCAPE);
    EXPECT_EQ(browser.Browse(), 0);
    EXPECT_EQ(s.After(), Lines{"now Cancel"});
    EXPECT_EQ(std::string(browser.GetFolderPath()), start);
    // The browser's hooks went with it: F9 in the owner no longer says its title.
    s.session.Key(VK_F9);
    for (const std::string& line : s.After()) EXPECT_EQ(line.find(kTitle), std::string::npos) << line;
}

TEST(CSpeakBrowseForFolderTest, OkChoosesWhereTheStartFolderLeads)
{
    struct Case {
        const char* label;
        std::string start;     // CP932; "" for none
        std::string home;      // UTF-8 HOME while it runs
        std::string chosen;    // CP932
        std::string spoken;    // the path said as it opens (UTF-8)
    };
    BrowseSession s;
    const std::string recording = "録音";
    const Case cases[] = {
        {"given", s.Path("b/deep"), "", s.Path("b/deep"), s.Spoken("b/deep")},
        {"backslashes", Utf8ToCp932(s.temp.Path() + "\\b\\deep"), "", s.Path("b/deep"), s.Spoken("b/deep")},
        {"missing", s.Path("a/gone/further"), "", s.Path("a"), s.Spoken("a")},
        {"a file", s.Path("file.txt"), "", s.Path(), s.Spoken()},
        {"none: home", "", s.temp.Path() + "/" + recording, s.Path(recording), s.Spoken(recording)},
        {"none: home at the root", "", "/", "/", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        kelm::testing::ScopedEnvironment home("HOME", c.home.empty() ? "/nonexistent" : c.home.c_str());
        CSpeakBrowseForFolder browser(&s.owner, kTitle, 0);
        if (!c.start.empty()) browser.SetInitialFolder(c.start.c_str());
        s.said.clear();
        s.ThenKey(VK_RETURN);
        EXPECT_EQ(browser.Browse(), 1);
        EXPECT_EQ(s.After(), Lines{"now OK"});
        ASSERT_EQ(s.said.size(), 1u);
        EXPECT_EQ(s.said[0], (Lines{"stop", std::string("queued ") + kTitle, "queued Select folder.. " + c.spoken}));
        EXPECT_EQ(std::string(browser.GetFolderPath()), c.chosen);
    }
}

TEST(CSpeakBrowseForFolderTest, ACp932NameIsSpokenWithItsCp932Bytes)
{
    BrowseSession s;
    CSpeakBrowseForFolder browser(&s.owner, kTitle, 0);
    browser.SetInitialFolder(s.Path("b").c_str());
    std::string spokenPath;
    s.ThenKey(VK_DOWN);
    s.Then([&](HWND) {
        spokenPath = browser.GetSpokenPath();
        kelm::ui::InjectKey(VK_RETURN);
    });
    EXPECT_EQ(browser.Browse(), 1);
    s.After();
    EXPECT_EQ(spokenPath, Utf8ToCp932(s.Spoken("録音")));
    EXPECT_EQ(spokenPath.substr(spokenPath.size() - 6), "\x98\x5E\x89\xB9. ");
    ASSERT_EQ(s.said.size(), 2u);
    EXPECT_EQ(s.said[1], Lines{"now " + s.Spoken("録音")});
    EXPECT_EQ(std::string(browser.GetFolderPath()), s.Path("録音"));
}

TEST(CBrowseForFolderTest, APathLongerThanMaxPathComesBackWhole)
{
    BrowseSession s;
    std::string below;
    for (int level = 0; below.size() < 420; ++level) below += (below.empty() ? "" : "/") + std::string(46, 'a' + level);
    fs::create_directories(fs::path(s.temp.Path()) / below);
    const std::string title(300, 'T');
    CBrowseForFolder browser(&s.owner, title.c_str(), BIF_STATUSTEXT);
    browser.SetInitialFolder(s.Path(below).c_str());
    std::string status;
    std::string caption;
    s.session.WhenModal({}, [&](HWND dialog) {
        status = TextOf(GetDlgItem(dialog, kBrowseStatusId));
        caption = TextOf(dialog);
        kelm::ui::InjectKey(VK_RETURN);
    });
    EXPECT_EQ(browser.Browse(), 1);
    EXPECT_GT(s.Path(below).size(), 400u);
    EXPECT_EQ(std::string(browser.GetFolderPath()), s.Path(below));
    EXPECT_EQ(status, s.Path(below));
    EXPECT_EQ(caption, title);
    EXPECT_EQ(s.After(), Lines{});  // the plain browser says nothing
}

TEST(CBrowseForFolderTest, ADisabledOkCannotBePressed)
{
    BrowseSession s;
    CBrowseForFolder browser(&s.owner, kTitle, 0);
    browser.SetInitialFolder(s.Path("a").c_str());
    s.Then([&](HWND) {
        browser.EnableOK(FALSE);
        kelm::ui::InjectKey(VK_RETURN);
    });
    s.Then([&](HWND) {
        browser.SetSelection(s.Path("b").c_str());
        browser.EnableOK(TRUE);
        kelm::ui::InjectKey(VK_RETURN);
    });
    EXPECT_EQ(browser.Browse(), 1);
    EXPECT_EQ(std::string(browser.GetFolderPath()), s.Path("b"));
}

}  // namespace
