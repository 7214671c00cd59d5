// Design of the lattice:
// (1) The index is a trie over two tables: a consonant's first step is taken in the
//     consonant table (7 vowel columns), every other step in the pair table (41 columns).
//     An entry continues in a row or ends the walk at a run of unit references.
// (2) A walk only ever reads sentence phonemes it has (it ends without a run at the
//     sentence's end) and takes at most one silence swap, so it always ends.
// (3) Each reference of a run becomes entries of several lengths by matching the unit
//     backwards along the sentence; growth stops at the unit's first phoneme and at the
//     sentence's start, which counts as silence. The entries' scores decide which become
//     nodes, so a long match is not drowned by the many short ones.
#include "speech/unitsynth/UnitLattice.h"

#include <algorithm>
#include <new>

#include "speech/unitsynth/PhonemeSequence.h"

namespace kelm::unitsynth {

namespace {

constexpr WORD kRunEntry = CVoiceDatabase::kRunEntry;
constexpr WORD kPairRowEntry = CVoiceDatabase::kPairRowEntry;
constexpr WORD kConsonantRowEntry = CVoiceDatabase::kConsonantRowEntry;
constexpr WORD kNumberMask = CVoiceDatabase::kEntryNumberMask;

constexpr size_t kFirstNodes = 1000;
constexpr size_t kNodeGrowth = 500;
constexpr size_t kExtensionsKept = 5;  // the shortest five and the longest five
constexpr DWORD kBridgeRows = 5;
// A hostile index may chain rows in a circle; no context is longer than a unit.
constexpr size_t kMaxDescent = CVoiceDatabase::kUnitRowBytes;
constexpr DWORD kNoRow = 0xFFFFFFFF;  // every table answers it empty

bool IsRun(WORD entry) { return entry >= kRunEntry && entry < kPairRowEntry; }
bool Continues(WORD entry) { return entry >= kPairRowEntry; }

enum class Table { Pair, Consonant };

// The entry of a row for a phoneme: its pair column, or its vowel column in a consonant
// row; 0 (empty) for a phoneme the row has no column for.
WORD Entry(const CVoiceDatabase& db, Table table, DWORD row, BYTE phoneme)
{
    if (table == Table::Consonant) {
        if (!symbol::IsVowel(phoneme)) return 0;
        return db.GetConsonantEntry(row, phoneme - symbol::kFirstVowel);
    }
    if (!symbol::IsSymbol(phoneme)) return 0;
    return db.GetPairEntry(row, phoneme - symbol::kFirst);
}

// The first level's row for a phoneme: its consonant row, else its pair row.
void FirstRow(BYTE phoneme, Table& table, DWORD& row)
{
    if (symbol::IsConsonant(phoneme)) {
        table = Table::Consonant;
        row = phoneme - symbol::kFirstConsonant;
    } else {
        table = Table::Pair;
        row = symbol::IsSymbol(phoneme) ? phoneme - symbol::kFirst : kNoRow;
    }
}

void NextRow(WORD entry, Table& table, DWORD& row)
{
    table = entry >= kConsonantRowEntry ? Table::Consonant : Table::Pair;
    row = entry & kNumberMask;
}

BYTE OtherSilence(BYTE phoneme) { return phoneme == symbol::kFinalSilence ? symbol::kSilence : symbol::kFinalSilence; }

class LatticeBuilder {
public:
    LatticeBuilder(const CVoiceDatabase& db, std::span<const BYTE> symbols, std::vector<LatticeNode>& nodes,
                   const Diagnostics& diagnostics)
        : m_db(db), m_symbols(symbols), m_nodes(nodes), m_diagnostics(diagnostics)
    {
    }

    SentenceResult Build()
    {
        m_nodes.clear();
        m_nodes.reserve(kFirstNodes);
        m_nodes.push_back(LatticeNode{.score = 0});
        const size_t n = m_symbols.size();
        for (size_t i = 0; i < n; ++i) {
            if (i + 1 < n) {
                const IndexWalk walk = i + 3 <= n ? WalkIndex(m_db, m_symbols, i) : IndexWalk{};
                if (walk.found) {
                    Extend(i, walk);
                } else {
                    AddPairNodes(i);
                }
            }
            if (symbol::IsSilence(m_symbols[i])) AddBridge(i);
        }
        Prune();
        return SentenceResult::Ok;
    }

private:
    struct Candidate {
        DWORD unit;
        DWORD position;    // of the context's first phoneme in the unit
        size_t extension;  // phonemes matched before the context
        int score;
    };

    void AddNode(const LatticeNode& node)
    {
        if (m_nodes.size() + 2 >= m_nodes.capacity()) m_nodes.reserve(m_nodes.capacity() + kNodeGrowth);
        m_nodes.push_back(node);
    }

    LatticeNode MakeNode(DWORD unit, DWORD unitPosition, size_t start, size_t end, int score) const
    {
        LatticeNode node;
        node.unit = static_cast<int>(unit);
        node.start = static_cast<WORD>(start);
        node.end = static_cast<WORD>(end);
        node.unitPosition = static_cast<WORD>(unitPosition);
        node.flags = static_cast<BYTE>(score << LatticeNode::kScoreShift);
        node.unitString = m_db.GetUnitString(unit).data();
        return node;
    }

    // The references of a run, or false (traced) for a run the list does not hold.
    bool Run(DWORD run, DWORD& first, DWORD& end) const
    {
        if (m_db.GetRun(run, first, end)) return true;
        m_diagnostics.Report("Irregular Index Data");
        return false;
    }

    // True when a reference's stretch of `length` phonemes lies inside its unit.
    bool Fits(UnitReference reference, size_t length) const
    {
        if (reference.position + length <= m_db.GetUnitLength(reference.unit)) return true;
        m_diagnostics.Report("sr3_mk2_lattice():: idat is Wrong!");
        return false;
    }

    void Extend(size_t s, const IndexWalk& walk)
    {
        DWORD first = 0, end = 0;
        if (!Run(walk.run, first, end)) return;
        const size_t n = m_symbols.size();
        const size_t a = walk.length;
        const size_t e = s + a - 1;
        m_candidates.clear();
        for (DWORD k = first; k < end; ++k) {
            const UnitReference reference = m_db.GetReference(k);
            if (!Fits(reference, a)) continue;
            const auto row = m_db.GetUnitString(reference.unit);
            const size_t p = reference.position;
            const int right = symbol::IsSilence(m_symbols[e]) ||
                              (e + 1 < n && p + a < row.size() && m_symbols[e + 1] == row[p + a]);
            for (size_t i = 0;; ++i) {
                const size_t si = s - i, pi = p - i;
                int score = 2 + right;
                bool last = true;
                if (m_symbols[si] == symbol::kSilence && row[pi] == symbol::kSilence) {
                    // matched back to a silence on both sides
                } else if (si == 0) {
                    // the sentence's start counts as silence
                    if (pi > 0 && row[pi - 1] != symbol::kSilence) score = right;
                } else if (pi == 0 || m_symbols[si - 1] != row[pi - 1]) {
                    score = right;
                } else {
                    last = false;
                }
                if (m_candidates.size() == MAXK) {
                    // A run of more than the search takes: the entries taken make the nodes,
                    // and the sentence goes on as with a smaller voice.
                    m_diagnostics.Report("srchpho():: kcnt(%zu) is over MAXK(%zu)", MAXK + 1, MAXK);
                    MakeCandidateNodes(s, e);
                    return;
                }
                m_candidates.push_back({reference.unit, static_cast<DWORD>(p), i, score});
                if (last) break;
            }
        }
        MakeCandidateNodes(s, e);
    }

    void MakeCandidateNodes(size_t s, size_t e)
    {
        // The extensions that make nodes: the five shortest lengths and the five longest.
        m_extensions.clear();
        for (const Candidate& c : m_candidates) m_extensions.push_back(c.extension);
        std::sort(m_extensions.begin(), m_extensions.end());
        m_extensions.erase(std::unique(m_extensions.begin(), m_extensions.end()), m_extensions.end());
        const size_t longest = m_extensions.size() > kExtensionsKept ? m_extensions.size() - kExtensionsKept : 0;
        for (size_t x = 0; x < m_extensions.size(); ++x) {
            const size_t extension = m_extensions[x];
            if (extension >= kExtensionsKept && x < longest) continue;
            int best = 0;
            for (const Candidate& c : m_candidates)
                if (c.extension == extension) best = std::max(best, c.score);
            for (const Candidate& c : m_candidates) {
                if (c.extension != extension) continue;
                const bool kept = best == 3 ? c.score == 3 : best > 0 ? c.score > 0 : true;
                if (kept) AddNode(MakeNode(c.unit, c.position - extension, s - extension, e + 1, c.score));
            }
        }
    }

    // Without a run from a position, the references of its pair: its first-level entry,
    // or the first run below it when the pair continues into longer contexts.
    void AddPairNodes(size_t i)
    {
        const BYTE x0 = m_symbols[i];
        BYTE x1 = m_symbols[i + 1];
        Table table;
        DWORD row;
        FirstRow(x0, table, row);
        WORD entry = Entry(m_db, table, row, x1);
        if (entry < kRunEntry && symbol::IsSilence(x1)) {
            x1 = OtherSilence(x1);
            entry = Entry(m_db, table, row, x1);
        }
        for (size_t depth = 0; Continues(entry) && depth < kMaxDescent; ++depth) {
            NextRow(entry, table, row);
            const DWORD columns =
                table == Table::Consonant ? CVoiceDatabase::kConsonantColumns : CVoiceDatabase::kPairColumns;
            entry = 0;
            for (DWORD column = 0; column < columns && entry < kRunEntry; ++column)
                entry = table == Table::Consonant ? m_db.GetConsonantEntry(row, column) : m_db.GetPairEntry(row, column);
        }
        DWORD first = 0, end = 0;
        if (!IsRun(entry)) {
            m_diagnostics.Report("getlpinfo():: Don't search 2-onso(%c%c)", x0, m_symbols[i + 1]);
            return;
        }
        if (!Run(entry & kNumberMask, first, end)) return;
        end = std::min<DWORD>(end, first + static_cast<DWORD>(MAXK));
        for (DWORD k = first; k < end; ++k) {
            const UnitReference reference = m_db.GetReference(k);
            if (Fits(reference, 2)) AddNode(MakeNode(reference.unit, reference.position, i, i + 2, 0));
        }
    }

    // A one-phoneme node over the silence at `i`: the silence after a phoneme of one of the
    // first pair rows, from the first unit whose context has it.
    void AddBridge(size_t i)
    {
        for (DWORD row = 0; row < kBridgeRows; ++row) {
            const WORD entry = m_db.GetPairEntry(row, 0);
            DWORD first = 0, end = 0;
            if (!IsRun(entry) || !m_db.GetRun(entry & kNumberMask, first, end)) continue;
            for (DWORD k = first; k < end; ++k) {
                const UnitReference reference = m_db.GetReference(k);
                const DWORD silenceAt = reference.position + 1u;
                if (silenceAt < m_db.GetUnitLength(reference.unit) &&
                    m_db.GetUnitString(reference.unit)[silenceAt] == symbol::kSilence) {
                    LatticeNode node = MakeNode(reference.unit, silenceAt, i, i + 1, 0);
                    node.bridge = true;
                    AddNode(node);
                    return;
                }
            }
        }
    }

    // Above LATTICE_MIN_NUM nodes, of neighbours with the same span only the one with the
    // better context score stays (the first on equal scores).
    void Prune()
    {
        if (m_nodes.size() - 1 <= LATTICE_MIN_NUM) return;
        m_diagnostics.Report("Number of lattice is over LATTICE_MIN_NUM");
        size_t kept = 1;
        for (size_t k = 1; k < m_nodes.size(); ++k) {
            LatticeNode& before = m_nodes[kept - 1];
            const LatticeNode& node = m_nodes[k];
            if (kept > 1 && node.start == before.start && node.end == before.end) {
                if (node.ContextScore() > before.ContextScore()) before = node;
                continue;
            }
            m_nodes[kept++] = node;
        }
        m_nodes.resize(kept);
        m_diagnostics.Report("NEW number of lattice = %zu", kept - 1);
    }

    const CVoiceDatabase& m_db;
    std::span<const BYTE> m_symbols;
    std::vector<LatticeNode>& m_nodes;
    const Diagnostics& m_diagnostics;
    std::vector<Candidate> m_candidates;
    std::vector<size_t> m_extensions;
};

}  // namespace

IndexWalk WalkIndex(const CVoiceDatabase& db, std::span<const BYTE> symbols, size_t start) noexcept
{
    if (start + 1 >= symbols.size()) return {};
    Table table;
    DWORD row;
    FirstRow(symbols[start], table, row);
    WORD entry = Entry(db, table, row, symbols[start + 1]);
    size_t matched = 2;
    bool swapped = false;
    for (;;) {
        if (IsRun(entry)) return {true, static_cast<DWORD>(entry & kNumberMask), static_cast<DWORD>(matched)};
        if (entry < kRunEntry) {
            // Once a walk, an empty silence column is tried as the other silence.
            const BYTE tried = symbols[start + matched - 1];
            if (swapped || !symbol::IsSilence(tried)) return {};
            swapped = true;
            entry = Entry(db, table, row, OtherSilence(tried));
            continue;
        }
        if (start + matched >= symbols.size()) return {};
        NextRow(entry, table, row);
        entry = Entry(db, table, row, symbols[start + matched]);
        ++matched;
    }
}

bool HasContext(const CVoiceDatabase& db, BYTE first, BYTE second) noexcept
{
    Table table;
    DWORD row;
    FirstRow(first, table, row);
    if (Entry(db, table, row, second) != 0) return true;
    return symbol::IsSilence(second) && Entry(db, table, row, OtherSilence(second)) != 0;
}

SentenceResult BuildLattice(const CVoiceDatabase& db, std::span<const BYTE> symbols, std::vector<LatticeNode>& nodes,
                            const Diagnostics& diagnostics)
{
    try {
        return LatticeBuilder(db, symbols, nodes, diagnostics).Build();
    } catch (const std::bad_alloc&) {
        diagnostics.Report("sequence buffer allocation failed.");
        return SentenceResult::Failed;
    }
}

}  // namespace kelm::unitsynth
