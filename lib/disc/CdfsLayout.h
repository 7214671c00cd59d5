// Where the parts of the three images of the disc file system lie: the session image that
// closes a session, the track-at-once image the writer puts around its files, and the
// temporary image (tables and directories only) that keeps an open session readable.
#pragma once

#include "lib/disc/CdfsFormat.h"
#include "platform/WinTypes.h"

namespace kelm::disc {

/// What an image holds, in bytes and blocks.
struct CdfsImageSizes {
    DWORD dwPathTableSize;    ///< recorded size of one path table (its records' bytes)
    DWORD dwDirectoryBlocks;  ///< blocks of all directory extents, one copy
    DWORD dwFileBlocks;       ///< blocks of the files this file system records
    bool bJoliet;
};

/// Logical block addresses of an image's parts, and the volume space size its descriptors
/// record. A part the image does not have is 0.
struct CdfsImageLayout {
    DWORD dwStart;              ///< A: the identification block (session, track), or the L table
    DWORD dwPathTableBlocks;    ///< PTB: one path table's blocks
    DWORD dwPrimaryDescriptor;  ///< A + 16
    DWORD dwJolietDescriptor;   ///< A + 17
    DWORD dwTerminator;         ///< A + 17 + J
    DWORD dwLPathTable;         ///< L
    DWORD dwMPathTable;         ///< L + PTB
    DWORD dwJolietLPathTable;   ///< L + 2 PTB
    DWORD dwJolietMPathTable;   ///< L + 3 PTB
    DWORD dwFirstDirectories;   ///< D: the first copy of the directory extents
    /// The copy every path table record, "." and ".." and entry points to: the second one
    /// with Joliet (the first copy is written and not referenced).
    DWORD dwDirectories;
    DWORD dwReserveArea;        ///< 16 zero blocks after the directories
    DWORD dwEnd;                ///< the first block after the image
    /// 18 + J + 2 PTB (1 + J) + (1 + J) directory blocks + file blocks + 16: the session's
    /// own blocks, not counting the blocks before its start address.
    DWORD dwVolumeSpaceSize;
};

/// Blocks of a path table of `size` bytes (rounded up).
constexpr DWORD PathTableBlocks(DWORD size) noexcept { return (size + kCdfsBlockLength - 1) / kCdfsBlockLength; }

/// Blocks a file takes on the disc: whole blocks, and one for an empty file (the writer
/// feeds it one zero block). Every count of file blocks uses this one rule, so directories
/// placed after the files land where the writer puts them.
constexpr DWORD FileBlocks(uint64_t bytes) noexcept
{
    return bytes == 0 ? 1 : static_cast<DWORD>((bytes + kCdfsBlockLength - 1) / kCdfsBlockLength);
}

/// The session image at `start`: its files lie before it, its tables follow the terminator.
CdfsImageLayout SessionImageLayout(DWORD start, const CdfsImageSizes& sizes) noexcept;
/// The track-at-once image at `start`: the files follow the terminator, and the tables
/// start the block after the last file-data block, which the writer gives.
CdfsImageLayout TrackAtOnceImageLayout(DWORD start, DWORD lastFileDataAddress, const CdfsImageSizes& sizes) noexcept;
/// The temporary image at `start`: path tables and directory extents only.
CdfsImageLayout TemporaryImageLayout(DWORD start, const CdfsImageSizes& sizes) noexcept;

}  // namespace kelm::disc
