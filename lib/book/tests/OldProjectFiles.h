// Projects of the older format (a ".vrj" project file, an ".isc" section file and one ".iph"
// phrase file per section) written byte by byte for the conversion's tests and for the
// tests of the programs that convert them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelm::book::testing {

inline constexpr uint32_t kVrjSize = 560, kIscSize = 172, kIphSize = 36;

struct OldPhrase {
    int slot = 0;                   // record id in its phrase file
    std::string audio;              // the 8-byte name field (CP932); 8 bytes leave no NUL
    uint32_t start = 0, length = 0, pageWord = 0, pageNumber = 0;
};

struct OldSection {
    int slot = 0;                   // record id in the section file
    int level = 1;
    std::string phraseFile;         // the 8-byte base name field (CP932)
    std::string heading;            // the 128-byte field (CP932)
    uint32_t audioKind = 0;         // 0 wav, 1 mp3, other vqf
    std::vector<OldPhrase> phrases; // in chain order
    int storedCount = -1;           // the record's phrase count; -1: the real one
    uint32_t storedDuration = 0;    // the record's duration
};

struct OldProject {
    std::string name = "book";      // book.vrj, book.isc
    std::string text0;              // the 8 bytes at offset 0
    uint32_t bitRate = 0, value24 = 0, lastAudio = 0;
    std::string title, author, source, publisher;  // 128-byte fields (CP932)
    std::vector<OldSection> sections;               // in chain order
    int sectionRecords = 0;         // records in the section file (unused ones: decoys)
};

/// Paths of the old files in dir (UTF-8 folder; the phrase file's CP932 base name as Linux
/// names it).
std::string VrjPath(const std::string& dir, const OldProject& old);
std::string IscPath(const std::string& dir, const OldProject& old);
std::string IphPath(const std::string& dir, const OldSection& section);

/// Writes the old project into dir: the ".vrj", the ".isc" with each section at its slot
/// (other records are decoys that no chain reaches) and one ".iph" per section with its
/// phrases at their slots, chained in the order given.
void WriteOldProject(const std::string& dir, const OldProject& old);

}  // namespace kelm::book::testing
