// The NCC object model over generated navigation files: skips and jumps by heading, group,
// page and element with level masks at both ends of empty, one-element and multi-block
// lists; the element limit; damaged files; counters that belong to each model; a builder
// stopped by closing, cancelling or releasing; and the builder against callers on other
// threads.
#include "lib/daisy/CSecFileObjectModel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "lib/book/CKELMMLParser.h"
#include "lib/daisy/CNccFileAnalyze.h"
#include "lib/daisy/tests/NccFixture.h"
#include "platform/testing/TestSupport.h"

using namespace kelm::testing;
using Kind = NccItem::Kind;

namespace {

constexpr DWORD kHead = 0;
constexpr DWORD kTail = 0xFFFFFFFF;
constexpr DWORD kUnset = 0xFFFFFFFE;  // the record is not looked at

/// A model with a generated ncc.html in a folder of its own.
class ModelBook {
public:
    explicit ModelBook(const std::vector<NccItem>& items, const std::string& metas = "")
    {
        WriteFileBytes(Path(), MakeNcc(items, metas));
        EXPECT_EQ(model.InitSecFileObjectModel(), 0);
    }
    std::string Path() const { return m_dir.File("ncc.html"); }
    int Open(int build = 1) { return model.OpenSecFile(Path().c_str(), build); }

    /// The element the model stands on: its number, 0 at the head, -1 at the tail.
    DWORD Position()
    {
        CDaisyInformation here;
        EXPECT_EQ(model.SkipElementInfo(&here, 0, 0), 0);
        return here.m_dwElementNo;
    }

    CSecFileObjectModel model;

private:
    TempDir m_dir;
};

enum class Op { SkipHeading, SkipGroup, SkipPage, SkipElement, JumpHeading, JumpPage };

const char* OpName(Op op)
{
    switch (op) {
    case Op::SkipHeading: return "SkipHeading";
    case Op::SkipGroup: return "SkipGroup";
    case Op::SkipPage: return "SkipPage";
    case Op::SkipElement: return "SkipElementInfo";
    case Op::JumpHeading: return "JumpHeading";
    case Op::JumpPage: return "JumpPage";
    }
    return "?";
}

struct NavCase {
    DWORD from;      ///< element to start on (kHead, kTail)
    Op op;
    int argument;    ///< count, heading ordinal or page number
    WORD mask;
    int result;
    DWORD reached;   ///< element in the record (kHead, kTail markers; kUnset: not filled)
    DWORD position;  ///< where the model stands afterwards
};

void RunCases(ModelBook& book, const std::vector<NavCase>& cases)
{
    for (const NavCase& c : cases) {
        SCOPED_TRACE(std::string(OpName(c.op)) + "(" + std::to_string(c.argument) + ", mask " +
                     std::to_string(c.mask) + ") from " + std::to_string(static_cast<int>(c.from)));
        (void)book.model.JumpSpecifiedTocInfo(nullptr, c.from, 1);
        ASSERT_EQ(book.Position(), c.from);
        CDaisyInformation info;
        int result = 0;
        CSecFileObjectModel& m = book.model;
        switch (c.op) {
        case Op::SkipHeading: result = m.SkipHeading(&info, c.argument, c.mask, 1); break;
        case Op::SkipGroup: result = m.SkipGroup(&info, c.argument, c.mask, 1); break;
        case Op::SkipPage: result = m.SkipPage(&info, c.argument, c.mask, 1); break;
        case Op::SkipElement: result = m.SkipElementInfo(&info, c.argument, 1); break;
        case Op::JumpHeading: result = m.JumpHeading(&info, static_cast<DWORD>(c.argument), c.mask, 1); break;
        case Op::JumpPage: result = m.JumpPage(&info, static_cast<DWORD>(c.argument), c.mask, 1); break;
        }
        EXPECT_EQ(result, c.result);
        if (c.reached != kUnset) {
            EXPECT_EQ(info.m_dwElementNo, c.reached);
            if (c.reached == kHead) {
                EXPECT_EQ(info.m_wFlags, DAISY_ELEMENT_FIRST);
            } else if (c.reached == kTail) {
                EXPECT_EQ(info.m_wFlags, DAISY_ELEMENT_LAST);
            } else {
                EXPECT_EQ(info.m_szFragment, "e" + std::to_string(c.reached));  // details were read
            }
        }
        EXPECT_EQ(book.Position(), c.position);
    }
}

TEST(SecFileObjectModelTest, EmptyListMovesNothingButTheElementStepOntoTheTail)
{
    ModelBook book({});
    ASSERT_EQ(book.Open(), 0);
    EXPECT_EQ(book.model.GetElementCount(), 0u);
    RunCases(book, {
        {kHead, Op::SkipHeading, 1, 0, 0, kHead, kHead},
        {kHead, Op::SkipHeading, -1, 0, 0, kHead, kHead},
        {kHead, Op::SkipGroup, 1, 0, 0, kHead, kHead},
        {kHead, Op::SkipPage, 1, 1, 0, kHead, kHead},
        {kHead, Op::JumpHeading, 1, 0, NCC_MODEL_NO_HEADING, kUnset, kHead},
        {kHead, Op::JumpPage, 1, 0, NCC_MODEL_NO_PAGE, kUnset, kHead},
        {kHead, Op::JumpHeading, -1, 0, -1, kTail, kTail},
        {kHead, Op::SkipElement, 1, 0, 1, kTail, kTail},
        {kTail, Op::SkipElement, 1, 0, 0, kTail, kTail},
        {kTail, Op::SkipElement, -1, 0, -1, kHead, kHead},
        {kTail, Op::SkipHeading, 1, 0, 0, kTail, kTail},
    });
    CDaisyInformation info;
    EXPECT_EQ(book.model.JumpSpecifiedTocInfo(&info, 1, 1), 0);
    EXPECT_EQ(info.m_dwElementNo, kHead);
}

TEST(SecFileObjectModelTest, OneHeadingIsFirstAndLastAndEveryLandmarkBoundary)
{
    ModelBook book({NccHeading(1, "Only")});
    ASSERT_EQ(book.Open(), 0);
    RunCases(book, {
        {kHead, Op::SkipHeading, 1, 0, 1, 1, 1},
        {1, Op::SkipHeading, 1, 0, 0, kTail, kTail},
        {kTail, Op::SkipHeading, -1, 0, -1, 1, 1},
        {1, Op::SkipHeading, -1, 0, 0, kHead, kHead},
        {kHead, Op::SkipHeading, -1, 0, 0, kHead, kHead},
        {kHead, Op::SkipGroup, 1, 0, 1, 1, 1},
        {kHead, Op::SkipPage, 1, 0, 0, kTail, kTail},
        {kHead, Op::JumpHeading, 1, 1, 1, 1, 1},
        {kHead, Op::JumpHeading, 2, 0, NCC_MODEL_NO_HEADING, kUnset, kHead},
        {kHead, Op::JumpPage, 1, 0, NCC_MODEL_NO_PAGE, kUnset, kHead},
        {kHead, Op::SkipElement, 1, 0, 1, 1, 1},
        {1, Op::SkipElement, 1, 0, 1, kTail, kTail},
    });
    CDaisyInformation info;
    ASSERT_EQ(book.model.JumpSpecifiedTocInfo(&info, 1, 0), 1);
    EXPECT_EQ(info.m_wFlags, DAISY_ELEMENT_HEADING | DAISY_ELEMENT_FIRST | DAISY_ELEMENT_LAST);
    EXPECT_EQ(info.m_dwOrdinal, 1u);
    EXPECT_EQ(info.m_dwLevel, 1u);
    EXPECT_STREQ(info.m_szPhraseFile, "b.smil");
}

// 1,001 elements fill one block and start a second. Element 10k+1 is "Chapter k" (h1,
// ordinal 4k+1); 10k+2 page 2k+1; 10k+3 h2; 10k+4 group; 10k+5 page 2k+2; 10k+6 h3;
// 10k+7 noteref; 10k+8 front page; 10k+9 h2; 10k+10 group. The last is h1 number 401.
TEST(SecFileObjectModelTest, MultiBlockListAnswersSkipsAndJumpsAtBothEnds)
{
    ModelBook book(CycleItems(1001));
    ASSERT_EQ(book.Open(), 0);
    CSecFileObjectModel& m = book.model;
    EXPECT_EQ(m.GetElementCount(), 1001u);
    EXPECT_EQ(m.GetMaxDepth(), 3);
    EXPECT_EQ(m.GetSectionCount(), 401u);
    EXPECT_EQ(m.GetGroupCount(), 200u);
    EXPECT_EQ(m.GetRealMaxPageNo(), 200u);
    DWORD pages = 0;
    DWORD maxPage = 0;
    ASSERT_EQ(m.GetPageInfo(nullptr, &maxPage, nullptr, nullptr, &pages), 0);
    EXPECT_EQ(pages, 300u);  // the note references are no pages
    EXPECT_EQ(maxPage, 200u);

    const WORD levelOne = 1;
    const WORD upToTwo = 3;
    RunCases(book, {
        // Headings.
        {kHead, Op::SkipHeading, 1, 0, 1, 1, 1},
        {kHead, Op::SkipHeading, 2, levelOne, 2, 11, 11},
        {kTail, Op::SkipHeading, -1, 0, -1, 1001, 1001},
        {kTail, Op::SkipHeading, -2, 0, -2, 999, 999},
        {kTail, Op::SkipHeading, -2, levelOne, -2, 991, 991},
        {kTail, Op::SkipHeading, 1, 0, 0, kTail, kTail},
        {kHead, Op::SkipHeading, -1, 0, 0, kHead, kHead},
        {1001, Op::SkipHeading, 1, 0, 0, kTail, kTail},
        {1, Op::SkipHeading, -1, 0, 0, kHead, kHead},
        {5, Op::SkipHeading, -1, 0, -1, 1, 1},      // from under h2 (3): back past it
        {5, Op::SkipHeading, 1, 0, 1, 6, 6},
        {5, Op::SkipHeading, 1, upToTwo, 1, 9, 9},  // the h3 is hidden
        {5, Op::SkipHeading, 0, 0, 0, 3, 3},        // names the heading it lies under
        {995, Op::SkipHeading, 10, 0, 3, kTail, kTail},
        // Pages (the note reference at 10k+7 never counts).
        {kHead, Op::SkipPage, 1, 0, 1, 2, 2},
        {kTail, Op::SkipPage, -1, 0, -1, 998, 998},
        {1001, Op::SkipPage, -1, 0, -1, 995, 995},
        {kHead, Op::SkipPage, 2, levelOne, 2, 12, 12},
        {kTail, Op::SkipPage, -1, levelOne, -1, 992, 992},
        {kTail, Op::SkipPage, 1, 0, 0, kTail, kTail},
        {998, Op::SkipPage, 1, 0, 0, kTail, kTail},
        // Groups; headings count too, and groups under hidden headings do not.
        {kHead, Op::SkipGroup, 1, 0, 1, 1, 1},
        {kHead, Op::SkipGroup, 3, 0, 3, 4, 4},
        {kHead, Op::SkipGroup, 2, levelOne, 2, 11, 11},
        {kTail, Op::SkipGroup, -1, 0, -1, 1001, 1001},
        {kTail, Op::SkipGroup, -2, 0, -2, 1000, 1000},
        // Elements: the last element steps onto the tail.
        {kHead, Op::SkipElement, 1, 0, 1, 1, 1},
        {1001, Op::SkipElement, 1, 0, 1, kTail, kTail},
        {kTail, Op::SkipElement, 1, 0, 0, kTail, kTail},
        {kHead, Op::SkipElement, -1, 0, 0, kHead, kHead},
        {999, Op::SkipElement, 5, 0, 3, kTail, kTail},
        {kTail, Op::SkipElement, -1, 0, -1, 1001, 1001},
        // Jumps.
        {kHead, Op::JumpHeading, 401, 0, 401, 1001, 1001},
        {kHead, Op::JumpHeading, 402, 0, NCC_MODEL_NO_HEADING, kUnset, kHead},
        {kHead, Op::JumpHeading, 400, levelOne, 400, 1001, 1001},  // h2 hidden: the next h1
        {kHead, Op::JumpHeading, 3, levelOne, 3, 11, 11},
        {5, Op::JumpHeading, 0, 0, 0, kHead, kHead},
        {5, Op::JumpHeading, -1, 0, -1, kTail, kTail},
        {kHead, Op::JumpPage, 1, 0, 1, 2, 2},
        {kHead, Op::JumpPage, 200, 0, 200, 995, 995},
        {kHead, Op::JumpPage, 200, levelOne, 200, 1001, 1001},  // under a hidden h2
        {kHead, Op::JumpPage, 199, levelOne, 199, 992, 992},
        {kHead, Op::JumpPage, 201, 0, NCC_MODEL_NO_PAGE, kUnset, kHead},
    });

    CDaisyInformation info;
    ASSERT_EQ(m.JumpSpecifiedTocInfo(&info, 1001, 0), 1001);
    EXPECT_EQ(info.m_wFlags, DAISY_ELEMENT_HEADING | DAISY_ELEMENT_LAST);
    EXPECT_EQ(info.m_dwOrdinal, 401u);
    ASSERT_EQ(m.JumpSpecifiedTocInfo(&info, 7, 0), 7);
    EXPECT_EQ(info.m_wFlags, DAISY_ELEMENT_NOTEREF);
    EXPECT_EQ(m.JumpSpecifiedTocInfo(&info, 1002, 0), 1002);
    EXPECT_EQ(info.m_dwElementNo, kTail);
    char text[64];
    EXPECT_EQ(m.GetCharacters(1001, text, sizeof text), 0);
    EXPECT_STREQ(text, "Chapter 100");
    EXPECT_EQ(m.GetCharacters(1002, text, sizeof text), NCC_MODEL_NO_ELEMENT_TEXT);
    EXPECT_EQ(m.CheckExistPage(200), 1);
    EXPECT_EQ(m.CheckExistPage(201), 0);
    EXPECT_EQ(m.CheckExistPage(0xFFFFFFFF), 0);  // pages without a number are not found by it
}

TEST(SecFileObjectModelTest, PositionQueriesFollowTheCurrentElement)
{
    ModelBook book(CycleItems(30), "<meta name=\"ncc:pageFront\" content=\"3\" />\r\n");
    ASSERT_EQ(book.Open(), 0);
    CSecFileObjectModel& m = book.model;
    struct Case {
        DWORD at;
        DWORD heading;  // ordinal of the heading at or before
        DWORD page;     // GetPageInfo's current
    };
    const Case cases[] = {
        {kHead, 0, 0},  {1, 1, static_cast<DWORD>(-3)}, {2, 1, 1}, {6, 3, 2}, {8, 3, static_cast<DWORD>(-2)},
        {11, 5, static_cast<DWORD>(-2)}, {kTail, 12, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.at));
        (void)m.JumpSpecifiedTocInfo(nullptr, c.at, 1);
        DWORD current = 99;
        DWORD count = 0;
        ASSERT_EQ(m.GetHeadingInfo(&current, &count), 0);
        EXPECT_EQ(current, c.heading);
        EXPECT_EQ(count, 12u);
        DWORD front = 0;
        ASSERT_EQ(m.GetPageInfo(&current, nullptr, &front, nullptr, nullptr), 0);
        EXPECT_EQ(current, c.page);
        EXPECT_EQ(front, 3u);
    }
    // A move of 0 names without moving.
    (void)m.JumpSpecifiedTocInfo(nullptr, 6, 1);
    CDaisyInformation info;
    EXPECT_EQ(m.SkipHeading(&info, 1, 0, 0), 1);
    EXPECT_EQ(info.m_dwElementNo, 9u);
    EXPECT_EQ(book.Position(), 6u);
    // Mask levels: 7 and deeper test the level-6 bit.
    EXPECT_NE(CSecFileObjectModel::CheckMaskLevel(0x20, 7), 0);
    EXPECT_EQ(CSecFileObjectModel::CheckMaskLevel(0x1F, 7), 0);
    EXPECT_NE(CSecFileObjectModel::CheckMaskLevel(0x01, 0), 0);
    EXPECT_NE(m.CheckMaskLevel(&info, 2), 0);  // element 9 lies under its h2
}

// A backward page skip with a mask lands on a visible heading with audio rather than pass
// its audio over for a page under a hidden heading; visible headings passed with their
// audio not settled are reported.
TEST(SecFileObjectModelTest, BackwardPageSkipStopsAtVisibleHeadingWithAudio)
{
    struct Reported {
        std::vector<DWORD> elements;
        static int Callback(DWORD elementNo, void* user)
        {
            static_cast<Reported*>(user)->elements.push_back(elementNo);
            return 1;
        }
    } reported;
    TempDir dir;
    WriteFileBytes(dir.File("ncc.html"),
                   MakeNcc({NccHeading(1, "A"), NccPage(Kind::PageNormal, "1"), NccHeading(2, "A.1"),
                            NccPage(Kind::PageNormal, "2"), NccHeading(1, "B"), NccHeading(1, "C")}));
    CSecFileObjectModel model(&Reported::Callback, &reported);
    ASSERT_EQ(model.InitSecFileObjectModel(), 0);
    ASSERT_EQ(model.OpenSecFile(dir.File("ncc.html").c_str(), 1), 0);

    // Heading B (element 5) has audio; C (6) has not been looked at.
    CDaisyInformation info;
    ASSERT_EQ(model.JumpSpecifiedTocInfo(&info, 5, 0), 5);
    info.m_byState = DAISY_STATE_AUDIO | DAISY_STATE_AUDIO_SETTLED;
    ASSERT_EQ(model.SetSpecifiedTocInfo(&info, 5), 5);

    (void)model.JumpSpecifiedTocInfo(nullptr, kTail, 1);
    EXPECT_EQ(model.SkipPage(&info, -1, 1, 1), -1);
    EXPECT_EQ(info.m_dwElementNo, 5u);  // page 2 lies under the hidden A.1: land on B
    EXPECT_EQ(reported.elements, std::vector<DWORD>({6}));
    EXPECT_EQ(model.SkipPage(&info, -1, 1, 1), -1);
    EXPECT_EQ(info.m_dwElementNo, 2u);  // page 1 under the visible A
}

TEST(SecFileObjectModelTest, EffectiveElementsPassLinksThatLeadElsewhere)
{
    std::vector<NccItem> items = {NccHeading(1, "Title"), NccHeading(1, "Note"), NccHeading(1, "One"),
                                  NccHeading(2, "One.1"), NccPage(Kind::PageNormal, "1")};
    items[1].rel = "footnote";
    items[4].rel = "endnote";
    ModelBook book(items);
    ASSERT_EQ(book.Open(), 0);
    CDaisyInformation info;
    EXPECT_EQ(book.model.JumpToEffectiveElement(&info, 0, 1, 1), 3);
    EXPECT_EQ(book.Position(), 3u);
    EXPECT_EQ(book.model.JumpToEffectiveElement(&info, 0, 0, 1), 4);  // the page has a rel link
    EXPECT_EQ(book.model.JumpToEffectiveElement(&info, 1, 0, 0), 3);  // h2 hidden: before it
    EXPECT_EQ(info.m_byState & DAISY_STATE_REL, 0);
    ASSERT_EQ(book.model.JumpSpecifiedTocInfo(&info, 2, 0), 2);
    EXPECT_STREQ(info.m_szRel, "footnote");
    EXPECT_EQ(info.m_byState & DAISY_STATE_REL, DAISY_STATE_REL);
}

TEST(SecFileObjectModelTest, ElementLimitHoldsExactlyTheFullPool)
{
    // kMaxElements elements fill every block; one more ends the build with an error the
    // open returns, in bounded time, and leaves the model closed and usable.
    ModelBook full(CycleItems(CSecFileObjectModel::kMaxElements));
    ASSERT_EQ(full.Open(), 0);
    EXPECT_EQ(full.model.GetElementCount(), CSecFileObjectModel::kMaxElements);
    CDaisyInformation info;
    ASSERT_EQ(full.model.JumpHeading(&info, full.model.GetSectionCount(), 0, 1), 40000);
    EXPECT_EQ(info.m_dwElementNo, 99999u);
    EXPECT_EQ(full.model.SkipElementInfo(&info, 1, 1), 1);
    EXPECT_EQ(info.m_dwElementNo, CSecFileObjectModel::kMaxElements);
    EXPECT_EQ(info.m_wFlags, DAISY_ELEMENT_GROUP | DAISY_ELEMENT_LAST);

    ModelBook over(CycleItems(CSecFileObjectModel::kMaxElements + 1));
    auto opened = std::async(std::launch::async, [&] { return over.Open(); });
    ASSERT_EQ(opened.wait_for(std::chrono::minutes(2)), std::future_status::ready) << "the open never returned";
    EXPECT_EQ(opened.get(), NCC_MODEL_TOO_MANY_ELEMENTS);
    EXPECT_EQ(over.model.GetElementCount(), 0u);
    EXPECT_EQ(over.model.GetSectionCount(), 0u);
    EXPECT_EQ(over.model.GetNccFolder(), CString());

    WriteFileBytes(over.Path(), MakeNcc(CycleItems(12)));
    EXPECT_EQ(over.Open(), 0);
    EXPECT_EQ(over.model.GetElementCount(), 12u);
}

TEST(SecFileObjectModelTest, DamagedBodyFailsTheOpenWithTheReadersError)
{
    const std::string whole = MakeNcc(CycleItems(300));
    const size_t middle = whole.find("<h1 id=\"e151\"");
    ASSERT_NE(middle, std::string::npos);
    struct Case {
        const char* label;
        std::string bytes;
        int result;
    };
    const Case cases[] = {
        {"cut between two elements", whole.substr(0, middle), NCC_READ_TRUNCATED},
        {"cut inside a tag", whole.substr(0, middle + 5), KELMML_MALFORMED},
        {"a tag without a name", whole.substr(0, middle) + "< >" + whole.substr(middle), KELMML_MALFORMED},
        {"no body at all", whole.substr(0, whole.find("<body>")), NCC_READ_TRUNCATED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ModelBook book(CycleItems(3));
        WriteFileBytes(book.Path(), c.bytes);
        EXPECT_EQ(book.Open(), c.result);
        EXPECT_EQ(book.model.GetElementCount(), 0u);
        EXPECT_EQ(book.model.GetMaxDepth(), 0);
        EXPECT_EQ(book.Position(), kHead);
    }
    ModelBook missing({});
    EXPECT_EQ(missing.model.OpenSecFile((missing.Path() + ".gone").c_str(), 1), -1);
}

TEST(SecFileObjectModelTest, HeadOnlyOpenReadsNoElements)
{
    ModelBook book(CycleItems(50), "<meta name=\"ncc:maxPageNormal\" content=\"8\" />\r\n");
    ASSERT_EQ(book.Open(0), 0);
    EXPECT_EQ(book.model.GetElementCount(), 0u);
    EXPECT_EQ(book.model.GetSectionCount(), 0u);
    EXPECT_EQ(book.model.GetMaxPageNo(), 8u);
    EXPECT_EQ(book.model.GetMaxPageFixFlg(), 1);
    IPA_TITLE_INFO title;
    ASSERT_EQ(book.model.GetTitleInfo(&title), 0);
    EXPECT_EQ(title.strTitle, CString("Generated"));
    EXPECT_EQ(title.dwMaxPageNormal, 8u);
    EXPECT_NE(title.dwCreateTimeHigh, 0u);
    // The full open afterwards: the list corrects a head that declares a lower page.
    ASSERT_EQ(book.Open(1), 0);
    ASSERT_EQ(book.model.GetTitleInfo(&title), 0);
    EXPECT_EQ(title.dwMaxPageNormal, 10u);
    EXPECT_EQ(title.dwSectionCount, 20u);
    EXPECT_EQ(title.dwGroupCount, 10u);
    EXPECT_EQ(title.dwMaxDepth, 3u);
}

TEST(SecFileObjectModelTest, TwoModelsKeepTheirOwnCounts)
{
    ModelBook big(CycleItems(1001));
    ModelBook small({NccHeading(1, "One"), NccPage(Kind::PageNormal, "7"), NccGroup()});
    ASSERT_EQ(big.Open(), 0);
    auto expectBig = [&] {
        EXPECT_EQ(big.model.GetMaxDepth(), 3);
        EXPECT_EQ(big.model.GetSectionCount(), 401u);
        EXPECT_EQ(big.model.GetGroupCount(), 200u);
        EXPECT_EQ(big.model.GetRealMaxPageNo(), 200u);
        IPA_TITLE_INFO title;
        ASSERT_EQ(big.model.GetTitleInfo(&title), 0);
        EXPECT_EQ(title.dwSectionCount, 401u);
    };
    ASSERT_EQ(small.Open(), 0);
    expectBig();
    EXPECT_EQ(small.model.GetMaxDepth(), 1);
    EXPECT_EQ(small.model.GetSectionCount(), 1u);
    EXPECT_EQ(small.model.GetGroupCount(), 1u);
    EXPECT_EQ(small.model.GetRealMaxPageNo(), 7u);
    // Title information of another book read meanwhile (head only) changes nothing.
    {
        CSecFileObjectModel other;
        ASSERT_EQ(other.OpenSecFile(small.Path().c_str(), 0), 0);
    }
    small.model.CloseSecFile();
    expectBig();
    EXPECT_EQ(small.model.GetSectionCount(), 0u);
}

// A builder that is stopped, from another thread, while it reads: by closing the file, by
// the cancel flag and by releasing the model. The open returns at once with the stop.
TEST(SecFileObjectModelTest, BuildStoppedFromAnotherThreadEndsTheOpen)
{
    enum class Stop { Close, Cancel, Release };
    for (const Stop stop : {Stop::Close, Stop::Cancel, Stop::Release}) {
        SCOPED_TRACE(static_cast<int>(stop));
        ModelBook book(CycleItems(CSecFileObjectModel::kMaxElements));
        auto opened = std::async(std::launch::async, [&] { return book.Open(); });
        while (book.model.GetElementCount() < 100) std::this_thread::yield();
        switch (stop) {
        case Stop::Close: book.model.CloseSecFile(); break;
        case Stop::Cancel: book.model.SetCancelFlg(1); break;
        case Stop::Release: book.model.ReleaseSecFileObjectModel(); break;
        }
        ASSERT_EQ(opened.wait_for(std::chrono::minutes(2)), std::future_status::ready);
        EXPECT_EQ(opened.get(), NCC_MODEL_BUILD_STOPPED);
        EXPECT_EQ(book.model.GetElementCount(), 0u);
    }
}

// Two models build at once on two threads while a third reads their counters: each
// model's counters only ever rise to its own book's totals.
TEST(SecFileObjectModelTest, BuildersRunBesideReadersOfTheirCounters)
{
    ModelBook first(CycleItems(20000));
    ModelBook second(CycleItems(5001));
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        DWORD last = 0;
        while (!done.load()) {
            const DWORD now = first.model.GetSectionCount();
            EXPECT_GE(now, last);
            EXPECT_LE(now, 8000u);
            EXPECT_LE(second.model.GetSectionCount(), 2001u);
            EXPECT_LE(first.model.GetMaxDepth(), 3);
            last = now;
        }
    });
    auto a = std::async(std::launch::async, [&] { return first.Open(); });
    auto b = std::async(std::launch::async, [&] { return second.Open(); });
    EXPECT_EQ(a.get(), 0);
    EXPECT_EQ(b.get(), 0);
    done = true;
    watcher.join();
    EXPECT_EQ(first.model.GetSectionCount(), 8000u);
    EXPECT_EQ(second.model.GetSectionCount(), 2001u);
    EXPECT_EQ(first.model.GetGroupCount(), 4000u);
    EXPECT_EQ(second.model.GetGroupCount(), 1000u);
    // Callers on two threads navigate one model; the lock serves them one at a time.
    auto walk = [&](int direction) {
        CDaisyInformation info;
        int moved = 0;
        for (int i = 0; i < 500; ++i) moved += first.model.SkipHeading(&info, direction, 0, 0);
        return moved;
    };
    (void)first.model.JumpSpecifiedTocInfo(nullptr, 10001, 1);
    auto forward = std::async(std::launch::async, walk, 1);
    auto backward = std::async(std::launch::async, walk, -1);
    EXPECT_EQ(forward.get(), 500);
    EXPECT_EQ(backward.get(), -500);
}

}  // namespace
