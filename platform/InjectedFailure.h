// The counter behind the layer's test seams (FailNthWrite, FailNthRead, FailNthAllocation):
// inert until armed, then the n-th call from now fails. Used only inside platform/.
#pragma once

#include <atomic>

#include "platform/WinError.h"

namespace kelm::platform {

/// A failure armed by a test seam: the n-th call from now fails with `error`. Counted
/// across all threads.
struct InjectedFailure {
    std::atomic<int> callsBeforeFailure{0};  // 0: the seam is disarmed
    std::atomic<bool> fired{false};
    std::atomic<DWORD> error{ERROR_GEN_FAILURE};

    void Arm(int n, DWORD failure) noexcept
    {
        error = failure;
        fired = false;
        callsBeforeFailure = n > 0 ? n : 0;
    }

    void Disarm() noexcept { callsBeforeFailure = 0; }

    /// True (with the armed error) for the one call that must fail.
    bool Take(DWORD& failure) noexcept
    {
        int left = callsBeforeFailure.load();
        while (left > 0) {
            if (callsBeforeFailure.compare_exchange_weak(left, left - 1)) {
                if (left != 1) return false;
                failure = error.load();
                fired = true;
                return true;
            }
        }
        return false;
    }
};

}  // namespace kelm::platform
