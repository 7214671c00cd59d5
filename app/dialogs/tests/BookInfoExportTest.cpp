// The book information from the keyboard to a DAISY book: texts typed with "&", "<", ">"
// and quotes are stored in the project escaped once, come back into the dialog as typed,
// and the exported ncc.html (judged by xmllint and daisy202-check) carries them as typed.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/dialogs/BookDialogs.h"
#include "app/dialogs/tests/DialogSession.h"
#include "lib/book/CIntermediateBook.h"
#include "lib/daisy/CDaisyExport.h"
#include "lib/daisy/tests/ConversionTesting.h"
#include "lib/daisy/tests/DaisyCheck.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/Input.h"
#include "plugins/resources-en/KvrIds.h"

using kelm::dialogs::testing::DialogSession;
using kelm::testing::HaveProgram;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;

namespace {

/// Types `text` (ASCII) into the focused control, one key per character.
void TypeKeys(const std::string& text)
{
    for (const char c : text) {
        const UINT key = (c >= 'a' && c <= 'z') ? UINT(c - 'a' + 'A') : (c >= '0' && c <= '9') ? UINT(c) : UINT(VK_SPACE);
        kelm::ui::InjectKey(key, 0, std::string(1, c));
    }
}

/// What xmllint reads as the content of the NCC's meta element `name`.
std::string MetaOf(const std::string& ncc, const std::string& name)
{
    const auto read = RunCommand("xmllint --xpath " +
                                 ShellQuote("string(//*[local-name()='meta'][@name='" + name + "']/@content)") + " " +
                                 ShellQuote(ncc));
    EXPECT_EQ(read.exitCode, 0) << read.output;
    std::string content = read.output;
    if (!content.empty() && content.back() == '\n') content.pop_back();  // xmllint ends its answer with one
    return content;
}

}  // namespace

TEST(BookInfoExportTest, TypedTextsReachTheNccAsTyped)
{
    if (!HaveProgram("sox") || !HaveProgram("lame") || !HaveProgram("xmllint"))
        GTEST_SKIP() << "sox and lame make the audio, xmllint reads the NCC";
    const std::string typed = "Tom & Jerry <1> \"live\"";
    kelm::testing::TempDir dir;
    const std::string project = dir.File("project");
    const std::string book = dir.File("book");
    std::filesystem::create_directories(project);
    std::filesystem::create_directories(book);
    kelm::book::testing::FixtureBook fixture;
    fixture.sections = {kelm::testing::ProjectSection(1, "Chapter", {kelm::testing::ProjectClip(0, 1500, "a.wav")})};
    kelm::testing::WriteProjectWithAudio(project, fixture, "en");
    const std::string projectPath = project + "/Ncc.imdn";

    DialogSession s;
    {
        CIntermediateBook model;
        IMDBOOK_PRJ_INFO info;
        ASSERT_EQ(model.OpenBook(projectPath.c_str(), &info), 1);
        CBookInfoDlg dialog;
        dialog.SetBookInfo(&info, FALSE);
        // The title box has the focus first; the author follows it, the narrator comes five
        // Tabs later (ISBN, identifier, publisher, language). Each box is emptied, then typed.
        const auto typeInto = [&](int id) {
            s.session.WhenModal({"", false, IDD_BOOK_INFORMATION}, [id, &typed](HWND window) {
                SetDlgItemTextA(window, id, "");
                TypeKeys(typed);
            });
        };
        const auto press = [&](UINT key, int times) {
            for (int i = 0; i < times; ++i) s.session.WhenModal({"", false, IDD_BOOK_INFORMATION}, {{key, 0}});
        };
        typeInto(IDC_BOOK_TITLE);
        press(VK_TAB, 1);
        typeInto(IDC_BOOK_AUTHOR);
        press(VK_TAB, 5);
        typeInto(IDC_BOOK_NARRATOR);
        press(VK_RETURN, 1);
        ASSERT_EQ(dialog.DoModal(), IDOK);
        dialog.GetBookInfo(&info);
        EXPECT_STREQ(info.strTitle, typed.c_str());
        ASSERT_EQ(model.SetProjectInfo(&info), 0);
        ASSERT_EQ(model.CloseBook(), 0);
    }
    {
        // Stored escaped once; the dialog shows it as typed again.
        CIntermediateBook model;
        IMDBOOK_PRJ_INFO info;
        ASSERT_EQ(model.OpenBook(projectPath.c_str(), &info), 1);
        EXPECT_STREQ(info.strTitle, "Tom &amp; Jerry &lt;1&gt; &quot;live&quot;");
        CBookInfoDlg again;
        again.SetBookInfo(&info, FALSE);
        EXPECT_STREQ(again.m_strTitle, typed.c_str());
        EXPECT_STREQ(again.m_strNarrator, typed.c_str());
        ASSERT_EQ(model.CloseBook(), 0);
    }

    kelm::testing::RecordingSink sink;
    CDaisyExport exporter(&sink);
    STDE_EXPORT_INFO info;
    info.dwDaisyVersion = 1;
    info.strGenerator = "kelm test";
    ASSERT_EQ(exporter.ExportDaisy(&info, projectPath.c_str(), book.c_str(), book.c_str(), 1, 0), 0);
    ASSERT_EQ(sink.WaitForFinish(), DACV_ERR_SUCCESS);
    const std::string ncc = book + "/ncc.html";
    const auto wellFormed = RunCommand("xmllint --noout " + ShellQuote(ncc));
    EXPECT_EQ(wellFormed.exitCode, 0) << wellFormed.output;
    EXPECT_EQ(MetaOf(ncc, "dc:title"), typed);
    EXPECT_EQ(MetaOf(ncc, "dc:creator"), typed);
    EXPECT_EQ(MetaOf(ncc, "ncc:narrator"), typed);
    KELM_EXPECT_DAISY_BOOK_VALID(book);
}
