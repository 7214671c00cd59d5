// The dictionary file layout of the text analysis: a header holding the block index, then
// blocks of exactly 2,048 bytes of sorted "headword SPACE entry LF" lines. Shared by the
// reader (DictImage), the writer (DictBuilder) and the header check (DictFile).
//
// Design notes:
// (1) Header of H bytes (4,096 for the basic dictionary, dictionary 0; 1,024 for every user
//     dictionary): one 4-byte key per block from offset 0, then four zero bytes; the basic
//     header has its compression flag at 4,036, a user header its maker text at 966 (48
//     bytes), "UserDict" and a zero at 1,014; the last header byte is 0x1A; all others 0.
// (2) The key of a block is the first four bytes of the headword of its LAST line, padded
//     with spaces. Keys never decrease from block to block; neighbours may share a key.
// (3) A block holds at most 2,047 bytes of lines and then a zero. A compressed block
//     (basic dictionary only) stores a line as 0x01 prefix 0x01 rest (a new common prefix of
//     at most 127 bytes) or as a rest that keeps the current prefix; expanded it reads as a
//     plain block of at most 4,095 bytes and a zero.
// (4) Comparisons are of unsigned bytes; a headword that is a prefix of another sorts first.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/ByteCodec.h"
#include "platform/WinTypes.h"

namespace kelm::speech {

enum class DictKind {
    Basic,  ///< dictionary 0: 4,096-byte header, blocks may be compressed
    User,   ///< every other dictionary: 1,024-byte header with the "UserDict" tag
};

inline constexpr size_t kDictBlockBytes = 2048;
/// Bytes of lines a block may hold; the zero that ends them takes the 2,048th.
inline constexpr size_t kDictBlockLinesMax = kDictBlockBytes - 1;
inline constexpr size_t kDictKeyBytes = 4;
inline constexpr size_t kBasicHeaderBytes = 4096;
inline constexpr size_t kUserHeaderBytes = 1024;
inline constexpr size_t kBasicCompressionFlagAt = 4036;
inline constexpr size_t kUserMakerAt = 966;
inline constexpr size_t kUserMakerBytes = 48;
inline constexpr size_t kUserTagAt = 1014;
inline constexpr std::string_view kUserTag = "UserDict";
inline constexpr BYTE kHeaderEndByte = 0x1A;
/// Keys the index holds before the end mark would reach the flag or the maker text.
inline constexpr size_t kBasicIndexKeysMax = 1008;
inline constexpr size_t kUserIndexKeysMax = 240;
/// Room for an expanded compressed block, its ending zero included.
inline constexpr size_t kExpandedBlockBytes = 4096;
inline constexpr size_t kPrefixBytesMax = 127;
inline constexpr BYTE kPrefixMark = 0x01;

/// Dictionary 0 is the basic dictionary; every other number names a user dictionary.
constexpr DictKind DictKindOf(int dictNumber) noexcept
{
    return dictNumber == 0 ? DictKind::Basic : DictKind::User;
}

constexpr size_t HeaderBytes(DictKind kind) noexcept
{
    return kind == DictKind::Basic ? kBasicHeaderBytes : kUserHeaderBytes;
}

constexpr size_t IndexKeysMax(DictKind kind) noexcept
{
    return kind == DictKind::Basic ? kBasicIndexKeysMax : kUserIndexKeysMax;
}

/// The 4-byte search key of a headword (its first four bytes, padded with spaces), as a
/// big-endian number, so that comparing two keys as numbers compares their bytes unsigned.
inline DWORD MakeDictKey(std::string_view headword) noexcept
{
    BYTE key[kDictKeyBytes] = {' ', ' ', ' ', ' '};
    for (size_t i = 0; i < kDictKeyBytes && i < headword.size(); ++i) key[i] = static_cast<BYTE>(headword[i]);
    return platform::LoadBe32(key);
}

}  // namespace kelm::speech
