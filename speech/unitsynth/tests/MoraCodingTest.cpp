// Accent phrase coding: the rules as one table of reading strings and their rows, the
// kana judged against kakasi's romaji of them, the reading check and the symbol table.
#include "speech/unitsynth/MoraCoding.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/testing/TestSupport.h"

using kelm::platform::Cp932ToUtf8;
using kelm::platform::Utf8ToCp932;
using kelm::unitsynth::CheckReading;
using kelm::unitsynth::CodeAccentPhrase;
using kelm::unitsynth::CutSentence;
using kelm::unitsynth::JisChar;
using kelm::unitsynth::MoraRecord;
using kelm::unitsynth::PhonemeSymbol;
using kelm::unitsynth::PhraseCoding;

namespace {

constexpr BYTE X = 255;  // no consonant

std::vector<JisChar> FirstSentence(const std::string& utf8)
{
    const std::string text = Utf8ToCp932(utf8);
    std::vector<JisChar> sentence;
    CutSentence({reinterpret_cast<const BYTE*>(text.data()), text.size()}, sentence);
    return sentence;
}

struct SentenceRow {
    std::vector<MoraRecord> row;
    bool failed = false;  // a phrase coded nothing
};

// Codes every accent phrase of the first sentence, as a sentence's caller does.
SentenceRow CodeSentence(const std::string& utf8)
{
    const std::vector<JisChar> sentence = FirstSentence(utf8);
    SentenceRow result;
    size_t position = 0;
    for (;;) {
        const PhraseCoding phrase = CodeAccentPhrase(sentence, position, result.row);
        if (phrase.sentenceEnd) break;
        if (phrase.records == 0) {
            result.failed = true;
            break;
        }
    }
    return result;
}

std::string Show(const std::vector<MoraRecord>& row)
{
    std::ostringstream out;
    for (const MoraRecord& record : row) out << '(' << int{record.first} << ',' << int{record.second} << ')';
    return out.str();
}

TEST(MoraCodingTest, ReadingStringsCodeToTheirRows)
{
    struct Case {
        const char* utf8;
        std::vector<MoraRecord> row;
        bool failed;
    };
    const std::vector<MoraRecord> ga = {{17, 32}, {0x40, 0}};
    const Case cases[] = {
        // One syllable three ways: half-width with its voiced mark, katakana, romaji.
        {"ｶﾞ", ga, false},
        {"ガ", ga, false},
        {"ＧＡ", ga, false},
        {"ga", ga, false},  // romaji in either case
        {"Ｇａ", ga, false},
        {"kKa", {{X, 48}, {29, 32}, {0x40, 0}}, false},
        {"shi%", {{26, 37}, {0x40, 0}}, false},
        // Devoicing and nasal marks are part of the syllable.
        {"ＫＩ％", {{29, 37}, {0x40, 0}}, false},
        {"ガ＆", {{9, 32}, {0x40, 0}}, false},
        {"カ゜", {{9, 32}, {0x40, 0}}, false},
        {"ＧＹＵ＆", {{10, 34}, {0x40, 0}}, false},
        // Closures: a doubled consonant writes one, even first; a doubled N is the nasal.
        {"ＫＫＡ", {{X, 48}, {29, 32}, {0x40, 0}}, false},
        {"ＯＮＮＡ", {{X, 36}, {X, 31}, {5, 32}, {0x40, 0}}, false},
        {"ＫＡＮ；Ｉ", {{29, 32}, {X, 31}, {X, 33}, {0x40, 0}}, false},
        {"ッカ", {{29, 32}, {0x40, 0}}, false},              // a closure opening a phrase is dropped
        {"カッーカ", {{29, 32}, {X, 48}, {29, 32}, {0x40, 0}}, false},  // so is a long mark after one
        {"カー-", {{29, 32}, {X, 49}, {X, 49}, {0x40, 0}}, false},
        // The romaji rewrites.
        {"ＧＷＡ", {{17, 34}, {X, 32}, {0x40, 0}}, false},
        {"ＫＷＥ", {{29, 34}, {X, 35}, {0x40, 0}}, false},
        {"ＫＷＵ", {}, true},
        {"ＹＥ", {{X, 33}, {X, 35}, {0x40, 0}}, false},
        // The longest spelling wins.
        {"ＳＨＩ", {{26, 33}, {0x40, 0}}, false},
        {"ＴＳＵ％", {{28, 38}, {0x40, 0}}, false},
        {"キャ", {{21, 32}, {0x40, 0}}, false},
        {"キ ャ", {{29, 33}, {0x40, 0}, {4, 32}, {0x40, 0}}, false},
        // Accents: position and kind from the first mark, the phrase-start flag.
        {"ＨＡ’ＳＨＩ", {{24, 32}, {26, 33}, {0x40, 1}}, false},
        {"＜ＨＡ＊ＳＨＩ", {{24, 32}, {26, 33}, {0x43, 1}}, false},
        {"ＨＡ”ＳＨＩ’", {{24, 32}, {26, 33}, {0x44, 1}}, false},
        {"ＨＡＳＨＩ’", {{24, 32}, {26, 33}, {0x40, 2}}, false},
        {"　＿＜ＨＡ", {{24, 32}, {0x41, 0}}, false},
        // Phrase ends.
        {"ＨＡ／ＳＨＩ’", {{24, 32}, {0x40, 0}, {26, 33}, {0x40, 1}}, false},
        {"ＨＡ｜ＳＡ。ＫＡ", {{24, 32}, {0x40, 0}, {25, 32}, {0x40, 0}}, false},
        {"ＨＡ＠１２", {{24, 32}, {0x40, 0}}, false},
        {"ＨＡ＠１２／ＳＡ", {{24, 32}, {0x40, 0}, {25, 32}, {0x40, 0}}, false},
        {"ＨＡ＠１２３", {{24, 32}, {0x40, 0}}, true},  // the parameter is not at the phrase's end
        // A character no syllable starts with ends its phrase; a phrase of it alone fails.
        {"ＨＡ！ＳＡ", {{24, 32}, {0x40, 0}, {25, 32}, {0x40, 0}}, false},
        {"！", {}, true},
        {"ＨＡ／／ＳＡ", {{24, 32}, {0x40, 0}}, true},
        {"。", {}, false},  // nothing but the mark: the sentence simply ends
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        const SentenceRow coded = CodeSentence(c.utf8);
        EXPECT_EQ(Show(coded.row), Show(c.row));
        EXPECT_EQ(coded.failed, c.failed);
    }
}

TEST(MoraCodingTest, LongSentenceIsCutAndItsRowBounded)
{
    std::string text;
    for (int i = 0; i < 200; ++i) text += "ア";
    const std::vector<JisChar> sentence = FirstSentence(text);
    ASSERT_EQ(sentence.size(), 129u) << "128 characters and the appended mark";
    std::vector<MoraRecord> row;
    size_t position = 0;
    const PhraseCoding phrase = CodeAccentPhrase(sentence, position, row);
    EXPECT_EQ(phrase.records, 129u) << "128 morae and the closer";
    EXPECT_EQ(row.back(), (MoraRecord{0x40, 0}));
    EXPECT_TRUE(CodeAccentPhrase(sentence, position, row).sentenceEnd);

    // A full row takes no more morae.
    std::vector<MoraRecord> full(kelm::unitsynth::kMaxSentenceCodes, MoraRecord{X, 32});
    const std::vector<JisChar> more = FirstSentence("アア");
    position = 0;
    EXPECT_EQ(CodeAccentPhrase(more, position, full).records, 0u);
}

TEST(MoraCodingTest, KanaCodeAsKakasisRomajiOfThem)
{
    if (!kelm::testing::HaveProgram("kakasi")) GTEST_SKIP() << "needs kakasi";
    std::vector<std::string> kana;
    for (const char* group : {"アイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワヲン",
                              "ガギグゲゴザジズゼゾダヂヅデドバビブベボパピプペポ"}) {
        for (const char* p = group; *p; p += 3) kana.emplace_back(p, 3);  // each katakana is 3 UTF-8 bytes
    }
    for (const char* head : {"キ", "ギ", "シ", "ジ", "チ", "ヂ", "ニ", "ヒ", "ビ", "ピ", "ミ", "リ"})
        for (const char* small : {"ャ", "ュ", "ョ"}) kana.push_back(std::string(head) + small);

    std::string lines;
    for (const std::string& k : kana) lines += k + "\n";
    kelm::testing::TempDir dir;
    kelm::testing::WriteFileBytes(dir.File("kana.txt"), Utf8ToCp932(lines));
    const auto result = kelm::testing::RunCommand("kakasi -isjis -osjis -Ka < " + kelm::testing::ShellQuote(dir.File("kana.txt")));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::istringstream romaji(result.output);
    for (const std::string& k : kana) {
        std::string spelled;
        ASSERT_TRUE(std::getline(romaji, spelled)) << k;
        for (char& c : spelled) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        SCOPED_TRACE(k + " " + spelled);
        const SentenceRow fromKana = CodeSentence(k);
        const SentenceRow fromRomaji = CodeSentence(spelled);
        EXPECT_FALSE(fromKana.failed);
        EXPECT_EQ(Show(fromKana.row), Show(fromRomaji.row));
        EXPECT_EQ(fromKana.row.size(), 2u) << "one mora and its closer";
    }
}

TEST(MoraCodingTest, JudgeVocabularyReadingsCodeAsTheirRomajiKeys)
{
    // The speech judge's words are synthesized from their reading strings: each must code
    // to the morae its romaji key spells, with its accent inside the word.
    std::ifstream vocabulary(KELM_SOURCE_DIR "/speech/testing/vocabulary-ja.tsv");
    ASSERT_TRUE(vocabulary) << "speech/testing/vocabulary-ja.tsv";
    int words = 0;
    for (std::string line; std::getline(vocabulary, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string key, hiragana, reading;
        ASSERT_TRUE(std::getline(fields, key, '\t') && std::getline(fields, hiragana, '\t') &&
                    std::getline(fields, reading, '\t'))
            << line;
        SCOPED_TRACE(line);
        ++words;
        for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        SentenceRow fromReading = CodeSentence(reading);
        SentenceRow fromKey = CodeSentence(key);
        ASSERT_FALSE(fromReading.failed);
        ASSERT_FALSE(fromKey.failed);
        ASSERT_GE(fromReading.row.size(), 3u) << "two morae at least, and the closer";
        const MoraRecord closer = fromReading.row.back();
        EXPECT_EQ(closer.first, 0x40);
        EXPECT_LE(closer.second, fromReading.row.size() - 1);
        fromReading.row.pop_back();
        fromKey.row.pop_back();
        EXPECT_EQ(Show(fromReading.row), Show(fromKey.row));
    }
    EXPECT_GT(words, 0);
}

TEST(MoraCodingTest, ReadingCheckWantsEveryPhraseToCode)
{
    struct Case {
        const char* utf8;
        bool passes;
    };
    const Case cases[] = {
        {"ハシ", true},
        {"ハシ／ＫＡ’", true},
        {"ハシ／！", false},
        {"！", false},
        {"", false},  // no phrase at all reads as nothing
        {"　　", false},
        {"Ｓ９　ハシ", true},   // an opening command and its spaces are no part of the reading
        {"Ｓ９　　", false},
        {"Ｓ９ハシ", false},     // a command without its space takes the whole slot
        {"Ｓハシ", false},       // no digit: "Ｓ" starts no syllable
        {"Ｑ９　ハシ", false},   // not a command letter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        std::vector<JisChar> slot = FirstSentence(c.utf8);
        if (!slot.empty()) slot.pop_back();  // a slot has no closing mark
        EXPECT_EQ(CheckReading(slot), c.passes);
    }
}

TEST(MoraCodingTest, CodesNameTheirPhonemeSymbols)
{
    struct Case {
        BYTE code;
        BYTE symbol;
    };
    const Case cases[] = {{0, '6'},  {32, '7'}, {36, ';'}, {37, '<'}, {38, '='}, {31, '>'},  {48, '?'},
                          {1, '@'},  {29, '\\'}, {30, ']'}, {49, 255}, {39, 255}, {0x40, 255}, {255, 255}};
    for (const Case& c : cases) EXPECT_EQ(PhonemeSymbol(c.code), c.symbol) << int{c.code};
}

}  // namespace
