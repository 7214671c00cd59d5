// The driver's voice waveform dictionary (".vsd"): a 256-byte header, a pool of coded
// samples and up to two voice sections (male, female), each a three-level index from a
// phoneme context to unit entries and the pitch-mark lists those entries name. Layout and
// rules: docs/voice-dictionary.md.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/WinTypes.h"

namespace kelm::driver {

/// Load statuses (stored in callers' records, so the values stay).
inline constexpr int kDictOk = 0;
inline constexpr int kDictCannotOpen = 1;  ///< no file, no mapping, no view, or the built-in one asked for
inline constexpr int kDictInvalid = 5;     ///< a header, section, index row, entry or list that does not hold
inline constexpr int kDictNoChoice = 7;    ///< the low two bits of the choice are 0
inline constexpr int kDictNoSection = 8;   ///< no section the choice asks for has any bytes

inline constexpr size_t kDictHeaderBytes = 256;
inline constexpr int kPhonemeCodes = 50;     ///< context codes 0..49 index each level
inline constexpr WORD kNoRow = 0xFFFF;       ///< an index cell with nothing below it
inline constexpr DWORD kJoinSamples = 16;    ///< the crossfade; stored before and after every part
inline constexpr DWORD kUnitBufferSamples = 5500;  ///< one 11,000-byte unit buffer
inline constexpr DWORD kMaxMarks = 384;      ///< periods of one mark list, the first included

/// Sample coding of the pool (header byte 86).
enum class VoiceCoding : BYTE { Linear16 = 0, MuLaw = 1, ImaAdpcm = 2 };

/// Kinds of a unit part; the kind of an entry's first part is the unit's kind.
enum class PartKind : BYTE { Absent = 0, Voiced = 1, Unvoiced = 2, PitchMarked = 3 };

/// One part of a unit entry as stored: kind, the pool sample where it starts (24 bits) and
/// two fields: `a` a length (kinds 1, 2) or the first period (kind 3), `b` 0 or the number
/// of the pitch-mark list plus 1 (kind 3 only).
struct UnitPart {
    PartKind kind = PartKind::Absent;
    DWORD position = 0;
    WORD a = 0;
    WORD b = 0;
    bool operator==(const UnitPart&) const = default;
};

struct UnitEntry {
    std::array<UnitPart, 3> parts{};
    PartKind Kind() const noexcept { return parts[0].kind; }
};

/// One voice dictionary file, mapped read-only and checked whole at its first load, shared
/// by every load of the same file (by resolved path) in the process: LoadVoiceDictionary
/// hands out the same object and counts; the last UnloadVoiceDictionary unmaps it. A
/// forked child inherits the mapping and the count with the rest of the process.
///
/// Every accessor stays inside the file whatever it holds (everything was checked at
/// load). Threads: the const accessors from any thread; loads and unloads are serialised
/// by a process-wide lock.
class VoiceDictionary {
public:
    VoiceDictionary(const VoiceDictionary&) = delete;
    VoiceDictionary& operator=(const VoiceDictionary&) = delete;

    /// The first byte of the mapped file (the dictionary base).
    const BYTE* Base() const noexcept { return m_pView; }
    /// The header as copied at load.
    std::span<const BYTE, kDictHeaderBytes> Header() const noexcept { return m_header; }
    DWORD SampleRate() const noexcept { return m_dwSampleRate; }
    VoiceCoding Coding() const noexcept { return m_coding; }
    /// Samples in the pool.
    DWORD PoolSamples() const noexcept { return m_dwPoolSamples; }
    /// True for section 1 (male) or 2 (female) when the file holds it.
    bool HasSection(int section) const noexcept;

    /// The entry of context (previous, current, next), codes 0..49; false (entry untouched)
    /// outside the codes, for an absent section or an empty cell.
    bool FindUnit(int section, int previous, int current, int next, UnitEntry& entry) const noexcept;
    /// Sizes of a section's tables (0 for an absent section).
    DWORD LevelTwoRows(int section) const noexcept;
    DWORD LevelThreeRows(int section) const noexcept;
    DWORD EntryCount(int section) const noexcept;
    DWORD MarkListCount(int section) const noexcept;
    /// Index cells as stored: level 1 by previous code; level 2 and 3 by row and code.
    /// kNoRow outside the tables.
    WORD LevelOne(int section, int previous) const noexcept;
    WORD LevelTwo(int section, DWORD row, int current) const noexcept;
    WORD LevelThree(int section, DWORD row, int next) const noexcept;
    /// Entry `number` of a section; false outside.
    bool Entry(int section, DWORD number, UnitEntry& entry) const noexcept;

    /// The periods of a part (a, b): [a] for b == 0, else a followed by the running sums of
    /// mark list b - 1's deltas. False (and none) when b names no list of the section.
    bool Periods(int section, WORD a, WORD b, std::vector<DWORD>& periods) const;
    /// Samples a part spans from its position: a (b == 0) or the sum of its periods; 0 when
    /// b names no list.
    DWORD PartSpan(int section, WORD a, WORD b) const;

    /// Decodes `out.size()` pool samples from `first` (mu-law through G.711, ADPCM from a
    /// predictor and step index of 0 at `first`, which must be even), then applies a Q14
    /// gain (none at 16,384) with saturation. False, out untouched, for a stretch outside
    /// the pool or an odd ADPCM start.
    bool DecodeSamples(DWORD first, std::span<SHORT> out, int gainQ14) const noexcept;

private:
    friend struct DictionaryRegistry;
    struct Section {
        DWORD at = 0;     // file offset
        DWORD bytes = 0;  // 0: absent
        DWORD levelTwoRows = 0, levelThreeRows = 0, entries = 0, markLists = 0;
        DWORD marksAt = 0;  // file offset of the mark-list area
    };

    VoiceDictionary() = default;
    ~VoiceDictionary();
    /// Checks the mapped file; false (the reason traced) when anything does not hold.
    bool Check(const char* path);
    bool CheckSection(const char* path, int number, Section& section);
    bool CheckEntry(const char* path, int number, const Section& section, DWORD entry) const;
    const Section* SectionOf(int section) const noexcept;
    WORD Cell(const Section& section, DWORD offset) const noexcept;
    std::span<const BYTE> MarkList(const Section& section, DWORD list) const noexcept;

    const BYTE* m_pView = nullptr;
    size_t m_nViewBytes = 0;
    HANDLE m_hMapping = nullptr;
    int m_nLoads = 0;
    std::array<BYTE, kDictHeaderBytes> m_header{};
    DWORD m_dwSampleRate = 0;
    VoiceCoding m_coding = VoiceCoding::Linear16;
    DWORD m_dwPoolSamples = 0;
    std::array<Section, 2> m_sections{};
};

/// Loads the dictionary at a CP932 path for a choice (bit 0 the male section 1, bit 1 the
/// female section 2) and sets *status (kDictOk or a reason; the reason is traced). A file
/// already loaded in the process (the same resolved path) is counted and shared; its rate
/// becomes the driver's output rate (GetSamplesPerSec). An empty
/// or null path asks for the built-in dictionary, which this build does not carry: status
/// kDictCannotOpen. Null unless kDictOk; nothing stays mapped after a failure.
[[nodiscard]] const VoiceDictionary* LoadVoiceDictionary(LPCSTR path, int choice, int* status);
/// Ends one load; the last one unmaps the file and closes its mapping. Null does nothing.
void UnloadVoiceDictionary(const VoiceDictionary* dictionary) noexcept;

}  // namespace kelm::driver
