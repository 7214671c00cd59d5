// Damaged dictionaries: files cut at every block edge, seeded flipped bytes and compressed
// blocks that cannot be expanded. Every read stays inside the image (the sanitizer build
// judges), what is left is still found, and the check names the damage.
#include "speech/textanalysis/DictImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "speech/textanalysis/tests/DictTestSupport.h"

namespace kelm::speech {
namespace {

using dicttest::AllLines;
using dicttest::BuildImage;
using dicttest::LoadDict;
using dicttest::Words;

struct Subject {
    std::string name;
    DictKind kind;
    std::vector<BYTE> bytes;
};

std::vector<Subject> Subjects()
{
    std::vector<Subject> subjects = {
        {"fixture/VC1.DIC", DictKind::Basic, LoadDict("fixture/VC1.DIC")},
        {"fixture-compressed/VC1.DIC", DictKind::Basic, LoadDict("fixture-compressed/VC1.DIC")},
        {"fixture/KIGOU.DIC", DictKind::User, LoadDict("fixture/KIGOU.DIC")},
        {"edge/EQUALKEYS.DIC", DictKind::Basic, LoadDict("edge/EQUALKEYS.DIC")},
    };
    DictImage equalKeys(subjects.back().bytes, DictKind::Basic);
    subjects.push_back({"EQUALKEYS compressed", DictKind::Basic, BuildImage(DictKind::Basic, true, AllLines(equalKeys))});
    return subjects;
}

// Runs every read the image offers over the words, bounded so that no damage can make it
// loop; the image's bytes are an exact-size copy, so a read past them is a sanitizer fault.
void ReadEverything(DictImage& image, const Words& words)
{
    for (const auto& [headword, entry] : words) {
        (void)image.Lookup(headword);
        (void)image.NextHeadword(headword);
        (void)image.PreviousHeadword(headword + "\xFF");
    }
    std::optional<std::string> at = std::string();
    for (size_t steps = 0; at && steps <= words.size() + 2; ++steps) at = image.NextHeadword(*at);
    for (int block = -1; block <= static_cast<int>(image.KeyCount()) + 1; ++block) (void)image.FirstHeadwordOfBlock(block);
    for (DWORD block = 0; block < image.KeyCount(); ++block) (void)image.BlockLines(block);
}

bool Names(const std::vector<std::string>& faults, const std::string& part)
{
    for (const std::string& fault : faults) {
        if (fault.find(part) != std::string::npos) return true;
    }
    return false;
}

TEST(DictDamageTest, FilesCutAtEveryBlockEdgeKeepWhatIsLeftAndNameTheCut)
{
    for (const Subject& subject : Subjects()) {
        SCOPED_TRACE(subject.name);
        DictImage whole(subject.bytes, subject.kind);
        const Words words = AllLines(whole);
        const size_t header = HeaderBytes(subject.kind);
        std::set<size_t> cuts = {0, 1, header - 1, header, header + 1};
        for (size_t edge = header + kDictBlockBytes; edge <= subject.bytes.size(); edge += kDictBlockBytes)
            cuts.insert({edge - 1, edge, edge + 1});
        for (const size_t size : cuts) {
            if (size >= subject.bytes.size()) continue;
            SCOPED_TRACE(size);
            const std::vector<BYTE> cut(subject.bytes.begin(), subject.bytes.begin() + static_cast<long>(size));
            DictImage image(cut, subject.kind);
            ReadEverything(image, words);
            const std::vector<std::string> faults = image.Check();
            if (size < header + kDictBlockBytes) {
                EXPECT_TRUE(Names(faults, "shorter than its header and one block"));
                continue;
            }
            const size_t blocksLeft = (size - header) / kDictBlockBytes;
            EXPECT_EQ(image.KeyCount(), blocksLeft);
            EXPECT_TRUE(Names(faults, (size - header) % kDictBlockBytes ? "ends in a partial block" : "the file holds"));
            // Every word of the blocks left is still found.
            for (DWORD block = 0; block < blocksLeft; ++block) {
                const auto lines = whole.BlockLines(block);
                for (DictLine line = ReadDictLine(*lines, 0); line.IsLine(); line = ReadDictLine(*lines, line.end)) {
                    const std::optional<DictHit> hit = image.Lookup(line.Headword(*lines));
                    ASSERT_TRUE(hit) << line.Headword(*lines);
                    EXPECT_EQ(hit->entry, line.Entry(*lines));
                }
            }
        }
    }
}

// The bytes that carry the structure: the index and its end mark, the header's last byte,
// and in each block the spaces, prefix marks and the zero that ends the lines. (A flipped
// line feed may join two lines into one that keeps every rule: it is read, not named.)
std::set<size_t> StructureBytes(const Subject& subject)
{
    DictImage image(subject.bytes, subject.kind);
    const size_t header = HeaderBytes(subject.kind);
    std::set<size_t> positions;
    for (size_t i = 0; i < (image.KeyCount() + 1) * kDictKeyBytes; ++i) positions.insert(i);
    positions.insert(header - 1);
    for (size_t block = 0; block < image.KeyCount(); ++block) {
        const size_t start = header + block * kDictBlockBytes;
        size_t at = start;
        for (; subject.bytes[at] != 0; ++at) {
            const BYTE b = subject.bytes[at];
            if (b == ' ' || (image.IsCompressed() && b == kPrefixMark)) positions.insert(at);
        }
        positions.insert(at);
    }
    return positions;
}

TEST(DictDamageTest, SeededFlippedBytesStayInsideAndBrokenStructureIsNamed)
{
    std::mt19937 random(77001);
    for (const Subject& subject : Subjects()) {
        SCOPED_TRACE(subject.name);
        DictImage whole(subject.bytes, subject.kind);
        const Words words = AllLines(whole);
        const std::set<size_t> structure = StructureBytes(subject);
        int structural = 0;
        for (int round = 0; round < 600; ++round) {
            std::vector<BYTE> damaged = subject.bytes;
            // Half the flips hit the structure, half fall anywhere.
            size_t at = random() % damaged.size();
            if (round % 2 == 0) at = *std::next(structure.begin(), static_cast<long>(random() % structure.size()));
            damaged[at] ^= static_cast<BYTE>(1 + random() % 255);
            SCOPED_TRACE(::testing::Message() << "byte " << at << " now " << static_cast<int>(damaged[at]));
            DictImage image(damaged, subject.kind);
            ReadEverything(image, words);
            const std::vector<std::string> faults = image.Check();
            if (structure.count(at)) {
                ++structural;
                EXPECT_FALSE(faults.empty());
            }
        }
        EXPECT_GT(structural, 250);
    }
}

// The first two lines of every block of a plain image change places (the block's bytes
// stay where they are): the lines are out of order.
std::vector<BYTE> FirstTwoLinesSwapped(const Subject& subject)
{
    std::vector<BYTE> bytes = subject.bytes;
    DictImage image(subject.bytes, subject.kind);
    for (DWORD block = 0; block < image.KeyCount(); ++block) {
        const auto lines = image.BlockLines(block);
        if (!lines) continue;
        const DictLine first = ReadDictLine(*lines, 0);
        const DictLine second = ReadDictLine(*lines, first.end);
        if (!second.IsLine()) continue;
        const size_t at = HeaderBytes(subject.kind) + block * kDictBlockBytes;
        std::vector<BYTE> swapped(lines->begin() + static_cast<long>(first.end), lines->begin() + static_cast<long>(second.end));
        swapped.insert(swapped.end(), lines->begin(), lines->begin() + static_cast<long>(first.end));
        std::copy(swapped.begin(), swapped.end(), bytes.begin() + static_cast<long>(at));
    }
    return bytes;
}

// Lookups by the line tables, with and without an edit stamp (the stamp also brings the
// headword filter and, for an image in order, the index of headword starts), answer as the
// plain line walk: on sound images, on lines out of order and on seeded flipped bytes.
TEST(DictDamageTest, LookupsAnswerAsTheLineWalkOnDamagedImages)
{
    std::mt19937 random(77002);
    for (const Subject& subject : Subjects()) {
        SCOPED_TRACE(subject.name);
        DictImage whole(subject.bytes, subject.kind);
        const std::vector<std::string> asked = dicttest::AskedWords(AllLines(whole));
        std::vector<std::vector<BYTE>> images = {subject.bytes};
        if (!whole.IsCompressed()) images.push_back(FirstTwoLinesSwapped(subject));
        for (int round = 0; round < 150; ++round) {
            images.push_back(subject.bytes);
            images.back()[random() % subject.bytes.size()] ^= static_cast<BYTE>(1 + random() % 255);
        }
        int disagreements = 0;
        int indexed = 0;
        for (size_t i = 0; i < images.size() && disagreements == 0; ++i) {
            SCOPED_TRACE(::testing::Message() << "image " << i);
            DictImage compared(images[i], subject.kind);
            DictImage stamped(images[i], subject.kind);
            DictImage walked(images[i], subject.kind);
            stamped.SetEditStamp(1);
            disagreements += dicttest::LookupDisagreements(compared, walked, asked);
            disagreements += dicttest::LookupDisagreements(stamped, walked, asked);
            const int indexedBefore = indexed;
            disagreements += dicttest::StartDisagreements(stamped, walked, asked, indexed);
            if (i == 0) EXPECT_GT(indexed, indexedBefore) << "the sound image is indexed";
        }
        EXPECT_EQ(disagreements, 0);
    }
}

// A compressed block whose prefix is too long or not closed, whose last line has no line
// feed, or which would expand past its buffer cannot be read; nothing reads outside it.
TEST(DictDamageTest, CompressedBlocksThatCannotBeExpandedAreNamed)
{
    const std::string prefix127(127, 'P');
    std::string farTooMuch = "\x01" + prefix127 + "\x01" + "A `0\xB1\n";
    for (int i = 0; i < 230; ++i) farTooMuch += std::to_string(1000 + i) + " `0\n";
    struct Case { const char* name; std::string block; const char* fault; };
    const Case cases[] = {
        {"prefix of 128 bytes", "\x01" + std::string(128, 'P') + "\x01" + "A `0\xB1\n", "a prefix over 127 bytes"},
        {"prefix of 127 bytes", "\x01" + prefix127 + "\x01" + "A `0\xB1\n", nullptr},
        {"prefix not closed", "\x01PPP", "a prefix without its closing mark"},
        {"prefix cut by a line feed", "\x01PP\nA `0\xB1\n", "a prefix without its closing mark"},
        {"line without line feed", "\x01\x01" "A `0\xB1", "a line without its line feed"},
        {"expansion past 4,096 bytes", farTooMuch, "an expansion over 4,096 bytes"},
        {"a line cut by the block's end", std::string(kDictBlockBytes, 'Q'), "a line without its line feed"},
    };
    const std::vector<BYTE> base = BuildImage(DictKind::Basic, true, {{"A", "`0\xB1"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LE(c.block.size(), kDictBlockBytes);
        std::vector<BYTE> bytes = base;
        std::fill(bytes.begin() + kBasicHeaderBytes, bytes.end(), 0);
        std::copy(c.block.begin(), c.block.end(), bytes.begin() + kBasicHeaderBytes);
        platform::StoreBe32(bytes.data(), MakeDictKey(prefix127));
        DictImage image(bytes, DictKind::Basic);
        const std::optional<std::span<const BYTE>> lines = image.BlockLines(0);
        ASSERT_EQ(lines.has_value(), c.fault == nullptr);
        ReadEverything(image, {{"A", ""}, {prefix127 + "A", ""}, {"1000", ""}});
        const std::vector<std::string> faults = image.Check();
        if (c.fault) {
            EXPECT_TRUE(Names(faults, std::string("block 0: cannot be read: ") + c.fault));
            EXPECT_FALSE(image.Lookup("A"));
        } else {
            const std::optional<DictHit> hit = image.Lookup(prefix127 + "A");
            ASSERT_TRUE(hit);
            EXPECT_EQ(hit->entry, "`0\xB1");
        }
    }
}

TEST(DictDamageTest, QuodictCheckNamesTheDamageAndPassesASoundFile)
{
    const kelm::testing::TempDir folder;
    const std::vector<BYTE> bytes = LoadDict("edge/EQUALKEYS.DIC");
    const std::string sound = folder.File("SOUND.DIC");
    const std::string cut = folder.File("CUT.DIC");
    const std::string flipped = folder.File("FLIPPED.DIC");
    kelm::testing::WriteFileBytes(sound, std::string(bytes.begin(), bytes.end()));
    kelm::testing::WriteFileBytes(cut, std::string(bytes.begin(), bytes.end() - kDictBlockBytes / 2));
    std::string damaged(bytes.begin(), bytes.end());
    damaged[kBasicHeaderBytes - 1] = 0;
    kelm::testing::WriteFileBytes(flipped, damaged);
    const std::string quodict = kelm::testing::ShellQuote(KELM_QUODICT);

    const kelm::testing::CommandResult good = kelm::testing::RunCommand(quodict + " check " + kelm::testing::ShellQuote(sound));
    EXPECT_EQ(good.exitCode, 0);
    EXPECT_EQ(good.output, "");
    struct Case { std::string path; const char* names; };
    for (const Case& c : {Case{cut, "ends in a partial block of 1024 bytes"}, Case{flipped, "header: does not end with 0x1A"}}) {
        SCOPED_TRACE(c.path);
        const kelm::testing::CommandResult bad =
            kelm::testing::RunCommand(quodict + " check --basic " + kelm::testing::ShellQuote(c.path));
        EXPECT_EQ(bad.exitCode, 1);
        EXPECT_NE(bad.output.find(c.path + ": "), std::string::npos) << bad.output;
        EXPECT_NE(bad.output.find(c.names), std::string::npos) << bad.output;
    }
}

}  // namespace
}  // namespace kelm::speech
