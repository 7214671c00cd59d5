/*
 * Registers COM classes in the registry, looks them up and removes them. The class writers send
 * each key and text through a RegistryWrite, which records the topmost key it had to create for a
 * path; they stop at the first failure and leave it to the caller to run Undo. Undo and
 * RemoveControlClass both delete through DeleteKeyTree. Lookup and removal work on
 * HKEY_CLASSES_ROOT, whatever root a writer was given.
 */
#include "platform/com/Registration.h"

#include <cstdio>

namespace kelm::com {

namespace {

std::string ClassKeyOf(REFCLSID clsid) { return "CLSID\\" + GuidToString(clsid); }

bool KeyExists(HKEY root, const std::string& key)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
    RegCloseKey(opened);
    return true;
}

}  // namespace

// Recurses because RegDeleteKeyA refuses a key that still has subkeys. A missing key comes back as
// ERROR_FILE_NOT_FOUND, which RemoveControlClass relies on.
LONG DeleteKeyTree(HKEY parent, const std::string& name)
{
    HKEY key = nullptr;
    LONG result = RegOpenKeyExA(parent, name.c_str(), 0, KEY_ALL_ACCESS, &key);
    if (result != ERROR_SUCCESS) return result;
    for (;;) {
        // A registry key name has at most 255 characters, so 256 leaves room for the NUL.
        char child[256];
        DWORD length = sizeof child;
        // The index stays 0 because each pass deletes the child it found and the next one moves
        // into its place; counting up would skip children.
        if (RegEnumKeyExA(key, 0, child, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        result = DeleteKeyTree(key, child);
        if (result != ERROR_SUCCESS) break;
    }
    RegCloseKey(key);
    return result == ERROR_SUCCESS ? RegDeleteKeyA(parent, name.c_str()) : result;
}

bool RegistryWrite::MakeKey(const std::string& key)
{
    // The first missing key of the path is what this write makes (with all below it).
    std::string first;
    // With "CLSID\{x}\ProgID" the prefixes tried are "CLSID", "CLSID\{x}" and the whole path. If
    // only "CLSID" exists, "CLSID\{x}" is recorded, and deleting it later takes ProgID along. This
    // has to run before RegCreateKeyExA, which makes all the missing parents at once.
    for (size_t at = 0; at <= key.size(); ++at) {
        if (at != key.size() && key[at] != '\\') continue;
        const std::string prefix = key.substr(0, at);
        if (!KeyExists(m_root, prefix)) {
            first = prefix;
            break;
        }
    }
    HKEY made = nullptr;
    if (RegCreateKeyExA(m_root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr) != ERROR_SUCCESS)
        return false;
    RegCloseKey(made);
    // Nothing is recorded when the whole path was already there, so Undo leaves such a key alone.
    if (!first.empty()) m_made.push_back(first);
    return true;
}

bool RegistryWrite::SetText(const std::string& key, const char* name, const std::string& text)
{
    if (!MakeKey(key)) return false;
    HKEY opened = nullptr;
    if (RegOpenKeyExA(m_root, key.c_str(), 0, KEY_ALL_ACCESS, &opened) != ERROR_SUCCESS) return false;
    const LONG result = RegSetValueExA(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                       static_cast<DWORD>(text.size() + 1));
    RegCloseKey(opened);
    return result == ERROR_SUCCESS;
}

void RegistryWrite::Undo()
{
    for (auto it = m_made.rbegin(); it != m_made.rend(); ++it) DeleteKeyTree(m_root, *it);
    m_made.clear();
}

bool WriteControlClass(RegistryWrite& write, const ControlClass& control)
{
    const std::string key = ClassKeyOf(control.clsid);
    char version[16];
    // Two WORDs give at most "65535.65535", 11 characters and a NUL, so 16 bytes are enough.
    std::snprintf(version, sizeof version, "%u.%u", unsigned{control.major}, unsigned{control.minor});
    return write.SetText(key, nullptr, control.typeName) &&
           write.SetText(key + "\\InprocServer32", nullptr, control.modulePath) &&
           write.SetText(key + "\\InprocServer32", "ThreadingModel", "Apartment") &&
           write.SetText(key + "\\ProgID", nullptr, control.progId) &&
           write.SetText(key + "\\ToolboxBitmap32", nullptr,
                         control.modulePath + ", " + std::to_string(control.toolboxBitmap)) &&
           write.SetText(key + "\\MiscStatus", nullptr, "0") &&
           write.SetText(key + "\\MiscStatus\\1", nullptr, std::to_string(control.miscStatus)) &&
           write.SetText(key + "\\TypeLib", nullptr, GuidToString(control.libid)) &&
           write.SetText(key + "\\Version", nullptr, version) && write.MakeKey(key + "\\Control") &&
           write.SetText(control.progId, nullptr, control.typeName) &&
           write.SetText(control.progId + "\\CLSID", nullptr, GuidToString(control.clsid));
}

bool WritePropertyPageClass(RegistryWrite& write, REFCLSID clsid, const std::string& typeName,
                            const std::string& modulePath)
{
    const std::string key = ClassKeyOf(clsid);
    return write.SetText(key, nullptr, typeName) && write.SetText(key + "\\InprocServer32", nullptr, modulePath) &&
           write.SetText(key + "\\InprocServer32", "ThreadingModel", "Apartment");
}

bool RemoveControlClass(REFCLSID clsid, const std::string& progId)
{
    bool removed = true;
    for (const std::string& key : {ClassKeyOf(clsid), progId}) {
        const LONG result = DeleteKeyTree(HKEY_CLASSES_ROOT, key);
        // The result is taken before the test, so the ProgID key is still deleted after the CLSID
        // key has failed.
        removed = removed && (result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND);
    }
    return removed;
}

HRESULT CLSIDFromProgID(const char* progId, CLSID* clsid)
{
    if (!progId || !*progId || !clsid) return E_INVALIDARG;
    std::string text;
    if (!ReadClassesText(std::string(progId) + "\\CLSID", text)) return REGDB_E_CLASSNOTREG;
    return ParseGuid(text, clsid) ? S_OK : REGDB_E_CLASSNOTREG;
}

bool ReadClassesText(const std::string& key, std::string& text)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
    char buffer[4096] = {};
    // One zeroed byte is held back because a stored REG_SZ may lack its NUL. Data over 4095 bytes
    // makes the query fail, and `text` then keeps its old value.
    DWORD size = sizeof buffer - 1;
    DWORD type = 0;
    const LONG result = RegQueryValueExA(opened, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(opened);
    if (result != ERROR_SUCCESS || type != REG_SZ) return false;
    text.assign(buffer);
    return true;
}

}  // namespace kelm::com
