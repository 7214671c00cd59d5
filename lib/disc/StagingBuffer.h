// The aligned staging buffer that the drive layer's transports and its interface switch
// each keep for the commands they build: one buffer per owner, grown and never shrunk,
// page memory from the platform (so tests can fail its allocation).
#pragma once

#include "platform/WinTypes.h"

namespace kelm::disc {

/// One staging buffer. Not locked: its owner's callers are serialised by the layer above.
class StagingBuffer {
public:
    StagingBuffer() = default;
    ~StagingBuffer() { Free(); }
    StagingBuffer(const StagingBuffer&) = delete;
    StagingBuffer& operator=(const StagingBuffer&) = delete;

    /// An area of `size` bytes whose address has the `mask` bits clear. The buffer grows
    /// to size + mask bytes when it is smaller (the old one is freed, its bytes lost);
    /// the area's first `size` bytes are cleared only when size is below `clearBelow`, so
    /// a larger area keeps what the previous command left. Null, and a capacity of 0,
    /// when the memory cannot be had.
    BYTE* Get(DWORD size, WORD mask, DWORD clearBelow) noexcept;
    /// Gives the memory back; the next Get allocates anew.
    void Free() noexcept;
    DWORD Capacity() const noexcept { return m_dwSize; }

private:
    BYTE* m_pbBuffer = nullptr;
    DWORD m_dwSize = 0;
};

/// A buffer of `size` bytes aligned to `mask` + 1 inside a separate allocation that the
/// caller frees with FreeAlignedAllocation(*allocation). Null when it cannot be had.
BYTE* AllocateAligned(DWORD size, WORD mask, void** allocation) noexcept;
void FreeAlignedAllocation(void* allocation) noexcept;

}  // namespace kelm::disc
