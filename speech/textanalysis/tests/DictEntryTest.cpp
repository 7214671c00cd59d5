// Entry rules: kind characters, counter rows, the split of an entry into readings, faults.
#include "speech/textanalysis/DictEntry.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace kelm::speech {
namespace {

// Both directions are checked on one table: KindCharacter turns a value into its character, and
// CounterRowValue and KindValue read the character back. The two readers agree up to F and part at
// G, which is row 16 to the first and -1 to the second.
TEST(DictEntryTest, KindCharactersAreHexDigitsAndCounterRowsGoOnToM)
{
    struct Case { int value; bool counterRow; char expected; };
    const Case cases[] = {
        {0, false, '0'},  {9, false, '9'},  {10, false, 'A'}, {15, false, 'F'}, {16, false, 0},
        {-1, false, 0},   {16, true, 'G'},  {22, true, 'M'},  {23, true, 0},    {12, true, 'C'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.value << (c.counterRow ? " row" : ""));
        EXPECT_EQ(KindCharacter(c.value, c.counterRow), c.expected);
        // An expected 0 marks a value that has no character, such as 16 without the row flag or 23
        // with it, so there is nothing to read back.
        if (c.expected != 0) {
            EXPECT_EQ(CounterRowValue(c.expected), c.value);
            EXPECT_EQ(KindValue(c.expected), c.value <= 15 ? c.value : -1);
        }
    }
    for (const char other : {'a', 'N', 'G', ' ', '|', '\0'}) {
        SCOPED_TRACE(static_cast<int>(other));
        EXPECT_EQ(KindValue(other), -1);
    }
    EXPECT_EQ(CounterRowValue('N'), -1);
    EXPECT_EQ(CounterRowValue('a'), -1);
}

TEST(DictEntryTest, PartOfSpeechByteKeepsTheCodeInItsLowSixBits)
{
    for (const BYTE code : {kPosVerb, kPosOther, kPosAdjectivalNoun, kPosAdjective, kPosSuruNoun, kPosNoun}) {
        const BYTE posByte = MakePosByte(code);
        EXPECT_EQ(PosCodeOf(posByte), code);
        // A dictionary line is headword, space, entry, newline. A part-of-speech byte equal to
        // either delimiter would break the line apart, which is why the code is not stored bare.
        EXPECT_NE(posByte, ' ');
        EXPECT_NE(posByte, '\n');
    }
    // The byte is the code plus 0x40: code 0 gives '@' (0x40), the verb's 1 gives 'A' (0x41) and
    // the noun's 0x20 gives '`' (0x60).
    EXPECT_EQ(MakePosByte(kPosNoun), '`');
    EXPECT_EQ(MakePosByte(kPosVerb), 'A');
    EXPECT_EQ(MakePosByte(0), '@');
    EXPECT_EQ(PosCodeOf(0xE0), kPosNoun) << "a byte with bit 7 set reads as its low six bits";
    EXPECT_EQ(PosCodeOf(0x20), kPosNoun);
}

TEST(DictEntryTest, SplitEntryGivesEveryReadingInOrder)
{
    // Two separators make three readings. The last one stops after its part-of-speech byte, so its
    // kind character comes back as 0 instead of a byte read past the end.
    const std::vector<DictReading> readings = SplitEntry("`0\xB7\xAE^\xB0|`1\xBA\xDD|A");
    ASSERT_EQ(readings.size(), 3u);
    EXPECT_EQ(readings[0].posByte, '`');
    EXPECT_EQ(readings[0].kindChar, '0');
    EXPECT_EQ(readings[0].text, "\xB7\xAE^\xB0");  // ｷｮ^ｰ
    EXPECT_EQ(readings[1].kindChar, '1');
    EXPECT_EQ(readings[1].text, "\xBA\xDD");
    EXPECT_EQ(readings[2].posByte, 'A');  // cut short: what there is
    EXPECT_EQ(readings[2].kindChar, 0);
    // NextReading walks the same readings in place, whatever is empty or cut short.
    for (const std::string_view entry : {std::string_view("`0\xB7\xAE^\xB0|`1\xBA\xDD|A"), std::string_view(""),
                                         std::string_view("||"), std::string_view("A|"), std::string_view("`0\xB6")}) {
        SCOPED_TRACE(std::string(entry));
        const std::vector<DictReading> split = SplitEntry(entry);
        // This has to hold before the walk, because the loop below calls NextReading once for each
        // split reading and would otherwise stop early or run too far.
        ASSERT_EQ(split.size(), static_cast<size_t>(ReadingCount(entry)));
        size_t at = 0;
        for (const DictReading& expected : split) {
            const DictReading walked = NextReading(entry, at);
            EXPECT_EQ(walked.posByte, expected.posByte);
            EXPECT_EQ(walked.kindChar, expected.kindChar);
            EXPECT_EQ(walked.text, expected.text);
        }
        // Each step moves past the reading and its separator, and the last reading counts as if
        // one followed it. So "" ends at 1 after one empty reading, and "||" ends at 3 after
        // three.
        EXPECT_EQ(at, entry.size() + 1);
    }
    EXPECT_EQ(FormatReading(kPosVerb, kVerbIchidan, "\xC0\xCD\xDE^"), "AA\xC0\xCD\xDE^");
    // With the counter flag set, 22 is written as row M; part-of-speech code 0 still yields a
    // visible '@'.
    EXPECT_EQ(FormatReading(0, 22, "\xB6", true), "@M\xB6");
}

TEST(DictEntryTest, ReadingCountCountsEverySeparatorWhateverBytesSurroundIt)
{
    // Separators at every spacing and offset, in entries of every length around the eight
    // bytes counted at once, among bytes next to the separator's value and with the high bit.
    for (const char filler : {'\x00', '\x7B', '\x7D', '\xFC', '\xFD', '\xFF', '\x83'}) {
        // Lengths 0 to 33 take in the empty entry, those shorter than one group of eight, exact
        // multiples, and four groups with one byte left over.
        for (size_t length = 0; length <= 33; ++length) {
            for (size_t every = 1; every <= 9; ++every) {
                for (size_t offset = 0; offset < every; ++offset) {
                    std::string entry(length, filler);
                    int separators = 0;
                    // Length 10, every 4 and offset 1 put separators at 1, 5 and 9, so four
                    // readings are expected. An offset at or past the length places none and
                    // leaves one reading.
                    for (size_t at = offset; at < length; at += every, ++separators) entry[at] = kReadingSeparator;
                    ASSERT_EQ(ReadingCount(entry), 1 + separators)
                        << "filler " << int(static_cast<unsigned char>(filler)) << " length " << length << " every " << every
                        << " from " << offset;
                }
            }
        }
    }
}

TEST(DictEntryTest, EntryFaultNamesTheReadingThatBreaksTheRules)
{
    // An empty fault means the entry is accepted. Readings are numbered from 1, and a headword
    // that begins with $ or # switches the kind check from hex digits to counter rows.
    struct Case { const char* headword; const char* entry; const char* fault; };
    const Case cases[] = {
        {"WORD", "`0\xB1", ""},
        {"WORD", "`0\xB1|P0\xB2", ""},
        {"WORD", "`0", ""},                             // an empty reading text
        {"WORD", "\xB1\xB2", "reading 1: no part-of-speech byte"},
        {"WORD", "`0\xB1| 0\xB2", "reading 2: no part-of-speech byte"},
        {"WORD", "`G\xB1", "reading 1: no kind digit (0-9, A-F)"},
        {"$WORD", "@M\xB6|@9\xC6\xC1", ""},             // counters take rows up to M
        {"#WORD", "@N\xB6", "reading 1: no counter row (0-9, A-M)"},
        {"WORD", "", "reading 1: no part-of-speech byte"},
        {"WORD", "`0\xB1|", "reading 2: no part-of-speech byte"},
        {"WORD", "|0\xB1", "reading 1: no part-of-speech byte"},  // "|" opens an empty reading
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.headword << " " << c.entry);
        EXPECT_EQ(EntryFault(c.headword, c.entry), c.fault);
    }
    // The reading is built by hand because splitting an entry would take the '|' as a separator
    // and never deliver it as a part-of-speech byte. Code 60 plus 0x40 is 0x7C, which is '|'.
    const DictReading bar{'|', '0', "\xB1"};
    EXPECT_EQ(ReadingFault(bar, false), "part-of-speech code 60 reads as a separator");
}

}  // namespace
}  // namespace kelm::speech
