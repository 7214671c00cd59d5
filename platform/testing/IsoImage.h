// ISO 9660 images made by the outside tools (genisoimage, xorriso) for the drive tests,
// from a small tree of files whose bytes are easy to tell apart. Test code only.
#pragma once

#include <string>

namespace kelm::testing {

/// Writes the test tree into `folder`: nested folders, a 0-byte file, "表紙.html", a
/// text file and a file of `bigBytes` seeded bytes (several blocks, none alike).
void WriteIsoSourceTree(const std::string& folder, size_t bigBytes = 300 * 1024);

enum class IsoTool { Genisoimage, Xorriso };

/// Makes a Joliet ISO of `folder` at `isoPath` with the tool. Empty on success, else why
/// it could not (the tool missing, or its output).
std::string MakeIsoImage(IsoTool tool, const std::string& folder, const std::string& isoPath);

}  // namespace kelm::testing
