// The book wrapper over projects made by the model, judged by the raw project reader: sound
// formats both ways, the section-count guard that writes nothing, phrase and section writes
// that report failures, entity fixing with its page limit, and the walks over the book.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "app/shellbase/CMyBook.h"
#include "app/shellbase/tests/BookFixture.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"

namespace {

using namespace kelm::book::testing;
using kelm::shell::testing::MakeLibraryBook;
using kelm::testing::TempDir;

// Byte offsets of four neighbouring 32-bit little-endian fields in Ncc.imdn, used to read the
// stored format straight from the file without going through the book.
constexpr uint32_t kHdrFormat = 100, kHdrBitRate = 104, kHdrSampleRate = 108, kHdrChannels = 112;

// Starts from an all-zero structure and sets the sample width to 2 bytes in each case, so that the
// result can be compared byte for byte with what the book's conversion fills in.
KELMSOUNDINFO Sound(DWORD kind, DWORD rate, DWORD channels, DWORD bitRate)
{
    KELMSOUNDINFO sound{};
    sound.dwCodingKind = kind;
    sound.dwSamplesPerSec = rate;
    sound.dwChannels = channels;
    sound.dwBitRate = bitRate;
    sound.dwBytesPerSample = 2;
    return sound;
}

// A bad offset marks the test failed and prints the offset, but does not stop it; the caller then
// compares whatever text was delivered.
std::string RawText(const RawProject& raw, uint32_t offset)
{
    std::string text;
    EXPECT_TRUE(raw.Text(offset, &text)) << offset;
    return text;
}

TEST(CMyBookTest, FormatCodesAndKindsBothWaysAndTheDefaultForCodeZero)
{
    CMyBook book;
    struct Row {
        DWORD code, kind;
    };
    // The two numberings do not run in parallel: stored code 3 is kind 7, while codes 4 and 5 are
    // kinds 2 and 3. Each row is converted to a kind and back again.
    for (const Row row : {Row{1, 0}, Row{2, 1}, Row{3, 7}, Row{4, 2}, Row{5, 3}}) {
        SCOPED_TRACE(row.code);
        IMDBOOK_PRJ_INFO info;
        info.dwFormat = row.code;
        info.dwBitRate = 64000;
        info.dwSampleRate = 44100;
        info.dwChannels = 2;
        KELMSOUNDINFO sound{};
        // A stray value in a field that the conversion does not derive from the project: the
        // memcmp below passes only if the whole structure is cleared first.
        sound.dwReserved = 99;
        ASSERT_EQ(book.ProjectInfoToSoundInfo(&info, &sound), 1);
        // Kinds 0 and 1 carry no bit rate, so the 64000 of the record comes out as 0 for codes 1
        // and 2 and stays as it is for codes 3, 4 and 5.
        const bool pcmLike = row.kind == 0 || row.kind == 1;
        const KELMSOUNDINFO expected = Sound(row.kind, 44100, 2, pcmLike ? 0 : 64000);
        EXPECT_EQ(std::memcmp(&sound, &expected, sizeof sound), 0) << "other fields zero";

        IMDBOOK_PRJ_INFO back;
        // The section count has nothing to do with sound. It is set to 3 to show that the way back
        // fills in the four format fields and leaves the rest of the record alone.
        back.dwSectionCount = 3;
        ASSERT_EQ(book.SoundInfoToProjectInfo(&back, &sound), 1);
        EXPECT_EQ(back.dwFormat, row.code);
        EXPECT_EQ(back.dwBitRate, pcmLike ? 0u : 64000u);
        EXPECT_EQ(back.dwSampleRate, 44100u);
        EXPECT_EQ(back.dwChannels, 2u);
        EXPECT_EQ(back.dwSectionCount, 3u);
    }

    IMDBOOK_PRJ_INFO unknown;
    unknown.dwFormat = 6;
    unknown.dwSampleRate = 44100;
    // Filled with non-zero values on purpose: a code without a kind answers 0 and clears the
    // output, so a caller cannot go on with an earlier format by mistake.
    KELMSOUNDINFO sound = Sound(2, 1, 1, 1);
    EXPECT_EQ(book.ProjectInfoToSoundInfo(&unknown, &sound), 0);
    const KELMSOUNDINFO zero{};
    EXPECT_EQ(std::memcmp(&sound, &zero, sizeof sound), 0);
    // In this direction a failure behaves differently: a kind without a code answers 0 and leaves
    // the record as it was, with the 9 still in it and the sample rate not taken over.
    for (DWORD kind : {4u, 5u, 8u}) {
        IMDBOOK_PRJ_INFO untouched;
        untouched.dwFormat = 9;
        const KELMSOUNDINFO other = Sound(kind, 22050, 1, 0);
        EXPECT_EQ(book.SoundInfoToProjectInfo(&untouched, &other), 0) << kind;
        EXPECT_EQ(untouched.dwFormat, 9u);
        EXPECT_EQ(untouched.dwSampleRate, 0u);
    }

    struct Normal {
        DWORD kind, bitRate;
    };
    for (const Normal n : {Normal{0, 0}, Normal{1, 0}, Normal{2, 32000}, Normal{3, 32000}, Normal{7, 32000}}) {
        KELMSOUNDINFO s = Sound(n.kind, 22050, 1, 32000);
        book.NormalizeSoundInfo(&s);
        EXPECT_EQ(s.dwBitRate, n.bitRate) << n.kind;
    }
}

TEST(CMyBookTest, ProjectFormatReadsWritesAndCodeZeroReadsAsTheDefaultRow)
{
    TempDir dir;
    MakeLibraryBook(dir.Path(), {1});
    CMyBook book;
    ASSERT_EQ(book.Open(NccPath(dir.Path()).c_str(), nullptr), 1);
    EXPECT_EQ(std::string(book.GetBookPath()), NccPath(dir.Path()));
    EXPECT_EQ(std::string(book.GetBookFolder()), dir.Path());
    EXPECT_FALSE(book.IsReadOnly());
    EXPECT_FALSE(book.GetSecondFlag());

    // The bit rate of 128000 is there to be dropped: the raw header must show 0 for it while rate
    // and channels arrive unchanged.
    const KELMSOUNDINFO stereo = Sound(KELM_CODING_PCM, 44100, 2, 128000);
    ASSERT_EQ(book.SetSoundInfo(&stereo), 1);
    RawProject raw = ReadRawProject(dir.Path());
    EXPECT_EQ(Le32(raw.ncc, kHdrFormat), 1u);
    EXPECT_EQ(Le32(raw.ncc, kHdrBitRate), 0u) << "PCM stores no bit rate";
    EXPECT_EQ(Le32(raw.ncc, kHdrSampleRate), 44100u);
    EXPECT_EQ(Le32(raw.ncc, kHdrChannels), 2u);
    KELMSOUNDINFO got{};
    ASSERT_EQ(book.GetSoundInfo(&got), 1);
    EXPECT_EQ(got.dwCodingKind, 0u);
    EXPECT_EQ(got.dwSamplesPerSec, 44100u);

    IMDBOOK_PRJ_INFO info;
    ASSERT_EQ(book.GetProjectInfo(&info), 0);
    // The record is read first and written back with only the format code altered, so the other
    // header fields keep their values.
    info.dwFormat = 0;
    ASSERT_EQ(book.SetProjectInfo(&info), 0);
    ASSERT_EQ(Le32(ReadRawProject(dir.Path()).ncc, kHdrFormat), 0u);
    IMDBOOK_PRJ_INFO read;
    ASSERT_EQ(book.GetProjectInfo(&read), 0);
    // With code 0 the whole default row is delivered, not just a substitute code: 22050 Hz and one
    // channel appear although 44100 Hz and two channels were set just before.
    EXPECT_EQ(read.dwFormat, 4u);
    EXPECT_EQ(read.dwBitRate, 32000u);
    EXPECT_EQ(read.dwSampleRate, 22050u);
    EXPECT_EQ(read.dwChannels, 1u);
    ASSERT_EQ(book.GetSoundInfo(&got), 1);
    EXPECT_EQ(got.dwCodingKind, KELM_CODING_MP3);
    EXPECT_EQ(got.dwBitRate, 32000u);
    EXPECT_EQ(Le32(ReadRawProject(dir.Path()).ncc, kHdrFormat), 0u) << "a read writes nothing";
}

TEST(CMyBookTest, AStoredSectionCountAboveTheSectionsIsCorrectedInTheRecordOnly)
{
    TempDir dir;
    MakeLibraryBook(dir.Path(), {1, 1, 1, 1, 1});
    CMyBook book;
    ASSERT_EQ(book.Open(NccPath(dir.Path()).c_str(), nullptr), 1);
    // A copy of the header, so that only the count is falsified when it is written back. The check
    // on the raw bytes below makes sure the 7 really reached the file before the correction is
    // tried.
    IMD_PROJECT_DATA header = *book.GetProjectData();
    ASSERT_EQ(header.dwSectionCount, 5u);
    header.dwSectionCount = 7;
    ASSERT_EQ(book.SetProjectInfo(&header), 0);
    const auto before = SnapshotDirectory(dir.Path());
    ASSERT_EQ(Le32(before.at("Ncc.imdn"), kHdrSecCount), 7u);

    // Must exist before the read, since the message it looks for is issued during GetProjectInfo.
    kelm::platform::TraceCapture trace;
    IMDBOOK_PRJ_INFO info;
    ASSERT_EQ(book.GetProjectInfo(&info), 0);
    EXPECT_EQ(info.dwSectionCount, 5u);
    EXPECT_TRUE(trace.Contains("section count 7 stored, 5 sections there"));
    EXPECT_EQ(SnapshotDirectory(dir.Path()), before) << "no file byte changed";
    // Only the record handed out by GetProjectInfo is corrected to 5. Code that takes its count
    // from GetSectionCount still gets the stored 7, so the two can differ for the same book.
    EXPECT_EQ(book.GetSectionCount(), 7u) << "the header as it is";
}

TEST(CMyBookTest, PhraseWritesMatchTheFileAndFailuresAreReported)
{
    TempDir dir;
    MakeLibraryBook(dir.Path(), {3});
    CMyBook book;
    ASSERT_EQ(book.Open(NccPath(dir.Path()).c_str(), nullptr), 1);
    IMDBOOK_SEC_INFO section;
    ASSERT_EQ(book.OpenSection(-1, &section), 0);
    const int sectionId = section.iSectionID;
    IMDBOOK_PHR_INFO phrase;
    ASSERT_EQ(book.OpenPhrase(-1, &phrase), 0);  // the last phrase: groups allowed there

    struct Step {
        const char* what;
        DWORD flags;
        const char* pageText;
        DWORD mark;
        const char* comment;
    };
    // The order matters: the same phrase is written each time, so a step begins with what the one
    // before it stored. That is how changes between page kinds, a repeated number and the removal
    // of a group or page are covered.
    const Step steps[] = {
        {"no page to normal 3", IMD_PAGE_NORMAL | 3, "", 0, ""},
        {"normal 3 to normal 5", IMD_PAGE_NORMAL | 5, "", 0, ""},
        {"normal 5 again", IMD_PAGE_NORMAL | 5, "", 0, ""},
        {"normal to front", IMD_PAGE_FRONT, "iv", 0, ""},
        {"front to normal auto", IMD_PAGE_NORMAL | IMD_PAGE_AUTO, "", 0, ""},
        {"auto to none", 0, "", 0, ""},
        {"group start", IMD_PHRASE_GROUP, "", 0, ""},
        {"group with a special page", IMD_PHRASE_GROUP | IMD_PAGE_SPECIAL, "A & B", 0, ""},
        {"group off, page off", 0, "", 0, ""},
        {"mark keeps its top bit only", 0, "", 0xC0001234, "note"},
        {"mark off", 0, "", 0, "note 2"},
    };
    // Replaces only the four fields under test; the phrase's id, times and audio name stay as
    // OpenPhrase delivered them.
    auto take = [&phrase](const Step& step) {
        phrase.dwFlags = step.flags;
        phrase.strPageText = step.pageText;
        phrase.dwMark = step.mark;
        phrase.strPhraseString = step.comment;
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        take(step);
        ASSERT_EQ(book.SetPhraseInfo(sectionId, &phrase), 1);
        const RawProject raw = ReadRawProject(dir.Path());
        // Ids count from 1 and the raw records from 0, so phrase 1 is found at index 0. The same
        // shift applies to sections.
        const RawPhrase& stored = raw.phraseRecords.at(phrase.iPhraseID - 1);
        const DWORD kind = step.flags & IMD_PAGE_KIND_MASK;
        EXPECT_EQ(stored.flags & (kFlagGroup | IMD_PAGE_KIND_MASK), step.flags & (kFlagGroup | IMD_PAGE_KIND_MASK));
        // The number is compared only where the step gives one. The mask includes the auto bit, so
        // going to normal 5 must store 5 with that bit clear; for an automatic page only the bit
        // is checked, as its number is not the caller's.
        if (kind == IMD_PAGE_NORMAL && !(step.flags & IMD_PAGE_AUTO)) {
            EXPECT_EQ(stored.flags & (kFlagAuto | kPageNumberMask), step.flags & kPageNumberMask);
        }
        if (step.flags & IMD_PAGE_AUTO) {
            EXPECT_TRUE(stored.flags & kFlagAuto);
        }
        if (kind == IMD_PAGE_FRONT || kind == IMD_PAGE_SPECIAL) {
            // Page texts are stored escaped, so the ampersand of "A & B" is expected in the file
            // as its entity. The expected text comes from the library's own escaping function.
            CString escaped(step.pageText);
            kelm::book::EscapeStoredText(escaped);
            EXPECT_EQ(RawText(raw, stored.pageText), std::string(escaped));
        }
        // From 0xC0001234 only 0x80000000 may remain; the lower bits given by the caller are not
        // stored.
        EXPECT_EQ(stored.mark, step.mark & 0x80000000u);
        EXPECT_EQ(RawText(raw, stored.phraseString), step.comment);
        EXPECT_EQ(WalkRawProject(raw).Faults(), "");
    }

    IMDBOOK_PHR_INFO first;
    // Opening position 0 without a record places the walk ahead of the section's first phrase, so
    // the next request delivers that one. The group flag is then refused there, though the last
    // phrase accepted it above.
    ASSERT_EQ(book.OpenPhrase(0, nullptr), 0);
    ASSERT_EQ(book.RequestNextPhrase(&first), 0);
    first.dwFlags = IMD_PHRASE_GROUP;
    EXPECT_EQ(book.SetPhraseInfo(sectionId, &first), 0) << "the first phrase of a section starts no group";

    section.strHeading = "New";
    section.iLevel = 2;
    EXPECT_EQ(book.SetSectionInfo(&section), 1);
    EXPECT_EQ(RawText(ReadRawProject(dir.Path()), ReadRawProject(dir.Path()).sections.at(sectionId - 1).heading), "New");
    // No section has this id, so the write must answer 0. The id is put back further down, before
    // the same record is tried on the read-only book; otherwise that refusal would prove nothing.
    section.iSectionID = 99;
    EXPECT_EQ(book.SetSectionInfo(&section), 0);
    // Closed before the file is made read-only, so that the second book object finds the attribute
    // when it opens the project.
    ASSERT_EQ(book.CloseBook(), 0);

    // A read-only book: every write answers 0 and the format comes from the cache.
    ASSERT_TRUE(SetFileAttributesA(NccPath(dir.Path()).c_str(), FILE_ATTRIBUTE_READONLY));
    const auto before = SnapshotDirectory(dir.Path());
    CMyBook readOnly;
    ASSERT_EQ(readOnly.Open(NccPath(dir.Path()).c_str(), nullptr), 1);
    EXPECT_TRUE(readOnly.IsReadOnly());
    KELMSOUNDINFO sound{};
    ASSERT_EQ(readOnly.GetSoundInfo(&sound), 1);
    EXPECT_EQ(sound.dwCodingKind, KELM_CODING_MP3) << "the project's format until one is set";
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        take(step);
        EXPECT_EQ(readOnly.SetPhraseInfo(sectionId, &phrase), 0);
    }
    section.iSectionID = sectionId;
    EXPECT_EQ(readOnly.SetSectionInfo(&section), 0);
    const KELMSOUNDINFO pcm = Sound(KELM_CODING_PCM, 44100, 2, 0);
    // The answer 0 means that nothing was written, not that nothing changed: the book still
    // remembers the format, and the next GetSoundInfo returns PCM while the files stay as they
    // were.
    EXPECT_EQ(readOnly.SetSoundInfo(&pcm), 0);
    ASSERT_EQ(readOnly.GetSoundInfo(&sound), 1);
    EXPECT_EQ(sound.dwCodingKind, KELM_CODING_PCM) << "the cache";
    EXPECT_EQ(SnapshotDirectory(dir.Path()), before);
    SetFileAttributesA(NccPath(dir.Path()).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(CMyBookTest, EntityTextsAreEscapedOnceAndThePageLimitStopsTheWalk)
{
    TempDir dir;
    FixtureBook fixture;
    auto page = [](DWORD flags, const std::string& label) {
        FixturePhrase phrase = Phrase(0, 1000, "a.wav", flags);
        phrase.pageText = label;
        return phrase;
    };
    FixturePhrase marked = page(kFlagFront, "p&q");
    marked.mark = 0xC0001234;  // a tape mark: side and time
    // The three sections mix texts that need escaping with texts that already are escaped. Page 12
    // in the second section is where a limit of 10 ends the walk, leaving one phrase after it in
    // that section and the whole third section unvisited.
    fixture.sections = {
        {1, "A & B", 0, {marked, page(kFlagNormal | 3, "")}},
        {1, "a &amp; b", 0, {page(kFlagSpecial, "&lt;ok&gt;"), page(kFlagNormal | 12, ""), page(kFlagFront, "it's")}},
        {1, "<x>", 0, {page(kFlagSpecial, "\"q\"")}},
    };
    WriteFixtureProject(dir.Path(), fixture);
    const RawProject original = ReadRawProject(dir.Path());

    CMyBook book;
    ASSERT_EQ(book.Open(NccPath(dir.Path()).c_str(), nullptr), 1);
    int sectionIndex = -1, phraseIndex = -1;
    // A return of 0 means the walk was stopped by a page number above the limit, and the two
    // indices, counted from 0, say where: second section, second phrase, the one with page 12.
    ASSERT_EQ(book.FixEntityTexts(10, &sectionIndex, &phraseIndex), 0);
    EXPECT_EQ(sectionIndex, 1);
    EXPECT_EQ(phraseIndex, 1);
    RawProject raw = ReadRawProject(dir.Path());
    const int s1 = original.sections[0].id, s2 = original.sections[1].id, s3 = original.sections[2].id;
    const WalkResult walk = WalkRawProject(raw);
    const std::vector<int>& p1 = walk.phrases.at(s1);
    const std::vector<int>& p2 = walk.phrases.at(s2);
    auto pageText = [&](const RawProject& r, int id) { return RawText(r, r.phraseRecords.at(id - 1).pageText); };
    EXPECT_EQ(RawText(raw, raw.sections[s1 - 1].heading), "A &amp; B");
    EXPECT_EQ(pageText(raw, p1[0]), "p&amp;q");
    // The full mark survives. Writing the phrase through SetPhraseInfo would have cut it down to
    // 0x80000000, so the fix has to replace the label without touching the other fields.
    EXPECT_EQ(raw.phraseRecords[p1[0] - 1].mark, 0xC0001234u) << "the label alone is written";
    EXPECT_EQ(raw.phraseRecords[p1[0] - 1].flags & (kFlagFront | kFlagGroup), kFlagFront);
    // Offsets are compared here, not texts: an equal offset shows that the heading was not stored
    // a second time, which equal text alone would not prove.
    EXPECT_EQ(raw.sections[s2 - 1].heading, original.sections[s2 - 1].heading) << "escaped already: not rewritten";
    EXPECT_EQ(raw.phraseRecords[p2[0] - 1].pageText, original.phraseRecords[p2[0] - 1].pageText);
    EXPECT_EQ(pageText(raw, p2[2]), "it's") << "after the stop: untouched";
    EXPECT_EQ(RawText(raw, raw.sections[s3 - 1].heading), "<x>");
    EXPECT_EQ(walk.Faults(), "");

    // Page 12 is not above a limit of 12, so the walk now reaches the end and answers 1. It starts
    // again from the first section, and what the first pass escaped must not be escaped twice.
    ASSERT_EQ(book.FixEntityTexts(12, &sectionIndex, &phraseIndex), 1);
    raw = ReadRawProject(dir.Path());
    EXPECT_EQ(pageText(raw, p2[2]), "it&apos;s");
    EXPECT_EQ(RawText(raw, raw.sections[s3 - 1].heading), "&lt;x&gt;");
    EXPECT_EQ(pageText(raw, walk.phrases.at(s3)[0]), "&quot;q&quot;");
    EXPECT_EQ(RawText(raw, raw.sections[s2 - 1].heading), "a &amp; b");

    const auto before = SnapshotDirectory(dir.Path());
    // No page number can exceed this limit, and the position pointers may be null.
    ASSERT_EQ(book.FixEntityTexts(0xFFFFFFFF, nullptr, nullptr), 1);
    EXPECT_EQ(SnapshotDirectory(dir.Path()), before) << "a second pass finds nothing to fix";

    struct Text {
        const char* text;
        bool fix;
    };
    // Only the five named entities count as escaped already. An unfinished one, or a numeric
    // reference, has an ampersand that still needs escaping, as does any bare special character.
    for (const Text t : {Text{"plain", false}, Text{"&amp;&lt;&gt;&quot;&apos;", false}, Text{"&", true},
                         Text{"&am", true}, Text{"&#233;", true}, Text{"a>b", true}, Text{"'", true}})
        EXPECT_EQ(CMyBook::NeedsEntityFix(t.text), t.fix) << t.text;
}

TEST(CMyBookTest, WalksOverSectionsAndPhrasesAndInsertions)
{
    TempDir dir;
    MakeLibraryBook(dir.Path(), {2, 0, 3});
    CMyBook book;
    ASSERT_EQ(book.Open(NccPath(dir.Path()).c_str(), nullptr), 1);
    EXPECT_EQ(book.GetTotalTime(), 5000u);
    EXPECT_EQ(book.GetSectionCount(), 3u);
    const WalkResult walk = WalkRawProject(dir.Path());
    const std::vector<int>& order = walk.sectionOrder;
    // Zero stands for the whole book, 2 + 0 + 3 = 5 phrases. A section id leaves out that section
    // itself: after the first come 0 + 3 = 3, after the last none.
    EXPECT_EQ(book.GetPhraseCountFrom(0), 5u);
    EXPECT_EQ(book.GetPhraseCountFrom(order[0]), 3u) << "the sections after it";
    EXPECT_EQ(book.GetPhraseCountFrom(order[2]), 0u);

    int s = -1, p = -1;
    // Positions count from 0 and the phrase position starts anew in each section, so the second
    // phrase of the third section is found at 2 and 1, not at its place in the whole book.
    EXPECT_EQ(book.FindPhrasePosition(walk.phrases.at(order[2])[1], &s, &p), 1);
    EXPECT_EQ(s, 2);
    EXPECT_EQ(p, 1);
    EXPECT_EQ(book.FindPhrasePosition(9999, &s, &p), 0);

    IMDBOOK_SEC_INFO section;
    section.iLevel = 2;
    section.strHeading = "Before";
    // The new id is both returned and written into the record. The record is used again for the
    // next insertion, which must hand out an id of its own regardless of the one left in it.
    const int before = book.InsertSectionBefore(order[1], &section);
    ASSERT_GT(before, 0);
    EXPECT_EQ(section.iSectionID, before);
    section.strHeading = "After";
    const int after = book.InsertSectionAfter(order[1], &section);
    IMDBOOK_PHR_INFO phrase;
    phrase.dwEnd = 500;
    phrase.strAudioName = "x.wav";
    const int first = book.InsertPhraseBefore(order[0], walk.phrases.at(order[0])[0], &phrase);
    EXPECT_EQ(phrase.iPhraseID, first);
    // A phrase id of 0 names no neighbour and puts the new phrase at the end of the section, as
    // the check of phrases.back() confirms.
    const int last = book.InsertPhraseAfter(order[0], 0, &phrase);
    const WalkResult now = WalkRawProject(dir.Path());
    EXPECT_EQ(now.Faults(), "");
    // The ids taken before the insertions are still valid here: new sections change the order, not
    // the ids of those already there.
    EXPECT_EQ(now.sectionOrder, (std::vector<int>{order[0], before, order[1], after, order[2]}));
    const std::vector<int>& phrases = now.phrases.at(order[0]);
    ASSERT_EQ(phrases.size(), 4u);
    EXPECT_EQ(phrases.front(), first);
    EXPECT_EQ(phrases.back(), last);
    const RawProject raw = ReadRawProject(dir.Path());
    EXPECT_EQ(RawText(raw, raw.sections[before - 1].heading), "Before");
    // The two inserted phrases last 500 each, which brings the 5000 from the start to 6000.
    EXPECT_EQ(book.GetTotalTime(), 6000u);
}

}  // namespace
