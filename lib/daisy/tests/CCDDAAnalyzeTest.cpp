// The audio CD reader over folders of stand-in "*.cda" files of chosen sizes and over
// cue/bin images read through libcdio (judged by cd-info); its cursor paths played by the
// CD audio decoder.
#include "lib/daisy/CCDDAAnalyze.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/audio/CKelmCdaDecoder.h"
#include "lib/book/tests/NavigationContract.h"
#include "platform/testing/CdImage.h"
#include "platform/testing/TestSupport.h"

using kelm::testing::CdAudioBytes;
using kelm::testing::TempDir;
using kelm::testing::WriteCueBinImage;
using kelm::testing::WriteFileBytes;

namespace {

// One second of CD audio: 75 frames of 2,352 bytes, or 44,100 stereo samples of 16 bits. One
// millisecond is therefore 176.4 bytes, which is why conversions between sizes and times have to
// truncate.
constexpr uint64_t kBytesPerSecond = 176400;
// Serves two purposes: a clip time the caller leaves for the reader to fill in, and the absolute
// position reported at the tail.
constexpr DWORD kNone = 0xFFFFFFFFu;

// A stand-in track file of the size a track of `lengthMs` reports.
void WriteStandIn(const std::string& path, uint64_t lengthMs)
{
    // The file has to exist first, because resize_file does not create one.
    WriteFileBytes(path, "");
    // Multiplying before dividing keeps the precision: 4,500 ms gives 793,800 bytes. Only
    // multiples of 5 ms give a whole number of bytes, so any other length would read back 1 ms
    // short.
    std::filesystem::resize_file(path, lengthMs * kBytesPerSecond / 1000);
}

// A cursor as the table rows give it: kind flags, track, slice, clip and elapsed times.
struct Place {
    // Rows are initialised by position, so the order of these fields matters. Track and slice
    // count from 1, with slice 0 for the track's own heading; clip times are relative to the
    // track, elapsed time to the disc.
    DWORD flags, track, slice, beginMs, endMs, elapsedMs;
};

constexpr Place kHead{PHRINFO_HEAD, 0, 0, 0, 0, 0};
// The tail is numbered one past the last of the fixture's three tracks, and its elapsed time is
// the whole 12,500 ms.
constexpr Place kTail{PHRINFO_TAIL, 4, 0, 0, 0, 12500};

std::string Describe(const Place& p)
{
    char text[96];
    std::snprintf(text, sizeof text, "flags %#x track %u slice %u clip %u-%u elapsed %u", p.flags, p.track, p.slice,
                  p.beginMs, p.endMs, p.elapsedMs);
    return text;
}

// The disc of three tracks of 4,500, 2,000 and 6,000 ms: 12,500 ms, 2 + 1 + 2 slices.
class CCDDAAnalyzeTest : public ::testing::Test {
protected:
    // The lengths cover the slicing cases for 3,000 ms slices: 4,500 leaves a short last slice,
    // 2,000 is shorter than one slice, and 6,000 divides evenly. A failed assertion here keeps the
    // test body from running.
    void SetUp() override
    {
        WriteStandIn(m_dir.File("Track01.cda"), 4500);
        WriteStandIn(m_dir.File("Track02.cda"), 2000);
        WriteStandIn(m_dir.File("Track03.cda"), 6000);
        // The trailing slash is deliberate input: TrackPath joins with a single slash, so the path
        // checks fail if the reader keeps this one as well.
        ASSERT_EQ(m_cd.ParseNcc((m_dir.Path() + "/").c_str()), 0);
    }

    std::string TrackPath(DWORD track) const
    {
        char name[32];
        std::snprintf(name, sizeof name, "/Track%02u.cda", track);
        return m_dir.Path() + name;
    }

    // Compares every cursor field, including those expected to stay zero or empty, so that a value
    // left behind by an earlier position shows up.
    void ExpectPlace(const CPhraseInfo& cursor, const Place& p) const
    {
        SCOPED_TRACE(Describe(p));
        EXPECT_EQ(cursor.m_dwFlags, p.flags);
        EXPECT_EQ(cursor.m_dwSectionNo, p.track);
        EXPECT_EQ(cursor.m_dwPhraseNo, p.slice);
        EXPECT_EQ(cursor.m_dwClipBegin, p.beginMs);
        EXPECT_EQ(cursor.m_dwClipEnd, p.endMs);
        EXPECT_EQ(cursor.m_dwElapsed, p.elapsedMs);
        EXPECT_EQ(cursor.m_dwElementNo, 0u);
        EXPECT_EQ(cursor.m_dwReserved, 0u);
        // Only places on a real track carry a path. Head and tail are excluded by their flags,
        // whatever track number they hold.
        const bool onTrack = p.track >= 1 && p.track <= 3 && (p.flags & PHRINFO_ENDS_MASK) == 0;
        EXPECT_EQ(cursor.GetFilePath(), onTrack ? TrackPath(p.track) : std::string());
        EXPECT_STREQ(cursor.GetCaption(), "");
    }

    // Puts the cursor on a place through SetCurPhrase with both clip times unknown.
    void PutCursorOn(const Place& p)
    {
        // Elapsed time is not filled in from the place; with unknown clip times the reader has to
        // derive it, which the later ExpectPlace calls confirm.
        CPhraseInfo cursor;
        cursor.m_dwFlags = p.flags;
        cursor.m_dwSectionNo = p.track;
        cursor.m_dwPhraseNo = p.slice;
        cursor.m_dwClipBegin = cursor.m_dwClipEnd = kNone;
        ASSERT_EQ(m_cd.SetCurPhrase(&cursor), 0);
    }

    CPhraseInfo Cursor()
    {
        CPhraseInfo cursor;
        // EXPECT is needed here because the fatal ASSERT macros only compile in functions that
        // return void.
        EXPECT_EQ(m_cd.GetCurPhrase(&cursor), 0);
        return cursor;
    }

    // Declared before m_cd so that it is destroyed after it: the folder object outlives the reader
    // working on its files.
    TempDir m_dir;
    CCDDAAnalyze m_cd;
};

// Every place of the disc in walking order, head to tail.
const std::vector<Place> kWalk = {
    kHead,
    {PHRINFO_SECTION, 1, 0, 0, 0, 0},
    {PHRINFO_AUDIO, 1, 1, 0, 3000, 0},
    {PHRINFO_AUDIO, 1, 2, 3000, 4500, 3000},
    {PHRINFO_SECTION, 2, 0, 0, 0, 4500},
    {PHRINFO_AUDIO, 2, 1, 0, 2000, 4500},
    {PHRINFO_SECTION, 3, 0, 0, 0, 6500},
    {PHRINFO_AUDIO, 3, 1, 0, 3000, 6500},
    {PHRINFO_AUDIO, 3, 2, 3000, 6000, 9500},
    kTail,
};

// Steps through kWalk forwards and then backwards, checking at each stop both the returned cursor
// and the queries that depend on the current position. Walking both ways shows that a place's
// times do not depend on how it was reached.
TEST_F(CCDDAAnalyzeTest, WalksTracksAndTheirSlicesBothWaysWithTheirTimes)
{
    struct Track {
        DWORD startMs, lengthMs;
    };
    // Each start is the sum of the lengths before it: 0, 4,500, then 4,500 + 2,000 = 6,500.
    const Track tracks[] = {{0, 4500}, {4500, 2000}, {6500, 6000}};
    // A fatal assertion inside this lambda leaves only the lambda; the walk itself goes on to the
    // next place.
    auto expectAt = [&](const Place& p) {
        SCOPED_TRACE(Describe(p));
        const bool end = (p.flags & PHRINFO_ENDS_MASK) != 0;
        // The non-zero seeds make an output that was never written stand out where 0 is expected,
        // as for the track times at both ends.
        DWORD elapsed = 1, total = 1, inTrack = 1, trackLength = 1;
        ASSERT_EQ(m_cd.GetTimeInfo(&elapsed, &total, &inTrack, &trackLength), 0);
        EXPECT_EQ(elapsed, p.elapsedMs);
        EXPECT_EQ(total, 12500u);
        // Track 3, slice 2 gives 9,500 - 6,500 = 3,000. The test for an end must come first, since
        // the head's track 0 would index before the table.
        EXPECT_EQ(inTrack, end ? 0 : p.elapsedMs - tracks[p.track - 1].startMs);
        EXPECT_EQ(trackLength, end ? 0 : tracks[p.track - 1].lengthMs);
        DWORD current = 9, count = 9, page = 9, maxPage = 9, front = 9, special = 9, pages = 9;
        ASSERT_EQ(m_cd.GetHeadingInfo(&current, &count), 0);
        EXPECT_EQ(current, std::min<DWORD>(p.track, 3));  // the tail stands under the last track
        EXPECT_EQ(count, 3u);
        ASSERT_EQ(m_cd.GetPageInfo(&page, &maxPage, &front, &special, &pages), 0);
        // On an audio CD each track doubles as a page, so the page number follows the heading
        // number, including 0 at the head and 3 at the tail.
        EXPECT_EQ(page, current);
        EXPECT_EQ(maxPage, 3u);
        EXPECT_EQ(front + special + pages, 0u);
        CPhraseInfo cursor = Cursor();
        IPA_PHRASE_ABS_POS position;
        ASSERT_EQ(m_cd.GetPhraseAbsolutePos(&cursor, &position), 0);
        // The head reports position 0, 0 but the tail has no position at all, so the two ends are
        // not symmetrical here.
        EXPECT_EQ(position.dwSectionPos, p.flags == PHRINFO_TAIL ? kNone : p.track);
        EXPECT_EQ(position.dwPhrasePos, p.flags == PHRINFO_TAIL ? kNone : p.slice);
        char caption[16];
        // The caption is formed from the track number alone, so even the ends have one: "track00"
        // at the head and "track04" at the tail.
        std::snprintf(caption, sizeof caption, "track%02u", p.track);
        EXPECT_STREQ(m_cd.GetCharacters(&cursor), caption);
        DWORD level = 0;
        EXPECT_EQ(m_cd.GetCurHeadingLevel(&level), 0);
        EXPECT_EQ(level, 1u);
    };

    CPhraseInfo cursor;
    ExpectPlace(Cursor(), kWalk.front());
    expectAt(kWalk.front());
    // Walking off an end returns -2 and still fills in the cursor with that end, so a caller can
    // tell the boundary from the -1 of a closed book.
    EXPECT_EQ(m_cd.GetPrevPhrase(&cursor), -2);
    ExpectPlace(cursor, kHead);
    // Starts at 1 because opening the disc already put the cursor on the head, entry 0.
    for (size_t i = 1; i < kWalk.size(); ++i) {
        SCOPED_TRACE("forward to " + std::to_string(i));
        ASSERT_EQ(m_cd.GetNextPhrase(&cursor), 0);
        ExpectPlace(cursor, kWalk[i]);
        // The returned cursor and the one stored in the reader must agree after each step.
        ExpectPlace(Cursor(), kWalk[i]);
        expectAt(kWalk[i]);
    }
    EXPECT_EQ(m_cd.GetNextPhrase(&cursor), -2);
    ExpectPlace(cursor, kTail);
    // The decrement happens in the condition, so with ten places the first pass uses index 8, the
    // place before the tail, and the last uses 0 without wrapping the unsigned counter.
    for (size_t i = kWalk.size() - 1; i-- > 0;) {
        SCOPED_TRACE("back to " + std::to_string(i));
        ASSERT_EQ(m_cd.GetPrevPhrase(&cursor), 0);
        ExpectPlace(cursor, kWalk[i]);
        expectAt(kWalk[i]);
    }
}

TEST_F(CCDDAAnalyzeTest, TracksAreHeadingsWithLengthsSlicesAndATitleOfTheirLengths)
{
    struct Row {
        Place phrase;
        const char* caption;
        DWORD duration, start, slices, level;
    };
    // Rows on a track get that track's figures whether they name the track or a slice of it. The
    // ends and the absent track 9 still succeed and get a caption, but zeros for the rest.
    const Row rows[] = {
        {{PHRINFO_AUDIO, 1, 2, 3000, 4500, 3000}, "track01", 4500, 0, 2, 1},
        {{PHRINFO_SECTION, 2, 0, 0, 0, 4500}, "track02", 2000, 4500, 1, 1},
        {{PHRINFO_AUDIO, 3, 1, 0, 3000, 6500}, "track03", 6000, 6500, 2, 1},
        {kHead, "track00", 0, 0, 0, 0},
        {kTail, "track04", 0, 0, 0, 0},
        {{PHRINFO_AUDIO, 9, 1, 0, 0, 0}, "track09", 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.caption);
        CPhraseInfo phrase;
        // Only flags, track and slice are passed on. The cursor stays on the head throughout, so
        // the answers must come from the phrase given and not from the current position.
        phrase.m_dwFlags = row.phrase.flags;
        phrase.m_dwSectionNo = row.phrase.track;
        phrase.m_dwPhraseNo = row.phrase.slice;
        IPA_HEADING_INFO info;
        info.dwDuration = info.dwStartMills = info.dwPhraseCount = info.dwLevel = 77;
        ASSERT_EQ(m_cd.GetHeadingInfo(&info, &phrase), 0);
        EXPECT_STREQ(info.strCaption, row.caption);
        EXPECT_EQ(info.dwDuration, row.duration);
        EXPECT_EQ(info.dwStartMills, row.start);
        EXPECT_EQ(info.dwPhraseCount, row.slices);
        EXPECT_EQ(info.dwLevel, row.level);
    }

    IPA_TITLE_INFO title;
    // Stale values are planted to show that the query resets fields an audio CD has nothing to put
    // in.
    title.strAuthor = "left over";
    title.dwScriptNum = 5;
    ASSERT_EQ(m_cd.GetTitleInfo(&title), 0);
    // Each track adds its length in milliseconds as seven digits: 0004500, 0002000 and 0006000 run
    // together.
    EXPECT_STREQ(title.strTitle, "Audio CD (000450000020000006000)");
    EXPECT_STREQ(title.strAuthor, "");
    EXPECT_EQ(title.dwTocItems, 3u);
    EXPECT_EQ(title.dwMaxPageNormal, 3u);
    EXPECT_EQ(title.dwTotalMills, 12500u);
    EXPECT_EQ(title.dwScriptNum + title.dwMaxDepth + title.dwSectionCount + title.dwCreateTimeHigh +
                  title.dwCreateTimeLow, 0u);
    // The overload taking a path fails even for the folder that is open.
    EXPECT_EQ(m_cd.GetTitleInfo(m_dir.Path().c_str(), &title), -1);

    CPhraseInfo phrase;
    // Standing on track 3 shows that the title phrase is the first slice of track 1 wherever the
    // cursor is.
    ASSERT_EQ(m_cd.JumpHeading(3), 3);
    ASSERT_EQ(m_cd.GetTitlePhrase(&phrase), 0);
    ExpectPlace(phrase, {PHRINFO_TITLE, 1, 1, 0, 3000, 0});
    ASSERT_EQ(m_cd.GetNextPhrase(&phrase), 0);
    ExpectPlace(phrase, {PHRINFO_AUDIO, 3, 1, 0, 3000, 6500});  // the title phrase moved nothing
    // Moves on to slice 2, so that the heading phrase, which is the first slice of the current
    // track, differs from the cursor.
    ASSERT_EQ(m_cd.GetNextPhrase(&phrase), 0);
    ASSERT_EQ(m_cd.GetHeadingPhrase(&phrase), 0);
    ExpectPlace(phrase, {PHRINFO_HEADING, 3, 1, 0, 3000, 6500});
    ExpectPlace(Cursor(), {PHRINFO_AUDIO, 3, 2, 3000, 6000, 9500});
    ASSERT_EQ(m_cd.JumpHeading(2), 2);
    ASSERT_EQ(m_cd.GetHeadingPhrase(&phrase), 0);
    ExpectPlace(phrase, {PHRINFO_HEADING, 2, 1, 0, 2000, 4500});  // a track shorter than a slice
    // With no track under the cursor there is no slice to announce, so the heading phrase is the
    // end itself.
    for (int end : {0, -1}) {
        ASSERT_EQ(m_cd.JumpHeading(end), end);
        ASSERT_EQ(m_cd.GetHeadingPhrase(&phrase), 0);
        ExpectPlace(phrase, end == 0 ? kHead : kTail);
    }
}

// The result is the signed number of tracks passed, not the number asked for. Running out of
// tracks moves the cursor to that end: from the head, 5 gives 3 and the tail; from track 2, -5
// gives -1 and the head.
TEST_F(CCDDAAnalyzeTest, SkipsCountTheTracksThatLayInTheirDirection)
{
    struct Row {
        Place from;
        int count;
        int result;
        Place to;
    };
    const Place track1{PHRINFO_SECTION, 1, 0, 0, 0, 0};
    const Place track2{PHRINFO_SECTION, 2, 0, 0, 0, 4500};
    const Place track3{PHRINFO_SECTION, 3, 0, 0, 0, 6500};
    // Skips count from the current track, not from the slice: from track 3, slice 1, a skip of -1
    // lands on track 2. A skip of 0 returns to the start of the current track.
    const Row rows[] = {
        {kHead, 1, 1, track1},
        {kHead, 3, 3, track3},
        {kHead, 5, 3, kTail},
        {track1, 2, 2, track3},
        {track3, 1, 0, kTail},  // no next track: 0, as a caller looking for one needs
        {kTail, 1, 0, kTail},
        {kTail, -1, -1, track3},
        {kTail, -9, -3, kHead},
        {track3, -2, -2, track1},
        {track2, -5, -1, kHead},
        {track1, -1, 0, kHead},
        {kHead, -1, 0, kHead},
        {{PHRINFO_AUDIO, 1, 2, 3000, 4500, 3000}, 0, 0, track1},
        {{PHRINFO_AUDIO, 3, 1, 0, 3000, 6500}, -1, -1, track2},
    };
    // Headings, groups and pages all step by track, so one table serves the three calls.
    for (int kind = 0; kind < 3; ++kind) {
        for (const Row& row : rows) {
            SCOPED_TRACE("kind " + std::to_string(kind) + " from " + Describe(row.from) + " by " + std::to_string(row.count));
            PutCursorOn(row.from);
            const int moved = kind == 0 ? m_cd.SkipHeading(row.count, nullptr)
                              : kind == 1 ? m_cd.SkipGroup(row.count, nullptr)
                                          : m_cd.SkipPage(row.count, nullptr);
            EXPECT_EQ(moved, row.result);
            ExpectPlace(Cursor(), row.to);
        }
    }
}

TEST_F(CCDDAAnalyzeTest, JumpsLandOnTracksOrTheEnds)
{
    struct Row {
        const char* name;
        int (*jump)(CCDDAAnalyze&, int);
        int number;
        int result;
        Place to;  // flags 0: the cursor stays on track 2
    };
    // Lambdas without captures convert to the plain function pointer in Row, which lets one table
    // drive both kinds of jump.
    auto heading = [](CCDDAAnalyze& cd, int n) { return cd.JumpHeading(n); };
    auto page = [](CCDDAAnalyze& cd, int n) { return cd.JumpPage(n); };
    const Place track2{PHRINFO_SECTION, 2, 0, 0, 0, 4500};
    // The result alone is ambiguous for headings: -1 means the tail was reached when -1 was asked
    // for, but a refused jump when 4 was. Pages differ from headings at -1, which takes them to
    // the head.
    const Row rows[] = {
        {"heading", heading, 3, 3, {PHRINFO_SECTION, 3, 0, 0, 0, 6500}},
        {"heading", heading, 1, 1, {PHRINFO_SECTION, 1, 0, 0, 0, 0}},
        {"heading", heading, 0, 0, kHead},
        {"heading", heading, -1, -1, kTail},  // the navigation interface's "-1: the tail"
        {"heading", heading, -4, -4, kHead},
        {"heading", heading, 4, -1, track2},
        {"page", page, 3, 3, {PHRINFO_SECTION, 3, 0, 0, 0, 6500}},
        {"page", page, 0, 0, kHead},
        {"page", page, -1, -1, kHead},
        {"page", page, 4, -1, track2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + std::to_string(row.number));
        // Starting each row from track 2 makes a refused jump, which must leave the cursor alone,
        // distinguishable from one that moved it.
        ASSERT_EQ(m_cd.JumpHeading(2), 2);
        EXPECT_EQ(row.jump(m_cd, row.number), row.result);
        ExpectPlace(Cursor(), row.to);
    }
    struct End {
        int (CCDDAAnalyze::*jump)();
        Place to;
    };
    // A disc has nothing before its first track or after its last, so the effective ends coincide
    // with the plain ones.
    const End ends[] = {{&CCDDAAnalyze::JumpToHead, kHead},
                        {&CCDDAAnalyze::JumpToEffectiveHead, kHead},
                        {&CCDDAAnalyze::JumpToTail, kTail},
                        {&CCDDAAnalyze::JumpToEffectiveTail, kTail}};
    for (const End& end : ends) {
        SCOPED_TRACE(Describe(end.to));
        ASSERT_EQ(m_cd.JumpHeading(2), 2);
        EXPECT_EQ((m_cd.*end.jump)(), 0);
        ExpectPlace(Cursor(), end.to);
    }
}

TEST_F(CCDDAAnalyzeTest, ACursorSetFromOutsideIsCompletedFromItsTrack)
{
    struct Row {
        const char* name;
        Place given;
        Place to;
    };
    // Unknown clip times are filled in from the track, along with the elapsed time: track 3, slice
    // 2 gives 6,500 + 3,000 = 9,500. Known clip times are kept together with the elapsed time
    // given. Numbers out of range are clamped, so slice 9 of track 1 becomes slice 2 and track 7
    // becomes the tail.
    const Row rows[] = {
        {"head whatever its numbers", {PHRINFO_HEAD, 2, 1, kNone, kNone, 0}, kHead},
        {"tail", {PHRINFO_TAIL, 1, 1, kNone, kNone, 0}, kTail},
        {"track 0", {PHRINFO_AUDIO, 0, 1, kNone, kNone, 0}, kHead},
        {"a track past the last", {PHRINFO_AUDIO, 7, 1, kNone, kNone, 0}, kTail},
        {"a slice", {PHRINFO_AUDIO, 3, 2, kNone, kNone, 0}, {PHRINFO_AUDIO, 3, 2, 3000, 6000, 9500}},
        {"a track", {PHRINFO_SECTION, 2, 0, kNone, kNone, 0}, {PHRINFO_SECTION, 2, 0, 0, 0, 4500}},
        {"a slice past the last", {PHRINFO_AUDIO, 1, 9, kNone, kNone, 0}, {PHRINFO_AUDIO, 1, 2, 3000, 4500, 3000}},
        {"clip times of its own", {PHRINFO_AUDIO, 3, 1, 500, 1500, 7000}, {PHRINFO_AUDIO, 3, 1, 500, 1500, 7000}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CPhraseInfo given;
        // A path from elsewhere must not survive: ExpectPlace wants the path of the track named by
        // the number, or none at an end. The reserved field set below must likewise return to 0.
        given.SetFilePath("/elsewhere/Track05.cda");
        given.m_dwFlags = row.given.flags;
        given.m_dwSectionNo = row.given.track;
        given.m_dwPhraseNo = row.given.slice;
        given.m_dwClipBegin = row.given.beginMs;
        given.m_dwClipEnd = row.given.endMs;
        given.m_dwElapsed = row.given.elapsedMs;
        given.m_dwReserved = 99;
        ASSERT_EQ(m_cd.SetCurPhrase(&given), 0);
        ExpectPlace(Cursor(), row.to);
    }
    // From the cursor set last, the walk goes on from its slice.
    CPhraseInfo next;
    // The step goes by slice number, not by the custom clip end of 1,500 ms, so slice 2 starts at
    // its regular 3,000 ms.
    ASSERT_EQ(m_cd.GetNextPhrase(&next), 0);
    ExpectPlace(next, {PHRINFO_AUDIO, 3, 2, 3000, 6000, 9500});
    EXPECT_EQ(m_cd.SetCurPhrase(nullptr), -1);
}

TEST_F(CCDDAAnalyzeTest, TheRemainingQueriesAnswerForADiscOfOneLevel)
{
    // The request for level 3 is answered with 1, the only level a disc has.
    EXPECT_EQ(m_cd.SetHeadingLevel(3), 1);
    int level = 0, depth = 0;
    EXPECT_EQ(m_cd.GetHeadingLevel(&level, &depth), 0);
    EXPECT_EQ(level, 1);
    EXPECT_EQ(depth, 1);
    struct Page {
        DWORD number;
        int exists;
    };
    // Pages run from 1 to the number of tracks; 0 and 4 probe just outside both limits. The query
    // itself succeeds either way, and only the output tells.
    for (const Page page : {Page{0, 0}, Page{1, 1}, Page{3, 1}, Page{4, 0}}) {
        SCOPED_TRACE(page.number);
        int exists = -1;
        EXPECT_EQ(m_cd.CheckExistPage(page.number, &exists), 0);
        EXPECT_EQ(exists, page.exists);
    }
    DWORD high = 9, low = 9, groups = 9;
    EXPECT_EQ(m_cd.GetNccCreatationFileTime(&high, &low), 0);
    EXPECT_EQ(high + low, 0u);
    EXPECT_EQ(m_cd.GetGroupInfo(&groups), 0);
    EXPECT_EQ(groups, 0u);
    EXPECT_EQ(m_cd.SetRequestPhraseMask(0x7F), 0);
    kelm::testing::ExpectNavigationContract(m_cd);
}

TEST(CCDDAAnalyzeLengthTest, LengthsAreTheTruncatedMillisecondsOfTheSizes)
{
    struct Row {
        uint64_t sizeBytes;
        DWORD lengthMs, slices;
    };
    // Sizes sit on either side of the rounding steps: 176 bytes are 0.998 ms and count as 0, while
    // 177 bytes reach 1. At 529,200 bytes a track fills one slice exactly, and 177 more bytes make
    // 3,001 ms and a second slice.
    const Row rows[] = {{0, 0, 0},           {176, 0, 0},           {177, 1, 1},
                        {176399, 999, 1},    {529200, 3000, 1},     {529377, 3001, 2},
                        {75u * 2352, 1000, 1}, {4234529, 24005, 9}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sizeBytes);
        TempDir dir;
        WriteFileBytes(dir.File("Track01.cda"), "");
        std::filesystem::resize_file(dir.File("Track01.cda"), row.sizeBytes);
        // A second track gives the walk below somewhere to arrive, even when the first has no
        // slices at all.
        WriteStandIn(dir.File("Track02.cda"), 1000);
        CCDDAAnalyze cd;
        ASSERT_EQ(cd.ParseNcc(dir.Path().c_str()), 0);
        kelm::testing::ExpectNavigationContract(cd);
        CPhraseInfo phrase;
        phrase.m_dwFlags = PHRINFO_SECTION;
        phrase.m_dwSectionNo = 1;
        IPA_HEADING_INFO info;
        ASSERT_EQ(cd.GetHeadingInfo(&info, &phrase), 0);
        EXPECT_EQ(info.dwDuration, row.lengthMs);
        EXPECT_EQ(info.dwPhraseCount, row.slices);
        DWORD total = 0;
        ASSERT_EQ(cd.GetTimeInfo(nullptr, &total, nullptr, nullptr), 0);
        EXPECT_EQ(total, row.lengthMs + 1000);
        // Walking the track passes each slice once, then reaches track 2.
        ASSERT_EQ(cd.JumpHeading(1), 1);
        DWORD slices = 0;
        // A track of length 0 goes straight from its heading to track 2, so the body never runs
        // and the count stays 0.
        while (cd.GetNextPhrase(&phrase) == 0 && phrase.m_dwSectionNo == 1) {
            ++slices;
            // The last clip is cut at the track's end: for 24,005 ms, slice 9 ends there and not
            // at 27,000.
            EXPECT_EQ(phrase.m_dwClipEnd, std::min<DWORD>(slices * 3000, row.lengthMs));
        }
        EXPECT_EQ(slices, row.slices);
    }
}

TEST(CCDDAAnalyzeOrderTest, TracksFollowTheNumbersInTheirNamesNotTheFolderListing)
{
    // Track n lasts n seconds. Neither creation order, nor its reverse, nor name order
    // ("Track10" before "Track2") is the order of the numbers.
    TempDir dir;
    for (int number : {2, 10, 1, 5, 3, 6, 4}) {
        // One name is in capitals, and none has a leading zero, so matching must ignore case and
        // the number must be read as a number.
        const std::string name = number == 6 ? "TRACK6.CDA" : "Track" + std::to_string(number) + ".cda";
        WriteStandIn(dir.File(name), uint64_t(number) * 1000);
    }
    CCDDAAnalyze cd;
    ASSERT_EQ(cd.ParseNcc(dir.Path().c_str()), 0);
    // Tracks are renumbered without gaps: the file numbered 10 becomes track 7.
    const int numbers[] = {1, 2, 3, 4, 5, 6, 10};
    DWORD startMs = 0;
    for (DWORD track = 1; track <= 7; ++track) {
        SCOPED_TRACE(track);
        CPhraseInfo phrase;
        ASSERT_EQ(cd.JumpHeading(int(track)), int(track));
        ASSERT_EQ(cd.GetCurPhrase(&phrase), 0);
        IPA_HEADING_INFO info;
        ASSERT_EQ(cd.GetHeadingInfo(&info, &phrase), 0);
        EXPECT_EQ(info.dwDuration, DWORD(numbers[track - 1]) * 1000);
        EXPECT_EQ(info.dwStartMills, startMs);
        EXPECT_EQ(phrase.m_dwElapsed, startMs);
        startMs += info.dwDuration;
        const std::string name = numbers[track - 1] == 6 ? "TRACK6.CDA" : "Track" + std::to_string(numbers[track - 1]) + ".cda";
        // The path keeps the file name as it is spelt on disk, not a name rebuilt from the track
        // number.
        EXPECT_EQ(std::string(phrase.GetFilePath()), dir.File(name));
    }
    // Only the first five lengths make the title.
    IPA_TITLE_INFO title;
    ASSERT_EQ(cd.GetTitleInfo(&title), 0);
    EXPECT_STREQ(title.strTitle, "Audio CD (00010000002000000300000040000005000)");
    EXPECT_EQ(title.dwTocItems, 7u);
    // 1 + 2 + 3 + 4 + 5 + 6 + 10 seconds; the total takes in all seven tracks, unlike the title.
    EXPECT_EQ(title.dwTotalMills, 31000u);
}

TEST(CCDDAAnalyzeOpenTest, OpeningReplacesTheBookAndAFailedOpenLeavesItClosed)
{
    TempDir dir;
    std::filesystem::create_directories(dir.File("one"));
    std::filesystem::create_directories(dir.File("two"));
    std::filesystem::create_directories(dir.File("empty"));
    WriteFileBytes(dir.File("empty/readme.txt"), "no tracks");
    WriteStandIn(dir.File("one/Track01.cda"), 5000);
    WriteStandIn(dir.File("two/Track01.cda"), 1000);
    WriteStandIn(dir.File("two/Track02.cda"), 2000);
    CCDDAAnalyze cd;
    ASSERT_EQ(cd.ParseNcc(dir.File("one").c_str()), 0);
    // A second opening without closing replaces the tracks: none of the first disc stays.
    ASSERT_EQ(cd.ParseNcc((dir.File("two") + "\\").c_str()), 0);
    DWORD current = 0, count = 0, total = 0;
    ASSERT_EQ(cd.GetHeadingInfo(&current, &count), 0);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(cd.GetTimeInfo(nullptr, &total, nullptr, nullptr), 0);
    // Only the second disc's 1,000 + 2,000 ms; a track kept from the first would add its 5,000.
    EXPECT_EQ(total, 3000u);
    CPhraseInfo phrase;
    ASSERT_EQ(cd.GetNextPhrase(&phrase), 0);
    // The trailing backslash was dropped and the name joined with a forward slash.
    EXPECT_EQ(std::string(phrase.GetFilePath()), dir.File("two") + "/Track01.cda");

    // A folder without tracks, a path that does not exist, a file that is no disc image, and an
    // empty path.
    for (const std::string& source : {dir.File("empty"), dir.File("missing"), dir.File("empty/readme.txt"), std::string()}) {
        SCOPED_TRACE(source);
        // A good disc is opened before each failure, so the closed state seen below is the work of
        // the failed open and not left from the previous round.
        ASSERT_EQ(cd.ParseNcc(dir.File("two").c_str()), 0);
        EXPECT_EQ(cd.ParseNcc(source.c_str()), -1);
        // Closed: nothing to read or walk.
        EXPECT_EQ(cd.GetCurPhrase(&phrase), -1);
        EXPECT_EQ(cd.GetNextPhrase(&phrase), -1);
        EXPECT_EQ(cd.GetPrevPhrase(&phrase), -1);
        EXPECT_EQ(cd.GetTitlePhrase(&phrase), -1);
        EXPECT_EQ(cd.GetHeadingPhrase(&phrase), -1);
        // Skips report a count, so a closed book gives 0 here where the other moves give -1.
        EXPECT_EQ(cd.SkipHeading(1, nullptr), 0);
        EXPECT_EQ(cd.JumpHeading(1), -1);
        ASSERT_EQ(cd.GetHeadingInfo(&current, &count), 0);
        EXPECT_EQ(count, 0u);
    }
    EXPECT_EQ(cd.ParseNcc(nullptr), -1);
    ASSERT_EQ(cd.ParseNcc(dir.File("two").c_str()), 0);
    EXPECT_EQ(cd.EndParseNcc(), 0);
    EXPECT_EQ(cd.GetCurPhrase(&phrase), -1);
    IPA_TITLE_INFO title;
    // The title query succeeds even when closed and lists no lengths between the brackets.
    ASSERT_EQ(cd.GetTitleInfo(&title), 0);
    EXPECT_STREQ(title.strTitle, "Audio CD ()");
}

// The clip of every slice, played by the CD audio decoder from the cursor's path, is the
// track's own bytes from the clip's start.
void ExpectSlicesPlayTheirBytes(CCDDAAnalyze& cd, const std::vector<std::string>& trackBytes)
{
    CKelmCdaDecoder decoder;
    CPhraseInfo phrase;
    ASSERT_EQ(cd.JumpToHead(), 0);
    int slices = 0;
    while (cd.GetNextPhrase(&phrase) == 0 && phrase.m_dwFlags != PHRINFO_TAIL) {
        // Headings have no clip to play; only slices are decoded.
        if (phrase.m_dwFlags != PHRINFO_AUDIO) continue;
        SCOPED_TRACE(std::string(phrase.GetFilePath()) + " slice " + std::to_string(phrase.m_dwPhraseNo));
        ++slices;
        KELMSOUNDINFO info{};
        const DWORD bytes = decoder.InitAudioDecode(phrase.GetFilePath(), phrase.m_dwClipBegin, phrase.m_dwClipEnd, &info);
        // Must be fatal: the byte count sizes the buffer below, and the failure value is no size.
        ASSERT_NE(bytes, CKelmAudioDecoder::kDecodeFailed);
        EXPECT_EQ(info.dwSamplesPerSec, 44100u);
        EXPECT_EQ(info.dwChannels, 2u);
        std::string played(bytes, '\0');
        DWORD got = 0;
        for (DWORD piece = 0; got < bytes; got += piece) {
            // Pieces are at most 17,640 bytes, a tenth of a second, so a slice is put together
            // from many reads. An empty piece means the source has ended early.
            piece = decoder.GetNextPcm(reinterpret_cast<BYTE*>(played.data()) + got, std::min<DWORD>(bytes - got, 17640));
            if (piece == 0) break;
        }
        decoder.EndDecode();
        const std::string& track = trackBytes[phrase.m_dwSectionNo - 1];
        // A clip begin of 3,000 ms is byte 529,200. Widening before the multiplication matters, as
        // 32 bits would overflow for a slice starting at 27,000 ms.
        const size_t from = size_t(phrase.m_dwClipBegin) * kBytesPerSecond / 1000;
        // The range ends with the track, or one frame past the clip's end.
        const size_t expected = std::min<size_t>(bytes, track.size() - from);
        EXPECT_EQ(got, expected);
        // Compared as a boolean, so a mismatch does not print hundreds of kilobytes of PCM.
        EXPECT_TRUE(played.substr(0, got) == track.substr(from, expected));
        // Both sides are scaled by 1,000 to avoid a division. For the 401-frame track, slice 2 has
        // 413,952 bytes left, slightly more than the 2,346 ms of its clip need, because the length
        // was truncated.
        EXPECT_GE(uint64_t(got) * 1000, uint64_t(phrase.m_dwClipEnd - phrase.m_dwClipBegin) * kBytesPerSecond)
            << "the clip is played whole";
    }
    // Without this, a disc that yielded no slices would pass unchecked.
    EXPECT_GT(slices, 0);
}

TEST(CCDDAAnalyzePlayTest, TheCursorsPathsPlayThroughTheCdAudioDecoder)
{
    // 150, 401 and 75 frames: 2,000, 5,346 and 1,000 ms.
    const std::vector<std::string> tracks = {CdAudioBytes(150, 0), CdAudioBytes(401, 1), CdAudioBytes(75, 2)};
    TempDir dir;
    std::filesystem::create_directories(dir.File("standin"));
    for (size_t i = 0; i < tracks.size(); ++i)
        WriteFileBytes(dir.File("standin/Track0" + std::to_string(i + 1) + ".cda"), tracks[i]);
    const std::string cue = WriteCueBinImage(dir.Path(), {{tracks[0]}, {tracks[1]}, {tracks[2]}});
    // The same audio is read once from track files and once from an image, and both must give the
    // same times and bytes.
    for (const std::string& source : {dir.File("standin"), cue}) {
        SCOPED_TRACE(source);
        CCDDAAnalyze cd;
        ASSERT_EQ(cd.ParseNcc(source.c_str()), 0);
        DWORD total = 0;
        ASSERT_EQ(cd.GetTimeInfo(nullptr, &total, nullptr, nullptr), 0);
        EXPECT_EQ(total, 2000u + 5346 + 1000);
        ExpectSlicesPlayTheirBytes(cd, tracks);
    }
}

TEST(CCDDAAnalyzeDiscTest, AnImageReadsAsCdInfoListsIt)
{
    // A data track first, then audio tracks of chosen frame counts.
    TempDir dir;
    const std::vector<uint32_t> frames = {226, 75, 1337};
    // The data track occupies the first place on the disc but must not become a heading.
    std::vector<kelm::testing::CueTrack> image = {{std::string(300 * 2352, '\0'), false}};
    for (size_t i = 0; i < frames.size(); ++i) image.push_back({CdAudioBytes(frames[i], unsigned(i))});
    const std::string cue = WriteCueBinImage(dir.Path(), image);
    CCDDAAnalyze cd;
    ASSERT_EQ(cd.ParseNcc(cue.c_str()), 0);
    kelm::testing::ExpectNavigationContract(cd);

    std::string why;
    const auto reported = kelm::testing::CdInfoTracks(cue, &why);
    // Skips only the comparison with the external tool; the navigation contract has been checked
    // by then.
    if (reported.empty()) GTEST_SKIP() << why;
    std::vector<kelm::testing::CdInfoTrack> audio;
    for (const auto& track : reported)
        if (track.audio) audio.push_back(track);
    DWORD count = 0, current = 0;
    ASSERT_EQ(cd.GetHeadingInfo(&current, &count), 0);
    // Must be fatal, because the loop below indexes the reported tracks by heading number.
    ASSERT_EQ(count, audio.size()) << why;
    DWORD startMs = 0;
    for (DWORD number = 1; number <= count; ++number) {
        const auto& track = audio[number - 1];
        SCOPED_TRACE("cd-info track " + std::to_string(track.number));
        ASSERT_EQ(cd.JumpHeading(int(number)), int(number));
        CPhraseInfo phrase;
        ASSERT_EQ(cd.GetCurPhrase(&phrase), 0);
        char name[32];
        std::snprintf(name, sizeof name, "/Track%02u.cda", track.number);
        // The file name carries the track number on the disc, while headings count audio tracks
        // only; after a leading data track the two differ.
        EXPECT_EQ(std::string(phrase.GetFilePath()), cue + name);
        IPA_HEADING_INFO info;
        ASSERT_EQ(cd.GetHeadingInfo(&info, &phrase), 0);
        // 226 frames are 3,013.3 ms and become 3,013, which the rounding up below turns into two
        // slices.
        const DWORD lengthMs = DWORD(uint64_t(track.frames) * 2352 * 1000 / kBytesPerSecond);
        EXPECT_EQ(info.dwDuration, lengthMs);
        EXPECT_EQ(info.dwStartMills, startMs);
        EXPECT_EQ(info.dwPhraseCount, (lengthMs + 2999) / 3000);
        startMs += lengthMs;
    }
    // The cursor stands on the last track, so no track lies ahead: the result is 0, yet the cursor
    // moves to the tail, where the elapsed time is the sum of all lengths.
    EXPECT_EQ(cd.SkipHeading(count + 1, nullptr), 0);
    DWORD elapsed = 0;
    ASSERT_EQ(cd.GetTimeInfo(&elapsed, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(elapsed, startMs);
}

}  // namespace
