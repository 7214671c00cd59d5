// One of the several interfaces of an engine object (the enumerator's four, the mode
// object's six): each is a small object whose counting and QueryInterface are its owner's,
// so every interface pointer a client holds keeps the one object alive.
#pragma once

#include "platform/com/Com.h"

namespace kelm::velsapi {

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
