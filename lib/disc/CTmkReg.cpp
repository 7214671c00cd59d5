/*
 * Wraps the Win32 registry functions so that callers see success or failure but not the error
 * code. A record from CreateReg owns the open key, and the reads, InfoReg and the cursors all work
 * on that key. A cursor borrows the handle and holds an index: the FindFirst functions read entry
 * 0, the FindNext functions advance and read again. The key has to stay open until its cursors are
 * finished with.
 */
#include "lib/disc/CTmkReg.h"

#include <cstring>
#include <new>
#include <vector>

#include "platform/ByteCodec.h"

_REG_DATA* CTmkReg::CreateReg(HKEY root, const char* subKey, DWORD access)
{
    HKEY key = nullptr;
    if (RegCreateKeyExA(root, subKey, 0, nullptr, REG_OPTION_VOLATILE, access, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return nullptr;
    auto* reg = new (std::nothrow) _REG_DATA{root, key, subKey};
    // Without a record the key could not be closed later, so it is closed here.
    if (!reg) RegCloseKey(key);
    return reg;
}

void CTmkReg::CloseReg(_REG_DATA* reg)
{
    if (!reg) return;
    RegCloseKey(reg->hKey);
    delete reg;
}

int CTmkReg::ReadReg(_REG_DATA* reg, const char* name, char* text, DWORD* size)
{
    if (!reg || !text || !size || *size == 0) return 0;
    const DWORD room = *size;
    DWORD length = room;
    LONG status = RegQueryValueExA(reg->hKey, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &length);
    if (status == ERROR_MORE_DATA) {
        // The value may have changed between the two calls: ask once more with the same room.
        length = room;
        status = RegQueryValueExA(reg->hKey, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &length);
    }
    if (status == ERROR_MORE_DATA) {
        // Tell the room the text needs: its bytes, and one more unless they end in zero.
        std::vector<BYTE> whole(length);
        DWORD wholeLength = length;
        // This read is made to see the last byte. With 4 bytes of room, a stored "abcd" plus its
        // zero makes *size 5, and "abcde" without one makes it 6.
        if (RegQueryValueExA(reg->hKey, name, nullptr, nullptr, whole.data(), &wholeLength) == ERROR_SUCCESS)
            *size = wholeLength + (wholeLength && whole[wholeLength - 1] == 0 ? 0 : 1);
        return 0;
    }
    if (status != ERROR_SUCCESS) return 0;
    // Stored text may or may not carry its zero byte; the caller always gets one.
    const DWORD textLength = static_cast<DWORD>(strnlen(text, length));
    // The data fitted but left no place for a zero byte: four unterminated bytes in a buffer of 4
    // fail and ask for 5.
    if (textLength == room) {
        *size = room + 1;
        return 0;
    }
    text[textLength] = 0;
    *size = textLength;
    return 1;
}

int CTmkReg::ReadReg(_REG_DATA* reg, const char* name, BYTE* data, DWORD* size)
{
    if (!reg || !data || !size) return 0;
    // For a value longer than the buffer, RegQueryValueExA itself puts the needed byte count into
    // *size.
    return RegQueryValueExA(reg->hKey, name, nullptr, nullptr, data, size) == ERROR_SUCCESS;
}

int CTmkReg::ReadReg(_REG_DATA* reg, const char* name, DWORD* value)
{
    if (!reg || !value) return 0;
    BYTE bytes[4];
    DWORD size = sizeof bytes;
    // A longer value already fails the query for lack of room; the size test turns away shorter
    // ones. The bytes 78 56 34 12 load as 0x12345678.
    if (RegQueryValueExA(reg->hKey, name, nullptr, nullptr, bytes, &size) != ERROR_SUCCESS || size != 4) return 0;
    *value = kelm::platform::LoadLe32(bytes);
    return 1;
}

int CTmkReg::InfoReg(_REG_DATA* reg, _REGISTRY_KEY_INFO* info)
{
    if (!reg || !info) return 0;
    std::memset(info, 0, sizeof *info);
    info->dwClassLength = sizeof info->szClass;
    return RegQueryInfoKeyA(reg->hKey, info->szClass, &info->dwClassLength, nullptr, &info->dwSubKeys,
                            &info->dwMaxSubKeyLength, &info->dwMaxClassLength, &info->dwValues,
                            &info->dwMaxValueNameLength, &info->dwMaxValueLength, &info->dwSecurityDescriptor,
                            &info->ftLastWriteTime) == ERROR_SUCCESS;
}

int CTmkReg::KeyAt(_REG_FIND* find, _SUBKEY_INFO* info)
{
    std::memset(info, 0, sizeof *info);
    // The lengths are room on entry and result on return, so they are set anew for each entry;
    // otherwise the previous name's length would limit the next.
    info->dwNameLength = sizeof info->szName;
    info->dwClassLength = sizeof info->szClass;
    return RegEnumKeyExA(find->hKey, find->dwIndex, info->szName, &info->dwNameLength, nullptr, info->szClass,
                         &info->dwClassLength, &info->ftLastWriteTime) == ERROR_SUCCESS;
}

int CTmkReg::ValueAt(_REG_FIND* find, _VALUE_INFO* info)
{
    std::memset(info, 0, sizeof *info);
    info->dwNameLength = sizeof info->szName;
    info->dwDataLength = sizeof info->byData;
    return RegEnumValueA(find->hKey, find->dwIndex, info->szName, &info->dwNameLength, nullptr, &info->dwType,
                         info->byData, &info->dwDataLength) == ERROR_SUCCESS;
}

_REG_FIND* CTmkReg::FindFirstKey(_REG_DATA* reg, _SUBKEY_INFO* info)
{
    if (!reg || !info) return nullptr;
    auto* find = new (std::nothrow) _REG_FIND{reg->hRoot, reg->hKey, reg->pszSubKey, 0, 0};
    if (find && !KeyAt(find, info)) {
        delete find;
        return nullptr;
    }
    return find;
}

int CTmkReg::FindNextKey(_REG_FIND* find, _SUBKEY_INFO* info)
{
    if (!find || !info || find->iKind != 0) return 0;
    ++find->dwIndex;
    return KeyAt(find, info);
}

_REG_FIND* CTmkReg::FindFirstValue(_REG_DATA* reg, _VALUE_INFO* info)
{
    if (!reg || !info) return nullptr;
    auto* find = new (std::nothrow) _REG_FIND{reg->hRoot, reg->hKey, reg->pszSubKey, 0, 1};
    if (find && !ValueAt(find, info)) {
        delete find;
        return nullptr;
    }
    return find;
}

int CTmkReg::FindNextValue(_REG_FIND* find, _VALUE_INFO* info)
{
    if (!find || !info || find->iKind != 1) return 0;
    ++find->dwIndex;
    return ValueAt(find, info);
}

// Frees the cursor alone; the key stays open until CloseReg.
void CTmkReg::FindCloseKey(_REG_FIND* find) { delete find; }

void CTmkReg::FindCloseValue(_REG_FIND* find) { delete find; }
