// The images that record a built file system: work files cleaned up and laid into blocks,
// extents placed, and the system area, descriptors, path tables, directories and reserve
// area written block by block.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "lib/disc/CCDFileSys.h"
#include "lib/disc/CdfsLayout.h"
#include "lib/disc/CdfsWorkFile.h"
#include "platform/ByteCodec.h"
#include "platform/WinFile.h"

namespace {

using kelm::disc::ReadAt;
using kelm::disc::WriteAt;

using kelm::disc::kCdfsBlockLength;

/// Offsets in a laid-out directory work file: "." first, ".." after it.
constexpr DWORD kSelfOffset = 0;
// The "." record takes 34 bytes: 33 bytes up to its identifier plus a one-byte identifier. ".."
// therefore begins at 34, provided these two stay the first live records of the work file.
constexpr DWORD kParentOffset = 34;
/// Offsets of the extent and data length fields in a directory record.
constexpr DWORD kExtentField = 2;
// Both fields are both-endian and eight bytes wide, so the extent fills bytes 2 to 9 and the
// length starts right after it.
constexpr DWORD kLengthField = 10;
// A zero in this byte marks a deleted record; its length byte stays valid, so a walk can still
// step over it.
constexpr DWORD kIdLengthOffset = 32;



/// A both-endian 32-bit field written at `offset`.
bool WriteBothEndian(HANDLE file, DWORD offset, DWORD value)
{
    // Little-endian half first: 0x12345678 is stored as 78 56 34 12 12 34 56 78.
    BYTE bytes[8];
    kelm::platform::ByteWriter out(bytes);
    out.Le32(value);
    out.Be32(value);
    return WriteAt(file, offset, bytes, sizeof bytes);
}

// Rounds up: 0 bytes give 0 blocks, 1 byte gives 1, and one byte more than a block gives 2.
DWORD BlocksOf(DWORD bytes) { return (bytes + kCdfsBlockLength - 1) / kCdfsBlockLength; }

/// A directory's blocks in an image: its live records' bytes (with the trailing zero byte).
DWORD DirectoryBlocks(const CDirectoryList& directory)
{
    // The clamp keeps the unsigned subtraction from wrapping when more bytes are marked deleted
    // than the size holds. The trailing zero byte counts, so records that fill a block exactly
    // take one more block.
    return std::max<DWORD>(1, BlocksOf(directory.m_dwSize - std::min(directory.m_dwSize, directory.m_dwDeleted)));
}

/// The M form of an L path table: each record's extent and parent number big-endian.
std::vector<BYTE> ToBigEndianTable(std::vector<BYTE> table)
{
    // The table is taken by value, so the caller's L form stays intact for writing. The walk ends
    // at a zero identifier length or at a record that would run past the end; whatever follows is
    // left as it was.
    for (size_t at = 0; at < table.size() && table[at] != 0;) {
        const size_t length = kelm::disc::PathTableRecordLength(table[at]);
        if (at + length > table.size()) break;
        kelm::platform::StoreBe32(&table[at + 2], kelm::platform::LoadLe32(&table[at + 2]));
        kelm::platform::StoreBe16(&table[at + 6], kelm::platform::LoadLe16(&table[at + 6]));
        at += length;
    }
    return table;
}

}  // namespace

// Rewrites a directory's work file without its deleted records: the whole file is read, the live
// records are gathered in memory, written to a copy, and the copy replaces the file. With layout
// the records go where DirectoryExtentLayout places them, otherwise they are packed end to end.
// Record offsets change, so offsets taken earlier are no longer valid.
bool CCDFileSys::CleanUpDirectory(CDFSFRM* fs, CDirectoryList* directory, bool layout)
{
    if (WritableDirectory(fs, directory->m_dwNumber) == nullptr) return false;
    std::vector<BYTE> bytes(directory->m_dwSize);
    if (!bytes.empty() && !ReadAt(directory->m_hFile, 0, bytes.data(), DWORD(bytes.size()))) return false;
    // The live records, in order; a zero length byte is padding up to the next block.
    const size_t end = bytes.empty() ? 0 : bytes.size() - 1;
    std::vector<BYTE> out;
    kelm::disc::DirectoryExtentLayout blocks;
    // The last byte is left out of the walk because it is the trailing zero that a work file
    // carries, not a record.
    for (size_t at = 0; at < end;) {
        const BYTE length = bytes[at];
        if (length == 0) {
            // Moves on by at least one byte even from the start of a block, so the loop cannot
            // stall. With 2048-byte blocks, a zero at 2000 leads to 2048 and a zero at 2048 leads
            // to 4096.
            at = (at / kCdfsBlockLength + 1) * kCdfsBlockLength;
            continue;
        }
        // A record of 32 bytes or fewer has no identifier length byte, so this test must come
        // before that byte is read.
        if (length <= kIdLengthOffset || at + length > end) return false;  // damaged
        if (bytes[at + kIdLengthOffset] != 0) {
            // A place beyond the bytes gathered so far leaves a gap, which resize fills with
            // zeros; a later walk reads such a zero as padding.
            const size_t place = layout ? blocks.Place(length) : out.size();
            if (out.size() < place + length) out.resize(place + length, 0);
            std::copy_n(bytes.begin() + at, length, out.begin() + place);
        }
        at += length;
    }
    // Restores the trailing zero byte, so even a directory without live records has a size of 1.
    out.push_back(0);
    const DWORD newSize = DWORD(out.size());
    // The old file's bytes are still counted here because both files exist until the replacement.
    // The sum is 64-bit so that it cannot wrap below the limit.
    if (uint64_t{m_dwWorkBytes} + newSize > m_dwWorkLimit) return false;
    // The new records go to the "_" copy, which then takes the work file's place.
    const std::string copy = directory->m_strFileName + "_";
    // The copy is complete before the original is touched, so a failed write leaves the directory
    // as it was.
    HANDLE handle = kelm::disc::CreateWorkFile(copy);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool written = WriteAt(handle, 0, out.data(), newSize);
    CloseHandle(handle);
    if (!written) {
        DeleteFileA(copy.c_str());
        return false;
    }
    // The handle is closed first because Windows does not normally replace a file that is open.
    // m_pOpenDirectory must not go on naming a directory whose handle is gone.
    CloseHandle(directory->m_hFile);
    directory->m_hFile = nullptr;
    if (m_pOpenDirectory == directory) m_pOpenDirectory = nullptr;
    // When the replacement fails, the old file is still in place and is opened again with its old
    // size and offsets.
    if (!MoveFileExA(copy.c_str(), directory->m_strFileName.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileA(copy.c_str());
        ReOpenCDFSFile(fs, directory->m_dwNumber);
        return false;
    }
    m_dwWorkBytes = m_dwWorkBytes - std::min(m_dwWorkBytes, directory->m_dwSize) + newSize;
    directory->m_dwSize = newSize;
    directory->m_dwDeleted = 0;
    if (ReOpenCDFSFile(fs, directory->m_dwNumber) == 0) return false;
    // The old nodes and overflow offset refer to positions before the move, so the table is filled
    // again from the new file and m_dwOverflow is set anew.
    return HashCreateDataFromCDFSFile(directory->m_hFile, directory->m_strPath.c_str(), &directory->m_dwOverflow,
                                      fs->byJoliet) != 0;
}

// Works in two passes: first each directory still without a work file gets one copied from its
// extent, then each work file is cleaned up. Returns 1, or 0 at the first failure, when earlier
// directories may already have been rewritten.
int CCDFileSys::CleanUpDirectoryRecord(CDFSFRM* fs, int layout)
{
    if (fs == nullptr || !fs->pPathTable) return 0;
    CHrdList& list = fs->pPathTable->m_DirectoryList;
    // Every directory gets a work file.
    for (UINT i = 1; i <= list.GetCount(); ++i) {
        auto* directory = static_cast<CDirectoryList*>(list.GetAt(i));
        if (!directory->m_strFileName.empty()) continue;
        char file[40];
        // Parent 1 and number 12 give "0001_12.cdfs". Two ten-digit numbers still fit in the 40
        // bytes.
        std::snprintf(file, sizeof file, "%04u_%u.cdfs", unsigned(directory->m_dwParent), unsigned(directory->m_dwNumber));
        const std::string workFile = m_strWorkFolder + file;
        // Zero means success here, unlike in the neighbouring methods.
        if (CopyToWorkFile(workFile, directory->m_dwExtent, directory->m_dwSize, &directory->m_hFile) != 0) return 0;
        directory->m_strFileName = workFile;
        // Counts the trailing zero byte, which the extent on the disc does not have but
        // CleanUpDirectory expects in a work file's size.
        directory->m_dwSize += 1;
        MakeCurrentWorkFile(directory);
    }
    // Empties both tables before offsets move. Each fill for a directory below the root then takes
    // table 1 over, so after the loop it holds the names of the last one only.
    HashAllInit();
    for (UINT i = 1; i <= list.GetCount(); ++i)
        if (!CleanUpDirectory(fs, static_cast<CDirectoryList*>(list.GetAt(i)), layout != 0)) return 0;
    return 1;
}

// Counts blocks for four path tables and two copies of each directory, whether or not the file
// system is Joliet. Without a file system the answer is 6, the same as for a lone root with
// one-block tables: 4 + 2.
DWORD CCDFileSys::GetCDFSLBCnt(CDFSFRM* fs)
{
    if (fs == nullptr || !fs->pPathTable) return 6;
    const CPathTable& table = *fs->pPathTable;
    // A copied table's size includes a trailing zero byte, which takes no part in the count.
    const DWORD tableBytes = table.m_dwCopied != 0 && table.m_dwSize > 0 ? table.m_dwSize - 1 : table.m_dwSize;
    DWORD blocks = 4 * BlocksOf(tableBytes);
    CHrdList& list = fs->pPathTable->m_DirectoryList;
    for (UINT i = 1; i <= list.GetCount(); ++i) {
        const auto* directory = static_cast<CDirectoryList*>(list.GetAt(i));
        const DWORD bytes = directory->m_dwSize - std::min(directory->m_dwSize, directory->m_dwDeleted);
        // The root gets 256 spare bytes. With 2048-byte blocks, a root of 2000 bytes counts as
        // 2256, so 2 blocks per copy and 4 in all.
        blocks += 2 * BlocksOf(bytes + (i == 1 ? 256 : 0));
    }
    return blocks;
}

// The buffer must hold kIdentificationFileBytes, although the value returned is the length of the
// fields alone. The count is stored one higher than given, whereas CreateCDFS stores it unchanged.
int CCDFileSys::CreateTmpCDFSId(BYTE* buffer, LONG previousAddress, DWORD count)
{
    if (buffer == nullptr) return 0;
    kelm::disc::EncodeIdentification(std::span<BYTE>(buffer, kelm::disc::kIdentificationFileBytes),
                                     {m_dwJolietPathTableSize, m_dwJolietPathTable, previousAddress, count + 1});
    return static_cast<int>(kelm::disc::kIdentificationFieldBytes);
}

// Three forms: without a label only tables and directories are written; with a label and tao the
// parts go to the writer's two streams; with a label alone a whole session is written in one run.
// Returns 0 or a negative stage: -10 to -12 for preparation, -6 to -9 for placing extents, -2 to
// -5 for writing blocks.
int CCDFileSys::CreateCDFS(CDFSFRM* fs, CDWRITEFRM* file, DWORD start, const char* label, TAOWRITEINFO* tao,
                           LONG previousAddress, DWORD count, HANDLE mirror)
{
    using namespace kelm::disc;
    if (fs == nullptr || !fs->pPathTable || CreatePathTableFile(fs) == 0) return -10;
    CPathTable& table = *fs->pPathTable;
    if (SortAllDirectory(fs) == 0) return -11;
    // Must come before any block is counted, since it settles each directory's final size and the
    // offsets patched below.
    if (CleanUpDirectoryRecord(fs, 1) == 0) return -12;
    CHrdList& list = table.m_DirectoryList;
    const bool joliet = fs->byJoliet != 0;
    const DWORD tableBytes = table.m_dwSize - 1;  // the records, without the trailing zero byte

    // Where everything goes.
    CdfsImageSizes sizes{tableBytes, 0, 0, joliet};
    for (UINT i = 1; i <= list.GetCount(); ++i) sizes.dwDirectoryBlocks += DirectoryBlocks(*static_cast<CDirectoryList*>(list.GetAt(i)));
    CdfsImageLayout layout{};
    if (label == nullptr) {
        layout = TemporaryImageLayout(start, sizes);
    } else if (tao != nullptr) {
        // The files lie between the terminator and the tables; the writer says where they end.
        const DWORD firstFileBlock = start + kSystemAreaBlocks + 2 + (joliet ? 1 : 0);
        // With a first file block of 19 and last file data at 118 the files take 100 blocks. The
        // comparison gives 0 when there are no files, where the subtraction would wrap.
        sizes.dwFileBlocks = tao->dwLastFileData + 1 > firstFileBlock ? tao->dwLastFileData + 1 - firstFileBlock : 0;
        layout = TrackAtOnceImageLayout(start, tao->dwLastFileData, sizes);
    } else {
        sizes.dwFileBlocks = fs->dwTotalBlocks;
        layout = SessionImageLayout(start, sizes);
    }
    const DWORD ptb = layout.dwPathTableBlocks;
    table.m_dwBlocks = ptb;
    if (joliet) SetJolietPathTable(tableBytes, layout.dwJolietLPathTable);

    // Extents: every record leads to the copy at layout.dwDirectories.
    std::vector<BYTE> paths(tableBytes);
    if (!paths.empty() && !ReadAt(table.m_hFile, 0, paths.data(), tableBytes)) return -6;
    DWORD running = layout.dwDirectories;
    // Steps through the path table in time with the directory list, so record i must belong to
    // directory i in both.
    size_t at = 0;
    for (UINT i = 1; i <= list.GetCount(); ++i) {
        auto* directory = static_cast<CDirectoryList*>(list.GetAt(i));
        if (WritableDirectory(fs, directory->m_dwNumber) == nullptr) return -9;
        directory->m_dwBlocks = DirectoryBlocks(*directory);
        directory->m_dwExtent = running;
        // Directories of 1, 3 and 1 blocks starting at 200 get extents 200, 201 and 204. The write
        // loop below must keep this order.
        running += directory->m_dwBlocks;
        if (at + 8 > paths.size()) return -6;  // the table lacks this directory's record
        kelm::platform::StoreLe32(&paths[at + 2], directory->m_dwExtent);
        at += PathTableRecordLength(paths[at]);
    }
    if (!paths.empty() && !WriteAt(table.m_hFile, 0, paths.data(), tableBytes)) return -6;
    // A second pass, because a directory's records also need its parent's extent and block count.
    // Each extent is stored in the directory's own ".", in the ".." of its children and in its
    // entry in the parent, and all must agree with the path table.
    for (UINT i = 1; i <= list.GetCount(); ++i) {
        auto* directory = static_cast<CDirectoryList*>(list.GetAt(i));
        const auto* parent = i == 1 ? directory : GetDirectoryData(fs, directory->m_dwParent);
        if (parent == nullptr) return -8;
        // The recorded length is whole blocks, not m_dwSize.
        const DWORD length = directory->m_dwBlocks * kCdfsBlockLength;
        const DWORD parentLength = parent->m_dwBlocks * kCdfsBlockLength;
        if (WritableDirectory(fs, directory->m_dwNumber) == nullptr) return -8;
        if (!WriteBothEndian(directory->m_hFile, kSelfOffset + kExtentField, directory->m_dwExtent) ||
            !WriteBothEndian(directory->m_hFile, kParentOffset + kExtentField, parent->m_dwExtent))
            return -8;
        if (!WriteBothEndian(directory->m_hFile, kSelfOffset + kLengthField, length) ||
            !WriteBothEndian(directory->m_hFile, kParentOffset + kLengthField, parentLength))
            return -7;
        // The root is its own parent and has no entry elsewhere to patch.
        if (i == 1) continue;
        auto* writableParent = WritableDirectory(fs, parent->m_dwNumber);
        const LONG entry = writableParent == nullptr ? -1 : FindEntry(fs, writableParent, directory->m_strName);
        if (entry < 0 || !WriteBothEndian(writableParent->m_hFile, DWORD(entry) + kExtentField, directory->m_dwExtent))
            return -8;
        if (!WriteBothEndian(writableParent->m_hFile, DWORD(entry) + kLengthField, length)) return -7;
    }

    // The blocks, to the writer's streams or to the file and its mirror.
    std::array<BYTE, kCdfsBlockLength> block{};
    HANDLE stream = nullptr;
    // A stream, when set, replaces both the file and the mirror. Otherwise a block goes to the
    // file and then to a valid mirror; a null file is simply passed over. A short write to a
    // stream or mirror counts as failure.
    const auto put = [&](const BYTE* data) {
        DWORD written = 0;
        if (stream != nullptr) return WriteFile(stream, data, kCdfsBlockLength, &written, nullptr) && written == kCdfsBlockLength;
        if (file != nullptr && WriteCDFile(file, data, kCdfsBlockLength, &written) == 0) return false;
        return mirror == nullptr || mirror == INVALID_HANDLE_VALUE ||
               (WriteFile(mirror, data, kCdfsBlockLength, &written, nullptr) && written == kCdfsBlockLength);
    };
    const auto zeros = [&](DWORD blocks) {
        block.fill(0);
        for (DWORD i = 0; i < blocks; ++i)
            if (!put(block.data())) return false;
        return true;
    };
    if (label != nullptr) {
        if (tao != nullptr) stream = tao->hVolumeDescriptorFile;
        // The identification takes the first block of the system area, so one block fewer of zeros
        // follows.
        EncodeIdentification(block, {0, 0, previousAddress, count});
        if (!put(block.data()) || !zeros(kSystemAreaBlocks - 1)) return -2;
        auto* root = static_cast<CDirectoryList*>(list.GetAt(1));
        BYTE self[34] = {};
        DIRRECFRM rootRecord{};
        // Read only now because the root's "." must already bear its final extent and length; the
        // descriptors carry a copy of it.
        if (root == nullptr || WritableDirectory(fs, root->m_dwNumber) == nullptr ||
            !ReadAt(root->m_hFile, kSelfOffset, self, sizeof self) || !LoadDirectoryRecord(self, &rootRecord))
            return -3;
        const std::string name(label);
        VolumeFields fields{name, layout.dwVolumeSpaceSize, tableBytes, layout.dwLPathTable, layout.dwMPathTable,
                            rootRecord, CurrentDateTimeL()};
        block.fill(0);
        EncodeVolumeDescriptor(block, fields, false);
        if (!put(block.data())) return -3;
        if (joliet) {
            // Only the path table addresses change; the root record stays, so both descriptors
            // lead to the same directory extents.
            fields.dwLPathTable = layout.dwJolietLPathTable;
            fields.dwMPathTable = layout.dwJolietMPathTable;
            block.fill(0);
            EncodeVolumeDescriptor(block, fields, true);
            if (!put(block.data())) return -3;
        }
        block.fill(0);
        EncodeTerminator(block);
        if (!put(block.data())) return -3;
    }
    // From here on a track-at-once image goes to the directory stream, reserve area included.
    // Without tao, stream stays null and output continues to the file and mirror.
    if (tao != nullptr) stream = tao->hDirectoryFile;
    const std::vector<BYTE> bigEndian = ToBigEndianTable(paths);
    const auto putTable = [&](const std::vector<BYTE>& bytes) {
        for (DWORD b = 0; b < ptb; ++b) {
            block.fill(0);
            const size_t from = size_t{b} * kCdfsBlockLength;
            // The last block is part table, part zeros: with 2048-byte blocks, 3000 bytes give
            // 2048 and then 952. It needs a ptb that fits the table, or the subtraction would
            // wrap.
            std::copy_n(bytes.begin() + from, std::min<size_t>(kCdfsBlockLength, bytes.size() - from), block.begin());
            if (!put(block.data())) return false;
        }
        return true;
    };
    // The order is L, M, and for Joliet L, M again; the table addresses in the descriptors depend
    // on it.
    for (int copy = 0; copy < (joliet ? 2 : 1); ++copy)
        if (!putTable(paths) || !putTable(bigEndian)) return -4;
    for (int copy = 0; copy < (joliet ? 2 : 1); ++copy) {
        for (UINT i = 1; i <= list.GetCount(); ++i) {
            auto* directory = static_cast<CDirectoryList*>(list.GetAt(i));
            if (WritableDirectory(fs, directory->m_dwNumber) == nullptr) return -5;
            for (DWORD b = 0; b < directory->m_dwBlocks; ++b) {
                block.fill(0);
                const DWORD from = b * kCdfsBlockLength;
                // A size of 2049 with 2048-byte blocks gives pieces of 2048 and 1; the rest of the
                // block stays zero.
                const DWORD piece = std::min(kCdfsBlockLength, directory->m_dwSize - std::min(directory->m_dwSize, from));
                if (piece > 0 && !ReadAt(directory->m_hFile, from, block.data(), piece)) return -5;
                if (!put(block.data())) return -5;
            }
        }
    }
    if (label != nullptr && !zeros(kReserveAreaBlocks)) return -2;
    return 0;
}
