/*
 * Reads and writes single values under one settings key of the current user. The key is opened and
 * closed within each call, so nothing is cached between calls. Reads give 0 on success, -2 when
 * the key cannot be opened and -1 for other failures, while writes pass on the registry's own
 * code. The DWORD pair goes through the general pair with a fixed little-endian byte order.
 */
#include "app/shell/Settings.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ByteCodec.h"

namespace {

/// Closes the key on every path out.
class OpenKey {
public:
    ~OpenKey()
    {
        if (m_key) RegCloseKey(m_key);
    }
    HKEY* Out() noexcept { return &m_key; }
    HKEY Get() const noexcept { return m_key; }

private:
    HKEY m_key = nullptr;
};

}  // namespace

LONG ReadUserRegValue(LPCSTR name, LPVOID buffer, DWORD size, DWORD expectedType) noexcept
{
    OpenKey key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, KELMREC_SETTINGS_KEY, 0, KEY_READ, key.Out()) != ERROR_SUCCESS) return -2;
    if (buffer == nullptr) return -1;

    // REG_NONE accepts a value of any type: the bytes are copied as stored, with no terminator
    // added, and the caller learns neither type nor length.
    if (expectedType == REG_NONE) {
        DWORD got = size;
        return RegQueryValueExA(key.Get(), name, nullptr, nullptr, static_cast<LPBYTE>(buffer), &got) == ERROR_SUCCESS
                   ? 0
                   : -1;
    }

    DWORD type = REG_NONE, stored = 0;
    // Asks for type and size only, so a value of the wrong type is refused before the caller's
    // buffer is touched.
    if (RegQueryValueExA(key.Get(), name, nullptr, &type, nullptr, &stored) != ERROR_SUCCESS) return -1;
    if (type != expectedType) return -1;
    if (expectedType == REG_DWORD) {
        if (size != 4 || stored != 4) return -1;
        DWORD got = 4;
        return RegQueryValueExA(key.Get(), name, nullptr, nullptr, static_cast<LPBYTE>(buffer), &got) == ERROR_SUCCESS
                   ? 0
                   : -1;
    }
    if (expectedType != REG_SZ) return -1;

    std::vector<BYTE> bytes(stored);
    DWORD got = stored;
    // A value that grew since the size query no longer fits and fails here.
    if (RegQueryValueExA(key.Get(), name, nullptr, nullptr, bytes.data(), &got) != ERROR_SUCCESS) return -1;
    // A registry string may be stored without its terminator, so the search is bounded by the
    // bytes received. Text after an embedded zero is dropped.
    const size_t textLength = std::find(bytes.begin(), bytes.begin() + got, BYTE{0}) - bytes.begin();
    // Text is never cut short: "abc" needs a buffer of at least 4 bytes, and a smaller one is left
    // unchanged.
    if (textLength + 1 > size) return -1;
    auto* out = static_cast<BYTE*>(buffer);
    std::memcpy(out, bytes.data(), textLength);
    // Clears the whole rest of the buffer, which also writes the terminator.
    std::memset(out + textLength, 0, size - textLength);
    return 0;
}

LONG WriteUserRegValue(LPCSTR name, const void* data, DWORD size, DWORD type) noexcept
{
    OpenKey key;
    // Creates the key when it does not exist yet, so a first write needs no setup.
    const LONG created = RegCreateKeyExA(HKEY_CURRENT_USER, KELMREC_SETTINGS_KEY, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         KEY_ALL_ACCESS, nullptr, key.Out(), nullptr);
    if (created != ERROR_SUCCESS) return created;
    return RegSetValueExA(key.Get(), name, 0, type, static_cast<const BYTE*>(data), size);
}

DWORD ReadUserRegDword(LPCSTR name, DWORD fallback) noexcept
{
    BYTE bytes[4] = {};
    // The fallback also covers a value of another type or one not exactly 4 bytes long.
    if (ReadUserRegValue(name, bytes, sizeof bytes, REG_DWORD) != 0) return fallback;
    return kelm::platform::LoadLe32(bytes);
}

LONG WriteUserRegDword(LPCSTR name, DWORD value) noexcept
{
    BYTE bytes[4];
    kelm::platform::StoreLe32(bytes, value);
    return WriteUserRegValue(name, bytes, sizeof bytes, REG_DWORD);
}
