// The SMIL reader: what the SMIL writer wrote reads back forwards and backwards, a nested
// footnote structure, par kinds, clip times in every form, heads of both DAISY versions,
// searches by value and by number, sums of clips, damaged files, and the sample books
// judged by lxml.
#include "lib/daisy/CSmilFileAnalyze.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lib/book/CKELMMLReader.h"
#include "lib/daisy/CSmilFileWriter.h"
#include "lib/daisy/DaisyClock.h"
#include "lib/daisy/tests/DaisyBookFixture.h"
#include "lib/daisy/tests/DaisyTestText.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"

using namespace kelm::testing;

namespace {

// The value the tests expect for a time that is absent or cannot be parsed. It is kept apart from
// 0, which is a real time: a clip that begins at "npt=0s" is expected as 0.
constexpr DWORD kUnknown = kelm::daisytest::kUnknownMs;

// A SMIL file on disk, opened for reading as the phrase model opens it.
class SmilFile {
public:
    // m_path is initialised from m_dir, so m_dir must stay declared before it. Destruction runs
    // the other way round: m_file goes first, then the path, then the directory.
    explicit SmilFile(const std::string& bytes, const std::string& name = "test.smil") : m_path(m_dir.File(name))
    {
        // FromPath comes through here too, so a sample book is copied into the temporary directory
        // and the reader works on the copy under the same file name.
        WriteFileBytes(m_path, bytes);
        Open();
    }
    // Takes a file written elsewhere (a sample book's).
    static SmilFile FromPath(const std::string& path) { return SmilFile(ReadFileBytes(path), std::filesystem::path(path).filename().string()); }

    // The handle still belongs to m_file; callers borrow it for as long as this object lives.
    HANDLE Get() const { return m_file.Get(); }
    const std::string& Path() const { return m_path; }
    // Reads the whole file again by its path on each call, so the position of the open handle is
    // not touched.
    DWORD Size() const { return static_cast<DWORD>(ReadFileBytes(m_path).size()); }

private:
    // A failed open is recorded with EXPECT and does not end the test, which then goes on with an
    // invalid handle.
    void Open()
    {
        m_file.Reset(CKELMMLReader::CreateFileA(m_path.c_str(), GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ));
        EXPECT_TRUE(m_file.IsValid()) << m_path;
    }

    TempDir m_dir;
    std::string m_path;
    kelm::platform::FileHandle m_file;
};

using kelm::daisytest::MsText;

// One element as a test compares it: kind, audio source, value, clip times.
std::string Describe(const CPhraseInformation& phrase)
{
    // A BYTE printed with %02x takes two digits, so the buffer has room to spare.
    char kind[8];
    std::snprintf(kind, sizeof kind, "%02x", phrase.m_byKind);
    // The offset and the elapsed time are left out of this text. Tests that care about them
    // compare those fields on their own.
    return std::string(kind) + " " + phrase.m_szSource + " " + phrase.m_szValue + " " + MsText(phrase.m_dwClipBegin) + "-" +
           MsText(phrase.m_dwClipEnd);
}

// Builds the expected text through the same Describe() as the actual one, so both sides share one
// format. The default times of 0 mean that pars, texts and anchors must come back with both clip
// times at 0, not kUnknown.
std::string Element(BYTE kind, const std::string& source, const std::string& value, DWORD beginMs = 0, DWORD endMs = 0)
{
    CPhraseInformation phrase;
    phrase.m_byKind = kind;
    // A source or value longer than its field is cut to fit, so expected texts must stay within
    // the field sizes of CPhraseInformation.
    std::snprintf(phrase.m_szSource, sizeof phrase.m_szSource, "%s", source.c_str());
    std::snprintf(phrase.m_szValue, sizeof phrase.m_szValue, "%s", value.c_str());
    phrase.m_dwClipBegin = beginMs;
    phrase.m_dwClipEnd = endMs;
    return Describe(phrase);
}

// The two vectors run in parallel: offsets[i] belongs to elements[i].
struct Walked {
    std::vector<std::string> elements;  ///< Describe() of each element with its details
    std::vector<DWORD> offsets;
    int end = 0;                        ///< the step result that ended the walk
};

// Every element of the body from its start (forward) or its end (backward), each analysed.
Walked Walk(CSmilFileAnalyze& reader, HANDLE file, bool forward)
{
    Walked walked;
    // Places the reader before the first step; 1 means that a body was found. Both calls move the
    // same reader, so a walk has to begin with the one for its direction.
    EXPECT_EQ(forward ? reader.SetStartPhrase(file) : reader.SetEndPhrase(file), 1);
    // The limit turns a reader that stops advancing into a test failure instead of an endless
    // loop.
    for (int guard = 0; guard < 100000; ++guard) {
        // A fresh record for each step, so that no source, value or time of the element before can
        // show up in this one.
        CPhraseInformation phrase;
        walked.end = forward ? reader.GetNextPhraseElement(file, &phrase) : reader.GetPrevPhraseElement(file, &phrase);
        if (walked.end != 0) return walked;
        // The step supplies kind and offset, and this call fills in value, source and times from
        // them. It runs between two steps, so it must leave the reader where the next step goes on
        // correctly.
        EXPECT_EQ(reader.AnalyzePhraseElement(file, &phrase), 0) << Describe(phrase);
        walked.elements.push_back(Describe(phrase));
        walked.offsets.push_back(phrase.m_dwOffset);
    }
    ADD_FAILURE() << "the walk does not end";
    return walked;
}

// Checks a walk both ways: forward gives `expected` and ends with 1, backward gives it in
// reverse and ends with 2. Returns the forward walk.
Walked ExpectWalksBothWays(CSmilFileAnalyze& reader, HANDLE file, const std::vector<std::string>& expected)
{
    const Walked forward = Walk(reader, file, true);
    EXPECT_EQ(forward.end, SMIL_BODY_END);
    EXPECT_EQ(forward.elements, expected);
    // The same reader is used again, so SetEndPhrase must also cope with the state a finished
    // forward walk leaves. Going backwards, an anchor's end is met before its start, yet it must
    // already carry the start's href, because the expected list is the same.
    Walked backward = Walk(reader, file, false);
    EXPECT_EQ(backward.end, SMIL_BODY_START);
    std::reverse(backward.elements.begin(), backward.elements.end());
    std::reverse(backward.offsets.begin(), backward.offsets.end());
    EXPECT_EQ(backward.elements, expected);
    // Comparing offsets as well catches a backward walk that gives the right values but stops at a
    // different place in the tag.
    EXPECT_EQ(backward.offsets, forward.offsets);
    return forward;
}

// A footnote as DAISY 2.02 books nest it: the note reference and the note body, two pars in
// a seq of their own, comments between them; clip times in several forms.
const std::string kFootnoteBody =
    "<seq dur=\"7.5s\">\n"
    "  <par endsync=\"last\" id=\"p1\">\n"
    "    <text src=\"content.html#t1\" id=\"t1\"/>\n"
    "    <audio src=\"a.mp3\" clip-begin=\"npt=0.000s\" clip-end=\"npt=2.000s\" id=\"a1\"/>\n"
    "  </par>\n"
    "  <seq><!--Note reference-->\n"
    "    <par endsync=\"last\" id=\"p2\">\n"
    "      <text src=\"content.html#t2\" id=\"t2\"/>\n"
    "      <audio src=\"a.mp3\" clip-begin=\"npt=2.000s\" clip-end=\"npt=3.000s\" id=\"a2\"/>\n"
    "    </par><!--Note body-->\n"
    "    <par endsync=\"last\" system-required=\"footnote-on\" id=\"p3\">\n"
    "      <text src=\"content.html#fn1\" id=\"t3\"/>\n"
    "      <audio src=\"n.mp3\" clip-begin=\"npt=0:00:01.5\" clip-end=\"npt=0:00:05.5\" id=\"a3\"/>\n"
    "    </par>\n"
    "  </seq>\n"
    "  <par endsync=\"last\" id=\"p4\">\n"
    "    <text src=\"content.html#t4\" id=\"t4\"/>\n"
    "    <audio src=\"a.mp3\" clip-begin=\"3s\" clip-end=\"3500ms\" id=\"a4\"/>\n"
    "  </par>\n"
    "</seq>\n";

// Four pars with a text and an audio each give 12 elements. The seqs and comments give none, so
// the inner seq leaves no trace in the list. A text's value is its id, not its src. The times show
// the forms at work: "npt=0:00:01.5" is 1500, "3s" is 3000 and "3500ms" is 3500.
const std::vector<std::string> kFootnoteElements = {
    Element(SMIL_KIND_PAR, "", "p1"),
    Element(SMIL_KIND_TEXT, "", "t1"),
    Element(SMIL_KIND_AUDIO, "a.mp3", "a1", 0, 2000),
    Element(SMIL_KIND_PAR, "", "p2"),
    Element(SMIL_KIND_TEXT, "", "t2"),
    Element(SMIL_KIND_AUDIO, "a.mp3", "a2", 2000, 3000),
    Element(SMIL_KIND_PAR_FOOTNOTE, "", "p3"),
    Element(SMIL_KIND_TEXT, "", "t3"),
    Element(SMIL_KIND_AUDIO, "n.mp3", "a3", 1500, 5500),
    Element(SMIL_KIND_PAR, "", "p4"),
    Element(SMIL_KIND_TEXT, "", "t4"),
    Element(SMIL_KIND_AUDIO, "a.mp3", "a4", 3000, 3500),
};

TEST(SmilReaderTest, ANestedFootnoteReadsTheSameForwardsAndBackwards)
{
    const std::string text = SmilText("<meta name=\"dc:title\" content=\"Notes\"/>\n", kFootnoteBody);
    SmilFile smil(text);
    // Without xmllint the check of the example is passed over and the reader is still tested.
    if (HaveProgram("xmllint")) {
        // The --valid option checks against the DTD, and --nonet keeps xmllint from fetching
        // anything over the network.
        const CommandResult valid = RunCommand("xmllint --noout --valid --nonet " + ShellQuote(smil.Path()));
        ASSERT_EQ(valid.exitCode, 0) << "the example is no valid SMIL 1.0: " << valid.output;
    }
    CSmilFileAnalyze reader;
    const Walked walked = ExpectWalksBothWays(reader, smil.Get(), kFootnoteElements);
    // Each offset is where the element's tag starts.
    const char* tags[] = {"<par ", "<text ", "<audio "};
    // The elements come in threes, so i % 3 picks the tag: element 7 is the text t3, and 7 % 3 = 1
    // gives "<text ". Adding an element to the example that breaks the pattern breaks this check.
    for (size_t i = 0; i < walked.offsets.size(); ++i)
        EXPECT_EQ(text.compare(walked.offsets[i], std::strlen(tags[i % 3]), tags[i % 3]), 0) << i;

    // Backwards from the body's first element: its start.
    ASSERT_EQ(reader.SetStartPhrase(smil.Get()), 1);
    // After one step forward the reader stands on the first par. The step back must report the
    // start of the body and not hand out that par a second time.
    CPhraseInformation phrase;
    ASSERT_EQ(reader.GetNextPhraseElement(smil.Get(), &phrase), 0);
    EXPECT_EQ(reader.GetPrevPhraseElement(smil.Get(), &phrase), SMIL_BODY_START);
}

// The writer's calls for one section: two clips under a heading's par, then a page's par
// holding an anchor around a clip and a clip after it. Texts and names carry "&" and "<".
void WriteSection(CSmilFileWriter& writer, HANDLE file)
{
    EXPECT_EQ(writer.CreatePar(file, "ncc.html", "heading_000001", "bookid_000001"), 0);
    EXPECT_EQ(writer.CreateAudio(file, "a.wav", 0, 1500), 0);
    // The path goes in with its directory, but the file name alone, "r&d.wav", is expected when
    // the file is read back.
    EXPECT_EQ(writer.CreateAudio(file, "/book/audio/r&d.wav", 1500, 2750), 0);
    EXPECT_EQ(writer.CreatePar(file, "ncc.html", "page_000001", "bookid_000002"), 0);
    // A link call with a target and 1 opens the anchor; the later one with a null target and 0
    // closes it. The clip written between the two therefore lies inside the anchor, the one after
    // it outside.
    EXPECT_EQ(writer.CreateLink(file, "notes.html#n1&x", 1), 0);
    EXPECT_EQ(writer.CreateAudio(file, "b.wav", 0, 500), 0);
    EXPECT_EQ(writer.CreateLink(file, nullptr, 0), 0);
    // The end of 61005 ms passes a minute, so the written form of a time beyond 59 seconds is read
    // back as well.
    EXPECT_EQ(writer.CreateAudio(file, "b.wav", 500, 61005), 0);
}

TEST(SmilReaderTest, WhatTheWriterWroteReadsBackInBothVersions)
{
    // The pars are expected without a value: the ids given to CreatePar come back on the text
    // elements. The clip ids count on across both pars, from phrase_000001 to phrase_000004, and
    // the anchor's end repeats the href of its start.
    const std::vector<std::string> expected = {
        Element(SMIL_KIND_PAR, "", ""),
        Element(SMIL_KIND_TEXT, "", "bookid_000001"),
        Element(SMIL_KIND_AUDIO, "a.wav", "phrase_000001", 0, 1500),
        Element(SMIL_KIND_AUDIO, "r&d.wav", "phrase_000002", 1500, 2750),
        Element(SMIL_KIND_PAR, "", ""),
        Element(SMIL_KIND_TEXT, "", "bookid_000002"),
        Element(SMIL_KIND_ANCHOR_OPEN, "", "notes.html#n1&x"),
        Element(SMIL_KIND_AUDIO, "b.wav", "phrase_000003", 0, 500),
        Element(SMIL_KIND_ANCHOR_CLOSE, "", "notes.html#n1&x"),
        Element(SMIL_KIND_AUDIO, "b.wav", "phrase_000004", 500, 61005),
    };
    // The same calls and the same expected list serve both versions, so whatever differs in the
    // written form must not show in what is read.
    for (const int version : {0, 1}) {
        SCOPED_TRACE(version == 1 ? "DAISY 2.02" : "DAISY 2.0");
        TempDir dir;
        const std::string path = dir.File("kmv000001.smil");
        CSectionInformation written;
        written.SetCharset("utf-8");
        written.SetTitle("Tea & Cake");
        written.SetIdentifier("kelm-0001");
        written.SetGenerator("KELMREC 1.0");
        written.SetCaption("Chapter <1>");
        // 3723004 ms is 1:02:03.004, which has a part in hours, minutes, seconds and milliseconds,
        // so a part lost in writing or reading changes the number.
        written.m_dwTotalElapsed = 3723004;
        written.m_dwTimeInThis = 63505;
        WriteSmilFile(path, written, version, WriteSection);
        SmilFile smil = SmilFile::FromPath(path);
        CSmilFileAnalyze reader;
        CSectionInformation info;
        // The head can be read before the walk without harm, as each walk sets its own starting
        // place.
        ASSERT_EQ(reader.GetSectionInformation(smil.Get(), &info), 0);
        EXPECT_EQ(info.m_dwTotalElapsed, 3723004u);
        EXPECT_EQ(info.m_dwTimeInThis, 63505u);
        // The file's dc:title (the book's title) is the reader's caption, its "title" meta
        // (the heading, written after the times) the reader's title.
        EXPECT_STREQ(info.GetCaption(), "Tea & Cake");
        EXPECT_STREQ(info.GetTitle(), "Chapter <1>");
        EXPECT_STREQ(info.GetGenerator(), "KELMREC 1.0");
        // An identifier was written, but the reader does not hand it back: the field stays empty.
        EXPECT_STREQ(info.GetIdentifier(), "");
        ExpectWalksBothWays(reader, smil.Get(), expected);
    }
}

TEST(SmilReaderTest, TheLastSystemRequiredAttributeGivesTheParItsKind)
{
    struct Case {
        const char* attributes;
        BYTE kind;
    };
    // Names and values match in either case, but a name must match whole: "system-requiredx"
    // counts for nothing. The last attribute decides even when its value is unknown, so
    // "sidebar-on" followed by "bogus" gives a plain par and does not fall back to the sidebar.
    const Case cases[] = {
        {"", SMIL_KIND_PAR},
        {"system-required=\"footnote-on\"", SMIL_KIND_PAR_FOOTNOTE},
        {"system-required=\"sidebar-on\"", SMIL_KIND_PAR_SIDEBAR},
        {"system-required=\"prodnote-on\"", SMIL_KIND_PAR_PRODNOTE},
        {"system-required=\"PageNumber-On\"", SMIL_KIND_PAR_PAGENUMBER},
        {"System-Required=\"sidebar-on\"", SMIL_KIND_PAR_SIDEBAR},
        {"system-required=\"footnote-off\"", SMIL_KIND_PAR},
        {"system-required=\"footnote-on\" system-required=\"prodnote-on\"", SMIL_KIND_PAR_PRODNOTE},
        {"system-required=\"sidebar-on\" system-required=\"bogus\"", SMIL_KIND_PAR},
        {"system-requiredx=\"footnote-on\"", SMIL_KIND_PAR},
    };
    std::string body = "<seq>\n";
    // The pars are written in the order of the table, so the element at position i in the file
    // answers to case i.
    for (const Case& c : cases) body += std::string("<par endsync=\"last\" ") + c.attributes + "></par>\n";
    body += "</seq>\n";
    SmilFile smil(SmilText("", body));
    CSmilFileAnalyze reader;
    std::vector<std::string> expected;
    for (const Case& c : cases) expected.push_back(Element(c.kind, "", ""));
    ExpectWalksBothWays(reader, smil.Get(), expected);
}

TEST(SmilReaderTest, ClipTimesAreReadInEveryFormAndUnusableOnesAreNotKnown)
{
    struct Case {
        const char* attributes;
        DWORD beginMs;
        DWORD endMs;
    };
    // Both spellings of the names are read, in either case, with or without "npt=". A missing time
    // leaves the other one intact. "1:60:00" is refused because minutes end at 59. A clip that
    // ends before it begins is still handed out as written, 5000-4000; judging it is left to
    // whoever adds up the clips.
    const Case cases[] = {
        {"clipBegin=\"npt=1.5s\" clipEnd=\"npt=2.25s\"", 1500, 2250},
        {"clip-begin=\"0:00:01.500\" clip-end=\"0:00:02\"", 1500, 2000},
        {"CLIP-BEGIN=\"1500ms\" Clip-End=\"00:02.5\"", 1500, 2500},
        {"clip-begin=\"1.5\" clip-end=\"npt=1:00:00\"", 1500, 3600000},
        {"clip-begin=\"1.5\"", 1500, kUnknown},
        {"clip-end=\"2s\"", kUnknown, 2000},
        {"clip-begin=\"npt=abc\" clip-end=\"1:60:00\"", kUnknown, kUnknown},
        {"clip-begin=\"npt=5s\" clip-end=\"npt=4s\"", 5000, 4000},
    };
    // All clips share one par, which is why the expected list starts with a single par element.
    std::string body = "<seq>\n<par endsync=\"last\">\n";
    for (const Case& c : cases) body += std::string("<audio src=\"x.wav\" ") + c.attributes + "/>\n";
    body += "</par>\n</seq>\n";
    SmilFile smil(SmilText("", body));
    CSmilFileAnalyze reader;
    std::vector<std::string> expected = {Element(SMIL_KIND_PAR, "", "")};
    for (const Case& c : cases) expected.push_back(Element(SMIL_KIND_AUDIO, "x.wav", "", c.beginMs, c.endMs));
    ExpectWalksBothWays(reader, smil.Get(), expected);
}

TEST(SmilReaderTest, HeadTimesComeFromTheMetaOfEitherVersionOrElseFromTheFirstSeq)
{
    struct Case {
        const char* label;
        std::string text;
        DWORD totalMs;
        DWORD thisMs;
        std::string title;
    };
    // The dur of 12345 ms differs from the clip's 1000 ms, so a result taken from the clips could
    // not pass for the fallback.
    const std::string seq = "<seq dur=\"12.345s\"><par><audio src=\"a.wav\" clip-begin=\"0s\" clip-end=\"1s\"/></par></seq>\n";
    // The fallback to dur holds for the time of this file alone: with no elapsed time in the head,
    // the total stays kUnknown. The dur must stand before the first audio. As an example of the
    // older names, "1.5min" is 1.5 * 60000 = 90000 ms.
    const Case cases[] = {
        {"DAISY 2.02 names", SmilText("<meta name=\"ncc:totalElapsedTime\" content=\"0:01:02.5\"/>\n"
                                      "<meta name=\"ncc:timeInThisSmil\" content=\"0:00:07\"/>\n", seq),
         62500, 7000, ""},
        {"DAISY 2.0 names", SmilText("<meta name=\"total-elapsed-time\" content=\"1.5min\"/>\n"
                                     "<meta name=\"time-in-this-smil\" content=\"npt=7.25s\"/>\n", seq),
         90000, 7250, ""},
        {"only the elapsed time: the first seq's dur",
         SmilText("<meta name=\"ncc:totalElapsedTime\" content=\"0:00:03\"/>\n", seq), 3000, 12345, ""},
        {"a damaged time of this file: the first seq's dur",
         SmilText("<meta name=\"ncc:timeInThisSmil\" content=\"soon\"/>\n", seq), kUnknown, 12345, ""},
        {"an empty head", SmilText("", seq), kUnknown, 12345, ""},
        {"no head at all",
         "<?xml version=\"1.0\"?>\n<smil><body>" + seq + "</body></smil>\n", kUnknown, 12345, ""},
        {"a dur after the first audio does not count",
         SmilText("", "<seq><par><audio src=\"a.wav\"/></par><seq dur=\"5s\"></seq></seq>\n"), kUnknown, kUnknown, ""},
        {"a damaged dur", SmilText("", "<seq dur=\"long\"></seq>\n"), kUnknown, kUnknown, ""},
        {"a title longer than the scanner keeps of a value",
         SmilText("<meta name=\"title\" content=\"" + std::string(300, 'x') + "\"/>\n", seq), kUnknown, 12345, std::string(300, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SmilFile smil(c.text);
        // A new reader and record for each case, so that a time or title of the case before cannot
        // fill a gap in this one.
        CSmilFileAnalyze reader;
        CSectionInformation info;
        ASSERT_EQ(reader.GetSectionInformation(smil.Get(), &info), 0);
        EXPECT_EQ(info.m_dwTotalElapsed, c.totalMs);
        EXPECT_EQ(info.m_dwTimeInThis, c.thisMs);
        EXPECT_EQ(std::string(info.GetTitle()), c.title);
    }
}

// References are decoded in the code page the file declares: the head's texts stay the
// file's bytes, with every reference turned into the character it names.
TEST(SmilReaderTest, ReferencesAreDecodedInTheDeclaredCodePage)
{
    struct Case {
        const char* declaration;
        const char* content;
        std::string expected;
    };
    // One character gives different bytes under each declaration: &#233; becomes C3 A9 in UTF-8,
    // while the same number written as &#xE9; becomes the single byte E9 in ISO-8859-1. Where it
    // cannot be decoded, the reference stays as it was written. When adding texts, mind that a hex
    // escape in C++ swallows every hex digit that follows it.
    const Case cases[] = {
        {"<?xml version=\"1.0\" encoding=\"utf-8\"?>", "Caf&#233; &amp; Tea", "Caf\xC3\xA9 & Tea"},
        {"<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>", "&#x732B;&lt;", "\x94\x4C<"},
        {"<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>", "Caf&#xE9;", "Caf\xE9"},
        // No declaration: only references to ASCII characters can be decoded.
        {"", "&#65;&#233;", "A&#233;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        // The file is put together by hand because the first line has to vary, down to being
        // empty.
        SmilFile smil(std::string(c.declaration) + "\n<smil><head><meta name=\"dc:title\" content=\"" + c.content +
                      "\"/></head><body></body></smil>\n");
        CSmilFileAnalyze reader;
        CSectionInformation info;
        ASSERT_EQ(reader.GetSectionInformation(smil.Get(), &info), 0);
        EXPECT_EQ(std::string(info.GetCaption()), c.expected);
    }
}

TEST(SmilReaderTest, SearchesByValueFindParsTextsAndAudioAndPassOverOtherElements)
{
    // The head's title equals a par's id: a search must not stop there.
    const std::string text = SmilText("<meta name=\"title\" content=\"p2\"/>\n", kFootnoteBody);
    // Gives the offset of the tag that bears an id: it finds the id and goes back to the nearest
    // "<". The id must exist in the text; for a missing one, find() returns npos and rfind() would
    // then give the last tag of the file.
    const auto at = [&text](const std::string& id) {
        return static_cast<DWORD>(text.rfind('<', text.find("id=\"" + id + "\"")));
    };
    const DWORD size = static_cast<DWORD>(text.size());
    struct Case {
        const char* label;
        LONG from;
        const char* value;
        int forward;
        DWORD offset;  ///< SMIL_NOT_FOUND for none
        std::string element;
    };
    // A forward search takes in a tag that starts exactly at the offset; a backward search from
    // the same offset leaves it out, which is why "p2" is found one way and not the other. An
    // audio can be found by id or by src, and then has a kind of its own, SMIL_KIND_AUDIO_FOUND,
    // unlike the SMIL_KIND_AUDIO of a walk.
    const Case cases[] = {
        {"par", 0, "p2", 1, at("p2"), Element(SMIL_KIND_PAR, "", "p2")},
        {"footnote par", 0, "p3", 1, at("p3"), Element(SMIL_KIND_PAR_FOOTNOTE, "", "p3")},
        {"text", 0, "t3", 1, at("t3"), Element(SMIL_KIND_TEXT, "", "t3")},
        {"audio, with its details", 0, "a3", 1, at("a3"), Element(SMIL_KIND_AUDIO_FOUND, "n.mp3", "a3", 1500, 5500)},
        {"audio by its src", 0, "n.mp3", 1, at("a3"), Element(SMIL_KIND_AUDIO_FOUND, "n.mp3", "a3", 1500, 5500)},
        {"at the offset itself", static_cast<LONG>(at("p2")), "p2", 1, at("p2"), Element(SMIL_KIND_PAR, "", "p2")},
        {"forward, past its tag", static_cast<LONG>(at("t2")), "p2", 1, SMIL_NOT_FOUND, ""},
        {"backward from the end", static_cast<LONG>(size), "a1", 0, at("a1"), Element(SMIL_KIND_AUDIO_FOUND, "a.mp3", "a1", 0, 2000)},
        {"backward, before it: only the head's title", static_cast<LONG>(at("p2")), "p2", 0, SMIL_NOT_FOUND, ""},
        {"a value no element bears", 0, "p9", 1, SMIL_NOT_FOUND, ""},
        {"an empty value", 0, "", 1, SMIL_NOT_FOUND, ""},
    };
    SmilFile smil(text);
    CSmilFileAnalyze reader;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CPhraseInformation phrase;
        // A value that the search has to overwrite: the check for kUnknown below would prove
        // nothing on a field left untouched.
        phrase.m_dwElapsed = 5;
        const DWORD found = reader.GetSpecifiedValueOffset(smil.Get(), c.from, c.value, &phrase, c.forward);
        EXPECT_EQ(found, c.offset);
        // With nothing found, the contents of the record are not checked, so callers have no
        // promise about them here.
        if (c.offset == SMIL_NOT_FOUND) continue;
        EXPECT_EQ(phrase.m_dwOffset, c.offset);
        EXPECT_EQ(phrase.m_dwElapsed, kUnknown);
        // No AnalyzePhraseElement call comes before this: the search itself must have filled in
        // source, value and times.
        EXPECT_EQ(Describe(phrase), c.element);
        // The reader stands on it: the next element is the one after it in the file.
        CPhraseInformation next;
        // This needs an element after the one found. A new case for "a4", the last element of the
        // body, would fail here, since the step would report the end of the body.
        ASSERT_EQ(reader.GetNextPhraseElement(smil.Get(), &next), 0);
        EXPECT_GT(next.m_dwOffset, c.offset);
    }
}

TEST(SmilReaderTest, NumberedIdsAreFoundByHalvingALargeFile)
{
    constexpr int kClips = 12000;  // about a megabyte: several halving steps
    TempDir dir;
    const std::string path = dir.File("kmv000001.smil");
    CSectionInformation info;
    info.SetCharset("utf-8");
    // Clip i runs from i * 10 to i * 10 + 10 ms, so the times alone tell which clip was found. The
    // ids rise through the file, which is what a search by halving depends on.
    WriteSmilFile(path, info, 1, [](CSmilFileWriter& writer, HANDLE file) {
        ASSERT_EQ(writer.CreatePar(file, "ncc.html", "heading_000001", "bookid_000001"), 0);
        for (DWORD i = 0; i < kClips; ++i) ASSERT_EQ(writer.CreateAudio(file, "a.wav", i * 10, i * 10 + 10), 0);
    });
    SmilFile smil = SmilFile::FromPath(path);
    // Guards the purpose of the test: should the writer's lines get shorter, a file too small for
    // several halving steps is noticed.
    ASSERT_GT(smil.Size(), 1000000u);
    const std::string text = ReadFileBytes(path);
    CSmilFileAnalyze reader;
    // Both ends of the file, places in between, and one number past the last, which must end in
    // not found instead of a neighbour.
    for (const int number : {1, 2, 0x1000, 7777, kClips - 1, kClips, kClips + 1}) {
        SCOPED_TRACE(number);
        char id[32];
        // The number in an id is hexadecimal with six digits: 7777 is phrase_001e61, and the last
        // clip, 12000, is phrase_002ee0.
        std::snprintf(id, sizeof id, "phrase_%06x", number);
        CPhraseInformation phrase;
        const DWORD found = reader.GetSpecifiedValueOffset(smil.Get(), id, "phrase_", number, &phrase);
        if (number > kClips) {
            EXPECT_EQ(found, SMIL_NOT_FOUND);
            continue;
        }
        ASSERT_NE(found, SMIL_NOT_FOUND);
        // The quotes on both sides make the text search match the whole id.
        EXPECT_EQ(found, text.rfind("<audio", text.find(std::string("\"") + id + "\"")));
        // Ids count from 1 and the writing loop from 0, so clip 2 was written with i = 1 and runs
        // from 10 to 20 ms.
        const DWORD beginMs = static_cast<DWORD>(number - 1) * 10;
        EXPECT_EQ(Describe(phrase), Element(SMIL_KIND_AUDIO_FOUND, "a.wav", id, beginMs, beginMs + 10));
    }
}

TEST(SmilReaderTest, ElapsedTimesAddTheClipsBetweenTwoPlacesInEitherDirection)
{
    // Clips: 0-1000, 1000-2500, a reversed one (5000-4000), 2500-4000, then one without a
    // begin and one without an end.
    const std::string text = SmilText(
        "", "<seq>\n<par>\n"
            "<audio src=\"a.wav\" clip-begin=\"npt=0s\" clip-end=\"npt=1s\"/>\n"
            "<audio src=\"a.wav\" clipBegin=\"npt=1s\" clipEnd=\"0:00:02.5\"/>\n"
            "<audio src=\"a.wav\" clip-begin=\"npt=5s\" clip-end=\"npt=4s\"/>\n"
            "<audio src=\"a.wav\" clip-begin=\"2500ms\" clip-end=\"4s\"/>\n"
            "<audio src=\"a.wav\" clip-end=\"5s\"/>\n"
            "<audio src=\"a.wav\" clip-begin=\"5s\"/>\n"
            "</par>\n</seq>\n");
    // The offsets are taken from the text itself, so the limits below follow any change to the
    // example.
    std::vector<DWORD> audio;  // offsets of the six audio tags
    for (size_t at = text.find("<audio"); at != std::string::npos; at = text.find("<audio", at + 1))
        audio.push_back(static_cast<DWORD>(at));
    ASSERT_EQ(audio.size(), 6u);
    // An offset of -1 stands for the end of the file.
    const LONG end = -1;
    struct Case {
        const char* label;
        LONG offset;
        DWORD base;
        DWORD limit;
        int forward;
        DWORD expected;
    };
    // Forwards, the clips before the limit are added and the one at the limit is not: up to
    // audio[2] that is 1000 + 1500 = 2500. Backwards, the clip at the start offset is left out and
    // the one at the limit is subtracted: from 4000 at audio[4] down to audio[1], 4000 - 1500 - 0
    // - 1500 = 1000. In the cases that cross a clip lacking a time, the whole result is 0. Sums
    // are held at both ends of a DWORD and do not wrap.
    const Case cases[] = {
        {"forward, nothing before the first clip", 0, 0, audio[0], 1, 0},
        {"forward to the second clip", 0, 0, audio[1], 1, 1000},
        {"forward to the reversed clip", 0, 0, audio[2], 1, 2500},
        {"forward over the reversed clip: it counts 0", 0, 0, audio[3], 1, 2500},
        {"forward to the clip without a begin", 0, 0, audio[4], 1, 4000},
        {"forward over the clip without a begin", 0, 0, audio[5], 1, 0},
        {"forward to the end", 0, 0, static_cast<DWORD>(text.size()), 1, 0},
        {"forward from a known clip", static_cast<LONG>(audio[1]), 1000, audio[3], 1, 2500},
        {"forward with an empty range", static_cast<LONG>(audio[2]), 777, audio[2], 1, 777},
        {"backward to the first clip", static_cast<LONG>(audio[4]), 4000, audio[0], 0, 0},
        {"backward to the second clip", static_cast<LONG>(audio[4]), 4000, audio[1], 0, 1000},
        {"backward to the reversed clip", static_cast<LONG>(audio[4]), 4000, audio[2], 0, 2500},
        {"backward to the clip after it", static_cast<LONG>(audio[4]), 4000, audio[3], 0, 2500},
        {"backward from the end over the clip without an end", end, 9000, audio[3], 0, 0},
        {"backward below 0 is held at 0", static_cast<LONG>(audio[4]), 1000, audio[0], 0, 0},
        {"forward past 0xFFFFFFFF is held there", 0, 0xFFFFFF00u, audio[2], 1, 0xFFFFFFFFu},
    };
    SmilFile smil(text);
    CSmilFileAnalyze reader;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(reader.CalcuElapsedMills(smil.Get(), c.offset, c.base, c.limit, c.forward), c.expected);
    }

    // The reversed clip is reported; the two directions agree at every clip.
    kelm::platform::TraceCapture trace;
    // The capture must exist before this call to see its message. The total is 4000, the sum up to
    // the first clip that lacks a time.
    const DWORD total = reader.CalcuElapsedMills(smil.Get(), 0, 0, audio[4], 1);
    EXPECT_TRUE(trace.Contains("ends before it begins")) << ::testing::PrintToString(trace.Lines());
    // Going back from the total must give the same time as coming from the start. The loop stops
    // at 4 because the clips from there on lack a begin or an end. At i = 4 the backward range is
    // empty and returns its base, 4000.
    for (size_t i = 0; i <= 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reader.CalcuElapsedMills(smil.Get(), static_cast<LONG>(audio[4]), total, audio[i], 0),
                  reader.CalcuElapsedMills(smil.Get(), 0, 0, audio[i], 1));
    }
}

// The backward walk starts where the forward walk ends, so a file has an end to start
// from exactly when it has a body to start at.
TEST(SmilReaderTest, TheBodyIsFoundOnlyInsideSmil)
{
    struct Case {
        const char* label;
        std::string text;
        int start;
        int end;
    };
    // Both end tags may be missing, as in "no smil end", and the body still counts as found. An
    // end tag without a start before it, or a body outside smil, does not count.
    const Case cases[] = {
        {"a whole file", SmilText("", "<seq></seq>\n"), 1, 1},
        {"an empty-element body", "<smil><body/></smil>", 1, 1},
        {"no body", "<smil><head></head></smil>", 0, 0},
        {"a body before smil", "<body></body><smil></smil>", 0, 0},
        {"a body end before its start", "<smil></body><body></smil>", 0, 0},
        {"no smil end", "<smil><body><seq></seq>", 1, 1},
        {"no markup", "just text", 0, 0},
        {"an empty file", "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SmilFile smil(c.text);
        CSmilFileAnalyze reader;
        EXPECT_EQ(reader.SetStartPhrase(smil.Get()), c.start);
        EXPECT_EQ(reader.SetEndPhrase(smil.Get()), c.end);
        CPhraseInformation phrase;
        if (c.start == 1) {
            // The start has to be set again, because SetEndPhrase has just moved the reader.
            ASSERT_EQ(reader.SetStartPhrase(smil.Get()), 1);
            // None of the bodies here holds a par, text, audio or anchor, so the first step in
            // either direction already reports the boundary.
            EXPECT_EQ(reader.GetNextPhraseElement(smil.Get(), &phrase), SMIL_BODY_END);
        }
        if (c.end == 1) {
            ASSERT_EQ(reader.SetEndPhrase(smil.Get()), 1);
            EXPECT_EQ(reader.GetPrevPhraseElement(smil.Get(), &phrase), SMIL_BODY_START);
        }
    }
}

TEST(SmilReaderTest, AnElementThatIsNotThereIsAnError)
{
    // The first anchor end is a stray one, and a whole anchor follows it. The search for a start
    // must look backwards only; looking ahead would give the stray end the href "x".
    const std::string text = SmilText("", "<seq><par><text id=\"t\"/></par></a><a href=\"x\"></a></seq>\n");
    SmilFile smil(text);
    CSmilFileAnalyze reader;
    CPhraseInformation phrase;
    // An anchor end with no anchor start before it in the body.
    phrase.m_byKind = SMIL_KIND_ANCHOR_CLOSE;
    // AnalyzePhraseElement goes by the kind and offset in the record, so a test can point it at a
    // place no walk has led to.
    phrase.m_dwOffset = static_cast<DWORD>(text.find("</a>"));
    EXPECT_EQ(reader.AnalyzePhraseElement(smil.Get(), &phrase), SMIL_ANCHOR_WITHOUT_START);
    // The next anchor end finds its own start, and the reader stays on the end.
    phrase.m_dwOffset = static_cast<DWORD>(text.rfind("</a>"));
    EXPECT_EQ(reader.AnalyzePhraseElement(smil.Get(), &phrase), 0);
    EXPECT_STREQ(phrase.m_szValue, "x");
    // To get the href the reader had to look back at the start tag. Had it stayed there, this step
    // would return the anchor's end again instead of the end of the body.
    EXPECT_EQ(reader.GetNextPhraseElement(smil.Get(), &phrase), 1);
    // A kind that does not match the element at the offset, and an offset past the file.
    phrase.m_byKind = SMIL_KIND_AUDIO;
    phrase.m_dwOffset = static_cast<DWORD>(text.find("<par>"));
    EXPECT_EQ(reader.AnalyzePhraseElement(smil.Get(), &phrase), KELMML_NO_ITEM);
    phrase.m_dwOffset = static_cast<DWORD>(text.size() + 10);
    EXPECT_EQ(reader.AnalyzePhraseElement(smil.Get(), &phrase), KELMML_NO_ITEM);
    // A null record is answered with an error code of its own.
    EXPECT_EQ(reader.GetNextPhraseElement(smil.Get(), nullptr), SMIL_NO_RECORD);
}

// Every prefix of a file, as a copy cut short leaves it: each operation ends, with an
// answer or an error, and nothing is read outside the file.
TEST(SmilReaderTest, EveryTruncatedFileEndsEveryWalk)
{
    const std::string text = SmilText("<meta name=\"ncc:totalElapsedTime\" content=\"0:00:03\"/>\n", kFootnoteBody);
    // The lengths tried are 0, 7, 14 and so on, so the cuts fall at varying places within tags,
    // names and values.
    for (size_t length = 0; length < text.size(); length += 7) {
        SCOPED_TRACE(length);
        SmilFile smil(text.substr(0, length));
        CSmilFileAnalyze reader;
        CSectionInformation info;
        // The result is ignored here and in the calls below: for a cut file an answer and an error
        // are both allowed, as long as the call returns.
        reader.GetSectionInformation(smil.Get(), &info);
        for (const bool forward : {true, false}) {
            // Where the cut leaves no body there is nothing to walk, and the other direction is
            // tried.
            if ((forward ? reader.SetStartPhrase(smil.Get()) : reader.SetEndPhrase(smil.Get())) != 1) continue;
            int steps = 0;
            for (CPhraseInformation phrase;; ++steps) {
                // The whole body has 12 elements, so reaching 100 steps means that the walk is
                // going round in circles.
                ASSERT_LT(steps, 100);
                const int step = forward ? reader.GetNextPhraseElement(smil.Get(), &phrase)
                                         : reader.GetPrevPhraseElement(smil.Get(), &phrase);
                if (step != 0) break;
                // The details go into a copy, so the record handed to the next step is exactly
                // what the last step left.
                CPhraseInformation details = phrase;
                reader.AnalyzePhraseElement(smil.Get(), &details);
            }
        }
        reader.CalcuElapsedMills(smil.Get(), 0, 0, static_cast<DWORD>(length), 1);
        reader.CalcuElapsedMills(smil.Get(), -1, 100000, 0, 0);
        CPhraseInformation found;
        reader.GetSpecifiedValueOffset(smil.Get(), 0, "a3", &found, 1);
    }
}

// The sample books' SMIL files, judged by lxml: the same elements in the same order with
// the same values, both ways; the head's times and titles; the sum of the clips.
TEST(SmilReaderTest, SampleBooksReadAsLxmlReadsThem)
{
    const std::string shared = SharedDir();
    const std::string samples = shared + "/data/daisy202/samples";
    // An empty shared directory is tested first, since the path built from it would point at the
    // root of the file system.
    if (shared.empty() || !std::filesystem::is_directory(samples)) GTEST_SKIP() << "no sample books";
    if (RunCommand("/usr/bin/python3 -c 'import lxml'").exitCode != 0) GTEST_SKIP() << "python3-lxml is missing";
    const std::string judge = std::string(KELM_SOURCE_DIR) + "/lib/daisy/tests/smil_elements.py";

    std::vector<std::string> paths;
    // Each entry of the samples directory must itself be a directory; the inner iterator throws on
    // a plain file.
    for (const auto& book : std::filesystem::directory_iterator(samples))
        for (const auto& file : std::filesystem::directory_iterator(book.path()))
            if (file.path().extension() == ".smil") paths.push_back(file.path());
    // Directory iteration has no fixed order; sorting gives the same order on each run.
    std::sort(paths.begin(), paths.end());
    // Fails when the samples are there but mostly empty, which would otherwise pass with little or
    // nothing compared.
    ASSERT_GE(paths.size(), 15u);

    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const CommandResult listed = RunCommand("/usr/bin/python3 " + ShellQuote(judge) + " " + ShellQuote(path));
        ASSERT_EQ(listed.exitCode, 0) << listed.output;
        std::vector<std::string> expected;
        std::map<std::string, std::string> meta;
        // Replaced when the judge reports a dur. The "?" is no number, so std::stoul would throw
        // if the fallback below were needed without one.
        std::string dur = "?";
        DWORD clipsMs = 0;
        std::istringstream lines(listed.output);
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> f;
            std::istringstream fields(line);
            for (std::string field; std::getline(fields, field, '|');) f.push_back(field);
            // Missing fields become empty strings, so f[1] to f[4] can be read whatever the kind
            // of line. The line is split at each "|", so a value must not contain one.
            f.resize(6);
            const auto ms = [](const std::string& v) { return v == "?" ? kUnknown : static_cast<DWORD>(std::stoul(v)); };
            if (f[0] == "meta") meta[f[1]] = f[2];
            if (f[0] == "dur") dur = f[1];
            if (f[0] == "sum") clipsMs = static_cast<DWORD>(std::stoul(f[1]));
            if (f[0] == "par")
                expected.push_back(Element(f[2] == "footnote-on" ? SMIL_KIND_PAR_FOOTNOTE : SMIL_KIND_PAR, "", f[1]));
            if (f[0] == "text") expected.push_back(Element(SMIL_KIND_TEXT, "", f[1]));
            if (f[0] == "a") expected.push_back(Element(SMIL_KIND_ANCHOR_OPEN, "", f[1]));
            if (f[0] == "audio") expected.push_back(Element(SMIL_KIND_AUDIO, f[1], f[2], ms(f[3]), ms(f[4])));
        }
        ASSERT_FALSE(expected.empty());

        SmilFile smil = SmilFile::FromPath(path);
        CSmilFileAnalyze reader;
        CSectionInformation info;
        ASSERT_EQ(reader.GetSectionInformation(smil.Get(), &info), 0);
        // The judge hands over the raw text of the meta and the project's own clock parser turns
        // it into milliseconds. A meta that is absent gives kUnknown; one that does not parse
        // fails the test.
        const auto metaMs = [&](const char* name) {
            const auto it = meta.find(name);
            if (it == meta.end()) return kUnknown;
            DWORD value = kUnknown;
            EXPECT_TRUE(kelm::daisy::ParseClockValue(it->second, &value)) << it->second;
            return value;
        };
        EXPECT_EQ(info.m_dwTotalElapsed, metaMs("ncc:totalElapsedTime"));
        const DWORD thisMs = metaMs("ncc:timeInThisSmil");
        // Same order as in the reader: the meta first, then the first seq's dur, which the judge
        // gives in milliseconds. The dur is converted only when the meta gives no time.
        EXPECT_EQ(info.m_dwTimeInThis, thisMs != kUnknown ? thisMs : static_cast<DWORD>(std::stoul(dur)));
        // For a name the file lacks, the map's [] gives an empty string, which is also what the
        // reader must return.
        EXPECT_EQ(std::string(info.GetCaption()), meta["dc:title"]);
        EXPECT_EQ(std::string(info.GetTitle()), meta["title"]);
        EXPECT_EQ(std::string(info.GetGenerator()), meta["ncc:generator"]);

        ExpectWalksBothWays(reader, smil.Get(), expected);
        EXPECT_EQ(reader.CalcuElapsedMills(smil.Get(), 0, 0, smil.Size(), 1), clipsMs);
        // Starting a million above the sum keeps the result away from 0. With a base of clipsMs
        // alone, a reader that subtracts too much would be held at 0 and look right.
        EXPECT_EQ(reader.CalcuElapsedMills(smil.Get(), -1, 1000000 + clipsMs, 0, 0), 1000000u);
    }
}

}  // namespace
