// Rhythm and melody of one sentence: the voice settings as the sentence's in-line commands
// leave them, the length of every consonant, vowel and pause, and the pitch contour in
// 8 ms frames with the pitch period of each frame.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/WinTypes.h"
#include "speech/unitsynth/MoraCoding.h"
#include "speech/unitsynth/ReadingText.h"
#include "speech/unitsynth/TimedRow.h"

namespace kelm::unitsynth {

/// The seven voice settings of a synthesizer (the library keeps a saved and a working
/// copy; each sentence starts from a copy of the saved one).
struct VoiceSettings {
    int voiceType = 1;   ///< 1 or 2
    int pitch = 3;       ///< 1..5: which of the voice's base pitches
    int speed = 5;       ///< 0..9
    int speedRate = 0;   ///< 0..9: how much of the speed's effect is kept (9: none)
    int intonation = 2;  ///< 0..3: 0 is a monotone
    int volume = 7;      ///< 0..9
    int tone = 0;        ///< 0 or 1: the brighter output filter
    bool operator==(const VoiceSettings&) const = default;
};

/// Applies the commands a sentence opens with to `working` and returns the characters
/// they use (0 when there are none). Commands are a full-width letter and digit, one after
/// another, closed by one or more full-width spaces: Ｆ1..5 (voice type 2 and that pitch,
/// only when the database's type code is 1), Ｍ1..5 (voice type 1 and pitch, only with
/// type code 2), Ｉ0..3 intonation, Ｌ0..9 speed rate, Ｓ0..9 speed, Ｔ0..1 tone, Ｖ0..9
/// volume. A digit out of its command's range changes nothing, and the command is still
/// used up. Letters and digits not closed by a space are text: nothing is applied.
size_t ApplyInlineCommands(std::span<const JisChar> sentence, BYTE voiceTypeCode, VoiceSettings& working);

/// The speaking rate R of a speed (0..9) and speed rate (0..9): base(s) = 4 + 0.6 s up to
/// speed 5, 7 + 1.75 (s - 5) above; R = 7 + (base(s) - 7) x (9 - q) / 9. Taken from a
/// table of the 100 values; values out of range are clamped.
double SpeakingRate(int speed, int speedRate) noexcept;
/// The time scale 7 / R in 14-bit fixed point (16,384 is normal speed), rounded.
int TimeScale(int speed, int speedRate) noexcept;

/// A pause record's length in ms: (time scale x p x 40 + 32,768) / 65,536 for its p (the
/// record's second byte, tens of milliseconds).
WORD PauseMs(int timeScale, BYTE p) noexcept;

/// Gives every record of a coded sentence row its lengths at these settings:
/// (1) a mora's consonant and vowel from the tables of its consonant class and vowel (a
///     devoiced or nasal-g mora from the marked pair of tables, the moraic nasal, the
///     closure and the long vowel from entries of their own);
/// (2) the first mora of the row and after each pause its vowel lengthened by its class
///     (or given a fixed length); before a pause or the end, classes 21..23 and 27..30
///     get 40 ms more on the vowel;
/// (3) each accent phrase scaled by its mora count's factor and the time scale (by a
///     third more for a phrase of one mora), (x x factor + 2,048) / 4,096;
/// (4) a consonant held between its class's minimum and maximum, the vowel giving or
///     taking the difference; a devoiced or nasal-g mora only lengthened to its whole
///     minimum; the vowel floored at its own minimum;
/// (5) pause records their PauseMs; accent closers their phrase's mora count.
TimedRow TimeSentence(std::span<const MoraRecord> row, const VoiceSettings& settings);

/// The sum of all lengths of a timed row in ms.
DWORD RowMs(std::span<const TimedRecord> row) noexcept;

/// One accent or phrase command as 8 ms frames on the sentence's time axis (frames may
/// lie before 0 or past the row; only the row's frames are written): the value rises
/// linearly from `start` to `peak`, holds to `end` and falls linearly to `last`.
struct PitchCommand {
    bool accent = true;  ///< false: a phrase command
    int start = 0;
    int peak = 0;
    int end = 0;
    int last = 0;
    int height = 0;      ///< 13-bit fixed point (8,192 = 1.0 in ln Hz)
    bool operator==(const PitchCommand&) const = default;
};

/// The pitch of a sentence, one value a frame of 8 ms, in ln Hz - 3.8 as 13-bit fixed
/// point: the base level plus the highest accent command and the highest phrase command
/// covering the frame (0 where none does).
struct PitchRow {
    int baseLevel = 0;
    std::vector<SHORT> accent;  ///< per frame
    std::vector<SHORT> phrase;  ///< per frame
    std::vector<PitchCommand> commands;  ///< what was made, in order
    size_t FrameCount() const { return accent.size(); }
    int FrameValue(size_t frame) const { return baseLevel + accent[frame] + phrase[frame]; }
};

/// The accent times of one accent command in ms (before they become frames).
struct AccentTimes {
    int onset = 0;
    int riseEnd = 0;
    int levelStart = 0;
    int fallEnd = 0;
};

/// The timing of an accent command before the time scale: onset offset, rise, level
/// start and fall margin in ms, and its height in ln Hz.
struct AccentTiming {
    int onset = 0;
    int rise = 0;
    int level = 0;
    int fallMargin = 0;
    double height = 0;
};
/// The standard timing of row 0..4 (0 any other ending, 1 for 81, 2 for 89, 3 for 90, 4 for
/// 91 and 95).
AccentTiming StandardAccentTiming(int row) noexcept;

/// A carrier phrase's own accent timing for the records of its items: onset offset, rise,
/// level start and fall margin in ms, height in hundredths; kKeepAccentValue leaves the
/// standard value.
using AccentValues = std::array<int32_t, 5>;
constexpr int32_t kKeepAccentValue = INT32_MIN;
constexpr AccentValues kStandardAccentValues = {kKeepAccentValue, kKeepAccentValue, kKeepAccentValue,
                                                kKeepAccentValue, kKeepAccentValue};

/// An accent command's times from its timing (as they stand, or times `o` when `scaled`).
AccentTimes MakeAccentTimes(const AccentTiming& timing, bool scaled, double o, int phraseStartMs, int ownStartMs,
                            int phraseEndMs) noexcept;
/// An accent command's times: `row` 0..4 by the record that ends the phrase (row 0 any
/// other, 1 for 81, 2 for 89, 3 for 90, 4 for 91 and 95); the row's times as they stand,
/// or times the time scale `o` when `scaled`; onset at the phrase start plus the accent's
/// own start, the rise, the level, and the fall end before the phrase end, at least
/// 600 ms after the level start (then at least the phrase end).
AccentTimes MakeAccentTimes(int row, bool scaled, double o, int phraseStartMs, int ownStartMs, int phraseEndMs) noexcept;
/// The frames of an accent command: each time t at frame floor((t + 4) / 8); a level
/// start not before the fall end moves the fall end to the midpoint between level start
/// and phrase end; a fall of 50 frames or less ends at the phrase end's frame (one frame
/// later when that is the level start's).
PitchCommand MakeAccentFrames(const AccentTimes& times, int phraseEndMs, int height) noexcept;

/// The pitch row of a timed row over `basePitchHz` (the voice's base pitch of the pitch
/// setting). Frame count: total ms / 8 + 1. Accent commands are made per accent phrase,
/// the row chosen by the record after its closer; phrase commands at records 95 (the
/// stretch before it raised by its phrase class) and 91 (a final lowering of -0.1 over
/// the last mora). Intonation 1, 2, 3 scale heights by 0.8, 1.0, 1.2; intonation 0 makes
/// no command at all.
///
/// A carrier phrase passes `values`, one per record of the row: an accent command takes
/// each timing value from its accent phrase's closer where that gives one, else from the
/// pause or end record that fixes it, else the standard row's.
PitchRow PitchContour(std::span<const TimedRecord> row, const VoiceSettings& settings, double basePitchHz,
                      std::span<const AccentValues> values = {});

/// Pitch steps: 168 frequencies on a logarithmic scale from 50 to 500 Hz.
constexpr int kPitchSteps = 168;
/// The frequency of a step (clamped to 0..167).
double StepFrequency(int step) noexcept;
/// The step nearest to exp(value / 8,192 + 3.8) Hz on the step scale, 0..167.
int PitchStep(int frameValue) noexcept;

/// The pitch period of every frame of a sentence in samples of the voice's rate, in
/// 1/256 sample (a period is rate / F0 of its frame's step, whatever the rate).
struct PeriodRow {
    DWORD sampleRate = 0;
    std::vector<DWORD> periodsQ8;
    /// The period at a sample time: of the frame it falls in, the last frame after the end.
    DWORD PeriodQ8At(uint64_t sample) const noexcept;
};
PeriodRow MakePeriodRow(const PitchRow& pitch, DWORD sampleRate);

}  // namespace kelm::unitsynth
