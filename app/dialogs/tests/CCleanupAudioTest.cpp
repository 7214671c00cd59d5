// The audio clean-up on projects the book model makes over WAV files sox makes, judged by
// the raw project reader, by cmp-like byte comparison, soxi and sox's pitch estimate, and by
// decoding every phrase's span after runs in which writes, decodes and the user interrupt.

#include "app/dialogs/CCleanupAudio.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/dialogs/CAudioSourceReader.h"
#include "app/shellbase/CMyBook.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"

using kelm::testing::ReadFileBytes;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;
using kelm::testing::WriteFileBytes;

namespace {

constexpr DWORD kRate = 16000;

struct Span {
    std::string file;
    DWORD start = 0, end = 0;
};
using BookPlan = std::vector<std::vector<Span>>;

struct Ph {
    int id = 0;
    std::string file;
    DWORD start = 0, inner = 0, end = 0;
};
using BookPhrases = std::vector<std::vector<Ph>>;

bool HaveSox()
{
    return kelm::testing::HaveProgram("sox") && kelm::testing::HaveProgram("soxi");
}

/// A 16 kHz mono 16-bit WAV: tones of the given frequencies (0: silence), each `ms` long.
void MakeWav(const std::string& path, const std::vector<std::pair<int, DWORD>>& parts)
{
    // One file per part, then joined by sox.
    std::string chain;
    for (size_t i = 0; i < parts.size(); ++i) {
        const double seconds = parts[i].second / 1000.0;
        const std::string piece = "/tmp/" + std::to_string(::getpid()) + "_part" + std::to_string(i) + ".wav";
        const std::string make = "sox -n -r 16000 -c 1 -b 16 " + piece + " synth " + std::to_string(seconds) +
                                 (parts[i].first == 0 ? " sine 0 vol 0" : " sine " + std::to_string(parts[i].first) + " vol 0.5");
        ASSERT_EQ(RunCommand(make).exitCode, 0) << make;
        chain += piece + " ";
    }
    const auto r = RunCommand("sox " + chain + ShellQuote(path) + " && rm -f " + chain);
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

/// A PCM 16 kHz mono project with one section per entry of `plan`.
void MakeBook(const std::string& dir, const BookPlan& plan, DWORD formatCode = 1)
{
    CMyBook book;
    IMDBOOK_PRJ_INFO info;
    ASSERT_EQ(book.Open(kelm::book::testing::NccPath(dir).c_str(), &info), 2);
    info.dwFormat = formatCode;
    info.dwSampleRate = formatCode == 4 ? 22050 : kRate;
    info.dwChannels = 1;
    info.dwBitRate = formatCode == 4 ? 32000 : 0;
    ASSERT_EQ(book.SetProjectInfo(&info), 0);
    for (const auto& spans : plan) {
        IMDBOOK_SEC_INFO section;
        section.iLevel = 1;
        section.strHeading = "H";
        ASSERT_GT(book.AppendSection(&section), 0);
        int last = 0;
        for (const Span& span : spans) {
            IMDBOOK_PHR_INFO phrase;
            phrase.dwStart = span.start;
            phrase.dwEnd = span.end;
            phrase.strAudioName = span.file.c_str();
            last = book.InsertPhraseAfter(section.iSectionID, last, &phrase);
            ASSERT_GT(last, 0);
        }
    }
    ASSERT_EQ(book.CloseBook(), 0);
}

BookPhrases ReadBook(const std::string& dir)
{
    BookPhrases result;
    CMyBook book;
    IMDBOOK_PRJ_INFO info;
    EXPECT_EQ(book.Open(kelm::book::testing::NccPath(dir).c_str(), &info), 1);
    std::vector<int> ids;
    IMDBOOK_SEC_INFO section;
    book.OpenSection(0, nullptr);
    while (book.RequestNextSection(&section) >= 0) ids.push_back(section.iSectionID);
    for (int id : ids) {
        result.emplace_back();
        book.OpenSection(id, nullptr);
        book.OpenPhrase(0, nullptr);
        IMDBOOK_PHR_INFO phrase;
        while (book.RequestNextPhrase(&phrase) >= 0)
            result.back().push_back({phrase.iPhraseID, std::string(static_cast<const char*>(phrase.strAudioName)),
                                     phrase.dwStart, phrase.dwInner, phrase.dwEnd});
    }
    book.CloseBook();
    return result;
}

/// Records every report.
class Sink : public ICleanupAudioSink {
public:
    void Progress(int done, int total) override
    {
        lastDone = done;
        lastTotal = total;
        if (cancelAt >= 0 && owner != nullptr && done - 1 == cancelAt) owner->Cancel();
    }
    void Finished(int code) override
    {
        codes.push_back(code);
        ++finished;
        finished.notify_all();
    }

    std::atomic<int> finished{0};
    std::vector<int> codes;
    int lastDone = 0, lastTotal = 0;
    int cancelAt = -1;
    CCleanupAudio* owner = nullptr;
};

/// One run through the worker's thread, waited for; the result is the finished code.
int RunCleanup(const std::string& dir, BOOL strict, Sink& sink, int startSection = 0, int audioNumber = 0,
               uint64_t fileLimit = kMaxSectionFileBytes)
{
    CCleanupAudio cleanup(&sink, strict);
    sink.owner = &cleanup;
    cleanup.SetStartPoint(startSection, audioNumber);
    cleanup.SetFileSizeLimit(fileLimit);
    EXPECT_EQ(cleanup.Start(kelm::book::testing::NccPath(dir).c_str()), 1);
    sink.finished.wait(0);
    sink.owner = nullptr;
    return sink.codes.empty() ? 1 : sink.codes.back();
}

std::set<std::string> AudioFilesIn(const std::string& dir)
{
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 4 && (name.substr(name.size() - 4) == ".wav" || name.substr(name.size() - 4) == ".mp3" ||
                                name.find(".tmp") != std::string::npos))
            files.insert(name);
    }
    return files;
}

/// Milliseconds of the span decoded as the program decodes it.
double DecodedMs(const std::string& path, DWORD start, DWORD end)
{
    CAudioSourceReader reader;
    KELMSOUNDINFO source{};
    if (reader.OpenConvert(path.c_str(), &source, nullptr, start, end) < 0 || source.dwSamplesPerSec == 0) return 0;
    size_t bytes = 0;
    BYTE* block = nullptr;
    for (DWORD n; (n = reader.DecodeBlock(&block)) != 0;) bytes += n;
    return bytes / 2.0 / source.dwChannels * 1000.0 / source.dwSamplesPerSec;
}

/// After any run: the chains are whole, every phrase's file is there and decodes to the
/// phrase's length, and no audio file lies about that no phrase names.
void ExpectBookWhole(const std::string& dir, const std::string& when)
{
    SCOPED_TRACE(when);
    EXPECT_EQ(kelm::book::testing::WalkRawProject(dir).Faults(), "");
    std::set<std::string> named;
    for (const auto& section : ReadBook(dir))
        for (const Ph& phrase : section) {
            named.insert(phrase.file);
            const std::string path = dir + "/" + phrase.file;
            ASSERT_TRUE(std::filesystem::exists(path)) << phrase.file;
            EXPECT_NEAR(DecodedMs(path, phrase.start, phrase.end), phrase.end - phrase.start, 1.0)
                << phrase.file << " " << phrase.start << ".." << phrase.end;
        }
    EXPECT_EQ(AudioFilesIn(dir), named);
}

/// sox's rough frequency of a span of a file.
double PitchOf(const std::string& path, DWORD start, DWORD end)
{
    const auto r = RunCommand("sox " + ShellQuote(path) + " -n trim " + std::to_string(start / 1000.0) + " =" +
                              std::to_string(end / 1000.0) + " stat 2>&1");
    const size_t at = r.output.find("Rough   frequency:");
    if (at == std::string::npos) return -1;
    return std::strtod(r.output.c_str() + at + 18, nullptr);
}

double DurationOf(const std::string& path)
{
    return std::strtod(RunCommand("soxi -D " + ShellQuote(path)).output.c_str(), nullptr);
}

class CleanupAudioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveSox()) GTEST_SKIP() << "sox and soxi are needed";
    }
    std::string File(const std::string& name) const { return dir.Path() + "/" + name; }
    /// Runs the clean-up (not strict) on the book of one section of two phrases over a
    /// 440 Hz and an 880 Hz source: both land in one file, one after the other, each on
    /// its own tone, and the book is whole. The phrases as they are then.
    std::vector<Ph> JoinTwoTones(const std::string& what)
    {
        SCOPED_TRACE(what);
        Sink sink;
        EXPECT_EQ(RunCleanup(dir.Path(), FALSE, sink), 0);
        EXPECT_EQ(sink.finished.load(), 1);
        const BookPhrases book = ReadBook(dir.Path());
        if (book.size() != 1 || book[0].size() != 2) {
            ADD_FAILURE() << "the section changed shape";
            return {};
        }
        EXPECT_EQ(book[0][0].file, book[0][1].file);
        EXPECT_EQ(book[0][1].start, book[0][0].end);
        const std::string joined = File(book[0][0].file);
        EXPECT_NEAR(PitchOf(joined, book[0][0].start + 100, book[0][0].end - 100), 440, 25);
        EXPECT_NEAR(PitchOf(joined, book[0][1].start + 100, book[0][1].end - 100), 880, 45);
        ExpectBookWhole(dir.Path(), what);
        return book[0];
    }

    TempDir dir;
};

// Sections that are whole files from 0 ms, in phrase order, are only renumbered: the bytes
// move unchanged; a file two whole sections share is copied for the first, moved for the last.
TEST_F(CleanupAudioTest, WholeSectionsAreOnlyRenumbered)
{
    MakeWav(File("x.wav"), {{440, 1000}, {880, 1000}});
    MakeWav(File("y.wav"), {{660, 1500}});
    MakeWav(File("shared.wav"), {{330, 800}});
    const std::string x = ReadFileBytes(File("x.wav")), y = ReadFileBytes(File("y.wav")),
                      shared = ReadFileBytes(File("shared.wav"));
    MakeBook(dir.Path(), {{{"x.wav", 0, 1000}, {"x.wav", 1000, 2000}},
                          {{"y.wav", 0, 1500}},
                          {{"shared.wav", 0, 800}},
                          {{"shared.wav", 0, 800}}});
    Sink sink;
    EXPECT_EQ(RunCleanup(dir.Path(), TRUE, sink), 0);
    EXPECT_EQ(sink.finished.load(), 1);

    const BookPhrases book = ReadBook(dir.Path());
    ASSERT_EQ(book.size(), 4u);
    const struct {
        size_t section;
        const char* name;
        const std::string* bytes;
    } cases[] = {{0, "a000001.wav", &x}, {1, "a000002.wav", &y}, {2, "a000003.wav", &shared}, {3, "a000004.wav", &shared}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Ph& phrase : book[c.section]) EXPECT_EQ(phrase.file, c.name);
        EXPECT_TRUE(ReadFileBytes(File(c.name)) == *c.bytes);
    }
    EXPECT_EQ(book[0][1].start, 1000u);
    EXPECT_EQ(book[0][1].end, 2000u);
    ExpectBookWhole(dir.Path(), "renumbered");
}

// A section over three files, two of them named "A.wav" and "a.wav", is rebuilt into one file
// of exactly the phrases' audio; each phrase's span is its own tone.
TEST_F(CleanupAudioTest, SectionOverSeveralFilesIsRebuiltIntoOne)
{
    MakeWav(File("A.wav"), {{440, 1000}});
    MakeWav(File("a.wav"), {{0, 500}, {880, 700}});
    MakeWav(File("c.wav"), {{1320, 1300}});
    MakeWav(File("whole.wav"), {{550, 900}});
    MakeBook(dir.Path(), {{{"A.wav", 0, 1000}, {"a.wav", 500, 1200}, {"c.wav", 0, 1300}},
                          {{"whole.wav", 0, 900}}});
    Sink sink;
    EXPECT_EQ(RunCleanup(dir.Path(), TRUE, sink), 0);
    EXPECT_EQ(sink.finished.load(), 1);

    const BookPhrases book = ReadBook(dir.Path());
    ASSERT_EQ(book.size(), 2u);
    ASSERT_EQ(book[0].size(), 3u);
    const std::string joined = File(book[0][0].file);
    EXPECT_EQ(book[0][0].file, "a000001.wav");
    EXPECT_EQ(book[1][0].file, "a000002.wav");
    EXPECT_NEAR(DurationOf(joined), 3.0, 0.002);
    const double tones[] = {440, 880, 1320};
    DWORD expectedStart = 0;
    for (size_t p = 0; p < 3; ++p) {
        const Ph& phrase = book[0][p];
        SCOPED_TRACE(p);
        EXPECT_EQ(phrase.file, book[0][0].file);
        EXPECT_EQ(phrase.start, expectedStart);
        expectedStart = phrase.end;
        EXPECT_LT(phrase.inner, phrase.end - phrase.start);
        // Away from the joins, so the pitch is the phrase's alone.
        EXPECT_NEAR(PitchOf(joined, phrase.start + 50, phrase.end - 50), tones[p], tones[p] * 0.05);
    }
    for (const char* gone : {"A.wav", "a.wav", "c.wav", "whole.wav"}) EXPECT_FALSE(std::filesystem::exists(File(gone))) << gone;
    ExpectBookWhole(dir.Path(), "rebuilt");
}

// An MP3 book (not strict): the rebuilt file starts with the encoder's delay and ends with
// it again as silence; each phrase decodes to its length at its new times.
TEST_F(CleanupAudioTest, Mp3SectionIsRebuiltAroundTheEncoderDelay)
{
    if (!kelm::testing::HaveProgram("lame")) GTEST_SKIP() << "lame is needed";
    for (const auto& [name, tone] : {std::pair{"m1", 440}, std::pair{"m2", 880}}) {
        const std::string wav = File(std::string(name) + "-src.wav");
        ASSERT_EQ(RunCommand("sox -n -r 22050 -c 1 -b 16 " + ShellQuote(wav) + " synth 1 sine " + std::to_string(tone) +
                             " vol 0.5").exitCode, 0);
        ASSERT_EQ(RunCommand("lame --silent -b 32 " + ShellQuote(wav) + " " + ShellQuote(File(std::string(name) + ".mp3")))
                      .exitCode, 0);
        std::filesystem::remove(wav);
    }
    MakeBook(dir.Path(), {{{"m1.mp3", 100, 900}, {"m2.mp3", 100, 900}}}, 4);
    const std::vector<Ph> joined = JoinTwoTones("mp3");
    ASSERT_EQ(joined.size(), 2u);
    EXPECT_EQ(joined[0].file, "a000001.mp3");
    EXPECT_EQ(joined[0].start, 60u);  // the delay at 22,050 Hz
    EXPECT_NEAR(static_cast<double>(joined[1].end), 60 + 1600, 2.0);
}

// An ADPCM book outside strict mode (an import or an export): a section over two files
// is rebuilt into one WAV file the program decodes, each phrase on its own tone.
TEST_F(CleanupAudioTest, AdpcmBookSectionIsRebuilt)
{
    MakeWav(File("one.wav"), {{440, 1000}});
    MakeWav(File("two.wav"), {{880, 1000}});
    MakeBook(dir.Path(), {{{"one.wav", 100, 900}, {"two.wav", 0, 1000}}}, 2);
    const std::vector<Ph> joined = JoinTwoTones("adpcm");
    ASSERT_EQ(joined.size(), 2u);
    EXPECT_EQ(joined[1].end - joined[0].start, 1800u);
}

// With a start point, the sections up to it keep their files and the later ones are
// numbered from the number given back. The book's counter (0) is behind the name its first
// section uses: that number is passed over, never written over.
TEST_F(CleanupAudioTest, StartPointLeavesEarlierSectionsAlone)
{
    MakeWav(File("a000001.wav"), {{440, 1000}});
    MakeWav(File("b.wav"), {{660, 1000}});
    MakeWav(File("c.wav"), {{880, 500}});
    MakeBook(dir.Path(), {{{"a000001.wav", 0, 1000}}, {{"b.wav", 0, 1000}}, {{"c.wav", 0, 500}, {"b.wav", 0, 500}}});
    const std::string first = ReadFileBytes(File("a000001.wav"));
    const int firstSection = [&] {
        CMyBook book;
        IMDBOOK_PRJ_INFO info;
        book.Open(kelm::book::testing::NccPath(dir.Path()).c_str(), &info);
        const int id = book.GetSecIDFromSequence(1);
        book.CloseBook();
        return id;
    }();
    Sink sink;
    ASSERT_EQ(RunCleanup(dir.Path(), TRUE, sink, firstSection, 1), 0);
    const BookPhrases book = ReadBook(dir.Path());
    ASSERT_EQ(book.size(), 3u);
    EXPECT_EQ(book[0][0].file, "a000001.wav");
    EXPECT_TRUE(ReadFileBytes(File("a000001.wav")) == first);
    EXPECT_EQ(book[1][0].file, "a000002.wav");
    EXPECT_EQ(book[2][0].file, "a000003.wav");
    EXPECT_EQ(book[2][1].file, "a000003.wav");
    // b.wav was shared with the rebuilt third section, so the second got a copy.
    EXPECT_NEAR(PitchOf(File("a000003.wav"), book[2][1].start + 50, book[2][1].end - 50), 660, 33);
    ExpectBookWhole(dir.Path(), "start point");
}

// Inputs the clean-up must refuse leave every file of the folder as it was.
TEST_F(CleanupAudioTest, RefusedInputChangesNothing)
{
    const struct {
        const char* name;
        DWORD formatCode;
        BOOL strict;
        bool missingFile;
        int code;
        bool numberTaken;  // the project may have handed out an audio number
    } cases[] = {
        {"an MP3 book in strict mode", 4, TRUE, false, 0, false},
        {"an ADPCM book in strict mode", 2, TRUE, false, 0, false},
        {"a missing file in strict mode", 1, TRUE, true, 0, false},
        {"a book of a kind no encoder writes", 5, FALSE, false, -8, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        MakeWav(folder.Path() + "/one.wav", {{440, 1000}});
        MakeWav(folder.Path() + "/two.wav", {{880, 1000}});
        MakeBook(folder.Path(), {{{"one.wav", 0, 1000}, {"two.wav", 0, 1000}},
                                 {{c.missingFile ? "gone.wav" : "one.wav", 0, 1000}}}, c.formatCode);
        auto before = kelm::book::testing::SnapshotDirectory(folder.Path());
        Sink sink;
        EXPECT_EQ(RunCleanup(folder.Path(), c.strict, sink), c.code);
        EXPECT_EQ(sink.finished.load(), 1);
        auto after = kelm::book::testing::SnapshotDirectory(folder.Path());
        if (c.numberTaken) {
            for (auto* files : {&before, &after})
                for (auto it = files->begin(); it != files->end();)
                    it = it->first.size() > 4 && it->first.substr(it->first.size() - 4) == ".wav" ? std::next(it)
                                                                                               : files->erase(it);
            EXPECT_EQ(ReadBook(folder.Path())[0][0].file, "one.wav");
        }
        EXPECT_TRUE(after == before);
    }
    // No project at all: failed, and nothing is created.
    Sink sink;
    EXPECT_EQ(RunCleanup(dir.Path(), TRUE, sink), -8);
    EXPECT_EQ(sink.finished.load(), 1);
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

// Two sections rebuilt and one moved, under every failure the run can meet: the n-th write
// failing (the disk filling), a phrase's file missing (decoder) and the user cancelling at
// each phrase. After each run the book is whole: every phrase decodes to its length from
// a file that is there, no stray file lies about, and Finished came exactly once.
class CleanupFaultTest : public CleanupAudioTest {
protected:
    void SetUp() override
    {
        CleanupAudioTest::SetUp();
        if (IsSkipped()) return;
        MakeWav(File("p.wav"), {{440, 600}, {0, 300}, {660, 500}});
        MakeWav(File("q.wav"), {{880, 700}});
        MakeWav(File("r.wav"), {{330, 900}});
        plan = {{{"p.wav", 0, 600}, {"q.wav", 0, 700}, {"p.wav", 900, 1400}},
                {{"r.wav", 0, 900}},
                {{"q.wav", 100, 700}, {"p.wav", 0, 600}}};
    }
    /// A fresh copy of the book in its own folder.
    std::string Fresh(const std::string& name)
    {
        const std::string folder = File(name);
        std::filesystem::create_directory(folder);
        for (const char* wav : {"p.wav", "q.wav", "r.wav"}) std::filesystem::copy_file(File(wav), folder + "/" + wav);
        MakeBook(folder, plan);
        return folder;
    }
    static int PhraseCount(const BookPlan& plan)
    {
        int n = 0;
        for (const auto& s : plan) n += static_cast<int>(s.size());
        return n;
    }

    BookPlan plan;
};

TEST_F(CleanupFaultTest, FailingWritesLeaveTheBookWhole)
{
    bool completed = false;
    int failedRuns = 0;
    for (int n = 1; n < 400 && !completed; ++n) {
        const std::string folder = Fresh("w" + std::to_string(n));
        Sink sink;
        int code;
        {
            kelm::platform::FailNthWrite fail(n);
            code = RunCleanup(folder, FALSE, sink);
            completed = !fail.Fired();
        }
        EXPECT_EQ(sink.finished.load(), 1) << "write " << n;
        if (!completed) {
            EXPECT_NE(code, 0) << "write " << n;
            ++failedRuns;
        }
        ExpectBookWhole(folder, "write " + std::to_string(n));
        std::filesystem::remove_all(folder);
    }
    EXPECT_TRUE(completed) << "no run got past its writes";
    EXPECT_GT(failedRuns, 20) << "the runs write too little to reach every phrase";
}

TEST_F(CleanupFaultTest, BadSourceStopsBeforeItsSection)
{
    // Each phrase in turn names a file the decoder cannot read: not there, a WAV cut inside
    // its header, or text under an audio name.
    const std::string whole = ReadFileBytes(File("p.wav"));
    const std::pair<const char*, std::optional<std::string>> kinds[] = {
        {"missing", std::nullopt}, {"cut header", whole.substr(0, 30)}, {"not audio", std::string(4000, 'x')}};
    int index = 0;
    for (const auto& [kind, bytes] : kinds)
    for (size_t s = 0; s < plan.size(); ++s)
        for (size_t p = 0; p < plan[s].size(); ++p, ++index) {
            SCOPED_TRACE(std::string(kind) + " at " + std::to_string(index));
            BookPlan broken = plan;
            broken[s][p].file = "gone.wav";
            const std::string folder = File("m" + std::to_string(index));
            std::filesystem::create_directory(folder);
            for (const char* wav : {"p.wav", "q.wav", "r.wav"}) std::filesystem::copy_file(File(wav), folder + "/" + wav);
            if (bytes) WriteFileBytes(folder + "/gone.wav", *bytes);
            MakeBook(folder, broken);
            Sink sink;
            EXPECT_EQ(RunCleanup(folder, FALSE, sink), -8);
            EXPECT_EQ(sink.finished.load(), 1);
            const BookPhrases book = ReadBook(folder);
            // The broken section and the ones after it keep their phrases as planned.
            for (size_t t = s; t < broken.size(); ++t)
                for (size_t q = 0; q < broken[t].size(); ++q) {
                    EXPECT_EQ(book[t][q].file, broken[t][q].file);
                    EXPECT_EQ(book[t][q].start, broken[t][q].start);
                    EXPECT_EQ(book[t][q].end, broken[t][q].end);
                }
            // Every section before it was done.
            for (size_t t = 0; t < s; ++t) EXPECT_EQ(book[t][0].file.substr(0, 1), "a");
            // Every other phrase still names a file that is there.
            for (size_t t = 0; t < book.size(); ++t)
                for (const Ph& phrase : book[t]) {
                    if (phrase.file != "gone.wav") {
                        EXPECT_TRUE(std::filesystem::exists(folder + "/" + phrase.file)) << phrase.file;
                    }
                }
            std::filesystem::remove_all(folder);
        }
}

TEST_F(CleanupFaultTest, CancelEndsBetweenSections)
{
    const int phrases = PhraseCount(plan);
    for (int at = 0; at < phrases; ++at) {
        SCOPED_TRACE(at);
        const std::string folder = Fresh("c" + std::to_string(at));
        Sink sink;
        sink.cancelAt = at;
        EXPECT_EQ(RunCleanup(folder, FALSE, sink), -3);
        EXPECT_EQ(sink.finished.load(), 1);
        const BookPhrases book = ReadBook(folder);
        // The section the cancel came in was finished: its phrases share one file.
        for (const auto& section : book) {
            std::set<std::string> files;
            for (const Ph& phrase : section) files.insert(phrase.file);
            const bool done = files.size() == 1 && files.begin()->substr(0, 1) == "a";
            const bool untouched = section.size() > 0 && section[0].file.substr(0, 1) != "a";
            EXPECT_TRUE(done || untouched);
        }
        ExpectBookWhole(folder, "cancel " + std::to_string(at));
        std::filesystem::remove_all(folder);
    }
}

// 500 phrases of 1,001 ms joined: the stored start of the last phrase is where its tone
// begins in the new file, not hundreds of ms away.
TEST_F(CleanupAudioTest, LongJoinKeepsPhraseTimesOnTheAudio)
{
    constexpr int kPhrases = 500;
    MakeWav(File("quiet.wav"), {{0, 1001 * (kPhrases - 1)}});
    MakeWav(File("tone.wav"), {{1000, 1001}});
    std::vector<Span> spans;
    for (int i = 0; i < kPhrases - 1; ++i) spans.push_back({"quiet.wav", DWORD(i) * 1001, DWORD(i + 1) * 1001});
    spans.push_back({"tone.wav", 0, 1001});
    MakeBook(dir.Path(), {spans});
    Sink sink;
    ASSERT_EQ(RunCleanup(dir.Path(), TRUE, sink), 0);
    const BookPhrases book = ReadBook(dir.Path());
    ASSERT_EQ(book.size(), 1u);
    ASSERT_EQ(book[0].size(), size_t{kPhrases});
    const std::string joined = ReadFileBytes(File(book[0].back().file));
    // The first loud sample of the data chunk (a plain 44-byte header from our encoder).
    size_t first = 0;
    for (size_t at = 44; at + 1 < joined.size(); at += 2) {
        const int16_t sample = static_cast<int16_t>(uint8_t(joined[at]) | uint8_t(joined[at + 1]) << 8);
        if (std::abs(sample) > 1000) {
            first = (at - 44) / 2;
            break;
        }
    }
    const double toneMs = first * 1000.0 / kRate;
    EXPECT_NEAR(static_cast<double>(book[0].back().start), toneMs, 2.0);
    EXPECT_EQ(book[0].back().start, 1001u * (kPhrases - 1));
}

// A section whose file would grow past the limit ends the run with -999 before anything
// changes; a limit it fits under lets the same book through.
TEST_F(CleanupFaultTest, SectionPastTheFileLimitIsLeftWhole)
{
    const struct {
        uint64_t limit;
        int code;
    } cases[] = {{20000, -999}, {200000, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        const std::string folder = Fresh("l" + std::to_string(c.limit));
        const BookPhrases before = ReadBook(folder);
        std::map<std::string, std::string> audio;
        for (const std::string& name : AudioFilesIn(folder)) audio[name] = ReadFileBytes(folder + "/" + name);
        Sink sink;
        EXPECT_EQ(RunCleanup(folder, FALSE, sink, 0, 0, c.limit), c.code);
        EXPECT_EQ(sink.finished.load(), 1);
        ExpectBookWhole(folder, "limit");
        if (c.code != 0) {
            EXPECT_EQ(ReadBook(folder).size(), before.size());
            for (size_t t = 0; t < before.size(); ++t)
                for (size_t q = 0; q < before[t].size(); ++q) {
                    EXPECT_EQ(ReadBook(folder)[t][q].file, before[t][q].file);
                    EXPECT_EQ(ReadBook(folder)[t][q].start, before[t][q].start);
                }
            for (const auto& [name, bytes] : audio) EXPECT_TRUE(ReadFileBytes(folder + "/" + name) == bytes) << name;
        }
    }
}

// 100 MP3 phrases of 1,001 ms joined: the last phrase's stored start is within one block
// of where its tone begins as the program decodes the new file.
TEST_F(CleanupAudioTest, LongMp3JoinKeepsPhraseTimesOnTheAudio)
{
    if (!kelm::testing::HaveProgram("lame")) GTEST_SKIP() << "lame is needed";
    constexpr int kPhrases = 100;
    constexpr DWORD kMp3Rate = 22050;
    const auto mp3 = [&](const std::string& name, double seconds, const char* tone) {
        const std::string source = File(name + "-src.wav");
        ASSERT_EQ(RunCommand("sox -n -r 22050 -c 1 -b 16 " + ShellQuote(source) + " synth " + std::to_string(seconds) + tone)
                      .exitCode,
                  0);
        ASSERT_EQ(RunCommand("lame --silent -b 32 " + ShellQuote(source) + " " + ShellQuote(File(name + ".mp3"))).exitCode, 0);
        std::filesystem::remove(source);
    };
    mp3("quiet", 1.001 * (kPhrases - 1) + 0.5, " sine 0 vol 0");
    mp3("tone", 1.5, " sine 1000 vol 0.5");
    std::vector<Span> spans;
    for (int i = 0; i < kPhrases - 1; ++i) spans.push_back({"quiet.mp3", DWORD(i) * 1001, DWORD(i + 1) * 1001});
    spans.push_back({"tone.mp3", 0, 1001});
    MakeBook(dir.Path(), {spans}, 4);
    Sink sink;
    ASSERT_EQ(RunCleanup(dir.Path(), FALSE, sink), 0);
    const BookPhrases book = ReadBook(dir.Path());
    ASSERT_EQ(book.size(), 1u);
    ASSERT_EQ(book[0].size(), size_t{kPhrases});

    CAudioSourceReader reader;
    KELMSOUNDINFO pcm{};
    ASSERT_GE(reader.OpenConvert(File(book[0].back().file).c_str(), &pcm, nullptr, 0, 0xFFFFFFFF), 0);
    ASSERT_EQ(pcm.dwSamplesPerSec, kMp3Rate);
    uint64_t sample = 0;
    int64_t first = -1;
    BYTE* block = nullptr;
    for (DWORD n; first < 0 && (n = reader.DecodeBlock(&block)) != 0;)
        for (DWORD at = 0; at + 1 < n; at += 2, ++sample)
            if (std::abs(static_cast<int16_t>(block[at] | block[at + 1] << 8)) > 4000) {
                first = static_cast<int64_t>(sample);
                break;
            }
    reader.Close();
    ASSERT_GE(first, 0) << "no tone in the joined file";
    const double toneMs = first * 1000.0 / kMp3Rate;
    EXPECT_NEAR(static_cast<double>(book[0].back().start), toneMs, 1152 * 1000.0 / kMp3Rate);
}

}  // namespace
