// The tape export dialog over the harness with the English texts and the test voice rendering
// each announcement as a tone whose length depends on its text, on books the book library
// makes over sox tones: the side files judged by soxi, mpg123 and ffprobe, "OUTPUT.CSV"
// exactly, the marks the worker read judged by the raw project reader, a full disk, and a
// cancel while an announcement renders.
#include "app/dialogs/CTapeExportDlg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/dialogs/tests/DialogSession.h"
#include "app/shellbase/CMyBook.h"
#include "app/shellbase/PhraseBits.h"
#include "app/shellbase/RecFormat.h"
#include "app/shellbase/Settings.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "platform/Module.h"
#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/Input.h"
#include "platform/ui/testing/voice/TestVoiceControl.h"
#include "plugins/resources-en/KvrIds.h"

using kelm::dialogs::testing::DialogSession;
using kelm::dialogs::testing::Lines;
using kelm::dialogs::testing::NoticeText;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;
namespace raw = kelm::book::testing;
namespace reg = kelm::shell::reg;

namespace {

constexpr DWORD kUserMark = 0x80000000u;

struct PhrasePlan {
    DWORD ms;
    DWORD mark = 0;
    const char* file = "tone.wav";
};
using BookPlan = std::vector<std::vector<PhrasePlan>>;

/// Title 1 s; side A of tape 1 ends after 1_3 (marked), side B is the one phrase 2_1
/// (marked), side A of tape 2 holds section 3.
const BookPlan kBook = {{{1000}, {3000}, {3000, kUserMark}}, {{2000, kUserMark}}, {{4000}, {2000}}};

bool HaveTools()
{
    for (const char* tool : {"sox", "soxi", "mpg123", "ffprobe"})
        if (!kelm::testing::HaveProgram(tool)) return false;
    return true;
}

/// "tone.wav" (22,050 Hz mono, 440 Hz as long as the phrases together) and a project over it in `dir`, phrases cut
/// one after another from it.
void MakeBook(const std::string& dir, const BookPlan& plan)
{
    std::filesystem::create_directories(dir);
    DWORD totalMs = 1000;
    for (const auto& phrases : plan)
        for (const PhrasePlan& p : phrases) totalMs += p.ms;
    ASSERT_EQ(RunCommand("sox -n -r 22050 -c 1 -b 16 " + ShellQuote(dir + "/tone.wav") + " synth " +
                         std::to_string(totalMs / 1000 + 1) + " sine 440 vol 0.5")
                  .exitCode,
              0);
    CMyBook book;
    IMDBOOK_PRJ_INFO info;
    ASSERT_EQ(book.Open(raw::NccPath(dir).c_str(), &info), 2);
    ASSERT_EQ(SetRecFormat(2, &info), 1);
    ASSERT_EQ(book.SetProjectInfo(&info), 0);
    DWORD at = 0;
    for (const auto& phrases : plan) {
        IMDBOOK_SEC_INFO section;
        section.iLevel = 1;
        section.strHeading = "Chapter";
        ASSERT_GT(book.AppendSection(&section), 0);
        for (const PhrasePlan& p : phrases) {
            IMDBOOK_PHR_INFO phrase;
            phrase.dwStart = at;
            phrase.dwEnd = at + p.ms;
            phrase.dwMark = p.mark;
            phrase.strAudioName = p.file;
            ASSERT_GT(book.AppendPhrase(section.iSectionID, &phrase), 0);
            at += p.ms;
        }
    }
    ASSERT_EQ(book.CloseBook(), 0);
}

/// soxi's length of `file` in ms; -1 when it cannot tell.
long SoxiMs(const std::string& file)
{
    const auto r = RunCommand("soxi -D " + ShellQuote(file));
    if (r.exitCode != 0) return -1;
    return std::lround(std::strtod(r.output.c_str(), nullptr) * 1000.0);
}

/// ffprobe's bit rate of the file's audio stream.
std::string ProbeBitRate(const std::string& file)
{
    std::string out =
        RunCommand("ffprobe -v error -select_streams a:0 -show_entries stream=bit_rate -of csv=p=0 " + ShellQuote(file))
            .output;
    std::erase(out, '\n');
    return out;
}

/// The marks' time bits in book order as the project files hold them.
std::vector<DWORD> MarkTimesOnDisk(const std::string& dir)
{
    const raw::RawProject project = raw::ReadRawProject(dir);
    const raw::WalkResult walk = raw::WalkRawProject(project);
    EXPECT_EQ(walk.Faults(), "");
    std::vector<DWORD> marks;
    for (const int section : walk.sectionOrder)
        for (const int id : walk.phrases.at(section))
            marks.push_back(project.phraseRecords.at(static_cast<size_t>(id - 1)).mark & 0x3FFFFFFFu);
    return marks;
}

/// The voice's own controls, resolved from the session's test voice.
struct VoiceControls {
    explicit VoiceControls(HMODULE voice)
        : tones(reinterpret_cast<PFN_TestVoiceRenderTones>(GetProcAddress(voice, "TestVoiceRenderTones"))),
          script(reinterpret_cast<PFN_TestVoiceScript>(GetProcAddress(voice, "TestVoiceScript"))),
          copyLog(reinterpret_cast<PFN_TestVoiceCopyLog>(GetProcAddress(voice, "TestVoiceCopyLog"))),
          result(reinterpret_cast<PFN_TestVoiceSetResult>(GetProcAddress(voice, "TestVoiceSetResult")))
    {
    }
    /// Tones rendered, each render ending at once (one line, then none left).
    void Render(bool finishing = true)
    {
        tones(TRUE);
        const TestVoicePost done{kText2AudioLineDone, 0};
        script("StartText2Audio", &done, finishing ? 1 : 0);
    }
    /// The texts rendered as tones, in order.
    Lines Tones()
    {
        std::string log(static_cast<size_t>(copyLog(nullptr, 0)) + 1, '\0');
        copyLog(log.data(), static_cast<int>(log.size()));
        Lines tones;
        size_t at = 0;
        while ((at = log.find("tone\t", at)) != std::string::npos) {
            const size_t end = log.find('\n', at);
            const std::string line = log.substr(at, end - at);
            tones.push_back(line.substr(line.rfind('\t') + 1));
            at = end;
        }
        return tones;
    }

    PFN_TestVoiceRenderTones tones;
    PFN_TestVoiceScript script;
    PFN_TestVoiceCopyLog copyLog;
    PFN_TestVoiceSetResult result;
};

/// Sides of 60 s (a 2-minute tape), 1 s of silence at each end, every guide on, no B
/// adjustment; `more` overrides.
void StoreSettings(std::vector<std::pair<const char*, DWORD>> more = {})
{
    std::vector<std::pair<const char*, DWORD>> all = {
        {reg::kTapeSize, 2},     {reg::kTapeNoVocA1, 1},   {reg::kTapeNoVocA2, 1},    {reg::kTapeNoVocB1, 1},
        {reg::kTapeNoVocB2, 1},  {reg::kTapeAdjustB, 0},   {reg::kTapeGuideTop, 1},   {reg::kTapeGuideTail, 1},
        {reg::kTapeGuideTail2, 1}};
    all.insert(all.end(), more.begin(), more.end());
    for (const auto& [name, value] : all) ASSERT_EQ(WriteUserRegDword(name, value), 0) << name;
}

KELMSOUNDINFO Output(bool mp3)
{
    KELMSOUNDINFO sound{};
    sound.dwCodingKind = mp3 ? KELM_CODING_MP3 : KELM_CODING_PCM;
    sound.dwBitRate = mp3 ? 32000 : 0;
    sound.dwSamplesPerSec = 22050;
    sound.dwChannels = 1;
    sound.dwBytesPerSample = 2;
    return sound;
}

/// One export: the book `plan` in dir/book, output to dir/out.
struct Export {
    explicit Export(const BookPlan& plan) : voice(s.session.Voice())
    {
        MakeBook(book, plan);
        std::filesystem::create_directories(out);
    }
    /// Runs the dialog: Start pressed once it is ready unless `start` is false.
    INT_PTR Run(bool mp3, bool start = true)
    {
        CTapeExportDlg dialog;
        return Run(dialog, mp3, start);
    }
    INT_PTR Run(CTapeExportDlg& dialog, bool mp3, bool start = true)
    {
        CMyBook lent;
        IMDBOOK_PRJ_INFO info;
        EXPECT_EQ(lent.Open(raw::NccPath(book).c_str(), &info), 1);
        dialog.SetBook(&lent);
        dialog.m_strOutputFolder = out.c_str();
        dialog.m_SoundInfo = Output(mp3);
        s.session.WhenModal({"", false, IDD_END_CONFIRM}, [this](HWND box) {
            notice = NoticeText(box);
            kelm::ui::InjectKey(VK_RETURN);
        });
        if (start) s.session.WhenModal({"", false, IDD_IMPORT}, {{VK_RETURN, 0}});
        const INT_PTR result = dialog.DoModal();
        summary = static_cast<LPCSTR>(dialog.GetSummary());
        said = s.Said();
        reopened = lent.IsMidstParse() != FALSE;
        if (reopened) lent.CloseBook();
        return result;
    }
    std::string Csv() const { return kelm::testing::ReadFileBytes(out + "/OUTPUT.CSV"); }
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(out)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir;
    std::string book = dir.Path() + "/book";
    std::string out = dir.Path() + "/out";
    DialogSession s;
    VoiceControls voice;
    std::string notice;
    std::string summary;
    Lines said;
    bool reopened = false;
};

/// The tone's length for an announcement text.
long ToneMs(const std::string& text) { return TestVoiceToneMs(static_cast<int>(text.size())); }

}  // namespace

TEST(CTapeExportDlgTest, WritesEachSideWithItsSilencesTitleAndAnnouncementsAsWavAndMp3)
{
    if (!HaveTools()) GTEST_SKIP() << "sox, soxi, mpg123 and ffprobe are needed";
    const long topA1 = ToneMs("Tape number 1, A-side."), topB1 = ToneMs("Tape number 1, B-side."),
               topA2 = ToneMs("Tape number 2, A-side."), endA = ToneMs("A-side is finished."),
               endB = ToneMs("Continues to tape number 2.");
    // silence + title + 1 s + guide + 1 s + phrases + (2 s + end guide) + end silence
    const std::vector<std::pair<std::string, long>> sides = {
        {"A001TAPE", 1000 + 1000 + 1000 + topA1 + 1000 + 6000 + 2000 + endA + 1000},
        {"B001TAPE", 1000 + 1000 + 1000 + topB1 + 1000 + 2000 + 2000 + endB + 1000},
        {"A002TAPE", 1000 + 1000 + 1000 + topA2 + 1000 + 6000 + 1000},  // the last: no end guide
    };
    for (const bool mp3 : {false, true}) {
        SCOPED_TRACE(mp3 ? "MP3" : "WAV");
        Export e(kBook);
        StoreSettings();
        e.voice.Render();
        EXPECT_EQ(e.Run(mp3), IDOK);
        EXPECT_NE(e.notice.find("Finished tape export."), std::string::npos) << e.notice;
        EXPECT_EQ(e.summary.rfind("3 files, 2 tapes, ", 0), 0u) << e.summary;
        const std::string ending = mp3 ? ".MP3" : ".WAV";
        std::vector<std::string> files = {"A001TAPE" + ending, "A002TAPE" + ending, "B001TAPE" + ending, "OUTPUT.CSV"};
        EXPECT_EQ(e.Files(), files);
        // The measures first (tape 77), then each side's own announcements in order: the first
        // side never opens with the measuring text.
        EXPECT_EQ(e.voice.Tones(), (Lines{"Tape number 77, A-side.", "A-side is finished.", "Continues to tape number 78.",
                                          "Tape number 1, A-side.", "A-side is finished.", "Tape number 1, B-side.",
                                          "Continues to tape number 2.", "Tape number 2, A-side."}));
        for (const auto& [name, wanted] : sides) {
            SCOPED_TRACE(name);
            std::string judged = e.out + "/" + name + ending;
            if (mp3) {
                EXPECT_EQ(ProbeBitRate(judged), "32000");
                const std::string decoded = e.dir.Path() + "/" + name + ".wav";
                ASSERT_EQ(RunCommand("mpg123 -q -w " + ShellQuote(decoded) + " " + ShellQuote(judged)).exitCode, 0);
                judged = decoded;
            }
            // The decoded MP3 begins with the encoder's delay (GetEncodeDelayMs).
            const KELMSOUNDINFO output = Output(mp3);
            EXPECT_NEAR(SoxiMs(judged) - static_cast<long>(GetEncodeDelayMs(&output)), wanted, mp3 ? 60 : 10);
        }
        // A side of one phrase names it first and last; playing times truncated to seconds.
        char csv[256];
        std::snprintf(csv, sizeof csv, "A001TAPE%s,1_1,1_3,0:00:%02ld\nB001TAPE%s,2_1,2_1,0:00:%02ld\nA002TAPE%s,3_1,3_2,0:00:%02ld\n",
                      ending.c_str(), sides[0].second / 1000, ending.c_str(), sides[1].second / 1000, ending.c_str(),
                      sides[2].second / 1000);
        EXPECT_EQ(e.Csv(), csv);
        EXPECT_TRUE(e.reopened) << "the lent book is open again";
        EXPECT_NE(kelm::dialogs::testing::RecordLog().find("##### Tape export start #####\n"), std::string::npos);
        // The layout's marks reached the files the worker's own book read: the side ends
        // (1_3, 2_1, 3_2) carry their running time, every other phrase none.
        const std::vector<DWORD> marks = MarkTimesOnDisk(e.book);
        ASSERT_EQ(marks.size(), 6u);
        for (const size_t end : {2u, 3u, 5u}) EXPECT_NE(marks[end], 0u) << end;
        for (const size_t other : {0u, 1u, 4u}) EXPECT_EQ(marks[other], 0u) << other;
        EXPECT_FALSE(std::filesystem::exists(e.book + "/WORK.WAV"));
        EXPECT_FALSE(std::filesystem::exists(e.book + "/GUIDE.TXT"));
    }
}

TEST(CTapeExportDlgTest, WithTheTopGuideOffTheTitleIsSideAsFirstPhraseAndNoSideOpensWithAnAnnouncement)
{
    if (!HaveTools()) GTEST_SKIP() << "sox, soxi, mpg123 and ffprobe are needed";
    Export e(kBook);
    StoreSettings({{reg::kTapeGuideTop, 0}});
    e.voice.Render();
    EXPECT_EQ(e.Run(false), IDOK);
    for (const std::string& tone : e.voice.Tones()) EXPECT_EQ(tone.find("Tape number"), std::string::npos) << tone;
    const long endA = ToneMs("A-side is finished."), endB = ToneMs("Continues to tape number 2.");
    // The title (1 s) is played as side A's first phrase.
    const long a1 = 1000 + 7000 + 2000 + endA + 1000, b1 = 1000 + 2000 + 2000 + endB + 1000, a2 = 1000 + 6000 + 1000;
    EXPECT_NEAR(SoxiMs(e.out + "/A001TAPE.WAV"), a1, 10);
    EXPECT_NEAR(SoxiMs(e.out + "/B001TAPE.WAV"), b1, 10);
    EXPECT_NEAR(SoxiMs(e.out + "/A002TAPE.WAV"), a2, 10);
    char csv[256];
    std::snprintf(csv, sizeof csv,
                  "A001TAPE.WAV,1_1,1_3,0:00:%02ld\nB001TAPE.WAV,2_1,2_1,0:00:%02ld\nA002TAPE.WAV,3_1,3_2,0:00:%02ld\n",
                  a1 / 1000, b1 / 1000, a2 / 1000);
    EXPECT_EQ(e.Csv(), csv);
}

namespace {

/// Presses Escape while the announcement of `kind` renders, its rendering never finishing.
class CancelDuringGuide : public CTapeExportDlg {
public:
    CancelDuringGuide(int kind, VoiceControls& voice) : m_kind(kind), m_voice(voice) {}

protected:
    int RenderGuide(int kind, int tape) override
    {
        const bool stall = kind == m_kind && tape != kMeasuringTape;
        if (stall) m_voice.Render(false);
        const int started = CTapeExportDlg::RenderGuide(kind, tape);
        if (stall) kelm::ui::InjectKey(VK_ESCAPE);
        return started;
    }

private:
    int m_kind;
    VoiceControls& m_voice;
};

}  // namespace

TEST(CTapeExportDlgTest, CancelWhileAnAnnouncementRendersEndsWithoutAHangAndDropsOnlyTheSideUnderWay)
{
    if (!HaveTools()) GTEST_SKIP() << "sox, soxi, mpg123 and ffprobe are needed";
    Export e(kBook);
    StoreSettings();
    e.voice.Render();
    CancelDuringGuide dialog(CTapeExportDlg::kGuideSideB, e.voice);
    // "Stop" in the question; the modal loop's step limit is the watchdog.
    e.s.session.WhenModal({"", false, IDD_CHECK}, {{VK_RETURN, 0}});
    EXPECT_EQ(e.Run(dialog, false), IDCANCEL);
    EXPECT_EQ(dialog.GetFinishKind(), CTapeExportDlg::kCancelled);
    EXPECT_TRUE(kelm::dialogs::testing::Holds(e.said, "now Cancelled.")) << ::testing::PrintToString(e.said);
    // Side A of tape 1 was finished and stays with its line; side B was under way.
    EXPECT_EQ(e.Files(), (std::vector<std::string>{"A001TAPE.WAV", "OUTPUT.CSV"}));
    const std::string csv = e.Csv();
    EXPECT_EQ(csv.rfind("A001TAPE.WAV,1_1,1_3,", 0), 0u) << csv;
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1) << csv;
    EXPECT_NE(kelm::dialogs::testing::RecordLog().find("Side B001TAPE.WAV removed; 1 finished side(s) kept"),
              std::string::npos);
    EXPECT_TRUE(e.reopened);
}

TEST(CTapeExportDlgTest, AMissingPhraseFileEndsWithAccessErrorAndRemovesItsSide)
{
    if (!HaveTools()) GTEST_SKIP() << "sox, soxi, mpg123 and ffprobe are needed";
    // Side B's one phrase has no audio file.
    Export e({{{1000}, {3000}, {3000, kUserMark}}, {{2000, kUserMark, "gone.wav"}}, {{4000}, {2000}}});
    StoreSettings();
    e.voice.Render();
    CTapeExportDlg dialog;
    EXPECT_EQ(e.Run(dialog, false), IDCANCEL);
    EXPECT_NE(e.notice.find("Access error."), std::string::npos) << e.notice;
    EXPECT_EQ(e.Files(), (std::vector<std::string>{"A001TAPE.WAV", "OUTPUT.CSV"}));
}

TEST(CTapeExportDlgTest, BadInputEndsTheDialogAndWritesNothing)
{
    if (!HaveTools()) GTEST_SKIP() << "sox, soxi, mpg123 and ffprobe are needed";
    struct Case {
        const char* name;
        BookPlan plan;
        bool tones;           // the voice renders audio
        int openResult;       // OpenText2AudioTape's result
        ULONGLONG freeBytes;  // 0: the disk's own
        bool oldFile;         // the output folder holds a file, and "No" is answered
        const char* notice;   // empty: none
        const char* said;     // empty: not judged
    };
    const Case cases[] = {
        {"full disk", kBook, true, 0, 1000, false, "Not enough space available.", ""},
        {"old files kept on No", kBook, true, 0, 0, true, "", "now Cancel"},
        {"the voice cannot render", kBook, true, -1, 0, false, "", ""},
        {"guide times of 0", kBook, false, 0, 0, false, "Access error.", ""},
        {"no title phrase", {}, true, 0, 0, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Export e(c.plan);
        StoreSettings();
        e.voice.Render();
        e.voice.tones(c.tones ? TRUE : FALSE);
        e.voice.result("OpenText2AudioTape", c.openResult);
        if (c.oldFile) {
            kelm::testing::WriteFileBytes(e.out + "/old.txt", "kept");
            e.s.session.WhenModal({"", false, IDD_CHECK}, {{VK_ESCAPE, 0}});
        }
        std::optional<kelm::platform::ScopedFreeSpace> full;
        if (c.freeBytes) full.emplace(e.out.c_str(), c.freeBytes);
        EXPECT_EQ(e.Run(false, false), IDCANCEL);
        if (*c.notice) {
            EXPECT_NE(e.notice.find(c.notice), std::string::npos) << e.notice;
        } else {
            EXPECT_EQ(e.notice, "");
        }
        if (*c.said) EXPECT_TRUE(kelm::dialogs::testing::Holds(e.said, c.said)) << ::testing::PrintToString(e.said);
        EXPECT_EQ(e.Files(), c.oldFile ? std::vector<std::string>{"old.txt"} : std::vector<std::string>{});
        e.voice.result("OpenText2AudioTape", 0);
    }
}

TEST(CTapeExportDlgTest, MarksThatDoNotFitAskAndOkLaysTheBookOutAutomatically)
{
    if (!HaveTools()) GTEST_SKIP() << "sox, soxi, mpg123 and ffprobe are needed";
    // Eight phrases of 10 s and no mark: one side cannot hold them.
    const BookPlan plan = {std::vector<PhrasePlan>(8, PhrasePlan{10000})};
    struct Case {
        const char* name;
        UINT key;
        INT_PTR result;
        std::vector<std::string> files;
        const char* said;
    };
    const Case cases[] = {
        {"OK", VK_RETURN, IDOK, {"A001TAPE.WAV", "B001TAPE.WAV", "OUTPUT.CSV"}, "now OK"},
        {"Cancel", VK_ESCAPE, IDCANCEL, {}, "now Cancel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Export e(plan);
        StoreSettings();
        e.voice.Render();
        std::string shown;
        e.s.session.WhenModal({"", false, IDD_TAPE_CHECK}, [&](HWND box) {
            shown = kelm::uitesting::Snapshot(box);
            kelm::ui::InjectKey(c.key);
        });
        EXPECT_EQ(e.Run(false, c.result == IDOK), c.result);
        EXPECT_NE(shown.find("A marked position is over 1 minutes 0 seconds."), std::string::npos) << shown;
        EXPECT_TRUE(kelm::dialogs::testing::Holds(
            e.said, "There is the marked position that over 1 minutes 0 seconds. Run the automatic division, are you sure?"))
            << ::testing::PrintToString(e.said);
        EXPECT_TRUE(kelm::dialogs::testing::Holds(e.said, c.said));
        EXPECT_EQ(e.Files(), c.files);
        if (c.result != IDOK) continue;
        // Side A takes the title and four phrases (53 s with its overhead); side B the rest.
        const std::string csv = e.Csv();
        EXPECT_EQ(csv.rfind("A001TAPE.WAV,1_1,1_5,", 0), 0u) << csv;
        EXPECT_NE(csv.find("\nB001TAPE.WAV,1_6,1_8,"), std::string::npos) << csv;
    }
}

TEST(CTapeExportDlgTest, WithBAdjustmentSideBIsFedItsBStartBeforeItsContent)
{
    if (!HaveTools()) GTEST_SKIP() << "sox, soxi, mpg123 and ffprobe are needed";
    Export e(kBook);
    StoreSettings({{reg::kTapeAdjustB, 1}});
    e.voice.Render();
    EXPECT_EQ(e.Run(false), IDOK);
    const long a1 = SoxiMs(e.out + "/A001TAPE.WAV");
    ASSERT_GT(a1, 0);
    // Side B's content starts where side A's ended on the tape: a 60 s side less side A's
    // length without its end silence.
    const long bStart = 60000 - (a1 - 1000);
    const long b1 = 1000 + bStart + 1000 + 1000 + ToneMs("Tape number 1, B-side.") + 1000 + 2000 + 2000 +
                    ToneMs("Continues to tape number 2.") + 1000;
    EXPECT_NEAR(SoxiMs(e.out + "/B001TAPE.WAV"), b1, 10);
}
