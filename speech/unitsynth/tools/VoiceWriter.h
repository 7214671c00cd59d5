// Writing unit voice database files (docs/unit-voice-database.md): the units with their
// phoneme strings, segment records and levels, the index trie over every unit position,
// the header and the sample area in one of the three codings.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "platform/WinTypes.h"

namespace kelm::unitsynth::voicebuild {

/// One segment record of a phoneme; positions are samples of the voice's sample area.
struct Segment {
    enum class Kind : BYTE { Silence = 0, Voiced = 1, Unvoiced = 2, PitchMarked = 3 };
    Kind kind = Kind::Silence;
    DWORD at = 0;                ///< first sample (not stored for a silence)
    DWORD length = 0;            ///< samples (silence, voiced, unvoiced)
    std::vector<WORD> periods;   ///< a pitch-marked stretch's, 2..255
    bool operator==(const Segment&) const = default;
};

struct VoicePhoneme {
    BYTE symbol = 0;  ///< "6" .. "^"
    WORD level = 0;   ///< RMS of its samples
    std::vector<Segment> segments;
};

struct VoiceUnit {
    std::vector<VoicePhoneme> phonemes;
    std::string Symbols() const;
};

/// The index block: the trie's pair and consonant rows, the run bounds, the references.
struct VoiceIndex {
    std::vector<std::array<WORD, 41>> pairs;
    std::vector<std::array<WORD, 7>> consonants;
    std::vector<WORD> bounds;
    WORD wrap = 0;
    std::vector<std::array<DWORD, 2>> references;  ///< unit, position
};

/// The trie over every position of every unit string (the last phoneme of a unit starts
/// no context): from a consonant the first step is taken in its consonant row when a
/// vowel follows it in every unit, else in a pair row; every further phoneme goes one row
/// deeper, until `depth` phonemes are matched or a unit ends, where the references of the
/// context become one run. Contexts that continue in a consonant row are followed by a
/// vowel in every unit they hold. False (with the reason) for a byte outside "6".."^",
/// more than 65,535 references or more than 16,383 rows of a table.
bool BuildIndex(const std::vector<std::string>& unitStrings, size_t depth, VoiceIndex& index, std::string& error);

/// Everything a voice file holds.
struct VoiceContent {
    BYTE typeCode = 2;  ///< 1 (voice type 2) or 2 (voice type 1)
    DWORD rate = 0;
    BYTE coding = 0;    ///< 0 linear, 1 mu-law, 3 mu-law with the halves of each byte exchanged
    std::array<WORD, 5> basePitch{};  ///< 1/64 Hz
    WORD value98 = 0;
    std::vector<VoiceUnit> units;
    std::vector<SHORT> samples;  ///< linear; coded on writing
    VoiceIndex index;
};

/// G.711 mu-law of a 16-bit sample rounded to 14 bits, as sox codes it.
BYTE MuLawCode(SHORT sample) noexcept;

/// The bytes of the voice file. False (with the reason) when a field cannot hold what it
/// must: more than 1,025 units, a unit of more than 255 phonemes, a chain offset past 26
/// bits or a sample offset past 29 bits.
bool WriteVoice(const VoiceContent& voice, std::vector<BYTE>& bytes, std::string& error);

/// The manifest of a voice: what WriteVoice stored, in the shape of the tests' Python
/// reader (tests/voicedb.py) without the samples, plus `extra` members (JSON text, each
/// `"name": value`, comma-separated) for what the builder measured.
std::string ManifestJson(const VoiceContent& voice, const std::string& extra);

/// Writes every (path, bytes) pair whole or none: each under "PATH.tmp" first, then all
/// renamed; on any failure every one of them (and a rename already done) is removed.
bool WriteFilesWhole(const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace kelm::unitsynth::voicebuild
