// The plain open and save dialogs on a temporary tree, driven by keys from the modal
// loop's idle moments: what the list shows, what the record gets back, the questions asked
// and the errors CommDlgExtendedError gives; and the filter and pattern rules they share
// with the speaking file dialog.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/CommDlg.h"
#include "platform/ui/FileListing.h"
#include "platform/ui/WinUI.h"
#include "platform/ui/tests/UiTestSupport.h"

namespace {

using kelm::uitest::ModalScript;
using Lines = std::vector<std::string>;

// Runs the modal open and save dialogs against files that the fixture writes to a temporary
// folder. A ModalScript must exist before the call that opens the dialog, since that call returns
// only when the dialog ends. Its steps run in order: each gets the window of the moment, checks
// it, then injects the keys or ends the box that leads to the next step. Afterwards the tests read
// the path, the offsets and the error from the shared record. The last test calls the filter
// parser and the pattern matcher without any dialog.
Lines ListTexts(HWND dialog)
{
    const HWND list = GetDlgItem(dialog, lst1);
    Lines texts;
    for (LRESULT row = 0; row < SendMessageA(list, LB_GETCOUNT, 0, 0); ++row) {
        // LB_GETTEXTLEN leaves out the ending null that LB_GETTEXT writes, hence the extra byte.
        // "va2.dic" gets 8 bytes, and the resize cuts it back to 7.
        std::string text(static_cast<size_t>(SendMessageA(list, LB_GETTEXTLEN, static_cast<WPARAM>(row), 0)) + 1, '\0');
        text.resize(static_cast<size_t>(SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(text.data()))));
        texts.push_back(text);
    }
    return texts;
}

/// Types `name` into the name field and presses Enter.
void TypeAndEnter(HWND dialog, const std::string& name)
{
    // The focus decides what Enter does: in the list it acts on the selected row, here on the
    // typed name.
    SetFocus(GetDlgItem(dialog, edt1));
    SetDlgItemTextA(dialog, edt1, name.c_str());
    kelm::ui::InjectKey(VK_RETURN);
}

class FileDialogTest : public kelm::uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // Two names differ only in case, so the temporary folder must be on a file system that
        // keeps them apart. "other.txt" falls outside the first filter and should stay unlisted.
        for (const char* name : {"VC1.DIC", "vc1.dic", "va2.dic", "other.txt", "sub/inner.dic"}) {
            // An ofstream creates no folders, so "sub" must exist before its file is opened.
            if (std::string(name).starts_with("sub/")) std::filesystem::create_directories(m_temp.File("sub"));
            std::ofstream(m_temp.File(name)) << "x";
        }
        m_record.lStructSize = sizeof m_record;
        // Each text ends with a null, and the literal's own terminator adds the second null that
        // closes the list.
        m_record.lpstrFilter = "Dictionaries (*.dic)\0*.dic\0Every file\0*.*\0";
        // Filters count from 1, so this picks "*.dic".
        m_record.nFilterIndex = 1;
        m_record.lpstrFile = m_buffer;
        m_record.nMaxFile = sizeof m_buffer;
        m_record.lpstrInitialDir = m_folder.c_str();
        m_record.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST;
    }
    kelm::testing::TempDir m_temp;
    // Built from m_temp, so it must stay declared after it. The record keeps a pointer into this
    // string, which must not change during a dialog.
    std::string m_folder = m_temp.Path();
    char m_buffer[260] = {};
    OPENFILENAMEA m_record{};
};

TEST_F(FileDialogTest, AWildcardNameListsBothCasesAndEnterOnAFileChoosesIt)
{
    m_record.Flags |= OFN_FILEMUSTEXIST;
    char title[64] = {};
    m_record.lpstrFileTitle = title;
    m_record.nMaxFileTitle = sizeof title;
    ModalScript script({
        [&](HWND dialog) {
            // Folders come before files, and files sort without regard to case: "va2.dic" stands
            // before "VC1.DIC".
            EXPECT_EQ(ListTexts(dialog), (Lines{"[..]", "[sub]", "va2.dic", "VC1.DIC", "vc1.dic"}));
            char folder[512] = {};
            GetDlgItemTextA(dialog, stc1, folder, sizeof folder);
            EXPECT_EQ(std::string(folder), m_folder);
            // A name with wildcards doesn't end the dialog but narrows the list. "v?1.dic" drops
            // "va2.dic", whose third character is 2, while the folder rows stay.
            TypeAndEnter(dialog, "v?1.dic");
        },
        [&](HWND dialog) {
            EXPECT_EQ(ListTexts(dialog), (Lines{"[..]", "[sub]", "VC1.DIC", "vc1.dic"}));
            SetFocus(GetDlgItem(dialog, lst1));
            kelm::ui::InjectKey(VK_END);
        },
        [&](HWND dialog) {
            char name[64] = {};
            GetDlgItemTextA(dialog, edt1, name, sizeof name);
            EXPECT_STREQ(name, "vc1.dic") << "a selected file's name goes to the name field";
            kelm::ui::InjectKey(VK_RETURN);
        },
    });
    ASSERT_TRUE(GetOpenFileNameA(&m_record));
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    const std::string path = m_folder + "/vc1.dic";
    EXPECT_EQ(std::string(m_buffer), path);
    // The offset counts from 0 and skips the slash: a folder of 10 characters puts the name at 11.
    EXPECT_EQ(m_record.nFileOffset, m_folder.size() + 1);
    // Points just past the dot, at the three letters "dic".
    EXPECT_EQ(m_record.nFileExtension, path.size() - 3);
    EXPECT_STREQ(title, "vc1.dic");
    EXPECT_EQ(m_record.nFilterIndex, 1u);
}

TEST_F(FileDialogTest, FoldersOpenByEnterAndByTypedPathAndAnUnreadableFolderShowsNothing)
{
    // A folder that can't be read still opens the dialog, with only the way up listed.
    m_record.lpstrInitialDir = "/no/such/folder";
    ModalScript script({
        [&](HWND dialog) {
            EXPECT_EQ(ListTexts(dialog), Lines{"[..]"});
            TypeAndEnter(dialog, m_folder);
        },
        [&](HWND dialog) {
            EXPECT_EQ(ListTexts(dialog), (Lines{"[..]", "[sub]", "va2.dic", "VC1.DIC", "vc1.dic"}));
            SetFocus(GetDlgItem(dialog, lst1));
            // The first Down lands on "[..]" and the second on "[sub]", which Enter then opens
            // instead of returning it as a choice.
            kelm::ui::InjectKey(VK_DOWN);
            kelm::ui::InjectKey(VK_DOWN);
            kelm::ui::InjectKey(VK_RETURN);
        },
        [&](HWND dialog) {
            EXPECT_EQ(ListTexts(dialog), (Lines{"[..]", "inner.dic"}));
            kelm::ui::InjectKey(VK_HOME);
            kelm::ui::InjectKey(VK_RETURN);
        },
        [&](HWND dialog) {
            EXPECT_EQ(ListTexts(dialog).size(), 5u) << "back up";
            kelm::ui::InjectKey(VK_ESCAPE);
        },
    });
    // A cancel and a failure both return FALSE; only the error code, 0 here, tells them apart.
    EXPECT_FALSE(GetOpenFileNameA(&m_record));
    EXPECT_EQ(CommDlgExtendedError(), 0u) << "a cancel";
}

TEST_F(FileDialogTest, ASaveAsksBeforeOverwritingAndAddsTheDefaultExtension)
{
    m_record.Flags |= OFN_OVERWRITEPROMPT;
    m_record.lpstrDefExt = "txt";
    // The buffer also supplies the starting name, so the first step needs only Enter to propose a
    // file that exists.
    std::strcpy(m_buffer, "other.txt");
    HWND form = nullptr;
    bool asked = false;
    ModalScript script({
        [&](HWND dialog) {
            form = dialog;
            kelm::ui::InjectKey(VK_RETURN);
        },
        [&](HWND box) {
            // The question is a window of its own, which the step ends directly with No.
            asked = box != form;
            EndDialog(box, IDNO);
        },
        [&](HWND dialog) {
            EXPECT_EQ(dialog, form) << "No keeps the dialog open";
            // With no extension typed, lpstrDefExt is added, not the filter's "dic". "fresh.txt"
            // doesn't exist yet, so no second question follows.
            TypeAndEnter(dialog, "fresh");
        },
    });
    ASSERT_TRUE(GetSaveFileNameA(&m_record));
    EXPECT_TRUE(asked);
    EXPECT_EQ(std::string(m_buffer), m_folder + "/fresh.txt");
    EXPECT_EQ(std::string(m_buffer + m_record.nFileExtension), "txt");
}

TEST_F(FileDialogTest, TooSmallABufferGivesBufferTooSmallAndAMissingFileIsRefused)
{
    // Eight bytes would hold "vc1.dic" and its null, but not the full path that is returned.
    m_record.nMaxFile = 8;
    // One step is enough: OFN_OVERWRITEPROMPT isn't set, so the existing file raises no question.
    ModalScript save({[](HWND dialog) { TypeAndEnter(dialog, "vc1.dic"); }});
    EXPECT_FALSE(GetSaveFileNameA(&m_record));
    EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
    const size_t needed = m_folder.size() + std::string("/vc1.dic").size() + 1;
    // On this error the first two bytes carry the needed size, low byte first, with the ending
    // null counted. A folder of 20 characters gives 20 + 8 + 1 = 29.
    EXPECT_EQ(static_cast<unsigned char>(m_buffer[0]) | (static_cast<unsigned char>(m_buffer[1]) << 8), needed);
    EXPECT_EQ(m_buffer[8], '\0') << "nothing past nMaxFile";

    m_record.nMaxFile = sizeof m_buffer;
    // The size bytes left by the failed save would otherwise be read as the starting name.
    std::memset(m_buffer, 0, sizeof m_buffer);
    m_record.Flags |= OFN_FILEMUSTEXIST;
    HWND form = nullptr;
    ModalScript open({
        [&](HWND dialog) {
            form = dialog;
            TypeAndEnter(dialog, "missing.dic");
        },
        [&](HWND box) {
            EXPECT_NE(box, form) << "the missing file is told";
            EndDialog(box, IDOK);
        },
        [](HWND) { kelm::ui::InjectKey(VK_ESCAPE); },
    });
    EXPECT_FALSE(GetOpenFileNameA(&m_record));
    EXPECT_EQ(CommDlgExtendedError(), 0u);

    // A zero lStructSize is refused before any dialog opens, so no script is needed.
    OPENFILENAMEA bad{};
    EXPECT_FALSE(GetOpenFileNameA(&bad));
    EXPECT_EQ(CommDlgExtendedError(), CDERR_STRUCTSIZE);
}

TEST(FileListingTest, FiltersEndAtTheFirstEmptyTextAndPatternsIgnoreCase)
{
    struct FilterCase {
        const char* filter;
        // The filters hold nulls inside, so their length can't be measured as a string's. The
        // first is 4 + 6 + 4 + 4 = 18 bytes, and 19 with the literal's terminator.
        size_t size;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    const std::vector<FilterCase> filters = {
        {nullptr, 0, {{"*", "*"}}},
        {"Dic\0*.dic\0All\0*.*\0", 19, {{"Dic", "*.dic"}, {"All", "*.*"}}},
        {"Dic\0\0Later\0*.x\0", 16, {{"Dic", "*"}}},  // a description without patterns ends the list
    };
    for (const FilterCase& test : filters) {
        std::string bytes = test.filter ? std::string(test.filter, test.size) : std::string();
        bytes.append(2, '\0');
        const auto parsed = kelm::ui::ParseFileFilter(test.filter ? bytes.c_str() : nullptr);
        std::vector<std::pair<std::string, std::string>> got;
        for (const kelm::ui::FileFilter& entry : parsed) got.emplace_back(entry.description, entry.patterns);
        EXPECT_EQ(got, test.entries);
    }
    struct MatchCase {
        const char* name;
        const char* patterns;
        bool matches;
    };
    // In code page 932 this character is two bytes, the second equal to a backslash, yet one "?"
    // must match it whole. The string is named because the table keeps a pointer into it.
    const std::string kanji = kelm::platform::Utf8ToCp932("表.dic");
    for (const MatchCase& test : std::vector<MatchCase>{
             {"VC1.DIC", "v?1.dic", true},
             {"vc1.dic", "v?1.dic", true},
             {"vcc1.dic", "v?1.dic", false},
             {"noext", "*.*", true},
             {"a.wav", "*.mp3; *.wav", true},
             {"a.wav.bak", "*.wav", false},
             {kanji.c_str(), "?.dic", true},
             {"abc", "a*c*", true},
         }) {
        EXPECT_EQ(kelm::ui::MatchesFilePatterns(test.name, test.patterns), test.matches) << test.name << " " << test.patterns;
    }
}

}  // namespace
