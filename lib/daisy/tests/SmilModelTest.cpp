// The SMIL phrase model: stepping a file both ways with its start and end as entries and
// elapsed times carried along, positioning on an offset, elapsed times counted from the
// nearer end, identifier searches by number and by text on large files (judged by a plain
// text search), and the model without a file.
#include "lib/daisy/CPhrFileObjectModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "lib/book/CKELMMLReader.h"
#include "lib/daisy/CSmilFileWriter.h"
#include "lib/daisy/tests/DaisyBookFixture.h"
#include "lib/daisy/tests/DaisyTestText.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"

using namespace kelm::testing;

namespace {

constexpr DWORD kUnknown = kelm::daisytest::kUnknownMs;

using kelm::daisytest::MsText;

// An entry as the tests compare it: kind, identifier or href, elapsed time.
std::string Describe(const CPhraseInformation& entry)
{
    char kind[8];
    std::snprintf(kind, sizeof kind, "%02x", entry.m_byKind);
    return std::string(kind) + " " + entry.m_szValue + " @" + MsText(entry.m_dwElapsed);
}

std::string Entry(BYTE kind, const std::string& value, DWORD elapsedMs)
{
    CPhraseInformation entry;
    entry.m_byKind = kind;
    std::snprintf(entry.m_szValue, sizeof entry.m_szValue, "%s", value.c_str());
    entry.m_dwElapsed = elapsedMs;
    return Describe(entry);
}

std::string HeadTimes(const char* totalElapsed, const char* timeInThis)
{
    std::string head;
    if (totalElapsed) head += std::string("<meta name=\"ncc:totalElapsedTime\" content=\"") + totalElapsed + "\"/>\n";
    if (timeInThis) head += std::string("<meta name=\"ncc:timeInThisSmil\" content=\"") + timeInThis + "\"/>\n";
    return head;
}

// A file on disk, opened by a model.
struct ModelFile {
    explicit ModelFile(const std::string& bytes) : text(bytes), path(dir.File("test.smil"))
    {
        WriteFileBytes(path, bytes);
        EXPECT_EQ(model.InitPhrFileObjectModel(path.c_str()), 0);
    }
    // Offset of the tag of the element whose attribute is name="value".
    DWORD At(const std::string& attribute) const
    {
        const size_t found = text.find(attribute);
        EXPECT_NE(found, std::string::npos) << attribute;
        return static_cast<DWORD>(text.rfind('<', found));
    }

    TempDir dir;
    std::string text;
    std::string path;
    CPhrFileObjectModel model;
};

// Two pars starting 10 s into the book and lasting 4.5 s: a heading's with an audio that
// carries an id and one that does not, then a page's holding an anchor around an audio.
const std::string kSection = SmilText(
    HeadTimes("0:00:10", "0:00:04.5"),
    "<seq dur=\"4.5s\">\n"
    " <par endsync=\"last\">\n"
    "  <text src=\"ncc.html#h1\" id=\"t1\"/>\n"
    "  <audio src=\"a.wav\" clip-begin=\"npt=0s\" clip-end=\"npt=1s\" id=\"a1\"/>\n"
    "  <audio src=\"a.wav\" clip-begin=\"npt=1s\" clip-end=\"npt=2.5s\"/>\n"
    " </par>\n"
    " <par endsync=\"last\" system-required=\"pagenumber-on\">\n"
    "  <text src=\"ncc.html#p1\" id=\"t2\"/>\n"
    "  <seq><a href=\"notes.html#n1\">\n"
    "   <audio src=\"b.wav\" clip-begin=\"npt=0s\" clip-end=\"npt=1s\" id=\"a3\"/>\n"
    "  </a></seq>\n"
    "  <audio src=\"b.wav\" clip-begin=\"npt=1s\" clip-end=\"npt=2s\" id=\"a4\"/>\n"
    " </par>\n"
    "</seq>\n");

// Its entries stepping forward with details from the start; backward they come in
// reverse order (each audio with an id as 3, then as the boundary 6).
const std::vector<std::string> kSectionEntries = {
    Entry(SMIL_KIND_FILE_START, "", 10000),
    Entry(SMIL_KIND_PAR, "", 10000),
    Entry(SMIL_KIND_TEXT, "t1", 10000),
    Entry(SMIL_KIND_AUDIO_FOUND, "a1", 10000),
    Entry(SMIL_KIND_AUDIO, "a1", 10000),
    Entry(SMIL_KIND_AUDIO, "", 11000),
    Entry(SMIL_KIND_PAR_PAGENUMBER, "", 12500),
    Entry(SMIL_KIND_TEXT, "t2", 12500),
    Entry(SMIL_KIND_ANCHOR_OPEN, "notes.html#n1", 12500),
    Entry(SMIL_KIND_AUDIO_FOUND, "a3", 12500),
    Entry(SMIL_KIND_AUDIO, "a3", 12500),
    Entry(SMIL_KIND_ANCHOR_CLOSE, "notes.html#n1", 13500),
    Entry(SMIL_KIND_AUDIO_FOUND, "a4", 13500),
    Entry(SMIL_KIND_AUDIO, "a4", 13500),
    Entry(SMIL_KIND_FILE_END, "", 14500),
};

// Steps until the start or end entry comes twice; the entries met, the first included.
std::vector<std::string> Walk(CPhrFileObjectModel& model, bool forward, int details)
{
    std::vector<std::string> walked;
    CPhraseInformation entry;
    EXPECT_EQ(model.GetCurPhrsElement(&entry), 1);
    walked.push_back(Describe(entry));
    const BYTE last = forward ? SMIL_KIND_FILE_END : SMIL_KIND_FILE_START;
    for (int guard = 0; guard < 1000; ++guard) {
        const int step = forward ? model.GetNextPhrsElement(&entry, details) : model.GetPrevPhrsElement(&entry, details);
        EXPECT_EQ(step, 1);
        if (step != 1) return walked;
        walked.push_back(Describe(entry));
        if (entry.m_byKind != last) continue;
        // Once there, the same entry comes again.
        EXPECT_EQ(forward ? model.GetNextPhrsElement(&entry, details) : model.GetPrevPhrsElement(&entry, details), 1);
        EXPECT_EQ(Describe(entry), walked.back());
        return walked;
    }
    ADD_FAILURE() << "the walk does not end";
    return walked;
}

void MoveTo(CPhrFileObjectModel& model, BYTE kind)
{
    CPhraseInformation entry;
    entry.m_byKind = kind;
    ASSERT_EQ(model.SetCurPhrsElement(&entry, 0), 0);
}

TEST(SmilModelTest, StepsGiveEveryEntryForwardsAndBackwardsWithElapsedTimes)
{
    ModelFile file(kSection);
    EXPECT_EQ(Walk(file.model, true, 1), kSectionEntries);
    std::vector<std::string> backward = Walk(file.model, false, 1);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, kSectionEntries);

    // Without details nothing tells an id, so every audio comes once; a time is known only
    // until an audio is passed unread (from either end).
    const std::vector<std::string> plain = {
        Entry(SMIL_KIND_FILE_START, "", 10000),      Entry(SMIL_KIND_PAR, "", 10000),
        Entry(SMIL_KIND_TEXT, "", 10000),            Entry(SMIL_KIND_AUDIO, "", 10000),
        Entry(SMIL_KIND_AUDIO, "", kUnknown),        Entry(SMIL_KIND_PAR_PAGENUMBER, "", kUnknown),
        Entry(SMIL_KIND_TEXT, "", kUnknown),         Entry(SMIL_KIND_ANCHOR_OPEN, "", kUnknown),
        Entry(SMIL_KIND_AUDIO, "", kUnknown),        Entry(SMIL_KIND_ANCHOR_CLOSE, "", kUnknown),
        Entry(SMIL_KIND_AUDIO, "", kUnknown),        Entry(SMIL_KIND_FILE_END, "", 14500),
    };
    EXPECT_EQ(Walk(file.model, true, 0), plain);  // from the start the backward walk reached
    std::vector<std::string> plainBackward = {
        Entry(SMIL_KIND_FILE_END, "", 14500),   Entry(SMIL_KIND_AUDIO, "", kUnknown),
        Entry(SMIL_KIND_ANCHOR_CLOSE, "", kUnknown), Entry(SMIL_KIND_AUDIO, "", kUnknown),
        Entry(SMIL_KIND_ANCHOR_OPEN, "", kUnknown),  Entry(SMIL_KIND_TEXT, "", kUnknown),
        Entry(SMIL_KIND_PAR_PAGENUMBER, "", kUnknown), Entry(SMIL_KIND_AUDIO, "", kUnknown),
        Entry(SMIL_KIND_AUDIO, "", kUnknown),   Entry(SMIL_KIND_TEXT, "", kUnknown),
        Entry(SMIL_KIND_PAR, "", kUnknown),     Entry(SMIL_KIND_FILE_START, "", 10000),
    };
    EXPECT_EQ(Walk(file.model, false, 0), plainBackward);
}

// From every entry of the forward walk, one step back gives the entry before it, and a
// step forward again the entry itself: the two directions are one sequence.
TEST(SmilModelTest, AStepBackUndoesAStepForward)
{
    ModelFile file(kSection);
    for (size_t i = 1; i < kSectionEntries.size(); ++i) {
        SCOPED_TRACE(kSectionEntries[i]);
        MoveTo(file.model, SMIL_KIND_FILE_START);
        CPhraseInformation entry;
        for (size_t step = 0; step < i; ++step) ASSERT_EQ(file.model.GetNextPhrsElement(&entry, 1), 1);
        ASSERT_EQ(Describe(entry), kSectionEntries[i]);
        ASSERT_EQ(file.model.GetPrevPhrsElement(&entry, 1), 1);
        EXPECT_EQ(Describe(entry), kSectionEntries[i - 1]);
        ASSERT_EQ(file.model.GetNextPhrsElement(&entry, 1), 1);
        EXPECT_EQ(Describe(entry), kSectionEntries[i]);
    }
}

TEST(SmilModelTest, SetCurPhrsElementSeeksToAnOffset)
{
    ModelFile file(kSection);
    struct Case {
        const char* label;
        BYTE kind;
        const char* at;      ///< the element's attribute, or null for no offset
        int details;
        std::string current; ///< the entry after positioning
        bool forward;
        std::string next;    ///< the entry one step away
        std::string then = "";  ///< the entry one more step forward, when checked
    };
    const Case cases[] = {
        {"seek without details: the next step reads the element there", SMIL_KIND_SEEK, "id=\"a1\"", 0,
         Entry(SMIL_KIND_SEEK, "", 10000), true, Entry(SMIL_KIND_AUDIO_FOUND, "a1", 10000)},
        {"seek without details, backward: the element before it", SMIL_KIND_SEEK, "id=\"a1\"", 0,
         Entry(SMIL_KIND_SEEK, "", 10000), false, Entry(SMIL_KIND_TEXT, "t1", 10000)},
        {"seek with details: the audio there, then what follows it", SMIL_KIND_SEEK, "id=\"a1\"", 1,
         Entry(SMIL_KIND_AUDIO, "a1", 10000), true, Entry(SMIL_KIND_AUDIO, "", 11000)},
        {"seek as a boundary: the audio comes again as audio", SMIL_KIND_SEEK | SMIL_SEEK_AS_BOUNDARY, "id=\"a1\"", 1,
         Entry(SMIL_KIND_AUDIO_FOUND, "a1", 10000), true, Entry(SMIL_KIND_AUDIO, "a1", 10000)},
        {"seek to a par with details", 0x29, "system-required", 1, Entry(SMIL_KIND_PAR_PAGENUMBER, "", 10000), true,
         Entry(SMIL_KIND_TEXT, "t2", 10000)},
        {"an audio entry with details: the reader passes it", SMIL_KIND_AUDIO, "id=\"a1\"", 1,
         Entry(SMIL_KIND_AUDIO, "a1", 10000), true, Entry(SMIL_KIND_AUDIO, "", 11000)},
        {"an audio entry without details: the next step reads it", SMIL_KIND_AUDIO, "id=\"a1\"", 0,
         Entry(SMIL_KIND_AUDIO, "a1", 10000), true, Entry(SMIL_KIND_AUDIO_FOUND, "a1", 10000)},
        {"a boundary entry without details comes once more, then what follows", SMIL_KIND_AUDIO_FOUND, "id=\"a1\"", 0,
         Entry(SMIL_KIND_AUDIO_FOUND, "a1", 10000), true, Entry(SMIL_KIND_AUDIO, "a1", 10000),
         Entry(SMIL_KIND_AUDIO, "", 11000)},
        {"the start", SMIL_KIND_FILE_START, nullptr, 0, Entry(SMIL_KIND_FILE_START, "", 10000), true,
         Entry(SMIL_KIND_PAR, "", 10000)},
        {"the end", SMIL_KIND_FILE_END, nullptr, 0, Entry(SMIL_KIND_FILE_END, "", 10000), false,
         Entry(SMIL_KIND_AUDIO, "a4", 13500)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CPhraseInformation entry;
        entry.m_byKind = c.kind;
        if (c.at) entry.m_dwOffset = file.At(c.at);
        entry.m_dwElapsed = 10000;
        if (c.kind == SMIL_KIND_AUDIO || c.kind == SMIL_KIND_AUDIO_FOUND) {
            std::snprintf(entry.m_szValue, sizeof entry.m_szValue, "a1");
            entry.m_dwClipBegin = 0;
            entry.m_dwClipEnd = 1000;
        }
        ASSERT_EQ(file.model.SetCurPhrsElement(&entry, c.details), 0);
        CPhraseInformation current;
        ASSERT_EQ(file.model.GetCurPhrsElement(&current), 1);
        EXPECT_EQ(Describe(current), c.current);
        if (c.at) {
            EXPECT_EQ(current.m_dwOffset, file.At(c.at));
        }
        // A seek with details hands the element found back in the caller's record too.
        EXPECT_EQ(Describe(entry), c.current);
        CPhraseInformation next;
        ASSERT_EQ(c.forward ? file.model.GetNextPhrsElement(&next, 1) : file.model.GetPrevPhrsElement(&next, 1), 1);
        EXPECT_EQ(Describe(next), c.next);
        if (!c.then.empty()) {
            ASSERT_EQ(file.model.GetNextPhrsElement(&next, 1), 1);
            EXPECT_EQ(Describe(next), c.then);
        }
    }

    // The details of an audio found by seeking.
    CPhraseInformation entry;
    entry.m_byKind = SMIL_KIND_SEEK;
    entry.m_dwOffset = file.At("id=\"a4\"");
    ASSERT_EQ(file.model.SetCurPhrsElement(&entry, 1), 0);
    EXPECT_STREQ(entry.m_szSource, "b.wav");
    EXPECT_EQ(entry.m_dwClipBegin, 1000u);
    EXPECT_EQ(entry.m_dwClipEnd, 2000u);

    // A file whose start time is not known: every entry set gets an unknown time.
    ModelFile timeless(SmilText("", "<seq><par><audio src=\"a.wav\" clip-begin=\"0s\" clip-end=\"1s\"/></par></seq>\n"));
    entry.Init();
    entry.m_byKind = SMIL_KIND_SEEK;
    entry.m_dwOffset = timeless.At("<audio");
    entry.m_dwElapsed = 5000;
    ASSERT_EQ(timeless.model.SetCurPhrsElement(&entry, 0), 0);
    CPhraseInformation current;
    ASSERT_EQ(timeless.model.GetCurPhrsElement(&current), 1);
    EXPECT_EQ(current.m_dwElapsed, kUnknown);
}

// An anchor end without its start: the step onto it fails (its details cannot be read),
// and the next step passes it, in either direction.
TEST(SmilModelTest, AnElementWhoseDetailsFailIsPassedByTheNextStep)
{
    ModelFile file(SmilText("", "<seq><par><text src=\"ncc.html#h\" id=\"t1\"/></a>"
                                "<audio src=\"a.wav\" clip-begin=\"0s\" clip-end=\"1s\" id=\"x1\"/></par></seq>\n"));
    struct Step {
        bool forward;
        int result;
        BYTE kind;  ///< of the current entry afterwards
        const char* value;
    };
    const Step steps[] = {
        {true, 1, SMIL_KIND_PAR, ""},
        {true, 1, SMIL_KIND_TEXT, "t1"},
        {true, 0, SMIL_KIND_ANCHOR_CLOSE, ""},
        {true, 1, SMIL_KIND_AUDIO_FOUND, "x1"},
        {true, 1, SMIL_KIND_AUDIO, "x1"},
        {false, 1, SMIL_KIND_AUDIO_FOUND, "x1"},
        {false, 0, SMIL_KIND_ANCHOR_CLOSE, ""},
        {false, 1, SMIL_KIND_TEXT, "t1"},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        const Step& step = steps[i];
        CPhraseInformation entry;
        EXPECT_EQ(step.forward ? file.model.GetNextPhrsElement(&entry, 1) : file.model.GetPrevPhrsElement(&entry, 1),
                  step.result);
        ASSERT_EQ(file.model.GetCurPhrsElement(&entry), 1);
        EXPECT_EQ(entry.m_byKind, step.kind);
        EXPECT_STREQ(entry.m_szValue, step.value);
    }
}

// Every prefix of a file, as a copy cut short leaves it: opening fails or every walk
// ends, and nothing is read outside the file.
TEST(SmilModelTest, EveryTruncatedFileEndsEveryWalk)
{
    for (size_t length = 0; length < kSection.size(); length += 5) {
        SCOPED_TRACE(length);
        TempDir dir;
        const std::string path = dir.File("cut.smil");
        WriteFileBytes(path, kSection.substr(0, length));
        CPhrFileObjectModel model;
        if (model.InitPhrFileObjectModel(path.c_str()) != 0) continue;
        for (const bool forward : {true, false}) {
            CPhraseInformation entry;
            int failures = 0;
            for (int steps = 0;; ++steps) {
                ASSERT_LT(steps, 100);
                if ((forward ? model.GetNextPhrsElement(&entry, 1) : model.GetPrevPhrsElement(&entry, 1)) != 1 &&
                    ++failures > 3)
                    break;
                if (entry.m_byKind == (forward ? SMIL_KIND_FILE_END : SMIL_KIND_FILE_START)) break;
            }
        }
        model.GetSpecifiedOffsetTime(static_cast<DWORD>(length / 2), 0, 0);
        CPhraseInformation found;
        model.GetSpecifiedIdElement("a4", 0, &found, SMIL_ID_SEARCH_NUMBERED);
        model.GetSpecifiedIdElement("a1", static_cast<LONG>(length), &found, 0);
    }
}

// Damaged but readable files: every walk ends, the backward walk meets the forward walk's
// entries in reverse order (with and without details), and the forward walk is the one
// expected. An empty anchor encloses nothing, so it is no entry; elements the forward walk
// cannot reach (after the first end of the body) are not walked backwards either.
TEST(SmilModelTest, WalksOfDamagedFilesEndAndMirrorEachOther)
{
    const std::string audio1 = "<audio src=\"a.wav\" clip-begin=\"npt=0s\" clip-end=\"npt=1s\" id=\"a1\"/>\n";
    const std::string audio2 = "<audio src=\"a.wav\" clip-begin=\"npt=1s\" clip-end=\"npt=2s\" id=\"a2\"/>\n";
    const std::string stray = "<audio src=\"x.wav\" clip-begin=\"npt=0s\" clip-end=\"npt=9s\" id=\"x\"/>\n";
    const std::string head = HeadTimes("0:00:00", "0:00:02");
    const std::string start = "<?xml version=\"1.0\"?>\n<smil><head>" + head + "</head><body>\n";
    const std::vector<std::string> twoAudios = {
        Entry(SMIL_KIND_FILE_START, "", 0),    Entry(SMIL_KIND_AUDIO_FOUND, "a1", 0), Entry(SMIL_KIND_AUDIO, "a1", 0),
        Entry(SMIL_KIND_AUDIO_FOUND, "a2", 1000), Entry(SMIL_KIND_AUDIO, "a2", 1000), Entry(SMIL_KIND_FILE_END, "", 2000),
    };
    const std::vector<std::string> linked = {
        Entry(SMIL_KIND_FILE_START, "", 0),
        Entry(SMIL_KIND_ANCHOR_OPEN, "n.html#1", 0),
        Entry(SMIL_KIND_AUDIO_FOUND, "a1", 0),
        Entry(SMIL_KIND_AUDIO, "a1", 0),
        Entry(SMIL_KIND_ANCHOR_CLOSE, "n.html#1", 1000),
        Entry(SMIL_KIND_AUDIO_FOUND, "a2", 1000),
        Entry(SMIL_KIND_AUDIO, "a2", 1000),
        Entry(SMIL_KIND_FILE_END, "", 2000),
    };
    struct Case {
        const char* label;
        std::string text;
        std::vector<std::string> forward;
    };
    const Case cases[] = {
        {"an empty anchor", SmilText(head, audio1 + "<a href=\"n.html#1\"/>\n" + audio2), twoAudios},
        {"an empty anchor inside an open one",
         SmilText(head, "<a href=\"n.html#1\">" + audio1 + "<a href=\"n.html#2\"/></a>\n" + audio2), linked},
        {"an empty anchor first in the body", SmilText(head, "<a href=\"n.html#1\"/>" + audio1 + audio2), twoAudios},
        {"content after the smil's end", SmilText(head, audio1 + audio2) + stray, twoAudios},
        {"content between the body's and the smil's end", start + audio1 + audio2 + "</body>" + stray + "</smil>\n",
         twoAudios},
        {"a second body", start + audio1 + audio2 + "</body><body>" + stray + "</body></smil>\n", twoAudios},
        {"a second body's start inside the body", start + audio1 + audio2 + "<body>" + stray + "</body></smil>\n",
         twoAudios},
        {"no body end, content after the smil's end", start + audio1 + audio2 + "</smil>" + stray, twoAudios},
        {"no end tag at all", start + audio1 + audio2, twoAudios},
        // Content before an empty body: the body holds nothing either way.
        {"an empty body tag after content outside it",
         "<?xml version=\"1.0\"?>\n<smil><head>" + head + "</head><a href=\"n.html#1\">" + audio1 + "<body/></a></smil>\n",
         {Entry(SMIL_KIND_FILE_START, "", 0), Entry(SMIL_KIND_FILE_END, "", 2000)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ModelFile file(c.text);
        EXPECT_EQ(Walk(file.model, true, 1), c.forward);
        std::vector<std::string> backward = Walk(file.model, false, 1);
        std::reverse(backward.begin(), backward.end());
        EXPECT_EQ(backward, c.forward);
        const std::vector<std::string> plain = Walk(file.model, true, 0);
        std::vector<std::string> plainBackward = Walk(file.model, false, 0);
        std::reverse(plainBackward.begin(), plainBackward.end());
        EXPECT_EQ(plainBackward.size(), plain.size());
    }
}

// A step that fails on a damaged tag leaves the entry where it was, and a step back from
// it gives the entry before it, never the same one again.
TEST(SmilModelTest, AStepBackAfterAFailedStepGivesTheEntryBefore)
{
    ModelFile file("<smil><head>" + HeadTimes("0:00:00", "0:00:01") +
                   "</head><body><par id=\"p1\"><text src=\"ncc.html#p1\" id=\"t1\"/>\r\n<tm");
    CPhraseInformation entry;
    ASSERT_EQ(file.model.GetNextPhrsElement(&entry, 1), 1);
    ASSERT_EQ(file.model.GetNextPhrsElement(&entry, 1), 1);
    ASSERT_EQ(Describe(entry).substr(0, 5), "04 t1");
    EXPECT_EQ(file.model.GetNextPhrsElement(&entry, 1), 0);
    ASSERT_EQ(file.model.GetCurPhrsElement(&entry), 1);
    EXPECT_EQ(Describe(entry).substr(0, 5), "04 t1");
    ASSERT_EQ(file.model.GetPrevPhrsElement(&entry, 1), 1);
    EXPECT_EQ(entry.m_byKind, SMIL_KIND_PAR);
}

TEST(SmilModelTest, WithoutAFileOnlyTheStartAndTheEndExist)
{
    CPhrFileObjectModel model;
    CPhraseInformation entry;
    ASSERT_EQ(model.GetCurPhrsElement(&entry), 1);
    EXPECT_EQ(entry.m_byKind, SMIL_KIND_FILE_START);
    // Either step from one gives the other.
    for (const bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "forward" : "backward");
        ASSERT_EQ(forward ? model.GetNextPhrsElement(&entry, 1) : model.GetPrevPhrsElement(&entry, 1), 1);
        EXPECT_EQ(entry.m_byKind, SMIL_KIND_FILE_END);
        ASSERT_EQ(forward ? model.GetNextPhrsElement(&entry, 1) : model.GetPrevPhrsElement(&entry, 1), 1);
        EXPECT_EQ(entry.m_byKind, SMIL_KIND_FILE_START);
    }
    entry.m_byKind = SMIL_KIND_FILE_END;
    EXPECT_EQ(model.SetCurPhrsElement(&entry, 0), 0);
    ASSERT_EQ(model.GetCurPhrsElement(&entry), 1);
    EXPECT_EQ(entry.m_byKind, SMIL_KIND_FILE_END);
    for (const BYTE kind : {SMIL_KIND_AUDIO, SMIL_KIND_SEEK}) {
        entry.m_byKind = kind;
        EXPECT_EQ(model.SetCurPhrsElement(&entry, 1), -1);
    }
    EXPECT_EQ(model.SetCurPhrsElement(nullptr, 0), -1);
    EXPECT_EQ(model.GetSpecifiedOffsetTime(100, 0, 0), 0u);
    EXPECT_EQ(model.GetSpecifiedIdElement("a1", 0, &entry, SMIL_ID_SEARCH_FORWARD), SMIL_MODEL_ID_NOT_FOUND);
    EXPECT_EQ(model.ParsePhrsElement(&entry), -1);
}

TEST(SmilModelTest, AFileThatCannotBeOpenedOrReadLeavesTheModelClosed)
{
    TempDir dir;
    const std::string broken = dir.File("broken.smil");
    WriteFileBytes(broken, "<smil><head><meta name=\"title\" content=\"x\"/></head><body><par>< ");
    const std::string good = dir.File("good.smil");
    WriteFileBytes(good, kSection);
    struct Case {
        const char* label;
        const char* path;
        int result;
    };
    const Case cases[] = {
        {"no such file", "/nonexistent/kmv000001.smil", SMIL_MODEL_OPEN_FAILED},
        {"a folder", dir.Path().c_str(), SMIL_MODEL_OPEN_FAILED},
        {"no path", nullptr, SMIL_MODEL_OPEN_FAILED},
        {"a tag without a name", broken.c_str(), KELMML_MALFORMED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CPhrFileObjectModel model;
        ASSERT_EQ(model.InitPhrFileObjectModel(good.c_str()), 0);
        CPhraseInformation entry;
        ASSERT_EQ(model.GetNextPhrsElement(&entry, 1), 1);
        ASSERT_EQ(entry.m_byKind, SMIL_KIND_PAR);
        // The file open before is closed, and a failed open leaves no file behind.
        EXPECT_EQ(model.InitPhrFileObjectModel(c.path), c.result);
        ASSERT_EQ(model.GetCurPhrsElement(&entry), 1);
        EXPECT_EQ(Describe(entry), Entry(SMIL_KIND_FILE_START, "", kUnknown));
        ASSERT_EQ(model.GetNextPhrsElement(&entry, 1), 1);
        EXPECT_EQ(entry.m_byKind, SMIL_KIND_FILE_END);
        EXPECT_EQ(model.GetSpecifiedIdElement("t1", 0, &entry, SMIL_ID_SEARCH_FORWARD), SMIL_MODEL_ID_NOT_FOUND);
    }
}

// A section whose head claims 7 ms more than its clips hold, so that a count from the end
// differs from a count from the start; the clips vary in length.
struct TimedSection {
    static constexpr DWORD kStartMs = 50000;
    static constexpr DWORD kExtraMs = 7;

    explicit TimedSection(bool durationKnown = true)
    {
        std::string body = "<seq>\n";
        DWORD clipMs = 0;
        for (int i = 0; i < 60; ++i) {
            const DWORD lengthMs = static_cast<DWORD>(100 + (i % 7) * 10);
            char line[200];
            std::snprintf(line, sizeof line,
                          " <par endsync=\"last\"><text src=\"ncc.html#x%d\" id=\"t%d\"/>\n"
                          "  <audio src=\"a.wav\" clip-begin=\"%ums\" clip-end=\"%ums\" id=\"a%d\"/></par>\n",
                          i, i, clipMs, clipMs + lengthMs, i);
            body += line;
            lengths.push_back(lengthMs);
            clipMs += lengthMs;
        }
        body += "</seq>\n";
        totalMs = clipMs;
        const std::string duration = std::to_string(clipMs + kExtraMs) + "ms";
        file = std::make_unique<ModelFile>(
            SmilText(HeadTimes("50s", durationKnown ? duration.c_str() : nullptr), body));
        for (size_t at = file->text.find("<audio"); at != std::string::npos; at = file->text.find("<audio", at + 1))
            audio.push_back(static_cast<DWORD>(at));
    }
    // The clips of the audio elements in [from, to).
    DWORD ClipsBetween(DWORD from, DWORD to) const
    {
        DWORD sum = 0;
        for (size_t i = 0; i < audio.size(); ++i)
            if (audio[i] >= from && audio[i] < to) sum += lengths[i];
        return sum;
    }
    DWORD Size() const { return static_cast<DWORD>(file->text.size()); }

    std::unique_ptr<ModelFile> file;
    std::vector<DWORD> audio;
    std::vector<DWORD> lengths;
    DWORD totalMs = 0;
};

TEST(SmilModelTest, ElapsedTimesAreCountedFromTheNearerEnd)
{
    const TimedSection section;
    const DWORD size = section.Size();
    const DWORD threshold = size / 10 * 6;
    const DWORD known = section.audio[10];
    const DWORD knownThreshold = known + (size - known) / 10 * 6;
    constexpr DWORD kKnownMs = 900000;
    enum From { Start, Known, End };
    struct Case {
        const char* label;
        DWORD target;
        DWORD knownPos;
        DWORD knownElapsed;
        From from;
    };
    const Case cases[] = {
        {"near the start", section.audio[3], 0, 0, Start},
        {"just below six tenths", threshold - 1, 0, 0, Start},
        {"at six tenths", threshold, 0, 0, End},
        {"near the end", section.audio[55], 0, 0, End},
        {"from a known point", section.audio[20], known, kKnownMs, Known},
        {"just below six tenths of the rest", knownThreshold - 1, known, kKnownMs, Known},
        {"at six tenths of the rest", knownThreshold, known, kKnownMs, End},
        {"the known point itself", known, known, kKnownMs, Known},
        {"a known point after the target counts as none", section.audio[3], known, kKnownMs, Start},
        {"a known point without a time counts as none", section.audio[20], known, kUnknown, Start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DWORD expected = 0;
        switch (c.from) {
        case Start: expected = TimedSection::kStartMs + section.ClipsBetween(0, c.target); break;
        case Known: expected = kKnownMs + section.ClipsBetween(c.knownPos, c.target); break;
        case End:
            expected = TimedSection::kStartMs + section.totalMs + TimedSection::kExtraMs -
                       section.ClipsBetween(c.target, size);
            break;
        }
        EXPECT_EQ(section.file->model.GetSpecifiedOffsetTime(c.target, c.knownPos, c.knownElapsed), expected);
    }

    // Without a duration in the head the end is no known place: counted from the start.
    const TimedSection noDuration(false);
    const DWORD late = noDuration.audio[55];
    EXPECT_EQ(noDuration.file->model.GetSpecifiedOffsetTime(late, 0, 0),
              TimedSection::kStartMs + noDuration.ClipsBetween(0, late));
    // Without a start time nothing can be counted.
    ModelFile timeless(SmilText("", "<seq><par><audio src=\"a.wav\" clip-begin=\"0s\" clip-end=\"1s\"/></par></seq>\n"));
    EXPECT_EQ(timeless.model.GetSpecifiedOffsetTime(timeless.At("<audio"), 0, 0), kUnknown);
}

// Counted from the end, only the walked body's clips are taken off the file's end time:
// a clip after it (a second body, audio after the body's end) is never played.
TEST(SmilModelTest, ElapsedTimesFromTheEndCountOnlyTheWalkedBody)
{
    std::string walked = "<seq>\n";
    for (int i = 0; i < 10; ++i)
        walked += "<par><audio src=\"a.wav\" clip-begin=\"" + std::to_string(i) + "s\" clip-end=\"" +
                  std::to_string(i + 1) + "s\" id=\"a" + std::to_string(i) + "\"/></par>\n";
    walked += "</seq>\n";
    const std::string late = "<audio src=\"a.wav\" clip-begin=\"0s\" clip-end=\"30s\"/>";
    struct Case {
        const char* label;
        std::string body;
    };
    const Case cases[] = {
        {"one body", walked},
        {"a second body", walked + "</body><body><seq>" + late + "</seq>\n"},
        {"audio after the body's end", walked + "</body>" + late + "\n<body>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ModelFile file(SmilText(HeadTimes("50s", "10s"), c.body));
        const DWORD size = static_cast<DWORD>(file.text.size());
        for (const int clip : {8, 9}) {
            const DWORD target = file.At("id=\"a" + std::to_string(clip) + "\"");
            ASSERT_GE(target, size / 10 * 6);  // counted from the end
            EXPECT_EQ(file.model.GetSpecifiedOffsetTime(target, 0, 0), 50000u + clip * 1000u);
        }
        // The walk agrees: stepping to the last clip carries the same time.
        CPhraseInformation entry;
        DWORD lastAudioMs = kUnknown;
        while (file.model.GetNextPhrsElement(&entry, 1) == 1 && entry.m_byKind != SMIL_KIND_FILE_END)
            if (entry.m_byKind == SMIL_KIND_AUDIO) lastAudioMs = entry.m_dwElapsed;
        EXPECT_EQ(lastAudioMs, 59000u);
    }
}

// Counting times, reading another entry's details and a failed search move the reader;
// the next step still goes on from the current entry.
TEST(SmilModelTest, StepsGoOnFromTheCurrentEntryAfterCountingSearchingAndReading)
{
    const TimedSection section;
    CPhrFileObjectModel& model = section.file->model;
    struct Case {
        const char* label;
        void (*disturb)(CPhrFileObjectModel& model, const TimedSection& section);
    };
    const Case cases[] = {
        {"counting from the end",
         [](CPhrFileObjectModel& m, const TimedSection& s) { m.GetSpecifiedOffsetTime(s.audio[58], 0, 0); }},
        {"counting from the start",
         [](CPhrFileObjectModel& m, const TimedSection& s) { m.GetSpecifiedOffsetTime(s.audio[1], 0, 0); }},
        {"a failed search", [](CPhrFileObjectModel& m, const TimedSection&) {
             CPhraseInformation found;
             EXPECT_EQ(m.GetSpecifiedIdElement("nothing", 0, &found, SMIL_ID_SEARCH_FORWARD), SMIL_MODEL_ID_NOT_FOUND);
         }},
        {"an empty identifier", [](CPhrFileObjectModel& m, const TimedSection&) {
             CPhraseInformation found;
             EXPECT_EQ(m.GetSpecifiedIdElement("", 0, &found, SMIL_ID_SEARCH_FORWARD), 0);
         }},
        {"another entry's details", [](CPhrFileObjectModel& m, const TimedSection& s) {
             CPhraseInformation other;
             other.m_byKind = SMIL_KIND_AUDIO;
             other.m_dwOffset = s.audio[40];
             EXPECT_EQ(m.ParsePhrsElement(&other), 0);
             EXPECT_STREQ(other.m_szValue, "a40");
         }},
    };
    // The entry after steps + 1 steps from the start, by a model that is not disturbed.
    const auto undisturbed = [&section](int steps, CPhraseInformation* next) {
        CPhrFileObjectModel plain;
        ASSERT_EQ(plain.InitPhrFileObjectModel(section.file->path.c_str()), 0);
        for (int i = 0; i <= steps; ++i) ASSERT_EQ(plain.GetNextPhrsElement(next, 1), 1);
    };
    for (const Case& c : cases) {
        // At the start, on an audio as the boundary, on it as audio, on a par.
        for (const int steps : {0, 3, 4, 5}) {
            SCOPED_TRACE(std::string(c.label) + " after " + std::to_string(steps) + " steps");
            CPhraseInformation expectedNext;
            undisturbed(steps, &expectedNext);
            MoveTo(model, SMIL_KIND_FILE_START);
            CPhraseInformation before;
            for (int i = 0; i < steps; ++i) ASSERT_EQ(model.GetNextPhrsElement(&before, 1), 1);
            ASSERT_EQ(model.GetCurPhrsElement(&before), 1);

            c.disturb(model, section);
            CPhraseInformation current;
            ASSERT_EQ(model.GetCurPhrsElement(&current), 1);
            EXPECT_EQ(Describe(current), Describe(before));
            CPhraseInformation next;
            ASSERT_EQ(model.GetNextPhrsElement(&next, 1), 1);
            EXPECT_EQ(Describe(next), Describe(expectedNext));
            EXPECT_EQ(next.m_dwOffset, expectedNext.m_dwOffset);
        }
    }
}

// Every element's identifier and where a plain text search finds its tag.
struct IdPlace {
    std::string id;
    DWORD offset;
};
std::vector<IdPlace> IdsOf(const std::string& text)
{
    std::vector<IdPlace> ids;
    const std::string marker = " id=\"";
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        const size_t begin = at + marker.size();
        const std::string id = text.substr(begin, text.find('"', begin) - begin);
        if (id == "txtView") continue;
        ids.push_back({id, static_cast<DWORD>(text.rfind('<', at))});
    }
    return ids;
}

// Searches every identifier of a file with `type` from offset 0 and compares the element
// found with the plain text search; the element becomes the current entry.
void ExpectEveryIdFound(const std::string& path, const std::string& text, BYTE type)
{
    const std::vector<IdPlace> ids = IdsOf(text);
    ASSERT_GT(ids.size(), 100u);
    CPhrFileObjectModel model;
    ASSERT_EQ(model.InitPhrFileObjectModel(path.c_str()), 0);
    int failures = 0;
    for (const IdPlace& place : ids) {
        CPhraseInformation found;
        const int result = model.GetSpecifiedIdElement(place.id.c_str(), 0, &found, type);
        CPhraseInformation current;
        model.GetCurPhrsElement(&current);
        if (result == 0 && found.m_dwOffset == place.offset && place.id == found.m_szValue &&
            current.m_dwOffset == place.offset)
            continue;
        ADD_FAILURE() << place.id << ": result " << result << ", offset " << found.m_dwOffset << " instead of "
                      << place.offset;
        if (++failures > 5) return;
    }
}

// A large section as this system writes it: one par per heading with its clips.
std::string WriteOwnSection(const std::string& path, int pars, int clipsPerPar)
{
    CSectionInformation info;
    info.SetCharset("utf-8");
    WriteSmilFile(path, info, 1, [pars, clipsPerPar](CSmilFileWriter& writer, HANDLE file) {
        // A long audio name makes fewer, larger elements: every id of a large file can be
        // searched in a short time.
        const std::string audioName = std::string(240, 'a') + ".wav";
        DWORD clipMs = 0;
        for (int par = 1; par <= pars; ++par) {
            char elementId[32];
            char bookId[32];
            std::snprintf(elementId, sizeof elementId, "heading_%06d", par);
            std::snprintf(bookId, sizeof bookId, "bookid_%06d", par);
            EXPECT_EQ(writer.CreatePar(file, "ncc.html", elementId, bookId), 0);
            for (int clip = 0; clip < clipsPerPar; ++clip, clipMs += 10)
                EXPECT_EQ(writer.CreateAudio(file, audioName.c_str(), clipMs, clipMs + 10), 0);
        }
    });
    return ReadFileBytes(path);
}

TEST(SmilModelTest, TheSystemsOwnIdsAreFoundByNumberInALargeFile)
{
    TempDir dir;
    const std::string path = dir.File("kmv000001.smil");
    const std::string text = WriteOwnSection(path, 500, 6);
    ASSERT_GT(text.size(), size_t{SMIL_NUMBERED_SEARCH_MIN_SIZE});
    ExpectEveryIdFound(path, text, SMIL_ID_SEARCH_BY_SIZE);
}

// Identifiers of other producers: numbers that are no hexadecimal count, digits inside
// the name, and a pattern like ours whose numbers do not rise with the offset.
TEST(SmilModelTest, ForeignIdsInALargeFileAreAllFound)
{
    std::mt19937 random(28);
    constexpr int kPars = 200;
    std::vector<int> shuffled(kPars);
    std::iota(shuffled.begin(), shuffled.end(), 1);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    struct Pattern {
        const char* label;
        const char* par;
        const char* text;
        const char* audio;
    };
    const Pattern patterns[] = {
        {"generated names", "dtb%d", "d%de%d", "txtd%de%d"},
        {"our pattern, not rising", "bookid_%06x", "bookid_%06x", "phrase_%06x"},
    };
    for (const Pattern& pattern : patterns) {
        SCOPED_TRACE(pattern.label);
        std::string body = "<seq>\n";
        for (int i = 0; i < kPars; ++i) {
            const int n = shuffled[i];
            char parId[40], textId[40], audioId[40], line[512];
            std::snprintf(parId, sizeof parId, pattern.par, n, n * 7);
            std::snprintf(textId, sizeof textId, pattern.text, n + 3000, n * 3);
            std::snprintf(audioId, sizeof audioId, pattern.audio, n + 6000, n % 13);
            std::snprintf(line, sizeof line,
                          " <par endsync=\"last\" id=\"%s\">\n  <text src=\"content.html#%s\" id=\"%s\"/>\n"
                          "  <audio src=\"a_long_name_for_the_audio_of_this_section.mp3\" "
                          "clip-begin=\"npt=%d.000s\" clip-end=\"npt=%d.500s\" id=\"%s\"/>\n </par>\n",
                          parId, textId, textId, i, i, audioId);
            body += line;
            // Comments between the pars carry the file past the size of the search by number.
            body += "<!--" + std::string(static_cast<size_t>(5000 + i % 50), '-') + "-->\n";
        }
        body += "</seq>\n";
        const std::string text = SmilText(HeadTimes("0:00:00", "0:50:00"), body);
        ASSERT_GT(text.size(), size_t{SMIL_NUMBERED_SEARCH_MIN_SIZE});
        TempDir dir;
        const std::string path = dir.File("foreign.smil");
        WriteFileBytes(path, text);
        ExpectEveryIdFound(path, text, SMIL_ID_SEARCH_BY_SIZE);
    }
}

// A file of exactly SMIL_NUMBERED_SEARCH_MIN_SIZE bytes is searched by number (from its
// start, whatever the offset given); one byte less, by text from the offset given.
TEST(SmilModelTest, TheSearchTypeAndTheFileSizeChooseTheSearch)
{
    std::string body = "<seq>\n";
    for (int i = 1; i <= 400; ++i) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "<par endsync=\"last\" id=\"p%d\"><text src=\"ncc.html#h%d\" id=\"bookid_%06d\"/>"
                      "<audio src=\"a.wav\" clip-begin=\"%ds\" clip-end=\"%ds\" id=\"phrase_%06x\"/></par>\n",
                      i, i, i, i, i + 1, i);
        body += line;
    }
    body += "</seq>\n";
    const std::string text = SmilText("", body);
    const auto sized = [&text](DWORD size) {
        // A comment after the body fills the file to the size wanted.
        const size_t end = text.rfind("</smil>");
        const size_t fill = size - text.size() - 7;
        return text.substr(0, end) + "<!--" + std::string(fill, ' ') + "-->" + text.substr(end);
    };
    const std::string early = "phrase_000005";
    const std::string late = "bookid_000390";
    struct Case {
        const char* label;
        DWORD size;
        BYTE type;
        const char* id;
        LONG from;  ///< -1: the offset of the late id's element
        bool found;
    };
    const Case cases[] = {
        {"large file, by size: by number, from the start", SMIL_NUMBERED_SEARCH_MIN_SIZE, SMIL_ID_SEARCH_BY_SIZE,
         early.c_str(), -1, true},
        {"small file, by size: forward from the offset", SMIL_NUMBERED_SEARCH_MIN_SIZE - 1, SMIL_ID_SEARCH_BY_SIZE,
         early.c_str(), -1, false},
        {"small file, numbered: from the start", SMIL_NUMBERED_SEARCH_MIN_SIZE - 1, SMIL_ID_SEARCH_NUMBERED,
         early.c_str(), -1, true},
        {"forward from the offset", SMIL_NUMBERED_SEARCH_MIN_SIZE - 1, SMIL_ID_SEARCH_FORWARD, late.c_str(), -1, true},
        {"forward, the id before the offset", SMIL_NUMBERED_SEARCH_MIN_SIZE - 1, SMIL_ID_SEARCH_FORWARD,
         early.c_str(), -1, false},
        {"backward from the offset", SMIL_NUMBERED_SEARCH_MIN_SIZE - 1, 0, early.c_str(), -1, true},
        {"backward, the id at the offset", SMIL_NUMBERED_SEARCH_MIN_SIZE - 1, 0, late.c_str(), -1, false},
        {"large file, another id: forward from the offset", SMIL_NUMBERED_SEARCH_MIN_SIZE, SMIL_ID_SEARCH_BY_SIZE,
         "p395", -1, true},
        {"large file, another id before the offset", SMIL_NUMBERED_SEARCH_MIN_SIZE, SMIL_ID_SEARCH_BY_SIZE, "p5", -1,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ModelFile file(sized(c.size));
        ASSERT_EQ(file.text.size(), c.size);
        const LONG from = c.from == -1 ? static_cast<LONG>(file.At("id=\"" + late + "\"")) : c.from;
        CPhraseInformation found;
        const int result = file.model.GetSpecifiedIdElement(c.id, from, &found, c.type);
        if (!c.found) {
            EXPECT_EQ(result, SMIL_MODEL_ID_NOT_FOUND);
            continue;
        }
        ASSERT_EQ(result, 0);
        EXPECT_EQ(found.m_dwOffset, file.At(std::string("id=\"") + c.id + "\""));
        EXPECT_STREQ(found.m_szValue, c.id);
    }
}

TEST(SmilModelTest, AnIdFoundBecomesTheCurrentEntryAndStepsGoOnFromIt)
{
    ModelFile file(kSection);
    struct Case {
        const char* id;
        std::string found;
        std::string next;
        std::string previous;
    };
    const Case cases[] = {
        {"t2", Entry(SMIL_KIND_TEXT, "t2", kUnknown), Entry(SMIL_KIND_ANCHOR_OPEN, "notes.html#n1", kUnknown),
         Entry(SMIL_KIND_PAR_PAGENUMBER, "", kUnknown)},
        {"a3", Entry(SMIL_KIND_AUDIO_FOUND, "a3", kUnknown), Entry(SMIL_KIND_AUDIO, "a3", kUnknown),
         Entry(SMIL_KIND_ANCHOR_OPEN, "notes.html#n1", kUnknown)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        for (const bool forward : {true, false}) {
            CPhraseInformation found;
            ASSERT_EQ(file.model.GetSpecifiedIdElement(c.id, 0, &found, SMIL_ID_SEARCH_FORWARD), 0);
            EXPECT_EQ(Describe(found), c.found);
            CPhraseInformation step;
            ASSERT_EQ(forward ? file.model.GetNextPhrsElement(&step, 1) : file.model.GetPrevPhrsElement(&step, 1), 1);
            EXPECT_EQ(Describe(step), forward ? c.next : c.previous);
        }
    }
    // An empty identifier is never searched: the current entry stays.
    CPhraseInformation before;
    ASSERT_EQ(file.model.GetCurPhrsElement(&before), 1);
    CPhraseInformation untouched;
    EXPECT_EQ(file.model.GetSpecifiedIdElement("", 0, &untouched, SMIL_ID_SEARCH_FORWARD), 0);
    EXPECT_EQ(file.model.GetSpecifiedIdElement(nullptr, 0, &untouched, SMIL_ID_SEARCH_FORWARD), 0);
    EXPECT_EQ(untouched.m_byKind, 255);
    CPhraseInformation after;
    ASSERT_EQ(file.model.GetCurPhrsElement(&after), 1);
    EXPECT_EQ(Describe(after), Describe(before));
}

}  // namespace
