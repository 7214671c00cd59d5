// The melody of a clause: its timed row becomes accent commands (one per accent phrase:
// a rise, a hold and a fall after the accented mora), phrase commands (one per stretch
// between pauses: a slow rise and decline) and end commands (a falling end or a
// question's rise), and these are summed over the voice's base pitch into one index of the
// pitch period table per 8 ms frame.
#pragma once

#include <cstdint>
#include <vector>

#include "speech/driver/MoraTiming.h"

namespace kelm::driver {

/// Frames a clause's contour holds at most (about 57 s).
inline constexpr int kMaxClauseFrames = 7168;

/// The frame (8 ms) of a time in ms: (t + 4) >> 3.
constexpr int MsToFrame(int ms) noexcept { return (ms + 4) >> 3; }

/// A rise from `start` to `riseEnd`, `amplitude` held to `holdEnd`, a fall to `end`
/// (frames; a start before the clause, or an end past it, keeps the slope and is drawn
/// only within the clause).
struct AccentCommand {
    int16_t start = 0, riseEnd = 0, holdEnd = 0, end = 0, amplitude = 0;
    bool operator==(const AccentCommand&) const = default;
};
struct PhraseCommand {
    int16_t start = 0, riseEnd = 0, holdEnd = 0, end = 0, amplitude = 0;
    bool operator==(const PhraseCommand&) const = default;
};
/// A ramp from 0 at `start` to `amplitude` at `end`, then `amplitude` to the clause end.
struct EndCommand {
    int16_t start = 0, end = 0, amplitude = 0;
    bool operator==(const EndCommand&) const = default;
};

/// How an accent phrase is drawn: g its place (0 the clause's first phrase, 2 the last
/// before the clause end, 1 any other), h the rule class 0..15, position the accent
/// position as used (0: no fall).
struct AccentClass {
    int g = 0;
    int h = 0;
    int position = 0;
    bool operator==(const AccentClass&) const = default;
};

/// The class of the accent item at `index` of `clause` (an accent item).
AccentClass ClassifyAccent(const TimedClause& clause, size_t index);

struct PitchCommands {
    std::vector<AccentCommand> accents;
    std::vector<PhraseCommand> phrases;
    std::vector<EndCommand> ends;
    int frames = 0;  ///< the clause's contour length
};

/// Frames of a clause's contour: its total ms / 8 + 1, at most kMaxClauseFrames.
int ClauseFrames(const TimedClause& clause) noexcept;

/// The commands of a clause at the settings' speed and intonation.
PitchCommands CollectCommands(const TimedClause& clause, const ClauseSettings& settings);

/// One pitch index (0..511; the period table clamps it to 0..167) per frame of the
/// commands, over the base pitch of the settings' voice and sex.
std::vector<uint16_t> RenderContour(const PitchCommands& commands, const ClauseSettings& settings);

/// CollectCommands and RenderContour.
std::vector<uint16_t> ClauseContour(const TimedClause& clause, const ClauseSettings& settings);

/// A clause whose contour would pass kMaxClauseFrames cut after pauses into pieces that
/// each fit (start times counted again from 0 in each piece); a clause that fits, or has
/// no pause to cut at, is returned whole (its contour is then cut at kMaxClauseFrames).
std::vector<TimedClause> CutLongClause(const TimedClause& clause);

}  // namespace kelm::driver
