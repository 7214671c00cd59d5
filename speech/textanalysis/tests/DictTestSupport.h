// Helpers of the dictionary tests: the dictionaries the build made, images built in memory,
// and the lines of an image read block by block.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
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
