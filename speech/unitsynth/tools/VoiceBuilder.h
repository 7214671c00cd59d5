// Building a unit voice from labelled speech: a folder of WAV files, each with a label file
// of its phonemes ("start end symbol" lines, seconds), becomes one unit per file.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/WinTypes.h"
#include "speech/unitsynth/tools/VoiceWriter.h"

namespace kelm::unitsynth::voicebuild {

/// One labelled phoneme, in samples of its file.
struct Label {
    DWORD start = 0;
    DWORD end = 0;
    BYTE symbol = 0;
};

/// Reads a 16-bit mono PCM WAV file. False (with the reason) for anything else.
bool ReadWav(const std::string& path, std::vector<SHORT>& samples, DWORD& rate, std::string& error);

/// Reads a label file against its samples: each line "start end symbol" in seconds
/// (empty lines and lines starting with "#" skipped). False, with "FILE:LINE: reason",
/// for a line that does not read, times that do not rise (start before the previous end,
/// end not after start), an end past the samples, or a symbol outside "6".."^".
bool ReadLabels(const std::string& path, DWORD rate, size_t sampleCount, std::vector<Label>& labels, std::string& error);

/// Pitch marks of a voiced stretch [start, end), in runs of marks a period apart, in order:
/// the period from the normalised autocorrelation of the samples (60 to 400 Hz), each run
/// from an anchor (the strongest peak of sign `sign`, +1 or -1; 0: the sign of the
/// stretch's strongest peak) a period at a time each way, each step where the cycle
/// repeats best, while it repeats; the parts left beside a run get runs of their own the
/// same way. Every mark has a period of samples on either side; a run holds two marks at
/// least. Empty where the stretch does not repeat.
std::vector<std::vector<DWORD>> PitchMarkRuns(std::span<const SHORT> samples, DWORD start, DWORD end, DWORD rate,
                                              int sign = 0);

/// One labelled file of a folder, at the rate it was read for.
struct LabelledFile {
    std::string wave;  ///< its path
    std::vector<SHORT> samples;
    std::vector<Label> labels;
};

/// Every "*.wav" of `folder` with its ".lab", in name order, at `rate`: a file at another
/// rate goes through `sox -D ... rate -v` (no dither). False with the reason ("FILE:LINE:
/// ..." for a label), or for a folder without WAV files.
bool ReadLabelledFolder(const std::string& folder, DWORD rate, std::vector<LabelledFile>& files, std::string& error);

/// The voiced stretches of a file, [start, end) in samples: runs of consecutive labels of
/// pitch-marked symbols (vowels, the moraic nasal, voiced consonants), each starting where
/// the one before ends.
std::vector<std::pair<DWORD, DWORD>> VoicedStretches(const std::vector<Label>& labels);

/// The one sign of peak a voice's marks sit on: the one most voiced stretches of its files
/// have as their strongest peak, +1 on a tie.
int VoiceMarkSign(const std::vector<LabelledFile>& files);

/// The pitch-mark runs (PitchMarkRuns) of every voiced stretch of a file, in order.
std::vector<std::vector<DWORD>> FileMarkRuns(std::span<const SHORT> samples, const std::vector<Label>& labels, DWORD rate,
                                             int sign);

/// What `build` makes of a folder.
struct BuildOptions {
    DWORD rate = 0;     ///< the voice's rate; files at another rate are resampled by sox
    BYTE coding = 0;
    BYTE typeCode = 2;
    size_t depth = 4;   ///< phonemes the index's contexts hold at most
};

/// The voice of every "*.wav" with its ".lab" in `folder` (in name order): the samples
/// scaled by one factor that brings the vowels near their level targets; segments by
/// symbol (silences and closures "?" silent; voiceless stops a closure and a burst;
/// voiceless fricatives and devoiced vowels unvoiced pieces; vowels, the moraic nasal and
/// voiced consonants pitch-marked, each run of them in a file marked as one stretch
/// (PitchMarkRuns) on peaks of the sign most stretches' strongest peak has, a phoneme without marks a voiced piece); each phoneme's level its RMS; the
/// base pitches 0.8, 0.9, 1.0, 1.12 and 1.25 times the median F0 of the marks. A voice
/// without nasal g ("H", "I") gets each unit holding g or gy ("P", "Q") once more with
/// those relabelled as nasal g, over the same samples (listed in the manifest). False
/// with the reason ("FILE:LINE: ..." for a label). `manifestExtra` receives the measured
/// figures as JSON members.
bool BuildVoice(const std::string& folder, const BuildOptions& options, VoiceContent& voice, std::string& manifestExtra,
                std::string& error);

}  // namespace kelm::unitsynth::voicebuild
