// Romaji input: the word test and its syllable readers on the cases that decide them, and
// kakasi's Hepburn romaji of the generated dictionary's readings read back.
#include "speech/textanalysis/Romaji.h"

#include <gtest/gtest.h>

#include <map>
#include <numeric>
#include <random>

#include "speech/textanalysis/Characters.h"
#include "speech/textanalysis/DictEntry.h"
#include "speech/textanalysis/tests/DictTestSupport.h"

namespace kelm::speech {
namespace {

using dicttest::Sjis;

// Gives both tests below one string to compare: the kana, or "(none)" when RomajiReading returns
// 0. A reading that does not fit the 64 bytes also comes back as 0, so "(none)" can mean too long
// as well as refused.
std::string Reading(const std::string& word, int mode)
{
    char out[64];
    const int length = RomajiReading(word.data(), static_cast<int>(word.size()), out, sizeof out, mode);
    if (length == 0) return "(none)";
    // The returned length leaves out the terminating null, and a mismatch also shows a reading cut
    // short by a null inside it.
    EXPECT_EQ(static_cast<size_t>(length), std::strlen(out));
    return out;
}

// Runs each word through both modes, 0 strict and 1 loose, since a change to a syllable rule can
// alter one mode and leave the other as it was.
TEST(RomajiTest, WordsReadAsRomajiOrAreRefused)
{
    struct Case { const char* word; const char* strict; const char* loose; };
    // Where the two columns differ, the strict one is "(none)": in these rows the loose mode only
    // adds words and never reads a word differently. A new row that breaks this changes what the
    // modes mean to each other.
    const Case cases[] = {
        {"SUSHI", "ｽｼ", "ｽｼ"},       {"KITTE", "ｷｯﾃ", "ｷｯﾃ"},        {"HONNDA", "ﾎﾝﾀﾞ", "ﾎﾝﾀﾞ"},
        {"KANPAI", "ｶﾝﾊﾟｲ", "ｶﾝﾊﾟｲ"}, {"XYZ", "(none)", "(none)"},    // no vowel
        {"SAKE.", "ｻｹ.", "ｻｹ."},      {"SAKE!", "ｻｹ ", "ｻｹ "},         // a last "!" becomes a space
        {"SAKURAT", "(none)", "ｻｸﾗﾄ"},                                // T has no strict reading
        {"TOKYOT", "(none)", "(none)"},                              // 6 letters, 2 vowels
        {"NKA", "(none)", "(none)"},                                 // would begin with ﾝ
        {"NIHON", "(none)", "ﾆﾎﾝ"},  {"RAMEN", "(none)", "ﾗﾒﾝ"},     // a final single N
        {"NIHONN", "ﾆﾎﾝ", "ﾆﾎﾝ"},
        {"KK", "(none)", "(none)"},  {"N", "(none)", "(none)"},
        {"SAKK", "(none)", "(none)"},                                // would end with ｯ
        {"KYOUTO", "ｷｮｳﾄ", "ｷｮｳﾄ"},  {"JAZU", "ｼﾞｬｽﾞ", "ｼﾞｬｽﾞ"},    {"VAIORIN", "(none)", "ｳﾞｧｲｵﾘﾝ"},
        {"TSUKUE", "ﾂｸｴ", "ﾂｸｴ"},    {"CHOTTO", "ﾁｮｯﾄ", "ﾁｮｯﾄ"},      {"SHINBUNN", "ｼﾝﾌﾞﾝ", "ｼﾝﾌﾞﾝ"},
        {"SHIMBUN", "(none)", "ｼﾝﾌﾞﾝ"},                              // M before a consonant
        {"BATT", "(none)", "(none)"},                                // 4 letters, 1 vowel
        {"MATSUTS", "(none)", "ﾏﾂﾂ"},                                // TS at the end
        {"to-kyo-", "ﾄｰｷｮｰ", "ﾄｰｷｮｰ"},  {"kin'en", "(none)", "ｷﾝｴﾝ"},
        {"SA3KE", "(none)", "(none)"},                               // a digit fails the word
        {"SA.KE", "ｻｹ", "ｻｹ"},                                       // other characters are skipped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        // "(none)" goes through Sjis too; it is plain ASCII, the same in UTF-8 and CP932, so
        // refused words need no branch of their own.
        EXPECT_EQ(Reading(c.word, 0), Sjis(c.strict)) << "mode 0";
        EXPECT_EQ(Reading(c.word, 1), Sjis(c.loose)) << "mode 1";
    }
    // Full-width and lower-case input read alike.
    EXPECT_EQ(Reading(Sjis("ＳＵＳＨＩ"), 0), Sjis("ｽｼ"));
    EXPECT_EQ(Reading(Sjis("ｓｕｓｈｉ"), 0), Sjis("ｽｼ"));
    EXPECT_EQ(Reading("sushi", 0), Sjis("ｽｼ"));
    // Mode 1 is used here so that the refusal cannot be put down to strictness. Compare SA.KE
    // above, where the stray character is skipped and the word still reads.
    EXPECT_EQ(Reading(Sjis("ＳＵ寿ＳＨＩ"), 1), "(none)");  // a character without a half-width form
    char small[4];
    // The capacity includes the terminator: ｽｼ is two bytes and needs a third, so 2 is one short
    // and the result is 0. The array itself has 4 bytes; only the size passed is small.
    EXPECT_EQ(RomajiReading("SUSHI", 5, small, 2, 0), 0);  // the reading does not fit
}

// Tests one syllable at a time, without the checks on a whole word. In these rows 1 means a
// syllable was read, 0 comes from empty text or a doubled consonant with nothing after it, and -1
// means no syllable could be read.
TEST(RomajiTest, SyllableReadersTakeTheTablesAndTheirLetterCounts)
{
    struct Case { const char* text; bool loose; int result; const char* kana; int letters; };
    const Case cases[] = {
        {"", false, 0, "", 0},          {"a", false, 1, "ｱ", 1},         {"-", false, 1, "ｰ", 1},
        {"WO", false, 1, "ｦ", 2},       {"CE", false, 1, "ｾ", 2},        {"TYI", false, 1, "ﾃｨ", 3},
        {"GYO", false, 1, "ｷﾞｮ", 3},    {"VA", false, 1, "ｳﾞｧ", 2},      {"TSU", false, 1, "ﾂ", 3},
        {"KKYA", false, 1, "ｯｷｬ", 4},   {"TTA", false, 1, "ｯﾀ", 3},      {"TT", false, 0, "ｯ", 0},
        {"NN", false, 1, "ﾝ", 2},       {"NB", false, 1, "ﾝ", 1},        {"NYA", false, 1, "ﾆｬ", 3},
        {"N", false, -1, "", 0},        {"N", true, 1, "ﾝ", 1},          {"NY", false, -1, "", 0},
        {"G", true, 1, "ｸﾟ", 1},        {"F", true, -1, "", 0},          {"X", true, -1, "", 0},
        {"STR", true, 1, "ｽ", 1},       {"TS", true, 1, "ﾂ", 2},         {"MP", true, 1, "ﾝ", 1},
        {"TT", true, 1, "ｯﾄ", 2},       {".", false, -1, "", 0},         {"Q", false, -1, "", 0},
        {"kyo", false, 1, "ｷｮ", 3},     {"Fu", false, 1, "ﾌ", 2},        {"ShI", false, 1, "ｼ", 3},
        {"jE", false, 1, "ｼﾞｪ", 2},     {"K-", false, -1, "", 0},        {"C[A", false, -1, "", 0},
        {"e", true, 1, "ｴ", 1},         {"z", true, 1, "ｽﾞ", 1},         {"\xB1", false, -1, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.text << (c.loose ? " loose" : " strict"));
        std::string out;
        // Starts at a value no row expects, so a reader that returns 1 without setting the count
        // fails below.
        int letters = -1;
        EXPECT_EQ(RomajiSyllable(c.text, static_cast<int>(std::strlen(c.text)), out, &letters, c.loose), c.result);
        // Compared whatever the result is: strict TT returns 0 and still leaves ｯ in out, so a
        // caller must go by the result and not by whether out is empty.
        EXPECT_EQ(out, Sjis(c.kana));
        // The count is checked only for a syllable that was read; the 0 in the other rows is a
        // filler and promises nothing.
        if (c.result == 1) {
            EXPECT_EQ(letters, c.letters);
        }
    }
}

TEST(RomajiTest, SettingsAreProcessWideWithTheirDefaults)
{
    // The defaults are read before anything is set, so this holds only while no earlier test in
    // the same process leaves the settings changed.
    EXPECT_EQ(GetRomajiMode(), 0);
    EXPECT_EQ(GetRomajiMinimum(), 3);
    SetRomajiMode(1);
    SetRomajiMinimum(5);
    EXPECT_EQ(GetRomajiMode(), 1);
    EXPECT_EQ(GetRomajiMinimum(), 5);
    // The settings outlive the test, so they are put back by hand; without this a repeated run in
    // one process would fail on the first two checks.
    SetRomajiMode(0);
    SetRomajiMinimum(3);
}

// Kana to compare with kakasi's romaji read back: ヂ and ヅ as ジ and ズ, ヲ as オ, a long
// mark as the vowel before it, and オウ, エイ as オオ, エエ (kakasi writes "ou", "ei").
std::string Folded(std::string_view kana)
{
    // Built once, on the first call: indexed by a half-width kana's byte, it gives the byte of the
    // plain vowel the kana ends in, as ｶ (B6) gives ｱ (B1). Bytes without a vowel, such as ﾝ, ｯ
    // and the voicing marks, stay 0. The index is cast to BYTE because a signed char would make it
    // negative.
    static const std::string vowelOf = [] {
        std::string table(256, '\0');
        const char* rows[] = {"\xB1\xB6\xBB\xC0\xC5\xCA\xCF\xD4\xD7\xDC\xA7\xAC",  // a column
                              "\xB2\xB7\xBC\xC1\xC6\xCB\xD0\xD8\xA8",              // i
                              "\xB3\xB8\xBD\xC2\xC7\xCC\xD1\xD5\xD9\xA9\xAD",      // u
                              "\xB4\xB9\xBE\xC3\xC8\xCD\xD2\xDA\xAA",              // e
                              "\xB5\xBA\xBF\xC4\xC9\xCE\xD3\xD6\xDB\xA6\xAB\xAE"}; // o
        const char vowels[] = {'\xB1', '\xB2', '\xB3', '\xB4', '\xB5'};
        for (int v = 0; v < 5; ++v)
            for (const char* k = rows[v]; *k; ++k) table[static_cast<BYTE>(*k)] = vowels[v];
        return table;
    }();
    std::string out;
    char lastVowel = 0;
    for (size_t i = 0; i < kana.size(); ++i) {
        char c = kana[i];
        // ﾁ or ﾂ with its voicing mark is two bytes, so both are consumed here. The vowel is set
        // by hand because continue skips the update at the end of the loop; otherwise a long mark
        // after ﾂﾞ would repeat an older vowel.
        if ((c == '\xC1' || c == '\xC2') && i + 1 < kana.size() && kana[i + 1] == '\xDE') {
            out += c == '\xC1' ? "\xBC\xDE" : "\xBD\xDE";
            lastVowel = c == '\xC1' ? '\xB2' : '\xB3';
            ++i;
            continue;
        }
        if (c == '\xA6') c = '\xB5';
        // A long mark with no vowel before it, at the start or after ﾝ or ｯ, stays as it is.
        if (c == '\xB0') c = lastVowel ? lastVowel : c;
        // ﾄｳｷｮｳ and ﾄｰｷｮｰ both become ﾄｵｷｮｵ: each ｳ or long mark follows a kana in ｵ and turns
        // into ｵ. Both sides of the comparison are folded, so the test cannot tell these spellings
        // apart.
        if ((c == '\xB3' && lastVowel == '\xB5') || (c == '\xB2' && lastVowel == '\xB4')) c = lastVowel;
        out += c;
        // A voicing mark has no vowel and does not clear the last one, so ｶﾞ followed by a long
        // mark still gives ｱ.
        if (const char v = vowelOf[static_cast<BYTE>(c)]) lastVowel = v;
        else if (c == '\xDD' || c == '\xAF') lastVowel = 0;
    }
    return out;
}

// What kakasi cannot spell, or spells in a way romaji input reads otherwise.
const char* LeftOutBecause(std::string_view kana)
{
    // The first rule that matches decides, so a reading is counted under one reason; the text
    // returned is also the key of the tally. A null result keeps the reading.
    if (kana.empty()) return "empty";
    if (kana.starts_with("\xDD") || kana.starts_with("\xAF") || kana.ends_with("\xAF")) return "begins with ﾝ or ｯ, or ends with ｯ";
    const std::string_view iColumn = "\xB7\xBC\xC1\xC6\xCB\xD0\xD8";  // ｷ ｼ ﾁ ﾆ ﾋ ﾐ ﾘ
    for (size_t i = 0; i < kana.size(); ++i) {
        const char c = kana[i];
        if (c >= '\xA7' && c <= '\xAB') return "small vowels (ﾃｨ, ｳﾞｧ)";
        if (c >= '\xAC' && c <= '\xAE') {
            // Steps back over a voicing mark to the kana that carries it: in ｷﾞｮ the small kana is
            // at 2, the mark at 1 and the base at 0. For i == 0 the subtraction wraps round, so
            // the next line must test i before it uses base.
            const size_t base = i >= 2 && (kana[i - 1] == '\xDE' || kana[i - 1] == '\xDF') ? i - 2 : i - 1;
            if (i == 0 || iColumn.find(kana[base]) == std::string_view::npos) return "small ya, yu, yo after no i-column kana (ﾃﾞｭ)";
        }
        // For example ﾎﾝﾔ would be written "honya", and NYA reads as ﾆｬ.
        if (c == '\xDD' && i + 1 < kana.size() && std::string_view("\xD4\xD5\xD6").find(kana[i + 1]) != std::string_view::npos)
            return "ﾝ before ﾔ ﾕ ﾖ (kakasi writes no apostrophe)";
        // For example "onna" would be taken as o, nn, a and come back as ｵﾝｱ.
        if (c == '\xDD' && i + 1 < kana.size() && kana[i + 1] >= '\xC5' && kana[i + 1] <= '\xC9')
            return "ﾝ before ﾅ .. ﾉ (Hepburn's nn, which romaji input reads as ﾝ)";
        if (c == '\xAF' && i + 1 < kana.size() && kana[i + 1] == '\xC1') return "ｯﾁ (Hepburn writes tch)";
        if (c == '\xAF' && i + 1 < kana.size() && ((kana[i + 1] >= '\xC5' && kana[i + 1] <= '\xC9') || (kana[i + 1] >= '\xCF' && kana[i + 1] <= '\xD3')))
            return "ｯ before ﾅ .. ﾉ or ﾏ .. ﾓ (ﾑｯﾒﾔﾏ: Hepburn doubles neither, kakasi writes tsu)";
        if (c == '\xB3' && i + 1 < kana.size() && kana[i + 1] == '\xDE') return "ｳﾞ";
    }
    return nullptr;
}

TEST(RomajiTest, KakasisHepburnOfDictionaryReadingsReadsBackAsTheSameKana)
{
    if (std::string(KELM_BASIC_DICT_MISSING).size() != 0) GTEST_SKIP() << KELM_BASIC_DICT_MISSING;
    if (!kelm::testing::HaveProgram("kakasi")) GTEST_SKIP() << "kakasi is missing (scripts/install-packages)";
    const std::vector<BYTE> bytes = dicttest::LoadDict("basic/VC1.DIC");
    DictImage image(bytes, DictKind::Basic);
    const dicttest::Words lines = dicttest::AllLines(image);
    ASSERT_GT(lines.size(), 2000u);

    // The fixed seed makes the same dictionary give the same sample, so a failure can be repeated.
    std::mt19937 random(2000);
    std::vector<std::string> readings;
    std::map<std::string, int> leftOut;
    std::string fullWidth;
    // Stops after 2000 draws, kept and left out together; each pass adds one to either side. Lines
    // are drawn with replacement, so a reading may occur twice.
    while (readings.size() + static_cast<size_t>(std::accumulate(leftOut.begin(), leftOut.end(), 0, [](int s, const auto& p) { return s + p.second; })) < 2000) {
        const std::string entry = lines[random() % lines.size()].second;
        std::string kana;
        // Held in a variable because the loop below walks a member of its first element, which
        // would be gone if the vector were a temporary.
        const std::vector<DictReading> entryReadings = SplitEntry(entry);
        for (const char c : entryReadings.front().text) {
            if (c != kAccentMark && c != kDevoicedMark) kana += c;
        }
        if (const char* why = LeftOutBecause(kana)) {
            ++leftOut[why];
            continue;
        }
        char key[kKeyBytesMax + 1];
        ASSERT_EQ(NormalizeKey(kana.c_str(), key, false), static_cast<int>(kana.size()));
        readings.push_back(kana);
        // One reading a line, in the order of readings: the output is matched to it by line number
        // alone.
        fullWidth += std::string(key) + "\n";
    }
    const kelm::testing::TempDir folder;
    kelm::testing::WriteFileBytes(folder.File("kana.txt"), fullWidth);
    const kelm::testing::CommandResult romaji = kelm::testing::RunCommand(
        "kakasi -isjis -osjis -Ha -Ka -rhepburn < " + kelm::testing::ShellQuote(folder.File("kana.txt")));
    ASSERT_EQ(romaji.exitCode, 0) << romaji.output;

    size_t line = 0;
    int disagreements = 0;
    size_t start = 0;
    for (size_t end; (end = romaji.output.find('\n', start)) != std::string::npos; start = end + 1, ++line) {
        // Must come before readings is indexed, in case there are more output lines than readings.
        ASSERT_LT(line, readings.size());
        std::string word = romaji.output.substr(start, end - start);
        std::replace(word.begin(), word.end(), '^', '-');  // kakasi's long mark
        // A final ﾝ is typed "nn" (a single final "n" is refused: see Romaji.h).
        if (readings[line].ends_with("\xDD") && word.ends_with('n')) word += 'n';
        // A refused word comes back as "(none)", which folding leaves unchanged, so it counts as a
        // disagreement.
        const std::string back = Reading(word, 1);
        // Every mismatch is counted, but only the first 20 are printed.
        if (Folded(back) != Folded(readings[line]) && ++disagreements <= 20)
            ADD_FAILURE() << platform::Cp932ToUtf8(readings[line]) << " -> " << word << " -> " << platform::Cp932ToUtf8(back);
    }
    // Catches missing output lines, which the loop alone would pass over.
    EXPECT_EQ(line, readings.size());
    EXPECT_EQ(disagreements, 0);
    std::cout << readings.size() << " readings read back";
    for (const auto& [why, count] : leftOut) std::cout << "; left out " << count << ": " << why;
    std::cout << "\n";
    // Keeps the test from passing on too little: at most 499 of the 2000 draws may be left out.
    EXPECT_GT(readings.size(), 1500u);
}

}  // namespace
}  // namespace kelm::speech
