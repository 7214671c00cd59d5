// Reading-string decoding judged by Python's codecs (shift_jis, euc_jp, NFKC), sentence and
// slot cutting, and the paragraph search of the C interface.
#include "speech/unitsynth/ReadingText.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/testing/TestSupport.h"
#include "speech/unitsynth/Tovask4.h"

using kelm::platform::Utf8ToCp932;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;
using kelm::unitsynth::CutSentence;
using kelm::unitsynth::CutSlot;
using kelm::unitsynth::DecodeReadingChar;
using kelm::unitsynth::JisChar;
using kelm::unitsynth::SlotCut;

namespace {

// The skip checks and the command line share this path, so a test is skipped when the very
// interpreter it would run is missing.
constexpr const char* kPython = "/usr/bin/python3";

// A view, not a copy: the string must outlive the span, so callers keep it in a named variable.
// The length comes from size(), so a NUL inside the text does not end it.
std::span<const BYTE> Bytes(const std::string& text)
{
    return {reinterpret_cast<const BYTE*>(text.data()), text.size()};
}

// Each line of a Python program's output split into hexadecimal fields.
std::vector<std::vector<unsigned>> PythonTable(const std::string& program)
{
    // ShellQuote keeps the multi-line program one argument of -c. A failed run is recorded without
    // stopping the function, which has to return a value; callers then check the row count before
    // they trust the table.
    const auto result = RunCommand(std::string(kPython) + " -c " + ShellQuote(program));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::vector<std::vector<unsigned>> rows;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::vector<unsigned> row;
        // Base 16 applies to every field, counts included: the line "82a0 a4a2" becomes {0x82A0,
        // 0xA4A2}.
        for (std::string field; fields >> field;) row.push_back(static_cast<unsigned>(std::stoul(field, nullptr, 16)));
        rows.push_back(row);
    }
    return rows;
}

// The internal code of UTF-8 text, one value per character.
std::vector<JisChar> Internal(const std::string& utf8)
{
    const std::string cp932 = Utf8ToCp932(utf8);
    std::vector<JisChar> chars;
    for (size_t at = 0; at < cp932.size();) {
        JisChar ch = 0;
        const size_t used = DecodeReadingChar(Bytes(cp932).subspan(at), ch);
        EXPECT_NE(used, 0u) << utf8;
        // Without this break a character that decodes to nothing would leave `at` unchanged and
        // the loop would never end.
        if (used == 0) break;
        chars.push_back(ch);
        at += used;
    }
    return chars;
}

TEST(ReadingTextTest, EveryShiftJisPairDecodesToItsEucJpCode)
{
    if (!kelm::testing::HaveProgram(kPython)) GTEST_SKIP() << "needs Debian's python3";
    // Lead bytes 0xA0 to 0xDF are left out because in Shift JIS they start no pair; 0xA1 to 0xDF
    // are single half-width characters. Pairs Python cannot decode are dropped, so nothing is
    // asserted about them.
    const auto rows = PythonTable(R"(
for lead in list(range(0x81, 0xA0)) + list(range(0xE0, 0x100)):
    for trail in range(0x40, 0x100):
        pair = bytes([lead, trail])
        try:
            text = pair.decode("shift_jis")
        except UnicodeDecodeError:
            continue
        if len(text) == 1:
            print(pair.hex(), text.encode("euc_jp").hex())
)");
    // The exact count guards against a short or empty table, with which the loop below would pass
    // without testing much.
    ASSERT_EQ(rows.size(), 6879u) << "every JIS X 0208 character Python knows";
    for (const auto& row : rows) {
        // The pair was printed as one number, high byte first: 0x82A0 gives {0x82, 0xA0}, for
        // which the decoder must answer 0xA4A2 and two bytes used.
        const BYTE pair[2] = {static_cast<BYTE>(row[0] >> 8), static_cast<BYTE>(row[0])};
        JisChar ch = 0;
        ASSERT_EQ(DecodeReadingChar(pair, ch), 2u) << std::hex << row[0];
        EXPECT_EQ(ch, row[1]) << std::hex << row[0];
    }
}

TEST(ReadingTextTest, HalfWidthKatakanaIsWhatNfkcMakesOfIt)
{
    if (!kelm::testing::HaveProgram(kPython)) GTEST_SKIP() << "needs Debian's python3";
    // Bytes, the bytes they use, the code: NFKC composes a voiced pair only where one
    // character results, and it is a JIS X 0208 one.
    const auto rows = PythonTable(R"(
import unicodedata
def code(text):
    return unicodedata.normalize("NFKC", text).encode("euc_jp").hex()
for byte in range(0xA1, 0xDE):
    single = chr(0xFF61 + byte - 0xA1)
    print("%02x 1 %s" % (byte, code(single)))
    for mark in (0xDE, 0xDF):
        joined = unicodedata.normalize("NFKC", single + chr(0xFF61 + mark - 0xA1))
        try:
            ok = len(joined) == 1 and joined.encode("euc_jp")
        except UnicodeEncodeError:
            ok = False
        if ok:
            print("%02x%02x 2 %s" % (byte, mark, code(joined)))
        else:
            print("%02x%02x 1 %s" % (byte, mark, code(single)))
)");
    ASSERT_EQ(rows.size(), 61u * 3);
    for (const auto& row : rows) {
        // Single bytes end at 0xDD and pairs start at 0xA1DE, so the value alone tells them apart.
        // For a single byte the second array element is filled too, but the span of length 1 hides
        // it.
        const bool pair = row[0] > 0xFF;
        const BYTE bytes[2] = {static_cast<BYTE>(pair ? row[0] >> 8 : row[0]), static_cast<BYTE>(row[0])};
        JisChar ch = 0;
        EXPECT_EQ(DecodeReadingChar(std::span<const BYTE>(bytes, pair ? 2 : 1), ch), row[1]) << std::hex << row[0];
        EXPECT_EQ(ch, row[2]) << std::hex << row[0];
    }
}

TEST(ReadingTextTest, AsciiReadsAsJisX0201InFullWidth)
{
    if (!kelm::testing::HaveProgram(kPython)) GTEST_SKIP() << "needs Debian's python3";
    // Full-width forms, but JIS X 0201 reads 0x5C as the yen sign and 0x7E as the overline,
    // and the quotes and the hyphen as their typographic forms.
    const auto rows = PythonTable(R"(
special = {0x20: "\u3000", 0x22: "\u201d", 0x27: "\u2019", 0x2D: "\u2212", 0x5C: "\uffe5",
           0x60: "\u2018", 0x7E: "\uffe3"}
for byte in range(0x20, 0x7F):
    print("%02x %s" % (byte, special.get(byte, chr(byte + 0xFEE0)).encode("euc_jp").hex()))
)");
    ASSERT_EQ(rows.size(), 95u);
    for (const auto& row : rows) {
        const BYTE byte = static_cast<BYTE>(row[0]);
        JisChar ch = 0;
        EXPECT_EQ(DecodeReadingChar(std::span<const BYTE>(&byte, 1), ch), 1u);
        EXPECT_EQ(ch, row[1]) << std::hex << row[0];
    }
}

TEST(ReadingTextTest, BytesThatAreNoCharacterReadAsNothing)
{
    // A lead byte last in its span is never paired with the byte after the span.
    const std::string buffer = "\x82\xA0";
    struct Case {
        const char* label;
        std::span<const BYTE> bytes;
    };
    // The voiced mark is followed by a readable 0x41 to show that a mark with no kana before it
    // yields 0 whatever comes next.
    const BYTE control[] = {0x0A}, nul[] = {0x00}, a0[] = {0xA0}, voiced[] = {0xDE, 0x41}, semi[] = {0xDF},
               del[] = {0x7F};
    const Case cases[] = {
        {"empty", {}},
        {"control", control},
        {"NUL", nul},
        {"0xA0", a0},
        {"a voiced mark alone", voiced},
        {"a semi-voiced mark alone", semi},
        {"0x7F last", del},
        {"a lead byte last", Bytes(buffer).first(1)},
    };
    for (const Case& c : cases) {
        JisChar ch = 0;
        EXPECT_EQ(DecodeReadingChar(c.bytes, ch), 0u) << c.label;
    }
}

TEST(ReadingTextTest, SentencesEndAtTheirMarkOrAfter128Characters)
{
    std::vector<JisChar> sentence;
    // 16 bytes in CP932: 6 for the first sentence, 6 for the second with its two control bytes, 4
    // for the last. Each return value is relative to the subspan passed in, so `at` adds them up.
    const std::string text = Utf8ToCp932("ハシ。\x01ハ\x01、ＫＡ");
    size_t at = CutSentence(Bytes(text), sentence);
    EXPECT_EQ(sentence, Internal("ハシ。"));
    EXPECT_EQ(at, 6u);
    at += CutSentence(Bytes(text).subspan(at), sentence);
    EXPECT_EQ(sentence, Internal("ハ、")) << "a control byte is skipped";
    at += CutSentence(Bytes(text).subspan(at), sentence);
    EXPECT_EQ(sentence, Internal("ＫＡ，")) << "a sentence without a mark gets one";
    EXPECT_EQ(at, text.size());
    // At the end of the text the result is 0 and the previous sentence is cleared, not left in the
    // vector.
    EXPECT_EQ(CutSentence(Bytes(text).subspan(at), sentence), 0u);
    EXPECT_TRUE(sentence.empty());

    // The added comma counts in the sentence but not in the bytes used: 128 of the 200 bytes give
    // 129 codes, and the remaining 72 give 73.
    const std::string longText(200, 'A');
    at = CutSentence(Bytes(longText), sentence);
    EXPECT_EQ(at, 128u);
    ASSERT_EQ(sentence.size(), 129u);
    EXPECT_EQ(sentence.back(), kelm::unitsynth::jis::kComma);
    at += CutSentence(Bytes(longText).subspan(at), sentence);
    EXPECT_EQ(sentence.size(), 73u);
    EXPECT_EQ(at, 200u);

    const std::string trailingLead = "A\x82";
    // The unpaired lead byte is counted as used although it yields no character, so a caller
    // advancing by the result reaches the end of the text.
    EXPECT_EQ(CutSentence(Bytes(trailingLead), sentence), 2u);
    EXPECT_EQ(sentence, Internal("Ａ，")) << "a lead byte last ends the text";
    // Where no character was read, no comma is added either, so noise does not turn into a
    // sentence.
    const std::string onlyNoise = "\x01\x02\x82";
    CutSentence(Bytes(onlyNoise), sentence);
    EXPECT_TRUE(sentence.empty());
}

TEST(ReadingTextTest, SlotsAreCutAtTheBarAndChecked)
{
    struct Case {
        std::string utf8;
        SlotCut result;
        std::string slot;
        size_t usedBytes;
    };
    // The bar counts as used but stays out of the slot: 4 + 2 bytes with the full-width bar, 4 + 1
    // with the ASCII one. A sentence mark does not stop the cut, which runs on to the bar or the
    // end. 128 characters still fit; with 129 and a mark together, SentenceMark is reported before
    // TooLong.
    const Case cases[] = {
        {"ハシ｜ＫＡ", SlotCut::Ok, "ハシ", 6},
        {"ハシ|ＫＡ", SlotCut::Ok, "ハシ", 5},
        {"ハシ", SlotCut::Ok, "ハシ", 4},
        {"ハ。シ｜ＫＡ", SlotCut::SentenceMark, "ハ。シ", 8},
        {"ハ?", SlotCut::SentenceMark, "ハ？", 3},
        {std::string(128, 'A'), SlotCut::Ok, std::string(128, 'A'), 128},
        {std::string(129, 'A'), SlotCut::TooLong, std::string(129, 'A'), 129},
        {std::string(129, 'A') + "、", SlotCut::SentenceMark, std::string(129, 'A') + "、", 131},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        const std::string text = Utf8ToCp932(c.utf8);
        std::vector<JisChar> slot;
        size_t used = 0;
        // The slot and the byte count are checked for refused slots too: both are filled in
        // whatever the result.
        EXPECT_EQ(CutSlot(Bytes(text), used, slot), c.result);
        EXPECT_EQ(slot, Internal(c.slot));
        EXPECT_EQ(used, c.usedBytes);
    }
}

TEST(ReadingTextTest, ParagraphEndsBehindTheFirstMarkOfEitherWidth)
{
    struct Case {
        const char* label;
        std::string text;
        int32_t size;  // -1: the text's length
        int32_t length;  // 0: none found
    };
    // In 83 81 42 the last two bytes would be the full-width full stop if read from the middle;
    // read in pairs from the start, they are the end of one character and the letter B. The sizes
    // 4 and 5 stop before and inside the mark at bytes 4 and 5, counted from 0.
    const Case cases[] = {
        {"full-width mark", Utf8ToCp932("ハシ。ＫＡ、"), -1, 6},
        {"half-width mark", Utf8ToCp932("ﾊｼ｡ｶ"), -1, 3},
        {"ASCII question mark", "KA?SA.", -1, 3},
        {"ideographic comma first", Utf8ToCp932("、"), -1, 2},
        {"no mark", Utf8ToCp932("ハシ"), -1, 0},
        {"mark past the size", Utf8ToCp932("ハシ。"), 4, 0},
        {"mark cut in half by the size", Utf8ToCp932("ハシ。"), 5, 0},
        {"a trail byte is no mark", std::string("\x83\x81\x42"), -1, 0},
        {"trailing lead byte", std::string("KA\x82"), -1, 0},
        {"noise then a mark", std::string("\x01\x02,"), -1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const int32_t size = c.size < 0 ? static_cast<int32_t>(c.text.size()) : c.size;
        // Starts at -1 so that a call which never writes the length fails even where 0 is
        // expected.
        int32_t length = -1;
        const char* next = SYT_getParagraph(c.text.data(), &length, size);
        EXPECT_EQ(length, c.length);
        // Compares addresses, not text: the result must point into the caller's own buffer, just
        // behind the mark, where a search for the next paragraph can start.
        EXPECT_EQ(next, c.length ? c.text.data() + c.length : nullptr);
    }
    int32_t length = -1;
    EXPECT_EQ(SYT_getParagraph(nullptr, &length, 5), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(SYT_getParagraph("A.", &length, 0), nullptr);
    EXPECT_EQ(SYT_getParagraph("A.", nullptr, 2), "A." + 2) << "len may be null";
}

}  // namespace
