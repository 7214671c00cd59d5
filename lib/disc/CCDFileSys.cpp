/*
 * Gives access to the ISO 9660 or Joliet file system on a disc through the ripper's block reads.
 * Opening finds the volume descriptors, checks the path table and opens the root; further
 * directories are then opened by path and kept in a list owned by the path table. In mode 1 the
 * table and directories are copied to work files within a byte limit; otherwise they are read from
 * the disc. Table and directory walks share a FINDDATA cursor and a one-block cache that hides
 * which source is used. A first-record call starts a walk, next-record calls continue it, and
 * CloseDirectoryData ends it, before CloseCDFS frees the rest.
 */
#include "lib/disc/CCDFileSys.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "lib/disc/CdfsWorkFile.h"
#include "platform/ByteCodec.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"

namespace {

// Sizes both the work-file copy buffer and the piece held by DiscExtentSource; with 2,048-byte
// blocks that is 40,960 bytes.
constexpr DWORD kCopyBlocks = 20;
// Counted from the start of the session, so a session starting at block 0 has its first descriptor
// at block 16.
constexpr DWORD kDescriptorBlock = 16;
constexpr char kPathFileName[] = "PathFile.cdfs";

// Goes by the name, not the handle: a directory's handle is closed while another's work file is
// current, yet its work file still exists.
bool HasWorkFile(const CDirectoryList& directory) { return !directory.m_strFileName.empty(); }

/// Reads `blocks` blocks of the file system's `blockLength` into `buffer`: 0 without
/// reading while the drive is set for blocks of another length (an audio track's 2,352
/// bytes, after a track was read), which would overrun a buffer sized for the file system.
int ReadFileSystemBlocks(CCDRipper& drive, DWORD blockLength, void* buffer, DWORD lba, WORD blocks)
{
    if (drive.GetNowReadBlockLen() != static_cast<int>(blockLength)) return 0;
    return drive.ReadLogicalBlock(buffer, lba, blocks);
}

/// A directory's extent on the disc as the name hash reads it: a read-only file system (or
/// a directory kept on the disc for the work-file limit) hashes and confirms names there.
/// It holds one piece of the extent: 20 blocks from a multiple of 20, so a walk forwards
/// (the fill, a scan) or backwards (a hash chain lists later records first) reads each
/// piece once, and confirming a hit costs one read.
class DiscExtentSource : public CdfsRecordSource {
public:
    DiscExtentSource(CCDRipper& drive, const CDirectoryList& directory, DWORD blockLength)
        : m_drive(drive), m_dwExtent(directory.m_dwExtent), m_dwSize(directory.m_dwSize), m_dwBlock(blockLength)
    {
    }
    bool Size(DWORD* size) override
    {
        *size = m_dwSize;
        // Read divides by the block length, so a length of 0 is reported here as a failure.
        return m_dwBlock != 0;
    }
    bool Read(DWORD offset, void* dest, DWORD length) override
    {
        // The sum is made in 64 bits so that an offset near 4 GiB cannot wrap round and pass the
        // check.
        if (uint64_t{offset} + length > m_dwSize) return false;
        BYTE* out = static_cast<BYTE*>(dest);
        while (length > 0) {
            const DWORD block = offset / m_dwBlock;
            // While m_dwHeld is 0, at the start or after a failed load, the second test holds for
            // every block, so nothing is copied from an unfilled buffer.
            if ((block < m_dwFirst || block - m_dwFirst >= m_dwHeld) && !Load(block)) return false;
            // With 2,048-byte blocks, 34 bytes at offset 40,950 take 10 bytes from the end of the
            // piece at block 0; the next turn loads the piece at block 20 and takes the other 24.
            const DWORD within = offset - m_dwFirst * m_dwBlock;
            const DWORD piece = std::min(length, m_dwHeld * m_dwBlock - within);
            std::memcpy(out, m_buffer.data() + within, piece);
            out += piece;
            offset += piece;
            length -= piece;
        }
        return true;
    }

private:
    bool Load(DWORD block)
    {
        // Rounds up, so 4,097 bytes count as 3 blocks of 2,048. In an extent of 50 blocks, block
        // 47 gives a first block of 40 and a count cut from 20 to the 10 that remain.
        const DWORD blocks = DWORD((uint64_t{m_dwSize} + m_dwBlock - 1) / m_dwBlock);
        const DWORD first = block / kCopyBlocks * kCopyBlocks;
        // A piece that cannot be read whole (a size that runs past the disc) is tried one
        // block at a time.
        return ReadBlocks(first, std::min(kCopyBlocks, blocks - first)) || ReadBlocks(block, 1);
    }
    bool ReadBlocks(DWORD first, DWORD count)
    {
        // Cleared before the buffer is touched, so a failed read leaves no old range that would
        // claim the overwritten bytes.
        m_dwHeld = 0;
        const uint64_t lba = uint64_t{m_dwExtent} + first;
        m_buffer.resize(size_t{count} * m_dwBlock);
        // An extent whose blocks would pass the 32-bit address range is refused, as the cast below
        // would otherwise wrap to a low block.
        if (lba + count > 0xFFFFFFFFu ||
            ReadFileSystemBlocks(m_drive, m_dwBlock, m_buffer.data(), DWORD(lba), WORD(count)) == 0)
            return false;
        m_dwFirst = first;
        m_dwHeld = count;
        return true;
    }

    CCDRipper& m_drive;
    // The extent is a block address, while the size and the block length are in bytes.
    DWORD m_dwExtent, m_dwSize, m_dwBlock;
    std::vector<BYTE> m_buffer;
    DWORD m_dwFirst = 0;  ///< first block held, counted from the extent's start
    DWORD m_dwHeld = 0;   ///< blocks held
};

// Closes before deleting, because Windows does not remove a file while a handle to it remains
// open. The handle is nulled so it cannot be closed twice, and an empty path, as for data read
// from the disc, deletes nothing.
void CloseAndDelete(HANDLE& file, const std::string& path)
{
    if (file != nullptr && file != INVALID_HANDLE_VALUE) CloseHandle(file);
    file = nullptr;
    if (!path.empty()) DeleteFileA(path.c_str());
}

}  // namespace

CPathTable::~CPathTable()
{
    m_DirectoryList.RemoveAll(1);
    CloseAndDelete(m_hFile, m_strFileName);
}

// A null or empty work folder becomes "/". The body adds a missing separator because file names
// are later appended directly to the folder.
CCDFileSys::CCDFileSys(const char* workFolder, DWORD workLimit, IReadData* sink)
    : CCDRipper(sink), m_strWorkFolder(workFolder != nullptr && *workFolder ? workFolder : "/"), m_dwWorkLimit(workLimit)
{
    if (!kelm::platform::EndsWithPathSeparator(m_strWorkFolder)) m_strWorkFolder += '/';
}

CCDFileSys::~CCDFileSys() = default;

// Returns the open file system, or null with a code in `result`: 254 for no memory, 253 or 252
// when no session start is found, 251 for unusable descriptors or path table, 250 when the root
// cannot be opened. `result` may be null. The name is not used, and any mode but 1 counts as 0.
CDFSFRM* CCDFileSys::OpenCDFS(const char* /*name*/, int mode, int* result)
{
    int code = 0;
    std::unique_ptr<CDFSFRM> fs(new (std::nothrow) CDFSFRM);
    if (!fs) code = 254;
    if (code == 0) {
        fs->dwMode = mode == 1 ? 1 : 0;
        fs->dwBlockLength = static_cast<DWORD>(std::max(GetNowReadBlockLen(), 0));
        // A path table record has 8 fixed bytes before its identifier, so a table of 8 bytes or
        // less cannot hold even the root. When a larger Joliet table is already known, the
        // descriptors are not read and fs->descriptor is not filled.
        if (m_dwJolietPathTableSize > 8) {
            fs->byJoliet = 1;
            code = OpenPathList(fs.get(), m_dwJolietPathTable, m_dwJolietPathTableSize);
        } else {
            DWORD start = m_dwRestoreStart;
            // 0xFFFFFFFF first means that no start was set, so the last session is looked up; the
            // same value coming back from the lookup is a failure and gives 253.
            if (start == 0xFFFFFFFF) start = GetLastSessionFirstLBA();
            if (start == 0xFFFFFFFE) code = 252;
            else if (start == 0xFFFFFFFF) code = 253;
            else if (fs->dwBlockLength < kelm::disc::kCdfsBlockLength || !AnalyzeVolumeDescriptors(start, fs.get()))
                code = 251;
            else code = OpenPathList(fs.get(), fs->descriptor.dwLPathTable, fs->descriptor.dwPathTableSize);
        }
        // Path lookups begin at directory 1, so the root has to be in the list before the file
        // system is handed out.
        if (code == 0 && OpenDirectory(fs.get(), "/", fs->dwMode) == 0) code = 250;
    }
    if (result != nullptr) *result = code;
    if (code != 0) {
        char line[40];
        std::snprintf(line, sizeof line, "OpenCDFS Error!! %d\r\n", code);
        kelm::platform::TraceFormat("%s", line);
        // Once a path table exists, CloseCDFS is needed to give back the work bytes it was
        // charged; before that, the unique_ptr frees everything.
        if (fs && fs->pPathTable) CloseCDFS(fs.release());
        return nullptr;
    }
    return fs.release();  // the caller's until CloseCDFS
}

// Keeps the first primary and the first Joliet descriptor that decode, and prefers Joliet. The
// block length must already be the drive's, since the buffer is sized by it. Returns false when
// neither is found or the chosen path table is too short for one record.
bool CCDFileSys::AnalyzeVolumeDescriptors(DWORD start, CDFSFRM* fs)
{
    std::vector<BYTE> block(fs->dwBlockLength);
    PVDSVDFRM primary = {}, joliet = {};
    bool havePrimary = false, haveJoliet = false;
    // The set ends at the terminator, at a block that is no descriptor, or at one that
    // cannot be read; a disc has far fewer descriptors than this.
    for (DWORD lba = start + kDescriptorBlock; lba < start + kDescriptorBlock + 64; ++lba) {
        if (ReadLogicalBlock(block.data(), lba, 1) == 0) break;
        const int type = kelm::disc::VolumeDescriptorType(block);
        if (type < 0 || type == kelm::disc::kDescriptorTerminator) break;
        if (type == kelm::disc::kDescriptorPrimary && !havePrimary)
            havePrimary = kelm::disc::DecodeVolumeDescriptor(block, &primary);
        if (type == kelm::disc::kDescriptorJoliet && !haveJoliet)
            haveJoliet = kelm::disc::DecodeVolumeDescriptor(block, &joliet);
    }
    if (!havePrimary && !haveJoliet) return false;
    fs->descriptor = haveJoliet ? joliet : primary;
    // Later decides how DecodeIdentifier reads the names in the path table and in the directories,
    // so it has to match the chosen descriptor.
    fs->byJoliet = haveJoliet ? 1 : 0;
    fs->dwStart = start;
    return fs->descriptor.dwPathTableSize > 8;
}

// Returns 0, 254 for no memory or 251 for a table that cannot be used. In mode 1 the table is
// copied to a work file first; if the copy would pass the limit, the walks read the disc instead,
// while any other copy failure refuses the open.
int CCDFileSys::OpenPathList(CDFSFRM* fs, DWORD address, DWORD size)
{
    try {
        fs->pPathTable = std::make_unique<CPathTable>();
    } catch (const std::bad_alloc&) {
        return 254;
    }
    CPathTable& table = *fs->pPathTable;
    table.m_dwAddress = address;
    table.m_dwSize = size;
    if (fs->dwMode == 1) {
        const std::string path = m_strWorkFolder + kPathFileName;
        const int copied = CopyToWorkFile(path, address, size, &table.m_hFile);
        if (copied == 0) {
            // Set only after a successful copy, since the destructor deletes whatever file is
            // named here; CopyToWorkFile removes its own file when it fails.
            table.m_strFileName = path;
            table.m_dwCopied = 1;
            // Counts the zero byte that CopyToWorkFile appends. GetFirstPathData takes it off
            // again for the walk, and CloseCDFS gives back the full figure.
            table.m_dwSize = size + 1;
        } else if (copied != -1) {
            return 251;  // over the limit, the table is read from the disc instead
        }
    }
    // The table must walk cleanly once, so a damaged one is refused at the open.
    PATHTABFRM record;
    FINDDATA* walk = GetFirstPathData(fs, &record);
    if (walk == nullptr) return 251;
    while (GetNextPathData(walk, &record) != 0) {
    }
    // The walk returns 0 both at the end of the table and at a bad record; byDamaged tells the two
    // apart and must be read before the walk is freed.
    const bool clean = walk->byDamaged == 0;
    CloseDirectoryData(walk);
    return clean ? 0 : 251;
}

// Copies `bytes` bytes from block `address` into a new file and appends one zero byte. Returns 0
// with the open handle in `file`, -1 when the limit would be passed (no file is created then), -2
// when the file cannot be created, -3 for a failed read and -4 for a failed write. A failed copy
// leaves no file and no charge against the limit.
int CCDFileSys::CopyToWorkFile(const std::string& path, DWORD address, DWORD bytes, HANDLE* file)
{
    // The appended byte counts too: with a limit of 1,000,000 and 990,000 in use, 10,000 bytes are
    // refused and 9,999 fit.
    if (uint64_t{m_dwWorkLimit} < uint64_t{m_dwWorkBytes} + bytes + 1) return -1;
    HANDLE handle = kelm::disc::CreateWorkFile(path);
    if (handle == INVALID_HANDLE_VALUE) return -2;
    const DWORD blockLength = static_cast<DWORD>(GetNowReadBlockLen());
    std::vector<BYTE> buffer(size_t{kCopyBlocks} * blockLength);
    int result = 0;
    for (DWORD done = 0, lba = address; done < bytes && result == 0; lba += kCopyBlocks) {
        // For 50,000 bytes in 2,048-byte blocks, the first turn copies 40,960 bytes from 20
        // blocks; the second reads 5 whole blocks but writes only the 9,040 bytes wanted.
        const DWORD want = std::min<DWORD>(bytes - done, kCopyBlocks * blockLength);
        const WORD blocks = static_cast<WORD>((want + blockLength - 1) / blockLength);
        DWORD written = 0;
        if (ReadLogicalBlock(buffer.data(), lba, blocks) == 0) result = -3;
        else if (!WriteFile(handle, buffer.data(), want, &written, nullptr) || written != want) result = -4;
        done += want;
    }
    const BYTE zero = 0;
    DWORD written = 0;
    if (result == 0 && (!WriteFile(handle, &zero, 1, &written, nullptr) || written != 1)) result = -4;
    if (result != 0) {
        CloseAndDelete(handle, path);
        return result;
    }
    *file = handle;
    // Charged only on success. DropDirectory, CloseCDFS or the failure path in OpenDirectory later
    // takes off the same amount through the stored size, which includes the extra byte.
    m_dwWorkBytes += bytes + 1;
    return 0;
}

// Takes the work bytes of the directories and the table off the running total before deleting
// them, because the sizes are stored in those objects. The subtractions are capped so the unsigned
// total cannot wrap below zero. Null is accepted.
void CCDFileSys::CloseCDFS(CDFSFRM* fs)
{
    if (fs == nullptr) return;
    if (fs->pPathTable) {
        CHrdList& list = fs->pPathTable->m_DirectoryList;
        // List positions count from 1, here and in the other loops over the directories.
        for (UINT i = 1; i <= list.GetCount(); ++i) {
            const auto* directory = static_cast<CDirectoryList*>(list.GetAt(i));
            if (HasWorkFile(*directory)) m_dwWorkBytes -= std::min(m_dwWorkBytes, directory->m_dwSize);
        }
        if (fs->pPathTable->m_dwCopied != 0) m_dwWorkBytes -= std::min(m_dwWorkBytes, fs->pPathTable->m_dwSize);
    }
    delete fs;  // the path table object deletes its work file
    // A restore start serves up to the next close; after that, OpenCDFS looks for the last session
    // unless a start is set again.
    m_dwRestoreStart = 0xFFFFFFFF;
    // The directory it pointed to was freed with the file system, and MakeCurrentWorkFile would
    // otherwise follow the pointer.
    m_pOpenDirectory = nullptr;
    m_lNextDirectory = -1;
}

// Also nulls the caller's pointer, so closing through it a second time does nothing.
void CCDFileSys::CloseCDFS(CDFSFRM** fs)
{
    if (fs == nullptr) return;
    CloseCDFS(*fs);
    *fs = nullptr;
}

// A directory's number is its position in the path table, so the count of records after a full
// walk is also the highest number. Returns -1 when the walk cannot start.
int CCDFileSys::GetMaxDirectoryNo(CDFSFRM* fs)
{
    PATHTABFRM record;
    FINDDATA* walk = GetFirstPathData(fs, &record);
    if (walk == nullptr) return -1;
    while (GetNextPathData(walk, &record) != 0) {
    }
    const int count = static_cast<int>(walk->dwRecords);
    CloseDirectoryData(walk);
    return count;
}

// Starts a walk and delivers the root record, which must name itself, number 1, as its parent. The
// caller ends the returned walk with CloseDirectoryData; on failure it is freed here and null is
// returned.
FINDDATA* CCDFileSys::GetFirstPathData(CDFSFRM* fs, PATHTABFRM* record)
{
    if (fs == nullptr || !fs->pPathTable || record == nullptr || fs->dwBlockLength == 0) return nullptr;
    const CPathTable& table = *fs->pPathTable;
    auto* walk = new (std::nothrow) FINDDATA;
    if (walk == nullptr) return nullptr;
    walk->dwBlockLength = fs->dwBlockLength;
    walk->dwAddress = table.m_dwAddress;
    walk->dwExtentSize = table.m_dwCopied != 0 ? table.m_dwSize - 1 : table.m_dwSize;
    // A null handle makes ReadWalk take the blocks from the disc.
    walk->cache.hFile = table.m_dwCopied != 0 ? table.m_hFile : nullptr;
    walk->byJoliet = fs->byJoliet;
    if (ReadPathRecord(walk, record) == 0 || record->wParent != 1) {
        CloseDirectoryData(walk);
        return nullptr;
    }
    return walk;
}

int CCDFileSys::GetNextPathData(FINDDATA* walk, PATHTABFRM* record)
{
    if (walk == nullptr || record == nullptr) return 0;
    if (ReadPathRecord(walk, record) == 0) return 0;
    // Parents come before their children (design note 1).
    if (record->wParent == 0 || record->wParent >= walk->dwRecords) {
        walk->byDamaged = 1;
        return 0;
    }
    return 1;
}

// Ends path table and directory walks alike; null is allowed.
void CCDFileSys::CloseDirectoryData(FINDDATA* walk) { delete walk; }

// Delivers the next record and moves the cursor past it. Returns 0 at the end of the table, and
// also for a record that cannot be read or runs past it, which sets byDamaged and stops later
// calls at once.
int CCDFileSys::ReadPathRecord(FINDDATA* walk, PATHTABFRM* record)
{
    const DWORD block = walk->dwBlockLength;
    if (walk->byDamaged != 0) return 0;
    for (;;) {
        if (walk->dwOffset >= walk->dwExtentSize) return 0;
        BYTE idLength = 0;
        if (!ReadWalk(walk, walk->dwOffset, &idLength, 1)) {
            walk->byDamaged = 1;
            return 0;
        }
        if (idLength != 0) break;
        // In 2,048-byte blocks, a zero length byte at offset 4,000 moves the cursor to 4,096.
        walk->dwOffset = (walk->dwOffset / block + 1) * block;  // padding to the next block
    }
    // The longest record, 8 fixed bytes, 255 of identifier and a pad byte, is 264 bytes and fills
    // this array exactly.
    BYTE bytes[8 + 256] = {};
    if (!ReadWalk(walk, walk->dwOffset, bytes, 1)) return 0;
    const size_t length = kelm::disc::PathTableRecordLength(bytes[0]);
    if (uint64_t{walk->dwOffset} + length > walk->dwExtentSize || !ReadWalk(walk, walk->dwOffset, bytes, DWORD(length))) {
        walk->byDamaged = 1;  // a record past the table, or unreadable
        return 0;
    }
    *record = {};
    record->byIdLength = bytes[0];
    record->byExtAttrLength = bytes[1];
    record->dwExtent = kelm::platform::LoadLe32(&bytes[2]);
    record->wParent = kelm::platform::LoadLe16(&bytes[6]);
    std::memcpy(record->byIdentifier, &bytes[8], bytes[0]);
    // An identifier of odd length is followed by a pad byte, which is kept here; after an even one
    // the next record begins at once, so 0 is stored.
    record->byAfter = bytes[0] % 2 == 1 ? bytes[8 + bytes[0]] : 0;
    // The first record is the root, which gets an empty name instead of its decoded identifier.
    const std::string name = walk->dwRecords == 0
                                 ? std::string()
                                 : kelm::disc::DecodeIdentifier({record->byIdentifier, record->byIdLength}, walk->byJoliet != 0);
    std::snprintf(walk->szName, sizeof walk->szName, "%s", name.c_str());
    walk->dwOffset += static_cast<DWORD>(length);
    // After this the count equals the number of the record just delivered, which is how callers
    // learn it.
    ++walk->dwRecords;
    return 1;
}

// Copies bytes at an offset of the walked extent through a cache of one block, crossing block
// borders as needed: 20 bytes at offset 2,040 take 8 from the first 2,048-byte block and 12 from
// the second. Returns false if a block cannot be read or the data ends early.
bool CCDFileSys::ReadWalk(FINDDATA* walk, DWORD offset, void* dest, DWORD length)
{
    CACHEDATA& cache = walk->cache;
    const DWORD block = walk->dwBlockLength;
    if (cache.buffer.size() != block) {
        cache.buffer.assign(block, 0);
        cache.dwBufferSize = block;
        cache.dwBlockOffset = 0xFFFFFFFF;
    }
    BYTE* out = static_cast<BYTE*>(dest);
    while (length > 0) {
        const DWORD blockOffset = offset / block * block;
        if (cache.dwBlockOffset != blockOffset) {
            // Marked empty before reading, so that a failed read cannot leave the old offset on a
            // partly overwritten buffer.
            cache.dwBlockOffset = 0xFFFFFFFF;
            cache.dwHeld = 0;
            // A directory's work file may have been closed for another's since the last block.
            if (walk->pDirectory != nullptr && HasWorkFile(*walk->pDirectory)) {
                if (ReOpenCDFSFile(walk->pFileSys, walk->pDirectory->m_dwNumber) == 0) return false;
                // Taken again after each reopening, because the handle may differ from the one
                // used for the last block.
                cache.hFile = walk->pDirectory->m_hFile;
            }
            if (cache.hFile != nullptr) {
                DWORD read = 0;
                // The handle is shared with other walks and with name lookups, so its position is
                // set before each read.
                if (SetFilePointer(cache.hFile, LONG(blockOffset), nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
                    !ReadFile(cache.hFile, cache.buffer.data(), block, &read, nullptr))
                    return false;
                // The last block of a work file is usually short: in a file of 5,001 bytes the
                // block at 4,096 holds 905.
                cache.dwHeld = read;
            } else {
                if (ReadFileSystemBlocks(*this, block, cache.buffer.data(), walk->dwAddress + blockOffset / block, 1) == 0)
                    return false;
                cache.dwHeld = block;
            }
            cache.dwBlockOffset = blockOffset;
        }
        const DWORD within = offset - blockOffset;
        // Stops a request past the end of a short block; a piece of 0 bytes would otherwise keep
        // the loop running without progress.
        if (within >= cache.dwHeld) return false;
        const DWORD piece = std::min(length, cache.dwHeld - within);
        std::memcpy(out, cache.buffer.data() + within, piece);
        out += piece;
        offset += piece;
        length -= piece;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Directories

namespace kelm::disc {

// Splits a path into names and drops empty ones, so "/A//B/" gives A and B. Null, "" and "/" give
// no parts, which stands for the root.
std::vector<std::string> CdfsPathParts(const char* path)
{
    std::vector<std::string> parts;
    if (path == nullptr) return parts;
    const std::string slashed = kelm::platform::WithForwardSlashes(path);
    for (std::string_view part : kelm::platform::SplitAtSeparators(slashed))
        if (!part.empty()) parts.emplace_back(part);
    return parts;
}

// Joins the parts without a leading slash: A and B give "A/B", and the root gives "".
// OpenDirectory builds the path it passes to the name hash in the same form.
std::string CdfsPathKey(const std::vector<std::string>& parts)
{
    std::string key;
    for (const std::string& part : parts) key += (key.empty() ? "" : "/") + part;
    return key;
}

}  // namespace kelm::disc

using kelm::disc::CdfsPathParts;

// Deletes the work file but does not touch m_pOpenDirectory, so whoever frees a directory must
// clear that pointer if it refers to it.
CDirectoryList::~CDirectoryList() { CloseAndDelete(m_hFile, m_strFileName); }

// Searches by number, not by position, since directories are listed in the order they were opened
// until SortAllDirectory runs. The list keeps ownership of the result.
CDirectoryList* CCDFileSys::GetDirectoryData(CDFSFRM* fs, DWORD number)
{
    if (fs == nullptr || !fs->pPathTable) return nullptr;
    CHrdList& list = fs->pPathTable->m_DirectoryList;
    for (UINT i = 1; i <= list.GetCount(); ++i) {
        auto* directory = static_cast<CDirectoryList*>(list.GetAt(i));
        if (directory->m_dwNumber == number) return directory;
    }
    return nullptr;
}

CDirectoryList* CCDFileSys::FindOpenDirectory(CDFSFRM* fs, const std::string& name, DWORD parent)
{
    CHrdList& list = fs->pPathTable->m_DirectoryList;
    for (UINT i = 1; i <= list.GetCount(); ++i) {
        auto* directory = static_cast<CDirectoryList*>(list.GetAt(i));
        // The root is stored with itself as parent, so it is left out here to keep it from
        // counting as its own child.
        if (directory->m_dwNumber != 1 && directory->m_dwParent == parent &&
            kelm::platform::EqualsNoCase(directory->m_strName, name))
            return directory;
    }
    return nullptr;
}

// Resolves a path through the directories already open, without reading the disc. Callers must
// look at `error`: with nothing open it is -1 although 1 is returned, and for a part that is not
// open it is -2 with a return of 0.
int CCDFileSys::GetDirectoryNo(CDFSFRM* fs, const char* path, int* error)
{
    int ignored = 0;
    if (error == nullptr) error = &ignored;
    *error = 0;
    if (fs == nullptr || !fs->pPathTable || fs->pPathTable->m_DirectoryList.GetCount() == 0) {
        *error = -1;
        return 1;
    }
    DWORD number = 1;
    for (const std::string& part : CdfsPathParts(path)) {
        const CDirectoryList* directory = FindOpenDirectory(fs, part, number);
        if (directory == nullptr) {
            *error = -2;
            return 0;
        }
        number = directory->m_dwNumber;
    }
    if (number == 1 && GetDirectoryData(fs, 1) == nullptr) {
        *error = -2;
        return 0;
    }
    return static_cast<int>(number);
}

// Looks a directory up in the path table and returns its number, or 0 when it is not found;
// `extent` is set only on a match. A parent of 0 asks for the root, whatever the name.
DWORD CCDFileSys::FindPathRecord(CDFSFRM* fs, const std::string& name, DWORD parent, DWORD* extent)
{
    PATHTABFRM record;
    FINDDATA* walk = GetFirstPathData(fs, &record);
    if (walk == nullptr) return 0;
    DWORD found = 0;
    do {
        const bool root = walk->dwRecords == 1;
        // The root's record names 1 as its parent, so it is tested apart; otherwise it would be
        // compared as a child of itself.
        if (root ? parent == 0 : record.wParent == parent && kelm::platform::EqualsNoCase(walk->szName, name)) {
            found = walk->dwRecords;
            *extent = record.dwExtent;
        }
    } while (found == 0 && GetNextPathData(walk, &record) != 0);
    CloseDirectoryData(walk);
    return found;
}

// Opens the root and then each part of the path in turn, reusing what is open: "A/B" goes through
// "", "A" and "A/B". Returns 1 when the whole path is open. On failure it returns 0, and levels
// added before that stay in the list.
int CCDFileSys::OpenDirectory(CDFSFRM* fs, const char* path, int mode)
{
    if (fs == nullptr || !fs->pPathTable) return 0;
    const bool writable = fs->dwMode == 1 && mode == 1;
    DWORD parent = 0;
    std::string below;
    const std::vector<std::string> parts = CdfsPathParts(path);
    for (size_t level = 0; level <= parts.size(); ++level) {
        const std::string name = level == 0 ? std::string() : parts[level - 1];
        if (level > 0) below += (level > 1 ? "/" : "") + name;
        CDirectoryList* open = level == 0 ? GetDirectoryData(fs, 1) : FindOpenDirectory(fs, name, parent);
        // An open directory is reused as it is, except the last one on the path when it is wanted
        // for writing and has no work file; open parents are not remade.
        if (open != nullptr && (!writable || HasWorkFile(*open) || level < parts.size())) {
            parent = open->m_dwNumber;
            continue;
        }
        if (open != nullptr) DropDirectory(fs, open);  // opened without a work file, now wanted for writing
        DWORD extent = 0;
        const DWORD number = FindPathRecord(fs, name, parent, &extent);
        if (number == 0) return 0;
        std::unique_ptr<CDirectoryList> directory = MakeDirectory(fs, name, number, level == 0 ? 1 : parent, extent, below);
        if (!directory) return 0;
        const DWORD extentBytes = directory->m_dwSize;
        if (writable) {
            char file[40];
            // Directory 5 under the root gets the name "0001_5.cdfs"; the number makes it unique
            // within one path table.
            std::snprintf(file, sizeof file, "%04u_%u.cdfs", unsigned(directory->m_dwParent), unsigned(number));
            const std::string workFile = m_strWorkFolder + file;
            const int copied = CopyToWorkFile(workFile, extent, extentBytes, &directory->m_hFile);
            if (copied == 0) {
                directory->m_strFileName = workFile;
                // Closes the previous directory's handle, so only the new one stays open.
                MakeCurrentWorkFile(directory.get());
                directory->m_dwSize = extentBytes + 1;
                if (HashCreateDataFromCDFSFile(directory->m_hFile, below.c_str(), &directory->m_dwOverflow,
                                               fs->byJoliet) == 0) {
                    // The directory is not in the list yet, so CloseCDFS would not give these
                    // bytes back. The pointer is cleared because the unique_ptr frees the
                    // directory on return.
                    m_dwWorkBytes -= std::min(m_dwWorkBytes, directory->m_dwSize);
                    m_pOpenDirectory = nullptr;
                    return 0;  // the directory's records are damaged
                }
            } else if (copied != -1) {
                return 0;
            }
        }
        if (!HasWorkFile(*directory)) {
            DiscExtentSource source(*this, *directory, fs->dwBlockLength);
            if (HashCreateData(source, below.c_str(), &directory->m_dwOverflow, fs->byJoliet) == 0)
                return 0;  // the directory's records are damaged or cannot be read
        }
        parent = number;
        fs->pPathTable->m_DirectoryList.AddTail(directory.release());  // the list owns it
    }
    return 1;
}

// Builds a directory object from its path table entry and the first block of its extent, without
// adding it to the list or hashing its names. Returns null if memory runs out or that block or its
// first record cannot be read.
std::unique_ptr<CDirectoryList> CCDFileSys::MakeDirectory(CDFSFRM* fs, const std::string& name, DWORD number,
                                                          DWORD parent, DWORD extent, const std::string& path)
{
    std::unique_ptr<CDirectoryList> directory(new (std::nothrow) CDirectoryList);
    if (!directory) return nullptr;
    directory->m_strName = name;
    directory->m_strPath = path;
    directory->m_dwExtent = extent;
    directory->m_dwNumber = number;
    directory->m_dwParent = parent;
    // The "." record gives the extent's size.
    std::vector<BYTE> block(fs->dwBlockLength);
    DIRRECFRM self;
    if (ReadFileSystemBlocks(*this, fs->dwBlockLength, block.data(), extent, 1) == 0 ||
        !kelm::disc::LoadDirectoryRecord(block, &self))
        return nullptr;
    directory->m_dwSize = self.dwDataLength;
    return directory;
}

// Puts the list into path table order, so that directory k stands at position k, and makes the
// ones not yet open. Returns 0 if the table is damaged or a directory cannot be made, with the
// list then sorted only up to that point.
int CCDFileSys::SortAllDirectory(CDFSFRM* fs)
{
    if (fs == nullptr || !fs->pPathTable) return 0;
    CPathTable& table = *fs->pPathTable;
    if (table.m_dwCopied != 0 && table.m_dwSize <= 1) return 1;
    CHrdList& list = table.m_DirectoryList;
    PATHTABFRM record;
    FINDDATA* walk = GetFirstPathData(fs, &record);
    if (walk == nullptr) return 0;
    int result = 1;
    do {
        const DWORD k = walk->dwRecords;
        CDirectoryList* found = nullptr;
        // Positions below k are already settled, so the search starts at k.
        for (UINT i = k; i <= list.GetCount() && found == nullptr; ++i) {
            auto* candidate = static_cast<CDirectoryList*>(list.GetAt(i));
            if (k == 1 ? candidate->m_dwNumber == 1
                       : candidate->m_dwParent == record.wParent && kelm::platform::EqualsNoCase(candidate->m_strName, walk->szName))
                found = candidate;
        }
        if (found != nullptr) {
            // The 0 takes the element out without freeing it, since it goes back in below;
            // DropDirectory passes 1 to free it.
            list.RemoveElement(found, 0);
        } else {
            // The parent's number is lower than k, so it already stands at the position equal to
            // its number.
            const auto* parent = k == 1 ? nullptr : static_cast<CDirectoryList*>(list.GetAt(record.wParent));
            const std::string path = parent == nullptr || parent->m_strPath.empty() ? std::string(walk->szName)
                                                                                     : parent->m_strPath + "/" + walk->szName;
            std::unique_ptr<CDirectoryList> made =
                MakeDirectory(fs, k == 1 ? std::string() : std::string(walk->szName), k, k == 1 ? 1 : record.wParent,
                              record.dwExtent, k == 1 ? std::string() : path);
            if (!made) {
                result = 0;
                break;
            }
            HashForget(made->m_strPath.c_str());  // its names are not hashed
            found = made.release();  // the list owns it from here
        }
        // With root, 3, 2 in the list and k = 2, directory 2 is taken from the third place and put
        // ahead of 3. If fewer than k elements remain, it goes to the end.
        if (k > list.GetCount()) list.AddTail(found);
        else list.AddPrev(list.GetAt(k), found);
    } while (GetNextPathData(walk, &record) != 0);
    if (walk->byDamaged != 0) result = 0;
    CloseDirectoryData(walk);
    return result;
}

// Closes just the named directory. Open subdirectories stay in the list, but their paths resolve
// again only after this one is reopened.
int CCDFileSys::CloseDirectory(CDFSFRM* fs, const char* path)
{
    int error = 0;
    const int number = GetDirectoryNo(fs, path, &error);
    CDirectoryList* directory = error == 0 ? GetDirectoryData(fs, static_cast<DWORD>(number)) : nullptr;
    if (directory == nullptr) return 0;
    DropDirectory(fs, directory);
    return 1;
}

void CCDFileSys::DropDirectory(CDFSFRM* fs, CDirectoryList* directory)
{
    // The bytes and the current pointer are settled first, because RemoveElement frees the
    // directory.
    if (HasWorkFile(*directory)) m_dwWorkBytes -= std::min(m_dwWorkBytes, directory->m_dwSize);
    if (m_pOpenDirectory == directory) m_pOpenDirectory = nullptr;
    fs->pPathTable->m_DirectoryList.RemoveElement(directory, 1);
}

// Keeps one directory handle open at a time. The one closed here keeps its file name, from which
// ReOpenCDFSFile can open it again.
void CCDFileSys::MakeCurrentWorkFile(CDirectoryList* directory)
{
    if (m_pOpenDirectory != nullptr && m_pOpenDirectory != directory && m_pOpenDirectory->m_hFile != nullptr) {
        CloseHandle(m_pOpenDirectory->m_hFile);
        m_pOpenDirectory->m_hFile = nullptr;
    }
    m_pOpenDirectory = directory;
}

// Makes a directory's data readable and returns 1, also when it has no work file and is read from
// the disc. Returns 0 when the directory is not open or its file cannot be opened.
int CCDFileSys::ReOpenCDFSFile(CDFSFRM* fs, DWORD number)
{
    CDirectoryList* directory = GetDirectoryData(fs, number);
    if (directory == nullptr) return 0;
    if (!HasWorkFile(*directory)) return 1;
    if (directory->m_hFile != nullptr) {
        MakeCurrentWorkFile(directory);
        return 1;
    }
    HANDLE file = CreateFileA(directory->m_strFileName.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    // Done after the open has succeeded, so a failure leaves the current directory's handle as it
    // was.
    MakeCurrentWorkFile(directory);
    directory->m_hFile = file;
    return 1;
}

// Sets up a cursor without reading. The walk points to the directory, so it must not be used once
// that directory is dropped.
FINDDATA* CCDFileSys::StartDirectoryWalk(CDFSFRM* fs, CDirectoryList* directory)
{
    auto* walk = new (std::nothrow) FINDDATA;
    if (walk == nullptr) return nullptr;
    walk->dwBlockLength = fs->dwBlockLength;
    walk->dwAddress = directory->m_dwExtent;
    // Leaves out the zero byte appended to a work file, which is not part of the directory's
    // records.
    walk->dwExtentSize = HasWorkFile(*directory) ? directory->m_dwSize - 1 : directory->m_dwSize;
    walk->byJoliet = fs->byJoliet;
    walk->pDirectory = directory;
    walk->pFileSys = fs;
    return walk;
}

// Starts a walk at a record and delivers it. A name, if given, is looked up through the hash and
// overrides `kind`; otherwise 1 starts at the beginning, 2 at the record last delivered and 4 at
// the one after it. Returns null when nothing is found; otherwise the caller closes the walk.
FINDDATA* CCDFileSys::GetFirstDirectoryData(CDFSFRM* fs, DWORD number, int kind, DIRRECFRM* record, const char* name)
{
    CDirectoryList* directory = GetDirectoryData(fs, number);
    if (directory == nullptr || record == nullptr) return nullptr;
    DWORD start = 0;
    if (name != nullptr) {
        std::string wanted = name;
        kelm::disc::CutVersionSuffix(wanted);
        LONG found = -1;
        if (HasWorkFile(*directory)) {
            // The lookup reads through m_hFile, which is null while another directory's file is
            // current.
            if (ReOpenCDFSFile(fs, number) == 0) return nullptr;
            found = GetDirRecOffset(directory->m_strPath.c_str(), wanted.c_str(), directory->m_hFile,
                                    directory->m_dwOverflow, fs->byJoliet);
        } else {
            DiscExtentSource source(*this, *directory, fs->dwBlockLength);
            found = GetDirRecOffset(directory->m_strPath.c_str(), wanted.c_str(), source, directory->m_dwOverflow,
                                    fs->byJoliet);
        }
        if (found < 0) return nullptr;
        start = static_cast<DWORD>(found);
    } else if (kind == 2) {
        start = directory->m_dwCurrent;
    } else if (kind == 4) {
        start = directory->m_dwNext;
    } else if (kind != 1) {
        return nullptr;
    }
    FINDDATA* walk = StartDirectoryWalk(fs, directory);
    if (walk == nullptr) return nullptr;
    walk->dwOffset = start;
    if (ReadDirectoryRecord(walk, record) == 0) {
        CloseDirectoryData(walk);
        return nullptr;
    }
    return walk;
}

int CCDFileSys::GetNextDirectoryData(FINDDATA* walk, DIRRECFRM* record)
{
    if (walk == nullptr || record == nullptr) return 0;
    // Copied, because the next read overwrites szName.
    const std::string previous = walk->szName;
    const bool named = walk->dwRecords > 0 && previous.size() > 0;
    if (ReadDirectoryRecord(walk, record) == 0) return 0;
    // A name that sorts before the one ahead of it, such as B.TXT after C.TXT, marks the directory
    // as out of order. Identifiers of one byte, among them those of "." and "..", are not
    // compared.
    if (named && record->byIdLength > 1 && kelm::platform::CompareNoCase(walk->szName, previous) < 0)
        walk->pDirectory->m_dwScan = 2;
    return 1;
}

// Delivers the next record, wrapping from the end of the extent to its start, so a walk begun in
// the middle still covers it once. In an extent of 4,096 bytes entered at 3,000, dwConsumed is
// 1,096 at the wrap and reaches 4,096 when the offset is back at 3,000.
int CCDFileSys::ReadDirectoryRecord(FINDDATA* walk, DIRRECFRM* record)
{
    const DWORD block = walk->dwBlockLength;
    CDirectoryList& directory = *walk->pDirectory;
    if (walk->byDamaged != 0) return 0;
    for (;;) {
        if (walk->dwConsumed >= walk->dwExtentSize) return 0;  // once round the extent
        if (walk->dwOffset >= walk->dwExtentSize) {
            walk->dwOffset = 0;
            directory.m_dwScan = 1;
        }
        BYTE length = 0;
        if (!ReadWalk(walk, walk->dwOffset, &length, 1)) break;
        if (length == 0) {  // the rest of the block is padding
            const DWORD next = std::min(walk->dwExtentSize, (walk->dwOffset / block + 1) * block);
            // Padding counts as consumed too, or the walk would go past its starting point after
            // the wrap.
            walk->dwConsumed += next - walk->dwOffset;
            walk->dwOffset = next;
            continue;
        }
        const DWORD even = (length + 1u) & ~1u;
        BYTE bytes[256] = {};
        // Cut at the end of the extent, so a last record without its pad byte can still be read.
        const DWORD have = std::min(even, walk->dwExtentSize - walk->dwOffset);
        if (!ReadWalk(walk, walk->dwOffset, bytes, have) ||
            !kelm::disc::LoadDirectoryRecord({bytes, std::min<size_t>(length, have)}, record))
            break;
        // A record of odd length written without its pad byte: the byte after it already
        // starts the next record (a length byte of a record, above 33), so it is not skipped.
        const DWORD step = length % 2 == 1 && length < have && bytes[length] > 33 ? length : even;
        // Kept on the directory, not the walk, so that kinds 2 and 4 of GetFirstDirectoryData can
        // start from here after this walk is closed.
        directory.m_dwCurrent = walk->dwOffset;
        directory.m_dwNext = walk->dwOffset + step;
        walk->dwOffset += step;
        walk->dwConsumed += step;
        ++walk->dwRecords;
        const std::string name =
            kelm::disc::DecodeIdentifier({record->byIdentifier, record->byIdLength}, walk->byJoliet != 0);
        std::snprintf(walk->szName, sizeof walk->szName, "%s", name.c_str());
        return 1;
    }
    // Reached only by the breaks above, after a failed read or a record that does not load; later
    // calls on this walk then return 0 at once.
    walk->byDamaged = 1;
    return 0;
}
