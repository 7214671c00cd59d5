/*
 * Walks a markup file forwards and backwards as a row of items, each a tag or a run of text, and
 * searches it for tag names, attribute values and numbered prefixes. Walks and searches attach the
 * file first, then read through a FileWindow, whose bytes and position live in m_window and so
 * outlast a call. ClassifyAt and ClassifyBefore turn bytes into an Item, which MakeCurrent stores
 * as the parser's position; the attribute methods then read that stored tag, not the file. Both
 * directions must cut items at the same places, or a walk back would meet other items than the
 * walk out.
 */
#include "lib/book/CKELMMLParser.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>

#include "lib/book/CKELMMLReader.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"

using kelm::platform::CriticalSectionGuard;
using kelm::book::xmlscan::Item;

namespace {

constexpr DWORD kNone = 0xFFFFFFFF;
constexpr DWORD kHalvingSpan = 512000;  // the search by halving stops below this distance
constexpr DWORD kHexDigitsRead = 32;    // bytes after a prefix looked at for its number

constexpr bool IsBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where the scanner reads bytes: the file through the window, or a caller's buffer. Every
// view stays valid only until the next call on the source.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual DWORD Size() const noexcept = 0;
    // The bytes from `offset` on that are at hand: at least one while offset < Size().
    virtual int ViewFrom(DWORD offset, std::string_view& out) = 0;
    // The bytes that are at hand ending at `end`: at least one while 0 < end <= Size().
    virtual int ViewBefore(DWORD end, std::string_view& out) = 0;
    // Exactly [offset, offset + length) cut to the size; a load needed for it places the
    // window around it for reading backwards when `backward` is set.
    virtual int ViewRange(DWORD offset, DWORD length, bool backward, std::string_view& out) = 0;
};

class BufferSource final : public ByteSource {
public:
    explicit BufferSource(std::string_view data) noexcept : m_data(data) {}
    DWORD Size() const noexcept override { return static_cast<DWORD>(m_data.size()); }
    int ViewFrom(DWORD offset, std::string_view& out) override
    {
        out = m_data.substr(std::min<size_t>(offset, m_data.size()));
        return KELMML_OK;
    }
    int ViewBefore(DWORD end, std::string_view& out) override
    {
        out = m_data.substr(0, std::min<size_t>(end, m_data.size()));
        return KELMML_OK;
    }
    int ViewRange(DWORD offset, DWORD length, bool, std::string_view& out) override
    {
        out = m_data.substr(std::min<size_t>(offset, m_data.size()), length);
        return KELMML_OK;
    }

private:
    std::string_view m_data;
};

// The scanner's window over its file: a copy of [offset, offset + length) of the file,
// reloaded wherever a view needs bytes it does not hold, and grown for a long tag.
class FileWindow final : public ByteSource {
public:
    // Holds references to the buffer, offset and length, so bytes loaded here are still there for
    // the next FileWindow built on the same m_window. File and size are copied, so TakeFile must
    // not run while a FileWindow is in use.
    explicit FileWindow(kelm::book::xmlscan::Window& window) noexcept
        : m_file(window.file), m_size(window.fileSize), m_buffer(window.bytes), m_offset(window.offset),
          m_length(window.length)
    {
    }

    DWORD Size() const noexcept override { return m_size; }

    int ViewFrom(DWORD offset, std::string_view& out) override
    {
        out = {};
        if (offset >= m_size) return KELMML_OK;
        if (!Holds(offset, 1)) {
            if (const int status = Load(offset, CKELMMLParser::kWindowSize); status != KELMML_OK) return status;
        }
        out = std::string_view(m_buffer.data() + (offset - m_offset), m_offset + m_length - offset);
        return KELMML_OK;
    }

    int ViewBefore(DWORD end, std::string_view& out) override
    {
        out = {};
        end = std::min(end, m_size);
        if (end == 0) return KELMML_OK;
        if (!Holds(end - 1, 1)) {
            // The load ends at `end` instead of starting there, so a walk towards the start of the
            // file finds its next bytes already held.
            const DWORD start = end > CKELMMLParser::kWindowSize ? end - CKELMMLParser::kWindowSize : 0;
            if (const int status = Load(start, end - start); status != KELMML_OK) return status;
        }
        out = std::string_view(m_buffer.data(), end - m_offset);
        return KELMML_OK;
    }

    int ViewRange(DWORD offset, DWORD length, bool backward, std::string_view& out) override
    {
        out = {};
        if (offset >= m_size) return KELMML_OK;
        length = std::min(length, m_size - offset);
        if (!Holds(offset, length)) {
            // At least a full window is loaded, even for one byte. Backward, the load ends where
            // the range ends: were the window 400 bytes, one byte at offset 900 would load from
            // 501 up to 901, leaving the bytes before it at hand.
            const DWORD span = std::max(length, CKELMMLParser::kWindowSize);
            DWORD start = offset;
            if (backward) {
                const DWORD end = offset + length;
                start = end > span ? end - span : 0;
            }
            if (const int status = Load(start, span); status != KELMML_OK) return status;
        }
        out = std::string_view(m_buffer.data() + (offset - m_offset), length);
        return KELMML_OK;
    }

private:
    bool Holds(DWORD offset, DWORD length) const noexcept
    {
        return m_length > 0 && offset >= m_offset &&
               uint64_t{offset} + length <= uint64_t{m_offset} + m_length;
    }

    int Load(DWORD start, DWORD length)
    {
        length = std::min(length, m_size - start);
        m_length = 0;  // nothing trustworthy is held until the read succeeds
        if (m_buffer.size() < length) m_buffer.resize(length);
        // The returned value alone does not prove a failure, since it could also be a position;
        // the last error decides.
        if (CKELMMLReader::SetFilePointer(m_file, static_cast<LONG>(start), FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
            GetLastError() != NO_ERROR)
            return KELMML_SEEK_FAILED;
        DWORD read = 0;
        // A short read means the file shrank under the scanner: its size no longer holds.
        if (!CKELMMLReader::ReadFile(m_file, m_buffer.data(), length, &read) || read != length)
            return KELMML_READ_FAILED;
        m_offset = start;
        m_length = length;
        return KELMML_OK;
    }

    HANDLE m_file;
    DWORD m_size;
    std::vector<char>& m_buffer;
    DWORD& m_offset;
    DWORD& m_length;
};

// The byte at `offset`; -1 past the end.
int ByteAt(ByteSource& source, DWORD offset, bool backward, int& status)
{
    std::string_view view;
    status = source.ViewRange(offset, 1, backward, view);
    // Goes through unsigned char so that a byte of 0x80 or more cannot be mistaken for -1. A
    // failed read gives -1 as well, so callers look at `status` to tell it from the end of the
    // source.
    return (status == KELMML_OK && !view.empty()) ? static_cast<unsigned char>(view[0]) : -1;
}

// First offset in [from, limit) holding a byte of `set`; at = kNone when there is none.
int FindForward(ByteSource& source, DWORD from, uint64_t limit, std::string_view set, DWORD& at)
{
    at = kNone;
    // The 64-bit limit lets callers add a length to an offset near 4 GiB without wrapping; it is
    // cut to the size here. Looking for "<" and ">" byte by byte works in CP932, the code page
    // CAttributes cuts text by, because the second byte of its double-byte characters is never
    // below 0x40.
    const DWORD end = static_cast<DWORD>(std::min<uint64_t>(limit, source.Size()));
    for (DWORD pos = from; pos < end;) {
        std::string_view view;
        if (const int status = source.ViewFrom(pos, view); status != KELMML_OK) return status;
        if (view.empty()) break;
        view = view.substr(0, end - pos);
        if (const size_t hit = view.find_first_of(set); hit != std::string_view::npos) {
            at = pos + static_cast<DWORD>(hit);
            return KELMML_OK;
        }
        pos += static_cast<DWORD>(view.size());
    }
    return KELMML_OK;
}

// Last offset before `before` holding a byte of `set`, and that byte; at = kNone for none.
int FindBackward(ByteSource& source, DWORD before, std::string_view set, DWORD& at, char& found)
{
    at = kNone;
    for (DWORD end = std::min(before, source.Size()); end > 0;) {
        std::string_view view;
        if (const int status = source.ViewBefore(end, view); status != KELMML_OK) return status;
        if (view.empty()) break;
        if (const size_t hit = view.find_last_of(set); hit != std::string_view::npos) {
            // A view of 10 bytes ending at 50 starts at 40; a hit at index 3 gives 50 - (10 - 3) =
            // 43.
            at = end - static_cast<DWORD>(view.size() - hit);
            found = view[hit];
            return KELMML_OK;
        }
        end -= static_cast<DWORD>(view.size());
    }
    return KELMML_OK;
}

void SetName(Item& item, std::string_view text)
{
    const size_t kept = std::min(text.size(), item.name.size() - 1);
    std::memcpy(item.name.data(), text.data(), kept);
    item.name[kept] = '\0';
}

// Names the tag in `raw` ("<" through ">"); -100 when it has no name.
int ParseTag(std::string_view raw, Item& item)
{
    const bool endTag = raw.size() > 1 && raw[1] == '/';
    size_t i = endTag ? 2 : 1;
    while (i < raw.size() && IsBlank(raw[i])) ++i;
    const size_t nameStart = i;
    while (i < raw.size() && !IsBlank(raw[i]) && raw[i] != '>' && (endTag || raw[i] != '/')) ++i;
    if (i == nameStart) return KELMML_MALFORMED;
    SetName(item, raw.substr(nameStart, i - nameStart));
    item.kind = endTag ? KELMML_ITEM_END : KELMML_ITEM_START;
    // 0 can stand for "no attributes" because index 0 is the "<" itself. "<a href=x>" gives 2, the
    // blank after the name; "<br/>" and "<p>" give 0.
    item.attrStart = (!endTag && i < raw.size() && IsBlank(raw[i])) ? static_cast<DWORD>(i) : 0;
    // A copy, because the view dies with the next call on the source while the item may stay on as
    // the current one.
    item.raw.assign(raw);
    return KELMML_OK;
}

// Classifies the item that starts at `at`: 0, 1 at the end of the source, -100, -2, -4.
int ClassifyAt(ByteSource& source, DWORD at, bool backward, Item& item)
{
    if (at >= source.Size()) return KELMML_END_OF_FILE;
    int readStatus = KELMML_OK;
    const int first = ByteAt(source, at, backward, readStatus);
    if (readStatus != KELMML_OK) return readStatus;
    item.offset = at;
    item.attrStart = 0;
    std::string_view view;
    if (first != '<') {
        DWORD lessThan = kNone;
        // Without a "<" inside kMaxTextRun bytes the run is cut at that limit, and a forward walk
        // starts a second text item there.
        const uint64_t limit = uint64_t{at} + CKELMMLParser::kMaxTextRun;
        if (const int status = FindForward(source, at, limit, "<", lessThan); status != KELMML_OK) return status;
        const DWORD end = lessThan != kNone ? lessThan : static_cast<DWORD>(std::min<uint64_t>(limit, source.Size()));
        // The search may have moved the window, so the item's bytes are asked for again, as one
        // piece.
        if (const int status = source.ViewRange(at, end - at, backward, view); status != KELMML_OK) return status;
        item.kind = KELMML_ITEM_TEXT;
        item.length = end - at;
        item.raw.clear();
        SetName(item, view);
        return KELMML_OK;
    }
    DWORD greaterThan = kNone;
    if (const int status = FindForward(source, at + 1, uint64_t{at} + CKELMMLParser::kMaxItemBytes, ">", greaterThan);
        status != KELMML_OK)
        return status;
    if (greaterThan == kNone) return KELMML_MALFORMED;  // no ">" before the end or the limit
    // "<br/>" at offset 100 has its ">" at 104, which gives a length of 104 - 100 + 1 = 5.
    item.length = greaterThan - at + 1;
    if (const int status = source.ViewRange(at, item.length, backward, view); status != KELMML_OK) return status;
    return ParseTag(view, item);
}

// The start of the tag holding the "<" at `lessThan`: a tag runs from the first "<" after a
// ">" (or the file's start) to the next ">", so earlier "<" with no ">" between belong to it.
int TagStartOf(ByteSource& source, DWORD lessThan, DWORD& start)
{
    start = lessThan;
    while (true) {
        DWORD at = kNone;
        char found = 0;
        // In "<a <b>" the search begins at the "<" at 3, finds the one at 0 and then nothing, so
        // the tag starts at 0. This agrees with ClassifyAt, which looks from 0 for a ">" and
        // passes over the second "<".
        if (const int status = FindBackward(source, start, "<>", at, found); status != KELMML_OK) return status;
        if (at == kNone || found == '>') return KELMML_OK;
        start = at;
    }
}

// Classifies the item that ends at `end` (the item before one starting there): 0, 2 when
// end is 0, -100, -2, -4. Text runs are cut at the places a forward walk cuts them.
int ClassifyBefore(ByteSource& source, DWORD end, Item& item)
{
    if (end == 0) return KELMML_START_OF_FILE;
    DWORD lessThan = kNone;
    char found = 0;
    if (const int status = FindBackward(source, end, "<", lessThan, found); status != KELMML_OK) return status;
    DWORD textStart = 0;
    if (lessThan != kNone) {
        DWORD tagStart = 0;
        if (const int status = TagStartOf(source, lessThan, tagStart); status != KELMML_OK) return status;
        if (const int status = ClassifyAt(source, tagStart, true, item); status != KELMML_OK) return status;
        // The tag ends just before `end`, or `end` lies inside it: either way it is the item.
        if (uint64_t{tagStart} + item.length >= end) return KELMML_OK;
        textStart = tagStart + item.length;
    }
    // A forward walk cuts long text every kMaxTextRun bytes counted from textStart, so the start
    // of the run is found by rounding down to such a cut. Were the limit 1000 and the text to
    // start at 200, an `end` of 1200 would give (1199 - 200) / 1000 = 0 and a start of 200, while
    // 1201 would give 1 and a start of 1200. Using end - 1 keeps an `end` that lies on a cut in
    // the run before it.
    const DWORD runStart = textStart + (end - 1 - textStart) / CKELMMLParser::kMaxTextRun * CKELMMLParser::kMaxTextRun;
    return ClassifyAt(source, runStart, true, item);
}

// True when the "<" at `lessThan` opens a tag of its own (it is not inside another tag).
int IsTagStart(ByteSource& source, DWORD lessThan, bool& opens)
{
    DWORD start = 0;
    const int status = TagStartOf(source, lessThan, start);
    opens = status == KELMML_OK && start == lessThan;
    return status;
}

// A bounded reading of what strtol(text, nullptr, 16) reads, with Win32's 32-bit long.
int32_t ReadHexNumber(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (IsBlank(text[i]) || text[i] == '\v' || text[i] == '\f')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    auto digit = [&](size_t at) -> int {
        if (at >= text.size()) return -1;
        const char c = text[at];
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // "0x" is skipped when a hex digit follows it: "0x1F" gives 31, while in "0xg" the "0" itself
    // is the number.
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') && digit(i + 2) >= 0)
        i += 2;
    int64_t value = 0;
    // Held at 2^32, outside the 32-bit range, so a long row of digits cannot overflow the 64-bit
    // value and still gets clamped: "FFFFFFFF" ends as 2147483647, not as -1.
    for (int d = digit(i); d >= 0; d = digit(++i)) value = std::min<int64_t>(value * 16 + d, int64_t{1} << 32);
    if (negative) value = -value;
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Views into the item's raw text, usable while that item is unchanged, with the offsets at which
// they start in the source.
struct RawAttribute {
    std::string_view name;
    DWORD nameOffset;
    std::string_view value;
    DWORD valueOffset;
};

// Walks the attributes of a start tag; take(attribute) returns false to stop. XML wants every
// value in quotes; HTML 4 also lets a value stand without them (it runs to white space or the
// tag's ">", a "/" just before that ">" closing the tag instead) and lets an attribute stand
// without a value, which is then its own name ("<dl compact>" means compact="compact").
template <typename Take>
void WalkTagAttributes(const Item& item, bool html, Take&& take)
{
    if (item.kind != KELMML_ITEM_START || item.attrStart == 0 || item.raw.empty()) return;
    const std::string_view raw = item.raw;
    const size_t end = raw.size() - 1;  // the closing ">"
    // For <a href="x"> at offset 100 the name is at index 3 and the value at index 9, so the
    // offsets are 103 and 109.
    const auto offsetOf = [&item](size_t at) { return item.offset + static_cast<DWORD>(at); };
    size_t i = item.attrStart;
    while (true) {
        while (i < end && IsBlank(raw[i])) ++i;
        const size_t nameStart = i;
        while (i < end && !IsBlank(raw[i]) && raw[i] != '=' && raw[i] != '/') ++i;
        // Ends the walk at the tag's end, and also at a "/" or a stray "=", where no name can
        // start; attributes already taken stay taken.
        if (i == nameStart) return;
        const std::string_view name = raw.substr(nameStart, i - nameStart);
        while (i < end && IsBlank(raw[i])) ++i;
        // Without a "=" XML syntax ends the walk, while HTML syntax hands the name out twice and
        // goes on. `i` already stands behind the name, so the loop does not meet it again.
        if (i >= end || raw[i] != '=') {
            if (!html || !take(RawAttribute{name, offsetOf(nameStart), name, offsetOf(nameStart)})) return;
            continue;
        }
        ++i;
        while (i < end && IsBlank(raw[i])) ++i;
        if (i >= end) return;
        size_t valueStart = i;
        size_t valueEnd = 0;
        size_t next = 0;
        if (raw[i] == '"' || raw[i] == '\'') {
            valueStart = i + 1;
            valueEnd = raw.find(raw[i], valueStart);
            if (valueEnd == std::string_view::npos || valueEnd >= end) return;
            next = valueEnd + 1;
        } else {
            if (!html) return;
            while (i < end && !IsBlank(raw[i])) ++i;
            valueEnd = i;
            // <img src=a.png/> gives the value "a.png", the slash belonging to the tag's end. A
            // slash that is the whole value stays, as in <a href=/>, because the value must be
            // longer than one byte to lose it. A quoted value does not come this way.
            if (valueEnd == end && valueEnd > valueStart + 1 && raw[valueEnd - 1] == '/') --valueEnd;
            next = i;
        }
        const RawAttribute attribute{name, offsetOf(nameStart), raw.substr(valueStart, valueEnd - valueStart),
                                     offsetOf(valueStart)};
        if (!take(attribute)) return;
        i = next;
    }
}

// One Boyer-Moore pattern with its tables for both directions.
struct Pattern {
    // The searchers hold iterators into `text`, so it must stay alive and unchanged while they
    // exist, and a Pattern must not be copied or moved once it is set. Use therefore drops both
    // searchers before it touches the text.
    std::string text;
    std::optional<std::boyer_moore_searcher<std::string::const_iterator>> forward;
    std::optional<std::boyer_moore_searcher<std::string::const_reverse_iterator>> backward;

    // Takes a new pattern, or keeps the last one for null; false when none is usable
    // (empty, longer than kMaxPatternLength, or null with nothing before).
    bool Use(LPCSTR pattern)
    {
        if (pattern) {
            forward.reset();
            backward.reset();
            // Looks at most one byte beyond the limit, which is enough to see that a pattern is
            // too long. A refused pattern empties the text, so a later null has nothing to repeat.
            const size_t length = strnlen(pattern, CKELMMLParser::kMaxPatternLength + 1);
            if (length == 0 || length > CKELMMLParser::kMaxPatternLength) {
                text.clear();
                return false;
            }
            text.assign(pattern, length);
            forward.emplace(text.cbegin(), text.cend());
            backward.emplace(text.crbegin(), text.crend());
        }
        return !text.empty();
    }
};

// First match starting at or after `from`; at = kNone when none. Each window after the
// first repeats the last m - 1 bytes of the one before, so a match across a border counts.
int SearchForward(ByteSource& source, const Pattern& pattern, DWORD from, DWORD& at)
{
    at = kNone;
    const DWORD m = static_cast<DWORD>(pattern.text.size());
    const DWORD size = source.Size();
    for (uint64_t pos = from; pos + m <= size;) {
        std::string_view view;
        if (const int status = source.ViewFrom(static_cast<DWORD>(pos), view); status != KELMML_OK) return status;
        // What is left of the held window may be shorter than the pattern. Reading again from
        // `pos` gives at least m bytes, which the step below needs in order to move forward at
        // all.
        if (view.size() < m) {
            const DWORD length = std::max(m, CKELMMLParser::kWindowSize);
            if (const int status = source.ViewRange(static_cast<DWORD>(pos), length, false, view); status != KELMML_OK)
                return status;
        }
        const auto hit = (*pattern.forward)(view.begin(), view.end());
        if (hit.first != view.end()) {
            at = static_cast<DWORD>(pos + (hit.first - view.begin()));
            return KELMML_OK;
        }
        if (pos + view.size() >= size) break;
        // With m = 4 and 100 bytes viewed from 0, the next search starts at 97: a match beginning
        // at 97, 98 or 99 would run over the border.
        pos += view.size() - (m - 1);
    }
    return KELMML_OK;
}

// Last match starting before `before`; at = kNone when none. Windows overlap by m - 1.
int SearchBackward(ByteSource& source, const Pattern& pattern, DWORD before, DWORD& at)
{
    at = kNone;
    const DWORD m = static_cast<DWORD>(pattern.text.size());
    // `before` limits where a match starts, not where it ends, so its last m - 1 bytes may lie
    // beyond. With before = 50 and m = 4 the view ends at 53, and the last possible start is 49. A
    // `before` of 0 leaves `end` below m, so nothing is searched.
    for (uint64_t end = std::min<uint64_t>(source.Size(), uint64_t{before} + m - 1); end >= m;) {
        std::string_view view;
        if (const int status = source.ViewBefore(static_cast<DWORD>(end), view); status != KELMML_OK) return status;
        if (view.size() < m) {
            const DWORD length = static_cast<DWORD>(std::min<uint64_t>(end, std::max(m, CKELMMLParser::kWindowSize)));
            if (const int status = source.ViewRange(static_cast<DWORD>(end - length), length, true, view);
                status != KELMML_OK)
                return status;
        }
        const uint64_t viewStart = end - view.size();
        const auto hit = (*pattern.backward)(view.rbegin(), view.rend());
        if (hit.first != view.rend()) {
            // The bytes were matched in reverse, so the end of the reversed match, turned round by
            // base(), is the first byte of the match in reading order.
            at = static_cast<DWORD>(viewStart + (hit.second.base() - view.begin()));
            return KELMML_OK;
        }
        if (viewStart == 0) break;
        end = viewStart + m - 1;
    }
    return KELMML_OK;
}

int ReadNumberAfter(ByteSource& source, DWORD offset, int32_t& number)
{
    std::string_view view;
    const int status = source.ViewRange(offset, kHexDigitsRead, false, view);
    // A prefix with no digits behind it gives 0, the same as a written zero.
    number = status == KELMML_OK ? ReadHexNumber(view) : 0;
    return status;
}

constexpr kelm::platform::TraceTag kTrace("@KELMML");

void TraceMalformed(DWORD offset) { kTrace("malformed tag (no name, no '>' or too long) at offset %u", offset); }

// Restores the file pointer of a search that must leave no trace.
class FilePointerKeeper {
public:
    // Has to be built before the search loads anything, as it notes the pointer it finds at
    // construction; the destructor then covers each early return.
    explicit FilePointerKeeper(HANDLE file, bool keep) noexcept
        : m_file(file), m_pointer(keep ? CKELMMLReader::GetFilePointer(file) : kNone)
    {
    }
    ~FilePointerKeeper()
    {
        if (m_pointer != kNone) CKELMMLReader::SetFilePointer(m_file, static_cast<LONG>(m_pointer), FILE_BEGIN);
    }
    FilePointerKeeper(const FilePointerKeeper&) = delete;
    FilePointerKeeper& operator=(const FilePointerKeeper&) = delete;

private:
    HANDLE m_file;
    DWORD m_pointer;
};

}  // namespace

// One pattern for each kind of search, so that a null argument repeats the last pattern of its own
// kind: a value search in between does not change which name is sought next.
struct CKELMMLParser::SearchRecords {
    Pattern name;
    Pattern value;
    Pattern halving;
};

CKELMMLParser::CKELMMLParser() : m_pSearch(std::make_unique<SearchRecords>())
{
    m_window.bytes.resize(kWindowSize);
    InitializeCriticalSection(&m_lock);
}

CKELMMLParser::~CKELMMLParser() { DeleteCriticalSection(&m_lock); }

int CKELMMLParser::TakeFile(HANDLE file)
{
    // What belongs to the earlier file is dropped before the size is asked for. On failure the
    // stored handle stays INVALID_HANDLE_VALUE, so the next Attach tries again instead of using a
    // half-set window.
    m_current = {};
    m_window.length = 0;
    m_window.file = INVALID_HANDLE_VALUE;
    DWORD high = 0;
    const DWORD size = CKELMMLReader::GetFileSize(file, &high);
    // Offsets are 32-bit and (DWORD)-1 means "none": a file must stay below 4 GiB - 1.
    if (size == INVALID_FILE_SIZE || high != 0) return KELMML_SIZE_FAILED;
    m_window.file = file;
    m_window.fileSize = size;
    return KELMML_OK;
}

int CKELMMLParser::Attach(HANDLE file)
{
    // The same handle keeps the position, the held bytes and the size read when it was taken. To
    // pick up a file that has changed behind its handle, call ParseFirstXMLFile, which takes the
    // file without comparing handles.
    return (file == m_window.file && file != INVALID_HANDLE_VALUE) ? KELMML_OK : TakeFile(file);
}

void CKELMMLParser::MakeCurrent(const Item& item)
{
    m_current.item = item;
    // item.kind tells what stands in the file, lastKind what was last reported; the two part when
    // ParseNextXMLFile reports the end of an empty element.
    m_current.lastKind = item.kind;
    m_current.present = true;
}

int CKELMMLParser::ParseFirstXMLFile(HANDLE file, LONG offset, DWORD method)
{
    if (const int status = TakeFile(file); status != KELMML_OK) return status;
    // Worked out in 64 bits so that a sum below 0 or past the size can be caught below. In a file
    // of 1000 bytes, FILE_END with -200 gives 800, while with 1 it gives 1001, which is refused.
    int64_t target = 0;
    switch (method) {
    case FILE_BEGIN:
        // An offset of -1 stands for the end of the file, the place from which to walk backwards.
        target = offset == -1 ? int64_t{m_window.fileSize} : int64_t{offset};
        break;
    case FILE_CURRENT: {
        const DWORD pointer = CKELMMLReader::GetFilePointer(file);
        if (pointer == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return KELMML_SEEK_FAILED;
        target = int64_t{pointer} + offset;
        break;
    }
    case FILE_END:
        target = int64_t{m_window.fileSize} + offset;
        break;
    default:
        return KELMML_SEEK_FAILED;
    }
    if (target < 0 || target > int64_t{m_window.fileSize}) return KELMML_SEEK_FAILED;
    // Sets a position without an item: `present` stays false, so ParseSpecifiedOffset will not
    // take its shortcut here. The view fetched below is not used; asking for it fills the window
    // and brings out a read error at once. At the end of the file nothing lies ahead, so the bytes
    // before it are loaded.
    m_current.item.offset = static_cast<DWORD>(target);
    FileWindow window(m_window);
    std::string_view view;
    if (target < m_window.fileSize) return window.ViewFrom(static_cast<DWORD>(target), view);
    return window.ViewBefore(static_cast<DWORD>(target), view);
}

int CKELMMLParser::ParseNextXMLFile(HANDLE file, int* status)
{
    int ignored = 0;
    int& result = status ? *status : ignored;
    result = Attach(file);
    if (result != KELMML_OK) return KELMML_ITEM_NONE;
    const Item& current = m_current.item;
    // For "<br/>" the first call gives the start item, the second gives the end from here, and the
    // third sees an end in lastKind and goes on to the bytes behind the tag. Without the test on
    // lastKind the end would be given again and again.
    if (m_current.present && m_current.lastKind == KELMML_ITEM_START && current.kind == KELMML_ITEM_START &&
        current.raw.size() >= 3 && current.raw.ends_with("/>")) {
        m_current.lastKind = KELMML_ITEM_END;  // the empty element's end, without moving
        return KELMML_ITEM_END;
    }
    FileWindow window(m_window);
    Item item;
    result = ClassifyAt(window, GetNextOffset(), false, item);
    if (result == KELMML_END_OF_FILE) m_current.lastKind = KELMML_ITEM_NONE;
    if (result == KELMML_MALFORMED) TraceMalformed(GetNextOffset());
    // The current item is left as it was, so a repeated call meets the same bytes; a malformed tag
    // is not skipped.
    if (result != KELMML_OK) return KELMML_ITEM_NONE;
    MakeCurrent(item);
    return item.kind;
}

int CKELMMLParser::ParsePrevXMLFile(HANDLE file, int* status)
{
    int ignored = 0;
    int& result = status ? *status : ignored;
    result = Attach(file);
    if (result != KELMML_OK) return KELMML_ITEM_NONE;
    FileWindow window(m_window);
    Item item;
    result = ClassifyBefore(window, GetOffset(), item);
    if (result == KELMML_MALFORMED) TraceMalformed(GetOffset());
    if (result != KELMML_OK) return KELMML_ITEM_NONE;
    // An empty element comes once in this direction, as a start; a ParseNextXMLFile right after it
    // gives its end.
    MakeCurrent(item);
    return item.kind;
}

int CKELMMLParser::SetNextElementName(LPCSTR buffer, DWORD length, DWORD* itemLength, int* status)
{
    int ignored = 0;
    int& result = status ? *status : ignored;
    BufferSource source(buffer ? std::string_view(buffer, length) : std::string_view());
    Item item;
    result = ClassifyAt(source, 0, false, item);
    if (result != KELMML_OK) return KELMML_ITEM_NONE;
    // The name alone goes into the current item; its offset, length and raw text still describe
    // the item in the file.
    m_current.item.name = item.name;
    if (itemLength) *itemLength = item.length;
    return item.kind;
}

int CKELMMLParser::SetPrevElementName(LPCSTR buffer, DWORD before, DWORD* itemLength, int* status)
{
    int ignored = 0;
    int& result = status ? *status : ignored;
    // `before` is the index of the last byte to look at, so 4 gives the first five bytes.
    // (DWORD)-1 gives an empty view and with it KELMML_START_OF_FILE.
    const DWORD end = before == kNone ? 0 : before + 1;
    BufferSource source(buffer ? std::string_view(buffer, end) : std::string_view());
    Item item;
    result = ClassifyBefore(source, source.Size(), item);
    if (result != KELMML_OK) return KELMML_ITEM_NONE;
    m_current.item.name = item.name;
    if (itemLength) *itemLength = item.length;
    return item.kind;
}

int CKELMMLParser::ParseSpecifiedOffset(HANDLE file, DWORD offset, int move)
{
    if (Attach(file) != KELMML_OK) return KELMML_NO_ITEM;
    if (m_current.present && offset == GetOffset()) {
        // Parsing where the parser stands starts that item afresh, as from anywhere else:
        // an empty element gives its end again, so a second reader of one element does not
        // run on into the elements after it.
        if (move) m_current.lastKind = m_current.item.kind;
        return KELMML_OK;
    }
    if (offset >= m_window.fileSize) return KELMML_NO_ITEM;
    const FilePointerKeeper keeper(file, move == 0);
    FileWindow window(m_window);
    Item item;
    // The byte at `offset` is taken as the start of an item, with no look back for a tag around
    // it: an offset on a letter inside a tag gives a text item.
    const int status = ClassifyAt(window, offset, false, item);
    if (status == KELMML_SEEK_FAILED || status == KELMML_READ_FAILED) return status;
    if (status != KELMML_OK) return KELMML_NO_ITEM;
    if (move) MakeCurrent(item);
    return KELMML_OK;
}

namespace {

// Appends one attribute read from a file to the list; false when the pool is used up.
bool AppendAttribute(CKELMMLAttrs& list, const RawAttribute& attribute)
{
    CAttributes* record = list.GetEmptyElement();
    if (!record) return false;
    // Set may cut the stored text to 255 bytes, but the lengths below are those in the file, so
    // for a long value m_iValueLength is larger than the stored text.
    record->Set(std::string(attribute.name).c_str(), std::string(attribute.value).c_str());
    record->m_dwQNameOffset = attribute.nameOffset;
    record->m_iQNameLength = static_cast<int>(attribute.name.size());
    record->m_dwValueOffset = attribute.valueOffset;
    record->m_iValueLength = static_cast<int>(attribute.value.size());
    list.AddAttrsList(record);
    return true;
}

}  // namespace

int CKELMMLParser::ParseCurBufferAttrs()
{
    // GetEmptyElement takes no lock of its own, so this one covers the whole refill. The other
    // list methods enter the list's lock inside it: the order is parser lock first, then list
    // lock.
    CriticalSectionGuard hold(m_lock);
    ClearAttrsList();
    // A tag with more attributes than there are free records keeps the first ones, at most 100,
    // and the count returned does not tell that some were left out.
    WalkTagAttributes(m_current.item, m_bHtmlSyntax,
                      [this](const RawAttribute& attribute) { return AppendAttribute(*this, attribute); });
    return GetAttrsCount();
}

int CKELMMLParser::ParseCurBufferQName(LPCSTR name, int clear)
{
    CriticalSectionGuard hold(m_lock);
    // With `clear` 0 the record goes behind those already listed, so several calls can gather
    // several names. A call adds at most one, and the result is the total count, not whether the
    // name was found.
    if (clear) ClearAttrsList();
    if (name) {
        WalkTagAttributes(m_current.item, m_bHtmlSyntax,
                          [this, wanted = std::string_view(name)](const RawAttribute& attribute) {
            if (!kelm::platform::BeginsNoCase(attribute.name, wanted)) return true;
            AppendAttribute(*this, attribute);
            return false;
        });
    }
    return GetAttrsCount();
}

int CKELMMLParser::GetAttrLength() { return GetAttrsCount(); }

LPCSTR CKELMMLParser::GetAttrQName(int index) { return GetQName(index); }

LPCSTR CKELMMLParser::GetAttrValue(int index) { return GetValume(index); }

DWORD CKELMMLParser::GetAttrQNameOffset(int index)
{
    const CAttributes* record = GetAttrsElement(index);
    // 0 means there is no record at this index, whereas a listed record without a place in a file
    // gives (DWORD)-1.
    return record ? record->m_dwQNameOffset : 0;
}

DWORD CKELMMLParser::GetAttrValueOffset(int index)
{
    const CAttributes* record = GetAttrsElement(index);
    return record ? record->m_dwValueOffset : 0;
}

template <bool Forward>
int CKELMMLParser::SearchName(LPCSTR name, HANDLE file, DWORD offset, int move)
{
    if (const int status = Attach(file); status != KELMML_OK) return status;
    Pattern& pattern = m_pSearch->name;
    // Both directions answer KELMML_NOT_FOUND_PREV when nothing is found, unlike SearchValue,
    // which has a code for each.
    if (!pattern.Use(name)) return KELMML_NOT_FOUND_PREV;
    const FilePointerKeeper keeper(file, move == 0);
    FileWindow window(m_window);
    const DWORD m = static_cast<DWORD>(pattern.text.size());
    // The name starts one byte after its "<": forward, tags at or after offset; backward,
    // tags before it.
    const uint64_t first = uint64_t{offset} + 1;
    if (Forward && first >= m_window.fileSize) return KELMML_NOT_FOUND_PREV;
    // At offset 100 a forward search accepts names from 101 on, so a "<" from 100 on; backward,
    // the last name accepted starts at 100, with its "<" at 99.
    DWORD pos = static_cast<DWORD>(std::min<uint64_t>(first, m_window.fileSize));
    while (true) {
        DWORD match = kNone;
        const int found = Forward ? SearchForward(window, pattern, pos, match) : SearchBackward(window, pattern, pos, match);
        if (found != KELMML_OK) return found;
        if (match == kNone) return KELMML_NOT_FOUND_PREV;
        // Moved before the checks, so that each `continue` below resumes beyond this match.
        pos = Forward ? match + 1 : match;
        if (match == 0) continue;
        int status = KELMML_OK;
        if (ByteAt(window, match - 1, !Forward, status) != '<') {
            if (status != KELMML_OK) return status;
            continue;
        }
        const int after = ByteAt(window, match + m, !Forward, status);
        if (status != KELMML_OK) return status;
        // The name has to end here, or "p" would match "<pre>". At the end of the file `after` is
        // -1, which fails this test too.
        if (!(after == '>' || after == '/' || IsBlank(static_cast<char>(after)))) continue;
        bool opens = false;
        if (const int checked = IsTagStart(window, match - 1, opens); checked != KELMML_OK) return checked;
        if (!opens) continue;
        Item item;
        status = ClassifyAt(window, match - 1, !Forward, item);
        if (status == KELMML_SEEK_FAILED || status == KELMML_READ_FAILED) return status;
        // A pattern that begins with "/" can reach an end tag, which the kind test turns away; a
        // malformed tag is passed over in the same way.
        if (status != KELMML_OK || item.kind != KELMML_ITEM_START) continue;
        if (move) MakeCurrent(item);
        return KELMML_OK;
    }
}

template <bool Forward>
int CKELMMLParser::SearchValue(LPCSTR value, HANDLE file, DWORD offset, int move)
{
    constexpr int kNotFound = Forward ? KELMML_NOT_FOUND_NEXT : KELMML_NOT_FOUND_PREV;
    if (const int status = Attach(file); status != KELMML_OK) return status;
    Pattern& pattern = m_pSearch->value;
    if (!pattern.Use(value)) return kNotFound;
    const FilePointerKeeper keeper(file, move == 0);
    FileWindow window(m_window);
    const std::string_view wanted = pattern.text;
    if (Forward && offset >= m_window.fileSize) return kNotFound;
    // The offset bounds where the value's text is matched, not where its tag starts, so the tag
    // found by a forward search may begin before `offset`.
    DWORD pos = std::min(offset, m_window.fileSize);
    while (true) {
        DWORD match = kNone;
        const int found = Forward ? SearchForward(window, pattern, pos, match) : SearchBackward(window, pattern, pos, match);
        if (found != KELMML_OK) return found;
        if (match == kNone) return kNotFound;
        pos = Forward ? match + 1 : match;
        // The tag around the match: from the nearest "<" before it.
        DWORD lessThan = kNone;
        char ignored = 0;
        if (const int status = FindBackward(window, match, "<", lessThan, ignored); status != KELMML_OK) return status;
        if (lessThan == kNone) continue;
        DWORD tagStart = 0;
        if (const int status = TagStartOf(window, lessThan, tagStart); status != KELMML_OK) return status;
        Item item;
        const int status = ClassifyAt(window, tagStart, !Forward, item);
        if (status == KELMML_SEEK_FAILED || status == KELMML_READ_FAILED) return status;
        // The tag has to reach at least to the end of the match; otherwise the match runs into the
        // text behind the tag and is no attribute value.
        if (status != KELMML_OK || uint64_t{tagStart} + item.length < uint64_t{match} + wanted.size()) continue;
        // Every match inside this tag gets the same answer: go past the tag.
        pos = Forward ? tagStart + item.length : tagStart;
        bool equal = false;
        WalkTagAttributes(item, m_bHtmlSyntax, [&](const RawAttribute& attribute) {
            // The search finds the text anywhere in the tag, so each attribute value is compared
            // whole: "12" is found in id="123" but is not its value. Upper and lower case count as
            // different.
            equal = attribute.value == wanted;
            return !equal;
        });
        if (!equal) continue;
        if (move) {
            MakeCurrent(item);
            ParseCurBufferAttrs();
        }
        return KELMML_OK;
    }
}

int CKELMMLParser::ParseNextSpecifiedName(LPCSTR name, HANDLE file, DWORD offset, int move)
{
    return SearchName<true>(name, file, offset, move);
}

int CKELMMLParser::ParsePrevSpecifiedName(LPCSTR name, HANDLE file, DWORD offset, int move)
{
    return SearchName<false>(name, file, offset, move);
}

int CKELMMLParser::ParseNextSpecifiedValue(LPCSTR value, HANDLE file, DWORD offset, int move)
{
    return SearchValue<true>(value, file, offset, move);
}

int CKELMMLParser::ParsePrevSpecifiedValue(LPCSTR value, HANDLE file, DWORD offset, int move)
{
    return SearchValue<false>(value, file, offset, move);
}

int CKELMMLParser::ParseNextSpecifiedQName(LPCSTR, HANDLE, DWORD, int) { return KELMML_OK; }

// The numbers behind the prefix have to rise through the file, since the halving rests on that
// order. KELMML_OK does not promise an exact hit: the offset may be just a place from which the
// wanted number, if it is there, lies ahead, so the caller has to check the number and read on.
int CKELMMLParser::ParseBSearchSpecifiedValue(LPCSTR prefix, int wanted, HANDLE file, DWORD* offset)
{
    DWORD ignored = 0;
    DWORD& answer = offset ? *offset : ignored;
    answer = kNone;
    if (const int status = Attach(file); status != KELMML_OK) return status;
    Pattern& pattern = m_pSearch->halving;
    if (!pattern.Use(prefix)) return KELMML_NOT_FOUND_NEXT;
    const FilePointerKeeper keeper(file, true);
    FileWindow window(m_window);
    const DWORD m = static_cast<DWORD>(pattern.text.size());

    DWORD lower = kNone;
    DWORD upper = kNone;
    if (const int status = SearchForward(window, pattern, 0, lower); status != KELMML_OK) return status;
    if (lower == kNone) return KELMML_NOT_FOUND_NEXT;
    if (const int status = SearchBackward(window, pattern, m_window.fileSize, upper); status != KELMML_OK) return status;
    int32_t first = 0;
    int32_t last = 0;
    if (const int status = ReadNumberAfter(window, lower + m, first); status != KELMML_OK) return status;
    if (const int status = ReadNumberAfter(window, upper + m, last); status != KELMML_OK) return status;
    // Both ends are tested before the range, because the test below takes two zeros as prefixes
    // without numbers and would turn away a wanted 0.
    if (first == wanted || last == wanted) {
        answer = first == wanted ? lower : upper;
        return KELMML_OK;
    }
    if ((first == 0 && last == 0) || last < first || wanted < first || wanted > last) return KELMML_NOT_FOUND_NEXT;

    // lower is set behind a prefix that starts before upper, so it can pass upper; comparing them
    // first keeps the unsigned difference from wrapping.
    while (upper > lower && upper - lower > kHalvingSpan) {
        DWORD match = kNone;
        // With lower 1000 and upper 2001000 the search starts at 1001000. A prefix of 4 bytes
        // found at 1001200 with a smaller number moves lower to 1001204, which leaves 999796 bytes
        // to halve again.
        if (const int status = SearchForward(window, pattern, lower + (upper - lower) / 2, match); status != KELMML_OK)
            return status;
        // No prefix starts between the middle and upper, so neither bound would move and the next
        // round would repeat this one. lower still lies before the wanted number, so the loop can
        // end here.
        if (match == kNone || match >= upper) break;
        int32_t number = 0;
        if (const int status = ReadNumberAfter(window, match + m, number); status != KELMML_OK) return status;
        if (number == wanted) {
            answer = match;
            return KELMML_OK;
        }
        if (number < wanted)
            lower = match + m;
        else
            upper = match;
    }
    // lower is either the first prefix or the place just behind a prefix with a smaller number,
    // not always the start of a prefix.
    answer = lower;
    return KELMML_OK;
}
