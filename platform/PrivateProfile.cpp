/*
 * Answers lookups in INI-style text files by reading and parsing the whole file again on every
 * call, so nothing is cached or shared between calls. ReadProfile turns the bytes into sections of
 * trimmed keys and values, the find helpers pick one by name without regard to case, and the copy
 * helpers fit the result into the caller's buffer. The integer lookup is built on the string
 * lookup and parses the text it returns.
 */
#include "platform/PrivateProfile.h"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/WinError.h"
#include "platform/WinFile.h"

namespace {

struct ProfileKey {
    std::string name;
    std::string value;
};

// Sections and keys stay in file order and duplicates are not merged: a lookup stops at the first
// match, so keys under a second section of the same name are listed by no lookup and never found.
struct ProfileSection {
    std::string name;
    std::vector<ProfileKey> keys;
};

constexpr std::string_view kBlanks = " \t\r\n\f\v";

std::string_view Trim(std::string_view text)
{
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    // The all-blank case has returned already, so the last non-blank exists: "  ab " gives first
    // 2, last 3 and length 2.
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool SameName(const std::string& left, LPCSTR right) { return kelm::platform::EqualsNoCase(left, right); }

// The whole file as sections, in file order; nullopt (last error set) when it cannot be read.
std::optional<std::vector<ProfileSection>> ReadProfile(LPCSTR file)
{
    kelm::platform::FileHandle handle(
        CreateFileA(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!handle) return std::nullopt;
    std::string bytes;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(handle.Get(), buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);

    std::vector<ProfileSection> sections;
    size_t lineNumber = 0;
    for (size_t start = 0; start < bytes.size();) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        // Trimming also drops the '\r' that a CRLF file leaves before each '\n'.
        const std::string_view line = Trim(std::string_view(bytes).substr(start, end - start));
        start = end + 1;
        ++lineNumber;
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            if (close != std::string_view::npos) {
                // Text after the ']' is ignored. A '[' line without one falls through to the trace
                // and is not tried as a key.
                sections.push_back({std::string(Trim(line.substr(1, close - 1))), {}});
                continue;
            }
        } else if (const size_t equals = line.find('='); equals != std::string_view::npos && !sections.empty()) {
            std::string_view value = Trim(line.substr(equals + 1));
            // Quotes go only as a matching pair and after trimming, so blanks inside them survive.
            // The length test keeps a lone quote from matching itself.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            sections.back().keys.push_back({std::string(Trim(line.substr(0, equals))), std::string(value)});
            continue;
        }
        kelm::platform::TraceFormat("%s:%zu: not a section, key or comment line, skipped\r\n", file, lineNumber);
    }
    return sections;
}

const ProfileSection* FindSection(const std::vector<ProfileSection>& sections, LPCSTR name)
{
    for (const ProfileSection& section : sections)
        if (SameName(section.name, name)) return &section;
    return nullptr;
}

const ProfileKey* FindKey(const ProfileSection* section, LPCSTR name)
{
    if (!section) return nullptr;
    for (const ProfileKey& key : section->keys)
        if (SameName(key.name, name)) return &key;
    return nullptr;
}

// Needs size of at least 1, since size - 1 would wrap at 0; the caller checks this. "hello" with
// size 4 stores "hel" and returns 3.
DWORD CopyValue(std::string_view value, LPSTR out, DWORD size)
{
    const DWORD count = static_cast<DWORD>(std::min<size_t>(value.size(), size - 1));
    std::memcpy(out, value.data(), count);
    out[count] = '\0';
    return count;
}

// Names one after another, each NUL-terminated, a second NUL after the last (Win32's list).
DWORD CopyList(const std::vector<std::string>& names, LPSTR out, DWORD size)
{
    if (size < 2) {
        out[0] = '\0';
        return 0;
    }
    DWORD used = 0;
    for (const std::string& name : names) {
        // The 2 covers this name's NUL and the list's final one. With "ab", "cd" and size 6, the
        // first leaves used at 3, then 3 + 2 + 2 exceeds 6, so only "c" is copied and 4 is
        // returned.
        if (used + name.size() + 2 > size) {
            // Cut: as much of this name as fits, then the two NULs.
            if (used < size - 2) std::memcpy(out + used, name.data(), size - 2 - used);
            out[size - 2] = out[size - 1] = '\0';
            return size - 2;
        }
        std::memcpy(out + used, name.data(), name.size());
        used += static_cast<DWORD>(name.size());
        out[used++] = '\0';
    }
    out[used] = '\0';
    return used;
}

}  // namespace

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR out, DWORD size,
                               LPCSTR file) noexcept
{
    if (!out || size == 0) return 0;
    try {
        const std::optional<std::vector<ProfileSection>> sections = ReadProfile(file);
        if (sections && !section) {
            std::vector<std::string> names;
            for (const ProfileSection& each : *sections) names.push_back(each.name);
            return CopyList(names, out, size);
        }
        const ProfileSection* found = sections ? FindSection(*sections, section) : nullptr;
        if (found && !key) {
            std::vector<std::string> names;
            for (const ProfileKey& each : found->keys) names.push_back(each.name);
            return CopyList(names, out, size);
        }
        // A null key or section gets here only with found null, and FindKey then returns before
        // comparing names.
        if (const ProfileKey* value = FindKey(found, key)) return CopyValue(value->value, out, size);
        // A list request that found no file or section gives an empty list, not the default.
        if (!key || !section) return CopyList({}, out, size);
        std::string_view fallback = defaultValue ? defaultValue : "";
        // Only trailing spaces are cut from the default; if it is all spaces, npos + 1 wraps to 0
        // and leaves it empty.
        fallback = fallback.substr(0, fallback.find_last_not_of(' ') + 1);
        return CopyValue(fallback, out, size);
    } catch (...) {
        out[0] = '\0';
        return kelm::platform::FailWith(ERROR_NOT_ENOUGH_MEMORY, DWORD{0});
    }
}

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR file) noexcept
{
    char text[64];
    // A key that is missing gives the marker back, one that is empty gives "": told apart.
    static constexpr char kMissing[] = "\x01missing";
    GetPrivateProfileStringA(section, key, kMissing, text, sizeof text, file);
    if (std::strcmp(text, kMissing) == 0) return static_cast<UINT>(defaultValue);
    std::string_view digits = Trim(text);
    bool negative = false;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    unsigned base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    // Parsing stops at the first non-digit, so "12ab" gives 12, "0x1F" gives 31 and an empty value
    // 0. Overflow wraps modulo 2^32.
    uint32_t value = 0;
    for (const char ch : digits) {
        unsigned digit;
        if (ch >= '0' && ch <= '9') digit = ch - '0';
        else if (base == 16 && ch >= 'a' && ch <= 'f') digit = ch - 'a' + 10;
        else if (base == 16 && ch >= 'A' && ch <= 'F') digit = ch - 'A' + 10;
        else break;
        value = value * base + digit;
    }
    // Unsigned negation is well defined: "-5" returns 4294967291, which is -5 once converted to
    // INT.
    return negative ? 0u - value : value;
}
