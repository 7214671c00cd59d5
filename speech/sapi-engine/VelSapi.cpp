// The engine's server module VelSapi.so: its four exports and nothing else. A speech
// client finds it through the registry (kelm-regsvr writes it there). Nothing is thrown
// across them: memory running out is E_OUTOFMEMORY.
#include <new>

#include "speech/sapi-engine/EngineServer.h"

namespace {

template <class Body>
HRESULT Guarded(Body body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

}  // namespace

extern "C" {

HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object)
{
    return Guarded([&] { return kelm::velsapi::GetEngineClassObject(clsid, iid, object); });
}

HRESULT DllCanUnloadNow() { return kelm::velsapi::CanUnloadEngine(); }

HRESULT DllRegisterServer()
{
    return Guarded([] { return kelm::velsapi::RegisterEngine(reinterpret_cast<const void*>(&DllRegisterServer)); });
}

HRESULT DllUnregisterServer()
{
    return Guarded([] { return kelm::velsapi::UnregisterEngine(); });
}

}  // extern "C"
