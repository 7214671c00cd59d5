// Type libraries without a binary file: a server module describes its library in code
// (its classes, dispatch interfaces and their members) and exports that description;
// RegisterTypeLib records where the library lives, LoadRegTypeLib finds it again by its id,
// version and locale and serves ITypeLib and ITypeInfo over the description.
//
// Design notes:
// (1) Registration writes HKEY_CLASSES_ROOT "TypeLib\{libid}\<major>.<minor>" with the
//     library's name, below it "<lcid>\win32" with the module's full path (the lcid in
//     hexadecimal, "0" for a neutral library), "FLAGS" "0" and "HELPDIR" the module's
//     folder. Nothing else (no interface keys: nothing here marshals).
// (2) LoadRegTypeLib looks for the locale asked for, then its primary language, then the
//     neutral "0"; TYPE_E_LIBNOTREGISTERED when the id and version are not registered,
//     TYPE_E_CANTLOADLIBRARY when the module cannot be loaded or has no description. The
//     module stays loaded while the library object lives.
// (3) The method sets of ITypeLib and ITypeInfo are this layer's own: what a control's
//     container asks of them (count, ids, names, members).
#pragma once

#include <string>
#include <vector>

#include "platform/com/OleAuto.h"
#include "platform/com/Registration.h"

namespace kelm::com {

enum class TypeKind { CoClass, Dispatch };

struct MemberDescription {
    DISPID id;
    std::string name;
};

struct TypeDescription {
    GUID guid;
    std::string name;
    TypeKind kind;
    std::vector<MemberDescription> members;  // a dispatch interface's properties, methods or events
};

struct TypeLibDescription {
    GUID libid;
    WORD major;
    WORD minor;
    LCID lcid;  // 0: neutral
    std::string name;
    std::string helpFile;
    std::vector<TypeDescription> types;
};

/// What a module exports under kTypeLibDescriptionExport: its library's description, alive
/// as long as the module is loaded.
typedef const TypeLibDescription* (*TypeLibDescriptionFunction)();
inline constexpr const char* kTypeLibDescriptionExport = "KelmTypeLibDescription";

/// Writes the library's registration (design note 1) through `write`, so a server's
/// registration that fails later takes it back with the rest. False when a key cannot be
/// written.
bool WriteTypeLib(RegistryWrite& write, const TypeLibDescription& library, const std::string& modulePath);

}  // namespace kelm::com

class ITypeInfo : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE GetGuid(GUID* guid) = 0;
    /// The type's name (a BSTR the caller frees).
    virtual HRESULT STDMETHODCALLTYPE GetName(BSTR* name) = 0;
    /// The members' ids by name, ASCII case ignored; DISP_E_UNKNOWNNAME for one it lacks.
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) = 0;
    /// The member's name; TYPE_E_ELEMENTNOTFOUND for an unknown id.
    virtual HRESULT STDMETHODCALLTYPE GetMemberName(MEMBERID id, BSTR* name) = 0;

protected:
    ~ITypeInfo() = default;
};

class ITypeLib : public IUnknown {
public:
    virtual UINT STDMETHODCALLTYPE GetTypeInfoCount() = 0;
    /// TYPE_E_ELEMENTNOTFOUND for an index past the end.
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** info) = 0;
    /// TYPE_E_ELEMENTNOTFOUND for a guid the library lacks.
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) = 0;
    /// The library's id, version and locale as registered.
    virtual HRESULT STDMETHODCALLTYPE GetLibAttr(GUID* libid, WORD* major, WORD* minor, LCID* lcid) = 0;

protected:
    ~ITypeLib() = default;
};

inline constexpr IID IID_ITypeInfo = {0x00020401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_ITypeLib = {0x00020402, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

/// Registers the library of `modulePath` (design note 1). S_OK, else TYPE_E_REGISTRYACCESS.
HRESULT RegisterTypeLib(const kelm::com::TypeLibDescription& library, const std::string& modulePath);
/// Removes the version's registration for the locale; the library's key goes with its last
/// version. S_OK also when it was not there; TYPE_E_REGISTRYACCESS when it cannot be removed.
HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid);
/// Design note 2. E_POINTER for a null `library`.
HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** library);
