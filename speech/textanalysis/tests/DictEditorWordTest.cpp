// The editor's fields as words: every class of the word code stored and read back to the
// same code, the checks in their order with the marker set they share, the reading typed
// as romaji or kana, and a reading taken out of an entry.
#include <gtest/gtest.h>

#include <string>

#include "speech/textanalysis/DictEditorWord.h"
#include "speech/textanalysis/DictEntry.h"
#include "speech/textanalysis/tests/DictTestSupport.h"

namespace kelm::speech::dicttest {
namespace {

// Each case is stored with StoreWord, then its class is rebuilt from the stored headword and
// reading alone, so a change to either direction that the other does not follow fails here.
TEST(DictEditorWordTest, EveryClassIsStoredAsItsLineAndReadBackAsTheSameCode)
{
    struct Case {
        WordCode code;
        const char* typed;  // UTF-8
        const char* key;    // the stored headword
        std::string entry;  // the stored reading (part-of-speech byte, kind, text)
    };
    // The part-of-speech byte is "@" (0x40) plus the class's bits: a noun adds 0x20 and gives "`",
    // a suru-noun adds 0x10 and gives "P", and both together give 0x70, "p". The second byte is
    // the kind, which runs through the digits and goes on into letters, so 21 is written "L".
    std::vector<Case> cases = {
        {{kWordNoun, 0}, "大門", "大門", "`0ﾀﾞｲﾓﾝ"},
        {{kWordNoun, 1}, "大門", "大門", "`1ﾀﾞｲﾓﾝ"},  // proper noun
        {{kWordSuruNoun, 0}, "大門", "大門", "P0ﾀﾞｲﾓﾝ"},
        {{kWordAdjective, 0}, "大門", "大門", "H0ﾀﾞｲﾓﾝ"},
        {{kWordAdjectivalNoun, 0}, "大門", "大門", "D0ﾀﾞｲﾓﾝ"},
        {{kWordOther, 0}, "大門", "大門", "B0ﾀﾞｲﾓﾝ"},
        {{kWordNoun | kWordSuruNoun, 0}, "大門", "大門", "p0ﾀﾞｲﾓﾝ"},  // combined boxes add
        {{kWordSuffix, 1}, "門", "@門", "@1ﾓﾝ"},
        {{kWordCounterBefore | kWordCounterBeforeFlat, 0}, "第", "#第", "B0ﾀﾞｲ"},
        {{kWordCounterBefore | kWordCounterBeforeAfter, 17}, "第", "#第", "AHﾀﾞｲ"},  // row 17 is "H"
        {{kWordCounterAfter, 21}, "門", "$門", "@Lﾓﾝ"},
        {{kWordUnknown, 0}, "abc", "ＡＢＣ", "@0ｴｰﾋﾞｰｼｰ"},
    };
    // Conjugations start at 1 because a verb with 0 is refused, while the join classes below start
    // at 0, which is a valid prefix code.
    for (int conjugation = 1; conjugation <= kEditorConjugationMax; ++conjugation)
        cases.push_back({{kWordVerb, conjugation}, "書", "書", std::string("A") + KindCharacter(conjugation) + "ｶ^"});
    for (int join = 0; join <= kEditorJoinClassMax; ++join)
        cases.push_back({{kWordPrefix, join}, "御", "!御", std::string("@") + KindCharacter(join) + "ｺﾞ"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // The expected entry also supplies the input: dropping its first two bytes, part of speech
        // and kind, leaves the bare reading text that StoreWord takes.
        const std::string reading = Sjis(c.entry).substr(2);
        const std::optional<StoredReading> stored = StoreWord(Sjis(c.typed), reading, c.code);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->key, Sjis(c.key));
        EXPECT_EQ(stored->entry, Sjis(c.entry));
        // The headword is consulted too, because whether it is a counter bears on how the reading
        // is judged. An empty string means no fault.
        EXPECT_EQ(ReadingFault(ReadingAt(stored->entry, 0), IsCounterHeadword(stored->key)), "");
        const DictReading back = ReadingAt(stored->entry, 0);
        // The entry alone does not settle the class. "@1" is a suffix under "@門" but a prefix of
        // join class 1 under "!御", so WordCodeOf needs the marker on the key.
        EXPECT_EQ(WordCodeOf(stored->key, back.posByte, back.kindChar), c.code);
    }
}

TEST(DictEditorWordTest, CodesThePageCannotMakeAreRefused)
{
    // This reading is a valid one, so each refusal in the loop comes from the code.
    const std::string reading = Sjis("ｶ");
    for (const WordCode code : {WordCode{0, 0}, WordCode{kWordVerb, 0}, WordCode{kWordVerb, 13}, WordCode{kWordPrefix, 4},
                                WordCode{kWordCounterAfter, 22}, WordCode{kWordPrefix | kWordSuffix, 0},
                                WordCode{kWordNoun | kWordPrefix, 0},
                                // 4 + 8 + 16 + 32 would be the byte "|", the readings' separator
                                WordCode{kWordAdjectivalNoun | kWordAdjective | kWordSuruNoun | kWordNoun, 0}})
        EXPECT_FALSE(StoreWord(Sjis("語"), reading, code)) << code.bits << " " << code.extra;
    // Here the code is valid and the empty reading alone causes the refusal.
    EXPECT_FALSE(StoreWord(Sjis("語"), "", {kWordNoun, 0}));
}

TEST(DictEditorWordTest, ChecksComeInOrderOnTheStoredHeadword)
{
    struct Case {
        const char* name;
        std::string headword;  // UTF-8
        std::optional<std::string> reading;
        WordCode code;
        WordFault fault;
    };
    // Each of these characters takes two bytes in Shift-JIS, so the sixteen fill the 32 bytes of
    // the headword exactly.
    const std::string sixteen = "一二三四五六七八九十一二三四五六";
    // Some rows carry several faults to pin the order. "大 門" has a space, no reading and no class,
    // and must report the space; "大門" with the last two must report the reading before the class.
    const Case cases[] = {
        {"16 full-width characters", sixteen, "ｶ", {kWordNoun, 0}, WordFault::None},
        {"17 full-width characters", sixteen + "七", "ｶ", {kWordNoun, 0}, WordFault::HeadwordTooLong},
        // The marker counts: 33 bytes would not fit the 32 of the headword.
        {"16 characters and a prefix marker", sixteen, "ｶ", {kWordPrefix, 0}, WordFault::HeadwordTooLong},
        {"half-width letters are stored full-width", "abcdefghijklmnopq", "ｶ", {kWordUnknown, 0},
         WordFault::HeadwordTooLong},
        {"a space", "大 門", std::nullopt, {0, 0}, WordFault::HeadwordSpace},
        {"a reading error", "大門", std::nullopt, {0, 0}, WordFault::ReadingError},
        {"no class", "大門", "ｶ", {0, 0}, WordFault::NoPartOfSpeech},
        {"a verb without its conjugation", "書", "ｶ", {kWordVerb, 0}, WordFault::NoConjugation},
        {"a proper noun without one", "大門", "ｶ", {kWordNoun, 1}, WordFault::None},
        {"# at a noun's start", "#abc", "ｶ", {kWordNoun, 0}, WordFault::MarkerOnPlainWord},
        {"! at a noun's start", "!abc", "ｶ", {kWordNoun, 0}, WordFault::MarkerOnPlainWord},
        {"@ at a noun's start", "@abc", "ｶ", {kWordOther, 0}, WordFault::MarkerOnPlainWord},
        {"$ at a noun's start", "$abc", "ｶ", {kWordNoun, 0}, WordFault::MarkerOnPlainWord},
        {"% is no marker", "%abc", "ｶ", {kWordNoun, 0}, WordFault::None},
        {"# with an unknown word", "#abc", "ｶ", {kWordUnknown, 0}, WordFault::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A missing reading must stay nullopt, the same result NormalizeReadingInput gives for
        // text it rejects.
        const std::optional<std::string> reading = c.reading ? std::optional(Sjis(*c.reading)) : std::nullopt;
        EXPECT_EQ(CheckWord(Sjis(c.headword), reading, c.code), c.fault);
    }
    // A marker typed in front is the class's: an unknown word drops it, a prefix keeps its own.
    EXPECT_EQ(StoreWord("#abc", Sjis("ｴｰ"), {kWordUnknown, 0})->key, Sjis("ＡＢＣ"));
    // The typed "#" is replaced, not kept behind the new marker, and the "!" stays a single byte
    // while the letters are widened.
    EXPECT_EQ(StoreWord("#abc", Sjis("ｴｰ"), {kWordPrefix, 0})->key, "!" + Sjis("ＡＢＣ"));
}

TEST(DictEditorWordTest, TheReadingIsTakenAsRomajiOrKanaInHalfWidth)
{
    struct Case {
        const char* typed;  // UTF-8
        std::optional<std::string> stored;
    };
    // Blank input is accepted and yields an empty reading, which differs from nullopt for text
    // that cannot be a reading, such as kanji or digits. "ヴ" becomes two characters, since
    // half-width kana writes the voicing mark separately.
    const Case cases[] = {
        {"kyouto", "ｷｮｳﾄ"},
        {"KYOUTO", "ｷｮｳﾄ"},
        {"ｋｙｏｕｔｏ", "ｷｮｳﾄ"},
        {"ｷｮｰﾄ", "ｷｮｰﾄ"},
        {"キョート", "ｷｮｰﾄ"},
        {"きょうと", "ｷｮｳﾄ"},
        {"ｷｮ^ｰﾄ", "ｷｮ^ｰﾄ"},
        {"ｷｮｳﾄ ｼ", "ｷｮｳﾄ ｼ"},
        {"   ", ""},
        {"", ""},
        {"ｷｮｳﾄ@", std::nullopt},
        {"京都", std::nullopt},
        {"ｷｮｳﾄ1", std::nullopt},
        {"ヴ", "ｳﾞ"},
        {"ヵ", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const std::optional<std::string> stored = NormalizeReadingInput(Sjis(c.typed));
        if (c.stored) {
            // This has to be an ASSERT, because the next line dereferences the optional.
            ASSERT_TRUE(stored);
            EXPECT_EQ(*stored, Sjis(*c.stored));
        } else {
            // The streamed value is evaluated only when the expectation fails, which is when the
            // optional holds something.
            EXPECT_FALSE(stored) << *stored;
        }
    }
    // 0xB1 is the single-byte half-width "ｱ", so the limit lies at 255 bytes: 255 pass and 256 are
    // refused.
    EXPECT_TRUE(NormalizeReadingInput(std::string(255, '\xB1')));
    EXPECT_FALSE(NormalizeReadingInput(std::string(256, '\xB1')));
}

TEST(DictEditorWordTest, ARemovedReadingTakesItsSeparatorWithIt)
{
    struct Case {
        const char* entry;
        const char* reading;
        std::optional<std::string> rest;
    };
    // The rows remove a middle, last, first and sole reading, and no separator may be left at
    // either end or doubled. The last row shows that a reading must match whole: "`0ｱ" is not
    // found in "`0ｱｲ", although it begins it.
    const Case cases[] = {
        {"`0ｱ|`0ｲ|`0ｳ", "`0ｲ", "`0ｱ|`0ｳ"},
        {"`0ｱ|`0ｲ", "`0ｲ", "`0ｱ"},
        {"`0ｱ|`0ｲ", "`0ｱ", "`0ｲ"},
        {"`0ｱ", "`0ｱ", ""},
        {"`0ｱ|`1ｱ", "`1ｱ", "`0ｱ"},  // part of speech, kind and text all count
        {"`0ｱ", "`1ｱ", std::nullopt},
        {"`0ｱｲ", "`0ｱ", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const std::optional<std::string> rest = RemoveReading(Sjis(c.entry), Sjis(c.reading));
        // Comparing the optionals keeps two outcomes apart: an empty string means the last reading
        // was removed, nullopt that the reading was not in the entry.
        EXPECT_EQ(rest, c.rest ? std::optional(Sjis(*c.rest)) : std::nullopt);
    }
}

}  // namespace
}  // namespace kelm::speech::dicttest
