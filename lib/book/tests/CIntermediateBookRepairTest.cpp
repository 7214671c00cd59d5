// The consistency pass of the project model, judged on the bytes on disk: damaged copies of
// one fixture project are repaired on opening into legal books that keep every phrase that
// can still be read, a read-only copy is only reported; the checks before building, the
// rebuild of the section chain, elapsed times and the size totals.
#include "lib/book/CIntermediateBook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "lib/book/tests/BookChecks.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/testing/TestSupport.h"

namespace {

using namespace kelm::book::testing;
using kelm::platform::TraceCapture;
using kelm::platform::Utf8ToCp932;
using kelm::testing::ReadFileBytes;
using kelm::testing::TempDir;
using kelm::testing::WriteFileBytes;

/// S1[2,3,4] S2[5,6] S3[7,8] with groups, pages of two kinds and copyright marks.
FixtureBook MarkedBook()
{
    FixtureBook book;
    FixtureSection s1{1, "H1", 0x2, {}};
    s1.phrases = {Phrase(0, 1000, "s1.wav"), Phrase(1000, 2000, "s1.wav", kFlagGroup),
                  Phrase(2000, 3000, "s1.wav", kFlagNormal | 1)};
    FixtureSection s2{2, "H2", 0x4 | 0x2, {}};
    s2.phrases = {Phrase(0, 1500, "s2.wav"), Phrase(1500, 2500, "s2.wav", kFlagFront)};
    s2.phrases[1].pageText = "i";
    FixtureSection s3{1, "H3", 0, {}};
    s3.phrases = {Phrase(0, 1000, "s3.wav", kFlagNormal | 2), Phrase(1000, 4000, "s3.wav", kFlagGroup)};
    book.sections = {s1, s2, s3};
    return book;
}

const char* const kWholeOrder = "S1[2,3,4] S2[5,6] S3[7,8]";

std::string PhraseFile(const std::string& dir)
{
    return ProjectFile(dir, "ImdPhrInfo.imph");
}

void PatchSection(const std::string& dir, int id, uint32_t field, uint32_t value)
{
    PatchLe32(NccPath(dir), SectionOffset(id) + field, value);
}

void PatchPhrase(const std::string& dir, int id, uint32_t field, uint32_t value)
{
    PatchLe32(PhraseFile(dir), PhraseOffset(id) + field, value);
}

/// The state a join of S1 and S2 leaves when its last writes never happened: S1 holds
/// phrases 2 to 6 and S2 is cleared (its phrase fields still name 5 and 6), but S1's next
/// link, S3's previous link and the header's count still name S2.
void InterruptedJoin(const std::string& dir)
{
    PatchPhrase(dir, 4, kPhrNext, 5);
    PatchPhrase(dir, 5, kPhrPrev, 4);
    PatchSection(dir, 1, kSecLast, 6);
    PatchSection(dir, 1, kSecCount, 5);
    PatchSection(dir, 1, kSecDuration, 5500);
    PatchSection(dir, 1, kSecCopyRight, 0x6);
    PatchSection(dir, 2, kSecOwn, 0);
    PatchSection(dir, 2, kSecPrev, 0);
    PatchSection(dir, 2, kSecNext, 0);
}

struct DamageCase {
    const char* name;
    std::function<void(const std::string&)> damage;
    const char* order;  // what the repaired book holds
    bool legal;         // CheckBookLegal of the repaired book
};

/// Damaged copies of MarkedBook and what their repair holds.
std::vector<DamageCase> DamageCases()
{
    return {
        {"header count and last left behind by a crash before the header write",
         [](const std::string& d) {
             PatchLe32(NccPath(d), kHdrLastSec, 2);
             PatchLe32(NccPath(d), kHdrSecCount, 2);
         },
         kWholeOrder, true},
        {"section's last and count left behind by a crash before the section write",
         [](const std::string& d) {
             PatchSection(d, 2, kSecLast, 5);
             PatchSection(d, 2, kSecCount, 1);
             PatchSection(d, 2, kSecDuration, 1500);
         },
         kWholeOrder, true},
        {"section chain loops back", [](const std::string& d) { PatchSection(d, 3, kSecNext, 1); }, kWholeOrder,
         true},
        {"phrase chain loops back with a huge count",
         [](const std::string& d) {
             PatchPhrase(d, 4, kPhrNext, 2);
             PatchSection(d, 1, kSecCount, 0xFFFFFFFFu);
         },
         kWholeOrder, true},
        {"next link cut, previous links whole", [](const std::string& d) { PatchPhrase(d, 3, kPhrNext, 0); },
         kWholeOrder, true},
        {"section next link outside the file", [](const std::string& d) { PatchSection(d, 1, kSecNext, 99); },
         kWholeOrder, true},
        {"negative phrase next link", [](const std::string& d) { PatchPhrase(d, 5, kPhrNext, 0xFFFFFFF9u); },
         kWholeOrder, true},
        {"section next link skipping a section", [](const std::string& d) { PatchSection(d, 1, kSecNext, 3); },
         kWholeOrder, true},
        {"phrase next link skipping a phrase", [](const std::string& d) { PatchPhrase(d, 2, kPhrNext, 4); },
         kWholeOrder, true},
        {"previous link into another section's chain", [](const std::string& d) { PatchPhrase(d, 6, kPhrPrev, 2); },
         kWholeOrder, true},
        {"header's first section outside the file", [](const std::string& d) { PatchLe32(NccPath(d), kHdrFirstSec, 99); },
         kWholeOrder, true},
        {"next link to the record of a section a join deleted", InterruptedJoin, "S1[2,3,4,5,6] S3[7,8]", true},
        {"deleted phrase still linked from its section",
         [](const std::string& d) {
             for (uint32_t field : {kPhrOwn, kPhrPrev, kPhrNext}) PatchPhrase(d, 6, field, 0);
         },
         "S1[2,3,4] S2[5] S3[7,8]", true},
        {"phrase file cut inside its last record",
         [](const std::string& d) { std::filesystem::resize_file(PhraseFile(d), PhraseOffset(8) + 20); },
         "S1[2,3,4] S2[5,6] S3[7]", true},
        {"Ncc.imdn ends inside a section record being appended",
         [](const std::string& d) { WriteFileBytes(NccPath(d), ReadFileBytes(NccPath(d)) + std::string(30, '\x07')); },
         kWholeOrder, true},
        {"wrong duration, group count and highest page",
         [](const std::string& d) {
             PatchSection(d, 1, kSecDuration, 1);
             PatchSection(d, 1, kSecGroups, 5);
             PatchSection(d, 3, kSecMaxPage, 0xFFFFFFFFu);
         },
         kWholeOrder, true},
        {"phrase ending before it starts", [](const std::string& d) { PatchPhrase(d, 3, kPhrStart, 5000); },
         kWholeOrder, true},
        {"phrase ending before it starts, far behind the end of the one before",
         [](const std::string& d) {
             PatchPhrase(d, 3, kPhrStart, 9000000);
             PatchPhrase(d, 3, kPhrEnd, 6400000);
         },
         kWholeOrder, true},
        // The section's last names the too long phrase, so the repair ends the chain there:
        // its times must not be taken from the next phrase, which starts past the limit and
        // which the repair unlinks (the next opening would cut them again).
        {"phrase too long before a next phrase the repair unlinks",
         [](const std::string& d) {
             PatchSection(d, 2, kSecLast, 5);
             PatchSection(d, 2, kSecCount, 1);
             PatchPhrase(d, 5, kPhrEnd, 6000000);
             PatchPhrase(d, 6, kPhrStart, 5900000);
             PatchPhrase(d, 6, kPhrEnd, 5900500);
         },
         "S1[2,3,4] S2[5,6] S3[7,8]", true},
        {"group start on a section's first phrase",
         [](const std::string& d) { PatchPhrase(d, 5, kPhrFlags, kFlagGroup); }, kWholeOrder, true},
        {"emptied middle section and a stale header count",
         [](const std::string& d) {
             for (uint32_t field : {kSecFirst, kSecLast, kSecCount, kSecDuration}) PatchSection(d, 2, field, 0);
             PatchSection(d, 2, kSecMaxPage, 0xFFFFFFFFu);
             PatchLe32(NccPath(d), kHdrSecCount, 2);
         },
         "S1[2,3,4] S2[] S3[7,8]", false},
    };
}

TEST(CIntermediateBookRepairTest, DamagedProjectsAreRepairedWhenEditableAndOnlyReportedWhenReadOnly)
{
    for (const DamageCase& c : DamageCases()) {
        SCOPED_TRACE(c.name);
        TraceCapture capture;

        TempDir editable;
        WriteFixtureProject(editable.Path(), MarkedBook());
        c.damage(editable.Path());
        CIntermediateBook book;
        ASSERT_EQ(book.ImdParseNcc(NccPath(editable.Path()).c_str(), 0), 0);
        ExpectWalk(editable.Path(), book, c.order);
        EXPECT_EQ(book.CheckBookLegal(), c.legal ? 1 : 0);
        const IMDBOOK_ITEM_INFO repairedTotals = *book.GetItemInfo();
        ASSERT_EQ(book.EndParseNcc(), 0);
        // A repaired book is sound: opening it again writes nothing.
        const auto repaired = SnapshotDirectory(editable.Path());
        ASSERT_EQ(book.ImdParseNcc(NccPath(editable.Path()).c_str(), 0), 0);
        ASSERT_EQ(book.EndParseNcc(), 0);
        EXPECT_EQ(SnapshotDirectory(editable.Path()), repaired);

        TempDir readOnly;
        WriteFixtureProject(readOnly.Path(), MarkedBook());
        c.damage(readOnly.Path());
        const auto damaged = SnapshotDirectory(readOnly.Path());
        CIntermediateBook reader;
        ASSERT_EQ(reader.ImdParseNcc(NccPath(readOnly.Path()).c_str(), 1), 0);
        EXPECT_EQ(reader.CheckBookLegal(), 0);
        // Counted as the repair would leave it, but not a byte written.
        EXPECT_EQ(reader.GetItemInfo()->dwPhrases, repairedTotals.dwPhrases);
        EXPECT_EQ(reader.GetItemInfo()->dwTotalTime, repairedTotals.dwTotalTime);
        EXPECT_EQ(reader.GetItemInfo()->dwGroupStarts, repairedTotals.dwGroupStarts);
        ASSERT_EQ(reader.EndParseNcc(), 0);
        EXPECT_EQ(SnapshotDirectory(readOnly.Path()), damaged);
        EXPECT_TRUE(capture.MessageBoxes().empty());
    }
}

/// The book as its navigation walks it, "S1[2,3] S2[]": forward from the head, or backward
/// from the end (put back in book order). "no end" when the walk does not reach the other
/// end within bound steps, "failed" when a step fails.
std::string NavigationOrder(CIntermediateBook& book, bool forward, int bound)
{
    std::vector<std::pair<int, int>> positions;  // section id, phrase id (0: the section)
    if ((forward ? book.JumpToHead() : book.JumpToTail()) != 0) return "failed";
    for (int steps = 0;; ++steps) {
        if (steps == bound) return "no end";
        CPhraseInfo info;
        if ((forward ? book.GetNextPhrase(&info) : book.GetPrevPhrase(&info)) != 0) return "failed";
        if (info.m_dwFlags & (forward ? PHRINFO_TAIL : PHRINFO_HEAD)) break;
        if (info.m_dwFlags & PHRINFO_SECTION) positions.emplace_back(static_cast<int>(info.m_dwSectionNo), 0);
        if (info.m_dwFlags & PHRINFO_AUDIO)
            positions.emplace_back(static_cast<int>(info.m_dwSectionNo), static_cast<int>(info.m_dwPhraseNo));
    }
    if (!forward) std::reverse(positions.begin(), positions.end());
    std::string order;
    for (const auto& [section, phrase] : positions) {
        if (phrase == 0) {
            if (!order.empty()) order += "] ";
            order += "S" + std::to_string(section) + "[";
        } else {
            order += (order.back() == '[' ? "" : ",") + std::to_string(phrase);
        }
    }
    return order.empty() ? order : order + "]";
}

TEST(CIntermediateBookRepairTest, AReadOnlyDamagedBookIsWalkedAsItsRepairWouldLeaveIt)
{
    // A read-only open cannot write the repair; its walks still end, mirror each other and
    // count the sections the repair would keep, and the files stay as they are.
    for (const DamageCase& c : DamageCases()) {
        SCOPED_TRACE(c.name);
        TraceCapture quiet;
        TempDir dir;
        WriteFixtureProject(dir.Path(), MarkedBook());
        c.damage(dir.Path());
        const auto damaged = SnapshotDirectory(dir.Path());
        CIntermediateBook reader;
        ASSERT_EQ(reader.ImdParseNcc(NccPath(dir.Path()).c_str(), 1), 0);
        EXPECT_EQ(NavigationOrder(reader, true, 100), c.order);
        EXPECT_EQ(NavigationOrder(reader, false, 100), c.order);
        DWORD current = 0;
        DWORD count = 0;
        ASSERT_EQ(reader.GetHeadingInfo(&current, &count), 0);
        EXPECT_EQ(count, static_cast<DWORD>(std::count(c.order, c.order + std::strlen(c.order), 'S')));
        EXPECT_EQ(reader.CheckBookLegal(), 0);
        ASSERT_EQ(reader.EndParseNcc(), 0);
        EXPECT_EQ(SnapshotDirectory(dir.Path()), damaged);
    }
}

TEST(CIntermediateBookRepairTest, AChainThatCannotBeReadAtAllIsLeftForTheRebuild)
{
    // Every link into the section chain is broken: writing an empty book would hide all
    // sections for good. Nothing is written; the rebuild takes them back.
    TempDir dir;
    TraceCapture quiet;
    WriteFixtureProject(dir.Path(), MarkedBook());
    PatchLe32(NccPath(dir.Path()), kHdrFirstSec, 99);
    PatchLe32(NccPath(dir.Path()), kHdrLastSec, 98);
    const auto damaged = SnapshotDirectory(dir.Path());
    CIntermediateBook book;
    ASSERT_EQ(book.ImdParseNcc(NccPath(dir.Path()).c_str(), 0), 0);
    EXPECT_EQ(SnapshotDirectory(dir.Path()), damaged);
    EXPECT_EQ(book.GetItemInfo()->dwPhrases, 0u);
    EXPECT_EQ(book.CheckBookLegal(), 0);
    EXPECT_EQ(book.RestructSection(), 1);
    ExpectWalk(dir.Path(), book, kWholeOrder);
    EXPECT_EQ(book.CheckBookLegal(), 1);
}

TEST(CIntermediateBookRepairTest, RestructSectionLeavesDeletedSectionsDeleted)
{
    // After an interrupted join, S2's record is deleted but still names phrases 5 and 6,
    // which S1 owns now. The rebuild takes every live record in file order and no more.
    TempDir dir;
    TraceCapture quiet;
    WriteFixtureProject(dir.Path(), MarkedBook());
    CIntermediateBook book;
    ASSERT_EQ(book.ImdParseNcc(NccPath(dir.Path()).c_str(), 0), 0);
    InterruptedJoin(dir.Path());   // while open: the opening pass would have repaired it
    PatchSection(dir.Path(), 1, kSecNext, 3);
    PatchSection(dir.Path(), 3, kSecPrev, 1);
    PatchLe32(NccPath(dir.Path()), kHdrSecCount, 2);
    PatchLe32(NccPath(dir.Path()), kHdrFirstSec, 3);  // and the header lost the first
    EXPECT_EQ(book.RestructSection(), 1);
    ExpectWalk(dir.Path(), book, "S1[2,3,4,5,6] S3[7,8]");
    const RawProject raw = ReadRawProject(dir.Path());
    EXPECT_EQ(raw.sections[1].own, 0);
    EXPECT_EQ(book.CheckBookLegal(), 1);
    ASSERT_EQ(book.EndParseNcc(), 0);

    CIntermediateBook reader;
    ASSERT_EQ(reader.ImdParseNcc(NccPath(dir.Path()).c_str(), 1), 0);
    EXPECT_EQ(reader.RestructSection(), -1);
    EXPECT_EQ(reader.GetImdLastError(), IMDERR_READ_ONLY);
}

TEST(CIntermediateBookRepairTest, CheckBookLegalTable)
{
    struct Case {
        const char* name;
        FixtureBook book;
        std::function<void(const std::string&)> damage;
        int legal;
    };
    const auto none = [](const std::string&) {};
    FixtureBook empty;
    const Case cases[] = {
        {"sound book", MarkedBook(), none, 1},
        {"book without sections", empty, none, 1},
        {"empty section", SimpleBook({1, 0, 1}), none, 0},
        {"section duration patched", MarkedBook(), [](const std::string& d) { PatchSection(d, 2, kSecDuration, 7); },
         0},
        {"audio name outside the text table", MarkedBook(),
         [](const std::string& d) { PatchPhrase(d, 7, kPhrAudio, 1u << 20); }, 0},
        {"phrase longer than allowed", MarkedBook(),
         [](const std::string& d) { PatchPhrase(d, 8, kPhrEnd, 4801000 + 1000); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TraceCapture quiet;
        WriteFixtureProject(dir.Path(), c.book);
        CIntermediateBook book;
        ASSERT_EQ(book.ImdParseNcc(NccPath(dir.Path()).c_str(), 0), 0);
        c.damage(dir.Path());  // while open: the check must see it
        const auto before = SnapshotDirectory(dir.Path());
        EXPECT_EQ(book.CheckBookLegal(), c.legal);
        EXPECT_EQ(SnapshotDirectory(dir.Path()), before);
    }
    CIntermediateBook closed;
    EXPECT_EQ(closed.CheckBookLegal(), 0);
    EXPECT_EQ(closed.GetImdLastError(), IMDERR_NOT_OPEN);
}

TEST(CIntermediateBookRepairTest, CheckSectionLevelTable)
{
    struct Case {
        std::vector<int> levels;
        int result;
        int badSectionId;  // -1: left alone
    };
    const Case cases[] = {
        {{1, 2, 3, 1, 2}, 1, -1}, {{1, 3}, 0, 2},          {{2, 3}, 0, 1},       {{1, 2, 4}, 0, 3},
        {{1, 2, 3, 6}, 0, 4},     {{1, 2, 3, 4, 5, 6, 1}, 1, -1}, {{}, 1, -1}, {{1, 1, 0}, 1, -1},
    };
    for (const Case& c : cases) {
        std::string name;
        for (int level : c.levels) name += std::to_string(level) + " ";
        SCOPED_TRACE("levels " + name);
        TempDir dir;
        TraceCapture quiet;
        FixtureBook fixture;
        for (int level : c.levels) fixture.sections.push_back(FixtureSection{level, "", 0, {Phrase(0, 10)}});
        WriteFixtureProject(dir.Path(), fixture);
        CIntermediateBook book;
        ASSERT_EQ(book.ImdParseNcc(NccPath(dir.Path()).c_str(), 1), 0);
        int bad = -1;
        EXPECT_EQ(book.CheckSectionLevel(&bad), c.result);
        EXPECT_EQ(bad, c.badSectionId);
    }

    TempDir dir;
    TraceCapture quiet;
    WriteFixtureProject(dir.Path(), MarkedBook());
    CIntermediateBook book;
    int bad = -1;
    EXPECT_EQ(book.CheckSectionLevel(&bad), -1);  // closed
    ASSERT_EQ(book.ImdParseNcc(NccPath(dir.Path()).c_str(), 1), 0);
    PatchSection(dir.Path(), 1, kSecOwn, 0);  // the first section is deleted under it
    EXPECT_EQ(book.CheckSectionLevel(&bad), -1);
    EXPECT_EQ(bad, -1);
}

TEST(CIntermediateBookRepairTest, SizesAndTotalsAreTheSumsOverTheFixture)
{
    TempDir dir;
    TraceCapture quiet;
    const FixtureBook fixture = MarkedBook();
    WriteFixtureProject(dir.Path(), fixture);
    CIntermediateBook book;
    ASSERT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 1);

    // Copyright classes: none, 0x2, 0x4 (0x6 counts in its highest class), 0x8.
    DWORD expectedCount[4] = {};
    DWORD expectedTime[4] = {};
    uint32_t phrases = 0, time = 0;
    for (const FixtureSection& section : fixture.sections) {
        const int cls = (section.copyRight & 0x8) ? 3 : (section.copyRight & 0x4) ? 2 : (section.copyRight & 0x2) ? 1 : 0;
        ++expectedCount[cls];
        for (const FixturePhrase& phrase : section.phrases) {
            expectedTime[cls] += phrase.end - phrase.start;
            time += phrase.end - phrase.start;
            ++phrases;
        }
    }
    DWORD count[4] = {9, 9, 9, 9};
    DWORD times[4] = {9, 9, 9, 9};
    ASSERT_EQ(book.GetCopyRightCount(&count[0], &count[1], &count[2], &count[3]), 0);
    ASSERT_EQ(book.GetCopyRightTime(&times[0], &times[1], &times[2], &times[3]), 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(count[i], expectedCount[i]) << i;
        EXPECT_EQ(times[i], expectedTime[i]) << i;
    }
    const IMDBOOK_ITEM_INFO& items = *book.GetItemInfo();
    EXPECT_EQ(items.dwPhrases, phrases);
    EXPECT_EQ(items.dwTotalTime, time);
    EXPECT_EQ(items.dwGroupStarts, 2u);
    EXPECT_EQ(items.dwNormalPages, 2u);
    EXPECT_EQ(items.dwFrontPages, 1u);
    EXPECT_EQ(book.GetProjectData()->dwMaxPage, 2u);

    uint64_t files = 0;
    for (const char* name : {"Ncc.imdn", "ImdPhrInfo.imph", "ImdTxtTabl.imtt"})
        files += std::filesystem::file_size(ProjectFile(dir.Path(), name));
    DWORD nccSize = 0;
    ASSERT_EQ(book.GetBookNccSize(&nccSize), 1);
    EXPECT_EQ(nccSize, files);

    // The audio total is kept in two words; an addition carries into the high one.
    ASSERT_EQ(book.AddAudioSize(0xFFFFFFF0u, 0), 1);
    ASSERT_EQ(book.AddAudioSize(0x20, 1), 1);
    DWORD low = 0, high = 0;
    ASSERT_EQ(book.GetTotalAudioSize(&low, &high), 1);
    EXPECT_EQ(low, 0x10u);
    EXPECT_EQ(high, 2u);
    const RawProject raw = ReadRawProject(dir.Path());
    EXPECT_EQ(Le32(raw.ncc, kHdrAudioSizeLow), 0x10u);
    EXPECT_EQ(Le32(raw.ncc, kHdrAudioSizeHigh), 2u);
    ASSERT_EQ(book.GetTotalBookSize(&low, &high), 1);
    const uint64_t total = (uint64_t{2} << 32 | 0x10) + files;
    EXPECT_EQ(low, static_cast<DWORD>(total));
    EXPECT_EQ(high, static_cast<DWORD>(total >> 32));
    ASSERT_EQ(book.AddAudioSize(0xFFFFFFFFu, 0xFFFFFFFFu), 1);  // saturates
    ASSERT_EQ(book.GetTotalAudioSize(&low, &high), 1);
    EXPECT_EQ(low, 0xFFFFFFFFu);
    EXPECT_EQ(high, 0xFFFFFFFFu);
    ASSERT_EQ(book.CloseBook(), 0);

    ASSERT_EQ(book.ImdParseNcc(NccPath(dir.Path()).c_str(), 1), 0);
    EXPECT_EQ(book.AddAudioSize(1, 0), 0);
    EXPECT_EQ(book.GetImdLastError(), IMDERR_READ_ONLY);
    ASSERT_EQ(book.EndParseNcc(), 0);
    EXPECT_EQ(book.GetTotalBookSize(&low, &high), 0);
    EXPECT_EQ(book.GetBookNccSize(&nccSize), 0);
    EXPECT_EQ(book.GetCopyRightCount(nullptr, nullptr, nullptr, nullptr), -1);
}

TEST(CIntermediateBookRepairTest, ElapsedTimesAreWrittenOnlyWhenASectionWriteMadeThemStale)
{
    TempDir dir;
    TraceCapture quiet;
    WriteFixtureProject(dir.Path(), MarkedBook());
    CIntermediateBook book;
    ASSERT_EQ(book.ImdParseNcc(NccPath(dir.Path()).c_str(), 0), 0);
    PatchSection(dir.Path(), 1, kSecElapsed, 77);  // stale from an earlier edit
    ASSERT_EQ(book.ModifyEllapsedMills(), 0);
    RawProject raw = ReadRawProject(dir.Path());
    EXPECT_EQ(raw.sections[0].elapsed, 0u);
    EXPECT_EQ(raw.sections[1].elapsed, 3000u);
    EXPECT_EQ(raw.sections[2].elapsed, 5500u);
    // Current now: a second call writes nothing, a section write makes them stale again.
    PatchSection(dir.Path(), 3, kSecElapsed, 1);
    ASSERT_EQ(book.ModifyEllapsedMills(), 0);
    EXPECT_EQ(ReadRawProject(dir.Path()).sections[2].elapsed, 1u);
    ASSERT_EQ(book.SetLevelVal(2, 3), 0);
    ASSERT_EQ(book.ModifyEllapsedMills(), 0);
    EXPECT_EQ(ReadRawProject(dir.Path()).sections[2].elapsed, 5500u);
}

/// The names of the regular files and links of dir, without the folders.
std::set<std::string> FileNames(const std::string& dir)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (!entry.is_directory()) names.insert(entry.path().filename().string());
    return names;
}

TEST(CIntermediateBookRepairTest, CleanUpDeletesExactlyTheProjectsOwnAudioFilesNoPhraseNames)
{
    TempDir dir;
    TraceCapture quiet;
    // Referenced: names with "&", a space, a double-byte character whose trail byte is
    // "\", a name spelt with ".\", one in another case than on disk, and a link.
    FixtureBook fixture;
    FixtureSection section{1, "H", 0, {}};
    const std::pair<std::string, std::string> referenced[] = {
        {"a&b.wav", "a&b.wav"},   {"x y.wav", "x y.wav"},     {Utf8ToCp932("表.wav"), "表.wav"},
        {".\\dot.wav", "dot.wav"}, {"Upper.wav", "upper.wav"}, {"link.wav", "link.wav"}};
    for (const auto& [stored, onDisk] : referenced) section.phrases.push_back(Phrase(0, 100, stored));
    section.phrases.push_back(Phrase(100, 200, "a&b.wav"));  // a file shared by two phrases
    fixture.sections = {section};
    fixture.lastAudio = 12;
    WriteFixtureProject(dir.Path(), fixture);
    uint64_t referencedBytes = 0;
    for (const auto& [stored, onDisk] : referenced) {
        if (onDisk == "link.wav") continue;
        const std::string bytes(100 + onDisk.size(), 'r');
        WriteFileBytes(dir.File(onDisk), bytes);
        referencedBytes += bytes.size();
    }
    WriteFileBytes(dir.File("take.wav"), std::string(1000, 't'));
    referencedBytes += 1000;
    std::filesystem::create_symlink("take.wav", dir.File("link.wav"));
    // Unreferenced: names the project hands out (its last audio number is 12) go, any
    // other file stays, whatever it is.
    const char* const projectNames[] = {"a000001.wav", "A000002.MP3", "a000003", "a000012.tvq", "a000004.wav"};
    const char* const otherNames[] = {"old.wav",     "Temp.wav",    "notes.txt",  "a&b.wav.bak", "x.imx",
                                      "OTHER.IMDN",  "a00005.wav",  "a000013.wav", "a000000.wav", "a000006.wav.bak",
                                      "a000007.",    "b000008.wav", "a0000x9.wav", "a000010.w v"};
    for (const char* name : projectNames) WriteFileBytes(dir.File(name), "u");
    for (const char* name : otherNames) WriteFileBytes(dir.File(name), "u");
    SetFileAttributesA(dir.File("a000004.wav").c_str(), FILE_ATTRIBUTE_READONLY);
    std::filesystem::create_directory(dir.File("sub"));
    WriteFileBytes(dir.File("sub/a000005.wav"), "kept: not in the audio directory itself");

    std::set<std::string> expected = FileNames(dir.Path());
    for (const char* name : projectNames) expected.erase(name);

    CIntermediateBook book;
    ASSERT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 1);
    ASSERT_EQ(book.SetNextUndo(0, 0), 1);
    int deleted = -1;
    ASSERT_EQ(book.CleanUpBookAudio(&deleted), 0);
    EXPECT_EQ(deleted, 5);
    EXPECT_EQ(FileNames(dir.Path()), expected);
    EXPECT_TRUE(std::filesystem::exists(dir.File("sub/a000005.wav")));
    EXPECT_EQ(book.GetCurUndoSize(), 0u);  // an undo step could name deleted audio
    DWORD low = 0, high = 0;
    ASSERT_EQ(book.GetTotalAudioSize(&low, &high), 1);
    EXPECT_EQ(low, referencedBytes);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(Le32(ReadRawProject(dir.Path()).ncc, kHdrAudioSizeLow), referencedBytes);
    ASSERT_EQ(book.CleanUpBookAudio(&deleted), 0);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(FileNames(dir.Path()), expected);
}

TEST(CIntermediateBookRepairTest, CleanUpDeletesNothingUnlessEveryPhraseCanBeRead)
{
    struct Case {
        const char* name;
        std::function<void(const std::string&)> damage;  // while open
        int readOnly;
        int error;
    };
    const Case cases[] = {
        {"read-only book", [](const std::string&) {}, 1, IMDERR_READ_ONLY},
        {"looping phrase chain", [](const std::string& d) { PatchPhrase(d, 4, kPhrNext, 2); }, 0,
         IMDERR_DELETED_PHRASE},
        {"audio name outside the text table", [](const std::string& d) { PatchPhrase(d, 6, kPhrAudio, 1u << 20); }, 0,
         IMDERR_READ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TraceCapture quiet;
        // Audio names the project hands out, so that each file could go.
        FixtureBook fixture = MarkedBook();
        for (FixtureSection& section : fixture.sections)
            for (FixturePhrase& phrase : section.phrases) phrase.audio = "a00000" + phrase.audio.substr(1);
        fixture.lastAudio = 4;
        WriteFixtureProject(dir.Path(), fixture);
        for (const char* name : {"a000001.wav", "a000002.wav", "a000003.wav", "a000004.wav"})
            WriteFileBytes(dir.File(name), "a");
        CIntermediateBook book;
        ASSERT_EQ(book.ImdParseNcc(NccPath(dir.Path()).c_str(), c.readOnly), 0);
        c.damage(dir.Path());
        const auto before = SnapshotDirectory(dir.Path());
        int deleted = -1;
        EXPECT_EQ(book.CleanUpBookAudio(&deleted), -1);
        EXPECT_EQ(book.GetImdLastError(), c.error);
        EXPECT_EQ(deleted, 0);
        EXPECT_EQ(SnapshotDirectory(dir.Path()), before);
    }
}

}  // namespace
