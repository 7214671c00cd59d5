/*
 * Turns a CLSID into an object by asking three sources in turn: the table of registered factories,
 * the layer's built-in classes, then the server modules named in the registry. CoCreateInstance
 * drives that search, and the first source that knows the class decides the result, even when its
 * factory fails. The class table and the list of loaded servers are separate process-wide states,
 * each with its own lock. The registration functions write the same registry keys that the server
 * lookup reads, and the GUID text functions supply their names.
 */
#include "platform/com/Com.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/Module.h"
#include "platform/Registry.h"
#include "platform/Trace.h"
#include "platform/com/BuiltInClasses.h"
#include "platform/com/Registration.h"

namespace {

constexpr kelm::platform::TraceTag kTrace("@COM");

// CoInitialize calls not yet matched by CoUninitialize; nothing else here depends on it.
std::atomic<long> g_initCount{0};

struct ClassEntry {
    DWORD cookie;
    CLSID clsid;
    kelm::com::ClassFactory factory;
};

// Entries stay in registration order, which the lookup relies on. Cookies start at 1, so 0 can
// mean that nothing was registered.
struct ClassTable {
    std::mutex lock;
    std::vector<ClassEntry> entries;
    DWORD nextCookie = 1;
};

// A function-local static is built on first use, so a class can be registered even while other
// static objects are still being constructed.
ClassTable& Table()
{
    static ClassTable table;
    return table;
}

kelm::com::ClassFactory FindClass(REFCLSID clsid)
{
    {
        ClassTable& table = Table();
        std::lock_guard<std::mutex> guard(table.lock);
        // Walking backwards makes the newest registration win. With cookies 1 and 2 for one CLSID,
        // the factory of 2 is returned; once 2 is revoked, that of 1 is found again.
        for (auto it = table.entries.rbegin(); it != table.entries.rend(); ++it)
            if (IsEqualGUID(it->clsid, clsid)) return it->factory;
    }
    // The table's lock is released by now, and the caller runs the factory outside it too. The
    // mutex is not recursive, so a factory that registers or creates classes would otherwise
    // deadlock.
    return kelm::com::FindBuiltInClass(clsid);
}

// ---------------------------------------------------------------------------------------
// Registered in-process servers (design note 4)

struct Server {
    // Identifies the server: classes registered with the same path text share one entry and one
    // loaded module.
    std::string path;
    std::string threadingModel;  // as registered; not enforced
    HMODULE module;
    DllGetClassObjectFunction getClassObject;
    DllCanUnloadNowFunction canUnloadNow;  // null: never unloaded
};

struct ServerList {
    // Recursive: a server's factory may itself create objects of other servers.
    std::recursive_mutex lock;
    std::vector<Server> loaded;
};

ServerList& Servers()
{
    static ServerList servers;
    return servers;
}

// A REG_SZ value of an open key without its final NUL; false when absent or not text.
bool ReadText(HKEY key, LPCSTR name, std::string* text)
{
    DWORD type = 0;
    DWORD size = 0;
    // The first query gets only the type and the size in bytes, so the buffer can be sized before
    // the second one fills it.
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    std::string bytes(size, '\0');
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size) != ERROR_SUCCESS)
        return false;
    // The second query reports the bytes really stored. Text may be stored with or without a
    // terminator, so trailing NULs are stripped rather than one being assumed.
    bytes.resize(size);
    while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
    *text = std::move(bytes);
    return true;
}

std::string ClassKey(REFCLSID clsid) { return "CLSID\\" + kelm::com::GuidToString(clsid); }

// The server entry for a registered class, loading its module on first use. Null with the
// reason in *hr. Called under the servers' lock.
Server* ServerFor(REFCLSID clsid, HRESULT* hr)
{
    *hr = REGDB_E_CLASSNOTREG;
    const std::string keyName = ClassKey(clsid) + "\\InprocServer32";
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, keyName.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
    std::string path, model;
    // A null name reads the key's default value, which holds the module path.
    const bool named = ReadText(key, nullptr, &path);
    // A missing threading model is no error; it is kept as an empty string.
    if (!ReadText(key, "ThreadingModel", &model)) model.clear();
    RegCloseKey(key);
    if (!named || path.empty()) {
        kTrace("class %s names no server module", kelm::com::GuidToString(clsid).c_str());
        return nullptr;
    }
    *hr = CO_E_DLLNOTFOUND;
    if (path.front() != '/') {
        kTrace("class %s: server \"%s\" is not a full path; it is not searched for",
               kelm::com::GuidToString(clsid).c_str(), path.c_str());
        return nullptr;
    }
    ServerList& servers = Servers();
    // An already loaded server is returned without touching *hr, which therefore has meaning only
    // when the result is null.
    for (Server& server : servers.loaded)
        if (server.path == path) return &server;

    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) {
        kTrace("class %s: server %s cannot be loaded (error %u)", kelm::com::GuidToString(clsid).c_str(), path.c_str(),
               static_cast<unsigned>(GetLastError()));
        return nullptr;
    }
    const auto getClassObject = reinterpret_cast<DllGetClassObjectFunction>(GetProcAddress(module, "DllGetClassObject"));
    if (!getClassObject) {
        kTrace("class %s: %s has no DllGetClassObject", kelm::com::GuidToString(clsid).c_str(), path.c_str());
        // The module is not in the list yet, so nothing else would release this load.
        FreeLibrary(module);
        *hr = CO_E_ERRORINDLL;
        return nullptr;
    }
    const auto canUnloadNow = reinterpret_cast<DllCanUnloadNowFunction>(GetProcAddress(module, "DllCanUnloadNow"));
    servers.loaded.push_back({path, model, module, getClassObject, canUnloadNow});
    *hr = S_OK;
    return &servers.loaded.back();
}

HRESULT CreateFromServer(REFCLSID clsid, REFIID iid, LPVOID* object)
{
    ServerList& servers = Servers();
    // Held until the object exists, so CoFreeUnusedLibraries on another thread cannot unload the
    // module between finding the server and creating from it.
    std::lock_guard<std::recursive_mutex> guard(servers.lock);
    HRESULT hr = S_OK;
    Server* server = ServerFor(clsid, &hr);
    if (!server) return hr;
    IClassFactory* factory = nullptr;
    hr = server->getClassObject(clsid, IID_IClassFactory, reinterpret_cast<LPVOID*>(&factory));
    // A server may report success and still give no factory; that case becomes E_FAIL, so the
    // caller never sees success without an object.
    if (FAILED(hr) || !factory) {
        kTrace("class %s: the server %s gives no class factory (0x%08X)", kelm::com::GuidToString(clsid).c_str(),
               server->path.c_str(), static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    hr = factory->CreateInstance(nullptr, iid, object);
    // The factory is needed for one creation only; the new object carries its own reference.
    factory->Release();
    return hr;
}

}  // namespace

// fetch_add gives the count before this call, so S_OK also comes back once the count has returned
// to zero.
HRESULT CoInitialize(LPVOID) noexcept { return g_initCount.fetch_add(1) == 0 ? S_OK : S_FALSE; }

void CoUninitialize() noexcept
{
    // A failed exchange reloads `count`, so the loop retries with the current value and stops at
    // zero. An unmatched call thus leaves 0, not -1, and the next CoInitialize still answers S_OK.
    long count = g_initCount.load();
    while (count > 0 && !g_initCount.compare_exchange_weak(count, count - 1)) {
    }
}

DWORD CoBuildVersion() noexcept { return (23u << 16) | 1u; }

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD, REFIID iid, LPVOID* object) noexcept
{
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    const kelm::com::ClassFactory factory = FindClass(clsid);
    const HRESULT hr = factory ? factory(iid, object) : CreateFromServer(clsid, iid, object);
    // A factory may fail after writing to *object; clearing it keeps callers from using a stale
    // pointer.
    if (FAILED(hr)) *object = nullptr;
    return hr;
}

void CoFreeUnusedLibraries() noexcept
{
    ServerList& servers = Servers();
    std::lock_guard<std::recursive_mutex> guard(servers.lock);
    for (auto it = servers.loaded.begin(); it != servers.loaded.end();) {
        if (it->canUnloadNow && it->canUnloadNow() == S_OK) {
            FreeLibrary(it->module);
            // erase gives the entry after the removed one, so the loop advances only in the other
            // branch.
            it = servers.loaded.erase(it);
        } else {
            ++it;
        }
    }
}

// malloc(0) may return null, so one byte is requested instead and null always means failure.
LPVOID CoTaskMemAlloc(SIZE_T bytes) noexcept { return std::malloc(bytes ? bytes : 1); }
void CoTaskMemFree(LPVOID memory) noexcept { std::free(memory); }

namespace kelm::com {

DWORD RegisterComClass(REFCLSID clsid, ClassFactory factory) noexcept
{
    if (!factory) return 0;
    ClassTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    const DWORD cookie = table.nextCookie++;
    table.entries.push_back({cookie, clsid, factory});
    return cookie;
}

bool RevokeComClass(DWORD cookie) noexcept
{
    ClassTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    for (auto it = table.entries.begin(); it != table.entries.end(); ++it) {
        if (it->cookie == cookie) {
            table.entries.erase(it);
            return true;
        }
    }
    return false;
}

HRESULT Answer(IUnknown* match, void** object) noexcept
{
    if (!object) return E_POINTER;
    *object = match;
    if (!match) return E_NOINTERFACE;
    // The reference handed to the caller, who must release it.
    match->AddRef();
    return S_OK;
}

HRESULT AnswerOneOf(REFIID iid, REFIID firstIid, IUnknown* first, REFIID secondIid, IUnknown* second,
                    void** object) noexcept
{
    // IUnknown is answered with `first` whichever interface was asked, so comparing two IUnknown
    // pointers tells whether they belong to one object.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, firstIid)) return Answer(first, object);
    return Answer(IsEqualIID(iid, secondIid) ? second : nullptr, object);
}

HRESULT RegisterInprocServer(REFCLSID clsid, const std::string& description, const std::string& modulePath,
                             const std::string& threadingModel)
{
    const auto setText = [](HKEY key, LPCSTR name, const std::string& text) {
        // The size of a REG_SZ value includes its terminator, hence the extra byte: "Both" is
        // written as 5 bytes.
        return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
    };
    HKEY classKey = nullptr;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, ClassKey(clsid).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &classKey,
                        nullptr) != ERROR_SUCCESS)
        return SELFREG_E_CLASS;
    HKEY serverKey = nullptr;
    bool written = setText(classKey, nullptr, description) &&
                   RegCreateKeyExA(classKey, "InprocServer32", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &serverKey,
                                   nullptr) == ERROR_SUCCESS;
    // The chain stops at the first failure, so `serverKey` is not used unless it was opened.
    written = written && setText(serverKey, nullptr, modulePath) && setText(serverKey, "ThreadingModel", threadingModel);
    if (serverKey) RegCloseKey(serverKey);
    RegCloseKey(classKey);
    return written ? S_OK : SELFREG_E_CLASS;
}


HRESULT UnregisterInprocServer(REFCLSID clsid)
{
    const LONG result = DeleteKeyTree(HKEY_CLASSES_ROOT, ClassKey(clsid));
    // An absent key counts as success, so unregistering twice is harmless.
    return (result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND) ? S_OK : SELFREG_E_CLASS;
}

std::string ModulePathOf(const void* address)
{
    HMODULE module = nullptr;
    // The module's reference count is left unchanged, so there is no handle to free afterwards.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module))
        return {};
    char path[4096];
    const DWORD length = GetModuleFileNameA(module, path, sizeof path);
    // A length that reaches the buffer size means the path was cut off; an empty string is
    // returned rather than a truncated path.
    return (length == 0 || length >= sizeof path) ? std::string() : std::string(path, length);
}

bool IsServerLoaded(const std::string& path)
{
    ServerList& servers = Servers();
    std::lock_guard<std::recursive_mutex> guard(servers.lock);
    // Compares the text exactly; another spelling of the same file's path counts as not loaded.
    for (const Server& server : servers.loaded)
        if (server.path == path) return true;
    return false;
}

std::string GuidToString(REFGUID guid)
{
    // The text takes 38 characters (32 digits, 4 dashes, 2 braces) and a NUL, so 39 of the 40
    // bytes are used.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                  guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

bool ParseGuid(std::string_view text, GUID* guid) noexcept
{
    // Dashes at 9, 14, 19 and 24, braces around; every other character one hex digit.
    if (guid == nullptr || text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
    BYTE bytes[16] = {};
    size_t digits = 0;
    // Positions 1 to 36 less the four dashes leave 32 digits, which exactly fill the 16 bytes.
    for (size_t i = 1; i < 37; ++i) {
        const char c = text[i];
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (c != '-') return false;
            continue;
        }
        int value = -1;
        if (c >= '0' && c <= '9') value = c - '0';
        else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
        if (value < 0) return false;
        // Two digits share a byte, the high one first: for "A5" it holds 0x0A, then 0xA5.
        bytes[digits / 2] = static_cast<BYTE>((bytes[digits / 2] << 4) | value);
        ++digits;
    }
    // The text gives the first three fields most significant byte first. Shifting builds the right
    // number on a machine of either byte order: 12 34 56 78 becomes 0x12345678.
    guid->Data1 = (DWORD{bytes[0]} << 24) | (DWORD{bytes[1]} << 16) | (DWORD{bytes[2]} << 8) | bytes[3];
    guid->Data2 = static_cast<WORD>((bytes[4] << 8) | bytes[5]);
    guid->Data3 = static_cast<WORD>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) guid->Data4[i] = bytes[8 + i];
    return true;
}

}  // namespace kelm::com
