// The resource loader over the fixture plug-ins and the test program's own table: strings
// with the binder's growing buffer, templates read back, bitmaps, accelerators, version
// blocks, the module each call names, and broken or cut data refused.
#include "platform/res/Resource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Module.h"
#include "platform/res/ResourceDefs.h"
#include "platform/res/tests/ResourceTestSupport.h"

namespace kelm::res {
namespace {

using testing::FixtureModule;

/// The resource handle back to the program after each test.
class LoaderTest : public ::testing::Test {
protected:
    // Runs before the fixture member is destroyed, so the resource handle does not go on naming a
    // plug-in that is being unloaded.
    void TearDown() override { AfxSetResourceHandle(nullptr); }
    // Loaded anew for each test and released with the test object.
    FixtureModule fixture{"ResFixture"};
};

/// Loads a string as the resource binder does: a 128-byte buffer, grown by 64 bytes until
/// the returned length + 2 is below the buffer's size.
std::string LoadGrowing(HMODULE module, UINT id, size_t* finalSize = nullptr)
{
    // The starting size decides the edge cases: a text of 125 bytes is taken at once (127 < 128),
    // while one of 126 already makes the buffer grow.
    std::vector<char> buffer(128);
    int length = 0;
    for (;;) {
        length = LoadStringA(module, id, buffer.data(), static_cast<int>(buffer.size()));
        // The returned length leaves out the terminator and does not tell whether the text was
        // cut. A cut text fills all but one byte, or all but two when half a character was
        // dropped, so either case must fail this test. With 127 bytes, 129 < 128 fails and 129 <
        // 192 ends the loop.
        if (static_cast<size_t>(length) + 2 < buffer.size()) break;
        buffer.resize(buffer.size() + 64);
    }
    if (finalSize) *finalSize = buffer.size();
    return std::string(buffer.data(), static_cast<size_t>(length));
}

// The count is in characters, not in repetitions: a count of 127 over 26 letters gives four whole
// alphabets and 23 letters more. The pattern must not be empty, since its size is the divisor.
std::string Repeat(std::string_view pattern, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i) out += pattern[i % pattern.size()];
    return out;
}

TEST_F(LoaderTest, StringsLoadAsCp932Bytes)
{
    struct Case {
        UINT id;
        std::string text;
    };
    // The expected texts are the bytes the program will see, so the Japanese one is converted from
    // this file's UTF-8 first.
    const Case cases[] = {
        {IDS_HELLO, "Hello, world."},
        {IDS_JAPANESE, platform::Utf8ToCp932("録音を開始します。")},
        {IDS_ESCAPES, "Tab\there, quote \" and \\ backslash\nnext line"},
        {IDS_LAST_OF_BLOCK, "fifteen"},
        {IDS_FIRST_OF_BLOCK, "sixteen"},
    };
    for (const Case& c : cases) {
        char buffer[256];
        const int length = LoadStringA(fixture.Get(), c.id, buffer, sizeof buffer);
        // A negative result is raised to 0, since as a size it would turn into a huge length.
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(std::max(length, 0))), c.text) << c.id;
        // The terminator is written but not counted in the returned length.
        EXPECT_EQ(buffer[length], '\0');
    }
}

TEST_F(LoaderTest, AbsentStringsAndBadBuffersGiveZero)
{
    char buffer[16] = "untouched";
    // These ids fall in different blocks: 14 in block 1, 17 in block 2 and 61994 in block 3875.
    // The last, 70000, does not fit in 16 bits and must not wrap round to a smaller id.
    for (UINT absent : {14u, 17u, 61994u, 70000u}) {
        // Filling the buffer again each time shows that the empty text comes from this call and
        // not from the one before.
        std::fill(buffer, buffer + sizeof buffer, 'x');
        SetLastError(0);
        EXPECT_EQ(LoadStringA(fixture.Get(), absent, buffer, sizeof buffer), 0) << absent;
        EXPECT_EQ(buffer[0], '\0') << absent;
        EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND) << absent;
    }
    std::strcpy(buffer, "untouched");
    // With a size of 0 there is no room even for a terminator, so the buffer must stay as it was.
    EXPECT_EQ(LoadStringA(fixture.Get(), IDS_HELLO, buffer, 0), 0);
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(LoadStringA(fixture.Get(), IDS_HELLO, nullptr, 16), 0);
}

// Guards the agreement between LoadStringA and the growing loop: a cut text has to come back long
// enough for the loop to try again.
TEST_F(LoaderTest, CutTextsNeverLookWholeToTheGrowingLoop)
{
    const std::string s127 = Repeat("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 127);
    const std::string s128 = Repeat("abcdefghijklmnopqrstuvwxyz", 128);
    // 126 single bytes and one double-byte character make 128 bytes, so a 128-byte buffer, with
    // room for 127, would end between the two halves of the character.
    const std::string cut = std::string(126, 'c') + platform::Utf8ToCp932("表");
    struct Case {
        UINT id;
        int inBuffer128;           // bytes LoadStringA copies into 128 bytes
        std::string whole;
        size_t finalBufferSize;    // of the growing loop
    };
    const Case cases[] = {
        {IDS_127, 127, s127, 192},
        {IDS_128, 127, s128, 192},
        {IDS_CUT, 126, cut, 192},  // 表 does not fit whole: the cut is before it
    };
    for (const Case& c : cases) {
        char buffer[128];
        EXPECT_EQ(LoadStringA(fixture.Get(), c.id, buffer, sizeof buffer), c.inBuffer128) << c.id;
        EXPECT_EQ(std::string(buffer), c.whole.substr(0, static_cast<size_t>(c.inBuffer128))) << c.id;
        // The final size is checked along with the text. 192 means one growth step, so the loop
        // neither stopped early nor went round too often.
        size_t finalSize = 0;
        EXPECT_EQ(LoadGrowing(fixture.Get(), c.id, &finalSize), c.whole) << c.id;
        EXPECT_EQ(finalSize, c.finalBufferSize) << c.id;
    }
    // One byte short of the double-byte character: the lead byte is never copied alone.
    char buffer[129];
    EXPECT_EQ(LoadStringA(fixture.Get(), IDS_CUT, buffer, 128), 126);
    // 129 bytes are exactly enough for the 128 bytes of text and the terminator.
    EXPECT_EQ(LoadStringA(fixture.Get(), IDS_CUT, buffer, 129), 128);
}

// The program and the plug-in both have a string IDS_HELLO with different texts, so the text that
// comes back tells which module was read.
TEST_F(LoaderTest, EveryCallNamesItsModuleAndNullIsTheProgram)
{
    EXPECT_EQ(AfxGetResourceHandle(), GetModuleHandleA(nullptr));
    EXPECT_EQ(LoadGrowing(nullptr, IDS_HELLO), "Program's hello.");
    // Changes what AfxGetResourceHandle returns, but must leave a null module meaning the program.
    AfxSetResourceHandle(fixture.Get());
    EXPECT_EQ(AfxGetResourceHandle(), fixture.Get());
    // While the plug-in is the resource module the program's own strings stay reachable:
    // the plug-in extension is read from the program, not from whatever the dialogs use.
    EXPECT_EQ(LoadGrowing(nullptr, IDS_127), "kvr");
    EXPECT_EQ(LoadGrowing(GetModuleHandleA(nullptr), IDS_HELLO), "Program's hello.");
    // The plug-in's text is reached only because its handle is passed explicitly.
    EXPECT_EQ(LoadGrowing(AfxGetResourceHandle(), IDS_HELLO), "Hello, world.");
}

// Walks down the search one step at a time: no table at all, a table without the type, the type
// without the number, and the type without the name. The first two have errors of their own; the
// last two share one.
TEST_F(LoaderTest, MissingTablesTypesAndNamesHaveTheirErrors)
{
    FixtureModule none("ResNone");
    SetLastError(0);
    EXPECT_EQ(FindResourceA(none.Get(), MAKEINTRESOURCE(1), RT_MENU), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
    EXPECT_EQ(FindResourceA(fixture.Get(), MAKEINTRESOURCE(IDM_MAIN), RT_RCDATA), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
    EXPECT_EQ(FindResourceA(fixture.Get(), MAKEINTRESOURCE(999), RT_MENU), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    // The load call has to pass on the error of the failed search instead of setting another.
    EXPECT_EQ(LoadMenuA(fixture.Get(), MAKEINTRESOURCE(999)), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(FindResourceA(fixture.Get(), "NOSUCH", RT_MENU), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);

    // Loading the same path again adds a reference, and freeing it takes away just that one.
    const HMODULE freed = LoadLibraryA(none.Path().c_str());
    ASSERT_NE(freed, nullptr);
    FreeLibrary(freed);  // still loaded once by `none`
    HMODULE gone = nullptr;
    {
        // The inner scope unloads the plug-in at its closing brace, which leaves a handle that was
        // once valid.
        FixtureModule broken("ResBroken");
        gone = broken.Get();
    }
    // The stale handle must be recognised as such, with an error different from that of a module
    // without resources.
    EXPECT_EQ(FindResourceA(gone, MAKEINTRESOURCE(1), RT_MENU), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// The handle of a found resource is good only together with the module it was found in.
TEST_F(LoaderTest, ResourceHandlesBelongToTheirModule)
{
    // A name of "#" and decimal digits stands for the number, so "#201" must find the same entry
    // as the numeric id and type in the next search.
    const HRSRC found = FindResourceA(fixture.Get(), "#201", RT_BITMAP);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(FindResourceA(fixture.Get(), MAKEINTRESOURCE(IDB_GLYPH), MAKEINTRESOURCE(2)), found);
    // 4136 bytes are a header of 40, a palette of 256 * 4 = 1024 and 64 * 48 = 3072 pixels.
    EXPECT_EQ(SizeofResource(fixture.Get(), found), 4136u);
    const HGLOBAL data = LoadResource(fixture.Get(), found);
    ASSERT_NE(data, nullptr);
    // Locking has nothing to move or copy: the data handle is itself the address of the bytes.
    EXPECT_EQ(LockResource(data), data);
    // An HRSRC of another module, or none at all, is refused.
    SetLastError(0);
    // Null means the program here, which does not own this entry, so the size is 0 and the error
    // is set.
    EXPECT_EQ(SizeofResource(nullptr, found), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(LoadResource(nullptr, found), nullptr);
    // An address that is no resource entry at all must be refused in the same way.
    int notAnEntry = 0;
    EXPECT_EQ(SizeofResource(fixture.Get(), &notAnEntry), 0u);
}

// Reads the bitmap straight from the resource bytes, without making a drawing object.
TEST_F(LoaderTest, BitmapLoadsWhole)
{
    const std::span<const BYTE> bytes = FindResourceBytes(fixture.Get(), MAKEINTRESOURCE(IDB_GLYPH), RT_BITMAP);
    ASSERT_EQ(bytes.size(), 4136u);
    FormatError error;
    const auto bitmap = ReadBitmap(bytes, &error);
    ASSERT_TRUE(bitmap) << error.message;
    EXPECT_EQ(bitmap->width, 64);
    EXPECT_EQ(bitmap->height, 48);
    EXPECT_EQ(bitmap->bitCount, 8);
    // An assertion, not an expectation, because the next line indexes the palette; the pixel count
    // is asserted for the same reason.
    ASSERT_EQ(bitmap->palette.size(), 256u);
    EXPECT_EQ(bitmap->palette[10], 0x05F50Au);  // blue 10, green 245, red 5: 0x00RRGGBB
    ASSERT_EQ(bitmap->pixels.size(), 64u * 48u);
    // Samples the corners, the edges and the middle. The formula gives 0 at (0, 0), 141 at (0, 47)
    // and 63 at (63, 0), so flipped rows or swapped axes would show.
    for (int y : {0, 17, 47})
        for (int x : {0, 31, 63}) EXPECT_EQ(bitmap->pixels[static_cast<size_t>(y * 64 + x)], (x + 3 * y) % 256) << x << "," << y;
}

// The same bitmap taken through LoadBitmapA, to show that the ordinary drawing calls accept the
// result.
TEST_F(LoaderTest, LoadedBitmapIsACanvasObject)
{
    const HBITMAP bitmap = LoadBitmapA(fixture.Get(), MAKEINTRESOURCE(IDB_GLYPH));
    ASSERT_NE(bitmap, nullptr);
    BITMAP info{};
    // On success GetObjectA returns the number of bytes it filled in.
    ASSERT_EQ(GetObjectA(bitmap, sizeof info, &info), static_cast<int>(sizeof info));
    EXPECT_EQ(info.bmWidth, 64);
    EXPECT_EQ(info.bmHeight, 48);
    EXPECT_EQ(info.bmBitsPixel, 8);
    // Rows are padded to an even length at least; 64 pixels of one byte each need no padding.
    EXPECT_EQ(info.bmWidthBytes, 64);
    const BYTE* bits = static_cast<const BYTE*>(info.bmBits);
    // The last pixel of the last row: 63 + 3 * 47 = 204.
    EXPECT_EQ(bits[47 * 64 + 63], (63 + 3 * 47) % 256);
    EXPECT_EQ(canvas::BitmapPalette(bitmap).size(), 256u);
    // The caller owns a loaded bitmap and has to delete it.
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_EQ(LoadBitmapA(fixture.Get(), MAKEINTRESOURCE(999)), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
}

// Compares every control of the template with a table of expected values, in the order of the
// template.
TEST_F(LoaderTest, PlainDialogTemplateReadsBackFieldByField)
{
    const std::span<const BYTE> bytes = FindResourceBytes(fixture.Get(), MAKEINTRESOURCE(IDD_PLAIN), RT_DIALOG);
    FormatError error;
    const auto dialog = ReadDialog(bytes, &error);
    ASSERT_TRUE(dialog) << error.message;
    EXPECT_FALSE(dialog->extended);
    EXPECT_EQ(dialog->style, DWORD{DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT});
    EXPECT_EQ(dialog->title, "Heading search");
    EXPECT_EQ(dialog->pointSize, 9);
    EXPECT_EQ(dialog->typeface, "MS UI Gothic");
    EXPECT_EQ(std::vector<SHORT>({dialog->x, dialog->y, dialog->cx, dialog->cy}), std::vector<SHORT>({0, 0, 186, 95}));
    struct Expected {
        const char* windowClass;
        std::string text;
        DWORD id;
        std::vector<SHORT> rectangle;
        DWORD style;
        DWORD exStyle;
    };
    const DWORD child = WS_CHILD | WS_VISIBLE;
    // An id of 0xFFFF is -1 in the 16 bits a plain template has for it, as given to controls the
    // program does not address. Styles are compared whole, so a default style bit that is added or
    // lost fails the row.
    const Expected expected[] = {
        {"Static", "&Level:", IDC_LABEL, {7, 7, 40, 8}, child | SS_LEFT | WS_GROUP, 0},
        {"Static", platform::Utf8ToCp932("見出し"), 0xFFFF, {50, 7, 40, 8}, child | SS_CENTER | WS_GROUP, 0},
        {"Static", "right", 0xFFFF, {95, 7, 40, 8}, child | SS_RIGHT | SS_NOPREFIX, 0},
        {"Edit", "", IDC_EDIT, {7, 20, 100, 14}, child | ES_LEFT | ES_AUTOHSCROLL | WS_TABSTOP, 0},
        {"ComboBox", "", IDC_VOICE, {7, 40, 100, 60}, child | CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0},
        {"ScrollBar", "", IDC_SCROLL, {7, 60, 100, 10}, child | SBS_HORZ, 0},
        {"Button", "Group", 0xFFFF, {120, 20, 60, 40}, child | BS_GROUPBOX, 0},
        {"Button", "OK", IDOK, {129, 74, 50, 14}, child | BS_DEFPUSHBUTTON | WS_TABSTOP, 0},
        {"Button", "Cancel", IDCANCEL, {70, 74, 50, 14}, child | BS_PUSHBUTTON | WS_GROUP | WS_TABSTOP, WS_EX_STATICEDGE},
        {"msctls_trackbar32", "Slider", IDC_PITCH, {7, 80, 50, 12}, child | TBS_BOTH | TBS_NOTICKS | WS_TABSTOP, 0},
        {"Button", "Check", IDC_DEFAULT, {60, 80, 50, 12}, child | BS_AUTOCHECKBOX | WS_TABSTOP, WS_EX_CLIENTEDGE},
    };
    // The loop below indexes both lists by the same number, so a different count has to stop the
    // test here.
    ASSERT_EQ(dialog->items.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const DialogItem& item = dialog->items[i];
        SCOPED_TRACE("control " + std::to_string(i));
        // The template may store a class as a number; the helper turns it into the name used in
        // the table.
        EXPECT_EQ(ControlClassName(item.windowClass), expected[i].windowClass);
        EXPECT_EQ(item.title, NameOrId::Text(expected[i].text));
        EXPECT_EQ(item.id, expected[i].id);
        EXPECT_EQ(std::vector<SHORT>({item.x, item.y, item.cx, item.cy}), expected[i].rectangle);
        EXPECT_EQ(item.style, expected[i].style);
        EXPECT_EQ(item.exStyle, expected[i].exStyle);
    }
}

TEST_F(LoaderTest, DialogInitialisationListsItsEntries)
{
    // The entries are a resource of their own type under the same id as the dialog they fill.
    const auto entries = ReadDlgInit(FindResourceBytes(fixture.Get(), MAKEINTRESOURCE(IDD_EXTENDED), RT_DLGINIT));
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].control, IDC_VOICE);
    EXPECT_EQ((*entries)[0].message, 0x403);
    // The data includes the terminating zero, hence 6 bytes for five letters.
    EXPECT_EQ((*entries)[0].data, std::string("Alice", 6));
    EXPECT_EQ((*entries)[1].data, std::string("Bob", 4));
}

// Loading the same table again gives the same handle, and the entries come out as copies in the
// caller's array.
TEST_F(LoaderTest, AcceleratorsLoadOnceAndCopyOut)
{
    const HACCEL table = LoadAcceleratorsA(fixture.Get(), MAKEINTRESOURCE(IDR_ACCEL));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(LoadAcceleratorsA(fixture.Get(), MAKEINTRESOURCE(IDR_ACCEL)), table);
    // Without a destination the call returns the number of entries, which tells the caller how
    // large an array to bring.
    ASSERT_EQ(CopyAcceleratorTableA(table, nullptr, 0), 6);
    std::vector<ACCEL> entries(6);
    ASSERT_EQ(CopyAcceleratorTableA(table, entries.data(), 6), 6);
    struct Expected {
        BYTE flags;
        WORD key;
        WORD command;
    };
    // The third entry has no FVIRTKEY, so its key is the character 'a' and not a key code. Only
    // the first carries FNOINVERT.
    const Expected expected[] = {
        {FVIRTKEY | FCONTROL | FNOINVERT, 'O', ID_FILE_OPEN},
        {FVIRTKEY | FCONTROL, 'Z', ID_EDIT_UNDO},
        {FALT, 'a', ID_FILE_SAVE},
        {FVIRTKEY | FSHIFT, VK_INSERT, ID_FILE_SAVE},
        {FVIRTKEY, VK_F7, ID_HELP_ABOUT},
        {FVIRTKEY | FSHIFT | FALT, VK_F11, ID_APP_EXIT},
    };
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].fVirt, expected[i].flags) << i;
        EXPECT_EQ(entries[i].key, expected[i].key) << i;
        EXPECT_EQ(entries[i].cmd, expected[i].command) << i;
    }
    // A smaller array limits the copy, and the result is the number copied, not the number in the
    // table.
    EXPECT_EQ(CopyAcceleratorTableA(table, entries.data(), 2), 2);
    // A made-up value must be refused by lookup, without being followed as a pointer.
    EXPECT_EQ(CopyAcceleratorTableA(reinterpret_cast<HACCEL>(uintptr_t{12345}), nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ACCEL_HANDLE);
}

/// "a.b.c.d" of a module's fixed file version, through the version calls.
std::string FileVersionOf(const std::string& path, std::string* description = nullptr, const char* key = nullptr)
{
    // Starts at 1 so that the check below can see the call set it to 0.
    DWORD handle = 1;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    EXPECT_EQ(handle, 0u);
    if (size == 0) return "none";
    std::vector<BYTE> block(size);
    // One byte less than the stated size must be refused rather than filled with a cut block.
    EXPECT_FALSE(GetFileVersionInfoA(path.c_str(), 0, size - 1, block.data()));
    EXPECT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));
    // The query returns pointers into the block, so the block has to outlive their use; the
    // description is therefore copied into a string.
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&info), &length)) return "no fixed part";
    EXPECT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(info->dwSignature, VS_FFI_SIGNATURE);
    if (description) {
        char* text = nullptr;
        // For a text the length counts the terminating zero, so the copied description ends in
        // one. A caller who asks for a description must also give a key.
        if (VerQueryValueA(block.data(), key, reinterpret_cast<LPVOID*>(&text), &length)) *description = std::string(text, length);
    }
    return std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(info->dwFileVersionLS)) + "." + std::to_string(LOWORD(info->dwFileVersionLS));
}

TEST_F(LoaderTest, VersionBlocksOfTheProgramAndAPlugIn)
{
    std::string text;
    EXPECT_EQ(FileVersionOf(fixture.Path(), &text, "\\StringFileInfo\\040904B0\\FileDescription"), "2.1.3.4");
    // 16 letters and the terminating zero.
    EXPECT_EQ(text, std::string("Resource fixture", 17));
    // The bare file name must lead to the same plug-in as the full path.
    EXPECT_EQ(FileVersionOf("ResFixture.kvr"), "2.1.3.4");
    char program[1024];
    ASSERT_GT(GetModuleFileNameA(nullptr, program, sizeof program), 0u);
    // The block name is in lower case here and in upper case in the query above; both spellings
    // have to be found.
    EXPECT_EQ(FileVersionOf(program, &text, "\\StringFileInfo\\040904b0\\ProductName"), "1.2.3.4");
    EXPECT_EQ(text, std::string("Resource tests", 15));

    // A module without a version block and a file that does not exist both give size 0, so only
    // the error tells them apart.
    FixtureModule none("ResNone");
    SetLastError(0);
    EXPECT_EQ(GetFileVersionInfoSizeA(none.Path().c_str(), nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
    EXPECT_EQ(GetFileVersionInfoSizeA("/no/such/file.kvr", nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    std::vector<BYTE> block(GetFileVersionInfoSizeA(fixture.Path().c_str(), nullptr));
    ASSERT_TRUE(GetFileVersionInfoA(fixture.Path().c_str(), 0, static_cast<DWORD>(block.size()), block.data()));
    LPVOID value = nullptr;
    UINT length = 0;
    EXPECT_FALSE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\Absent", &value, &length));
    WORD* translation = nullptr;
    // The value is two words, language 0x0409 and code page 1200. As 1200 is 0x04B0, together they
    // spell the block name 040904B0 used in the queries.
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<LPVOID*>(&translation), &length));
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x409);
    EXPECT_EQ(translation[1], 1200);
}

// Damaged data gives ERROR_INVALID_DATA, which a caller can tell from the errors for a resource
// that is absent.
TEST_F(LoaderTest, BrokenResourcesAreRefusedWithAnError)
{
    FixtureModule broken("ResBroken");
    for (WORD menu : {1, 2}) {
        // Cleared in each round, so the second menu cannot pass on the error left by the first.
        SetLastError(0);
        EXPECT_EQ(LoadMenuA(broken.Get(), MAKEINTRESOURCE(menu)), nullptr) << menu;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA) << menu;
    }
    char buffer[64] = "untouched";
    // Id 0 is the first text of block 1. The buffer must end up empty, not keep its old text.
    EXPECT_EQ(LoadStringA(broken.Get(), 0, buffer, sizeof buffer), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(LoadAcceleratorsA(broken.Get(), MAKEINTRESOURCE(1)), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    FormatError error;
    EXPECT_FALSE(ReadDialog(FindResourceBytes(broken.Get(), MAKEINTRESOURCE(1), RT_DIALOG), &error));
    EXPECT_NE(error.message.find("dialog template"), std::string::npos) << error.message;
    EXPECT_EQ(GetFileVersionInfoSizeA(broken.Path().c_str(), nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
}

/// Whether a reader takes the bytes whole (a string block: all sixteen texts).
bool Reads(WORD type, std::span<const BYTE> bytes)
{
    switch (type) {
    case KELM_RT_DIALOG: return ReadDialog(bytes).has_value();
    case KELM_RT_MENU: return ReadMenu(bytes).has_value();
    case KELM_RT_ACCELERATOR: return ReadAccelerators(bytes).has_value();
    case KELM_RT_DLGINIT: return ReadDlgInit(bytes).has_value();
    case KELM_RT_TOOLBAR: return ReadToolbar(bytes).has_value();
    case KELM_RT_BITMAP: return ReadBitmap(bytes).has_value();
    case KELM_RT_GROUP_ICON: return ReadIconGroup(bytes).has_value();
    case KELM_RT_VERSION: return ReadVersion(bytes).has_value();
    case KELM_RT_STRING:
        // Each text has to be read, since a cut near the end of a block harms only the later ones.
        for (unsigned i = 0; i < 16; ++i)
            if (!ReadStringOfBlock(bytes, i)) return false;
        return true;
    }
    // A type without a reader counts as refused, so a new type has to be added to the switch
    // before a case can use it.
    return false;
}

TEST_F(LoaderTest, EveryCutOfEveryResourceIsRefused)
{
    struct Case {
        WORD type;
        WORD id;
    };
    // String blocks are named by number, id / 16 + 1, the same sum the loader needs to find a
    // text.
    const Case cases[] = {
        {KELM_RT_DIALOG, IDD_PLAIN}, {KELM_RT_DIALOG, IDD_EXTENDED}, {KELM_RT_MENU, IDM_MAIN},
        {KELM_RT_ACCELERATOR, IDR_ACCEL}, {KELM_RT_DLGINIT, IDD_EXTENDED}, {KELM_RT_TOOLBAR, IDR_TOOLBAR},
        {KELM_RT_BITMAP, IDB_GLYPH}, {KELM_RT_GROUP_ICON, IDI_APP}, {KELM_RT_VERSION, 1},
        {KELM_RT_STRING, IDS_127 / 16 + 1}, {KELM_RT_STRING, IDS_HELLO / 16 + 1},
    };
    for (const Case& c : cases) {
        const std::span<const BYTE> whole = FindResourceBytes(fixture.Get(), MAKEINTRESOURCE(c.id), MAKEINTRESOURCE(c.type));
        ASSERT_FALSE(whole.empty()) << c.type << "/" << c.id;
        // The whole resource has to be accepted first, or the refusal of its cuts would prove
        // nothing.
        EXPECT_TRUE(Reads(c.type, whole)) << c.type << "/" << c.id;
        // Tries each shorter length from 0 up to one byte less than the whole.
        for (size_t length = 0; length < whole.size(); ++length) {
            // An exact-size copy, so a read past its end is caught by the address sanitizer.
            const std::vector<BYTE> cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(length));
            // A menu cut to its header is the empty menu, which is no truncation a reader can see.
            const bool emptyMenu = c.type == KELM_RT_MENU && length == 4;
            // Compares both ways: a cut is refused, and the one exception, a menu of 4 bytes, has
            // to be accepted.
            EXPECT_EQ(Reads(c.type, cut), emptyMenu) << c.type << "/" << c.id << " cut to " << length << " bytes";
        }
    }
}

// The reverse of the cuts: a dialog or menu has to end exactly where its data ends.
TEST_F(LoaderTest, TrailingBytesAfterATemplateAreRefused)
{
    for (WORD type : {KELM_RT_DIALOG, KELM_RT_MENU}) {
        const WORD id = type == KELM_RT_DIALOG ? IDD_PLAIN : IDM_MAIN;
        const std::span<const BYTE> whole = FindResourceBytes(fixture.Get(), MAKEINTRESOURCE(id), MAKEINTRESOURCE(type));
        std::vector<BYTE> longer(whole.begin(), whole.end());
        // Even a single zero byte, which could pass for padding, is too much.
        longer.push_back(0);
        EXPECT_FALSE(Reads(type, longer)) << type;
    }
}

}  // namespace
}  // namespace kelm::res
