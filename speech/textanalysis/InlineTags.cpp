// Inline tags and the half-width form of readings.
#include "speech/textanalysis/InlineTags.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "speech/textanalysis/Characters.h"
#include "speech/textanalysis/DictEntry.h"
#include "speech/textanalysis/DictStore.h"
#include "speech/textanalysis/UserDict.h"

namespace kelm::speech {
namespace {

constexpr platform::TraceTag kTrace("quolib tags");

// The tags' fixed parts in CP932.
constexpr std::string_view kEnableTag = "\x81\x83\x8E\xAB\x82\x51\x82\x64\x81\x84";   // ＜辞２Ｅ＞
constexpr std::string_view kDisableTag = "\x81\x83\x8E\xAB\x82\x51\x82\x63\x81\x84";  // ＜辞２Ｄ＞
constexpr std::string_view kPronounceHead = "\x81\x83\x94\xAD\x89\xB9\x81\x46";       // ＜発音：
constexpr std::string_view kRegisterHead = "\x81\x83\x93\x6F\x98\x5E\x81\x46";        // ＜登録：
constexpr BYTE kTagCloseLead = 0x81;
constexpr BYTE kTagCloseTrail = 0x84;  // ＞
constexpr size_t kSwitchTagBytes = 10;
// The head is 8 bytes and "＞" 2, so 12 leaves room for just the "：" between written text and
// reading: "＜発音：：＞", with both fields empty, is the shortest tag taken.
constexpr size_t kPronounceTagBytesMin = 12;
// Counts the 8-byte head, a "：", a "＞" and one single byte each for word and reading: 8 + 1 + 2 +
// 1 + 2 = 14. Unlike in a pronunciation tag, neither field may be empty.
constexpr size_t kRegisterTagBytesMin = 14;
constexpr char16_t kWideColon = u'\uFF1A';
constexpr char16_t kWideClose = u'\uFF1E';
// Counted in UTF-16 units, after Widen; the same heads are 8 bytes in CP932.
constexpr size_t kTagHeadChars = 4;  // "＜発音：", "＜登録："
constexpr char kDefaultKind = '`';
constexpr char kDefaultAccent = '1';

// Gates only the insertion into the dictionary. Tags are checked and consumed the same way whether
// it is on or off.
std::atomic<bool> g_registration{true};

// The text up to a NUL, at most `length` bytes.
// Every tag opens with "＜": a text that does not is passed over before it is bounded (the
// word search asks at every word, with the rest of the sentence).
static_assert(kEnableTag.starts_with(kPronounceHead.substr(0, 2)) && kDisableTag.starts_with(kPronounceHead.substr(0, 2)) &&
              kRegisterHead.starts_with(kPronounceHead.substr(0, 2)));
static_assert(kPronounceHead.starts_with("\x81\x83"));  // what MayOpenTag asks
bool OpensTag(const char* text, int length) noexcept { return MayOpenTag(text, length); }

// The view points into the caller's buffer and owns nothing. A null text or a length of 0 or less
// gives an empty view, which then fails the minimum sizes of both tag readers.
std::string_view Bounded(const char* text, int length) noexcept
{
    if (!text || length <= 0) return {};
    const void* nul = std::memchr(text, '\0', static_cast<size_t>(length));
    return {text, nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : static_cast<size_t>(length)};
}

// The bytes of the tag that starts `text`: up to and with its first "＞", walked by
// whole characters; 0 when there is none.
size_t TagBytes(std::string_view text) noexcept
{
    // A plain byte search would find false ends: "メ" is 83 81 and the Cyrillic "А" is 84 40, so
    // "メА" holds the bytes 81 84 across two characters. The step relies on Cp932CharLength giving
    // at least 1, and 2 only when both bytes lie inside the text.
    for (size_t at = 0; at < text.size();) {
        const size_t taken = platform::Cp932CharLength(text, at);
        if (taken == 2 && static_cast<BYTE>(text[at]) == kTagCloseLead && static_cast<BYTE>(text[at + 1]) == kTagCloseTrail)
            return at + 2;
        at += taken;
    }
    return 0;
}

std::optional<std::u16string> Widen(std::string_view text)
{
    // MultiByteToWideChar fails on a length of 0, so empty text is answered here as a success and
    // not as a broken one.
    if (text.empty()) return std::u16string();
    const int length = static_cast<int>(text.size());
    // The first call only counts the units and the second fills them. MB_ERR_INVALID_CHARS makes a
    // malformed byte sequence fail, so a tag with broken CP932 is refused whole and not read with
    // substitutes in it.
    const int needed = MultiByteToWideChar(CP_SHIFT_JIS, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (needed <= 0) return std::nullopt;
    std::u16string wide(static_cast<size_t>(needed), u'\0');
    if (MultiByteToWideChar(CP_SHIFT_JIS, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), needed) != needed)
        return std::nullopt;
    return wide;
}

// CP932 of `wide`, or null when it would pass `bytesMax` bytes or cannot be converted.
std::optional<std::string> Narrow(std::u16string_view wide, size_t bytesMax)
{
    // Empty is a valid result, distinct from null: a pronunciation tag may carry an empty reading.
    if (wide.empty()) return std::string();
    const int length = static_cast<int>(wide.size());
    BOOL lossy = FALSE;
    const int needed = WideCharToMultiByte(CP_SHIFT_JIS, 0, wide.data(), length, nullptr, 0, nullptr, &lossy);
    // The limit is in CP932 bytes, not characters, and is tested before anything is allocated.
    // `lossy` is set when a character had to be replaced by the default one; such text is refused,
    // since it would no longer say what was written.
    if (needed <= 0 || static_cast<size_t>(needed) > bytesMax || lossy) return std::nullopt;
    std::string narrow(static_cast<size_t>(needed), '\0');
    if (WideCharToMultiByte(CP_SHIFT_JIS, 0, wide.data(), length, narrow.data(), needed, nullptr, &lossy) != needed || lossy)
        return std::nullopt;
    return narrow;
}

// The fields of a "＜head：...＞" tag of `tagBytes` bytes, split at "："; null when it
// cannot be widened.
std::optional<std::vector<std::u16string>> TagFields(std::string_view tag)
{
    const std::optional<std::u16string> wide = Widen(tag);
    // Five units are the least: the four of the head and the "＞". The head itself is not compared
    // here, so callers must have matched it in bytes first.
    if (!wide || wide->size() < kTagHeadChars + 1 || wide->back() != kWideClose) return std::nullopt;
    const std::u16string_view body = std::u16string_view(*wide).substr(kTagHeadChars, wide->size() - kTagHeadChars - 1);
    std::vector<std::u16string> fields;
    size_t start = 0;
    while (true) {
        const size_t colon = body.find(kWideColon, start);
        // Empty fields are kept, so n colons always give n + 1 fields: "＜登録：猫：ネコ＞" has the body
        // "猫：ネコ" and gives "猫" and "ネコ", while an empty body gives one empty field.
        fields.emplace_back(body.substr(start, colon == std::u16string_view::npos ? std::u16string_view::npos : colon - start));
        if (colon == std::u16string_view::npos) return fields;
        start = colon + 1;
    }
}

std::string HalfWidthReading(std::string_view text)
{
    // ConvertHankaku writes with no bound of its own. This size is enough only as long as no
    // character's half-width form takes more bytes than the character did; the extra byte is for
    // the NUL.
    std::string out(text.size() + 1, '\0');
    // ConvertHankaku measures its input with strlen, and a view need not end in a NUL, so it gets
    // a copy that does.
    const std::string zeroTerminated(text);
    ConvertHankaku(zeroTerminated.c_str(), out.data());
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Both tag readers call this as their last step before returning a length, so `out` stays as the
// caller left it whenever they return 0.
void SetConsumed(TagReading& out, std::string reading)
{
    out.candidates = 1;
    out.flags = 0;
    out.kind = 0;
    out.stem = 1;
    out.control = 1;
    out.reading = std::move(reading);
}

// The one byte a character of the third field stands for: its half-width form.
std::optional<char> SingleByteOf(std::u16string_view character)
{
    const std::optional<std::string> narrow = Narrow(character, 2);
    if (!narrow) return std::nullopt;
    char half[kHalfWidthBytesMax];
    int cls = 0;
    int taken = 0;
    // A form of more than one byte is refused, because the kind and the accent each have a single
    // byte in the entry.
    if (ReadCharacter(narrow->data(), static_cast<int>(narrow->size()), &cls, half, &taken) < 0 || half[1] != '\0')
        return std::nullopt;
    return half[0];
}

// The dictionary key and the entry of a registration tag's fields; null for a broken one.
std::optional<std::pair<std::string, std::string>> RegistrationOf(const std::vector<std::u16string>& fields)
{
    if (fields.size() != 2 && fields.size() != 3) return std::nullopt;
    const std::u16string& word = fields[0];
    const std::u16string& reading = fields[1];
    const auto fieldFits = [](const std::u16string& field) {
        return !field.empty() && field.size() <= static_cast<size_t>(kTagFieldCharsMax);
    };
    if (!fieldFits(word) || !fieldFits(reading)) return std::nullopt;

    char kind = kDefaultKind;
    char accent = kDefaultAccent;
    if (fields.size() == 3) {
        // One character for the kind, then one for the accent. The size counts UTF-16 units, which
        // equals characters here because every CP932 character widens to a single unit.
        if (fields[2].size() != 2) return std::nullopt;
        const std::optional<char> kindByte = SingleByteOf(std::u16string_view(fields[2]).substr(0, 1));
        const std::optional<char> accentByte = SingleByteOf(std::u16string_view(fields[2]).substr(1, 1));
        if (!kindByte || !accentByte || KindValue(*accentByte) < 0) return std::nullopt;
        kind = *kindByte;
        accent = *accentByte;
    }

    // A character takes at most 2 bytes in CP932, so a field that passed fieldFits cannot exceed
    // this limit; null here means a failed or lossy conversion.
    const std::optional<std::string> narrowWord = Narrow(word, static_cast<size_t>(kTagFieldCharsMax) * 2);
    const std::optional<std::string> narrowReading = Narrow(reading, static_cast<size_t>(kTagFieldCharsMax) * 2);
    if (!narrowWord || !narrowReading) return std::nullopt;
    const std::string halfReading = HalfWidthReading(*narrowReading);
    // The reading can be empty even though its field was not, since ConvertHankaku drops the
    // character classes from kCharGreekCyrillic up.
    if (halfReading.empty() || halfReading.find(kReadingSeparator) != std::string::npos) return std::nullopt;

    char key[kKeyBytesMax + 1];
    int keyBytes = 0;
    const int consumed = NormalizeKey(narrowWord->data(), static_cast<int>(narrowWord->size()), key, &keyBytes, false);
    // The whole word must go into the key. Accepting a partial one would register a shorter word
    // than the tag names.
    if (consumed != static_cast<int>(narrowWord->size()) || keyBytes <= 0) return std::nullopt;

    std::string entry;
    // The entry is laid out as the part-of-speech byte, the accent byte, then the half-width
    // reading with no separator between them; EntryFault checks the finished form together with
    // its headword.
    entry += static_cast<char>(MakePosByte(static_cast<BYTE>(kind)));
    entry += accent;
    entry += halfReading;
    std::string headword(key, static_cast<size_t>(keyBytes));
    // Refuses control bytes and the space in a key. The cast matters: where char is signed, CP932
    // lead bytes are negative and would all count as below 0x21.
    if (std::any_of(headword.begin(), headword.end(), [](char c) { return static_cast<BYTE>(c) < 0x21; })) return std::nullopt;
    if (!EntryFault(headword, entry).empty()) return std::nullopt;
    return std::make_pair(std::move(headword), std::move(entry));
}

}  // namespace

void SetTagRegistration(bool on) noexcept { g_registration = on; }

bool TagRegistration() noexcept { return g_registration; }

int ReadSwitchTag(const char* text, int length, TagReading& out)
{
    if (!OpensTag(text, length)) return 0;
    try {
        const std::string_view bounded = Bounded(text, length);
        if (bounded.size() >= kSwitchTagBytes) {
            const std::string_view head = bounded.substr(0, kSwitchTagBytes);
            if (head == kEnableTag || head == kDisableTag) {
                // This acts on the shared DictStore, not on `out`, so the setting outlasts the
                // call. The closing "＞" is part of the compared constants, which is why TagBytes
                // is not needed for these two tags.
                DictStore::Instance().SetDisabled(kMainUserDict, head == kDisableTag);
                SetConsumed(out, {});
                return static_cast<int>(kSwitchTagBytes);
            }
        }
        if (bounded.size() < kPronounceTagBytesMin || !bounded.starts_with(kPronounceHead)) return 0;
        const size_t tagBytes = TagBytes(bounded);
        // Also catches the 0 that TagBytes gives for a tag with no "＞", and a tag that closes
        // early, such as "＜発音：＞" with 10 bytes.
        if (tagBytes < kPronounceTagBytesMin) return 0;
        const std::optional<std::vector<std::u16string>> fields = TagFields(bounded.substr(0, tagBytes));
        // The written text ends at the first "："; the reading is all the rest.
        if (!fields || fields->size() < 2) return 0;
        std::u16string reading = (*fields)[1];
        // Puts back the colons that TagFields split at: the fields "A", "キ", "ョ" give the reading
        // "キ：ョ". The first field, the written text, is not used.
        for (size_t i = 2; i < fields->size(); ++i) reading += kWideColon + (*fields)[i];
        const std::optional<std::string> narrow = Narrow(reading, kTagReadingBytesMax);
        if (!narrow) return 0;
        SetConsumed(out, HalfWidthReading(*narrow));
        return static_cast<int>(tagBytes);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int ReadRegistrationTag(const char* text, int length, TagReading& out)
{
    if (!OpensTag(text, length)) return 0;
    try {
        const std::string_view bounded = Bounded(text, length);
        if (bounded.size() < kRegisterTagBytesMin || !bounded.starts_with(kRegisterHead)) return 0;
        const size_t tagBytes = TagBytes(bounded);
        if (tagBytes < kRegisterTagBytesMin) return 0;
        const std::optional<std::vector<std::u16string>> fields = TagFields(bounded.substr(0, tagBytes));
        if (!fields) return 0;
        const auto registration = RegistrationOf(*fields);
        if (!registration) return 0;
        // Reached only by a well-formed tag; a broken one has already returned 0, whatever the
        // switch says. With registration off, or when the insertion adds nothing, the tag is still
        // consumed with an empty reading.
        if (TagRegistration()) {
            const int added = InsertWordInPlace(kMainUserDict, registration->first, registration->second);
            if (added != 1) kTrace("a registration tag added nothing (%d)", added);
        }
        SetConsumed(out, {});
        return static_cast<int>(tagBytes);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int HalfWidthCharacter(const char* text, char* out, int* kind) noexcept
{
    // `text` must be non-null and end in a NUL. The second byte is looked at only when the first
    // is not the NUL, and no more than two bytes are ever offered to ReadCharacter.
    const int length = text[0] == '\0' ? 0 : (text[1] == '\0' ? 1 : 2);
    int cls = 0;
    int taken = 0;
    const int result = ReadCharacter(text, length, &cls, out, &taken);
    // The general single-byte class is split by the byte in `out`: '7' becomes a digit, 'b' Latin,
    // 0xB1 (ｱ) katakana and '-' a symbol. Half-width marks such as 0xA1 (｡) fall in the katakana
    // range too. Other classes pass through unchanged.
    if (cls == kCharSingleByte) {
        const BYTE first = static_cast<BYTE>(out[0]);
        if (first >= '0' && first <= '9') {
            cls = kCharDigit;
        } else if ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')) {
            cls = kCharLatin;
        } else if (first >= 0xA0 && first <= 0xDF) {
            cls = kCharKatakana;
        } else {
            cls = kCharSymbol;
        }
    }
    *kind = cls;
    // A negative result is never passed on; the bytes taken are returned in its place, so a caller
    // can still step over the character.
    return result < 0 ? taken : result;
}

void ConvertHankaku(const char* text, char* out) noexcept
{
    const int length = static_cast<int>(std::strlen(text));
    size_t written = 0;
    for (int at = 0; at < length;) {
        int cls = 0;
        int taken = 0;
        char half[kHalfWidthBytesMax];
        ReadCharacter(text + at, length - at, &cls, half, &taken);
        // Classes from kCharGreekCyrillic up leave nothing in the output, yet their bytes are
        // still stepped over below. The order of the class constants therefore decides what a
        // reading may contain.
        if (cls < kCharGreekCyrillic) {
            const size_t bytes = std::strlen(half);
            std::memcpy(out + written, half, bytes);
            written += bytes;
        }
        at += taken;
    }
    out[written] = '\0';
}

}  // namespace kelm::speech
