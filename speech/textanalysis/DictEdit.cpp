// Edits of plain dictionary images: block finding, line insertion and removal, block split.
#include "speech/textanalysis/DictEdit.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kelm::speech {
namespace {

// Edits a plain dictionary image held in memory by rebuilding one block at a time and then
// repairing the index keys. A caller finds the block with FindBlockFor and passes it to
// InsertLine; on NoRoom, SplitBlock can make a larger image with space in it. InsertLine and
// RemoveLineBytes change the bytes in place and finish in StoreBlockKeys, while SplitBlock writes
// a new vector and recomputes all keys. The DictImage has to view the same bytes as the `file`
// span, because lines are read back through it after the span was written.
std::string_view AsText(std::span<const BYTE> bytes) noexcept
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void StoreKey(std::span<BYTE> file, DWORD block, DWORD key) noexcept
{
    platform::StoreBe32(file.data() + static_cast<size_t>(block) * kDictKeyBytes, key);
}

// Walks the lines from the start and copies the last headword, so the result does not depend on
// the block's bytes. Null means no line was read; in a damaged block the walk ends at the damage
// and gives the last headword before it.
std::optional<std::string> LastHeadword(std::span<const BYTE> lines)
{
    std::optional<std::string> last;
    for (DictLine line = ReadDictLine(lines, 0); line.IsLine(); line = ReadDictLine(lines, line.end))
        last = std::string(line.Headword(lines));
    return last;
}

// Rule 2: the key of a block with these lines, given the key of the block before it (none
// for block 0).
DWORD KeyOfLines(std::optional<std::span<const BYTE>> lines, std::optional<DWORD> previous)
{
    // Lines that could not be read count as no lines, so such a block takes the previous key like
    // an empty one.
    if (const std::optional<std::string> last = lines ? LastHeadword(*lines) : std::nullopt) return MakeDictKey(*last);
    return previous ? *previous : MakeDictKey("");
}

// Stores block b's key (rule 2) and that of the empty blocks right after it, which repeat it.
void StoreBlockKeys(std::span<BYTE> file, DictImage& image, DWORD block)
{
    DWORD key = KeyOfLines(image.BlockLines(block), block == 0 ? std::nullopt : std::optional<DWORD>(image.KeyAt(block - 1)));
    StoreKey(file, block, key);
    for (DWORD next = block + 1; next < image.KeyCount(); ++next) {
        const std::optional<std::span<const BYTE>> lines = image.BlockLines(next);
        // The run ends at the first block that holds a line, since that block's key comes from its
        // own last headword, or at one whose lines cannot be read.
        if (!lines || ReadDictLine(*lines, 0).IsLine()) break;
        StoreKey(file, next, key);
    }
}

}  // namespace

std::span<BYTE> StoredBlock(std::span<BYTE> file, const DictImage& image, DWORD block) noexcept
{
    return file.subspan(image.HeaderBytes() + static_cast<size_t>(block) * kDictBlockBytes, kDictBlockBytes);
}

std::optional<size_t> UsedBytes(std::span<const BYTE> block) noexcept
{
    DictLine line = ReadDictLine(block, 0);
    size_t used = 0;
    for (; line.IsLine(); line = ReadDictLine(block, line.end)) used = line.end;
    // The bound of 2,047 leaves at least one zero byte in the 2,048-byte block to end the lines.
    if (line.status == DictLine::Status::Damaged || used > kDictBlockLinesMax) return std::nullopt;
    return used;
}

std::optional<DWORD> FindBlockFor(DictImage& image, std::string_view headword)
{
    const DWORD n = image.KeyCount();
    if (n == 0) return std::nullopt;
    const DWORD key = MakeDictKey(headword);
    DWORD block = 0;
    while (block + 1 < n && image.KeyAt(block) < key) ++block;
    // Different headwords can share a four-byte key, so equal keys do not settle the block. The
    // last headword is compared too, and the search moves on while it is smaller or missing.
    while (block + 1 < n && image.KeyAt(block) == key) {
        const std::optional<std::span<const BYTE>> lines = image.BlockLines(block);
        const std::optional<std::string> last = lines ? LastHeadword(*lines) : std::nullopt;
        if (last && *last >= headword) break;
        ++block;
    }
    // Both loops stop at block n - 1, so a headword past every block lands in the last one.
    return block;
}

LineEdit InsertLine(std::span<BYTE> file, DictImage& image, DWORD block, std::string_view headword, std::string_view entry)
{
    const std::span<BYTE> stored = StoredBlock(file, image, block);
    if (!UsedBytes(stored)) return LineEdit::Damaged;
    std::array<BYTE, kDictBlockBytes> built{};
    size_t at = 0;
    bool placed = false;
    const auto append = [&](std::string_view bytes) {
        // Bytes that do not fit are not copied but still counted. `at` therefore ends as the size
        // really needed, and once it passes the limit nothing more is written.
        if (at + bytes.size() <= kDictBlockLinesMax) std::memcpy(built.data() + at, bytes.data(), bytes.size());
        at += bytes.size();
    };
    const auto appendNew = [&] {
        append(headword);
        append(" ");
        append(entry);
        append("\n");
        placed = true;
    };
    for (DictLine line = ReadDictLine(stored, 0); line.IsLine(); line = ReadDictLine(stored, line.end)) {
        const std::string_view old = line.Headword(stored);
        // The new line goes in before the first headword not below it, and the next test drops an
        // old line of the same headword. With a, c, e stored, adding c gives a, new c, e.
        if (!placed && old >= headword) appendNew();
        if (old != headword) append(AsText(stored.subspan(line.offset, line.end - line.offset)));
    }
    if (!placed) appendNew();
    // Nothing has been copied to the stored block yet, so NoRoom leaves the image as it was.
    if (at > kDictBlockLinesMax) return LineEdit::NoRoom;
    // Copies the whole block, zero tail included. It has to come before StoreBlockKeys, which
    // reads the new lines to get the key.
    std::memcpy(stored.data(), built.data(), built.size());
    StoreBlockKeys(file, image, block);
    return LineEdit::Done;
}

void RemoveLineBytes(std::span<BYTE> file, DictImage& image, DWORD block, size_t from, size_t to)
{
    const std::span<BYTE> stored = StoredBlock(file, image, block);
    std::array<BYTE, kDictBlockBytes> built{};
    // The caller passes the bounds of whole lines with from <= to <= the block size; nothing here
    // checks them. The zeroed buffer supplies the tail: removing 10 bytes leaves 10 more zeros at
    // the end.
    std::memcpy(built.data(), stored.data(), from);
    std::memcpy(built.data() + from, stored.data() + to, kDictBlockBytes - to);
    std::memcpy(stored.data(), built.data(), built.size());
    StoreBlockKeys(file, image, block);
}

bool SplitBlock(std::span<const BYTE> file, DictImage& image, DWORD block, std::vector<BYTE>& out, std::string& why)
{
    const DWORD n = image.KeyCount();
    if (block >= n) {
        why = "no block " + std::to_string(block);
        return false;
    }
    if (n + 1 > IndexKeysMax(image.Kind())) {
        why = "the index holds no more than " + std::to_string(IndexKeysMax(image.Kind())) + " blocks";
        return false;
    }
    const size_t header = image.HeaderBytes();
    const std::span<const BYTE> stored = file.subspan(header + static_cast<size_t>(block) * kDictBlockBytes, kDictBlockBytes);
    const std::optional<size_t> used = UsedBytes(stored);
    if (!used) {
        why = "block " + std::to_string(block) + " holds a damaged line";
        return false;
    }
    // Moves line by line until at least half is covered. Three 600-byte lines make 1,800 bytes:
    // the cut goes 0, 600, 1,200 and stops past 900, so two lines stay and one moves. A block with
    // a single line keeps it, and the new block is empty.
    size_t cut = 0;
    while (cut < *used / 2) cut = ReadDictLine(stored, cut).end;

    out.assign(header + static_cast<size_t>(n + 1) * kDictBlockBytes, 0);
    // Copies the header and the blocks before the split one; the index part of the header is
    // rewritten below.
    std::memcpy(out.data(), file.data(), header + static_cast<size_t>(block) * kDictBlockBytes);
    BYTE* const first = out.data() + header + static_cast<size_t>(block) * kDictBlockBytes;
    std::memcpy(first, stored.data(), cut);
    std::memcpy(first + kDictBlockBytes, stored.data() + cut, *used - cut);
    const size_t later = header + static_cast<size_t>(block + 1) * kDictBlockBytes;
    std::memcpy(first + 2 * kDictBlockBytes, file.data() + later, static_cast<size_t>(n - block - 1) * kDictBlockBytes);

    std::optional<DWORD> previous;
    // Runs to n inclusive because there are now n + 1 blocks. Going upwards matters, as an empty
    // block takes the key just computed for the one before it.
    for (DWORD b = 0; b <= n; ++b) {
        const std::span<const BYTE> lines(out.data() + header + static_cast<size_t>(b) * kDictBlockBytes, kDictBlockBytes);
        previous = KeyOfLines(lines, previous);
        StoreKey(out, b, *previous);
    }
    // A zero after the last key ends the index.
    platform::StoreLe32(out.data() + static_cast<size_t>(n + 1) * kDictKeyBytes, 0);
    out[header - 1] = kHeaderEndByte;
    return true;
}

}  // namespace kelm::speech
