// One of the several interfaces of an engine object (the enumerator's four, the mode
// object's six): each is a small object whose counting and QueryInterface are its owner's,
// so every interface pointer a client holds keeps the one object alive.
#pragma once

#include <atomic>
#include <initializer_list>
#include <utility>

#include "platform/com/Com.h"

namespace kelm::velsapi {

/// The one count of an object whose interfaces are InterfaceParts: AddRef, and Release
/// deleting it (as a `Derived`) after the last. It starts with its maker's reference.
template <class Derived>
class PartOwner {
public:
    ULONG AddRef() { return ++m_refs; }
    ULONG Release()
    {
        const ULONG left = --m_refs;
        if (left == 0) delete static_cast<Derived*>(this);
        return left;
    }

protected:
    PartOwner() = default;
    ~PartOwner() = default;

    /// QueryInterface over (iid, part) pairs; the first part is also the object's IUnknown.
    static HRESULT AnswerFrom(REFIID iid, std::initializer_list<std::pair<const IID*, IUnknown*>> parts, void** object)
    {
        IUnknown* match = nullptr;
        for (const auto& [partIid, part] : parts)
            if (IsEqualIID(iid, *partIid) || (part == parts.begin()->second && IsEqualIID(iid, IID_IUnknown))) {
                match = part;
                break;
            }
        return com::Answer(match, object);
    }

private:
    std::atomic<ULONG> m_refs{1};
};

template <class Owner, class Interface>
class InterfacePart : public Interface {
public:
    explicit InterfacePart(Owner& owner) : m_owner(owner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override { return m_owner.QueryInterface(iid, object); }
    ULONG STDMETHODCALLTYPE AddRef() override { return m_owner.AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return m_owner.Release(); }

protected:
    Owner& m_owner;
};

}  // namespace kelm::velsapi
