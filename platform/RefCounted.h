// The reference count the layer's interface objects share (COM objects, the DirectSound
// subset): AddRef, and Release deleting the object after the last.
#pragma once

#include <atomic>

#include "platform/WinTypes.h"

namespace kelm::platform {

/// The reference count of an object that has `Interfaces`: AddRef, and Release deleting
/// it (as a `Derived`, which needs an accessible destructor) after the last. An object
/// starts with one reference, its maker's.
template <class Derived, class... Interfaces>
class RefCounted : public Interfaces... {
public:
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0) delete static_cast<Derived*>(this);
        return left;
    }

protected:
    ~RefCounted() = default;

private:
    std::atomic<ULONG> m_refs{1};
};

}  // namespace kelm::platform
