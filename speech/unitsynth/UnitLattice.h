// The unit lattice of one sentence: every stretch of a recorded unit that matches a stretch
// of the sentence's phonemes, found through the voice database's index.
#pragma once

#include <climits>
#include <span>
#include <vector>

#include "platform/WinTypes.h"
#include "speech/unitsynth/CVoiceDatabase.h"
#include "speech/unitsynth/SentenceDiagnostics.h"

namespace kelm::unitsynth {

/// Candidate entries the search takes from one index run; the rest are left unread.
constexpr size_t MAXK = 1000;
/// Above this many nodes, nodes of the same span as the one kept before them are dropped.
constexpr size_t LATTICE_MIN_NUM = 1000;

/// One node: a unit stretch matching sentence phonemes [start, end).
struct LatticeNode {
    static constexpr int kUnscored = INT_MIN;
    static constexpr BYTE kOverlap = 0x01;     ///< joined to its parent by sharing a phoneme
    static constexpr BYTE kScoreShift = 2;     ///< bits 2-3: the context score (0..3)
    static constexpr BYTE kChosen = 0x80;      ///< on the chosen chain

    int unit = -1;                 ///< -1 for the sentence start
    int parent = -1;               ///< best parent found by the search; -1 none
    int score = kUnscored;         ///< best chain score up to and with this node
    WORD start = 0;                ///< first sentence phoneme
    WORD end = 0;                  ///< one past the last
    WORD unitPosition = 0;         ///< position of its first phoneme in the unit's string
    BYTE flags = 0;
    bool bridge = false;           ///< a silence bridge: one silence from any unit that has one
    const BYTE* unitString = nullptr;  ///< the unit's row of 256 symbols, lent by the database

    WORD Length() const { return static_cast<WORD>(end - start); }
    int ContextScore() const { return flags >> kScoreShift & 3; }
    BYTE FirstSymbol() const { return unitString[unitPosition]; }
    BYTE LastSymbol() const { return unitString[unitPosition + Length() - 1]; }
    /// The phoneme before it in its unit; 0 at the unit's start.
    BYTE SymbolBefore() const { return unitPosition > 0 ? unitString[unitPosition - 1] : 0; }
};

/// What the index walk found from one sentence position.
struct IndexWalk {
    bool found = false;
    DWORD run = 0;     ///< the run of unit references
    DWORD length = 0;  ///< sentence phonemes the context covers (2 or more)
};

/// Walks the index from sentence position `start`: the first entry from the consonant
/// table for a consonant (its row, the next vowel's column), else from the pair table;
/// then one row per further phoneme until a run. An empty entry is tried once more in the
/// other silence's column when the phoneme was "6" or "^". Ends without a run at an empty
/// entry, at the sentence's end, or before two phonemes.
IndexWalk WalkIndex(const CVoiceDatabase& db, std::span<const BYTE> symbols, size_t start) noexcept;

/// True when some unit of the voice holds `first` followed by `second`: the entry of the
/// pair (consonant table for a consonant, else pair table) is a run or a further row; a
/// silence may stand for the other silence. Such a pair gives two-phoneme nodes.
bool HasContext(const CVoiceDatabase& db, BYTE first, BYTE second) noexcept;

/// Builds the lattice of a phoneme sequence into `nodes` (cleared; node 0 is the sentence
/// start). At each position the index walk's run grows into nodes reaching back towards
/// the sentence start (the first MAXK candidate entries of a run); without a run the pair's
/// own references make two-phoneme nodes; at each silence a one-phoneme bridge from the
/// first unit with a silence after a pair row's phoneme (the first five rows). Nodes are
/// lent the database's unit rows: the database must stay open while they are used.
/// Failed: no memory.
SentenceResult BuildLattice(const CVoiceDatabase& db, std::span<const BYTE> symbols, std::vector<LatticeNode>& nodes,
                            const Diagnostics& diagnostics);

}  // namespace kelm::unitsynth
