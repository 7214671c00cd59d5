#include "platform/com/Com.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/com/BuiltInClasses.h"

namespace {

std::atomic<long> g_initCount{0};

struct ClassEntry {
    DWORD cookie;
    CLSID clsid;
    kelm::com::ClassFactory factory;
};

struct ClassTable {
    std::mutex lock;
    std::vector<ClassEntry> entries;
    DWORD nextCookie = 1;
};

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
        for (auto it = table.entries.rbegin(); it != table.entries.rend(); ++it)
            if (IsEqualGUID(it->clsid, clsid)) return it->factory;
    }
    return kelm::com::FindBuiltInClass(clsid);
}

}  // namespace

HRESULT CoInitialize(LPVOID) noexcept { return g_initCount.fetch_add(1) == 0 ? S_OK : S_FALSE; }

void CoUninitialize() noexcept
{
    long count = g_initCount.load();
    while (count > 0 && !g_initCount.compare_exchange_weak(count, count - 1)) {
    }
}

DWORD CoBuildVersion() noexcept { return (23u << 16) | 1u; }

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD, REFIID iid, LPVOID* object) noexcept
{
    if (!object) return E_POINTER;
    *object = nullptr;
    const kelm::com::ClassFactory factory = FindClass(clsid);
    if (!factory) return REGDB_E_CLASSNOTREG;
    if (outer) return CLASS_E_NOAGGREGATION;
    const HRESULT hr = factory(iid, object);
    if (FAILED(hr)) *object = nullptr;
    return hr;
}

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
    match->AddRef();
    return S_OK;
}

HRESULT AnswerOneOf(REFIID iid, REFIID firstIid, IUnknown* first, REFIID secondIid, IUnknown* second,
                    void** object) noexcept
{
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, firstIid)) return Answer(first, object);
    return Answer(IsEqualIID(iid, secondIid) ? second : nullptr, object);
}

std::string GuidToString(REFGUID guid)
{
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
        bytes[digits / 2] = static_cast<BYTE>((bytes[digits / 2] << 4) | value);
        ++digits;
    }
    guid->Data1 = (DWORD{bytes[0]} << 24) | (DWORD{bytes[1]} << 16) | (DWORD{bytes[2]} << 8) | bytes[3];
    guid->Data2 = static_cast<WORD>((bytes[4] << 8) | bytes[5]);
    guid->Data3 = static_cast<WORD>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) guid->Data4[i] = bytes[8 + i];
    return true;
}

}  // namespace kelm::com
