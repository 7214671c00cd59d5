// One cache block of a track-at-once write, the unit the data feed circulates.
#pragma once

#include <memory>

#include "lib/book/CProtoElement.h"
#include "platform/WinTypes.h"

/// A buffer of a fixed capacity and the bytes in use, as a list element so that the data
/// feed can queue it. Made by the writer (ITmkCache::OnRequestCache); the feed owns it from
/// then on and deletes it through the virtual destructor. Used by one thread at a time: the
/// one that took it from its queue.
class CTAOWriteList : public CProtoElement {
public:
    explicit CTAOWriteList(DWORD capacity) : m_pBuffer(new BYTE[capacity]()), m_dwCapacity(capacity) {}

    std::unique_ptr<BYTE[]> m_pBuffer;
    DWORD m_dwFill = 0;   ///< bytes in use
    DWORD m_dwSpare = 0;  ///< the writer's counter, reset before each fill
    DWORD m_dwCapacity;
};
