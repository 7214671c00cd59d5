/*
 * Turns the text of a song score into two record lists that describe the same phrases: phoneme
 * events and pitch points. The score is read into notes, ties are joined, notes become syllables,
 * pauses cut them into phrases, and the transposed result goes through two independent builders.
 * Each stage rewrites or replaces the list of the one before, so their order in VLSingDataMake
 * matters. Reader settings, shaping parameters and the jitter source live in one shared state
 * object without a lock, and the octave, tempo and default length left by one score are the
 * starting point of the next.
 */
#include "speech/driver/SongScore.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <numbers>
#include <random>

#include "platform/CodePage.h"
#include "platform/WinMemory.h"
#include "speech/driver/SongKana.h"

// VLSingDataMake hands these records out as raw memory blocks, so their sizes and field offsets
// belong to the interface and must not shift with a compiler or packing change.
static_assert(sizeof(PhonemeEvent) == 10);
static_assert(offsetof(PhonemeEvent, kind) == 0 && offsetof(PhonemeEvent, text) == 2 &&
              offsetof(PhonemeEvent, code) == 6 && offsetof(PhonemeEvent, value) == 8);
static_assert(sizeof(PitchPoint) == 4 && offsetof(PitchPoint, value) == 2);
static_assert(sizeof(SongParams) == 112);
static_assert(offsetof(SongParams, glideRatio) == 16 && offsetof(SongParams, jitterBoundMs) == 32 &&
              offsetof(SongParams, detuneCents) == 52 && offsetof(SongParams, driftPeriodMs) == 56 &&
              offsetof(SongParams, driftDepth) == 72 && offsetof(SongParams, vibratoRampMs) == 96 &&
              offsetof(SongParams, vibratoDepth) == 104);

namespace kelm::driver {

namespace {

// Counted in characters, not bytes: a two-byte character uses up one.
constexpr size_t kItemCharsMax = 512;
constexpr size_t kLyricSyllablesMax = 10;
constexpr int kBreathAfterNotes = 25;
constexpr int kEdgeSilenceMs = 100;
constexpr int kGlideMaxMs = 300;
// Notes count semitones, with 45 at 440 Hz, so the range 0 to 69 runs from about 32.7 Hz to 1760
// Hz.
constexpr int kLowestNote = 0;
constexpr int kHighestNote = 69;
constexpr int kShortMax = std::numeric_limits<short>::max();

constexpr int kStartVolume = 6;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

/// A run of digits from `position` as a number; nullopt when there is none, and the
/// largest int when it does not fit 32 bits (with `overflow` set).
std::optional<long long> ReadNumber(std::string_view word, size_t position, bool* overflow = nullptr)
{
    if (position >= word.size() || !IsDigit(word[position])) return std::nullopt;
    long long value = 0;
    bool tooLarge = false;
    for (; position < word.size() && IsDigit(word[position]); ++position) {
        value = value * 10 + (word[position] - '0');
        // Clamping at each digit keeps the next multiplication by 10 inside 64 bits, however long
        // the run of digits is.
        if (value > std::numeric_limits<int>::max()) {
            tooLarge = true;
            value = std::numeric_limits<int>::max();
        }
    }
    if (overflow) *overflow = tooLarge;
    return value;
}

// Semitones above C, so A gives 9 and C gives 0.
constexpr int kSemitoneOfLetter[7] = {9, 11, 0, 2, 4, 5, 7};  // A..G

// Carries out one item of the score. The first word is the command and the second the lyric, which
// only a note uses; further words are ignored. Commands either change the reader state for later
// items or append a record to the notes.
void ReadItem(std::string_view item, SongReaderState& state, std::vector<SongNote>& notes)
{
    // Words are separated by blanks, half- or full-width.
    std::vector<std::string_view> words;
    size_t start = std::string_view::npos;
    // The loop runs one step past the end and treats that position as a blank, so that the last
    // word is closed too.
    for (size_t i = 0; i <= item.size();) {
        const size_t length = i < item.size() ? platform::Cp932CharLength(item, i) : 1;
        const bool blank = i == item.size() || item[i] == ' ' ||
                           (length == 2 && static_cast<unsigned char>(item[i]) == 0x81 && item[i + 1] == 0x40);
        if (blank && start != std::string_view::npos) {
            words.push_back(item.substr(start, i - start));
            start = std::string_view::npos;
        } else if (!blank && start == std::string_view::npos) {
            start = i;
        }
        i += length;
    }
    if (words.empty()) return;
    const std::string command = SingleByteForms(words[0]);
    if (command.empty()) return;
    std::optional<std::string> lyric;
    if (words.size() > 1) lyric = std::string(words[1]);

    const char head = platform::AsciiUpper(command[0]);
    // Each record takes a copy of the tempo in force, so a later T command leaves earlier notes
    // alone.
    const auto append = [&](int note, int length, char mark, std::optional<std::string> text = std::nullopt) {
        notes.push_back({note, length, state.tempo, mark, std::move(text)});
    };
    switch (head) {
    case 'A': case 'B': case 'C': case 'D': case 'E': case 'F': case 'G': {
        int semitone = kSemitoneOfLetter[head - 'A'];
        size_t position = 1;
        if (command.size() > 1 && (command[1] == '#' || command[1] == '+')) {
            ++semitone;
            ++position;
        } else if (command.size() > 1 && command[1] == '-') {
            --semitone;
            ++position;
        }
        // A in octave 4 gives 9 + 48 - 12 = 45, and C in octave 1 gives 0. C flat in octave 1
        // gives -1, so negative notes can occur and are dealt with by later stages.
        state.note = semitone + 12 * state.octave - 12;
        state.length = ReadLength(command, position, state.defaultLength);
        append(state.note, state.length, 0, std::move(lyric));
        break;
    }
    case 'R':
        // A rest keeps the pitch of the note before it, which is what lets a tie recognise two
        // rests as equal.
        append(state.note, ReadLength(command, 1, state.defaultLength), 'R');
        break;
    case 'L':
        state.defaultLength = ReadLength(command, 1, state.defaultLength);
        break;
    case 'O': {
        const char digit = command.size() > 1 ? command[1] : '\0';
        // Only one digit is read: 0 counts as 1, 6 to 9 count as 5, and a missing or other
        // character gives octave 4.
        state.octave = digit == '0' ? 1 : (digit >= '1' && digit <= '5') ? digit - '0' : (digit >= '6' && digit <= '9') ? 5 : 4;
        break;
    }
    case '<':
        // Here "<" goes up and ">" goes down, both held within octaves 1 to 5.
        state.octave = std::min(state.octave + 1, 5);
        break;
    case '>':
        state.octave = std::max(state.octave - 1, 1);
        break;
    case 'T':
        // Without a number the tempo stays as it was; with one it is held between 40 and 1000, so
        // "T0" gives 40.
        if (const auto tempo = ReadNumber(command, 1)) state.tempo = static_cast<int>(std::clamp<long long>(*tempo, 40, 1000));
        break;
    case 'V':
        // The volume travels in the note field and reaches the events as a 16-bit value.
        if (const auto volume = ReadNumber(command, 1))
            append(static_cast<int>(std::min<long long>(*volume, kShortMax)), 0, 'V');
        break;
    // Both marks become records of length 0. JoinTies later removes every "&", while "^" goes on
    // to SingSyllables.
    case '&':
    case '^':
        append(state.note, 0, head);
        break;
    default:
        break;
    }
}

// Lengths are in 64ths of a whole note, so a quarter is 16 units and one unit lasts 3750 / tempo
// ms. A quarter at tempo 120 gives 16 * 3750 / 120 = 500 ms; fractions are dropped.
int DurationMs(const SongNote& note)
{
    const long long ms = static_cast<long long>(note.length) * 3750 / std::max(note.tempo, 1);
    return static_cast<int>(std::min<long long>(ms, std::numeric_limits<int>::max()));
}

// Vowels that a later syllable can hold on to. N counts as one, while lower-case vowels and the
// pause Q do not.
bool IsFullVowel(char vowel) { return std::string_view("AEINOU").find(vowel) != std::string_view::npos; }

/// The default generator: a Lehmer generator seeded once, when the parameters are set.
JitterSource SeededJitter()
{
    const auto seed = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    // The engine lives inside the returned function, so each call continues the same sequence.
    return [engine = std::minstd_rand(seed == 0 ? 1 : seed)]() mutable { return static_cast<uint32_t>(engine()); };
}

// Varies the lengths of one phrase, the records from `first` up to `end`, at random. The last
// record takes up the opposite of all the shifts, so the phrase keeps its total length unless that
// record would have to go below 0.
void Jitter(std::vector<SongSyllable>& records, size_t first, size_t end, const SongParams& params,
            const JitterSource& jitter)
{
    if (params.jitterAmplitude == 0 || end - first < 2 || !jitter) return;
    long long taken = 0;
    for (size_t k = first; k + 1 < end; ++k) {
        SongSyllable& record = records[k];
        if (record.IsVolume() || record.IsMarker() || record.Vowel() == 'Q') continue;
        const double r1 = jitter();
        const double r2 = jitter();
        // The difference of two draws over 2^30 lies between about -2 and 2 and centres on 0. With
        // a difference of 0.5, a 500 ms record and an amplitude of 0.1 the shift is 25 ms, which
        // the default bound cuts to 20.
        const double amount = (r1 - r2) / 1073741824.0 * record.durationMs * params.jitterAmplitude;
        const int bound = std::max(params.jitterBoundMs, 0);
        const int shift = static_cast<int>(std::clamp<double>(std::trunc(amount), -bound, bound));
        // A record never goes below 0; what it could not give is not counted.
        const int before = record.durationMs;
        record.durationMs = std::max(0, before + shift);
        taken += record.durationMs - before;
    }
    SongSyllable& last = records[end - 1];
    last.durationMs = static_cast<int>(std::clamp<long long>(last.durationMs - taken, 0, std::numeric_limits<int>::max()));
}

// A consonant takes `factor` of its syllable's length, held between the two limits.
struct ConsonantTiming {
    double factor;
    int minMs;
    int maxMs;
};

ConsonantTiming TimingOf(std::string_view consonant)
{
    // Letters are matched without case, but "N " (the moraic nasal) is not the consonant n.
    const char first = consonant[0] == 'N' ? '?' : platform::AsciiLower(consonant[0]);
    const char second = consonant.size() > 1 ? consonant[1] : ' ';
    switch (first) {
    case 'b': return {0.348378, 8, 41};
    case 'k': return {0.509726, 12, 24};
    case 'c': return {0.557345, 36, 100};
    case 'd': return {0.300252, 14, 33};
    case 'f':
    case 'h': return {0.365835, 27, 67};
    case 'g':
    case 'x': return {0.29621, 11, 39};
    case 'j': return {0.448276, 30, 58};
    case 'm': return {0.395757, 19, 44};
    case 'p': return {0.307147, 5, 50};
    case 'r': return {0.205701, 7, 14};
    case 's': return (second == 'H' || second == 'Y') ? ConsonantTiming{0.564331, 50, 79} : ConsonantTiming{0.552772, 46, 66};
    case 't': return (second == 'S' || second == 'Y') ? ConsonantTiming{0.660297, 48, 71} : ConsonantTiming{0.41426, 6, 40};
    case 'w': return {0.278998, 12, 31};
    case 'y': return {0.269759, 17, 33};
    case 'z': return {0.438472, 27, 47};
    case 'n': return {0.339698, 16, 47};
    // The moraic nasal and consonants without a row of their own end up here.
    default: return {0.3, 5, 425};
    }
}

// Several texts may share a code, as "g " and "gW" share 17, so a code cannot be turned back into
// its text.
struct PhonemeRow {
    const char* text;
    short code;
};

// Looked up from the end: a later row wins.
constexpr PhonemeRow kPhonemeCodes[48] = {
    {"Q ", 0},   {"r ", 1},   {"rY", 2},   {"w ", 3},   {"y ", 4},   {"n ", 5},   {"nY", 6},   {"m ", 7},
    {"mY", 8},   {"nG", 9},   {"z ", 11},  {"j ", 12},  {"b ", 13},  {"bY", 14},  {"d ", 15},  {"dY", 16},
    {"g ", 17},  {"gY", 18},  {"f ", 19},  {"hY", 20},  {"kY", 21},  {"t ", 22},  {"pY", 23},  {"h ", 24},
    {"s ", 25},  {"sH", 26},  {"cH", 27},  {"tS", 28},  {"k ", 29},  {"p ", 30},  {"N ", 31},  {"A ", 32},
    {"I ", 33},  {"U ", 34},  {"E ", 35},  {"O ", 36},  {"i ", 37},  {"u ", 38},  {"q ", 48},  {"- ", 49},
    {"gW", 17},  {"fY", 19},  {"kW", 29},  {"sY", 26},  {"tY", 27},  {"x ", 17},  {"xY", 17},  {"zW", 11},
};

// Short texts are padded with a blank to two characters and the third byte stays 0. The value is
// held to 0..32767, so longer times have to be split before they get here.
PhonemeEvent Event(short kind, std::string_view text, short code, int value)
{
    PhonemeEvent event{};
    event.kind = kind;
    event.text[0] = text.size() > 0 ? text[0] : ' ';
    event.text[1] = text.size() > 1 ? text[1] : ' ';
    event.code = code;
    event.value = static_cast<short>(std::clamp(value, 0, kShortMax));
    return event;
}

/// A timed event; a length past the 16-bit field goes out as several events.
void EmitTimed(std::vector<PhonemeEvent>& events, std::string_view text, int ms)
{
    const short code = PhonemeCode(text);
    // A length of 70000 ms goes out as 32767, 32767 and 4466. A length of 0 still gives one event.
    while (ms > kShortMax) {
        events.push_back(Event(0, text, code, kShortMax));
        ms -= kShortMax;
    }
    events.push_back(Event(0, text, code, ms));
}

/// The nearest record before (step -1) or after (+1) `index` that is not a volume.
const SongSyllable* Neighbour(const std::vector<SongSyllable>& records, size_t index, int step)
{
    // Markers are returned like syllables, so the caller can tell that a syllable stands at the
    // edge of a phrase.
    for (ptrdiff_t k = static_cast<ptrdiff_t>(index) + step; k >= 0 && k < static_cast<ptrdiff_t>(records.size()); k += step)
        if (!records[k].IsVolume()) return &records[k];
    return nullptr;
}

// Moves smoothly from `from` at phase 0 to `to` at phase 1, passing the middle at 0.5, with no
// slope at either end.
double RaisedCosine(double from, double to, double phase)
{
    return from + (1 - std::cos(std::numbers::pi * phase)) * (to - from) / 2;
}

// Gives the deviation of the pitch as a natural logarithm, which the caller puts through exp. Up
// to three slow sines make the drift and one faster sine the vibrato; a period of 0 switches its
// sine off.
double Wobble(double t, const SongParams& params)
{
    double drift = 0;
    for (int k = 0; k < 3; ++k)
        if (params.driftPeriodMs[k] != 0)
            drift += params.driftDepth[k] * std::sin(2 * std::numbers::pi * t / params.driftPeriodMs[k]);
    double vibrato = 0;
    if (params.vibratoPeriodMs != 0) {
        // The vibrato grows in a straight line from the start of the syllable: with the default
        // ramp of 1000 ms it has a quarter of its depth at 250 ms.
        const double ramp = params.vibratoRampMs > 0 ? std::min(t / params.vibratoRampMs, 1.0) : 1.0;
        vibrato = ramp * std::sin(2 * std::numbers::pi * t / params.vibratoPeriodMs) * params.vibratoDepth;
    }
    return drift + vibrato;
}

/// Test seam for the output blocks: the n-th allocation from now fails.
int g_failAllocationIn = 0;

void* AllocateBlock(size_t bytes)
{
    // With n = 1 the very next allocation fails. The counter then stands at 0, so later ones
    // succeed again.
    if (g_failAllocationIn > 0 && --g_failAllocationIn == 0) return nullptr;
    return LocalAlloc(LPTR, bytes);
}

}  // namespace

// The text is two characters of consonant and one of vowel, padded with blanks: "k A" is a k
// followed by A. Volume records keep their volume in `note`.
SongSyllable MakeSyllable(std::string_view text, int note, int durationMs)
{
    SongSyllable syllable;
    syllable.note = note;
    syllable.durationMs = durationMs;
    for (size_t k = 0; k < 3; ++k) syllable.text[k] = k < text.size() ? text[k] : ' ';
    syllable.text[3] = '\0';
    return syllable;
}

SongParams DefaultSongParams() noexcept
{
    SongParams params{};
    params.voiceChoice = 0;
    params.transpositionBase = 4;  // 2 x 4 - 20 = the default -12 semitones
    params.stereoChoice = 0;
    params.glideRatio = 0.2;
    params.jitterAmplitude = 0;
    params.jitterBoundMs = 20;
    params.noteGapMs = 0;
    params.vowelSplitMs = 400;
    // A glide between two syllables spends the hold time before their boundary and the span after
    // it, 90 + 10 ms by default.
    params.glideHoldMs = 90;
    params.glideSpanMs = 10;
    params.detuneCents = 0;
    params.driftPeriodMs[0] = 997;
    params.driftPeriodMs[1] = 503;
    params.driftPeriodMs[2] = 307;
    params.driftDepth[0] = 0.0055;
    params.driftDepth[1] = 0.003;
    params.driftDepth[2] = 0.0015;
    params.vibratoRampMs = 1000;
    params.vibratoPeriodMs = 167;
    params.vibratoDepth = 0.02;
    return params;
}

SongState& TheSongState()
{
    // Built at the first call and kept from then on. The default transposition is an octave down.
    static SongState state{{}, {DefaultSongParams(), -12}, SeededJitter()};
    return state;
}

void SetJitterSourceForTesting(JitterSource source)
{
    TheSongState().jitter = source ? std::move(source) : SeededJitter();
}

void FailNthSongAllocationForTesting(int n) { g_failAllocationIn = n > 0 ? n : 0; }

// Gives a length in 64ths of a whole note. "4" gives 16, "4." gives 1.5 * 16 = 24 and "4.." gives
// 28. Without a usable number the default is returned as it stands, and dots do not change it.
int ReadLength(std::string_view word, size_t position, int defaultLength)
{
    bool overflow = false;
    const auto value = ReadNumber(word, position, &overflow);
    if (!value || *value == 0 || overflow) return defaultLength;
    const auto dots = static_cast<int>(std::count(word.begin(), word.end(), '.'));
    return static_cast<int>((2 - std::ldexp(1.0, -dots)) * 64 / static_cast<double>(*value));
}

// Splits the score at line ends and commas, half- or full-width, and runs each item at once, so
// `state` is changed in score order and keeps its last values for the caller.
std::vector<SongNote> ReadSongItems(std::string_view score, SongReaderState& state)
{
    std::vector<SongNote> notes;
    notes.reserve(10);
    size_t i = 0;
    while (i < score.size()) {
        // A "#" starts a comment only as the first character of an item; in "C#4" the inner loop
        // has already taken it as part of the note.
        if (score[i] == '#') {  // a comment, to the end of its line
            const size_t lineEnd = score.find('\n', i);
            i = lineEnd == std::string_view::npos ? score.size() : lineEnd + 1;
            continue;
        }
        std::string item;
        size_t characters = 0;
        while (i < score.size()) {
            const size_t length = platform::Cp932CharLength(score, i);
            const auto lead = static_cast<unsigned char>(score[i]);
            i += length;
            if (length == 1 && (lead == '\n' || lead == ',')) break;
            // The index already stands behind the character, so its second byte is at i - 1.
            if (length == 2 && lead == 0x81 && score[i - 1] == 0x43) break;  // "，"
            // Characters beyond the limit are still consumed up to the separator; otherwise the
            // tail of a long item would be run as a command of its own.
            if (characters == kItemCharsMax) continue;
            if (length == 1 && lead == '\t') {
                // A tab becomes a blank so that it still separates command and lyric. Other
                // control characters, such as the carriage return of a line end, are dropped.
                item += ' ';
            } else if (length == 1 && lead < 0x20) {
                continue;
            } else {
                item.append(score.substr(i - length, length));
            }
            ++characters;
        }
        ReadItem(item, state, notes);
    }
    return notes;
}

// Removes every tie mark and merges the records on both sides where they match. The merged record
// keeps the lyric and tempo of the first and adds the length of the second.
void JoinTies(std::vector<SongNote>& notes)
{
    for (size_t k = 0; k < notes.size();) {
        if (notes[k].mark != '&') {
            ++k;
            continue;
        }
        // Only a note to a note or a rest to a rest joins: a tie never makes a rest sing.
        if (k > 0 && k + 1 < notes.size() && notes[k - 1].mark == notes[k + 1].mark &&
            (notes[k - 1].mark == 0 || notes[k - 1].mark == 'R') && notes[k - 1].note == notes[k + 1].note) {
            notes[k - 1].length = static_cast<int>(std::min<long long>(
                static_cast<long long>(notes[k - 1].length) + notes[k + 1].length, std::numeric_limits<int>::max()));
            // The index stays where it is, so chains work: lengths 16 & 16 & 8 become 32 & 8 and
            // then 40.
            notes.erase(notes.begin() + static_cast<ptrdiff_t>(k), notes.begin() + static_cast<ptrdiff_t>(k) + 2);
        } else {
            notes.erase(notes.begin() + static_cast<ptrdiff_t>(k));
        }
    }
}

// Rests and notes before the first usable pitch take that pitch, so the opening does not glide up
// from a negative note. Volume records are left out because their note field is a volume. If no
// record has a usable pitch, nothing changes.
void RaiseLeadingNotes(std::vector<SongNote>& notes)
{
    const auto first = std::find_if(notes.begin(), notes.end(), [](const SongNote& n) { return n.mark != 'V' && n.note >= 0; });
    if (first == notes.end()) return;
    for (auto it = notes.begin(); it != first; ++it)
        if (it->mark != 'V') it->note = first->note;
}

std::vector<std::string> LyricSyllables(std::string_view lyric)
{
    const std::u16string kana = FullWidthKatakana(lyric);
    const auto table = SongKanaTable();
    std::vector<std::string> syllables;
    for (size_t position = 0; position < kana.size() && syllables.size() < kLyricSyllablesMax;) {
        const SongKanaRow* match = nullptr;
        // The scan does not stop at a match, so the last fitting row wins. The order of the table
        // therefore decides between a spelling and a longer one that begins with it.
        for (const SongKanaRow& row : table)
            if (std::u16string_view(kana).substr(position).starts_with(row.spelling)) match = &row;
        if (!match) {  // a character no row starts with is skipped
            ++position;
            continue;
        }
        syllables.push_back(std::string{match->consonant[0], match->consonant[1], match->vowel});
        position += match->spelling.size();
    }
    // A missing or unreadable lyric gives this placeholder, which SingSyllables fills with the
    // vowel sung before.
    if (syllables.empty()) syllables.emplace_back("- -");
    return syllables;
}

// Puts the notes into syllables between two silences of 100 ms, after a starting volume. Without a
// single note or rest the result is empty, even if there are volume or breath marks.
std::vector<SongSyllable> SingSyllables(const std::vector<SongNote>& notes)
{
    const auto sung = [](const SongNote& n) { return n.mark == 0 || n.mark == 'R'; };
    const auto firstNote = std::find_if(notes.begin(), notes.end(), [](const SongNote& n) { return n.mark == 0; });
    // The first real note is preferred to a leading rest, so the opening silence already has the
    // pitch that will be sung.
    const auto firstSung = firstNote != notes.end() ? firstNote : std::find_if(notes.begin(), notes.end(), sung);
    if (firstSung == notes.end()) return {};

    std::vector<SongSyllable> out;
    out.push_back(MakeSyllable("V  ", kStartVolume, 0));
    out.push_back(MakeSyllable("- Q", firstSung->note, kEdgeSilenceMs));
    int lastPitch = firstSung->note;
    int notesSinceBreath = 0;
    for (const SongNote& note : notes) {
        switch (note.mark) {
        case 0: {
            // After 25 notes without a rest or "^", a breath goes in before the 26th, which then
            // counts as the first of the new run. The breath has no length until ApplyGlides gives
            // it one.
            if (++notesSinceBreath > kBreathAfterNotes) {
                out.push_back(MakeSyllable("^ Q", note.note, 0));
                notesSinceBreath = 1;
            }
            const std::vector<std::string> texts = LyricSyllables(note.lyric.value_or(""));
            const int duration = DurationMs(note);
            // 500 ms over three syllables gives 166, 166 and 168.
            const int share = duration / static_cast<int>(texts.size());
            for (size_t k = 0; k < texts.size(); ++k) {
                // The remainder goes to the last syllable, so the note keeps its length.
                const int ms = k + 1 == texts.size() ? duration - share * static_cast<int>(k) : share;
                SongSyllable syllable = MakeSyllable(texts[k], note.note, ms);
                if (syllable.Text() == "- -") {
                    // The backward search passes over rests, so a note without lyric after "k A"
                    // and a pause still sings A. With no earlier vowel the placeholder stays.
                    const auto held = std::find_if(out.rbegin(), out.rend(), [](const SongSyllable& s) { return IsFullVowel(s.Vowel()); });
                    if (held != out.rend()) syllable.text[2] = held->Vowel();
                }
                out.push_back(syllable);
            }
            lastPitch = note.note;
            break;
        }
        case 'R':
            out.push_back(MakeSyllable("- Q", note.note, DurationMs(note)));
            notesSinceBreath = 0;
            lastPitch = note.note;
            break;
        case 'V':
            out.push_back(MakeSyllable("V  ", note.note, 0));
            break;
        case '^':
            out.push_back(MakeSyllable("^ Q", note.note, 0));
            notesSinceBreath = 0;
            lastPitch = note.note;
            break;
        default:
            break;
        }
    }
    out.push_back(MakeSyllable("- Q", lastPitch, kEdgeSilenceMs));
    return out;
}

// Gives each breath its time by taking it from the record directly before, so the song's total
// stays the same: a 500 ms syllable at ratio 0.2 gives up 100 ms. This has to run before
// CutPhrases, which halves the breaths and puts markers between the records.
void ApplyGlides(std::vector<SongSyllable>& syllables, double glideRatio)
{
    for (size_t k = 1; k < syllables.size(); ++k) {
        if (syllables[k].Text() != "^ Q") continue;
        SongSyllable& before = syllables[k - 1];
        const int taken = std::clamp(std::min(static_cast<int>(glideRatio * before.durationMs), kGlideMaxMs), 0,
                                     before.durationMs);
        before.durationMs -= taken;
        syllables[k].durationMs += taken;
    }
}

// Wraps phrases in "#^" and "#$" and ends the song with "#E". Every syllable with the vowel Q,
// rest or breath, is cut in two: one half closes a phrase and the other opens the next.
std::vector<SongSyllable> CutPhrases(const std::vector<SongSyllable>& syllables, const SongParams& params,
                                     const JitterSource& jitter)
{
    std::vector<SongSyllable> out;
    out.reserve(syllables.size() * 2 + 4);
    out.push_back(MakeSyllable("#^ ", 0, 0));
    size_t phraseStart = out.size();
    for (const SongSyllable& syllable : syllables) {
        if (syllable.Vowel() != 'Q') {
            out.push_back(syllable);
            continue;
        }
        SongSyllable half = syllable;
        // The first half takes the odd millisecond, so 101 ms becomes 51 and 50 and nothing is
        // lost.
        half.durationMs = (syllable.durationMs + 1) / 2;
        out.push_back(half);
        // Runs before the end marker is added, so that the last record of the range is the half
        // pause, which takes up the shifts.
        Jitter(out, phraseStart, out.size(), params, jitter);
        out.push_back(MakeSyllable("#$ ", 0, 0));
        out.push_back(MakeSyllable("#^ ", 0, 0));
        phraseStart = out.size();
        half.durationMs = syllable.durationMs / 2;
        out.push_back(half);
    }
    out.push_back(MakeSyllable("#$ ", 0, 0));
    out.push_back(MakeSyllable("#E ", 0, 0));
    return out;
}

// Volumes and markers are skipped because their note field is not a pitch. Notes pushed outside
// the range stop at 0 or 69.
void Transpose(std::vector<SongSyllable>& syllables, int semitones)
{
    for (SongSyllable& syllable : syllables)
        if (!syllable.IsVolume() && !syllable.IsMarker())
            syllable.note = static_cast<int>(
                std::clamp<long long>(static_cast<long long>(syllable.note) + semitones, kLowestNote, kHighestNote));
}

short PhonemeCode(std::string_view text) noexcept
{
    for (auto row = std::rbegin(kPhonemeCodes); row != std::rend(kPhonemeCodes); ++row)
        if (text == row->text) return row->code;
    // An unknown text gets the same code as the pause "Q ". The volume event "V " is such a case,
    // so it can be told from a pause only by its text.
    return 0;
}

double NoteFrequency(int note) noexcept
{
    return 440.0 * std::exp2((std::clamp(note, kLowestNote, kHighestNote) - 45) / 12.0);
}

// "k " in a 100 ms syllable would take 50 ms and is cut to 24; in one of 30 ms it takes 15. The
// lower limit can exceed the whole syllable, as with "s ", which takes 46 ms even of 40.
int ConsonantMs(std::string_view consonant, int durationMs) noexcept
{
    const ConsonantTiming timing = TimingOf(consonant);
    const auto product = static_cast<long long>(durationMs * timing.factor);
    return static_cast<int>(std::clamp<long long>(product, timing.minMs, timing.maxMs));
}

// Writes kind 0 for sounds, pauses and volumes, 1 at the end of a phrase and 2 once at the end of
// the list. Start and song-end markers give no event.
std::vector<PhonemeEvent> MakePhonemeEvents(const std::vector<SongSyllable>& syllables, const SongParams& params)
{
    std::vector<PhonemeEvent> events;
    for (const SongSyllable& syllable : syllables) {
        if (syllable.IsMarker()) {
            if (syllable.Text() == "#$ ") events.push_back(Event(1, "  ", 0, 0));
            continue;
        }
        if (syllable.IsVolume()) {
            events.push_back(Event(0, "V ", PhonemeCode("V "), syllable.note));
            continue;
        }
        const std::string_view consonant = syllable.Text().substr(0, 2);
        int rest = syllable.durationMs;
        if (consonant[0] != '-' && consonant[0] != '^') {
            const int consonantMs = ConsonantMs(consonant, syllable.durationMs);
            EmitTimed(events, consonant, consonantMs);
            // A consonant held at its lower limit may be longer than the syllable, and then the
            // vowel gets 0 ms.
            rest = std::max(0, rest - consonantMs);
        }
        const char vowel = syllable.Vowel();
        const char vowelText[2] = {vowel, ' '};
        const std::string_view text(vowelText, 2);
        std::vector<int> pieces;
        if (vowel != 'Q' && params.vowelSplitMs > 0 && rest > params.vowelSplitMs) {
            // A vowel of 1000 ms with the split at 400 gives k = 2 and pieces of 333, 333 and 334.
            // One of exactly 400 ms stays whole.
            const int k = rest / params.vowelSplitMs;
            pieces.assign(static_cast<size_t>(k), rest / (k + 1));
            pieces.push_back(rest / (k + 1) + rest % (k + 1));
        } else {
            pieces.push_back(rest);
        }
        const bool gapped = vowel != 'Q' && vowel != 'q';
        // The gap is cut from the end of the vowel and follows as a pause, so the note keeps its
        // length as long as its last piece is no shorter than the gap.
        if (gapped) pieces.back() = std::max(0, pieces.back() - std::max(params.noteGapMs, 0));
        for (int piece : pieces) EmitTimed(events, text, piece);
        if (gapped && params.noteGapMs > 0) EmitTimed(events, "Q ", params.noteGapMs);
    }
    events.push_back(Event(2, "  ", 0, 0));
    return events;
}

// Gives one frequency in Hz for every 8 ms begun, starting afresh in each syllable: 500 ms gives
// 63 points. The end records of kinds 1 and 2 match those of the phoneme events, so both lists can
// be walked phrase by phrase.
std::vector<PitchPoint> MakePitchPoints(const std::vector<SongSyllable>& syllables, const SongParams& params)
{
    std::vector<PitchPoint> points;
    // Detuning is a plain factor on every point, glides included: 100 cents multiply by about
    // 1.059.
    const double detune = std::exp2(params.detuneCents / 1200.0);
    const auto point = [](short kind, double hz) {
        return PitchPoint{kind, static_cast<short>(std::clamp<double>(std::lround(hz), 0, kShortMax))};
    };
    for (size_t index = 0; index < syllables.size(); ++index) {
        const SongSyllable& syllable = syllables[index];
        if (syllable.IsMarker()) {
            if (syllable.Text() == "#$ ") points.push_back({1, 0});
            continue;
        }
        if (syllable.IsVolume() || syllable.durationMs <= 0) continue;
        const SongSyllable* before = Neighbour(syllables, index, -1);
        const SongSyllable* after = Neighbour(syllables, index, +1);
        const double f1 = NoteFrequency(syllable.note);
        // The first and last syllable of a phrase keep a constant pitch, without glide, drift or
        // vibrato.
        const bool level = !before || !after || before->IsMarker() || after->IsMarker();
        const int duration = syllable.durationMs;
        for (int t = 0; t < duration; t += 8) {
            double hz = f1;
            if (!level) {
                // A step of more than 6 semitones gets twice the time for its glide. Both
                // syllables at a boundary compute the same interval, so they agree on the factor.
                const int s1 = std::abs(before->note - syllable.note) <= 6 ? 1 : 2;
                const int s2 = std::abs(after->note - syllable.note) <= 6 ? 1 : 2;
                const double hold = params.glideHoldMs;
                const double whole = params.glideHoldMs + params.glideSpanMs;
                // One glide is drawn by two syllables. With 90 and 10 ms the earlier one runs from
                // phase 0 to 0.9 in its last 90 ms, and the later one goes on from 0.9 to 1 in its
                // first 10, so the curve has no jump at the boundary.
                if (t < s1 * params.glideSpanMs) {
                    hz = RaisedCosine(NoteFrequency(before->note), f1, (t + hold * s1) / (whole * s1));
                } else if (t >= duration - hold * s2) {
                    hz = RaisedCosine(f1, NoteFrequency(after->note), (t - (duration - hold * s2)) / (whole * s2));
                } else {
                    hz = f1 * std::exp(Wobble(t, params));
                }
            }
            points.push_back(point(0, detune * hz));
        }
    }
    points.push_back({2, 0});
    return points;
}

}  // namespace kelm::driver

using namespace kelm::driver;

namespace {

// The block is allocated with LocalAlloc and belongs to whoever receives it; null means the
// allocation failed. The lists passed in hold at least their end record, so the size is never 0.
template <class Record>
Record* CopyToBlock(const std::vector<Record>& records)
{
    auto* block = static_cast<Record*>(AllocateBlock(records.size() * sizeof(Record)));
    if (block) std::memcpy(block, records.data(), records.size() * sizeof(Record));
    return block;
}

}  // namespace

// Gives 0 and two blocks the caller has to release with LocalFree, or 1 with both pointers null.
// The settings the score made in the reader state remain, even when the call fails later on.
extern "C" int VLSingDataMake(const char* text, PhonemeEvent** events, PitchPoint** points)
{
    if (events) *events = nullptr;
    if (points) *points = nullptr;
    if (!text || !events || !points) return 1;
    try {
        SongState& state = TheSongState();
        std::vector<SongNote> notes = ReadSongItems(text, state.reader);
        JoinTies(notes);
        RaiseLeadingNotes(notes);
        std::vector<SongSyllable> syllables = SingSyllables(notes);
        // A score with nothing to sing still succeeds, with lists that hold only the end record.
        std::vector<PhonemeEvent> eventList{{2, {' ', ' ', '\0'}, 0, 0, 0}};
        std::vector<PitchPoint> pointList{{2, 0}};
        if (!syllables.empty()) {
            const SongParams& params = state.shaping.params;
            ApplyGlides(syllables, params.glideRatio);
            std::vector<SongSyllable> phrases = CutPhrases(syllables, params, state.jitter);
            // Comes after the phrases are cut and before both builders, so that events and pitch
            // points are made from the same records.
            Transpose(phrases, state.shaping.transposition);
            eventList = MakePhonemeEvents(phrases, params);
            pointList = MakePitchPoints(phrases, params);
        }
        PhonemeEvent* eventBlock = CopyToBlock(eventList);
        PitchPoint* pointBlock = eventBlock ? CopyToBlock(pointList) : nullptr;
        if (!eventBlock || !pointBlock) {
            // The outputs are set only when both blocks exist, so a failed second allocation gives
            // back the first and the caller has nothing to release.
            LocalFree(eventBlock);
            return 1;
        }
        *events = eventBlock;
        *points = pointBlock;
        return 0;
    } catch (const std::bad_alloc&) {
        // Running out of memory in the lists becomes an ordinary failure code instead of an
        // exception leaving a C function.
        return 1;
    }
}

// Resets everything in the shared state, including a jitter source set for testing, which is
// replaced by a newly seeded one.
extern "C" void VLSongParamInitialize(void)
{
    SongState& state = TheSongState();
    state.reader = SongReaderState{};
    state.shaping.params = DefaultSongParams();
    state.shaping.transposition = -12;
    state.jitter = SeededJitter();
}

// Resets only what scores themselves change, such as octave, tempo and default length; parameters,
// transposition and jitter stay. Without this call a new score starts with the settings the last
// one left.
extern "C" void VLSongInitOct(void) { TheSongState().reader = SongReaderState{}; }
