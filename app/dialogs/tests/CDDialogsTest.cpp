// The CD settings dialogs by keys through the harness, over emulated drives: which writers
// the drive list offers and what OK stores, the speed list built from a drive's table, the
// choices OK asks for before it closes, and stores that fail.
#include "app/dialogs/CDDialogs.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/dialogs/tests/DialogSession.h"
#include "app/shellbase/Settings.h"
#include "lib/disc/CNormalCDWrite.h"
#include "lib/disc/tests/DriveTestSupport.h"
#include "platform/Registry.h"
#include "platform/testing/ScopedEmulatedDrive.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/Input.h"
#include "plugins/resources-en/KvrIds.h"

using kelm::dialogs::testing::DialogSession;
using kelm::dialogs::testing::Lines;
using kelm::dialogs::testing::Read;
using kelm::dialogs::testing::Store;
using kelm::dialogs::testing::Stored;
namespace reg = kelm::shell::reg;

namespace {

using Keys = std::vector<std::pair<UINT, UINT>>;

// A combo box as a test sees it: its rows from the top and the selected row. The default of -1
// equals CB_ERR, which CB_GETCURSEL returns when nothing is selected, so "no choice" needs no
// special case.
struct List {
    std::vector<std::string> items;
    int selected = -1;
    // Compares the rows and the selection together, so one EXPECT_EQ covers both.
    bool operator==(const List&) const = default;
};

// Copies the list out through window messages. It needs a live dialog, so the tests call it from
// their callbacks and check the copy after the dialog has closed.
List Look(HWND dialog, int id)
{
    const HWND combo = GetDlgItem(dialog, id);
    List list;
    const auto count = static_cast<int>(SendMessageA(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        // CB_GETLBTEXTLEN leaves out the terminator that CB_GETLBTEXT writes, hence the extra
        // byte: "1 time." is 7 characters, takes a buffer of 8, and is cut back to 7 below.
        std::string text(static_cast<size_t>(SendMessageA(combo, CB_GETLBTEXTLEN, i, 0)) + 1, '\0');
        SendMessageA(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()));
        text.resize(text.find('\0'));
        list.items.push_back(text);
    }
    list.selected = static_cast<int>(SendMessageA(combo, CB_GETCURSEL, 0, 0));
    return list;
}

// Counts the terminator in the stored size, as REG_SZ data should, so "F:" is written as 3 bytes.
// The ASSERT inside ends this helper alone, not the test that called it.
void StoreLetter(const std::string& letter)
{
    ASSERT_EQ(WriteUserRegValue(reg::kCdDriveLetter, letter.c_str(), static_cast<DWORD>(letter.size() + 1), REG_SZ), 0);
}

/// The stored drive text with every byte, or none.
std::optional<std::string> ReadLetter()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, KELMREC_SETTINGS_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    // A value longer than these 16 bytes makes the query fail with ERROR_MORE_DATA and so reads as
    // none.
    char bytes[16] = {};
    DWORD size = sizeof bytes, type = 0;
    const LONG error = RegQueryValueExA(key, reg::kCdDriveLetter, nullptr, &type, reinterpret_cast<BYTE*>(bytes), &size);
    RegCloseKey(key);
    if (error != ERROR_SUCCESS) return std::nullopt;
    // The query has set size to the stored byte count, so the terminator stays in the result. That
    // is why expected values are built as std::string("E:\0", 3) and not from a plain literal,
    // which would stop at the zero.
    return std::string(bytes, size);
}

/// The settings file as it is on disk.
std::string SettingsFile() { return kelm::testing::ReadFileBytes(kelm::platform::GetRegistryFolder() + "user.reg"); }

// Matches a whole spoken line, not a part of one, so the prefix ("now ", "queued "), the
// punctuation and any padding must agree too.
bool Has(const Lines& said, const std::string& line) { return std::find(said.begin(), said.end(), line) != said.end(); }

// Fields not set here keep the defaults of EmulatedIdentity; a test that needs other write speeds
// changes them on the returned copy.
kelm::platform::EmulatedIdentity Identity(const char* vendor, const char* product,
                                          kelm::platform::DriveClass driveClass = kelm::platform::DriveClass::CdRw)
{
    kelm::platform::EmulatedIdentity identity;
    identity.vendor = vendor;
    identity.product = product;
    identity.driveClass = driveClass;
    return identity;
}

/// The drive directory holding only the drives a test inserts, each over its own image.
class Drives {
public:
    void Insert(char letter, kelm::platform::EmulatedIdentity identity)
    {
        // The letter goes into the image's file name, so two drives of one test don't share a
        // disc.
        m_drives.push_back(std::make_unique<kelm::testing::ScopedEmulatedDrive>(
            letter, m_work.File(std::string("disc-") + letter), std::move(identity)));
    }
    /// Writers E and F and a drive G that only reads.
    void InsertThree()
    {
        Insert('E', Identity("ZANDROS", "CDRW-4800"));
        Insert('F', Identity("KELM", "EMULATED CD-RW"));
        Insert('G', Identity("KELM", "CD-ROM", kelm::platform::DriveClass::ReadOnly));
    }

private:
    // The order of these members matters: they are destroyed from the last to the first, so the
    // drives go before the folder holding their images, and the isolation ends last.
    kelm::disc::testing::IsolatedDrives m_isolated;
    kelm::testing::TempDir m_work;
    std::vector<std::unique_ptr<kelm::testing::ScopedEmulatedDrive>> m_drives;
};

// An entry is the letter, a colon and a blank, then the vendor padded to 8 characters and the
// product padded to 16, with no separator between the two: 3 + 8 + 16 = 27 characters. The
// trailing blanks are part of the text and must be kept.
const std::string kEntryE = "E: ZANDROS CDRW-4800       ";
const std::string kEntryF = "F: KELM    EMULATED CD-RW  ";

}  // namespace

TEST(CCDDriveDlgTest, TheListHoldsTheWritersAndOkStoresTheChosenOne)
{
    struct Case {
        const char* name;
        const char* letter;  // CdDriveLetter before; null: absent
        // Empty braces stand for a value that is absent; a number is the stored row of the image
        // list.
        Stored onTheFly;
        Keys keys;
        List drives, image;  // as opened
        std::optional<std::string> wantLetter;
        Stored wantOnTheFly;
    };
    // The stored number is the row: 0 selects "On", 1 selects "Off (On the fly)". A number with no
    // row, such as 5, leaves the list without a selection, which imagesNone describes.
    const List images0{{"On", "Off (On the fly)"}, 0};
    const List images1{{"On", "Off (On the fly)"}, 1};
    const List imagesNone{{"On", "Off (On the fly)"}, -1};
    const std::string e("E:\0", 3), f("F:\0", 3);
    // In the first case the list opens on F, row 1. Up moves to E, Tab goes to the image list and
    // Down moves from row 0 to 1, so OK stores "E:" and 1. Where a list opens without a selection,
    // Down picks its first row: with "G:" stored, which has no entry, that gives E. The lower-case
    // "f:" finds F and is stored again as "F:".
    const Case cases[] = {
        {"F stored, E and Off chosen", "F:", 0, {{VK_UP, 0}, {VK_TAB, 0}, {VK_DOWN, 0}, {VK_RETURN, 0}},
         {{kEntryE, kEntryF}, 1}, images0, e, 1},
        {"E stored, kept", "E:", 1, {{VK_RETURN, 0}}, {{kEntryE, kEntryF}, 0}, images1, e, 1},
        {"lower-case letter", "f:", 1, {{VK_RETURN, 0}}, {{kEntryE, kEntryF}, 1}, images1, f, 1},
        {"a drive that only reads names no writer", "G:", 0, {{VK_DOWN, 0}, {VK_RETURN, 0}},
         {{kEntryE, kEntryF}, -1}, images0, e, 0},
        {"nothing stored: image first", nullptr, {}, {{VK_DOWN, 0}, {VK_RETURN, 0}}, {{kEntryE, kEntryF}, -1}, images0,
         e, 0},
        {"an image choice outside the list", "E:", 5, {{VK_TAB, 0}, {VK_DOWN, 0}, {VK_RETURN, 0}},
         {{kEntryE, kEntryF}, 0}, imagesNone, e, 0},
        {"Escape stores nothing", "F:", 0, {{VK_UP, 0}, {VK_ESCAPE, 0}}, {{kEntryE, kEntryF}, 1}, images0, f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogSession s;
        Drives drives;
        drives.InsertThree();
        // A null letter leaves the value absent, which is different from storing an empty text.
        if (c.letter) StoreLetter(c.letter);
        Store(reg::kCdOnTheFly, c.onTheFly);
        CCDDriveDlg dialog;
        List openedDrives, openedImage;
        // The callback copies both lists while the window exists; after Run has returned there is
        // no dialog left to ask.
        const INT_PTR result = s.Run(dialog, IDD_CDR_DRIVE, c.keys, [&](HWND w) {
            openedDrives = Look(w, IDC_CD_DRIVE_LIST);
            openedImage = Look(w, IDC_TEMPORARY_IMAGE);
        });
        // The last key of a case decides how the dialog closes, and with it which set of
        // expectations applies below.
        const bool ok = c.keys.back().first == VK_RETURN;
        EXPECT_EQ(result, ok ? IDOK : IDCANCEL);
        EXPECT_EQ(openedDrives, c.drives) << ::testing::PrintToString(openedDrives.items) << openedDrives.selected;
        EXPECT_EQ(openedImage, c.image) << openedImage.selected;
        // After Escape the value must equal what StoreLetter wrote, terminator included, or still
        // be absent; wantLetter counts for OK alone.
        EXPECT_EQ(ReadLetter(), ok ? c.wantLetter : (c.letter ? std::optional<std::string>(std::string(c.letter) + '\0') : std::nullopt));
        EXPECT_EQ(Read(reg::kCdOnTheFly), ok ? c.wantOnTheFly : c.onTheFly);
        const Lines said = s.Said();
        // Stops here if nothing was spoken, because back() on an empty vector is undefined.
        ASSERT_FALSE(said.empty());
        EXPECT_EQ(said.back(), ok ? "now Done" : "now Cancel") << ::testing::PrintToString(said);
    }
}

TEST(CCDDriveDlgTest, TheChoiceIsInTheSettingsFileAndTheVendorWordIsSpokenAsAWord)
{
    DialogSession s;
    Drives drives;
    drives.InsertThree();
    StoreLetter("F:");
    CCDDriveDlg dialog;
    Lines opened;
    // The steps are set up before DoModal, which doesn't return until the dialog closes. Splitting
    // the keys into steps lets the first one take the opening announcement before Up adds speech
    // of its own.
    s.session.WhenModal({"", false, IDD_CDR_DRIVE}, [&](HWND) {
        opened = s.Said();
        kelm::ui::InjectKey(VK_UP);
    });
    s.session.WhenModal({"", false, IDD_CDR_DRIVE}, {{VK_TAB, 0}});
    s.session.WhenModal({"", false, IDD_CDR_DRIVE}, {{VK_DOWN, 0}});
    s.session.WhenModal({"", false, IDD_CDR_DRIVE}, {{VK_RETURN, 0}});
    ASSERT_EQ(dialog.DoModal(), IDOK);
    // Row 0 is E: the dialog opened on F, row 1, and Up moved one row.
    EXPECT_EQ(dialog.m_nDrive, 0);
    EXPECT_EQ(dialog.m_nOnTheFly, CCDDriveDlg::kOnTheFly);
    // Read back as the next start of the program reads it.
    const std::string file = SettingsFile();
    // Searching for the closing quote and the line end as well makes sure that the value is "E:"
    // and nothing more.
    EXPECT_NE(file.find("\"CdDriveLetter\"=\"E:\"\n"), std::string::npos) << file;
    EXPECT_EQ(ReadLetter(), std::optional<std::string>(std::string("E:\0", 3)));
    EXPECT_NE(file.find("\"CdOnTheFly\"=dword:00000001"), std::string::npos) << file;
    EXPECT_EQ(opened, (Lines{"stop", "queued Setting of the CD-R drive.", "queued select available cd-r drive.",
                             "queued f: kelm    emulated cd-rw  "}));
    // The padding of the entry is still there in the spoken line, so the blanks before the closing
    // quote are needed for Has to match.
    EXPECT_TRUE(Has(s.Said(), "now e: zan dross cdrw-4800       ")) << ::testing::PrintToString(s.Said());
}

// OK without a writer (none attached, or none chosen) or without an image choice asks for
// it and stays open; "Done" only when the dialog closes.
TEST(CCDDriveDlgTest, OkWithoutAChoiceAsksForItAndStaysOpen)
{
    struct Case {
        const char* name;
        bool writers;
        Stored onTheFly;
        const char* asked;
    };
    // In the first case "E:" is stored but the one drive attached is a reader, so the list is
    // empty and nothing can be selected. In the second, E is found and selected, so OK gets past
    // the writer and stops at the image list, where 7 names no row.
    const Case cases[] = {
        {"no writer attached", false, 0, "queued Select available CD-R drive."},
        {"no image choice", true, 7, "queued Creating the temporary image."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogSession s;
        Drives drives;
        if (c.writers) drives.InsertThree();
        else drives.Insert('G', Identity("KELM", "CD-ROM", kelm::platform::DriveClass::ReadOnly));
        StoreLetter("E:");
        Store(reg::kCdOnTheFly, c.onTheFly);
        CCDDriveDlg dialog;
        List list;
        Lines atOk;
        s.session.WhenModal({"", false, IDD_CDR_DRIVE}, [&](HWND w) {
            list = Look(w, IDC_CD_DRIVE_LIST);
            // Said hands over what was spoken since it was last called. Dropping the opening lines
            // here leaves in atOk just what the refused OK says.
            s.Said();
            kelm::ui::InjectKey(VK_RETURN);
        });
        // This second step needs the dialog to be open still after Return. Its Escape is what ends
        // DoModal, so IDCANCEL below also shows that OK didn't close it.
        s.session.WhenModal({"", false, IDD_CDR_DRIVE}, [&](HWND) {
            atOk = s.Said();
            kelm::ui::InjectKey(VK_ESCAPE);
        });
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
        EXPECT_EQ(list.items.empty(), !c.writers);
        EXPECT_EQ(atOk, (Lines{c.asked}));
        // The refused OK must not have written either value, even where one of the two choices was
        // valid.
        EXPECT_EQ(ReadLetter(), std::optional<std::string>(std::string("E:\0", 3)));
        EXPECT_EQ(Read(reg::kCdOnTheFly), c.onTheFly);
    }
}

TEST(CCDDriveDlgTest, DriveEntriesShowUnprintableBytesAsBlanks)
{
    struct Case {
        const char* name;
        char letter;
        std::string vendor, product;  // 8 and 16 bytes
        std::string want;
    };
    // The lengths given to std::string keep the zero bytes, which a plain literal would cut off.
    // The entry has a blank for each unprintable byte, so the columns don't move: V, four such
    // bytes and "END" become "V    END", still 8 wide. The literal is split before "END" because a
    // hex escape would take the E as another digit.
    const Case cases[] = {
        {"plain", 'E', "ZANDROS ", "CDRW-4800       ", "E: ZANDROS CDRW-4800       "},
        {"terminators inside", 'F', std::string("AB\0\0\0\0\0\0", 8), std::string("X\0YZ", 4) + std::string(12, '\0'),
         "F: AB      X YZ            "},
        {"control and high bytes", 'G', "V\x01\x7F\x80\xFF" "END", "P\tQ\nR\xE9" "TAIL      ", "G: V    ENDP Q R TAIL      "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TDC_DRIVE_INFO info{};
        info.cDriveLetter = c.letter;
        // Copying by count carries embedded zero bytes across, where a string copy would stop at
        // the first. The case texts must therefore really be 8 and 16 bytes long.
        std::copy_n(c.vendor.data(), 8, info.stInquiry.szVendor);
        std::copy_n(c.product.data(), 16, info.stInquiry.szProduct);
        EXPECT_EQ(std::string(CCDDriveDlg::DriveEntry(info)), c.want);
    }
}

// A failed store: "Access error.", the dialog stays open and every value stays as it was,
// also when the first of the two was already written.
TEST(CDDialogsTest, AFailedStoreSaysAccessErrorInBothDialogsAndChangesNothing)
{
    // OK saves two values. With 1 the first save fails and nothing has been written yet; with 2
    // the first value is already stored and has to be put back, or the checks at the end find it
    // changed.
    for (const int failing : {1, 2}) {
        for (const bool driveDialog : {true, false}) {
            SCOPED_TRACE(std::string(driveDialog ? "drive" : "writing") + " dialog, save " + std::to_string(failing));
            DialogSession s;
            Drives drives;
            drives.InsertThree();
            // The values of both dialogs are set in each round, so the checks also show that a
            // dialog leaves the other one's settings alone.
            StoreLetter("F:");
            Store(reg::kCdOnTheFly, 0);
            Store(reg::kCdMakeKind, 1);
            Store(reg::kSessionInfo, 1);
            const WRITESPEED speeds[] = {{0, 0, 706, 4}};
            CCDDriveDlg drive;
            CCDWriteSettingDlg writing(1, speeds);
            // The two dialogs have different types, so one branch is cast to CDialog& to give the
            // conditional a common type; the other converts by itself.
            CDialog& dialog = driveDialog ? static_cast<CDialog&>(drive) : writing;
            const int templateId = driveDialog ? IDD_CDR_DRIVE : IDD_CD_WRITING_SETTING;
            Lines atNotice;
            bool stillOpen = false;
            // A different first choice in each: E for F, "Master project" for "Distribution copy".
            s.session.WhenModal({"", false, templateId}, {{driveDialog ? VK_UP : VK_TAB, 0}});
            // In the writing dialog Tab has gone from the speed to the purpose, so Up changes row
            // 1 to row 0. The choice must differ from the stored one, or a store that slipped
            // through would go unnoticed.
            if (!driveDialog) s.session.WhenModal({"", false, templateId}, {{VK_UP, 0}});
            s.session.WhenModal({"", false, templateId}, {{VK_RETURN, 0}});
            s.session.WhenModal({"", false, IDD_END_CONFIRM}, [&](HWND) {
                atNotice = s.Said();
                kelm::ui::InjectKey(VK_RETURN);
            });
            // Runs when the settings dialog is in front again after the notice. Had it closed
            // along with the notice, stillOpen would stay false.
            s.session.WhenModal({"", false, templateId}, [&](HWND) {
                stillOpen = true;
                kelm::ui::InjectKey(VK_ESCAPE);
            });
            INT_PTR result = 0;
            {
                // Created after the Store calls above, so the count starts with the dialog's own
                // saves, and gone at the end of the block, so it can't hit the setup of the next
                // round.
                kelm::platform::FailNthRegistrySave failure(failing);
                result = dialog.DoModal();
            }
            EXPECT_EQ(result, IDCANCEL);
            EXPECT_TRUE(stillOpen);
            EXPECT_TRUE(Has(atNotice, "now Access error.")) << ::testing::PrintToString(atNotice);
            EXPECT_FALSE(Has(atNotice, "now Done"));
            EXPECT_EQ(ReadLetter(), std::optional<std::string>(std::string("F:\0", 3)));
            EXPECT_EQ(Read(reg::kCdOnTheFly), Stored(0));
            EXPECT_EQ(Read(reg::kCdMakeKind), Stored(1));
            EXPECT_EQ(Read(reg::kSessionInfo), Stored(1));
        }
    }
}

TEST(CCDWriteSettingDlgTest, TheSpeedListReadsFastestFirstAndOkGivesTheChosenRows)
{
    struct Case {
        const char* name;
        std::vector<WORD> factors;  // the drive's table, in its order
        Stored purpose, session;
        Keys keys;
        List speeds;  // as opened
        // wantSpeed is an index into the drive's table, not a row of the list; the two differ
        // because the list is sorted and leaves out factors of 0.
        int wantSpeed, wantPurpose, wantSession;
    };
    // For {8, 0, 1, 4} the list shows 8, 4 and 1, which are table entries 0, 3 and 2. End selects
    // the last row, "1 time.", so m_nSpeed is 2. For {1, 4, 8} the top row is entry 2, and Down
    // moves to "4 times.", entry 1. With no usable factor the list is empty, m_nSpeed is -1 and OK
    // still closes.
    const Case cases[] = {
        {"1, 4, 8: the top one", {1, 4, 8}, 0, 1, {{VK_RETURN, 0}}, {{"8 times.", "4 times.", "1 time."}, 0}, 2, 0, 1},
        {"1, 4, 8: 4 chosen", {1, 4, 8}, 1, 0, {{VK_DOWN, 0}, {VK_RETURN, 0}}, {{"8 times.", "4 times.", "1 time."}, 0},
         1, 1, 0},
        {"unordered with a factor 0", {8, 0, 1, 4}, 0, 0, {{VK_END, 0}, {VK_RETURN, 0}},
         {{"8 times.", "4 times.", "1 time."}, 0}, 2, 0, 0},
        {"an empty table closes with no speed", {}, 1, 1, {{VK_RETURN, 0}}, {{}, -1}, -1, 1, 1},
        {"only a factor 0", {0}, 0, 1, {{VK_RETURN, 0}}, {{}, -1}, -1, 0, 1},
        {"purpose changed", {16}, 0, 0, {{VK_TAB, 0}, {VK_DOWN, 0}, {VK_RETURN, 0}}, {{"16 times."}, 0}, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogSession s;
        Store(reg::kCdMakeKind, c.purpose);
        Store(reg::kSessionInfo, c.session);
        std::vector<WRITESPEED> table;
        // The product is an int, and braces don't allow it to be narrowed to a WORD without the
        // cast.
        for (const WORD factor : c.factors) table.push_back({0, 0, static_cast<WORD>(factor * 176), factor});
        CCDWriteSettingDlg dialog(static_cast<int>(table.size()), table.data());
        List speeds;
        const INT_PTR result =
            s.Run(dialog, IDD_CD_WRITING_SETTING, c.keys, [&](HWND w) { speeds = Look(w, IDC_WRITE_SPEED); });
        EXPECT_EQ(result, IDOK);
        EXPECT_EQ(speeds, c.speeds) << ::testing::PrintToString(speeds.items) << speeds.selected;
        EXPECT_EQ(dialog.m_nSpeed, c.wantSpeed);
        EXPECT_EQ(dialog.m_nPurpose, c.wantPurpose);
        EXPECT_EQ(dialog.m_nSession, c.wantSession);
        // None of the key sequences goes as far as the editing list, so it must still have its
        // starting value.
        EXPECT_EQ(dialog.m_nPostEditing, CCDWriteSettingDlg::kPostEditingOff);
        EXPECT_EQ(Read(reg::kCdMakeKind), Stored(c.wantPurpose));
        EXPECT_EQ(Read(reg::kSessionInfo), Stored(c.wantSession));
        EXPECT_EQ(s.Said().back(), "now Done");
    }
}

// On first use OK asks for the purpose, then for the session, and closes only once both
// are chosen; a stored value outside its list counts as none.
TEST(CCDWriteSettingDlgTest, OkAsksForEachMissingChoiceInTurn)
{
    struct Case {
        const char* name;
        Stored purpose, session;
        // One entry for each OK that is refused, in order; its length also sets how many Down and
        // Return pairs are queued.
        Lines asked;  // what each refused OK says
    };
    // On first use the first OK asks for the purpose and Down chooses it, the second asks for the
    // session and Down chooses that, and the third closes: five steps in all. The other two cases
    // lack one choice and take three.
    const Case cases[] = {
        {"first use", {}, {}, {"queued Purpose of use.", "queued Select last session."}},
        {"a purpose outside the list", 2, 0, {"queued Purpose of use."}},
        {"a session outside the list", 1, 9, {"queued Select last session."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogSession s;
        Store(reg::kCdMakeKind, c.purpose);
        Store(reg::kSessionInfo, c.session);
        const WRITESPEED speeds[] = {{0, 0, 706, 4}, {0, 0, 1412, 8}};
        CCDWriteSettingDlg dialog(2, speeds);
        Lines asked;
        s.session.WhenModal({"", false, IDD_CD_WRITING_SETTING}, [&](HWND) {
            // Drops the opening announcement so that it isn't collected as part of the first
            // refusal.
            s.Said();
            kelm::ui::InjectKey(VK_RETURN);
        });
        for (size_t i = 0; i < c.asked.size(); ++i) {
            // The refused OK left the focus on the list it asks for: Down chooses its first item.
            s.session.WhenModal({"", false, IDD_CD_WRITING_SETTING}, [&](HWND) {
                const Lines said = s.Said();
                // From the second refusal on, this also takes in what the preceding Down said,
                // which is why the labels are filtered out further down.
                asked.insert(asked.end(), said.begin(), said.end());
                kelm::ui::InjectKey(VK_DOWN);
            });
            s.session.WhenModal({"", false, IDD_CD_WRITING_SETTING}, {{VK_RETURN, 0}});
        }
        EXPECT_EQ(dialog.DoModal(), IDOK);
        // The list opens on its top row, 8 times, which is the second entry of the table and so
        // index 1.
        EXPECT_EQ(dialog.m_nSpeed, 1);
        // Every refused OK says the list's label and nothing else (no "Done").
        std::vector<std::string> labels;
        // rfind with position 0 tests for a prefix. It has to come before back(), which must not
        // be called on an empty line.
        for (const std::string& line : asked)
            if (line.rfind("queued ", 0) == 0 && line.back() == '.') labels.push_back(line);
        EXPECT_EQ(labels, c.asked) << ::testing::PrintToString(asked);
        EXPECT_FALSE(Has(asked, "now Done"));
        EXPECT_NE(Read(reg::kCdMakeKind), std::nullopt);
        // Both lists have two rows, so a stored choice is valid when it is 0 or 1. The exact value
        // depends on the case: a purpose of 1 that was valid from the start is kept.
        EXPECT_LE(*Read(reg::kCdMakeKind), 1u);
        EXPECT_LE(*Read(reg::kSessionInfo), 1u);
    }
}

TEST(CCDWriteSettingDlgTest, EditingLaterStartsOffOnEveryRunAndItsLabelIsSpoken)
{
    // The session lies outside the loop, so the second round starts from whatever the first one
    // stored. With a new session in each round, an "On" that had been remembered couldn't show up.
    DialogSession s;
    Store(reg::kCdMakeKind, 0);
    Store(reg::kSessionInfo, 0);
    const WRITESPEED speeds[] = {{0, 0, 706, 4}};
    // "On" must come first: the second round then proves that the choice wasn't carried over.
    for (const bool chooseOn : {true, false}) {
        SCOPED_TRACE(chooseOn ? "On chosen" : "the next run");
        CCDWriteSettingDlg dialog(1, speeds);
        List opened;
        Lines atEditing;
        s.session.WhenModal({"", false, IDD_CD_WRITING_SETTING}, [&](HWND w) {
            opened = Look(w, IDC_WRITE_POST_EDITING);
            kelm::ui::InjectKey(VK_TAB);
        });
        // The focus starts on the speed and passes the purpose and the session, so it takes three
        // Tabs to reach the editing list.
        s.session.WhenModal({"", false, IDD_CD_WRITING_SETTING}, {{VK_TAB, 0}});
        s.session.WhenModal({"", false, IDD_CD_WRITING_SETTING}, [&](HWND) {
            // Clears the lines of the earlier stops, so that atEditing holds just what is said on
            // arriving at the editing list.
            s.Said();
            kelm::ui::InjectKey(VK_TAB);
        });
        s.session.WhenModal({"", false, IDD_CD_WRITING_SETTING}, [&](HWND) {
            atEditing = s.Said();
            // Up goes from "Off", row 1, to "On", row 0, and the extra step below then presses OK.
            // In the second round Return confirms the list as it opened.
            kelm::ui::InjectKey(chooseOn ? VK_UP : VK_RETURN);
        });
        if (chooseOn) s.session.WhenModal({"", false, IDD_CD_WRITING_SETTING}, {{VK_RETURN, 0}});
        EXPECT_EQ(dialog.DoModal(), IDOK);
        EXPECT_EQ(opened, (List{{"On", "Off"}, 1}));
        EXPECT_EQ(atEditing, (Lines{"stop", "queued Editing later on the portable recorder.", "queued Off"}));
        EXPECT_EQ(dialog.m_nPostEditing, chooseOn ? CCDWriteSettingDlg::kPostEditingOn : CCDWriteSettingDlg::kPostEditingOff);
    }
}

// The table a writer reads from the drive gives the list: the speeds page 0x2A lists (or
// that the drive's performance data gives when the page lists none), or, for a drive that
// offers none, no speed at all and an OK that still closes.
TEST(CCDWriteSettingDlgTest, TheSpeedsOfAnEmulatedWriterGiveTheList)
{
    struct Case {
        const char* name;
        std::vector<int> factors;
        bool listed;  // in page 0x2A
        List speeds;
        int wantSpeed;
    };
    const Case cases[] = {
        {"listed 1, 4, 8", {1, 4, 8}, true, {{"8 times.", "4 times.", "1 time."}, 0}, 2},
        {"1, 4, 8 not in page 0x2A", {1, 4, 8}, false, {{"8 times.", "4 times.", "1 time."}, 0}, 2},
        {"no speed offered", {}, true, {{}, -1}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogSession s;
        Drives drives;
        kelm::platform::EmulatedIdentity identity = Identity("KELM", "EMULATED CD-RW");
        identity.writeSpeeds = c.factors;
        identity.speedDescriptors = c.listed;
        drives.Insert('E', identity);
        Store(reg::kCdMakeKind, 0);
        Store(reg::kSessionInfo, 0);
        // The writer must be opened and then connected before it can be asked for speeds; a
        // failure of either ends the test, since the table would mean nothing.
        CNormalCDWrite writer;
        ASSERT_EQ(writer.OpenInterface(nullptr, nullptr), 1);
        ASSERT_EQ(writer.ConnectDrive("E:"), 1);
        int count = 0;
        // The first call has no table and just fetches the count; the second fills a table of that
        // size. The count alone decides whether the second call is made, so a drive with no speeds
        // skips it.
        writer.GetWriteSpeed(&count, nullptr);
        // A negative count would turn into a huge size_t, so it is raised to 0 first.
        std::vector<WRITESPEED> table(static_cast<size_t>(std::max(count, 0)));
        if (count > 0) {
            ASSERT_NE(writer.GetWriteSpeed(&count, table.data()), 0);
        }
        // Closed before the dialog is shown: the dialog works from the table, not from the drive.
        writer.CloseInterface();
        CCDWriteSettingDlg dialog(count, table.data());
        List speeds;
        EXPECT_EQ(s.Run(dialog, IDD_CD_WRITING_SETTING, {{VK_RETURN, 0}}, [&](HWND w) { speeds = Look(w, IDC_WRITE_SPEED); }),
                  IDOK);
        EXPECT_EQ(speeds, c.speeds) << ::testing::PrintToString(speeds.items);
        // Compares only whether a speed was chosen. The order of a table read from a drive isn't
        // assumed here, so the index itself isn't checked; instead the entry it points to must
        // have the fastest factor, 8.
        ASSERT_EQ(dialog.m_nSpeed >= 0, c.wantSpeed >= 0);
        if (dialog.m_nSpeed >= 0) {
            EXPECT_EQ(table[static_cast<size_t>(dialog.m_nSpeed)].wFactor, 8);
        }
    }
}
