// The body of every call of the wave devices and the mixer runs through MmGuarded: an
// exception never leaves the layer and becomes a result code. Internal to platform/audio.
#pragma once

#include <new>

#include "platform/audio/WaveDevice.h"

namespace kelm::platform {

template <class Body>
MMRESULT MmGuarded(Body&& body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return MMSYSERR_NOMEM;
    } catch (...) {
        return MMSYSERR_ERROR;
    }
}

}  // namespace kelm::platform
