// The audio export dialog over the harness with the test voice and the English plug-in, with
// the real copy, clean-up worker and exporter: a 44.1 kHz stereo PCM project the book model
// makes over sox and lame audio exported as "MP3 32kbps Mono", judged by daisy202-check,
// xmllint, ffprobe and a byte comparison of the source. A gate in the workers' reports
// holds a run at a known point, so the tests act "during the conversion" or "during the
// export" without waiting on time.
#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/dialogs/CExportProgAudio.h"
#include "app/dialogs/tests/BookBesideProject.h"
#include "app/dialogs/tests/DialogSession.h"
#include "app/dialogs/tests/WorkerGate.h"
#include "app/shellbase/CMyBook.h"
#include "app/shellbase/RecFormat.h"
#include "app/shellbase/Settings.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "platform/CodePage.h"
#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/Input.h"
#include "platform/ui/testing/UiHarness.h"
#include "plugins/resources-en/KvrIds.h"

using kelm::dialogs::testing::Holds;
using kelm::dialogs::testing::Lines;
using kelm::dialogs::testing::NoticeText;
using kelm::testing::ReadFileBytes;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;

namespace fs = std::filesystem;

namespace {

constexpr int kPcm44Stereo = 0;  // rows of the recording-format table
constexpr int kMp32Mono = REC_FORMAT_DEFAULT;

bool HaveTools()
{
    for (const char* tool : {"sox", "lame", "ffprobe", "xmllint"})
        if (!kelm::testing::HaveProgram(tool)) return false;
    return true;
}

/// The open project: 44.1 kHz stereo PCM, three sections over sox tones (the first in two
/// files, the second two phrases of one file) and a lame MP3 the studio dropped in; without
/// `audio` one section and no phrase.
void MakeSourceProject(const std::string& dir, bool audio)
{
    fs::create_directories(dir);
    if (!audio) {
        CMyBook book;
        IMDBOOK_PRJ_INFO info;
        ASSERT_EQ(book.Open(kelm::book::testing::NccPath(dir).c_str(), &info), 2);
        ASSERT_EQ(SetRecFormat(kPcm44Stereo, &info), 1);
        ASSERT_EQ(book.SetProjectInfo(&info), 0);
        IMDBOOK_SEC_INFO section;
        section.iLevel = 1;
        section.strHeading = "Nothing yet";
        ASSERT_GT(book.AppendSection(&section), 0);
        ASSERT_EQ(book.CloseBook(), 0);
        return;
    }
    struct File {
        const char* name;
        int tone;
    };
    for (const File& f : {File{"a1.wav", 300}, File{"a2.wav", 400}, File{"b.wav", 500}}) {
        ASSERT_EQ(RunCommand("sox -n -r 44100 -c 2 -b 16 " + ShellQuote(dir + "/" + f.name) + " synth 2 sine " +
                             std::to_string(f.tone) + " vol 0.3")
                      .exitCode,
                  0);
    }
    ASSERT_EQ(RunCommand("sox -n -r 44100 -c 2 -b 16 " + ShellQuote(dir + "/c.src.wav") + " synth 2 sine 600 vol 0.3 && lame --quiet -b 128 " +
                         ShellQuote(dir + "/c.src.wav") + " " + ShellQuote(dir + "/c.mp3"))
                  .exitCode,
              0);
    fs::remove(dir + "/c.src.wav");
    CMyBook book;
    IMDBOOK_PRJ_INFO info;
    ASSERT_EQ(book.Open(kelm::book::testing::NccPath(dir).c_str(), &info), 2);
    ASSERT_EQ(SetRecFormat(kPcm44Stereo, &info), 1);
    info.strTitle = "Studio recording";
    info.strAuthor = "A. Narrator";
    info.strIdentifier = "studio-0042";
    info.strLanguage = "en";
    ASSERT_EQ(book.SetProjectInfo(&info), 0);
    struct Phrase {
        const char* file;
        DWORD start;
    };
    const std::vector<std::vector<Phrase>> sections = {
        {{"a1.wav", 0}, {"a2.wav", 0}}, {{"b.wav", 0}, {"b.wav", 1000}}, {{"c.mp3", 0}}};
    for (size_t s = 0; s < sections.size(); ++s) {
        IMDBOOK_SEC_INFO section;
        section.iLevel = 1;
        section.strHeading = ("Chapter " + std::to_string(s + 1)).c_str();
        ASSERT_GT(book.AppendSection(&section), 0);
        int after = 0;
        for (const Phrase& p : sections[s]) {
            IMDBOOK_PHR_INFO phrase;
            phrase.dwStart = p.start;
            phrase.dwEnd = p.start + 1000;
            phrase.strAudioName = p.file;
            after = book.InsertPhraseAfter(section.iSectionID, after, &phrase);
            ASSERT_GT(after, 0);
        }
    }
    ASSERT_EQ(book.CloseBook(), 0);
}

/// The new, empty project the view makes for the export, in the format chosen for it.
void MakeTargetProject(const std::string& dir)
{
    fs::create_directories(kelm::platform::Cp932ToUtf8(dir));
    CMyBook book;
    IMDBOOK_PRJ_INFO info;
    ASSERT_EQ(book.Open(kelm::book::testing::NccPath(dir).c_str(), &info), 2);
    ASSERT_EQ(SetRecFormat(kMp32Mono, &info), 1);
    ASSERT_EQ(book.SetProjectInfo(&info), 0);
    ASSERT_EQ(book.CloseBook(), 0);
}

/// Every file of a folder with its bytes.
std::map<std::string, std::string> FolderBytes(const std::string& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file()) files[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
    return files;
}

/// The entries of a folder (none when it is gone).
std::set<std::string> Names(const std::string& dir)
{
    std::set<std::string> names;
    if (!fs::exists(dir)) return names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

/// A dc: or ncc: meta of ncc.html.
std::string Meta(const std::string& ncc, const std::string& name)
{
    std::smatch found;
    const std::regex meta("<meta name=\"" + name + "\" content=\"([^\"]*)\"");
    return std::regex_search(ncc, found, meta) ? found[1].str() : "(none)";
}

/// "codec,rate,channels,bit rate" as ffprobe reads the first audio stream.
std::string Probe(const std::string& file)
{
    std::string out = RunCommand("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,bit_rate -of csv=p=0 " +
                                 ShellQuote(file))
                          .output;
    std::erase(out, '\n');
    return out;
}

/// The dialog with gates: the first report of the clean-up (`gateConversion`) or of the
/// exporter (`gateExport`) waits on the worker's thread until the test opens the gate. The
/// exporter's reports are told from the copy's by the clean-up having reported before.
class GatedExport : public CExportProgAudio {
public:
    enum class Step { None, Copy, Conversion };
    bool gateConversion = false;
    bool gateExport = false;
    /// The step whose first report arms `failure`: the write after it fails.
    Step failIn = Step::None;
    std::optional<kelm::platform::FailNthWrite>* failure = nullptr;

    int OnProgress(int done, int total) override
    {
        if (!m_cleanupHeard.load()) Arm(Step::Copy);
        if (m_cleanupHeard.load() && gateExport) m_gate.Hold();
        return CExportProgAudio::OnProgress(done, total);
    }
    void Progress(int done, int total) override
    {
        m_cleanupHeard.store(true);
        Arm(Step::Conversion);
        if (gateConversion) m_gate.Hold();
        CExportProgAudio::Progress(done, total);
    }
    void Open() { m_gate.Open(); }
    void WaitHeld(kelm::uitesting::UiSession& session) { m_gate.WaitHeld(session); }

private:
    void Arm(Step step)
    {
        if (failIn == step && failure && !*failure) failure->emplace(1);
    }

    std::atomic<bool> m_cleanupHeard{false};
    kelm::dialogs::testing::WorkerGate m_gate;
};

/// One export of a fresh source project into the new project `name` beside it, the lent
/// book open on the source; the two questions' texts as they were shown.
struct ExportRun : kelm::dialogs::testing::ProgressRun {
    TempDir dir;
    CMyBook book;
    std::string source;       ///< the source project's folder (UTF-8)
    std::string target;       ///< the export's folder (UTF-8)
    std::string targetNcc;    ///< its "Ncc.imdn" as the program names it (CP932)
    std::map<std::string, std::string> sourceBefore;
    std::string deleteQuestion;  ///< the delete question's caption and lines (UTF-8); empty when none came
    std::string openQuestion;    ///< the open question's, likewise

    explicit ExportRun(const std::string& name = "export", bool audio = true)
    {
        source = dir.File("studio");
        target = dir.File(name);
        MakeSourceProject(source, audio);
        targetNcc = kelm::book::testing::NccPath(kelm::platform::Utf8ToCp932(target));
        MakeTargetProject(kelm::platform::Utf8ToCp932(target));
        sourceBefore = FolderBytes(source);
    }
    void Lend(CExportProgAudio& dialog)
    {
        ASSERT_EQ(book.Open(kelm::book::testing::NccPath(source).c_str(), nullptr), 1);
        dialog.SetBook(&book);
        dialog.SetSourceFile(targetNcc.c_str());
    }
    /// The delete question answered with `key` (VK_RETURN Yes, VK_ESCAPE No).
    void AnswerDelete(UINT key)
    {
        s.session.WhenModal({"", false, IDD_CHECK}, [this, key](HWND box) {
            deleteQuestion = kelm::platform::Cp932ToUtf8(NoticeText(box));
            kelm::ui::InjectKey(key);
        });
    }
    void AnswerOpen(UINT key)
    {
        s.session.WhenModal({"", false, IDD_CHECK}, [this, key](HWND box) {
            openQuestion = NoticeText(box);
            kelm::ui::InjectKey(key);
        });
    }
    /// The source folder holds exactly the files it held, byte for byte.
    void ExpectSourceUnchanged() const { EXPECT_TRUE(FolderBytes(source) == sourceBefore) << "the source changed"; }
    std::string BookPath() const { return std::string(book.GetBookPath()); }
};

/// `texts` said in this order (other lines between).
void ExpectInOrder(const Lines& said, const std::vector<std::string>& texts)
{
    size_t at = 0;
    for (const std::string& text : texts) {
        while (at < said.size() && said[at].find(text) == std::string::npos) ++at;
        ASSERT_LT(at, said.size()) << text << " not said in order: " << ::testing::PrintToString(said);
        ++at;
    }
}

void ExpectValidMp3Book(const std::string& folder, const IMDBOOK_PRJ_INFO& want)
{
    kelm::dialogs::testing::ExpectBookBesideProject(folder, 3);
    int audio = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".mp3" && ext != ".wav") continue;
        ++audio;
        EXPECT_EQ(Probe(entry.path().string()), "mp3,22050,1,32000") << entry.path();
    }
    EXPECT_EQ(audio, 3) << "one file per section";
    const std::string ncc = ReadFileBytes(folder + "/ncc.html");
    EXPECT_EQ(Meta(ncc, "dc:title"), std::string(want.strTitle));
    EXPECT_EQ(Meta(ncc, "dc:creator"), std::string(want.strAuthor));
    EXPECT_EQ(Meta(ncc, "dc:identifier"), std::string(want.strIdentifier));
}

}  // namespace

// A PCM project exported as MP3 32 kbps mono: the phases are said in order, the book is
// valid and carries the open project's information and the new format, the source is
// untouched byte for byte. Yes opens the export and remembers its folder as the document
// does; No opens the open project again and leaves "DefaultFolder" as it was.
TEST(CExportProgAudioTest, APcmProjectBecomesAValidMp3BookAndTheUserChoosesWhatOpens)
{
    if (!HaveTools()) GTEST_SKIP() << "sox, lame, ffprobe or xmllint is missing";
    for (const bool open : {true, false}) {
        SCOPED_TRACE(open ? "Yes" : "No");
        ExportRun run;
        ASSERT_EQ(WriteUserRegValue(kelm::shell::reg::kDefaultFolder, "/earlier/", 10, REG_SZ), 0);
        IMDBOOK_PRJ_INFO sourceInfo;
        {
            CMyBook probe;
            ASSERT_EQ(probe.Open(kelm::book::testing::NccPath(run.source).c_str(), &sourceInfo), 1);
            probe.CloseBook();
        }
        run.sourceBefore = FolderBytes(run.source);
        CExportProgAudio dialog;
        run.Lend(dialog);
        Lines opened;
        run.s.session.WhenModal({"", false, IDD_IMPORT}, [&](HWND) {
            opened = run.s.Said();
            kelm::ui::InjectKey(VK_RETURN);
        });
        run.AnswerOpen(open ? VK_RETURN : VK_ESCAPE);
        ASSERT_EQ(run.Run(dialog, IDD_IMPORT, false), IDOK);

        EXPECT_TRUE(Holds(opened, "Run audio export, are you sure?")) << ::testing::PrintToString(opened);
        ExpectInOrder(run.said, {"Running audio export.", "Converting audio.", "Running build book process.",
                                 "Open exported project, are you sure?"});
        EXPECT_EQ(run.openQuestion, "Check|Open exported project,|are you sure?|");
        EXPECT_EQ(run.notice, "") << "no notice after the question";
        ExpectValidMp3Book(run.target, sourceInfo);
        run.ExpectSourceUnchanged();

        char stored[MAX_PATH + 1] = {};
        ASSERT_EQ(ReadUserRegValue(kelm::shell::reg::kDefaultFolder, stored, sizeof stored, REG_SZ), 0);
        ASSERT_TRUE(run.book.IsMidstParse());
        if (open) {
            EXPECT_EQ(std::string(stored), run.target + "/");
            EXPECT_EQ(run.BookPath(), run.targetNcc);
            KELMSOUNDINFO sound{};
            ASSERT_EQ(run.book.GetSoundInfo(&sound), 1);
            EXPECT_EQ(sound.dwSamplesPerSec, 22050u);
        } else {
            EXPECT_EQ(std::string(stored), "/earlier/");
            EXPECT_EQ(run.BookPath(), kelm::book::testing::NccPath(run.source));
        }
        const std::string log = kelm::dialogs::testing::RecordLog();
        const size_t start = log.find("##### Export audio start #####\n");
        EXPECT_NE(log.find("BookImport " + kelm::book::testing::NccPath(run.source) + " to " + run.targetNcc + "\n", start),
                  std::string::npos)
            << log;
    }
}

// Stop during the conversion (or the writing of the book): "Cancelled.", then the delete
// question naming the folder whole (a long name of CP932 characters whose second bytes are
// "\"). Yes removes what the export made and the folder, but a file the user put there
// meanwhile stays with the folder; No keeps everything; the open project is opened again
// each time.
TEST(CExportProgAudioTest, StopDuringTheConversionOffersToDeleteOnlyWhatTheExportMade)
{
    if (!HaveTools()) GTEST_SKIP() << "sox, lame, ffprobe or xmllint is missing";
    std::string longName;
    for (int i = 0; i < 20; ++i) longName += "表ソ能書";  // 80 characters
    struct Case {
        const char* name;
        std::string folder;
        UINT answer;
        bool userFile;
        int phase;  ///< stopped while converting (2) or writing the book (3)
    };
    const Case cases[] = {
        {"yes", "export", VK_RETURN, false, 2},
        {"yes with a file of the user's", longName, VK_RETURN, true, 2},
        {"no", "export", VK_ESCAPE, true, 2},
        {"yes while the book is written", "export", VK_RETURN, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportRun run(c.folder);
        GatedExport dialog;
        dialog.gateConversion = c.phase == 2;
        dialog.gateExport = c.phase == 3;
        run.Lend(dialog);
        std::string stopQuestion;
        std::set<std::string> during;
        run.s.session.WhenModal({"", false, IDD_IMPORT}, {{VK_RETURN, 0}});
        run.s.session.WhenModal({"", false, IDD_IMPORT}, [&](HWND) {
            dialog.WaitHeld(run.s.session);
            if (c.userFile) kelm::testing::WriteFileBytes(run.target + "/notes.txt", "the user's");
            during = Names(run.target);
            kelm::ui::InjectKey(VK_ESCAPE);
        });
        run.s.session.WhenModal({"", false, IDD_CHECK}, [&](HWND box) {
            stopQuestion = NoticeText(box);
            kelm::ui::InjectKey(VK_RETURN);  // Stop
        });
        run.s.session.WhenModal({"", false, IDD_IMPORT}, [&](HWND) { dialog.Open(); });
        run.AnswerDelete(c.answer);
        EXPECT_EQ(run.Run(dialog, IDD_IMPORT, false), IDCANCEL);

        EXPECT_EQ(dialog.GetPhase(), c.phase);
        EXPECT_EQ(stopQuestion, "Check|Cancel audio export,|are you sure?|");
        EXPECT_TRUE(Holds(run.said, "now Cancelled.")) << ::testing::PrintToString(run.said);
        EXPECT_EQ(run.deleteQuestion, "Check|Delete the output folder \"" + c.folder + "\",|are you sure?|");
        std::string spoken;
        for (const std::string& line : run.said) spoken += line + "\n";
        EXPECT_NE(spoken.find("Delete the output folder " + c.folder + ", are you sure?"), std::string::npos)
            << spoken;
        EXPECT_TRUE(run.book.IsMidstParse());
        EXPECT_EQ(run.BookPath(), kelm::book::testing::NccPath(run.source));
        run.ExpectSourceUnchanged();
        ASSERT_TRUE(during.contains("Ncc.imdn") && during.contains("a1.wav") == (c.phase == 2))
            << ::testing::PrintToString(during);

        if (c.answer == VK_ESCAPE) {
            EXPECT_EQ(Names(run.target), during) << "everything is kept";
        } else if (c.userFile) {
            EXPECT_EQ(Names(run.target), std::set<std::string>{"notes.txt"});
            EXPECT_EQ(ReadFileBytes(run.target + "/notes.txt"), "the user's");
        } else {
            EXPECT_FALSE(fs::exists(run.target));
        }
    }
}

// Failures end with their notice and then the delete question: a write failed during the
// copy (on a full disk "Not enough space available."), a conversion that runs out of disk, a
// new project that is missing (none is made), does not open or already holds a book
// ("Access error."), and a source with nothing to play (the exporter's failure as "Unknown
// error."). Yes removes the half-made export with its folder, but never a project that was
// not made for it; No keeps everything.
TEST(CExportProgAudioTest, FailuresSayWhyAndOfferToDeleteOnlyTheExport)
{
    if (!HaveTools()) GTEST_SKIP() << "sox, lame, ffprobe or xmllint is missing";
    using Step = GatedExport::Step;
    enum class Target { Fresh, Missing, Unreadable, HoldsBook };
    constexpr const char* kAccess = "Error|Access error.|Access error.|";
    constexpr const char* kNoSpace = "Error|Not enough space available.|Make room on the disk.|";
    struct Case {
        const char* name;
        Step failIn;
        bool diskFull;
        Target target;
        bool audio;
        UINT answer;
        const char* notice;
        bool folderGone;
    };
    const Case cases[] = {
        {"copy write fails", Step::Copy, false, Target::Fresh, true, VK_RETURN, kAccess, true},
        {"copy runs out of disk", Step::Copy, true, Target::Fresh, true, VK_ESCAPE, kNoSpace, false},
        {"conversion runs out of disk", Step::Conversion, true, Target::Fresh, true, VK_RETURN, kNoSpace, true},
        {"target missing", Step::None, false, Target::Missing, true, VK_ESCAPE, kAccess, false},
        {"target unreadable", Step::None, false, Target::Unreadable, true, VK_RETURN, kAccess, false},
        {"target holds a book", Step::None, false, Target::HoldsBook, true, VK_RETURN, kAccess, false},
        {"nothing to play", Step::None, false, Target::Fresh, false, VK_ESCAPE, "Error|Unknown error.|Try again.|",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportRun run("export", c.audio);
        if (c.target == Target::Missing) {
            for (const std::string& file : Names(run.target)) fs::remove(run.target + "/" + file);
        }
        if (c.target == Target::Unreadable) kelm::testing::WriteFileBytes(run.target + "/Ncc.imdn", "not a project");
        if (c.target == Target::HoldsBook) {
            CMyBook other;
            ASSERT_EQ(other.Open(run.targetNcc.c_str(), nullptr), 1);
            IMDBOOK_SEC_INFO section;
            section.iLevel = 1;
            section.strHeading = "Another book";
            ASSERT_GT(other.AppendSection(&section), 0);
            ASSERT_EQ(other.CloseBook(), 0);
        }
        const std::map<std::string, std::string> targetBefore = FolderBytes(run.target);
        std::optional<kelm::platform::FailNthWrite> failure;
        std::optional<kelm::platform::ScopedFreeSpace> space;
        if (c.diskFull) space.emplace(run.target.c_str(), 5ull << 20);
        GatedExport dialog;
        dialog.failIn = c.failIn;
        dialog.failure = &failure;
        run.Lend(dialog);
        run.AnswerNotice();
        run.AnswerDelete(c.answer);
        EXPECT_EQ(run.Run(dialog, IDD_IMPORT), IDCANCEL);
        EXPECT_EQ(failure.has_value() && failure->Fired(), c.failIn != Step::None);
        failure.reset();
        space.reset();
        EXPECT_EQ(run.notice, c.notice);
        EXPECT_EQ(run.deleteQuestion, "Check|Delete the output folder \"export\",|are you sure?|");
        if (c.folderGone) {
            EXPECT_FALSE(fs::exists(run.target)) << ::testing::PrintToString(Names(run.target));
        } else {
            EXPECT_FALSE(fs::exists(run.target + "/ncc.html"));
            if (c.target != Target::Fresh) {
                EXPECT_TRUE(FolderBytes(run.target) == targetBefore) << ::testing::PrintToString(Names(run.target));
            }
        }
        EXPECT_EQ(run.BookPath(), kelm::book::testing::NccPath(run.source));
        run.ExpectSourceUnchanged();
    }
}

// The dialog destroyed while the exporter writes: the exporter is stopped and waited for
// before the folder is offered for deletion, so Yes leaves nothing behind; the open project
// is opened again. Clean under AddressSanitizer and ThreadSanitizer.
TEST(CExportProgAudioTest, TheDialogGoneMidExportStopsTheExporterBeforeTheFolderGoes)
{
    if (!HaveTools()) GTEST_SKIP() << "sox, lame, ffprobe or xmllint is missing";
    ExportRun run;
    auto dialog = std::make_unique<GatedExport>();
    dialog->gateExport = true;
    run.Lend(*dialog);
    int phase = -1;
    run.s.session.WhenModal({"", false, IDD_IMPORT}, {{VK_RETURN, 0}});
    run.s.session.WhenModal({"", false, IDD_IMPORT}, [&](HWND window) {
        dialog->WaitHeld(run.s.session);
        phase = dialog->GetPhase();
        ::EndDialog(window, IDABORT);
        dialog->Open();
    });
    run.AnswerDelete(VK_RETURN);
    EXPECT_EQ(dialog->DoModal(), IDABORT);
    run.said = run.s.Said();
    EXPECT_EQ(phase, 3);
    EXPECT_EQ(run.deleteQuestion, "Check|Delete the output folder \"export\",|are you sure?|");
    EXPECT_FALSE(fs::exists(run.target));
    EXPECT_TRUE(run.book.IsMidstParse());
    EXPECT_EQ(run.BookPath(), kelm::book::testing::NccPath(run.source));
    dialog.reset();
    run.s.session.RunUntilIdle();
    run.ExpectSourceUnchanged();
}
