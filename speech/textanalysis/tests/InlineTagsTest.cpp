// Inline tags over a store of small dictionaries, and the half-width exports of
// libquolib32.so judged over every code by Python's cp932 codec.
#include "speech/textanalysis/InlineTags.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "platform/Module.h"
#include "platform/Trace.h"
#include "platform/testing/ChildProcess.h"
#include "speech/textanalysis/UserDict.h"
#include "speech/textanalysis/tests/DictStoreFixture.h"

namespace kelm::speech::dicttest {
namespace {

using kelm::testing::ChildChannel;
using kelm::testing::ChildProcess;
using kelm::testing::ReadFileBytes;

// The judge's way of writing bytes: "." for none.
std::string HexOrDot(std::string_view bytes) { return bytes.empty() ? "." : Hex(bytes); }

// Counts characters, not bytes: the length limits below are tested with strings built here, and
// one kana is three bytes in UTF-8 but two in CP932. A count of zero gives an empty string.
std::string Repeat(const std::string& utf8, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i) text += utf8;
    return text;
}

// The exports as another program reaches them.
class HalfWidthExports {
public:
    // A failed load or a missing export throws nothing; it leaves null pointers, so a test has to
    // assert Loaded() before its first call.
    HalfWidthExports() : m_library(LoadLibraryA(KELM_QUOLIB32))
    {
        if (!m_library) return;
        // GetProcAddress returns an untyped address, so the compiler cannot check these casts. The
        // parameter lists must match what the library really exports.
        isHankaku = reinterpret_cast<int (*)(const char*, char*, int*)>(GetProcAddress(m_library, "VMIsHankaku"));
        convertHankaku = reinterpret_cast<void (*)(const char*, char*)>(GetProcAddress(m_library, "VMConvertHankaku"));
    }
    // Both function pointers dangle once the library is freed, so the object has to outlive every
    // call made through them.
    ~HalfWidthExports()
    {
        if (m_library) FreeLibrary(m_library);
    }
    bool Loaded() const { return isHankaku && convertHankaku; }

    // Exact-size copies: a read past the text's zero or a write past strlen + 1 is a
    // sanitizer fault.
    std::string IsHankakuLine(const std::string& text) const
    {
        const std::vector<char> input(text.c_str(), text.c_str() + text.size() + 1);
        // Two bytes of form and a zero are the most a character needs, as ガ gives B6 DE. The 0x7F
        // filling keeps a buffer that was never written from passing for an empty form.
        char out[3] = {'\x7F', '\x7F', '\x7F'};
        // No kind is negative in the table of single characters, so a kind the export failed to
        // set shows up in the line.
        int kind = -1;
        const int taken = isHankaku(input.data(), out, &kind);
        // Fields are the text, bytes taken, kind and form. The single byte B1 takes 1, has kind 3
        // and is its own form, so its line carries B1, 1, 3, B1.
        return "H " + Hex(text) + " " + std::to_string(taken) + " " + std::to_string(kind) + " " + HexOrDot(out) + "\n";
    }
    std::string Convert(const std::string& text) const
    {
        const std::vector<char> input(text.c_str(), text.c_str() + text.size() + 1);
        // The result is expected never to outgrow the text: a one-byte character gives at most one
        // byte and a two-byte one at most two, so the text's size plus the zero is enough.
        std::vector<char> out(text.size() + 1, '\x7F');
        convertHankaku(input.data(), out.data());
        return out.data();
    }

    // Takes the text, a buffer for the half-width form and the address of the kind; returns how
    // many bytes the first character occupies.
    int (*isHankaku)(const char*, char*, int*) = nullptr;
    void (*convertHankaku)(const char*, char*) = nullptr;

private:
    HMODULE m_library;
};

TEST(HalfWidthExportTest, EveryCodeConvertsAsThePythonJudgeSays)
{
    const HalfWidthExports exports;
    ASSERT_TRUE(exports.Loaded());
    std::vector<std::string> codes;
    // Zero is left out because it would end the string. The single bytes include every lead byte
    // standing alone.
    for (int b = 1; b < 256; ++b) codes.emplace_back(1, static_cast<char>(b));
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
        // A0 to DF are not lead bytes in CP932, so the loop jumps from 9F to E0. That leaves 31 +
        // 29 = 60 lead bytes.
        if (lead == 0xA0) lead = 0xE0;
        // Every trail but zero is tried, also those that form no valid pair: 60 * 255 = 15300
        // codes, 15555 with the single bytes.
        for (int trail = 1; trail < 256; ++trail) codes.push_back({static_cast<char>(lead), static_cast<char>(trail)});
    }
    std::string results;
    // Each code yields two lines, H for the classifying export and C for the converting one, so
    // the judge checks both against the same input.
    for (const std::string& code : codes) {
        results += exports.IsHankakuLine(code);
        results += "C " + Hex(code) + " " + HexOrDot(exports.Convert(code)) + "\n";
    }
    // Runs of characters of every kind, a lone lead byte among them.
    std::mt19937 random(123);
    // The seed is fixed, so a failing run can be repeated with the same standard library; the
    // distributions may draw differently under another one.
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        // The count is drawn once, giving 1 to 6 codes or at most 12 bytes. A lone lead byte may
        // pair with the first byte of the next code, which shifts every boundary after it.
        for (int n = std::uniform_int_distribution<int>(1, 6)(random); n > 0; --n)
            text += codes[std::uniform_int_distribution<size_t>(0, codes.size() - 1)(random)];
        results += "C " + Hex(text) + " " + HexOrDot(exports.Convert(text)) + "\n";
    }
    // All lines go to the judge in one call; an empty answer means it disagreed with none of them.
    EXPECT_EQ(Cp932JudgeDisagreements(results), "");
}

// The kind describes the character as written, not its form: あ and half-width ｱ share the form B1
// but have kinds 2 and 3, while ５ and 7 are both kind 5.
TEST(HalfWidthExportTest, KindsAndStepsOfSingleCharacters)
{
    const HalfWidthExports exports;
    ASSERT_TRUE(exports.Loaded());
    struct Case {
        const char* text;  // CP932
        int taken;
        int kind;
        const char* form;
    };
    const Case cases[] = {
        {"7", 1, 5, "7"},                 // a digit the converter calls class 0
        {"q", 1, 6, "q"},
        {"\xB1", 1, 3, "\xB1"},           // ｱ
        {"\xA1", 1, 3, "\xA1"},           // ｡
        {"!", 1, 4, "!"},
        {" ", 1, 1, " "},
        {"\x82\xA0", 2, 2, "\xB1"},       // あ
        {"\x83\x4B", 2, 3, "\xB6\xDE"},   // ガ
        {"\x82\x54", 2, 5, "5"},          // ５
        {"\x8A\xBF", 2, 8, ""},           // 漢: no form
        {"\x83\xBF", 2, 7, ""},           // α: no form
        {"\x81", 1, 4, ""},               // a lead byte before the zero: one byte, never two
        {"\xFD", 1, 4, ""},
        {"", 1, 4, ""},                   // the end: one byte, no form
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.text));
        // The export must write the terminating zero even where there is no form, because
        // EXPECT_STREQ reads up to it.
        char out[3];
        int kind = -1;
        EXPECT_EQ(exports.isHankaku(c.text, out, &kind), c.taken);
        EXPECT_EQ(kind, c.kind);
        EXPECT_STREQ(out, c.form);
    }
    // Characters without a form vanish instead of being copied: 東京 is dropped, タワー and the comma
    // are narrowed, and hiragana comes out as katakana, with small ょ as ｮ.
    EXPECT_EQ(exports.Convert(Sjis("東京タワーへ、とうきょう")), Sjis("ﾀﾜｰﾍ､ﾄｳｷｮｳ"));
    EXPECT_EQ(exports.Convert(Sjis("αβＡ１")), "A1");
    EXPECT_EQ(exports.Convert("\xB6\xDE\x81"), "\xB6\xDE") << "a lead byte at the end stops the walk";
}

// A user dictionary of one block with room for no more than about forty bytes.
std::vector<BYTE> AlmostFullImage()
{
    Words lines;
    // Two-digit numbers keep the headwords F10 to F49 in ascending order and equally long. Each
    // entry is 3 bytes of headword and 46 of text, so 40 entries hold 1960 bytes before anything
    // the block format adds.
    for (int i = 10; i < 50; ++i) lines.emplace_back("F" + std::to_string(i), "`0" + std::string(44, '\xB1'));
    return UserImageOfBlocks({lines});
}

// Tag registration is switched by a free function, so its state outlives a single test. The
// fixture turns it on before and after each one; TearDown also runs when a failed ASSERT has left
// the test early.
class InlineTagsTest : public DictStoreTest {
protected:
    void SetUp() override
    {
        DictStoreTest::SetUp();
        SetTagRegistration(true);
    }
    void TearDown() override
    {
        SetTagRegistration(true);
        DictStoreTest::TearDown();
    }
    // What a reader must report for a tag it consumed. A candidates value of 1 sets it apart from
    // a refused tag, which leaves the field at 0.
    static void ExpectConsumedOutputs(const TagReading& out, const std::string& reading)
    {
        EXPECT_EQ(out.candidates, 1);
        EXPECT_EQ(out.flags, 0);
        EXPECT_EQ(out.kind, 0);
        EXPECT_EQ(out.stem, 1);
        EXPECT_EQ(out.control, 1);
        EXPECT_EQ(out.reading, reading);
    }
};

TEST_F(InlineTagsTest, SwitchTagInMidSentenceSwitchesTheUserDictionaryForTheRest)
{
    WriteImage(m_user.File("VC2.DIC"), UserImage("銀座", "`0ｷﾞﾝｻﾞ"));
    ASSERT_EQ(Open(), kDictOpened);
    // Switched off beforehand, so a later lookup can succeed only if the tag itself switched the
    // dictionary on.
    Store().SetDisabled(kMainUserDict, true);
    const std::string sentence = Sjis("今日は＜辞２Ｅ＞銀座へ行く。＜辞２Ｄ＞");
    const size_t at = Sjis("今日は").size();
    TagReading out;
    // The reader looks for a tag only where it is pointed and does not search ahead; the caller
    // has to step through the sentence.
    EXPECT_EQ(ReadSwitchTag(sentence.c_str(), static_cast<int>(sentence.size()), out), 0) << "no tag at the start";
    EXPECT_FALSE(EntryOf(kMainUserDict, "銀座"));

    // Five characters of two bytes each make 10; the words after the tag are left for the caller.
    EXPECT_EQ(ReadSwitchTag(sentence.c_str() + at, static_cast<int>(sentence.size() - at), out), 10);
    ExpectConsumedOutputs(out, "");
    EXPECT_EQ(EntryOf(kMainUserDict, "銀座"), Sjis("`0ｷﾞﾝｻﾞ")) << "on for the rest";
    EXPECT_EQ(Store().DisabledFlag(kMainUserDict), 0);

    const size_t end = sentence.size() - 10;
    EXPECT_EQ(ReadSwitchTag(sentence.c_str() + end, 10, out), 10);
    EXPECT_FALSE(EntryOf(kMainUserDict, "銀座"));
    EXPECT_EQ(Store().DisabledFlag(kSymbolDict), 0) << "the symbol dictionary is not the one switched";
}

TEST_F(InlineTagsTest, PronunciationTagGivesItsReadingAndNeverLooksTheTextUp)
{
    // The dictionary deliberately gives 東京 another reading, so an answer taken from it would
    // differ from the one in the tag.
    WriteImage(m_user.File("VC2.DIC"), UserImage("東京", "`1ﾋｶﾞｼｷｮｳ"));
    ASSERT_EQ(Open(), kDictOpened);
    const std::string text = Sjis("＜発音：東京：とうきょう＞です");
    // Counted after Open, so that lookups made while opening cannot blur the comparison.
    const unsigned long long lookups = Store().LookupCount();
    TagReading out;
    EXPECT_EQ(ReadSwitchTag(text.c_str(), static_cast<int>(text.size()), out), static_cast<int>(Sjis("＜発音：東京：とうきょう＞").size()));
    ExpectConsumedOutputs(out, Sjis("ﾄｳｷｮｳ"));
    EXPECT_EQ(Store().LookupCount(), lookups);
}

// Every tag whole and broken; a broken one consumes nothing, writes nothing and switches
// nothing.
TEST_F(InlineTagsTest, TagsWholeAndBroken)
{
    ASSERT_EQ(Open(), kDictOpened);
    const std::string long128 = Repeat("ア", 128);  // 256 bytes narrowed
    const std::string long129 = Repeat("ア", 129);
    // An empty word skips the dictionary check; a word with an empty entry must be absent from the
    // dictionary.
    struct Case {
        std::string text;      // UTF-8
        std::string consumed;  // UTF-8 of the tag read; empty: no tag
        std::string reading;   // UTF-8
        std::string word;      // registered headword, UTF-8
        std::string entry;
    };
    // Only full-width brackets and colons delimit. The first ＞ ends the tag, so 東京＞ leaves a
    // single field and fails. The text ends at the first full-width colon; a later one belongs to
    // the reading and is narrowed, hence a:b. Both fields may be empty, but the colon between them
    // may not be missing.
    const std::vector<Case> switchCases = {
        {"＜辞２Ｄ＞です", "＜辞２Ｄ＞", "", "", ""},
        {"＜辞２Ｅ＞", "＜辞２Ｅ＞", "", "", ""},
        {"＜辞２Ｅ", "", "", "", ""},
        {"＜辞２Ｅ>", "", "", "", ""},
        {"＜辞１Ｅ＞", "", "", "", ""},
        {"＜発音：東京：とうきょう＞", "＜発音：東京：とうきょう＞", "ﾄｳｷｮｳ", "", ""},
        {"＜発音：東京：トウキョウ＞。", "＜発音：東京：トウキョウ＞", "ﾄｳｷｮｳ", "", ""},
        {"＜発音：東京：ﾄｳｷｮｳ＞", "＜発音：東京：ﾄｳｷｮｳ＞", "ﾄｳｷｮｳ", "", ""},
        {"＜発音：ＡＢ：エービー＞Ｃ＞", "＜発音：ＡＢ：エービー＞", "ｴｰﾋﾞｰ", "", ""},
        {"＜発音：::：じ＞", "＜発音：::：じ＞", "ｼﾞ", "", ""},
        {"＜発音：ｘ：ａ：ｂ＞", "＜発音：ｘ：ａ：ｂ＞", "a:b", "", ""},
        {"＜発音：：＞", "＜発音：：＞", "", "", ""},
        {"＜発音：" + long128 + "：" + long128 + "＞", "＜発音：" + long128 + "：" + long128 + "＞", Repeat("ｱ", 128), "", ""},
        {"＜発音：東京：" + long129 + "＞", "", "", "", ""},
        {"＜発音：東京とうきょう＞", "", "", "", ""},
        {"＜発音：東京:とうきょう＞", "", "", "", ""},
        {"＜発音:東京：とうきょう＞", "", "", "", ""},
        {"＜発音：東京：とうきょう>", "", "", "", ""},
        {"＜発音：東京＞：とうきょう＞", "", "", "", ""},
        {"＜発音：東京：とうきょう", "", "", "", ""},
        {"＜発音：＞", "", "", "", ""},
    };
    // The optional third field is a two-character code put before the reading, `1 when absent.
    // Headwords may have 32 characters but not 33, and neither field may be empty. The rows share
    // one dictionary, so a refused row needs a headword that no earlier row registered.
    const std::vector<Case> registrationCases = {
        {"＜登録：東京都庁：トウキョウトチョウ＞", "＜登録：東京都庁：トウキョウトチョウ＞", "", "東京都庁", "`1ﾄｳｷｮｳﾄﾁｮｳ"},
        {"＜登録：銀座：ぎんざ：`0＞です", "＜登録：銀座：ぎんざ：`0＞", "", "銀座", "`0ｷﾞﾝｻﾞ"},
        {"＜登録：大阪：おおさか：A2＞", "＜登録：大阪：おおさか：A2＞", "", "大阪", "A2ｵｵｻｶ"},
        {"＜登録：横浜：ﾖｺﾊﾏ：Ｂ３＞", "＜登録：横浜：ﾖｺﾊﾏ：Ｂ３＞", "", "横浜", "B3ﾖｺﾊﾏ"},
        {"＜登録：神戸：こうべ：`c＞", "", "", "神戸", ""},
        {"＜登録：京都：きょうと：ｱ1＞", "＜登録：京都：きょうと：ｱ1＞", "", "京都", "q1ｷｮｳﾄ"},  // 0x40 | (0xB1 & 0x3F)
        {"＜登録：ｶﾅ：かな＞", "＜登録：ｶﾅ：かな＞", "", "カナ", "`1ｶﾅ"},                  // the key the lookups use
        {"＜登録：" + Repeat("語", 32) + "：ご＞", "＜登録：" + Repeat("語", 32) + "：ご＞", "", Repeat("語", 32), "`1ｺﾞ"},
        {"＜登録：" + Repeat("語", 33) + "：ご＞", "", "", Repeat("語", 33), ""},
        {"＜登録：長い：" + Repeat("あ", 33) + "＞", "", "", "長い", ""},
        {"＜登録：札幌：さっぽろ：`G＞", "", "", "札幌", ""},
        {"＜登録：札幌：さっぽろ：`＞", "", "", "札幌", ""},
        {"＜登録：札幌：さっぽろ：`10＞", "", "", "札幌", ""},
        {"＜登録：札幌：さっぽろ：`1：1＞", "", "", "札幌", ""},
        {"＜登録：札幌：さっ|ぽろ＞", "", "", "札幌", ""},
        {"＜登録：札幌：漢字＞", "", "", "札幌", ""},
        {"＜登録：札幌さっぽろ＞", "", "", "札幌", ""},
        {"＜登録：札幌:さっぽろ＞", "", "", "札幌", ""},
        {"＜登録:札幌：さっぽろ＞", "", "", "札幌", ""},
        {"＜登録：札幌：さっぽろ", "", "", "札幌", ""},
        {"＜登録：：さっぽろ＞", "", "", "", ""},
        {"＜登録：語：＞", "", "", "語", ""},
        {"＜登録：語 ：ご＞", "", "", "語 ", ""},
    };
    // The switch tags run first and must leave the main user dictionary on, or the lookups of the
    // registration rows would find nothing. That is why the row with Ｅ follows the one with Ｄ.
    for (const bool registration : {false, true}) {
        for (const Case& c : registration ? registrationCases : switchCases) {
            SCOPED_TRACE(c.text);
            const std::string text = Sjis(c.text);
            // Read again for each row, since rows that registered a word have changed the file.
            const std::string before = ReadFileBytes(m_user.File("VC2.DIC"));
            // An exact-size copy without a zero: the readers stop at the length.
            const std::vector<char> bytes(text.begin(), text.end());
            TagReading out;
            out.reading = "untouched";
            const int consumed = registration ? ReadRegistrationTag(bytes.data(), static_cast<int>(bytes.size()), out)
                                              : ReadSwitchTag(bytes.data(), static_cast<int>(bytes.size()), out);
            // Lengths are compared in CP932 bytes; an empty string stands for the 0 returned when
            // there is no tag.
            EXPECT_EQ(consumed, static_cast<int>(Sjis(c.consumed).size()));
            if (c.consumed.empty()) {
                EXPECT_EQ(out.reading, "untouched");
                EXPECT_EQ(out.candidates, 0);
                EXPECT_EQ(ReadFileBytes(m_user.File("VC2.DIC")), before);
            } else {
                ExpectConsumedOutputs(out, Sjis(c.reading));
            }
            if (!c.word.empty()) {
                const std::optional<std::string> entry = EntryOf(kMainUserDict, c.word);
                if (c.entry.empty()) {
                    EXPECT_FALSE(entry);
                } else {
                    EXPECT_EQ(entry, Sjis(c.entry));
                }
            }
        }
        EXPECT_EQ(Store().DisabledFlag(kMainUserDict), 0);
    }
    EXPECT_EQ(AddDictTarget(), kMainUserDict);
}

// Bytes that are no CP932 text cannot be widened: no tag, nothing written.
TEST_F(InlineTagsTest, TagThatCannotBeWidenedIsNoTag)
{
    ASSERT_EQ(Open(), kDictOpened);
    const std::string unassigned = "\x85\x40";  // a lead byte with a trail CP932 leaves unassigned
    const std::string before = ReadFileBytes(m_user.File("VC2.DIC"));
    // The unassigned pair sits in a reading of each tag and in a registered headword. Both readers
    // get all three texts, so each must also refuse the other's tag.
    for (const std::string& text : {Sjis("＜発音：東京：") + unassigned + Sjis("＞"), Sjis("＜登録：東京：") + unassigned + Sjis("＞"),
                                    Sjis("＜登録：") + unassigned + Sjis("：とうきょう＞")}) {
        SCOPED_TRACE(Hex(text));
        TagReading out;
        EXPECT_EQ(ReadSwitchTag(text.c_str(), static_cast<int>(text.size()), out), 0);
        EXPECT_EQ(ReadRegistrationTag(text.c_str(), static_cast<int>(text.size()), out), 0);
        EXPECT_EQ(out.candidates, 0);
    }
    EXPECT_EQ(ReadFileBytes(m_user.File("VC2.DIC")), before);
}

TEST_F(InlineTagsTest, RegisteredWordIsFoundAtOnceByAnotherProcess)
{
    // The child is started before this process opens the store, so it opens the files itself. Its
    // "open" message guarantees that this happened before the word was registered.
    ChildProcess child([&](ChildChannel& parent) {
        if (Open() != kDictOpened) return 1;
        parent.Send("open");
        if (parent.ReadLine() != "look") return 1;
        // A missing entry still sends a line, so the parent fails on a comparison instead of
        // waiting for an answer.
        parent.Send(EntryOf(kMainUserDict, "東京都庁").value_or("none"));
        parent.ReadLine();
        return 0;
    });
    ASSERT_TRUE(child.Started());
    ASSERT_EQ(child.Channel().ReadLine(), "open");
    ASSERT_EQ(Open(), kDictOpened);
    SetAddDictTarget(kSymbolDict);
    const std::string tag = Sjis("＜登録：東京都庁：トウキョウトチョウ＞");
    TagReading out;
    EXPECT_EQ(ReadRegistrationTag(tag.c_str(), static_cast<int>(tag.size()), out), static_cast<int>(tag.size()));
    child.Channel().Send("look");
    EXPECT_EQ(child.Channel().ReadLine(), Sjis("`1ﾄｳｷｮｳﾄﾁｮｳ"));
    EXPECT_FALSE(EntryOf(kSymbolDict, "東京都庁")) << "the tag writes VC2.DIC, whatever AddVmDict's target";
    EXPECT_EQ(AddDictTarget(), kSymbolDict);
    // Other tests rely on the main user dictionary being the target, TagsWholeAndBroken among
    // them.
    SetAddDictTarget(kMainUserDict);
}

// Registration switched off, or a block without room: the tag reads as nothing, the file
// is untouched (no split, no rewrite) and no message box comes up.
TEST_F(InlineTagsTest, TagThatCannotRegisterReadsAsNothingAndLeavesTheFileAsItWas)
{
    struct Case {
        const char* name;
        bool registration;
        std::vector<BYTE> image;
    };
    // The first image is a small one with the switch off, the second is full with the switch on,
    // so each row has one reason to fail.
    const Case cases[] = {{"registration off", false, UserImage("銀座", "`0ｷﾞﾝｻﾞ")}, {"full block", true, AlmostFullImage()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The store from the previous row must let go of the file before a new image replaces it.
        Store().CloseAll();
        WriteImage(m_user.File("VC2.DIC"), c.image);
        const std::string copy = m_runtime.File("VC2.before");
        WriteImage(copy, c.image);
        ASSERT_EQ(Open(), kDictOpened);
        SetTagRegistration(c.registration);
        const std::string tag = Sjis("＜登録：東京都庁：トウキョウトチョウ＞");
        TagReading out;
        platform::TraceCapture trace;
        // The full length comes back although nothing was registered, so the return value does not
        // tell success. A malformed tag, by contrast, returns 0.
        EXPECT_EQ(ReadRegistrationTag(tag.c_str(), static_cast<int>(tag.size()), out), static_cast<int>(tag.size()));
        ExpectConsumedOutputs(out, "");
        EXPECT_TRUE(trace.MessageBoxes().empty());
        EXPECT_FALSE(EntryOf(kMainUserDict, "東京都庁"));
        // Closed before comparing, so that anything written on closing would count as a change
        // too.
        Store().CloseAll();
        const kelm::testing::CommandResult cmp = kelm::testing::RunCommand(
            "cmp " + kelm::testing::ShellQuote(copy) + " " + kelm::testing::ShellQuote(m_user.File("VC2.DIC")));
        EXPECT_EQ(cmp.exitCode, 0) << cmp.output;
    }
}

}  // namespace
}  // namespace kelm::speech::dicttest
