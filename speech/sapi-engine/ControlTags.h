// The control tags of a speech client's text ("\Spd=180\", "\Mrk=5\", "\Ctx=Numbers\"...):
// their names, cutting a text into sentence pieces and tags, and the interpreter that applies
// a tag to the mode that speaks it. Text here is UTF-16, as the client sends it.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/WinTypes.h"
#include "platform/com/Com.h"
#include "speech/sapi-engine/VoiceSetting.h"

namespace kelm::velsapi {

/// The engine's own id; a client names it to be allowed engine commands ("\Eng;{id}...\").
inline constexpr GUID kEngineId = {0xE6339F40, 0xFD66, 0x11D2, {0xBC, 0xBF, 0x00, 0xC0, 0xF6, 0xB0, 0x5B, 0x93}};

/// The tag names in their index order. "Eng;" and "Eng:" keep the character that ends them.
enum class TagName {
    Chr, Com, Ctx, Dem, Emp, EngAllow, EngSend, Mrk, Pau, Pit, Pra, Prn,
    Pro, Prt, RmS, RmW, RPit, RPrn, RSpd, Rst, Spd, Vce, Vol
};
inline constexpr std::array<std::u16string_view, 23> kTagNames = {
    u"Chr", u"Com", u"Ctx", u"Dem", u"Emp", u"Eng;", u"Eng:", u"Mrk", u"Pau", u"Pit", u"Pra", u"Prn",
    u"Pro", u"Prt", u"RmS", u"RmW", u"RPit", u"RPrn", u"RSpd", u"Rst", u"Spd", u"Vce", u"Vol"};

/// The contexts of the Ctx tag, in their index order.
enum class Context { Address, C, Document, EMail, Numbers, Spreadsheet, Unknown, Normal };
inline constexpr std::array<std::u16string_view, 8> kContextNames = {
    u"Address", u"C", u"Document", u"E-Mail", u"Numbers", u"Spreadsheet", u"Unknown", u"Normal"};

/// A name longer than this is no tag name, and its backslash is text.
inline constexpr size_t kMaxTagNameLength = 126;
/// Pauses asked for by a tag are held to this (a minute of silence).
inline constexpr DWORD kMaxPauseMs = 60000;

/// A tag found in a text: its name, its argument and its whole length.
struct TagText {
    TagName name;
    std::u16string_view argument;  ///< after the name and its "=" up to the closing backslash
    size_t length;                 ///< from the backslash to the closing backslash, both in
};

/// Reads the tag whose backslash is text[at]: the name after it up to ":", ";", "=", a
/// backslash or the end (spaces skipped; ":" and ";" belong to the name; ASCII case
/// ignored), then the argument up to the closing backslash. Nothing (the backslash is text)
/// for a doubled backslash, an unknown or over-long name, or a tag never closed.
std::optional<TagText> ReadTag(std::u16string_view text, size_t at) noexcept;

/// True for the characters that end a sentence piece (and stay in it).
bool IsSentenceEnd(char16_t c) noexcept;

/// A piece cut from a client's text.
struct Piece {
    enum class Kind { Text, Tag };
    Kind kind;
    std::u16string text;  ///< a tag from backslash to backslash; text with "\\" made one "\"
};

/// Cuts the next piece at `cursor` (< text.size()) and moves the cursor past it: a tag that
/// starts there whole; else text up to and with the next sentence end, or up to a tag, or
/// to the end. A doubled backslash is text and never starts a tag.
Piece CutPiece(std::u16string_view text, size_t& cursor);

/// What a tag leaves to the worker that speaks the text.
struct TagEffect {
    std::optional<DWORD> bookmark;  ///< Mrk: report this bookmark number
    std::optional<DWORD> pauseMs;   ///< Pau: this much silence, 0..kMaxPauseMs
    bool operator==(const TagEffect&) const = default;
};

/// Applies a tag piece (as CutPiece gives it) to the mode: its settings, attributes,
/// emphasis and engine commands. Unknown names, the tags this engine does not act on and
/// arguments that are not numbers or out of range change nothing.
TagEffect InterpretTag(std::u16string_view tag, IModeAttributes& mode);

}  // namespace kelm::velsapi
