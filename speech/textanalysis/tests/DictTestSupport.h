// Helpers of the dictionary tests: the dictionaries the build made, images built in memory,
// and the lines of an image read block by block.
#pragma once

#include <array>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/CodePage.h"
#include "platform/testing/TestSupport.h"
#include "speech/textanalysis/DictBuilder.h"
#include "speech/textanalysis/DictImage.h"

namespace kelm::speech::dicttest {

using Words = std::vector<std::pair<std::string, std::string>>;

#ifdef KELM_DICT_DIR  // programs that use the dictionaries the build made
/// A dictionary the build made under dicts/ ("fixture/VC1.DIC").
inline std::string DictPath(const std::string& relative) { return std::string(KELM_DICT_DIR) + "/" + relative; }

inline std::vector<BYTE> LoadDict(const std::string& relative)
{
    const std::string bytes = kelm::testing::ReadFileBytes(DictPath(relative));
    return std::vector<BYTE>(bytes.begin(), bytes.end());
}

/// The (headword, entry) pairs of the generated basic dictionary's source, in CP932.
inline Words GeneratedWords()
{
    Words words;
    std::ifstream source(DictPath("basic.tsv"));
    for (std::string line; std::getline(source, line);) {
        const size_t tab = line.find('\t');
        bool ok = false;
        std::string headword = platform::Utf8ToCp932(line.substr(0, tab), &ok);
        if (tab != std::string::npos && ok) words.emplace_back(std::move(headword), platform::Utf8ToCp932(line.substr(tab + 1)));
    }
    return words;
}
#endif

/// Bytes as lower-case hexadecimal, two digits each ("" for none).
inline std::string Hex(std::string_view bytes)
{
    std::string hex;
    char two[3];
    for (const char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", static_cast<BYTE>(c));
        hex += two;
    }
    return hex;
}

/// Has cp932_character_judge.py judge the result lines a test wrote; empty when it agrees,
/// else what it says.
inline std::string Cp932JudgeDisagreements(const std::string& results)
{
    const kelm::testing::TempDir folder;
    const std::string path = folder.File("results.txt");
    kelm::testing::WriteFileBytes(path, results);
    const kelm::testing::CommandResult judged = kelm::testing::RunCommand(
        "/usr/bin/python3 " + kelm::testing::ShellQuote(std::string(KELM_SOURCE_DIR) + "/speech/textanalysis/tests/cp932_character_judge.py") +
        " " + kelm::testing::ShellQuote(path));
    return judged.exitCode == 0 ? std::string() : judged.output;
}

/// UTF-8 text of a test in CP932.
inline std::string Sjis(const std::string& utf8)
{
    bool ok = false;
    std::string cp932 = platform::Utf8ToCp932(utf8, &ok);
    EXPECT_TRUE(ok) << utf8;
    return cp932;
}

inline std::vector<BYTE> BuildImage(DictKind kind, bool compress, const Words& words)
{
    DictBuilder builder(kind, compress);
    for (const auto& [headword, entry] : words) EXPECT_TRUE(builder.Add(headword, entry)) << builder.Error();
    std::vector<BYTE> image;
    EXPECT_TRUE(builder.Build(image)) << builder.Error();
    return image;
}

/// Every (headword, entry) line, block by block, as stored.
inline Words AllLines(DictImage& image)
{
    Words lines;
    for (DWORD block = 0; block < image.KeyCount(); ++block) {
        const auto blockLines = image.BlockLines(block);
        if (!blockLines) continue;
        for (DictLine line = ReadDictLine(*blockLines, 0); line.IsLine(); line = ReadDictLine(*blockLines, line.end))
            lines.emplace_back(std::string(line.Headword(*blockLines)), std::string(line.Entry(*blockLines)));
    }
    return lines;
}

/// A lookup by walking lines, as plain as it can be written: the keys searched in halves,
/// then block after block while the word's key is not below the block's, each block's lines
/// walked from the first (DictImage::FindInBlock). The answer DictImage::Lookup must give.
inline std::optional<DictHit> WalkLookup(DictImage& image, std::string_view word)
{
    const DWORD n = image.KeyCount();
    if (n == 0) return std::nullopt;
    const DWORD key = MakeDictKey(word);
    const auto isEndKey = [](DWORD k) { return (k >> 24) == 0; };
    DWORD p = 0;
    for (DWORD step = n / 2; step > 0; step /= 2) {
        if (key > image.KeyAt(p + step)) p += step;
    }
    for (; p < n && image.KeyAt(p) < key; ++p) {
        if (isEndKey(image.KeyAt(p))) return std::nullopt;
    }
    for (DWORD block = p; block < n; ++block) {
        const DWORD blockKey = image.KeyAt(block);
        if (isEndKey(blockKey)) return std::nullopt;
        if (const auto lines = image.BlockLines(block)) {
            if (const std::optional<size_t> offset = DictImage::FindInBlock(*lines, word))
                return DictHit{block, *offset, std::string(ReadDictLine(*lines, *offset).Entry(*lines))};
        }
        if (key < blockKey) return std::nullopt;
    }
    return std::nullopt;
}

/// The words a lookup test asks for: every headword, each cut by its last byte and grown by
/// a byte, and words that sort before and after all of them.
inline std::vector<std::string> AskedWords(const Words& lines)
{
    std::vector<std::string> asked = {"", "\x01", "\xFF\xFF\xFF\xFF\xFF"};
    for (const auto& [headword, entry] : lines) {
        asked.push_back(headword);
        if (!headword.empty()) asked.push_back(headword.substr(0, headword.size() - 1));
        asked.push_back(headword + "A");
    }
    return asked;
}

/// Counts the asked words on which `image` (with or without an edit stamp) and the line walk
/// over `walked` (an image of the same bytes) disagree, naming the first few.
inline int LookupDisagreements(DictImage& image, DictImage& walked, const std::vector<std::string>& asked)
{
    int disagreements = 0;
    for (const std::string& word : asked) {
        const std::optional<DictHit> got = image.Lookup(word);
        const std::optional<DictHit> walk = WalkLookup(walked, word);
        const bool same = got.has_value() == walk.has_value() &&
                          (!got || (got->block == walk->block && got->lineOffset == walk->lineOffset && got->entry == walk->entry));
        if (!same && ++disagreements <= 3) ADD_FAILURE() << "lookup and walk differ at \"" << Hex(word) << "\"";
    }
    return disagreements;
}

/// Counts the asked words on which the index of starts of a stamped `image` (HeadwordStarts,
/// each start confirmed by HitAt) and the line walk over `walked` disagree about any start
/// of whole characters of the word; an image without the index answers none. `indexed`
/// counts the words the index answered.
inline int StartDisagreements(DictImage& image, DictImage& walked, const std::vector<std::string>& asked, int& indexed)
{
    int disagreements = 0;
    std::array<DictImage::HeadwordStart, 64> starts;
    for (const std::string& word : asked) {
        const std::optional<size_t> found = image.HeadwordStarts(word, starts);
        if (!found) continue;
        ++indexed;
        for (size_t at = 0; at < word.size();) {
            const BYTE b = static_cast<BYTE>(word[at]);
            at += ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) && at + 1 < word.size() ? 2 : 1;
            const std::string_view start = std::string_view(word).substr(0, at);
            std::optional<DictHit> got;
            for (size_t k = 0; k < *found && !got; ++k)
                if (starts[k].bytes == at) got = image.HitAt(starts[k], start);
            const std::optional<DictHit> walk = WalkLookup(walked, start);
            const bool same = got.has_value() == walk.has_value() &&
                              (!got || (got->block == walk->block && got->lineOffset == walk->lineOffset && got->entry == walk->entry));
            if (!same && ++disagreements <= 3) ADD_FAILURE() << "starts and walk differ at \"" << Hex(start) << "\"";
        }
    }
    return disagreements;
}

/// Checks that a plain image and its compressed twin hold the same lines and find every
/// headword with its entry (stopping at the first that fails); returns the lines.
inline Words ExpectTwinsHoldTheSameWords(DictImage& plain, DictImage& compressed)
{
    EXPECT_FALSE(plain.IsCompressed());
    EXPECT_TRUE(compressed.IsCompressed());
    const Words lines = AllLines(plain);
    EXPECT_EQ(AllLines(compressed), lines);
    for (const auto& [headword, entry] : lines) {
        const std::optional<DictHit> a = plain.Lookup(headword);
        const std::optional<DictHit> b = compressed.Lookup(headword);
        if (!a || !b || a->entry != entry || b->entry != entry) {
            ADD_FAILURE() << "the twins differ at " << headword;
            break;
        }
    }
    return lines;
}

}  // namespace kelm::speech::dicttest
