/*
 * Converts resource data between its packed little-endian bytes and the structs the rest of the
 * program uses: dialogs, menus, accelerators, strings, toolbars, bitmaps, icon groups and version
 * blocks. The writers append to an Output and hand over its vector; the readers walk a span with a
 * ByteReader, or with an Input where texts are involved. Reads are mostly made in a row and
 * checked afterwards, so a result counts only once that check has passed. A refusal gives an empty
 * optional and, for readers that take a FormatError, a message. The string, bitmap and version
 * lookups return views or offsets into the caller's bytes, which must therefore outlive them.
 */
#include "platform/res/ResourceFormats.h"

#include <array>

#include "platform/ByteCodec.h"
#include "platform/CodePage.h"

namespace kelm::res {
namespace {

using kelm::platform::ByteReader;
using kelm::platform::LoadLe16;

// Tells a number from a text in a name-or-number field. It is no lead byte of CP932, so a text
// does not normally begin with it.
constexpr BYTE kOrdinalMark = 0xFF;
constexpr WORD kExtendedSignature = 0xFFFF;
// The depth limits bound the recursion of the readers, so that nested data cannot use up the
// stack.
constexpr size_t kMenuDepthLimit = 16;
constexpr size_t kVersionDepthLimit = 8;
// Set in the flags of a table's last entry and masked off again on reading, so callers do not see
// it in an entry's flags.
constexpr WORD kLastAccelerator = 0x80;

/// Appends little-endian fields and texts to a growing byte vector.
class Output {
public:
    void U8(BYTE value) { m_bytes.push_back(value); }
    void Le16(WORD value) { U8(static_cast<BYTE>(value)); U8(static_cast<BYTE>(value >> 8)); }
    // Low word first: 0x12345678 becomes 78 56 34 12.
    void Le32(DWORD value) { Le16(static_cast<WORD>(value)); Le16(static_cast<WORD>(value >> 16)); }
    void Text(std::string_view text)
    {
        m_bytes.insert(m_bytes.end(), text.begin(), text.end());
        U8(0);
    }
    // A number takes three bytes, the mark and a little-endian word: 0x81 becomes FF 81 00. A text
    // takes its bytes and a NUL, so an empty one is a single zero byte.
    void NameOrNumber(const NameOrId& field)
    {
        if (field.isId) {
            U8(kOrdinalMark);
            Le16(field.id);
        } else {
            Text(field.text);
        }
    }
    void Bytes(std::span<const BYTE> bytes) { m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end()); }
    void AlignTo4() { while (m_bytes.size() % 4) U8(0); }
    size_t Size() const { return m_bytes.size(); }
    // Overwrites two bytes already written, for a length known only after what it covers; at + 1
    // must lie below Size().
    void PatchLe16(size_t at, WORD value)
    {
        m_bytes[at] = static_cast<BYTE>(value);
        m_bytes[at + 1] = static_cast<BYTE>(value >> 8);
    }
    // Moves the bytes out, so it is the last call on an Output.
    std::vector<BYTE> Take() { return std::move(m_bytes); }

private:
    std::vector<BYTE> m_bytes;
};

/// A ByteReader that also reads NUL-ended texts and name-or-number fields, and keeps the
/// first reason for a refusal.
class Input {
public:
    // Both members look at the same bytes, which Input does not own; positions in the reader are
    // therefore indexes into m_bytes.
    explicit Input(std::span<const BYTE> bytes) : m_bytes(bytes), m_reader(bytes) {}

    ByteReader& Fields() { return m_reader; }
    // Two kinds of failure count: the reader ran past the end, or Fail recorded a broken rule.
    // Fail does not stop the reader, so loops have to ask this and not the reader alone.
    bool Ok() const { return m_reader.Ok() && m_why.empty(); }
    bool AtEnd() const { return m_reader.Ok() && m_reader.Remaining() == 0; }
    size_t Position() const { return m_reader.Position(); }
    void Fail(std::string why)
    {
        if (m_why.empty()) m_why = std::move(why);
    }
    // Meant for a failed Input. Without a recorded reason the only failure left is running out of
    // bytes, which is why the fallback names the end of the data.
    std::string Why(std::string_view what) const
    {
        if (!m_why.empty()) return std::string(what) + ": " + m_why;
        return std::string(what) + ": ends early at byte " + std::to_string(m_bytes.size());
    }

    // An empty result can mean an empty text or a failure; callers tell them apart with Ok().
    std::string Text()
    {
        if (!Ok()) return {};
        const size_t start = m_reader.Position();
        size_t end = start;
        while (end < m_bytes.size() && m_bytes[end] != 0) ++end;
        if (end == m_bytes.size()) {
            Fail("a text at byte " + std::to_string(start) + " has no end");
            return {};
        }
        // The extra byte is the NUL, which is consumed but not returned.
        m_reader.Skip(end - start + 1);
        return std::string(reinterpret_cast<const char*>(m_bytes.data()) + start, end - start);
    }

    NameOrId NameOrNumber()
    {
        if (!Ok() || m_reader.Remaining() == 0) {
            // With nothing left, skipping one byte puts the reader into its failed state, so the
            // missing field is noticed by the caller's later check.
            m_reader.Skip(1);
            return {};
        }
        if (m_bytes[m_reader.Position()] == kOrdinalMark) {
            m_reader.Skip(1);
            return NameOrId::Id(m_reader.Le16());
        }
        return NameOrId::Text(Text());
    }

    std::vector<BYTE> Bytes(size_t count)
    {
        // The count is compared with what remains before the vector is allocated, so a bogus
        // 32-bit length such as 0xFFFFFFFF fails here instead of asking for 4 GB.
        if (!Ok() || count > m_reader.Remaining()) {
            m_reader.Skip(count);
            return {};
        }
        std::vector<BYTE> out(count);
        m_reader.Bytes(out);
        return out;
    }

private:
    std::span<const BYTE> m_bytes;
    ByteReader m_reader;
    std::string m_why;
};

// T has to be named at the call, since nothing in the arguments tells it. A null error is allowed
// and drops the message.
template <class T>
std::optional<T> Refuse(FormatError* error, std::string message)
{
    if (error) error->message = std::move(message);
    return std::nullopt;
}

void WriteMenuItems(Output& out, const std::vector<MenuTemplateItem>& items)
{
    for (size_t i = 0; i < items.size(); ++i) {
        const MenuTemplateItem& item = items[i];
        // The end mark follows from the position in the list; one already present in the caller's
        // flags is discarded.
        WORD flags = static_cast<WORD>(item.flags & ~MF_END);
        if (i + 1 == items.size()) flags |= MF_END;
        out.Le16(flags);
        // A popup has no id field. Its items follow its text directly, and the end mark of its own
        // last item closes it.
        if (!(flags & MF_POPUP)) out.Le16(item.id);
        out.Text(item.text);
        if (flags & MF_POPUP) WriteMenuItems(out, item.items);
    }
}

// Reads one level up to the item with the end mark and calls itself for popups. False comes only
// with in.Ok() false, so ReadMenu can ignore the result and ask the Input.
bool ReadMenuItems(Input& in, std::vector<MenuTemplateItem>& items, size_t depth)
{
    if (depth > kMenuDepthLimit) {
        in.Fail("popups nest deeper than " + std::to_string(kMenuDepthLimit));
        return false;
    }
    while (in.Ok()) {
        MenuTemplateItem item;
        const WORD flags = in.Fields().Le16();
        // The end mark is dropped because the place in the vector already says which item is last.
        item.flags = static_cast<WORD>(flags & ~MF_END);
        if (!(flags & MF_POPUP)) item.id = in.Fields().Le16();
        item.text = in.Text();
        if (!in.Ok()) return false;
        if ((flags & MF_POPUP) && !ReadMenuItems(in, item.items, depth + 1)) return false;
        items.push_back(std::move(item));
        if (flags & MF_END) return true;
    }
    // Reached when the input is no longer Ok before an end mark was seen.
    return false;
}

// Writes a node as length, value length, type, key, value and children. With key "ab" and a 4-byte
// value, the header and key take 9 bytes, padding brings that to 12, and the length is 16.
void WriteVersionNode(Output& out, const VersionNode& node)
{
    // Padding before a node comes ahead of start, so it counts in the parent's length but not in
    // the node's own.
    out.AlignTo4();
    const size_t start = out.Size();
    out.Le16(0);  // length, patched below
    const size_t valueLength = node.value.size();
    out.Le16(static_cast<WORD>(valueLength));
    out.Le16(node.text ? 1 : 0);
    out.Text(node.key);
    // Needed even for an empty value: ReadVersionNodeAt rounds the value's offset up and refuses a
    // node that ends before it.
    out.AlignTo4();
    out.Bytes(node.value);
    for (const VersionNode& child : node.children) WriteVersionNode(out, child);
    out.PatchLe16(start, static_cast<WORD>(out.Size() - start));
}

/// A version node's fields: where it starts and ends, its key and its value.
struct VersionNodeView {
    // All offsets count from the start of the whole block, not of the node.
    size_t start = 0;
    size_t end = 0;
    std::string key;
    bool text = false;
    size_t valueOffset = 0;
    size_t valueSize = 0;
    // Rounded up to four, so it can lie past end when there are no children; loops compare it with
    // end before reading.
    size_t childrenOffset = 0;
};

size_t RoundUp4(size_t value) { return (value + 3) & ~size_t{3}; }

// Checks one node without descending into it. limit is the end of the parent, or of the block for
// the root, and must not exceed bytes.size().
std::optional<VersionNodeView> ReadVersionNodeAt(std::span<const BYTE> bytes, size_t start, size_t limit)
{
    if (start % 4 || start + 6 > limit) return std::nullopt;
    VersionNodeView node;
    node.start = start;
    ByteReader reader(bytes.first(limit), start);
    const WORD length = reader.Le16();
    const WORD valueLength = reader.Le16();
    const WORD type = reader.Le16();
    // The length covers the six header bytes. A smaller one is refused, which also keeps the
    // sibling loops moving forward.
    if (length < 6 || start + length > limit || type > 1) return std::nullopt;
    node.end = start + length;
    node.text = type == 1;
    size_t keyEnd = start + 6;
    while (keyEnd < node.end && bytes[keyEnd] != 0) ++keyEnd;
    // The key's NUL must lie inside the node; otherwise the key would run on into a sibling.
    if (keyEnd == node.end) return std::nullopt;
    node.key.assign(reinterpret_cast<const char*>(bytes.data()) + start + 6, keyEnd - start - 6);
    node.valueOffset = RoundUp4(keyEnd + 1);
    node.valueSize = valueLength;
    if (node.valueOffset + node.valueSize > node.end) return std::nullopt;
    node.childrenOffset = RoundUp4(node.valueOffset + node.valueSize);
    return node;
}

// Copies a node and its descendants into out. On false, out may be partly filled, and ReadVersion
// then discards it.
bool ReadVersionTree(std::span<const BYTE> bytes, size_t start, size_t limit, size_t depth, VersionNode& out)
{
    if (depth > kVersionDepthLimit) return false;
    const std::optional<VersionNodeView> node = ReadVersionNodeAt(bytes, start, limit);
    if (!node) return false;
    out.key = node->key;
    out.text = node->text;
    out.value.assign(bytes.begin() + node->valueOffset, bytes.begin() + node->valueOffset + node->valueSize);
    for (size_t at = node->childrenOffset; at < node->end; ) {
        VersionNode child;
        // Children are limited by this node's end, so a child cannot reach into the parent's next
        // sibling.
        if (!ReadVersionTree(bytes, at, node->end, depth + 1, child)) return false;
        // The recursive call has just checked this length field, so reading it again is enough to
        // find the next sibling: a child at 24 with length 18 ends at 42 and the next begins at
        // 44.
        at = RoundUp4(at + LoadLe16(bytes.data() + at));
        out.children.push_back(std::move(child));
    }
    return true;
}

}  // namespace

// Numbers 0x80 to 0x85 stand for the six predefined window classes, so 0x81 gives "Edit". Another
// number gives an empty string, and a class given by name is returned as it is.
std::string ControlClassName(const NameOrId& windowClass)
{
    static constexpr std::array<const char*, 6> kClasses = {"Button", "Edit", "Static", "ListBox", "ScrollBar", "ComboBox"};
    if (!windowClass.isId) return windowClass.text;
    if (windowClass.id >= 0x80 && windowClass.id < 0x80 + kClasses.size()) return kClasses[windowClass.id - 0x80];
    return {};
}

// The two forms order their fields differently: the extended one has the help id and the extended
// style before the style, the classic one starts with the style. Nothing is padded here, unlike
// Win32's own templates, which align each control to four bytes.
std::vector<BYTE> WriteDialog(const DialogTemplate& dialog)
{
    Output out;
    if (dialog.extended) {
        out.Le16(1);
        out.Le16(kExtendedSignature);
        out.Le32(dialog.helpId);
        out.Le32(dialog.exStyle);
        out.Le32(dialog.style);
    } else {
        out.Le32(dialog.style);
        out.Le32(dialog.exStyle);
    }
    out.Le16(static_cast<WORD>(dialog.items.size()));
    for (SHORT value : {dialog.x, dialog.y, dialog.cx, dialog.cy}) out.Le16(static_cast<WORD>(value));
    out.NameOrNumber(dialog.menu);
    out.NameOrNumber(dialog.windowClass);
    out.Text(dialog.title);
    if (dialog.style & 0x40 /* DS_SETFONT */) {
        out.Le16(dialog.pointSize);
        if (dialog.extended) {
            out.Le16(dialog.weight);
            out.U8(dialog.italic);
            out.U8(dialog.charset);
        }
        out.Text(dialog.typeface);
    }
    for (const DialogItem& item : dialog.items) {
        if (dialog.extended) {
            out.Le32(item.helpId);
            out.Le32(item.exStyle);
            out.Le32(item.style);
        } else {
            out.Le32(item.style);
            out.Le32(item.exStyle);
        }
        for (SHORT value : {item.x, item.y, item.cx, item.cy}) out.Le16(static_cast<WORD>(value));
        // Only the extended form has room for a 32-bit id; the classic one keeps the low word.
        if (dialog.extended) out.Le32(item.id);
        else out.Le16(static_cast<WORD>(item.id));
        out.NameOrNumber(item.windowClass);
        out.NameOrNumber(item.title);
        out.Le16(static_cast<WORD>(item.extra.size()));
        out.Bytes(item.extra);
    }
    return out.Take();
}

std::optional<DialogTemplate> ReadDialog(std::span<const BYTE> bytes, FormatError* error)
{
    Input in(bytes);
    // A reference to the Input's own reader, so reads through fields and through in advance one
    // shared position.
    ByteReader& fields = in.Fields();
    DialogTemplate dialog;
    // An extended template starts with 01 00 FF FF. The size is tested first because LoadLe16
    // reads straight from the pointer.
    dialog.extended = bytes.size() >= 4 && LoadLe16(bytes.data()) == 1 && LoadLe16(bytes.data() + 2) == kExtendedSignature;
    if (dialog.extended) {
        fields.Skip(4);
        dialog.helpId = fields.Le32();
        dialog.exStyle = fields.Le32();
        dialog.style = fields.Le32();
    } else {
        dialog.style = fields.Le32();
        dialog.exStyle = fields.Le32();
    }
    const WORD count = fields.Le16();
    // Stored as unsigned words and cast back, so FFFF is the coordinate -1.
    for (SHORT* value : {&dialog.x, &dialog.y, &dialog.cx, &dialog.cy}) *value = static_cast<SHORT>(fields.Le16());
    dialog.menu = in.NameOrNumber();
    dialog.windowClass = in.NameOrNumber();
    dialog.title = in.Text();
    if (dialog.style & 0x40 /* DS_SETFONT */) {
        dialog.pointSize = fields.Le16();
        if (dialog.extended) {
            dialog.weight = fields.Le16();
            dialog.italic = fields.U8();
            dialog.charset = fields.U8();
        }
        dialog.typeface = in.Text();
    }
    // Stops at the first failure, so a large count in short data does not loop on.
    for (WORD i = 0; i < count && in.Ok(); ++i) {
        DialogItem item;
        if (dialog.extended) {
            item.helpId = fields.Le32();
            item.exStyle = fields.Le32();
            item.style = fields.Le32();
        } else {
            item.style = fields.Le32();
            item.exStyle = fields.Le32();
        }
        for (SHORT* value : {&item.x, &item.y, &item.cx, &item.cy}) *value = static_cast<SHORT>(fields.Le16());
        item.id = dialog.extended ? fields.Le32() : fields.Le16();
        item.windowClass = in.NameOrNumber();
        item.title = in.NameOrNumber();
        item.extra = in.Bytes(fields.Le16());
        if (in.Ok()) dialog.items.push_back(std::move(item));
    }
    if (!in.Ok()) return Refuse<DialogTemplate>(error, in.Why("dialog template"));
    // Leftover bytes are refused too, as they show that the control count and the data disagree.
    if (!in.AtEnd()) return Refuse<DialogTemplate>(error, "dialog template: bytes left after its controls");
    return dialog;
}

std::vector<BYTE> WriteMenu(const std::vector<MenuTemplateItem>& items)
{
    Output out;
    out.Le16(0);  // version
    out.Le16(0);  // header size
    WriteMenuItems(out, items);
    return out.Take();
}

// The header alone, four zero bytes, is a valid menu without items.
std::optional<std::vector<MenuTemplateItem>> ReadMenu(std::span<const BYTE> bytes, FormatError* error)
{
    Input in(bytes);
    if (in.Fields().Le16() != 0 || in.Fields().Le16() != 0)
        in.Fail("not a plain menu template (version or header size)");
    std::vector<MenuTemplateItem> items;
    if (in.Ok() && !in.AtEnd()) ReadMenuItems(in, items, 0);
    if (!in.Ok()) return Refuse<std::vector<MenuTemplateItem>>(error, in.Why("menu template"));
    if (!in.AtEnd()) return Refuse<std::vector<MenuTemplateItem>>(error, "menu template: bytes left after its last item");
    return items;
}

// Each entry takes eight bytes, the last word being padding. Flags 0x09 in the last entry are
// written as 0x0089 and read back as 0x09. An empty list gives no bytes, which ReadAccelerators
// refuses.
std::vector<BYTE> WriteAccelerators(const std::vector<AcceleratorEntry>& entries)
{
    Output out;
    for (size_t i = 0; i < entries.size(); ++i) {
        out.Le16(static_cast<WORD>(entries[i].flags | (i + 1 == entries.size() ? kLastAccelerator : 0)));
        out.Le16(entries[i].key);
        out.Le16(entries[i].command);
        out.Le16(0);
    }
    return out.Take();
}

std::optional<std::vector<AcceleratorEntry>> ReadAccelerators(std::span<const BYTE> bytes, FormatError* error)
{
    if (bytes.empty() || bytes.size() % 8)
        return Refuse<std::vector<AcceleratorEntry>>(error, "accelerator table: not a whole number of 8-byte entries");
    std::vector<AcceleratorEntry> entries;
    ByteReader reader(bytes);
    while (reader.Remaining()) {
        const WORD flags = reader.Le16();
        // Braces evaluate their elements from left to right, so the key is read before the
        // command; arguments of an ordinary function call would not promise that order.
        AcceleratorEntry entry{static_cast<BYTE>(flags & 0x7F), reader.Le16(), reader.Le16()};
        reader.Skip(2);
        entries.push_back(entry);
        // Whole entries behind the marked one are ignored.
        if (flags & kLastAccelerator) break;
    }
    // The loop can also end by running out of bytes, so the flags of the last entry taken are
    // looked at again; with three entries they are at byte 16. The size check above ensures at
    // least one entry.
    if (!(LoadLe16(bytes.data() + (entries.size() - 1) * 8) & kLastAccelerator))
        return Refuse<std::vector<AcceleratorEntry>>(error, "accelerator table: no last entry");
    return entries;
}

// A block has 16 slots, each a byte count and the text without a NUL. Missing texts are written as
// length 0, so a block without texts is 32 bytes; texts beyond the sixteenth are not written.
std::vector<BYTE> WriteStringBlock(const std::vector<std::string>& texts)
{
    Output out;
    for (size_t i = 0; i < 16; ++i) {
        const std::string_view text = i < texts.size() ? std::string_view(texts[i]) : std::string_view();
        out.Le16(static_cast<WORD>(text.size()));
        out.Bytes(std::span(reinterpret_cast<const BYTE*>(text.data()), text.size()));
    }
    return out.Take();
}

// Slots have no index, so the earlier ones are skipped by their lengths. In the bytes 02 00 48 69
// 00 00, index 0 is "Hi" and index 1, at byte 4, is empty. An empty slot is a success with an
// empty view, which callers must tell from a refusal.
std::optional<std::string_view> ReadStringOfBlock(std::span<const BYTE> bytes, unsigned index, FormatError* error)
{
    if (index >= 16) return Refuse<std::string_view>(error, "string block: index past 15");
    ByteReader reader(bytes);
    for (unsigned i = 0; i < index; ++i) reader.Skip(reader.Le16());
    const WORD length = reader.Le16();
    const size_t start = reader.Position();
    reader.Skip(length);
    if (!reader.Ok()) return Refuse<std::string_view>(error, "string block: a text runs past the end");
    return std::string_view(reinterpret_cast<const char*>(bytes.data()) + start, length);
}

// Entries run until a control number of 0, which must also be the last thing in the data; without
// it the next read fails and the whole list is refused.
std::optional<std::vector<DlgInitEntry>> ReadDlgInit(std::span<const BYTE> bytes, FormatError* error)
{
    Input in(bytes);
    std::vector<DlgInitEntry> entries;
    while (in.Ok()) {
        DlgInitEntry entry;
        entry.control = in.Fields().Le16();
        // Checked before the comparison, so that a failed read is not mistaken for the end mark.
        if (!in.Ok()) break;
        if (entry.control == 0) {
            if (!in.AtEnd()) in.Fail("bytes left after its end");
            break;
        }
        entry.message = in.Fields().Le16();
        const DWORD length = in.Fields().Le32();
        const std::vector<BYTE> data = in.Bytes(length);
        entry.data.assign(data.begin(), data.end());
        if (in.Ok()) entries.push_back(std::move(entry));
    }
    if (!in.Ok()) return Refuse<std::vector<DlgInitEntry>>(error, in.Why("dialog initialisation data"));
    return entries;
}

std::vector<BYTE> WriteToolbar(const ToolbarTemplate& toolbar)
{
    Output out;
    out.Le16(1);
    out.Le16(toolbar.width);
    out.Le16(toolbar.height);
    out.Le16(static_cast<WORD>(toolbar.commands.size()));
    for (WORD command : toolbar.commands) out.Le16(command);
    return out.Take();
}

// The header takes eight bytes and each button two, so three buttons need exactly 14. The size is
// compared before the loop, which is why the commands are read without further checks.
std::optional<ToolbarTemplate> ReadToolbar(std::span<const BYTE> bytes, FormatError* error)
{
    ByteReader reader(bytes);
    ToolbarTemplate toolbar;
    const WORD version = reader.Le16();
    toolbar.width = reader.Le16();
    toolbar.height = reader.Le16();
    const WORD count = reader.Le16();
    if (!reader.Ok() || version != 1) return Refuse<ToolbarTemplate>(error, "toolbar: no version 1 header");
    if (reader.Remaining() != size_t{count} * 2) return Refuse<ToolbarTemplate>(error, "toolbar: button count does not match its size");
    for (WORD i = 0; i < count; ++i) toolbar.commands.push_back(reader.Le16());
    return toolbar;
}

// Accepts a device-independent bitmap without its file header. The palette is copied, but pixels
// points into bytes.
std::optional<BitmapView> ReadBitmap(std::span<const BYTE> bytes, FormatError* error)
{
    ByteReader reader(bytes);
    BitmapView bitmap;
    const DWORD headerSize = reader.Le32();
    bitmap.width = reader.LeInt32();
    bitmap.height = reader.LeInt32();
    bitmap.planes = reader.Le16();
    bitmap.bitCount = reader.Le16();
    bitmap.compression = reader.Le32();
    reader.Skip(12);  // image size, resolution
    DWORD colorsUsed = reader.Le32();
    reader.Skip(4);   // important colours
    if (!reader.Ok() || headerSize < 40 || headerSize > bytes.size())
        return Refuse<BitmapView>(error, "bitmap: no BITMAPINFOHEADER");
    const WORD depth = bitmap.bitCount;
    if (bitmap.compression != 0 || !(depth == 1 || depth == 4 || depth == 8 || depth == 24 || depth == 32))
        return Refuse<BitmapView>(error, "bitmap: only uncompressed 1, 4, 8, 24 or 32 bits per pixel are read");
    // A negative height is valid and means rows stored from the top down. The limit of 32768 each
    // way keeps a row to at most 131072 bytes.
    if (bitmap.width <= 0 || bitmap.height == 0 || bitmap.width > 0x8000 || bitmap.height > 0x8000 || bitmap.height < -0x8000)
        return Refuse<BitmapView>(error, "bitmap: size out of range");
    // A count of 0 stands for the full palette, and a count too large for the depth is treated
    // likewise: 16 colours at 4 bits, 256 at 8.
    if (depth <= 8 && (colorsUsed == 0 || colorsUsed > (1u << depth))) colorsUsed = 1u << depth;
    if (depth > 8) colorsUsed = 0;
    // Starts again at the stated header size, so that headers longer than 40 bytes are passed
    // over.
    reader = ByteReader(bytes, headerSize);
    // The fourth byte of a colour is reserved and masked off, leaving 0x00RRGGBB.
    for (DWORD i = 0; i < colorsUsed; ++i) bitmap.palette.push_back(reader.Le32() & 0x00FFFFFFu);
    // Rows are padded to whole 32-bit units: 5 pixels at 24 bits are 120 bits, which gives 16
    // bytes.
    const size_t stride = (static_cast<size_t>(bitmap.width) * depth + 31) / 32 * 4;
    const size_t rows = static_cast<size_t>(bitmap.height < 0 ? -static_cast<int64_t>(bitmap.height) : bitmap.height);
    const size_t start = reader.Position();
    reader.Skip(stride * rows);
    if (!reader.Ok()) return Refuse<BitmapView>(error, "bitmap: palette or pixel rows end early");
    bitmap.pixels = bytes.subspan(start, stride * rows);
    return bitmap;
}

// Reads the 12 bytes that icon files and icon groups have in common. The caller reads what
// follows, which is a 16-bit icon id in a group and a 32-bit offset in a file.
IconGroupEntry ReadIconEntryFields(platform::ByteReader& reader)
{
    IconGroupEntry entry;
    entry.width = reader.U8();
    entry.height = reader.U8();
    entry.colorCount = reader.U8();
    reader.Skip(1);
    entry.planes = reader.Le16();
    entry.bitCount = reader.Le16();
    entry.bytes = reader.Le32();
    return entry;
}

std::vector<BYTE> WriteIconGroup(const std::vector<IconGroupEntry>& entries)
{
    Output out;
    out.Le16(0);
    out.Le16(1);
    out.Le16(static_cast<WORD>(entries.size()));
    for (const IconGroupEntry& entry : entries) {
        out.U8(entry.width);
        out.U8(entry.height);
        out.U8(entry.colorCount);
        out.U8(0);
        out.Le16(entry.planes);
        out.Le16(entry.bitCount);
        out.Le32(entry.bytes);
        out.Le16(entry.iconId);
    }
    return out.Take();
}

std::optional<std::vector<IconGroupEntry>> ReadIconGroup(std::span<const BYTE> bytes, FormatError* error)
{
    ByteReader reader(bytes);
    const WORD reserved = reader.Le16();
    const WORD type = reader.Le16();
    const WORD count = reader.Le16();
    if (!reader.Ok() || reserved != 0 || type != 1) return Refuse<std::vector<IconGroupEntry>>(error, "icon group: no icon directory");
    // Each entry is 14 bytes, so two icons need 28 after the six-byte header.
    if (reader.Remaining() != size_t{count} * 14) return Refuse<std::vector<IconGroupEntry>>(error, "icon group: count does not match its size");
    std::vector<IconGroupEntry> entries;
    for (WORD i = 0; i < count; ++i) {
        IconGroupEntry entry = ReadIconEntryFields(reader);
        entry.iconId = reader.Le16();
        entries.push_back(entry);
    }
    return entries;
}

std::vector<BYTE> WriteVersion(const VersionNode& root)
{
    Output out;
    WriteVersionNode(out, root);
    return out.Take();
}

// The root must start at byte 0; bytes behind its end are not looked at.
std::optional<VersionNode> ReadVersion(std::span<const BYTE> bytes, FormatError* error)
{
    VersionNode root;
    if (!ReadVersionTree(bytes, 0, bytes.size(), 0, root))
        return Refuse<VersionNode>(error, "version: a node is cut, misaligned or nests too deep");
    return root;
}

// Follows the path through the block without building a tree. A path of separators alone has only
// empty parts, so the root's own value is returned.
std::optional<VersionValueSpan> FindVersionValue(std::span<const BYTE> bytes, std::string_view path)
{
    std::optional<VersionNodeView> node = ReadVersionNodeAt(bytes, 0, bytes.size());
    if (!node) return std::nullopt;
    size_t depth = 0;
    for (std::string_view key : kelm::platform::SplitAtSeparators(path)) {
        if (key.empty()) continue;
        if (++depth > kVersionDepthLimit) return std::nullopt;
        std::optional<VersionNodeView> found;
        for (size_t at = node->childrenOffset; at < node->end; ) {
            std::optional<VersionNodeView> child = ReadVersionNodeAt(bytes, at, node->end);
            // A broken sibling ahead of the match ends the search, because its length is needed to
            // find the next one. Siblings behind the match are not examined.
            if (!child) return std::nullopt;
            if (kelm::platform::EqualsNoCase(child->key, key)) {
                found = child;
                break;
            }
            at = RoundUp4(child->end);
        }
        if (!found) return std::nullopt;
        node = found;
    }
    return VersionValueSpan{node->valueOffset, node->valueSize, node->text};
}

}  // namespace kelm::res
