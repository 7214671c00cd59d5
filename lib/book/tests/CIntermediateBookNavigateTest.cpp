// Navigation over a project through IKelmAnalyze: the walk in both directions, skips and
// jumps by heading, group and page, and what each position tells, on one fixture book of
// several levels with an empty section, groups, pages of the three kinds and a mark.
#include "lib/book/CIntermediateBook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/book/tests/BookChecks.h"
#include "lib/book/tests/NavigationContract.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "platform/Trace.h"
#include "platform/testing/TestSupport.h"

namespace {

using namespace kelm::book::testing;
using kelm::platform::TraceCapture;
using kelm::testing::TempDir;

/// S1 "Title" (level 1): P2
/// S2 "Chapter 1" (2): P3 front page "i", P4 group, P5 group + page 1, P6 a caller's mark
/// S3 "Empty" (3): no phrase
/// S4 "Chapter 2" (2): P7 page 2, P8 special page "x", P9 group
/// S5 "End" (1): P10
FixtureBook NavigationBook()
{
    // Phrase ids run on from 2 through the sections in order, which gives the P numbers above.
    // Each of the nine phrases lasts 1000, so the book lasts 9000. Many expected values in the
    // tables below are derived from these numbers, so a change here means working them out again.
    FixtureBook book;
    book.title = "Navigation";
    FixtureSection s1{1, "Title", 0, {Phrase(0, 1000, "t.wav")}};
    FixtureSection s2{2, "Chapter 1", 0,
                      {Phrase(0, 1000, "a.wav", IMD_PAGE_FRONT), Phrase(1000, 2000, "a.wav", IMD_PHRASE_GROUP),
                       Phrase(2000, 3000, "a.wav", IMD_PHRASE_GROUP | IMD_PAGE_NORMAL | 1),
                       Phrase(3000, 4000, "a.wav")}};
    s2.phrases[0].pageText = "i";
    // The walk has no mark position for this phrase: a caller's mark is not a group or a page, so
    // A5 is followed directly by A6.
    s2.phrases[3].mark = 0x80000000u;
    // The only section of level 3, which makes the book three levels deep, and the only one
    // without a phrase, for the cases where a section start is followed directly by the next one.
    FixtureSection s3{3, "Empty", 0, {}};
    FixtureSection s4{2, "Chapter 2", 0,
                      {Phrase(0, 1000, "b.wav", IMD_PAGE_NORMAL | 2), Phrase(1000, 2000, "b.wav", IMD_PAGE_SPECIAL),
                       Phrase(2000, 3000, "b.wav", IMD_PHRASE_GROUP)}};
    s4.phrases[1].pageText = "x";
    FixtureSection s5{1, "End", 0, {Phrase(0, 1000, "c.wav")}};
    book.sections = {s1, s2, s3, s4, s5};
    return book;
}

/// A position in short: "H", "T", "S<id>", "A<phrase>", "M<phrase>:<flags in hex>",
/// "Title<phrase>", "Heading<phrase>".
std::string Name(const CPhraseInfo& info)
{
    const DWORD flags = info.m_dwFlags;
    const std::string phrase = std::to_string(info.m_dwPhraseNo);
    // The flags are compared whole, not bit by bit. A phrase that starts a group and has a normal
    // page carries 0x80 and 0x100 together, matches none of these and falls through to the M form
    // as "M5:180".
    if (flags == PHRINFO_HEAD) return "H";
    if (flags == PHRINFO_TAIL) return "T";
    if (flags == PHRINFO_SECTION) return "S" + std::to_string(info.m_dwSectionNo);
    if (flags == PHRINFO_AUDIO) return "A" + phrase;
    if (flags == PHRINFO_TITLE) return "Title" + phrase;
    if (flags == PHRINFO_HEADING) return "Heading" + phrase;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(flags));
    return "M" + phrase + ":" + hex;
}

// Each section gives its own position, then its phrases; a phrase with a group or page has one
// mark position before its audio, even when it has both. That makes 5 sections, 6 marks, 9 audio
// positions and the tail, 21 in all. The head is left out because no forward step reports it.
const std::vector<std::string> kForward = {"S1",  "A2",     "S2", "M3:200", "A3", "M4:80",  "A4",
                                           "M5:180", "A5",  "A6", "S3",     "S4", "M7:100", "A7",
                                           "M8:400", "A8",  "M9:80", "A9", "S5",  "A10",    "T"};

// Gives each test its own folder with the navigation book and an object that has it open for
// editing, so an edit in one test cannot reach another. GoTo and Current turn positions into the
// short names, which lets the tables state where a move starts and ends as plain text.
class CIntermediateBookNavigateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteFixtureProject(m_dir.Path(), NavigationBook());
        ASSERT_EQ(m_book.OpenBook(NccPath(m_dir.Path()).c_str(), nullptr), 1);
    }
    std::string Current()
    {
        CPhraseInfo info;
        // Matches no position name, so a failed reading appears as a mismatch in the comparison
        // that called for it.
        if (m_book.GetCurPhrase(&info) != 0) return "error";
        return Name(info);
    }
    /// Walks forward from the head to the named position.
    void GoTo(const std::string& name)
    {
        // Starting at the head makes the result independent of where the cursor was. An unknown
        // name cannot loop for ever: the step past the tail returns -2 and the assertion in the
        // loop ends it.
        ASSERT_EQ(m_book.JumpToHead(), 0);
        CPhraseInfo info;
        while (name != "H" && Current() != name) ASSERT_EQ(m_book.GetNextPhrase(&info), 0) << "no " << name;
    }

    // Declared before the book, so it is destroyed after it and the folder still exists while the
    // book is being destroyed.
    TempDir m_dir;
    TraceCapture m_quiet;
    CIntermediateBook m_book;
};

TEST_F(CIntermediateBookNavigateTest, ForwardAndBackwardWalksAreMirrors)
{
    std::vector<std::string> forward;
    CPhraseInfo info;
    ASSERT_EQ(m_book.JumpToHead(), 0);
    // The tail is itself reported by a step with result 0; only the step after it returns -2 and
    // ends the loop.
    while (m_book.GetNextPhrase(&info) == 0) {
        forward.push_back(Name(info));
        CPhraseInfo current;
        ASSERT_EQ(m_book.GetCurPhrase(&current), 0);
        EXPECT_EQ(Name(current), Name(info)) << "the cursor is what the step reported";
        // Stops a walk that never reaches its end; the real one takes 21 steps.
        ASSERT_LT(forward.size(), 100u);
    }
    EXPECT_EQ(forward, kForward);
    // -2 means there is nothing further in this direction, as distinct from the -1 of a failure.
    // Neither the caller's record nor the cursor may change.
    EXPECT_EQ(m_book.GetNextPhrase(&info), -2);
    EXPECT_EQ(Name(info), "T");  // left alone
    EXPECT_EQ(Current(), "T");

    std::vector<std::string> backward;
    while (m_book.GetPrevPhrase(&info) == 0) {
        backward.push_back(Name(info));
        ASSERT_LT(backward.size(), 100u);
    }
    // The backward walk starts on the tail and so does not report it, hence the + 1, and it ends
    // by reporting the head, which kForward lacks. The mirror thus runs A10, S5, A9 and so on to
    // S1, H.
    std::vector<std::string> mirror(kForward.rbegin() + 1, kForward.rend());
    mirror.push_back("H");
    EXPECT_EQ(backward, mirror);
    EXPECT_EQ(m_book.GetPrevPhrase(&info), -2);
    EXPECT_EQ(Current(), "H");
}

TEST_F(CIntermediateBookNavigateTest, TurningBackReportsTheNeighbourNotTheCurrentPosition)
{
    std::vector<std::string> all = {"H"};
    all.insert(all.end(), kForward.begin(), kForward.end());
    // Leaves out the head and the tail, which have a neighbour on one side only.
    for (size_t i = 1; i + 1 < all.size(); ++i) {
        SCOPED_TRACE(all[i]);
        GoTo(all[i]);
        CPhraseInfo info;
        // One step back and two forward from the same place. From S2 they must report A2, S2 and
        // M3:200; a step that reported the position it was leaving after a change of direction
        // would give S2 first.
        ASSERT_EQ(m_book.GetPrevPhrase(&info), 0);
        EXPECT_EQ(Name(info), all[i - 1]);
        ASSERT_EQ(m_book.GetNextPhrase(&info), 0);
        EXPECT_EQ(Name(info), all[i]);
        ASSERT_EQ(m_book.GetNextPhrase(&info), 0);
        EXPECT_EQ(Name(info), all[i + 1]);
    }
}

TEST_F(CIntermediateBookNavigateTest, SettingTheCurrentPositionIsTheIdentityEverywhere)
{
    std::vector<std::string> all = {"H"};
    all.insert(all.end(), kForward.begin(), kForward.end());
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i]);
        GoTo(all[i]);
        CPhraseInfo here;
        ASSERT_EQ(m_book.GetCurPhrase(&here), 0);
        // Moves the cursor away first, so that the equality below can only come from SetCurPhrase
        // having put it back.
        ASSERT_EQ(m_book.JumpToHead(), 0);
        ASSERT_EQ(m_book.SetCurPhrase(&here), 0);
        CPhraseInfo again;
        ASSERT_EQ(m_book.GetCurPhrase(&again), 0);
        EXPECT_TRUE(again == here);
        EXPECT_STREQ(again.GetFilePath(), here.GetFilePath());
        // The walk goes on from there as it would have.
        CPhraseInfo next;
        // Equal records alone would not show that the state behind the cursor was restored; the
        // next step does. From the tail it must be -2.
        const int result = m_book.GetNextPhrase(&next);
        if (i + 1 < all.size()) {
            ASSERT_EQ(result, 0);
            EXPECT_EQ(Name(next), all[i + 1]);
        } else {
            EXPECT_EQ(result, -2);
        }
    }
}

TEST_F(CIntermediateBookNavigateTest, PositionsDescribeTheirRecords)
{
    const std::string dir = m_dir.Path() + "/";
    // Phrase 5 has both a group and page 1, and its clip is the third in a.wav, so group, page and
    // times all differ from the defaults.
    GoTo("A5");
    CPhraseInfo info;
    ASSERT_EQ(m_book.GetCurPhrase(&info), 0);
    EXPECT_STREQ(info.GetFilePath(), (dir + "a.wav").c_str());
    EXPECT_EQ(info.m_dwClipBegin, 2000u);
    EXPECT_EQ(info.m_dwClipEnd, 3000u);
    EXPECT_EQ(info.m_dwElementNo, 0u);
    EXPECT_EQ(info.m_dwSectionNo, 2u);
    EXPECT_EQ(info.m_wPageNo, 1);
    EXPECT_EQ(info.m_wHeadingLevel, 5);  // the low bits of the phrase id

    GoTo("S3");
    ASSERT_EQ(m_book.GetCurPhrase(&info), 0);
    // A section position has no audio, so the path holds a made-up name with the section's number.
    // Its caption, "Empty", comes from GetCharacters instead. The head and the tail are named in
    // the same way.
    EXPECT_STREQ(info.GetFilePath(), "Section 3");
    EXPECT_EQ(info.m_wHeadingLevel, 3);
    GoTo("M7:100");
    ASSERT_EQ(m_book.GetCurPhrase(&info), 0);
    EXPECT_EQ(info.m_wPageNo, 2);
    EXPECT_EQ(info.m_dwSectionNo, 4u);
    GoTo("H");
    ASSERT_EQ(m_book.GetCurPhrase(&info), 0);
    EXPECT_STREQ(info.GetFilePath(), "Head");
    ASSERT_EQ(m_book.JumpToTail(), 0);
    ASSERT_EQ(m_book.GetCurPhrase(&info), 0);
    EXPECT_STREQ(info.GetFilePath(), "Tail");
}

TEST_F(CIntermediateBookNavigateTest, SkipAndJumpTable)
{
    using Move = std::function<int(CIntermediateBook&)>;
    // The result of a skip is the number of stops really passed, negative when going back, and not
    // the number asked for. A jump returns the heading or page it reached, or 0 and -1 for the two
    // ends.
    struct Case {
        const char* from;   // a position of the walk ("H", "T" ...)
        int headingLevel;   // set before the move
        const char* name;
        Move move;
        int result;
        const char* to;     // the cursor afterwards
    };
    // These only build the move; it runs later, once the case has placed the cursor and set the
    // level. The null means that no record of the new position is wanted.
    auto heading = [](int count) { return [=](CIntermediateBook& b) { return b.SkipHeading(count, nullptr); }; };
    auto group = [](int count) { return [=](CIntermediateBook& b) { return b.SkipGroup(count, nullptr); }; };
    auto page = [](int count) { return [=](CIntermediateBook& b) { return b.SkipPage(count, nullptr); }; };
    // Counts sections from 1 whatever heading level is set: at level 1, heading 4 still leads to
    // S4, a section of level 2.
    auto jumpHeading = [](int n) { return [=](CIntermediateBook& b) { return b.JumpHeading(n); }; };
    // Goes by the printed number, not by the order of the pages. Page 2 is at M7, while the second
    // stop of a page skip is M5, since the front page comes first.
    auto jumpPage = [](int n) { return [=](CIntermediateBook& b) { return b.JumpPage(n); }; };
    // Going forward, level 1 stops at S1 and S5; level 2 adds S2 and S4, and level 3 adds S3.
    // Group skips ignore the level and stop at each section and each group start: S1, S2, M4, M5,
    // S3, S4, M9, S5, which is the 8. Page skips stop at M3, M5, M7 and M8, whatever the kind. A
    // skip that runs out of stops lands on the head or the tail, whereas a jump to something that
    // does not exist returns -1 and leaves the cursor. INT_MIN is there because its negative does
    // not fit in an int.
    const Case cases[] = {
        {"H", 1, "first level-1 heading", heading(1), 1, "S1"},
        {"H", 1, "second level-1 heading", heading(2), 2, "S5"},
        {"H", 1, "past the last level-1 heading", heading(3), 2, "T"},
        {"H", 3, "every level counts at level 3", heading(3), 3, "S3"},
        {"H", 2, "level 2 passes the level-3 section", heading(3), 3, "S4"},
        {"T", 3, "back from the end", heading(-1), -1, "S5"},
        {"A4", 2, "back from inside a section: its own start", heading(-1), -1, "S2"},
        {"S2", 2, "back from a section itself", heading(-1), -1, "S1"},
        {"A4", 2, "back past the first heading", heading(-9), -2, "H"},
        {"A4", 2, "no move", heading(0), 0, "A4"},
        {"T", 1, "forward at the end", heading(1), 0, "T"},
        {"H", 1, "group: a section start first", group(1), 1, "S1"},
        {"H", 1, "group: three stops", group(3), 3, "M4:80"},
        {"A4", 1, "group: the next group start", group(1), 1, "M5:180"},
        {"A5", 1, "group: the next section start", group(1), 1, "S3"},
        {"A5", 1, "group back: its own start", group(-1), -1, "M5:180"},
        {"M5:180", 1, "group back: the previous start", group(-1), -1, "M4:80"},
        {"M4:80", 1, "group back: the section start", group(-1), -1, "S2"},
        {"H", 1, "group: every stop, then the end", group(50), 8, "T"},
        {"T", 1, "group back: every stop, then the head", group(-50), -8, "H"},
        {"T", 1, "group back by the lowest count there is", group(INT_MIN), -8, "H"},
        {"H", 1, "heading by the highest count there is", heading(INT_MAX), 2, "T"},
        {"H", 1, "page: a front page first", page(1), 1, "M3:200"},
        {"H", 1, "page: the second is normal", page(2), 2, "M5:180"},
        {"H", 1, "page: a special page", page(4), 4, "M8:400"},
        {"H", 1, "page: past the last", page(5), 4, "T"},
        {"T", 1, "page back from the end", page(-1), -1, "M8:400"},
        {"A7", 1, "page back: its own page", page(-1), -1, "M7:100"},
        {"A7", 1, "page back over an empty section", page(-2), -2, "M5:180"},
        {"A2", 1, "page over a section without pages", page(1), 1, "M3:200"},
        {"A10", 1, "page back from a section without pages", page(-1), -1, "M8:400"},
        {"A6", 1, "jump heading 4", jumpHeading(4), 4, "S4"},
        {"A6", 1, "jump heading past the last", jumpHeading(6), -1, "A6"},
        {"A6", 1, "jump heading 0: the head", jumpHeading(0), 0, "H"},
        {"A6", 1, "jump heading -1: the end", jumpHeading(-1), -1, "T"},
        {"H", 1, "jump page 2", jumpPage(2), 2, "M7:100"},
        {"T", 1, "jump page 1", jumpPage(1), 1, "M5:180"},
        {"A6", 1, "jump page above the highest", jumpPage(3), -1, "A6"},
        {"A6", 1, "jump page 0", jumpPage(0), -1, "A6"},
        {"A6", 1, "to the head", [](CIntermediateBook& b) { return b.JumpToEffectiveHead(); }, 0, "H"},
        {"A6", 1, "to the end", [](CIntermediateBook& b) { return b.JumpToEffectiveTail(); }, 0, "T"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + ": " + c.name);
        if (std::string(c.from) == "T") {
            ASSERT_EQ(m_book.JumpToTail(), 0);
        } else {
            GoTo(c.from);
        }
        // The level stays in the book from one case to the next, so each case sets its own. The
        // returned value is the level in force, and its equality shows that the level was taken as
        // asked.
        ASSERT_EQ(m_book.SetHeadingLevel(c.headingLevel), c.headingLevel);
        EXPECT_EQ(c.move(m_book), c.result);
        EXPECT_EQ(Current(), c.to);
    }
}

TEST_F(CIntermediateBookNavigateTest, InformationAtEveryKindOfPosition)
{
    // One row for a kind of position, with the answers of all the reading calls there. Times are
    // in the unit of the clips.
    struct Case {
        const char* at;
        DWORD headingIndex;
        int levelResult;
        DWORD level;
        DWORD currentPage;
        DWORD elapsed, inHeading, headingLength;
        // The section counts from 1 and the phrase within its section from 0. A section position
        // has the same phrase position as its first phrase.
        DWORD sectionPos, phrasePos;
        const char* characters;
    };
    // Marks the tail in both fields of an absolute position, where no section or phrase can be
    // named. The head gets 0 and 0 instead.
    const DWORD none = 0xFFFFFFFFu;
    // The current page is the last one met on the way from the head: 0 before the first, its
    // number for a normal page, -2 for a front page, -1 for a special one and -3 at the two ends.
    // It carries over into later phrases and sections, so S3 still has page 1 from phrase 5.
    // Elapsed is the length of all earlier sections plus the time inside this one: at M8:400 that
    // is 1000 + 4000 + 0 from sections 1 to 3, plus 1000 for phrase 7, giving 6000.
    const Case cases[] = {
        {"H", 0, -1, 0, static_cast<DWORD>(-3), 0, 0, 0, 0, 0, ""},
        {"S1", 1, 0, 1, 0, 0, 0, 1000, 1, 0, "Title"},
        {"A2", 1, 0, 1, 0, 0, 0, 1000, 1, 0, "t.wav"},
        {"S2", 2, 0, 2, 0, 1000, 0, 4000, 2, 0, "Chapter 1"},
        {"M3:200", 2, 0, 2, static_cast<DWORD>(-2), 1000, 0, 4000, 2, 0, "i"},
        {"M4:80", 2, 0, 2, static_cast<DWORD>(-2), 2000, 1000, 4000, 2, 1, ""},
        {"M5:180", 2, 0, 2, 1, 3000, 2000, 4000, 2, 2, "1"},
        {"A6", 2, 0, 2, 1, 4000, 3000, 4000, 2, 3, "a.wav"},  // the last phrase counts on: 3
        {"S3", 3, 0, 3, 1, 5000, 0, 0, 3, 0, "Empty"},
        {"S4", 4, 0, 2, 1, 5000, 0, 3000, 4, 0, "Chapter 2"},
        {"M7:100", 4, 0, 2, 2, 5000, 0, 3000, 4, 0, "2"},
        {"M8:400", 4, 0, 2, static_cast<DWORD>(-1), 6000, 1000, 3000, 4, 1, "x"},
        {"A9", 4, 0, 2, static_cast<DWORD>(-1), 7000, 2000, 3000, 4, 2, "b.wav"},
        {"S5", 5, 0, 1, static_cast<DWORD>(-1), 8000, 0, 1000, 5, 0, "End"},
        {"T", 5, -1, 0, static_cast<DWORD>(-3), 9000, 0, 0, none, none, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        if (std::string(c.at) == "T") {
            ASSERT_EQ(m_book.JumpToTail(), 0);
        } else {
            GoTo(c.at);
        }
        // No expected value is 99, so an output the call does not write is noticed.
        DWORD index = 99, count = 99;
        ASSERT_EQ(m_book.GetHeadingInfo(&index, &count), 0);
        EXPECT_EQ(index, c.headingIndex);
        // All sections count, the empty one too, whatever heading level is set.
        EXPECT_EQ(count, 5u);
        DWORD level = 99;
        // At the head and the tail the call returns -1 but still sets the level to 0, which the 99
        // put in beforehand proves.
        EXPECT_EQ(m_book.GetCurHeadingLevel(&level), c.levelResult);
        EXPECT_EQ(level, c.level);
        DWORD current = 99, maxPage = 99, front = 99, special = 99, normal = 99;
        ASSERT_EQ(m_book.GetPageInfo(&current, &maxPage, &front, &special, &normal), 0);
        EXPECT_EQ(current, c.currentPage);
        EXPECT_EQ(maxPage, 2u);
        EXPECT_EQ(front, 1u);
        EXPECT_EQ(special, 1u);
        EXPECT_EQ(normal, 2u);
        DWORD elapsed = 99, total = 99, inHeading = 99, length = 99;
        ASSERT_EQ(m_book.GetTimeInfo(&elapsed, &total, &inHeading, &length), 0);
        EXPECT_EQ(elapsed, c.elapsed);
        EXPECT_EQ(total, 9000u);
        EXPECT_EQ(inHeading, c.inHeading);
        EXPECT_EQ(length, c.headingLength);
        CPhraseInfo info;
        ASSERT_EQ(m_book.GetCurPhrase(&info), 0);
        IPA_PHRASE_ABS_POS position;
        ASSERT_EQ(m_book.GetPhraseAbsolutePos(&info, &position), 0);
        EXPECT_EQ(position.dwSectionPos, c.sectionPos);
        EXPECT_EQ(position.dwPhrasePos, c.phrasePos);
        // The text depends on the position: the caption for a section, the label or number for a
        // page, the file name for audio, and nothing for a group alone. A phrase with both a group
        // and a page gives its page number.
        EXPECT_STREQ(m_book.GetCharacters(&info), c.characters);
        EXPECT_EQ(Current(), c.at) << "reading information moves nothing";
    }
}

TEST_F(CIntermediateBookNavigateTest, AbsolutePositionsRefuseWhatIsNotInTheBook)
{
    // Filled in by hand, as a caller might do, so that section and phrase can contradict each
    // other; a record read from the book could not.
    CPhraseInfo info;
    info.m_dwFlags = PHRINFO_AUDIO;
    info.m_dwSectionNo = 2;
    info.m_dwPhraseNo = 7;  // a phrase of section 4
    IPA_PHRASE_ABS_POS position;
    EXPECT_EQ(m_book.GetPhraseAbsolutePos(&info, &position), -1);
    info.m_dwSectionNo = 9;
    EXPECT_EQ(m_book.GetPhraseAbsolutePos(&info, &position), -1);
    EXPECT_EQ(m_book.GetPhraseAbsolutePos(nullptr, &position), -1);
}

TEST_F(CIntermediateBookNavigateTest, HeadingLevelsTable)
{
    // The expected values depend on the order. 7, 0 and -1 are not taken and leave the 2 set just
    // before them; 7 is not cut down to the book's depth of 3. After 3 is in force, 4 gives 3
    // again.
    const std::pair<int, int> cases[] = {{2, 2}, {7, 2}, {0, 2}, {-1, 2}, {3, 3}, {4, 3}, {1, 1}};
    for (const auto& [asked, inForce] : cases) {
        SCOPED_TRACE(asked);
        EXPECT_EQ(m_book.SetHeadingLevel(asked), inForce);
        int level = 0, highest = 0;
        ASSERT_EQ(m_book.GetHeadingLevel(&level, &highest), 0);
        EXPECT_EQ(level, inForce);
        // The level of section 3, the deepest in the book, and not affected by the level that is
        // set.
        EXPECT_EQ(highest, 3);
    }
}

TEST_F(CIntermediateBookNavigateTest, TitleAndHeadingPhrases)
{
    GoTo("A5");
    CPhraseInfo info;
    // The title phrase is the first phrase of the book, here phrase 2, with a flag of its own in
    // place of the audio flag. That flag makes GetCharacters return the title of the book and not
    // the file name.
    ASSERT_EQ(m_book.GetTitlePhrase(&info), 0);
    EXPECT_EQ(Name(info), "Title2");
    EXPECT_STREQ(info.GetFilePath(), (m_dir.Path() + "/t.wav").c_str());
    EXPECT_EQ(info.m_dwClipEnd, 1000u);
    EXPECT_STREQ(m_book.GetCharacters(&info), "Navigation");
    // The first phrase of the section the cursor is in: from A5 in section 2 that is phrase 3.
    // Neither call may move the cursor.
    ASSERT_EQ(m_book.GetHeadingPhrase(&info), 0);
    EXPECT_EQ(Name(info), "Heading3");
    EXPECT_EQ(Current(), "A5");

    // The head and the tail belong to no section and are returned as themselves.
    const std::pair<const char*, const char*> cases[] = {{"H", "H"}, {"S4", "Heading7"}, {"A10", "Heading10"}};
    for (const auto& [at, heading] : cases) {
        GoTo(at);
        ASSERT_EQ(m_book.GetHeadingPhrase(&info), 0);
        EXPECT_EQ(Name(info), heading);
    }
    ASSERT_EQ(m_book.JumpToTail(), 0);
    ASSERT_EQ(m_book.GetHeadingPhrase(&info), 0);
    EXPECT_EQ(Name(info), "T");
    GoTo("S3");
    // Section 3 has no phrase to return, so this is a failure with an error, and not a success
    // with an empty record.
    EXPECT_EQ(m_book.GetHeadingPhrase(&info), -1);
    EXPECT_EQ(m_book.GetImdLastError(), IMDERR_DELETED_PHRASE);
}

TEST_F(CIntermediateBookNavigateTest, TheTitlePhraseFollowsEveryEditOfTheFirstPhrase)
{
    // The steps run on one book and build on each other, so they cannot be reordered or left out
    // singly. The path, times and id describe the title phrase expected after the edit.
    struct Step {
        const char* name;
        std::function<int(CIntermediateBook&)> edit;
        const char* path;  // relative to the project folder
        DWORD begin, end, phraseNo;
    };
    // Phrase 2 first becomes 100 to 900. Dividing it at 300, counted from its own start, cuts at
    // 400: phrase 2 keeps 100 to 400 and the new phrase 11 takes 400 to 900. The change to u.wav
    // touches phrase 2 only and keeps its times despite the two zeros, so once phrase 2 is removed
    // phrase 11 comes first, still in t.wav. The inserted phrase gets the next id, 12.
    const Step steps[] = {
        {"new times", [](CIntermediateBook& b) { return b.ModifyPhraseTime(2, 100, 0, 900); }, "t.wav", 100, 900, 2},
        {"divided", [](CIntermediateBook& b) { return b.DividePhrase(1, 2, 300) == 2 ? 0 : -1; }, "t.wav", 100, 400,
         2},
        {"another audio file", [](CIntermediateBook& b) { return b.ModifyPhraseAudioString(2, "u.wav", 0, 0); },
         "u.wav", 100, 400, 2},
        {"removed", [](CIntermediateBook& b) { return b.RemovePhrase(1, 2); }, "t.wav", 400, 900, 11},
        {"a new first phrase",
         [](CIntermediateBook& b) {
             IMDBOOK_PHR_INFO phrase = Info(50, 60, "v.wav");
             return b.InsertPhrFront(1, 11, &phrase) > 0 ? 0 : -1;
         },
         "v.wav", 50, 60, 12},
        {"the first section removed", [](CIntermediateBook& b) { return b.RemoveSection(1); }, "a.wav", 0, 1000, 3},
        {"undone", [](CIntermediateBook& b) { return b.Undo(nullptr, nullptr) == 1 ? 0 : -1; }, "v.wav", 50, 60, 12},
        {"another audio directory", [](CIntermediateBook& b) { return b.SetAudioDir("/audio/") ? 0 : -1; }, "", 50,
         60, 12},
    };
    // The reading before the edits matters: anything the book remembers from it would come back
    // out of date in the loop if an edit failed to discard it.
    CPhraseInfo info;
    ASSERT_EQ(m_book.GetTitlePhrase(&info), 0);  // read once before any edit
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // The undo point is set just before the removal, so the later Undo brings back section 1
        // as it stood then, with the inserted phrase 12 in front, and does not go back past the
        // earlier edits.
        if (std::string(step.name) == "the first section removed") {
            ASSERT_EQ(m_book.SetNextUndo(0, 0), 1);
        }
        ASSERT_EQ(step.edit(m_book), 0) << "error " << m_book.GetImdLastError();
        ASSERT_EQ(m_book.GetTitlePhrase(&info), 0);
        // The empty path in the table stands for the last step, where the audio directory is no
        // longer the project folder and the file name is joined to the new one.
        const std::string path = *step.path ? m_dir.Path() + "/" + step.path : std::string("/audio/v.wav");
        EXPECT_STREQ(info.GetFilePath(), path.c_str());
        EXPECT_EQ(info.m_dwClipBegin, step.begin);
        EXPECT_EQ(info.m_dwClipEnd, step.end);
        EXPECT_EQ(info.m_dwPhraseNo, step.phraseNo);
    }
}

TEST_F(CIntermediateBookNavigateTest, HeadingInformationAndElapsedTimes)
{
    struct Case {
        DWORD section;
        const char* caption;
        DWORD duration, count, level, start;
    };
    // The start is the sum of the durations of the sections before: 1000 + 4000 + 0 + 3000 gives
    // 8000 for section 5. Section 3 has no length, so sections 3 and 4 both start at 5000.
    const Case cases[] = {{1, "Title", 1000, 1, 1, 0},
                          {2, "Chapter 1", 4000, 4, 2, 1000},
                          {3, "Empty", 0, 0, 3, 5000},
                          {5, "End", 1000, 1, 1, 8000}};
    // Run on an editable and on a read-only book, because the two get the start times in different
    // ways and must give the same answers.
    auto check = [&](CIntermediateBook& book) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.caption);
            CPhraseInfo info;
            // The flag and the section number are all that is filled in; the call finds the
            // section from these, wherever the cursor is.
            info.m_dwFlags = PHRINFO_SECTION;
            info.m_dwSectionNo = c.section;
            IPA_HEADING_INFO heading;
            ASSERT_EQ(book.GetHeadingInfo(&heading, &info), 0);
            EXPECT_EQ(std::string(heading.strCaption), c.caption);
            EXPECT_EQ(heading.dwDuration, c.duration);
            EXPECT_EQ(heading.dwPhraseCount, c.count);
            EXPECT_EQ(heading.dwLevel, c.level);
            EXPECT_EQ(heading.dwStartMills, c.start);
        }
        CPhraseInfo head;
        // The head belongs to no section, so there is no heading to describe.
        head.m_dwFlags = PHRINFO_HEAD;
        IPA_HEADING_INFO heading;
        EXPECT_EQ(book.GetHeadingInfo(&heading, &head), -1);
    };
    // An editable book brings the stored elapsed times up to date.
    check(m_book);
    // Read from the files while the book is still open: the questions in check must have written
    // the elapsed times already, without waiting for the closing.
    const RawProject raw = ReadRawProject(m_dir.Path());
    const DWORD stored[] = {0, 1000, 5000, 5000, 8000};
    for (int id = 1; id <= 5; ++id) EXPECT_EQ(raw.sections[id - 1].elapsed, stored[id - 1]) << "section " << id;
    EXPECT_EQ(WalkRawProject(raw).Faults(), "");

    // A section write makes them stale; the next question writes them again.
    ASSERT_EQ(m_book.RemovePhrase(2, 4), 0);
    CPhraseInfo info;
    info.m_dwFlags = PHRINFO_SECTION;
    info.m_dwSectionNo = 5;
    IPA_HEADING_INFO heading;
    ASSERT_EQ(m_book.GetHeadingInfo(&heading, &info), 0);
    EXPECT_EQ(heading.dwStartMills, 7000u);
    EXPECT_EQ(ReadRawProject(m_dir.Path()).sections[4].elapsed, 7000u);
    ASSERT_EQ(m_book.CloseBook(), 0);

    // A read-only book answers from the durations and writes nothing.
    TempDir other;
    WriteFixtureProject(other.Path(), NavigationBook());
    // Taken before the opening, so the comparison at the end covers the opening, the questions and
    // the refused write together.
    const auto files = SnapshotDirectory(other.Path());
    CIntermediateBook readOnly;
    ASSERT_EQ(readOnly.ImdParseNcc(NccPath(other.Path()).c_str(), 1), 0);
    check(readOnly);
    // On a read-only book the explicit update is refused, although the questions that would
    // trigger it on an editable one are answered.
    EXPECT_EQ(readOnly.ModifyEllapsedMills(), -1);
    EXPECT_EQ(readOnly.GetImdLastError(), IMDERR_READ_ONLY);
    EXPECT_EQ(SnapshotDirectory(other.Path()), files);
}

TEST_F(CIntermediateBookNavigateTest, TitleInformationAndPageExistence)
{
    IMDBOOK_PRJ_INFO project;
    // The record is read first and only two fields are changed, because SetProjectInfo takes it as
    // a whole; the title, language and charset checked below must survive.
    ASSERT_EQ(m_book.GetProjectInfo(&project), 0);
    project.strAuthor = "An author";
    project.strProducer = "A & B";
    ASSERT_EQ(m_book.SetProjectInfo(&project), 0);

    IPA_TITLE_INFO info;
    // Left-over values in the caller's record. The call must clear the fields it has no value for,
    // here to an empty text and 0, and not leave them as they were.
    info.strGenerator = "left over";
    info.dwScriptNum = 7;
    ASSERT_EQ(m_book.GetTitleInfo(&info), 0);
    EXPECT_EQ(std::string(info.strTitle), "Navigation");
    EXPECT_EQ(std::string(info.strAuthor), "An author");
    // The producer was given with a plain ampersand and comes back in its escaped form, unlike a
    // phrase string, which is returned as it was set.
    EXPECT_EQ(std::string(info.strProducer), "A &amp; B");
    EXPECT_EQ(std::string(info.strLanguage), "en");
    EXPECT_EQ(std::string(info.strCharset), "iso-8859-1");
    EXPECT_EQ(std::string(info.strGenerator), "");
    EXPECT_EQ(info.dwScriptNum, 0u);
    EXPECT_EQ(info.dwMaxDepth, 3u);
    EXPECT_EQ(info.dwMaxPageNormal, 2u);
    EXPECT_EQ(info.dwPageNormal, 2u);
    EXPECT_EQ(info.dwPageFront, 1u);
    EXPECT_EQ(info.dwPageSpecial, 1u);
    EXPECT_EQ(info.dwTotalMills, 9000u);
    EXPECT_EQ(info.dwTocItems, 5u + 3u + 4u);  // sections, group starts, pages
    // The size of the ncc file as it is on disk after the change of author and producer.
    EXPECT_EQ(info.dwNavFileSize, ReadRawProject(m_dir.Path()).ncc.size());
    DWORD high = 0, low = 0;
    ASSERT_EQ(m_book.GetNccCreatationFileTime(&high, &low), 0);
    EXPECT_NE(high, 0u);
    EXPECT_EQ(info.dwCreateTimeHigh, high);
    EXPECT_EQ(info.dwCreateTimeLow, low);
    // The overload that takes a path refuses, even when the path is that of the book now open.
    EXPECT_EQ(m_book.GetTitleInfo(NccPath(m_dir.Path()).c_str(), &info), -1);
    DWORD groups = 0;
    ASSERT_EQ(m_book.GetGroupInfo(&groups), 0);
    EXPECT_EQ(groups, 3u);

    // 3 lies above the highest page. 0xFFFFFFFF is the value GetPageInfo uses for a special page;
    // the book has one, but it must not count as a page with that number.
    const std::pair<DWORD, int> pages[] = {{1, 1}, {2, 1}, {3, 0}, {0, 0}, {0xFFFFFFFFu, 0}};
    for (const auto& [number, exists] : pages) {
        SCOPED_TRACE(number);
        int found = -1;
        // A page that does not exist is an answer and not a failure: the result is 0 and found
        // becomes 0.
        EXPECT_EQ(m_book.CheckExistPage(number, &found), 0);
        EXPECT_EQ(found, exists);
    }
}

TEST_F(CIntermediateBookNavigateTest, SetCurPhraseRefusesPositionsOutsideTheBook)
{
    GoTo("A6");
    struct Case {
        const char* name;
        DWORD flags, section, phrase;
        int result;
        const char* cursor;
    };
    // Phrase 0 asks for the first phrase of the section: 7 in section 4, none in the empty section
    // 3. Flags are followed only as far as the phrase bears them out: a group flag on phrase 6,
    // which starts no group, falls back to its audio, while a page flag on phrase 7 leads to its
    // mark position.
    const Case cases[] = {
        {"a phrase of another section", PHRINFO_AUDIO, 2, 7, -1, "A6"},
        {"a section past the file", PHRINFO_SECTION, 9, 0, -1, "A6"},
        {"phrase 0 of a section without phrases", PHRINFO_AUDIO, 3, 0, -1, "A6"},
        {"the deleted phrase 1", PHRINFO_AUDIO, 1, 1, -1, "A6"},
        {"phrase 0: the section's first", PHRINFO_AUDIO, 4, 0, 0, "A7"},
        {"marks a phrase no longer has: after its audio", PHRINFO_GROUP, 2, 6, 0, "A6"},
        {"a title record: after the audio", PHRINFO_TITLE, 1, 2, 0, "A2"},
        {"marks of a page", PHRINFO_PAGE_NORMAL, 4, 7, 0, "M7:100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case that succeeds moves the cursor, so each starts again from A6; a refused one must
        // leave it there.
        GoTo("A6");
        CPhraseInfo info;
        info.m_dwFlags = c.flags;
        info.m_dwSectionNo = c.section;
        info.m_dwPhraseNo = c.phrase;
        EXPECT_EQ(m_book.SetCurPhrase(&info), c.result);
        EXPECT_EQ(Current(), c.cursor);
        if (c.result == 0 && c.phrase == 0) {
            // The 0 in the caller's record is replaced with the id that was found.
            EXPECT_EQ(info.m_dwPhraseNo, 7u);
        }
    }
}

TEST_F(CIntermediateBookNavigateTest, PagesOfAnyKindCanBeSkippedAndABookWithoutPagesRefuses)
{
    struct Case {
        const char* name;
        std::vector<DWORD> flags;  // one section's phrases
        int result;
        const char* to;
    };
    // Without a single page the skip fails and the cursor stays on the head. This differs from
    // running past the last page of a book that has some, which returns the count passed and goes
    // to the tail. A front page alone is enough to make skipping possible.
    const Case cases[] = {
        {"no page at all", {0, IMD_PHRASE_GROUP}, -1, "H"},
        {"front pages only", {0, IMD_PAGE_FRONT}, 1, "M3:200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        FixtureBook fixture;
        FixtureSection section;
        // The clips are all alike because only the flags matter here. The phrases get the ids 2
        // and 3, hence M3:200.
        for (DWORD flags : c.flags) section.phrases.push_back(Phrase(0, 10, "a.wav", flags));
        fixture.sections.push_back(section);
        WriteFixtureProject(dir.Path(), fixture);
        CIntermediateBook book;
        ASSERT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 1);
        EXPECT_EQ(book.SkipPage(1, nullptr), c.result);
        CPhraseInfo info;
        ASSERT_EQ(book.GetCurPhrase(&info), 0);
        EXPECT_EQ(Name(info), c.to);
    }
}

TEST_F(CIntermediateBookNavigateTest, EverySlotRefusesOnAClosedBook)
{
    CIntermediateBook closed;
    CPhraseInfo info;
    IPA_HEADING_INFO heading;
    IPA_TITLE_INFO title;
    // Start at 1 so that the 0 groups checked at the end must have been written by the call.
    DWORD a = 1, b = 1, c = 1, d = 1, e = 1;
    int level = 0, depth = 0;
    // Each call sits in a lambda of its own, as the calls take different arguments and
    // GetHeadingInfo has two forms. A new call that needs an open book belongs in this list.
    const std::pair<const char*, std::function<int()>> slots[] = {
        {"SetHeadingLevel", [&] { return closed.SetHeadingLevel(1); }},
        {"GetHeadingLevel", [&] { return closed.GetHeadingLevel(&level, &depth); }},
        {"SkipHeading", [&] { return closed.SkipHeading(1, nullptr); }},
        {"SkipGroup", [&] { return closed.SkipGroup(1, nullptr); }},
        {"SkipPage", [&] { return closed.SkipPage(1, nullptr); }},
        {"JumpHeading", [&] { return closed.JumpHeading(1); }},
        {"JumpPage", [&] { return closed.JumpPage(1); }},
        {"JumpToHead", [&] { return closed.JumpToHead(); }},
        {"JumpToTail", [&] { return closed.JumpToTail(); }},
        {"JumpToEffectiveHead", [&] { return closed.JumpToEffectiveHead(); }},
        {"JumpToEffectiveTail", [&] { return closed.JumpToEffectiveTail(); }},
        {"SetCurPhrase", [&] { return closed.SetCurPhrase(&info); }},
        {"GetCurPhrase", [&] { return closed.GetCurPhrase(&info); }},
        {"GetNextPhrase", [&] { return closed.GetNextPhrase(&info); }},
        {"GetPrevPhrase", [&] { return closed.GetPrevPhrase(&info); }},
        {"GetTitlePhrase", [&] { return closed.GetTitlePhrase(&info); }},
        {"GetHeadingPhrase", [&] { return closed.GetHeadingPhrase(&info); }},
        {"GetHeadingInfo", [&] { return closed.GetHeadingInfo(&heading, &info); }},
        {"GetHeadingInfo (index)", [&] { return closed.GetHeadingInfo(&a, &b); }},
        {"GetCurHeadingLevel", [&] { return closed.GetCurHeadingLevel(&a); }},
        {"GetPageInfo", [&] { return closed.GetPageInfo(&a, &b, &c, &d, &e); }},
        {"CheckExistPage", [&] { return closed.CheckExistPage(1, &level); }},
        {"GetTimeInfo", [&] { return closed.GetTimeInfo(&a, &b, &c, &d); }},
        {"GetTitleInfo", [&] { return closed.GetTitleInfo(&title); }},
        {"GetNccCreatationFileTime", [&] { return closed.GetNccCreatationFileTime(&a, &b); }},
        {"ModifyEllapsedMills", [&] { return closed.ModifyEllapsedMills(); }},
    };
    for (const auto& [name, slot] : slots) {
        SCOPED_TRACE(name);
        EXPECT_EQ(slot(), -1);
        EXPECT_EQ(closed.GetImdLastError(), IMDERR_NOT_OPEN);
    }
    // The calls from here on do not report an error on a closed book but answer as for an empty
    // one: no text, no groups. The position of the tail follows from its flag alone, so it needs
    // no files.
    EXPECT_STREQ(closed.GetCharacters(&info), "");
    EXPECT_EQ(closed.GetGroupInfo(&a), 0);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(closed.GetVolumeInfo(&level, &depth), 0);
    info.m_dwFlags = PHRINFO_TAIL;
    IPA_PHRASE_ABS_POS position;
    EXPECT_EQ(closed.GetPhraseAbsolutePos(&info, &position), 0);
    EXPECT_EQ(position.dwSectionPos, 0xFFFFFFFFu);
}

// A walk step starts from what the step before read: an edit between two steps, by this
// book or by another object on the same files, must still be seen by the next step, as a
// book opened afresh on the edited files walks.
TEST_F(CIntermediateBookNavigateTest, AWalkSeesEditsMadeBetweenItsSteps)
{
    struct Case {
        const char* name;
        const char* at;  // where the walk stands when the edit is made
        std::function<int(CIntermediateBook& book, CIntermediateBook& other)> edit;
    };
    // Dividing phrase 3 at 500 shortens the phrase under the cursor to 0 to 500 and puts a new one
    // after it, so the next step is no longer M4:80. With phrase 4 removed the step goes from A3
    // to M5:180, and with phrase 6 removed from A5 to S3. In the last case the order stays and
    // only the clip of phrase 9 changes, to 2100 to 2900.
    const Case cases[] = {
        {"the phrase under the cursor divided", "A3",
         [](CIntermediateBook& b, CIntermediateBook&) { return b.DividePhrase(2, 3, 500) > 0 ? 0 : -1; }},
        {"the next phrase removed", "A3", [](CIntermediateBook& b, CIntermediateBook&) { return b.RemovePhrase(2, 4); }},
        {"a phrase put behind the cursor", "A7",
         [](CIntermediateBook& b, CIntermediateBook&) {
             IMDBOOK_PHR_INFO phrase = Info(100, 200, "n.wav");
             return b.InsertPhrBehind(4, 7, &phrase) > 0 ? 0 : -1;
         }},
        {"the next phrase removed by another object", "A5",
         [](CIntermediateBook&, CIntermediateBook& other) { return other.RemovePhrase(2, 6); }},
        {"the cursor's times changed by another object", "A9",
         [](CIntermediateBook&, CIntermediateBook& other) { return other.ModifyPhraseTime(9, 2100, 0, 2900); }},
    };
    // Each case on its own, so that one failing case does not hide the rest.
    const auto check = [](const Case& c) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFixtureProject(dir.Path(), NavigationBook());
        CIntermediateBook book;
        CIntermediateBook other;
        ASSERT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 1);
        CPhraseInfo info;
        ASSERT_EQ(book.JumpToHead(), 0);
        // The walk reaches the place by steps alone, so the step after the edit starts from
        // what the last one read.
        do {
            ASSERT_EQ(book.GetNextPhrase(&info), 0) << "no " << c.at;
        } while (Name(info) != c.at);
        // The name of the case decides whether the second object is opened. A new case that edits
        // through it must have "another object" in its name, or its edit runs on a closed book.
        if (std::string(c.name).find("another object") != std::string::npos) {
            ASSERT_EQ(other.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 1);
        }
        ASSERT_EQ(c.edit(book, other), 0);
        // Read again after the edit, since the record from the last step may be out of date: in
        // the divided case the end at the cursor is now 500 and not 1000.
        ASSERT_EQ(book.GetCurPhrase(&info), 0);
        const std::string from = Name(info);
        const DWORD beginAtCursor = info.m_dwClipBegin;
        const DWORD endAtCursor = info.m_dwClipEnd;
        // Every step on to the end, against a book opened afresh on the edited files.
        (void)other.CloseBook();
        // Has read nothing before the edit, so its walk is the measure for the book that was
        // already under way.
        CIntermediateBook fresh;
        ASSERT_EQ(fresh.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 1);
        ASSERT_EQ(fresh.JumpToHead(), 0);
        CPhraseInfo expected;
        // Brings the fresh book to the same position by name, and fails if the edited book has no
        // such position.
        do {
            ASSERT_EQ(fresh.GetNextPhrase(&expected), 0) << "no " << from << " in the edited book";
        } while (Name(expected) != from);
        EXPECT_EQ(expected.m_dwClipBegin, beginAtCursor);
        EXPECT_EQ(expected.m_dwClipEnd, endAtCursor);
        // The two walks move in step, and the fresh one decides when the end is reached. A
        // difference in one step is recorded and the comparison goes on; only a step that fails
        // ends it.
        for (int step = 0; Name(expected) != "T"; ++step) {
            ASSERT_EQ(fresh.GetNextPhrase(&expected), 0);
            ASSERT_EQ(book.GetNextPhrase(&info), 0);
            EXPECT_EQ(Name(info), Name(expected)) << "step " << step;
            EXPECT_EQ(info.m_dwClipBegin, expected.m_dwClipBegin) << "step " << step;
            EXPECT_EQ(info.m_dwClipEnd, expected.m_dwClipEnd) << "step " << step;
            EXPECT_STREQ(info.GetFilePath(), expected.GetFilePath()) << "step " << step;
        }
    };
    for (const Case& c : cases) check(c);
}

TEST_F(CIntermediateBookNavigateTest, TheProjectKeepsTheNavigationContract)
{
    ASSERT_EQ(m_book.JumpToHead(), 0);
    kelm::testing::ExpectNavigationContract(m_book);
    ASSERT_EQ(m_book.CloseBook(), 0);
    TempDir empty;
    CIntermediateBook fresh;
    // 2 is the result for a folder without a project, where a new one is made; an existing project
    // gives 1. The same contract must hold for this book without any phrase.
    ASSERT_EQ(fresh.OpenBook(NccPath(empty.Path()).c_str(), nullptr), 2);
    kelm::testing::ExpectNavigationContract(fresh);
    CPhraseInfo info;
    // With no phrase in the book there is none to carry the title.
    EXPECT_EQ(fresh.GetTitlePhrase(&info), -1);
}

TEST_F(CIntermediateBookNavigateTest, TwoThreadsNavigatingOneBookSeeWholeSteps)
{
    // The two threads move one shared cursor, so neither can predict which position it gets next.
    // What can be checked is that each one is a position of the book and not a mixture of two.
    std::set<std::string> valid(kForward.begin(), kForward.end());
    valid.insert("H");
    // The threads only count what is wrong, and the single expectation follows after both have
    // ended. The counter is atomic because both add to it.
    std::atomic<int> bad{0};
    auto walker = [&](bool forward) {
        CPhraseInfo info;
        for (int steps = 0; steps < 2000; ++steps) {
            const int result = forward ? m_book.GetNextPhrase(&info) : m_book.GetPrevPhrase(&info);
            // At its end a thread goes back to where its direction starts, which also throws the
            // other thread to that end in the middle of its walk.
            if (result == -2) {
                (void)(forward ? m_book.JumpToHead() : m_book.JumpToTail());
            } else if (result != 0 || !valid.count(Name(info))) {
                ++bad;
            }
            DWORD elapsed = 0;
            // The other thread may have moved the cursor since the step above, so the time need
            // not belong to the position just read; only the length of the book, 9000, limits it.
            // The outputs that are not wanted are null.
            if (m_book.GetTimeInfo(&elapsed, nullptr, nullptr, nullptr) != 0 || elapsed > 9000) ++bad;
        }
    };
    std::thread forward(walker, true);
    std::thread backward(walker, false);
    // Both must end before the counter is read, and before the locals and the fixture's book they
    // refer to are destroyed.
    forward.join();
    backward.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
