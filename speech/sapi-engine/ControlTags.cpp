/*
 * Splits UTF-16 text to be spoken at its backslash-delimited control tags and carries the tags out
 * on the engine's mode. CutPiece moves a cursor through the text and returns one tag or one run of
 * plain text at a time; InterpretTag takes a tag's text and applies it. Both rely on ReadTag for
 * the grammar, so a piece cut as a tag parses the same way when it is interpreted. Lasting changes
 * go into the IModeAttributes passed in, while a pause or bookmark comes back in the TagEffect.
 */
#include "speech/sapi-engine/ControlTags.h"

#include <algorithm>
#include <cstdint>

#include "speech/sapi-engine/TextPreparation.h"

namespace kelm::velsapi {
namespace {

constexpr char16_t kBackslash = u'\\';
constexpr WORD kResetPitch = 110;
constexpr DWORD kResetSpeed = 180;
// Both 16-bit halves hold 0xB336 (45878), the same value a Vol argument of 45878 produces.
constexpr DWORD kResetVolume = 0xB336B336;

bool BeginsNoCase(std::u16string_view text, std::u16string_view prefix) noexcept
{
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

std::u16string_view TrimSpaces(std::u16string_view text) noexcept
{
    while (!text.empty() && text.front() == u' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
    return text;
}

/// The integer an argument starts with (spaces before it skipped, an optional sign), held
/// to +-2^40 so that anything past 32 bits still reads as past them. Nothing without a
/// digit.
std::optional<int64_t> LeadingInteger(std::u16string_view argument, bool allowSign) noexcept
{
    // The cap is applied after each digit, so value * 10 + 9 stays near 1.1e13 and cannot overflow
    // int64_t however many digits follow.
    constexpr int64_t kCeiling = int64_t{1} << 40;
    size_t i = 0;
    while (i < argument.size() && argument[i] == u' ') ++i;
    bool negative = false;
    if (allowSign && i < argument.size() && (argument[i] == u'-' || argument[i] == u'+')) negative = argument[i++] == u'-';
    int64_t value = 0;
    const size_t first = i;
    // Reading stops at the first non-digit and the rest is ignored, so "120abc" gives 120.
    for (; i < argument.size() && argument[i] >= u'0' && argument[i] <= u'9'; ++i)
        value = std::min(kCeiling, value * 10 + (argument[i] - u'0'));
    if (i == first) return std::nullopt;
    return negative ? -value : value;
}

std::optional<TagName> FindTagName(std::u16string_view name) noexcept
{
    // The index found is cast straight to TagName, so kTagNames must keep the order of the
    // enumerators.
    for (size_t i = 0; i < kTagNames.size(); ++i)
        if (EqualsNoCase(name, kTagNames[i])) return static_cast<TagName>(i);
    return std::nullopt;
}

void ApplyContext(std::u16string_view argument, IModeAttributes& mode)
{
    VoiceSetting& setting = mode.Setting();
    const std::u16string_view wanted = TrimSpaces(argument);
    for (size_t i = 0; i < kContextNames.size(); ++i) {
        if (!EqualsNoCase(wanted, kContextNames[i])) continue;
        switch (static_cast<Context>(i)) {
        case Context::Address: setting[VoiceSetting::kAddressContext] = 1; break;
        case Context::Document: setting[VoiceSetting::kAddressContext] = 0; break;
        case Context::EMail: setting[VoiceSetting::kEmailContext] = 1; break;
        case Context::Numbers:
            setting[VoiceSetting::kNumbersContext] = 1;
            // Normal does not touch this order setting; only choosing Numbers puts it back to 0.
            setting[VoiceSetting::kNumbersOrder] = 0;
            break;
        case Context::Normal:
            setting[VoiceSetting::kAddressContext] = 0;
            setting[VoiceSetting::kEmailContext] = 0;
            setting[VoiceSetting::kNumbersContext] = 0;
            break;
        default: break;
        }
        break;
    }
    // Reached for an unknown context name too, so such a tag still ends emphasis although it
    // changes no setting.
    mode.SetEmphasis(false);
}

// Matches by prefix without trimming, so a leading space makes the argument match nothing. Angry
// and Happy set separate flags and neither clears the other; both stay on until Normal.
void ApplyCharacter(std::u16string_view argument, IModeAttributes& mode)
{
    VoiceSetting& setting = mode.Setting();
    if (BeginsNoCase(argument, u"Angry")) {
        setting[VoiceSetting::kHighTone] = 1;
    } else if (BeginsNoCase(argument, u"Happy")) {
        setting[VoiceSetting::kEcho] = 1;
    } else if (BeginsNoCase(argument, u"Normal")) {
        setting[VoiceSetting::kHighTone] = 0;
        setting[VoiceSetting::kEcho] = 0;
    }
}

/// "Eng;": the argument must open with the engine id in braces (hex in either case) to
/// allow engine commands; what follows its next ":" is one.
void AllowEngineCommands(std::u16string_view argument, IModeAttributes& mode)
{
    // The braced text form of a GUID: 32 hex digits, 4 hyphens and 2 braces.
    constexpr size_t kIdLength = 38;
    bool named = argument.size() >= kIdLength;
    std::string id;
    for (size_t i = 0; named && i < kIdLength; ++i) {
        named = argument[i] < 0x80;
        id += static_cast<char>(argument[i]);
    }
    GUID guid{};
    named = named && com::ParseGuid(id, &guid) && IsEqualGUID(guid, kEngineId);
    // Set on failure as well, so a short or different id withdraws a permission that an earlier
    // tag gave.
    mode.SetEngineCommandsAllowed(named);
    if (!named) return;
    const size_t colon = argument.find(u':', kIdLength);
    if (colon != std::u16string_view::npos && colon + 1 < argument.size())
        mode.ApplyEngineCommand(ToCp932(argument.substr(colon + 1)));
}

void ChangePitch(WORD pitch, IModeAttributes& mode)
{
    // The value is stored before the change is announced, so a reaction to it can read the new
    // one. ApplyVoiceSettings is left to the caller, which lets a reset apply several changes at
    // once.
    mode.SetPitch(pitch);
    mode.AttributeChanged(Attribute::Pitch);
}

void ChangeSpeed(DWORD speed, IModeAttributes& mode)
{
    mode.SetSpeed(speed);
    mode.AttributeChanged(Attribute::Speed);
}

void ChangeVolume(DWORD volume, IModeAttributes& mode)
{
    mode.SetVolume(volume);
    mode.AttributeChanged(Attribute::Volume);
}

}  // namespace

std::optional<TagText> ReadTag(std::u16string_view text, size_t at) noexcept
{
    if (at >= text.size() || text[at] != kBackslash) return std::nullopt;
    // A doubled backslash stands for a literal one and never opens a tag.
    if (at + 1 < text.size() && text[at + 1] == kBackslash) return std::nullopt;
    std::u16string name;
    size_t i = at + 1;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u' ') continue;
        // The index stays on this backslash, so the search for the closing one finds it again and
        // the argument is empty.
        if (c == kBackslash) break;
        if (c == u'=') {
            ++i;
            break;
        }
        name += c;
        if (name.size() > kMaxTagNameLength) return std::nullopt;
        // Unlike "=", these two marks have already been added to the name, so they take part in
        // the lookup.
        if (c == u':' || c == u';') {
            ++i;
            break;
        }
    }
    const std::optional<TagName> found = FindTagName(name);
    if (!found) return std::nullopt;
    const size_t close = text.find(kBackslash, i);
    if (close == std::u16string_view::npos) return std::nullopt;
    // For "\Pit=120\" at 0, i is 5 and close is 8: the argument is "120" and the length 9, both
    // backslashes included.
    return TagText{*found, text.substr(i, close - i), close - at + 1};
}

// The ASCII full stop and comma are not sentence ends, so "3.5" stays in one piece.
bool IsSentenceEnd(char16_t c) noexcept
{
    switch (c) {
    case u'!':
    case u'?':
    case u'、':
    case u'。':
    case u'！':
    case u'？':
    case u'｡':
    case u'､': return true;
    default: return false;
    }
}

// Advances by at least one character while the cursor is inside the text. At the end it returns an
// empty text piece and leaves the cursor alone, so the caller must stop there.
Piece CutPiece(std::u16string_view text, size_t& cursor)
{
    if (const std::optional<TagText> tag = ReadTag(text, cursor)) {
        Piece piece{Piece::Kind::Tag, std::u16string(text.substr(cursor, tag->length))};
        cursor += tag->length;
        return piece;
    }
    Piece piece{Piece::Kind::Text, {}};
    size_t i = cursor;
    while (i < text.size()) {
        const char16_t c = text[i];
        if (c == kBackslash) {
            if (i + 1 < text.size() && text[i + 1] == kBackslash) {
                piece.text += kBackslash;
                i += 2;
                continue;
            }
            // A tag further on ends this piece and is left for the next call. At the cursor itself
            // ReadTag has already failed, so the backslash is kept as plain text.
            if (i != cursor && ReadTag(text, i)) break;
        }
        piece.text += c;
        ++i;
        if (IsSentenceEnd(c)) break;
    }
    cursor = i;
    return piece;
}

TagEffect InterpretTag(std::u16string_view tagText, IModeAttributes& mode)
{
    TagEffect effect;
    const std::optional<TagText> tag = ReadTag(tagText, 0);
    if (!tag) return effect;
    const std::u16string_view argument = tag->argument;
    switch (tag->name) {
    case TagName::Chr: ApplyCharacter(argument, mode); break;
    case TagName::Ctx: ApplyContext(argument, mode); break;
    case TagName::Dem: mode.SetEmphasis(false); break;
    case TagName::Emp: mode.SetEmphasis(true); break;
    case TagName::EngAllow: AllowEngineCommands(argument, mode); break;
    case TagName::EngSend:
        if (mode.EngineCommandsAllowed() && !argument.empty()) mode.ApplyEngineCommand(ToCp932(argument));
        break;
    case TagName::Mrk:
        // Out-of-range numbers set no bookmark; a longer number capped at 2^40 still fails this
        // test.
        if (const std::optional<int64_t> number = LeadingInteger(argument, true); number && *number >= 0 && *number <= 0xFFFFFFFF)
            effect.bookmark = static_cast<DWORD>(*number);
        break;
    case TagName::Pau:
        // A negative or huge pause would ask for a silence no buffer can hold.
        if (const std::optional<int64_t> ms = LeadingInteger(argument, true))
            effect.pauseMs = static_cast<DWORD>(std::clamp<int64_t>(*ms, 0, kMaxPauseMs));
        break;
    case TagName::Pit:
        // A pitch outside 50 to 200 is ignored rather than clamped, so 201 leaves the current
        // pitch in place.
        if (const std::optional<int64_t> pitch = LeadingInteger(argument, true); pitch && *pitch >= 50 && *pitch <= 200) {
            ChangePitch(static_cast<WORD>(*pitch), mode);
            mode.ApplyVoiceSettings();
        }
        break;
    case TagName::Spd:
        if (const std::optional<int64_t> speed = LeadingInteger(argument, true); speed && *speed >= 60 && *speed <= 260) {
            ChangeSpeed(static_cast<DWORD>(*speed), mode);
            mode.ApplyVoiceSettings();
        }
        break;
    case TagName::Vol:
        // Requiring a digit first also guarantees that LeadingInteger returns a value to
        // dereference.
        if (!argument.empty() && argument.front() >= u'0' && argument.front() <= u'9') {
            const int64_t volume = *LeadingInteger(argument, false);
            if (volume > 0xFFFFFFFF) break;
            // A number up to 0xFFFF is copied into both halves, 0x8000 becoming 0x80008000; a
            // larger one is taken as both halves already packed.
            ChangeVolume(volume > 0xFFFF ? static_cast<DWORD>(volume) : static_cast<DWORD>(volume) * 0x10001u, mode);
            mode.ApplyVoiceSettings();
        }
        break;
    case TagName::Rst:
        // Only attributes that differ from their reset values are announced, but the settings are
        // applied once in either case.
        if (mode.Pitch() != kResetPitch) ChangePitch(kResetPitch, mode);
        if (mode.Speed() != kResetSpeed) ChangeSpeed(kResetSpeed, mode);
        if (mode.Volume() != kResetVolume) ChangeVolume(kResetVolume, mode);
        mode.ApplyVoiceSettings();
        break;
    default: break;  // the tags this engine reads past
    }
    return effect;
}

}  // namespace kelm::velsapi
