#include "platform/com/OleAuto.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// The count lives in the four bytes before the characters; malloc's alignment keeps the
// characters aligned for WCHAR.
constexpr size_t kPrefixBytes = sizeof(uint32_t);
constexpr size_t kNulBytes = sizeof(OLECHAR);

BSTR AllocateBytes(const void* bytes, UINT length) noexcept
{
    if (length > std::numeric_limits<uint32_t>::max() - kPrefixBytes - kNulBytes) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(kPrefixBytes + length + kNulBytes));
    if (block == nullptr) return nullptr;
    const uint32_t count = length;
    std::memcpy(block, &count, kPrefixBytes);
    unsigned char* characters = block + kPrefixBytes;
    if (bytes != nullptr) std::memcpy(characters, bytes, length);
    else std::memset(characters, 0, length);
    std::memset(characters + length, 0, kNulBytes);
    return reinterpret_cast<BSTR>(characters);
}

unsigned char* BlockOf(BSTR text) noexcept
{
    return reinterpret_cast<unsigned char*>(text) - kPrefixBytes;
}

}  // namespace

BSTR SysAllocString(LPCOLESTR text) noexcept
{
    if (text == nullptr) return nullptr;
    size_t length = 0;
    while (text[length] != 0) ++length;
    if (length > std::numeric_limits<UINT>::max() / sizeof(OLECHAR)) return nullptr;
    return AllocateBytes(text, static_cast<UINT>(length * sizeof(OLECHAR)));
}

BSTR SysAllocStringByteLen(LPCSTR bytes, UINT length) noexcept
{
    return AllocateBytes(bytes, length);
}

UINT SysStringByteLen(BSTR text) noexcept
{
    if (text == nullptr) return 0;
    uint32_t count = 0;
    std::memcpy(&count, BlockOf(text), kPrefixBytes);
    return count;
}

UINT SysStringLen(BSTR text) noexcept
{
    return SysStringByteLen(text) / sizeof(OLECHAR);
}

void SysFreeString(BSTR text) noexcept
{
    if (text != nullptr) std::free(BlockOf(text));
}
