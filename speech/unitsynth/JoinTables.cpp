// The two join tables of the unit search, 41 x 41 each over the phoneme symbols "6".."^".
//
// How the values were chosen: no measured costs exist for our voices, so both tables are
// written from the kinds of sound a symbol stands for, which decide how audible a join
// is: silence, vowel, devoiced vowel, nasal (moraic nasal, N NY M MY and nasal G),
// voiced consonant, voiceless fricative, voiceless stop or affricate, closure.
// (1) A join in silence, or just before the closure of a voiceless stop or of a geminate,
//     is not heard: positive weights. The search scores m x (weight / 100) for these.
// (2) Joins inside or next to vowels and nasals carry formant and pitch movement across
//     the join and are heard most: -800 to -999, the worst between two unlike vowels.
//     An overlap inside one vowel (right == left) is the least bad of them (-800).
// (3) Other voiced joins lie between (-850..-880); joins at a fricative's edge are
//     cheaper (-200); a devoiced vowel is quiet (-300).
// (4) The match value compares a unit's recorded neighbour with the wanted one: the same
//     phoneme 100, the same kind 85, a quiet start for a quiet start 75 (silence,
//     closure, voiceless stop), both voiced or both voiceless 70, else 50.
#include "speech/unitsynth/JoinTables.h"

#include <array>

#include "speech/unitsynth/PhonemeSequence.h"

namespace kelm::unitsynth {

namespace {

enum class Kind : BYTE { Silence, Vowel, Devoiced, Nasal, Voiced, Fricative, Stop, Closure };

constexpr Kind KindOf(BYTE s)
{
    if (symbol::IsSilence(s)) return Kind::Silence;
    if (s == symbol::kDevoicedI || s == symbol::kDevoicedU) return Kind::Devoiced;
    if (symbol::IsVowel(s)) return Kind::Vowel;
    if (s == symbol::kMoraicNasal) return Kind::Nasal;
    if (s == symbol::kGeminate) return Kind::Closure;
    switch (s) {
    case 'D': case 'E': case 'F': case 'G': case 'H': case 'I':  // N NY M MY, nasal G and GY
        return Kind::Nasal;
    case 'R': case 'S': case 'W': case 'X': case 'Y':  // F HY H S SH
        return Kind::Fricative;
    default:
        return symbol::IsVoicelessStop(s) ? Kind::Stop : Kind::Voiced;
    }
}

constexpr bool Sounding(Kind k) { return k == Kind::Vowel || k == Kind::Nasal || k == Kind::Voiced; }
constexpr bool Quiet(Kind k) { return k == Kind::Silence || k == Kind::Closure || k == Kind::Stop; }

constexpr int Weight(BYTE right, BYTE left)
{
    const Kind r = KindOf(right), l = KindOf(left);
    if (r == Kind::Silence || l == Kind::Silence) return 600;
    if (r == Kind::Stop) return 300;
    if (r == Kind::Closure) return 200;
    if (l == Kind::Closure) return 0;  // the search itself charges a join after a closure
    if (r == Kind::Devoiced || l == Kind::Devoiced) return -300;
    if (r == Kind::Fricative || l == Kind::Fricative) return r == Kind::Vowel ? -600 : -200;
    if (r == Kind::Vowel && l == Kind::Vowel) return right == left ? -800 : -999;
    if (r == Kind::Vowel || l == Kind::Vowel) {
        if (l == Kind::Stop) return -820;  // from a burst into its vowel
        return r == Kind::Nasal || l == Kind::Nasal ? -950 : -900;
    }
    if (r == Kind::Nasal && l == Kind::Nasal) return -900;
    if (r == Kind::Nasal || l == Kind::Nasal) return -880;
    if (l == Kind::Stop) return -500;
    return -850;
}

constexpr int Match(BYTE recorded, BYTE wanted)
{
    if (recorded == wanted) return 100;
    const Kind a = KindOf(recorded), b = KindOf(wanted);
    if (a == b) return 85;
    if (Quiet(a) && Quiet(b)) return 75;
    if (Sounding(a) == Sounding(b)) return 70;
    return 50;
}

template <int (*Value)(BYTE, BYTE)>
constexpr std::array<std::array<short, symbol::kCount>, symbol::kCount> MakeTable()
{
    std::array<std::array<short, symbol::kCount>, symbol::kCount> table{};
    for (size_t a = 0; a < symbol::kCount; ++a)
        for (size_t b = 0; b < symbol::kCount; ++b)
            table[a][b] = static_cast<short>(Value(static_cast<BYTE>(symbol::kFirst + a), static_cast<BYTE>(symbol::kFirst + b)));
    return table;
}

constexpr auto kContextWeights = MakeTable<Weight>();
constexpr auto kMatchValues = MakeTable<Match>();

}  // namespace

int ContextWeight(BYTE right, BYTE left) noexcept
{
    if (!symbol::IsSymbol(right) || !symbol::IsSymbol(left)) return 0;
    return kContextWeights[right - symbol::kFirst][left - symbol::kFirst];
}

int MatchValue(BYTE recorded, BYTE wanted) noexcept
{
    if (!symbol::IsSymbol(recorded) || !symbol::IsSymbol(wanted)) return 512;
    return kMatchValues[recorded - symbol::kFirst][wanted - symbol::kFirst];
}

}  // namespace kelm::unitsynth
