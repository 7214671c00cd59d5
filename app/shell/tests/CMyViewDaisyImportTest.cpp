// DAISY import through the view over the harness: a book the DAISY writers make (sox audio)
// goes into the view's project by the setting dialog and Start; what the view shows and
// keeps afterwards. Cancel in the setting dialog changes nothing.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/tests/EditFixture.h"
#include "app/shell/tests/ViewSession.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "lib/daisy/tests/DaisyBookFixture.h"
#include "platform/testing/TestSupport.h"

namespace {

using namespace kelm::shell::viewtesting;
using namespace kelm::shell::edittesting;

std::vector<std::string> Headings(CMyBook& book)
{
    std::vector<std::string> headings;
    IMDBOOK_SEC_INFO section;
    book.OpenSection(0, nullptr);
    while (book.RequestNextSection(&section) == 0) headings.emplace_back(static_cast<LPCSTR>(section.strHeading));
    return headings;
}

}  // namespace

// The import on a project of one recorded section with a phrase on the clipboard and an undo
// step: the book's three headings follow the project's own section in the view's book and
// its project files (read raw, no fault), "Finished DAISY import." is shown, and the undo
// steps and the clipboard are empty. Cancel in the setting dialog imports nothing and keeps
// both.
TEST(MyViewDaisyImportTest, TheImportedBookFollowsAndUndoAndTheClipboardAreEmptied)
{
    if (!kelm::testing::HaveProgram("sox")) GTEST_SKIP() << "sox is missing";
    const kelm::testing::TempDaisyBook source(kelm::testing::SmallBook());
    ASSERT_TRUE(kelm::testing::MakeClipAudio(source.Layout(), source.Folder()));
    for (const bool start : {false, true}) {
        SCOPED_TRACE(start ? "Start" : "Cancel");
        kelm::testing::TempDir dir;
        const std::string folder = dir.File("Book");
        MakeBookOfSections(folder, {1}, 1000);
        ViewSession view;
        ASSERT_TRUE(view.Start(NccPath(folder)));
        CMyView& v = *view.View();
        SelectRow(view, v.PhraseList(), 0);
        v.OnEditCopy();
        ASSERT_GT(v.InsertHeadingSection(FALSE), 0);
        ASSERT_GT(v.GetBook()->GetCurUndoSize(), 0u);
        const std::vector<std::string> before = Headings(*v.GetBook());

        const std::string ncc = source.Ncc();
        view.session.WhenModal({"", false, IDD_IMPORT_SETTING_TEXT}, [ncc, start](HWND dialog) {
            ::SetDlgItemTextA(dialog, IDC_IMPORT_PATH, ncc.c_str());
            kelm::ui::InjectKey(start ? VK_RETURN : VK_ESCAPE);
        });
        view.session.WhenModal({"", false, IDD_IMPORT}, {{VK_RETURN, 0}});
        Lines shown;
        AnswerNotices(view, &shown);
        v.OnDaisyImport();
        view.session.RunUntilIdle();
        kelm::dialogs::ClearAnswers();

        if (!start) {
            EXPECT_EQ(shown, Lines{});
            EXPECT_EQ(Headings(*v.GetBook()), before);
            EXPECT_GT(v.GetBook()->GetCurUndoSize(), 0u);
            EXPECT_NE(v.Clipboard().GetContentKind(), CClipboardList::kEmpty);
            continue;
        }
        EXPECT_EQ(shown, Lines{"Finished DAISY import."});
        std::vector<std::string> after = before;
        for (const char* heading : {"Small book", "Chapter one", "Chapter two"}) after.emplace_back(heading);
        EXPECT_EQ(Headings(*v.GetBook()), after);
        EXPECT_EQ(v.SectionList().GetRowCount(), static_cast<int>(after.size()) + 1) << "the sections and the end row";
        EXPECT_EQ(v.GetBook()->GetCurUndoSize(), 0u);
        EXPECT_EQ(v.Clipboard().GetContentKind(), CClipboardList::kEmpty);
        const auto walk = kelm::book::testing::WalkRawProject(kelm::book::testing::ReadRawProject(folder));
        EXPECT_EQ(walk.Faults(), "");
        EXPECT_EQ(walk.sectionOrder.size(), after.size());
    }
}
