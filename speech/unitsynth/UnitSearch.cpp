// Design of the search:
// (1) A node's parents are final before the node is scored: every parent starts before
//     it (a concatenation parent ends at its start, an overlap parent one later), and
//     nodes are taken from a queue ordered by start.
// (2) A node without parents is moved on and queued again at its new start, where again
//     only earlier-starting parents count; when nothing is left of it, it stays unscored
//     and no chain passes through it. The sentence fails only when no scored node ends at
//     its end, so an unreachable stretch elsewhere in the lattice costs nothing.
// (3) Ties keep the parent met first in order of start (then of node number), and the
//     last node is chosen the same way.
#include "speech/unitsynth/UnitSearch.h"

#include <algorithm>
#include <limits>
#include <new>
#include <queue>
#include <string_view>
#include <tuple>

#include "speech/unitsynth/JoinTables.h"

namespace kelm::unitsynth {

namespace {

constexpr int kGeminatePenalty = 1000;
constexpr int64_t kScoreFactor = 50;

int ClampScore(int64_t score)
{
    return static_cast<int>(std::clamp<int64_t>(score, std::numeric_limits<int>::min() + 1,
                                                std::numeric_limits<int>::max()));
}

struct ParentCandidate {
    WORD start;
    int node;
    bool overlap;
};

bool StartOrder(const ParentCandidate& x, const ParentCandidate& y)
{
    return std::tie(x.start, x.node) < std::tie(y.start, y.node);
}

bool IsPitchMarked(const std::vector<VoicePiece>& pieces, bool atEnd)
{
    if (pieces.empty()) return false;
    return (atEnd ? pieces.back() : pieces.front()).kind == VoicePieceKind::PitchUnit;
}

bool IsClosing(BYTE s) { return symbol::IsSilence(s) || symbol::IsVoicelessStop(s); }

}  // namespace

bool JoinsByConcatenation(const LatticeNode& parent, const LatticeNode& node) noexcept
{
    return parent.end == node.start && (parent.unit < 0 || parent.start < node.start);
}

bool JoinsByOverlap(const LatticeNode& parent, const LatticeNode& node) noexcept
{
    return parent.unit >= 0 && node.unit >= 0 && parent.end == node.start + 1 && parent.start < node.start &&
           parent.LastSymbol() == node.FirstSymbol();
}

int64_t JoinScore(const LatticeNode& parent, const LatticeNode& node, bool overlap) noexcept
{
    int64_t g = 0;
    if (parent.unit >= 0) {
        const BYTE parentLast = parent.LastSymbol();
        const int v = ContextWeight(node.FirstSymbol(), parentLast);
        // What the sentence has before the node's first phoneme, as the parent recorded it.
        const BYTE wanted = overlap ? parent.unitString[parent.unitPosition + parent.Length() - 2] : parentLast;
        const int m = MatchValue(node.SymbolBefore(), wanted);
        g = v <= 0 ? int64_t{v} * 100 / m : int64_t{m} * (v / 100);
        if (parentLast == symbol::kGeminate) g -= kGeminatePenalty;
    }
    const int64_t lengthOff = int64_t{node.Length()} - kBestLength;
    return kScoreFactor * (g - 2 * lengthOff * lengthOff);
}

SentenceResult SearchLattice(std::span<LatticeNode> nodes, size_t phonemeCount, const Diagnostics& diagnostics,
                             int& last)
{
    last = -1;
    if (nodes.empty()) {
        diagnostics.Report("Can't Synthesize this sentence");
        return SentenceResult::Failed;
    }
    for (LatticeNode& node : nodes) {
        node.score = LatticeNode::kUnscored;
        node.parent = -1;
        node.flags &= static_cast<BYTE>(~(LatticeNode::kOverlap | LatticeNode::kChosen));
    }
    nodes[0].score = 0;

    std::vector<std::vector<int>> endingAt(phonemeCount + 2);
    using Queued = std::pair<WORD, int>;  // start, node
    std::priority_queue<Queued, std::vector<Queued>, std::greater<Queued>> queue;
    for (size_t k = 1; k < nodes.size(); ++k) {
        const LatticeNode& node = nodes[k];
        if (node.end > phonemeCount || node.start >= node.end || node.unitString == nullptr) continue;
        endingAt[node.end].push_back(static_cast<int>(k));
        queue.push({node.start, static_cast<int>(k)});
    }
    endingAt[0].push_back(0);

    std::vector<ParentCandidate> candidates;
    while (!queue.empty()) {
        const int k = queue.top().second;
        queue.pop();
        LatticeNode& node = nodes[k];
        candidates.clear();
        for (const int p : endingAt[node.start]) candidates.push_back({nodes[p].start, p, false});
        for (const int p : endingAt[node.start + 1]) candidates.push_back({nodes[p].start, p, true});
        std::sort(candidates.begin(), candidates.end(), StartOrder);

        int64_t best = std::numeric_limits<int64_t>::min();
        int bestParent = -1;
        bool bestOverlap = false;
        for (const ParentCandidate& candidate : candidates) {
            const LatticeNode& parent = nodes[candidate.node];
            if (parent.score == LatticeNode::kUnscored) continue;
            const bool joins = candidate.overlap ? JoinsByOverlap(parent, node) : JoinsByConcatenation(parent, node);
            if (!joins) continue;
            const int64_t score = parent.score + JoinScore(parent, node, candidate.overlap);
            if (score > best) {
                best = score;
                bestParent = candidate.node;
                bestOverlap = candidate.overlap;
            }
        }
        if (bestParent < 0) {
            ++node.start;
            ++node.unitPosition;
            if (node.start >= node.end) {
                diagnostics.Report("Search parent failure in DP processing");
                continue;
            }
            queue.push({node.start, k});
            continue;
        }
        node.score = ClampScore(best);
        node.parent = bestParent;
        if (bestOverlap) node.flags |= LatticeNode::kOverlap;
    }

    std::vector<int>& ends = endingAt[phonemeCount];
    std::stable_sort(ends.begin(), ends.end(), [&](int x, int y) { return nodes[x].start < nodes[y].start; });
    for (const int k : ends)
        if (nodes[k].score != LatticeNode::kUnscored && k != 0 && (last < 0 || nodes[k].score > nodes[last].score))
            last = k;
    if (last < 0) {
        diagnostics.Report("Can't Synthesize this sentence");
        return SentenceResult::Failed;
    }
    return SentenceResult::Ok;
}

SentenceResult TraceChain(std::span<LatticeNode> nodes, int last, std::vector<UnitSpan>& units,
                          const Diagnostics& diagnostics)
{
    units.clear();
    std::vector<int> chain;
    for (int k = last; k != 0; k = nodes[k].parent) {
        if (k < 0 || static_cast<size_t>(k) >= nodes.size() || chain.size() >= MAXPHO) {
            diagnostics.Report("Can't Synthesize this sentence");
            return SentenceResult::Failed;
        }
        chain.push_back(k);
    }
    std::reverse(chain.begin(), chain.end());
    for (size_t j = 0; j < chain.size(); ++j) {
        LatticeNode& node = nodes[chain[j]];
        node.flags |= LatticeNode::kChosen;
        UnitSpan span;
        span.unit = node.unit;
        span.first = node.unitPosition;
        span.length = node.Length();
        span.end = span.first + span.length;
        span.overlap = (node.flags & LatticeNode::kOverlap) != 0;
        span.nextOverlap = j + 1 < chain.size() && (nodes[chain[j + 1]].flags & LatticeNode::kOverlap) != 0;
        span.sentenceStart = node.start;
        units.push_back(span);
    }
    return SentenceResult::Ok;
}

SentenceResult CUnitSearch::Search(std::vector<Phoneme>& phonemes, const Diagnostics& diagnostics)
{
    m_units.clear();
    m_nodes.clear();
    m_unreached.reset();
    if (phonemes.size() < 3) {
        diagnostics.Report("Warning: under 3 phonemes are input");
        return SentenceResult::Ok;
    }
    try {
        m_units.reserve(MAXPHO);
        m_written.resize(phonemes.size());
        for (size_t k = 0; k < m_written.size(); ++k) m_written[k] = k;
        const auto takeSymbols = [&] {
            m_symbols.clear();
            for (const Phoneme& phoneme : phonemes) m_symbols.push_back(phoneme.symbol);
        };
        takeSymbols();
        SentenceResult result = FindChain(diagnostics);
        if (result != SentenceResult::Ok && m_unreached && BackOff(phonemes, diagnostics)) {
            takeSymbols();
            result = FindChain(diagnostics);
        }
        if (result != SentenceResult::Ok) {
            if (m_unreached) m_unreached = m_written[*m_unreached];
            m_units.clear();
            return SentenceResult::Failed;
        }
        SetJoinValues(phonemes);
    } catch (const std::bad_alloc&) {
        diagnostics.Report("sequence buffer allocation failed.");
        m_units.clear();
        m_unreached.reset();
        return SentenceResult::Failed;
    }
    return SentenceResult::Ok;
}

SentenceResult CUnitSearch::FindChain(const Diagnostics& diagnostics)
{
    m_unreached.reset();
    if (BuildLattice(m_db, m_symbols, m_nodes, diagnostics) != SentenceResult::Ok) return SentenceResult::Failed;
    int last = -1;
    if (SearchLattice(m_nodes, m_symbols.size(), diagnostics, last) != SentenceResult::Ok) {
        // How far the scored nodes reach: the phoneme there is where no chain goes on.
        size_t reach = 0;
        for (size_t k = 1; k < m_nodes.size(); ++k)
            if (m_nodes[k].score != LatticeNode::kUnscored) reach = std::max<size_t>(reach, m_nodes[k].end);
        m_unreached = std::min(reach, m_symbols.size() - 1);
        return SentenceResult::Failed;
    }
    return TraceChain(m_nodes, last, m_units, diagnostics);
}

namespace {

// The sounds tried, in order, for a consonant the voice has no unit of before the vowel
// that follows it: consonants of the same manner and voicing first (ファ as ハ, ティ as
// チ, ディ as ジ, トゥ as ツ, リャ as ラ), a glide as its vowel (ウィ as ウイ, イェ as イエ).
// Indexed by consonant class 1..30.
constexpr std::string_view kSubstitutes[31] = {
    "",          // 0: none
    "AN",        // R: RY, D
    "@C",        // RY: R, Y
    "9",         // W: the vowel u
    "8",         // Y: the vowel i
    "EF",        // N: NY, M
    "D",         // NY: N
    "GD",        // M: MY, N
    "FD",        // MY: M, N
    "PD",        // nasal G: G, N
    "QP",        // nasal GY: GY, G
    "KN",        // Z: J, D
    "JN",        // J: Z, D
    "M",         // B: BY
    "L",         // BY: B
    "JKL",       // D: Z, J, B
    "KN",        // DY: J, D
    "HQ",        // G: nasal G, GY
    "P",         // GY: G
    "WS",        // F: H, HY
    "WR",        // HY: H, F
    "\\",      // KY: K
    "[Z\\",    // T: TS, CH, K
    "]",         // PY: P
    "SR",        // H: HY, F
    "Y",         // S: SH
    "XZ",        // SH: S, CH
    "UY",        // CH: T, SH
    "ZX",        // TS: CH, S
    "T",         // K: KY
    "V",         // P: PY
};

std::string_view SubstitutesOf(BYTE consonant)
{
    const size_t kind = static_cast<size_t>(consonant - symbol::kFirstConsonant) + 1;
    return symbol::IsConsonant(consonant) && kind < std::size(kSubstitutes) ? kSubstitutes[kind] : std::string_view{};
}

}  // namespace

bool CUnitSearch::BackOff(std::vector<Phoneme>& phonemes, const Diagnostics& diagnostics)
{
    const auto voiced = [](BYTE s) -> BYTE {
        if (s == symbol::kDevoicedI) return '8';
        return s == symbol::kDevoicedU ? '9' : s;
    };
    // The sound of a consonant class nearest to it that the voice has after `before`, and
    // before `after` (0: nothing follows); the consonant itself when none is.
    const auto nearest = [&](BYTE consonant, BYTE before, BYTE after) {
        for (const char c : SubstitutesOf(consonant)) {
            const BYTE substitute = static_cast<BYTE>(c);
            if ((before == 0 || HasContext(m_db, before, substitute)) && (after == 0 || HasContext(m_db, substitute, after)))
                return substitute;
        }
        return consonant;
    };
    bool changed = false;
    for (size_t i = 0; i + 1 < phonemes.size();) {
        BYTE& s = phonemes[i].symbol;
        BYTE& next = phonemes[i + 1].symbol;
        if (HasContext(m_db, s, next)) {
            ++i;
            continue;
        }
        const BYTE was = s, nextWas = next;
        // The first sound of the pair: a devoiced vowel voiced, a closure as the silence it
        // is recorded as, a consonant as the nearest one the voice has before this vowel.
        if (HasContext(m_db, s, voiced(next))) next = voiced(next);
        if (HasContext(m_db, voiced(s), next)) s = voiced(s);
        if (s == symbol::kGeminate) s = symbol::kSilence;
        if (!HasContext(m_db, s, next)) s = nearest(s, 0, next);
        // Then the second, when its own pair needs nothing (else its turn comes next): a
        // closure after a sound no unit closes from is silence, a consonant no unit has
        // after this sound the nearest one that fits both sides.
        const BYTE after = i + 2 < phonemes.size() ? phonemes[i + 2].symbol : 0;
        if (!HasContext(m_db, s, next) && (after == 0 || HasContext(m_db, next, after))) {
            if (next == symbol::kGeminate)
                next = symbol::kSilence;
            else if (symbol::IsConsonant(next))
                next = nearest(next, s, after);
        }
        if (!HasContext(m_db, s, next) && s == next && !symbol::IsSilence(s)) {
            // A sound no unit holds twice running (ンン, ンー) is said once, as long as both.
            diagnostics.Report("no unit holds %c%c: said once", was, nextWas);
            phonemes[i].samples += phonemes[i + 1].samples;
            phonemes[i].endFrame = phonemes[i + 1].endFrame;
            phonemes.erase(phonemes.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            m_written.erase(m_written.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            changed = true;
            continue;  // the sound again, with what follows it now
        }
        if (s != was || next != nextWas) {
            diagnostics.Report("no unit holds %c%c: backed off to %c%c", was, nextWas, s, next);
            changed = true;
        }
        ++i;
    }
    return changed;
}

void CUnitSearch::SetJoinValues(std::span<Phoneme> phonemes) const
{
    for (Phoneme& phoneme : phonemes) phoneme.joinStart = phoneme.joinEnd = phoneme.split = false;
    std::vector<VoicePiece> before, after;
    for (size_t j = 1; j < m_units.size(); ++j) {
        const UnitSpan& left = m_units[j - 1];
        const UnitSpan& right = m_units[j];
        const size_t k = static_cast<size_t>(right.sentenceStart);
        if (right.overlap) {
            phonemes[k].split = true;
            continue;
        }
        if (k == 0) continue;
        const bool haveBefore = m_db.GetPieces(static_cast<DWORD>(left.unit), static_cast<DWORD>(left.end - 1), before);
        const bool haveAfter = m_db.GetPieces(static_cast<DWORD>(right.unit), static_cast<DWORD>(right.first), after);
        if (!haveBefore || !haveAfter) continue;
        if (IsPitchMarked(before, true) && IsPitchMarked(after, false)) {
            phonemes[k - 1].joinEnd = true;
            phonemes[k].joinStart = true;
            continue;
        }
        // The closure test: a vowel whose unit went on voiced, before a silence or stop.
        const BYTE last = phonemes[k - 1].symbol;
        const BYTE next = phonemes[k].symbol;
        const BYTE unitNext = m_db.GetUnitString(static_cast<DWORD>(left.unit))[static_cast<size_t>(left.end)];
        const VoicePieceKind nextStarts = after.front().kind;
        if ((symbol::IsVowel(last) || last == symbol::kMoraicNasal) && IsPitchMarked(before, false) &&
            (nextStarts == VoicePieceKind::Silence || nextStarts == VoicePieceKind::Unvoiced) && IsClosing(next) &&
            !IsClosing(unitNext))
            phonemes[k - 1].joinEnd = true;
    }
}

}  // namespace kelm::unitsynth
