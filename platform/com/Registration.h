// What self-registering servers write: keys and texts below HKEY_CLASSES_ROOT, written so a
// registration that fails half way takes back what it wrote, and a control class's keys.
#pragma once

#include <string>
#include <vector>

#include "platform/Registry.h"
#include "platform/com/Com.h"

namespace kelm::com {

/// Deletes `name` below `parent` with everything below it, children first.
LONG DeleteKeyTree(HKEY parent, const std::string& name);

/// Writes keys and REG_SZ values below a root, remembering the keys it made (the first
/// missing one of each path), so Undo removes exactly those and leaves what was there.
class RegistryWrite {
public:
    explicit RegistryWrite(HKEY root = HKEY_CLASSES_ROOT) : m_root(root) {}
    RegistryWrite(const RegistryWrite&) = delete;
    RegistryWrite& operator=(const RegistryWrite&) = delete;

    /// Makes the key (and its missing parents). False when a key cannot be made.
    bool MakeKey(const std::string& key);
    /// Sets a text value (null name: the default value) of the key, making it first.
    bool SetText(const std::string& key, const char* name, const std::string& text);
    /// Deletes the keys this writer made, newest first.
    void Undo();

private:
    HKEY m_root;
    std::vector<std::string> m_made;
};

/// A control class as a container finds it in the registry.
struct ControlClass {
    CLSID clsid;
    std::string progId;
    std::string typeName;     // CP932
    std::string modulePath;   // the server's full path
    int toolboxBitmap;        // the module's bitmap id
    DWORD miscStatus;         // OLEMISC_* for the content aspect
    GUID libid;               // its type library
    WORD major;
    WORD minor;
};

/// Writes "CLSID\{clsid}" (the type name; InprocServer32 with the path and the apartment
/// model; ProgID; ToolboxBitmap32 "path, id"; MiscStatus "0" and "1" the status; TypeLib;
/// Version "major.minor"; Control) and the ProgID's key (the type name and CLSID).
bool WriteControlClass(RegistryWrite& write, const ControlClass& control);
/// Writes "CLSID\{clsid}" of a property page (its type name, InprocServer32 with the path
/// and the apartment model).
bool WritePropertyPageClass(RegistryWrite& write, REFCLSID clsid, const std::string& typeName,
                            const std::string& modulePath);
/// Removes what WriteControlClass wrote (the CLSID and ProgID keys); true also when absent.
bool RemoveControlClass(REFCLSID clsid, const std::string& progId);

/// The default REG_SZ text of a key below HKEY_CLASSES_ROOT; false when the key or text
/// is not there.
bool ReadClassesText(const std::string& key, std::string& text);

/// The CLSID a ProgID names (HKEY_CLASSES_ROOT "<progId>\CLSID"); REGDB_E_CLASSNOTREG when
/// it is not registered, E_INVALIDARG for a null text or result.
HRESULT CLSIDFromProgID(const char* progId, CLSID* clsid);

}  // namespace kelm::com
