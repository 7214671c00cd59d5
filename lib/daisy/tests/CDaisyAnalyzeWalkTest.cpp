// The DAISY book reader's phrase walk: every place of a written book in order with its
// audio file, clip, element and positions, the backward walk as its mirror, every place
// made current again, times from the clips whatever the SMIL heads say, the sample book
// with its nested footnotes against the checker's clip sum, elements that share an entry,
// SMIL files that start before their first element, anchors, the walk of mode 2 and the
// audio check it relies on.
#include "lib/daisy/CDaisyAnalyze.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lib/book/tests/NavigationContract.h"
#include "lib/daisy/tests/DaisyBookFixture.h"
#include "lib/daisy/tests/DaisyCheck.h"
#include "lib/daisy/tests/DaisyTestText.h"
#include "lib/daisy/tests/GoldenBooks.h"
#include "lib/daisy/tests/NccFixture.h"
#include "platform/CodePage.h"
#include "platform/testing/TestSupport.h"

using namespace kelm::testing;
namespace fs = std::filesystem;

namespace {

using kelm::daisytest::Cp932;

constexpr DWORD kNone = 0xFFFFFFFF;
constexpr DWORD kPageKinds = PHRINFO_PAGE_NORMAL | PHRINFO_PAGE_FRONT | PHRINFO_PAGE_SPECIAL;

/// A place of a walk: everything a cursor says.
struct Place {
    DWORD flags = 0;
    DWORD element = 0;
    DWORD nccPos = 0;
    DWORD smilPos = 0;
    std::string path;
    DWORD beginMs = 0;
    DWORD endMs = 0;
    DWORD elapsedMs = 0;
    WORD level = 0;
    WORD page = 0;
};

std::string Describe(const Place& p)
{
    char text[160];
    std::snprintf(text, sizeof text, "flags %x element %u ncc %u smil %u clip %u-%u at %u level %u page %u ", p.flags,
                  p.element, p.nccPos, p.smilPos, p.beginMs, p.endMs, p.elapsedMs, p.level, p.page);
    return text + p.path;
}

Place PlaceOf(const CPhraseInfo& c)
{
    return {c.m_dwFlags,  c.m_dwElementNo, c.m_dwSectionNo, c.m_dwPhraseNo,    c.GetFilePath(),
            c.m_dwClipBegin, c.m_dwClipEnd, c.m_dwElapsed,  c.m_wHeadingLevel, c.m_wPageNo};
}

std::vector<std::string> Describe(const std::vector<CPhraseInfo>& cursors)
{
    std::vector<std::string> lines;
    for (const CPhraseInfo& cursor : cursors) lines.push_back(Describe(PlaceOf(cursor)));
    return lines;
}

std::vector<std::string> Describe(const std::vector<Place>& places)
{
    std::vector<std::string> lines;
    for (const Place& place : places) lines.push_back(Describe(place));
    return lines;
}

/// Every place of a written book, from the steps it was written from and the positions
/// the writers reported: each step's elements (heading, then page, then group, as the
/// NCC writer puts them) on their text entries, then its clip; the tail last.
std::vector<Place> WrittenPlaces(const TempDaisyBook& book)
{
    const WrittenBook& written = book.Written();
    std::vector<Place> places;
    size_t ncc = 0;
    size_t smil = 0;
    DWORD elapsedMs = 0;
    Place element;  // the element the clips belong to
    for (const BookStep& step : book.Layout().steps) {
        if (step.flags & PHRINFO_AUDIO) {
            places.push_back({PHRINFO_AUDIO, element.element, element.nccPos, written.smilElementOffsets.at(smil++),
                              book.Folder() + "/" + step.audio, step.beginMs, step.endMs, elapsedMs});
            elapsedMs += step.endMs - step.beginMs;
            continue;
        }
        for (const DWORD kind : {PHRINFO_SECTION, step.flags & kPageKinds, PHRINFO_GROUP}) {
            if (!(step.flags & kind)) continue;
            char fragment[32];
            std::snprintf(fragment, sizeof fragment, "bookid_%06u", element.element + 1);
            element = {kind,         element.element + 1, written.nccElementOffsets.at(ncc++),
                       written.smilElementOffsets.at(smil++), fragment, 0, 0, elapsedMs,
                       static_cast<WORD>(kind == PHRINFO_SECTION ? step.level : 0),
                       static_cast<WORD>(kind == PHRINFO_PAGE_NORMAL ? std::atoi(step.label.c_str()) : 0)};
            places.push_back(element);
        }
    }
    Place tail;
    tail.flags = PHRINFO_TAIL;
    places.push_back(tail);
    return places;
}

/// Steps forward from the head to the tail (included); -2 after it.
std::vector<CPhraseInfo> WalkForward(CDaisyAnalyze& reader)
{
    std::vector<CPhraseInfo> walk;
    EXPECT_EQ(reader.JumpToHead(), 0);
    CPhraseInfo cursor;
    while (walk.size() < 100000) {
        const int stepped = reader.GetNextPhrase(&cursor);
        EXPECT_EQ(stepped, 0) << "after " << walk.size() << " places";
        if (stepped != 0) break;
        walk.push_back(cursor);
        if (cursor.m_dwFlags & PHRINFO_TAIL) break;
    }
    EXPECT_EQ(reader.GetNextPhrase(&cursor), -2);
    return walk;
}

/// From the tail back to the head: the same places in reverse order, the head last.
void ExpectMirror(CDaisyAnalyze& reader, const std::vector<CPhraseInfo>& forward)
{
    ASSERT_FALSE(forward.empty());
    ASSERT_EQ(forward.back().m_dwFlags, PHRINFO_TAIL);
    std::vector<CPhraseInfo> backward;
    CPhraseInfo cursor;
    ASSERT_EQ(reader.GetCurPhrase(&cursor), 0);
    ASSERT_EQ(cursor.m_dwFlags, PHRINFO_TAIL);
    for (size_t i = 0; i + 1 < forward.size(); ++i) {
        ASSERT_EQ(reader.GetPrevPhrase(&cursor), 0) << i;
        backward.insert(backward.begin(), cursor);
    }
    EXPECT_EQ(Describe(backward), Describe(std::vector<CPhraseInfo>(forward.begin(), forward.end() - 1)));
    ASSERT_EQ(reader.GetPrevPhrase(&cursor), 0);
    EXPECT_EQ(cursor.m_dwFlags, PHRINFO_HEAD);
    EXPECT_EQ(reader.GetPrevPhrase(&cursor), -2);
}

/// Every place made current again is itself, and the walk goes on from it both ways.
void ExpectEveryPlaceComesBack(CDaisyAnalyze& reader, const std::vector<CPhraseInfo>& walk)
{
    for (size_t i = 0; i < walk.size(); ++i) {
        SCOPED_TRACE(Describe(PlaceOf(walk[i])));
        CPhraseInfo place = walk[i];
        ASSERT_EQ(reader.SetCurPhrase(&place), 0);
        CPhraseInfo cursor;
        ASSERT_EQ(reader.GetCurPhrase(&cursor), 0);
        EXPECT_EQ(Describe(PlaceOf(cursor)), Describe(PlaceOf(walk[i])));
        if (i + 1 < walk.size()) {
            ASSERT_EQ(reader.GetNextPhrase(&cursor), 0);
            EXPECT_EQ(Describe(PlaceOf(cursor)), Describe(PlaceOf(walk[i + 1])));
            ASSERT_EQ(reader.SetCurPhrase(&place), 0);
        }
        ASSERT_EQ(reader.GetPrevPhrase(&cursor), 0);
        if (i > 0) {
            EXPECT_EQ(Describe(PlaceOf(cursor)), Describe(PlaceOf(walk[i - 1])));
        } else {
            EXPECT_EQ(cursor.m_dwFlags, PHRINFO_HEAD);
        }
    }
}

TEST(DaisyAnalyzeWalkTest, AWrittenBookIsWalkedPlaceByPlaceBothWaysAndEveryPlaceComesBack)
{
    const TempDaisyBook book(JapaneseBook202());
    ASSERT_EQ(book.Written().result, 0);
    CDaisyAnalyze reader;
    ASSERT_EQ(reader.ParseNcc(book.Ncc().c_str()), 0);
    ExpectNavigationContract(reader);

    const std::vector<CPhraseInfo> walk = WalkForward(reader);
    EXPECT_EQ(Describe(walk), Describe(WrittenPlaces(book)));
    ExpectMirror(reader, walk);
    ExpectEveryPlaceComesBack(reader, walk);

    // What each place tells besides: its element's text, its position kept over a reopen.
    for (const CPhraseInfo& place : walk) {
        CPhraseInfo copy = place;
        IPA_PHRASE_ABS_POS position;
        ASSERT_EQ(reader.GetPhraseAbsolutePos(&copy, &position), 0);
        EXPECT_EQ(position.dwSectionPos, place.m_dwFlags & PHRINFO_TAIL ? kNone : place.m_dwElementNo);
        EXPECT_EQ(position.dwPhrasePos, place.m_dwFlags & PHRINFO_TAIL ? kNone : place.m_dwPhraseNo);
    }
    EXPECT_STREQ(reader.GetCharacters(const_cast<CPhraseInfo*>(&walk[1])), Cp932("吾輩は猫である").c_str());
}

TEST(DaisyAnalyzeWalkTest, TimesAreTheSumsOfTheClipsWhateverTheSmilHeadsSay)
{
    const auto dropMeta = [](std::string& smil, const std::string& name) {
        const size_t at = smil.find("<meta name=\"" + name + "\"");
        if (at != std::string::npos) smil.erase(at, smil.find("/>", at) + 2 - at);
    };
    const auto setMeta = [](std::string& smil, const std::string& name, const std::string& value) {
        const std::string key = "<meta name=\"" + name + "\" content=\"";
        const size_t at = smil.find(key) + key.size();
        smil.replace(at, smil.find('"', at) - at, value);
    };
    struct Case {
        const char* label;
        std::function<void(std::string&)> edit;  ///< applied to every SMIL file
    };
    const Case cases[] = {
        {"as written", [](std::string&) {}},
        {"without the time metas",
         [&](std::string& smil) {
             dropMeta(smil, "ncc:totalElapsedTime");
             dropMeta(smil, "ncc:timeInThisSmil");
         }},
        {"with wrong time metas",
         [&](std::string& smil) {
             setMeta(smil, "ncc:totalElapsedTime", "0:00:00");
             setMeta(smil, "ncc:timeInThisSmil", "0:00:01");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const TempDaisyBook book(JapaneseBook202());
        for (const std::string& name : book.Written().smilNames) {
            std::string smil = ReadFileBytes(book.Folder() + "/" + name);
            c.edit(smil);
            WriteFileBytes(book.Folder() + "/" + name, smil);
        }
        const std::vector<Place> places = WrittenPlaces(book);
        const DWORD totalMs = 10671;  // the clips of JapaneseBook202

        // Asked first far into the book, before any walk has counted the files before it.
        CDaisyAnalyze reader;
        ASSERT_EQ(reader.ParseNcc(book.Ncc().c_str()), 0);
        ASSERT_EQ(reader.JumpHeading(4), 4);
        DWORD elapsedMs = 0;
        DWORD bookMs = 0;
        ASSERT_EQ(reader.GetTimeInfo(&elapsedMs, &bookMs, nullptr, nullptr), 0);
        EXPECT_EQ(elapsedMs, 2750u + 3600 + 2999);
        EXPECT_EQ(bookMs, totalMs);

        ASSERT_EQ(reader.JumpToHead(), 0);
        ASSERT_EQ(reader.GetTimeInfo(&elapsedMs, &bookMs, nullptr, nullptr), 0);
        EXPECT_EQ(elapsedMs, 0u);
        CPhraseInfo cursor;
        for (const Place& place : places) {
            SCOPED_TRACE(Describe(place));
            ASSERT_EQ(reader.GetNextPhrase(&cursor), 0);
            ASSERT_EQ(reader.GetTimeInfo(&elapsedMs, &bookMs, nullptr, nullptr), 0);
            EXPECT_EQ(elapsedMs, place.flags == PHRINFO_TAIL ? totalMs : place.elapsedMs);
            EXPECT_EQ(bookMs, totalMs);
            if (place.flags != PHRINFO_TAIL) {
                EXPECT_EQ(cursor.m_dwElapsed, place.elapsedMs);
            }
        }
    }
}

TEST(DaisyAnalyzeWalkTest, TheSampleBookWithNestedFootnotesIsWalkedToItsEndAndTimedAsTheCheckerAddsItsClips)
{
    if (SharedDir().empty()) GTEST_SKIP() << "no shared data folder";
    const std::string folder = SharedDir() + "/data/daisy202/samples/dontworrybehappy";
    CDaisyAnalyze reader;
    ASSERT_EQ(reader.ParseNcc((folder + "/ncc.html").c_str()), 0);
    ExpectNavigationContract(reader, 10000, false);

    const std::vector<CPhraseInfo> walk = WalkForward(reader);
    ASSERT_FALSE(walk.empty());
    EXPECT_EQ(walk.back().m_dwFlags, PHRINFO_TAIL);
    // Every element in order, every clip of every SMIL file (footnote bodies included).
    std::vector<DWORD> elements;
    size_t clips = 0;
    DWORD clipsMs = 0;
    for (const CPhraseInfo& place : walk) {
        if (place.m_dwFlags & PHRINFO_NAVIGATION_MASK) elements.push_back(place.m_dwElementNo);
        if (place.m_dwFlags != PHRINFO_AUDIO) continue;
        ++clips;
        EXPECT_EQ(place.m_dwElapsed, clipsMs);
        clipsMs += place.m_dwClipEnd - place.m_dwClipBegin;
    }
    EXPECT_EQ(elements, (std::vector<DWORD>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    size_t written = 0;
    for (int n = 1; n <= 7; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "/speechgen%04d.smil", n);
        const std::string smil = ReadFileBytes(folder + name);
        for (size_t at = smil.find("<audio "); at != std::string::npos; at = smil.find("<audio ", at + 1)) ++written;
    }
    EXPECT_EQ(clips, written);
    // The note reference of element 3, then its note body's clip from the notes' audio.
    for (size_t i = 0; i + 2 < walk.size(); ++i) {
        if (walk[i].m_dwElementNo != 3 || walk[i].m_dwFlags != PHRINFO_OTHER_MARK) continue;
        EXPECT_EQ(walk[i + 1].m_dwClipBegin, 6657u);
        EXPECT_STREQ(fs::path(walk[i + 2].GetFilePath()).filename().c_str(), "speechgen0007.mp3");
        EXPECT_EQ(walk[i + 2].m_dwClipBegin, 1629u);
        EXPECT_EQ(walk[i + 2].m_dwClipEnd, 11237u);
    }

    DWORD elapsedMs = 0;
    DWORD bookMs = 0;
    ASSERT_EQ(reader.GetTimeInfo(&elapsedMs, &bookMs, nullptr, nullptr), 0);
    EXPECT_EQ(elapsedMs, bookMs);  // at the tail
    EXPECT_EQ(bookMs, clipsMs);
    ExpectMirror(reader, walk);
    ExpectEveryPlaceComesBack(reader, walk);

    std::string reason;
    const long checkerMs = DaisyCheckClipSumMs(folder, &reason);
    if (checkerMs < 0) GTEST_SKIP() << reason;
    EXPECT_EQ(static_cast<long>(bookMs), checkerMs);
}

/// A small hand-made book: ncc.html from items, SMIL files and empty audio files.
class HandMadeBook {
public:
    HandMadeBook(const std::vector<NccItem>& items, const std::vector<std::pair<std::string, std::string>>& smils)
    {
        WriteFileBytes(m_dir.File("ncc.html"), MakeNcc(items));
        for (const auto& [name, body] : smils)
            WriteFileBytes(m_dir.File(name), "<?xml version=\"1.0\"?><smil><head></head><body><seq>" + body +
                                                 "</seq></body></smil>");
        WriteFileBytes(m_dir.File("a.wav"), "");
    }
    std::string Ncc() const { return m_dir.File("ncc.html"); }
    std::string Folder() const { return m_dir.Path(); }

private:
    TempDir m_dir;
};

std::string Par(const std::string& id, DWORD beginMs, DWORD endMs, const std::string& audio = "a.wav")
{
    char clip[96];
    std::snprintf(clip, sizeof clip, "clip-begin=\"npt=%u.%03us\" clip-end=\"npt=%u.%03us\"", beginMs / 1000,
                  beginMs % 1000, endMs / 1000, endMs % 1000);
    return "<par id=\"" + id + "\"><text src=\"ncc.html#" + id + "\"/><audio src=\"" + audio + "\" " + clip +
           "/></par>";
}

NccItem Linked(NccItem item, std::string href)
{
    item.href = std::move(href);
    return item;
}

struct Step {
    DWORD flags;
    DWORD element;
    DWORD beginMs;  ///< audio only
};

std::vector<Step> Steps(const std::vector<CPhraseInfo>& walk)
{
    std::vector<Step> steps;
    for (const CPhraseInfo& place : walk)
        steps.push_back({place.m_dwFlags, place.m_dwElementNo, place.m_dwFlags == PHRINFO_AUDIO ? place.m_dwClipBegin : 0});
    return steps;
}

std::ostream& operator<<(std::ostream& out, const Step& s)
{
    return out << std::hex << s.flags << std::dec << "/" << s.element << "/" << s.beginMs;
}
bool operator==(const Step& a, const Step& b) { return a.flags == b.flags && a.element == b.element && a.beginMs == b.beginMs; }

TEST(DaisyAnalyzeWalkTest, UnusualLayoutsAreWalkedBothWaysAndComeBack)
{
    using Kind = NccItem::Kind;
    constexpr DWORD H = PHRINFO_SECTION, P = PHRINFO_PAGE_NORMAL, A = PHRINFO_AUDIO, T = PHRINFO_TAIL;
    struct Case {
        const char* label;
        std::vector<NccItem> items;
        std::vector<std::pair<std::string, std::string>> smils;
        std::vector<Step> steps;
        DWORD unmet = 0;  ///< elements linking to no place of their file
    };
    // The group has no place anywhere: no link at all ("nolink" names no file) or a link
    // too long to read. Both walks pass it with the page before it and meet the special
    // page after it; only the page counts as unmet, since the group names no file to miss.
    const auto placelessGroup = [](const char* label, const std::string& groupLink) {
        return Case{label,
                    {Linked(NccHeading(1, "A"), "b.smil#p1"), Linked(NccPage(Kind::PageNormal, "1"), "b.smil#gone"),
                     Linked(NccGroup(), groupLink), Linked(NccPage(Kind::PageSpecial, "i"), "b.smil#p3"),
                     Linked(NccHeading(1, "B"), "c.smil#p4")},
                    {{"b.smil", Par("p1", 0, 1000) + Par("p2", 1000, 2000) + Par("p3", 2000, 3000)},
                     {"c.smil", Par("p4", 3000, 4000)}},
                    {{H, 1, 0}, {A, 1, 0}, {A, 1, 1000}, {PHRINFO_PAGE_SPECIAL, 4, 0}, {A, 4, 2000}, {H, 5, 0},
                     {A, 5, 3000}, {T, 0, 0}},
                    1};
    };
    const Case cases[] = {
        {"a heading and a page on one entry",
         {Linked(NccHeading(1, "A"), "b.smil#p1"), Linked(NccPage(Kind::PageNormal, "1"), "b.smil#p1"),
          Linked(NccHeading(1, "B"), "b.smil#p2")},
         {{"b.smil", Par("p1", 0, 1000) + Par("p2", 1000, 2000)}},
         {{H, 1, 0}, {P, 2, 0}, {A, 2, 0}, {H, 3, 0}, {A, 3, 1000}, {T, 0, 0}}},
        {"a SMIL file that starts before its first element",
         {Linked(NccHeading(1, "A"), "b.smil#p1"), Linked(NccHeading(1, "B"), "c.smil#p2")},
         {{"b.smil", Par("p1", 0, 1000)}, {"c.smil", Par("x", 1000, 1500) + Par("p2", 1500, 2000)}},
         {{H, 1, 0}, {A, 1, 0}, {A, 1, 1000}, {H, 2, 0}, {A, 2, 1500}, {T, 0, 0}}},
        {"anchors in a SMIL file",
         {Linked(NccHeading(1, "A"), "b.smil#p1")},
         {{"b.smil", "<par id=\"p1\"><text src=\"ncc.html#p1\"/><seq><audio src=\"a.wav\" clip-begin=\"0s\" "
                     "clip-end=\"1s\"/><a href=\"x.smil#q\"><audio src=\"a.wav\" clip-begin=\"1s\" "
                     "clip-end=\"2s\"/></a></seq></par>"}},
         {{H, 1, 0}, {A, 1, 0}, {PHRINFO_ANCHOR_OPEN, 1, 0}, {A, 1, 1000}, {PHRINFO_ANCHOR_CLOSE, 1, 0}, {T, 0, 0}}},
        // The page's link names no place of b.smil: it is passed, and the group and the
        // special page after it in the same file are still met both ways.
        {"a wrong fragment before later elements of its file",
         {Linked(NccHeading(1, "A"), "b.smil#p1"), Linked(NccPage(Kind::PageNormal, "1"), "b.smil#gone"),
          Linked(NccGroup(), "b.smil#p2"), Linked(NccPage(Kind::PageSpecial, "i"), "b.smil#p3"),
          Linked(NccHeading(1, "B"), "c.smil#p4")},
         {{"b.smil", Par("p1", 0, 1000) + Par("p2", 1000, 2000) + Par("p3", 2000, 3000)},
          {"c.smil", Par("p4", 3000, 4000)}},
         {{H, 1, 0}, {A, 1, 0}, {PHRINFO_GROUP, 3, 0}, {A, 3, 1000}, {PHRINFO_PAGE_SPECIAL, 4, 0}, {A, 4, 2000},
          {H, 5, 0}, {A, 5, 3000}, {T, 0, 0}},
         1},
        // The same with identifiers on the clips, as this system writes them: a clip's own
        // identifier names no element, so its clip stays with the heading both ways.
        {"a wrong fragment before clips with identifiers",
         {Linked(NccHeading(1, "A"), "b.smil#p1"), Linked(NccPage(Kind::PageNormal, "1"), "b.smil#gone"),
          Linked(NccGroup(), "b.smil#p2")},
         {{"b.smil", "<par id=\"p1\"><text src=\"ncc.html#p1\"/><audio id=\"c1\" src=\"a.wav\" clip-begin=\"0s\" "
                     "clip-end=\"1s\"/><audio id=\"c2\" src=\"a.wav\" clip-begin=\"1s\" clip-end=\"2s\"/></par>" +
                         Par("p2", 2000, 3000)}},
         {{H, 1, 0}, {A, 1, 0}, {A, 1, 1000}, {PHRINFO_GROUP, 3, 0}, {A, 3, 2000}, {T, 0, 0}},
         1},
        // The page's fragment is in the file, but as the value of a misspelt "id": no walk
        // meets the element there, so both pass it and its clip stays with the heading.
        {"a fragment borne by another attribute than the id",
         {Linked(NccHeading(1, "A"), "b.smil#p1"), Linked(NccPage(Kind::PageNormal, "1"), "b.smil#p2"),
          Linked(NccHeading(1, "B"), "c.smil#p3")},
         {{"b.smil", Par("p1", 0, 1000) + "<par d=\"p2\"><text src=\"ncc.html#p2\"/><audio src=\"a.wav\" "
                                            "clip-begin=\"1s\" clip-end=\"2s\"/></par>"},
          {"c.smil", Par("p3", 2000, 3000)}},
         {{H, 1, 0}, {A, 1, 0}, {A, 1, 1000}, {H, 3, 0}, {A, 3, 2000}, {T, 0, 0}},
         1},
        // The page's place bears an id with a NUL byte after the fragment: read up to the
        // NUL it would be met forward, where no search finds it backward, so it is no id
        // at all and both walks pass the page alike.
        {"an id holding a NUL byte",
         {Linked(NccHeading(1, "A"), "b.smil#p1"), Linked(NccPage(Kind::PageNormal, "1"), "b.smil#p2"),
          Linked(NccHeading(1, "B"), "c.smil#p3")},
         {{"b.smil", Par("p1", 0, 1000) + Par(std::string("p2") + '\0' + "x", 1000, 2000)},
          {"c.smil", Par("p3", 2000, 3000)}},
         {{H, 1, 0}, {A, 1, 0}, {A, 1, 1000}, {H, 3, 0}, {A, 3, 2000}, {T, 0, 0}},
         1},
        // The same for an id written with a reference: a step would read it as "p2", but no
        // search by id finds it, so it is no id either.
        {"an id written with a reference",
         {Linked(NccHeading(1, "A"), "b.smil#p1"), Linked(NccPage(Kind::PageNormal, "1"), "b.smil#p2"),
          Linked(NccHeading(1, "B"), "c.smil#p3")},
         {{"b.smil", Par("p1", 0, 1000) + Par("p&#50;", 1000, 2000)}, {"c.smil", Par("p3", 2000, 3000)}},
         {{H, 1, 0}, {A, 1, 0}, {A, 1, 1000}, {H, 3, 0}, {A, 3, 2000}, {T, 0, 0}},
         1},
        // The first file bears the id the second heading links to in the other file: it is
        // no place of that heading, so the first heading, linking nowhere, is passed at the
        // file's end both ways and the clip before it stays with the head.
        {"an id of the first file that a later element links to in another file",
         {Linked(NccHeading(1, "A"), "b.smil#gone"), Linked(NccHeading(1, "B"), "c.smil#p2")},
         {{"b.smil", Par("p2", 0, 1000)}, {"c.smil", Par("p2", 1000, 2000)}},
         {{A, 0, 0}, {H, 2, 0}, {A, 2, 1000}, {T, 0, 0}},
         1},
        // The group names c.smil but no fragment: the forward walk opens c.smil awaiting it
        // and passes it at the second heading's place, so the clip before that place stays
        // with the first heading, both ways.
        {"an element naming a file but no fragment, first of that file",
         {Linked(NccHeading(1, "A"), "b.smil#p1"), Linked(NccGroup(), "c.smil#"), Linked(NccHeading(1, "B"), "c.smil#p3")},
         {{"b.smil", Par("p1", 0, 1000)}, {"c.smil", Par("x", 1000, 2000) + Par("p3", 2000, 3000)}},
         {{H, 1, 0}, {A, 1, 0}, {A, 1, 1000}, {H, 3, 0}, {A, 3, 2000}, {T, 0, 0}},
         1},
        // The group has no place, but the forward walk passes it at b.smil's end and opens
        // c.smil with it current: the clip before c.smil's first element is the group's,
        // both ways (the second heading's fragment is nowhere).
        {"an element without a place before the next file's first clip",
         {Linked(NccHeading(1, "A"), "b.smil#p1"), Linked(NccGroup(), "nolink"),
          Linked(NccHeading(1, "B"), "c.smil#gone")},
         {{"b.smil", Par("p1", 0, 1000)}, {"c.smil", Par("x", 1000, 2000)}},
         {{H, 1, 0}, {A, 1, 0}, {A, 2, 1000}, {T, 0, 0}},
         1},
        // The second page links to the heading's place, which the heading took: the forward
        // walk passes that page at b.smil's end and opens c.smil with it current, so the
        // clip before c.smil's first element is its own, both ways (the second heading's
        // fragment is nowhere). Its place counts as taken only in its own file.
        {"an element whose place an earlier one took before the next file's first clip",
         {Linked(NccHeading(1, "A"), "b.smil#p1"), Linked(NccPage(Kind::PageNormal, "1"), "b.smil#p2"),
          Linked(NccPage(Kind::PageNormal, "2"), "b.smil#p1"), Linked(NccHeading(1, "B"), "c.smil#gone")},
         {{"b.smil", Par("p1", 0, 1000) + Par("p2", 1000, 2000)}, {"c.smil", Par("x", 2000, 3000)}},
         {{H, 1, 0}, {A, 1, 0}, {P, 2, 0}, {A, 2, 1000}, {A, 3, 2000}, {T, 0, 0}},
         2},
        // The group's place lies in a second body, which no walk enters: both pass it.
        {"a fragment only in a second body",
         {Linked(NccHeading(1, "A"), "b.smil#p1"), Linked(NccGroup(), "b.smil#p2"),
          Linked(NccHeading(1, "B"), "c.smil#p3")},
         {{"b.smil", Par("p1", 0, 1000) + "</seq></body><body><seq>" + Par("p2", 1000, 2000)},
          {"c.smil", Par("p3", 2000, 3000)}},
         {{H, 1, 0}, {A, 1, 0}, {H, 3, 0}, {A, 3, 2000}, {T, 0, 0}},
         1},
        // A copied block repeats both ids: each link means the first place bearing its id,
        // so the copy's clips belong to the element before them, both ways.
        {"a copied block with the same ids",
         {Linked(NccHeading(1, "A"), "b.smil#p1"), Linked(NccHeading(1, "B"), "b.smil#p2"),
          Linked(NccHeading(1, "C"), "c.smil#p3")},
         {{"b.smil", Par("p1", 0, 1000) + Par("p2", 1000, 2000) + Par("p1", 2000, 3000) + Par("p2", 3000, 4000)},
          {"c.smil", Par("p3", 4000, 5000)}},
         {{H, 1, 0}, {A, 1, 0}, {H, 2, 0}, {A, 2, 1000}, {A, 2, 2000}, {A, 2, 3000}, {H, 3, 0}, {A, 3, 4000},
          {T, 0, 0}}},
        // A block copied further down repeats the third heading's id after the second
        // heading's place: only the first place bearing an id counts, and the walk has gone
        // past it, so both walks pass that heading and its clips stay with the second.
        {"a copied place after the place of a later element",
         {Linked(NccHeading(1, "A"), "b.smil#p1"), Linked(NccHeading(1, "B"), "b.smil#p3"),
          Linked(NccHeading(1, "C"), "b.smil#p2"), Linked(NccHeading(1, "D"), "c.smil#p4")},
         {{"b.smil", Par("p1", 0, 1000) + Par("p2", 1000, 2000) + Par("p3", 2000, 3000) + Par("p2", 3000, 4000)},
          {"c.smil", Par("p4", 4000, 5000)}},
         {{H, 1, 0}, {A, 1, 0}, {A, 1, 1000}, {H, 2, 0}, {A, 2, 2000}, {A, 2, 3000}, {H, 4, 0}, {A, 4, 4000},
          {T, 0, 0}},
         1},
        // A later heading links to the first heading's place, and a copy of that place
        // follows with an element without a place between: the copy is no place of the later
        // heading, so it passes nothing going forward and its clip stays with the first
        // heading, both ways.
        {"a copy of a place that a later element also links to, after an element without a place",
         {Linked(NccHeading(1, "A"), "b.smil#p1"), Linked(NccGroup(), "nolink"), Linked(NccHeading(1, "C"), "b.smil#p1")},
         {{"b.smil", Par("p1", 0, 1000) + Par("p1", 1000, 2000)}},
         {{H, 1, 0}, {A, 1, 0}, {A, 1, 1000}, {T, 0, 0}},
         1},
        // The same without a copy: the second heading's place lies before the first's.
        {"a place before the place of the element before it",
         {Linked(NccHeading(1, "A"), "b.smil#p2"), Linked(NccHeading(1, "B"), "b.smil#p1"),
          Linked(NccHeading(1, "C"), "c.smil#p3")},
         {{"b.smil", Par("p1", 0, 1000) + Par("p2", 1000, 2000)}, {"c.smil", Par("p3", 2000, 3000)}},
         {{A, 0, 0}, {H, 1, 0}, {A, 1, 1000}, {H, 3, 0}, {A, 3, 2000}, {T, 0, 0}},
         1},
        // Ids of a UTF-8 SMIL file read as CP932, one with a 0x5C trail byte ("表", "ソ"):
        // each heading is met at its own place both ways.
        {"ids in other characters than ASCII",
         {Linked(NccHeading(1, "A"), "b.smil#\xe8\xa1\xa8" "1"), Linked(NccHeading(1, "B"), "b.smil#\xe3\x82\xbd"),
          Linked(NccHeading(1, "C"), "c.smil#\xe8\xa1\xa8" "1")},
         {{"b.smil", Par("\xe8\xa1\xa8" "1", 0, 1000) + Par("\xe3\x82\xbd", 1000, 2000)},
          {"c.smil", Par("\xe8\xa1\xa8" "1", 2000, 3000)}},
         {{H, 1, 0}, {A, 1, 0}, {H, 2, 0}, {A, 2, 1000}, {H, 3, 0}, {A, 3, 2000}, {T, 0, 0}}},
        {"an empty anchor",
         {Linked(NccHeading(1, "A"), "b.smil#p1"), Linked(NccHeading(1, "B"), "b.smil#p2")},
         {{"b.smil", "<par id=\"p1\"><text src=\"ncc.html#p1\"/><seq><a href=\"x.smil#q\">"
                     "<audio src=\"a.wav\" clip-begin=\"0s\" clip-end=\"1s\"/><a href=\"x.smil#r\"/></a>"
                     "</seq></par>" + Par("p2", 1000, 2000)}},
         {{H, 1, 0}, {PHRINFO_ANCHOR_OPEN, 1, 0}, {A, 1, 0}, {PHRINFO_ANCHOR_CLOSE, 1, 0}, {H, 2, 0}, {A, 2, 1000},
          {T, 0, 0}}},
        {"identifiers on the audio, as a par's only entry",
         {Linked(NccHeading(1, "A"), "b.smil#a1"), Linked(NccHeading(2, "B"), "b.smil#a2")},
         {{"b.smil", "<par><audio id=\"a1\" src=\"a.wav\" clip-begin=\"0s\" clip-end=\"1s\"/></par>"
                     "<par><audio id=\"a2\" src=\"a.wav\" clip-begin=\"1s\" clip-end=\"2s\"/></par>"}},
         {{H, 1, 0}, {A, 1, 0}, {H, 2, 0}, {A, 2, 1000}, {T, 0, 0}}},
        // A later heading, not a neighbour, links the first heading's place again: forward
        // the place goes to the first and the copy is passed, so backward the copy is passed
        // too and the place still goes to the first.
        {"a place linked again further down",
         {Linked(NccHeading(1, "A"), "b.smil#p1"), Linked(NccPage(Kind::PageNormal, "1"), "b.smil#p2"),
          Linked(NccHeading(1, "A again"), "b.smil#p1"), Linked(NccHeading(1, "C"), "c.smil#p3")},
         {{"b.smil", Par("p1", 0, 1000) + Par("p2", 1000, 2000)}, {"c.smil", Par("p3", 2000, 3000)}},
         {{H, 1, 0}, {A, 1, 0}, {P, 2, 0}, {A, 2, 1000}, {H, 4, 0}, {A, 4, 2000}, {T, 0, 0}},
         1},
        // The same copy after an element of another file: the forward walk leaves b.smil and
        // opens it again from its start, so the copy meets the place anew, both ways.
        {"a place linked again after another file",
         {Linked(NccHeading(1, "A"), "b.smil#p1"), Linked(NccHeading(1, "C"), "c.smil#p3"),
          Linked(NccHeading(1, "A again"), "b.smil#p1")},
         {{"b.smil", Par("p1", 0, 1000)}, {"c.smil", Par("p3", 1000, 2000)}},
         {{H, 1, 0}, {A, 1, 0}, {H, 2, 0}, {A, 2, 1000}, {H, 3, 0}, {A, 3, 0}, {T, 0, 0}}},
        placelessGroup("an element without a link among elements of one file", "nolink"),
        placelessGroup("an element whose link cannot be read among elements of one file",
                       "b.smil#" + std::string(400, 'x')),
        // A fragment without a file: the id it names in b.smil is no place of it.
        placelessGroup("an element whose link has a fragment but no file among elements of one file", "#p2"),
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const HandMadeBook book(c.items, c.smils);
        CDaisyAnalyze reader;
        ASSERT_EQ(reader.ParseNcc(book.Ncc().c_str()), 0);
        const std::vector<CPhraseInfo> walk = WalkForward(reader);
        std::vector<Step> expected = c.steps;
        EXPECT_EQ(Steps(walk), expected);
        ExpectMirror(reader, walk);
        ExpectEveryPlaceComesBack(reader, walk);
        EXPECT_EQ(reader.GetUnmetElementCount(), c.unmet);
        ASSERT_EQ(reader.JumpToHead(), 0);
        ExpectNavigationContract(reader);
    }
}

TEST(DaisyAnalyzeWalkTest, AClipWithoutAnEndLeavesTheTimesFromItsFileOnUnknown)
{
    // The first file's clip lacks its end: how long that file plays is not known, so
    // neither is where the second file starts, nor how long the book plays.
    struct Case {
        const char* label;
        const char* firstClip;
        int timeResult;
        DWORD bookMs;
        DWORD secondHeadingMs;
    };
    const Case cases[] = {
        {"a whole clip", "clip-begin=\"0s\" clip-end=\"1.5s\"", 0, 2500, 1500},
        {"a clip without an end", "clip-begin=\"0s\"", -1, 0, kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const HandMadeBook book({Linked(NccHeading(1, "A"), "b.smil#p1"), Linked(NccHeading(1, "B"), "c.smil#p2")},
                                {{"b.smil", std::string("<par id=\"p1\"><text src=\"ncc.html#p1\"/><audio src=\"a.wav\" ") +
                                                c.firstClip + "/></par>"},
                                 {"c.smil", Par("p2", 1000, 2000)}});
        CDaisyAnalyze reader;
        ASSERT_EQ(reader.ParseNcc(book.Ncc().c_str()), 0);
        ASSERT_EQ(reader.JumpHeading(2), 2);
        CPhraseInfo cursor;
        ASSERT_EQ(reader.GetCurPhrase(&cursor), 0);
        EXPECT_EQ(cursor.m_dwElapsed, c.secondHeadingMs);
        DWORD elapsedMs = 0;
        DWORD bookMs = 0;
        ASSERT_EQ(reader.GetTimeInfo(&elapsedMs, &bookMs, nullptr, nullptr), c.timeResult);
        if (c.timeResult == 0) {
            EXPECT_EQ(elapsedMs, c.secondHeadingMs);
            EXPECT_EQ(bookMs, c.bookMs);
        }
    }
}

TEST(DaisyAnalyzeWalkTest, BrokenReferencesEndTheWalkOrAreLeftBehindWithoutAHang)
{
    // An element whose identifier its file does not hold has no place; the walk still
    // ends at both ends.
    const HandMadeBook missing({Linked(NccHeading(1, "A"), "b.smil#p1"), Linked(NccPage(NccItem::Kind::PageNormal, "1"), "b.smil#gone"),
                                Linked(NccHeading(1, "B"), "c.smil#p3")},
                               {{"b.smil", Par("p1", 0, 1000)}, {"c.smil", Par("p3", 1000, 2000)}});
    CDaisyAnalyze reader;
    ASSERT_EQ(reader.ParseNcc(missing.Ncc().c_str()), 0);
    const std::vector<CPhraseInfo> walk = WalkForward(reader);
    EXPECT_EQ(Steps(walk), (std::vector<Step>{{PHRINFO_SECTION, 1, 0}, {PHRINFO_AUDIO, 1, 0}, {PHRINFO_SECTION, 3, 0},
                                              {PHRINFO_AUDIO, 3, 1000}, {PHRINFO_TAIL, 0, 0}}));
    CPhraseInfo cursor;
    int steps = 0;
    while (reader.GetPrevPhrase(&cursor) == 0 && !(cursor.m_dwFlags & PHRINFO_HEAD) && steps < 100) ++steps;
    EXPECT_EQ(cursor.m_dwFlags, PHRINFO_HEAD);

    // A clip whose audio lies outside the book is a place without a path: the walk goes on
    // past it, and the reader tells what it refused and why.
    const HandMadeBook outside({Linked(NccHeading(1, "A"), "b.smil#p1"), Linked(NccHeading(1, "B"), "b.smil#p2")},
                               {{"b.smil", Par("p1", 0, 1000) + Par("p2", 1000, 2000, "../a.wav")}});
    CDaisyAnalyze refusing;
    ASSERT_EQ(refusing.ParseNcc(outside.Ncc().c_str()), 0);
    ASSERT_EQ(refusing.JumpHeading(2), 2);
    ASSERT_EQ(refusing.GetNextPhrase(&cursor), 0);
    EXPECT_EQ(cursor.m_dwFlags, PHRINFO_AUDIO);
    EXPECT_STREQ(cursor.GetFilePath(), "");
    std::string refused;
    EXPECT_EQ(refusing.GetRefusedAudio(&refused), kelm::daisy::BookPathError::OutsideBook);
    EXPECT_EQ(refused, "../a.wav");
    ASSERT_EQ(refusing.GetNextPhrase(&cursor), 0);
    EXPECT_EQ(cursor.m_dwFlags, PHRINFO_TAIL);
    EXPECT_EQ(refusing.GetPrevPhrase(&cursor), 0);  // and back onto it
    EXPECT_EQ(cursor.m_dwFlags, PHRINFO_AUDIO);
    EXPECT_STREQ(cursor.GetFilePath(), "");
}

TEST(DaisyAnalyzeWalkTest, HeadingPhraseAndEffectiveEndsLeaveTheCursorWhereTheySay)
{
    const TempDaisyBook book(JapaneseBook202());
    CDaisyAnalyze reader;
    ASSERT_EQ(reader.ParseNcc(book.Ncc().c_str()), 0);
    const std::vector<Place> places = WrittenPlaces(book);
    CPhraseInfo heading;
    EXPECT_EQ(reader.GetHeadingPhrase(&heading), -1);  // the head lies under no heading

    // Under heading 3 (element 3), on the second clip after its page: the heading's first clip.
    ASSERT_EQ(reader.JumpPage(1), 1);
    CPhraseInfo cursor;
    ASSERT_EQ(reader.GetNextPhrase(&cursor), 0);
    ASSERT_EQ(reader.GetNextPhrase(&cursor), 0);
    ASSERT_EQ(reader.GetHeadingPhrase(&heading), 0);
    EXPECT_EQ(heading.m_dwFlags, PHRINFO_HEADING);
    EXPECT_EQ(heading.m_dwElementNo, 3u);
    EXPECT_EQ(std::string(heading.GetFilePath()), book.Folder() + "/b.wav");
    EXPECT_EQ(heading.m_dwClipBegin, 0u);
    EXPECT_EQ(heading.m_dwClipEnd, 1200u);
    EXPECT_EQ(heading.m_dwElapsed, 2750u);
    CPhraseInfo still;
    ASSERT_EQ(reader.GetCurPhrase(&still), 0);
    EXPECT_EQ(Describe(PlaceOf(still)), Describe(PlaceOf(cursor)));
    ASSERT_EQ(reader.GetNextPhrase(&cursor), 0);  // the walk goes on where it was
    EXPECT_EQ(cursor.m_dwFlags, PHRINFO_GROUP);

    ASSERT_EQ(reader.JumpToEffectiveHead(), 0);
    ASSERT_EQ(reader.GetCurPhrase(&cursor), 0);
    EXPECT_EQ(Describe(PlaceOf(cursor)), Describe(places.front()));
    ASSERT_EQ(reader.JumpToEffectiveTail(), 0);
    ASSERT_EQ(reader.GetCurPhrase(&cursor), 0);
    EXPECT_EQ(cursor.m_dwFlags, PHRINFO_TAIL);

    // Trailing elements that lead elsewhere through rel carry no audio of their own: the
    // effective tail is the last place before them.
    NccItem away = Linked(NccHeading(1, "Elsewhere"), "b.smil#p2");
    away.rel = "other";
    const HandMadeBook leading({Linked(NccHeading(1, "A"), "b.smil#p1"), away},
                               {{"b.smil", Par("p1", 0, 1000) + Par("p2", 1000, 2000)}});
    CDaisyAnalyze rel;
    ASSERT_EQ(rel.ParseNcc(leading.Ncc().c_str()), 0);
    ASSERT_EQ(rel.JumpToEffectiveTail(), 0);
    ASSERT_EQ(rel.GetCurPhrase(&cursor), 0);
    EXPECT_EQ(cursor.m_dwFlags, PHRINFO_AUDIO);
    EXPECT_EQ(cursor.m_dwElementNo, 1u);
    EXPECT_EQ(cursor.m_dwClipBegin, 0u);
    ASSERT_EQ(rel.GetNextPhrase(&cursor), 0);
    EXPECT_EQ(cursor.m_dwFlags, PHRINFO_SECTION | PHRINFO_REL_LINK);
    EXPECT_STREQ(cursor.GetFilePath(), "other");
}

TEST(DaisyAnalyzeWalkTest, ModeTwoKeepsToTheHeadingsTheRequestMaskShows)
{
    const TempDaisyBook book(JapaneseBook202());
    CDaisyAnalyze reader;
    ASSERT_EQ(reader.ParseNcc(book.Ncc().c_str()), 0);
    reader.SetAnalyzeMode(2);
    EXPECT_EQ(reader.SetRequestPhraseMask(0x10001), 1u);  // level 1 only
    // Elements 1 (h1) and 2 (front page) with their clips, then h1 10: the level-2
    // sections 3 to 9 are passed over.
    const std::vector<CPhraseInfo> walk = WalkForward(reader);
    EXPECT_EQ(Steps(walk), (std::vector<Step>{{PHRINFO_SECTION, 1, 0},
                                              {PHRINFO_AUDIO, 1, 0},
                                              {PHRINFO_PAGE_FRONT, 2, 0},
                                              {PHRINFO_AUDIO, 2, 1500},
                                              {PHRINFO_SECTION, 10, 0},
                                              {PHRINFO_AUDIO, 10, 2999},
                                              {PHRINFO_TAIL, 0, 0}}));
    ExpectMirror(reader, walk);

    // A page skip back from the tail passes the hidden pages only to stop at the visible
    // heading whose audio it would otherwise pass: the audio check tells it that heading
    // has audio of its own.
    ASSERT_EQ(reader.JumpToTail(), 0);
    EXPECT_EQ(reader.SkipPage(-1, nullptr), -1);
    CPhraseInfo cursor;
    ASSERT_EQ(reader.GetCurPhrase(&cursor), 0);
    EXPECT_EQ(cursor.m_dwFlags, PHRINFO_SECTION);
    EXPECT_EQ(cursor.m_dwElementNo, 10u);
}

}  // namespace
