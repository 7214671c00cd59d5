// Phrase dictionaries written by tests/phrasedic.py (Python struct, apart from the loader):
// twins of both byte orders read as the writer says, broken twins and every cut of a good
// file refused; carrier phrases assembled into rows (accent rules, pauses, row breaks,
// slot commands); a phrase's own accent timing in the pitch contour.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/testing/TestSupport.h"
#include "speech/unitsynth/PhraseAssembly.h"
#include "speech/unitsynth/PhraseDictionary.h"
#include "speech/unitsynth/Prosody.h"

namespace {

using namespace kelm::unitsynth;
namespace fs = std::filesystem;

constexpr BYTE X = 255;  // no consonant

// The writer's files in a folder of their own.
class PhraseFiles {
public:
    PhraseFiles()
    {
        const auto result = kelm::testing::RunCommand(
            "/usr/bin/python3 " + kelm::testing::ShellQuote(KELM_SOURCE_DIR "/speech/unitsynth/tests/phrasedic.py") +
            " write " + kelm::testing::ShellQuote(m_dir.Path()));
        EXPECT_EQ(result.exitCode, 0) << result.output;
    }
    std::string File(const std::string& name) const { return m_dir.File(name); }

private:
    kelm::testing::TempDir m_dir;
};

// The writer's listing format: one line an entry or item.
std::string Dump(const CPhraseDictionary& dictionary)
{
    std::ostringstream out;
    for (const PhraseEntry& entry : dictionary.Entries()) {
        out << "entry " << entry.key << "\n";
        for (const PhraseItem& item : entry.items) {
            out << "item";
            for (const int32_t value : item.values) out << " " << value;
            out << " " << item.kind << " " << item.accentRule << " " << item.pauseAfter;
            for (const MoraRecord& code : item.codes) out << " " << int{code.first} << ":" << int{code.second};
            out << "\n";
        }
    }
    return out.str();
}

std::vector<BYTE> Bytes(const std::string& text) { return {text.begin(), text.end()}; }
std::vector<BYTE> Sjis(const char* utf8) { return Bytes(kelm::platform::Utf8ToCp932(utf8)); }

TEST(PhraseDictionary, TwinsOfBothByteOrdersLoadToTheWritersEntries)
{
    const PhraseFiles files;
    CPhraseDictionary little, big;
    ASSERT_EQ(little.Load(files.File("good-le.hmk").c_str()), CPhraseDictionary::kOk);
    ASSERT_EQ(big.Load(files.File("good-be.hmk").c_str()), CPhraseDictionary::kOk);
    EXPECT_EQ(Dump(little), kelm::testing::ReadFileBytes(files.File("good.txt")));
    EXPECT_EQ(little.Entries(), big.Entries());
    // Two entries have key 1: the first in the file wins.
    ASSERT_NE(little.Find(1), nullptr);
    EXPECT_EQ(little.Find(1), &little.Entries()[0]);
    EXPECT_EQ(little.Find(1)->SlotCount(), 1u);
    EXPECT_EQ(little.Find(2)->SlotCount(), 2u);
    EXPECT_EQ(little.Find(5), nullptr);
}

// Every broken twin, every cut of a good file and a missing file are refused, and the
// dictionary held before stays whole (under ASan: without reading outside what was read).
TEST(PhraseDictionary, BrokenFilesAreRefusedAndTheDictionaryHeldStays)
{
    const PhraseFiles files;
    CPhraseDictionary dictionary;
    ASSERT_EQ(dictionary.Load(files.File("good-be.hmk").c_str()), CPhraseDictionary::kOk);
    const std::string before = Dump(dictionary);

    int broken = 0;
    for (const auto& file : fs::directory_iterator(files.File("broken"))) {
        SCOPED_TRACE(file.path().filename().string());
        EXPECT_EQ(dictionary.Load(file.path().c_str()), CPhraseDictionary::kMalformed);
        ++broken;
    }
    EXPECT_GT(broken, 0);
    const std::string good = kelm::testing::ReadFileBytes(files.File("good-le.hmk"));
    const std::vector<BYTE> bytes = Bytes(good);
    for (size_t size = 0; size < bytes.size(); ++size) {
        // The file ends with its last entry: every cut leaves something the file declares out.
        const int result = dictionary.Parse(std::span<const BYTE>(bytes.data(), size));
        EXPECT_EQ(result, CPhraseDictionary::kMalformed) << size;
    }
    EXPECT_EQ(dictionary.Load(files.File("missing.hmk").c_str()), CPhraseDictionary::kCannotOpen);
    EXPECT_EQ(dictionary.Load(files.File("broken").c_str()), CPhraseDictionary::kCannotOpen);
    EXPECT_EQ(dictionary.Load(nullptr), CPhraseDictionary::kCannotOpen);
    EXPECT_EQ(Dump(dictionary), before);
}

TEST(PhraseAssembly, SlotAccentRules)
{
    struct Case {
        int32_t rule;
        int p, m, following, expected;
    };
    const Case cases[] = {
        {0, 2, 3, 0, 0},                        // flat
        {0, 0, 3, 2, 0},
        {1, 2, 3, 2, 4},                        // one mora into the fixed part
        {2, 0, 3, 2, 5},
        {3, 0, 3, 2, 5},                        // cut back to slot + fixed part
        {5, 0, 3, 0, 3},                        // nothing follows: the slot's end
        {phrase::kKeepAccent, 2, 3, 0, 2},
        {phrase::kKeepAccent, 0, 3, 0, 0},
        {phrase::kLastMoraFlat, 3, 3, 1, 0},
        {phrase::kLastMoraFlat, 2, 3, 1, 2},
        {phrase::kFlatOnLastMora, 0, 3, 1, 3},
        {phrase::kFlatOnLastMora, 1, 3, 1, 1},
        {phrase::kFlatOnNextMora, 0, 3, 1, 4},
        {phrase::kFlatOnNextMora, 0, 3, 0, 3},
        {phrase::kFlatOnNextMora, 2, 3, 1, 2},
        {phrase::kAlwaysFlat, 2, 3, 1, 0},
        {phrase::kFlatTwoAfter, 0, 3, 2, 5},
        {phrase::kFlatTwoAfter, 0, 3, 1, 4},
        {phrase::kFlatTwoAfter, 1, 3, 2, 1},
        {INT32_MAX, 0, 128, 128, 256},          // no overflow; 256 is written as 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_EQ(SlotAccentPosition(c.rule, c.p, c.m, c.following), c.expected) << c.p << " " << c.m;
    }
}

class PhraseAssemblyTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(m_dictionary.Load(m_files.File("good-le.hmk").c_str()), CPhraseDictionary::kOk); }
    const PhraseEntry& Entry(int32_t key) { return *m_dictionary.Find(key); }

    PhraseFiles m_files;
    CPhraseDictionary m_dictionary;
};

// つぎわ (accent 2, 500 ms) + slot (its own accent, 500 ms) + です (accent 1, 400 ms, the end).
TEST_F(PhraseAssemblyTest, FixedPartsSlotsAccentsAndPausesMakeOneRow)
{
    std::vector<PhraseRow> rows;
    ASSERT_EQ(AssemblePhrase(Entry(1), Sjis("サク’ラ"), rows), phrase::kOk);
    ASSERT_EQ(rows.size(), 1u);
    const std::vector<MoraRecord> expected = {
        {28, 34}, {17, 33}, {3, 32}, {0x40, 2}, {91, 50},  // tsu gi wa, 500 ms with more to come
        {25, 32}, {29, 34}, {1, 32}, {0x40, 2}, {91, 50},  // sa ku ra
        {15, 35}, {25, 34}, {0x40, 1}, {90, 40},           // de su, the end over 99 ms
    };
    EXPECT_EQ(rows[0].records, expected);
    EXPECT_EQ(rows[0].items, (std::vector<int>{0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 2, 2, 2}));
    EXPECT_TRUE(rows[0].commands.empty());

    // Slot texts beyond the phrase's slots are left alone, even unreadable ones.
    std::vector<PhraseRow> again;
    EXPECT_EQ(AssemblePhrase(Entry(1), Sjis("サク’ラ｜ｘ、"), again), phrase::kOk);
    EXPECT_EQ(again[0].records, expected);
}

// Pauses over 2,550 ms are written as several records, not wrapped in one byte; the
// entry's last pause is 90 over 99 ms; a short pause is (80, 0) and "no pause" nothing.
TEST_F(PhraseAssemblyTest, PausesKeepTheirWholeLength)
{
    std::vector<PhraseRow> rows;
    ASSERT_EQ(AssemblePhrase(Entry(4), Sjis(""), rows), phrase::kOk);
    ASSERT_EQ(rows.size(), 1u);
    const std::vector<MoraRecord> expected = {
        {X, 32}, {X, 36}, {0x40, 1}, {91, 50},
        {X, 32}, {X, 36}, {0x40, 1}, {91, 255}, {91, 45},
        {X, 32}, {X, 36}, {0x40, 1}, {90, 30},
    };
    EXPECT_EQ(rows[0].records, expected);

    ASSERT_EQ(AssemblePhrase(Entry(2), Sjis("ア’メ｜ユキ"), rows), phrase::kOk);
    const std::vector<MoraRecord> two = {
        {29, 32}, {1, 32}, {0x40, 1}, {91, 30},          // kara
        {X, 32}, {7, 35}, {0x40, 0}, {80, 0},            // ame, flat by rule 0; short pause
        {22, 36}, {0x40, 0},                             // to, no pause
        {4, 34}, {29, 33}, {0x40, 3}, {91, 30},          // yuki, flat: accent one mora after it
        {7, 32}, {15, 35}, {0x40, 1}, {90, 50},
    };
    EXPECT_EQ(rows[0].records, two);
}

// An item goes whole into a row or starts the next, the row closed by (90, 30); a slot's
// opening command goes with the row it is coded into.
TEST_F(PhraseAssemblyTest, ItemsThatDoNotFitStartTheNextRow)
{
    PhraseEntry entry;
    PhraseItem part;
    part.codes.assign(60, MoraRecord{X, 32});
    part.pauseAfter = phrase::kNoPause;
    PhraseItem slot;
    slot.kind = phrase::kSlot;
    slot.accentRule = phrase::kKeepAccent;
    slot.pauseAfter = 200;
    entry.items = {part, part, slot};
    std::vector<PhraseRow> rows;
    ASSERT_EQ(AssemblePhrase(entry, Sjis("Ｓ９　ア’メ"), rows), phrase::kOk);
    ASSERT_EQ(rows.size(), 1u);  // 61 + 61 + 4 records fit
    EXPECT_EQ(rows[0].records.size(), 126u);
    ASSERT_EQ(rows[0].commands.size(), 1u);
    EXPECT_EQ(rows[0].commands[0].size(), 3u);  // Ｓ９ and the space

    entry.items = {part, slot, part, part};
    entry.items.back().pauseAfter = 0;
    ASSERT_EQ(AssemblePhrase(entry, Sjis("アメ"), rows), phrase::kOk);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].records.size(), 61u + 3 + 1 + 61 + 1);
    EXPECT_EQ(rows[0].records.back(), (MoraRecord{90, 30}));
    EXPECT_EQ(rows[0].items.back(), -1);
    EXPECT_EQ(rows[1].records.size(), 62u);
    EXPECT_EQ(rows[1].records.back(), (MoraRecord{89, 0}));
    EXPECT_EQ(rows[1].items.front(), 3);
}

TEST_F(PhraseAssemblyTest, SlotTextsAreCheckedInOrder)
{
    struct Case {
        int32_t key;
        const char* text;
        int check, assemble;
    };
    std::string a128, a129;
    for (int k = 0; k < 128; ++k) a128 += "ア";
    a129 = a128 + "ア";
    const Case cases[] = {
        {1, "サクラ", phrase::kOk, phrase::kOk},
        {1, a128.c_str(), phrase::kOk, phrase::kOk},
        {1, a129.c_str(), phrase::kTooLong, phrase::kTooLong},
        {1, "サクラ。", phrase::kSentenceMark, phrase::kSentenceMark},
        {1, "", phrase::kUnreadable, phrase::kBadArgument},
        {1, "ア／ｘ", phrase::kUnreadable, phrase::kBadArgument},
        {1, "Ｓ９　", phrase::kUnreadable, phrase::kBadArgument},
        {1, "Ｓ９　サクラ", phrase::kOk, phrase::kOk},
        {2, "アメ", phrase::kTooFewSlots, phrase::kTooFewSlots},
        {2, "アメ｜", phrase::kUnreadable, phrase::kBadArgument},
        {2, "ｘ｜ア、", phrase::kUnreadable, phrase::kBadArgument},  // the first fault met
        {2, "ア、｜ｘ", phrase::kSentenceMark, phrase::kSentenceMark},
        {4, "", phrase::kOk, phrase::kOk},  // no slot: nothing to fill
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.key) + " " + c.text);
        const std::vector<BYTE> text = Sjis(c.text);
        EXPECT_EQ(CheckPhraseText(Entry(c.key), text), c.check);
        std::vector<PhraseRow> rows;
        EXPECT_EQ(AssemblePhrase(Entry(c.key), text, rows), c.assemble);
    }
}

// A phrase's own timing: the accent phrase's closer gives its values, the record that ends
// it those the closer leaves; a value from a hostile file is held to a range.
TEST(PhraseAccentTiming, ItemValuesReplaceTheRowsValues)
{
    VoiceSettings settings;
    const std::vector<MoraRecord> codes = {{X, 32}, {29, 33}, {X, 34}, {0x40, 2}, {90, 50}, {X, 32}, {0x40, 1}, {89, 10}};
    const TimedRow timed = TimeSentence(codes, settings);
    const auto accents = [&](std::span<const AccentValues> values) {
        std::vector<PitchCommand> out;
        for (const PitchCommand& c : PitchContour(timed, settings, 100, values).commands)
            if (c.accent) out.push_back(c);
        return out;
    };
    const std::vector<PitchCommand> standard = accents({});
    ASSERT_EQ(standard.size(), 2u);

    std::vector<AccentValues> values(codes.size(), kStandardAccentValues);
    const std::vector<PitchCommand> same = accents(values);
    EXPECT_EQ(same, standard);

    values[3] = {-500, kKeepAccentValue, kKeepAccentValue, kKeepAccentValue, 70};  // the first closer
    values[4] = {-100, 550, kKeepAccentValue, kKeepAccentValue, 10};               // the pause after it
    const std::vector<PitchCommand> own = accents(values);
    ASSERT_EQ(own.size(), 2u);
    // Row 3 (ended by 90) starts 300 ms before the accent and rises 350 ms; here 500 and 550.
    EXPECT_EQ(own[0].start, standard[0].start - 25);
    EXPECT_EQ(own[0].peak, standard[0].peak);
    EXPECT_EQ(own[0].height, static_cast<int>(std::lround(0.70 * 8192)));
    EXPECT_EQ(own[1], standard[1]);  // the second phrase's items give nothing

    values[3] = {INT32_MAX, INT32_MIN + 1, INT32_MAX, INT32_MIN + 1, INT32_MAX};
    const std::vector<PitchCommand> held = accents(values);
    ASSERT_EQ(held.size(), 2u);
    EXPECT_GT(held[0].start, standard[0].start);
}

}  // namespace
