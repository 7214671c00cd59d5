// The speaking file dialog over the harness with the test voice and the English texts, on a
// folder tree the test makes: what a blind user hears from opening to the end, the keys
// that move through it, the results it hands back and the overwrite question.
#include "app/speakui/CSpeakFileDialog.h"

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/speakui/CSpeakDialog.h"
#include "app/speakui/tests/GuidanceSession.h"
#include "platform/CodePage.h"
#include "platform/Module.h"
#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/ListView.h"
#include "platform/ui/testing/voice/TestVoiceControl.h"

using kelm::speakui::testing::GuidanceSession;
using kelm::uitesting::ModalMatch;
using Lines = std::vector<std::string>;
using Keys = std::vector<std::pair<UINT, UINT>>;

namespace {

constexpr UINT kAlt = kelm::ui::kAlt;
constexpr UINT kShift = kelm::ui::kShift;
// Zones by rule, so no zone database is needed: Eastern time with its summer time.
constexpr char kZone[] = "EST5EDT,M3.2.0,M11.1.0";

class FileHost : public ISpeakingHost {
public:
    void PauseForGuidance() override {}
    void StopPlayOrRecord() override { ++stops; }
    HWND GetViewWindow() const override { return view; }
    int stops = 0;
    HWND view = nullptr;
};

struct TreeFile {
    const char* name;  // UTF-8
    size_t bytes;
    int64_t unixTime;
};

// Sizes at the kilobyte's edges; times on both sides of a day and of summer time.
const TreeFile kFiles[] = {
    {"one.txt", 1, 1'614'956'820},      // 2021-03-05 15:07 UTC
    {"kilo.txt", 1024, 1'606'712'340},  // 2020-11-30 04:59 UTC: the evening before, locally
    {"over.txt", 1025, 1'625'414'400},  // 2021-07-04 16:00 UTC, in summer time
    {"日本語.txt", 3, 1'614'956'820},
    {"music.wav", 10, 1'614'956'820},
};

std::string Cp932(const std::string& utf8) { return kelm::platform::Utf8ToCp932(utf8); }

void MakeFile(const std::string& pathUtf8, size_t bytes, int64_t unixTime)
{
    const HANDLE file = CreateFileA(Cp932(pathUtf8).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << pathUtf8;
    const std::string data(bytes, 'x');
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr));
    const FILETIME time = kelm::platform::FileTimeFromUnix(unixTime, 0);
    EXPECT_TRUE(SetFileTime(file, nullptr, &time, &time));
    CloseHandle(file);
}

/// A session with the dialogs' speaker set, a tree of files and a script of answers to the
/// dialog: each step records what was said since the last one, then presses its keys.
class FileDialogSession : public GuidanceSession {
public:
    FileDialogSession() : GuidanceSession(KELM_KVR_ENG), zone(kZone)
    {
        speaker.SetHost(&host);
        kelm::speakui::SetDialogSpeaker(&speaker);
        for (const TreeFile& file : kFiles) MakeFile(tree.File(file.name), file.bytes, file.unixTime);
        EXPECT_TRUE(CreateDirectoryA(Cp932(tree.File("sub")).c_str(), nullptr));
        MakeFile(tree.File("sub/inner.txt"), 5, 1'614'956'820);
        folder = Cp932(tree.Path());
        release = reinterpret_cast<PFN_TestVoiceRelease>(GetProcAddress(session.Voice(), "TestVoiceRelease"));
        EXPECT_NE(release, nullptr);
    }
    ~FileDialogSession() { kelm::speakui::SetDialogSpeaker(nullptr); }

    /// What the voice was given since the last call (texts in UTF-8), stops and waits too;
    /// then every text is ended.
    Lines Said()
    {
        Lines said;
        for (const std::string& entry : session.Speech().Take()) {
            const std::string verb = entry.substr(0, entry.find('\t'));
            if (verb == "stop" || verb == "wait") said.push_back(verb);
            if (verb != "now" && verb != "queued") continue;
            said.push_back(verb + " " + entry.substr(entry.rfind('\t') + 1));  // the log gives UTF-8
        }
        release(0);
        return said;
    }

    /// The next time a modal goes idle (a message box only, when asked): record what was
    /// said, run `act` with the modal, then press the keys.
    void Then(Keys keys, std::function<void(HWND)> act = nullptr, bool messageBox = false)
    {
        ModalMatch match;
        match.messageBoxOnly = messageBox;
        session.WhenModal(match, [this, keys = std::move(keys), act = std::move(act)](HWND modal) {
            steps.push_back(Said());
            if (act) act(modal);
            for (const auto& [key, modifiers] : keys) kelm::ui::InjectKey(key, modifiers);
        });
    }

    /// Runs the dialog through the script; the last entry of `steps` is what was said
    /// after it closed.
    INT_PTR Run(CSpeakFileDialog& dialog)
    {
        const INT_PTR result = dialog.DoModal();
        session.RunUntilIdle();
        steps.push_back(Said());
        return result;
    }

    static HWND List(HWND dialog) { return GetDlgItem(GetDlgItem(dialog, CSpeakFileDialog::kListHostId), 1); }
    static std::vector<std::string> Names(HWND dialog)
    {
        std::vector<std::string> names;
        for (const auto& row : kelm::ui::ListPageOf(List(dialog)).rows) names.push_back(kelm::platform::Cp932ToUtf8(row[0]));
        return names;
    }

    FileHost host;
    kelm::testing::ScopedTimeZone zone;
    kelm::testing::TempDir tree;
    std::string folder;  // CP932
    std::vector<Lines> steps;
    PFN_TestVoiceRelease release = nullptr;
};

/// Python's words for each instant in kZone: "date|time" as "MMMM d,yyyy" and "h m tt".
std::vector<std::string> PythonDateTimes(const std::vector<int64_t>& instants)
{
    std::string command = std::string("TZ=") + kZone + " /usr/bin/python3 -c " +
                          kelm::testing::ShellQuote("import sys, time\n"
                                                    "for s in sys.argv[1:]:\n"
                                                    "    t = time.localtime(int(s))\n"
                                                    "    print(time.strftime('%B %-d,%Y', t) + '|' + time.strftime('%-I %-M %p', t))\n");
    for (const int64_t instant : instants) command += " " + std::to_string(instant);
    const kelm::testing::CommandResult run = kelm::testing::RunCommand(command);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < run.output.size()) {
        const size_t end = run.output.find('\n', start);
        lines.push_back(run.output.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

std::string WindowTextOf(HWND window)
{
    char text[256] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

Lines FileWords(const std::string& name, int kilobytes, const std::string& dateTime, const char* nameVerb = "now")
{
    const size_t bar = dateTime.find('|');
    return {std::string(nameVerb) + " " + name, "queued " + std::to_string(kilobytes) + "kiro bytes",
            "queued " + dateTime.substr(0, bar), "queued " + dateTime.substr(bar + 1)};
}

Lines Join(std::initializer_list<Lines> parts)
{
    Lines all;
    for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(CSpeakFileDialogTest, OpeningToOkIsSpokenControlByControl)
{
    if (!kelm::testing::HaveProgram("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is missing";
    FileDialogSession s;
    s.host.view = s.window;
    const std::vector<std::string> times = PythonDateTimes({kFiles[0].unixTime, kFiles[1].unixTime, kFiles[2].unixTime});
    ASSERT_EQ(times.size(), 3u);
    const std::string leaf = kelm::platform::Cp932ToUtf8(std::string(kelm::platform::NameOfPath(s.folder)));

    struct Step {
        Keys keys;
        Lines said;  // what the keys made the dialog say
    };
    const Step script[] = {
        {{{VK_TAB, 0}}, {"stop", "queued Select file types.", "queued Text files (*.txt)"}},
        {{{VK_TAB, 0}}, {"now Open button."}},
        {{{VK_TAB, 0}}, {"now Cancel button."}},
        {{{VK_TAB, 0}}, {"stop", "queued Select folder for open.", "queued " + leaf}},
        // The list: folders first, then the text files by name.
        {{{VK_TAB, 0}}, {"now Select file.", "queued sub Folder"}},
        {{{VK_DOWN, 0}}, FileWords("kilo.txt", 1, times[1])},
        {{{VK_DOWN, 0}}, FileWords("one.txt", 1, times[0])},
        {{{VK_DOWN, 0}}, FileWords("over.txt", 2, times[2])},
        {{{VK_F9, 0}}, Join({{"now Open file.", "queued Select file."}, FileWords("over.txt", 2, times[2], "queued")})},
        {{{VK_TAB, 0}}, {"stop", "stop", "queued Input file name.", "queued over.txt"}},
        {{{VK_F12, 0}}, {"now Open file.", "queued Input file name."}},
    };
    for (const Step& step : script) s.Then(step.keys);
    s.Then({{VK_RETURN, 0}});

    CSpeakFileDialog dialog(TRUE, nullptr, nullptr, OFN_HIDEREADONLY, "Text files (*.txt)|*.txt|All files (*.*)|*.*||");
    dialog.m_ofn.lpstrInitialDir = s.folder.c_str();
    EXPECT_EQ(s.Run(dialog), IDOK);

    ASSERT_EQ(s.steps.size(), std::size(script) + 2);
    // The constructor stops speech, then the dialog says what it is and where the focus is.
    EXPECT_EQ(s.steps[0], (Lines{"stop", "now Open file.", "queued Input file name."}));
    for (size_t i = 0; i < std::size(script); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.steps[i + 1], script[i].said);
    }
    // Closing stops speech, the voice is waited for, then the word for OK.
    EXPECT_EQ(s.steps.back(), (Lines{"stop", "stop", "wait", "queued Open"}));
    EXPECT_EQ(std::string(dialog.GetPathName()), s.folder + "/over.txt");
    EXPECT_EQ(std::string(dialog.GetFileName()), "over.txt");
    EXPECT_EQ(std::string(dialog.GetFileExt()), "txt");
    EXPECT_EQ(s.host.stops, 1);
    EXPECT_EQ(dialog.GetSafeHwnd(), nullptr);
    // The view was told to show that nothing plays.
    const auto status = std::make_tuple(s.window, kelm::speakui::kViewStatusMessage,
                                        static_cast<WPARAM>(kelm::speakui::kStatusUpdateCommand));
    EXPECT_NE(std::find(s.received.begin(), s.received.end(), status), s.received.end());
}

TEST(CSpeakFileDialogTest, JapaneseVoiceHearsJapaneseMonthsAndNoon)
{
    FileDialogSession s;
    kelm::testing::ScopedTimeZone utc("UTC0");
    const auto setLanguage = reinterpret_cast<PFN_TestVoiceSetLangID>(GetProcAddress(s.session.Voice(), "TestVoiceSetLangID"));
    ASSERT_NE(setLanguage, nullptr);
    setLanguage(0x0411);
    struct Case {
        const char* name;
        Lines said;
    };
    // The English format strings with Japanese words: month, then AM or PM in Japanese.
    const Case cases[] = {
        {"kilo.txt", {"now kilo.txt", "queued 1kiro bytes", "queued 11月 30,2020", "queued 4 59 午前"}},
        {"one.txt", {"now one.txt", "queued 1kiro bytes", "queued 3月 5,2021", "queued 3 7 午後"}},
    };
    s.Then({{VK_TAB, kShift}, {VK_DOWN, 0}});  // from the name to the list, "sub", then kilo.txt
    s.Then({{VK_DOWN, 0}});
    s.Then({{VK_ESCAPE, 0}});
    CSpeakFileDialog dialog(TRUE, nullptr, nullptr, OFN_HIDEREADONLY, "Text|*.txt||");
    dialog.m_ofn.lpstrInitialDir = s.folder.c_str();
    EXPECT_EQ(s.Run(dialog), IDCANCEL);
    setLanguage(0x0409);
    ASSERT_EQ(s.steps.size(), 4u);
    const Lines first(s.steps[1].end() - 4, s.steps[1].end());
    EXPECT_EQ(first, cases[0].said);
    EXPECT_EQ(s.steps[2], cases[1].said);
}

TEST(CSpeakFileDialogTest, EnterOpensTheSubfolderBackspaceComesBackAndAltNSelectsTheName)
{
    FileDialogSession s;
    const std::string leaf = kelm::platform::Cp932ToUtf8(std::string(kelm::platform::NameOfPath(s.folder)));
    HWND list = nullptr;
    std::vector<std::string> inside, outside;
    s.Then({{VK_TAB, kShift}});  // from the name to the list, on "sub"
    s.Then({{VK_RETURN, 0}}, [&](HWND dialog) { list = FileDialogSession::List(dialog); });
    s.Then({{VK_BACK, 0}}, [&](HWND dialog) {
        inside = FileDialogSession::Names(dialog);
        EXPECT_EQ(GetFocus(), list);
    });
    s.Then({{'N', kAlt}}, [&](HWND dialog) { outside = FileDialogSession::Names(dialog); });
    HWND focusAfterAltN = nullptr;
    DWORD selection = 0;
    s.Then({{VK_ESCAPE, 0}}, [&](HWND dialog) {
        focusAfterAltN = GetFocus();
        EXPECT_EQ(focusAfterAltN, GetDlgItem(dialog, CSpeakFileDialog::kNameEditId));
        selection = static_cast<DWORD>(SendMessageA(focusAfterAltN, EM_GETSEL, 0, 0));
    });
    CSpeakFileDialog dialog(TRUE, nullptr, "start.txt", OFN_HIDEREADONLY, "All files|*.*||");
    dialog.m_ofn.lpstrInitialDir = s.folder.c_str();
    EXPECT_EQ(s.Run(dialog), IDCANCEL);

    ASSERT_EQ(s.steps.size(), 6u);
    EXPECT_EQ(s.steps[0], (Lines{"stop", "now Open file.", "queued Input file name.", "queued start.txt"}));
    EXPECT_EQ(s.steps[1].back(), "queued sub Folder");
    ASSERT_GE(s.steps[2].size(), 3u);
    EXPECT_EQ(Lines(s.steps[2].begin(), s.steps[2].begin() + 3), (Lines{"now sub", "queued inner.txt", "queued 1kiro bytes"}));
    EXPECT_EQ(inside, (std::vector<std::string>{"inner.txt"}));
    // Back out: the parent is said, then the folder we came from, which keeps the focus.
    EXPECT_EQ(s.steps[3], (Lines{"now " + leaf, "queued sub Folder"}));
    EXPECT_EQ(outside.front(), "sub");
    EXPECT_EQ(s.steps[4], (Lines{"stop", "stop", "queued Input file name.", "queued start.txt"}));
    EXPECT_EQ(LOWORD(selection), 0);
    EXPECT_EQ(HIWORD(selection), 9);  // "start.txt" whole
    EXPECT_EQ(s.steps.back(), (Lines{"stop", "stop", "wait", "queued Cancel"}));
}

TEST(CSpeakFileDialogTest, ChangingTheTypeRelistsWithoutAWordOfTheFolder)
{
    FileDialogSession s;
    std::vector<std::string> before, after;
    std::string typedPath;
    CSpeakFileDialog dialog(TRUE, nullptr, "draft", OFN_HIDEREADONLY, "Text|*.txt|Sound|*.wav;*.WAV|All|*||");
    s.Then({{VK_TAB, 0}}, [&](HWND modal) { before = FileDialogSession::Names(modal); });
    s.Then({{VK_DOWN, 0}});
    s.Then({{VK_ESCAPE, 0}}, [&](HWND modal) {
        after = FileDialogSession::Names(modal);
        typedPath = dialog.GetPathName();  // asked while it runs: the folder and the typed name
    });
    dialog.m_ofn.lpstrInitialDir = s.folder.c_str();
    EXPECT_EQ(s.Run(dialog), IDCANCEL);
    ASSERT_EQ(s.steps.size(), 4u);
    EXPECT_EQ(before, (std::vector<std::string>{"sub", "kilo.txt", "one.txt", "over.txt", "日本語.txt"}));
    EXPECT_EQ(s.steps[2], (Lines{"now Sound"}));
    EXPECT_EQ(after, (std::vector<std::string>{"sub", "music.wav"}));
    EXPECT_EQ(typedPath, s.folder + "/draft");
    EXPECT_EQ(dialog.m_ofn.nFilterIndex, 2u);
}

// Dot folders (settings of other programs) come after the ones a user looks for, as other
// file choosers on this system list them.
TEST(CSpeakFileDialogTest, HiddenFoldersAreListedAfterTheOthers)
{
    FileDialogSession s;
    for (const char* name : {".cache", "Zeta", ".alpha"}) ASSERT_EQ(mkdir((s.folder + "/" + name).c_str(), 0700), 0);
    std::vector<std::string> names;
    s.Then({{VK_ESCAPE, 0}}, [&](HWND modal) { names = FileDialogSession::Names(modal); });
    CSpeakFileDialog dialog(TRUE, nullptr, "draft", OFN_HIDEREADONLY, "Text|*.txt||");
    dialog.m_ofn.lpstrInitialDir = s.folder.c_str();
    EXPECT_EQ(s.Run(dialog), IDCANCEL);
    ASSERT_GE(names.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
              (std::vector<std::string>{"sub", "Zeta", ".alpha", ".cache"}));
}

TEST(CSpeakFileDialogTest, ReadOnlyBoxOnlyWhenOpeningWithoutHidingIt)
{
    struct Case {
        BOOL open;
        DWORD flags;
        bool box;
    };
    const Case cases[] = {{TRUE, 0, true}, {TRUE, OFN_HIDEREADONLY, false}, {FALSE, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.open) + " " + std::to_string(c.flags));
        FileDialogSession s;
        bool hasBox = false;
        s.Then({{VK_TAB, 0}, {VK_TAB, 0}}, [&](HWND modal) {
            hasBox = GetDlgItem(modal, CSpeakFileDialog::kReadOnlyId) != nullptr;
            kelm::uitesting::InjectText("one.txt");
        });
        s.Then({{VK_SPACE, 0}, {VK_RETURN, 0}});
        CSpeakFileDialog dialog(c.open, nullptr, nullptr, c.flags, "Text|*.txt||");
        dialog.m_ofn.lpstrInitialDir = s.folder.c_str();
        s.Run(dialog);
        EXPECT_EQ(hasBox, c.box);
        ASSERT_EQ(s.steps.size(), 3u);
        if (c.box) {
            // After the types combo, the box says its caption; Space checks it.
            EXPECT_EQ(s.steps[1].back(), "now open as read-only button.");
            EXPECT_TRUE(dialog.m_ofn.Flags & OFN_READONLY);
        } else {
            EXPECT_FALSE(dialog.m_ofn.Flags & OFN_READONLY);
        }
    }
}

TEST(CSpeakFileDialogTest, EachWayOfClosingSaysItsWordAfterTheDialogHasGone)
{
    struct Case {
        BOOL open;
        const char* typed;
        Keys keys;
        INT_PTR result;
        const char* word;
        const char* path;  // under the tree; null: not looked at
    };
    const Case cases[] = {
        {TRUE, "", {{VK_ESCAPE, 0}}, IDCANCEL, "Cancel", nullptr},
        {TRUE, "", {{VK_TAB, 0}, {VK_TAB, 0}, {VK_TAB, 0}, {VK_RETURN, 0}}, IDCANCEL, "Cancel", nullptr},  // on Cancel
        {TRUE, "one.txt", {{VK_RETURN, 0}}, IDOK, "Open", "/one.txt"},
        {FALSE, "new", {{VK_RETURN, 0}}, IDOK, "Create", "/new.txt"},  // the default extension added
        {TRUE, "sub/inner", {{VK_RETURN, 0}}, IDOK, "Open", "/sub/inner.txt"},  // added only when it names a file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        FileDialogSession s;
        s.Then(c.keys, [&](HWND) { kelm::uitesting::InjectText(c.typed); });
        CSpeakFileDialog dialog(c.open, "txt", nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, "Text|*.txt||");
        dialog.m_ofn.lpstrInitialDir = s.folder.c_str();
        EXPECT_EQ(s.Run(dialog), c.result);
        ASSERT_GE(s.steps.back().size(), 4u);
        EXPECT_EQ(Lines(s.steps.back().end() - 4, s.steps.back().end()),
                  (Lines{"stop", "stop", "wait", std::string("queued ") + c.word}));
        if (c.path) {
            EXPECT_EQ(std::string(dialog.GetPathName()), s.folder + c.path);
        }
    }
}

TEST(CSpeakFileDialogTest, MultipleSelectionGivesEveryPathThenTheEnd)
{
    FileDialogSession s;
    // All files: sub, kilo.txt, music.wav, one.txt, over.txt, 日本語.txt.
    s.Then({{VK_TAB, kShift}, {VK_DOWN, 0}, {VK_DOWN, kShift}, {VK_DOWN, kShift}});
    std::string typed;
    s.Then({{VK_RETURN, 0}}, [&](HWND dialog) {
        char text[256] = {};
        GetDlgItemTextA(dialog, CSpeakFileDialog::kNameEditId, text, sizeof text);
        typed = text;
    });
    CSpeakFileDialog dialog(TRUE, nullptr, nullptr, OFN_HIDEREADONLY | OFN_ALLOWMULTISELECT, "All|*.*||");
    dialog.m_ofn.lpstrInitialDir = s.folder.c_str();
    ASSERT_EQ(s.Run(dialog), IDOK);
    EXPECT_EQ(typed, "\"kilo.txt\" \"music.wav\" \"one.txt\"");
    // The buffer: the folder, then each name, each with its NUL, and a NUL to end the list.
    const std::string buffer(dialog.m_ofn.lpstrFile, s.folder.size() + 1 + 9 + 10 + 8 + 1);
    EXPECT_EQ(buffer, s.folder + '\0' + "kilo.txt" + '\0' + "music.wav" + '\0' + "one.txt" + '\0' + '\0');
    EXPECT_EQ(dialog.m_ofn.nFileOffset, s.folder.size() + 1);
    std::vector<std::string> paths;
    POSITION position = dialog.GetStartPosition();
    while (position) paths.push_back(std::string(dialog.GetNextPathName(position)));
    EXPECT_EQ(paths, (std::vector<std::string>{s.folder + "/kilo.txt", s.folder + "/music.wav", s.folder + "/one.txt"}));
}

TEST(CSpeakFileDialogTest, OverwriteQuestionIsSpokenAndNoKeepsTheDialogOpen)
{
    FileDialogSession s;
    // "one" becomes one.txt, which exists: the question comes.
    s.Then({{VK_RETURN, 0}}, [](HWND) { kelm::uitesting::InjectText("one"); });
    std::vector<std::string> buttons;  // the question's buttons as they would be said
    s.Then({{VK_TAB, 0}}, [&](HWND box) {
        for (const int id : {IDYES, IDNO}) {
            std::string caption = kelm::platform::Cp932ToUtf8(WindowTextOf(GetDlgItem(box, id)));
            caption.erase(std::remove(caption.begin(), caption.end(), '&'), caption.end());
            buttons.push_back(caption + " button.");
        }
    }, true);
    s.Then({{VK_F9, 0}}, nullptr, true);      // the question again
    s.Then({{VK_RETURN, 0}}, nullptr, true);  // No
    std::string stillThere;
    s.Then({{VK_RETURN, 0}}, [&](HWND dialog) {
        stillThere = WindowTextOf(GetDlgItem(dialog, CSpeakFileDialog::kNameEditId));
    });
    s.Then({{VK_RETURN, 0}}, nullptr, true);  // Yes, the default
    CSpeakFileDialog dialog(FALSE, "txt", nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, "Text|*.txt||");
    dialog.m_ofn.lpstrInitialDir = s.folder.c_str();
    dialog.m_ofn.lpstrTitle = "Export text";
    EXPECT_EQ(s.Run(dialog), IDOK);

    ASSERT_EQ(s.steps.size(), 7u);
    ASSERT_EQ(buttons.size(), 2u);
    const std::string question = "queued one.txt already exists. Do you want to replace it?";  // its line feed a blank
    EXPECT_EQ(s.steps[1], (Lines{"now o", "now n", "now e", "now Export text", question, "queued " + buttons[0]}));
    EXPECT_EQ(s.steps[2], (Lines{"now " + buttons[1]}));
    EXPECT_EQ(s.steps[3], (Lines{"now Export text", question}));
    // No: back in the dialog, which says what it is; the name edit has the focus again.
    ASSERT_GE(s.steps[4].size(), 3u);
    EXPECT_EQ(s.steps[4].front(), "now Save file.");
    EXPECT_EQ(Lines(s.steps[4].end() - 2, s.steps[4].end()), (Lines{"queued Input file name.", "queued one"}));
    EXPECT_EQ(stillThere, "one");
    EXPECT_EQ(s.steps[5], (Lines{"now Export text", question, "queued " + buttons[0]}));
    ASSERT_GE(s.steps.back().size(), 4u);
    EXPECT_EQ(Lines(s.steps.back().end() - 4, s.steps.back().end()), (Lines{"stop", "stop", "wait", "queued Create"}));
    EXPECT_EQ(std::string(dialog.GetPathName()), s.folder + "/one.txt");
}

TEST(CSpeakFileDialogTest, BadInputListsWhatItCanAndCutsTheName)
{
    FileDialogSession s;
    // A name CP932 cannot hold is not listed; a filter without "|" shows every file.
    kelm::testing::WriteFileBytes(s.tree.File("caf\xC3\xA9.txt"), "x");
    std::vector<std::string> names, types;
    s.Then({{VK_ESCAPE, 0}}, [&](HWND dialog) {
        names = FileDialogSession::Names(dialog);
        const HWND combo = GetDlgItem(dialog, CSpeakFileDialog::kTypesComboId);
        for (int i = 0; i < static_cast<int>(SendMessageA(combo, CB_GETCOUNT, 0, 0)); ++i) {
            char text[64] = {};
            SendMessageA(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
            types.push_back(text);
        }
    });
    CSpeakFileDialog plain(TRUE, nullptr, nullptr, OFN_HIDEREADONLY, "Everything");
    plain.m_ofn.lpstrInitialDir = s.folder.c_str();
    EXPECT_EQ(s.Run(plain), IDCANCEL);
    EXPECT_EQ(names, (std::vector<std::string>{"sub", "kilo.txt", "music.wav", "one.txt", "over.txt", "日本語.txt"}));
    EXPECT_EQ(types, (std::vector<std::string>{"Everything"}));

    // A folder that is gone lists nothing and is still said by the folder combo.
    s.steps.clear();
    std::vector<std::string> none{"x"};
    s.Then({{VK_TAB, kShift}, {VK_TAB, kShift}});  // the list, then the folder combo
    s.Then({{VK_ESCAPE, 0}}, [&](HWND dialog) { none = FileDialogSession::Names(dialog); });
    const std::string gone = s.folder + "/gone";
    CSpeakFileDialog vanished(TRUE, nullptr, nullptr, OFN_HIDEREADONLY, nullptr);
    vanished.m_ofn.lpstrInitialDir = gone.c_str();
    EXPECT_EQ(s.Run(vanished), IDCANCEL);
    EXPECT_TRUE(none.empty());
    ASSERT_GE(s.steps.size(), 2u);
    EXPECT_EQ(s.steps[1], (Lines{"now Select file.", "stop", "queued Select folder for open.", "queued gone"}));

    // An initial name longer than the buffer is cut before a character, never inside one.
    std::string name(CSpeakFileDialog::kNameLimit - 1, 'a');
    name += Cp932("表表");  // the first pair has one byte of room: it goes whole
    CSpeakFileDialog cut(TRUE, nullptr, name.c_str());
    const std::string kept = cut.m_ofn.lpstrFile;
    EXPECT_EQ(kept.size(), CSpeakFileDialog::kNameLimit - 1);
    EXPECT_EQ(cut.m_ofn.nMaxFile, CSpeakFileDialog::kNameLimit + 1);
}

}  // namespace
