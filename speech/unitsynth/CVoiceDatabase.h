// The unit voice database: one voice's recorded units, the index from phoneme contexts to
// them, their phoneme strings, levels and segment lists, mapped read-only from one file
// (layout and rules: docs/unit-voice-database.md).
#pragma once

#include <array>
#include <span>
#include <vector>

#include "platform/WinTypes.h"

namespace kelm::unitsynth {

/// How a recorded piece of a phoneme is played (segment kinds 0-3 of the file).
enum class VoicePieceKind : BYTE {
    Silence = 0,    ///< no samples; its position follows its neighbours
    Voiced = 1,     ///< one voiced piece, centre at half its length
    Unvoiced = 2,   ///< one unvoiced piece (burst, frication), centre at half its length
    PitchUnit = 3,  ///< one pitch unit of a pitch-marked stretch: two periods around a mark
};

/// One piece resolved from a segment record: it covers samples [position, position + left
/// + right), its centre at position + left.
struct VoicePiece {
    VoicePieceKind kind;
    DWORD position;
    DWORD left;
    DWORD right;
    bool operator==(const VoicePiece&) const = default;
};

/// One entry of the index's reference list: a unit and the position (from 0) of the
/// looked-up context in that unit's phoneme string.
struct UnitReference {
    WORD unit;
    BYTE position;
};

}  // namespace kelm::unitsynth

/// One voice file, mapped whole and read-only, checked completely when it opens, so that
/// every accessor stays inside the file whatever the file holds. Owns the view, the
/// mapping handle and the work area that coded samples are expanded into; copies only the
/// index, the unit strings and the levels. Opening the same file again (by any path that
/// resolves to it) in this process shares the mapping.
///
/// Threads: Open and Close on one thread while nothing else uses the object; the const
/// accessors may then be called from any thread. GetSamples writes the work area, so one
/// thread at a time.
class CVoiceDatabase {
public:
    static constexpr int kOk = 0;
    static constexpr int kNotVoiceDatabase = -10;  ///< missing, unreadable or not a voice database

    static constexpr DWORD kMaxUnits = 1025;       ///< units past these are not read
    static constexpr DWORD kUnitRowBytes = 256;    ///< a unit string's row: up to 255 symbols, then 0
    static constexpr DWORD kPairColumns = 41;      ///< one per phoneme symbol "6" .. "^"
    static constexpr DWORD kConsonantColumns = 7;  ///< one per vowel symbol "7" .. "="
    /// Index entries: below kRunEntry empty; then a run, a pair-table row, a
    /// consonant-table row, each numbered by its low 14 bits.
    static constexpr WORD kRunEntry = 0x4000;
    static constexpr WORD kPairRowEntry = 0x8000;
    static constexpr WORD kConsonantRowEntry = 0xC000;
    static constexpr WORD kEntryNumberMask = 0x3FFF;
    static constexpr DWORD kWrapAddition = 65500;  ///< added to the run bounds from run W on

    CVoiceDatabase() noexcept;
    ~CVoiceDatabase();
    CVoiceDatabase(const CVoiceDatabase&) = delete;
    CVoiceDatabase& operator=(const CVoiceDatabase&) = delete;

    /// Opens, maps and checks the voice file at a CP932 path (read sharing). kOk, or
    /// kNotVoiceDatabase with nothing left open or mapped: a missing file, a folder, an
    /// empty or short file, a wrong header, anything outside the file or its limits, or a
    /// work area that cannot be had. An open object is closed first. The reason is traced.
    [[nodiscard]] int Open(LPCSTR path);
    /// Unmaps the view, closes the mapping and frees the work area; an object never opened
    /// or already closed is left as it is.
    void Close() noexcept;
    bool IsOpen() const noexcept { return m_pView != nullptr; }
    /// True when Open found the mapping already made by another open of the same file.
    bool SharesMapping() const noexcept { return m_bSharedMapping; }

    // Header. Values of a closed object are 0.

    /// Bits 0-1 of header byte 1, as stored (1 and 2 name a voice; 0 and 3 none).
    BYTE GetVoiceTypeCode() const noexcept { return m_nTypeCode; }
    /// The voice type the code declares: code 1 gives 2, code 2 gives 1, 0 and 3 give 0.
    int GetVoiceType() const noexcept;
    DWORD GetSampleRate() const noexcept { return m_dwSampleRate; }
    /// 0 linear 16-bit, 1 G.711 mu-law, 3 mu-law with each byte's halves exchanged.
    BYTE GetSampleCoding() const noexcept { return m_nCoding; }
    /// The base pitch of pitch setting 1..5 in 1/64 Hz as stored; 0 for another setting.
    WORD GetBasePitchValue(int setting) const noexcept;
    /// The base pitch of pitch setting 1..5 in Hz (stored value / 64); 0 for another.
    double GetBasePitchHz(int setting) const noexcept;
    /// The 16-bit value at header offset 98, as stored (its reader decides the sign).
    WORD GetHeaderValue98() const noexcept { return m_wValue98; }
    /// Bytes of the work area coded samples are expanded into (2 per sample).
    DWORD GetWorkAreaBytes() const noexcept { return m_dwWorkAreaBytes; }

    // Index: two tables of 16-bit entries read unsigned (below 0x4000 empty, 0x4000 a run,
    // 0x8000 a pair-table row, 0xC000 a consonant-table row; low 14 bits the number).

    DWORD GetPairRowCount() const noexcept { return static_cast<DWORD>(m_pairEntries.size() / kPairColumns); }
    DWORD GetConsonantRowCount() const noexcept
    {
        return static_cast<DWORD>(m_consonantEntries.size() / kConsonantColumns);
    }
    /// The pair-table entry; 0 (empty) for a row or column outside the table.
    WORD GetPairEntry(DWORD row, DWORD column) const noexcept;
    /// The consonant-table entry; 0 (empty) for a row or column outside the table.
    WORD GetConsonantEntry(DWORD row, DWORD column) const noexcept;
    DWORD GetRunCount() const noexcept { return static_cast<DWORD>(m_runEnds.size()); }
    /// The wrap index W as stored.
    WORD GetWrapIndex() const noexcept { return m_wWrapIndex; }
    /// The references [first, end) of a run, the wrap applied; false for a run past the list.
    bool GetRun(DWORD run, DWORD& first, DWORD& end) const noexcept;
    DWORD GetReferenceCount() const noexcept { return static_cast<DWORD>(m_referenceUnits.size()); }
    /// The reference at an index of the list; {0, 0} past its end.
    kelm::unitsynth::UnitReference GetReference(DWORD index) const noexcept;

    // Units.

    DWORD GetUnitCount() const noexcept { return static_cast<DWORD>(m_unitFirst.size()); }
    /// Phonemes of a unit (1..255); 0 for a unit past the count.
    DWORD GetUnitLength(DWORD unit) const noexcept;
    /// A unit's phoneme symbols in a row of 256 bytes, 0 from its length on; all 0 for a
    /// unit past the count.
    std::span<const BYTE, kUnitRowBytes> GetUnitString(DWORD unit) const noexcept;
    /// The level of the phoneme at a position of a unit; 0 outside the unit.
    WORD GetLevel(DWORD unit, DWORD position) const noexcept;
    /// The pieces of the phoneme at a position of a unit, in recorded order, a pitch-marked
    /// stretch of n periods giving n - 1 pitch units; false (and none) outside the unit.
    /// A silence starts where the record after it starts, less its own length (at 0 at the
    /// least); silences after the last sounding record follow the piece before them.
    bool GetPieces(DWORD unit, DWORD position, std::vector<kelm::unitsynth::VoicePiece>& pieces) const;

    // Samples.

    /// Samples in the sample area.
    DWORD GetSampleCount() const noexcept { return m_dwSampleCount; }
    /// `count` samples from `first`: linear ones in place in the view, coded ones expanded
    /// into the work area, valid until the next call or Close. Empty for a stretch outside
    /// the sample area or, for coded samples, longer than the work area holds.
    std::span<const SHORT> GetSamples(DWORD first, DWORD count) noexcept;

private:
    bool Load(std::span<const BYTE> file);
    bool LoadIndex(std::span<const BYTE> file, DWORD indexOffset);
    bool LoadUnits(std::span<const BYTE> file);
    bool CheckPieces(std::span<const BYTE> file);
    bool ReadPieces(std::span<const BYTE> segments, DWORD offset, std::vector<kelm::unitsynth::VoicePiece>* pieces,
                    DWORD* longestPiece) const;
    void ClearLoaded() noexcept;

    // Mapping and work area.
    const BYTE* m_pView = nullptr;
    size_t m_nViewBytes = 0;
    HANDLE m_hMapping = nullptr;
    bool m_bSharedMapping = false;
    SHORT* m_pWorkArea = nullptr;

    // Header.
    BYTE m_nTypeCode = 0;
    BYTE m_nCoding = 0;
    DWORD m_dwSampleRate = 0;
    std::array<WORD, 5> m_basePitches{};
    WORD m_wValue98 = 0;
    DWORD m_dwWorkAreaBytes = 0;

    // Areas, as file offsets.
    DWORD m_dwUnitsAt = 0, m_dwUnitsBytes = 0;
    DWORD m_dwLevelsAt = 0, m_dwLevelsBytes = 0;
    DWORD m_dwSegmentsAt = 0, m_dwSegmentsBytes = 0;
    DWORD m_dwSamplesAt = 0;
    DWORD m_dwSampleCount = 0;

    // Index.
    std::vector<WORD> m_pairEntries;       // rows of kPairColumns
    std::vector<WORD> m_consonantEntries;  // rows of kConsonantColumns
    std::vector<DWORD> m_runEnds;          // wrap applied
    WORD m_wWrapIndex = 0;
    std::vector<WORD> m_referenceUnits;
    std::vector<BYTE> m_referencePositions;

    // Units: symbols in rows of kUnitRowBytes; per phoneme its chain's file offset and level.
    std::vector<BYTE> m_unitRows;
    std::vector<DWORD> m_unitFirst;  // index of the unit's first phoneme below
    std::vector<DWORD> m_chainOffsets;
    std::vector<WORD> m_levels;
};
