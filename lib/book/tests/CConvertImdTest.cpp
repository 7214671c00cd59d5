// Conversion of old-format projects, judged on the bytes of the new project (the raw walker)
// and by opening the result as a book. The old projects are built here byte by byte.
#include "lib/book/CConvertImd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "lib/book/CIntermediateBook.h"
#include "lib/book/tests/OldProjectFiles.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"

namespace {

using namespace kelm::book::testing;
using kelm::platform::TraceCapture;
using kelm::platform::Utf8ToCp932;
using kelm::testing::ReadFileBytes;
using kelm::testing::TempDir;
using kelm::testing::WriteFileBytes;

/// Offsets of fields of the old files, for damaging a written project.
uint32_t IscField(int slot, uint32_t field) { return static_cast<uint32_t>(slot - 1) * kIscSize + field; }
// Slots count from 1, so record 1 begins at offset 0 and slot 3 at twice the record size. Passing
// slot 0 would wrap to a huge unsigned offset.
uint32_t IphField(int slot, uint32_t field) { return static_cast<uint32_t>(slot - 1) * kIphSize + field; }

// The literals in this source are UTF-8, while the old files, the new project and the message
// boxes hold code page 932. Expected texts have to go through here too, or a byte comparison fails
// on the first Japanese character.
std::string Sjis(const char* utf8) { return Utf8ToCp932(utf8); }

/// Three sections whose chain starts at section record 3 (3, 1, 4 of five records) and
/// whose phrase chains start inside their files; Shift-JIS and XML characters in the
/// texts, names that fill their 8-byte fields, pages and groups, the three audio kinds,
/// and a first section whose stored phrase count and duration are stale.
OldProject ThreeSectionProject()
{
    // The order of each vector is the chain order, and the slot says which record of the file an
    // entry occupies. Tests therefore notice a converter that reads records in file order instead
    // of following the links.
    OldProject old;
    old.text0 = "OLDV";
    old.bitRate = 64000;
    old.value24 = 7;
    old.lastAudio = 42;
    old.title = Sjis("古い本 & <試験>");
    old.author = "Tom's";
    old.publisher = Sjis("点字出版");
    // Two records more than there are sections, so records 2 and 5 belong to no chain. A damaged
    // link can then point at a record that exists in the file but is not part of the book.
    old.sectionRecords = 5;
    OldSection a;
    a.slot = 3;
    a.level = 1;
    a.phraseFile = "SEC1";
    a.heading = Sjis("第一章 & はじめに");
    a.audioKind = 0;
    // A phrase is given as slot, audio name, start, length, page word and page number. The second
    // one starts at 1500 and lasts 2000, so it must come out with end 3500. Both of the first two
    // play from A001, one after the other.
    a.phrases = {{2, "A001", 0, 1500, 0x0101, 12},        // auto page 12 and a group byte
                 {1, "A001", 1500, 2000, 0x0100, 0},      // a group start
                 {3, "A002", 0, 800, 0x0002, 0xAB00000D}}; // page 13 (number in 24 bits)
    // The true values are 3 phrases and 1500 + 2000 + 800 = 4300. The expected book uses these,
    // which shows that the converter adds up the phrases rather than copying the stored numbers.
    a.storedCount = 5;
    a.storedDuration = 1;
    OldSection b;
    b.slot = 1;
    b.level = 2;
    b.phraseFile = Sjis("第二章");
    b.heading = "Chapter \"<2>\"";
    b.audioKind = 1;
    b.phrases = {{1, Sjis("音声01"), 100, 900, 0, 0},
                 {2, "ABCDEFGH", 0, 3000, 0x00FF0000, 5}};  // low 16 bits clear: no page
    b.storedDuration = 3900;
    OldSection c;
    c.slot = 4;
    c.level = 1;
    c.phraseFile = "SECTION3";
    c.heading = "Epilogue";
    // Kind 0 leads to .wav and kind 1 to .mp3. The 7 stands for a value that is neither of them,
    // and it must end up as .vqf.
    c.audioKind = 7;
    c.phrases = {{3, "C1", 0, 500, 0x0003, 20}, {1, "C1", 500, 500, 0x0100, 0}, {2, "C2", 0, 250, 0, 0}};
    c.storedDuration = 1250;
    old.sections = {a, b, c};
    return old;
}

// ---- Running a conversion ----------------------------------------------------------------

struct Outcome {
    int opened = 0;      // OpenConvert's result
    int converted = 0;   // how many times ConvertNextSection said 1
    int closed = 0;      // CloseConvert's result
    /// As the main program judges a conversion: sections reported as counted, and closed.
    bool Succeeded() const { return opened >= 0 && converted == opened && closed == 0; }
};

/// Runs a conversion as the main program does. A damaged old project must not make it run on:
/// more calls than a sane conversion needs fail the test.
Outcome Convert(const std::string& vrjPath)
{
    Outcome outcome;
    CConvertImd converter;
    outcome.opened = converter.OpenConvert(vrjPath.c_str());
    // CloseConvert is not called after a failed open, so closed keeps its initial 0 here. Callers
    // have to look at opened before they read anything into closed.
    if (outcome.opened < 0) return outcome;
    // The loop stops on 0 and on an error code alike. A conversion that broke off is recognised
    // afterwards, by a converted count below opened or by the result of CloseConvert.
    for (int calls = 0; converter.ConvertNextSection() == 1; ++calls) {
        ++outcome.converted;
        // ADD_FAILURE is used because the fatal ASSERT macros cannot return from a function that
        // has a result. The break still lets CloseConvert run, so the converter is shut down even
        // when the limit is hit.
        if (calls > 1000) {
            ADD_FAILURE() << "the conversion does not end";
            break;
        }
    }
    outcome.closed = converter.CloseConvert();
    return outcome;
}

// The id is the record's position counted from 1. End is a position in the audio like start, not a
// length, and flags carries the page number in its low bits beside the kFlag bits. The audio name
// includes its extension.
struct ExpectedPhrase {
    int id;
    uint32_t start, end, flags;
    std::string audio;
};

// Elapsed is the summed duration of the sections before this one, so it is 0 for the first. A
// maxPage of -1 means that no phrase has a page, which differs from 0, a page numbered 0. Groups
// counts the phrases that carry kFlagGroup.
struct ExpectedSection {
    int id, level;
    std::string heading;  // as stored: escaped
    uint32_t duration, groups;
    int maxPage;
    uint32_t elapsed;
    std::vector<ExpectedPhrase> phrases;
};

/// Compares the new project's records with the expectation, byte for byte.
void ExpectRawProject(const std::string& dir, const std::vector<ExpectedSection>& sections)
{
    const RawProject raw = ReadRawProject(dir);
    const WalkResult walk = WalkRawProject(raw);
    EXPECT_EQ(walk.Faults(), "");
    EXPECT_TRUE(walk.orphanSections.empty());
    EXPECT_TRUE(walk.orphanPhrases.empty());
    // An ASSERT in this helper leaves only the helper, and the calling test goes on. It guards the
    // indexing below, which would run past the walked order if the chain were shorter than
    // expected.
    ASSERT_EQ(walk.sectionOrder.size(), sections.size()) << walk.Order();
    for (size_t s = 0; s < sections.size(); ++s) {
        const ExpectedSection& want = sections[s];
        SCOPED_TRACE("section " + std::to_string(want.id));
        ASSERT_EQ(walk.sectionOrder[s], want.id);
        // Ids count from 1 and the vector from 0. The assertion before this has shown that the
        // walk reached this very id, so the index belongs to a record of the project.
        const RawSection& got = raw.sections[want.id - 1];
        EXPECT_EQ(got.level, want.level);
        std::string heading;
        EXPECT_TRUE(raw.Text(got.heading, &heading));
        EXPECT_EQ(heading, want.heading);
        EXPECT_EQ(got.count, want.phrases.size());
        EXPECT_EQ(got.duration, want.duration);
        EXPECT_EQ(got.groups, want.groups);
        EXPECT_EQ(got.maxPage, want.maxPage);
        EXPECT_EQ(got.elapsed, want.elapsed);
        EXPECT_EQ(got.second, kNoText);
        EXPECT_EQ(got.third, kNoText);
        // at() throws when the id has no entry, so a section without phrases is expected to have
        // an entry too, holding an empty chain.
        const std::vector<int>& chain = walk.phrases.at(want.id);
        ASSERT_EQ(chain.size(), want.phrases.size());
        for (size_t k = 0; k < chain.size(); ++k) {
            const ExpectedPhrase& wantPhrase = want.phrases[k];
            SCOPED_TRACE("phrase " + std::to_string(wantPhrase.id));
            ASSERT_EQ(chain[k], wantPhrase.id);
            const RawPhrase& phrase = raw.phraseRecords[wantPhrase.id - 1];
            EXPECT_EQ(phrase.start, wantPhrase.start);
            EXPECT_EQ(phrase.end, wantPhrase.end);
            EXPECT_EQ(phrase.inner, 0u);
            EXPECT_EQ(phrase.mark, 0u);
            EXPECT_EQ(phrase.flags, wantPhrase.flags);
            std::string audio;
            EXPECT_TRUE(raw.Text(phrase.audio, &audio));
            EXPECT_EQ(audio, wantPhrase.audio);
            EXPECT_EQ(phrase.pageText, kNoText);
            EXPECT_EQ(phrase.phraseString, kNoText);
        }
    }
}

/// Opens the new project with the book model and walks it as its callers do. The book is
/// legal for building unless a section is empty (an old section without phrases becomes
/// one); opening it changes nothing either way.
void ExpectOpensAsBook(const std::string& dir, const std::vector<ExpectedSection>& sections)
{
    TraceCapture quiet;
    // Taken before the book is opened and compared after it is closed, so that any write made
    // during opening, walking or closing shows up as a difference.
    const auto files = SnapshotDirectory(dir);
    CIntermediateBook book;
    ASSERT_EQ(book.OpenBook(NccPath(dir).c_str(), nullptr), 1);
    const bool anyEmpty =
        std::any_of(sections.begin(), sections.end(), [](const ExpectedSection& s) { return s.phrases.empty(); });
    EXPECT_EQ(book.CheckBookLegal(), anyEmpty ? 0 : 1);
    uint32_t phrases = 0, totalTime = 0, groups = 0;
    // Opening section 0 places the reader in front of the first section: the first
    // RequestNextSection after it delivers section 1, not section 2.
    ASSERT_EQ(book.OpenSection(0, nullptr), 0);
    IMDBOOK_SEC_INFO section;
    for (const ExpectedSection& want : sections) {
        SCOPED_TRACE("section " + std::to_string(want.id));
        ASSERT_EQ(book.RequestNextSection(&section), 0);
        EXPECT_EQ(section.iSectionID, want.id);
        EXPECT_EQ(section.iLevel, want.level);
        EXPECT_EQ(std::string(section.strHeading), want.heading);
        EXPECT_EQ(section.dwDuration, want.duration);
        EXPECT_EQ(section.dwPhraseCount, want.phrases.size());
        IMDBOOK_PHR_INFO phrase;
        for (const ExpectedPhrase& wantPhrase : want.phrases) {
            // Phrases are delivered for the section requested last, so they have to be read before
            // the next RequestNextSection. A result of 0 means one was delivered, and -2 marks the
            // end of the list, for phrases and sections alike.
            ASSERT_EQ(book.RequestNextPhrase(&phrase), 0);
            EXPECT_EQ(phrase.iPhraseID, wantPhrase.id);
            EXPECT_EQ(phrase.dwStart, wantPhrase.start);
            EXPECT_EQ(phrase.dwEnd, wantPhrase.end);
            EXPECT_EQ(std::string(phrase.strAudioName), wantPhrase.audio);
        }
        EXPECT_EQ(book.RequestNextPhrase(&phrase), -2);
        phrases += static_cast<uint32_t>(want.phrases.size());
        totalTime += want.duration;
        groups += want.groups;
    }
    EXPECT_EQ(book.RequestNextSection(&section), -2);
    // The book's own totals are checked against sums built up during the walk. An error in a total
    // thus shows even when the single sections are right, for instance if counting stopped at an
    // empty section.
    EXPECT_EQ(book.GetItemInfo()->dwPhrases, phrases);
    EXPECT_EQ(book.GetItemInfo()->dwTotalTime, totalTime);
    EXPECT_EQ(book.GetItemInfo()->dwGroupStarts, groups);
    EXPECT_EQ(book.CloseBook(), 0);
    EXPECT_EQ(SnapshotDirectory(dir), files);
}

/// The directory holds exactly the old files it held before: no new project, no work
/// files, the old ones untouched.
void ExpectNothingLeftBehind(const std::string& dir, const std::map<std::string, std::string>& before)
{
    const auto after = SnapshotDirectory(dir);
    auto names = [](const std::map<std::string, std::string>& files) {
        std::string all;
        for (const auto& entry : files) all += entry.first + " ";
        return all;
    };
    // Names are compared first, because at() below would throw for a file that has gone. It also
    // makes a leftover work file appear by name in the failure message.
    ASSERT_EQ(names(after), names(before));
    // Comparing inside EXPECT_TRUE keeps the binary contents out of the failure output, and the
    // name is printed instead.
    for (const auto& [name, bytes] : before) EXPECT_TRUE(after.at(name) == bytes) << name << " changed";
}

// ---- Tests -------------------------------------------------------------------------------

TEST(CConvertImdTest, OldProjectConvertsToTheExpectedBook)
{
    TempDir dir;
    TraceCapture quiet;
    const OldProject old = ThreeSectionProject();
    WriteOldProject(dir.Path(), old);
    const auto oldFiles = SnapshotDirectory(dir.Path());

    const Outcome outcome = Convert(VrjPath(dir.Path(), old));
    EXPECT_EQ(outcome.opened, 3);
    EXPECT_EQ(outcome.converted, 3);
    EXPECT_EQ(outcome.closed, 0);
    EXPECT_TRUE(quiet.MessageBoxes().empty());

    // An automatic page carries both bits, so code that tests only for kFlagNormal finds automatic
    // pages as well.
    const uint32_t normal = kFlagNormal, automatic = kFlagNormal | kFlagAuto;
    // Sections and phrases are renumbered in chain order, and phrase ids run on across sections: 1
    // to 3, 4 and 5, then 6 to 8. Elapsed grows from 0 to 4300 and then to 4300 + 3900 = 8200. The
    // first section counts one group, not two, as its first phrase loses the group byte. Its
    // highest page is 13, the low 24 bits of 0xAB00000D.
    const std::vector<ExpectedSection> expected = {
        {1, 1, Sjis("第一章 &amp; はじめに"), 4300, 1, 13, 0,
         {{1, 0, 1500, automatic | 12, "A001.wav"},  // the group byte of a first phrase goes
          {2, 1500, 3500, kFlagGroup, "A001.wav"},
          {3, 0, 800, normal | 13, "A002.wav"}}},
        {2, 2, "Chapter &quot;&lt;2&gt;&quot;", 3900, 0, -1, 4300,
         {{4, 100, 1000, 0, Sjis("音声01") + ".mp3"}, {5, 0, 3000, 0, "ABCDEFGH.mp3"}}},
        {3, 1, "Epilogue", 1250, 1, 20, 8200,
         {{6, 0, 500, normal | 20, "C1.vqf"}, {7, 500, 1000, kFlagGroup, "C1.vqf"}, {8, 0, 250, 0, "C2.vqf"}}},
    };
    ExpectRawProject(dir.Path(), expected);

    // The header: first, last and count of what was converted, the old values carried over.
    const RawProject raw = ReadRawProject(dir.Path());
    EXPECT_EQ(raw.firstSection, 1);
    EXPECT_EQ(raw.lastSection, 3);
    EXPECT_EQ(raw.sectionCount, 3u);
    // The largest page of the whole book: the sections have 13, none and 20.
    EXPECT_EQ(raw.maxPage, 20u);
    EXPECT_EQ(raw.lastAudio, 42u);
    EXPECT_EQ(raw.audioDir, kNoText);
    EXPECT_EQ(Le32(raw.ncc, 16), 20u);
    EXPECT_EQ(raw.ncc.substr(20, 16), std::string("OLDV") + std::string(12, '\0'));
    EXPECT_EQ(Le32(raw.ncc, 100), 0u);      // recording format: asked for on opening
    EXPECT_EQ(Le32(raw.ncc, 104), 64000u);  // bit rate
    EXPECT_EQ(Le32(raw.ncc, 148), 7u);
    // Title, author, source and publisher lie four bytes apart. The project sets no source, and
    // this must give a real, empty text. The language, in contrast, has no text at all and is
    // marked with kNoText.
    const std::pair<uint32_t, std::string> texts[] = {
        {kHdrTitle, Sjis("古い本 &amp; &lt;試験&gt;")}, {kHdrTitle + 4, "Tom&apos;s"},
        {kHdrTitle + 8, ""}, {kHdrTitle + 12, Sjis("点字出版")}};
    for (const auto& [offset, want] : texts) {
        std::string text;
        EXPECT_TRUE(raw.Text(Le32(raw.ncc, offset), &text));
        EXPECT_EQ(text, want) << offset;
    }
    EXPECT_EQ(Le32(raw.ncc, kHdrLanguage), kNoText);

    ExpectOpensAsBook(dir.Path(), expected);
    CIntermediateBook book;
    IMDBOOK_PRJ_INFO info;
    ASSERT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), &info), 1);
    EXPECT_EQ(std::string(info.strTitle), Sjis("古い本 &amp; &lt;試験&gt;"));
    EXPECT_EQ(book.CloseBook(), 0);

    // The old files are untouched and stay beside the new project.
    auto after = SnapshotDirectory(dir.Path());
    // Each erase must return 1, which proves that the file was there. What then remains must equal
    // the old files exactly, so a forgotten work file would fail the comparison that follows.
    for (const char* name : {"Ncc.imdn", "ImdPhrInfo.imph", "ImdTxtTabl.imtt"}) EXPECT_EQ(after.erase(name), 1u);
    EXPECT_EQ(after, oldFiles);
}

TEST(CConvertImdTest, PageWordsAndLevelsMapToTheBookModel)
{
    // One section of two phrases; the second phrase carries the word under test.
    struct Case {
        // The low byte of the page word selects the kind: 0 for no page, 1 for automatic, any
        // other value for a normal page. The byte above it marks a group start, and the upper 16
        // bits are ignored. The page number counts only if there is a page, and only with its low
        // 24 bits.
        const char* label;
        int level;
        uint32_t pageWord, pageNumber;
        int wantLevel;
        uint32_t wantFlags;
        int wantMaxPage;
    };
    // Two rows traced: 0x0102 has kind 2 and a group byte of 1, giving a normal page that also
    // starts a group. 0x01000005 loses its top byte and becomes page 5. Page number 0 is still a
    // page, so its section's highest page is 0 and not -1.
    const Case cases[] = {
        {"no page", 1, 0, 99, 1, 0, -1},
        {"automatic page", 2, 0x0001, 12, 2, kFlagNormal | kFlagAuto | 12, 12},
        {"page with a group", 3, 0x0102, 7, 3, kFlagGroup | kFlagNormal | 7, 7},
        {"any other kind is a normal page", 6, 0x00FE, 0x01000005, 6, kFlagNormal | 5, 5},
        {"page number 0", 1, 0x0002, 0, 1, kFlagNormal, 0},
        {"group only", 1, 0x0100, 3, 1, kFlagGroup, -1},
        {"high half alone is ignored", 1, 0xFFFF0000, 3, 1, 0, -1},
        {"level 0 becomes 1", 0, 0, 0, 1, 0, -1},
        {"level 9 becomes 6", 9, 0, 0, 6, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        TraceCapture quiet;
        OldProject old;
        old.sectionRecords = 1;
        OldSection section;
        section.slot = 1;
        section.level = c.level;
        section.phraseFile = "S";
        section.heading = "H";
        // The word is tested on the second phrase because the first phrase of a section loses its
        // group byte, which would hide the group cases.
        section.phrases = {{1, "a", 0, 100, 0, 0}, {2, "a", 100, 100, c.pageWord, c.pageNumber}};
        old.sections = {section};
        WriteOldProject(dir.Path(), old);
        ASSERT_TRUE(Convert(VrjPath(dir.Path(), old)).Succeeded());
        const std::vector<ExpectedSection> expected = {
            {1, c.wantLevel, "H", 200, (c.wantFlags & kFlagGroup) ? 1u : 0u, c.wantMaxPage, 0,
             {{1, 0, 100, 0, "a.wav"}, {2, 100, 200, c.wantFlags, "a.wav"}}}};
        ExpectRawProject(dir.Path(), expected);
        // The header has no -1 for a book without pages. It stores 0 there, while the section
        // keeps -1.
        EXPECT_EQ(ReadRawProject(dir.Path()).maxPage, static_cast<uint32_t>(std::max(c.wantMaxPage, 0)));
    }
}

TEST(CConvertImdTest, FieldsWithoutTerminatorAreCopiedWithinTheirSize)
{
    TempDir dir;
    TraceCapture quiet;
    OldProject old;
    old.text0 = "ABCDEFGH";  // runs into the bit rate
    // These are four bytes of the digit 1, with no zero among them. If the copy ran past the eight
    // bytes of text0, the digits would turn up in the new header, where zeros are expected.
    old.bitRate = 0x31313131;
    old.title = std::string(128, 'T');  // each runs into the next field
    old.author = std::string(128, 'A');
    // 126 single bytes and one double-byte character fill the 128 bytes exactly. Losing the last
    // byte would cut the character in half, so both a copy that is too short and one that is too
    // long are caught.
    old.source = std::string(126, 'S') + Sjis("本");
    old.publisher = std::string(128, 'P');  // runs into the bytes after the 560 read
    old.sectionRecords = 1;
    OldSection section;
    section.slot = 1;
    section.phraseFile = "PHRASES8";   // runs into the first phrase id
    section.heading = std::string(126, 'H') + Sjis("章");  // runs into the audio kind
    section.audioKind = 1;
    section.phrases = {{1, "AUDIO123", 0, 100, 0, 0}};  // runs into the start
    old.sections = {section};
    WriteOldProject(dir.Path(), old);
    std::string vrj = ReadFileBytes(VrjPath(dir.Path(), old));
    vrj += "XXXX";  // bytes behind the 560 that are read
    WriteFileBytes(VrjPath(dir.Path(), old), vrj);

    ASSERT_TRUE(Convert(VrjPath(dir.Path(), old)).Succeeded());
    ExpectRawProject(dir.Path(), {{1, 1, std::string(126, 'H') + Sjis("章"), 100, 0, -1, 0,
                                   {{1, 0, 100, 0, "AUDIO123.mp3"}}}});
    const RawProject raw = ReadRawProject(dir.Path());
    EXPECT_EQ(raw.ncc.substr(20, 16), std::string("ABCDEFGH") + std::string(8, '\0'));
    const std::pair<uint32_t, std::string> texts[] = {{kHdrTitle, std::string(128, 'T')},
                                                      {kHdrTitle + 4, std::string(128, 'A')},
                                                      {kHdrTitle + 8, std::string(126, 'S') + Sjis("本")},
                                                      {kHdrTitle + 12, std::string(128, 'P')}};
    for (const auto& [offset, want] : texts) {
        std::string text;
        EXPECT_TRUE(raw.Text(Le32(raw.ncc, offset), &text));
        EXPECT_EQ(text, want) << offset;
    }
}

TEST(CConvertImdTest, EmptyOldProjectGivesAnEmptyBook)
{
    TempDir dir;
    TraceCapture quiet;
    OldProject old;
    old.title = "Nothing yet";
    WriteOldProject(dir.Path(), old);
    // The converter is driven directly here because the Convert helper treats 0 and an error from
    // ConvertNextSection the same way. An open result of 0 is a success with nothing to convert,
    // and closing must still produce a complete project.
    CConvertImd converter;
    ASSERT_EQ(converter.OpenConvert(VrjPath(dir.Path(), old).c_str()), 0);
    EXPECT_EQ(converter.ConvertNextSection(), 0);
    EXPECT_EQ(converter.CloseConvert(), 0);
    const RawProject raw = ReadRawProject(dir.Path());
    EXPECT_EQ(raw.firstSection, 0);
    EXPECT_EQ(raw.lastSection, 0);
    EXPECT_EQ(raw.sectionCount, 0u);
    EXPECT_EQ(WalkRawProject(raw).Faults(), "");
    ExpectOpensAsBook(dir.Path(), {});
}

TEST(CConvertImdTest, OldSectionWithoutPhrasesBecomesAnEmptySectionTheBookStillCounts)
{
    // The empty section in the middle must not hide the one behind it from the totals.
    TempDir dir;
    TraceCapture quiet;
    OldProject old;
    old.sectionRecords = 3;
    for (int slot = 1; slot <= 3; ++slot) {
        OldSection section;
        section.slot = slot;
        section.level = 1;
        section.phraseFile = "S" + std::to_string(slot);
        section.heading = "H" + std::to_string(slot);
        // Section 2 stays empty, while the others get one phrase of 100 and 300. The different
        // lengths show which section a wrong total has left out.
        if (slot != 2) section.phrases = {{1, "a", 0, 100 * static_cast<uint32_t>(slot), 0, 0}};
        old.sections.push_back(section);
    }
    WriteOldProject(dir.Path(), old);
    ASSERT_TRUE(Convert(VrjPath(dir.Path(), old)).Succeeded());
    // The empty section adds nothing to the clock, so sections 2 and 3 both start at 100. It uses
    // up no phrase id either: the phrase of section 3 gets id 2.
    const std::vector<ExpectedSection> expected = {{1, 1, "H1", 100, 0, -1, 0, {{1, 0, 100, 0, "a.wav"}}},
                                                   {2, 1, "H2", 0, 0, -1, 100, {}},
                                                   {3, 1, "H3", 300, 0, -1, 100, {{2, 0, 300, 0, "a.wav"}}}};
    ExpectRawProject(dir.Path(), expected);
    ExpectOpensAsBook(dir.Path(), expected);
}

TEST(CConvertImdTest, DamagedOldProjectsFailAndLeaveNothingBehind)
{
    // Each case damages the three-section project; the conversion must end with an error
    // that the main program sees (fewer sections reported than the old count, or a failed close)
    // and leave the directory as it was. `reported` is how many sections were reported.
    struct Case {
        const char* label;
        std::function<void(const std::string& dir, const OldProject& old)> damage;
        int opened;
        int reported;
        const char* messageBox;  // UTF-8 text of the message box shown, "" for none
    };
    // One project serves all the cases, since the damage is done only to the files written from it
    // into a fresh directory. The lambdas hold references to its sections, so it must outlive the
    // table.
    const OldProject project = ThreeSectionProject();
    const OldSection& secA = project.sections[0];
    const OldSection& secB = project.sections[1];
    const OldSection& secC = project.sections[2];
    auto truncate = [](const std::string& path, size_t size) {
        WriteFileBytes(path, ReadFileBytes(path).substr(0, size));
    };
    // Offset 20 of the project file is the section count. OpenConvert reports this number, so the
    // cases that change it expect a different opened value.
    auto setCount = [](const std::string& dir, const OldProject& old, uint32_t count) {
        PatchLe32(VrjPath(dir, old), 20, count);
    };
    const Case cases[] = {
        {"section chain loops back", [&](auto& dir, auto& old) {
             // The count is raised to 5 so that it does not end the conversion after the third
             // section. Records 3, 1 and 4 are reported, and the link back to record 1 must then
             // be refused.
             setCount(dir, old, 5);
             PatchLe32(IscPath(dir, old), IscField(secC.slot, 8), static_cast<uint32_t>(secB.slot));
         }, 5, 3, ""},
        {"section chain runs on past its count", [&](auto& dir, auto& old) {
             // The link out of the last section is judged before that section is reported, so only
             // two get through although the third is intact itself.
             PatchLe32(IscPath(dir, old), IscField(secC.slot, 8), 5);  // a decoy record
         }, 3, 2, ""},
        {"section chain ends before its count", [&](auto& dir, auto& old) { setCount(dir, old, 4); }, 4, 3, ""},
        {"section link past the section file", [&](auto& dir, auto& old) {
             // The file has five records. The bad link leaves the second section, which is still
             // reported, and the error comes with the attempt to read the third.
             PatchLe32(IscPath(dir, old), IscField(secB.slot, 8), 9);
         }, 3, 2, ""},
        {"negative section link", [&](auto& dir, auto& old) {
             PatchLe32(IscPath(dir, old), IscField(secA.slot, 8), 0xFFFFFFFFu);
         }, 3, 1, ""},
        {"section file cut inside a record", [&](auto& dir, auto& old) {
             // Records 1 to 3 stay whole and record 4 keeps only its first 100 bytes. The sections
             // in records 3 and 1 convert, and the half record must not be taken for a section.
             truncate(IscPath(dir, old), IscField(secC.slot, 100));
         }, 3, 2, ""},
        {"section count beyond any chain", [&](auto& dir, auto& old) { setCount(dir, old, 0x80000000u); }, -1,
         0, ""},
        {"phrase chain loops back", [&](auto& dir, auto&) {
             // The third phrase links back to the first. A fault inside a phrase chain costs the
             // section it belongs to, so nothing is reported here, whereas the same kind of fault
             // in the second section leaves one reported.
             PatchLe32(IphPath(dir, secA), IphField(secA.phrases[2].slot, 8), static_cast<uint32_t>(secA.phrases[0].slot));
         }, 3, 0, ""},
        {"phrase link past the phrase file", [&](auto& dir, auto&) {
             PatchLe32(IphPath(dir, secB), IphField(secB.phrases[1].slot, 8), 50);
         }, 3, 1, ""},
        {"negative phrase link", [&](auto& dir, auto&) {
             PatchLe32(IphPath(dir, secC), IphField(secC.phrases[0].slot, 8), 0xFFFFFFFEu);
         }, 3, 2, ""},
        {"phrase file cut inside a record", [&](auto& dir, auto&) {
             truncate(IphPath(dir, secC), IphField(secC.phrases[1].slot, 20));
         }, 3, 2, ""},
        {"phrase file missing", [&](auto& dir, auto&) { std::filesystem::remove(IphPath(dir, secB)); }, 3, 1,
         "エラー: 古いフレーズファイルが開けない"},
        {"phrase file named outside the directory", [&](auto& dir, auto& old) {
             std::filesystem::create_directory(dir + "/sub");
             // A usable phrase file is really placed there. Opening it would work, so the case
             // passes only if the name itself is refused for leading out of the directory.
             WriteFileBytes(dir + "/sub/x.iph", ReadFileBytes(IphPath(dir, secA)));
             // The length is given because the text contains zero bytes: five characters and three
             // zeros fill the 8-byte field. Without it the string would end at the first zero and
             // part of the old name would remain.
             PatchBytes(IscPath(dir, old), IscField(secA.slot, 16), std::string("sub/x\0\0\0", 8));
         }, 3, 0, "エラー: 古いフレーズファイルが開けない"},
        {"audio named outside the directory", [&](auto& dir, auto&) {
             PatchBytes(IphPath(dir, secB), IphField(secB.phrases[0].slot, 12), std::string("../x\0\0\0\0", 8));
         }, 3, 1, ""},
        {"phrase ends past the clock", [&](auto& dir, auto&) {
             // Offset 20 is the phrase's start. With its length of 250 the end would wrap round 32
             // bits to 234, before the start, so the sum has to be checked for overflow.
             PatchLe32(IphPath(dir, secC), IphField(secC.phrases[2].slot, 20), 0xFFFFFFF0u);
         }, 3, 2, ""},
        {"project file shorter than its 560 bytes", [&](auto& dir, auto& old) {
             truncate(VrjPath(dir, old), 559);
         }, -1, 0, "エラー: 古いプロジェクトファイルが開けない"},
        {"section file missing", [&](auto& dir, auto& old) { std::filesystem::remove(IscPath(dir, old)); }, -1,
         0, "エラー: 古いセクションファイルが開けない"},
        {"a project already in the directory", [&](auto& dir, auto&) { WriteFixtureProject(dir, SimpleBook({2})); },
         -1, 0, "エラー: 新しいNCCファイルが開けない"},
        {"a phrase file of the project's name already there", [&](auto& dir, auto&) {
             // The file belongs to someone else as far as the converter is concerned. Cleaning up
             // after the failed open must delete only what the conversion created, and the
             // snapshot comparison shows whether this file survived.
             WriteFileBytes(dir + "/ImdPhrInfo.imph", "keep me");
         }, -1, 0, "エラー: 新フレーズファイルが開けない"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        WriteOldProject(dir.Path(), project);
        c.damage(dir.Path(), project);
        // Taken after the damage, so that the damaged state is what must be preserved, including
        // files that a case added or removed.
        const auto before = SnapshotDirectory(dir.Path());
        TraceCapture capture;
        const Outcome outcome = Convert(VrjPath(dir.Path(), project));
        EXPECT_EQ(outcome.opened, c.opened);
        EXPECT_EQ(outcome.converted, c.reported);
        EXPECT_FALSE(outcome.Succeeded());
        // After a failed open the helper never calls CloseConvert, and closed is still 0, so the
        // check would be wrong there.
        if (outcome.opened >= 0) {
            EXPECT_EQ(outcome.closed, -1);
        }
        const std::vector<std::string> boxes = capture.MessageBoxes();
        if (*c.messageBox) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0], Utf8ToCp932(c.messageBox));
        } else {
            EXPECT_TRUE(boxes.empty());
        }
        ExpectNothingLeftBehind(dir.Path(), before);
    }
}

TEST(CConvertImdTest, StoppingEarlyLeavesNoProject)
{
    TempDir dir;
    TraceCapture quiet;
    const OldProject old = ThreeSectionProject();
    WriteOldProject(dir.Path(), old);
    const auto before = SnapshotDirectory(dir.Path());
    {
        CConvertImd converter;
        ASSERT_EQ(converter.OpenConvert(VrjPath(dir.Path(), old).c_str()), 3);
        ASSERT_EQ(converter.ConvertNextSection(), 1);
        // The refused second open must not disturb the conversion in progress. The first close
        // then fails because only one of three sections was converted, and the second because
        // nothing is open any more.
        EXPECT_EQ(converter.OpenConvert(VrjPath(dir.Path(), old).c_str()), -1);  // already converting
        EXPECT_EQ(converter.CloseConvert(), -1);
        EXPECT_EQ(converter.CloseConvert(), -1);
    }
    ExpectNothingLeftBehind(dir.Path(), before);
    {
        CConvertImd abandoned;  // never closed: the destructor discards the work files
        // Opening again in the same directory also shows that the first attempt cleaned up, since
        // leftover files of the new project's names would make it fail.
        ASSERT_EQ(abandoned.OpenConvert(VrjPath(dir.Path(), old).c_str()), 3);
        ASSERT_EQ(abandoned.ConvertNextSection(), 1);
    }
    ExpectNothingLeftBehind(dir.Path(), before);
}

TEST(CConvertImdTest, FailedWritesLeaveNoProject)
{
    const OldProject old = ThreeSectionProject();
    // Each round lets one write fail, the first, then the second and so on, so that every write of
    // a conversion is hit once. The number of writes need not be known: the loop ends at the first
    // n that is larger.
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        TempDir dir;
        TraceCapture quiet;
        WriteOldProject(dir.Path(), old);
        const auto before = SnapshotDirectory(dir.Path());
        // Created after the old project is written, so that only the converter's writes are
        // counted and the setup cannot use up the failure.
        kelm::platform::FailNthWrite failure(n);
        const Outcome outcome = Convert(VrjPath(dir.Path(), old));
        // No write failed, so this round was an undisturbed conversion and has to succeed. It also
        // shows that the failures before it came from the injected error and not from the project.
        if (!failure.Fired()) {
            EXPECT_TRUE(outcome.Succeeded());
            EXPECT_EQ(WalkRawProject(dir.Path()).Faults(), "");
            break;
        }
        EXPECT_FALSE(outcome.Succeeded());
        ExpectNothingLeftBehind(dir.Path(), before);
        ASSERT_LT(n, 200) << "the conversion writes without end";
    }
}

}  // namespace
