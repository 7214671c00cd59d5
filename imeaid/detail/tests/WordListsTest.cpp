/*
 * Exercises the word lists from the line scramble up through loading and lookup to the exported C
 * functions. A test that loads lists writes them scrambled into a temporary folder of its own,
 * either from the fixture lines or from lines built on the spot for an edge case, and then checks
 * the results of Load and the lookups. The WordLists tests use local objects, but the export tests
 * share the lists of the process, so their fixture unloads before and after each test.
 */
#include "imeaid/detail/WordLists.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>

#include "imeaid/detail/detalio2.h"
#include "imeaid/detail/tests/WordListFixture.h"
#include "platform/Trace.h"

namespace kelm::imeaid {
namespace {

using testing::Cp932;
using testing::Utf8;

// Scrambling twice with the same line index must give the line back. Bytes below 0x20 must stay as
// they are and no other byte may become one, because a line end that appeared or vanished would
// shift the line indexes of everything after it.
TEST(WordListScrambleTest, RoundTripKeepsControlBytesAndNeverMakesOne)
{
    // The fixed seed gives the same lines on each run, so a failing line index can be reproduced.
    std::mt19937 random(189);
    for (uint32_t lineIndex = 0; lineIndex < 200; ++lineIndex) {
        std::string line(1 + random() % 300, '\0');
        for (char& c : line) c = static_cast<char>(random());
        std::string scrambled = line;
        ScrambleLine(std::span<char>(scrambled.data(), scrambled.size()), lineIndex);
        for (size_t i = 0; i < line.size(); ++i) {
            const auto before = static_cast<uint8_t>(line[i]);
            const auto after = static_cast<uint8_t>(scrambled[i]);
            if (before < 0x20) EXPECT_EQ(after, before);
            else EXPECT_GE(after, 0x20);
        }
        std::string back = scrambled;
        ScrambleLine(std::span<char>(back.data(), back.size()), lineIndex);
        ASSERT_EQ(back, line) << "line " << lineIndex;
    }
}

// The generator scrambles with the factors it reads from the header; a list it scrambles
// must read back here.
TEST(WordListScrambleTest, GeneratorScramblesAsTheLibraryReads)
{
    kelm::testing::TempDir folder;
    const std::string plain = folder.File("plain.txt");
    // The words stand in descending order, as the lookup expects: COFFEE before AARDVARK.
    kelm::testing::WriteFileBytes(plain, Cp932("COFFEE ｺｰﾋｰ 0\nAARDVARK ｱｰﾄﾞﾊﾞｰｸ 0\n"));
    // The text ends with a line end, so split leaves an empty last piece; the slice drops it, and
    // enumerate then numbers just the two real lines from 0.
    const std::string script =
        "import sys; sys.path.insert(0, '" KELM_DETALIO_TOOLS "'); import make_wordlists as m; "
        "f = m.read_scramble_factors('" KELM_SOURCE_DIR "/imeaid/detail/WordListScramble.h'); "
        "lines = open(sys.argv[1], 'rb').read().split(b'\\n')[:-1]; "
        "open(sys.argv[2], 'wb').write(b''.join(m.scramble(l, i, f) + b'\\n' for i, l in enumerate(lines)))";
    const auto result = kelm::testing::RunCommand("/usr/bin/python3 -c " + kelm::testing::ShellQuote(script) + " " +
                                                  plain + " " + folder.File("Eigo.org"));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    WordLists lists;
    EXPECT_EQ(lists.Load(folder.Path()), 1);  // no kanji list
    EXPECT_EQ(lists.EnglishReading("coffee"), Cp932("ｺｰﾋｰ"));
    EXPECT_EQ(lists.EnglishReading("AARDVARK"), Cp932("ｱｰﾄﾞﾊﾞｰｸ"));
}

TEST(WordListsTest, EachListLoadsOnItsOwn)
{
    kelm::testing::TempDir folder;
    WordLists lists;
    EXPECT_EQ(lists.Load(folder.Path()), 1);  // neither list there
    EXPECT_FALSE(lists.EnglishLoaded());

    testing::WriteEnglishFixture(folder.Path());
    EXPECT_EQ(lists.Load(folder.Path()), 1);  // half loaded: English only
    EXPECT_TRUE(lists.EnglishLoaded());
    EXPECT_FALSE(lists.KanjiLoaded());
    EXPECT_EQ(lists.EnglishReading("Zebra"), Cp932("ｾﾞﾌﾞﾗ"));
    // A lookup in a list that is not loaded gives an empty word, not an error.
    EXPECT_EQ(lists.DetailWord(0x8BB4), "");

    testing::WriteKanjiFixture(folder.Path());
    EXPECT_EQ(lists.Load(folder.Path()), 0);  // the kanji list is added, English kept
    EXPECT_EQ(Utf8(lists.DetailWord(0x8BB4)), "テッキョウノ キョウ");
    EXPECT_EQ(lists.EnglishEntryCount(), 10u);

    EXPECT_EQ(lists.Load(folder.Path()), 1);  // twice: nothing new, lists kept
    EXPECT_EQ(lists.EnglishReading("Zebra"), Cp932("ｾﾞﾌﾞﾗ"));

    lists.Unload();
    EXPECT_FALSE(lists.EnglishLoaded() || lists.KanjiLoaded());
    EXPECT_EQ(lists.EnglishReading("Zebra"), std::nullopt);
    EXPECT_EQ(lists.Load(folder.Path()), 0);  // afresh
}

TEST(WordListsTest, NoMemoryForOneListIsTracedAndTheOtherStillLoads)
{
    kelm::testing::TempDir folder;
    testing::WriteEnglishFixture(folder.Path());
    testing::WriteKanjiFixture(folder.Path());
    std::string traced;
    // The sink holds a reference to the local string, so the previous sink has to be put back
    // before this test returns.
    auto previous = platform::SetTraceSink([&](std::string_view text) { traced += text; });
    WordLists lists;
    {
        // The count runs over the block reads of one Load, so 2 hits the kanji list. The scope
        // closes before the second Load below, which can then allocate again.
        WordLists::ScopedFailBlockAllocation failKanji(2);  // the English block first, then the kanji block
        EXPECT_EQ(lists.Load(folder.Path()), 1);
    }
    platform::SetTraceSink(previous);
    EXPECT_NE(traced.find("Kanji.org"), std::string::npos) << traced;
    EXPECT_TRUE(lists.EnglishLoaded());
    EXPECT_FALSE(lists.KanjiLoaded());
    // Only the kanji list is still to be loaded, and getting it completes the pair, hence 0.
    EXPECT_EQ(lists.Load(folder.Path()), 0);
    EXPECT_TRUE(lists.KanjiLoaded());
}

TEST(WordListsTest, KanjiListStoresDoubleByteOtherCodesUpToItsEndLine)
{
    kelm::testing::TempDir folder;
    std::vector<std::string> lines = testing::FixtureLines("kanji.txt");
    lines.push_back(Cp932("齋 サイトウノ~サイ"));  // after the end line: never read
    testing::WriteScrambledList(folder.File("Kanji.org"), lines);
    testing::WriteEnglishFixture(folder.Path());
    WordLists lists;
    ASSERT_EQ(lists.Load(folder.Path()), 0);
    EXPECT_FALSE(lists.HasKanjiEntry(0x8BE6));  // 齋
    EXPECT_FALSE(lists.HasKanjiEntry(0x82A0));  // あ is hiragana, not stored
    EXPECT_TRUE(lists.HasKanjiEntry(0x8141));   // the end line is stored too
    EXPECT_EQ(lists.DetailWord(0x8141), "");
    // ＃ is a symbol, not a kanji, yet it is stored under its code in the same way.
    EXPECT_EQ(Utf8(lists.DetailWord(0x8194)), "シャープ");
}

TEST(WordListsTest, DetailWordTurnsOnlyItsFirstTildeAndIsCutAtACharacter)
{
    kelm::testing::TempDir folder;
    std::string longWord;
    while (longWord.size() < 100) longWord += Cp932("ア");
    const std::vector<std::string> lines = {
        Cp932("橋 ア~イ~ウ bridge"),
        Cp932("箸 ") + "X" + longWord + " chopsticks",  // an odd start: the cut falls inside a pair
        Cp932("表 ヒョウ~"),                             // 表's trail byte is "\" (0x5C): no separator
        Cp932("、"),
    };
    testing::WriteScrambledList(folder.File("Kanji.org"), lines);
    WordLists lists;
    // The result is 1 because there is no English list in the folder; the kanji list is loaded all
    // the same.
    EXPECT_EQ(lists.Load(folder.Path()), 1);
    // The word ends at the space before "bridge", and of its two tildes only the first becomes a
    // space.
    EXPECT_EQ(Utf8(lists.DetailWord(0x8BB4)), "ア イ~ウ");
    const std::string cut = lists.DetailWord(0x94A2);
    // One byte for "X" and 31 pairs make 63 bytes; a 64th would be the first half of the next
    // character, so the cut falls one byte short of the limit.
    EXPECT_EQ(cut.size(), WordLists::kMaxDetailWordBytes - 1);
    EXPECT_EQ(cut, ("X" + longWord).substr(0, WordLists::kMaxDetailWordBytes - 1));
    // This entry has no space after its word, so the word runs to the end of the line and its
    // closing tilde becomes a trailing space.
    EXPECT_EQ(Utf8(lists.DetailWord(0x955C)), "ヒョウ ");
}

std::string NumberedWord(size_t index, size_t count)
{
    // Descending: the first entry has the greatest word.
    char word[32];
    // Padding to six digits makes byte order equal numeric order. With a count of 4, index 0 gives
    // W000004 and index 3 gives W000001.
    std::snprintf(word, sizeof word, "W%06zu", count - index);
    return word;
}

std::vector<std::string> NumberedList(size_t count)
{
    std::vector<std::string> lines;
    // The reading carries the index of its line, so a search that lands on a neighbouring entry is
    // noticed.
    for (size_t i = 0; i < count; ++i) lines.push_back(NumberedWord(i, count) + " \xB1" + std::to_string(i) + " 0");
    return lines;
}

TEST(WordListsTest, BinarySearchFindsEveryEntryOfEverySize)
{
    // The small sizes cover the ends of the search, where one or two entries are left; 80000 fills
    // the list to its limit.
    for (size_t count : {size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{64}, size_t{1024}, size_t{80000}}) {
        SCOPED_TRACE(count);
        kelm::testing::TempDir folder;
        testing::WriteScrambledList(folder.File("Eigo.org"), NumberedList(count));
        WordLists lists;
        (void)lists.Load(folder.Path());
        ASSERT_EQ(lists.EnglishEntryCount(), count);
        // Misses are counted and checked once, so a broken search does not print up to 80,000
        // failures.
        size_t missing = 0;
        for (size_t i = 0; i < count; ++i)
            missing += lists.EnglishReading(NumberedWord(i, count)) != "\xB1" + std::to_string(i);
        EXPECT_EQ(missing, 0u);
        // Around and between the entries nothing else is found.
        EXPECT_EQ(lists.EnglishReading("W000000"), std::nullopt);
        // Greater than every stored word, the greatest being W080000.
        EXPECT_EQ(lists.EnglishReading("W999999"), std::nullopt);
        // Sorts directly after W000001, which is a prefix of it, so a comparison that stops at the
        // shorter word would wrongly match.
        EXPECT_EQ(lists.EnglishReading("W0000015"), std::nullopt);
        // The reverse case: a prefix of every stored word must not match either.
        EXPECT_EQ(lists.EnglishReading("W"), std::nullopt);
    }
}

TEST(WordListsTest, EnglishListStopsAtItsEndLineOrItsLimit)
{
    kelm::testing::TempDir folder;
    std::vector<std::string> lines = testing::FixtureLines("eigo.txt");
    // AAA sorts below AARDVARK, so the list stays in descending order and a stored AAA would be
    // found; only the end line keeps it out.
    lines.push_back("AAA \xB4 0");  // after the end line
    testing::WriteScrambledList(folder.File("Eigo.org"), lines);
    WordLists lists;
    (void)lists.Load(folder.Path());
    EXPECT_EQ(lists.EnglishEntryCount(), 10u);
    EXPECT_EQ(lists.EnglishReading("AAA"), std::nullopt);

    kelm::testing::TempDir big;
    // Five lines more than the limit of 80,000.
    testing::WriteScrambledList(big.File("Eigo.org"), NumberedList(80005));
    WordLists limited;
    (void)limited.Load(big.Path());
    EXPECT_EQ(limited.EnglishEntryCount(), WordLists::kMaxEnglishEntries);
    // Index 79999 is W000006, the last entry kept; index 80000 is W000005, the first one dropped.
    // The literal is split because the hex escape would otherwise take the digits after it as its
    // own.
    EXPECT_EQ(limited.EnglishReading(NumberedWord(79999, 80005)), "\xB1" "79999");
    EXPECT_EQ(limited.EnglishReading(NumberedWord(80000, 80005)), std::nullopt);
}

TEST(WordListsTest, LineEndsOfEitherKindAndALastLineWithoutOne)
{
    struct Case {
        const char* lineEnd;
        bool endLastLine;
    };
    for (const Case c : {Case{"\n", true}, Case{"\r\n", true}, Case{"\n", false}, Case{"\r\n", false}}) {
        kelm::testing::TempDir folder;
        // COFFEE is the last line, so it is the one that goes without a line end in two of the
        // four cases.
        testing::WriteScrambledList(folder.File("Eigo.org"), {"ZEBRA \xBE 0", "COFFEE \xBA\xB0\xCB\xB0 0"}, c.lineEnd,
                                    c.endLastLine);
        WordLists lists;
        (void)lists.Load(folder.Path());
        EXPECT_EQ(lists.EnglishReading("ZEBRA"), "\xBE");
        EXPECT_EQ(lists.EnglishReading("COFFEE"), "\xBA\xB0\xCB\xB0") << c.endLastLine;
    }
}

TEST(WordListsTest, FolderWithOrWithoutSeparatorAndTooLongPaths)
{
    kelm::testing::TempDir folder;
    testing::WriteEnglishFixture(folder.Path());
    testing::WriteKanjiFixture(folder.Path());
    for (const std::string& given : {folder.Path(), folder.Path() + "/", folder.Path() + "\\"}) {
        // A fresh object for each spelling, since a second Load on the same one would return 1.
        WordLists lists;
        EXPECT_EQ(lists.Load(given), 0) << given;
    }
    // A folder that exists, but whose path and file name pass 255 bytes, is refused.
    const std::string deep = folder.Path() + "/" + std::string(245 - folder.Path().size(), 'd');
    // The name is padded so that the path has 246 bytes whatever the length of the temporary
    // folder: its size, one separator and 245 minus its size. The temporary path itself must stay
    // below 245 bytes, or the unsigned subtraction wraps.
    std::filesystem::create_directory(deep);
    testing::WriteEnglishFixture(deep);
    testing::WriteKanjiFixture(deep);
    ASSERT_EQ(deep.size() + 1 + 9, 256u);  // "/Kanji.org" makes 256, "/Eigo.org" 255
    WordLists lists;
    // The limit applies to each file's path separately, so one list loads and the other is
    // refused.
    EXPECT_EQ(lists.Load(deep), 1);
    EXPECT_TRUE(lists.EnglishLoaded());
    EXPECT_FALSE(lists.KanjiLoaded());
}

// The exported C interface on the process's own lists.
class DetalioExportsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testing::WriteEnglishFixture(m_folder.Path());
        testing::WriteKanjiFixture(m_folder.Path());
        // Drops lists that earlier code in this process may have loaded and allows the automatic
        // load again.
        UnLoad_detalio();
    }
    void TearDown() override { EXPECT_EQ(UnLoad_detalio(), 0); }

    kelm::testing::TempDir m_folder;
};

// Takes ownership: the BSTR is freed here, so a result may be passed in only once. The length
// comes from the byte count, as the content is CP932 bytes and not wide characters.
std::string ByteStringText(BSTR text)
{
    std::string bytes(reinterpret_cast<const char*>(text), SysStringByteLen(text));
    SysFreeString(text);
    return bytes;
}

TEST_F(DetalioExportsTest, LoadTwiceAndEveryCallOnce)
{
    EXPECT_EQ(Load_detalio(m_folder.Path().c_str()), 0);
    EXPECT_EQ(Load_detalio(m_folder.Path().c_str()), 1);
    // Null is turned away before the lists are touched, so those loaded above serve the calls that
    // follow.
    EXPECT_EQ(Load_detalio(nullptr), 1);

    char word[DETALIO_WORD_CAPACITY];
    EXPECT_EQ(eigo_nameraka(word, "computer"), 1);
    EXPECT_EQ(Utf8(word), "ｺﾝﾋﾟｭｰﾀｰ");
    // The buffer still holds the reading of "computer", so the empty string checked next shows
    // that a miss clears it.
    EXPECT_EQ(eigo_nameraka(word, "SUMMA"), 0);
    EXPECT_STREQ(word, "");
    EXPECT_EQ(Utf8(ByteStringText(eigo_nameraka_b("Bread"))), "ﾌﾞﾚｯﾄﾞ");
    EXPECT_EQ(ByteStringText(eigo_nameraka_b("SUMMA")), "");

    char echo[DETALIO_KEY_ECHO_CAPACITY];
    key_echo(echo, Cp932("箸").c_str());
    EXPECT_EQ(Utf8(echo), "ワリバシノ バシ");
    EXPECT_EQ(Utf8(ByteStringText(key_echo_b("~"))), "ﾃｨﾙﾀﾞ");

    auto reading = std::make_unique<char[]>(DETALIO_READING_CAPACITY);
    detalio_c(reading.get(), Cp932("橋").c_str());
    EXPECT_EQ(Utf8(reading.get()), "テッキョウノ キョウ");
    EXPECT_EQ(Utf8(ByteStringText(detalio(Cp932("ぁ").c_str()))), "小さい あ");
    EXPECT_EQ(ByteStringText(detalio("")), "");

    // Starts as a non-null value, so the null found afterwards must have been written by the call.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(DllGetClassObject(IID_IUnknown, IID_IUnknown, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    EXPECT_EQ(DllRegisterServer(), S_OK);
}

// The longest clause the input method hands over, made of the characters with the longest
// readings, fits the documented capacity whole; a buffer of exactly that size shows any
// overrun under AddressSanitizer.
TEST_F(DetalioExportsTest, LongestClauseFitsTheDocumentedCapacity)
{
    std::string longWord;
    while (longWord.size() < 200) longWord += Cp932("ア");
    // Replaces the fixture's kanji list before anything is loaded. Both words have 200 bytes and
    // are cut to 64, the longest a detail word can be; 255 of them take 16,320 bytes, which leaves
    // 4,160 for spaces, labels and the NUL.
    testing::WriteScrambledList(m_folder.File("Kanji.org"), {Cp932("＃ ") + longWord, Cp932("橋 ") + longWord});
    ASSERT_EQ(Load_detalio(m_folder.Path().c_str()), 0);
    // The clauses mix "#" with half-width katakana to force changes of class, which add labels
    // between the detail words; the last one repeats a three-byte group 85 times, again 255 bytes.
    for (const std::string& clause : {std::string(255, '#'), std::string("#ｱ") + std::string(253, '#'),
                                      [] {
                                          std::string mixed;
                                          while (mixed.size() + 3 <= 255) mixed += "#" + Cp932("ｱ") + "#";
                                          return mixed;
                                      }()}) {
        auto out = std::make_unique<char[]>(DETALIO_READING_CAPACITY);
        detalio_c(out.get(), clause.c_str());
        // The BSTR is never cut, so equality with it shows that the buffer received the whole
        // reading.
        const std::string whole = ByteStringText(detalio(clause.c_str()));
        EXPECT_LT(whole.size(), size_t{DETALIO_READING_CAPACITY});
        EXPECT_EQ(std::string(out.get()), whole);
    }
    auto echo = std::make_unique<char[]>(DETALIO_KEY_ECHO_CAPACITY);
    const std::string longText(1000, 'x');
    key_echo(echo.get(), longText.c_str());  // more than the capacity: cut, still terminated
    EXPECT_EQ(std::string(echo.get()), longText.substr(0, DETALIO_KEY_ECHO_CAPACITY - 1));
}

}  // namespace
}  // namespace kelm::imeaid
