// What the fuzz harnesses share: a folder of the process's own for the files an input
// becomes, the rule check that stops the run on a broken rule, and the container that
// carries a whole book (several named files) in one input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kelm::fuzz {

/// A folder made for this process (under the system's temporary folder, named by the
/// process id) and removed when it exits; folders that ended runs left (a crash) go when the
/// next harness starts. Harnesses overwrite their own files in it.
const std::string& WorkDir();

/// Writes bytes to WorkDir()/name (folders made as needed); its path.
std::string WriteInput(const std::string& name, const void* data, size_t size);

/// A broken rule: printed with its detail, then the run aborts so libFuzzer keeps the input.
[[noreturn]] void RuleBroken(const char* rule, const std::string& detail);
inline void Rule(bool holds, const char* rule, const std::string& detail = {})
{
    if (!holds) RuleBroken(rule, detail);
}

/// A book as one input: files separated by kFileMark, each "name\n" then its bytes. The
/// first file is the navigation file whatever its name says.
inline constexpr char kFileMark[] = "\n--file--\n";
using NamedFiles = std::vector<std::pair<std::string, std::string>>;
NamedFiles SplitFiles(const uint8_t* data, size_t size);
std::string PackFiles(const NamedFiles& files);

/// A file name a harness may write under a folder: letters, digits, '.', '_' and '-' only,
/// at most 40 bytes, not "." or ".."; else empty.
std::string SafeName(const std::string& name);

}  // namespace kelm::fuzz
