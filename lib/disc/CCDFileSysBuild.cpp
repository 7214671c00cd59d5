// Building a file system: a new one for a blank disc, directories and entries added,
// deleted and renamed in the work files, and the files being written.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "lib/disc/CCDFileSys.h"
#include "lib/disc/CdfsLayout.h"
#include "lib/disc/CdfsWorkFile.h"
#include "platform/ByteCodec.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"

namespace {

using kelm::disc::CreateWorkFile;
using kelm::disc::ReadAt;
using kelm::disc::WriteAt;

using kelm::disc::CdfsPathKey;
using kelm::disc::CdfsPathParts;

constexpr char kPathFileName[] = "PathFile.cdfs";
// A path table record keeps its parent's number in a WORD, so no directory may be numbered higher.
// AddCDDirectory stops handing out numbers once the last one reaches this value.
constexpr DWORD kMaxDirectories = 65535;
/// A directory's full path ("/Book/sub/") must be shorter than this.
constexpr size_t kMaxDirectoryPath = kelm::disc::kMaxCdfsPathBytes;
/// Offset of the identifier length byte in a directory record.
constexpr DWORD kIdLengthOffset = 32;




}  // namespace

// Makes the object and its path table in memory, starts the path table work file with a single
// zero byte, then has AddCDDirectory create the root by passing no parent and an empty name. The
// code left in result is 254 when allocation fails, 253 when the work file cannot be made or
// written within the limit, and 252 when the root cannot be added. On any of these the half-built
// object goes to CloseCDFS and null is returned.
CDFSFRM* CCDFileSys::OpenBlankCDFS(const char* /*name*/, int /*mode*/, int* result)
{
    int code = 0;
    std::unique_ptr<CDFSFRM> fs(new (std::nothrow) CDFSFRM);
    std::unique_ptr<CPathTable> table(new (std::nothrow) CPathTable);
    if (!fs || !table) code = 254;
    if (code == 0) {
        fs->dwMode = 1;
        fs->dwBlockLength = kelm::disc::kCdfsBlockLength;
        fs->byJoliet = 1;
        std::memset(fs->descriptor.byVolumeId, ' ', sizeof fs->descriptor.byVolumeId);
        std::memcpy(fs->descriptor.byVolumeId, "ISO9660", 7);
        fs->pPathTable = std::move(table);
        CPathTable& paths = *fs->pPathTable;
        const std::string file = m_strWorkFolder + kPathFileName;
        const BYTE zero = 0;
        // The sum is taken in 64 bits, so a byte count near the top of a DWORD cannot wrap round
        // and pass the limit.
        if (uint64_t{m_dwWorkBytes} + 1 > m_dwWorkLimit) {
            code = 253;
        } else if ((paths.m_hFile = CreateWorkFile(file)) == INVALID_HANDLE_VALUE) {
            // Null stands for no file here, as in AddCDDirectory, so the failure value is not left
            // in an object that is about to be closed.
            paths.m_hFile = nullptr;
            code = 253;
        } else {
            paths.m_strFileName = file;
            // Marks the table as already being a work file. CreatePathTableFile then returns at
            // once and does not try to copy a table from a disc that has none.
            paths.m_dwCopied = 1;
            if (!WriteAt(paths.m_hFile, 0, &zero, 1)) code = 253;
            // The size counts the zero end byte, so the first record appended lands at offset 0.
            paths.m_dwSize = 1;
            m_dwWorkBytes += 1;
        }
        // A negative value means that no last directory number is known. Adding the root sets it
        // to 1, and the next directory becomes number 2.
        m_lNextDirectory = -1;
        if (code == 0 && AddCDDirectory(fs.get(), nullptr, "", 0) != 0) code = 252;
    }
    if (result != nullptr) *result = code;
    if (code != 0) {
        char line[40];
        std::snprintf(line, sizeof line, "OpenCDFS Error!! %d\r\n", code);
        kelm::platform::TraceFormat("%s", line);
        if (fs) CloseCDFS(fs.release());
        return nullptr;
    }
    return fs.release();  // the caller's until CloseCDFS
}

// Turns the path table into a work file before its first change, by copying it from its address on
// the disc. The m_dwCopied flag makes later calls succeed without copying again, so callers can
// ask before every change.
int CCDFileSys::CreatePathTableFile(CDFSFRM* fs)
{
    if (fs == nullptr || !fs->pPathTable) return 0;
    CPathTable& table = *fs->pPathTable;
    if (table.m_dwCopied != 0) return 1;
    const std::string path = m_strWorkFolder + kPathFileName;
    if (CopyToWorkFile(path, table.m_dwAddress, table.m_dwSize, &table.m_hFile) != 0) return 0;
    table.m_strFileName = path;
    table.m_dwCopied = 1;
    // From here on the size includes the zero end byte: a table of 120 bytes gets size 121.
    // AppendPathRecord and RenameCDDirectory both subtract 1 to find where the records end.
    table.m_dwSize += 1;
    return 1;
}

// Writes the record over the old end byte, with a new end byte behind it, in one write. The table
// must already be a work file. With size 1 and a 10-byte record, 11 bytes go to offset 0, the size
// becomes 11 and m_dwWorkBytes grows by 10. The sizes change only after the write has succeeded.
bool CCDFileSys::AppendPathRecord(CDFSFRM* fs, const PATHTABFRM& record)
{
    CPathTable& table = *fs->pPathTable;
    const size_t length = kelm::disc::PathTableRecordLength(record.byIdLength);
    if (uint64_t{m_dwWorkBytes} + length > m_dwWorkLimit) return false;
    std::vector<BYTE> bytes(length + 1, 0);
    kelm::platform::ByteWriter out(bytes);
    kelm::disc::StorePathTableRecord(out, record, false);
    const DWORD offset = table.m_dwSize == 0 ? 0 : table.m_dwSize - 1;
    if (!out.Ok() || !WriteAt(table.m_hFile, offset, bytes.data(), DWORD(bytes.size()))) return false;
    table.m_dwSize = offset + DWORD(bytes.size());
    // Only the record is charged, because the end byte moved and was not added.
    m_dwWorkBytes += DWORD(length);
    return true;
}

// Opens the directory by path first, then turns the path into its number and the number into a
// directory with a usable work file. Null means that one of these steps failed.
CDirectoryList* CCDFileSys::DirectoryForWriting(CDFSFRM* fs, const std::string& path)
{
    if (OpenDirectory(fs, path.c_str(), 1) == 0) return nullptr;
    int error = 0;
    const int number = GetDirectoryNo(fs, path.c_str(), &error);
    return error == 0 ? WritableDirectory(fs, static_cast<DWORD>(number)) : nullptr;
}

// Gives the directory only if it can be found by number, has a work file name and ReOpenCDFSFile
// succeeds for it. Code that is about to write to m_hFile gets its directory through here.
CDirectoryList* CCDFileSys::WritableDirectory(CDFSFRM* fs, DWORD number)
{
    CDirectoryList* directory = GetDirectoryData(fs, number);
    if (directory == nullptr || directory->m_strFileName.empty() || ReOpenCDFSFile(fs, number) == 0) return nullptr;
    return directory;
}

// Adds a directory in a fixed order: checks, number, work file, path table record, the parent's
// entry, then its own first two records. It returns 0 when the directory was added or exists
// already, -1 for an unusable parent, -5 when the source folder is not found or the work file
// cannot be created, -8 for a bad name or too long a path, -6 when the parent's entry fails, and
// -9 for the remaining failures.
int CCDFileSys::AddCDDirectory(CDFSFRM* fs, const char* parent, const char* path, int kind)
{
    if (fs == nullptr || !fs->pPathTable) return -9;
    CHrdList& list = fs->pPathTable->m_DirectoryList;
    // The parent: none is the root.
    const std::string parentKey = CdfsPathKey(CdfsPathParts(parent));
    CDirectoryList* parentDirectory = nullptr;
    if (!parentKey.empty()) {
        parentDirectory = DirectoryForWriting(fs, parentKey);
        if (parentDirectory == nullptr) return -1;
    }
    // The name.
    std::string name;
    // With kind 1 the path names a folder on the local file system, and the name is taken as that
    // file system reports it. Otherwise the last part of the path is used and the parts before it
    // are ignored.
    if (kind == 1) {
        WIN32_FIND_DATAA found{};
        HANDLE search = path != nullptr ? FindFirstFileA(path, &found) : INVALID_HANDLE_VALUE;
        if (search == INVALID_HANDLE_VALUE) return -5;
        FindClose(search);
        name = found.cFileName;
    } else {
        const std::vector<std::string> parts = CdfsPathParts(path);
        if (!parts.empty()) name = parts.back();
    }
    const bool root = parentKey.empty() && name.empty();
    if (root && list.GetCount() > 0) return 0;  // the root exists
    if (!root && !kelm::disc::IsRecordableName(name, fs->byJoliet != 0)) return -8;
    // Built only to measure the length. Parent "Book" and name "sub" give "/Book/sub/", 10
    // characters; the root gives "/".
    const std::string full = "/" + parentKey + (parentKey.empty() ? "" : "/") + name + (root ? "" : "/");
    if (full.size() >= kMaxDirectoryPath) return -8;
    if (!root) {
        // No parent was named, so the new directory goes below the root, which is number 1.
        if (parentDirectory == nullptr && (parentDirectory = WritableDirectory(fs, 1)) == nullptr) return -1;
        // Runs while no last number is known, so before the first new number is given out. After
        // an addition m_lNextDirectory holds that directory's number and the sort is skipped.
        if (m_lNextDirectory < 0 && SortAllDirectory(fs) == 0) return -9;
        DWORD extent = 0;
        // The name is looked for among the open directories and in the path table records under
        // the same parent. A hit in either counts as success, with nothing added.
        if (FindOpenDirectory(fs, name, parentDirectory->m_dwNumber) != nullptr ||
            FindPathRecord(fs, name, parentDirectory->m_dwNumber, &extent) != 0)
            return 0;
    }
    // Its number.
    DWORD number = 1;
    if (!root) {
        if (m_lNextDirectory < 0) m_lNextDirectory = GetMaxDirectoryNo(fs);
        if (m_lNextDirectory <= 0 || DWORD(m_lNextDirectory) >= kMaxDirectories) return -9;
        // Numbers follow on from the highest in use: if that is 7, the new directory is 8.
        number = DWORD(m_lNextDirectory) + 1;
    }
    const DWORD parentNumber = root ? 1 : parentDirectory->m_dwNumber;
    std::unique_ptr<CDirectoryList> directory(new (std::nothrow) CDirectoryList);
    if (!directory) return -9;
    directory->m_strName = name;
    directory->m_strPath = root ? std::string() : parentKey + (parentKey.empty() ? "" : "/") + name;
    directory->m_dwNumber = number;
    directory->m_dwParent = parentNumber;
    char file[40];
    // Parent 1 and number 8 give "0001_8.cdfs". The directory's own number keeps the names of two
    // work files apart.
    std::snprintf(file, sizeof file, "%04u_%u.cdfs", unsigned(parentNumber), unsigned(number));
    const std::string workFile = m_strWorkFolder + file;
    directory->m_hFile = CreateWorkFile(workFile);
    if (directory->m_hFile == INVALID_HANDLE_VALUE) {
        directory->m_hFile = nullptr;
        return -5;
    }
    directory->m_strFileName = workFile;
    // The path table record.
    if (CreatePathTableFile(fs) == 0) return -9;
    // Remembered before the append, so that undo can put the end of the table back here.
    const DWORD tableSize = fs->pPathTable->m_dwSize;
    const std::vector<BYTE> identifier = kelm::disc::EncodeIdentifier(name, fs->byJoliet != 0);
    const PATHTABFRM record = root ? kelm::disc::MakeRootPathTableRecord(0)
                                   : kelm::disc::MakePathTableRecord(identifier, 0, WORD(parentNumber));
    if (!AppendPathRecord(fs, record)) return -9;
    // Undoes the path table record when a later step fails.
    const auto undo = [&](int code) {
        CPathTable& table = *fs->pPathTable;
        const BYTE zero = 0;
        // The lower of the two values is taken so that the unsigned count cannot wrap below zero.
        m_dwWorkBytes -= std::min(m_dwWorkBytes, table.m_dwSize - tableSize);
        table.m_dwSize = tableSize;
        // Puts the end byte back at its old place and cuts off the record behind it. SetEndOfFile
        // cuts at the current file pointer, so this depends on the write having left the pointer
        // just after that byte.
        if (WriteAt(table.m_hFile, tableSize - 1, &zero, 1)) SetEndOfFile(table.m_hFile);
        return code;
    };
    if (!root) {
        // The parent's entry is written while the unique_ptr still owns the new object, so a
        // failure here frees the object and undo takes back the path table record.
        const LONG offset = AddDirectoryRecord(fs, parentNumber, name.c_str(), 2, nullptr);
        if (offset < 0) return undo(-6);
        AddCDFSHashTable(fs, parentKey.c_str(), name.c_str(), DWORD(offset));
    }
    CDirectoryList* added = directory.release();  // the list owns it from here
    // AddDirectoryRecord is given a number and looks the directory up by it, so the object joins
    // the list before its own records are written.
    list.AddTail(added);
    MakeCurrentWorkFile(added);
    // Set only now, so an attempt that failed earlier has not used up its number.
    m_lNextDirectory = LONG(number);
    // Kinds 0 and 1 are the entries for the directory itself and for its parent, which ISO 9660
    // puts first in every directory.
    if (AddDirectoryRecord(fs, number, nullptr, 0, nullptr) < 0 || AddDirectoryRecord(fs, number, nullptr, 1, nullptr) < 0)
        return -9;
    // A new folder holds no name yet: its hash takes every entry from the first, so adding a
    // folder's files one by one never scans the records added before.
    if (!root) HashInitCheck(added->m_strPath.c_str());
    return 0;
}

// Adds a record at the end of a directory work file and returns its offset, which callers pass to
// the hash, or -1 on failure. The first record also pays for the zero end byte. On an empty file a
// 34-byte record goes to offset 0 and makes the size 35; a second one goes to offset 34, over the
// end byte, and makes it 69.
LONG CCDFileSys::AppendRecord(CDFSFRM* fs, CDirectoryList* directory, const DIRRECFRM& record)
{
    (void)fs;
    const DWORD length = DWORD(kelm::disc::DirectoryRecordLength(record.byIdLength));
    const bool first = directory->m_dwSize == 0;
    const DWORD grows = length + (first ? 1 : 0);
    if (uint64_t{m_dwWorkBytes} + grows > m_dwWorkLimit) return -1;
    std::vector<BYTE> bytes(length + 1, 0);
    kelm::platform::ByteWriter out(bytes);
    kelm::disc::StoreDirectoryRecord(out, record);
    const DWORD offset = first ? 0 : directory->m_dwSize - 1;
    if (!out.Ok() || !WriteAt(directory->m_hFile, offset, bytes.data(), DWORD(bytes.size()))) return -1;
    directory->m_dwSize += grows;
    m_dwWorkBytes += grows;
    return LONG(offset);
}

// Builds one record and appends it to directory number. Kind 0 is the directory itself, kind 1 its
// parent, and any other kind a named entry. Without file the entry is flagged as a directory, with
// extent and length 0 and the current time. The result is the record's offset, or -1.
LONG CCDFileSys::AddDirectoryRecord(CDFSFRM* fs, DWORD number, const char* name, int kind, const CDWRITEFRM* file)
{
    CDirectoryList* directory = WritableDirectory(fs, number);
    if (directory == nullptr) return -1;
    DWORD extent = 0, length = 0;
    DATETIME_S date{};
    BYTE flags = kelm::disc::kDirRecFlagDirectory;
    if (file != nullptr) {
        // The start and length are copied as they stand at this moment, so a file's entry belongs
        // after its last WriteCDFile.
        extent = file->dwStart;
        length = file->dwWritten;
        date = file->date;
        flags = 0;
    } else {
        date = kelm::disc::CurrentDateTimeS();
    }
    DIRRECFRM record{};
    if (kind == 0) {
        record = kelm::disc::MakeSelfRecord(extent, length, date);
    } else if (kind == 1) {
        record = kelm::disc::MakeParentRecord(extent, length, date);
    } else {
        const std::vector<BYTE> identifier = kelm::disc::EncodeIdentifier(name != nullptr ? name : "", fs->byJoliet != 0);
        if (identifier.empty()) return -1;
        record = kelm::disc::MakeDirectoryRecord(identifier, extent, length, date, flags);
    }
    return AppendRecord(fs, directory, record);
}

// Enters a name in the hash of its directory. If HashInsert takes no node, because the pool is
// full or the table holds another directory, m_dwOverflow is lowered to the first offset left out,
// and lookups scan from there. If 4096 is left out first and 6000 later, it stays 4096. Zero means
// nothing was left out. The result is 1 in both cases.
int CCDFileSys::AddCDFSHashTable(CDFSFRM* fs, const char* path, const char* name, DWORD offset)
{
    const std::string key = CdfsPathKey(CdfsPathParts(path));
    int error = 0;
    const int number = GetDirectoryNo(fs, ("/" + key).c_str(), &error);
    CDirectoryList* directory = error == 0 ? GetDirectoryData(fs, DWORD(number)) : nullptr;
    if (directory == nullptr || name == nullptr) return 0;
    std::string hashed = name;
    // Searches cut the version suffix too; both sides must do so, or the name would be sought in a
    // different bucket.
    kelm::disc::CutVersionSuffix(hashed);
    if (HashInsert(key.c_str(), hashed.c_str(), offset) == nullptr &&
        (directory->m_dwOverflow == 0 || offset < directory->m_dwOverflow))
        directory->m_dwOverflow = offset;
    return 1;
}

// Looks a name up through the hash, with a scan of the work file where the hash cannot answer. The
// result is the record's offset in the work file, or -1 when no live record bears the name.
LONG CCDFileSys::FindEntry(CDFSFRM* fs, CDirectoryList* directory, const std::string& name)
{
    std::string wanted = name;
    kelm::disc::CutVersionSuffix(wanted);
    return GetDirRecOffset(directory->m_strPath.c_str(), wanted.c_str(), directory->m_hFile, directory->m_dwOverflow,
                           fs->byJoliet);
}

// Searches the directory in dwCurrentDirectory, which DeleteCDFile also sets. The result 1 means
// that the search was made, not that the name was found: an absent name gives 1 with an offset of
// -1.
int CCDFileSys::SearchCDFile(CDFSFRM* fs, const char* name, LONG* offset)
{
    if (fs == nullptr || name == nullptr || offset == nullptr) return 0;
    CDirectoryList* directory = WritableDirectory(fs, fs->dwCurrentDirectory);
    if (directory == nullptr) return 0;
    *offset = FindEntry(fs, directory, name);
    return 1;
}

// Deletes an entry without moving any record. Its identifier length becomes 0, which name lookups
// read as deleted, while its length byte stays so that a walk can still step over it to the next
// record.
int CCDFileSys::DeleteCDFile(CDFSFRM* fs, const char* path)
{
    if (fs == nullptr || path == nullptr) return 0;
    std::vector<std::string> parts = CdfsPathParts(path);
    if (parts.empty()) return 0;
    const std::string name = parts.back();
    parts.pop_back();
    CDirectoryList* directory = DirectoryForWriting(fs, CdfsPathKey(parts));
    if (directory == nullptr) return 0;
    fs->dwCurrentDirectory = directory->m_dwNumber;
    const LONG offset = FindEntry(fs, directory, name);
    // 33 bytes reach just to the identifier length: byte 0 is the record's length and byte 32 the
    // length of its identifier.
    BYTE header[kIdLengthOffset + 1] = {};
    if (offset < 0 || !ReadAt(directory->m_hFile, DWORD(offset), header, sizeof header)) return 0;
    const BYTE zero = 0;
    if (!WriteAt(directory->m_hFile, DWORD(offset) + kIdLengthOffset, &zero, 1)) return 0;
    std::string hashed = name;
    kelm::disc::CutVersionSuffix(hashed);
    HashRemove(hashed.c_str(), DWORD(offset), directory->m_strPath.empty() ? 0 : 1);
    // The length read before the change adds the dead record to the count of unused bytes.
    directory->m_dwDeleted += header[0];
    return 1;
}

// Changes the name in three places, in this order: the directory's entry in its parent, its path
// table record, and the paths held in memory for it and the open directories below it. It returns
// -1 for bad arguments or a directory that cannot be opened, -2 when the parent's entry is not
// found or the parent is no longer writable, and -3 when a later step fails.
int CCDFileSys::RenameCDDirectory(CDFSFRM* fs, const char* path, const char* newName)
{
    if (fs == nullptr || path == nullptr || newName == nullptr) return -1;
    const std::vector<std::string> parts = CdfsPathParts(path);
    if (parts.empty() || !kelm::disc::IsRecordableName(newName, fs->byJoliet != 0)) return -1;
    const std::string key = CdfsPathKey(parts);
    if (OpenDirectory(fs, key.c_str(), 1) == 0) return -1;
    int error = 0;
    CDirectoryList* directory = GetDirectoryData(fs, DWORD(GetDirectoryNo(fs, key.c_str(), &error)));
    if (error != 0 || directory == nullptr) return -1;
    CDirectoryList* parent = WritableDirectory(fs, directory->m_dwParent);
    if (parent == nullptr) return -1;
    // The parent's entry for it: a directory record of the old name.
    LONG offset = -1;
    DIRRECFRM old{};
    {
        FINDDATA* walk = GetFirstDirectoryData(fs, parent->m_dwNumber, 1, &old, nullptr);
        for (int more = walk != nullptr; more != 0; more = GetNextDirectoryData(walk, &old))
            if (old.byIdLength > 1 && (old.byFlags & kelm::disc::kDirRecFlagDirectory) != 0 &&
                kelm::platform::EqualsNoCase(walk->szName, directory->m_strName)) {
                // Read before the next step of the walk, while it still belongs to the record that
                // matched.
                offset = LONG(parent->m_dwCurrent);
                break;
            }
        CloseDirectoryData(walk);
    }
    // The walk worked on the same directory, so the parent is made ready for writing again before
    // anything is changed.
    if (offset < 0 || WritableDirectory(fs, parent->m_dwNumber) == nullptr) return -2;
    const std::vector<BYTE> identifier = kelm::disc::EncodeIdentifier(newName, fs->byJoliet != 0);
    // Only the identifier is new. The extent, data length, date and flags come from the old
    // record, so the entry still points at the same directory.
    DIRRECFRM renamed = kelm::disc::MakeDirectoryRecord(identifier, old.dwExtent, old.dwDataLength, old.date, old.byFlags);
    // With Joliet's two bytes a character, "Book" takes 33 + 8 bytes and a pad byte, 42 in all.
    // "New" needs 40 and fits in place; "Docs2" needs 44, so the old record is marked deleted and
    // a new one is appended.
    if (kelm::disc::DirectoryRecordLength(identifier.size()) <= old.byLength) {
        // In place: the record keeps its length, the bytes after the new name zero.
        std::vector<BYTE> bytes(old.byLength, 0);
        kelm::platform::ByteWriter out(bytes);
        kelm::disc::StoreDirectoryRecord(out, renamed);
        // The new record may have stored a shorter length. The old one is put back because a walk
        // adds it to the offset to find the next record.
        bytes[0] = old.byLength;
        if (!WriteAt(parent->m_hFile, DWORD(offset), bytes.data(), DWORD(bytes.size()))) return -3;
    } else {
        const BYTE zero = 0;
        if (!WriteAt(parent->m_hFile, DWORD(offset) + kIdLengthOffset, &zero, 1)) return -3;
        parent->m_dwDeleted += old.byLength;
        const LONG added = AppendRecord(fs, parent, renamed);
        if (added < 0) return -3;
        HashRemove(directory->m_strName.c_str(), DWORD(offset), parent->m_strPath.empty() ? 0 : 1);
        offset = added;
    }
    // After a change in place, the old name's node may still lead to this offset. HashSearch
    // compares the name in the record itself and passes such a node over.
    AddCDFSHashTable(fs, parent->m_strPath.c_str(), newName, DWORD(offset));
    // The path table record: rewritten with the new identifier, the records after it moved.
    CPathTable& table = *fs->pPathTable;
    if (CreatePathTableFile(fs) == 0) return -3;
    // One less than the size, to leave out the end byte, which is added again after the loop.
    std::vector<BYTE> bytes(table.m_dwSize - 1);
    if (!bytes.empty() && !ReadAt(table.m_hFile, 0, bytes.data(), DWORD(bytes.size()))) return -3;
    std::vector<BYTE> rewritten;
    // A directory's number is its record's position in the table, counted from 1. The records are
    // copied in their old order, so the parent numbers stored in the others stay right.
    for (size_t at = 0, number = 1; at < bytes.size(); ++number) {
        const size_t length = kelm::disc::PathTableRecordLength(bytes[at]);
        // An empty identifier or a record running past the end stops the rewrite before anything
        // is written to the table.
        if (bytes[at] == 0 || at + length > bytes.size()) return -3;
        if (number == directory->m_dwNumber) {
            // The extent at byte 2 and the parent number at byte 6 are carried over from the old
            // record.
            PATHTABFRM record = kelm::disc::MakePathTableRecord(identifier, kelm::platform::LoadLe32(&bytes[at + 2]),
                                                                kelm::platform::LoadLe16(&bytes[at + 6]));
            std::vector<BYTE> encoded(kelm::disc::PathTableRecordLength(record.byIdLength));
            kelm::platform::ByteWriter out(encoded);
            kelm::disc::StorePathTableRecord(out, record, false);
            rewritten.insert(rewritten.end(), encoded.begin(), encoded.end());
        } else {
            rewritten.insert(rewritten.end(), bytes.begin() + at, bytes.begin() + at + length);
        }
        at += length;
    }
    rewritten.push_back(0);
    // The old table's size is added to the limit and not taken from the left side, so nothing can
    // go below zero. With 1000 bytes in use, a limit of 1010, an old table of 101 and a new one of
    // 105, 1105 is not above 1111 and the total becomes 1004.
    if (uint64_t{m_dwWorkBytes} + rewritten.size() > uint64_t{m_dwWorkLimit} + table.m_dwSize) return -3;
    // A shorter name makes the table shorter, and without the cut the old last bytes would stay
    // behind the new end byte.
    if (!WriteAt(table.m_hFile, 0, rewritten.data(), DWORD(rewritten.size())) || !SetEndOfFile(table.m_hFile)) return -3;
    m_dwWorkBytes = m_dwWorkBytes - table.m_dwSize + DWORD(rewritten.size());
    table.m_dwSize = DWORD(rewritten.size());
    // The object and the paths of those below it.
    const std::string oldPath = directory->m_strPath;
    const std::string newPath = (parent->m_strPath.empty() ? "" : parent->m_strPath + "/") + newName;
    CHrdList& list = table.m_DirectoryList;
    // The list counts from 1, so GetCount is itself a valid position.
    for (UINT i = 1; i <= list.GetCount(); ++i) {
        auto* below = static_cast<CDirectoryList*>(list.GetAt(i));
        // The "/" must come right after the old path, so renaming "Book" to "Docs" turns
        // "Book/sub" into "Docs/sub" but leaves "Books/sub" alone. The size is tested first to
        // keep the index in range.
        if (below->m_strPath.size() > oldPath.size() && below->m_strPath[oldPath.size()] == '/' &&
            kelm::platform::EqualsNoCase(std::string_view(below->m_strPath).substr(0, oldPath.size()), oldPath))
            below->m_strPath = newPath + below->m_strPath.substr(oldPath.size());
    }
    directory->m_strName = newName;
    directory->m_strPath = newPath;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Files being written

CDWRITEFRM* CCDFileSys::OpenWriteFile(const WIN32_FIND_DATAA* find, DWORD first, int withOffset)
{
    std::unique_ptr<CDWRITEFRM> file(new (std::nothrow) CDWRITEFRM);
    if (!file) return nullptr;
    file->dwBlockLength = DWORD(GetWriteBlockLen());
    // This value asks for the next writable address on the disc. The same value coming back means
    // that there is none to be had.
    if (first == 0xFFFFFFFF) {
        int error = 0;
        first = GetNextWriteLBA(&error, 0);
        if (first == 0xFFFFFFFF) return nullptr;
    }
    file->dwStart = first;
    // For a file that was found, size and time come from the find data and no write cache is
    // attached, so WriteCDFile refuses it. Without find data the file is to be written here and
    // gets a ring of cache blocks.
    if (find != nullptr) {
        file->dwWritten = find->nFileSizeLow;
        if (!kelm::disc::DateTimeSFromUtc(find->ftLastWriteTime, &file->date)) file->date = DATETIME_S{};
    } else {
        // Each of the five cache blocks holds ten disc blocks: 20,480 bytes for a block length of
        // 2,048.
        const DWORD bytes = 10 * file->dwBlockLength;
        // The ring kept by CloseCDFile is used again only if it has five blocks, each of the right
        // size and empty. Otherwise it stays where it is and a new ring is made.
        const auto fits = [bytes](const WRITECACHE& ring) {
            for (UINT i = 1; i <= ring.pList->GetCount(); ++i) {
                const auto* block = static_cast<CCDWriteCache*>(ring.pList->GetAt(i));
                if (block->BufferBytes() != bytes || block->m_dwFilled != 0) return false;
            }
            return ring.pList->GetCount() == 5;
        };
        file->pWriteCache = m_pSpareWriteCache && fits(*m_pSpareWriteCache) ? m_pSpareWriteCache.release()
                                                                              : InitWriteCache(5, bytes, 1);
        if (file->pWriteCache == nullptr) return nullptr;
        file->date = kelm::disc::CurrentDateTimeS();
    }
    // Clears just the offset from UTC; the other date fields keep their values.
    if (withOffset == 0) file->date.cUtcOffset = 0;
    return file.release();  // the caller's until CloseCDFile
}

// Passes the data to the write cache and advances the counters only if the cache took all of it. A
// null data pointer is accepted with length 0. A failed write also sets m_iWriteErrorFlg.
int CCDFileSys::WriteCDFile(CDWRITEFRM* file, const void* data, DWORD length, DWORD* written)
{
    if (written != nullptr) *written = 0;
    if (file == nullptr || file->pWriteCache == nullptr || (data == nullptr && length > 0)) return 0;
    // The first write points the ring at the file's start address, since a ring that was used
    // before may still hold another file's address.
    if (file->dwWritten == 0) file->pWriteCache->dwNextAddress = file->dwStart;
    if (WriteCDCacheData(file->pWriteCache, data, length, 0) == 0) {
        m_iWriteErrorFlg = 1;
        return 0;
    }
    file->dwWritten += length;
    file->dwPosition += length;
    if (written != nullptr) *written = length;
    return 1;
}

// Releases the write cache and keeps the ring for the next OpenWriteFile; a ring kept earlier is
// let go. With release 0 the object survives, so its start, length and date can still be used for
// the directory entry.
void CCDFileSys::CloseCDFile(CDWRITEFRM* file, int release)
{
    if (file == nullptr) return;
    if (file->pWriteCache != nullptr) {
        // Handed back whole (every block out of the queue, emptied and free): kept.
        ReleaseWriteCache(file->pWriteCache);
        m_pSpareWriteCache.reset(file->pWriteCache);
        // The ring now belongs to m_pSpareWriteCache, so the file must not point to it any longer.
        file->pWriteCache = nullptr;
    }
    if (release != 0) delete file;
}
