// Inline tags of the text analysis and the half-width form of readings. A text may carry
// full-width tags that the word search reads before it asks any dictionary:
//   "＜辞２Ｅ＞", "＜辞２Ｄ＞"                  the user dictionary VC2.DIC searched or not
//   "＜発音：" text "：" reading "＞"          the text is read with the reading given
//   "＜登録：" word "：" reading ["：" kind accent] "＞"
//                                              the word is added to VC2.DIC (silent)
//
// Rules:
// (1) A reader returns the bytes of the tag it consumed, or 0 when the text does not start
//     with a complete, well-formed tag: then nothing is written or switched and the text is
//     read as ordinary text. Broken forms: shorter than the tag's minimum (10, 12, 14
//     bytes), without its second "：" or its "＞", a half-width ":" or ">" in their place, a
//     word or reading of more than 32 characters (registration), a reading of more than 256
//     bytes (pronunciation), bytes that are no CP932 text.
// (2) A consumed tag sets the outputs: one candidate, flags 0, kind 0, stem and control 1,
//     the reading of a pronunciation tag (its half-width form, as ConvertHankaku gives it),
//     an empty one for the others. The text between the colons of a pronunciation tag is
//     never looked up.
// (3) The switches act on dictionary 1 (VC2.DIC), the user dictionary. Their state is the
//     store's flag of this process: it reaches every later conversion and every caller in
//     the process (texts rely on a switch set earlier) until the store is opened anew after
//     its last close.
// (4) Registration is a process-wide switch, on at load (SetTagRegistration). A well-formed
//     registration tag always reads as nothing; the word is added only when the switch is
//     on and its block in VC2.DIC has room: a tag never splits a block, never rewrites the
//     file and never shows a message. The entry is: part-of-speech byte 0x40 | (kind & 0x3F)
//     ("`" by default), the accent character ("1" by default; a hexadecimal digit, else no
//     tag), then the reading in half-width katakana. The word is stored as the key the
//     lookups use (NormalizeKey). The target of AddVmDict is left as it is.
// (5) Text is widened and narrowed with code page 932 itself, never the locale.
// Threads: the readers change the store (thread-safe) and the process-wide switches; the
// analysis that calls them serves one caller at a time.
#pragma once

#include <string>

namespace kelm::speech {

/// What the word search takes from a consumed tag.
struct TagReading {
    int candidates = 0;
    int flags = 0;
    int kind = 0;
    int stem = 0;
    int control = 0;
    std::string reading;  ///< half-width katakana; empty for the switches and registration
};

/// The longest word or reading of a registration tag, in characters.
inline constexpr int kTagFieldCharsMax = 32;
/// The longest reading of a pronunciation tag once narrowed back to CP932, in bytes.
inline constexpr int kTagReadingBytesMax = 256;

/// Whether `text` opens with "＜", as every tag does. Inline: the word search asks it at every
/// word before the readers below, and nearly all text is passed over by it.
inline bool MayOpenTag(const char* text, int length) noexcept
{
    return text && length >= 2 && text[0] == '\x81' && text[1] == '\x83';
}

/// Reads a switch tag or a pronunciation tag at the start of `text` (at most `length`
/// bytes, stopping at a NUL): the bytes consumed, or 0 (rule 1).
int ReadSwitchTag(const char* text, int length, TagReading& out);

/// Reads a registration tag at the start of `text` (rule 4): the bytes consumed, or 0.
int ReadRegistrationTag(const char* text, int length, TagReading& out);

/// Whether registration tags add words (on at load).
void SetTagRegistration(bool on) noexcept;
bool TagRegistration() noexcept;

/// The half-width form of the first character of zero-terminated `text` into `out` (at least
/// 3 bytes, zero-terminated; empty when it has none) and its kind: the character's class
/// when above 0, else by the form's first byte: "0"-"9" 5, letters 6, 0xA0-0xDF 3, else 4.
/// Returns the bytes taken: 2 for a double-byte character without a form, and 1 for a
/// single byte without one (a lead byte before the zero among them), so that a caller
/// stepping by it never steps over the text's zero; 1 for an empty text.
int HalfWidthCharacter(const char* text, char* out, int* kind) noexcept;

/// Writes into `out` (at least strlen(text) + 1 bytes) the half-width forms of the
/// characters of zero-terminated `text` that are of a class below 7; the others are left out.
void ConvertHankaku(const char* text, char* out) noexcept;

}  // namespace kelm::speech
