// The tape side layouts over projects the book library makes, judged by the marks the raw
// project reader finds on disk afterwards: both layouts over a table of books, the settings
// as read, books that cannot be walked, and the invariants of the automatic layout over
// seeded random books.
#include "app/dialogs/CTapeLayout.h"

#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/shellbase/CMyBook.h"
#include "app/shellbase/PhraseBits.h"
#include "app/shellbase/Settings.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "platform/Registry.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"

namespace reg = kelm::shell::reg;
namespace raw = kelm::book::testing;
using kelm::platform::FailNthWrite;
using kelm::platform::ScopedRegistryRoot;
using kelm::testing::TempDir;

namespace {

// This value has bits 31 and 30 set, so a plain test of bit 31 would take it for a side end. The
// cases below expect the layout by marks to pass over it, and both layouts to leave 0 in its place
// or their own mark where a side does end.
constexpr DWORD kNeverSet = 0xCCCCCCCCu;
// Bit 31 alone, with no side letter and no running time: the mark of a phrase chosen as a side end
// before any layout has filled in the rest.
constexpr DWORD kUserMark = 0x80000000u;

struct PhrasePlan {
    DWORD ms;
    DWORD mark = 0;
};
using BookPlan = std::vector<std::vector<PhrasePlan>>;
using Settings = std::vector<std::pair<const char*, DWORD>>;

/// Small sides for readable numbers: a 2-minute tape (60,000 ms sides), 1 s of silence at
/// each end of each side, no guides, no B adjustment; `more` overrides.
void Store(const Settings& more)
{
    // The guide switches are written out as 0 because a guide counts as on when nothing is stored.
    // Guide times are not written, so in a fresh registry root they read as 0 unless `more` gives
    // them.
    const Settings base = {{reg::kTapeSize, 2},     {reg::kTapeNoVocA1, 1},   {reg::kTapeNoVocA2, 1},
                           {reg::kTapeNoVocB1, 1},  {reg::kTapeNoVocB2, 1},   {reg::kTapeAdjustB, 0},
                           {reg::kTapeGuideTop, 0}, {reg::kTapeGuideTail, 0}, {reg::kTapeGuideTail2, 0}};
    // The base goes first and `more` second, so a name present in both keeps the value of `more`.
    // A failed ASSERT leaves only this helper; the calling test runs on.
    for (const Settings* list : {&base, &more})
        for (const auto& [name, value] : *list) ASSERT_EQ(WriteUserRegDword(name, value), 0) << name;
}

std::string NccPath(const TempDir& dir) { return raw::NccPath(dir.Path()); }

/// One section per entry of `plan`, each phrase cut from 500 ms of "t.wav" with its mark.
void MakeBook(const TempDir& dir, const BookPlan& plan)
{
    CMyBook book;
    IMDBOOK_PRJ_INFO info;
    // Open answers 2 here, where the folder holds no project yet, and 1 on an existing project,
    // which is what the later openings expect.
    ASSERT_EQ(book.Open(NccPath(dir).c_str(), &info), 2);
    for (const auto& phrases : plan) {
        IMDBOOK_SEC_INFO section;
        section.iLevel = 1;
        section.strHeading = "H";
        ASSERT_GT(book.AppendSection(&section), 0);
        // 0 puts the first phrase at the head of the section. Each returned id is then the place
        // for the next one, so the phrases stand in the order of the plan.
        int last = 0;
        for (const PhrasePlan& p : phrases) {
            IMDBOOK_PHR_INFO phrase;
            // The start is not 0 so that a layout taking dwEnd for the length would be caught: a
            // phrase of 10,000 ms runs from 500 to 10,500 and must still count as 10,000.
            phrase.dwStart = 500;
            phrase.dwEnd = 500 + p.ms;
            phrase.dwMark = p.mark;
            phrase.strAudioName = "t.wav";
            last = book.InsertPhraseAfter(section.iSectionID, last, &phrase);
            ASSERT_GT(last, 0);
        }
    }
    ASSERT_EQ(book.CloseBook(), 0);
}

/// The phrase ids in book order and their marks as the files hold them.
std::vector<std::pair<int, DWORD>> MarksOnDisk(const TempDir& dir)
{
    // Reads the files without the book library, so a mark the library merely held in memory would
    // not pass. Call it after the book is closed.
    const raw::RawProject project = raw::ReadRawProject(dir.Path());
    const raw::WalkResult walk = raw::WalkRawProject(project);
    EXPECT_EQ(walk.Faults(), "");
    std::vector<std::pair<int, DWORD>> marks;
    // Ids count from 1 and the records from 0, hence id - 1. The id is kept beside the mark
    // because GetOverflowPhrase reports an id, not a position.
    for (const int section : walk.sectionOrder)
        for (const int id : walk.phrases.at(section))
            marks.emplace_back(id, project.phraseRecords.at(static_cast<size_t>(id - 1)).mark);
    return marks;
}

/// The marks in book order as a second book opened on the project reads them (the export
/// worker's own book, opened after the dialog's book was closed).
std::vector<DWORD> MarksThroughBook(const TempDir& dir)
{
    std::vector<DWORD> marks;
    CMyBook book;
    IMDBOOK_PRJ_INFO info;
    EXPECT_EQ(book.Open(NccPath(dir).c_str(), &info), 1);
    EXPECT_EQ(book.OpenSection(0, nullptr), 0);
    IMDBOOK_SEC_INFO section;
    // Any result other than 0 ends these loops, so a read error looks like the end of the book.
    // The caller's comparison with the marks on disk shows it as a short list. OpenPhrase must
    // give 0 for a section without phrases too, as the book of two empty sections needs.
    while (book.RequestNextSection(&section) == 0) {
        EXPECT_EQ(book.OpenPhrase(0, nullptr), 0);
        IMDBOOK_PHR_INFO phrase;
        while (book.RequestNextPhrase(&phrase) == 0) marks.push_back(phrase.dwMark);
    }
    EXPECT_EQ(book.CloseBook(), 0);
    return marks;
}

/// A book opened as the export opens it, laid out with the stored settings.
struct LaidOut {
    // LoadTitlePhrase's result: -1 when the top guide is on and the book has no phrase, 0 when the
    // guide is off.
    int title = 0;
    int result = 0;
    CTapeLayout layout;
};

// The settings must be loaded before the title, since they decide whether a title phrase is needed
// at all. A title of -1 does not stop the layout here; each test judges it. The book is closed
// before returning, so callers may read the files, and the layout's counts are read without an
// open book.
LaidOut Layout(const TempDir& dir, bool automatic)
{
    LaidOut out;
    CMyBook book;
    IMDBOOK_PRJ_INFO info;
    EXPECT_EQ(book.Open(NccPath(dir).c_str(), &info), 1);
    out.layout.LoadSettings();
    out.title = out.layout.LoadTitlePhrase(book);
    out.result = automatic ? out.layout.LayoutSidesAuto(book) : out.layout.LayoutSides(book);
    EXPECT_EQ(book.CloseBook(), 0);
    return out;
}

/// A mark as the layout writes it: side end, side A, running time.
constexpr DWORD Mark(bool end, bool sideA, DWORD ms) { return MakeMarkValue(end, sideA, ms); }

struct LayoutCase {
    const char* name;
    Settings settings;
    BookPlan plan;
    bool automatic;
    // 0 when the book fits; -2 when a single phrase is longer than a side or side A leaves no room
    // for the B adjustment; -3 when a side as a whole runs over. The counts below are 0 for -2 and
    // -3, though the marks are still written.
    int result;
    std::vector<DWORD> marks;  // every phrase in book order, afterwards
    DWORD tapes, files;
    ULONGLONG totalMs;
    // A position rather than an id, because the ids exist only once MakeBook has run; the test
    // turns it into the id found on disk.
    int overflowIndex;  // index into the book's phrases; -1: none
};

TEST(CTapeLayoutTest, LayoutsWriteSideEndsAndCountWhatTheExportNeeds)
{
    // With this guide on, the first phrase moves into the overhead of each side. For a title of
    // 10,000 ms that is 2,000 + 3,000 + 10,000 = 15,000, so side A with one phrase of 20,000 ends
    // at 35,000; the title's own turn in the walk adds nothing.
    const Settings topGuide = {{reg::kTapeGuideTop, 1}, {reg::kTapeGuideTimeTop, 3000}};
    // Side B is first fed to where side A's content ended. Side A of 32,000 ms less its 1,000 of
    // end silence is 31,000, which leaves 29,000 of a 60,000 side; with 2,000 of overhead and a
    // phrase of 5,000, side B comes to 36,000. Where side A is over-long, the case expects no
    // negative feed in side B's time, just 3,000.
    const Settings adjustB = {{reg::kTapeAdjustB, 1}};
    // 224 phrases of the longest a project keeps (80 minutes) pass 0x40000000 ms.
    std::vector<PhrasePlan> longSide(224, PhrasePlan{4800000});
    // 224 × 4,800,000 is 1,075,200,000, just past 0x40000000 (1,073,741,824), while 223 phrases
    // would still stay below it.
    longSide.back().mark = kUserMark;
    std::vector<DWORD> longSideMarks(longSide.size(), 0);
    // Bit 31 for the end, bit 30 for side A, and the 30 time bits all set, which is the highest
    // time a mark can hold. Without that limit the sum would spill into the side bit.
    longSideMarks.back() = 0xFFFFFFFFu;
    // The layouts differ at the last phrase: by marks it gets side and time with bit 31 clear,
    // automatically it gets bit 31 as well. Automatic filling with phrases of 20,000 ms puts two
    // on a side, 2,000 + 40,000 = 42,000, since a third would make 62,000 against 60,000. Five
    // such phrases give sides of 42,000, 42,000 and 22,000, so 3 files, 2 tapes and 106,000 ms in
    // total.
    const LayoutCase cases[] = {
        {"by marks: a user's mark ends side A, the last phrase ends side B", {}, {{{10000}, {20000, kUserMark}}, {{15000}, {5000}}}, false, 0,
         {0, Mark(1, 1, 32000), 0, Mark(0, 0, 22000)}, 1, 2, 54000, -1},
        {"top guide on: the first phrase is the title, counted in the overheads and adding nothing", topGuide,
         {{{10000}, {20000, kUserMark}, {30000}}}, false, 0,
         {0, Mark(1, 1, 2000 + 3000 + 10000 + 20000), Mark(0, 0, 15000 + 30000)}, 1, 2, 35000 + 45000, -1},
        {"top guide off: the first phrase is played and counts", {}, {{{10000}, {20000, kUserMark}, {30000}}}, false, 0,
         {0, Mark(1, 1, 32000), Mark(0, 0, 32000)}, 1, 2, 64000, -1},
        {"never-set marks on an inner and on the last phrase end no side; the last side still counts", {},
         {{{10000}, {10000, kNeverSet}, {10000, kNeverSet}}}, false, 0, {0, 0, Mark(0, 1, 32000)}, 1, 1, 32000, -1},
        {"B adjustment: side B is fed what side A's content left of a side", adjustB, {{{10000}, {20000, kUserMark}, {5000}}},
         false, 0, {0, Mark(1, 1, 32000), Mark(0, 0, (60000 - 31000) + 2000 + 5000)}, 1, 2, 32000 + 36000, -1},
        {"B adjustment of a side A longer than a side: -2 wins over -3", adjustB, {{{30000}, {30000, kUserMark}, {1000}}},
         false, -2, {0, Mark(1, 1, 2000 + 60000), Mark(0, 0, 3000)}, 0, 0, 0, 1},
        {"a marked side over its length: -3 at that phrase, every mark still written", {},
         {{{30000, kNeverSet}, {30000, kUserMark}}, {{1000, kUserMark}, {1000}}}, false, -3,
         {0, Mark(1, 1, 2000 + 60000), Mark(1, 0, 3000), Mark(0, 1, 3000)}, 0, 0, 0, 1},
        {"a phrase longer than a side: -2", {}, {{{5000}, {70000}, {1000}}}, false, -2, {0, 0, Mark(0, 1, 78000)}, 0, 0, 0, 1},
        {"a running time of 0x40000000 ms and more is stored as 0x3FFFFFFF", {}, {longSide}, false, -2, longSideMarks, 0, 0,
         0, 0},
        {"a book of sections without phrases: 0 and nothing counted", {}, {{}, {}}, false, 0, {}, 0, 0, 0, -1},
        {"automatic: each side filled until the next phrase would not fit, the user's marks cleared", {},
         {{{20000, kUserMark}, {20000}, {20000, kNeverSet}}, {{20000}, {20000, 0x00001234}}}, true, 0,
         {0, Mark(1, 1, 42000), 0, Mark(1, 0, 42000), Mark(1, 1, 22000)}, 2, 3, 106000, -1},
        {"automatic: the title of the top guide adds nothing to side A", topGuide, {{{20000}, {20000}, {20000}, {20000}}}, true, 0,
         {0, Mark(1, 1, 2000 + 3000 + 20000 + 40000 - 20000), Mark(1, 0, 25000 + 20000 + 20000 - 20000), Mark(1, 1, 45000)},
         2, 3, 45000 + 45000 + 45000, -1},
        {"automatic: an over-long first phrase marks nothing before it and gives -2", {}, {{{70000}, {10000}}}, true, -2,
         {Mark(1, 1, 72000), Mark(1, 0, 12000)}, 0, 0, 0, 0},
        {"automatic: a phrase that fits no side after side B's overhead is reported, not lost", {{reg::kTapeNoVocB1, 20}},
         {{{50000}, {50000}}}, true, -3, {Mark(1, 1, 52000), Mark(1, 0, 71000)}, 0, 0, 0, 1},
        {"automatic, no phrases: 0", {}, {{}}, true, 0, {}, 0, 0, 0, -1},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own registry root, so a guide time stored by one cannot reach the
        // next. The folder is declared before the scope that uses it and so outlives it.
        TempDir settings;
        ScopedRegistryRoot scoped(settings.Path());
        Store(c.settings);
        TempDir dir;
        MakeBook(dir, c.plan);
        const LaidOut out = Layout(dir, c.automatic);
        EXPECT_GE(out.title, 0);
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(out.layout.GetTapeCount(), c.tapes);
        EXPECT_EQ(out.layout.GetFileCount(), c.files);
        EXPECT_EQ(out.layout.GetTotalTime(), c.totalMs);
        // The phrase count covers the whole book, title included, and is expected even when the
        // layout fails and the other counts are 0.
        size_t phraseCount = 0;
        for (const auto& section : c.plan) phraseCount += section.size();
        EXPECT_EQ(out.layout.GetPhraseCount(), phraseCount);
        const auto marks = MarksOnDisk(dir);
        // 0 stands for no overflow phrase; ids start at 1, so the two cannot be confused.
        const int overflow = c.overflowIndex < 0 ? 0 : marks.at(static_cast<size_t>(c.overflowIndex)).first;
        EXPECT_EQ(out.layout.GetOverflowPhrase(), overflow);
        std::vector<DWORD> written;
        for (const auto& [id, mark] : marks) written.push_back(mark);
        EXPECT_EQ(written, c.marks);
        EXPECT_EQ(MarksThroughBook(dir), written) << "a second book reads the marks the files hold";
    }
}

TEST(CTapeLayoutTest, SettingsOutsideTheDialogsRangesAreTakenAsDefaultsAndTraced)
{
    struct Case {
        const char* name;
        Settings stored;
        // Times in ms from settings in minutes and seconds: a 120-minute tape has sides of
        // 3,600,000, and two silences of 10 s make 20,000. The tail guide adds to side A (20,000 +
        // 800) and the second tail guide to side B (20,000 + 900).
        int sideMs, overheadA, overheadB;
        DWORD guideTop, guideTail, guideTail2;
        // Part of the traced line is enough. Negative settings are stored as DWORD but must be
        // traced with their sign.
        const char* traced;  // nullptr: nothing
    };
    const Case cases[] = {
        {"nothing stored: a 120-minute tape, 10 s silences, guides on without times", {}, 3600000, 20000, 20000, 0, 0, 0, nullptr},
        {"a tape of 0 minutes", {{reg::kTapeSize, 0}}, 3600000, 20000, 20000, 0, 0, 0, "TapeSize 0 is outside 1-240: 120 is used"},
        {"a tape of -5 minutes", {{reg::kTapeSize, static_cast<DWORD>(-5)}}, 3600000, 20000, 20000, 0, 0, 0, "TapeSize -5"},
        {"a tape of 241 minutes", {{reg::kTapeSize, 241}}, 3600000, 20000, 20000, 0, 0, 0, "TapeSize 241"},
        {"a tape of 240 minutes", {{reg::kTapeSize, 240}}, 7200000, 20000, 20000, 0, 0, 0, nullptr},
        {"a negative silence", {{reg::kTapeNoVocA1, static_cast<DWORD>(-30)}}, 3600000, 20000, 20000, 0, 0, 0,
         "TapeNoVocA1 -30 is outside 0-3600: 10 is used"},
        {"a silence of a whole side passes, one second more does not",
         {{reg::kTapeNoVocA2, 3600}, {reg::kTapeNoVocB2, 3601}}, 3600000, 3610000, 20000, 0, 0, 0, "TapeNoVocB2 3601"},
        {"guide times count only while their guide is on",
         {{reg::kTapeGuideTop, 0}, {reg::kTapeGuideTimeTop, 700}, {reg::kTapeGuideTimeTail, 800}, {reg::kTapeGuideTimeTail2, 900}},
         3600000, 20800, 20900, 0, 800, 900, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir settings;
        ScopedRegistryRoot scoped(settings.Path());
        // Written directly and not through Store, whose base values would hide the defaults being
        // judged.
        for (const auto& [name, value] : c.stored) ASSERT_EQ(WriteUserRegDword(name, value), 0);
        // Must be in place before LoadSettings, which is where the out-of-range values are traced.
        kelm::platform::TraceCapture trace;
        CTapeLayout layout;
        layout.LoadSettings();
        EXPECT_EQ(layout.GetSideLength(), c.sideMs);
        EXPECT_EQ(layout.GetSideOverhead(TRUE), c.overheadA);
        EXPECT_EQ(layout.GetSideOverhead(FALSE), c.overheadB);
        EXPECT_EQ(layout.GetGuideTime(CTapeLayout::kGuideTop), c.guideTop);
        EXPECT_EQ(layout.GetGuideTime(CTapeLayout::kGuideTail), c.guideTail);
        EXPECT_EQ(layout.GetGuideTime(CTapeLayout::kGuideTail2), c.guideTail2);
        if (c.traced)
            EXPECT_TRUE(trace.Contains(c.traced));
        else
            EXPECT_FALSE(trace.Contains("is outside"));
    }
}

TEST(CTapeLayoutTest, BooksThatCannotBeWalkedOrMarkedGiveMinusOne)
{
    TempDir settings;
    ScopedRegistryRoot scoped(settings.Path());
    Store({{reg::kTapeGuideTop, 1}});
    // No phrase: no title to read while the top guide is on; with it off nothing is asked.
    TempDir empty;
    MakeBook(empty, {{}});
    EXPECT_EQ(Layout(empty, false).title, -1);
    // Uses the same registry root as above, so this works because the base list writes the top
    // guide back to 0.
    Store({});
    EXPECT_EQ(Layout(empty, false).title, 0);

    // A mark that cannot be written: -1 at once, the marks before it written, the rest
    // as they were, the project whole. Every write in turn fails until none is left.
    const std::vector<DWORD> initial = {kNeverSet, kUserMark, kUserMark, 0};
    // Each value differs from the initial mark at the same place, so a phrase on disk shows
    // plainly whether its write took place. By sides: 2,000 + 20,000 for side A, then 2,000 +
    // 10,000 for each of the next two.
    const std::vector<DWORD> laidOut = {0, Mark(1, 1, 22000), Mark(1, 0, 12000), Mark(0, 1, 12000)};
    // Has no upper limit: n grows until LayoutSides makes fewer than n writes, and the run in
    // which no failure fired is the one judged as a full success.
    for (int n = 1;; ++n) {
        SCOPED_TRACE("write " + std::to_string(n));
        // A new project for each n, since the previous round left its own half marked.
        TempDir dir;
        MakeBook(dir, {{{10000, initial[0]}, {10000, initial[1]}}, {{10000, initial[2]}, {10000, initial[3]}}});
        int result = 0;
        bool fired = false;
        {
            CMyBook book;
            IMDBOOK_PRJ_INFO info;
            ASSERT_EQ(book.Open(NccPath(dir).c_str(), &info), 1);
            CTapeLayout layout;
            layout.LoadSettings();
            {
                // The failure covers the layout alone. Closing the book and reading the marks
                // happen after it is gone, and whether it fired has to be asked while it still
                // exists.
                FailNthWrite failure(n);
                result = layout.LayoutSides(book);
                fired = failure.Fired();
            }
            book.CloseBook();
        }
        const auto marks = MarksOnDisk(dir);
        ASSERT_EQ(marks.size(), initial.size());
        if (!fired) {
            EXPECT_EQ(result, 0);
            for (size_t i = 0; i < marks.size(); ++i) EXPECT_EQ(marks[i].second, laidOut[i]) << i;
            EXPECT_GT(n, static_cast<int>(marks.size()));  // each mark's write failed once
            break;
        }
        EXPECT_EQ(result, -1);
        // Marks written in book order: laid out up to some phrase, as before after it.
        size_t i = 0;
        while (i < marks.size() && marks[i].second == laidOut[i]) ++i;
        // If the third mark's write fails, for instance, the loop above stops at i = 2, and
        // phrases 2 and 3 must still hold their initial marks.
        for (; i < marks.size(); ++i) EXPECT_EQ(marks[i].second, initial[i]) << i;
    }
}

/// Sides as the marks on disk tell them: each side end's side letter and running time.
struct Side {
    bool sideA;
    DWORD ms;
};

TEST(CTapeLayoutTest, RandomBooksKeepTheLayoutsInvariants)
{
    // A fixed seed makes the run repeatable with a given standard library. The distributions are
    // implementation-defined, so another library may draw different books.
    std::mt19937 random(165);
    int laidOut = 0;
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir settings;
        ScopedRegistryRoot scoped(settings.Path());
        // Sides run from 600,000 to 3,600,000 ms, while a phrase can reach 900,000. Some books
        // therefore cannot fit, and -2 or -3 is a proper outcome.
        const DWORD minutes = std::uniform_int_distribution<DWORD>(20, 120)(random);
        const auto pick = [&random](DWORD low, DWORD high) { return std::uniform_int_distribution<DWORD>(low, high)(random); };
        // Braced lists are evaluated from left to right, so the draws come in a fixed order.
        // Adding or moving a pick changes every later book.
        Store({{reg::kTapeSize, minutes}, {reg::kTapeNoVocA1, pick(0, 20)}, {reg::kTapeNoVocA2, pick(0, 20)},
               {reg::kTapeNoVocB1, pick(0, 20)}, {reg::kTapeNoVocB2, pick(0, 20)}, {reg::kTapeAdjustB, pick(0, 1)},
               {reg::kTapeGuideTop, pick(0, 1)}, {reg::kTapeGuideTail, pick(0, 1)}, {reg::kTapeGuideTail2, pick(0, 1)},
               {reg::kTapeGuideTimeTop, pick(1000, 3000)}, {reg::kTapeGuideTimeTail, pick(1000, 3000)},
               {reg::kTapeGuideTimeTail2, pick(1000, 3000)}});
        BookPlan plan(pick(1, 4));
        // Half the entries are 0, so about half the phrases start unmarked. The last value has bit
        // 31 clear but carries a side bit and a time, like a leftover of an earlier layout.
        constexpr DWORD kMarks[] = {0, 0, 0, kUserMark, kNeverSet, 0x40001234u};
        for (auto& section : plan) {
            // The first section holds the title phrase the top guide needs.
            section.resize(pick(&section == &plan.front() ? 1 : 0, 12));
            for (PhrasePlan& p : section) p = {pick(500, 900000), kMarks[pick(0, 5)]};
        }
        TempDir dir;
        MakeBook(dir, plan);
        // By marks goes first because it needs the random marks. The automatic layout then runs on
        // the same project, over whatever the first one wrote; in the other order the layout by
        // marks would only see automatic side ends.
        for (const bool automatic : {false, true}) {
            SCOPED_TRACE(automatic ? "automatic" : "by marks");
            const LaidOut out = Layout(dir, automatic);
            const CTapeLayout& layout = out.layout;
            const int result = out.result;
            ASSERT_GE(out.title, 0);
            // -1 means the book could not be read or written, which is never right here. Books
            // that do not fit are skipped below, as their counts are not filled in.
            ASSERT_NE(result, -1);
            if (result != 0) continue;
            // Side ends: bit 31, and in the layout by marks also the last phrase. Every
            // other phrase holds 0.
            const auto marks = MarksOnDisk(dir);
            std::vector<Side> sides;
            for (size_t i = 0; i < marks.size(); ++i) {
                const DWORD mark = marks[i].second;
                const bool last = i + 1 == marks.size();
                // By marks, the last phrase may have bit 31 clear and still close a side, so the
                // bit alone would miss the final side.
                if ((mark & MARK_SET) || (last && !automatic)) {
                    sides.push_back({GetMarkFlag2(mark) != 0, GetMarkValue(mark)});
                } else {
                    EXPECT_EQ(mark, 0u) << "phrase " << i;
                }
                // The automatic layout closes its final side with a full mark, so no exception for
                // the last phrase is needed there.
                if (automatic && last) {
                    EXPECT_TRUE(mark & MARK_SET);
                }
            }
            ASSERT_EQ(layout.GetFileCount(), sides.size());
            ULONGLONG total = 0;
            DWORD aSides = 0;
            for (size_t s = 0; s < sides.size(); ++s) {
                // Sides alternate from A, whatever side bits the random marks carried.
                EXPECT_EQ(sides[s].sideA, s % 2 == 0) << "side " << s;
                if (automatic) {
                    EXPECT_LE(sides[s].ms, static_cast<DWORD>(layout.GetSideLength())) << "side " << s;
                }
                total += sides[s].ms;
                aSides += sides[s].sideA ? 1 : 0;
            }
            // A tape begins with its side A, so counting A sides counts tapes, a half-used last
            // one included: sides A, B, A are 2 tapes.
            EXPECT_EQ(layout.GetTapeCount(), aSides);
            EXPECT_EQ(layout.GetTotalTime(), total);
            if (automatic) ++laidOut;
        }
    }
    // Books that do not fit skip the checks, so without this minimum of 7 automatic layouts the
    // test could pass having judged nothing.
    EXPECT_GT(laidOut, 6) << laidOut;  // the invariants were checked, not passed over
}

}  // namespace
