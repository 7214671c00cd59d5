/*
 * Builds length-prefixed strings on malloc, converts them to and from CP932, and resets variants
 * that may own one. Every string comes from AllocateBytes, which returns a pointer past the count;
 * BlockOf steps back to the block's start for reading the count and for freeing. Lengths therefore
 * come from the stored count, not from a search for a NUL, so embedded NULs survive.
 */
#include "platform/com/OleAuto.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/CodePage.h"

namespace {

// The count lives in the four bytes before the characters; malloc's alignment keeps the
// characters aligned for WCHAR.
constexpr size_t kPrefixBytes = sizeof(uint32_t);
constexpr size_t kNulBytes = sizeof(OLECHAR);

BSTR AllocateBytes(const void* bytes, UINT length) noexcept
{
    // Keeps the sum below from wrapping where size_t has 32 bits: the largest length accepted is
    // 4294967289.
    if (length > std::numeric_limits<uint32_t>::max() - kPrefixBytes - kNulBytes) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(kPrefixBytes + length + kNulBytes));
    if (block == nullptr) return nullptr;
    const uint32_t count = length;
    std::memcpy(block, &count, kPrefixBytes);
    unsigned char* characters = block + kPrefixBytes;
    if (bytes != nullptr) std::memcpy(characters, bytes, length);
    else std::memset(characters, 0, length);
    // Set bytewise because an odd length, such as 3, leaves the terminator unaligned for a wide
    // character.
    std::memset(characters + length, 0, kNulBytes);
    return reinterpret_cast<BSTR>(characters);
}

// Takes only a pointer that AllocateBytes returned; callers rule out null first.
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
    // Above 2147483647 characters the byte count would no longer fit a UINT.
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

BSTR kelm::com::AllocBstrFromCp932(std::string_view cp932) noexcept
{
    // The conversion returns 0 for empty input, which below counts as failure; an empty text must
    // give an empty string, not null.
    if (cp932.empty()) return SysAllocStringByteLen(nullptr, 0);
    if (cp932.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return nullptr;
    // The first pass only measures; with an explicit size the result includes no NUL, which the
    // allocation adds.
    const int length = MultiByteToWideChar(932, 0, cp932.data(), static_cast<int>(cp932.size()), nullptr, 0);
    if (length <= 0) return nullptr;
    BSTR text = SysAllocStringByteLen(nullptr, static_cast<UINT>(length * sizeof(OLECHAR)));
    if (text) MultiByteToWideChar(932, 0, cp932.data(), static_cast<int>(cp932.size()), text, length);
    return text;
}

std::string kelm::com::Cp932FromBstr(BSTR text)
{
    const UINT length = SysStringLen(text);
    // A single-byte string also ends here, since its length rounds down to 0.
    if (length == 0) return {};
    const int bytes = WideCharToMultiByte(932, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(932, 0, text, static_cast<int>(length), out.data(), bytes, nullptr, nullptr);
    return out;
}

void VariantInit(VARIANT* variant) noexcept
{
    if (!variant) return;
    // Overwrites without freeing, so it suits uninitialised memory; a BSTR still held would leak.
    std::memset(variant, 0, sizeof *variant);
    variant->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* variant) noexcept
{
    if (!variant) return E_INVALIDARG;
    // The union's members share storage, so only the tag tells whether there is a pointer to free.
    if (variant->vt == VT_BSTR) SysFreeString(variant->bstrVal);
    VariantInit(variant);
    return S_OK;
}
