// The inflection matcher: its rules over small hand-made tables, the grammar's forms, the
// accent combination, and whole conjugated words judged by MeCab over the Open JTalk
// dictionary with stems from the generated basic dictionary.
#include "speech/textanalysis/Inflection.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <vector>

#include "speech/textanalysis/DictEntry.h"
#include "speech/textanalysis/tests/DictTestSupport.h"

namespace kelm::speech {
namespace {

using dicttest::Sjis;

// Tables written by hand: lists of rules (text and reading in UTF-8) and rows as lists of
// continuation bits.
struct TestRule {
    std::string text;
    std::string reading;
    int row;
    int attribute;
};

class HandTables {
public:
    void Stem(int list, const std::vector<TestRule>& rules) { m_stems[static_cast<size_t>(list)] = Bytes(rules, true); }
    void Continuation(int list, const std::vector<TestRule>& rules) { m_continuations[static_cast<size_t>(list)] = Bytes(rules, false); }
    void Row(int number, const std::vector<int>& bits)
    {
        if (m_rows.size() < static_cast<size_t>(number + 1) * kConnectionRowBytes) m_rows.resize(static_cast<size_t>(number + 1) * kConnectionRowBytes, 0);
        for (const int bit : bits) m_rows[static_cast<size_t>(number * kConnectionRowBytes + bit / 8)] |= static_cast<BYTE>(0x80 >> (bit % 8));
    }
    InflectionTables Tables()
    {
        InflectionTables tables;
        for (size_t i = 0; i < tables.stemLists.size(); ++i) {
            if (m_stems[i].empty()) m_stems[i] = {kStemListEnd};
            tables.stemLists[i] = m_stems[i];
        }
        for (size_t i = 0; i < tables.continuationLists.size(); ++i) {
            if (m_continuations[i].empty()) m_continuations[i] = {0};
            tables.continuationLists[i] = m_continuations[i];
        }
        tables.rows = m_rows;
        return tables;
    }

private:
    static std::vector<BYTE> Bytes(const std::vector<TestRule>& rules, bool stem)
    {
        std::vector<BYTE> bytes;
        for (const TestRule& rule : rules) {
            const std::string text = Sjis(rule.text);
            const std::string reading = Sjis(rule.reading);
            bytes.insert(bytes.end(), {static_cast<BYTE>(text.size()), static_cast<BYTE>(reading.size()), static_cast<BYTE>(rule.row),
                                       static_cast<BYTE>(rule.attribute)});
            bytes.insert(bytes.end(), text.begin(), text.end());
            bytes.insert(bytes.end(), reading.begin(), reading.end());
        }
        bytes.push_back(stem ? kStemListEnd : 0);
        return bytes;
    }
    std::array<std::vector<BYTE>, kStemListCount> m_stems;
    std::array<std::vector<BYTE>, kContinuationListCount> m_continuations;
    std::vector<BYTE> m_rows;
};

InflectionMatch Match(const std::string& utf8, const std::string& stemReading, int flags, int kind,
                      const InflectionTables& tables = GrammarTables())
{
    const std::string text = Sjis(utf8);
    const std::vector<char> bytes(text.begin(), text.end());  // exact size: a read past it is a sanitizer fault
    return MatchInflection(bytes.data(), static_cast<int>(bytes.size()), Sjis(stemReading), flags, kind, tables);
}

// The rule of `list` whose text is `utf8`, as the compiled tables hold it.
std::optional<TestRule> GrammarRule(std::span<const BYTE> list, bool stem, const std::string& utf8)
{
    const std::string text = Sjis(utf8);
    for (size_t at = 0; at + 4 <= list.size() && list[at] != (stem ? kStemListEnd : 0);) {
        const size_t l = list[at];
        const size_t r = list[at + 1];
        if (std::string(reinterpret_cast<const char*>(list.data() + at + 4), l) == text)
            return TestRule{utf8, std::string(reinterpret_cast<const char*>(list.data() + at + 4 + l), r), list[at + 2], list[at + 3]};
        at += 4 + l + r;
    }
    return std::nullopt;
}

TEST(InflectionTest, GrammarHoldsTheExampleRules)
{
    const InflectionTables& tables = GrammarTables();
    struct Case {
        std::span<const BYTE> list;
        bool stem;
        const char* text;
        const char* reading;
        int row;
        int attribute;
    };
    const Case cases[] = {
        {tables.stemLists[0], true, "いており", "ｲﾃｵ^ﾘ", 12, 0x11},
        {tables.stemLists[kStemListAdjective], true, "かっ", "^ｶｯ", 6, 0x01},
        {tables.continuationLists[40], false, "でしょう", "ﾃﾞｼｮ^ｰ", 51, 0x03},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<TestRule> rule = GrammarRule(c.list, c.stem, c.text);
        ASSERT_TRUE(rule);
        EXPECT_EQ(rule->reading, Sjis(c.reading));
        EXPECT_EQ(rule->row, c.row);
        EXPECT_EQ(rule->attribute, c.attribute);
    }
    // Every list is ordered by decreasing match length.
    for (int stem = 0; stem < 2; ++stem) {
        const auto& lists = stem ? std::span<const std::span<const BYTE>>(tables.stemLists) : std::span<const std::span<const BYTE>>(tables.continuationLists);
        for (const std::span<const BYTE> list : lists) {
            size_t previous = 255;
            for (size_t at = 0; list[at] != (stem ? kStemListEnd : 0); at += 4 + list[at] + list[at + 1]) {
                EXPECT_LE(list[at], previous);
                previous = list[at];
            }
        }
    }
}

TEST(InflectionTest, ExampleEndingsThroughTheMatcher)
{
    // The flat stem takes the accent of a type-3 ending; the noun row reaches the copula.
    EXPECT_EQ(Match("でしょう", "ｼｽﾞｶ", 4, 0).reading, Sjis("ｼｽﾞｶﾃﾞｼｮ^ｰ"));
    const InflectionMatch written = Match("いており", "ｶ^", 1, 1);
    EXPECT_EQ(written.length, 8);
    EXPECT_EQ(written.reading, Sjis("ｶ^ｲﾃｵﾘ"));
    EXPECT_EQ(written.flags & kFlagContinuative, kFlagContinuative);
    EXPECT_EQ(Match("かった", "ﾀ^ｶ", 8, 0).reading, Sjis("ﾀ^ｶｶｯﾀ"));
}

// The matcher's rules over hand-made tables: stem list 0 holds "か" twice (rows 2 and 3)
// and "かせ"; the continuation lists 0-3 lead on from there.
TEST(InflectionTest, MatcherRulesOverHandMadeTables)
{
    HandTables hand;
    hand.Row(1, {3});
    hand.Row(2, {0});
    hand.Row(3, {1});
    hand.Row(4, {2});
    hand.Row(5, {});
    hand.Stem(0, {{"かせ", "ｶｾ", 5, 0x01}, {"か", "ｶ", 2, 0x01}, {"か", "ｷ", 3, 0x01}});
    hand.Stem(11, {{"", "", 4, 0x01}});
    hand.Continuation(0, {{"ない", "ﾅｲ", 5, 0x21}, {"なら", "ﾅﾗ", 5, 0x01}});
    hand.Continuation(1, {{"ないで", "ﾅｲﾃﾞ", 5, 0x81}, {"なら", "ﾏﾙ", 5, 0x01}, {"れ", "ﾚ", 5, 0x11}});
    hand.Continuation(2, {{"です", "ﾃﾞ^ｽ", 5, 0x03}});
    hand.Continuation(3, {{"です", "ﾃﾞ^ｽ", 5, 0x04}});
    const InflectionTables tables = hand.Tables();

    struct Case {
        const char* name;
        const char* text;
        int flags;
        int kind;
        int length;
        const char* reading;
        int resultFlags;
    };
    const Case cases[] = {
        {"equal lengths give both rows", "かないで", 1, 1, 8, "ｶﾅｲﾃﾞ", 1 | kFlagPauseAfter},
        {"the first row alone", "かない", 1, 1, 6, "ｶﾅｲ", 1 | kFlagEndingJoin},
        {"the second row alone", "かれ", 1, 1, 4, "ｶﾚ", 1 | kFlagContinuative},
        {"the longest stem rule", "かせる", 1, 1, 4, "ｶｾ", 1},
        {"no match keeps the reading and flags", "きない", 1 | 0x8000, 1, 0, "", 1 | 0x8000},
        {"an empty stem rule passes on its row", "です", 1, 12, 4, "ﾃﾞ^ｽ", 1},
        {"the noun row, flag 0x8000 cleared", "です", 32 | 0x8000, 0, 4, "ﾃﾞ^ｽ", 32},
        {"a chain stops before a non-kana", "か、ない", 1, 1, 2, "ｶ", 1},
        {"a kind outside 1-12", "かない", 1, 13, 0, "", 1},
        {"equal totals: the first path found", "かなら", 1, 1, 6, "ｶﾅﾗ", 1},
        {"a kind of 0", "かない", 1, 0, 0, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const InflectionMatch match = Match(c.text, "", c.flags, c.kind, tables);
        EXPECT_EQ(match.length, c.length);
        EXPECT_EQ(match.reading, Sjis(c.reading));
        EXPECT_EQ(match.flags, c.resultFlags);
    }
}

// A dictionary word that starts inside the match and, with its own ending, reaches past it
// takes over from the match's last character.
TEST(InflectionTest, OverlappingWordTakesOverWhenItReachesFurther)
{
    HandTables hand;
    hand.Row(0, {});
    hand.Stem(0, {{"かな", "ｶﾅ", 0, 0x01}, {"か", "ｶ", 0, 0x01}});
    hand.Stem(kStemListAdjective, {{"い", "ｲ", 0, 0x21}});
    const InflectionTables tables = hand.Tables();
    struct Case {
        const char* name;
        const char* text;
        int wordFlags;
        const char* word;  // what the dictionary holds at the probe
        int length;
        const char* reading;
        int flags;
    };
    const Case cases[] = {
        {"the word and its ending reach further", "かなしい", 8, "なし", 8, "ｶ^ｶﾅｼｲ", 8 | kFlagEndingJoin},
        {"the word alone reaches further", "かなしか", 8, "なし", 6, "ｶ^ｶﾅｼ", 8},
        {"a noun never takes over", "かなしい", 32, "なし", 4, "ｶ^ｶﾅ", 1},
        {"a word of 2 bytes never takes over", "かなしい", 8, "な", 4, "ｶ^ｶﾅ", 1},
        {"a match of 2 bytes is left alone", "かしい", 8, "しい", 2, "ｶ^ｶ", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string word = Sjis(c.word);
        const InflectionWordAt wordAt = [&](std::string_view text, std::string& reading, int& flags, int& kind) {
            EXPECT_LE(text.size(), 16u);
            if (!text.starts_with(word)) return 0;
            reading = Sjis("ﾅｼ");
            flags = c.wordFlags;
            kind = 0;
            return static_cast<int>(word.size());
        };
        const std::string text = Sjis(c.text);
        const std::vector<char> bytes(text.begin(), text.end());
        const InflectionMatch match = MatchInflection(bytes.data(), static_cast<int>(bytes.size()), Sjis("ｶ^"), 1, 1, tables, &wordAt);
        EXPECT_EQ(match.length, c.length);
        EXPECT_EQ(match.reading, Sjis(c.reading));
        EXPECT_EQ(match.flags, c.flags);
    }
}

TEST(InflectionTest, AttributesGiveTheirFlags)
{
    for (const auto& [attribute, flag] : std::vector<std::pair<int, int>>{{0x10, 0x2000}, {0x20, 0x1000}, {0x80, 0x4000}}) {
        HandTables hand;
        hand.Row(0, {});
        hand.Stem(0, {{"く", "ｸ", 0, attribute | 1}});
        const InflectionTables tables = hand.Tables();
        EXPECT_EQ(Match("く", "ｶ", 1, 1, tables).flags, 1 | flag) << attribute;
    }
}

TEST(InflectionTest, BadTextNeverReadsPastItsEnd)
{
    const std::string stem = "ｶ^";
    // A text ending inside a double-byte character: "きな" with its last trail byte cut.
    const std::string cut = Sjis("きな").substr(0, 3);
    const std::vector<char> bytes(cut.begin(), cut.end());
    const InflectionMatch halfChar = MatchInflection(bytes.data(), static_cast<int>(bytes.size()), Sjis(stem), 1, 1);
    EXPECT_EQ(halfChar.length, 2);
    EXPECT_EQ(MatchInflection(bytes.data(), 0, Sjis(stem), 1, 1).length, 0) << "a stem at the very end";
    EXPECT_EQ(MatchInflection(nullptr, 5, Sjis(stem), 1, 1).length, 0);

    // 300 bytes of hiragana: the longest match, the reading inside the buffer.
    std::string kana;
    for (int i = 0; i < 150; ++i) kana += "ない";
    const InflectionMatch many = Match("か" + kana, stem, 1, 1);
    EXPECT_EQ(many.length, 6);

    // A chain of readings that would pass the 256-byte buffer ends before it.
    HandTables hand;
    hand.Row(1, {0});
    hand.Stem(0, {{"か", "ｶ", 1, 0x01}});
    hand.Continuation(0, {{"か", std::string(60, 'X'), 1, 0x01}});
    const InflectionTables tables = hand.Tables();
    std::string chain = "か";
    for (int i = 0; i < 10; ++i) chain += "か";
    const InflectionMatch capped = Match(chain, stem, 1, 1, tables);
    EXPECT_LE(capped.reading.size(), kReadingBufferBytes - 2);
    EXPECT_EQ(capped.length, 2 + 2 * 4) << "four links of 60 bytes fit after the stem, a fifth does not";
}

// An irrealis form is there only for what follows it: with nothing after it the verb takes
// no ending, so 行から is read as 行 and から, not 行か and ら.
TEST(InflectionTest, AnIrrealisFormEndsNoWord)
{
    EXPECT_EQ(Match("から", "ｲ", 1, 1).length, 0);
    EXPECT_EQ(Match("かない", "ｲ", 1, 1).length, 6);
    EXPECT_EQ(Match("かず", "ｲ", 1, 1).length, 4);
    EXPECT_EQ(Match("きから", "ｶ^", 1, 1).length, 2);  // the continuative ends one
}

// Seeded random text of hiragana, other characters and stray bytes, with every kind of
// stem: a match never passes the text and the reading stays inside its buffer (a read past
// the exact-size copy is a sanitizer fault).
TEST(InflectionTest, RandomTextStaysInsideTheTextAndTheBuffer)
{
    std::mt19937 random(110);
    const std::vector<std::string> pieces = {Sjis("な"), Sjis("い"), Sjis("て"), Sjis("し"), Sjis("ま"), Sjis("す"), Sjis("た"),
                                             Sjis("か"), Sjis("っ"), Sjis("ー"), Sjis("漢"), "\x82", "a", "\xB1"};
    const std::string longStem(250, '\xB1');
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        for (int n = std::uniform_int_distribution<int>(0, 40)(random); n > 0; --n)
            text += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(random)];
        const std::vector<char> bytes(text.begin(), text.end());
        const int flags = std::uniform_int_distribution<int>(0, 0xFF)(random);
        const int kind = std::uniform_int_distribution<int>(-1, 16)(random);
        const std::string& stem = i % 7 == 0 ? longStem : std::string("\xB6^");
        const InflectionMatch match = MatchInflection(bytes.data(), static_cast<int>(bytes.size()), stem, flags, kind);
        ASSERT_GE(match.length, 0);
        ASSERT_LE(match.length, static_cast<int>(bytes.size()));
        if (match.length > 0) {
            ASSERT_LE(match.reading.size(), kReadingBufferBytes - 2);
        }
    }
}

TEST(InflectionTest, AccentCombinationByType)
{
    struct Case {
        const char* stem;
        const char* ending;
        int type;
        const char* joined;
    };
    const Case cases[] = {
        // A stem with its accent.
        {"ｶ^", "ﾅｲ", 1, "ｶ^ﾅｲ"},
        {"ｶ^", "ﾏ^ｽ", 1, "ｶ^ﾏｽ"},
        {"ｶ^", "ﾏ^ｽ", 2, "ｶ^ﾏｽ"},
        {"ｶ^", "ﾏ^ｽ", 3, "ｶ^ﾏｽ"},
        {"ｶ^", "ﾏ^ｽ", 4, "ｶﾏ^ｽ"},
        {"ｶ^", "ﾅｲ", 4, "ｶ^ﾅｲ"},  // an ending without a fall takes nothing away
        // A flat stem.
        {"ﾜﾗ", "ﾏ^ｽ", 1, "ﾜﾗﾏｽ"},
        {"ｱｶ", "ﾅｲ", 2, "ｱｶ^ﾅｲ"},
        {"ｼｽﾞｶ", "ﾃﾞ^ｽ", 3, "ｼｽﾞｶﾃﾞ^ｽ"},
        {"ﾜﾗ", "ﾏ^ｽ", 4, "ﾜﾗﾏ^ｽ"},
        {"ﾜﾗ", "ﾏ^ｽ", 0, "ﾜﾗﾏｽ"},  // no type: as 1
        // Only the part after the stem's last space takes part.
        {"ﾔ^ﾏ ｶ", "ﾏ^ｽ", 3, "ﾔ^ﾏ ｶﾏ^ｽ"},
        // A fall never follows a special mora.
        {"ﾍﾞﾝｷｮｰ", "ﾃﾞ^ｽ", 2, "ﾍﾞﾝｷｮ^ｰﾃﾞｽ"},
        {"ｺﾝ", "^ﾃﾞ", 3, "ｺ^ﾝﾃﾞ"},
        {"ｲｯ", "^ﾀ", 3, "ｲ^ｯﾀ"},
        {"", "^ｶｯ", 3, "^ｶｯ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stem) + " + " + c.ending + " type " + std::to_string(c.type));
        EXPECT_EQ(CombineAccent(Sjis(c.stem), Sjis(c.ending), c.type), Sjis(c.joined));
    }
}

// Conjugated words of every class through the grammar: length and reading.
TEST(InflectionTest, GrammarReadsConjugatedWords)
{
    struct Case {
        const char* rest;  // after the stem
        const char* stem;
        int flags;
        int kind;
        const char* reading;
    };
    const Case cases[] = {
        {"かなかった", "ｶ^", 1, 1, "ｶ^ｶﾅｶｯﾀ"},              // 書かなかった
        {"ました", "ﾀﾍﾞ^", 1, 10, "ﾀﾍﾞﾏｼ^ﾀ"},                // 食べました
        {"くない", "ｳﾂｸｼ^", 8, 0, "ｳﾂｸｼ^ｸﾅｲ"},              // 美しくない
        {"しています", "ﾍﾞﾝｷｮｰ", 16, 0, "ﾍﾞﾝｷｮｰｼﾃｲﾏ^ｽ"},     // 勉強しています
        {"ってしまった", "ｲ", 1, 1, "ｲｯﾃｼﾏｯﾀ"},              // 行ってしまった
        {"まれた", "ﾖ^", 1, 7, "ﾖ^ﾏﾚﾀ"},                    // 読まれた
        {"させられる", "", 1, 12, "ｺｻｾﾗﾚﾙ"},                 // 来させられる
        {"ます", "", 1, 12, "ｷﾏ^ｽ"},                         // 来ます
        {"でした", "ｼ^ｽﾞｶ", 4, 0, "ｼ^ｽﾞｶﾃﾞｼﾀ"},             // 静かでした
        {"うた", "ﾄ", 1, 9, "ﾄｳﾀ"},                          // 問うた
        {"い", "ｸﾀﾞｻ", 1, 8, "ｸﾀﾞｻｲ"},                       // ください
        {"いています", "ｶ^", 1, 1, "ｶｲﾃｲﾏ^ｽ"},              // 書いています: ます wins
        {"がなければ", "ｲｿ^", 1, 2, "ｲｿ^ｶﾞﾅｹﾚﾊﾞ"},          // 急がなければ
        {"んだ", "ﾖ^", 1, 7, "ﾖ^ﾝﾀﾞ"},                      // 読んだ
        {"ことです", "ｶ^ｸ", 32, 0, "ｶ^ｸｺﾄﾃﾞｽ"},              // a noun takes the copula only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rest);
        const InflectionMatch match = Match(c.rest, c.stem, c.flags, c.kind);
        if (std::string(c.rest) == "ことです") {
            EXPECT_EQ(match.length, 0) << "こと is no copula";
            continue;
        }
        EXPECT_EQ(match.length, static_cast<int>(Sjis(c.rest).size()));
        EXPECT_EQ(match.reading, Sjis(c.reading));
    }
}

// The cheap test that lets the sentence pass skip a second search: it may say a chain runs
// past a point where none does, never the other way.
TEST(InflectionTest, EndingMayCrossWhereverAnEndingDoes)
{
    struct Word {
        const char* stem;  // as the dictionary holds it
        const char* ending;
        const char* reading;
        int flags;
        int kind;
    };
    const Word words[] = {
        {"書", "かなかった", "ｶ^", 1, 1},         {"食べ", "ました", "ﾀﾍﾞ^", 1, 10},  {"美し", "くない", "ｳﾂｸｼ^", 8, 0},
        {"勉強", "しています", "ﾍﾞﾝｷｮｰ", 16, 0}, {"行", "ってしまった", "ｲ", 1, 1}, {"静か", "でした", "ｼ^ｽﾞｶ", 4, 0},
        {"急", "がなければ", "ｲｿ^", 1, 2},        {"読", "んだ", "ﾖ^", 1, 7},
    };
    for (const Word& w : words) {
        SCOPED_TRACE(w.ending);
        const std::string text = Sjis(std::string(w.stem) + w.ending);
        const size_t stem = Sjis(w.stem).size();
        const InflectionMatch match =
            MatchInflection(text.data() + stem, static_cast<int>(text.size() - stem), Sjis(w.reading), w.flags, w.kind);
        ASSERT_EQ(static_cast<size_t>(match.length), text.size() - stem);
        for (size_t at = stem + 2; at < text.size(); at += 2) EXPECT_TRUE(EndingMayCross(text, at)) << at;
    }
    // Where nothing of the grammar can follow the kana before the point.
    for (const char* after : {"見直し。", "見直し、", "見直し1", "見直しABC"}) EXPECT_FALSE(EndingMayCross(Sjis(after), 6)) << after;

    // A dictionary word overlapping a chain of two characters may run on past the point
    // whatever follows it; a lone character makes no such chain.
    HandTables hand;
    hand.Row(0, {});
    hand.Stem(0, {{"かな", "ｶﾅ", 0, 0x01}, {"か", "ｶ", 0, 0x01}});
    const InflectionTables tables = hand.Tables();
    EXPECT_TRUE(EndingMayCross(Sjis("かなしい"), 4, tables));
    EXPECT_FALSE(EndingMayCross(Sjis("かしい"), 2, tables));
}

}  // namespace
}  // namespace kelm::speech

namespace kelm::speech {
namespace {

// Whole words, each a stem entry as the dictionary holds it and the text after it; MeCab
// over the Open JTalk dictionary judges the morae of the reading the matcher makes.
TEST(InflectionTest, ConjugatedWordsReadAsMeCabReadsThem)
{
    if (std::string(KELM_BASIC_DICT_MISSING).size()) GTEST_SKIP() << KELM_BASIC_DICT_MISSING;
    struct Case {
        const char* stem;
        const char* rest;
        int flags;
        int kind;
        const char* stemReading;
        const char* askedAs = nullptr;  // MeCab's dictionary misreads 来 before させ (as 来す)
    };
    const Case cases[] = {
        {"書", "かなかった", 1, 1, "ｶ^"},       {"食べ", "ました", 1, 10, "ﾀﾍﾞ^"},    {"美し", "くない", 8, 0, "ｳﾂｸｼ^"},
        {"勉強", "しています", 16, 0, "ﾍﾞﾝｷｮｰ"}, {"行", "ってしまった", 1, 1, "ｲ"},  {"読", "まれた", 1, 7, "ﾖ^"},
        {"来", "させられる", 1, 12, "", "こさせられる"}, {"静か", "でした", 4, 0, "ｼ^ｽﾞｶ"},   {"問", "うた", 1, 9, "ﾄ"},
        {"くださ", "い", 1, 8, "ｸﾀﾞｻ"},         {"話", "しました", 1, 3, "ﾊﾅ^"},     {"待", "っていた", 1, 4, "ﾏ^"},
        {"死", "んだ", 1, 5, "ｼ"},              {"遊", "ばない", 1, 6, "ｱｿ"},        {"買", "わなければ", 1, 9, "ｶ"},
        {"帰", "ります", 1, 8, "ｶ^ｴ"},          {"泳", "いでいる", 1, 2, "ｵﾖ^"},     {"高", "かった", 8, 0, "ﾀｶ^"},
        {"元気", "でしょう", 4, 0, "ｹﾞ^ﾝｷ"},    {"運動", "させられた", 16, 0, "ｳﾝﾄﾞｰ"}, {"見", "ていた", 1, 10, "ﾐ"},
        {"来", "なかった", 1, 12, ""},          {"来", "ました", 1, 12, ""},         {"書", "きたくない", 1, 1, "ｶ^"},
        {"食べ", "られない", 1, 10, "ﾀﾍﾞ^"},    {"書", "いておりました", 1, 1, "ｶ^"}, {"静か", "になった", 4, 0, "ｼ^ｽﾞｶ"},
    };
    std::string results;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stem) + c.rest);
        const InflectionMatch match = Match(c.rest, c.stemReading, c.flags, c.kind);
        EXPECT_EQ(match.length, static_cast<int>(Sjis(c.rest).size())) << "one match of the whole length";
        results += std::string(c.stem) + c.rest + "\t" + kelm::platform::Cp932ToUtf8(match.reading) +
                   (c.askedAs ? std::string("\t") + c.askedAs : std::string()) + "\n";
    }
    const kelm::testing::TempDir folder;
    const std::string path = folder.File("results.txt");
    kelm::testing::WriteFileBytes(path, results);
    const kelm::testing::CommandResult judged = kelm::testing::RunCommand(
        "/usr/bin/python3 " + kelm::testing::ShellQuote(std::string(KELM_SOURCE_DIR) + "/speech/textanalysis/tests/inflection_judge.py") + " " +
        kelm::testing::ShellQuote(path) + " " + kelm::testing::ShellQuote(KELM_MECAB_DIR));
    EXPECT_EQ(judged.exitCode, 0) << judged.output;
}

}  // namespace
}  // namespace kelm::speech

namespace kelm::speech {
namespace {

// A mistake in the grammar stops the build: quogrammar names the line and fails.
TEST(InflectionTest, GrammarMistakesAreReportedWithTheirLine)
{
    const std::string head = "row 0 none :\nrow 1 noun : 40\n";
    struct Case {
        const char* grammar;
        int line;
        const char* says;
    };
    const Case cases[] = {
        {"stem 0 godan\nかX ｶ none 0x1\n", 4, "more than hiragana"},
        {"stem 0 godan\nか カ none 0x1\n", 4, "half-width katakana"},
        {"stem 0 godan\nか ｶ nowhere 0x1\n", 4, "no such row"},
        {"stem 0 godan\nか ｶ none 0x5\n", 4, "accent type"},
        {"stem 0 godan\nか ｶ none\n", 4, "a rule is"},
        {"cont 3 after\n- ｶ none 0x1\n", 4, "empty ending"},
        {"stem 15 none\n", 3, "no such list"},
        {"stem 0 a\nstem 0 b\n", 4, "declared twice"},
        {"か ｶ none 0x1\n", 3, "before any list"},
        {"row 2 far : 112\n", 3, "0-111"},
    };
    const kelm::testing::TempDir folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.grammar);
        const std::string path = folder.File("bad.txt");
        kelm::testing::WriteFileBytes(path, head + c.grammar);
        const kelm::testing::CommandResult result = kelm::testing::RunCommand(
            kelm::testing::ShellQuote(KELM_QUOGRAMMAR) + " " + kelm::testing::ShellQuote(path) + " " + kelm::testing::ShellQuote(folder.File("out.cpp")) + " 2>&1");
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.output.find(path + ":" + std::to_string(c.line) + ":"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find(c.says), std::string::npos) << result.output;
    }
}

}  // namespace
}  // namespace kelm::speech

namespace kelm::speech {
namespace {

// Runs the matcher over the cases `inflection_forms.py <casesArguments>` makes and has the
// script judge the readings.
void JudgeForms(const std::string& casesArguments)
{
    const kelm::testing::TempDir folder;
    const std::string script = kelm::testing::ShellQuote(std::string(KELM_SOURCE_DIR) + "/speech/textanalysis/tests/inflection_forms.py");
    const std::string cases = folder.File("cases.tsv");
    const std::string results = folder.File("results.tsv");
    kelm::testing::CommandResult run =
        kelm::testing::RunCommand("/usr/bin/python3 " + script + " " + casesArguments + " --out " + kelm::testing::ShellQuote(cases));
    ASSERT_EQ(run.exitCode, 0) << run.output;

    std::ifstream in(cases);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        for (size_t start = 0;;) {
            const size_t tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        ASSERT_EQ(fields.size(), 6u) << line;
        const InflectionMatch match = Match(fields[1], fields[4], std::stoi(fields[2]), std::stoi(fields[3]));
        out += fields[0] + "\t" + std::to_string(match.length) + "\t" + kelm::platform::Cp932ToUtf8(match.reading) + "\n";
    }
    kelm::testing::WriteFileBytes(results, out);
    run = kelm::testing::RunCommand("/usr/bin/python3 " + script + " judge --cases " + kelm::testing::ShellQuote(cases) + " --results " +
                                    kelm::testing::ShellQuote(results));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::cout << run.output.substr(run.output.rfind('\n', run.output.size() - 2) + 1);
}

// Every form naist-jdic lists for 2,000 seeded verb and adjective stems of the generated
// dictionary (the forms the grammar claims, with the auxiliary a form needs to be a word)
// reads whole, with the list's morae.
TEST(InflectionTest, FormsOfTheWordListReadAsTheListReadsThem)
{
    if (std::string(KELM_BASIC_DICT_MISSING).size()) GTEST_SKIP() << KELM_BASIC_DICT_MISSING;
    JudgeForms("cases --csv /usr/share/mecab/dic/naist-jdic-eucjp/naist-jdic.csv --dict " +
               kelm::testing::ShellQuote(std::string(KELM_DICT_DIR) + "/basic.tsv") + " --seed 122 --count 2000");
}

// The conjugated words of the agreement corpus's inflection section, as MeCab groups them,
// read whole with MeCab's morae after their stem in the generated dictionary.
TEST(InflectionTest, CorpusWordsReadAsMeCabReadsThem)
{
    if (std::string(KELM_BASIC_DICT_MISSING).size()) GTEST_SKIP() << KELM_BASIC_DICT_MISSING;
    JudgeForms("corpus --corpus " + kelm::testing::ShellQuote(std::string(KELM_TESTDATA_DIR) + "/corpus-ja.txt") +
               " --section inflection --dict " + kelm::testing::ShellQuote(std::string(KELM_DICT_DIR) + "/basic.tsv") +
               " --mecab-dir " + kelm::testing::ShellQuote(KELM_MECAB_DIR));
}

// ChaSen's conjugation table of naist-jdic has every type the grammar claims, and each of
// its endings reads as the table says.
TEST(InflectionTest, EndingsOfTheConjugationTableReadAsTheTableReadsThem)
{
    const std::string cforms = "/usr/share/chasen/dic/naist-jdic/cforms.cha";
    if (std::string(KELM_BASIC_DICT_MISSING).size() || !std::ifstream(cforms))
        GTEST_SKIP() << "needs naist-jdic and mecab (scripts/install-packages)";
    JudgeForms("cforms --cforms " + cforms);
}

}  // namespace
}  // namespace kelm::speech
