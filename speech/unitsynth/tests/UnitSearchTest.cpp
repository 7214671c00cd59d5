// The unit search on tiny voices whose best chains are known, the index walk's edges, the
// candidate limit, and the dynamic programme against an exhaustive search of small random
// lattices.
#include "speech/unitsynth/UnitSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "speech/unitsynth/tests/TestVoices.h"

using kelm::unitsynth::BuildLattice;
using kelm::unitsynth::CUnitSearch;
using kelm::unitsynth::Diagnostics;
using kelm::unitsynth::IndexWalk;
using kelm::unitsynth::JoinsByConcatenation;
using kelm::unitsynth::JoinScore;
using kelm::unitsynth::JoinsByOverlap;
using kelm::unitsynth::LatticeNode;
using kelm::unitsynth::MAXK;
using kelm::unitsynth::MAXPHO;
using kelm::unitsynth::Phoneme;
using kelm::unitsynth::SearchLattice;
using kelm::unitsynth::SentenceResult;
using kelm::unitsynth::TraceChain;
using kelm::unitsynth::UnitSpan;
using kelm::unitsynth::WalkIndex;
using kelm::unitsynth::testing::HeardTexts;
using kelm::unitsynth::testing::PhonemesOf;

namespace {

using UnitSearchTest = kelm::unitsynth::testing::StringsVoiceTest;

std::string Show(std::span<const UnitSpan> units)
{
    std::ostringstream out;
    for (const UnitSpan& u : units)
        out << "{unit " << u.unit << " [" << u.first << "," << u.end << ") len " << u.length << (u.overlap ? " ov" : "")
            << (u.nextOverlap ? " next-ov" : "") << " at " << u.sentenceStart << "} ";
    return out.str();
}

// A unit string of `count` phonemes made of distinct consonant-vowel pairs, so that each of
// its contexts is found once.
std::string DistinctBody(size_t count)
{
    std::string body;
    for (size_t k = 0; body.size() < count; ++k) {
        body += static_cast<char>('@' + k);
        if (body.size() < count) body += static_cast<char>('7' + k % 5);
    }
    return body;
}

// The chosen node that ends the chain.
const LatticeNode* LastChosen(std::span<const LatticeNode> lattice, size_t phonemes)
{
    for (const LatticeNode& node : lattice)
        if ((node.flags & LatticeNode::kChosen) && node.end == phonemes) return &node;
    return nullptr;
}

TEST_F(UnitSearchTest, TinyVoicesGiveTheirKnownChains)
{
    struct Case {
        const char* label;
        std::vector<std::string> units;
        std::string sentence;
        std::vector<UnitSpan> chain;  // empty: the sentence fails
        std::optional<int> lastScore = std::nullopt;
        const char* extra = "";
        const char* failure = "Can't Synthesize this sentence";
    };
    const std::string body26 = DistinctBody(26), body27 = DistinctBody(27), body28 = DistinctBody(28);
    const std::string noRuns = "\"index\": {\"pairs\": [], \"consonants\": [], \"bounds\": [1], \"wrap\": 1, "
                               "\"references\": [[0, 0]]}";
    const Case cases[] = {
        // One node spans the sentence; its end "^" is the unit's "6".
        {"one whole unit", {"67\\7X76"}, "7\\7X7^", {{0, 1, 7, 6, false, false, 0}}},
        // a-k-a from the first unit, then a-k-a-i-u sharing the second "a" from the second:
        // the overlap inside "a" beats joining the two vowels a|i.
        {"overlap inside a vowel",
         {"67\\76", "6\\7896"},
         "7\\789^",
         {{0, 1, 4, 3, false, true, 0}, {1, 2, 6, 4, true, false, 2}}},
        // Two equal units: every tie keeps the first unit, also as the parent of the last.
        {"equal scores keep the first",
         {"67\\76", "67\\76", "6X76"},
         "7\\7X7^",
         {{0, 1, 4, 3, false, false, 0}, {2, 1, 4, 3, false, false, 3}}},
        // A single node of L phonemes scores -100 x (L - 28)².
        {"27 phonemes", {"6" + body26 + "6"}, body26 + "^", {{0, 1, 28, 27, false, false, 0}}, -100},
        {"28 phonemes", {"6" + body27 + "6"}, body27 + "^", {{0, 1, 29, 28, false, false, 0}}, 0},
        {"29 phonemes", {"6" + body28 + "6"}, body28 + "^", {{0, 1, 30, 29, false, false, 0}}, -100},
        // A reference at its unit's first phoneme grows no further back; the pause before it
        // is a bridge from the silence after "a".
        {"reference at unit position 0", {"7\\76"}, "67\\7^",
         {{0, 3, 4, 1, false, false, 0}, {0, 0, 4, 4, false, false, 1}}},
        // Bad input fails, never loops.
        {"symbol no unit holds", {"67\\76"}, "7\\7Y7^", {}},
        {"index without runs", {"67\\76"}, "7\\7^", {}, std::nullopt, noRuns.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(OpenVoice(c.units, 3, c.extra));
        std::vector<Phoneme> phonemes = PhonemesOf(c.sentence);
        HeardTexts heard;
        CUnitSearch search(m_db);
        const SentenceResult result = search.Search(phonemes, heard.diagnostics);
        if (c.chain.empty()) {
            EXPECT_EQ(result, SentenceResult::Failed);
            EXPECT_TRUE(heard.Heard(c.failure));
            EXPECT_TRUE(search.GetUnitSequence().empty());
            continue;
        }
        ASSERT_EQ(result, SentenceResult::Ok);
        EXPECT_EQ(Show(search.GetUnitSequence()), Show(c.chain));
        const LatticeNode* last = LastChosen(search.GetLattice(), phonemes.size());
        ASSERT_NE(last, nullptr);
        if (c.lastScore) {
            EXPECT_EQ(last->score, *c.lastScore);
        }
        const bool overlaps = std::any_of(c.chain.begin(), c.chain.end(), [](const UnitSpan& u) { return u.overlap; });
        EXPECT_EQ((last->flags & LatticeNode::kOverlap) != 0, overlaps) << "bit 0 marks the overlap join";
    }
}

// A pair no unit holds is backed off once the search finds no chain: the consonant as the
// nearest one the voice has before that vowel (or after the sound before it), a closure as
// silence, a devoiced vowel as the voiced one, a sound repeated as one; the phonemes then
// hold what is spoken. What no back-off helps stays
// unreached, at the phoneme where the chains stop.
TEST_F(UnitSearchTest, PairsNoUnitHoldsBackOffToTheNearestSounds)
{
    struct Case {
        const char* label;
        std::vector<std::string> units;
        std::string sentence;
        std::string spoken;                   // the phonemes after the search; "" it fails
        const char* heard = "";               // the back-off's text
        std::optional<size_t> unreached = {};  // when it fails
    };
    const Case cases[] = {
        // ファ (F a) from ハ (H a); ティ (T i) from チ (CH i), not from ツ (TS i), which the voice lacks.
        {"F as H", {"6W7\\76", "6\\7@96"}, "R7\\7@9^", "W7\\7@9^", "no unit holds R7: backed off to W7"},
        {"T as CH", {"6Z8\\76", "6\\7U76"}, "U8\\7U7^", "Z8\\7U7^", "no unit holds U8: backed off to Z8"},
        // リャ (RY a) from ラ (R a); ウィ (W i) as ウイ.
        {"RY as R", {"6@7\\76"}, "A7\\7^", "@7\\7^", "no unit holds A7: backed off to @7"},
        {"W as u", {"6798\\76"}, "7B8\\7^", "798\\7^", "no unit holds B8: backed off to 98"},
        // ッシ where the voice has no closure before SH: the closure is silence.
        {"closure as silence", {"67\\76", "6Y86"}, "7\\7?Y8^", "7\\76Y8^", "no unit holds ?Y: backed off to 6Y"},
        // キ％ (K devoiced i) where the voice has only the voiced キ.
        {"devoiced as voiced", {"6\\8X76"}, "\\<X7^", "\\8X7^", "no unit holds \\<: backed off to \\8"},
        // ピャ after イ where the voice has PY only after a pause: the nearest consonant that
        // fits after the vowel and before its own.
        {"PY after i as P", {"68]76", "6V76"}, "8V7^", "8]7^", "no unit holds 8V: backed off to 8]"},
        // ンッカ opening a sentence: no unit closes after the moraic nasal, so the closure is
        // silence.
        {"closure after N as silence", {"67>6", "6\\76", "67?\\76"}, ">?\\7^", ">6\\7^",
         "no unit holds >?: backed off to >6"},
        // ンン (and ンー) opening a sentence, where no unit holds the first before the second:
        // said once, as long as both.
        {"N twice said once", {"67>\\76"}, ">>\\7^", ">\\7^", "no unit holds >>: said once"},
        // No consonant of the kind at all: the chains stop before it, counted in the
        // phonemes as given also after a merge before it.
        {"no kind of it", {"67\\76"}, "7\\7F7^", "", "", 3},
        {"no kind of it after a merge", {"67>\\76"}, ">>\\7F7^", "", "", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(OpenVoice(c.units, 3));
        std::vector<Phoneme> phonemes = PhonemesOf(c.sentence);
        HeardTexts heard;
        CUnitSearch search(m_db);
        const SentenceResult result = search.Search(phonemes, heard.diagnostics);
        std::string spoken;
        DWORD samples = 0;
        for (const Phoneme& p : phonemes) {
            spoken += static_cast<char>(p.symbol);
            samples += p.samples;
        }
        if (!c.unreached) {
            ASSERT_EQ(result, SentenceResult::Ok);
            EXPECT_EQ(spoken, c.spoken);
            EXPECT_EQ(samples, 1600 * c.sentence.size()) << "the sentence keeps its length";
            EXPECT_TRUE(heard.Heard(c.heard));
            EXPECT_FALSE(search.Unreached());
            EXPECT_FALSE(search.GetUnitSequence().empty());
        } else {
            EXPECT_EQ(result, SentenceResult::Failed);
            EXPECT_EQ(search.Unreached(), c.unreached);
            EXPECT_TRUE(search.GetUnitSequence().empty());
        }
    }
}

TEST_F(UnitSearchTest, ReferencesReachingSilenceOnBothSidesScoreFull)
{
    // With contexts of four phonemes, "a k a ^" after a pause is found from the "a" (its
    // "^" through the "6" column); unit and sentence both have "6" before it.
    ASSERT_TRUE(OpenVoice({"67\\76"}, 4));
    const std::string sentence = "67\\7^";
    const IndexWalk walk = WalkIndex(m_db, {reinterpret_cast<const BYTE*>(sentence.data()), sentence.size()}, 1);
    ASSERT_TRUE(walk.found);
    EXPECT_EQ(walk.length, 4u);
    std::vector<LatticeNode> nodes;
    HeardTexts heard;
    ASSERT_EQ(BuildLattice(m_db, {reinterpret_cast<const BYTE*>(sentence.data()), sentence.size()}, nodes,
                           heard.diagnostics),
              SentenceResult::Ok);
    const auto full = std::find_if(nodes.begin(), nodes.end(), [](const LatticeNode& n) {
        return n.start == 0 && n.end == 5 && n.unit == 0 && n.unitPosition == 0;
    });
    ASSERT_NE(full, nodes.end()) << "the match grown back to the silence";
    EXPECT_EQ(full->ContextScore(), 3);
}

TEST_F(UnitSearchTest, IndexWalksEndAtTheirRunOrWithout)
{
    ASSERT_TRUE(OpenVoice({"67\\7X76"}));
    struct Case {
        const char* label;
        std::string symbols;
        size_t start;
        bool found;
        DWORD length;
    };
    const Case cases[] = {
        {"pair first, three phonemes", "7\\7X7^", 0, true, 3},
        {"consonant first", "X7^", 0, true, 3},
        {"ending at ^ only through the 6 column", "7\\7X7^", 3, true, 3},
        {"a pair that ends its unit", "7^", 0, true, 2},
        {"the sequence ends inside the context", "7\\", 0, false, 0},
        {"empty after the swap too", "8^", 0, false, 0},
        {"empty at a sounding phoneme", "7Y7", 0, false, 0},
        {"a byte that is no symbol", std::string("7") + '\x20', 0, false, 0},
        {"one phoneme left", "7\\7", 2, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<BYTE> symbols(c.symbols.begin(), c.symbols.end());  // nothing after its end
        const IndexWalk walk = WalkIndex(m_db, symbols, c.start);
        EXPECT_EQ(walk.found, c.found);
        if (c.found) {
            EXPECT_EQ(walk.length, c.length);
        }
    }
}

TEST_F(UnitSearchTest, OneRunGivesAtMostMaxkCandidateEntries)
{
    // Every copy of "k a" gives one entry for "k a ^" (the match cannot grow back past the
    // sentence's start): MAXK copies are all taken; of one more, the first MAXK are, and
    // the sentence is found as before rather than failed.
    for (const size_t copies : {MAXK, MAXK + 1}) {
        SCOPED_TRACE(copies);
        ASSERT_TRUE(OpenVoice(std::vector<std::string>(copies, "67\\76")));
        std::vector<Phoneme> phonemes = PhonemesOf("\\7^");
        HeardTexts heard;
        CUnitSearch search(m_db);
        EXPECT_EQ(search.Search(phonemes, heard.diagnostics), SentenceResult::Ok);
        EXPECT_EQ(heard.Heard("srchpho():: kcnt(1001) is over MAXK(1000)"), copies > MAXK);
        // 1,000 nodes [0, 3), the two-phoneme nodes [1, 3) (at most MAXK of them) and a
        // bridge: above LATTICE_MIN_NUM, each span keeps its first node.
        EXPECT_TRUE(heard.Heard("Number of lattice is over LATTICE_MIN_NUM"));
        EXPECT_TRUE(heard.Heard("NEW number of lattice = 3"));
        ASSERT_EQ(search.GetLattice().size(), 4u);
        EXPECT_EQ(search.GetLattice()[1].unit, 0);
        ASSERT_FALSE(search.GetUnitSequence().empty());
    }
}

TEST_F(UnitSearchTest, FewerThanThreePhonemesAreNotSearched)
{
    ASSERT_TRUE(OpenVoice({"67\\76"}));
    for (const char* sentence : {"7^", "^"}) {
        SCOPED_TRACE(sentence);
        std::vector<Phoneme> phonemes = PhonemesOf(sentence);
        HeardTexts heard;
        CUnitSearch search(m_db);
        EXPECT_EQ(search.Search(phonemes, heard.diagnostics), SentenceResult::Ok);
        EXPECT_TRUE(search.GetUnitSequence().empty()) << "silence joins only";
        EXPECT_TRUE(heard.Heard("Warning: under 3 phonemes are input"));
    }
}

TEST_F(UnitSearchTest, AChainOfMaxphoPhonemesInTwoPhonemeOverlapsFitsTheUnitSequence)
{
    // Units of two silences: joins inside a silence pay, so the best chain overlaps a
    // two-phoneme node at every phoneme: 257 entries for 258 phonemes, each from a
    // reference at unit position 0.
    ASSERT_TRUE(OpenVoice({"66"}));
    std::vector<Phoneme> phonemes = PhonemesOf(std::string(MAXPHO - 1, '6') + "^");
    HeardTexts heard;
    CUnitSearch search(m_db);
    ASSERT_EQ(search.Search(phonemes, heard.diagnostics), SentenceResult::Ok);
    const auto units = search.GetUnitSequence();
    ASSERT_EQ(units.size(), MAXPHO - 1);
    for (size_t j = 0; j < units.size(); ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(units[j].first, 0);
        EXPECT_EQ(units[j].length, 2);
        EXPECT_EQ(units[j].sentenceStart, static_cast<int>(j));
        EXPECT_EQ(units[j].overlap, j > 0);
    }
    for (size_t k = 1; k + 1 < phonemes.size(); ++k) EXPECT_TRUE(phonemes[k].split) << k;
}

TEST_F(UnitSearchTest, JoinsOfPitchMarkedStretchesAndClosuresAreFlagged)
{
    struct Case {
        const char* label;
        std::vector<std::string> units;
        std::string sentence;
        std::vector<UnitSpan> chain;
        const char* joinStart;  // phoneme numbers flagged
        const char* joinEnd;
    };
    const Case cases[] = {
        // k-a | N-a-k-a: "a" and "N" are both pitch-marked stretches.
        {"pitch-marked join", {"6\\76", "6>7\\76"}, "\\7>7\\7^",
         {{0, 1, 3, 2, false, false, 0}, {1, 1, 6, 5, false, false, 2}}, "2", "1"},
        // (silence) a | k-a: the "a" was recorded before "N", not before a closure.
        {"closure test", {"6\\76", "67>6"}, "67\\7^",
         {{1, 0, 2, 2, false, false, 0}, {0, 1, 4, 3, false, false, 2}}, "", "1"},
        // The same with an "a" recorded before a silence: its end closes by itself.
        {"closed in its unit", {"6\\76", "676"}, "67\\7^",
         {{1, 0, 2, 2, false, false, 0}, {0, 1, 4, 3, false, false, 2}}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(OpenVoice(c.units));
        std::vector<Phoneme> phonemes = PhonemesOf(c.sentence);
        HeardTexts heard;
        CUnitSearch search(m_db);
        ASSERT_EQ(search.Search(phonemes, heard.diagnostics), SentenceResult::Ok);
        ASSERT_EQ(Show(search.GetUnitSequence()), Show(c.chain));
        std::string starts, ends;
        for (size_t k = 0; k < phonemes.size(); ++k) {
            if (phonemes[k].joinStart) starts += std::to_string(k);
            if (phonemes[k].joinEnd) ends += std::to_string(k);
            EXPECT_FALSE(phonemes[k].split);
        }
        EXPECT_EQ(starts, c.joinStart);
        EXPECT_EQ(ends, c.joinEnd);
    }
}

// ---------------------------------------------------------------------------------------
// The dynamic programme against every chain of small random lattices.

struct Exhaustive {
    std::span<const LatticeNode> nodes;
    size_t phonemes = 0;
    int64_t best = std::numeric_limits<int64_t>::min();
    int bestCount = 0;
    std::vector<int> bestChain;
    std::vector<int> chain;

    void From(int k, int64_t score)
    {
        const LatticeNode& node = nodes[k];
        if (k != 0 && node.end == phonemes) {
            if (score > best) {
                best = score;
                bestCount = 1;
                bestChain = chain;
            } else if (score == best) {
                ++bestCount;
            }
        }
        for (size_t c = 1; c < nodes.size(); ++c) {
            const LatticeNode& next = nodes[c];
            if (next.start >= next.end) continue;  // nothing left of it
            for (const bool overlap : {false, true}) {
                if (overlap ? !JoinsByOverlap(node, next) : !JoinsByConcatenation(node, next)) continue;
                chain.push_back(static_cast<int>(c));
                From(static_cast<int>(c), score + JoinScore(node, next, overlap));
                chain.pop_back();
            }
        }
    }
};

TEST(UnitSearchDynamicProgrammeTest, FindsTheBestChainOfEveryRandomLattice)
{
    constexpr std::array<char, 6> kAlphabet = {'6', '7', '8', '\\', 'X', '?'};
    constexpr size_t kUnitLength = 12;
    int compared = 0, unique = 0;
    for (unsigned seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        auto pick = [&](size_t count) { return static_cast<size_t>(random() % count); };
        const size_t phonemes = 4 + pick(5);
        std::vector<std::array<BYTE, 256>> units(4);
        for (auto& unit : units) {
            unit.fill(0);
            for (size_t p = 0; p < kUnitLength; ++p) unit[p] = static_cast<BYTE>(kAlphabet[pick(kAlphabet.size())]);
        }
        std::vector<LatticeNode> nodes(1);
        nodes[0].score = 0;
        const size_t count = 6 + pick(14);
        for (size_t k = 0; k < count; ++k) {
            LatticeNode node;
            node.start = static_cast<WORD>(pick(phonemes));
            node.end = static_cast<WORD>(node.start + 1 + pick(std::min<size_t>(4, phonemes - node.start)));
            node.unit = static_cast<int>(pick(units.size()));
            node.unitPosition = static_cast<WORD>(pick(kUnitLength - node.Length() + 1));
            node.unitString = units[node.unit].data();
            nodes.push_back(node);
        }
        HeardTexts heard;
        int last = -1;
        const SentenceResult result = SearchLattice(nodes, phonemes, heard.diagnostics, last);

        Exhaustive exhaustive;
        exhaustive.nodes = nodes;
        exhaustive.phonemes = phonemes;
        exhaustive.From(0, 0);
        if (exhaustive.bestCount == 0) {
            EXPECT_EQ(result, SentenceResult::Failed);
            continue;
        }
        ASSERT_EQ(result, SentenceResult::Ok);
        ++compared;
        EXPECT_EQ(nodes[last].score, exhaustive.best);
        if (exhaustive.bestCount == 1) {
            ++unique;
            std::vector<UnitSpan> spans;
            ASSERT_EQ(TraceChain(nodes, last, spans, heard.diagnostics), SentenceResult::Ok);
            std::vector<int> chain;
            for (int k = last; k != 0; k = nodes[k].parent) chain.insert(chain.begin(), k);
            EXPECT_EQ(chain, exhaustive.bestChain);
            EXPECT_EQ(spans.size(), chain.size());
        }
    }
    EXPECT_GT(compared, 100) << "enough lattices had a chain";
    EXPECT_GT(unique, 50);
}

TEST(UnitSearchDynamicProgrammeTest, AnUnreachableNodeElsewhereLeavesTheChain)
{
    // Node 2 has no parent at any start; the chain 1 -> 3 still carries the sentence.
    std::array<BYTE, 256> unit{};
    for (size_t p = 0; p < 10; ++p) unit[p] = static_cast<BYTE>("67\\7X7\\7X6"[p]);
    auto node = [&](WORD start, WORD end, WORD position) {
        LatticeNode n;
        n.unit = 0;
        n.start = start;
        n.end = end;
        n.unitPosition = position;
        n.unitString = unit.data();
        return n;
    };
    std::vector<LatticeNode> nodes = {LatticeNode{.score = 0}, node(0, 3, 1), node(4, 6, 2), node(3, 6, 4)};
    HeardTexts heard;
    int last = -1;
    ASSERT_EQ(SearchLattice(nodes, 6, heard.diagnostics, last), SentenceResult::Ok);
    EXPECT_EQ(last, 3);
    EXPECT_EQ(nodes[3].parent, 1);
    EXPECT_EQ(nodes[2].score, LatticeNode::kUnscored);
    EXPECT_TRUE(heard.Heard("Search parent failure in DP processing"));
}

}  // namespace
