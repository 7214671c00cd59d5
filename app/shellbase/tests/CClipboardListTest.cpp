// The view's clipboard over a project made by the model: the two fill rules, copies that keep
// their texts after the book is edited, a section without phrases, and emptying that frees
// every record (LeakSanitizer watches the sanitizer build).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shellbase/CClipboardItem.h"
#include "app/shellbase/CMyBook.h"
#include "app/shellbase/tests/BookFixture.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "platform/testing/TestSupport.h"

namespace {

using namespace kelm::book::testing;
using kelm::shell::testing::MakeLibraryBook;

/// Each item as "kind:value:text" (the heading or the audio name).
std::vector<std::string> Describe(CClipboardList& list)
{
    std::vector<std::string> out;
    for (CProtoElement* element = list.GetHead(); element; element = element->m_pNext) {
        const auto* item = static_cast<CClipboardItem*>(element);
        std::string text;
        if (item->GetSection()) text = std::string(item->GetSection()->strHeading);
        if (item->GetPhrase()) text = std::string(item->GetPhrase()->strAudioName);
        if (item->GetProject()) text = std::string(item->GetProject()->strTitle);
        out.push_back(std::to_string(item->GetKind()) + ":" + std::to_string(item->GetValue()) + ":" + text);
    }
    return out;
}

TEST(CClipboardListTest, SectionsAndPhrasesAreCopiedByTheirRulesAndKeepTheirTexts)
{
    kelm::testing::TempDir dir;
    MakeLibraryBook(dir.Path(), {2, 0, 1});
    CMyBook book;
    ASSERT_EQ(book.Open(NccPath(dir.Path()).c_str(), nullptr), 1);
    const WalkResult walk = WalkRawProject(dir.Path());
    const std::vector<int>& order = walk.sectionOrder;

    CClipboardList list;
    EXPECT_EQ(list.GetContentKind(), CClipboardList::kEmpty);
    ASSERT_TRUE(list.CopySections(book, {{order[0], 0}, {order[1], 1}}));
    EXPECT_EQ(list.GetContentKind(), CClipboardList::kSections);
    EXPECT_EQ(Describe(list), (std::vector<std::string>{"2:0:s1.wav", "2:1:s1.wav", "1:0:H1", "1:1:H2"}))
        << "the section without phrases gives its item alone";

    // Edits of the book leave the copies as they were.
    ASSERT_EQ(book.SetSectionString(order[0], "Changed", "", 1), 0);
    ASSERT_EQ(book.ModifyPhraseAudioString(walk.phrases.at(order[0])[0], "other.wav", 0, 0), 0);
    EXPECT_EQ(Describe(list), (std::vector<std::string>{"2:0:s1.wav", "2:1:s1.wav", "1:0:H1", "1:1:H2"}));

    ASSERT_TRUE(list.CopyPhrases(book, order[0], {{walk.phrases.at(order[0])[1], 4}, {walk.phrases.at(order[0])[0], 7}}));
    EXPECT_EQ(list.GetContentKind(), CClipboardList::kPhrases);
    EXPECT_EQ(Describe(list), (std::vector<std::string>{"2:4:s1.wav", "2:7:other.wav"}));

    EXPECT_FALSE(list.CopySections(book, {{order[2], 0}, {999, 1}}));
    EXPECT_EQ(list.GetCount(), 0u) << "a section that cannot be read leaves nothing half copied";
    EXPECT_EQ(list.GetContentKind(), CClipboardList::kEmpty);
    EXPECT_FALSE(list.CopyPhrases(book, order[2], {{999, 0}}));
    EXPECT_EQ(list.GetCount(), 0u);

    IMDBOOK_PRJ_INFO project;
    ASSERT_EQ(book.GetProjectInfo(&project), 0);
    list.AddTail(new CClipboardItem(project));
    ASSERT_TRUE(list.CopySections(book, {{order[2], 5}}));
    list.AddTail(new CClipboardItem(project));
    EXPECT_EQ(Describe(list), (std::vector<std::string>{"2:0:s3.wav", "1:5:H3", "0:0:Fixture"}));
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0u);
    ASSERT_TRUE(list.CopySections(book, {{order[0], 0}}));  // left for the destructor to free
}

}  // namespace
