// Writing dictionary images: (headword, entry) pairs sorted into blocks under the index of
// a basic or a user dictionary header, with optional prefix compression for basic ones.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/WinTypes.h"
#include "speech/textanalysis/DictFormat.h"

namespace kelm::speech {

/// Collects (headword, entry) pairs (CP932) and builds one dictionary image from them.
/// Headwords are sorted by unsigned bytes; the readings of a headword given more than once
/// are joined with "|" in the order given, each distinct reading once. Blocks are filled
/// with whole lines up to 2,047 bytes and keyed by their last line; a compressed basic
/// dictionary stores lines after the prefix they share with their neighbours.
///
/// Refused, with Error() naming the pair: an empty headword; a headword holding a space, a
/// line feed or a control byte below 0x20 (they would end it, the block or read as a
/// prefix mark); an entry holding a line feed or a zero byte, or breaking the entry rules
/// (DictEntry.h); a line over 2,047 bytes; more blocks than the index holds (1,008 basic,
/// 240 user).
class DictBuilder {
public:
    explicit DictBuilder(DictKind kind, bool compress = false) noexcept;

    /// Adds one pair; false (nothing added) when it is refused.
    [[nodiscard]] bool Add(std::string_view headword, std::string_view entry);
    /// The whole file image; false when a line or the block count is refused.
    [[nodiscard]] bool Build(std::vector<BYTE>& image);
    /// What the last refusal was, naming its pair.
    const std::string& Error() const noexcept { return m_error; }
    size_t HeadwordCount() const noexcept { return m_words.size(); }

private:
    struct Line {
        std::string text;  // headword, space, entry, line feed
        size_t headwordBytes = 0;
        std::string_view Headword() const noexcept { return std::string_view(text).substr(0, headwordBytes); }
    };
    struct Block {
        std::string stored;  // its lines as stored (compressed or plain)
        DWORD key = 0;       // from the headword of its last line
    };

    bool Refuse(std::string_view headword, std::string_view entry, std::string_view why);
    bool MakeLines(std::vector<Line>& lines);
    static std::vector<Block> PackPlain(const std::vector<Line>& lines);
    static std::vector<Block> PackCompressed(const std::vector<Line>& lines);

    DictKind m_kind;
    bool m_compress;
    std::map<std::string, std::vector<std::string>> m_words;  // headword -> its readings
    std::string m_error;
};

/// The image of an empty user dictionary: the 1,024-byte header with an empty index and
/// one block of zeros (3,072 bytes).
std::vector<BYTE> EmptyUserDictImage();

}  // namespace kelm::speech
