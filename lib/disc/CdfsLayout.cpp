/*
 * Computes block addresses for the three image kinds by arithmetic alone. Each public function
 * starts from a zeroed layout, fixes where the path tables begin and lets shared helpers derive
 * the rest. Tables and directories must be placed before the descriptors, because the reserve area
 * is appended at the end they leave.
 */
#include "lib/disc/CdfsLayout.h"

namespace kelm::disc {

namespace {

// Everything from the path tables on, once L is known.
void PlaceTablesAndDirectories(CdfsImageLayout& layout, DWORD lPathTable, const CdfsImageSizes& sizes)
{
    const DWORD ptb = layout.dwPathTableBlocks;
    layout.dwLPathTable = lPathTable;
    layout.dwMPathTable = lPathTable + ptb;
    if (sizes.bJoliet) {
        layout.dwJolietLPathTable = lPathTable + 2 * ptb;
        layout.dwJolietMPathTable = lPathTable + 3 * ptb;
    }
    const DWORD copies = sizes.bJoliet ? 2 : 1;
    layout.dwFirstDirectories = lPathTable + 2 * ptb * copies;
    // Without Joliet, copies - 1 is 0 and both directory addresses coincide. With Joliet, L =
    // 1019, one-block tables and 3 directory blocks give 1023 for the first copy, 1026 for the
    // second and 1029 for the end.
    layout.dwDirectories = layout.dwFirstDirectories + (copies - 1) * sizes.dwDirectoryBlocks;
    layout.dwEnd = layout.dwFirstDirectories + copies * sizes.dwDirectoryBlocks;
}

// The system area, descriptors and reserve area of a session or track image.
void PlaceDescriptorsAndReserve(CdfsImageLayout& layout, const CdfsImageSizes& sizes)
{
    const DWORD joliet = sizes.bJoliet ? 1 : 0;
    layout.dwPrimaryDescriptor = layout.dwStart + kSystemAreaBlocks;
    layout.dwJolietDescriptor = sizes.bJoliet ? layout.dwPrimaryDescriptor + 1 : 0;
    layout.dwTerminator = layout.dwPrimaryDescriptor + 1 + joliet;
    layout.dwReserveArea = layout.dwEnd;
    layout.dwEnd += kReserveAreaBlocks;
    // Summed from the sizes, not taken as dwEnd - dwStart, which would miss a session image's
    // files because they lie before its start.
    layout.dwVolumeSpaceSize = kSystemAreaBlocks + 2 + joliet + 2 * layout.dwPathTableBlocks * (1 + joliet) +
                               (1 + joliet) * sizes.dwDirectoryBlocks + sizes.dwFileBlocks + kReserveAreaBlocks;
}

CdfsImageLayout Start(DWORD start, const CdfsImageSizes& sizes)
{
    CdfsImageLayout layout{};
    layout.dwStart = start;
    layout.dwPathTableBlocks = PathTableBlocks(sizes.dwPathTableSize);
    return layout;
}

}  // namespace

CdfsImageLayout SessionImageLayout(DWORD start, const CdfsImageSizes& sizes) noexcept
{
    CdfsImageLayout layout = Start(start, sizes);
    PlaceTablesAndDirectories(layout, start + kSystemAreaBlocks + 2 + (sizes.bJoliet ? 1 : 0), sizes);
    PlaceDescriptorsAndReserve(layout, sizes);
    return layout;
}

CdfsImageLayout TrackAtOnceImageLayout(DWORD start, DWORD lastFileDataAddress, const CdfsImageSizes& sizes) noexcept
{
    CdfsImageLayout layout = Start(start, sizes);
    PlaceTablesAndDirectories(layout, lastFileDataAddress + 1, sizes);
    PlaceDescriptorsAndReserve(layout, sizes);
    return layout;
}

CdfsImageLayout TemporaryImageLayout(DWORD start, const CdfsImageSizes& sizes) noexcept
{
    CdfsImageLayout layout = Start(start, sizes);
    // No descriptor step follows, so the descriptor, reserve area and volume size fields keep
    // their zeros.
    PlaceTablesAndDirectories(layout, start, sizes);
    return layout;
}

}  // namespace kelm::disc
