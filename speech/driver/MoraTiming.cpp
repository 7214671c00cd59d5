#include "speech/driver/MoraTiming.h"

#include <algorithm>
#include <array>
#include <optional>

namespace kelm::driver {

namespace {

using namespace item;

// Column of a vowel A I U E O (devoiced i and u as I and U); none for other codes.
std::optional<size_t> VowelColumn(uint8_t vowel)
{
    if (vowel >= kA && vowel <= kO) return vowel - kA;
    if (vowel == kDevoicedI) return 1;
    if (vowel == kDevoicedU) return 2;
    return std::nullopt;
}

using Row5 = std::array<int, 5>;  // by vowel A I U E O

// A consonant's length before each vowel, and the vowel's length after it (ms).
struct ConsonantRow {
    Row5 consonantMs;
    Row5 vowelMs;
};

// By consonant code 1..30 (row 0 unused).
constexpr std::array<ConsonantRow, 31> kConsonantVowel = {{
    {},
    /*  1 r  */ {{18, 24, 24, 21, 19}, {96, 82, 72, 90, 93}},
    /*  2 rY */ {{27, 24, 27, 27, 27}, {83, 82, 77, 85, 91}},
    /*  3 w  */ {{36, 36, 36, 36, 36}, {96, 72, 67, 85, 80}},
    /*  4 y  */ {{32, 34, 36, 34, 34}, {82, 72, 83, 85, 79}},
    /*  5 n  */ {{43, 44, 42, 45, 39}, {80, 78, 71, 91, 83}},
    /*  6 nY */ {{48, 44, 48, 48, 48}, {83, 78, 77, 85, 91}},
    /*  7 m  */ {{50, 53, 54, 49, 53}, {83, 74, 67, 77, 86}},
    /*  8 mY */ {{57, 53, 57, 57, 57}, {83, 74, 77, 85, 91}},
    /*  9 nG */ {{33, 47, 39, 39, 39}, {91, 78, 69, 94, 91}},
    /* 10    */ {{48, 47, 48, 48, 48}, {83, 78, 77, 85, 91}},
    /* 11 z  */ {{54, 61, 66, 52, 61}, {89, 72, 67, 93, 74}},
    /* 12 j  */ {{55, 70, 73, 69, 64}, {91, 67, 73, 85, 79}},
    /* 13 b  */ {{46, 47, 50, 44, 53}, {98, 73, 84, 78, 83}},
    /* 14 bY */ {{63, 47, 63, 63, 63}, {83, 73, 77, 85, 91}},
    /* 15 d  */ {{36, 38, 38, 38, 39}, {82, 72, 67, 93, 81}},
    /* 16 dY */ {{37, 38, 37, 37, 37}, {83, 72, 77, 85, 91}},
    /* 17 g  */ {{33, 47, 39, 39, 39}, {91, 78, 69, 94, 91}},
    /* 18 gY */ {{48, 47, 48, 48, 48}, {83, 78, 77, 85, 91}},
    /* 19 f  */ {{70, 82, 70, 70, 70}, {70, 54, 61, 90, 67}},
    /* 20 hY */ {{70, 82, 70, 70, 70}, {83, 54, 77, 85, 91}},
    /* 21 kY */ {{93, 96, 93, 93, 93}, {83, 53, 77, 85, 91}},
    /* 22 t  */ {{69, 98, 70, 72, 68}, {71, 79, 65, 78, 71}},
    /* 23 pY */ {{81, 94, 81, 81, 81}, {83, 78, 77, 85, 91}},
    /* 24 h  */ {{60, 82, 71, 74, 58}, {70, 54, 61, 90, 67}},
    /* 25 s  */ {{79, 89, 107, 87, 86}, {76, 77, 44, 73, 63}},
    /* 26 sH */ {{85, 110, 108, 102, 94}, {78, 59, 66, 85, 70}},
    /* 27 cH */ {{105, 112, 114, 104, 91}, {84, 52, 65, 72, 70}},
    /* 28 tS */ {{104, 104, 104, 104, 104}, {84, 72, 52, 85, 80}},
    /* 29 k  */ {{73, 96, 90, 76, 76}, {74, 53, 56, 72, 63}},
    /* 30 p  */ {{84, 94, 77, 70, 82}, {80, 78, 48, 60, 78}},
}};

// A consonant before a devoiced vowel: (consonant, vowel) ms for i and for u, consonants
// 24..30; 0 where the pair has no row. Devoiced vowels after other consonants (the kana
// table writes them after any kana followed by "％") are timed as the ordinary vowel after
// that consonant; the vowel floor of a devoiced vowel (28 and 26 ms) still holds for them.
struct DevoicedRow {
    std::array<int, 2> i;
    std::array<int, 2> u;
};
constexpr std::array<DevoicedRow, 7> kDevoiced = {{
    /* 24 h  */ {{58, 38}, {50, 43}},
    /* 25 s  */ {{0, 0}, {76, 31}},
    /* 26 sH */ {{77, 41}, {74, 45}},
    /* 27 cH */ {{75, 35}, {72, 36}},
    /* 28 tS */ {{0, 0}, {71, 36}},
    /* 29 k  */ {{72, 40}, {68, 42}},
    /* 30 p  */ {{72, 40}, {68, 42}},
}};

// A vowel without a consonant: first in the clause, and by the vowel before it (rows A I
// U E O); after the moraic nasal it is 78.
constexpr Row5 kVowelFirst = {93, 82, 68, 95, 91};
constexpr std::array<Row5, 5> kVowelAfterVowel = {{
    /* A */ {83, 90, 86, 89, 93},
    /* I */ {98, 93, 95, 87, 91},
    /* U */ {89, 90, 89, 89, 92},
    /* E */ {99, 97, 95, 103, 94},
    /* O */ {92, 92, 90, 92, 81},
}};
constexpr int kVowelAfterNasal = 78;
constexpr int kMoraicNasalMs = 93;

// A geminate: by the consonant after it (codes 21..30; 0 where the consonant has none),
// else 108.
constexpr int kGeminateMs = 108;
constexpr std::array<int, 10> kGeminateBefore = {
    /* kY */ 102, /* t */ 107, /* pY */ 90, /* h */ 0, /* s */ 85,
    /* sH */ 71,  /* cH */ 46, /* tS */ 72, /* k */ 102, /* p */ 90,
};

// A consonant at the clause start or after a pause: added ms, or a set length.
struct StartChange {
    int add;
    int set;  // 0: add instead
};
constexpr std::array<StartChange, 31> kStartChange = {{
    {},
    /*  1 r  */ {12, 0},  /*  2 rY */ {12, 0},  /*  3 w  */ {7, 0},   /*  4 y  */ {7, 0},
    /*  5 n  */ {-6, 0},  /*  6 nY */ {-6, 0},  /*  7 m  */ {-12, 0}, /*  8 mY */ {-12, 0},
    /*  9 nG */ {11, 0},  /* 10    */ {11, 0},  /* 11 z  */ {25, 0},  /* 12 j  */ {11, 0},
    /* 13 b  */ {11, 0},  /* 14 bY */ {11, 0},  /* 15 d  */ {11, 0},  /* 16 dY */ {11, 0},
    /* 17 g  */ {11, 0},  /* 18 gY */ {11, 0},  /* 19 f  */ {-7, 0},  /* 20 hY */ {-7, 0},
    /* 21 kY */ {0, 39},  /* 22 t  */ {0, 39},  /* 23 pY */ {0, 23},  /* 24 h  */ {-7, 0},
    /* 25 s  */ {8, 0},   /* 26 sH */ {2, 0},   /* 27 cH */ {0, 54},  /* 28 tS */ {0, 65},
    /* 29 k  */ {0, 39},  /* 30 p  */ {0, 23},
}};

// Before a pause or clause end: consonants kY t pY and cH tS k p get +40, a vowel A I U E O
// its addition.
constexpr int kPrePauseConsonantMs = 40;
constexpr Row5 kPrePauseVowelMs = {16, 27, 6, 35, 36};
bool LengthenedBeforePause(uint8_t consonant)
{
    return (consonant >= 21 && consonant <= 23) || (consonant >= 27 && consonant <= 30);
}

// Phrase tempo: c by speed (rows) and morae to the next pause, 1..8 (columns).
constexpr std::array<std::array<int, 8>, 10> kTempo = {{
    /* 0 */ {38152, 37690, 36765, 35146, 33990, 33297, 33065, 32834},
    /* 1 */ {33176, 32774, 31969, 30562, 29557, 28953, 28752, 28551},
    /* 2 */ {29348, 28992, 28281, 27036, 26146, 25613, 25435, 25257},
    /* 3 */ {26312, 25993, 25355, 24239, 23442, 22963, 22804, 22644},
    /* 4 */ {23845, 23556, 22978, 21966, 21244, 20810, 20666, 20521},
    /* 5 */ {21801, 21537, 21009, 20084, 19423, 19027, 18894, 18762},
    /* 6 */ {18771, 18544, 18089, 17292, 16723, 16382, 16268, 16155},
    /* 7 */ {15588, 15399, 15021, 14360, 13888, 13604, 13510, 13415},
    /* 8 */ {12922, 12765, 12452, 11904, 11512, 11277, 11199, 11121},
    /* 9 */ {9810, 9692, 9453, 9037, 8739, 8561, 8502, 8442},
}};

// Consonant bounds after the tempo, by code 1..30; no maximum is 0.
struct ConsonantBounds {
    int minMs;
    int maxMs;
};
constexpr std::array<ConsonantBounds, 31> kBounds = {{
    {},
    /*  1 r  */ {23, 0},  /*  2 rY */ {25, 0},  /*  3 w  */ {21, 0},  /*  4 y  */ {20, 0},
    /*  5 n  */ {22, 0},  /*  6 nY */ {20, 0},  /*  7 m  */ {21, 0},  /*  8 mY */ {21, 0},
    /*  9 nG */ {21, 0},  /* 10    */ {24, 0},  /* 11 z  */ {25, 0},  /* 12 j  */ {23, 0},
    /* 13 b  */ {24, 0},  /* 14 bY */ {24, 0},  /* 15 d  */ {25, 0},  /* 16 dY */ {25, 0},
    /* 17 g  */ {26, 0},  /* 18 gY */ {24, 0},  /* 19 f  */ {31, 229}, /* 20 hY */ {28, 333},
    /* 21 kY */ {26, 0},  /* 22 t  */ {25, 0},  /* 23 pY */ {25, 0},  /* 24 h  */ {23, 284},
    /* 25 s  */ {39, 387}, /* 26 sH */ {45, 395}, /* 27 cH */ {35, 0}, /* 28 tS */ {50, 0},
    /* 29 k  */ {43, 0},  /* 30 p  */ {25, 0},
}};

// Vowel floors: N, then A I U E O, then devoiced i u.
int VowelFloorMs(uint8_t vowel)
{
    switch (vowel) {
    case kMoraicNasal: return 24;
    case kA: return 26;
    case kI: return 28;
    case kU: return 26;
    case kE: return 25;
    case kO: return 26;
    case kDevoicedI: return 28;
    case kDevoicedU: return 26;
    default: return 0;
    }
}

bool HasConsonant(uint8_t code) { return code >= kFirstConsonant && code <= kLastConsonant; }

// A pause that changes the timing around it: one of nonzero value, or a clause end.
bool IsBreak(ProsodyItem x) { return (IsPause(x) && x.value != 0) || IsClauseEnd(x); }

int16_t Ms(int value) { return static_cast<int16_t>(std::clamp(value, 0, 32767)); }

// The lengths of mora `n` from its item and its neighbours; `previous` is the mora before
// it in the clause, already timed (its long vowel resolved), or null.
void TimeMora(std::span<const ProsodyItem> items, size_t n, const TimedMora* previous, TimedMora& mora)
{
    const ProsodyItem x = items[n];
    mora.code = x.code;
    mora.value = x.value;
    int consonantMs = 0;
    int vowelMs = 0;

    if (x.code == kNoConsonant && x.value == kLongVowel) {
        // A long vowel repeats the vowel before it; devoiced, that vowel is voiced again.
        uint8_t repeated = previous ? previous->value : kA;
        if (repeated == kDevoicedI) repeated = kI;
        if (repeated == kDevoicedU) repeated = kU;
        mora.value = repeated;
    }

    if (x.code == kNoConsonant) {
        if (mora.value == kGeminate) {
            vowelMs = kGeminateMs;
            for (size_t k = n + 1; k < items.size() && (IsMora(items[k]) || IsAccent(items[k])); ++k) {
                if (!IsMora(items[k])) continue;
                const uint8_t next = items[k].code;
                if (next >= 21 && next <= 30 && kGeminateBefore[next - 21] != 0) vowelMs = kGeminateBefore[next - 21];
                break;
            }
        } else if (mora.value == kMoraicNasal) {
            vowelMs = kMoraicNasalMs;
        } else if (const auto column = VowelColumn(mora.value)) {
            const std::optional<size_t> before = previous ? VowelColumn(previous->value) : std::nullopt;
            if (previous && previous->value == kMoraicNasal)
                vowelMs = kVowelAfterNasal;
            else if (before)
                vowelMs = kVowelAfterVowel[*before][*column];
            else  // first in the clause, or after a geminate
                vowelMs = kVowelFirst[*column];
        }
    } else if (HasConsonant(x.code)) {
        const size_t column = VowelColumn(x.value).value_or(0);
        consonantMs = kConsonantVowel[x.code].consonantMs[column];
        vowelMs = kConsonantVowel[x.code].vowelMs[column];
        if ((x.value == kDevoicedI || x.value == kDevoicedU) && x.code >= 24) {
            const DevoicedRow& row = kDevoiced[x.code - 24];
            const std::array<int, 2>& pair = x.value == kDevoicedI ? row.i : row.u;
            if (pair[0] != 0) {
                consonantMs = pair[0];
                vowelMs = pair[1];
            }
        }
        // At the clause start or after a pause.
        const bool startsBreath = !previous || (n > 0 && IsPause(items[n - 1]) && items[n - 1].value != 0);
        if (startsBreath) {
            const StartChange& change = kStartChange[x.code];
            consonantMs = change.set != 0 ? change.set : consonantMs + change.add;
        }
    }

    // Before a pause or clause end (past the word's accent item).
    size_t after = n + 1;
    while (after < items.size() && IsAccent(items[after])) ++after;
    if (after < items.size() && IsBreak(items[after])) {
        if (LengthenedBeforePause(x.code)) consonantMs += kPrePauseConsonantMs;
        if (mora.value >= kA && mora.value <= kO) vowelMs += kPrePauseVowelMs[mora.value - kA];
        if (items[after].code == kQuestionEnd) vowelMs += vowelMs / 2;
    }
    mora.consonantMs = Ms(consonantMs);
    mora.vowelMs = Ms(vowelMs);
}

}  // namespace

TimedClause TimeMorae(std::span<const ProsodyItem> items, int speed)
{
    TimedClause clause(items.size());
    const TimedMora* previous = nullptr;
    size_t phraseMorae = 0;
    for (size_t n = 0; n < items.size(); ++n) {
        const ProsodyItem x = items[n];
        TimedMora& timed = clause[n];
        timed.code = x.code;
        timed.value = x.value;
        if (IsMora(x)) {
            TimeMora(items, n, previous, timed);
            previous = &timed;
            ++phraseMorae;
        } else if (IsAccent(x)) {
            timed.moraCount = static_cast<uint8_t>(std::min<size_t>(phraseMorae, 255));
            phraseMorae = 0;
        } else {
            if (IsPause(x) || IsClauseEnd(x)) timed.vowelMs = Ms(PauseLengthMs(x.value, speed));
            phraseMorae = 0;
        }
    }
    return clause;
}

int PhraseTempoQ12(int speed, int moraeToPause, int morae, int totalMs) noexcept
{
    const int j = std::clamp(moraeToPause, 1, 8);
    int64_t c = kTempo[static_cast<size_t>(std::clamp(speed, 0, 9))][static_cast<size_t>(j - 1)];
    if (j == 1) c += (c + 1) / 3;
    const int64_t ratio = (int64_t{morae} * 1015808 / std::max(totalMs, 1) + 8192) % 65536;
    return static_cast<int>((c * ratio) >> 16);
}

void BoundConsonant(TimedMora& mora) noexcept
{
    if (!HasConsonant(mora.code)) return;
    const ConsonantBounds& bounds = kBounds[mora.code];
    int consonantMs = mora.consonantMs;
    int vowelMs = mora.vowelMs;
    if (mora.value == kDevoicedI || mora.value == kDevoicedU) {
        if (consonantMs < bounds.minMs) consonantMs = std::max(consonantMs, bounds.minMs - vowelMs);
    } else if (consonantMs < bounds.minMs) {
        vowelMs -= bounds.minMs - consonantMs;
        consonantMs = bounds.minMs;
    } else if (bounds.maxMs != 0 && consonantMs > bounds.maxMs) {
        vowelMs += consonantMs - bounds.maxMs;
        consonantMs = bounds.maxMs;
    }
    mora.consonantMs = static_cast<int16_t>(consonantMs);
    mora.vowelMs = static_cast<int16_t>(vowelMs);
}

void FloorVowel(TimedMora& mora) noexcept
{
    mora.vowelMs = static_cast<int16_t>(std::max<int>(mora.vowelMs, VowelFloorMs(mora.value)));
}

void ApplyPhraseTempo(TimedClause& clause, int speed)
{
    size_t phraseStart = 0;
    for (size_t n = 0; n < clause.size(); ++n) {
        const ProsodyItem x = clause[n].Item();
        if (IsMora(x)) continue;
        if (!IsAccent(x)) {
            phraseStart = n + 1;
            continue;
        }
        int morae = 0;
        int totalMs = 0;
        for (size_t m = phraseStart; m < n; ++m) {
            ++morae;
            totalMs += clause[m].DurationMs();
        }
        phraseStart = n + 1;
        // A phrase without morae or without length has nothing to scale.
        if (morae == 0 || totalMs <= 0) continue;
        int moraeToPause = morae;
        for (size_t m = n + 1; m < clause.size() && moraeToPause < 8 && !IsBreak(clause[m].Item()); ++m)
            moraeToPause += IsMora(clause[m].Item()) ? 1 : 0;
        const int64_t tempo = PhraseTempoQ12(speed, moraeToPause, morae, totalMs);
        for (size_t m = n - static_cast<size_t>(morae); m < n; ++m) {
            TimedMora& mora = clause[m];
            mora.consonantMs = Ms(static_cast<int>((tempo * mora.consonantMs + 2048) >> 12));
            mora.vowelMs = Ms(static_cast<int>((tempo * mora.vowelMs + 2048) >> 12));
            BoundConsonant(mora);
            FloorVowel(mora);
        }
    }
    int32_t startMs = 0;
    for (TimedMora& timed : clause) {
        timed.startMs = startMs;
        startMs += timed.DurationMs();
    }
}

TimedClause TimeClause(std::span<const ProsodyItem> items, const ClauseSettings& settings)
{
    TimedClause clause = TimeMorae(items, settings.speed);
    ApplyPhraseTempo(clause, settings.speed);
    return clause;
}

}  // namespace kelm::driver
