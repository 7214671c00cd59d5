// Building the driver's voice dictionaries from labelled speech (the folders
// `tovask4-mkvoice label` writes): units cut at the labels, keyed by (previous, current,
// next) phoneme code, every context the prosody can ask for filled by back-off, and the
// file written in the layout of docs/voice-dictionary.md with a JSON manifest beside it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/WinTypes.h"
#include "speech/driver/VoiceDictionary.h"
#include "speech/unitsynth/tools/VoiceBuilder.h"

namespace kelm::driver::build {

/// A part as built: its kind, its stored samples (16 before its position, its span, 16
/// after), a (length or first period) and, for a pitch-marked middle, the period deltas.
struct BuiltPart {
    PartKind kind = PartKind::Absent;
    std::vector<SHORT> stored;
    WORD a = 0;
    std::vector<int8_t> deltas;  ///< empty: no mark list
    // Where it came from, for the manifest: the resampled source's samples [from, to), the
    // level it was scaled to (1 unchanged) and the marks (source samples) of a marked part.
    int64_t from = 0, to = 0;  ///< from is below 0 when the lead samples are zeros before the file
    double scale = 1.0;
    std::vector<DWORD> marks;
};

/// One unit: its context, its parts and where it came from.
struct BuiltUnit {
    std::array<int, 3> context{};  ///< previous, current, next
    std::vector<BuiltPart> parts;
    std::string source;            ///< the labelled WAV file
    DWORD start = 0, end = 0;      ///< the phoneme's label, in samples of the resampled source
    std::string note;              ///< how an approximated unit was made ("" for a recorded one)
};

/// One voice's units at one rate and how every context was filled.
struct SectionContent {
    std::string voice;                  ///< the espeak-ng voice it was spoken by
    std::vector<BuiltUnit> units;       ///< recorded and approximated, one per context
    std::vector<int> cells;             ///< 50 x 50 x 50 unit numbers by (p, c, n), -1 empty
    size_t contexts = 0;                ///< cells filled
    size_t backedOff = 0;               ///< cells filled by back-off
    std::vector<int> markSplits;        ///< units whose marked middle was cut at a delta past +-127
    double medianF0 = 0;                ///< of the stored periods
};

/// The phoneme codes the prosody emits: the pause 0, consonants 1..30, N 31, vowels 32..38,
/// the geminate 48 and the long vowel 49.
const std::vector<int>& ProsodyCodes();

/// The code of a label symbol ("6" and "^" 0, "7".."=" 32..38, ">" 31, "?" 48, "@".."]"
/// 1..30); -1 for another byte.
int CodeOfSymbol(BYTE symbol) noexcept;

/// Cuts the units of one voice from its labelled files (at `rate`), adds what espeak-ng
/// lacks (devoiced vowels, nasal g, long vowels from doubled ones) and fills every context
/// of ProsodyCodes() by back-off. False, naming the code, when some code has no unit at all.
bool BuildSection(const std::vector<kelm::unitsynth::voicebuild::LabelledFile>& files, DWORD rate,
                  const std::string& voice, SectionContent& section, std::string& error);

/// The bytes of a dictionary of the two sections (male section 1, female section 2) in a
/// coding. False when something does not fit the format (a pool past 24 bits of samples,
/// more than 65,535 rows or entries).
bool WriteDictionary(const SectionContent& male, const SectionContent& female, DWORD rate, VoiceCoding coding,
                     std::vector<BYTE>& bytes, std::string& error);

/// The manifest of a dictionary written by WriteDictionary: per section its units (entry,
/// context, source, label, kind, parts with their stored range, scale and marks), the
/// contexts, how many were backed off, the approximations; `rejected` lists the corpus
/// words left out.
std::string ManifestJson(const std::string& file, const SectionContent& male, const SectionContent& female, DWORD rate,
                         VoiceCoding coding, const std::vector<std::string>& rejected);

/// Converts a UTF-8 phrase file (one half-width katakana reading string a line) to CP932
/// with CR LF lines. False, naming the line, for a character that is not half-width
/// katakana, a blank, or one of the driver's marks ' * / , . ? ! ^ % @ digits and the
/// setting letters.
bool ConvertPhrases(const std::string& utf8, std::string& cp932, std::string& error);

}  // namespace kelm::driver::build
