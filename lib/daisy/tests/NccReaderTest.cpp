// The ncc.html reader: what our writer wrote read back, the third-party sample books,
// hand-made HTML 4, DAISY 2.0 and XHTML navigation files, and damaged files.
#include "lib/daisy/CNccFileAnalyze.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/book/CKELMMLReader.h"
#include "lib/book/XmlEntities.h"
#include "lib/daisy/tests/DaisyBookFixture.h"
#include "lib/daisy/tests/GoldenBooks.h"
#include "platform/CodePage.h"
#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"

using namespace kelm::testing;
using kelm::platform::FileHandle;

namespace {

// Stands for "no number" and "no position". Zero could not do so, because a page labelled "0" has
// the ordinal 0, as the HTML 4 case below expects.
constexpr DWORD kNone = 0xFFFFFFFF;

FileHandle OpenNcc(const std::string& path)
{
    // The wrapper takes the creation disposition before the share mode, the reverse of the Win32
    // function of the same name. A failed open is not reported here; ReadWhole checks the handle
    // itself.
    return FileHandle(CKELMMLReader::CreateFileA(path.c_str(), GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ));
}

/// One element as the reader gave it, with its details and text.
struct ReadElement {
    WORD kind = 0;
    // 255 is the level the tests expect of pages, notes and other elements that have no place in
    // the heading order. Groups have 7.
    BYTE level = 255;
    DWORD ordinal = kNone;
    DWORD position = kNone;
    std::string text;
    std::string file;
    std::string fragment;
    std::string rel;
    int detailsResult = 0;

    // Compares every field, the position too, so a list built without positions matches only after
    // the read ones are blanked, as CheckBook does.
    bool operator==(const ReadElement&) const = default;
};

// GoogleTest uses this to print mismatches. The level is cast because a BYTE would print as a
// character, and the ordinal so that kNone shows as -1 rather than as a ten-digit number.
std::ostream& operator<<(std::ostream& out, const ReadElement& e)
{
    return out << "{kind " << e.kind << " level " << int(e.level) << " ordinal " << int(e.ordinal) << " at "
               << e.position << " \"" << e.text << "\" " << e.file << "#" << e.fragment << " rel " << e.rel << " -> "
               << e.detailsResult << "}";
}

struct ReadBook {
    // -99 is a result no test expects, so a call that was left out cannot pass for a success,
    // which is 0.
    int headResult = -99;
    CBookInformation info;
    std::vector<ReadElement> elements;  // forward, in file order
    int endResult = -99;                // what ended the forward scan
    std::vector<CDaisyElement> raw;     // as the scan returned them
};

// Takes the element by value because GetElementInformation stores the link positions in the
// element it is given. The caller's copy therefore stays as the scan returned it. The text is
// asked for even when the details failed, since the two calls can succeed independently; it stays
// empty if its own call fails.
ReadElement Details(CNccFileAnalyze& reader, HANDLE file, CDaisyElement element)
{
    ReadElement read;
    read.kind = element.m_wFlags;
    read.level = element.m_byLevel;
    read.ordinal = element.m_dwOrdinal;
    read.position = element.m_dwNccPos;
    CDaisyInformation information;
    read.detailsResult = reader.GetElementInformation(file, &element, &information);
    read.file = information.m_szPhraseFile;
    read.fragment = information.m_szFragment;
    read.rel = information.m_szRel;
    char text[256];
    if (reader.GetCharacters(file, &element, text, sizeof text) == 0) read.text = text;
    return read;
}

ReadBook ReadWhole(const std::string& path)
{
    ReadBook book;
    const FileHandle file = OpenNcc(path);
    // This must be an EXPECT: the ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_NE(file.Get(), INVALID_HANDLE_VALUE) << path;
    CNccFileAnalyze reader;
    book.headResult = reader.GetBookInformation(file.Get(), &book.info);
    // The last argument chooses where the scan begins: 0 is the start of the file, and 2, used by
    // ReadBackward, is its end.
    EXPECT_EQ(reader.StartAnalyze(file.Get(), 0, 0), 0);
    // The bound keeps a scan that makes no progress from hanging the test. If it is reached,
    // endResult is still 0, and the callers that expect 1 fail.
    for (size_t step = 0; step < 100000; ++step) {
        CDaisyElement element;
        book.endResult = reader.GetNextElement(file.Get(), &element);
        if (book.endResult != 0) break;
        book.raw.push_back(element);
    }
    // Details move the scanner: read them once the scan is over.
    for (const CDaisyElement& element : book.raw) book.elements.push_back(Details(reader, file.Get(), element));
    return book;
}

// The elements from the end of the file back to the body's start, in file order.
std::vector<CDaisyElement> ReadBackward(const std::string& path, int& endResult, DWORD* bodyStart = nullptr)
{
    std::vector<CDaisyElement> elements;
    const FileHandle file = OpenNcc(path);
    CNccFileAnalyze reader;
    // The scan begins at the end of the file without the head having been read first, so going
    // back must not depend on an earlier GetBookInformation or forward scan.
    EXPECT_EQ(reader.StartAnalyze(file.Get(), 0, 2), 0);
    for (size_t step = 0; step < 100000; ++step) {
        CDaisyElement element;
        endResult = reader.GetPrevElement(file.Get(), &element);
        if (endResult != 0) break;
        // Each element found lies before the previous one, so inserting at the front leaves the
        // list in file order, ready for comparison with a forward scan.
        elements.insert(elements.begin(), element);
    }
    // Asked for after the loop, because the backward scan is what arrives at the body's start. The
    // value means something to a caller when endResult is 2.
    if (bodyStart) *bodyStart = reader.BodyStartOffset();
    return elements;
}

// Compares what the scan itself settles: kind, position, level and ordinal. Link positions are
// left out, as they are filled in by a later details call. The size check has to be an ASSERT,
// since the loop indexes both lists by the forward size; it leaves this function, not the calling
// test.
void ExpectSameScan(const std::vector<CDaisyElement>& backward, const std::vector<CDaisyElement>& forward)
{
    ASSERT_EQ(backward.size(), forward.size());
    for (size_t i = 0; i < forward.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(backward[i].m_wFlags, forward[i].m_wFlags);
        EXPECT_EQ(backward[i].m_dwNccPos, forward[i].m_dwNccPos);
        EXPECT_EQ(backward[i].m_byLevel, forward[i].m_byLevel);
        EXPECT_EQ(backward[i].m_dwOrdinal, forward[i].m_dwOrdinal);
    }
}

// The layout holds its texts with XML references in them, while the reader returns them decoded.
// Expected values go through the same decoding, in the book's code page, before they are compared.
std::string Decoded(const CString& text, UINT codePage) { return kelm::book::DecodeXmlReferences(LPCSTR(text), codePage); }

// Formats one number into a name, as in "bookid_%06u" with 3, which gives "bookid_000003". Results
// over 31 characters are cut.
std::string Number(const char* format, unsigned value)
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Writes a book from a layout, reads its ncc.html and compares the result with a list rebuilt from
// the same layout steps. Offsets and SMIL names come from the writer's own record, so the
// positions the reader reports are checked against where the lines were really written.
TEST(NccReaderTest, WhatTheWriterWroteReadsBackTheSame)
{
    struct Case {
        const char* label;
        BookLayout (*layout)();
        UINT codePage;
    };
    const Case cases[] = {{"2.02 Shift_JIS", JapaneseBook202, CP_SHIFT_JIS}, {"2.0 iso-8859-1", LatinBook20, 28591}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Made anew for each case, so the second book's ncc.html cannot be mistaken for the
        // first's.
        TempDir dir;
        const BookLayout layout = c.layout();
        const WrittenBook written = WriteBook(layout, dir.Path(), dir.Path());
        ASSERT_EQ(written.result, 0);
        const std::string path = dir.File("ncc.html");
        // The raw bytes serve twice: their count is the expected file size, and the link positions
        // are later used to cut names straight out of them.
        const std::string bytes = ReadFileBytes(path);
        const ReadBook book = ReadWhole(path);
        ASSERT_EQ(book.headResult, 0);
        EXPECT_EQ(book.endResult, 1);

        // The head: texts as the writer was given them, once their escapes are undone.
        const IPA_TITLE_INFO& title = layout.title;
        const CBookInformation& info = book.info;
        EXPECT_EQ(info.GetTitle(), Decoded(title.strTitle, c.codePage));
        EXPECT_EQ(info.GetAuthor(), Decoded(title.strAuthor, c.codePage));
        EXPECT_EQ(info.GetPublisher(), Decoded(title.strPublisher, c.codePage));
        EXPECT_EQ(info.GetProducer(), Decoded(title.strProducer, c.codePage));
        EXPECT_EQ(info.GetNarrator(), Decoded(title.strNarrator, c.codePage));
        EXPECT_EQ(info.GetGenerator(), Decoded(title.strGenerator, c.codePage));
        EXPECT_EQ(info.GetGenre(), Decoded(title.strGenre, c.codePage));
        EXPECT_EQ(info.GetGenreScheme(), Decoded(title.strGenreScheme, c.codePage));
        EXPECT_EQ(info.GetLanguage(), Decoded(title.strLanguage, c.codePage));
        EXPECT_EQ(info.GetCharset(), Decoded(title.strCharset, c.codePage));
        // Version 1 is the 2.02 book. It keeps identifier and source apart, and its highest page
        // number and depth are compared as well.
        if (layout.version == 1) {
            EXPECT_EQ(info.GetIdentifier(), Decoded(title.strIdentifier, c.codePage));
            EXPECT_EQ(info.GetSource(), Decoded(title.strSource, c.codePage));
            EXPECT_EQ(info.m_dwMaxPageNormal, title.dwMaxPageNormal);
            EXPECT_EQ(info.m_dwDepth, title.dwMaxDepth);
        } else {
            // DAISY 2.0 names the source "dc:identifier" with the scheme ISBN.
            EXPECT_EQ(info.GetIdentifier(), Decoded(title.strSource, c.codePage));
            EXPECT_STREQ(info.GetSource(), "");
        }
        // For example 1234567 ms plus 500 is 1235067, which divides to 1235 whole seconds and
        // gives 1235000 ms. An exact half second goes up.
        EXPECT_EQ(info.m_dwTotalTime, (title.dwTotalMills + 500) / 1000 * 1000);  // written to the nearest second
        EXPECT_EQ(info.m_dwTocItems, title.dwTocItems);
        EXPECT_EQ(info.m_dwPageNormal, title.dwPageNormal);
        EXPECT_EQ(info.m_dwPageFront, title.dwPageFront);
        EXPECT_EQ(info.m_dwPageSpecial, title.dwPageSpecial);
        EXPECT_EQ(info.m_dwNccFileSize, bytes.size());

        // The body: one element per line written, heading, then page, then group.
        std::vector<ReadElement> expected;
        // Starts below zero so that the first section step selects SMIL file 0. Steps without a
        // section stay in the current file. A layout must open with a section, or the index cast
        // from -1 makes at() throw.
        int smil = -1;
        for (const BookStep& step : layout.steps) {
            if (step.flags & PHRINFO_SECTION) ++smil;
            // The size of the list before the push is the new element's index. The third element
            // thus takes the offset at index 2 and the fragment "bookid_000003", as ids count from
            // 1.
            auto add = [&](WORD kind, BYTE level, DWORD ordinal, const std::string& text) {
                ReadElement element;
                element.kind = kind;
                element.level = level;
                element.ordinal = ordinal;
                element.position = written.nccElementOffsets.at(expected.size());
                element.text = kelm::book::DecodeXmlReferences(text, c.codePage);
                element.file = written.smilNames.at(static_cast<size_t>(smil));
                element.fragment = Number("bookid_%06u", static_cast<unsigned>(expected.size() + 1));
                expected.push_back(element);
            };
            // atoi gives 0 for a label that does not begin with a number, such as "iv", and such a
            // page is expected to have no ordinal.
            const int number = std::atoi(step.label.c_str());
            const DWORD page = number > 0 ? static_cast<DWORD>(number) : kNone;
            // These tests are independent, not alternatives: one step may yield a heading, a page
            // and a group, all in the same SMIL file. Their order must follow the order of the
            // lines in the file, since offsets and ids are taken by index.
            if (step.flags & PHRINFO_SECTION) add(DAISY_ELEMENT_HEADING, static_cast<BYTE>(step.level), kNone, step.caption);
            if (step.flags & PHRINFO_PAGE_NORMAL) add(DAISY_ELEMENT_PAGE_NORMAL, 255, page, step.label);
            if (step.flags & PHRINFO_PAGE_FRONT) add(DAISY_ELEMENT_PAGE_FRONT, 255, page, step.label);
            if (step.flags & PHRINFO_PAGE_SPECIAL) add(DAISY_ELEMENT_PAGE_SPECIAL, 255, page, step.label);
            if (step.flags & PHRINFO_GROUP) add(DAISY_ELEMENT_GROUP, 7, kNone, "!");
        }
        EXPECT_EQ(book.elements, expected);

        // The link positions point at the href's two parts in the file.
        const FileHandle file = OpenNcc(path);
        // A fresh reader that has scanned nothing: the details have to be found from the element's
        // own position, without help from an earlier scan.
        CNccFileAnalyze reader;
        // Bounded by both sizes, because the comparison above is an EXPECT and lets the test go on
        // when the lists differ in length.
        for (size_t i = 0; i < book.raw.size() && i < expected.size(); ++i) {
            CDaisyElement element = book.raw[i];
            // With a null information pointer the call still fills in the link positions of the
            // element, which is what the next checks use.
            ASSERT_EQ(reader.GetElementInformation(file.Get(), &element, nullptr), 0);
            EXPECT_EQ(bytes.substr(element.m_dwLinkFilePos, element.m_wLinkFileLength), expected[i].file);
            EXPECT_EQ(bytes.substr(element.m_dwLinkFragmentPos, element.m_wLinkFragmentLength), expected[i].fragment);
            // Known positions are read again without a scan: the same texts.
            CDaisyInformation again;
            ASSERT_EQ(reader.GetElementInformation(file.Get(), &element, &again), 0);
            EXPECT_EQ(again.m_szPhraseFile, expected[i].file);
            EXPECT_EQ(again.m_szFragment, expected[i].fragment);
        }

        int backwardEnd = 0;
        ExpectSameScan(ReadBackward(path, backwardEnd), book.raw);
        // 2 means that the backward scan arrived at the body's start, as 1 means that the forward
        // scan arrived at its end. Errors are negative.
        EXPECT_EQ(backwardEnd, 2);
    }
}

// What a head is expected to hold. Entries missing from the file are expected as "" for texts and
// 0 for numbers, but kNone for the total time. The tables fill this by position, so a field added
// or moved here means changing each of them.
struct SampleMeta {
    std::string title, author, identifier, source, language, charset, narrator, generator;
    DWORD totalTime, depth, tocItems, setNumber, setSize;
};

ReadElement Expect(WORD kind, BYTE level, DWORD ordinal, std::string text, std::string file, std::string fragment,
                   std::string rel = "", int details = 0)
{
    // Filled by position in the order of ReadElement's fields. The element's own position is left
    // at kNone, because these tables are written by hand and hold no byte offsets.
    return {kind, level, ordinal, kNone, std::move(text), std::move(file), std::move(fragment), std::move(rel), details};
}

// Compares one read book with a hand-written table. Everything is an EXPECT, so a single run shows
// all mismatches of the head and the body together.
void CheckBook(const ReadBook& book, const SampleMeta& meta, const std::vector<ReadElement>& expected)
{
    EXPECT_EQ(book.headResult, 0);
    EXPECT_STREQ(book.info.GetTitle(), meta.title.c_str());
    EXPECT_STREQ(book.info.GetAuthor(), meta.author.c_str());
    EXPECT_STREQ(book.info.GetIdentifier(), meta.identifier.c_str());
    EXPECT_STREQ(book.info.GetSource(), meta.source.c_str());
    EXPECT_STREQ(book.info.GetLanguage(), meta.language.c_str());
    EXPECT_STREQ(book.info.GetCharset(), meta.charset.c_str());
    EXPECT_STREQ(book.info.GetNarrator(), meta.narrator.c_str());
    EXPECT_STREQ(book.info.GetGenerator(), meta.generator.c_str());
    EXPECT_EQ(book.info.m_dwTotalTime, meta.totalTime);
    EXPECT_EQ(book.info.m_dwDepth, meta.depth);
    EXPECT_EQ(book.info.m_dwTocItems, meta.tocItems);
    EXPECT_EQ(book.info.m_dwSetNumber, meta.setNumber);
    EXPECT_EQ(book.info.m_dwSetSize, meta.setSize);
    EXPECT_EQ(book.endResult, 1);
    // Works on a copy, as the book is const and its positions must be blanked to match the table.
    // The raw list, which the callers compare with the backward scan, keeps them.
    std::vector<ReadElement> read = book.elements;
    for (ReadElement& element : read) element.position = kNone;  // compared apart
    EXPECT_EQ(read, expected);
}

TEST(NccReaderTest, SampleBooksAreReadWithTheirElementsAndMetadata)
{
    const std::string samples = SharedDir() + "/data/daisy202/samples";
    // The samples lie outside the test's own data, so without the shared folder the test is
    // skipped, not failed. The path built above is not used in that case.
    if (SharedDir().empty()) GTEST_SKIP() << "no shared data folder";
    // The total time is in milliseconds: 182000 is 3 minutes and 2 seconds. The narrator's name is
    // written as UTF-8 bytes; the escape \xA4 ends where it does because the "s" after it is no
    // hexadecimal digit.
    const SampleMeta lyrics{"Don't Worry, Be Happy Lyrics", "Bobby McFerrin", "F00000", "", "en-US", "utf-8",
                            "Inl\xC3\xA4st med talsyntes.", "DMFC z3986-2005 to Daisy 2.02 (createNcc v0.3)",
                            182000, 2, 9, 1, 1};
    const std::vector<ReadElement> lyricsElements = {
        Expect(DAISY_ELEMENT_HEADING, 1, kNone, "Don't Worry, Be Happy", "speechgen0001.smil", "doctitle"),
        Expect(DAISY_ELEMENT_HEADING, 1, kNone, "Introductio", "speechgen0002.smil", "tcp7"),
        // A note reference is no page: its "1" is no page number.
        Expect(DAISY_ELEMENT_NOTEREF, 255, kNone, "1", "speechgen0002.smil", "tcp10"),
        Expect(DAISY_ELEMENT_HEADING, 1, kNone, "Versa media, pre peripetum", "speechgen0003.smil", "tcp16"),
        Expect(DAISY_ELEMENT_NOTEREF, 255, kNone, "2", "speechgen0003.smil", "tcp21"),
        Expect(DAISY_ELEMENT_HEADING, 2, kNone, "Culmen interludiaris", "speechgen0004.smil", "tcp30"),
        Expect(DAISY_ELEMENT_HEADING, 1, kNone, "Concludio", "speechgen0005.smil", "tcp38"),
        Expect(DAISY_ELEMENT_HEADING, 2, kNone, "Repetitio ad nauseam", "speechgen0006.smil", "tcp47"),
        Expect(DAISY_ELEMENT_HEADING, 1, kNone, "Notes", "speechgen0007.smil", "tcp55"),
    };
    struct Case {
        const char* book;
        SampleMeta meta;
        std::vector<ReadElement> elements;
    };
    // The first two books have the same expected content. The third has an almost empty head and
    // shows the values reported for absent entries.
    const Case cases[] = {
        {"dontworrybehappy", lyrics, lyricsElements},
        {"book1", lyrics, lyricsElements},
        // A book that names no charset is read, and reported, in the one its bytes are in.
        {"minimal", {"", "", "", "", "", "utf-8", "", "", kNone, 0, 0, 0, 0},
         {Expect(DAISY_ELEMENT_HEADING, 1, kNone, "Chapter", "speechgen0001.smil", "a")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.book);
        const std::string path = samples + "/" + c.book + "/ncc.html";
        const ReadBook book = ReadWhole(path);
        CheckBook(book, c.meta, c.elements);
        int backwardEnd = 0;
        // Relates the two directions by the raw elements, so the positions blanked in CheckBook
        // are compared here.
        ExpectSameScan(ReadBackward(path, backwardEnd), book.raw);
        EXPECT_EQ(backwardEnd, 2);
    }
}

// An HTML 4 navigation file of an old DAISY 2.0 tool, in Shift_JIS: upper-case names,
// unclosed META, a DOCTYPE with an empty internal subset, no XML declaration.
std::string Html4Ncc(const std::string& longName)
{
    // The literal is UTF-8 and is converted as a whole, so every text in the file is Shift_JIS as
    // its head declares. The lines pair things to be read with near misses: h0 and hx are no
    // headings, an unknown or absent class makes no element, and a heading inside teskwarn is
    // hidden. The self-closed teskwarn within that region does not keep it open, since the h2
    // after it is expected. The space after "dc:creator" and the upper-case NCC:TOTALTIME must not
    // stop those entries from being recognised.
    return kelm::platform::Utf8ToCp932(
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\" []>\r\n"
        "<HTML>\r\n<HEAD>\r\n<TITLE>本</TITLE>\r\n"
        "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=Shift_JIS\">\r\n"
        "<META NAME=\"dc:title\" CONTENT=\"日本の本 &amp; 表&#x8868;\">\r\n"
        "<META name=\"dc:creator \" content=\"著者\">\r\n"
        "<META name=\"dc:identifier\" content=\"4-00-000000-0\" scheme=\"ISBN\">\r\n"
        "<META name=\"dc:source\" content=\"Original print\">\r\n"
        "<META name=\"ncc:charset\" content=\"Shift_JIS\">\r\n"
        "<META name=\"ncc:page-normal\" content=\"2\">\r\n"
        "<META name=\"ncc:page-front\" content=\"1\">\r\n"
        "<META name=\"ncc:tocitems\" content=\"9\">\r\n"
        "<META name=\"NCC:TOTALTIME\" content=\"123:04:05\">\r\n"
        "<META name=\"ncc:setinfo\" content=\"2 of 3\">\r\n"
        "<META name=\"prod:ProgTextPath\" content=\"script.txt\" scheme=\"text\">\r\n"
        "<META name=\"prod:TeskcriptNum\" content=\"4\">\r\n"
        "</HEAD>\r\n<BODY>\r\n"
        "<H1 CLASS=\"title\" ID=\"h1\"><A HREF=\"a.smil#x1\">表紙 &#x8868;</A></H1>\r\n"
        "<SPAN CLASS=\"PAGE-FRONT\" ID=\"p1\"><A HREF=\"a.smil#x2\">iv</A></SPAN>\r\n"
        "<span class=\"page-frontmatter\"><a href=\"a.smil#x3\">0</a></span>\r\n"
        "<H7 ID=\"h7\"><A HREF=\"b.smil#x4\" REL=\"alternate\">Deep &lt;7&gt;</A></H7>\r\n"
        "<h0><a href=\"b.smil#x5\">not a heading</a></h0><hx><a href=\"b.smil#x5\">nor this</a></hx>\r\n"
        "<span class=\"noteref\"><a href=\"b.smil#x6\">1</a></span>\r\n"
        "<span class=\"sidebar\"><a href=\"b.smil#x7\">Side</a></span>\r\n"
        "<span class=\"optional-prodnote\"><a href=\"b.smil#x8\">Note</a></span>\r\n"
        "<span class=\"unknown\"><a href=\"b.smil#x9\">5</a></span><span><a href=\"b.smil#x10\">6</a></span>\r\n"
        "<DIV CLASS=\"Group\"><A HREF=\"c.smil#x11\">!</A></DIV>\r\n"
        "<div class=\"other\"><a href=\"c.smil#x11\">no group</a></div>\r\n"
        "<teskwarn><h1><a href=\"c.smil#x12\">hidden</a></h1><teskwarn/></teskwarn>\r\n"
        "<h2><a href=\"nodot#frag\">No dot</a></h2>\r\n"
        "<span class=\"page-normal\"><a href=\"c&amp;d.smil#x13\">&#49;2</a></span>\r\n"
        "<teskcript id=\"s1\">before<a href=\"script.smil#s1\">script</a></teskcript>\r\n"
        "<h3><a href=\"" + longName + ".smil#x14\">Long</a></h3>\r\n"
        "</BODY>\r\n</HTML>\r\n");
}

TEST(NccReaderTest, HandMadeNavigationFilesOfOldToolsAreRead)
{
    // With ".smil" the name has 305 characters, more than the 255 that a phrase file name may
    // have, so the details of that element must report NCC_READ_TOO_LONG and give no partial name.
    const std::string longName(300, 'n');
    struct Case {
        const char* label;
        std::string bytes;
        SampleMeta meta;
        // Replaces the source in the meta before the check; the tables therefore leave that one
        // "".
        std::string source;  // beside the meta
        std::vector<ReadElement> elements;
    };
    // The reader returns texts in the file's own character set and not in UTF-8, so expected
    // Japanese texts are converted as well.
    const auto sjis = [](const char* utf8) { return kelm::platform::Utf8ToCp932(utf8); };
    // In the first case the time 123:04:05 is 443045 seconds, h7 is reported as level 6, and
    // "nodot#frag" gives neither file nor fragment because its file name has no dot. "&#49;2" must
    // be decoded before it is taken as page 12. In the second case a time in words gives kNone, a
    // set info of "1" gives set number 1 and size 0, and the page text keeps its line breaks and
    // spaces although its number is read as 7.
    const Case cases[] = {
        {"HTML 4, DAISY 2.0, Shift_JIS", Html4Ncc(longName),
         {sjis("日本の本 & 表表"), sjis("著者"), "4-00-000000-0", "", "", "Shift_JIS", "", "",
          (123u * 3600 + 4 * 60 + 5) * 1000, 0, 9, 2, 3},
         "Original print",
         {
             Expect(DAISY_ELEMENT_HEADING, 1, kNone, sjis("表紙 表"), "a.smil", "x1"),
             Expect(DAISY_ELEMENT_PAGE_FRONT, 255, kNone, "iv", "a.smil", "x2"),
             Expect(DAISY_ELEMENT_PAGE_FRONT, 255, 0, "0", "a.smil", "x3"),
             Expect(DAISY_ELEMENT_HEADING, 6, kNone, "Deep <7>", "b.smil", "x4", "alternate"),
             Expect(DAISY_ELEMENT_NOTEREF, 255, kNone, "1", "b.smil", "x6"),
             Expect(DAISY_ELEMENT_SIDEBAR, 255, kNone, "Side", "b.smil", "x7"),
             Expect(DAISY_ELEMENT_PRODNOTE, 255, kNone, "Note", "b.smil", "x8"),
             Expect(DAISY_ELEMENT_GROUP, 7, kNone, "!", "c.smil", "x11"),
             Expect(DAISY_ELEMENT_HEADING, 2, kNone, "No dot", "", ""),
             Expect(DAISY_ELEMENT_PAGE_NORMAL, 255, 12, "12", "c&d.smil", "x13"),
             Expect(DAISY_ELEMENT_OTHER, 255, kNone, "script", "script.smil", "s1"),
             Expect(DAISY_ELEMENT_HEADING, 3, kNone, "Long", "", "", "", NCC_READ_TOO_LONG),
         }},
        {"XHTML 2.02, UTF-8, empty internal subset",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
         "\"xhtml1-transitional.dtd\" []>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
         "<meta name=\"dc:title\" content=\"Caf&#233; &quot;noir&quot;\"/><meta name=\"ncc:setInfo\" content=\"1\"/>"
         "<meta name=\"ncc:totalTime\" content=\"about an hour\"/>"
         "<meta name=\"dc:source\" content=\"Print\" scheme=\"other\"/><meta name=\"dc:format\" content=\"x\" scheme=\"ISBN\"/>"
         "</head><body><h1 class=\"title\"><a href=\"s.smil#t\">Caf&#xE9;</a></h1>"
         "<span class=\"page-special\"><a href=\"s.smil#p\">\n  7\n</a></span></body></html>",
         {"Caf\xC3\xA9 \"noir\"", "", "", "", "", "utf-8", "", "", kNone, 0, 0, 1, 0},
         "x",  // a name with no rule of its own and the scheme ISBN is the source
         {Expect(DAISY_ELEMENT_HEADING, 1, kNone, "Caf\xC3\xA9", "s.smil", "t"),
          Expect(DAISY_ELEMENT_PAGE_SPECIAL, 255, 7, "\n  7\n", "s.smil", "p")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string path = dir.File("ncc.html");
        WriteFileBytes(path, c.bytes);
        const ReadBook book = ReadWhole(path);
        // Copied because the table is const and the source has to be put in.
        SampleMeta meta = c.meta;
        meta.source = c.source;
        CheckBook(book, meta, c.elements);
        int backwardEnd = 0;
        ExpectSameScan(ReadBackward(path, backwardEnd), book.raw);
        EXPECT_EQ(backwardEnd, 2);
    }

    // The rest of the first file's head.
    TempDir dir;
    // The same file is written and read once more for the head fields that SampleMeta has no place
    // for. The script's file and type both come from one meta, its content and its scheme.
    WriteFileBytes(dir.File("ncc.html"), Html4Ncc(longName));
    const ReadBook book = ReadWhole(dir.File("ncc.html"));
    EXPECT_EQ(book.info.m_dwPageNormal, 2u);
    EXPECT_EQ(book.info.m_dwPageFront, 1u);
    EXPECT_STREQ(book.info.GetScriptFile(), "script.txt");
    EXPECT_STREQ(book.info.GetScriptType(), "text");
    EXPECT_EQ(book.info.m_dwScriptCount, 4u);
}

TEST(NccReaderTest, DetailsOfElementsTheScanDidNotSettle)
{
    TempDir dir;
    const std::string path = dir.File("ncc.html");
    // Three elements, each lacking one thing: the span has no class, the h1 has no anchor, and the
    // anchor in the h2 has no text.
    const std::string bytes = "<html><body><span id=\"a\"><a href=\"x.smil#1\">1</a></span>"
                              "<h1><b>no anchor</b></h1><h2>before <a href=\"y.smil#2\"></a></h2></body></html>";
    WriteFileBytes(path, bytes);
    const FileHandle file = OpenNcc(path);
    CNccFileAnalyze reader;
    // Builds an element by hand, with a kind and a position but no link positions, so the reader
    // has to work these out. The tag must occur in the bytes, as a failed find would turn into a
    // meaningless offset; the first occurrence is taken.
    auto element = [&](WORD kind, const char* tag) {
        CDaisyElement made;
        made.m_wFlags = kind;
        made.m_dwNccPos = static_cast<DWORD>(bytes.find(tag));
        return made;
    };
    struct Case {
        const char* label;
        CDaisyElement element;
        int details;
        int characters;
    };
    // Details and text fail independently. The h1 has no link but does have text, while the h2 has
    // a link and no text. "tml>" is first found at offset 2, inside the html tag, where no start
    // tag begins.
    const Case cases[] = {
        {"unsettled span without a class", element(DAISY_ELEMENT_PAGE_ANY, "<span"), NCC_READ_NO_CLASS, 0},
        {"heading without an anchor", element(DAISY_ELEMENT_HEADING, "<h1>"), NCC_READ_NO_LINK, 0},
        {"anchor without text", element(DAISY_ELEMENT_HEADING, "<h2>"), 0, NCC_READ_NO_LINK},
        {"no kind", element(0, "<h1>"), NCC_READ_NO_LINK, NCC_READ_NO_LINK},
        {"no start tag there", element(DAISY_ELEMENT_HEADING, "tml>"), NCC_READ_NO_LINK, NCC_READ_NO_LINK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Both calls get the same copy, so the text is read from an element that a details call,
        // perhaps a failed one, has already handled.
        CDaisyElement copy = c.element;
        CDaisyInformation information;
        EXPECT_EQ(reader.GetElementInformation(file.Get(), &copy, &information), c.details);
        // Filled beforehand so that a failing call is seen to empty the buffer and not merely to
        // leave it alone.
        char text[16] = "stale";
        EXPECT_EQ(reader.GetCharacters(file.Get(), &copy, text, sizeof text), c.characters);
        if (c.characters != 0) {
            EXPECT_STREQ(text, "");
        }
    }
}

TEST(NccReaderTest, StartingAgainEndsASkippedRegionLeftOpen)
{
    TempDir dir;
    const std::string open = dir.File("open.html");
    const std::string whole = dir.File("ncc.html");
    WriteFileBytes(open, "<html><body><teskwarn><h1><a href=\"a.smil#1\">hidden</a></h1>");
    WriteFileBytes(whole, "<html><body><h1><a href=\"a.smil#1\">one</a></h1><h2><a href=\"a.smil#2\">two</a></h2>"
                          "</body></html>");
    // One reader serves both files, which is the point of the test: whether it is inside a skipped
    // region is state that outlives a single call.
    CNccFileAnalyze reader;
    const FileHandle first = OpenNcc(open);
    ASSERT_EQ(reader.StartAnalyze(first.Get(), 0, 0), 0);
    CDaisyElement element;
    // The file ends inside teskwarn. The heading there must not be returned, and the missing end
    // is an error, not a normal end of the scan.
    EXPECT_EQ(reader.GetNextElement(first.Get(), &element), NCC_READ_TRUNCATED);
    const FileHandle second = OpenNcc(whole);
    // Starting again has to clear the open region. Otherwise both headings of the second file
    // would be taken as hidden and the next call would find no element.
    ASSERT_EQ(reader.StartAnalyze(second.Get(), 0, 0), 0);
    ASSERT_EQ(reader.GetNextElement(second.Get(), &element), 0);
    EXPECT_EQ(element.m_byLevel, 1);
    ASSERT_EQ(reader.GetNextElement(second.Get(), &element), 0);
    EXPECT_EQ(element.m_byLevel, 2);
    EXPECT_EQ(reader.GetNextElement(second.Get(), &element), 1);
}

TEST(NccReaderTest, TextsAreCutOnAWholeCharacter)
{
    TempDir dir;
    const std::string path = dir.File("ncc.html");
    const std::string heading = kelm::platform::Utf8ToCp932("表表表");
    // The declaration names Shift_JIS, so the reader can know that a character here takes two
    // bytes.
    WriteFileBytes(path, "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><html><body><h1><a href=\"a.smil#b\">" +
                             heading + "</a></h1></body></html>");
    const FileHandle file = OpenNcc(path);
    CNccFileAnalyze reader;
    ASSERT_EQ(reader.StartAnalyze(file.Get(), 0, 0), 0);
    CDaisyElement element;
    ASSERT_EQ(reader.GetNextElement(file.Get(), &element), 0);
    // The size counts the closing null. Size 4 leaves 3 bytes, which hold one whole character, so
    // 2 are expected; size 1 gives an empty text; sizes 7 and 8 both give all 6 bytes. The buffer
    // has 8 bytes, the largest size tried.
    for (int size = 1; size <= 8; ++size) {
        SCOPED_TRACE(size);
        char text[8];
        ASSERT_EQ(reader.GetCharacters(file.Get(), &element, text, size), 0);
        EXPECT_EQ(std::string(text), heading.substr(0, (size - 1) / 2 * 2));
    }
}

// Reads everything the reader offers, with a limit on the steps; returns the forward
// scan's end.
int ReadEverything(const std::string& path)
{
    // Runs the head, both scans, the details and the texts on one reader. It checks that each
    // result is one that the call may give, not what was read, because the input may be damaged in
    // unknown ways.
    const FileHandle file = OpenNcc(path);
    CNccFileAnalyze reader;
    CBookInformation info;
    const int head = reader.GetBookInformation(file.Get(), &info);
    EXPECT_TRUE(head == 0 || head < 0) << head;
    EXPECT_EQ(reader.StartAnalyze(file.Get(), 0, 0), 0);
    const std::string bytes = ReadFileBytes(path);
    std::vector<CDaisyElement> elements;
    int result = 0;
    // An element takes up at least one byte, so a scan that advances ends within this many steps.
    // One that stands still leaves result at 0, which the check after the loop rejects.
    for (size_t step = 0; step <= bytes.size(); ++step) {
        CDaisyElement element;
        result = reader.GetNextElement(file.Get(), &element);
        if (result != 0) break;
        elements.push_back(element);
    }
    EXPECT_TRUE(result == 1 || result < 0) << result;
    int backward = 0;
    // The same reader turns round here, whatever state the forward scan ended in, even an error.
    EXPECT_EQ(reader.StartAnalyze(file.Get(), 0, 2), 0);
    for (size_t step = 0; step <= bytes.size(); ++step) {
        CDaisyElement element;
        backward = reader.GetPrevElement(file.Get(), &element);
        if (backward != 0) break;
    }
    // Going back, 2 is the one good end. Neither 0, the loop running out, nor 1, the forward end,
    // is accepted.
    EXPECT_TRUE(backward == 2 || backward < 0) << backward;
    for (CDaisyElement& element : elements) {
        CDaisyInformation information;
        const int details = reader.GetElementInformation(file.Get(), &element, &information);
        EXPECT_LE(details, 0);
        EXPECT_LT(std::strlen(information.m_szPhraseFile), 256u);
        // Smaller than the buffer in Details, so that long texts are cut here. The length checks
        // show that name and text are closed inside their buffers.
        char text[64];
        EXPECT_LE(reader.GetCharacters(file.Get(), &element, text, sizeof text), 0);
        EXPECT_LT(std::strlen(text), sizeof text);
    }
    return result;
}

TEST(NccReaderTest, TruncatedAndDamagedFilesEndInAnError)
{
    TempDir dir;
    const BookLayout layout = JapaneseBook202();
    ASSERT_EQ(WriteBook(layout, dir.Path(), dir.Path()).result, 0);
    // One file as our writer makes it and one in the old HTML 4 style. The sample book joins them
    // when the shared folder is there, so the rounds then run over different data.
    std::vector<std::string> sources = {ReadFileBytes(dir.File("ncc.html")), Html4Ncc(std::string(300, 'n'))};
    if (!SharedDir().empty())
        sources.push_back(ReadFileBytes(SharedDir() + "/data/daisy202/samples/dontworrybehappy/ncc.html"));
    // The fixed seed makes every run damage the files in the same way, so a failing round can be
    // repeated.
    std::mt19937 random(0x2025);
    const std::string path = dir.File("damaged.html");
    for (int round = 0; round < 600; ++round) {
        const std::string& source = sources[round % sources.size()];
        std::string bytes;
        const bool truncated = round % 2 == 0;
        if (truncated) {
            // Keeps from 0 to size - 1 bytes, so at least one byte is lost and the file may be
            // empty.
            bytes = source.substr(0, random() % source.size());
        } else {
            bytes = source;
            // One to six edits, which may fall on the same byte. The length stays the same.
            for (int edits = 1 + static_cast<int>(random() % 6); edits > 0; --edits) {
                const size_t at = random() % bytes.size();
                static const char kMarkup[] = "<>/\"= &#";
                // About half of the edits put in a character that matters to markup, which upsets
                // the structure more often than an arbitrary byte does. The index stays below 8,
                // so the literal's closing null is not picked.
                bytes[at] = random() % 2 ? kMarkup[random() % 8] : static_cast<char>(random());
            }
        }
        SCOPED_TRACE(testing::Message() << "round " << round << ", " << bytes.size() << " bytes");
        WriteFileBytes(path, bytes);
        const int result = ReadEverything(path);
        // A file cut before its body ends has lost elements: that is an error, never an end.
        if (truncated && bytes.find("</body>") == std::string::npos && bytes.find("</BODY>") == std::string::npos) {
            // Both spellings are looked for, since the HTML 4 source writes its tags in upper
            // case. A cut after the body's end tag may end normally, so nothing is demanded of it.
            EXPECT_LT(result, 0);
        }
        // Stops at the first bad round, which the trace names, so that one fault does not fill the
        // log with hundreds of reports.
        if (HasFailure()) break;
    }
}

// Damaged files the scan still reads: the backward scan meets the forward scan's elements,
// in reverse order, so a step back always undoes a step forward.
TEST(NccReaderTest, DamagedFilesScanTheSameBothWays)
{
    const std::string head = "<?xml version=\"1.0\"?><html><head><meta name=\"ncc:charset\" content=\"utf-8\"/></head><body>";
    const std::string h1 = "<h1 id=\"a\"><a href=\"a.smil#a\">A</a></h1>";
    const std::string h2 = "<h2 id=\"b\"><a href=\"b.smil#b\">B</a></h2>";
    const std::string page = "<span class=\"page-normal\" id=\"p\"><a href=\"b.smil#p\">1</a></span>";
    // No element counts are given: the test demands that both directions agree, however much of
    // the damaged text the reader takes as elements.
    const struct {
        const char* label;
        std::string text;
    } cases[] = {
        {"a heading without its end tag", head + "<h1 id=\"a\"><a href=\"a.smil#a\">A</a>" + h2 + page + "</body></html>"},
        {"a last heading without its end tag", head + h1 + "<h2 id=\"b\"><a href=\"b.smil#b\">B</a></body></html>"},
        {"a page without its end tag", head + h1 + "<span class=\"page-normal\" id=\"p\"><a href=\"b.smil#p\">1</a>" + h2 +
                                          "</body></html>"},
        {"content after the html's end", head + h1 + h2 + "</body></html>" + page},
        {"content between the body's and the html's end", head + h1 + "</body>" + h2 + "</html>"},
        {"a second body", head + h1 + "</body><body>" + h2 + "</body></html>"},
        {"no end tags", head + h1 + h2},
        {"a page whose number and end never come", head + h1 + "<span class=\"page-normal\" id=\"p\"><a href=x</a>"
                                                      "</body></html>" + h2},
    };
    TempDir dir;
    const std::string path = dir.File("ncc.html");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        WriteFileBytes(path, c.text);
        const ReadBook forward = ReadWhole(path);
        int backwardEnd = 0;
        const std::vector<CDaisyElement> backward = ReadBackward(path, backwardEnd);
        ExpectSameScan(backward, forward.raw);
        // Even with missing, doubled or early end tags, going back must end at the start of the
        // body and not in an error.
        EXPECT_EQ(backwardEnd, 2);  // the body's start
    }
}

TEST(NccReaderTest, ElementsBeforeTheBodyStartTagAreMetGoingForwardOnly)
{
    const std::string h1 = "<h1 id=\"a\"><a href=\"a.smil#a\">A</a></h1>";
    const std::string h2 = "<h2 id=\"b\"><a href=\"b.smil#b\">B</a></h2>";
    const struct {
        const char* label;
        std::string text;
        // The counts are given so that the two directions cannot agree merely by both finding
        // nothing.
        size_t forward, backward;  ///< elements each way
    } cases[] = {
        {"a heading in the head", "<html><head>" + h2 + "</head><body>" + h1 + "</body></html>", 2, 1},
        {"a heading before an empty body (the fuzzer's layout)", "<h6><body></body>", 1, 0},
        {"two bodies: both scans keep to the first", "<body>" + h1 + "</body><body>" + h2 + "</body>", 1, 1},
    };
    TempDir dir;
    const std::string path = dir.File("ncc.html");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        WriteFileBytes(path, c.text);
        const ReadBook forward = ReadWhole(path);
        int backwardEnd = 0;
        DWORD bodyStart = 0;
        const std::vector<CDaisyElement> backward = ReadBackward(path, backwardEnd, &bodyStart);
        // An ASSERT, because the body offset checked next has a meaning only if the backward scan
        // really arrived there.
        ASSERT_EQ(backwardEnd, 2);
        // find returns the first body tag, so with two bodies the scan from the end has to go back
        // to the first one.
        EXPECT_EQ(bodyStart, DWORD(c.text.find("<body>")));
        ASSERT_EQ(forward.raw.size(), c.forward);
        // Going back: exactly the forward scan's elements after that body start tag.
        std::vector<CDaisyElement> after;
        // In "<h6><body></body>" the h6 lies at 0 and the body at 4, so nothing is kept and the
        // backward scan has to be empty too.
        for (const CDaisyElement& element : forward.raw)
            if (element.m_dwNccPos > bodyStart) after.push_back(element);
        EXPECT_EQ(after.size(), c.backward);
        ExpectSameScan(backward, after);
    }
}

}  // namespace
