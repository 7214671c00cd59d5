/*
 * Serves the registry calls from three in-memory key trees, each kept as a text file in the form
 * of registry editor exports. A call takes the store's mutex, turns its handle into a hive and a
 * path of names, rereads the hive's file if its stamp has changed, and walks the path from the
 * root. Handles hold paths instead of pointers because a reload replaces the whole tree. Changes
 * run under a lock shared with other processes: reload, edit, write a work file, move it into
 * place; a failure puts the old tree back. Volatile keys stay out of the file and are carried
 * across reloads.
 */
#include "platform/Registry.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ByteCodec.h"
#include "platform/CodePage.h"
#include "platform/InjectedFailure.h"
#include "platform/LockFile.h"
#include "platform/NoThrow.h"
#include "platform/PosixError.h"
#include "platform/SettingsFolder.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"
#include "platform/WinSync.h"

using kelm::platform::CompareNoCase;
using kelm::platform::Cp932CharLength;
using kelm::platform::Cp932ToUtf8;
using kelm::platform::EqualsNoCase;
using kelm::platform::NoThrow;
using kelm::platform::Utf8ToCp932;

namespace {

constexpr kelm::platform::TraceTag kTrace("@Registry");
// HiveText writes this line and the parser demands it, letter for letter, as the first line that
// is neither blank nor a comment.
constexpr std::string_view kFirstLine = "Windows Registry Editor Version 5.00";
// A byte takes three columns ("xx,"), so 24 bytes with the two leading blanks and the closing "\"
// make 75.
constexpr size_t kHexBytesPerLine = 24;
// Counted in CP932 bytes for one piece of a path, without the NUL.
constexpr size_t kMaxKeyNameBytes = 255;

// Access rights that change a key; none of them is granted below HKEY_USERS.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | 0x00010000u /* DELETE */ |
                                0x00040000u /* WRITE_DAC */ | 0x00080000u /* WRITE_OWNER */;

// Armed and disarmed by FailNthRegistrySave; Store::Save asks it before it touches the disk.
kelm::platform::InjectedFailure g_saveFailure;

FILETIME Now()
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return now;
}

// ---------------------------------------------------------------------------------------
// The tree

struct RegValue {
    std::string name;  // CP932; "" is the default value
    // Kept as the caller gave it; a type without a text form of its own is written as hex(type).
    DWORD type = REG_NONE;
    // For REG_SZ this includes the terminating NUL if the caller passed one; nothing here adds or
    // checks it on a set.
    std::string data;  // the exact bytes
};

// One key with its values and its whole subtree, held by value. A pointer or reference to a key
// therefore ends when a sibling is added or removed before it, when the parent's vector grows, or
// when the hive is reloaded.
struct RegKey {
    std::string name;  // CP932, case as created
    // The key and everything below it live in memory alone; WriteKey skips them and Load carries
    // them over.
    bool isVolatile = false;
    // The file stores no times, so keys read from it get the file's modification time.
    FILETIME lastWrite{};
    // RegEnumValueA's index is a position in this vector.
    std::vector<RegValue> values;  // creation order
    // FindChild searches by halves and relies on this order, so keys go in through AddChild, which
    // finds the right place.
    std::vector<RegKey> children;  // name order without case

    RegKey* FindChild(std::string_view child)
    {
        // The search gives the first child not less than the name, which may be a different one,
        // so equality is tested afterwards: with "Alpha" and "Gamma" present, "beta" lands on
        // "Gamma" and the result is null.
        auto found = std::lower_bound(children.begin(), children.end(), child, [](const RegKey& key, std::string_view n) {
            return CompareNoCase(key.name, n) < 0;
        });
        return (found != children.end() && EqualsNoCase(found->name, child)) ? &*found : nullptr;
    }

    RegKey& AddChild(std::string child, bool volatileKey, FILETIME when)
    {
        // The caller must have made sure with FindChild that the name is free; a second key of the
        // same name would be put in without complaint.
        auto place = std::lower_bound(children.begin(), children.end(), child, [](const RegKey& key, const std::string& n) {
            return CompareNoCase(key.name, n) < 0;
        });
        RegKey key;
        key.name = std::move(child);
        key.isVolatile = volatileKey;
        key.lastWrite = when;
        // Inserting shifts later siblings and may move them all, so pointers to them taken before
        // this call no longer hold. The returned reference lasts until the next such change.
        return *children.insert(place, std::move(key));
    }

    RegValue* FindValue(std::string_view valueName)
    {
        // A plain search from the front, since values stay in creation order. An empty name finds
        // the default value.
        for (RegValue& value : values)
            if (EqualsNoCase(value.name, valueName)) return &value;
        return nullptr;
    }
};

using KeyPath = std::vector<std::string>;

// HKEY_CLASSES_ROOT is a view of this key of HKEY_LOCAL_MACHINE (note 1).
const KeyPath& ClassesPath()
{
    static const KeyPath path{"SOFTWARE", "Classes"};
    return path;
}

// Follows the path one name at a time. An empty path gives the root itself, as for the handle of a
// whole hive. Null means that some name on the way no longer exists, which callers report as
// ERROR_KEY_DELETED.
RegKey* Resolve(RegKey& root, const KeyPath& path)
{
    RegKey* key = &root;
    for (const std::string& name : path) {
        key = key->FindChild(name);
        if (!key) return nullptr;
    }
    return key;
}

// The names of a sub-key path split at "\" characters (never at a trail byte); empty
// pieces (doubled or outer "\") are passed over.
KeyPath SplitKeyPath(std::string_view cp932)
{
    KeyPath names;
    size_t start = 0;
    // The loop runs one step past the last character, so the end closes the last piece just as a
    // "\" would. For A\\B the pieces end at 1, 2 and 4; the one ending at 2 is empty and passed
    // over, leaving "A" and "B".
    for (size_t i = 0; i <= cp932.size(); i += (i < cp932.size() ? Cp932CharLength(cp932, i) : 1)) {
        if (i < cp932.size() && cp932[i] != '\\') continue;
        if (i > start) names.emplace_back(cp932.substr(start, i - start));
        start = i + 1;
    }
    return names;
}

// Volatile keys and the paths of their parents, so they survive a reload of the file.
void CollectVolatile(const RegKey& key, KeyPath& path, std::vector<std::pair<KeyPath, RegKey>>& found)
{
    for (const RegKey& child : key.children) {
        if (child.isVolatile) {
            // The copy takes the whole subtree along, so there is no need to look further down:
            // RegCreateKeyExA refuses a lasting key below a volatile one. The path stored is the
            // parent's.
            found.emplace_back(path, child);
            continue;
        }
        // The one path buffer serves the whole walk; the pop below restores it for the next
        // sibling.
        path.push_back(child.name);
        CollectVolatile(child, path, found);
        path.pop_back();
    }
}

// ---------------------------------------------------------------------------------------
// Text of the file (design note 2)

bool IsUtf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        uint32_t codePoint = 0;
        // Lead bytes 0xC0 and 0xC1 could begin nothing but overlong forms, and those above 0xF4
        // nothing but code points past 0x10FFFF, so the ranges below leave them out along with
        // stray trail bytes.
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            codePoint = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            codePoint = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            codePoint = lead & 0x07;
        } else {
            return false;
        }
        // A character cut off by the end of the text is refused before its missing bytes are read.
        if (i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Indexed by sequence length, to refuse forms longer than needed: E0 80 80 decodes to 0,
        // below 0x800. Surrogates are refused as well: ED A0 80 decodes to 0xD800.
        const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < smallest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// The UTF-8 form of one CP932 character when it converts back to the same bytes.
std::optional<std::string> ExactUtf8(std::string_view character)
{
    bool ok = false;
    std::string utf8 = Cp932ToUtf8(character, &ok);
    if (!ok) return std::nullopt;
    bool back = false;
    // CP932 has characters with more than one code, and going through Unicode keeps just one of
    // them. Comparing the bytes finds those that would come back changed; EncodeText then writes
    // their bytes as escapes. `back` is set by the call on the left, so it must be tested after
    // it.
    if (Utf8ToCp932(utf8, &back) != character || !back) return std::nullopt;
    return utf8;
}

// Looks at the low four bits alone, so a whole byte can be passed for its second digit.
char HexDigit(unsigned value) { return "0123456789abcdef"[value & 0xF]; }

// CP932 text for the file: characters that convert exactly become UTF-8, other bytes and
// control bytes `escape` followed by two hex digits; `special` characters are escaped by
// the caller's rule. Sets *exact to false when a byte had to be escaped.
std::string EncodeText(std::string_view cp932, char escape, std::string_view special, bool* exact = nullptr)
{
    // Two styles share this code. With "\" a byte becomes \x0a and a special character gets a "\"
    // in front; with "%" both become two digits, so the key name 100% is written as 100%25.
    // Escaping a special character leaves *exact true.
    std::string out;
    if (exact) *exact = true;
    auto escapeBytes = [&](std::string_view bytes) {
        for (char byte : bytes) {
            out += escape;
            if (escape == '\\') out += 'x';
            out += HexDigit(static_cast<unsigned char>(byte) >> 4);
            out += HexDigit(static_cast<unsigned char>(byte));
        }
    };
    for (size_t i = 0; i < cp932.size();) {
        const size_t length = Cp932CharLength(cp932, i);
        const std::string_view character = cp932.substr(i, length);
        i += length;
        const auto first = static_cast<unsigned char>(character[0]);
        // Single bytes from 0x80 up, such as half-width katakana, are not ASCII and go through the
        // conversion below like two-byte characters.
        if (length == 1 && first < 0x80) {
            if (first < 0x20 || first == 0x7F) {
                if (exact) *exact = false;
                escapeBytes(character);
            } else if (special.find(character[0]) != std::string_view::npos) {
                if (escape == '\\') {
                    out += '\\';
                    out += character[0];
                } else {
                    escapeBytes(character);
                }
            } else {
                out += character[0];
            }
            continue;
        }
        // Tried one character at a time, so a single bad one costs its own bytes and leaves the
        // rest of the text readable.
        if (const auto utf8 = ExactUtf8(character)) {
            out += *utf8;
        } else {
            if (exact) *exact = false;
            escapeBytes(character);
        }
    }
    return out;
}

// Takes both cases, though this code writes lower case, because edited files may hold either. -1
// marks any other character.
int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reverses EncodeText: UTF-8 runs to CP932, escapes to their bytes. False for a bad
// escape or a character CP932 cannot hold.
bool DecodeText(std::string_view text, char escape, std::string& cp932)
{
    cp932.clear();
    // Collects UTF-8 bytes up to the next escape, so a character of several bytes is converted
    // whole. Escaped bytes skip the conversion and go straight to the result.
    std::string run;
    auto flush = [&]() {
        bool ok = true;
        if (!run.empty()) cp932 += Utf8ToCp932(run, &ok);
        run.clear();
        return ok;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        // Comparing single bytes is enough: in UTF-8 the bytes of a longer character are all 0x80
        // or above and cannot look like "\" or "%".
        if (text[i] != escape) {
            run += text[i];
            continue;
        }
        // What was read before the escape must reach the result first, or the order of the
        // characters would change.
        if (!flush()) return false;
        if (escape == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"')) {
            cp932 += text[++i];
            continue;
        }
        // The digits begin two places after a "\" (past the "x") and one place after a "%".
        const size_t digits = i + (escape == '\\' ? 2 : 1);
        if (escape == '\\' && (i + 1 >= text.size() || text[i + 1] != 'x')) return false;
        // Both digits must be there: for "%2" digits is 1 and 3 exceeds the size of 2, so the text
        // is refused.
        if (digits + 2 > text.size()) return false;
        const int high = HexValue(text[digits]);
        const int low = HexValue(text[digits + 1]);
        if (high < 0 || low < 0) return false;
        cp932 += static_cast<char>(high * 16 + low);
        // Stops on the second digit; the loop's own step then moves past it.
        i = digits + 1;
    }
    return flush();
}

// Whether the name was exact does not matter here: escaped bytes in a name are restored by
// DecodeText, so a name has no need of a second form.
std::string QuotedName(std::string_view cp932) { return '"' + EncodeText(cp932, '\\', "\\\"") + '"'; }

// Writes bytes as "01,02,..." broken over lines. The first line gives up one byte for every three
// columns of prefix but keeps at least four: after "Ver"=hex: (10 columns) it holds 24 - 3 = 21
// bytes, and later lines hold 24.
std::string HexList(std::string_view bytes, size_t prefixLength)
{
    std::string out;
    size_t onLine = 0;
    // Lines stay near 80 columns, as exported files keep them.
    size_t lineLimit = kHexBytesPerLine - std::min<size_t>(prefixLength / 3, kHexBytesPerLine - 4);
    for (size_t i = 0; i < bytes.size(); ++i) {
        out += HexDigit(static_cast<unsigned char>(bytes[i]) >> 4);
        out += HexDigit(static_cast<unsigned char>(bytes[i]));
        // Leaving before the comma means that a list ends neither in a comma nor in a continued
        // line, both of which the parser refuses.
        if (i + 1 == bytes.size()) break;
        out += ',';
        if (++onLine == lineLimit) {
            // The "\" follows a comma; the parser drops it and the next line's leading blanks when
            // it joins the two.
            out += "\\\n  ";
            onLine = 0;
            lineLimit = kHexBytesPerLine;
        }
    }
    return out;
}

// Picks the most readable form that gives back type and bytes exactly, and falls back to hex for
// everything else.
std::string ValueLine(const RegValue& value)
{
    std::string line = value.name.empty() ? std::string("@") : QuotedName(value.name);
    line += '=';
    const std::string_view data = value.data;
    // The quoted form stands for one string with a single NUL at its end, since the parser adds
    // that NUL itself. "abc" and a NUL qualifies; "abc" without one, or with a second NUL inside,
    // is written as hex(1).
    if (value.type == REG_SZ && !data.empty() && data.back() == '\0' &&
        data.find('\0') == data.size() - 1) {
        bool exact = false;
        const std::string text = EncodeText(data.substr(0, data.size() - 1), '\\', "\\\"", &exact);
        // Text holding a control byte, such as a line feed, or a character without an exact UTF-8
        // form goes on to the hex form.
        if (exact) return line + '"' + text + '"';
    }
    // A REG_DWORD of any other size cannot be shown as eight digits and is written as hex(4). The
    // bytes are read low byte first: 1f 00 00 00 becomes dword:0000001f.
    if (value.type == REG_DWORD && data.size() == 4) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "dword:%08x",
                      static_cast<unsigned>(kelm::platform::LoadLe32(reinterpret_cast<const BYTE*>(data.data()))));
        return line + digits;
    }
    if (value.type == REG_BINARY) {
        line += "hex:";
    } else {
        // The longest prefix, with eight digits of type, is 14 characters and a NUL.
        char prefix[24];
        std::snprintf(prefix, sizeof prefix, "hex(%x):", static_cast<unsigned>(value.type));
        line += prefix;
    }
    // The length so far tells HexList how much of the first line is taken.
    return line + HexList(data, line.size());
}

void WriteKey(const RegKey& key, std::string& path, bool isRoot, std::string& out)
{
    // A key without values still gets its section line, since that line is all that records it.
    // The root exists anyway and is written just for its values.
    if (!isRoot || !key.values.empty()) {
        out += '[' + path + "]\n";
        for (const RegValue& value : key.values) out += ValueLine(value) + '\n';
        out += '\n';
    }
    for (const RegKey& child : key.children) {
        // Skips the whole subtree, so nothing below a volatile key reaches the file either.
        if (child.isVolatile) continue;
        const size_t length = path.size();
        // The path grows by one name for the child and is cut back after it, so a single string
        // serves the whole recursion. The "%" itself is escaped, as it begins the escapes in key
        // names.
        path += '\\' + EncodeText(child.name, '%', "%");
        WriteKey(child, path, false, out);
        path.resize(length);
    }
}

// The complete file as Save writes it; parsing it gives the same keys and values again, apart from
// volatile keys and write times.
std::string HiveText(const RegKey& root, const std::string& rootName)
{
    std::string out(kFirstLine);
    out += "\n\n";
    std::string path = rootName;
    WriteKey(root, path, true, out);
    return out;
}

// Parses the text of a hive file into `root`. False with the line and the reason.
class HiveParser {
public:
    // The text and the root name are kept as views, so both must outlive the parser. The read
    // position is not set back, so one parser reads one text once.
    HiveParser(std::string_view text, std::string_view rootName, FILETIME when)
        : m_text(text), m_rootName(rootName), m_when(when)
    {
    }

    bool Parse(RegKey& root)
    {
        // Tested for the whole text before anything else, so the later steps can cut it at ASCII
        // characters without splitting a longer one.
        if (!IsUtf8(m_text)) return Fail(FirstBadUtf8Line(), "not UTF-8 text");
        // Some editors put a byte order mark in front, which would make the comparison with the
        // header fail.
        if (m_text.substr(0, 3) == "\xEF\xBB\xBF") m_text.remove_prefix(3);
        // Points into the tree being built. Adding keys can move others, but that happens in
        // Section alone, whose result replaces this pointer; adding values moves no key.
        RegKey* current = nullptr;
        bool sawFirstLine = false;
        std::string_view line;
        while (NextLine(line)) {
            const std::string_view trimmed = Trim(line);
            if (trimmed.empty() || trimmed[0] == ';') continue;
            if (!sawFirstLine) {
                if (trimmed != kFirstLine) return Fail(m_line, "the first line is not the registry file header");
                sawFirstLine = true;
                continue;
            }
            if (trimmed[0] == '[') {
                current = Section(trimmed, root);
                if (!current) return false;
                continue;
            }
            if (!current) return Fail(m_line, "a value outside any key");
            std::string joined(trimmed);
            while (!joined.empty() && joined.back() == '\\' && IsHexValue(joined) && NextLine(line)) {
                joined.pop_back();
                joined += Trim(line);
            }
            if (!Value(joined, *current)) return false;
        }
        // An empty file ends here with m_line still 0, and the message is then traced without a
        // line number.
        if (!sawFirstLine) return Fail(m_line, "the registry file header is missing");
        return true;
    }

    // This and Reason have a meaning after Parse has returned false.
    int Line() const { return m_errorLine; }
    const std::string& Reason() const { return m_reason; }

private:
    static std::string_view Trim(std::string_view text)
    {
        // "\r" counts as a blank, so files with CR LF line ends are read too.
        const size_t first = text.find_first_not_of(" \t\r");
        if (first == std::string_view::npos) return {};
        return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
    }

    // True for a value line whose data is a hex list, which may go on over several lines.
    static bool IsHexValue(std::string_view line)
    {
        // The "=" follows "@" directly or the closing quote of the name. Looking for it there, not
        // anywhere in the line, keeps a name containing =hex from being taken for data.
        size_t equals = 1;
        if (line[0] == '"') {
            equals = ClosingQuote(line, 1);
            if (equals == std::string_view::npos) return false;
            ++equals;
        }
        // Matches both "hex:" and "hex(". Text that ends in "\" is not continued.
        return line.substr(equals, 4) == "=hex";
    }

    bool NextLine(std::string_view& line)
    {
        // A line feed at the very end begins no further line.
        if (m_offset >= m_text.size()) return false;
        const size_t end = m_text.find('\n', m_offset);
        const size_t stop = end == std::string_view::npos ? m_text.size() : end;
        line = m_text.substr(m_offset, stop - m_offset);
        // Goes one past the end when the last line has no line feed, hence the ">=" above.
        m_offset = stop + 1;
        ++m_line;
        return true;
    }

    int FirstBadUtf8Line() const
    {
        int line = 1;
        size_t start = 0;
        while (start < m_text.size()) {
            size_t end = m_text.find('\n', start);
            if (end == std::string_view::npos) end = m_text.size();
            // Testing line by line finds the same fault as testing the whole text, because a line
            // feed cannot be part of a longer UTF-8 character.
            if (!IsUtf8(m_text.substr(start, end - start))) return line;
            start = end + 1;
            ++line;
        }
        return line;
    }

    // Returns false so that callers can pass it straight on; Section follows it with a comma and
    // nullptr to fit its own return type.
    bool Fail(int line, const char* reason)
    {
        m_errorLine = line;
        m_reason = reason;
        return false;
    }

    RegKey* Section(std::string_view header, RegKey& root)
    {
        // Searched from the back, because a key name may itself contain "]".
        const size_t close = header.rfind(']');
        if (close != header.size() - 1) return Fail(m_line, "a key line without its closing \"]\""), nullptr;
        const std::string_view body = header.substr(1, close - 1);
        // The root name must be the whole body or be followed by "\"; otherwise HKEY_USERS2 would
        // pass for HKEY_USERS.
        if (!kelm::platform::BeginsNoCase(body, m_rootName) ||
            (body.size() > m_rootName.size() && body[m_rootName.size()] != '\\'))
            return Fail(m_line, "a key outside this file's root"), nullptr;
        RegKey* key = &root;
        std::string_view rest = body.substr(m_rootName.size());
        // At the head of the loop the rest begins with "\": from \Software\App the first round
        // takes "Software" and leaves \App, the second takes "App" and leaves nothing.
        while (!rest.empty()) {
            rest.remove_prefix(1);  // the "\"
            const size_t next = rest.find('\\');
            const std::string_view piece = rest.substr(0, next);
            rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next);
            std::string name;
            // A doubled or closing "\" in the file is an error here, whereas SplitKeyPath passes
            // over it in a caller's path.
            if (piece.empty() || !DecodeText(piece, '%', name)) return Fail(m_line, "a bad key name"), nullptr;
            RegKey* child = key->FindChild(name);
            // Missing parents are made on the way, so sections may come in any order, and a
            // repeated section goes on filling the same key.
            key = child ? child : &key->AddChild(std::move(name), false, m_when);
        }
        return key;
    }

    // Reads one complete value line into the key. The key is touched last, so a line that fails
    // leaves nothing behind.
    bool Value(std::string_view line, RegKey& key)
    {
        std::string name;
        size_t at = 0;
        // The name stays empty, which is how the default value is stored.
        if (line[0] == '@') {
            at = 1;
        } else if (line[0] == '"') {
            const size_t end = ClosingQuote(line, 1);
            if (end == std::string_view::npos || !DecodeText(line.substr(1, end - 1), '\\', name))
                return Fail(m_line, "a bad value name");
            at = end + 1;
        } else {
            return Fail(m_line, "a line that is neither a key nor a value");
        }
        // The "=" must follow at once; blanks around it are not accepted.
        if (at >= line.size() || line[at] != '=') return Fail(m_line, "a value without \"=\"");
        const std::string_view data = line.substr(at + 1);
        RegValue value;
        value.name = std::move(name);
        if (!ValueData(data, value)) return false;
        // A later line of the same name replaces the earlier one in its place, so names stay
        // unique within the key and the enumeration order holds.
        if (RegValue* existing = key.FindValue(value.name))
            *existing = std::move(value);
        else
            key.values.push_back(std::move(value));
        return true;
    }

    static size_t ClosingQuote(std::string_view line, size_t from)
    {
        for (size_t i = from; i < line.size(); ++i) {
            // Steps over the character after a "\" too, so in "a\"b" the middle quote does not end
            // the text, while in "a\\" the last one does.
            if (line[i] == '\\') {
                ++i;
            } else if (line[i] == '"') {
                return i;
            }
        }
        return std::string_view::npos;
    }

    bool ValueData(std::string_view data, RegValue& value)
    {
        if (!data.empty() && data[0] == '"') {
            const size_t end = ClosingQuote(data, 1);
            // The closing quote must be the last character. A lone opening quote fails too: the
            // search gives npos, which is not 0.
            if (end != data.size() - 1 || !DecodeText(data.substr(1, end - 1), '\\', value.data))
                return Fail(m_line, "bad text data");
            value.type = REG_SZ;
            // Puts back the NUL that ValueLine left out.
            value.data += '\0';
            return true;
        }
        if (data.substr(0, 6) == "dword:") {
            const std::string_view digits = data.substr(6);
            DWORD number = 0;
            // Exactly eight digits, so the sum below uses all 32 bits at most and cannot overflow.
            if (digits.size() != 8) return Fail(m_line, "a dword without eight hex digits");
            for (char c : digits) {
                const int digit = HexValue(c);
                if (digit < 0) return Fail(m_line, "a dword without eight hex digits");
                number = number * 16 + static_cast<DWORD>(digit);
            }
            value.type = REG_DWORD;
            value.data.resize(4);
            // Stored low byte first, as ValueLine reads it, whatever the machine's own byte order.
            kelm::platform::StoreLe32(reinterpret_cast<BYTE*>(value.data.data()), number);
            return true;
        }
        std::string_view bytes;
        if (data.substr(0, 4) == "hex:") {
            value.type = REG_BINARY;
            bytes = data.substr(4);
        } else if (data.substr(0, 4) == "hex(") {
            const size_t close = data.find("):");
            // The digits lie between position 4 and `close`: hex(2): has it at 5. At least one is
            // needed, and a limit of 12 allows eight, as many as a DWORD holds.
            if (close == std::string_view::npos || close == 4 || close > 12) return Fail(m_line, "a bad hex(type)");
            DWORD type = 0;
            for (char c : data.substr(4, close - 4)) {
                const int digit = HexValue(c);
                if (digit < 0) return Fail(m_line, "a bad hex(type)");
                type = type * 16 + static_cast<DWORD>(digit);
            }
            value.type = type;
            bytes = data.substr(close + 2);
        } else {
            return Fail(m_line, "a value of unknown form");
        }
        // An empty list is valid and gives a value of no bytes.
        value.data.clear();
        for (size_t i = 0; i < bytes.size();) {
            while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t')) ++i;
            if (i + 2 > bytes.size()) return Fail(m_line, "bad hex bytes");
            const int high = HexValue(bytes[i]);
            const int low = HexValue(bytes[i + 1]);
            if (high < 0 || low < 0) return Fail(m_line, "bad hex bytes");
            value.data += static_cast<char>(high * 16 + low);
            i += 2;
            while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t')) ++i;
            if (i < bytes.size()) {
                // A comma needs something after it, so a list cut off behind a comma is refused,
                // not read as a shorter value.
                if (bytes[i] != ',' || i + 1 == bytes.size()) return Fail(m_line, "bad hex bytes");
                ++i;
            }
        }
        return true;
    }

    std::string_view m_text;
    std::string_view m_rootName;
    // Given to the keys the file creates, as it records no times of its own.
    FILETIME m_when;
    size_t m_offset = 0;
    // The number of the line last read; for a hex list over several lines that is its last one,
    // and errors name it.
    int m_line = 0;
    int m_errorLine = 0;
    std::string m_reason;
};

// ---------------------------------------------------------------------------------------
// Hives and the store

struct FileStamp {
    // What identifies one state of a file. A missing file is a stamp with all defaults, so two
    // missing ones are equal and an absent file is not loaded again at every call.
    bool exists = false;
    dev_t device = 0;
    // A save replaces the file by another one, so the inode can show a change that left size and
    // time alike.
    ino_t inode = 0;
    off_t sizeBytes = 0;
    struct timespec lastWrite {};

    bool operator==(const FileStamp& other) const
    {
        return exists == other.exists && device == other.device && inode == other.inode &&
               sizeBytes == other.sizeBytes && lastWrite.tv_sec == other.lastWrite.tv_sec &&
               lastWrite.tv_nsec == other.lastWrite.tv_nsec;
    }
};

FileStamp StampOf(const struct stat& status)
{
    FileStamp stamp;
    stamp.exists = true;
    stamp.device = status.st_dev;
    stamp.inode = status.st_ino;
    stamp.sizeBytes = status.st_size;
    stamp.lastWrite = status.st_mtim;
    return stamp;
}

// The values are positions in Store::m_hives, so both must keep the same order.
enum class HiveId { CurrentUser, Users, LocalMachine };

// One tree with the file behind it and what is known of that file's state.
struct Hive {
    const char* rootName;  // the root's name in section lines
    const char* fileName;  // null: memory only
    // When false, changes are refused with ERROR_ACCESS_DENIED before the store is touched.
    bool writable;
    RegKey root;
    bool loaded = false;
    bool broken = false;  // the file could not be read; it is kept until the first change
    FileStamp stamp;      // of the file as last read or written
};

// What a handle stands for. The path is looked up anew at each use, so a handle survives a reload;
// once its key is deleted it gives ERROR_KEY_DELETED, until a key of that path exists again.
struct OpenKey {
    HiveId hive;
    KeyPath path;
    // The rights asked for at opening; later calls are checked against them.
    REGSAM access;
};

// Holds the hives and the open handles of this process. Its methods do not lock; the caller must
// hold `lock` for as long as it uses the store or a pointer into a tree.
class Store {
public:
    std::mutex lock;

    Store()
        : m_hives{Hive{"HKEY_CURRENT_USER", "user.reg", true, {}, false, false, {}},
                  Hive{"HKEY_USERS", "default-user.reg", false, {}, false, false, {}},
                  Hive{"HKEY_LOCAL_MACHINE", "machine.reg", true, {}, false, false, {}}}
    {
    }

    Hive& Get(HiveId id) { return m_hives[static_cast<int>(id)]; }

    // Without an override the settings folder is asked for each time and not remembered.
    std::string Folder() const { return m_folder ? *m_folder : kelm::platform::GetSettingsFolder(); }
    std::string FilePath(const Hive& hive) const { return kelm::platform::JoinPath(Folder(), hive.fileName); }

    // Forgets everything read and every opened handle; the next call reads the files anew.
    void Reset(std::optional<std::string> folder)
    {
        m_folder = std::move(folder);
        for (Hive& hive : m_hives) {
            hive.root = RegKey{};
            hive.loaded = false;
            hive.broken = false;
            hive.stamp = FileStamp{};
        }
        // The handle counter is not set back, so a handle from before the reset is refused and
        // cannot meet a new key.
        m_handles.clear();
    }

    const std::optional<std::string>& FolderOverride() const { return m_folder; }

    // Reads the hive's file when it was never read or has changed since (note 3).
    void Refresh(Hive& hive, bool always = false)
    {
        if (!hive.fileName) {
            hive.loaded = true;
            return;
        }
        const std::string path = FilePath(hive);
        std::string systemPath;
        if (!kelm::platform::ToSystemPath(path.c_str(), systemPath)) return;
        struct stat status;
        // When the file is not there this stays the stamp of a missing file. A file that was
        // loaded and then removed thus counts as changed, and its settings go.
        FileStamp now;
        if (::stat(systemPath.c_str(), &status) == 0) now = StampOf(status);
        if (hive.loaded && !always && now == hive.stamp) return;
        Load(hive, path, systemPath);
    }

    // Turns a handle into its hive, path and rights. The predefined keys have no entry in the
    // table and are told by their value. Success does not mean that the key still exists; Resolve
    // finds that out.
    LONG Lookup(HKEY key, OpenKey& open)
    {
        const auto value = reinterpret_cast<uintptr_t>(key);
        if (key == HKEY_CURRENT_USER) {
            open = OpenKey{HiveId::CurrentUser, {}, KEY_ALL_ACCESS};
        } else if (key == HKEY_LOCAL_MACHINE) {
            open = OpenKey{HiveId::LocalMachine, {}, KEY_ALL_ACCESS};
        } else if (key == HKEY_CLASSES_ROOT) {
            // The path makes the view: everything opened below this handle is an ordinary key of
            // the machine hive.
            open = OpenKey{HiveId::LocalMachine, ClassesPath(), KEY_ALL_ACCESS};
        } else if (key == HKEY_USERS) {
            // Lacks the rights to set values and create keys, so the checks in the calls refuse
            // changes.
            open = OpenKey{HiveId::Users, {}, KEY_READ};
        } else {
            const auto found = m_handles.find(value);
            if (found == m_handles.end()) return ERROR_INVALID_HANDLE;
            open = found->second;
        }
        return ERROR_SUCCESS;
    }

    HKEY AddHandle(OpenKey open)
    {
        // Each opening gets a number of its own, even for the same key, so closing one leaves the
        // others open.
        const uintptr_t value = m_nextHandle++;
        m_handles.emplace(value, std::move(open));
        return reinterpret_cast<HKEY>(value);
    }

    // False for a handle that was never given out or is already closed.
    bool Forget(HKEY key) { return m_handles.erase(reinterpret_cast<uintptr_t>(key)) == 1; }

    // Runs a change of the tree (note 3, 4). `change` sets *touchesFile when it altered
    // what the file holds; only then is the hive saved, under the user's lock.
    LONG Change(const OpenKey& open, const std::function<LONG(RegKey& key, bool& touchesFile)>& change)
    {
        Hive& hive = Get(open.hive);
        std::optional<kelm::platform::LockFile> fileLock;
        if (hive.fileName) {
            // The folder is part of the lock's name, so processes that work in different folders
            // do not wait for each other. The lock object lives until the function returns and so
            // covers reload, change and save together.
            fileLock.emplace(("registry " + Folder()).c_str());
            if (!fileLock->Lock()) return static_cast<LONG>(GetLastError());
            // Another process may have saved since this one last looked: its change must
            // not be lost, and a file stamp can miss a change made within one clock tick.
            Refresh(hive, true);
        }
        // Looked up after the reload, which has replaced the tree and may have removed the key.
        RegKey* key = Resolve(hive.root, open.path);
        if (!key) return ERROR_KEY_DELETED;
        // A copy of the whole tree, because `change` may fail halfway, for instance after making
        // some of several keys.
        RegKey backup = hive.root;
        bool touchesFile = false;
        LONG result = change(*key, touchesFile);
        if (result == ERROR_SUCCESS && touchesFile && hive.fileName) result = Save(hive);
        // A failed save is undone as well, so memory does not show settings that the file lacks.
        // Pointers into the tree do not survive this.
        if (result != ERROR_SUCCESS) hive.root = std::move(backup);
        return result;
    }

private:
    void Load(Hive& hive, const std::string& path, const std::string& systemPath)
    {
        // Must be collected before the root is replaced below; these are copies.
        std::vector<std::pair<KeyPath, RegKey>> volatileKeys;
        KeyPath walk;
        CollectVolatile(hive.root, walk, volatileKeys);

        hive.root = RegKey{};
        hive.loaded = true;
        hive.broken = false;
        // With no file the hive stays empty and loaded, with the stamp of a missing file, so that
        // Refresh notices when one appears.
        hive.stamp = FileStamp{};
        std::string text;
        const int fd = ::open(systemPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            // A missing file is the normal first start. Any other error marks the hive broken, so
            // a later save keeps the file aside.
            if (errno != ENOENT) Broken(hive, path, 0, std::strerror(errno));
        } else {
            struct stat status;
            // Asked of the open file, not the path, so stamp and contents belong together even if
            // another process replaces the file in between.
            bool readOk = ::fstat(fd, &status) == 0;
            if (readOk) {
                hive.stamp = StampOf(status);
                char block[16384];
                for (;;) {
                    const ssize_t got = ::read(fd, block, sizeof block);
                    if (got < 0 && errno == EINTR) continue;
                    if (got < 0) readOk = false;
                    if (got <= 0) break;
                    text.append(block, static_cast<size_t>(got));
                }
            }
            // Saved at once, since close may change errno.
            const int error = errno;
            ::close(fd);
            if (!readOk) {
                Broken(hive, path, 0, std::strerror(error));
            } else {
                const FILETIME when = kelm::platform::FileTimeFromUnix(status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
                HiveParser parser(text, hive.rootName, when);
                // Parsed into a tree of its own: if the parser stops halfway, the hive stays empty
                // and holds no half of the settings.
                RegKey root;
                root.lastWrite = when;
                if (parser.Parse(root))
                    hive.root = std::move(root);
                else
                    Broken(hive, path, parser.Line(), parser.Reason().c_str());
            }
        }
        // Still zero when there was no readable file; the root then counts as written now.
        if (hive.root.lastWrite.dwLowDateTime == 0 && hive.root.lastWrite.dwHighDateTime == 0) hive.root.lastWrite = Now();
        if (&hive == &Get(HiveId::Users) && !hive.root.FindChild(".Default")) hive.root.AddChild(".Default", false, Now());
        if (&hive == &Get(HiveId::LocalMachine)) {
            // HKEY_CLASSES_ROOT is this key: it is always there.
            RegKey* parent = &hive.root;
            // Makes what is missing of SOFTWARE\Classes, in memory; it reaches the file with the
            // next save.
            for (const std::string& name : ClassesPath()) {
                RegKey* child = parent->FindChild(name);
                parent = child ? child : &parent->AddChild(name, false, Now());
            }
        }

        // Volatile keys live in this process only; a new file does not remove them.
        for (auto& [parentPath, key] : volatileKeys) {
            // Parents that the new file no longer has are made again as lasting keys, for the
            // volatile key needs a place to hang.
            RegKey* parent = &hive.root;
            for (const std::string& name : parentPath) {
                RegKey* child = parent->FindChild(name);
                parent = child ? child : &parent->AddChild(name, false, Now());
            }
            // A key of this name in the file wins, and the volatile one is dropped.
            if (!parent->FindChild(key.name)) {
                // AddChild finds the place in name order; the move then fills in values and
                // subtree. The name stays the same, so the order still holds.
                RegKey& placed = parent->AddChild(key.name, true, key.lastWrite);
                placed = std::move(key);
            }
        }
    }

    static void Broken(Hive& hive, const std::string& path, int line, const char* reason)
    {
        hive.broken = true;
        if (line > 0)
            kTrace("%s(%d): %s; the settings it holds are not used, and the file is kept", path.c_str(), line, reason);
        else
            kTrace("%s: %s; the settings it holds are not used, and the file is kept", path.c_str(), reason);
    }

    // Moves a file that could not be read out of the way, never over another one.
    LONG KeepBrokenFile(Hive& hive)
    {
        const std::string path = FilePath(hive);
        // The file has gone since it was read, so there is nothing to keep.
        if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
            hive.broken = false;
            return ERROR_SUCCESS;
        }
        // Tries user.reg.broken, then user.reg.broken.1 and so on up to .999.
        for (int number = 0; number < 1000; ++number) {
            std::string kept = path + ".broken";
            if (number > 0) kept += "." + std::to_string(number);
            if (MoveFileA(path.c_str(), kept.c_str())) {
                kTrace("%s could not be read; kept as %s, a new file is written", path.c_str(), kept.c_str());
                hive.broken = false;
                return ERROR_SUCCESS;
            }
            // A taken name leads to the next number. Any other error ends the save, so the
            // unreadable file is not replaced while it cannot be kept.
            if (GetLastError() != ERROR_ALREADY_EXISTS) return static_cast<LONG>(GetLastError());
        }
        return ERROR_ALREADY_EXISTS;
    }

    // Writes the hive in full. The caller holds the lock shared between processes and has just
    // reloaded the hive; the tree is not altered here, and undoing it after an error is Change's
    // part.
    LONG Save(Hive& hive)
    {
        DWORD injected = ERROR_SUCCESS;
        // Comes before the first step on disk, so an injected failure leaves the files as they
        // were.
        if (g_saveFailure.Take(injected)) return static_cast<LONG>(injected);
        if (!kelm::platform::MakeFolderTree(Folder())) return static_cast<LONG>(GetLastError());
        if (hive.broken) {
            // Must come before the new file is moved into place, which would otherwise replace the
            // unreadable one.
            if (const LONG kept = KeepBrokenFile(hive); kept != ERROR_SUCCESS) return kept;
        }
        const std::string path = FilePath(hive);
        // In the same folder as the real file, so that the move at the end is a rename and not a
        // copy.
        const std::string work = path + ".tmp";
        const std::string text = HiveText(hive.root, hive.rootName);
        {
            // Only the holder of the lock writes the work file, so one left by a killed
            // process is simply written over.
            kelm::platform::FileHandle file(
                CreateFileA(work.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!file) return static_cast<LONG>(GetLastError());
            DWORD written = 0;
            // Flushed before the move, so the real name does not come to stand for data still on
            // its way to the disk.
            if (!WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
                !FlushFileBuffers(file.Get())) {
                // Saved first, because closing and deleting may set another error. The file is
                // closed before the delete, as it was opened without sharing.
                const DWORD error = GetLastError();
                file.Reset();
                DeleteFileA(work.c_str());
                return static_cast<LONG>(error);
            }
        }
        if (!MoveFileExA(work.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            const DWORD error = GetLastError();
            DeleteFileA(work.c_str());
            return static_cast<LONG>(error);
        }
        // Taking the new file's stamp keeps the next Refresh from reading back what was just
        // written. If it cannot be had, the old stamp stays and the file is simply read again.
        std::string systemPath;
        struct stat status;
        if (kelm::platform::ToSystemPath(path.c_str(), systemPath) && ::stat(systemPath.c_str(), &status) == 0)
            hive.stamp = StampOf(status);
        return ERROR_SUCCESS;
    }

    Hive m_hives[3];
    std::map<uintptr_t, OpenKey> m_handles;
    uintptr_t m_nextHandle = 0x1000;  // never reused, so a closed handle stays refused
    // Empty: use the settings folder. Set by ScopedRegistryRoot through Reset.
    std::optional<std::string> m_folder;
};

Store& TheStore()
{
    // Built at the first call, which C++ guarantees to happen once even when several threads
    // arrive together.
    static Store store;
    return store;
}

// The key an open handle names, read fresh from its file (note 3).
LONG ReadableKey(Store& store, HKEY handle, REGSAM needed, RegKey*& key, OpenKey* openOut = nullptr)
{
    // The common start of the reading calls: handle, rights, fresh tree, key. The pointer it gives
    // is good while the lock is held and until the next Refresh or Change.
    OpenKey open;
    if (const LONG found = store.Lookup(handle, open); found != ERROR_SUCCESS) return found;
    if ((open.access & needed) != needed) return ERROR_ACCESS_DENIED;
    Hive& hive = store.Get(open.hive);
    store.Refresh(hive);
    key = Resolve(hive.root, open.path);
    if (!key) return ERROR_KEY_DELETED;
    if (openOut) *openOut = std::move(open);
    return ERROR_SUCCESS;
}

// *length is the room including the NUL on the way in and the length without it on the way out:
// "Run" needs 4 and reports 3. When the room is too small nothing is written, not even *length.
LONG CopyName(const std::string& name, LPSTR buffer, LPDWORD length)
{
    if (!buffer || !length) return ERROR_INVALID_PARAMETER;
    if (name.size() + 1 > *length) return ERROR_MORE_DATA;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    *length = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Runs the body of a call with the store locked. The body must not call another public registry
// function, since the mutex cannot be taken twice by one thread. An exception leaving this
// noexcept function would end the process, so the work runs inside NoThrow with an error code to
// fall back on.
LONG Guarded(const std::function<LONG(Store&)>& body) noexcept
{
    return NoThrow<LONG>(ERROR_NOT_ENOUGH_MEMORY, [&]() -> LONG {
        Store& store = TheStore();
        std::lock_guard<std::mutex> guard(store.lock);
        return body(store);
    });
}

// A null name and "" mean the same: the default value, or for a sub-key the key itself.
std::string_view NameOrDefault(LPCSTR name) { return name ? std::string_view(name) : std::string_view(); }

}  // namespace

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result) noexcept
{
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (options != 0) return ERROR_INVALID_PARAMETER;
    return Guarded([&](Store& store) -> LONG {
        RegKey* parent = nullptr;
        OpenKey open;
        // Asks for no rights: any open handle will do as a starting point. An empty sub-key gives
        // a second handle to the same key.
        if (const LONG found = ReadableKey(store, key, 0, parent, &open); found != ERROR_SUCCESS) return found;
        for (std::string& name : SplitKeyPath(NameOrDefault(subKey))) {
            parent = parent->FindChild(name);
            if (!parent) return ERROR_FILE_NOT_FOUND;
            // Takes the name as stored, not as the caller spelled it.
            open.path.push_back(parent->name);
        }
        // Comes after the search, so a missing key is reported as missing even when write rights
        // were asked for.
        if (!store.Get(open.hive).writable && (access & kWriteRights)) return ERROR_ACCESS_DENIED;
        // The handle gets the rights asked for here; until now `open` held those of the parent
        // handle.
        open.access = access;
        *result = store.AddHandle(std::move(open));
        return ERROR_SUCCESS;
    });
}

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD options, REGSAM access, LPSECURITY_ATTRIBUTES,
                     PHKEY result, LPDWORD disposition) noexcept
{
    if (!subKey || !result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    // REG_OPTION_VOLATILE is the one option supported; any other bit is refused, not ignored.
    if ((options & ~REG_OPTION_VOLATILE) != 0) return ERROR_INVALID_PARAMETER;
    const bool makeVolatile = (options & REG_OPTION_VOLATILE) != 0;
    return Guarded([&](Store& store) -> LONG {
        OpenKey open;
        if (const LONG found = store.Lookup(key, open); found != ERROR_SUCCESS) return found;
        Hive& hive = store.Get(open.hive);
        if (!hive.writable && (access & kWriteRights)) return ERROR_ACCESS_DENIED;
        const KeyPath names = SplitKeyPath(subKey);
        // Callers size their enumeration buffers by this Win32 limit.
        for (const std::string& name : names)
            if (name.size() > kMaxKeyNameBytes) return ERROR_INVALID_PARAMETER;

        // An existing key is opened without a change of the store.
        store.Refresh(hive);
        RegKey* existing = Resolve(hive.root, open.path);
        if (!existing) return ERROR_KEY_DELETED;
        KeyPath path = open.path;
        size_t depth = 0;
        // Goes down as far as the keys exist; depth equals the number of names when nothing is
        // missing.
        for (; depth < names.size(); ++depth) {
            RegKey* child = existing->FindChild(names[depth]);
            if (!child) break;
            existing = child;
            path.push_back(child->name);
        }
        // The key keeps its nature: asking for a volatile key does not make an existing one
        // volatile.
        if (depth == names.size()) {
            if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
            *result = store.AddHandle(OpenKey{open.hive, std::move(path), access});
            return ERROR_SUCCESS;
        }
        // The right to create is needed just when something is missing, so a read-only handle can
        // still open existing keys by this call.
        if (!hive.writable || !(open.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;

        // Built afresh during the change: Change reloads the tree first, which ends the pointers
        // found above, and another process may have made some of the keys meanwhile.
        KeyPath created = open.path;
        const LONG made = store.Change(open, [&](RegKey& start, bool& touchesFile) -> LONG {
            const FILETIME now = Now();
            RegKey* parent = &start;
            for (const std::string& name : names) {
                if (RegKey* child = parent->FindChild(name)) {
                    parent = child;
                } else {
                    // A lasting key here would be lost with its parent, which is not written to
                    // the file. Keys already made in this loop are undone by Change.
                    if (parent->isVolatile && !makeVolatile) return ERROR_CHILD_MUST_BE_VOLATILE;
                    parent->lastWrite = now;
                    // Every missing key on the way gets the same nature as the last one.
                    parent = &parent->AddChild(name, makeVolatile, now);
                    // Volatile keys alone cause no save.
                    if (!makeVolatile) touchesFile = true;
                }
                created.push_back(parent->name);
            }
            return ERROR_SUCCESS;
        });
        if (made != ERROR_SUCCESS) return made;
        if (disposition) *disposition = REG_CREATED_NEW_KEY;
        *result = store.AddHandle(OpenKey{open.hive, std::move(created), access});
        return ERROR_SUCCESS;
    });
}

LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) noexcept
{
    if (data && !size) return ERROR_INVALID_PARAMETER;
    return Guarded([&](Store& store) -> LONG {
        RegKey* found = nullptr;
        if (const LONG opened = ReadableKey(store, key, KEY_QUERY_VALUE, found); opened != ERROR_SUCCESS) return opened;
        const RegValue* value = found->FindValue(NameOrDefault(name));
        if (!value) return ERROR_FILE_NOT_FOUND;
        // Given even when the buffer proves too small, so one failed call tells both type and
        // size.
        if (type) *type = value->type;
        const auto needed = static_cast<DWORD>(value->data.size());
        // Without a buffer the call just reports the size. A stored "abc" with its NUL needs 4;
        // with room for 3 nothing is copied and *size becomes 4. No NUL is added to data stored
        // without one.
        if (data) {
            if (*size < needed) {
                *size = needed;
                return ERROR_MORE_DATA;
            }
            std::memcpy(data, value->data.data(), needed);
        }
        if (size) *size = needed;
        return ERROR_SUCCESS;
    });
}

LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) noexcept
{
    if (!data && size > 0) return ERROR_INVALID_PARAMETER;
    return Guarded([&](Store& store) -> LONG {
        OpenKey open;
        if (const LONG found = store.Lookup(key, open); found != ERROR_SUCCESS) return found;
        if (!(open.access & KEY_SET_VALUE) || !store.Get(open.hive).writable) return ERROR_ACCESS_DENIED;
        const std::string_view valueName = NameOrDefault(name);
        // The bytes are taken as they are and not checked against the type, so a REG_DWORD of
        // three bytes is kept as such.
        const std::string bytes(reinterpret_cast<const char*>(data), data ? size : 0);
        return store.Change(open, [&](RegKey& target, bool& touchesFile) -> LONG {
            // An existing value keeps its place and the spelling of its name; just type and data
            // change.
            if (RegValue* value = target.FindValue(valueName)) {
                value->type = type;
                value->data = bytes;
            } else {
                target.values.push_back(RegValue{std::string(valueName), type, bytes});
            }
            target.lastWrite = Now();
            // A value of a volatile key is not in the file, so there is nothing to save.
            touchesFile = !target.isVolatile;
            return ERROR_SUCCESS;
        });
    });
}

LONG RegDeleteValueA(HKEY key, LPCSTR name) noexcept
{
    return Guarded([&](Store& store) -> LONG {
        OpenKey open;
        if (const LONG found = store.Lookup(key, open); found != ERROR_SUCCESS) return found;
        if (!(open.access & KEY_SET_VALUE) || !store.Get(open.hive).writable) return ERROR_ACCESS_DENIED;
        const std::string_view valueName = NameOrDefault(name);
        return store.Change(open, [&](RegKey& target, bool& touchesFile) -> LONG {
            // Searches by iterator instead of FindValue because erase needs one.
            const auto found = std::find_if(target.values.begin(), target.values.end(),
                                            [&](const RegValue& value) { return EqualsNoCase(value.name, valueName); });
            if (found == target.values.end()) return ERROR_FILE_NOT_FOUND;
            target.values.erase(found);
            target.lastWrite = Now();
            touchesFile = !target.isVolatile;
            return ERROR_SUCCESS;
        });
    });
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) noexcept
{
    if (!subKey) return ERROR_INVALID_PARAMETER;
    const KeyPath names = SplitKeyPath(subKey);
    // An empty path would mean the handle's own key, which cannot be deleted this way.
    if (names.empty()) return ERROR_INVALID_PARAMETER;
    return Guarded([&](Store& store) -> LONG {
        OpenKey open;
        if (const LONG found = store.Lookup(key, open); found != ERROR_SUCCESS) return found;
        Hive& hive = store.Get(open.hive);
        if (!hive.writable) return ERROR_ACCESS_DENIED;
        // The path from the hive's root, so the classes key is recognised from any starting
        // handle, for instance "classes" below an open SOFTWARE key.
        KeyPath whole = open.path;
        whole.insert(whole.end(), names.begin(), names.end());
        // The classes root stays: HKEY_CLASSES_ROOT needs it.
        if (open.hive == HiveId::LocalMachine && whole.size() == ClassesPath().size() &&
            std::equal(whole.begin(), whole.end(), ClassesPath().begin(),
                       [](const std::string& a, const std::string& b) { return EqualsNoCase(a, b); }))
            return ERROR_ACCESS_DENIED;
        return store.Change(open, [&](RegKey& start, bool& touchesFile) -> LONG {
            RegKey* parent = &start;
            // Stops one name short: the parent is needed to remove the last one from its list.
            for (size_t i = 0; i + 1 < names.size(); ++i) {
                parent = parent->FindChild(names[i]);
                if (!parent) return ERROR_FILE_NOT_FOUND;
            }
            RegKey* target = parent->FindChild(names.back());
            if (!target) return ERROR_FILE_NOT_FOUND;
            // Just keys without sub-keys can go, and volatile ones count too. This also protects
            // SOFTWARE, which holds Classes.
            if (!target->children.empty()) return ERROR_ACCESS_DENIED;
            // Read before the erase, after which `target` no longer points to this key.
            touchesFile = !target->isVolatile;
            // Children lie in one block, so the distance from its start is the index to erase.
            parent->children.erase(parent->children.begin() + (target - parent->children.data()));
            parent->lastWrite = Now();
            return ERROR_SUCCESS;
        });
    });
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD, LPDWORD type, LPBYTE data,
                   LPDWORD size) noexcept
{
    if (!name || !nameLength || (data && !size)) return ERROR_INVALID_PARAMETER;
    return Guarded([&](Store& store) -> LONG {
        RegKey* found = nullptr;
        if (const LONG opened = ReadableKey(store, key, KEY_QUERY_VALUE, found); opened != ERROR_SUCCESS) return opened;
        if (index >= found->values.size()) return ERROR_NO_MORE_ITEMS;
        // The index counts in creation order. Deleting a value moves the later ones down by one,
        // so a caller that deletes while counting up skips some.
        const RegValue& value = found->values[index];
        const auto needed = static_cast<DWORD>(value.data.size());
        // Nothing is copied unless both fit, so the caller can ask again for this index.
        const bool dataFits = !data || *size >= needed;
        // The name needs room for its NUL. *size then tells the data's need, while *nameLength is
        // left alone.
        if (value.name.size() + 1 > *nameLength || !dataFits) {
            if (size) *size = needed;
            return ERROR_MORE_DATA;
        }
        CopyName(value.name, name, nameLength);
        if (type) *type = value.type;
        if (data) std::memcpy(data, value.data.data(), needed);
        if (size) *size = needed;
        return ERROR_SUCCESS;
    });
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD, LPSTR keyClass,
                   LPDWORD classLength, LPFILETIME lastWrite) noexcept
{
    if (!name || !nameLength || (keyClass && !classLength)) return ERROR_INVALID_PARAMETER;
    return Guarded([&](Store& store) -> LONG {
        RegKey* found = nullptr;
        if (const LONG opened = ReadableKey(store, key, KEY_ENUMERATE_SUB_KEYS, found); opened != ERROR_SUCCESS)
            return opened;
        // The index counts in name order without case, so creating or deleting keys between calls
        // can shift it.
        if (index >= found->children.size()) return ERROR_NO_MORE_ITEMS;
        const RegKey& child = found->children[index];
        // Tested before the name is copied, so an error leaves the caller's buffers untouched.
        // Keys have no class here; it is reported as empty.
        if (keyClass && *classLength < 1) return ERROR_MORE_DATA;
        if (const LONG copied = CopyName(child.name, name, nameLength); copied != ERROR_SUCCESS) return copied;
        if (keyClass) {
            keyClass[0] = '\0';
            *classLength = 0;
        }
        if (lastWrite) *lastWrite = child.lastWrite;
        return ERROR_SUCCESS;
    });
}

LONG RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classLength, LPDWORD, LPDWORD subKeys,
                      LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values, LPDWORD maxValueNameLength,
                      LPDWORD maxValueLength, LPDWORD securityDescriptorSize, LPFILETIME lastWrite) noexcept
{
    if (keyClass && !classLength) return ERROR_INVALID_PARAMETER;
    return Guarded([&](Store& store) -> LONG {
        RegKey* found = nullptr;
        if (const LONG opened = ReadableKey(store, key, KEY_QUERY_VALUE, found); opened != ERROR_SUCCESS) return opened;
        if (keyClass) {
            if (*classLength < 1) return ERROR_MORE_DATA;
            keyClass[0] = '\0';
        }
        if (classLength) *classLength = 0;
        // The longest names are counted without a NUL, so a caller adds one when it sizes a buffer
        // for the enumeration calls. Data lengths are full byte counts.
        DWORD longestKey = 0;
        for (const RegKey& child : found->children) longestKey = std::max(longestKey, static_cast<DWORD>(child.name.size()));
        DWORD longestName = 0;
        DWORD longestData = 0;
        for (const RegValue& value : found->values) {
            longestName = std::max(longestName, static_cast<DWORD>(value.name.size()));
            longestData = std::max(longestData, static_cast<DWORD>(value.data.size()));
        }
        if (subKeys) *subKeys = static_cast<DWORD>(found->children.size());
        if (maxSubKeyLength) *maxSubKeyLength = longestKey;
        if (maxClassLength) *maxClassLength = 0;
        if (values) *values = static_cast<DWORD>(found->values.size());
        if (maxValueNameLength) *maxValueNameLength = longestName;
        if (maxValueLength) *maxValueLength = longestData;
        if (securityDescriptorSize) *securityDescriptorSize = 0;
        if (lastWrite) *lastWrite = found->lastWrite;
        return ERROR_SUCCESS;
    });
}

LONG RegCloseKey(HKEY key) noexcept
{
    return Guarded([&](Store& store) -> LONG {
        // These are not in the handle table; closing them succeeds and changes nothing.
        if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE || key == HKEY_USERS || key == HKEY_CLASSES_ROOT)
            return ERROR_SUCCESS;
        return store.Forget(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
    });
}

namespace kelm::platform {

namespace {
// Empty on the outside: no scope is active. Empty on the inside: the folder before the scope was
// the settings folder. There is room for one, so scopes must not be nested. Guarded by the store's
// lock.
std::optional<std::optional<std::string>> g_previousRoot;
}

std::string GetRegistryFolder()
{
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.lock);
    return store.Folder();
}

ScopedRegistryRoot::ScopedRegistryRoot(const std::string& folder)
{
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.lock);
    g_previousRoot = store.FolderOverride();
    // Handles opened before the scope end here, and volatile keys go too, since Reset empties the
    // trees before anything is reloaded.
    store.Reset(EndsWithPathSeparator(folder) ? folder : folder + "/");
}

ScopedRegistryRoot::~ScopedRegistryRoot()
{
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.lock);
    // Again drops all trees and handles, so nothing read in the scope's folder remains visible
    // after it.
    store.Reset(g_previousRoot.value_or(std::nullopt));
    g_previousRoot.reset();
}

// The setting is shared by the whole process and lasts until the object is destroyed.
FailNthRegistrySave::FailNthRegistrySave(int n, DWORD error) noexcept { g_saveFailure.Arm(n, error); }

FailNthRegistrySave::~FailNthRegistrySave() { g_saveFailure.Disarm(); }

bool FailNthRegistrySave::Fired() const noexcept { return g_saveFailure.fired; }

}  // namespace kelm::platform
