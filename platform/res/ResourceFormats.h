// The stored layouts of compiled resources, with one writer (used by the resource compiler)
// and one bounds-checked reader (used by the loader, the dialogs and the menus) per type.
//
// The layouts follow Win32's binary resources field by field, little-endian, except that
// texts are CP932 bytes ending in a NUL instead of UTF-16, and a name-or-number field is
// either such a text or the byte 0xFF and a 16-bit number (0xFF is never a CP932 byte).
// Nothing is padded, readers take fields one after the other; only the nodes of a version
// resource start and hold their values at multiples of 4 from its start, so the fixed file
// information is read in place as on Win32.
//
// Every reader takes the resource's bytes as a span and refuses data that ends early, nests
// too deep or holds counts that do not fit, with a message for the trace; none reads
// outside the span. All functions are thread-safe.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/ByteCodec.h"
#include "platform/WinTypes.h"

// Resource types (the numbers a table entry and MAKEINTRESOURCE carry).
#define KELM_RT_CURSOR 1
#define KELM_RT_BITMAP 2
#define KELM_RT_ICON 3
#define KELM_RT_MENU 4
#define KELM_RT_DIALOG 5
#define KELM_RT_STRING 6
#define KELM_RT_ACCELERATOR 9
#define KELM_RT_RCDATA 10
#define KELM_RT_GROUP_ICON 14
#define KELM_RT_VERSION 16
#define KELM_RT_DLGINIT 240
#define KELM_RT_TOOLBAR 241

// Menu item flags of templates and menu objects.
#define MF_INSERT 0x0000u
#define MF_STRING 0x0000u
#define MF_ENABLED 0x0000u
#define MF_UNCHECKED 0x0000u
#define MF_BYCOMMAND 0x0000u
#define MF_GRAYED 0x0001u
#define MF_DISABLED 0x0002u
#define MF_BITMAP 0x0004u
#define MF_CHECKED 0x0008u
#define MF_POPUP 0x0010u
#define MF_MENUBARBREAK 0x0020u
#define MF_MENUBREAK 0x0040u
#define MF_END 0x0080u
#define MF_OWNERDRAW 0x0100u
#define MF_BYPOSITION 0x0400u
#define MF_SEPARATOR 0x0800u
#define MF_HELP 0x4000u
#define MFT_RADIOCHECK 0x0200u

// Accelerator flags.
#define FVIRTKEY 0x01u
#define FNOINVERT 0x02u
#define FSHIFT 0x04u
#define FCONTROL 0x08u
#define FALT 0x10u

namespace kelm::res {

/// A name-or-number field: a number when isId, else a text (empty: the field is absent).
struct NameOrId {
    bool isId = false;
    WORD id = 0;
    std::string text;

    static NameOrId Id(WORD value) { return NameOrId{true, value, {}}; }
    static NameOrId Text(std::string value) { return NameOrId{false, 0, std::move(value)}; }
    bool Empty() const noexcept { return !isId && text.empty(); }
    bool operator==(const NameOrId&) const = default;
};

/// The class of a dialog control: "Button", "Edit", "Static", "ListBox", "ScrollBar" or
/// "ComboBox" for the numbers 0x80 to 0x85, else the text itself (empty for other numbers).
std::string ControlClassName(const NameOrId& windowClass);

/// One control of a dialog template.
struct DialogItem {
    DWORD helpId = 0;
    DWORD style = 0;
    DWORD exStyle = 0;
    SHORT x = 0, y = 0, cx = 0, cy = 0;
    DWORD id = 0;               // 16 bits in a plain template, 32 in an extended one
    NameOrId windowClass;
    NameOrId title;
    std::vector<BYTE> extra;    // creation data
};

/// A dialog template (DIALOG, or DIALOGEX when `extended`). The font fields count only
/// when the style holds DS_SETFONT.
struct DialogTemplate {
    bool extended = false;
    DWORD helpId = 0;
    DWORD style = 0;
    DWORD exStyle = 0;
    SHORT x = 0, y = 0, cx = 0, cy = 0;
    NameOrId menu;
    NameOrId windowClass;
    std::string title;
    WORD pointSize = 0;
    WORD weight = 0;
    BYTE italic = 0;
    BYTE charset = 0;
    std::string typeface;
    std::vector<DialogItem> items;
};

/// One item of a menu template; popups hold their items.
struct MenuTemplateItem {
    WORD flags = 0;      // MF_GRAYED, MF_CHECKED, MF_POPUP...; MF_END is the writer's
    WORD id = 0;         // 0 for popups and separators
    std::string text;    // empty for a separator
    std::vector<MenuTemplateItem> items;
};

/// One accelerator: FVIRTKEY and the modifier flags, the key (a virtual key or a
/// character) and the command.
struct AcceleratorEntry {
    BYTE flags = 0;
    WORD key = 0;
    WORD command = 0;
    bool operator==(const AcceleratorEntry&) const = default;
};

/// One entry of dialog initialisation data: a control, a message and its data (for a list
/// entry the text with its NUL).
struct DlgInitEntry {
    WORD control = 0;
    WORD message = 0;
    std::string data;
};

/// A toolbar: its button size and the command of each button (0 for a separator).
struct ToolbarTemplate {
    WORD width = 0;
    WORD height = 0;
    std::vector<WORD> commands;
};

/// A device-independent bitmap: the BITMAPINFOHEADER's fields, the palette (0x00RRGGBB per
/// entry) and a view of the pixel rows (bottom-up when height > 0, each row 4-byte aligned).
struct BitmapView {
    LONG width = 0;
    LONG height = 0;
    WORD planes = 0;
    WORD bitCount = 0;
    DWORD compression = 0;
    std::vector<DWORD> palette;
    std::span<const BYTE> pixels;
};

/// One image of an icon group: its size, colour depth, byte count and RT_ICON id.
struct IconGroupEntry {
    BYTE width = 0;
    BYTE height = 0;
    BYTE colorCount = 0;
    WORD planes = 0;
    WORD bitCount = 0;
    DWORD bytes = 0;
    WORD iconId = 0;
};

/// A node of a version resource: a key, a value (text with its NUL, or binary) and children.
struct VersionNode {
    std::string key;
    bool text = false;
    std::vector<BYTE> value;
    std::vector<VersionNode> children;
};

/// A reader's refusal: why the data was refused.
struct FormatError {
    std::string message;
};

// Writers (the compiler's side). Texts are CP932 already.
std::vector<BYTE> WriteDialog(const DialogTemplate& dialog);
std::vector<BYTE> WriteMenu(const std::vector<MenuTemplateItem>& items);
std::vector<BYTE> WriteAccelerators(const std::vector<AcceleratorEntry>& entries);
/// A string block of 16 texts (ids block * 16 to block * 16 + 15); absent texts empty.
std::vector<BYTE> WriteStringBlock(const std::vector<std::string>& texts);
std::vector<BYTE> WriteToolbar(const ToolbarTemplate& toolbar);
std::vector<BYTE> WriteIconGroup(const std::vector<IconGroupEntry>& entries);
std::vector<BYTE> WriteVersion(const VersionNode& root);

// Readers. Each returns the parsed form, or nullopt with `error` set.
std::optional<DialogTemplate> ReadDialog(std::span<const BYTE> bytes, FormatError* error = nullptr);
std::optional<std::vector<MenuTemplateItem>> ReadMenu(std::span<const BYTE> bytes, FormatError* error = nullptr);
std::optional<std::vector<AcceleratorEntry>> ReadAccelerators(std::span<const BYTE> bytes, FormatError* error = nullptr);
/// The text at `index` (0 to 15) of a string block; empty for an absent one.
std::optional<std::string_view> ReadStringOfBlock(std::span<const BYTE> bytes, unsigned index, FormatError* error = nullptr);
std::optional<std::vector<DlgInitEntry>> ReadDlgInit(std::span<const BYTE> bytes, FormatError* error = nullptr);
std::optional<ToolbarTemplate> ReadToolbar(std::span<const BYTE> bytes, FormatError* error = nullptr);
/// A bitmap resource: a .bmp file without its 14-byte file header. Uncompressed depths 1,
/// 4, 8, 24 and 32 are read; the pixel rows must all be there.
std::optional<BitmapView> ReadBitmap(std::span<const BYTE> bytes, FormatError* error = nullptr);
/// The first 12 bytes of an icon directory entry, which an .ico file and an icon group share
/// (what follows differs: the image's offset in the file, the RT_ICON id in the group).
IconGroupEntry ReadIconEntryFields(platform::ByteReader& reader);
std::optional<std::vector<IconGroupEntry>> ReadIconGroup(std::span<const BYTE> bytes, FormatError* error = nullptr);
std::optional<VersionNode> ReadVersion(std::span<const BYTE> bytes, FormatError* error = nullptr);

/// The value of a version node by path: "\" for the root's value (the fixed file
/// information), "\StringFileInfo\040904b0\FileVersion" and the like, keys compared without
/// ASCII case; its offset and size inside `bytes`, or nullopt when there is none or the
/// data is broken.
struct VersionValueSpan {
    size_t offset = 0;
    size_t size = 0;
    bool text = false;
};
std::optional<VersionValueSpan> FindVersionValue(std::span<const BYTE> bytes, std::string_view path);

}  // namespace kelm::res
