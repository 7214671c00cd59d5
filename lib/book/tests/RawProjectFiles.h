// Test helpers that read and write the three project files byte by byte, independently of
// CIntermediateBook and of its record codecs, so that tests judge what really reached the
// disk: a raw reader, a chain walker that checks every invariant, a fixture builder and
// byte patching for damaged copies.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kelm::book::testing {

// ---- Layout, as the files hold it ------------------------------------------------------

inline constexpr uint32_t kMagic = 0xFF00FF01u;
inline constexpr uint32_t kHeaderSize = 212;
inline constexpr uint32_t kSectionSize = 60;
inline constexpr uint32_t kPhraseSize = 44;
inline constexpr uint32_t kNoText = 0xFFFFFFFFu;

// Byte offsets of header fields.
inline constexpr uint32_t kHdrMagic = 0, kHdrHeaderSize = 4, kHdrSectionSize = 8, kHdrPhraseSize = 12;
inline constexpr uint32_t kHdrTextName = 36, kHdrPhraseName = 68;
inline constexpr uint32_t kHdrFirstSec = 132, kHdrLastSec = 136, kHdrSecCount = 140, kHdrMaxPage = 144;
inline constexpr uint32_t kHdrLastAudio = 152, kHdrAudioDir = 156, kHdrTitle = 160;
inline constexpr uint32_t kHdrLanguage = 176, kHdrAudioSizeLow = 180, kHdrCharset = 188;
inline constexpr uint32_t kHdrProducer = 204, kHdrAudioSizeHigh = 208;
// Byte offsets inside a section record.
inline constexpr uint32_t kSecOwn = 0, kSecPrev = 4, kSecNext = 8, kSecLevel = 12, kSecFirst = 16,
                          kSecLast = 20, kSecCount = 24, kSecMaxPage = 28, kSecGroups = 32,
                          kSecDuration = 36, kSecHeading = 40, kSecSecond = 44, kSecThird = 48,
                          kSecCopyRight = 52, kSecElapsed = 56;
// Byte offsets inside a phrase record.
inline constexpr uint32_t kPhrOwn = 0, kPhrPrev = 4, kPhrNext = 8, kPhrMark = 12, kPhrStart = 16,
                          kPhrInner = 20, kPhrEnd = 24, kPhrFlags = 28, kPhrAudio = 32,
                          kPhrPageText = 36, kPhrString = 40;

inline constexpr uint32_t kFlagGroup = 0x80000000u, kFlagNormal = 0x08000000u,
                          kFlagFront = 0x04000000u, kFlagSpecial = 0x02000000u,
                          kFlagAuto = 0x01000000u, kPageNumberMask = 0x00FFFFFFu;

inline uint32_t SectionOffset(int id) { return kHeaderSize + static_cast<uint32_t>(id - 1) * kSectionSize; }
inline uint32_t PhraseOffset(int id) { return static_cast<uint32_t>(id - 1) * kPhraseSize; }

/// Little-endian 32-bit word at pos of bytes (0 past the end).
uint32_t Le32(const std::string& bytes, size_t pos);
/// Writes a little-endian 32-bit word at pos, growing bytes when needed.
void PutLe32(std::string& bytes, size_t pos, uint32_t value);
/// One text-table entry: [L][text][NUL] with L = length + 1.
std::string TextEntry(const std::string& cp932);

// ---- Files of a project folder ---------------------------------------------------------

/// Path of a file in a project folder (UTF-8, as Linux gives it).
std::string ProjectFile(const std::string& dir, const std::string& name);
/// "dir/Ncc.imdn": what CIntermediateBook is opened with.
std::string NccPath(const std::string& dir);
/// Every regular file of dir (not below it) with its bytes: compare two to see that an
/// operation changed nothing.
std::map<std::string, std::string> SnapshotDirectory(const std::string& dir);
/// Overwrites one little-endian word of a file in place.
void PatchLe32(const std::string& path, uint32_t offset, uint32_t value);
/// Overwrites bytes of a file in place.
void PatchBytes(const std::string& path, uint32_t offset, const std::string& bytes);
/// Empty when every file of `before` still begins with the bytes it held (a file may have
/// grown behind them); else one line per file that lost or changed bytes, with the first
/// differing offset.
std::string ChangedPrefixes(const std::map<std::string, std::string>& before,
                            const std::map<std::string, std::string>& after);

// ---- Raw reading -----------------------------------------------------------------------

struct RawSection {
    int id = 0;  // position in the file (1-based); own id is fields[kSecOwn/4]
    int own = 0, prev = 0, next = 0, level = 0, first = 0, last = 0;
    uint32_t count = 0;
    int maxPage = 0;
    uint32_t groups = 0, duration = 0, heading = kNoText, second = kNoText, third = kNoText;
    uint32_t copyRight = 0, elapsed = 0;
};

struct RawPhrase {
    int id = 0;
    int own = 0, prev = 0, next = 0;
    uint32_t mark = 0, start = 0, inner = 0, end = 0, flags = 0;
    uint32_t audio = kNoText, pageText = kNoText, phraseString = kNoText;
};

/// The three files of a project, parsed record by record (partial records left out).
struct RawProject {
    std::string ncc, phrases, texts;  // the raw bytes
    int firstSection = 0, lastSection = 0;
    uint32_t sectionCount = 0, maxPage = 0, lastAudio = 0, audioDir = kNoText;
    std::vector<RawSection> sections;  // index id - 1
    std::vector<RawPhrase> phraseRecords;  // index id - 1

    /// The text at offset: true with the text up to its NUL; "" and true for kNoText;
    /// false for an offset or entry that does not lie inside the table.
    bool Text(uint32_t offset, std::string* text) const;
};

/// Reads dir/Ncc.imdn, the two files its header names (the usual names when the header is
/// unreadable) and parses them.
RawProject ReadRawProject(const std::string& dir);

// ---- The walker ------------------------------------------------------------------------

struct RawTotals {
    uint32_t phrases = 0, groups = 0, normalPages = 0, frontPages = 0, specialPages = 0;
    uint32_t duration = 0;
    uint32_t maxPage = 0;  // highest normal page number in the chains (0: none)
};

/// What a walk along the chains found.
struct WalkResult {
    std::vector<std::string> faults;         // broken invariants, one line each
    std::vector<int> sectionOrder;           // section ids in book order
    std::map<int, std::vector<int>> phrases; // phrase ids of each section, in order
    std::vector<int> orphanSections;         // live records outside the chain
    std::vector<int> orphanPhrases;
    RawTotals totals;
    /// The order as "S1[2,3] S4[]": sections with their phrase ids.
    std::string Order() const;
    /// All faults on one line ("" when none).
    std::string Faults() const;
};

/// Walks a project's chains and checks: the header (magic, sizes, names, whole records);
/// the section chain closed both ways from the header's first to its last, as long as its
/// count, without a loop; each phrase chain closed both ways from the section's first to
/// its last, as long as its count, owned by one section only; each section's duration,
/// group count and highest page equal to what its chain holds, its first phrase without
/// a group bit; phrase times ordered and the inner position inside the phrase; every text
/// offset inside the text table; deleted records unlinked. Live records outside every
/// chain are listed, not faulted (removed sections leave their phrases behind).
WalkResult WalkRawProject(const RawProject& project);
WalkResult WalkRawProject(const std::string& dir);

// ---- The fixture builder ---------------------------------------------------------------

struct FixturePhrase {
    uint32_t start = 0, end = 1000;
    std::string audio = "a000001.wav";  // CP932
    uint32_t flags = 0, inner = 0, mark = 0;
    std::string pageText;               // stored when the flags carry a front/special page
    std::string phraseString;           // stored when not empty
};

/// A phrase of [start, end) in audio, with flags and an inner position.
FixturePhrase Phrase(uint32_t start, uint32_t end, const std::string& audio = "a000001.wav", uint32_t flags = 0,
                     uint32_t inner = 0);

struct FixtureSection {
    int level = 1;
    std::string heading;                // stored (as given) when not empty
    uint32_t copyRight = 0;
    std::vector<FixturePhrase> phrases;
};

struct FixtureBook {
    std::string title = "Fixture book";
    std::string audioDir;               // stored when not empty
    uint32_t lastAudio = 0;
    std::vector<FixtureSection> sections;
};

/// Writes a consistent project into dir, byte by byte: sections get ids 1..n in book
/// order, phrases ids 2.. in book order after the deleted phrase record 1 of every new
/// project; counts, durations, group counts and highest pages as the chains hold them.
void WriteFixtureProject(const std::string& dir, const FixtureBook& book);

/// A book of `phraseCounts.size()` sections holding that many phrases each, phrases of
/// 1,000 ms cut from one audio file per section ("s1.wav", "s2.wav", ...), headings
/// "H1", "H2", ...
FixtureBook SimpleBook(const std::vector<int>& phraseCounts);

}  // namespace kelm::book::testing
