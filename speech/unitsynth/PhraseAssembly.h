// A carrier phrase made into mora rows: the caller's slot texts checked and coded, the
// fixed parts copied, each item's accent rule and pause applied, the codes gathered into
// rows that the timing, the unit search and the waveform maker take one at a time.
//
// Design:
// (1) A pause after an item is written as end records of at most 255 tens of ms each, the
//     first with the record the pause calls for and the rest repeating it: the silences
//     merge, so a phrase pauses as long as its file says, and the first record alone fixes
//     the accent before it.
// (2) A slot's accent rule acts on its last accent phrase (the one that meets the next
//     item); its earlier phrases keep their own accents.
// (3) An item goes whole into a row; one that does not fit what is left of a row starts
//     the next, and one larger than a row gets a row of its own (the loader keeps fixed
//     parts within a row, and a slot of 128 characters codes to little more).
#pragma once

#include <span>
#include <vector>

#include "platform/WinTypes.h"
#include "speech/unitsynth/MoraCoding.h"
#include "speech/unitsynth/PhraseDictionary.h"
#include "speech/unitsynth/ReadingText.h"

namespace kelm::unitsynth {

namespace phrase {
constexpr int kOk = 0;
constexpr int kBadArgument = -3;     ///< a slot text that codes to nothing
constexpr int kTooLong = -85;        ///< a slot text of more than 128 characters
constexpr int kTooFewSlots = -86;    ///< fewer slot texts than slots
constexpr int kSentenceMark = -87;   ///< a sentence mark in a slot text
constexpr int kUnreadable = -88;     ///< a slot text that fails the reading check
}  // namespace phrase

/// One row of an assembled phrase.
struct PhraseRow {
    std::vector<MoraRecord> records;
    std::vector<int> items;  ///< per record: the item it came from, -1 for the row's break
    /// The opening commands of the slots coded into the row, each closed by its spaces.
    std::vector<std::vector<JisChar>> commands;
};

/// Checks the caller's text (Shift-JIS, slot texts separated by "｜") against an entry:
/// the slot texts its slots take, in order, each for a sentence mark (kSentenceMark), its
/// length (kTooLong) and the reading check, which an empty slot text fails too
/// (kUnreadable); then kTooFewSlots when the text runs out first. Slot texts beyond the
/// entry's slots are not looked at. kOk when every slot is filled.
int CheckPhraseText(const PhraseEntry& entry, std::span<const BYTE> text);

/// Checks the text as CheckPhraseText (a slot text that fails the reading check is
/// kBadArgument here) and assembles the entry into rows.
int AssemblePhrase(const PhraseEntry& entry, std::span<const BYTE> text, std::vector<PhraseRow>& rows);

/// The accent position a slot's rule gives its last accent phrase: p its own position
/// (0 flat), m its morae, `following` the morae of a fixed part right after it (0 when
/// none); cut back to m + following.
int SlotAccentPosition(int32_t rule, int p, int m, int following) noexcept;

}  // namespace kelm::unitsynth
