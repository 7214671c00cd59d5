// The guard around the body of every exported call of the layer that may allocate. Used
// only inside platform/.
#pragma once

#include "platform/WinError.h"

namespace kelm::platform {

/// Runs `body`; an exception (only allocation can throw in these bodies) never leaves the
/// layer and becomes `failure` with ERROR_NOT_ENOUGH_MEMORY.
template <class Result, class Body>
Result NoThrow(Result failure, Body&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return failure;
    }
}

}  // namespace kelm::platform
