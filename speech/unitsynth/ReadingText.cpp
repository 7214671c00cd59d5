/*
 * Decodes Shift-JIS text, including ASCII and half-width katakana, into JIS X 0208 codes with the
 * high bits set, and cuts it into sentences or slots divided by a vertical bar. DecodeReadingChar
 * reads one character; NextChar wraps it to pass over unreadable bytes and feeds both cutters.
 * SYT_getParagraph walks the bytes with the same decoder but stores nothing. No state survives a
 * call, so a caller goes on from the byte count or pointer it gets back.
 */
#include "speech/unitsynth/ReadingText.h"

#include <algorithm>
#include <array>

#include "speech/unitsynth/JisLiterals.h"
#include "speech/unitsynth/Tovask4.h"

namespace kelm::unitsynth {

namespace {

using detail::ForEachJisChar;
using detail::Jis;

constexpr BYTE kFirstHalfWidth = 0xA1;
constexpr BYTE kLastHalfWidth = 0xDD;
constexpr BYTE kVoicedMark = 0xDE;
constexpr BYTE kSemiVoicedMark = 0xDF;

// Bytes 0xA1..0xDD in order.
constexpr std::array<JisChar, kLastHalfWidth - kFirstHalfWidth + 1> kHalfWidth = [] {
    std::array<JisChar, kLastHalfWidth - kFirstHalfWidth + 1> table{};
    size_t i = 0;
    ForEachJisChar(u8"。「」、・ヲァィゥェォャュョッー"
                   u8"アイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワン",
                   [&](JisChar ch) { table.at(i++) = ch; });
    // A throw reached in constant evaluation stops the build, so a string with too few characters
    // cannot leave zero entries; at() does the same for too many.
    if (i != table.size()) throw "one character per byte";
    return table;
}();

// The voiced and semi-voiced forms JIS X 0208 has: the next and the one after it in the
// katakana row, and ヴ for ウ.
constexpr JisChar VoicedForm(JisChar ch)
{
    // Listed one by one because small ッ sits between ヂ and ツ in the row, which breaks the plain
    // alternation of unvoiced and voiced codes.
    constexpr std::u8string_view kVoiceable = u8"カキクケコサシスセソタチツテトハヒフヘホ";
    bool voiceable = false;
    ForEachJisChar(kVoiceable, [&](JisChar base) { voiceable = voiceable || base == ch; });
    if (voiceable) return static_cast<JisChar>(ch + 1);
    return ch == Jis(u8"ウ") ? Jis(u8"ヴ") : 0;
}

constexpr JisChar SemiVoicedForm(JisChar ch)
{
    // The row runs ハバパヒビピ, so only every third code from ハ is a plain kana, and its semi-voiced
    // form lies two further on.
    return ch >= Jis(u8"ハ") && ch <= Jis(u8"ホ") && (ch - Jis(u8"ハ")) % 3 == 0 ? static_cast<JisChar>(ch + 2) : 0;
}

static_assert(VoicedForm(Jis(u8"カ")) == Jis(u8"ガ") && VoicedForm(Jis(u8"ト")) == Jis(u8"ド"));
static_assert(VoicedForm(Jis(u8"ッ")) == 0 && VoicedForm(Jis(u8"ワ")) == 0);
static_assert(SemiVoicedForm(Jis(u8"ホ")) == Jis(u8"ポ") && SemiVoicedForm(Jis(u8"ヒ")) == Jis(u8"ピ"));
static_assert(SemiVoicedForm(Jis(u8"バ")) == 0);

// A Shift-JIS pair to its JIS X 0208 row and cell, high bits set.
JisChar FromShiftJis(BYTE lead, BYTE trail)
{
    // Each lead byte covers two rows, the lower one for trails below 0x9F. For 0x83 0x41 the row
    // is 0x13 * 2 - 1 = 0x25 and the cell 0x41 - 0x1F = 0x22, giving 0xA5A2 (ア).
    int row = (lead - (lead >= 0xE0 ? 0xB0 : 0x70)) << 1;
    int cell;
    if (trail < 0x9F) {
        row -= 1;
        // Trail bytes skip 0x7F, so from 0x80 on one more is taken off to keep the cells
        // contiguous.
        cell = trail - (trail >= 0x80 ? 0x20 : 0x1F);
    } else {
        cell = trail - 0x7E;
    }
    return static_cast<JisChar>(((row & 0xFF) | 0x80) << 8 | ((cell & 0xFF) | 0x80));
}

// Reads the next character; on a byte that cannot be read, skips it, or ends the text
// when fewer than two bytes are left. False at the end.
bool NextChar(std::span<const BYTE> text, size_t& at, JisChar& ch)
{
    while (at < text.size()) {
        if (const size_t used = DecodeReadingChar(text.subspan(at), ch)) {
            at += used;
            return true;
        }
        if (text.size() - at < 2) {
            at = text.size();
            break;
        }
        ++at;
    }
    return false;
}

}  // namespace

size_t DecodeReadingChar(std::span<const BYTE> text, JisChar& ch) noexcept
{
    if (text.empty()) return 0;
    const BYTE first = text[0];
    if (first >= 0x20 && first <= 0x7E) {
        ch = detail::kAsciiToJis[first - 0x20];
        return 1;
    }
    if (first >= kFirstHalfWidth && first <= kLastHalfWidth) {
        ch = kHalfWidth[first - kFirstHalfWidth];
        if (text.size() >= 2) {
            const JisChar joined = text[1] == kVoicedMark       ? VoicedForm(ch)
                                   : text[1] == kSemiVoicedMark ? SemiVoicedForm(ch)
                                                                : 0;
            // 0xB6 0xDE gives ガ from two bytes. 0xB1 0xDE has no joined form: ア uses one byte, and
            // the mark left over decodes to 0 on the next call.
            if (joined) {
                ch = joined;
                return 2;
            }
        }
        return 1;
    }
    if ((first >= 0x7F && first <= 0x9F) || first >= 0xE0) {
        if (text.size() < 2) return 0;
        ch = FromShiftJis(first, text[1]);
        return 2;
    }
    return 0;
}

bool IsSentenceMark(JisChar ch) noexcept
{
    // Relies on the JIS order 、。，．・： being contiguous; the question mark comes after the
    // semicolon, which does not end a sentence.
    return (ch >= jis::kIdeographicComma && ch <= jis::kColon) || ch == jis::kQuestion;
}

size_t CutSentence(std::span<const BYTE> text, std::vector<JisChar>& sentence)
{
    sentence.clear();
    size_t at = 0;
    JisChar ch;
    while (sentence.size() < kMaxSentenceChars && NextChar(text, at, ch)) {
        sentence.push_back(ch);
        if (IsSentenceMark(ch)) return at;
    }
    // Reached at the length limit or the end of the text: the added comma makes every non-empty
    // sentence end in a mark, and can make it kMaxSentenceChars + 1 long.
    if (!sentence.empty()) sentence.push_back(jis::kComma);
    return at;
}

SlotCut CutSlot(std::span<const BYTE> text, size_t& used, std::vector<JisChar>& slot, bool* separated)
{
    slot.clear();
    size_t at = 0;
    JisChar ch;
    bool bar = false;
    while (NextChar(text, at, ch) && !(bar = ch == jis::kVerticalBar)) slot.push_back(ch);
    // Counts the bar too, though it is not stored, so the next slot starts right after it.
    used = at;
    if (separated) *separated = bar;
    // Tested before the length, so an overlong slot that also holds a mark reports SentenceMark.
    if (std::any_of(slot.begin(), slot.end(), IsSentenceMark)) return SlotCut::SentenceMark;
    return slot.size() > kMaxSentenceChars ? SlotCut::TooLong : SlotCut::Ok;
}

}  // namespace kelm::unitsynth

extern "C" const char* SYT_getParagraph(const char* text, int32_t* len, int32_t size)
{
    using namespace kelm::unitsynth;
    if (len) *len = 0;
    if (!text || size < 1) return nullptr;
    const std::span<const BYTE> bytes(reinterpret_cast<const BYTE*>(text), static_cast<size_t>(size));
    size_t at = 0;
    while (at < bytes.size()) {
        JisChar ch;
        const size_t used = DecodeReadingChar(bytes.subspan(at), ch);
        if (used == 0 && bytes.size() - at < 2) break;  // a lone last byte ends the walk
        at += used ? used : 1;
        if (used && IsSentenceMark(ch)) {
            if (len) *len = static_cast<int32_t>(at);
            return text + at;
        }
    }
    // No mark was found: len stays 0, and unlike CutSentence no length limit forces a cut.
    return nullptr;
}
