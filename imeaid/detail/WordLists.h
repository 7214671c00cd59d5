// The two word lists of the detailed reading, one copy per process: the kanji list
// ("Kanji.org": a detail word per double-byte code, 橋 -> "ハシノ~キョウ ...") and the
// English list ("Eigo.org": upper-case words in descending byte order with half-width
// katakana readings). Each list is read into one block as large as its file (plus one
// byte, so a last line without a line end is still terminated); lines are descrambled in
// place, their line ends become NULs and the tables point into the block.
//
// Not locked: the reading control calls it from its own thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelm::imeaid {

class WordLists {
public:
    static constexpr size_t kMaxEnglishEntries = 80000;
    /// The longest folder + file name accepted, in bytes.
    static constexpr size_t kMaxPathBytes = 255;
    /// A detail word longer than this is cut (at a character boundary), which bounds a
    /// detailed reading for the capacity the exports promise.
    static constexpr size_t kMaxDetailWordBytes = 64;

    static constexpr std::string_view kEnglishFileName = "Eigo.org";
    static constexpr std::string_view kKanjiFileName = "Kanji.org";

    /// Loads each list that is not loaded yet from `folder` (CP932, with or without a final
    /// separator). 0 when this call loaded at least one list and both are loaded now; 1
    /// otherwise: both were loaded already, or a list is missing, cannot be read, cannot be
    /// allocated (traced) or its path exceeds kMaxPathBytes. A list that failed stays
    /// unloaded and the other is still loaded.
    [[nodiscard]] int Load(std::string_view folder);
    /// Frees both lists; a later Load starts afresh.
    void Unload() noexcept;

    [[nodiscard]] bool EnglishLoaded() const noexcept { return !m_englishBlock.empty(); }
    [[nodiscard]] bool KanjiLoaded() const noexcept { return !m_kanjiBlock.empty(); }

    /// True when the double-byte code (lead * 256 + trail) has a kanji entry.
    [[nodiscard]] bool HasKanjiEntry(uint16_t code) const noexcept;
    /// The entry text of the code up to its first space, its first "~" made a space; empty
    /// without an entry.
    [[nodiscard]] std::string DetailWord(uint16_t code) const;
    /// The half-width katakana reading of an English word (ASCII letters of either case);
    /// nullopt when the list does not hold it or is not loaded.
    [[nodiscard]] std::optional<std::string> EnglishReading(std::string_view word) const;

    /// The number of English entries stored (0 when not loaded).
    [[nodiscard]] size_t EnglishEntryCount() const noexcept { return m_englishEntries.size(); }

    /// Test seam: while it lives, the block allocation of the n-th list read from now on
    /// fails as if memory had run out (n from 1).
    class ScopedFailBlockAllocation {
    public:
        explicit ScopedFailBlockAllocation(int n) noexcept;
        ~ScopedFailBlockAllocation();
        ScopedFailBlockAllocation(const ScopedFailBlockAllocation&) = delete;
        ScopedFailBlockAllocation& operator=(const ScopedFailBlockAllocation&) = delete;
    };

private:
    enum class ReadStatus { Read, Missing, NoMemory };
    ReadStatus ReadBlock(std::string_view folder, std::string_view name, std::vector<char>& block);
    bool LoadEnglish(std::string_view folder);
    bool LoadKanji(std::string_view folder);

    std::vector<char> m_englishBlock;
    std::vector<const char*> m_englishEntries;
    std::vector<char> m_kanjiBlock;
    std::vector<const char*> m_kanjiEntries;  // 65,536 when loaded
};

/// The lists of this process, the ones the exported functions use.
WordLists& TheWordLists() noexcept;

}  // namespace kelm::imeaid
