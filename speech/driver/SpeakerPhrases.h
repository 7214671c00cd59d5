// The speaker phrases the voice settings dialog says when its figure is clicked: short
// reading strings from a phrase file "spdataNN.dat" in the voice data folder, or a built-in
// list when no file is used. One list is loaded at a time, per process.
//
// Design notes:
// (1) A phrase file is CP932 text, one phrase a line (CR LF; a lone CR or LF ends a line
//     too); reading stops at a byte 0x1A, the characters "/e" or the end of the file, and an
//     unterminated last line counts. A file that holds no line is not used: the built-in
//     list stands in, as for a missing file, so there is always a phrase to speak.
// (2) The random pick draws from a generator seeded once with the time; tests put their own
//     in with SetSpeakerPhraseRandom.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelm::driver {

/// Phrase file numbers 01..98; spdata00.dat is opened only by a random pick of 0.
inline constexpr int kLastPhraseFile = 98;
/// The size of the built-in list.
inline constexpr int kBuiltInPhrases = 22;
/// Bytes VMGetSpkData copies at most, before its terminator.
inline constexpr size_t kMaxPhraseBytes = 255;

/// The built-in list: half-width katakana reading strings, CP932.
std::span<const char* const> BuiltInPhrases() noexcept;

/// "spdataNN.dat" in `folder` (which ends in its separator, or is empty).
std::string PhraseFilePath(std::string_view folder, int number);

/// The lines of a phrase file's bytes (note 1).
std::vector<std::string> ReadPhraseLines(std::string_view bytes);

/// The number of phrase files spdata01.dat, spdata02.dat ... present in `folder` before the
/// first missing one.
int PhraseFilesPresent(std::string_view folder);

/// The draws of the random pick (note 2): null puts the time-seeded generator back.
void SetSpeakerPhraseRandom(std::function<unsigned()> draw);

}  // namespace kelm::driver
