/*
 * Builds a track-at-once disc image in memory from a plan of directories and files.
 * WriteTrackImage works in passes because each needs the one before: the tree gives the
 * identifiers, their lengths give the extent and path table sizes, the sizes give the layout, and
 * only then are the addresses known that the records hold. Directories and files refer to one
 * another by index, and blocks are numbered from the start of the buffer, so a later session can
 * be written beside an earlier one. A name that cannot be encoded, or a directory the plan has not
 * made, ends in std::invalid_argument.
 */
#include "lib/disc/tests/TrackImage.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <stdexcept>

#include "platform/CodePage.h"

namespace kelm::disc::testing {

namespace {

struct Entry {
    bool directory;
    size_t index;  // into the directories or the files
};

// Element 0 of the list is the root, and directory numbers are index + 1. The default parent of 1
// therefore makes the root its own parent, which its ".." record relies on.
struct Directory {
    std::string path;
    std::vector<BYTE> identifier;  // empty for the root
    WORD parent = 1;               // directory number
    std::vector<Entry> entries;
    DWORD blocks = 0;
    DWORD extent = 0;
};

// An empty result from the encoder counts as a refusal, so a bad name stops the image instead of
// leaving a record without an identifier.
std::vector<BYTE> Identifier(const std::string& name, bool joliet)
{
    std::vector<BYTE> identifier = EncodeIdentifier(name, joliet);
    if (identifier.empty()) throw std::invalid_argument("name cannot be recorded: " + name);
    return identifier;
}

// Searches only the directories made so far, ignoring case, so a plan that names a child before
// its parent throws. The empty path finds the root.
size_t DirectoryIndex(const std::vector<Directory>& directories, const std::string& path)
{
    for (size_t i = 0; i < directories.size(); ++i)
        if (platform::EqualsNoCase(directories[i].path, path)) return i;
    throw std::invalid_argument("no such directory: " + path);
}

// Nothing here checks the address against the image, so the image must be grown first, and the
// span must not be kept across a resize.
std::span<BYTE, kCdfsBlockLength> Block(std::vector<BYTE>& image, DWORD address)
{
    return std::span<BYTE, kCdfsBlockLength>(image.data() + static_cast<size_t>(address) * kCdfsBlockLength,
                                             kCdfsBlockLength);
}

void WriteBytes(std::vector<BYTE>& image, DWORD address, std::span<const BYTE> bytes)
{
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<ptrdiff_t>(address) * kCdfsBlockLength);
}

}  // namespace

TrackImage WriteTrackImage(const TrackPlan& plan, std::vector<BYTE>& image)
{
    const bool joliet = plan.bJoliet;
    const DWORD j = joliet ? 1 : 0;

    // The tree: directories in creation order, each entry appended to its parent as made.
    std::vector<Directory> directories(1);
    for (const std::string& path : plan.directories) {
        const size_t slash = platform::FindLastPathSeparator(path);
        const std::string parentPath = slash == std::string::npos ? "" : path.substr(0, slash);
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        // Kept as an index, not a reference, because the push_back below may move the elements.
        const size_t parent = DirectoryIndex(directories, parentPath);
        Directory made;
        made.path = path;
        made.identifier = Identifier(name, joliet);
        made.parent = static_cast<WORD>(parent + 1);
        directories.push_back(made);
        directories[parent].entries.push_back(Entry{true, directories.size() - 1});
    }
    // Files join after all directories, so an extent lists its subdirectories before its files.
    for (size_t i = 0; i < plan.files.size(); ++i)
        directories[DirectoryIndex(directories, plan.files[i].directory)].entries.push_back(Entry{false, i});

    std::vector<std::vector<BYTE>> fileIds;
    for (const TrackFile& file : plan.files) fileIds.push_back(Identifier(file.name, joliet));

    // Sizes: extents from the record lengths, the path table from its records.
    DWORD directoryBlocks = 0;
    // Starts with the root's record, whose identifier is one byte; the loop below therefore adds
    // only the directories with k > 0.
    DWORD pathTableSize = static_cast<DWORD>(PathTableRecordLength(1));
    for (size_t k = 0; k < directories.size(); ++k) {
        Directory& directory = directories[k];
        DirectoryExtentLayout extent;
        // The "." and ".." records, with identifiers of one byte, open the extent. Records must be
        // placed here in the order they are built later, because one that does not fit in the rest
        // of a block moves to the next.
        extent.Place(DirectoryRecordLength(1));
        extent.Place(DirectoryRecordLength(1));
        for (const Entry& entry : directory.entries) {
            const size_t idLength =
                entry.directory ? directories[entry.index].identifier.size() : fileIds[entry.index].size();
            extent.Place(DirectoryRecordLength(idLength));
        }
        directory.blocks = extent.Blocks();
        directoryBlocks += directory.blocks;
        if (k > 0) pathTableSize += static_cast<DWORD>(PathTableRecordLength(directory.identifier.size()));
    }

    // Files of this track follow the terminator, each in whole blocks (an empty one too).
    TrackImage result;
    DWORD fileBlocks = 0;
    // After the system area come the primary descriptor, the Joliet one if wanted, and the
    // terminator. With start 0 and Joliet that is 16 + 2 + 1 = 19.
    const DWORD firstFileBlock = plan.dwStart + kSystemAreaBlocks + 2 + j;
    for (const TrackFile& file : plan.files) {
        // The old address goes into the new directory record and no blocks are counted. The record
        // still takes its size from `bytes`, so the plan must carry the contents of such a file
        // too.
        if (file.dwExistingAddress != 0) {
            result.fileAddresses.push_back(file.dwExistingAddress);
            continue;
        }
        result.fileAddresses.push_back(firstFileBlock + fileBlocks);
        fileBlocks += FileBlocks(file.bytes.size());
    }
    const CdfsImageSizes sizes{pathTableSize, directoryBlocks, fileBlocks, joliet};
    // The layout takes the last file block itself, not the one after it: 3 blocks from 19 on give
    // 21.
    const CdfsImageLayout layout = TrackAtOnceImageLayout(plan.dwStart, firstFileBlock + fileBlocks - 1, sizes);
    result.layout = layout;
    result.dwPathTableSize = pathTableSize;
    if (image.size() < static_cast<size_t>(layout.dwEnd) * kCdfsBlockLength)
        image.resize(static_cast<size_t>(layout.dwEnd) * kCdfsBlockLength, 0);

    // All extents get their addresses before a record is built, since records point down to
    // children as well as up to parents.
    DWORD next = layout.dwDirectories;
    for (Directory& directory : directories) {
        directory.extent = next;
        next += directory.blocks;
        result.directoryExtents.push_back(directory.extent);
        result.directorySizes.push_back(directory.blocks * kCdfsBlockLength);
    }

    // Directory extents, written twice with Joliet; both copies point to the second.
    std::vector<BYTE> extents;
    for (const Directory& directory : directories) {
        const Directory& parent = directories[directory.parent - 1];
        std::vector<DIRRECFRM> records;
        records.push_back(MakeSelfRecord(directory.extent, directory.blocks * kCdfsBlockLength, plan.directoryDate));
        records.push_back(MakeParentRecord(parent.extent, parent.blocks * kCdfsBlockLength, plan.directoryDate));
        for (const Entry& entry : directory.entries) {
            if (entry.directory) {
                const Directory& child = directories[entry.index];
                records.push_back(MakeDirectoryRecord(child.identifier, child.extent, child.blocks * kCdfsBlockLength,
                                                      plan.directoryDate, kDirRecFlagDirectory));
            } else {
                const TrackFile& file = plan.files[entry.index];
                records.push_back(MakeDirectoryRecord(fileIds[entry.index], result.fileAddresses[entry.index],
                                                      static_cast<DWORD>(file.bytes.size()), file.date, 0));
            }
        }
        const std::vector<BYTE> extent = EncodeDirectoryExtent(records);
        assert(extent.size() == directory.blocks * kCdfsBlockLength && "layout and encoder agree");
        extents.insert(extents.end(), extent.begin(), extent.end());
    }
    // The records hold absolute addresses within the second copy, so the same bytes serve for both
    // places.
    WriteBytes(image, layout.dwFirstDirectories, extents);
    if (joliet) WriteBytes(image, layout.dwDirectories, extents);

    // Path tables: L and M, and with Joliet the same once more.
    std::vector<PATHTABFRM> pathRecords{MakeRootPathTableRecord(directories[0].extent)};
    for (size_t k = 1; k < directories.size(); ++k)
        pathRecords.push_back(
            MakePathTableRecord(directories[k].identifier, directories[k].extent, directories[k].parent));
    const std::vector<BYTE> lTable = EncodePathTable(pathRecords, false);
    const std::vector<BYTE> mTable = EncodePathTable(pathRecords, true);
    assert(lTable.size() == pathTableSize && "path table size");
    // A set is one L and one M table, hence the step of two tables. With tables of one block the
    // second set starts 2 blocks after the first, where the Joliet descriptor must point.
    for (DWORD copy = 0; copy <= j; ++copy) {
        WriteBytes(image, layout.dwLPathTable + 2 * copy * layout.dwPathTableBlocks, lTable);
        WriteBytes(image, layout.dwMPathTable + 2 * copy * layout.dwPathTableBlocks, mTable);
    }

    // System area, descriptors, terminator.
    for (DWORD block = 0; block < kSystemAreaBlocks; ++block) std::ranges::fill(Block(image, plan.dwStart + block), 0);
    // Must follow the zeroing above, as it lies in the first block of the system area.
    EncodeIdentification(Block(image, plan.dwStart), CdfsIdentification{0, 0, plan.lPreviousAddress, plan.dwCount});
    VolumeFields fields{plan.label,
                        layout.dwVolumeSpaceSize,
                        pathTableSize,
                        layout.dwLPathTable,
                        layout.dwMPathTable,
                        MakeSelfRecord(directories[0].extent, directories[0].blocks * kCdfsBlockLength, plan.directoryDate),
                        plan.volumeDate};
    EncodeVolumeDescriptor(Block(image, layout.dwPrimaryDescriptor), fields, false);
    // Only the path table addresses change. The root record stays the same, so both descriptors
    // lead to the same directory extents.
    if (joliet) {
        fields.dwLPathTable = layout.dwJolietLPathTable;
        fields.dwMPathTable = layout.dwJolietMPathTable;
        EncodeVolumeDescriptor(Block(image, layout.dwJolietDescriptor), fields, true);
    }
    EncodeTerminator(Block(image, layout.dwTerminator));

    // File data, each file's last block zero-filled; the reserve area.
    for (size_t i = 0; i < plan.files.size(); ++i) {
        const TrackFile& file = plan.files[i];
        if (file.dwExistingAddress != 0) continue;
        const DWORD address = result.fileAddresses[i];
        // Zeroing comes before the copy so that the tail is clean: 3000 bytes take 2 blocks and
        // leave 1096 zero bytes. An empty file gets one block of zeros.
        for (DWORD block = 0; block < FileBlocks(file.bytes.size()); ++block) std::ranges::fill(Block(image, address + block), 0);
        WriteBytes(image, address,
                   std::span<const BYTE>(reinterpret_cast<const BYTE*>(file.bytes.data()), file.bytes.size()));
    }
    for (DWORD block = 0; block < kReserveAreaBlocks; ++block) std::ranges::fill(Block(image, layout.dwReserveArea + block), 0);
    return result;
}

}  // namespace kelm::disc::testing
