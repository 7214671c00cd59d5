// Song scores read into what the song generator plays: the notes of a CP932 score text,
// their syllables, phrases and timing, then the phoneme events and the 8 ms pitch points of
// quodrv32.h. Every step is a function of its input and the song settings, so each can be
// checked alone; VLSingDataMake chains them over the driver's one song state. Not thread
// safe: the song state belongs to whichever thread drives the song exports.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/driver/quodrv32.h"

namespace kelm::driver {

/// What the score reader carries from item to item and from score to score.
struct SongReaderState {
    int note = 36;           ///< the last note's number (rests, glides and ties take it)
    int length = 16;         ///< the last note's length in units (a quarter is 16)
    int defaultLength = 16;  ///< the length of a note written without one
    int tempo = 120;         ///< quarter notes a minute, 40..1000
    int octave = 4;          ///< 1..5
};

/// One item of a score that makes a record.
struct SongNote {
    int32_t note = 0;    ///< note number (C of octave 1 is 0); the volume for a `V` record
    int32_t length = 0;  ///< in units: a whole note is 64
    int32_t tempo = 0;   ///< the tempo in effect at the item
    char mark = 0;       ///< 0 note, 'R' rest, 'V' volume, '&' tie, '^' glide
    std::optional<std::string> lyric;  ///< the lyric word as written (CP932)
    bool operator==(const SongNote&) const = default;
};

/// One sung syllable, pause or marker: two characters of consonant code, one of vowel code.
/// Special texts: "V  " volume, "^ Q" breath, "- Q" silence; markers "#^ " phrase start,
/// "#$ " phrase end, "#E " end of the song.
struct SongSyllable {
    int32_t note = 0;        ///< note number; for "V  " the volume
    int32_t durationMs = 0;
    std::array<char, 4> text{};

    std::string_view Text() const { return {text.data(), 3}; }
    char Vowel() const { return text[2]; }
    bool IsMarker() const { return text[0] == '#'; }
    bool IsVolume() const { return text[0] == 'V'; }
    bool operator==(const SongSyllable&) const = default;
};

/// A syllable of the given three-character text ("k A", "- Q", "#$ ").
SongSyllable MakeSyllable(std::string_view text, int note, int durationMs);

/// The song settings the reader's later steps use (the rest of SongParams serves rendering).
struct SongShaping {
    SongParams params{};
    int transposition = -12;  ///< semitones added to every note
};

/// The default parameters of VLSongParamInitialize.
SongParams DefaultSongParams() noexcept;

/// Draws the timing jitter's pseudo-random numbers, each 0..2^31 - 1.
using JitterSource = std::function<uint32_t()>;

/// The driver's song state: the reader state, the settings, and the jitter generator
/// (seeded once when the parameters are initialised).
struct SongState {
    SongReaderState reader;
    SongShaping shaping;
    JitterSource jitter;
};
SongState& TheSongState();

/// Test seam: draws the jitter from `source` from now on (an empty source: the seeded
/// generator again); VLSongParamInitialize puts back a seeded one.
void SetJitterSourceForTesting(JitterSource source);

/// Test seam: the n-th output block VLSingDataMake allocates from now fails (0 disarms).
void FailNthSongAllocationForTesting(int n);

// ---------------------------------------------------------------------------------------
// The steps, in order.

/// Step 1: the items of a score (CP932) as records. Items are split at LF, "," and "，";
/// an item starting with "#" is a comment to the end of its line; tab reads as a space,
/// other control bytes are dropped; 512 characters of an item are read. The command word
/// has its full-width characters folded to their single-byte forms (others dropped) and
/// its letters read without case; the lyric is the next word.
std::vector<SongNote> ReadSongItems(std::string_view score, SongReaderState& state);

/// The length in units of a command word's digits and dots from `position` (a quarter 16,
/// a dotted quarter 24); the default length without digits, for n = 0, or for a number
/// past 32 bits.
int ReadLength(std::string_view word, size_t position, int defaultLength);

/// Step 2: ties joined (a tie between two notes, or two rests, of equal number adds the
/// second's length to the first and both the tie and the second go; any other tie just
/// goes). Step 3: leading records take the number of the first record that is not a
/// volume and has a number >= 0.
void JoinTies(std::vector<SongNote>& notes);
void RaiseLeadingNotes(std::vector<SongNote>& notes);

/// Step 4: the syllable list of the notes (volume 6 and 100 ms of silence first, 100 ms of
/// silence last, a breath before every 26th note without a rest or glide between). Empty
/// when there is no note or rest.
std::vector<SongSyllable> SingSyllables(const std::vector<SongNote>& notes);

/// The syllables of a lyric (CP932: katakana, hiragana or half-width), at most 10, as
/// "k A"-style texts; a lyric with nothing recognised gives one "- -".
std::vector<std::string> LyricSyllables(std::string_view lyric);

/// Step 5: each breath or glide "^ Q" takes min(ratio x d, 300) ms of the record before.
void ApplyGlides(std::vector<SongSyllable>& syllables, double glideRatio);

/// Steps 6 and 7: phrases cut at every pause (its first half closes the phrase, whose
/// timing is then jittered; its second half opens the next), closed by "#$ " and "#E ".
std::vector<SongSyllable> CutPhrases(const std::vector<SongSyllable>& syllables, const SongParams& params,
                                     const JitterSource& jitter);

/// Step 8: every record but volumes and markers moved by `semitones`, then clamped to the
/// frequency table's notes 0..69.
void Transpose(std::vector<SongSyllable>& syllables, int semitones);

/// Step 9: the phoneme events, closed by a kind-2 event.
std::vector<PhonemeEvent> MakePhonemeEvents(const std::vector<SongSyllable>& syllables, const SongParams& params);

/// Step 10: the pitch points, closed by a kind-2 point.
std::vector<PitchPoint> MakePitchPoints(const std::vector<SongSyllable>& syllables, const SongParams& params);

/// The phoneme code of a two-character text; 0 for one the table lacks.
short PhonemeCode(std::string_view text) noexcept;

/// The frequency of a note number (0 is 32.703 Hz, 45 is 440 Hz), clamped to 0..69.
double NoteFrequency(int note) noexcept;

/// The consonant part of a syllable of `durationMs`: the product of the consonant's factor
/// (truncated), clamped to its range.
int ConsonantMs(std::string_view consonant, int durationMs) noexcept;

}  // namespace kelm::driver
