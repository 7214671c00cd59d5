// Judges of synthesized speech for the speech tests: pitch, pulses and pauses measured by
// praat, level and length by sox, and which word of a closed vocabulary a recording holds
// by pocketsphinx, so that tests assert on numbers from outside programs instead of on our
// own arithmetic. Test code only; paths are UTF-8 as Linux gives them.
//
// What was checked on Debian 12 and decides this design:
// (1) praat 6.3 is in main and runs headless (`praat --run`), so no F0 tracker of our own
//     is needed; the committed scripts in speech/testing/praat/ print plain lines.
// (2) No Japanese recogniser is in main, and open_jtalk, which installs, stops with "HTS
//     voice must be specified": its only voice is not in main. espeak-ng's "ja" is the
//     Japanese reference: it reads hiragana only (kanji come out as English words), reads
//     は as "ha", devoices nothing, makes a long vowel only when it is written doubled,
//     and keeps an almost flat pitch (praat: median 96 Hz, deviation about 3 Hz; "ja+f3"
//     about 197 Hz).
// (3) pocketsphinx with its en-us model, a JSGF grammar of the vocabulary and a dictionary
//     of CMU phones tells the words apart, but weakly: on the first list of 30 words 24
//     right on the espeak-ng reference and 7 on its reversed copies; after replacing the
//     words it missed, 30 and 6; the crude baseline 21, the female voice 20. So the
//     vocabulary is calibrated that way, and every score is reported beside three anchors
//     measured the same way: the reference (espeak-ng reading the hiragana), the crude
//     baseline (each mora spoken alone by espeak-ng, trimmed and joined by sox) and the
//     chance control (the reference reversed). Thresholds are set against the anchors.
// (4) The recogniser's input is made 16 kHz mono with 0.3 s of silence at each side by
//     `sox -D`: sox dithers when it resamples unless told not to, and the scores then
//     change from run to run. Noise removal is off (`-remove_noise no`) for the same reason.
//
// Every judge that finds its program missing skips the running test with the reason and
// returns nothing; one whose program fails adds a test failure with the program's output
// and returns nothing. Callers return when they get nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/testing/TestSupport.h"

namespace kelm::speechtest {

/// F0 of a recording, from praat's To Pitch with a 10 ms step.
struct PitchFigures {
    double medianHz = 0;         ///< over the voiced frames (0 when none is voiced)
    double meanHz = 0;
    double deviationHz = 0;      ///< standard deviation
    double voicedFraction = 0;   ///< voiced frames / frames
    double firstFrameSeconds = 0;  ///< time of contour[0]; the next frames follow every 10 ms
    std::vector<double> contourHz;  ///< one per frame, 0 where unvoiced
};
std::optional<PitchFigures> PraatPitch(const std::string& wav, double floorHz, double ceilingHz);

/// Pulse times in seconds (To PointProcess (periodic, cc)), the pitch marks of voiced speech.
std::optional<std::vector<double>> PraatPulses(const std::string& wav, double floorHz = 75, double ceilingHz = 600);

/// One interval of To TextGrid (silences).
struct SoundInterval {
    double startSeconds;
    double endSeconds;
    bool sounding;
};
/// Sounding and silent intervals, covering the recording in order.
std::optional<std::vector<SoundInterval>> PraatSilences(const std::string& wav, double minimumPitchHz = 100,
                                                        double silenceThresholdDb = -25,
                                                        double minimumSilentSeconds = 0.1,
                                                        double minimumSoundingSeconds = 0.1);

/// Level and length from `sox stats` and `soxi`; levels relative to full scale (1.0).
struct SoxFigures {
    double rmsDb = 0;      ///< -infinity for digital silence
    double peakDb = 0;
    double rms = 0;        ///< 10^(rmsDb / 20)
    double peak = 0;       ///< the larger of |minimum| and |maximum|
    double dcOffset = 0;
    double lengthSeconds = 0;
    uint64_t frames = 0;
    unsigned sampleRate = 0;
};
std::optional<SoxFigures> SoxStats(const std::string& wav);

/// Writes 16-bit mono PCM (a synthesizer's output) as a WAV file for the judges; false
/// (with a test failure) when the file cannot be written.
bool WriteWavFile(const std::string& path, std::span<const int16_t> samples, unsigned sampleRate);

/// A score over a vocabulary: how many recordings were heard as their own word.
struct JudgeScore {
    int correct = 0;
    int total = 0;
};

/// The three anchors beside every score (design note 3).
struct JudgeAnchors {
    JudgeScore reference;  ///< espeak-ng reading the hiragana
    JudgeScore crude;      ///< each mora spoken alone, trimmed and joined
    JudgeScore reversed;   ///< the reference reversed
};

/// Which word of a closed vocabulary a recording holds, by pocketsphinx over a grammar of
/// exactly those words. Owns a temporary folder for its grammar, dictionary and the
/// recordings it makes. One thread at a time.
class ClosedVocabularyJudge {
public:
    struct Word {
        std::string key;       ///< romaji, the recogniser's word
        std::string hiragana;  ///< UTF-8, what espeak-ng reads
        std::string reading;   ///< UTF-8 katakana with its accent mark, our reading string
        std::string phones;    ///< CMU phones separated by spaces
        int line = 0;          ///< in the vocabulary file
    };

    /// The calibrated vocabulary, speech/testing/vocabulary-ja.tsv.
    static std::string DefaultVocabularyPath();

    /// Reads a vocabulary (UTF-8, tab-separated: key, hiragana, reading, phones; "#" starts a
    /// comment) and writes the grammar and dictionary. False with `error` naming the file
    /// and line: a line without four fields, a key that is not lower-case ASCII letters or
    /// is given twice, a phone the en-us model does not have, a word whose phones read
    /// backwards are its own or another word's. Skips the test when the model is missing.
    bool Load(const std::string& vocabularyPath, std::string& error);
    const std::vector<Word>& Words() const { return m_words; }

    /// The key of the word heard in a WAV file, "" when none; nothing when pocketsphinx or
    /// sox is missing or fails.
    std::optional<std::string> Recognize(const std::string& wav);
    /// Recognizes recordings[i] as Words()[i] (an empty path counts as wrong).
    std::optional<JudgeScore> Score(const std::vector<std::string>& recordings);

    /// espeak-ng reading a word's hiragana; its WAV path.
    std::optional<std::string> SpeakReference(const Word& word, const std::string& voice = "ja");
    /// Each mora of a word spoken alone by espeak-ng, trimmed and joined.
    std::optional<std::string> SpeakCrude(const Word& word, const std::string& voice = "ja");
    /// The same recording backwards.
    std::optional<std::string> Reversed(const std::string& wav);
    /// The same recording at another sample rate (without dither, so scores repeat).
    std::optional<std::string> Resampled(const std::string& wav, unsigned sampleRate);
    /// The three anchors over the whole vocabulary. With a sample rate, the reference and
    /// the crude join are brought to it first, so that a voice made at that rate is set
    /// against anchors that carry the same band.
    std::optional<JudgeAnchors> MeasureAnchors(const std::string& voice = "ja", unsigned sampleRate = 0);

    /// "judge <what>: 19/30 (reference 25/30, crude 18/30, reversed 6/30)".
    static std::string Report(const std::string& what, const JudgeScore& score, const JudgeAnchors& anchors);
    /// Prints the report and records it as the test property "judge <what>".
    static void Record(const std::string& what, const JudgeScore& score, const JudgeAnchors& anchors);

private:
    std::string WorkFile(const std::string& name) const { return m_work.File(name); }

    kelm::testing::TempDir m_work;
    std::vector<Word> m_words;
    int m_nextFile = 0;
};

/// The morae of hiragana (small ゃ ゅ ょ and small vowels join the kana before them).
std::vector<std::string> SplitMorae(const std::string& hiragana);

}  // namespace kelm::speechtest
