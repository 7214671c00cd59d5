// The unit search: the chain of recorded unit stretches that covers a sentence's phonemes
// with the best score, found by dynamic programming over the unit lattice.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/WinTypes.h"
#include "speech/unitsynth/CVoiceDatabase.h"
#include "speech/unitsynth/PhonemeSequence.h"
#include "speech/unitsynth/SentenceDiagnostics.h"
#include "speech/unitsynth/UnitLattice.h"

namespace kelm::unitsynth {

/// One entry of the unit sequence: a stretch of one unit on the chosen chain.
struct UnitSpan {
    int unit = 0;
    int first = 0;          ///< position of its first phoneme in the unit's string
    int end = 0;            ///< one past its last
    int length = 0;         ///< phonemes
    bool overlap = false;   ///< shares its first phoneme with the entry before
    bool nextOverlap = false;  ///< shares its last phoneme with the entry after
    int sentenceStart = 0;  ///< the sentence phoneme it starts at
    bool operator==(const UnitSpan&) const = default;
};

/// A chain's length term: each node pays 100 x (length - 28)², so stretches of 28
/// phonemes cost nothing.
constexpr int kBestLength = 28;

/// True when `parent` may come before `node` on a chain: it ends where the node starts
/// (or it is the sentence start and the node starts at 0), or, sharing a phoneme, it ends
/// one later on the node's first phoneme and starts before the node.
bool JoinsByConcatenation(const LatticeNode& parent, const LatticeNode& node) noexcept;
bool JoinsByOverlap(const LatticeNode& parent, const LatticeNode& node) noexcept;

/// What joining `node` to `parent` adds to a chain's score: 50 x (g - 2 x (L - 28)²), L
/// the node's length and g the join value: 0 after the sentence start; else from the
/// context weight v of (node's first phoneme, parent's last phoneme) and the match value m
/// of (the node's recorded phoneme before it, the phoneme the sentence has there: the
/// parent's last, or its one before the shared phoneme for an overlap):
/// g = v x 100 / m for v <= 0, m x (v / 100) above, less 1,000 after a closure "?".
int64_t JoinScore(const LatticeNode& parent, const LatticeNode& node, bool overlap) noexcept;

/// The dynamic programme over `nodes` (node 0 the sentence start, the others in any
/// order) for a sentence of `phonemeCount` phonemes. Nodes are scored in order of start;
/// each takes its best parent (the first met in order of start on equal scores; an
/// overlap parent sets kOverlap). A node without any parent is moved on one phoneme at a
/// time ("Search parent failure in DP processing" when nothing is left of it) and stays
/// out of the chains. `last` receives the best node ending at the sentence's end.
/// Failed ("Can't Synthesize this sentence") when no chain reaches the end.
SentenceResult SearchLattice(std::span<LatticeNode> nodes, size_t phonemeCount, const Diagnostics& diagnostics,
                             int& last);

/// Reads the chain back from `last` through the parents into `units` (cleared), marking
/// each node kChosen. Failed when the chain is interrupted before the sentence start.
SentenceResult TraceChain(std::span<LatticeNode> nodes, int last, std::vector<UnitSpan>& units,
                          const Diagnostics& diagnostics);

/// The unit search of one synthesizer: bound to its voice database (lent), it owns the
/// lattice and the unit sequence of the last sentence. One thread at a time.
class CUnitSearch {
public:
    explicit CUnitSearch(const CVoiceDatabase& db) : m_db(db) {}

    /// Finds the chain for a sentence's phonemes and sets their joining values: a
    /// phoneme two entries share is split; at the other boundaries a join of two
    /// pitch-marked stretches flags both sides, and a vowel or moraic nasal whose unit
    /// went on voiced gets the end flag before a silence or voiceless stop (the closure
    /// test). Fewer than 3 phonemes are not searched ("Warning: under 3 phonemes are
    /// input"): the unit sequence is empty and the sentence is made of silence.
    /// When no chain reaches the end, the search backs off once and tries again: where
    /// the voice holds no unit with a phoneme and the one after it, a devoiced vowel is
    /// taken voiced, a closure "?" as silence, and a consonant as the nearest one of its
    /// kind the voice has before that vowel (ファ as ハ, ティ as チ, リャ as ラ, ウィ as ウイ);
    /// where that does not help, the second phoneme is changed: a closure as silence (ンッ),
    /// a consonant as the nearest one the voice has after the first and before its vowel
    /// (イピャ as イパ), and a sound no unit holds twice running is said once, as long as
    /// both (ンン). `phonemes` then holds the sounds spoken. Failed as BuildLattice, SearchLattice and
    /// TraceChain fail; Unreached() tells a sentence no chain covers from one that ran out
    /// of memory or met a broken index.
    SentenceResult Search(std::vector<Phoneme>& phonemes, const Diagnostics& diagnostics);

    /// After a failed Search: the first phoneme no chain reached even after backing off,
    /// counted in the phonemes as they were given; none when it failed otherwise (or did
    /// not fail).
    std::optional<size_t> Unreached() const noexcept { return m_unreached; }

    /// The chosen chain of the last Search, MAXPHO entries at most.
    std::span<const UnitSpan> GetUnitSequence() const { return m_units; }
    /// The last Search's lattice, scored.
    std::span<const LatticeNode> GetLattice() const { return m_nodes; }

private:
    SentenceResult FindChain(const Diagnostics& diagnostics);
    bool BackOff(std::vector<Phoneme>& phonemes, const Diagnostics& diagnostics);
    void SetJoinValues(std::span<Phoneme> phonemes) const;

    const CVoiceDatabase& m_db;
    std::vector<LatticeNode> m_nodes;
    std::vector<UnitSpan> m_units;
    std::vector<BYTE> m_symbols;
    std::optional<size_t> m_unreached;
    std::vector<size_t> m_written;  ///< where each phoneme stood before a back-off merged any
};

}  // namespace kelm::unitsynth
