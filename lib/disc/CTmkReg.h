// The few registry calls of the drive layer: a key opened (or made, volatile) for one
// lookup, its values read into the caller's buffers, and cursors over its sub-keys and
// values. The drive-address mapping reads the mounted devices and the Windows 9x device
// entries with it.
#pragma once

#include "platform/Registry.h"
#include "platform/WinTime.h"
#include "platform/WinTypes.h"

/// An open key: made by CreateReg, freed by CloseReg.
struct _REG_DATA {
    HKEY hRoot;
    HKEY hKey;
    const char* pszSubKey;  ///< the caller's name, not copied
};

struct _REGISTRY_KEY_INFO {
    char szClass[256];
    DWORD dwClassLength;
    DWORD dwSubKeys;
    DWORD dwMaxSubKeyLength;
    DWORD dwMaxClassLength;
    DWORD dwValues;
    DWORD dwMaxValueNameLength;
    DWORD dwMaxValueLength;
    DWORD dwSecurityDescriptor;
    FILETIME ftLastWriteTime;
};

struct _SUBKEY_INFO {
    char szName[256];
    DWORD dwNameLength;
    char szClass[256];
    DWORD dwClassLength;
    FILETIME ftLastWriteTime;
};

struct _VALUE_INFO {
    char szName[256];
    DWORD dwNameLength;
    DWORD dwType;
    BYTE byData[256];
    DWORD dwDataLength;
};

/// A cursor over the sub-keys (kind 0) or the values (kind 1) of an open key.
struct _REG_FIND {
    HKEY hRoot;
    HKEY hKey;
    const char* pszSubKey;
    DWORD dwIndex;
    int iKind;
};

/// Static functions; every one returns 1 (or a record) on success and 0 (or null) on
/// failure, and never writes past a buffer the caller sized: a value longer than it fails
/// with *size the bytes it needs. Any thread.
class CTmkReg {
public:
    /// Opens `subKey` below `root` with `access`, making it volatile when it is missing
    /// (a volatile key lives only while the process does); null when that fails.
    static _REG_DATA* CreateReg(HKEY root, const char* subKey, DWORD access);
    /// Closes the key and frees the record; null is ignored.
    static void CloseReg(_REG_DATA* reg);

    /// Text: *size the buffer's bytes on entry, the text's length on return. The text
    /// ends in a zero byte inside the buffer; one that leaves no room for it fails.
    static int ReadReg(_REG_DATA* reg, const char* name, char* text, DWORD* size);
    /// Bytes of any type: *size the buffer's bytes on entry, the value's on return.
    static int ReadReg(_REG_DATA* reg, const char* name, BYTE* data, DWORD* size);
    /// A value of exactly four bytes.
    static int ReadReg(_REG_DATA* reg, const char* name, DWORD* value);

    static int InfoReg(_REG_DATA* reg, _REGISTRY_KEY_INFO* info);

    static _REG_FIND* FindFirstKey(_REG_DATA* reg, _SUBKEY_INFO* info);
    /// 1 while there is a next sub-key; 0 at the end or for a value cursor.
    static int FindNextKey(_REG_FIND* find, _SUBKEY_INFO* info);
    static _REG_FIND* FindFirstValue(_REG_DATA* reg, _VALUE_INFO* info);
    /// 1 while there is a next value; 0 at the end or for a key cursor.
    static int FindNextValue(_REG_FIND* find, _VALUE_INFO* info);
    static void FindCloseKey(_REG_FIND* find);
    static void FindCloseValue(_REG_FIND* find);

private:
    static int KeyAt(_REG_FIND* find, _SUBKEY_INFO* info);
    static int ValueAt(_REG_FIND* find, _VALUE_INFO* info);
};
