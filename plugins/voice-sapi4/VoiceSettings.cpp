// The voice settings over the registry: load, save and choose a voice, the skip list and
// the first-use copy of the default user's settings.
#include "plugins/voice-sapi4/VoiceSettings.h"

#include <string>

#include "platform/ByteCodec.h"
#include "platform/Locale.h"
#include "platform/Registry.h"
#include "platform/Trace.h"

namespace {

constexpr kelm::platform::TraceTag kTrace("Voice settings");

// A stored mode id is 38 characters and its NUL; anything longer is not one.
constexpr DWORD kModeIdBytes = 40;

constexpr char kModeIdValue[] = "ModeID";
constexpr char kPitchValue[] = "Pitch";
constexpr char kSpeedValue[] = "Speed";
constexpr char kVolumeValue[] = "Volume";

// An open key that closes itself; null when the open failed.
class Key {
public:
    Key() = default;
    ~Key()
    {
        if (m_key) RegCloseKey(m_key);
    }
    // A copy would hold the same handle, and both destructors would then close it, so a Key stays
    // with the scope that declared it.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    // Hands the raw slot to a registry call to fill. It doesn't close a handle already held, so it
    // must be called on a Key that is still empty; reusing an open one would lose its handle.
    HKEY* Out() { return &m_key; }
    HKEY Get() const { return m_key; }
    explicit operator bool() const { return m_key != nullptr; }

private:
    HKEY m_key = nullptr;
};

// Joins with one backslash: "Guidance" becomes Software\Qvx\Guidance. `subKey` must not be null,
// which is why LoadMode turns a null away before it gets here.
std::string SettingsPath(const char* subKey) { return std::string(kVoiceSettingsKey) + "\\" + subKey; }

bool OpenForReading(const char* subKey, Key* key)
{
    return RegOpenKeyExA(HKEY_CURRENT_USER, SettingsPath(subKey).c_str(), 0, KEY_READ, key->Out()) == ERROR_SUCCESS;
}

// A REG_DWORD value; false when absent or of another type or size.
bool ReadDword(HKEY key, const char* name, DWORD* value)
{
    DWORD type = 0;
    BYTE data[4];
    DWORD size = sizeof(data);
    // The registry fails with ERROR_MORE_DATA when the value is longer than the four bytes, so a
    // long value of any type leaves by this line.
    if (RegQueryValueExA(key, name, nullptr, &type, data, &size) != ERROR_SUCCESS) return false;
    // A shorter value passes the query, so type and size are checked as well. `*value` is written
    // after all the checks, and ReadSkipList relies on a failed read leaving its preset in place.
    if (type != REG_DWORD || size != sizeof(data)) return false;
    *value = kelm::platform::LoadLe32(data);
    return true;
}

// "ModeID" of an open key; false when absent or not a mode id (design note 2).
bool ReadModeId(HKEY key, GUID* id)
{
    DWORD type = 0;
    char text[kModeIdBytes];
    DWORD size = sizeof(text);
    // A value longer than the 40-byte buffer fails the query itself, so `size` below is never more
    // than the buffer holds.
    if (RegQueryValueExA(key, kModeIdValue, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return false;
    std::string_view stored(text, size);
    // REG_SZ data may be stored with or without its NUL. One is dropped if present, so 39 stored
    // bytes give the 38 characters ParseModeId wants; a second NUL would stay in the text and be
    // refused there.
    if (!stored.empty() && stored.back() == '\0') stored.remove_suffix(1);
    return ParseModeId(stored, id);
}

// `subKey` serves the trace alone; `key` must already be open for writing. The failure isn't
// reported back, so SaveMode goes on with its next value.
void WriteValue(HKEY key, const char* subKey, const char* name, DWORD type, const BYTE* data, DWORD size)
{
    const LONG result = RegSetValueExA(key, name, 0, type, data, size);
    if (result != ERROR_SUCCESS) kTrace("%s: \"%s\" not saved (%d)", subKey, name, static_cast<int>(result));
}

void WriteDword(HKEY key, const char* subKey, const char* name, DWORD value)
{
    BYTE data[4];
    // Stored low byte first, the layout of a REG_DWORD and the one ReadDword loads again.
    kelm::platform::StoreLe32(data, value);
    WriteValue(key, subKey, name, REG_DWORD, data, sizeof(data));
}

// The value 0 to 15 of a hex digit in either case, or -1, which no digit can give, for any other
// character.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Opens the first offered mode that `wanted` accepts; null when none opens.
template <class Wanted>
std::unique_ptr<CTTSMode> OpenFirstMode(const std::vector<TTSMODEINFO>& records, Wanted wanted)
{
    for (const TTSMODEINFO& record : records) {
        // A hidden mode keeps its position in the list as a cleared record, so an empty name means
        // there is nothing to offer here.
        if (record.szModeName[0] == 0 || !wanted(record)) continue;
        // A mode that doesn't open is passed over and the search goes on, so one broken voice
        // doesn't leave the user without speech.
        if (std::unique_ptr<CTTSMode> mode = CTTSMode::CreateMode(record.gModeID, nullptr)) return mode;
    }
    return nullptr;
}

// Copies every value and, recursively, every sub-key of `from` into `to`, each whole: the
// buffers are sized by what the key reports. A value or key that fails is traced and the
// copy goes on with the next.
void CopyTree(HKEY from, HKEY to, const std::string& path)
{
    DWORD subKeys = 0, longestKeyName = 0, values = 0, longestValueName = 0, longestData = 0;
    if (RegQueryInfoKeyA(from, nullptr, nullptr, nullptr, &subKeys, &longestKeyName, nullptr, &values, &longestValueName,
                         &longestData, nullptr, nullptr) != ERROR_SUCCESS) {
        kTrace("%s: cannot be read", path.c_str());
        return;
    }
    // The reported lengths leave out the terminating NUL, hence one more. It also keeps both
    // buffers from being empty when the key has no values.
    std::string name(longestValueName + 1, '\0');
    std::string data(longestData + 1, '\0');
    for (DWORD index = 0; index < values; ++index) {
        // Both sizes are in-out: the call replaces them with the lengths it found. Without a reset
        // on each pass, a short value would shrink the room for the next, longer one.
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD size = static_cast<DWORD>(data.size());
        DWORD type = 0;
        const LONG read = RegEnumValueA(from, index, name.data(), &nameLength, nullptr, &type,
                                        reinterpret_cast<BYTE*>(data.data()), &size);
        if (read == ERROR_NO_MORE_ITEMS) break;
        if (read != ERROR_SUCCESS) {
            kTrace("%s: value %u cannot be read (%d)", path.c_str(), static_cast<unsigned>(index), static_cast<int>(read));
            continue;
        }
        // The name is passed up to the NUL the enumeration wrote, since the buffer may still hold
        // the tail of a longer name. The data goes with its exact size and type, so binary values
        // survive too.
        const LONG written = RegSetValueExA(to, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()), size);
        if (written != ERROR_SUCCESS)
            kTrace("%s: \"%s\" not copied (%d)", path.c_str(), name.c_str(), static_cast<int>(written));
    }

    std::string keyName(longestKeyName + 1, '\0');
    for (DWORD index = 0; index < subKeys; ++index) {
        DWORD nameLength = static_cast<DWORD>(keyName.size());
        if (RegEnumKeyExA(from, index, keyName.data(), &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        // Cut to the returned length, because the buffer is as long as the longest sub-key name.
        const std::string child(keyName.data(), nameLength);
        // Declared inside the loop so that both are empty for Out and are closed before the next
        // sub-key; the open handles grow with the depth of the tree, not with its width.
        Key source, target;
        if (RegOpenKeyExA(from, child.c_str(), 0, KEY_READ, source.Out()) != ERROR_SUCCESS ||
            RegCreateKeyExA(to, child.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, target.Out(),
                            nullptr) != ERROR_SUCCESS) {
            kTrace("%s\\%s: not copied", path.c_str(), child.c_str());
            continue;
        }
        // The grown path is there for the traces; the recursion itself works on the two open keys.
        CopyTree(source.Get(), target.Get(), path + "\\" + child);
    }
}

}  // namespace

bool ParseModeId(std::string_view text, GUID* id)
{
    // Field widths of "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": eleven numbers, each read
    // into a 32-bit value with a digit count that keeps it in its field's range.
    static constexpr struct { int digits; char after; } kFields[11] = {
        {8, '-'}, {4, '-'}, {4, '-'}, {2, 0}, {2, '-'}, {2, 0}, {2, 0}, {2, 0}, {2, 0}, {2, 0}, {2, '}'}};
    // This check makes the unchecked indexing below possible: the opening brace, 32 digits, four
    // hyphens and the closing brace are 38 characters, exactly what the table consumes.
    if (text.size() != 38 || text[0] != '{') return false;
    uint32_t values[11] = {};
    size_t at = 1;
    for (int field = 0; field < 11; ++field) {
        for (int digit = 0; digit < kFields[field].digits; ++digit) {
            const int value = HexDigit(text[at++]);
            if (value < 0) return false;
            // Each digit moves the earlier ones up four bits: "4F08" goes through 0x4, 0x4F and
            // 0x4F0 to 0x4F08.
            values[field] = values[field] << 4 | static_cast<uint32_t>(value);
        }
        // A zero in the table means the next field follows without a separator, so no character is
        // consumed.
        if (kFields[field].after && text[at++] != kFields[field].after) return false;
    }
    if (at != text.size()) return false;
    // `id` is first touched here, after the whole text has passed, so a refused text leaves the
    // caller's GUID as it was.
    id->Data1 = values[0];
    id->Data2 = static_cast<WORD>(values[1]);
    id->Data3 = static_cast<WORD>(values[2]);
    // Entries 3 to 10 are the eight single bytes: the group "9D22" was read as 0x9D and 0x22 and
    // fills Data4[0] and Data4[1].
    for (int i = 0; i < 8; ++i) id->Data4[i] = static_cast<BYTE>(values[3 + i]);
    return true;
}

std::string FormatModeId(REFGUID id) { return kelm::com::GuidToString(id); }

// Full volume 0xFFFF is 65535 / 655 = 100. The right channel in the high half is dropped, so a
// volume with unequal channels comes back with the left level on both.
DWORD VolumeToPercent(DWORD volume) { return (volume & 0xFFFF) / 655; }

DWORD VolumeFromPercent(DWORD percent)
{
    // Capped before multiplying, so the product stays at or below 6,553,500 and fits a DWORD. 50
    // gives 32767, and VolumeToPercent turns that back into 50; whole percents up to 100 survive
    // the round trip.
    const DWORD level = (percent > 100 ? 100 : percent) * 0xFFFF / 100;
    return level | level << 16;
}

bool ReadSavedModeId(const char* subKey, GUID* id)
{
    Key key;
    return OpenForReading(subKey, &key) && ReadModeId(key.Get(), id);
}

std::unique_ptr<CTTSMode> LoadMode(const char* subKey)
{
    // DefaultMode calls back into this function, but with fixed non-null names, so the two can't
    // recurse endlessly.
    if (!subKey) return DefaultMode();
    Key key;
    if (!OpenForReading(subKey, &key)) return nullptr;
    GUID id;
    if (!ReadModeId(key.Get(), &id)) return nullptr;
    std::unique_ptr<CTTSMode> mode = CTTSMode::CreateMode(id, nullptr);
    // This failure is traced, unlike an absent id, because a voice was chosen and can't be had; an
    // absent id is the normal state before the first save.
    if (!mode) {
        kTrace("%s: the saved voice %s does not open", subKey, FormatModeId(id).c_str());
        return nullptr;
    }
    DWORD value = 0;
    // `value` is shared by the three reads. The && keeps a failed read from applying what the
    // previous one left in it.
    if (ReadDword(key.Get(), kPitchValue, &value) && value != 0) mode->PitchSet(static_cast<WORD>(value));
    if (ReadDword(key.Get(), kSpeedValue, &value) && value != 0) mode->SpeedSet(value);
    if (ReadDword(key.Get(), kVolumeValue, &value) && value != 0) mode->VolumeSet(VolumeFromPercent(value));
    return mode;
}

void SaveMode(const char* subKey, const CTTSMode& mode)
{
    TTSMODEINFO info{};
    // Asked before any key is created, so a voice without a mode leaves the store untouched.
    if (FAILED(mode.ModeGet(&info))) {
        kTrace("%s: the voice has no mode to save", subKey);
        return;
    }
    Key key;
    // Creates the missing keys along the path, or opens the one that is there, so a first save and
    // a later one take the same way.
    const LONG created = RegCreateKeyExA(HKEY_CURRENT_USER, SettingsPath(subKey).c_str(), 0, nullptr,
                                         REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, key.Out(), nullptr);
    if (created != ERROR_SUCCESS) {
        kTrace("%s: cannot be created (%d)", subKey, static_cast<int>(created));
        return;
    }
    const std::string id = FormatModeId(info.gModeID);
    // The size of a REG_SZ counts its NUL: 38 characters are written as 39 bytes.
    WriteValue(key.Get(), subKey, kModeIdValue, REG_SZ, reinterpret_cast<const BYTE*>(id.c_str()),
               static_cast<DWORD>(id.size() + 1));
    WORD pitch = 0;
    DWORD speed = 0, volume = 0;
    // A property the voice can't report is not written, and a value stored earlier under that name
    // stays.
    if (SUCCEEDED(mode.PitchGet(&pitch))) WriteDword(key.Get(), subKey, kPitchValue, pitch);
    if (SUCCEEDED(mode.SpeedGet(&speed))) WriteDword(key.Get(), subKey, kSpeedValue, speed);
    if (SUCCEEDED(mode.VolumeGet(&volume))) WriteDword(key.Get(), subKey, kVolumeValue, VolumeToPercent(volume));
}

std::unique_ptr<CTTSMode> DefaultMode()
{
    if (std::unique_ptr<CTTSMode> mode = LoadMode(kGuidanceSubKey)) return mode;
    if (std::unique_ptr<CTTSMode> mode = LoadMode(kDefaultSubKey)) return mode;
    std::vector<TTSMODEINFO> records;
    CTTSMode::EnumModes(&records);
    // Compared without the sublanguage, so a British voice (0x0809) suits a user set to US English
    // (0x0409): both have primary language 0x09.
    const WORD language = PRIMARYLANGID(GetUserDefaultLangID());
    const auto ownLanguage = [&](const TTSMODEINFO& record) {
        return PRIMARYLANGID(record.language.LanguageID) == language;
    };
    if (std::unique_ptr<CTTSMode> mode = OpenFirstMode(records, ownLanguage)) return mode;
    // The second pass leaves out the user's own language, whose modes have just failed to open, so
    // no mode is tried twice.
    std::unique_ptr<CTTSMode> mode = OpenFirstMode(records, [&](const TTSMODEINFO& record) { return !ownLanguage(record); });
    if (!mode) kTrace("no voice opens");
    return mode;
}

std::vector<GUID> ReadSkipList()
{
    std::vector<GUID> skipped;
    Key key;
    if (!OpenForReading(kSkipSubKey, &key)) return skipped;
    DWORD values = 0, longestName = 0;
    if (RegQueryInfoKeyA(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, &longestName, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS)
        return skipped;
    // Room for the longest name and its NUL; `name` is reused for each value, and so `nameLength`
    // is set afresh in the loop.
    std::string name(longestName + 1, '\0');
    for (DWORD index = 0; index < values; ++index) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        if (RegEnumValueA(key.Get(), index, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            continue;
        DWORD value = 1;  // a value that is not a DWORD hides its mode
        ReadDword(key.Get(), name.c_str(), &value);
        GUID id;
        // The text is cut to the returned length, because ParseModeId insists on exactly 38
        // characters and the buffer may be longer.
        if (value != 0 && ParseModeId(std::string_view(name.data(), nameLength), &id)) skipped.push_back(id);
    }
    return skipped;
}

void EnsureVoiceSettingsKey()
{
    Key user;
    const LONG opened = RegOpenKeyExA(HKEY_CURRENT_USER, kVoiceSettingsKey, 0, KEY_READ, user.Out());
    if (opened != ERROR_FILE_NOT_FOUND) {
        // Only a user without the key is new; a key that exists but fails to open is
        // never overwritten by the defaults.
        if (opened != ERROR_SUCCESS) kTrace("the settings key cannot be opened (%d)", static_cast<int>(opened));
        return;
    }
    // `user` is still empty here, as the open above found no key, so its slot can be filled again.
    const LONG created = RegCreateKeyExA(HKEY_CURRENT_USER, kVoiceSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         KEY_ALL_ACCESS, nullptr, user.Out(), nullptr);
    if (created != ERROR_SUCCESS) {
        kTrace("the settings key cannot be created (%d)", static_cast<int>(created));
        return;
    }
    const std::string defaults = std::string(".Default\\") + kVoiceSettingsKey;
    Key source;
    // Without defaults the user is left with an empty key. It now exists, so later calls return at
    // the first check and the copy isn't tried again.
    if (RegOpenKeyExA(HKEY_USERS, defaults.c_str(), 0, KEY_READ, source.Out()) != ERROR_SUCCESS) return;
    CopyTree(source.Get(), user.Get(), defaults);
}
