/*
 * Serves aligned areas from page memory by reserving mask extra bytes and rounding the address up
 * inside the block.
 */
#include "lib/disc/StagingBuffer.h"

#include <cstdint>
#include <cstring>

#include "platform/WinMemory.h"

namespace kelm::disc {

namespace {

BYTE* Aligned(void* base, WORD mask) noexcept
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(base);
    // Works only for a mask one below a power of two: with 0x0F, 0x1003 becomes 0x1010, while
    // 0x1010 stays.
    return reinterpret_cast<BYTE*>((address + mask) & ~static_cast<uintptr_t>(mask));
}

}  // namespace

BYTE* StagingBuffer::Get(DWORD size, WORD mask, DWORD clearBelow) noexcept
{
    // Summed in 64 bits, since a DWORD sum would wrap to a tiny request.
    const uint64_t needed = uint64_t{size} + mask;
    if (needed > 0xFFFFFFFFu) return nullptr;
    if (m_dwSize < needed || !m_pbBuffer) {
        Free();
        // VirtualAlloc rejects a zero size, so an empty request takes one byte.
        void* fresh = VirtualAlloc(nullptr, needed ? needed : 1, MEM_COMMIT, PAGE_READWRITE);
        if (!fresh) return nullptr;
        m_pbBuffer = static_cast<BYTE*>(fresh);
        m_dwSize = static_cast<DWORD>(needed);
    }
    BYTE* area = Aligned(m_pbBuffer, mask);
    if (size < clearBelow) std::memset(area, 0, size);
    return area;
}

void StagingBuffer::Free() noexcept
{
    // MEM_RELEASE takes the original base and size 0, hence the unrounded pointer is kept.
    if (m_pbBuffer) VirtualFree(m_pbBuffer, 0, MEM_RELEASE);
    m_pbBuffer = nullptr;
    m_dwSize = 0;
}

BYTE* AllocateAligned(DWORD size, WORD mask, void** allocation) noexcept
{
    *allocation = VirtualAlloc(nullptr, uint64_t{size} + mask + 1, MEM_COMMIT, PAGE_READWRITE);
    return *allocation ? Aligned(*allocation, mask) : nullptr;
}

void FreeAlignedAllocation(void* allocation) noexcept
{
    if (allocation) VirtualFree(allocation, 0, MEM_RELEASE);
}

}  // namespace kelm::disc
