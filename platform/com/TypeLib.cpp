/*
 * Turns a library description into registry entries and back into live COM objects. Both
 * directions build their keys through VersionKey and Hex, so unregistering and loading look up
 * just what registration wrote. Loading goes from the registry to a module path, from the module
 * to its exported description, and from there to a TypeLib that hands out TypeInfo objects. Both
 * read the description where it lies in the module and share one LoadedLibrary, whose last owner
 * unloads it.
 */
#include "platform/com/TypeLib.h"

#include <cstdio>
#include <memory>

#include "platform/Module.h"

using kelm::com::TypeDescription;
using kelm::com::TypeLibDescription;

namespace {

// Both numbers are printed in hexadecimal, so version 1.16 gives "1.10" and 10.0 gives "a.0". The
// longest result, "ffff.ffff", fits the buffer with its terminator.
std::string VersionKey(REFGUID libid, WORD major, WORD minor)
{
    char version[16];
    std::snprintf(version, sizeof version, "%x.%x", unsigned{major}, unsigned{minor});
    return "TypeLib\\" + kelm::com::GuidToString(libid) + "\\" + version;
}

std::string Hex(LCID lcid)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(lcid));
    return text;
}

// Walks the UTF-16 name against the narrow one and folds only A to Z. A unit above 0x7F never
// matches, so the bytes of a CP932 name are not compared as if they were UTF-16. The final length
// test rejects a mere prefix: "Text" against "TextColor" stops at 4 of 9.
bool SameName(LPCOLESTR wide, const std::string& name)
{
    size_t at = 0;
    for (; wide[at] != 0; ++at) {
        if (at >= name.size() || wide[at] > 0x7F) return false;
        const auto lower = [](unsigned c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
        if (lower(wide[at]) != lower(static_cast<unsigned char>(name[at]))) return false;
    }
    return at == name.size();
}

/// The module that holds a library, kept loaded while anything of the library lives.
struct LoadedLibrary {
    HMODULE module;
    const TypeLibDescription* description;
    LoadedLibrary(HMODULE loaded, const TypeLibDescription* described) : module(loaded), description(described) {}
    // Not copyable because the destructor frees the module: a copy would free the same load twice.
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;
    ~LoadedLibrary() { FreeLibrary(module); }
};

class TypeInfo final : public kelm::com::RefCounted<TypeInfo, ITypeInfo> {
public:
    TypeInfo(std::shared_ptr<LoadedLibrary> library, const TypeDescription& type)
        : m_library(std::move(library)), m_type(type)
    {
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        return kelm::com::AnswerOneOf(iid, IID_ITypeInfo, this, IID_ITypeInfo, this, object);
    }
    HRESULT STDMETHODCALLTYPE GetGuid(GUID* guid) override
    {
        if (!guid) return E_POINTER;
        *guid = m_type.guid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetName(BSTR* name) override
    {
        if (!name) return E_POINTER;
        *name = kelm::com::AllocBstrFromCp932(m_type.name);
        return *name ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override
    {
        if (!names || !ids) return E_POINTER;
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i) {
            // Each name is settled on its own: an unknown or null one gets DISPID_UNKNOWN and
            // makes the whole call return DISP_E_UNKNOWNNAME, while the ids found for the others
            // stay filled in.
            ids[i] = DISPID_UNKNOWN;
            for (const auto& member : m_type.members)
                if (names[i] && SameName(names[i], member.name)) ids[i] = member.id;
            if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetMemberName(MEMBERID id, BSTR* name) override
    {
        if (!name) return E_POINTER;
        *name = nullptr;
        for (const auto& member : m_type.members)
            if (member.id == id) {
                *name = kelm::com::AllocBstrFromCp932(member.name);
                return *name ? S_OK : E_OUTOFMEMORY;
            }
        return TYPE_E_ELEMENTNOTFOUND;
    }

private:
    friend class kelm::com::RefCounted<TypeInfo, ITypeInfo>;
    ~TypeInfo() = default;
    // Keeps m_type valid, which refers into the module's own data; a TypeInfo may therefore
    // outlive the TypeLib it came from.
    std::shared_ptr<LoadedLibrary> m_library;
    const TypeDescription& m_type;
};

class TypeLib final : public kelm::com::RefCounted<TypeLib, ITypeLib> {
public:
    TypeLib(std::shared_ptr<LoadedLibrary> library, LCID lcid) : m_library(std::move(library)), m_lcid(lcid) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        return kelm::com::AnswerOneOf(iid, IID_ITypeLib, this, IID_ITypeLib, this, object);
    }
    UINT STDMETHODCALLTYPE GetTypeInfoCount() override
    {
        return static_cast<UINT>(m_library->description->types.size());
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** info) override
    {
        if (!info) return E_POINTER;
        *info = nullptr;
        if (index >= m_library->description->types.size()) return TYPE_E_ELEMENTNOTFOUND;
        *info = new TypeInfo(m_library, m_library->description->types[index]);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) override
    {
        if (!info) return E_POINTER;
        *info = nullptr;
        const auto& types = m_library->description->types;
        for (UINT i = 0; i < types.size(); ++i)
            if (types[i].guid == guid) return GetTypeInfo(i, info);
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE GetLibAttr(GUID* libid, WORD* major, WORD* minor, LCID* lcid) override
    {
        const TypeLibDescription& library = *m_library->description;
        if (libid) *libid = library.libid;
        if (major) *major = library.major;
        if (minor) *minor = library.minor;
        if (lcid) *lcid = m_lcid;
        return S_OK;
    }

private:
    friend class kelm::com::RefCounted<TypeLib, ITypeLib>;
    ~TypeLib() = default;
    std::shared_ptr<LoadedLibrary> m_library;
    // The locale the library was found under, which may be a fallback and not the one asked for.
    LCID m_lcid;
};

}  // namespace

bool kelm::com::WriteTypeLib(RegistryWrite& write, const TypeLibDescription& library, const std::string& modulePath)
{
    const std::string key = VersionKey(library.libid, library.major, library.minor);
    const size_t slash = modulePath.rfind('/');
    // The folder keeps its trailing slash: "/opt/a/ctl.so" gives "/opt/a/". A bare file name gives
    // an empty text.
    const std::string folder = slash == std::string::npos ? std::string() : modulePath.substr(0, slash + 1);
    // The chain stops at the first failed write and leaves the earlier ones in place; taking them
    // back is up to the owner of `write`, as RegisterTypeLib does with Undo.
    return write.SetText(key, nullptr, library.name) &&
           write.SetText(key + "\\" + Hex(library.lcid) + "\\win32", nullptr, modulePath) &&
           write.SetText(key + "\\FLAGS", nullptr, "0") && write.SetText(key + "\\HELPDIR", nullptr, folder);
}

HRESULT RegisterTypeLib(const TypeLibDescription& library, const std::string& modulePath)
{
    kelm::com::RegistryWrite write;
    if (kelm::com::WriteTypeLib(write, library, modulePath)) return S_OK;
    write.Undo();
    return TYPE_E_REGISTRYACCESS;
}

HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid)
{
    const std::string key = VersionKey(libid, major, minor);
    std::string path;
    // Read only to test whether this version and locale are registered; the path itself is not
    // used.
    if (!kelm::com::ReadClassesText(key + "\\" + Hex(lcid) + "\\win32", path)) return S_OK;
    LONG result = kelm::com::DeleteKeyTree(HKEY_CLASSES_ROOT, key);
    if (result != ERROR_SUCCESS) return TYPE_E_REGISTRYACCESS;
    // The library's key goes with its last version.
    const std::string libraryKey = "TypeLib\\" + kelm::com::GuidToString(libid);
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, libraryKey.c_str(), 0, KEY_READ, &opened) == ERROR_SUCCESS) {
        char child[256];
        DWORD length = sizeof child;
        // Asking for the first subkey is enough to tell whether another version remains. Only
        // ERROR_NO_MORE_ITEMS counts as empty, so a failed enumeration leaves the key alone.
        const bool empty =
            RegEnumKeyExA(opened, 0, child, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_NO_MORE_ITEMS;
        RegCloseKey(opened);
        if (empty && RegDeleteKeyA(HKEY_CLASSES_ROOT, libraryKey.c_str()) != ERROR_SUCCESS)
            return TYPE_E_REGISTRYACCESS;
    }
    return S_OK;
}

HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** library)
{
    if (!library) return E_POINTER;
    *library = nullptr;
    const std::string key = VersionKey(libid, major, minor);
    std::string path;
    LCID found = lcid;
    // For lcid 0x411 the keys tried are "411", "11" and "0". `found` ends as the one that answered
    // and becomes the library's locale.
    for (const LCID tried : {lcid, static_cast<LCID>(lcid & 0x3FF), LCID{0}}) {
        found = tried;
        if (kelm::com::ReadClassesText(key + "\\" + Hex(tried) + "\\win32", path)) break;
        path.clear();
    }
    if (path.empty()) return TYPE_E_LIBNOTREGISTERED;
    const HMODULE module = LoadLibraryA(path.c_str());
    if (!module) return TYPE_E_CANTLOADLIBRARY;
    const auto describe =
        reinterpret_cast<kelm::com::TypeLibDescriptionFunction>(GetProcAddress(module, kelm::com::kTypeLibDescriptionExport));
    const TypeLibDescription* description = describe ? describe() : nullptr;
    // The registered path may by now lead to a module describing another library, so its id has to
    // match. Nothing owns the module yet, hence the explicit FreeLibrary; afterwards LoadedLibrary
    // takes over.
    if (!description || description->libid != libid) {
        FreeLibrary(module);
        return TYPE_E_CANTLOADLIBRARY;
    }
    *library = new TypeLib(std::shared_ptr<LoadedLibrary>(new LoadedLibrary{module, description}), found);
    return S_OK;
}
