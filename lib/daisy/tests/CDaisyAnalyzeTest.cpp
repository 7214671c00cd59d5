// The DAISY book reader on a book written by our writers and on the third-party sample
// "dontworrybehappy": opening, the title phrase and title information, skips by heading,
// page and group at each level in both directions, jumps, page facts, element texts,
// references that lead outside the book, and EndParseNcc racing an opening.
#include "lib/daisy/CDaisyAnalyze.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib/daisy/tests/DaisyBookFixture.h"
#include "lib/daisy/tests/DaisyTestText.h"
#include "lib/daisy/tests/GoldenBooks.h"
#include "lib/daisy/tests/NccFixture.h"
#include "platform/CodePage.h"
#include "platform/testing/TestSupport.h"

using namespace kelm::testing;
namespace fs = std::filesystem;

namespace {

using kelm::daisytest::Cp932;

// Two expectations use this value: ExpectLanding wants it as the phrase count of each heading it
// checks, and the jump table uses it to mark the tail.
constexpr DWORD kNone = 0xFFFFFFFF;

// The path hangs from the shared data folder, so a test has to check that SharedDir() is not empty
// before it opens a book from here.
std::string SampleBook(const std::string& name) { return SharedDir() + "/data/daisy202/samples/" + name; }

/// Where an element of a written book stands: its NCC and SMIL positions and file.
struct PlacedElement {
    // Compared with the cursor's m_dwSectionNo; smilPos below is compared with its m_dwPhraseNo.
    DWORD nccPos = 0;
    DWORD smilPos = 0;
    std::string smil;
};

/// The places of the written book's NCC elements, in order, from what the writers reported.
std::vector<PlacedElement> PlaceElements(const TempDaisyBook& book)
{
    // PHRINFO_AUDIO is left out because a clip has an entry in the SMIL file but no line in the
    // NCC.
    constexpr DWORD kNccKinds =
        PHRINFO_SECTION | PHRINFO_GROUP | PHRINFO_PAGE_NORMAL | PHRINFO_PAGE_FRONT | PHRINFO_PAGE_SPECIAL;
    std::vector<PlacedElement> placed;
    // Two separate indices, since the writers' two offset lists differ in length: an element
    // advances both, a clip advances only the SMIL one. With a heading, a clip and a page, the
    // page takes NCC offset 1 but SMIL offset 2.
    size_t ncc = 0;
    size_t smil = 0;
    // Each heading step opens a new SMIL file, so the first one brings this to 0. The layout has
    // to start with a heading: an element before it would turn -1 into a huge index, and at()
    // would throw.
    int file = -1;
    for (const BookStep& step : book.Layout().steps) {
        if (step.flags & PHRINFO_SECTION) ++file;
        if (step.flags & PHRINFO_AUDIO) {
            // The clip's own offset must be consumed here, or every later element would be paired
            // with the entry before its own.
            ++smil;
            continue;
        }
        // One NCC line and one par for each kind the step bears.
        for (DWORD kinds = step.flags & kNccKinds; kinds; kinds &= kinds - 1) {
            // The loop clears the lowest set bit on each pass, so a step that is both heading and
            // page yields two places in the same file. Only the number of bits matters, because
            // the offsets are taken in written order. at() throws if the writers reported fewer
            // entries than the steps need.
            placed.push_back({book.Written().nccElementOffsets.at(ncc++), book.Written().smilElementOffsets.at(smil++),
                              book.Written().smilNames.at(static_cast<size_t>(file))});
        }
    }
    return placed;
}

/// True when the SMIL file's tag at `offset` is a par or text bearing id.
bool TagBearsId(const std::string& smilPath, DWORD offset, const std::string& id)
{
    const std::string bytes = ReadFileBytes(smilPath);
    // substr throws when the start lies past the end, so a wrong offset from the reader must be
    // turned into a plain false first.
    if (offset >= bytes.size()) return false;
    // The text from the offset up to, not including, the closing bracket. With no bracket left,
    // the count becomes very large and substr cuts it at the end of the file.
    const std::string tag = bytes.substr(offset, bytes.find('>', offset) - offset);
    // The closing quote belongs to the search, so "tcp3" does not match a tag bearing "tcp30". An
    // offset that points into the middle of a tag, or at an audio tag, fails on the prefix.
    return (tag.starts_with("<par") || tag.starts_with("<text")) && tag.find("id=\"" + id + "\"") != std::string::npos;
}

/// Every field of title information but the creation time, named, for one comparison.
std::vector<std::string> TitleFields(const IPA_TITLE_INFO& t)
{
    // Pointers into the caller's object, used only during this call. Both sides of a comparison
    // list the fields in this fixed order, so a mismatch shows up as one "name=value" line.
    const std::pair<const char*, const CString*> texts[] = {
        {"title", &t.strTitle},       {"author", &t.strAuthor},       {"source", &t.strSource},
        {"publisher", &t.strPublisher}, {"generator", &t.strGenerator}, {"language", &t.strLanguage},
        {"charset", &t.strCharset},   {"identifier", &t.strIdentifier}, {"narrator", &t.strNarrator},
        {"script", &t.strProgTextPath}, {"script scheme", &t.strProgTextScheme}, {"genre", &t.strGenre},
        {"genre scheme", &t.strGenreScheme}, {"producer", &t.strProducer}};
    const std::pair<const char*, DWORD> numbers[] = {
        {"depth", t.dwMaxDepth},       {"highest page", t.dwMaxPageNormal}, {"normal pages", t.dwPageNormal},
        {"front pages", t.dwPageFront}, {"special pages", t.dwPageSpecial}, {"file size", t.dwNavFileSize},
        {"toc items", t.dwTocItems},   {"headings", t.dwSectionCount},   {"groups", t.dwGroupCount},
        {"total ms", t.dwTotalMills},  {"scripts", t.dwScriptNum}};
    std::vector<std::string> fields;
    for (const auto& [name, text] : texts) fields.push_back(std::string(name) + "=" + static_cast<LPCSTR>(*text));
    for (const auto& [name, number] : numbers) fields.push_back(std::string(name) + "=" + std::to_string(number));
    return fields;
}

/// One place a skip lands on.
struct Landing {
    // Compared whole, not as a mask, so an extra flag on the cursor fails the landing.
    DWORD flags;
    // Counted from 1 over all elements of the NCC, whichever kinds the skip stops at.
    DWORD element;
    // This and the text below are borrowed pointers: the strings they come from must outlive the
    // landing.
    const char* fragment;  ///< the cursor's path
    const char* text;      ///< GetCharacters
    // 0 on pages and groups, even when they lie under a heading.
    WORD level;            ///< m_wHeadingLevel
    // The number of a normal page; 0 on headings, groups, front pages and special pages.
    WORD page;             ///< m_wPageNo
    // The last page met up to this place: its number if normal, -2 after a front page, -1 after a
    // special one and -3 before any page, each cast to DWORD. In the written book, heading 3
    // follows front page "i" and so expects -2.
    DWORD pageInForce;     ///< GetPageInfo current
    // Unlike level above, this carries on past the heading: page 1 of the written book has level 0
    // but lies under a level-2 heading, so 2 is expected here.
    DWORD headingInForce;  ///< GetCurHeadingLevel
};

using SkipFn = int (CDaisyAnalyze::*)(int, int*);

struct WalkCase {
    const char* label;
    // 0 means the level is left as it stands, so such a case runs with whatever the cases before
    // it set on the same reader.
    int level;  ///< SetHeadingLevel before the walk
    SkipFn skip;
    std::vector<Landing> landings;
};

/// The cursor after a skip, checked against `expected`.
void ExpectLanding(CDaisyAnalyze& reader, const Landing& expected)
{
    CPhraseInfo cursor;
    // A failed ASSERT returns from this helper only; the walk that called it goes on with its own
    // checks.
    ASSERT_EQ(reader.GetCurPhrase(&cursor), 0);
    EXPECT_EQ(cursor.m_dwFlags, expected.flags);
    EXPECT_EQ(cursor.m_dwElementNo, expected.element);
    EXPECT_STREQ(cursor.GetFilePath(), expected.fragment);
    EXPECT_EQ(cursor.m_wHeadingLevel, expected.level);
    EXPECT_EQ(cursor.m_wPageNo, expected.page);
    EXPECT_EQ(cursor.m_dwReserved, 0u);
    EXPECT_STREQ(reader.GetCharacters(&cursor), expected.text);
    DWORD page = 0;
    DWORD level = 0;
    ASSERT_EQ(reader.GetPageInfo(&page, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(page, expected.pageInForce);
    ASSERT_EQ(reader.GetCurHeadingLevel(&level), 0);
    EXPECT_EQ(level, expected.headingInForce);
    IPA_PHRASE_ABS_POS position;
    ASSERT_EQ(reader.GetPhraseAbsolutePos(&cursor, &position), 0);
    // The absolute position is the element number paired with the SMIL offset, not the NCC offset
    // that m_dwSectionNo holds.
    EXPECT_EQ(position.dwSectionPos, expected.element);
    EXPECT_EQ(position.dwPhrasePos, cursor.m_dwPhraseNo);
    IPA_HEADING_INFO heading;
    if (expected.flags & PHRINFO_SECTION) {
        ASSERT_EQ(reader.GetHeadingInfo(&heading, &cursor), 0);
        EXPECT_EQ(heading.strCaption, CString(expected.text));
        EXPECT_EQ(heading.dwLevel, expected.level);
        // This form of GetHeadingInfo is expected to give no phrase count and no duration,
        // whatever clips the heading has.
        EXPECT_EQ(heading.dwPhraseCount, kNone);
        EXPECT_EQ(heading.dwDuration, 0u);
    } else {
        // A cursor on a page or group is refused; the reader does not fall back to the heading
        // above it.
        EXPECT_EQ(reader.GetHeadingInfo(&heading, &cursor), -1);
    }
}

DWORD CursorFlags(CDaisyAnalyze& reader)
{
    CPhraseInfo cursor;
    // EXPECT and not ASSERT, because ASSERT returns without a value and so compiles only in a void
    // function.
    EXPECT_EQ(reader.GetCurPhrase(&cursor), 0);
    return cursor.m_dwFlags;
}

/// Skips forward from the head while a skip moves, then back from the tail, checking each
/// landing; both walks end at their end of the book.
void ExpectSkipWalk(CDaisyAnalyze& reader, const WalkCase& c, const std::string& folder,
                    const std::vector<std::string>& elementFiles)
{
    SCOPED_TRACE(c.label);
    if (c.level) (void)reader.SetHeadingLevel(c.level);
    ASSERT_EQ(reader.JumpToHead(), 0);
    std::vector<CPhraseInfo> forward;
    // The loop has no bound of its own: it ends when a skip answers 0, or when the size check
    // below stops a walk with more landings than expected.
    for (size_t i = 0;; ++i) {
        const int moved = (reader.*c.skip)(1, nullptr);
        if (moved == 0) break;
        ASSERT_EQ(moved, 1);
        // Has to come before landings[i] is read, and also keeps a reader that never reaches the
        // tail from looping forever.
        ASSERT_LT(i, c.landings.size());
        SCOPED_TRACE(i);
        ExpectLanding(reader, c.landings[i]);
        CPhraseInfo cursor;
        ASSERT_EQ(reader.GetCurPhrase(&cursor), 0);
        // Elements count from 1 and the file list from 0, hence the subtraction. This reads the
        // SMIL file itself, so the cursor's m_dwPhraseNo is proved to be the byte offset of the
        // tag bearing that id.
        EXPECT_TRUE(TagBearsId(folder + "/" + elementFiles.at(cursor.m_dwElementNo - 1), cursor.m_dwPhraseNo,
                               c.landings[i].fragment));
        forward.push_back(cursor);
    }
    // Catches the walk that stops too early, which the checks inside the loop cannot see.
    EXPECT_EQ(forward.size(), c.landings.size());
    // The skip that answered 0 still moved the cursor, from the last landing to the tail.
    EXPECT_EQ(CursorFlags(reader), PHRINFO_TAIL);
    EXPECT_EQ((reader.*c.skip)(1, nullptr), 0);  // nothing beyond the tail
    // Counts down without the index wrapping below zero: four landings give 3, 2, 1, 0. With no
    // landings the body is skipped, and the next skip back must go straight from the tail to the
    // head.
    for (size_t i = forward.size(); i-- > 0;) {
        SCOPED_TRACE(i);
        // The answer is the signed number of places moved, so a step back gives -1, which is
        // success here and not an error.
        ASSERT_EQ((reader.*c.skip)(-1, nullptr), -1);
        CPhraseInfo cursor;
        ASSERT_EQ(reader.GetCurPhrase(&cursor), 0);
        EXPECT_TRUE(cursor == forward[i]);
        // Compared separately, so that the check does not depend on which fields operator== takes
        // in.
        EXPECT_EQ(cursor.m_dwPhraseNo, forward[i].m_dwPhraseNo);
    }
    EXPECT_EQ((reader.*c.skip)(-1, nullptr), 0);
    EXPECT_EQ(CursorFlags(reader), PHRINFO_HEAD);
}

TEST(DaisyAnalyzeTest, LandmarksOfAWrittenBookMatchWhatWasWritten)
{
    const TempDaisyBook book(JapaneseBook202());
    ASSERT_EQ(book.Written().result, 0);
    const std::vector<PlacedElement> placed = PlaceElements(book);
    // Guards the table below, whose element numbers run to 10, and the at() calls that index this
    // list by element number.
    ASSERT_EQ(placed.size(), 10u);
    std::vector<std::string> files;
    for (const PlacedElement& element : placed) files.push_back(element.smil);

    CDaisyAnalyze reader;
    ASSERT_EQ(reader.ParseNcc(book.Ncc().c_str()), 0);
    // Elements: 1 h1, 2 front i, 3 h2, 4 page 1, 5 group, 6 h2, 7 page 2, 8 group,
    // 9 special, 10 h1.
    const std::string h1 = Cp932("吾輩は猫である"), h2a = Cp932("第一章 表紙"), h2b = Cp932("第二章 <ソフト>"),
                      h1b = Cp932("あとがき"), special = Cp932("付録");
    // The landings keep c_str() pointers into the strings above, which live until the end of the
    // test.
    const Landing heading1{PHRINFO_SECTION, 1, "bookid_000001", h1.c_str(), 1, 0, static_cast<DWORD>(-3), 1};
    const Landing heading3{PHRINFO_SECTION, 3, "bookid_000003", h2a.c_str(), 2, 0, static_cast<DWORD>(-2), 2};
    const Landing heading6{PHRINFO_SECTION, 6, "bookid_000006", h2b.c_str(), 2, 0, 1, 2};
    const Landing heading10{PHRINFO_SECTION, 10, "bookid_000010", h1b.c_str(), 1, 0, static_cast<DWORD>(-1), 1};
    // A group has no caption, so "!" is the text expected for it. Its level is 0 while the heading
    // in force is still 2.
    const Landing group5{PHRINFO_GROUP, 5, "bookid_000005", "!", 0, 0, 1, 2};
    const Landing group8{PHRINFO_GROUP, 8, "bookid_000008", "!", 0, 0, 2, 2};
    // The order matters: the first case sets no level and needs the 1 that a fresh reader starts
    // with, so it must run before the case that sets 2.
    const WalkCase cases[] = {
        {"level-1 headings", 0, &CDaisyAnalyze::SkipHeading, {heading1, heading10}},
        {"headings to level 2", 2, &CDaisyAnalyze::SkipHeading, {heading1, heading3, heading6, heading10}},
        {"pages of every kind", 0, &CDaisyAnalyze::SkipPage,
         {{PHRINFO_PAGE_FRONT, 2, "bookid_000002", "i", 0, 0, static_cast<DWORD>(-2), 1},
          {PHRINFO_PAGE_NORMAL, 4, "bookid_000004", "1", 0, 1, 1, 2},
          {PHRINFO_PAGE_NORMAL, 7, "bookid_000007", "2", 0, 2, 2, 2},
          {PHRINFO_PAGE_SPECIAL, 9, "bookid_000009", special.c_str(), 0, 0, static_cast<DWORD>(-1), 2}}},
        {"groups stop at headings too", 0, &CDaisyAnalyze::SkipGroup,
         {heading1, heading3, group5, heading6, group8, heading10}},
    };
    for (const WalkCase& c : cases) ExpectSkipWalk(reader, c, book.Folder(), files);

    // The written positions are the reader's: NCC start tags and SMIL text tags.
    ASSERT_EQ(reader.JumpToHead(), 0);
    // Heading numbers count headings only, while the cursor counts all elements: headings 1 to 4
    // are elements 1, 3, 6 and 10.
    for (DWORD number = 1; number <= 4; ++number) {
        SCOPED_TRACE(number);
        ASSERT_EQ(reader.JumpHeading(static_cast<int>(number)), static_cast<int>(number));
        CPhraseInfo cursor;
        ASSERT_EQ(reader.GetCurPhrase(&cursor), 0);
        const PlacedElement& at = placed.at(cursor.m_dwElementNo - 1);
        // Ties the reader's numbers to the writers' reports: the section number is the heading's
        // byte position in the NCC, the phrase number that of its text entry in the SMIL file.
        EXPECT_EQ(cursor.m_dwSectionNo, at.nccPos);
        EXPECT_EQ(cursor.m_dwPhraseNo, at.smilPos);
        DWORD current = 0;
        DWORD count = 0;
        ASSERT_EQ(reader.GetHeadingInfo(&current, &count), 0);
        EXPECT_EQ(current, number);
        EXPECT_EQ(count, 4u);
    }
}

TEST(DaisyAnalyzeTest, JumpsLandOnTheirElementOrFailWithoutMoving)
{
    const TempDaisyBook book(JapaneseBook202());
    CDaisyAnalyze reader;
    ASSERT_EQ(reader.ParseNcc(book.Ncc().c_str()), 0);
    struct Case {
        const char* label;
        bool page;      ///< JumpPage, else JumpHeading
        int number;
        int answer;
        DWORD at;       ///< element reached; 0 the head, -1 the tail, kStays unchanged
    };
    // Must differ from kNone, which already stands for the tail, and from every element number.
    constexpr DWORD kStays = 0xFFFFFFFE;
    // Each case starts where the one before it stopped, so reordering them changes what
    // "unchanged" means: "no heading 5" must still be on element 10. JumpHeading answers -1 both
    // for the tail, asked for with -1, and for a failure; only the cursor tells them apart.
    const Case cases[] = {
        {"heading 2", false, 2, 2, 3},    {"heading 4", false, 4, 4, 10},     {"no heading 5", false, 5, -1, kStays},
        {"the head", false, 0, 0, 0},     {"heading 3", false, 3, 3, 6},      {"the tail", false, -1, -1, kNone},
        {"negative", false, -7, -1, kStays}, {"page 1", true, 1, 1, 4},      {"page 2", true, 2, 2, 7},
        {"no page 3", true, 3, -1, kStays}, {"no page 0", true, 0, -1, kStays},
    };
    DWORD at = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.page ? reader.JumpPage(c.number) : reader.JumpHeading(c.number), c.answer);
        // Updated only by jumps that should move, so after a failed jump the cursor is compared
        // with the last good place.
        if (c.at != kStays) at = c.at;
        CPhraseInfo cursor;
        ASSERT_EQ(reader.GetCurPhrase(&cursor), 0);
        // Head and tail are told by their flags and mapped to the table's 0 and kNone; only in
        // between does the element number count.
        const DWORD now = (cursor.m_dwFlags & PHRINFO_HEAD) ? 0 : (cursor.m_dwFlags & PHRINFO_TAIL) ? kNone : cursor.m_dwElementNo;
        EXPECT_EQ(now, at);
    }
    int exists = -1;
    // Page 0 must not exist, although front and special pages carry 0 in m_wPageNo.
    for (const auto& [page, expected] : std::map<DWORD, int>{{1, 1}, {2, 1}, {3, 0}, {0, 0}}) {
        ASSERT_EQ(reader.CheckExistPage(page, &exists), 0);
        EXPECT_EQ(exists, expected) << page;
    }
    DWORD current = 0, maxPage = 0, front = 0, special = 0, pages = 0;
    ASSERT_EQ(reader.GetPageInfo(&current, &maxPage, &front, &special, &pages), 0);
    // The highest number among the normal pages. The total further down counts every kind: 2
    // normal, 1 front and 1 special make 4.
    EXPECT_EQ(maxPage, 2u);
    EXPECT_EQ(front, 1u);
    EXPECT_EQ(special, 1u);
    EXPECT_EQ(pages, 4u);
    DWORD groups = 0;
    ASSERT_EQ(reader.GetGroupInfo(&groups), 0);
    EXPECT_EQ(groups, 2u);

    // Levels: only those the book has are taken.
    int level = 0, depth = 0;
    ASSERT_EQ(reader.GetHeadingLevel(&level, &depth), 0);
    EXPECT_EQ(level, 1);
    EXPECT_EQ(depth, 2);
    // The answer is the level in force afterwards. The book is 2 deep, so 3 is refused and 1
    // stays; 0 is refused too, and 2 is taken.
    EXPECT_EQ(reader.SetHeadingLevel(3), 1);
    EXPECT_EQ(reader.SetHeadingLevel(0), 1);
    EXPECT_EQ(reader.SetHeadingLevel(2), 2);
}

TEST(DaisyAnalyzeTest, TitleInformationAndTitlePhraseOfAWrittenBook)
{
    const TempDaisyBook book(JapaneseBook202());
    CDaisyAnalyze reader;
    ASSERT_EQ(reader.ParseNcc(book.Ncc().c_str()), 0);
    IPA_TITLE_INFO title;
    ASSERT_EQ(reader.GetTitleInfo(&title), 0);
    // What was written, as the head gives it back: the producer's stored entities decoded,
    // the playing time in whole seconds.
    IPA_TITLE_INFO expected = book.Layout().title;
    expected.strProducer = Cp932("録音室 \"ソ\"").c_str();
    // The clips add up to 10,671 ms, which in whole seconds becomes 11.
    expected.dwTotalMills = 11000;
    expected.dwNavFileSize = static_cast<DWORD>(fs::file_size(book.Ncc()));
    EXPECT_EQ(TitleFields(title), TitleFields(expected));
    DWORD high = 0, low = 0;
    ASSERT_EQ(reader.GetNccCreatationFileTime(&high, &low), 0);
    EXPECT_EQ(title.dwCreateTimeHigh, high);
    EXPECT_EQ(title.dwCreateTimeLow, low);
    EXPECT_NE(high | low, 0u);

    // The other form reads the head of another file and leaves the open book alone.
    ASSERT_EQ(reader.JumpHeading(3), 3);
    const TempDaisyBook latin(LatinBook20());
    IPA_TITLE_INFO other;
    ASSERT_EQ(reader.GetTitleInfo(latin.Ncc().c_str(), &other), 0);
    EXPECT_EQ(other.strTitle, latin.Layout().title.strTitle);
    EXPECT_EQ(other.strAuthor, latin.Layout().title.strAuthor);
    EXPECT_EQ(other.dwSectionCount, 0u);  // the head alone: no element list
    EXPECT_EQ(other.dwNavFileSize, fs::file_size(latin.Ncc()));
    EXPECT_EQ(reader.GetTitleInfo((book.Folder() + "/none.html").c_str(), &other), -1);
    CPhraseInfo cursor;
    ASSERT_EQ(reader.GetCurPhrase(&cursor), 0);
    EXPECT_EQ(cursor.m_dwElementNo, 6u);

    CPhraseInfo phrase;
    ASSERT_EQ(reader.GetTitlePhrase(&phrase), 0);
    EXPECT_EQ(phrase.m_dwFlags, PHRINFO_TITLE);
    EXPECT_EQ(std::string(phrase.GetFilePath()), book.Folder() + "/a.wav");
    EXPECT_EQ(phrase.m_dwClipBegin, 0u);
    EXPECT_EQ(phrase.m_dwClipEnd, 1500u);
    EXPECT_EQ(phrase.m_dwElementNo, 1u);
    // Entry 0 is the first heading's text entry, so the first clip is entry 1.
    EXPECT_EQ(phrase.m_dwPhraseNo, book.Written().smilElementOffsets.at(1));  // the first clip
}

TEST(DaisyAnalyzeTest, LandmarksOfTheSampleBookWithNoteReferences)
{
    if (SharedDir().empty()) GTEST_SKIP() << "no shared data folder";
    const std::string folder = SampleBook("dontworrybehappy");
    CDaisyAnalyze reader;
    ASSERT_EQ(reader.ParseNcc((folder + "/ncc.html").c_str()), 0);
    // 1 h1, 2 h1, 3 noteref, 4 h1, 5 noteref, 6 h2, 7 h1, 8 h2, 9 h1: no pages, no groups.
    const std::vector<std::string> files = {"speechgen0001.smil", "speechgen0002.smil", "speechgen0002.smil",
                                            "speechgen0003.smil", "speechgen0003.smil", "speechgen0004.smil",
                                            "speechgen0005.smil", "speechgen0006.smil", "speechgen0007.smil"};
    // The book has no pages, so the page in force stays at -3 in every landing of this test.
    const Landing h1{PHRINFO_SECTION, 1, "doctitle", "Don't Worry, Be Happy", 1, 0, static_cast<DWORD>(-3), 1};
    const Landing h2{PHRINFO_SECTION, 2, "tcp7", "Introductio", 1, 0, static_cast<DWORD>(-3), 1};
    const Landing h4{PHRINFO_SECTION, 4, "tcp16", "Versa media, pre peripetum", 1, 0, static_cast<DWORD>(-3), 1};
    const Landing h6{PHRINFO_SECTION, 6, "tcp30", "Culmen interludiaris", 2, 0, static_cast<DWORD>(-3), 2};
    const Landing h7{PHRINFO_SECTION, 7, "tcp38", "Concludio", 1, 0, static_cast<DWORD>(-3), 1};
    const Landing h8{PHRINFO_SECTION, 8, "tcp47", "Repetitio ad nauseam", 2, 0, static_cast<DWORD>(-3), 2};
    const Landing h9{PHRINFO_SECTION, 9, "tcp55", "Notes", 1, 0, static_cast<DWORD>(-3), 1};
    // Elements 3 and 5 are note references: they take up element numbers, but no skip stops on
    // them. The level-1 walk also passes the level-2 headings 6 and 8.
    const WalkCase cases[] = {
        {"level-1 headings", 0, &CDaisyAnalyze::SkipHeading, {h1, h2, h4, h7, h9}},
        {"every heading", 2, &CDaisyAnalyze::SkipHeading, {h1, h2, h4, h6, h7, h8, h9}},
        {"groups: headings only", 0, &CDaisyAnalyze::SkipGroup, {h1, h2, h4, h6, h7, h8, h9}},
        {"no pages", 0, &CDaisyAnalyze::SkipPage, {}},
    };
    for (const WalkCase& c : cases) ExpectSkipWalk(reader, c, folder, files);

    IPA_TITLE_INFO title;
    ASSERT_EQ(reader.GetTitleInfo(&title), 0);
    // Fields not set below keep their defaults and are compared as well, so the page, group and
    // script counts must come back as a fresh object has them.
    IPA_TITLE_INFO expected;
    expected.strTitle = "Don't Worry, Be Happy Lyrics";
    expected.strAuthor = "Bobby McFerrin";
    expected.strPublisher = "Ferrin press";
    expected.strGenerator = "DMFC z3986-2005 to Daisy 2.02 (createNcc v0.3)";
    expected.strLanguage = "en-US";
    expected.strCharset = "utf-8";
    expected.strIdentifier = "F00000";
    expected.strNarrator = "Inl\xC3\xA4st med talsyntes.";
    expected.dwMaxDepth = 2;
    expected.dwNavFileSize = static_cast<DWORD>(fs::file_size(folder + "/ncc.html"));
    // The 7 headings and the 2 note references.
    expected.dwTocItems = 9;
    expected.dwSectionCount = 7;
    expected.dwTotalMills = 182000;
    EXPECT_EQ(TitleFields(title), TitleFields(expected));
    int volume = -1, volumes = -1;
    ASSERT_EQ(reader.GetVolumeInfo(&volume, &volumes), 0);
    EXPECT_EQ(volume, 1);
    EXPECT_EQ(volumes, 1);

    CPhraseInfo phrase;
    ASSERT_EQ(reader.GetTitlePhrase(&phrase), 0);
    EXPECT_EQ(std::string(phrase.GetFilePath()), folder + "/speechgen0001.mp3");
    EXPECT_EQ(phrase.m_dwClipBegin, 0u);
    EXPECT_EQ(phrase.m_dwClipEnd, 2658u);
    EXPECT_EQ(reader.JumpPage(1), -1);
}

// References that lead outside the book, or to nothing, never open anything there.
TEST(DaisyAnalyzeTest, BooksWhoseReferencesCannotBeFollowedFailToOpenOrLoseOnlyTheirTitle)
{
    TempDir dir;
    fs::create_directories(dir.File("book"));
    const std::string book = dir.File("book");
    // The files outside the book really exist, so a case pointing at them can fail only because
    // the reader refuses the place, not because nothing is there.
    WriteFileBytes(dir.File("outside.smil"), "<smil><body><audio src=\"a.wav\" clip-begin=\"0s\" clip-end=\"1s\"/></body></smil>");
    WriteFileBytes(dir.File("outside.wav"), "");
    // Empty on purpose: the title phrase needs the audio file to be present, while its clip times
    // come from the SMIL file.
    WriteFileBytes(book + "/a.wav", "");
    const auto smil = [](const std::string& audio) {
        return "<smil><head><meta name=\"ncc:totalElapsedTime\" content=\"0:00:00\"/></head><body><seq>"
               "<par id=\"e1\"><text src=\"ncc.html#e1\" id=\"t1\"/><audio src=\"" +
               audio + "\" clip-begin=\"npt=0s\" clip-end=\"npt=1s\"/></par></seq></body></smil>";
    };
    struct Case {
        const char* label;
        std::string href;
        std::string audio;
        int opens;
        bool title;
    };
    // The cases fall in two groups: a heading whose SMIL file cannot be reached makes the opening
    // fail, while a title clip that cannot be reached still opens the book and costs only the
    // title phrase.
    const Case cases[] = {
        {"a book that works", "b.smil#e1", "a.wav", 0, true},
        {"SMIL file missing", "none.smil#e1", "a.wav", -1, false},
        {"SMIL file above the book", "../outside.smil#e1", "a.wav", -1, false},
        {"absolute SMIL path", dir.File("outside.smil") + "#e1", "a.wav", -1, false},
        {"SMIL file is a folder", "sub#e1", "a.wav", -1, false},
        {"title audio above the book", "b.smil#e1", "../outside.wav", 0, false},
        {"title audio missing", "b.smil#e1", "gone.wav", 0, false},
        {"no audio at all", "b.smil#e1", "", 0, false},
    };
    fs::create_directories(book + "/sub");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        NccItem heading = NccHeading(1, "Title");
        heading.href = c.href;
        // Both files are written anew for each case, so nothing carries over from the one before.
        WriteFileBytes(book + "/ncc.html", MakeNcc({heading}));
        WriteFileBytes(book + "/b.smil", c.audio.empty() ? "<smil><body><seq><par id=\"e1\"/></seq></body></smil>"
                                                         : smil(c.audio));
        CDaisyAnalyze reader;
        ASSERT_EQ(reader.ParseNcc((book + "/ncc.html").c_str()), c.opens);
        CPhraseInfo cursor;
        // Works for both outcomes because the two calls share their answers: 0 when open, -1 when
        // not.
        EXPECT_EQ(reader.GetCurPhrase(&cursor), c.opens);  // a failed opening leaves it closed
        EXPECT_EQ(reader.GetTitlePhrase(&cursor), c.title ? 0 : -1);
        if (c.opens == 0) {
            // The cursor was filled with the head just above. A failed GetTitlePhrase must leave
            // it on the head; a successful one replaces it.
            EXPECT_EQ(cursor.m_dwFlags & PHRINFO_HEAD, c.title ? 0u : PHRINFO_HEAD);
            EXPECT_EQ(reader.ParseNcc((book + "/ncc.html").c_str()), -1);  // one book at a time
        }
    }
}

// A navigation file long enough that an EndParseNcc from another thread meets every stage
// of the opening: the element list being built, the title phrase being read, the head.
class CancelRace : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Of the 6,000 items 2,400 are headings, the count the last check of the test expects.
        WriteFileBytes(m_dir.File("ncc.html"), MakeNcc(CycleItems(6000)));
        WriteFileBytes(m_dir.File("b.smil"),
                       "<smil><head><meta name=\"ncc:totalElapsedTime\" content=\"0:00:00\"/></head><body><seq>"
                       "<par id=\"e1\"><text src=\"ncc.html#e1\" id=\"t1\"/>"
                       "<audio src=\"a.wav\" clip-begin=\"npt=0s\" clip-end=\"npt=1s\"/></par></seq></body></smil>");
        WriteFileBytes(m_dir.File("a.wav"), "");
    }
    std::string Ncc() const { return m_dir.File("ncc.html"); }

private:
    TempDir m_dir;
};

TEST_F(CancelRace, EndParseNccFromAnotherThreadAbandonsTheOpeningCleanly)
{
    // One reader serves all rounds, so each opening also proves that the abandoned one before it
    // left nothing behind.
    CDaisyAnalyze reader;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(reader.ParseNcc(Ncc().c_str()), 0);
    const auto openingUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
    // The reader holds one book at a time, so without this close the first round's opening would
    // be refused.
    ASSERT_EQ(reader.EndParseNcc(), 0);

    std::mt19937 random(20240229);
    // Delays run to a quarter beyond the measured opening: if it took 8,000 microseconds, they go
    // up to 10,000, so some closes come after the opening has finished.
    std::uniform_int_distribution<long> delayUs(0, openingUs + openingUs / 4);
    int abandoned = 0;
    // At least 200 rounds; on a loaded machine the delays drift against the opening, so
    // rounds go on (up to 2,000) until enough of them have met it.
    int rounds = 0;
    for (int round = 0; round < 2000 && (round < 200 || abandoned <= 20); ++round, ++rounds) {
        SCOPED_TRACE(round);
        // Starts at 1, which ParseNcc is not expected to return, so 0 can only have come from the
        // opener.
        std::atomic<int> opened{1};
        // Drawn on this thread before the others start, so the generator is never shared.
        const long delay = delayUs(random);
        std::thread opener([&] { opened = reader.ParseNcc(Ncc().c_str()); });
        std::thread closer([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
            (void)reader.EndParseNcc();
        });
        // Both threads must be finished before the reader is looked at: until the closer ends, the
        // book could still close between two checks.
        opener.join();
        closer.join();
        CPhraseInfo cursor;
        // Three outcomes are allowed: the opening was abandoned, the book is still open, or it
        // opened and was then closed. The last needs no check and falls through both branches.
        if (opened != 0) {
            ++abandoned;
            EXPECT_EQ(opened.load(), -1);
            EXPECT_EQ(reader.GetCurPhrase(&cursor), -1);  // closed, nothing half open
        } else if (reader.GetCurPhrase(&cursor) == 0) {
            // The close came before the opening took the reader: a whole book is open.
            EXPECT_EQ(cursor.m_dwFlags, PHRINFO_HEAD);
            // A step to the first heading shows that the element list is usable, not just that the
            // reader calls itself open.
            EXPECT_EQ(reader.SkipHeading(1, nullptr), 1);
        }
        (void)reader.EndParseNcc();
    }
    // Most rounds meet the opening somewhere inside it.
    EXPECT_GT(abandoned, 20) << abandoned << " of " << rounds << " openings abandoned";
    // After all the races, the same reader must still open the book in full, with no heading lost.
    ASSERT_EQ(reader.ParseNcc(Ncc().c_str()), 0);
    DWORD current = 0, count = 0;
    ASSERT_EQ(reader.GetHeadingInfo(&current, &count), 0);
    EXPECT_EQ(count, 2400u);
}

}  // namespace
