/*
 * Converts SMIL clock text to and from milliseconds and edits CP932 strings and paths, mostly
 * inside the caller's buffer. Clock parsing goes through ReadSecondsAsMs and ReadWholeNumber,
 * which count in 64 bits, and Saturate narrows the sum to a DWORD only at the end. Trimming goes
 * through TrimView, which returns a view into its source, so callers copy or move those bytes
 * before the text changes. ConvertFullPath hands its results to CopyPathOut, which enforces the
 * MAX_PATH limit.
 */
#include "lib/book/CKELMMLString.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/CodePage.h"
#include "platform/WinTime.h"

namespace {

// Both the final limit and the cap while digits accumulate. Holding each field to 32 bits leaves
// room in 64 for the later factors of 1000 and 3600000, so a very long run of digits saturates and
// never wraps round.
constexpr uint64_t kMaxMs = 0xFFFFFFFFu;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

using kelm::platform::Cp932CharLength;

using kelm::platform::WithForwardSlashes;

// The character boundaries of CP932 text, in order, ending with text.size().
std::vector<size_t> CharStarts(std::string_view text)
{
    // Trimming from the end needs this list: CP932 can only be walked forwards, since a byte seen
    // from behind may be a character of its own or the second half of one.
    std::vector<size_t> starts;
    for (size_t i = 0; i < text.size(); i += Cp932CharLength(text, i)) starts.push_back(i);
    starts.push_back(text.size());
    return starts;
}

// Cuts single-byte characters of `set` from both ends (the end first).
std::string_view TrimView(std::string_view text, std::string_view set)
{
    if (set.empty() || text.empty()) return text;
    const std::vector<size_t> starts = CharStarts(text);
    size_t last = starts.size() - 1;  // index into starts of the end
    while (last > 0) {
        const size_t begin = starts[last - 1];
        // A width other than 1 means a double-byte character, which stops the trim even if one of
        // its bytes is in the set.
        if (starts[last] - begin != 1 || set.find(text[begin]) == std::string_view::npos) break;
        --last;
    }
    size_t first = 0;
    // Bounded by `last`, so a text made up only of set characters ends with first == last == 0 and
    // gives an empty view.
    while (first < last) {
        const size_t begin = starts[first];
        if (starts[first + 1] - begin != 1 || set.find(text[begin]) == std::string_view::npos) break;
        ++first;
    }
    return text.substr(starts[first], starts[last] - starts[first]);
}

// Carries the stopping point along with the value because ConvertTimeString looks for the unit in
// the text after it.
struct SecondsText {
    uint64_t ms;
    size_t end;  // index just after what was read
};

// Whole seconds and up to three decimals from `pos` on, as milliseconds; further decimals
// are passed over, a missing decimal place counts 0.
SecondsText ReadSecondsAsMs(std::string_view text, size_t pos)
{
    uint64_t seconds = 0;
    for (; pos < text.size() && IsDigit(text[pos]); ++pos)
        seconds = std::min<uint64_t>(seconds * 10 + (text[pos] - '0'), kMaxMs);
    uint64_t fraction = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        // Always three rounds, so the fraction is scaled to milliseconds whatever its length: ".5"
        // reads 5, 0, 0 and gives 500, ".05" gives 50.
        for (int place = 0; place < 3; ++place) {
            int digit = 0;
            if (pos < text.size() && IsDigit(text[pos])) digit = text[pos++] - '0';
            fraction = fraction * 10 + digit;
        }
        while (pos < text.size() && IsDigit(text[pos])) ++pos;
    }
    return {seconds * 1000 + fraction, pos};
}

uint64_t ReadWholeNumber(std::string_view text)
{
    uint64_t value = 0;
    for (size_t i = 0; i < text.size() && IsDigit(text[i]); ++i)
        value = std::min<uint64_t>(value * 10 + (text[i] - '0'), kMaxMs);
    return value;
}

DWORD Saturate(uint64_t ms) { return static_cast<DWORD>(std::min(ms, kMaxMs)); }

// Copies text into a caller's MAX_PATH buffer; false (and an empty buffer) when too long.
bool CopyPathOut(const std::string& text, LPSTR out)
{
    // Equality is refused too, because the terminator needs the last byte.
    if (text.size() >= MAX_PATH) {
        out[0] = '\0';
        return false;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

LPSTR CKELMMLTextBufter::GetBuffer(int size)
{
    if (size > m_iSize) {
        // The size is recorded only after the allocation succeeded; if that throws, the old block
        // and its size stay valid. Pointers from earlier calls dangle once the block has been
        // replaced.
        m_pBuffer = std::make_unique<char[]>(static_cast<size_t>(size));
        m_iSize = size;
    }
    return m_pBuffer.get();
}

DWORD CKELMMLString::ConvertMillsString(LPCSTR text)
{
    if (!text) return 0;
    std::string_view view(text);
    size_t pos = 0;
    while (pos < view.size() && IsBlank(view[pos])) ++pos;
    return Saturate(ReadSecondsAsMs(view, pos).ms);
}

DWORD CKELMMLString::ConvertTimeString(LPCSTR text)
{
    if (!text) return 0;
    std::string_view view(text);
    // Searching by byte is enough here: digits, ":", "." and blanks all lie below 0x40, where
    // CP932 has no trail bytes.
    const size_t firstDigit = view.find_first_of("0123456789");
    if (firstDigit == std::string_view::npos) return 0;
    view.remove_prefix(firstDigit);
    while (!view.empty() && IsBlank(view.back())) view.remove_suffix(1);

    // Without a colon the text is a count and a unit. The count is read as if it were seconds,
    // then scaled: "250ms" is read as 250000 and divided by 1000, "1.5h" is read as 1500 and
    // multiplied by 3600 to give 5400000. Any other ending counts as seconds.
    if (view.find(':') == std::string_view::npos) {
        const SecondsText count = ReadSecondsAsMs(view, 0);
        const std::string_view unit = view.substr(count.end);
        if (unit.ends_with("ms")) return Saturate(count.ms / 1000);
        if (unit.ends_with("min")) return Saturate(count.ms * 60);
        if (unit.ends_with("h")) return Saturate(count.ms * 3600);
        return Saturate(count.ms);
    }

    // h:mm:ss or mm:ss, each field a number of its own; the fraction belongs to the seconds.
    const size_t lastColon = view.rfind(':');
    // The fields are taken from the right, so the last is always the seconds. "1:02:03.5" gives
    // 3500 here, then 2 minutes and 1 hour, in all 3723500.
    const uint64_t secondsMs = ReadSecondsAsMs(view, lastColon + 1).ms;
    const std::string_view head = view.substr(0, lastColon);
    const size_t middleColon = head.rfind(':');
    uint64_t minutes = 0;
    uint64_t hours = 0;
    if (middleColon == std::string_view::npos) {
        minutes = ReadWholeNumber(head);
    } else {
        minutes = ReadWholeNumber(head.substr(middleColon + 1));
        const std::string_view hoursText = head.substr(0, middleColon);
        // Only the field next to the minutes is the hours; anything before a further colon is
        // passed over.
        hours = ReadWholeNumber(hoursText.substr(hoursText.rfind(':') == std::string_view::npos
                                                     ? 0
                                                     : hoursText.rfind(':') + 1));
    }
    return Saturate(secondsMs + minutes * 60000 + hours * 3600000);
}

LPSTR CKELMMLString::ConvertStringTime(LPSTR buffer, DWORD ms, int withFraction)
{
    // Hours are not wrapped at 24. The largest DWORD prints as "1193:02:47.295", 14 characters and
    // the terminator.
    const unsigned hours = ms / 3600000u;
    const unsigned minutes = ms / 60000u % 60u;
    const unsigned seconds = ms / 1000u % 60u;
    if (withFraction)
        std::sprintf(buffer, "%u:%02u:%02u.%03u", hours, minutes, seconds, ms % 1000u);
    else
        std::sprintf(buffer, "%u:%02u:%02u", hours, minutes, seconds);
    return buffer;
}

LPSTR CKELMMLString::ConvertStringMills(LPSTR buffer, DWORD ms)
{
    std::sprintf(buffer, "%u.%03us", ms / 1000u, ms % 1000u);
    return buffer;
}

LPSTR CKELMMLString::GetSystemtimeString(LPSTR buffer)
{
    SYSTEMTIME now{};
    // GetSystemTime reports UTC, so around midnight the date can differ from the local one.
    GetSystemTime(&now);
    std::sprintf(buffer, "%d-%02d-%02d", now.wYear, now.wMonth, now.wDay);
    return buffer;
}

int CKELMMLString::Replace(LPSTR text, LPCSTR find, LPCSTR replacement)
{
    if (!text || !find || !*find || !*text) return 0;
    const std::string_view source(text);
    const std::string_view with(replacement ? replacement : "");
    // Per-call copies: export, import and the book-information worker replace on their
    // own threads at the same time.
    const std::string foldedText = kelm::platform::AsciiUpperCase(source);
    // Matching runs on the folded copies while unmatched text is taken from `source`, so its
    // letter case survives. Both are indexed by the same `i`, which relies on folding keeping the
    // length.
    const std::string foldedFind = kelm::platform::AsciiUpperCase(find);

    std::string result;
    result.reserve(source.size());
    int matches = 0;
    size_t i = 0;
    while (i < source.size()) {
        // Near the end compare() sees fewer bytes than the find text holds, which counts as
        // unequal, so no bounds check is needed.
        if (foldedText.compare(i, foldedFind.size(), foldedFind) == 0) {
            result.append(with);
            i += foldedFind.size();
            ++matches;
        } else {
            const size_t length = Cp932CharLength(source, i);
            result.append(source.substr(i, length));
            i += length;
        }
    }
    // Built aside and copied back only after a match: a longer replacement written in place would
    // overrun source text not yet read.
    if (matches) std::memcpy(text, result.c_str(), result.size() + 1);
    return matches;
}

LPSTR CKELMMLString::Replace(LPSTR text, char from, char to)
{
    if (!text) return text;
    const std::string_view view(text);
    // The step is measured after the replacement, on the same memory, so `to` has to be a
    // single-byte character or the walk would lose the character boundaries.
    for (size_t i = 0; i < view.size(); i += Cp932CharLength(view, i))
        if (text[i] == from) text[i] = to;
    return text;
}

// Copies the pieces into strings of their own, so the result outlives `path`; `drive` is left
// empty.
KELMMLPATHPARTS CKELMMLString::SplitPath(std::string_view path)
{
    const kelm::platform::PathPieces pieces = kelm::platform::SplitPath(path);
    KELMMLPATHPARTS parts;
    parts.dir = std::string(pieces.folder);
    parts.name = std::string(pieces.stem);
    parts.ext = std::string(pieces.extension);
    return parts;
}

int CKELMMLString::ConvertFullPath(LPCSTR path, LPSTR out, LPCSTR root, LPCSTR current)
{
    if (!out) return 0;
    out[0] = '\0';
    if (!path) return 0;
    std::string_view given(path);
    while (!given.empty() && IsBlank(given.front())) given.remove_prefix(1);
    if (given.empty()) return 0;
    const std::string relative = WithForwardSlashes(given);
    // An absolute path ignores root and current, and its "." and ".." parts are kept as they are.
    if (relative.front() == '/') return CopyPathOut(relative, out) ? 1 : 0;

    // Example: root "", current "/books/a", path "../b/x.smil". The base becomes "/books/a/" with
    // floor 1, one climb cuts it to "/books/", then "b/" and "x.smil" are added, giving
    // "/books/b/x.smil".
    const std::string rootPart = WithForwardSlashes(root ? root : "");
    std::string result = rootPart + WithForwardSlashes(current ? current : "");
    if (!result.empty() && result.back() != '/') result += '/';
    // ".." never climbs above the root and the "/" that follows it.
    const size_t floor = rootPart.size() + (result.size() > rootPart.size() && result[rootPart.size()] == '/' ? 1 : 0);

    std::string_view fileName = kelm::platform::NameOfPath(relative);
    std::string_view folders = kelm::platform::FolderOfPath(relative);
    // A last part of "." or ".." names a folder, so it joins the walk and no file name remains:
    // ".." from "/a/b" gives "/a/".
    if (fileName == "." || fileName == "..") {
        folders = relative;
        fileName = {};
    }
    // Inside the path "a/.." cancels out; the ".." left over each take away the last
    // folder of root + current, down to the floor.
    const kelm::platform::LexicalPath walk = kelm::platform::ParseLexicalPath(folders);
    for (size_t climb = 0; climb < walk.climbs && result.size() > floor; ++climb) {
        // The search starts before the closing "/", which would otherwise be found itself and
        // nothing would be removed.
        const size_t cut = result.rfind('/', result.size() - 2);
        result.resize(cut == std::string::npos || cut + 1 < floor ? floor : cut + 1);
    }
    for (const std::string& part : walk.parts) {
        result += part;
        result += '/';
    }
    return CopyPathOut(result.append(fileName), out) ? 1 : 0;
}

LPSTR CKELMMLString::TrimPath(LPSTR path, LPCSTR characters)
{
    if (!path || !characters) return path;
    const std::string slashed = WithForwardSlashes(path);
    const KELMMLPATHPARTS parts = SplitPath(slashed);
    std::string rebuilt;
    // The loop below drops empty parts, and with them the one before a leading "/", so that slash
    // is put back here.
    if (!parts.dir.empty() && parts.dir.front() == '/') rebuilt += '/';
    size_t start = 0;
    while (start < parts.dir.size()) {
        size_t end = parts.dir.find('/', start);
        if (end == std::string::npos) end = parts.dir.size();
        const std::string_view part =
            TrimView(std::string_view(parts.dir).substr(start, end - start), characters);
        start = end + 1;
        if (part.empty()) continue;
        rebuilt.append(part);
        rebuilt += '/';
    }
    // Name and extension are trimmed as one text, so a dot between them is not exposed as an end:
    // with " " the path "/ a /b.txt " becomes "/a/b.txt".
    rebuilt.append(TrimView(parts.name + parts.ext, characters));
    std::memcpy(path, rebuilt.c_str(), rebuilt.size() + 1);  // never longer than the path
    return path;
}

LPSTR CKELMMLString::TrimChar(LPSTR text, LPCSTR characters)
{
    if (!text || !characters) return text;
    const std::string_view kept = TrimView(text, characters);
    // The kept part lies inside `text` and may overlap its new place, hence memmove. The
    // terminator goes in afterwards, as writing it first could overwrite a byte still to be moved.
    std::memmove(text, kept.data(), kept.size());
    text[kept.size()] = '\0';
    return text;
}

LPSTR CKELMMLString::TrimChar(LPSTR text, char character)
{
    // A '\0' character makes an empty set, for which TrimView returns the text unchanged.
    const char set[2] = {character, '\0'};
    return TrimChar(text, set);
}

LPSTR CKELMMLString::ModifyNccPath(LPSTR path)
{
    if (!path) return path;
    // A plain prefix cut with no path resolution: "../../a.html" becomes "a.html", and dots or
    // slashes further in stay.
    const size_t skip = std::strspn(path, "./");
    std::memmove(path, path + skip, std::strlen(path + skip) + 1);
    return path;
}
