// Design of the pitch contour:
// (1) Times are milliseconds on the sentence's axis from the first mora; a command may
//     start before 0 (an accent's onset lies up to 500 ms before its phrase) or end past
//     the last frame. Each command is kept whole on that axis and only the frames of the
//     row are written, so a clipped command keeps its slope.
// (2) An accent phrase's command is made when the record after its closer is known: a
//     pause or end record chooses its timing row, the next phrase's first mora row 0.
// (3) The pending accent value m is the accent's mora (1..n), or n + 1 for a flat
//     phrase, whose high part runs to its end; the accent's own start is the phrase's
//     second mora (its first for an accent on the first mora), where Japanese rises.
// (4) The phrase flag is set by a closer marked as a phrase start ("＜") and cleared by
//     records 89..95; the phrase class is the accent kind of the last closer (0..2), 3
//     when it was marked.
#include "speech/unitsynth/Prosody.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "speech/unitsynth/PhonemeSequence.h"
#include "speech/unitsynth/ProsodyTables.h"

namespace kelm::unitsynth {

namespace {

constexpr int kNormalScale = 16384;  // 14-bit fixed point 1.0
// Heights are fractions of a natural-log unit, so a height of 0.35 becomes 2867 and raises the
// pitch by a factor of e^0.35, about 1.42.
constexpr double kHeightScale = 8192;
constexpr double kLevelOffset = 3.8;  // frame values are ln Hz - 3.8

// Two straight lines that meet at 7 for speed 5, the neutral rate: speed 0 gives 4 and speed 9
// gives 14. Changing one line alone would put a jump between speeds 5 and 6.
constexpr double Base(int speed) { return speed <= 5 ? 4 + 0.6 * speed : 7 + 1.75 * (speed - 5); }

// Indexed as speed + 10 * speedRate. The second digit pulls the rate towards 7: speedRate 0 keeps
// Base(speed) in full, while speedRate 9 gives 7 whatever the speed.
constexpr std::array<double, 100> kRates = [] {
    std::array<double, 100> rates{};
    for (int q = 0; q < 10; ++q)
        for (int s = 0; s < 10; ++s) rates[s + 10 * q] = 7 + (Base(s) - 7) * (9 - q) / 9;
    return rates;
}();

bool IsMora(const MoraRecord& r) { return r.first == mora::kNoConsonant || (r.first >= mora::kFirstClass && r.first <= mora::kLastClass); }
// The record tests rely on the numeric order of the codes: closers run from kAccentCloser up to
// just below kShortPause, pauses from there through kSlotEnd. A new code placed in either range is
// treated as that kind everywhere below.
bool IsCloser(const MoraRecord& r) { return r.first >= mora::kAccentCloser && r.first < mora::kShortPause; }
bool IsPause(const MoraRecord& r) { return r.first >= mora::kShortPause && r.first <= mora::kSlotEnd; }
bool IsMarked(const MoraRecord& r) { return r.second == mora::kDevoicedI || r.second == mora::kDevoicedU || r.first == 9 || r.first == 10; }
BYTE ClassOf(const MoraRecord& r) { return r.first == mora::kNoConsonant ? 0 : r.first; }

int RoundHalfAway(double value) { return static_cast<int>(std::lround(value)); }

// floor((t + 4) / 8): times before 0 round the same way as after it.
int FrameOfMs(int ms) { return static_cast<int>(std::floor((ms + 4) / 8.0)); }

// Columns are onset, rise, level, fall margin (milliseconds) and height. Rows 3 and 4 start much
// earlier but rise for longer, so the rise still ends 50 ms after the accent's own start, against
// 70 ms in rows 0 to 2.
constexpr std::array<AccentTiming, 5> kAccentRows = {{
    {-100, 170, 300, 100, 0.31},
    {-100, 170, 300, 100, 0.32},
    {-100, 170, 300, 100, 0.33},
    {-300, 350, 300, 100, 0.35},
    {-500, 550, 300, 100, 0.38},
}};
// Indexed by the phrase class 0..3, so the last entry belongs to a closer that was marked.
constexpr std::array<double, 4> kPhraseHeights = {0.7, 0.4, 0.8, 0.6};
constexpr int kPhraseMinMs = 140;
constexpr int kFinalMs = 150;
constexpr double kFinalHeight = -0.1;
// The fall minimum is in milliseconds, the short-fall limit in 8 ms frames (50 frames are 400 ms).
constexpr int kMinFallMs = 600;
constexpr int kShortFallFrames = 50;

int AccentRowOf(BYTE ending)
{
    switch (ending) {
    case 81: return 1;
    case 89: return 2;
    case 90: return 3;
    case 91:
    case 95: return 4;
    default: return 0;
    }
}

// Setting 2 leaves heights unchanged. Setting 0 gives factor 0, which makes Add drop the commands
// altogether.
double IntonationFactor(int intonation)
{
    constexpr std::array<double, 4> kFactors = {0, 0.8, 1.0, 1.2};
    return kFactors[std::clamp(intonation, 0, 3)];
}

// The value of a command at a frame, rounded half away from zero; false outside it.
bool CommandValue(const PitchCommand& c, int frame, int& value)
{
    // Both ends are inclusive. The value climbs from 0 at start to the full height at peak, holds
    // through end and is back at 0 on last: with start 10, peak 20 and height 100, frame 15 yields
    // 50. A command whose end equals last has no fall and simply stops at full height.
    if (frame < c.start || frame > c.last) return false;
    auto part = [&](int num, int den) { return den > 0 ? RoundHalfAway(static_cast<double>(c.height) * num / den) : c.height; };
    if (frame < c.peak)
        value = part(frame - c.start, c.peak - c.start);
    else if (frame <= c.end)
        value = c.height;
    else
        value = part(c.last - frame, c.last - c.end);
    return true;
}

// Turns one timed row into pitch commands in a single pass. A closer only stores its phrase's
// bounds, accent and values in the members; the next closer, pause or end of row makes the command
// from them. A pending accent must therefore be made before those members are overwritten.
class ContourBuilder {
public:
    // m_o is the time scale as a plain factor: 1.0 at rate 7, 0.5 at rate 14. The builder keeps a
    // reference to the pitch row and a view of the values, so both must outlive it.
    ContourBuilder(const VoiceSettings& settings, PitchRow& pitch, std::span<const AccentValues> values)
        : m_o(static_cast<double>(TimeScale(settings.speed, settings.speedRate)) / kNormalScale),
          m_factor(IntonationFactor(settings.intonation)),
          m_pitch(pitch),
          m_values(values)
    {
    }

    void Walk(std::span<const TimedRecord> row)
    {
        // The running time moves on only at morae and pauses; closers take up none.
        int time = 0;
        int phraseStart = 0;
        int moraInPhrase = 0;
        int secondMora = 0;
        for (size_t i = 0; i < row.size(); ++i) {
            const TimedRecord& record = row[i];
            const MoraRecord& code = record.code;
            if (IsMora(code)) {
                if (moraInPhrase == 0) phraseStart = time;
                if (moraInPhrase == 1) secondMora = time;
                ++moraInPhrase;
                m_lastMoraStart = time;
                time += record.consonantMs + record.vowelMs;
            } else if (IsCloser(code)) {
                // Two closers without a pause between them: the earlier phrase is finished here
                // with row 0, while the members and the phrase flag still describe it.
                if (m_pending) MakeAccent(0, kStandardAccentValues);
                m_closerValues = ValuesAt(i);
                // Codes go in pairs: the offset halved is the kind, and the low bit of the code
                // itself is the mark. Kinds above 2 share class 2.
                const int kind = (code.first - mora::kAccentCloser) >> 1;
                const bool marked = (code.first & 1) != 0;
                m_phraseFlag = m_phraseFlag || marked;
                m_class = marked ? 3 : std::min(kind, 2);
                // The count stored by TimeSentence comes first; a zero there falls back to the
                // morae counted in this walk.
                const int morae = record.moraCount ? record.moraCount : moraInPhrase;
                const int position = code.second;
                m_pending = morae > 0;
                // For a four-mora phrase, position 3 gives 3 and position 0 (flat) gives 5, one
                // past the last mora.
                m_m = position > 0 ? position : morae + 1;
                // secondMora may still hold an earlier phrase's time when this phrase has a single
                // mora, so it is read only for phrases with at least two.
                m_ownStart = position == 1 || morae <= 1 ? 0 : secondMora - phraseStart;
                m_phraseStart = phraseStart;
                m_phraseEnd = time;
                ++m_phrases;
                moraInPhrase = 0;
            } else if (IsPause(code)) {
                // The accent comes first because it needs the phrase flag, which is cleared a few
                // lines down. Unlike an accent ended by a closer, it can also take values from the
                // record that ends it.
                if (m_pending) MakeAccent(AccentRowOf(code.first), ValuesAt(i));
                if (code.first == mora::kSlotEnd) MakeSlotPhrase();
                // The time still excludes this record's own pause, so it marks where that pause
                // begins.
                if (code.first == 91) MakeFinal(time);
                m_pending = false;
                // Codes below kSentenceEnd keep the flag, so a mark carries over a short pause
                // into the phrases that follow.
                if (code.first >= mora::kSentenceEnd) m_phraseFlag = false;
                time += record.vowelMs;
                moraInPhrase = 0;
            }
        }
        // A row may stop right after a closer, with no pause to complete its accent.
        if (m_pending) MakeAccent(0, kStandardAccentValues);
    }

private:
    // The values may be fewer than the records, or empty; the missing ones count as standard.
    const AccentValues& ValuesAt(size_t i) const { return i < m_values.size() ? m_values[i] : kStandardAccentValues; }

    void Add(const PitchCommand& command)
    {
        if (m_factor == 0) return;  // intonation 0: a monotone
        m_pitch.commands.push_back(command);
    }

    // The accent phrase's own value, else the one of the record that ends it, else the row's.
    // A phrase's values are held to a range no sentence needs to leave, so that no time or
    // height computed from them overflows.
    int Value(size_t field, const AccentValues& ending, int standard) const
    {
        constexpr int kMaxMagnitude = 60000;
        const int32_t given = m_closerValues[field] != kKeepAccentValue ? m_closerValues[field] : ending[field];
        // The keep marker is tested before clamping, and the standard is returned unclamped.
        // MakeAccent depends on this when it passes the marker itself as the standard to learn
        // that no height was given.
        return given == kKeepAccentValue ? standard : std::clamp<int32_t>(given, -kMaxMagnitude, kMaxMagnitude);
    }

    void MakeAccent(int row, const AccentValues& ending)
    {
        m_pending = false;
        AccentTiming timing = kAccentRows[row];
        timing.onset = Value(0, ending, timing.onset);
        timing.rise = Value(1, ending, timing.rise);
        timing.level = Value(2, ending, timing.level);
        timing.fallMargin = Value(3, ending, timing.fallMargin);
        // Heights are given in hundredths, so 35 means 0.35; without one the row's own height
        // stays.
        const int hundredths = Value(4, ending, kKeepAccentValue);
        if (hundredths != kKeepAccentValue) timing.height = hundredths / 100.0;
        // Only accent values of 4 and more have their times scaled with the speaking rate; smaller
        // ones keep the plain milliseconds.
        const AccentTimes times = MakeAccentTimes(timing, m_m >= 4, m_o, m_phraseStart, m_ownStart, m_phraseEnd);
        double height = m_factor * timing.height * kHeightScale;
        // Lowers just an accent on the first mora with the phrase flag clear, since m_m is at
        // least 1 here. Row 0 at factor 1.0 gives 0.31 * 8192 = 2540, reduced to 2032.
        if (m_m + (m_phraseFlag ? 1 : 0) == 1) height *= 0.8;
        Add(MakeAccentFrames(times, m_phraseEnd, RoundHalfAway(height)));
    }

    // The command rises over its first half and holds to its end with no fall, as end and last are
    // the same frame. For 200 ms from 100 ms the start is frame 13, the peak 25 and the end 38.
    void AddPhrase(int startMs, int lengthMs, double height)
    {
        PitchCommand command;
        command.accent = false;
        command.start = FrameOfMs(startMs);
        command.end = command.last = FrameOfMs(startMs + lengthMs);
        command.peak = command.start + (command.end - command.start) / 2;
        command.height = RoundHalfAway(m_factor * height * kHeightScale);
        Add(command);
    }

    // Record 95: the stretch before it (the last accent phrase) raised by its class.
    void MakeSlotPhrase()
    {
        // A stretch shorter than the scaled minimum is extended backwards, keeping its end: at
        // scale 1.0 a phrase of 100 ms starts its command 40 ms early.
        const int k = RoundHalfAway(m_o * kPhraseMinMs);
        const int b = m_phraseEnd - m_phraseStart;
        if (b < k)
            AddPhrase(m_phraseStart + b - k, k, kPhraseHeights[m_class]);
        else
            AddPhrase(m_phraseStart, b, kPhraseHeights[m_class]);
    }

    // Record 91: the voice sinks over the sentence's last mora (over the end's pause
    // when the sentence is a single phrase).
    void MakeFinal(int time)
    {
        const int start = m_phrases > 1 ? m_lastMoraStart : time;
        AddPhrase(start, RoundHalfAway(m_o * kFinalMs), kFinalHeight);
    }

    const double m_o;
    const double m_factor;
    PitchRow& m_pitch;
    std::span<const AccentValues> m_values;
    AccentValues m_closerValues = kStandardAccentValues;
    bool m_pending = false;
    int m_m = 0;
    int m_ownStart = 0;
    // The bounds and the class outlive the accent they were stored for, because MakeSlotPhrase
    // reads them after MakeAccent has cleared the pending flag.
    int m_phraseStart = 0;
    int m_phraseEnd = 0;
    bool m_phraseFlag = false;
    int m_class = 0;
    int m_phrases = 0;
    int m_lastMoraStart = 0;
};

// The steps are evenly spaced in log frequency, so neighbours differ by a constant ratio. The
// table is built once, on first use, and PitchStep must use the same two end frequencies to invert
// it.
const std::array<double, kPitchSteps>& StepTable()
{
    static const std::array<double, kPitchSteps> table = [] {
        std::array<double, kPitchSteps> hz{};
        const double ratio = std::log(tables::kHighestStepHz / tables::kLowestStepHz);
        for (int k = 0; k < kPitchSteps; ++k) hz[k] = tables::kLowestStepHz * std::exp(ratio * k / (kPitchSteps - 1));
        return hz;
    }();
    return table;
}

}  // namespace

// Reads a prefix of letter and digit pairs closed by a space and returns how many characters to
// skip, or 0 when there is none. The prefix is checked in full before any setting changes, so a
// refused one leaves `working` untouched. "S7L3 " in the sentence's character codes sets speed 7
// and speedRate 3 and returns 5.
size_t ApplyInlineCommands(std::span<const JisChar> sentence, BYTE voiceTypeCode, VoiceSettings& working)
{
    auto isLetter = [](JisChar ch, char letter) { return ch == jis::kLetterA + (letter - 'A'); };
    auto isDigit = [](JisChar ch) { return ch >= jis::kDigitZero && ch <= jis::kDigitZero + 9; };
    constexpr std::string_view kLetters = "FILMSTV";
    size_t position = 0;
    while (position + 1 < sentence.size() && isDigit(sentence[position + 1]) &&
           std::any_of(kLetters.begin(), kLetters.end(), [&](char l) { return isLetter(sentence[position], l); }))
        position += 2;
    if (position == 0 || position >= sentence.size() || sentence[position] != jis::kSpace) return 0;

    for (size_t k = 0; k < position; k += 2) {
        const JisChar letter = sentence[k];
        const int digit = sentence[k + 1] - jis::kDigitZero;
        // A digit out of range is skipped without rejecting the prefix: T5 is consumed but leaves
        // the tone as it was. When a letter is repeated, the last valid digit wins.
        auto set = [&](int& value, int low, int high) {
            if (digit >= low && digit <= high) value = digit;
        };
        if (isLetter(letter, 'F') || isLetter(letter, 'M')) {
            const bool female = isLetter(letter, 'F');
            // The two numberings run opposite ways: F needs voiceTypeCode 1 but stores voiceType
            // 2, and M needs 2 but stores 1. On a mismatch the pair is consumed without effect.
            if (voiceTypeCode == (female ? 1 : 2) && digit >= 1 && digit <= 5) {
                working.voiceType = female ? 2 : 1;
                working.pitch = digit;
            }
        } else if (isLetter(letter, 'I')) {
            set(working.intonation, 0, 3);
        } else if (isLetter(letter, 'L')) {
            set(working.speedRate, 0, 9);
        } else if (isLetter(letter, 'S')) {
            set(working.speed, 0, 9);
        } else if (isLetter(letter, 'T')) {
            set(working.tone, 0, 1);
        } else {
            set(working.volume, 0, 9);
        }
    }
    while (position < sentence.size() && sentence[position] == jis::kSpace) ++position;
    return position;
}

double SpeakingRate(int speed, int speedRate) noexcept
{
    return kRates[std::clamp(speed, 0, 9) + 10 * std::clamp(speedRate, 0, 9)];
}

// The scale multiplies durations, so it falls as the rate rises: rate 7 gives 16384 (1.0), 14
// gives 8192 and the slowest, 4, gives 28672. No table entry is below 4, so the division is well
// defined.
int TimeScale(int speed, int speedRate) noexcept
{
    return RoundHalfAway(7 / SpeakingRate(speed, speedRate) * kNormalScale);
}

WORD PauseMs(int timeScale, BYTE p) noexcept
{
    // At scale 16384 one unit of p is 10 ms, as 16384 * 40 / 65536 = 10. Even p 255 at the slowest
    // rate stays near 4463 ms, well within a WORD.
    return static_cast<WORD>((static_cast<int64_t>(timeScale) * p * 40 + 32768) / 65536);
}

// Works in two passes, because a mora's length depends on how many morae its whole phrase holds,
// including those after it. Results keep the index of their record, which PitchContour needs to
// match its accent values.
TimedRow TimeSentence(std::span<const MoraRecord> row, const VoiceSettings& settings)
{
    TimedRow timed(row.size());
    const int scale = TimeScale(settings.speed, settings.speedRate);

    // Each mora's phrase: the morae since the last closer or pause, up to the next one.
    std::vector<size_t> phraseMorae(row.size(), 0);
    // Runs one step past the row so that a last phrase without closer or pause is counted too.
    for (size_t i = 0, first = 0; i <= row.size(); ++i) {
        if (i < row.size() && !IsCloser(row[i]) && !IsPause(row[i])) continue;
        const size_t morae = static_cast<size_t>(std::count_if(row.begin() + first, row.begin() + i, IsMora));
        std::fill(phraseMorae.begin() + first, phraseMorae.begin() + i, morae);
        if (i < row.size() && IsCloser(row[i])) timed[i].moraCount = static_cast<BYTE>(std::min<size_t>(morae, 255));
        first = i + 1;
    }

    // True at the row's start and after a pause only. A closer does not set it, so an accent
    // phrase that follows another directly gets no start rule.
    bool phraseStart = true;
    for (size_t i = 0; i < row.size(); ++i) {
        const MoraRecord& code = row[i];
        timed[i].code = code;
        if (IsPause(code)) {
            timed[i].vowelMs = PauseMs(scale, code.second);
            phraseStart = true;
            continue;
        }
        if (!IsMora(code)) continue;
        const BYTE consonantClass = ClassOf(code);
        const bool marked = IsMarked(code);
        tables::MoraLengths lengths = tables::BaseLengths(consonantClass, code.second, marked);
        if (phraseStart) {
            // An addition takes precedence; the replacement is looked at only when the addition is
            // 0.
            const tables::StartRule rule = tables::PhraseStart(consonantClass);
            if (rule.addition != 0)
                lengths.vowel += rule.addition;
            else if (rule.replacement != 0)
                lengths.vowel = rule.replacement;
            phraseStart = false;
        }
        // Before a pause or the row's end (closers may lie between).
        size_t next = i + 1;
        while (next < row.size() && IsCloser(row[next])) ++next;
        if ((next == row.size() || IsPause(row[next])) && tables::LengthensBeforePause(consonantClass))
            lengths.vowel += tables::kBeforePauseMs;

        const size_t morae = phraseMorae[i];
        // The factor has 4096 as 1.0, which is why `scaled` divides by 4096. A table factor of
        // 4096 at scale 8192 gives 2048, turning 100 ms into 50.
        int factor = static_cast<int>((static_cast<int64_t>(tables::MoraCountFactor(morae)) * scale + kNormalScale / 2) /
                                      kNormalScale);
        // A phrase of a single mora is drawn out by a third.
        if (morae == 1) factor = RoundHalfAway(factor * 4.0 / 3.0);
        auto scaled = [&](int ms) { return static_cast<int>((static_cast<int64_t>(ms) * factor + 2048) / 4096); };
        int consonant = scaled(lengths.consonant);
        int vowel = scaled(lengths.vowel);

        if (marked) {
            // In a marked mora the consonant takes up the whole shortfall and the vowel keeps its
            // length.
            if (consonant + vowel < tables::kMarkedMoraMinMs) consonant = tables::kMarkedMoraMinMs - vowel;
        } else if (consonantClass != 0) {
            // The vowel pays for what the limits add to the consonant and gains what they remove,
            // so the mora's total holds: raising a consonant from 30 to 40 ms cuts a 100 ms vowel
            // to 90.
            const int held = std::clamp(consonant, tables::ConsonantMinMs(consonantClass), tables::ConsonantMaxMs(consonantClass));
            vowel -= held - consonant;
            consonant = held;
        }
        // The floor comes after that exchange, so a very short vowel can still make the mora
        // longer than its scaled length.
        vowel = std::max(vowel, tables::VowelFloorMs(code.second));
        timed[i].consonantMs = static_cast<WORD>(std::clamp(consonant, 0, 0xFFFF));
        timed[i].vowelMs = static_cast<WORD>(std::clamp(vowel, 0, 0xFFFF));
    }
    return timed;
}

DWORD RowMs(std::span<const TimedRecord> row) noexcept
{
    DWORD total = 0;
    for (const TimedRecord& record : row) total += DWORD{record.consonantMs} + record.vowelMs;
    return total;
}

AccentTiming StandardAccentTiming(int row) noexcept { return kAccentRows[std::clamp(row, 0, 4)]; }

AccentTimes MakeAccentTimes(int row, bool scaled, double o, int phraseStartMs, int ownStartMs, int phraseEndMs) noexcept
{
    return MakeAccentTimes(StandardAccentTiming(row), scaled, o, phraseStartMs, ownStartMs, phraseEndMs);
}

// Row 0 unscaled, with phrase start 0, own start 120 and phrase end 1000, gives onset 20, riseEnd
// 190 and levelStart 490. The fall would end at 900, only 410 ms later, so it is moved to 1090,
// past the phrase's end.
AccentTimes MakeAccentTimes(const AccentTiming& r, bool scaled, double o, int phraseStartMs, int ownStartMs,
                            int phraseEndMs) noexcept
{
    auto time = [&](int ms) { return scaled ? RoundHalfAway(ms * o) : ms; };
    AccentTimes t;
    t.onset = time(r.onset) + phraseStartMs + ownStartMs;
    t.riseEnd = t.onset + time(r.rise);
    // A negative level length from the accent values would otherwise put this point before the end
    // of the rise.
    t.levelStart = std::max(t.riseEnd + time(r.level), t.riseEnd);
    t.fallEnd = phraseEndMs - time(r.fallMargin);
    if (t.fallEnd - t.levelStart < kMinFallMs) t.fallEnd = std::max(t.levelStart + kMinFallMs, phraseEndMs);
    return t;
}

PitchCommand MakeAccentFrames(const AccentTimes& times, int phraseEndMs, int height) noexcept
{
    PitchCommand command;
    command.start = FrameOfMs(times.onset);
    command.peak = FrameOfMs(times.riseEnd);
    // Despite its name, levelStart is where the full height stops being held: it becomes the
    // command's end, after which CommandValue falls towards last.
    command.end = FrameOfMs(times.levelStart);
    command.last = FrameOfMs(times.fallEnd);
    command.height = height;
    const int endFrame = FrameOfMs(phraseEndMs);
    if (command.end >= command.last) command.last = (endFrame + command.end + 1) / 2;
    if (command.last - command.end <= kShortFallFrames) {
        command.last = endFrame;
        if (command.last == command.end) ++command.last;
    }
    return command;
}

PitchRow PitchContour(std::span<const TimedRecord> row, const VoiceSettings& settings, double basePitchHz,
                      std::span<const AccentValues> values)
{
    PitchRow pitch;
    // The logarithm needs a positive pitch, so zero or less gives level 0. 100 Hz gives (4.605 -
    // 3.8) * 8192, about 6596.
    pitch.baseLevel = basePitchHz > 0 ? RoundHalfAway((std::log(basePitchHz) - kLevelOffset) * kHeightScale) : 0;
    // One frame per 8 ms plus one, so even an empty row has a frame and the index frames - 1 below
    // is valid.
    const size_t frames = RowMs(row) / 8 + 1;
    pitch.accent.assign(frames, 0);
    pitch.phrase.assign(frames, 0);
    ContourBuilder(settings, pitch, values).Walk(row);

    // Where commands of a kind overlap, the higher value wins; frames no command covers
    // stay 0.
    std::vector<bool> accentSet(frames, false), phraseSet(frames, false);
    for (const PitchCommand& command : pitch.commands) {
        auto& values = command.accent ? pitch.accent : pitch.phrase;
        auto& set = command.accent ? accentSet : phraseSet;
        const int first = std::max(command.start, 0);
        const int last = std::min<int>(command.last, static_cast<int>(frames) - 1);
        for (int f = first; f <= last; ++f) {
            int value = 0;
            if (!CommandValue(command, f, value)) continue;
            const SHORT clamped = static_cast<SHORT>(std::clamp(value, -32768, 32767));
            // A frame's first value is stored even when negative. Without the set marks the
            // initial 0 would win over the sinking command of MakeFinal and cancel it.
            if (!set[f] || clamped > values[f]) values[f] = clamped;
            set[f] = true;
        }
    }
    return pitch;
}

double StepFrequency(int step) noexcept { return StepTable()[std::clamp(step, 0, kPitchSteps - 1)]; }

// The inverse of StepTable: the frame value is turned back into ln Hz and its place between the
// lowest and highest step is rounded to the nearest one. Pitches beyond either end take the end
// step.
int PitchStep(int frameValue) noexcept
{
    const double lnHz = frameValue / kHeightScale + kLevelOffset;
    const double position = (lnHz - std::log(tables::kLowestStepHz)) /
                            std::log(tables::kHighestStepHz / tables::kLowestStepHz) * (kPitchSteps - 1);
    return std::clamp(static_cast<int>(std::lround(position)), 0, kPitchSteps - 1);
}

// Samples past the last frame keep its period, so a placement running longer than the contour
// still has a spacing. Only an empty row gives 0.
DWORD PeriodRow::PeriodQ8At(uint64_t sample) const noexcept
{
    if (periodsQ8.empty()) return 0;
    const size_t frame = std::min<size_t>(FrameOfSample(sample, sampleRate), periodsQ8.size() - 1);
    return periodsQ8[frame];
}

// The pitch is rounded to a step before it becomes a period in 1/256 sample, so frames on one step
// share exactly one period. At 16000 samples per second, 100 Hz would be 160 samples, stored as
// 40960.
PeriodRow MakePeriodRow(const PitchRow& pitch, DWORD sampleRate)
{
    PeriodRow row;
    row.sampleRate = sampleRate;
    row.periodsQ8.reserve(pitch.FrameCount());
    for (size_t f = 0; f < pitch.FrameCount(); ++f)
        row.periodsQ8.push_back(static_cast<DWORD>(std::lround(sampleRate * 256.0 / StepFrequency(PitchStep(pitch.FrameValue(f))))));
    return row;
}

}  // namespace kelm::unitsynth
