// The rewriting and tidying of text pieces: slash dates in each order, e-mail date lines,
// spaces and line breaks, and the CP932 of whole pieces read back by glibc's iconv.
#include <gtest/gtest.h>
#include <iconv.h>

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/Trace.h"
#include "platform/com/TtsProvider.h"
#include "speech/sapi-engine/TextPreparation.h"

namespace kelm::velsapi {
namespace {

std::string Utf8(std::u16string_view text) { return com::Utf16ToUtf8(text); }

/// CP932 read by iconv as UTF-8; "<iconv failed>" when it refuses the bytes.
std::string IconvCp932ToUtf8(const std::string& cp932)
{
    // iconv_open answers (iconv_t)-1, not null, when it has no such converter; the text returned
    // then shows up as the actual value in the failed comparison.
    iconv_t converter = iconv_open("UTF-8", "CP932");
    if (converter == reinterpret_cast<iconv_t>(-1)) return "<no CP932 in iconv>";
    std::string in = cp932;
    // Three bytes of UTF-8 for each byte of CP932 is the worst case: half-width ｱ is one byte
    // there and three in UTF-8, while a two-byte kanji also becomes three. The extra 4 keep the
    // buffer from being empty for empty input.
    std::string out(in.size() * 3 + 4, '\0');
    char* inPointer = in.data();
    char* outPointer = out.data();
    size_t inLeft = in.size();
    size_t outLeft = out.size();
    const size_t result = iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft);
    iconv_close(converter);
    if (result == static_cast<size_t>(-1)) return "<iconv failed>";
    // iconv counts outLeft down as it writes, so the difference is the number of bytes written;
    // without the cut the padding zeros would spoil the comparison.
    out.resize(out.size() - outLeft);
    return out;
}

struct RewriteCase {
    std::u16string text;
    int32_t order;  // the numbers order, where the rewriting reads one
    std::u16string expected;
};

using Rewrite = std::u16string (*)(std::u16string_view text, int32_t order);

// Both sides are compared as UTF-8 so that a failure prints readable Japanese, and the trace names
// the row that failed.
void ExpectRewrites(std::span<const RewriteCase> cases, Rewrite rewrite)
{
    for (const RewriteCase& c : cases) {
        SCOPED_TRACE(Utf8(c.text) + " order " + std::to_string(c.order));
        EXPECT_EQ(Utf8(rewrite(c.text, c.order)), Utf8(c.expected));
    }
}

TEST(SlashDatesTest, EachOrderFullWidthFormsAndDatesLeftAlone)
{
    // With order 0 a date is rewritten only when its numbers show the year, so 12/11/10 stays;
    // order 1 reads it as year/month/day and order 2 as month/day/year. One date is rewritten per
    // line: the second of 2000/1/2と2001/3/4 stays, while a date on the next line is taken. A
    // broken start such as 2000/12/x does not use up the line. 4294967295 is the largest unsigned
    // 32-bit value; one more leaves the text alone.
    const RewriteCase cases[] = {
        {u"2000/12/25", 0, u"2000年12月25日"},
        {u"12/25/2000", 0, u"2000年12月25日"},
        {u"２０００／１２／２５", 0, u"2000年12月25日"},
        {u"2000／12/25", 0, u"2000年12月25日"},
        {u"締切は12/25/2000です。", 0, u"締切は2000年12月25日です。"},
        {u"0/5/31", 0, u"0年5月31日"},
        {u"0/5/0", 0, u"0年0月5日"},  // both readings hold; month/day/year wins
        {u"12/11/10", 0, u"12/11/10"},
        {u"1/1/1", 0, u"1/1/1"},
        {u"12/11/10", 1, u"12年11月10日"},
        {u"12/11/10", 2, u"10年12月11日"},
        {u"1/1/1", 2, u"1年1月1日"},
        {u"2000/12/25", 3, u"2000年12月25日"},
        {u"2000/1/2と2001/3/4", 0, u"2000年1月2日と2001/3/4"},
        {u"2000/1/2\n3/4/2001\r\nなし", 0, u"2000年1月2日\n2001年3月4日\r\nなし"},
        {u"2000/12/x 2001/1/2", 0, u"2000/12/x 2001年1月2日"},
        {u"2000/12/25/7", 0, u"2000年12月25日/7"},
        {u"4294967295/1/1", 0, u"4294967295年1月1日"},
        {u"4294967296/1/1", 0, u"4294967296/1/1"},
        {u"1/99999999999/2000", 1, u"1/99999999999/2000"},
        {u"1/2", 0, u"1/2"},
        {u"/1/2/", 0, u"/1/2/"},
    };
    ExpectRewrites(cases, RewriteSlashDates);
}

TEST(EmailDatesTest, DateLinesInSeveralOrdersAndLinesLeftAlone)
{
    // The rewritten lines carry +0900; the same date with +0000 stays as it was. The weekday comes
    // from the text, not from the calendar: 25 December 2000 gives 月曜日 with Mon and 火曜日 with Tue.
    // Parts come out as date, weekday, time whatever their order in the line, and seconds are
    // dropped. An impossible part is left out and the rest kept: 25:30 gives no time, and the day
    // 99999999999 leaves 12月金曜日. A missing weekday leaves its two spaces, as in the JST row.
    const RewriteCase cases[] = {
        {u"Date: Mon, 25 Dec 2000 10:30:00 +0900", 0, u"2000年12月25日 月曜日 10時30分"},
        {u"Sent: Monday, December 25, 2000 at 9:05 +0900", 0, u"2000年12月25日 月曜日 9時5分"},
        {u"10:30 Tue 12/25/2000 +0900", 0, u"2000年12月25日 火曜日 10時30分"},
        {u"On 2000/12/25 At 23:59 +0900 (JST)", 0, u"2000年12月25日  23時59分"},
        {u"On Sat 12 Dec 2026 +0900", 0, u"2026年12月12日 土曜日"},
        {u"2026 dec 12 SUN 0:00 +0900", 0, u"2026年12月12日 日曜日 0時0分"},
        {u"Date: 01/02/03 +0900", 1, u"1年2月3日 "},
        {u"Date: 01/02/03 +0900", 2, u"3年1月2日 "},
        {u"Date: Mon, 25 Dec 2000 25:30 +0900", 0, u"2000年12月25日 月曜日"},
        {u"Date: Fri, 99999999999 Dec +0900", 0, u"12月金曜日"},
        {u"Date: Mon, 25 Dec 2000 10:30:00 +0000", 0, u"Date: Mon, 25 Dec 2000 10:30:00 +0000"},
        {u"Date: 12/11/10 +0900", 0, u"Date: 12/11/10 +0900"},
        {u"zone +0900 only", 0, u"zone +0900 only"},
        {u"件名\nDate: Sat, 12 Dec 2026 07:05 +0900\r\n本文", 0, u"件名\n2026年12月12日 土曜日 7時5分\r\n本文"},
    };
    ExpectRewrites(cases, RewriteEmailDates);
}

TEST(ResolveDateTest, TheNumbersDecideWhenNoOrderIsSet)
{
    // The three numbers go in as written and come back as year, month, day: 12, 25, 2000 gives
    // 2000, 12, 25.
    EXPECT_EQ(ResolveDate(2000, 12, 25, 0), (Date{2000, 12, 25}));
    EXPECT_EQ(ResolveDate(12, 25, 2000, 0), (Date{2000, 12, 25}));
    EXPECT_EQ(ResolveDate(2000, 13, 25, 0), std::nullopt);  // no month 13
    // Nothing in 12, 11, 10 tells which number is the year, so order 0 gives no date; the next two
    // checks read the same numbers under a set order.
    EXPECT_EQ(ResolveDate(12, 11, 10, 0), std::nullopt);
    EXPECT_EQ(ResolveDate(12, 11, 10, 1), (Date{12, 11, 10}));
    EXPECT_EQ(ResolveDate(12, 11, 10, 2), (Date{10, 12, 11}));
}

TEST(TidyingTest, SpacesBeforeNarrowCharactersStayOthersGo)
{
    // The character after the spaces decides, not the one before: 日本 abc keeps its space and abc
    // 日本 loses it. Full-width digits and letters and half-width katakana count as narrow here,
    // full-width katakana does not. Spaces at the start or end of a line go whatever stands beside
    // them, while the line break itself stays.
    const RewriteCase cases[] = {
        {u"  前", 0, u"前"},
        {u"　前", 0, u"前"},
        {u"日本 語", 0, u"日本語"},
        {u"日本　語", 0, u"日本語"},
        {u"日本 　 語", 0, u"日本語"},
        {u"hello world", 0, u"hello world"},
        {u"日本 abc", 0, u"日本 abc"},
        {u"abc 日本", 0, u"abc日本"},
        {u"値 ５", 0, u"値 ５"},
        {u"値　Ａ", 0, u"値　Ａ"},
        {u"値 ｚ", 0, u"値 ｚ"},
        {u"値 ｱ", 0, u"値 ｱ"},
        {u"値 ア", 0, u"値ア"},
        {u"a  \nb", 0, u"a\nb"},
        {u"a\n  b", 0, u"a\nb"},
        {u"a \r\n　日", 0, u"a\r\n日"},
        {u"end  ", 0, u"end"},
    };
    // A lambda without captures converts to the plain function pointer Rewrite; the order is
    // dropped because TidySpaces takes none.
    ExpectRewrites(cases, [](std::u16string_view text, int32_t) { return TidySpaces(text); });
}

TEST(TidyingTest, LineBreaksBeforeNarrowCharactersBecomePauses)
{
    // Each run of breaks is judged by the character after it: a narrow one gives a single 、
    // however long the run, a wide one or the end of the text gives nothing. So a\n語\nb becomes
    // a語、b, with only the second break heard as a pause.
    const RewriteCase cases[] = {
        {u"a\r\nb", 0, u"a、b"},
        {u"日本\r\n語", 0, u"日本語"},
        {u"日本\nabc", 0, u"日本、abc"},
        {u"a\nＡ", 0, u"a、Ａ"},
        {u"a\nｶ", 0, u"a、ｶ"},
        {u"a\n", 0, u"a"},
        {u"a\r", 0, u"a"},
        {u"a\n\n\nb", 0, u"a、b"},
        {u"a\n語\nb", 0, u"a語、b"},
        {u"\r\n", 0, u""},
    };
    ExpectRewrites(cases, [](std::u16string_view text, int32_t) { return TidyLineBreaks(text); });
}

TEST(PrepareTextPieceTest, EveryPieceReadsBackThroughIconv)
{
    // `words` lists the settings changed from a fresh VoiceSetting, in the order they are
    // assigned; the others keep their defaults.
    struct Case {
        std::vector<std::pair<VoiceSetting::Word, int32_t>> words;
        std::u16string piece;
        std::string expected;  // UTF-8
    };
    using W = VoiceSetting;
    const Case cases[] = {
        // The record as the mode object starts it: spaces tidied, nothing else.
        {{}, u"今日は 晴れ です。", "今日は晴れです。"},
        {{}, u"2000/12/25 に\r\n会う。", "2000/12/25に\r\n会う。"},
        {{{W::kSpaceHandling, 0}}, u"日本 語", "日本 語"},
        {{{W::kNumbersContext, 1}}, u"２０００／１２／２５に", "2000年12月25日に"},
        {{{W::kNumbersContext, 1}, {W::kNumbersOrder, 2}}, u"12/11/10", "10年12月11日"},
        {{{W::kLineHandling, 1}}, u"一行目\r\nsecond line\r\n三", "一行目、second line三"},
        {{{W::kEmailContext, 1}, {W::kNumbersContext, 1}},
         u"Date: Mon, 25 Dec 2000 10:30 +0900\n12/25/2000",
         "2000年12月25日月曜日 10時30分\n2000年12月25日"},  // the space before a wide weekday tidied
        {{{W::kEmailContext, 1}, {W::kSpaceHandling, 0}}, u"Date: Mon, 25 Dec 2000 +0000", "Date: Mon, 25 Dec 2000 +0000"},
        {{}, u"半角ｶﾀｶﾅ、全角ＡＢＣ１２３！", "半角ｶﾀｶﾅ、全角ＡＢＣ１２３！"},
        {{}, u"C:\\dir", "C:\\dir"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.piece));
        // Built anew for each case, so that no setting carries over to the next.
        VoiceSetting setting;
        for (const auto& [word, value] : c.words) setting[word] = value;
        const std::string cp932 = PrepareTextPiece(c.piece, setting);
        EXPECT_EQ(IconvCp932ToUtf8(cp932), c.expected);
    }
}

TEST(PrepareTextPieceTest, CharactersCp932LacksBecomeQuestionMarksAndAreTraced)
{
    // The capture has to exist before the conversion, or its trace would be missed.
    platform::TraceCapture capture;
    // é, ☺ and 😀 give one question mark each, although 😀 is a surrogate pair of two UTF-16 units:
    // four units, three marks.
    const std::string cp932 = ToCp932(u"café☺😀。");
    EXPECT_EQ(IconvCp932ToUtf8(cp932), "caf???。");
    EXPECT_TRUE(capture.Contains("caf???"));

    // A second capture, so that the check for no lines covers just the conversion of text that
    // CP932 holds whole.
    platform::TraceCapture quiet;
    EXPECT_EQ(IconvCp932ToUtf8(ToCp932(u"普通の文。")), "普通の文。");
    EXPECT_TRUE(quiet.Lines().empty());
    EXPECT_EQ(ToCp932(u""), "");
}

}  // namespace
}  // namespace kelm::velsapi
