/*
 * Keeps settings as values under one registry key, backed by an in-memory table for values that
 * could not be saved. A read tries the registry first and turns to the table only when that fails;
 * both sources pass through the same type and size checks. A successful write removes the held
 * entry, so an outdated one cannot resurface later. The typed helpers convert bytes or text on top
 * of these two calls. The table's mutex covers the table alone, not the registry calls.
 */
#include "app/shellbase/Settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ByteCodec.h"
#include "platform/CodePage.h"

namespace {

/// Closes the key on every path out.
class OpenKey {
public:
    ~OpenKey()
    {
        if (m_key) RegCloseKey(m_key);
    }
    // Lends the slot for an open call to fill; use it once per object, since a second open would
    // overwrite the first handle without closing it.
    HKEY* Out() noexcept { return &m_key; }
    HKEY Get() const noexcept { return m_key; }

private:
    HKEY m_key = nullptr;
};

}  // namespace

namespace {

/// Values the store could not keep, held for this run (HoldUserRegValue).
struct HeldValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> bytes;
};

struct HeldValues {
    std::mutex lock;
    std::map<std::string, HeldValue> byName;  // names in ASCII lower case, as the registry compares them
};

HeldValues& Held()
{
    static HeldValues held;
    return held;
}

// Folds A-Z only, so "NoiseLevel" and "NOISELEVEL" share the key "noiselevel" while other bytes
// stay as they are; null becomes the empty name.
std::string NameKey(LPCSTR name)
{
    std::string key = name ? name : "";
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

/// Gives a value of `type` with these bytes to the reader by the rules of ReadUserRegValue.
LONG Deliver(DWORD type, const std::vector<BYTE>& bytes, LPVOID buffer, DWORD size, DWORD expectedType)
{
    auto* out = static_cast<BYTE*>(buffer);
    if (expectedType == REG_NONE) {
        if (bytes.size() > size) return -1;
        std::copy(bytes.begin(), bytes.end(), out);
        return 0;
    }
    if (type != expectedType) return -1;
    if (expectedType == REG_DWORD) {
        if (size != 4 || bytes.size() != 4) return -1;
        std::copy(bytes.begin(), bytes.end(), out);
        return 0;
    }
    if (expectedType != REG_SZ) return -1;
    // Without a zero byte the search stops at the end, so the whole value counts as text. "-31.0"
    // gives length 5, needs a buffer of at least 6, and in one of 64 leaves 59 bytes to zero.
    const size_t textLength = std::find(bytes.begin(), bytes.end(), BYTE{0}) - bytes.begin();
    if (textLength + 1 > size) return -1;
    std::memcpy(out, bytes.data(), textLength);
    std::memset(out + textLength, 0, size - textLength);
    return 0;
}

LONG ReadStored(LPCSTR name, LPVOID buffer, DWORD size, DWORD expectedType)
{
    OpenKey key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, KELMREC_SETTINGS_KEY, 0, KEY_READ, key.Out()) != ERROR_SUCCESS) return -2;
    DWORD type = REG_NONE, stored = 0;
    // The first query learns type and size, the second fetches the data. A value that grew in
    // between fails the second query and reads as -1; one that shrank is trimmed to the size
    // really delivered.
    if (RegQueryValueExA(key.Get(), name, nullptr, &type, nullptr, &stored) != ERROR_SUCCESS) return -1;
    std::vector<BYTE> bytes(stored);
    DWORD got = stored;
    if (RegQueryValueExA(key.Get(), name, nullptr, nullptr, bytes.data(), &got) != ERROR_SUCCESS) return -1;
    bytes.resize(got);
    return Deliver(type, bytes, buffer, size, expectedType);
}

}  // namespace

LONG ReadUserRegValue(LPCSTR name, LPVOID buffer, DWORD size, DWORD expectedType) noexcept
{
    if (buffer == nullptr) {
        OpenKey key;
        // With no buffer nothing is read: the answer only tells a key that cannot be opened (-2)
        // from one that can (-1).
        return RegOpenKeyExA(HKEY_CURRENT_USER, KELMREC_SETTINGS_KEY, 0, KEY_READ, key.Out()) != ERROR_SUCCESS ? -2 : -1;
    }
    const LONG stored = ReadStored(name, buffer, size, expectedType);
    if (stored == 0) return 0;
    HeldValues& held = Held();
    std::lock_guard<std::mutex> guard(held.lock);
    const auto found = held.byName.find(NameKey(name));
    // With nothing held, the caller gets the registry's own error, which keeps -2 and -1 apart.
    if (found == held.byName.end()) return stored;
    return Deliver(found->second.type, found->second.bytes, buffer, size, expectedType);
}

LONG WriteUserRegValue(LPCSTR name, const void* data, DWORD size, DWORD type) noexcept
{
    OpenKey key;
    const LONG created = RegCreateKeyExA(HKEY_CURRENT_USER, KELMREC_SETTINGS_KEY, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         KEY_ALL_ACCESS, nullptr, key.Out(), nullptr);
    if (created != ERROR_SUCCESS) return created;
    const LONG saved = RegSetValueExA(key.Get(), name, 0, type, static_cast<const BYTE*>(data), size);
    if (saved == ERROR_SUCCESS) {
        HeldValues& held = Held();
        std::lock_guard<std::mutex> guard(held.lock);
        held.byName.erase(NameKey(name));
    }
    return saved;
}

void HoldUserRegValue(LPCSTR name, const void* data, DWORD size, DWORD type)
{
    if (!name || (!data && size)) return;
    const auto* bytes = static_cast<const BYTE*>(data);
    HeldValues& held = Held();
    std::lock_guard<std::mutex> guard(held.lock);
    held.byName[NameKey(name)] = HeldValue{type, std::vector<BYTE>(bytes, bytes + size)};
}

void ForgetHeldUserRegValues()
{
    HeldValues& held = Held();
    std::lock_guard<std::mutex> guard(held.lock);
    held.byName.clear();
}

DWORD ReadUserRegDword(LPCSTR name, DWORD fallback) noexcept
{
    BYTE bytes[4] = {};
    if (ReadUserRegValue(name, bytes, sizeof bytes, REG_DWORD) != 0) return fallback;
    return kelm::platform::LoadLe32(bytes);
}

LONG WriteUserRegDword(LPCSTR name, DWORD value) noexcept
{
    BYTE bytes[4];
    // Fixes the byte order explicitly: 400 is stored as 90 01 00 00.
    kelm::platform::StoreLe32(bytes, value);
    return WriteUserRegValue(name, bytes, sizeof bytes, REG_DWORD);
}

double ReadUserRegReal(LPCSTR name, double fallback) noexcept
{
    char text[64] = {};
    if (ReadUserRegValue(name, text, sizeof text, REG_SZ) != 0) return fallback;
    const char* end = text + std::strlen(text);
    double value = 0;
    const auto [stop, error] = std::from_chars(text, end, value, std::chars_format::fixed);
    // The whole text must be consumed: "1e3" stops at the "e" in fixed format and yields the
    // fallback, as do "12 dB" and an empty text. "inf" and "nan" do parse, hence the finiteness
    // test.
    if (error != std::errc() || stop != end || stop == text || !std::isfinite(value)) return fallback;
    return value;
}

std::string RealSettingText(double value)
{
    // The largest double has 309 digits before the point; sign, point and one decimal bring it to
    // 312 characters.
    char text[400];  // room for any double in fixed form
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
    return error == std::errc() ? std::string(text, end) : std::string();
}

LONG RememberDefaultFolder(LPCSTR projectPath) noexcept
{
    try {
        const std::string folder(kelm::platform::FolderOfPath(projectPath ? projectPath : ""));
        // Every save of the settings reaches the disk; the same folder again is no change.
        char stored[MAX_PATH + 1] = {};
        if (ReadUserRegValue(kelm::shell::reg::kDefaultFolder, stored, sizeof stored, REG_SZ) == 0 && folder == stored)
            return 0;
        // The size counts the terminator, as REG_SZ data should.
        return WriteUserRegValue(kelm::shell::reg::kDefaultFolder, folder.c_str(), static_cast<DWORD>(folder.size() + 1),
                                 REG_SZ);
    } catch (...) {
        // Building the string can throw, and an exception leaving a noexcept function would end
        // the program.
        return ERROR_OUTOFMEMORY;
    }
}
