// Word lists for the tests: the hand-written lists of tests/data (UTF-8, one entry a line)
// written as the library reads them, CP932 and scrambled, into a test's folder.
#pragma once

#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "imeaid/detail/WordListScramble.h"
#include "platform/CodePage.h"
#include "platform/testing/TestSupport.h"

namespace kelm::imeaid::testing {

inline std::string Cp932(std::string_view utf8)
{
    return platform::Utf8ToCp932(utf8);
}

inline std::string Utf8(std::string_view cp932)
{
    return platform::Cp932ToUtf8(cp932);
}

/// Writes CP932 lines scrambled, each followed by lineEnd (the last one only when
/// endLastLine).
inline void WriteScrambledList(const std::string& path, const std::vector<std::string>& lines,
                               std::string_view lineEnd = "\n", bool endLastLine = true)
{
    std::string bytes;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string line = lines[i];
        ScrambleLine(std::span<char>(line.data(), line.size()), static_cast<uint32_t>(i));
        bytes += line;
        if (i + 1 < lines.size() || endLastLine) bytes += lineEnd;
    }
    kelm::testing::WriteFileBytes(path, bytes);
}

/// The lines of a fixture of tests/data, in CP932.
inline std::vector<std::string> FixtureLines(const std::string& name)
{
    std::string path = KELM_TEST_DATA;
    path += '/';
    path += name;
    std::istringstream text(kelm::testing::ReadFileBytes(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(Cp932(line));
    return lines;
}

inline void WriteEnglishFixture(const std::string& folder)
{
    WriteScrambledList(folder + "/Eigo.org", FixtureLines("eigo.txt"));
}

inline void WriteKanjiFixture(const std::string& folder)
{
    WriteScrambledList(folder + "/Kanji.org", FixtureLines("kanji.txt"));
}

}  // namespace kelm::imeaid::testing
