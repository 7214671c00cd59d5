/*
 * Builds two fixed book layouts and lists each with the name of the folder that keeps its files. A
 * layout function fills the title information, then the steps in reading order, and calls
 * FillTitleNumbers last, when title and steps are both in place. A test walks GoldenBooks, calls
 * an entry's layout function and finds the kept files through GoldenFolder. As the files are kept
 * byte for byte, a changed text, time or step here no longer matches them.
 */
#include "lib/daisy/tests/GoldenBooks.h"

#include "lib/daisy/tests/DaisyTestText.h"
#include "platform/CodePage.h"

namespace kelm::testing {

namespace {

using kelm::daisytest::Cp932;

}  // namespace

BookLayout JapaneseBook202()
{
    BookLayout layout;
    // 1 stands for DAISY 2.02; LatinBook20 sets 0 for DAISY 2.0.
    layout.version = 1;
    IPA_TITLE_INFO& title = layout.title;
    title.strTitle = Cp932("吾輩は猫である").c_str();
    title.strAuthor = Cp932("夏目漱石").c_str();
    title.strPublisher = Cp932("青空文庫 & 朗読会").c_str();             // a raw "&"
    title.strIdentifier = "kelm-test-0001";
    title.strSource = "978-4-00-310101-8";
    title.strGenerator = "KELMREC 1.0";
    title.strLanguage = "JA";
    title.strCharset = "Shift_JIS";
    title.strNarrator = Cp932("朗読 花子").c_str();
    title.strProducer = Cp932("録音室 &quot;ソ&quot;").c_str();          // stored escaped once
    title.strGenre = Cp932("小説").c_str();
    title.strGenreScheme = "NDC";
    layout.steps = {
        Heading(1, Cp932("吾輩は猫である")),
        Clip("a.wav", 0, 1500),
        Page(PHRINFO_PAGE_FRONT, "i"),
        Clip("a.wav", 1500, 2750),
        Heading(2, Cp932("第一章 表紙")),                                  // 表: trail byte 0x5C
        Clip("b.wav", 0, 1200),
        Page(PHRINFO_PAGE_NORMAL, "1"),
        Clip("b.wav", 1200, 2400),
        Clip("b.wav", 2400, 3005),
        Group(),
        Clip("b.wav", 3005, 3600),
        Heading(2, Cp932("第二章 <ソフト>")),
        Clip("c.wav", 0, 2000),
        Page(PHRINFO_PAGE_NORMAL | PHRINFO_GROUP, "2"),
        Clip("c.wav", 2000, 2250),
        Page(PHRINFO_PAGE_SPECIAL, Cp932("付録")),
        Clip("c.wav", 2250, 2999),
        Heading(1, Cp932("あとがき")),
        Clip("c.wav", 2999, 4321),
    };
    FillTitleNumbers(layout);
    return layout;
}

BookLayout LatinBook20()
{
    BookLayout layout;
    layout.version = 0;
    IPA_TITLE_INFO& title = layout.title;
    title.strTitle = "Caf\xE9 Stories";                                 // iso-8859-1 bytes
    title.strAuthor = "A. N. Author";
    title.strPublisher = "Smith & Sons";
    title.strIdentifier = "kelm-test-0002";
    title.strSource = "0-00-000000-0";
    title.strGenerator = "KELMREC 1.0";
    title.strLanguage = "en-US";
    title.strCharset = "iso-8859-1";
    title.strNarrator = "Jane Reader";
    title.strProducer = "Studio \"B\"";
    title.strGenre = "Fiction";
    title.strGenreScheme = "";
    // Clip times run on without a gap within one file, also across a heading: one.wav goes 0, 900,
    // 2100, 3000, with a page and a heading between.
    layout.steps = {
        Heading(1, "Caf\xE9 Stories"),
        Clip("one.wav", 0, 900),
        Page(PHRINFO_PAGE_FRONT, "ii"),
        Clip("one.wav", 900, 2100),
        Heading(2, "Chapter 1: Tea & Cake"),
        Clip("one.wav", 2100, 3000),
        Page(PHRINFO_PAGE_NORMAL, "1"),
        Clip("two.wav", 0, 61005),
        Group(),
        Clip("two.wav", 61005, 62000),
        Page(PHRINFO_PAGE_SPECIAL, "Plate <1>"),
        Clip("two.wav", 62000, 63500),
    };
    FillTitleNumbers(layout);
    return layout;
}

// The path ends without a slash, so a file name needs one put before it.
std::string GoldenFolder(const std::string& name) { return std::string(KELM_TEST_DATA) + "/" + name; }

std::span<const GoldenBook> GoldenBooks()
{
    // Static, because the returned span only points at the array. The entries hold functions, so a
    // layout is built anew at each call.
    static constexpr GoldenBook kBooks[] = {{"golden-202-sjis", JapaneseBook202}, {"golden-20-latin", LatinBook20}};
    return kBooks;
}

}  // namespace kelm::testing
