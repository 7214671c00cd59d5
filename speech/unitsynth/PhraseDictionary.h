// The phrase dictionary: carrier phrases whose fixed parts come pre-coded as mora records
// and whose slots the caller fills with reading strings.
//
// File layout (every integer 32-bit unless told, in the byte order the header declares):
//   header, 20 bytes: "HMK"; a flag byte (bit 7: big-endian); a size, at least 20; a 16-bit
//   version, 0 or 1; a 16-bit 0; the number of entries, not 0; the entry area's offset, at
//   least 20.
//   entry area: its length, then that many bytes of entries one after another.
//   entry: its length (counting the length field, at least 20, inside the area), the key,
//   the item count, the count of items that pause (see below), then the items.
//   item: b, the bytes that follow (at least 36); five values (accent timing overrides,
//   0x80000000 = the standard one); kind (0 fixed part, 1 slot); n, the mora codes; 2n bytes of codes
//   padded to 4; the accent rule; the pause after.
// Design:
// (1) Everything is checked before it is used, sizes in 64 bits: an area, entry or item the
//     file cannot hold, a negative or huge n, or a fixed part of more codes than a row takes
//     refuses the file, so no later stage meets a record it cannot place.
// (2) The loader builds a complete dictionary or nothing: the caller's current one is only
//     replaced by a dictionary that loaded whole.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/WinTypes.h"
#include "speech/unitsynth/MoraCoding.h"
#include "speech/unitsynth/Prosody.h"

namespace kelm::unitsynth {

namespace phrase {
constexpr int32_t kFixedPart = 0;
constexpr int32_t kSlot = 1;
/// Accent rules of a slot beyond 0 (flat) and n > 0 (n morae after the slot's end).
constexpr int32_t kKeepAccent = static_cast<int32_t>(0x80000001);
constexpr int32_t kLastMoraFlat = static_cast<int32_t>(0x80000002);
constexpr int32_t kFlatOnLastMora = static_cast<int32_t>(0x80000003);
constexpr int32_t kFlatOnNextMora = static_cast<int32_t>(0x80000004);
constexpr int32_t kAlwaysFlat = static_cast<int32_t>(0x80000005);
constexpr int32_t kFlatTwoAfter = static_cast<int32_t>(0x80000006);
/// Pauses after an item beyond a length in milliseconds.
constexpr int32_t kNoPause = static_cast<int32_t>(0x80000001);
constexpr int32_t kShortPause = static_cast<int32_t>(0x80000002);
}  // namespace phrase

/// One item of a phrase.
struct PhraseItem {
    /// Accent timing of the item's accent phrases and pause (PitchContour).
    AccentValues values = kStandardAccentValues;
    int32_t kind = phrase::kFixedPart;
    std::vector<MoraRecord> codes;  ///< a fixed part's morae; empty for a slot
    int32_t accentRule = 0;
    int32_t pauseAfter = phrase::kNoPause;
    bool operator==(const PhraseItem&) const = default;
};

struct PhraseEntry {
    int32_t key = 0;
    std::vector<PhraseItem> items;
    bool operator==(const PhraseEntry&) const = default;
    /// Items of kind slot.
    size_t SlotCount() const;
};

class CPhraseDictionary {
public:
    static constexpr int kOk = 0;
    static constexpr int kNoMemory = -5;
    static constexpr int kCannotOpen = -80;
    static constexpr int kMalformed = -81;

    /// Reads a dictionary file (a CP932 path): kOk, kCannotOpen, kMalformed or kNoMemory.
    /// On a failure the dictionary holds what it held before.
    int Load(const char* path);
    /// The same from the bytes of a file.
    int Parse(std::span<const BYTE> file);

    /// The first entry with this key, or null.
    const PhraseEntry* Find(int32_t key) const;
    const std::vector<PhraseEntry>& Entries() const { return m_entries; }

private:
    std::vector<PhraseEntry> m_entries;
};

}  // namespace kelm::unitsynth
