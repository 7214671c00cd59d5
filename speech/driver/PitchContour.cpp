/*
 * Turns a timed clause into pitch in two stages. CollectCommands walks the items once: an accent
 * item closes the morae before it into an accent command, and a pause or clause end closes the
 * morae since the last boundary into a phrase command, some clause ends adding an end command.
 * RenderContour then draws the accents and phrases into separate buffers, adds the ends to the
 * phrase buffer and sums both over the base pitch. Amplitudes are in 1/128 of a pitch index until
 * that last sum. CutLongClause works on the clause alone, so that each piece can go through both
 * stages by itself.
 */
#include "speech/driver/PitchContour.h"

#include <algorithm>
#include <cstddef>

#include "speech/driver/PitchCommandTables.h"

namespace kelm::driver {

namespace {

using namespace item;

// The result is the row index into an accent rule's rise and fall tables; code 0 and codes above
// 30 share row 0.
int ConsonantClass(uint8_t code) noexcept
{
    if (code >= 1 && code <= 18) return 1;
    if (code >= 19 && code <= 30) return 2;
    return 0;
}

// The command fields are 16-bit, so a frame number outside that range is pinned to its edge
// instead of wrapping to the other sign.
int16_t Frame(int ms) noexcept { return static_cast<int16_t>(std::clamp(MsToFrame(ms), -32768, 32767)); }

int EndMs(const TimedMora& x) noexcept { return x.startMs + x.DurationMs(); }

// The morae of the accent phrase closed by the accent item at `index`: those since the
// previous accent, pause or clause-end item.
std::vector<size_t> PhraseMorae(const TimedClause& clause, size_t index)
{
    // Walks back to the nearest item that is not a mora. The result is empty when the item just
    // before `index` is not a mora.
    size_t first = index;
    while (first > 0 && IsMora(clause[first - 1].Item())) --first;
    std::vector<size_t> morae;
    for (size_t n = first; n < index; ++n) morae.push_back(n);
    return morae;
}

bool IsFirstAccent(const TimedClause& clause, size_t index)
{
    for (size_t n = 0; n < index; ++n)
        if (IsAccent(clause[n].Item())) return false;
    return true;
}

// The accent position as drawn: past the morae (a fault of the input) or on the last of
// two or more morae, no fall.
int UsedPosition(int position, int morae) noexcept
{
    // With 4 morae, positions 5 and 4 both become 0 while 3 stays. A single mora accented on
    // itself keeps position 1.
    if (position > morae) return 0;
    if (position == morae && position > 1) return 0;
    return position;
}

// h packs the place and the position into one rule number: g plus 3 for each step of position,
// with every position from 3 on sharing 9..11. The last phrase (g 2) accented on its first mora
// gets 5.
AccentClass Classify(const TimedClause& clause, size_t index, int morae)
{
    // Being first wins over being last, so the only phrase of a clause has g 0 even with the
    // clause end right behind it.
    AccentClass c;
    if (IsFirstAccent(clause, index))
        c.g = 0;
    else if (index + 1 < clause.size() && IsClauseEnd(clause[index + 1].Item()))
        c.g = 2;
    else
        c.g = 1;
    c.position = UsedPosition(clause[index].value, morae);
    switch (c.position) {
    // Only the clause's first phrase has rules of its own for short phrases without a fall: 13 for
    // one mora, 12 for two.
    case 0: c.h = c.g == 0 && morae == 1 ? 13 : c.g == 0 && morae == 2 ? 12 : c.g; break;
    case 1: c.h = c.g + 3; break;
    case 2: c.h = c.g + 6; break;
    default: c.h = c.g + 9; break;
    }
    return c;
}

// The accent command of the accent item at `index`; `previousFlatLong` tells whether the
// phrase before had no fall and more than one mora.
AccentCommand MakeAccent(const TimedClause& clause, size_t index, bool previousFlatLong, const ClauseSettings& settings,
                         int& morae, int& position)
{
    // The phrase must hold at least one mora, since its front is read below; CollectCommands
    // passes only accent items that directly follow a mora.
    const std::vector<size_t> phrase = PhraseMorae(clause, index);
    morae = static_cast<int>(phrase.size());
    const AccentClass c = Classify(clause, index, morae);
    position = c.position;
    const TimedMora& m1 = clause[phrase.front()];
    const TimedMora* m2 = morae > 1 ? &clause[phrase[1]] : nullptr;
    const int t0 = m1.startMs;
    // The time at which the second mora's consonant ends, or the first's when there is no second.
    // A first mora at 100 ms lasting 150, then a 40 ms consonant, gives 290.
    const int secondOnset = m2 ? t0 + m1.DurationMs() + m2->consonantMs : t0 + m1.consonantMs;
    const uint8_t secondCode = m2 ? m2->code : m1.code;

    int onset = 0, fall = 0;
    uint8_t onsetCode = m1.code, fallCode = kNoConsonant;
    if (c.position == 0) {
        // Without an accent the pitch rises at the second mora and is held to the end of the
        // phrase, so no consonant shifts the fall.
        onset = secondOnset;
        onsetCode = secondCode;
        fall = EndMs(clause[phrase.back()]);
    } else if (c.position == 1) {
        // After a phrase that stayed high to its end, the rise starts with the mora itself and
        // does not wait for its consonant to end.
        onset = previousFlatLong ? t0 : t0 + m1.consonantMs;
        fall = secondOnset;
        fallCode = secondCode;
    } else {
        onset = secondOnset;
        onsetCode = secondCode;
        // UsedPosition has turned a position on or past the last mora into 0, so a mora after the
        // accented one exists here.
        const TimedMora& accented = clause[phrase[static_cast<size_t>(c.position) - 1]];
        const TimedMora& next = clause[phrase[static_cast<size_t>(c.position)]];
        fall = EndMs(accented) + next.consonantMs;
        fallCode = next.code;
    }
    const AccentRule& rule = AccentRuleOf(c.h);
    // Speed and intonation are clamped because they index the rule tables directly.
    const size_t s = static_cast<size_t>(std::clamp<int>(settings.speed, 0, kSpeeds - 1));
    const size_t e = static_cast<size_t>(ConsonantClass(onsetCode));
    const size_t d = static_cast<size_t>(ConsonantClass(fallCode));
    const int start = onset + rule.riseOffset[e][s];
    const int riseEnd = start + rule.riseLength[e][s];
    // In a short phrase the fall can come due before the rise is over; the rise is then completed
    // first. A rise ending at 300 ms with a fall due at 260 holds to 300.
    const int holdEnd = std::max(fall + rule.fallOffset[d][s], riseEnd);
    const int end = holdEnd + rule.fallLength[d][s];
    const size_t i = static_cast<size_t>(std::clamp<int>(settings.intonation, 0, kIntonations - 1));
    // The accent item codes follow one another from kAccent, and the distance from it picks the
    // amplitude column.
    const size_t kind = static_cast<size_t>(clause[index].code - kAccent);
    return {Frame(start), Frame(riseEnd), Frame(holdEnd), Frame(end), rule.amplitude[i][kind]};
}

// The class picks both the phrase rule and the amplitude. Pauses other than the long one fall to
// 0, and the two sentence ends share 4.
int PhraseClass(uint8_t code) noexcept
{
    switch (code) {
    case kLongPause: return 1;
    case kDotEnd: return 2;
    case kCommaEnd: return 3;
    case kStopEnd:
    case kQuestionEnd: return 4;
    default: return 0;
    }
}

// The phrase command closed by the boundary item at `index`, whose phrase starts at `t0`
// (ms) with the mora at `first` and holds `morae` morae.
PhraseCommand MakePhrase(const TimedClause& clause, size_t index, int t0, size_t first, int morae,
                         const ClauseSettings& settings)
{
    const int b = PhraseClass(clause[index].code);
    const PhraseRule& rule = PhraseRuleOf(b);
    const size_t s = static_cast<size_t>(std::clamp<int>(settings.speed, 0, kSpeeds - 1));
    // The phrase ends where its boundary item starts.
    const int phraseEnd = clause[index].startMs;
    // Counted from the end of the previous boundary item, plus the length of the first mora, plus
    // the rule's offset for the speed.
    const int start = t0 + clause[first].DurationMs() + rule.startOffset[s];
    const int riseEnd = start + rule.rise[s];
    // A phrase of one to three morae holds for half the time.
    int holdEnd = riseEnd + (morae < 4 ? rule.hold[s] / 2 : rule.hold[s]);
    // The hold is pulled back to keep a margin before the phrase end, unless that would cut into
    // the rise. With the rise ending at 400 ms and the hold at 700, a limit of 650 is taken and
    // one of 350 is ignored.
    const int holdLimit = phraseEnd - PhraseHoldMarginMs(settings.speed);
    if (holdLimit >= riseEnd) holdEnd = std::min(holdEnd, holdLimit);
    const int endFrame = MsToFrame(phraseEnd);
    const int holdFrame = MsToFrame(holdEnd);
    int end = MsToFrame(phraseEnd - rule.endMargin[s]);
    // A hold that reaches the planned end moves the end halfway between hold and phrase end,
    // rounded up: hold 100 and phrase end 110 give 105. A fall of 50 frames or fewer is stretched
    // to the phrase end instead; a longer one keeps its margin.
    if (holdFrame >= end)
        end = (endFrame + holdFrame + 1) / 2;
    else if (end - holdFrame <= 50)
        end = endFrame;
    // `end` is already in frames, so it is only clamped; Frame would divide it by 8 again.
    return {Frame(start), Frame(riseEnd), Frame(holdEnd), static_cast<int16_t>(std::clamp(end, -32768, 32767)),
            PhraseAmplitude(b, settings.intonation)};
}

// The end command of the clause-end item at `index` ("。" or "？"), the morae of its phrase
// at `morae`.
EndCommand MakeEnd(const TimedClause& clause, size_t index, const std::vector<size_t>& morae,
                   const ClauseSettings& settings)
{
    // `morae` must not be empty; CollectCommands calls this only after a phrase with morae.
    const TimedMora& last = clause[morae.back()];
    if (clause[index].code == kStopEnd) {
        // The falling end covers the last two morae, or starts on the only one there is.
        const TimedMora& from = morae.size() > 1 ? clause[morae[morae.size() - 2]] : last;
        const int start = from.startMs;
        return {Frame(start), Frame(start + FallingEndMs(settings.speed)), kFallingEndAmplitude};
    }
    // The question's rise starts three tenths into the last mora's consonant: 15 ms into one of
    // 50.
    const int start = last.startMs + last.consonantMs * 3 / 10;
    return {Frame(start), Frame(start + QuestionEndMs(settings.speed)), QuestionEndAmplitude(settings.intonation)};
}

// Draws a rise, hold and fall into `buffer`, the larger value winning. With `exactFall`,
// the fall's step is recomputed from the exact line every 128 frames.
template <typename Command>
void Draw(std::vector<int>& buffer, const Command& c, bool exactFall)
{
    const int frames = static_cast<int>(buffer.size());
    // The buffers start at 0 and the larger value wins, so a command can raise a frame but never
    // lower it.
    const auto put = [&](int f, int v) {
        if (f >= 0 && f < frames) buffer[static_cast<size_t>(f)] = std::max(buffer[static_cast<size_t>(f)], v);
    };
    const int amplitude = c.amplitude;
    if (c.riseEnd > c.start) {
        // The step is a whole number, so the rise may stop short and the hold jumps the rest:
        // 1,000 over 300 frames climbs by 3 to 897. Values are counted from c.start, which keeps
        // the slope when the start lies before frame 0.
        const int step = amplitude / (c.riseEnd - c.start);
        for (int f = std::max<int>(c.start, 0); f < std::min<int>(c.riseEnd, frames); ++f) put(f, step * (f - c.start));
    }
    for (int f = std::max<int>(c.riseEnd, 0); f < std::min<int>(c.holdEnd, frames); ++f) put(f, amplitude);
    const int fallFrames = c.end - c.holdEnd;
    if (fallFrames <= 0) return;
    if (!exactFall) {
        const int step = amplitude / fallFrames;
        for (int f = std::max<int>(c.holdEnd, 0); f < std::min<int>(c.end, frames); ++f)
            put(f, amplitude - step * (f - c.holdEnd));
        return;
    }
    int value = amplitude;
    int step = 0;
    // Starts at holdEnd even when that is negative, because `value` is carried from frame to
    // frame; `put` drops the frames outside the clause.
    for (int f = c.holdEnd; f < std::min<int>(c.end, frames); ++f) {
        // Removes the error the whole-number step has gathered. Falling from 1,000 over 300 frames
        // by 3 leaves 616 at frame 128, where the exact line gives 573.
        if ((f - c.holdEnd) % 128 == 0) {
            value = static_cast<int>(int64_t{amplitude} * (c.end - f) / fallFrames);
            step = value / (c.end - f);
        }
        put(f, value);
        value -= step;
    }
}

// Adds instead of taking the larger value, so a negative amplitude can lower the contour. A ramp
// without length applies the full amplitude from its start.
void AddEnd(std::vector<int>& buffer, const EndCommand& c)
{
    const int frames = static_cast<int>(buffer.size());
    const int step = c.end > c.start ? c.amplitude / (c.end - c.start) : 0;
    for (int f = std::max<int>(c.start, 0); f < frames; ++f)
        buffer[static_cast<size_t>(f)] += f < c.end ? step * (f - c.start) : c.amplitude;
}

}  // namespace

AccentClass ClassifyAccent(const TimedClause& clause, size_t index)
{
    return Classify(clause, index, static_cast<int>(PhraseMorae(clause, index).size()));
}

int ClauseFrames(const TimedClause& clause) noexcept
{
    // The last item's end is taken as the clause's length: 100 ms gives 13 frames, and an empty
    // clause still gives 1.
    const int totalMs = clause.empty() ? 0 : EndMs(clause.back());
    return std::min(totalMs / 8 + 1, kMaxClauseFrames);
}

PitchCommands CollectCommands(const TimedClause& clause, const ClauseSettings& settings)
{
    PitchCommands commands;
    commands.frames = ClauseFrames(clause);
    // Carried from one accent phrase to the next, across pauses too.
    bool previousFlatLong = false;
    int boundaryMs = 0;
    std::vector<size_t> phraseMorae;
    for (size_t n = 0; n < clause.size(); ++n) {
        const ProsodyItem x = clause[n].Item();
        if (IsMora(x)) {
            phraseMorae.push_back(n);
        } else if (IsAccent(x)) {
            // A word without morae writes no accent item; one found anyway is passed over.
            if (n == 0 || !IsMora(clause[n - 1].Item())) continue;
            int morae = 0, position = 0;
            commands.accents.push_back(MakeAccent(clause, n, previousFlatLong, settings, morae, position));
            previousFlatLong = position == 0 && morae > 1;
        } else if (IsPause(x) || IsClauseEnd(x)) {
            // Two boundary items with no mora between them make no phrase command, but the second
            // still moves boundaryMs.
            if (!phraseMorae.empty()) {
                commands.phrases.push_back(MakePhrase(clause, n, boundaryMs, phraseMorae.front(),
                                                      static_cast<int>(phraseMorae.size()), settings));
                if (x.code == kStopEnd || x.code == kQuestionEnd)
                    commands.ends.push_back(MakeEnd(clause, n, phraseMorae, settings));
            }
            phraseMorae.clear();
            boundaryMs = EndMs(clause[n]);
        }
    }
    // The clause's last phrase, whatever closes it, ends lower.
    if (!commands.phrases.empty()) {
        // Takes off a fifth, rounded to the nearest for positive values: 100 becomes 80. It waits
        // until after the loop because only then is the last phrase known.
        int16_t& amplitude = commands.phrases.back().amplitude;
        amplitude = static_cast<int16_t>(amplitude - (amplitude + 2) / 5);
    }
    return commands;
}

std::vector<uint16_t> RenderContour(const PitchCommands& commands, const ClauseSettings& settings)
{
    const size_t frames = static_cast<size_t>(std::clamp(commands.frames, 0, kMaxClauseFrames));
    // Separate buffers, so that overlapping accents do not add up while accent and phrase do.
    std::vector<int> accent(frames, 0);
    std::vector<int> phrase(frames, 0);
    for (const AccentCommand& c : commands.accents) Draw(accent, c, false);
    for (const PhraseCommand& c : commands.phrases) Draw(phrase, c, true);
    // The ends go in after all phrases are drawn, since Draw would otherwise compare a phrase with
    // a ramp already added.
    for (const EndCommand& c : commands.ends) AddEnd(phrase, c);
    const int base = BasePitch(settings.voice, settings.female != 0);
    std::vector<uint16_t> contour(frames);
    // Adding 64 before the shift rounds 1/128 steps to the nearest index: a sum of 6,464 (50.5)
    // gives 51. The mask keeps the low nine bits.
    for (size_t f = 0; f < frames; ++f)
        contour[f] = static_cast<uint16_t>(((base + accent[f] + phrase[f] + 64) >> 7) & 511);
    return contour;
}

std::vector<uint16_t> ClauseContour(const TimedClause& clause, const ClauseSettings& settings)
{
    return RenderContour(CollectCommands(clause, settings), settings);
}

std::vector<TimedClause> CutLongClause(const TimedClause& clause)
{
    std::vector<TimedClause> pieces;
    TimedClause rest = clause;
    // The same length as in ClauseFrames but without its cap, which would hide that the clause is
    // too long.
    while (!rest.empty() && EndMs(rest.back()) / 8 + 1 > kMaxClauseFrames) {
        // The last pause whose end still fits.
        size_t cut = rest.size();
        // The last item is left out, so something always remains after the cut and each round
        // makes the rest shorter.
        for (size_t n = 0; n + 1 < rest.size(); ++n)
            if (IsPause(rest[n].Item()) && EndMs(rest[n]) / 8 + 1 <= kMaxClauseFrames) cut = n;
        if (cut == rest.size()) break;
        // The pause stays at the end of its piece, where it closes the phrase as a boundary item.
        pieces.emplace_back(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(cut + 1));
        TimedClause after(rest.begin() + static_cast<std::ptrdiff_t>(cut + 1), rest.end());
        // Times restart at the pause's end: after a cut at 40,000 ms, a mora at 40,120 starts at
        // 120.
        const int32_t shift = EndMs(rest[cut]);
        for (TimedMora& x : after) x.startMs -= shift;
        rest = std::move(after);
    }
    // An empty clause comes back as one empty piece, so the result is never empty.
    if (!rest.empty() || pieces.empty()) pieces.push_back(std::move(rest));
    return pieces;
}

}  // namespace kelm::driver
