// The part of COM the speech layer is reached through: GUIDs, HRESULTs, IUnknown and
// CoCreateInstance over a table of classes that live in this process.
//
// Design notes:
// (1) Interfaces are C++ classes of pure virtual calls; an object's interface pointers are
//     its bases. QueryInterface keeps COM's rules: IUnknown gives one pointer per object
//     (identity), every interface it gives can give the others back (symmetry), and each
//     pointer it gives is counted once (the caller releases it).
// (2) CoInitialize and CoUninitialize are counted and have no other effect: the classes
//     are plain in-process objects that need no apartment. CoCreateInstance works
//     without them.
// (3) The class table holds factories, one per CLSID. The layer's own classes (the speech
//     enumerator, the audio destinations) are in it from the start; RegisterComClass adds
//     one (a test's, a plug-in's) until its registration ends.
// (4) A CLSID outside the table is looked up in the registry: HKEY_CLASSES_ROOT
//     "CLSID\{...}\InprocServer32" names the server module by its full path (a bare or
//     relative name is refused, never searched for). The module is loaded once and kept;
//     its DllGetClassObject gives an IClassFactory that makes the object. The
//     "ThreadingModel" value is kept with the server but not enforced: objects are called
//     on the caller's thread, nothing is marshalled. CoFreeUnusedLibraries unloads a server
//     only when its DllCanUnloadNow answers S_OK (one without it stays), so a server is
//     never unloaded under an object it made.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/RefCounted.h"
#include "platform/WinTypes.h"

typedef LONG HRESULT;

#define S_OK static_cast<HRESULT>(0)
#define S_FALSE static_cast<HRESULT>(1)
#define E_NOTIMPL static_cast<HRESULT>(0x80004001u)
#define E_NOINTERFACE static_cast<HRESULT>(0x80004002u)
#define E_POINTER static_cast<HRESULT>(0x80004003u)
#define E_FAIL static_cast<HRESULT>(0x80004005u)
#define E_OUTOFMEMORY static_cast<HRESULT>(0x8007000Eu)
#define E_INVALIDARG static_cast<HRESULT>(0x80070057u)
#define E_UNEXPECTED static_cast<HRESULT>(0x8000FFFFu)
#define CLASS_E_NOAGGREGATION static_cast<HRESULT>(0x80040110u)
#define CLASS_E_CLASSNOTAVAILABLE static_cast<HRESULT>(0x80040111u)
#define REGDB_E_CLASSNOTREG static_cast<HRESULT>(0x80040154u)
#define CO_E_DLLNOTFOUND static_cast<HRESULT>(0x800401F8u)
#define CO_E_ERRORINDLL static_cast<HRESULT>(0x800401F9u)
#define SELFREG_E_TYPELIB static_cast<HRESULT>(0x80040200u)
#define SELFREG_E_CLASS static_cast<HRESULT>(0x80040201u)

#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

#define CLSCTX_INPROC_SERVER 0x1u
#define CLSCTX_INPROC_HANDLER 0x2u
#define CLSCTX_LOCAL_SERVER 0x4u
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER)

#ifndef STDMETHODCALLTYPE
#define STDMETHODCALLTYPE
#endif

/// A 128-bit identifier in its in-memory form: Data1 to Data3 in the machine's byte order.
struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
static_assert(sizeof(GUID) == 16, "a GUID is 16 bytes");

typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

inline bool IsEqualGUID(REFGUID a, REFGUID b) noexcept { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
#define IsEqualIID IsEqualGUID
#define IsEqualCLSID IsEqualGUID
inline bool operator==(REFGUID a, REFGUID b) noexcept { return IsEqualGUID(a, b); }

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

class IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    ~IUnknown() = default;
};

inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

/// What a server's DllGetClassObject gives: the maker of its objects.
class IClassFactory : public IUnknown {
public:
    /// CLASS_E_NOAGGREGATION when `outer` is given.
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
    /// TRUE keeps the server loaded until a matching FALSE.
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The entry points an in-process server exports (extern "C", by these names).
typedef HRESULT(STDMETHODCALLTYPE* DllGetClassObjectFunction)(REFCLSID clsid, REFIID iid, LPVOID* object);
typedef HRESULT(STDMETHODCALLTYPE* DllCanUnloadNowFunction)();
typedef HRESULT(STDMETHODCALLTYPE* DllRegisterServerFunction)();
typedef HRESULT(STDMETHODCALLTYPE* DllUnregisterServerFunction)();

/// Counts the caller in; S_OK for the first call of the process, S_FALSE after. Nothing else.
HRESULT CoInitialize(LPVOID reserved) noexcept;
/// Counts one CoInitialize out (a call without one is ignored).
void CoUninitialize() noexcept;
/// The COM library's version: major (23) in the high half, minor in the low half.
DWORD CoBuildVersion() noexcept;

/// Makes an object of a class of the table or of a registered server (note 4) and gives its
/// `iid` interface. E_POINTER for a null `object`; REGDB_E_CLASSNOTREG for a class found
/// nowhere; CLASS_E_NOAGGREGATION when `outer` is given; E_NOINTERFACE when the object
/// lacks `iid` (*object is then null). A server that cannot be used gives, traced:
/// CO_E_DLLNOTFOUND (not a full path, missing, no library of this machine),
/// CO_E_ERRORINDLL (no DllGetClassObject), or what its factory answered.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, LPVOID* object) noexcept;

/// Unloads every loaded server whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries() noexcept;

LPVOID CoTaskMemAlloc(SIZE_T bytes) noexcept;
void CoTaskMemFree(LPVOID memory) noexcept;

namespace kelm::com {

/// Objects of the layer count their references as every counted object of the platform does.
using kelm::platform::RefCounted;

/// Makes a new object and gives its `iid` interface (as CoCreateInstance's `object`).
typedef HRESULT (*ClassFactory)(REFIID iid, void** object);

/// A ClassFactory for an `Object` made with `new` and one reference.
template <class Object>
HRESULT MakeInstance(REFIID iid, void** object)
{
    auto* made = new Object();
    const HRESULT hr = made->QueryInterface(iid, object);
    made->Release();
    return hr;
}

/// Puts a class in the table (a later registration of the same CLSID hides the earlier
/// one while it lasts). Returns a cookie for RevokeComClass; 0 for a null factory.
DWORD RegisterComClass(REFCLSID clsid, ClassFactory factory) noexcept;
/// Ends a registration; false for an unknown cookie.
bool RevokeComClass(DWORD cookie) noexcept;

/// The standard QueryInterface answer: *object = `match` (counted) when it is non-null,
/// else null with E_NOINTERFACE; E_POINTER for a null `object`.
HRESULT Answer(IUnknown* match, void** object) noexcept;

/// QueryInterface of an object with two interfaces: IUnknown and `firstIid` give `first`
/// (the object's identity), `secondIid` gives `second`; as Answer otherwise.
HRESULT AnswerOneOf(REFIID iid, REFIID firstIid, IUnknown* first, REFIID secondIid, IUnknown* second,
                    void** object) noexcept;

/// Writes a server's registration (note 4): HKEY_CLASSES_ROOT "CLSID\\{...}" with its
/// `description`, and below it "InprocServer32" with the module's full path and
/// "ThreadingModel". S_OK, or SELFREG_E_CLASS when a key or value cannot be written.
HRESULT RegisterInprocServer(REFCLSID clsid, const std::string& description, const std::string& modulePath,
                             const std::string& threadingModel);
/// Deletes the class key with everything below it (depth first). S_OK also when it was
/// not there; SELFREG_E_CLASS when it cannot be deleted.
HRESULT UnregisterInprocServer(REFCLSID clsid);
/// The full CP932 path of the module (loaded by LoadLibraryA) whose code holds `address`;
/// "" when none does. A server finds its own file with an address of its code.
std::string ModulePathOf(const void* address);
/// Whether a server module is loaded now (for tests of unloading); `path` as registered.
bool IsServerLoaded(const std::string& path);

/// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex.
std::string GuidToString(REFGUID guid);
/// Reads a GUID written as GuidToString writes it, hex digits in either case: exactly the
/// 38 characters, nothing before or after. False (guid untouched) for anything else.
[[nodiscard]] bool ParseGuid(std::string_view text, GUID* guid) noexcept;

}  // namespace kelm::com
