// Which character set a book's texts are in. What a file or a project says of itself is held
// against its bytes, and the bytes decide when nothing is said or what is said cannot be
// true, so a book is never declared in a charset its bytes are not (mojibake that every
// checker accepts).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace kelm::book {

/// What a run of bytes can be.
struct CharsetEvidence {
    bool nonAscii = false;  ///< some byte above 0x7F
    bool utf8 = true;       ///< the bytes are valid UTF-8
    bool cp932 = true;      ///< the bytes are valid CP932 (every character complete, known and
                            ///< outside the user-defined area)
};

/// Examines the bytes of a text (all texts of a book joined by any ASCII separator).
CharsetEvidence ExamineCharset(std::string_view bytes);

/// The charset a book's bytes are declared in.
struct CharsetChoice {
    std::string charset;       ///< as the accepted claim spells it, or the bytes' own
    bool claimRefused = false; ///< a non-empty claim was passed over: its bytes say otherwise
};

/// The first non-empty claim (in the order given) that the bytes allow; else the charset
/// the bytes show: `asciiCharset` for pure ASCII, "utf-8" for valid UTF-8, else
/// "Shift_JIS" when they read as CP932, else "iso-8859-1". The bytes allow a claim of
/// UTF-8 when they are valid UTF-8; of US-ASCII when they are ASCII; of Shift_JIS when they
/// read as CP932 and are not UTF-8 with multi-byte characters; of any other charset (a
/// single-byte one, or one this library does not know, such as windows-1252) when they are
/// not UTF-8 with multi-byte characters, which text in another charset almost never is.
CharsetChoice ChooseCharset(std::initializer_list<std::string_view> claims, const CharsetEvidence& bytes,
                            std::string_view asciiCharset);

}  // namespace kelm::book
