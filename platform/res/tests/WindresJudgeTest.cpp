// windres judges the compiler: the fixture script compiled by windres (a .res file, Win32's
// documented layout with UTF-16 texts) is read here and compared, resource by resource,
// with what our compiler put into the fixture plug-in.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "platform/ByteCodec.h"
#include "platform/CodePage.h"
#include "platform/res/Resource.h"
#include "platform/res/ResourceDefs.h"
#include "platform/res/tests/ResourceTestSupport.h"
#include "platform/testing/TestSupport.h"

namespace kelm::res {
namespace {

using platform::ByteReader;
using platform::LoadLe16;
using testing::FixtureModule;

/// Reads the UTF-16 texts and name-or-number fields of Win32 layouts, converting texts to
/// CP932 for the comparison with ours.
class WinReader {
public:
    explicit WinReader(std::span<const BYTE> bytes, size_t position = 0) : m_bytes(bytes), fields(bytes, position) {}

    // Reads code units up to and including the terminating zero. The Ok test ends the loop when
    // the bytes run out, leaving the text read so far.
    std::string Text()
    {
        std::u16string wide;
        for (WORD c = fields.Le16(); fields.Ok() && c != 0; c = fields.Le16()) wide += static_cast<char16_t>(c);
        return Cp932(wide);
    }
    // The first word decides the form: 0xFFFF announces a number in the next word, 0 an absent
    // field, and anything else is already the first character of a zero-terminated text. So FFFF
    // 0080 yields the id 0x80, while 0041 0000 yields the text A.
    NameOrId NameOrNumber()
    {
        const WORD first = fields.Le16();
        if (first == 0xFFFF) return NameOrId::Id(fields.Le16());
        if (first == 0) return {};
        std::u16string wide(1, static_cast<char16_t>(first));
        for (WORD c = fields.Le16(); fields.Ok() && c != 0; c = fields.Le16()) wide += static_cast<char16_t>(c);
        return NameOrId::Text(Cp932(wide));
    }
    // Skips to the next multiple of four: at position 6 it passes (4 - 2) % 4 = 2 bytes. The outer
    // remainder turns the 4 that an aligned position would give into 0.
    void AlignTo4() { fields.Skip((4 - fields.Position() % 4) % 4); }

    static std::string Cp932(const std::u16string& wide)
    {
        // A source length of 0 makes WideCharToMultiByte fail, so the empty text returns early.
        // The first call measures and the second fills; with an explicit length neither counts a
        // terminator, so the string holds exactly the converted bytes.
        if (wide.empty()) return {};
        const int length = WideCharToMultiByte(932, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
        std::string out(static_cast<size_t>(length), '\0');
        WideCharToMultiByte(932, 0, wide.data(), static_cast<int>(wide.size()), out.data(), length, nullptr, nullptr);
        return out;
    }

    std::span<const BYTE> m_bytes;
    ByteReader fields;
};

struct WinResource {
    WORD type = 0;
    WORD id = 0;
    std::vector<BYTE> data;
};

// Walks the file entry by entry. The data lies at at + headerSize, since the header size counts
// its own first eight bytes; fewer than eight bytes left end the walk.
std::vector<WinResource> ReadResFile(const std::string& bytes)
{
    const std::span<const BYTE> all(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size());
    std::vector<WinResource> resources;
    size_t at = 0;
    while (at + 8 <= all.size()) {
        WinReader header(all, at);
        const DWORD dataSize = header.fields.Le32();
        const DWORD headerSize = header.fields.Le32();
        const NameOrId type = header.NameOrNumber();
        const NameOrId name = header.NameOrNumber();
        EXPECT_TRUE(header.fields.Ok());
        // An entry that reaches past the end stops the walk without a failure of its own; the
        // test's count per type then comes out short.
        if (!header.fields.Ok() || at + headerSize + dataSize > all.size()) break;
        // A .res file opens with an empty 32-byte entry that marks the format, and its data size
        // of 0 keeps it out of the result.
        if (dataSize > 0) {
            EXPECT_TRUE(type.isId && name.isId) << "the fixture names every resource by number";
            resources.push_back(WinResource{type.id, name.id, std::vector<BYTE>(all.begin() + static_cast<ptrdiff_t>(at + headerSize),
                                                                                  all.begin() + static_cast<ptrdiff_t>(at + headerSize + dataSize))});
        }
        // Entries start on 4-byte boundaries: one at 32 with a 32-byte header and 5 data bytes
        // ends at 69, and (69 + 3) & ~3 moves on to 72.
        at = (at + headerSize + dataSize + 3) & ~size_t{3};
    }
    return resources;
}

// Reads either dialog layout into the same structure that ReadDialog yields, so both sides compare
// field by field. Fields a plain template lacks, such as help ids and weight, keep their initial
// values.
DialogTemplate ReadWinDialog(std::span<const BYTE> bytes)
{
    WinReader in(bytes);
    DialogTemplate dialog;
    // An extended template begins with the words 1 and 0xFFFF, where a plain one has its style, so
    // the layout must be known before the first field is read.
    dialog.extended = LoadLe16(bytes.data()) == 1 && LoadLe16(bytes.data() + 2) == 0xFFFF;
    if (dialog.extended) {
        in.fields.Skip(4);
        dialog.helpId = in.fields.Le32();
        dialog.exStyle = in.fields.Le32();
        dialog.style = in.fields.Le32();
    } else {
        dialog.style = in.fields.Le32();
        dialog.exStyle = in.fields.Le32();
    }
    const WORD count = in.fields.Le16();
    for (SHORT* v : {&dialog.x, &dialog.y, &dialog.cx, &dialog.cy}) *v = static_cast<SHORT>(in.fields.Le16());
    dialog.menu = in.NameOrNumber();
    dialog.windowClass = in.NameOrNumber();
    dialog.title = in.Text();
    // The font fields exist only when the style has DS_SETFONT; reading them without it would take
    // the first control's bytes for a font.
    if (dialog.style & DS_SETFONT) {
        dialog.pointSize = in.fields.Le16();
        if (dialog.extended) {
            dialog.weight = in.fields.Le16();
            dialog.italic = in.fields.U8();
            dialog.charset = in.fields.U8();
        }
        dialog.typeface = in.Text();
    }
    for (WORD i = 0; i < count; ++i) {
        in.AlignTo4();
        DialogItem item;
        if (dialog.extended) {
            item.helpId = in.fields.Le32();
            item.exStyle = in.fields.Le32();
            item.style = in.fields.Le32();
        } else {
            item.style = in.fields.Le32();
            item.exStyle = in.fields.Le32();
        }
        for (SHORT* v : {&item.x, &item.y, &item.cx, &item.cy}) *v = static_cast<SHORT>(in.fields.Le16());
        item.id = dialog.extended ? in.fields.Le32() : in.fields.Le16();
        item.windowClass = in.NameOrNumber();
        item.title = in.NameOrNumber();
        // The count word of the control's creation data is read first and that many bytes are then
        // passed over; the data itself is not compared.
        in.fields.Skip(in.fields.Le16());
        dialog.items.push_back(item);
    }
    EXPECT_TRUE(in.fields.Ok());
    return dialog;
}

// Reads one level of the menu. A popup has no id and is followed at once by its children, which
// the recursive call takes up to their own MF_END. The level ends after the item that carries
// MF_END, so a popup in last place still gets its children first.
void ReadWinMenuItems(WinReader& in, std::vector<MenuTemplateItem>& items)
{
    while (in.fields.Ok()) {
        MenuTemplateItem item;
        const WORD flags = in.fields.Le16();
        // MF_END marks a place in the list rather than a property of the item, so it is dropped
        // before the flags are compared; MF_POPUP stays.
        item.flags = static_cast<WORD>(flags & ~MF_END);
        if (!(flags & MF_POPUP)) item.id = in.fields.Le16();
        item.text = in.Text();
        if (flags & MF_POPUP) ReadWinMenuItems(in, item.items);
        items.push_back(item);
        if (flags & MF_END) return;
    }
}

void ExpectSameMenus(const std::vector<MenuTemplateItem>& ours, const std::vector<MenuTemplateItem>& theirs)
{
    // ASSERT_EQ leaves this function when the counts differ, so the loop below can index both
    // lists; the calling test carries on.
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE(theirs[i].text);
        EXPECT_EQ(ours[i].text, theirs[i].text);
        EXPECT_EQ(ours[i].id, theirs[i].id);
        EXPECT_EQ(ours[i].flags, theirs[i].flags);
        ExpectSameMenus(ours[i].items, theirs[i].items);
    }
}

void ExpectSameDialogs(const DialogTemplate& ours, const DialogTemplate& theirs)
{
    EXPECT_EQ(ours.extended, theirs.extended);
    EXPECT_EQ(ours.helpId, theirs.helpId);
    EXPECT_EQ(ours.style, theirs.style);
    EXPECT_EQ(ours.exStyle, theirs.exStyle);
    EXPECT_EQ(std::vector<SHORT>({ours.x, ours.y, ours.cx, ours.cy}), std::vector<SHORT>({theirs.x, theirs.y, theirs.cx, theirs.cy}));
    EXPECT_EQ(ours.menu, theirs.menu);
    EXPECT_EQ(ours.windowClass, theirs.windowClass);
    EXPECT_EQ(ours.title, theirs.title);
    EXPECT_EQ(ours.pointSize, theirs.pointSize);
    EXPECT_EQ(ours.weight, theirs.weight);
    EXPECT_EQ(ours.italic, theirs.italic);
    EXPECT_EQ(ours.charset, theirs.charset);
    EXPECT_EQ(ours.typeface, theirs.typeface);
    ASSERT_EQ(ours.items.size(), theirs.items.size());
    for (size_t i = 0; i < ours.items.size(); ++i) {
        const DialogItem& a = ours.items[i];
        const DialogItem& b = theirs.items[i];
        SCOPED_TRACE("control " + std::to_string(i));
        EXPECT_TRUE(platform::EqualsNoCase(ControlClassName(a.windowClass), ControlClassName(b.windowClass)))
            << ControlClassName(a.windowClass) << " / " << ControlClassName(b.windowClass);
        EXPECT_EQ(a.title, b.title);
        EXPECT_EQ(a.id, b.id);
        EXPECT_EQ(std::vector<SHORT>({a.x, a.y, a.cx, a.cy}), std::vector<SHORT>({b.x, b.y, b.cx, b.cy}));
        EXPECT_EQ(a.style, b.style);
        EXPECT_EQ(a.exStyle, b.exStyle);
        EXPECT_EQ(a.helpId, b.helpId);
    }
}

// Takes windres' list as the guide: its resources are looked up in the plug-in by type and id,
// then compared through a reader for the type, or byte for byte in the default case.
TEST(WindresJudgeTest, FixtureCompilesAsWindresCompilesIt)
{
#ifndef KELM_WINDRES_RES
    GTEST_SKIP() << "x86_64-w64-mingw32-windres is not installed (scripts/packages.txt)";
#else
    FixtureModule fixture("ResFixture");
    const std::vector<WinResource> theirs = ReadResFile(kelm::testing::ReadFileBytes(KELM_WINDRES_RES));
    std::map<WORD, int> kinds;
    for (const WinResource& resource : theirs) {
        SCOPED_TRACE("type " + std::to_string(resource.type) + " id " + std::to_string(resource.id));
        ++kinds[resource.type];
        const std::span<const BYTE> ours = FindResourceBytes(fixture.Get(), MAKEINTRESOURCE(resource.id), MAKEINTRESOURCE(resource.type));
        ASSERT_NE(ours.data(), nullptr) << "our compiler left it out";
        const std::span<const BYTE> data(resource.data);
        switch (resource.type) {
        case KELM_RT_STRING:
            // A string block holds sixteen counted texts without terminators. For index i the walk
            // starts over and passes i texts, two bytes for every unit of the length word.
            for (unsigned i = 0; i < 16; ++i) {
                WinReader in(data);
                for (unsigned skip = 0; skip < i; ++skip) in.fields.Skip(size_t{in.fields.Le16()} * 2);
                std::u16string wide(in.fields.Le16(), u'\0');
                for (char16_t& c : wide) c = static_cast<char16_t>(in.fields.Le16());
                ASSERT_TRUE(in.fields.Ok());
                EXPECT_EQ(ReadStringOfBlock(ours, i).value_or("<broken>"), WinReader::Cp932(wide)) << "index " << i;
            }
            break;
        case KELM_RT_MENU: {
            WinReader in(data);
            in.fields.Skip(4);
            std::vector<MenuTemplateItem> items;
            ReadWinMenuItems(in, items);
            const auto mine = ReadMenu(ours);
            ASSERT_TRUE(mine);
            ExpectSameMenus(*mine, items);
            break;
        }
        case KELM_RT_DIALOG: {
            const auto mine = ReadDialog(ours);
            ASSERT_TRUE(mine);
            ExpectSameDialogs(*mine, ReadWinDialog(data));
            break;
        }
        case KELM_RT_VERSION: {
            // The fixed part follows "VS_VERSION_INFO" in UTF-16 at byte 40.
            const auto fixed = FindVersionValue(ours, "\\");
            ASSERT_TRUE(fixed);
            // Six bytes of header words plus sixteen UTF-16 units, terminator included, end at 6 +
            // 32 = 38 and are padded to 40; the 52-byte fixed part then ends at 92. Our copy is
            // placed by the offset that FindVersionValue gives.
            ASSERT_EQ(fixed->size, 52u);
            EXPECT_EQ(std::vector<BYTE>(ours.begin() + static_cast<ptrdiff_t>(fixed->offset), ours.begin() + static_cast<ptrdiff_t>(fixed->offset + 52)),
                      std::vector<BYTE>(data.begin() + 40, data.begin() + 92));
            break;
        }
        case KELM_RT_TOOLBAR: {
            // windres writes 32-bit fields without a version; the ids and sizes must agree.
            ByteReader in(data);
            ToolbarTemplate toolbar;
            toolbar.width = static_cast<WORD>(in.Le32());
            toolbar.height = static_cast<WORD>(in.Le32());
            for (DWORD count = in.Le32(); count > 0 && in.Ok(); --count) toolbar.commands.push_back(static_cast<WORD>(in.Le32()));
            const auto mine = ReadToolbar(ours);
            ASSERT_TRUE(mine);
            EXPECT_EQ(mine->width, toolbar.width);
            EXPECT_EQ(mine->height, toolbar.height);
            EXPECT_EQ(mine->commands, toolbar.commands);
            break;
        }
        default:
            // Accelerators, DLGINIT, toolbars, bitmaps, icons and icon groups: the same bytes.
            EXPECT_EQ(std::vector<BYTE>(ours.begin(), ours.end()), resource.data);
        }
    }
    // Counting windres' resources keeps a short or empty .res file from passing unnoticed. The
    // four string entries are blocks: the ids 15, 16, 100 to 102 and 61203 to 61205 fall into
    // blocks 1, 2, 7 and 3826 (id / 16 + 1).
    const std::map<WORD, int> expected = {{KELM_RT_ICON, 2}, {KELM_RT_BITMAP, 1}, {KELM_RT_MENU, 1}, {KELM_RT_DIALOG, 2},
                                          {KELM_RT_STRING, 4}, {KELM_RT_ACCELERATOR, 1}, {KELM_RT_GROUP_ICON, 1},
                                          {KELM_RT_VERSION, 1}, {KELM_RT_DLGINIT, 1}, {KELM_RT_TOOLBAR, 1}};
    EXPECT_EQ(kinds, expected);
#endif
}

}  // namespace
}  // namespace kelm::res
