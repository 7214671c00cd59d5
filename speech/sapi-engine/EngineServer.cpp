/*
 * Keeps the counts that decide whether the module may be unloaded, hands out the class factory and
 * writes or removes the registry entries. A client's request passes from GetEngineClassObject to
 * ClassFactory::CreateInstance and on to CreateEngineEnum. Live objects, server locks and the pin
 * are process-wide atomics, and CanUnloadEngine agrees only when all three are clear.
 */
#include "speech/sapi-engine/EngineServer.h"

#include <atomic>
#include <string>

#include "platform/Registry.h"
#include "platform/Trace.h"
#include "platform/com/Registration.h"
#include "speech/sapi-engine/ControlTags.h"
#include "speech/sapi-engine/TtsEngineEnum.h"

namespace kelm::velsapi {
namespace {

constexpr platform::TraceTag kTrace("VelSapi server");
constexpr char kEngineKey[] = "SOFTWARE\\Voice\\TextToSpeech\\Engine";
constexpr char kEngineValue[] = "Velloran";
constexpr char kServerName[] = "Velloran TTS SAPI Engine";

std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};
std::atomic<bool> g_pinned{false};

// Being a ServerObject itself, a factory still held by a client keeps the module from being
// unloaded.
class ClassFactory final : public platform::RefCounted<ClassFactory, IClassFactory>, private ServerObject {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        return com::Answer((IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) ? this : nullptr,
                           object);
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return CreateEngineEnum(iid, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        if (lock) {
            ++g_locks;
            return S_OK;
        }
        long count = g_locks.load();
        // Lowers the count only while it is above zero, so an unlock without a lock fails and
        // cannot drive it negative. A failed exchange reloads count and tries again; after a
        // successful one it holds the old value, hence the test below.
        while (count > 0 && !g_locks.compare_exchange_weak(count, count - 1)) {
        }
        return count > 0 ? S_OK : E_FAIL;
    }

private:
    friend class platform::RefCounted<ClassFactory, IClassFactory>;
    ~ClassFactory() = default;
};

}  // namespace

ServerObject::ServerObject() noexcept { ++g_objects; }
// A copy must count too, since its destructor will count down like any other.
ServerObject::ServerObject(const ServerObject&) noexcept { ++g_objects; }
ServerObject::~ServerObject() { --g_objects; }

long LiveObjects() noexcept { return g_objects; }
long ServerLocks() noexcept { return g_locks; }

HRESULT GetEngineClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    if (!IsEqualCLSID(clsid, kEngineId)) return E_FAIL;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) return E_NOINTERFACE;
    auto* factory = new (std::nothrow) ClassFactory();
    if (!factory) return E_OUTOFMEMORY;
    *object = static_cast<IClassFactory*>(factory);
    return S_OK;
}

// Nothing here clears the pin, so from then on CanUnloadEngine answers S_FALSE.
void PinServer() noexcept { g_pinned = true; }

HRESULT CanUnloadEngine() noexcept { return (g_objects == 0 && g_locks == 0 && !g_pinned) ? S_OK : S_FALSE; }

HRESULT RegisterEngine(const void* codeAddress)
{
    const std::string path = com::ModulePathOf(codeAddress);
    if (path.empty()) {
        kTrace("registration: the module's own path is unknown");
        return SELFREG_E_CLASS;
    }
    const std::string clsid = com::GuidToString(kEngineId);
    const std::string classKey = "CLSID\\" + clsid;
    com::RegistryWrite classes(HKEY_CLASSES_ROOT);
    com::RegistryWrite machine(HKEY_LOCAL_MACHINE);
    // The chain stops at the first write that fails; the writes so far are then undone, machine
    // key first.
    if (classes.SetText(classKey, nullptr, kServerName) &&
        classes.SetText(classKey + "\\InprocServer32", nullptr, path) &&
        classes.SetText(classKey + "\\InprocServer32", "ThreadingModel", "Apartment") &&
        machine.SetText(kEngineKey, kEngineValue, clsid))
        return S_OK;
    kTrace("registration of %s failed: taken back", path.c_str());
    machine.Undo();
    classes.Undo();
    return SELFREG_E_CLASS;
}

HRESULT UnregisterEngine()
{
    HKEY key = nullptr;
    // A key or value that is missing is passed over; the answer comes from removing the class
    // registration alone.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEngineKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
        RegDeleteValueA(key, kEngineValue);
        RegCloseKey(key);
    }
    return com::UnregisterInprocServer(kEngineId);
}

}  // namespace kelm::velsapi
