// Edits of plain dictionary images: the block a headword belongs in, a line put into or
// taken out of a block in place, and the whole image with one block split in two.
//
// Rules (design notes of DictFormat.h hold throughout):
// (1) A headword belongs in the first block whose key is not below its own and whose last
//     headword is not below it; past every block, in the last one. Blocks before it hold
//     only smaller headwords, so the lines stay sorted across blocks.
// (2) A block's key is its last headword's; an empty block repeats the key of the block
//     before it (four spaces for block 0), so keys never decrease and a lookup passes over
//     empty blocks as over blocks that do not hold its word. A block whose key changes
//     passes it on to the empty blocks right after it.
// (3) An edited block is built whole in a buffer and copied over the stored one; the bytes
//     after its lines are zero.
// Compressed blocks are never edited: callers refuse a compressed image.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/WinTypes.h"
#include "speech/textanalysis/DictImage.h"

namespace kelm::speech {

/// The block `headword` belongs in (rule 1); null for an image without blocks.
std::optional<DWORD> FindBlockFor(DictImage& image, std::string_view headword);

/// The stored bytes of block b of a plain image held in `file`.
std::span<BYTE> StoredBlock(std::span<BYTE> file, const DictImage& image, DWORD block) noexcept;

/// Bytes of lines a block holds before the zero that ends them; null when a line is damaged.
std::optional<size_t> UsedBytes(std::span<const BYTE> block) noexcept;

enum class LineEdit {
    Done,
    NoRoom,   ///< the lines would pass 2,047 bytes: nothing changed
    Damaged,  ///< the block's lines are damaged: nothing changed
};

/// Puts "headword SPACE entry LF" into its place among the block's lines, replacing the
/// line of the same headword, and stores the new keys (rule 2).
LineEdit InsertLine(std::span<BYTE> file, DictImage& image, DWORD block, std::string_view headword, std::string_view entry);

/// Removes bytes [from, to) of block b's lines, moves the rest down, zeroes the tail and
/// stores the new keys (rule 2).
void RemoveLineBytes(std::span<BYTE> file, DictImage& image, DWORD block, size_t from, size_t to);

/// The image with block b split in two: whole lines from its start up to at least half of
/// its bytes stay, the rest go to a new block right after it, later blocks move back one
/// and every key is rebuilt. False with `why` when the index has no room for one more key
/// or a line is damaged.
bool SplitBlock(std::span<const BYTE> file, DictImage& image, DWORD block, std::vector<BYTE>& out, std::string& why);

}  // namespace kelm::speech
