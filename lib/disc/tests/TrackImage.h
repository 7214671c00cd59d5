// A track-at-once image put together in memory from the on-disc format's encoders and
// layout sums, so that outside tools can judge the bytes: the image file holds block n at
// byte n x 2048, so sessions at their disc addresses stand in one file.
#pragma once

#include <string>
#include <vector>

#include "lib/disc/CdfsFormat.h"
#include "lib/disc/CdfsLayout.h"

namespace kelm::disc::testing {

struct TrackFile {
    std::string directory;  ///< CP932 path below the root ("" root, "Zeta/inner")
    std::string name;       ///< CP932
    std::string bytes;
    DATETIME_S date{};
    /// A file an earlier session wrote: its first block (its blocks are not written again).
    DWORD dwExistingAddress = 0;
};

struct TrackPlan {
    DWORD dwStart = 0;  ///< A
    std::string label;  ///< CP932
    bool bJoliet = true;
    /// Directories below the root in creation order (a parent before its children), as
    /// CP932 paths; the path table and the parents' entries follow this order.
    std::vector<std::string> directories;
    /// Files in the order they were added to their directories (after the directories).
    std::vector<TrackFile> files;
    DATETIME_S directoryDate{};
    DATETIME_L volumeDate{};
    LONG lPreviousAddress = 0;
    DWORD dwCount = 0;
};

struct TrackImage {
    CdfsImageLayout layout{};
    DWORD dwPathTableSize = 0;
    /// The first block of each file of the plan, in its order.
    std::vector<DWORD> fileAddresses;
    /// The extent (the copy every record points to) and byte size of each directory: the
    /// root, then the plan's directories in order.
    std::vector<DWORD> directoryExtents;
    std::vector<DWORD> directorySizes;
};

/// Writes the image of `plan` into `image` (grown as needed; other blocks stay as they are).
TrackImage WriteTrackImage(const TrackPlan& plan, std::vector<BYTE>& image);

}  // namespace kelm::disc::testing
