// The engine as an in-process server: its live objects and server locks (whether the
// module may be unloaded), the class factory that makes its enumerator, and what its four
// exports do. VelSapi.cpp exports them under their standard names.
#pragma once

#include "platform/com/Com.h"

namespace kelm::velsapi {

/// Counts an object of the server (an enumerator, a mode object) from birth to its end.
class ServerObject {
protected:
    ServerObject() noexcept;
    ~ServerObject();
    ServerObject(const ServerObject&) noexcept;
};

/// The server's live objects and locks (tests).
long LiveObjects() noexcept;
long ServerLocks() noexcept;
/// Keeps the module loaded for the rest of the process: the driver linked into it leaves
/// its hidden window and window class behind once a port was opened, and they must not
/// outlive its code. Called when a mode object opens its engine.
void PinServer() noexcept;

HRESULT GetEngineClassObject(REFCLSID clsid, REFIID iid, void** object);
/// S_OK when no object and no lock is alive and no mode was opened, else S_FALSE.
HRESULT CanUnloadEngine() noexcept;
/// HKCR "CLSID\{engine}" (its name, InprocServer32 = the module's path, apartment) and
/// HKLM "SOFTWARE\Voice\TextToSpeech\Engine" "Velloran" = the engine id; a registration
/// that fails half way takes back what it wrote (SELFREG_E_CLASS).
HRESULT RegisterEngine(const void* codeAddress);
/// Removes both (the class key depth first); S_OK also when they were not there.
HRESULT UnregisterEngine();

}  // namespace kelm::velsapi
