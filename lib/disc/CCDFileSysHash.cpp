#include "lib/disc/CCDFileSysHash.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "lib/disc/CdfsFormat.h"
#include "platform/CodePage.h"
#include "platform/WinFile.h"

namespace {

using kelm::disc::kCdfsBlockLength;

constexpr int kRootTable = 0;
constexpr int kDirectoryTable = 1;
/// Work files are read in pieces of 20 blocks.
constexpr DWORD kPieceBytes = 20 * kCdfsBlockLength;
/// The longest directory record: its length is one byte.
constexpr DWORD kMaxRecordBytes = 255;

struct HashTable {
    std::array<_NLIST*, CCDFileSysHash::kBuckets> heads;
    std::array<_NLIST, CCDFileSysHash::kPoolNodes> pool;
    size_t nodesUsed;
    const CCDFileSysHash* holder;  // null: nobody's
    std::string directory;         // the path held (table 1); "" for the root or none
};

// The process-wide tables (static storage: reserved once, never allocated).
HashTable g_tables[2];

bool ValidTable(int table) { return table == kRootTable || table == kDirectoryTable; }

/// The path below the root that names a directory: leading and trailing "/" dropped.
std::string_view DirectoryKey(const char* directory)
{
    std::string_view path = directory ? directory : "";
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return path;
}

int TableOf(std::string_view key) { return key.empty() ? kRootTable : kDirectoryTable; }

void Clear(HashTable& table, const CCDFileSysHash* holder, std::string_view directory)
{
    table.heads.fill(nullptr);
    table.pool.fill(_NLIST{nullptr, 0});
    table.nodesUsed = 0;
    table.holder = holder;
    table.directory.assign(directory);
}

bool Holds(const HashTable& table, const CCDFileSysHash* holder, std::string_view key)
{
    if (table.holder != holder) return false;
    if (&table == &g_tables[kRootTable]) return key.empty();
    return !table.directory.empty() && kelm::platform::EqualsNoCase(table.directory, key);
}

_NLIST* Insert(HashTable& table, std::string_view name, DWORD offset)
{
    if (table.nodesUsed >= table.pool.size()) return nullptr;
    _NLIST* node = &table.pool[table.nodesUsed++];
    _NLIST*& head = table.heads[CCDFileSysHash::HashCalc(kelm::platform::AsciiLowerCase(name))];
    node->next = head;
    node->dwOffset = offset;
    head = node;
    return node;
}

/// A directory work file as a record source.
class WorkFileSource : public CdfsRecordSource {
public:
    explicit WorkFileSource(HANDLE file) : m_file(file) {}
    bool Size(DWORD* size) override
    {
        DWORD high = 0;
        *size = GetFileSize(m_file, &high);
        return !(*size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) && high == 0;
    }
    bool Read(DWORD offset, void* dest, DWORD length) override
    {
        DWORD read = 0;
        return SetFilePointer(m_file, static_cast<LONG>(offset), nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
               ReadFile(m_file, dest, length, &read, nullptr) && read == length;
    }

private:
    HANDLE m_file;
};

/// The records of a directory, read in pieces (of pieceBytes, at least one record's): a
/// record at any offset is handed out whole from the piece that holds it.
class DirectoryRecords {
public:
    explicit DirectoryRecords(CdfsRecordSource& source, DWORD pieceBytes = kPieceBytes)
        : m_source(source), m_dwPieceBytes(pieceBytes)
    {
        DWORD size = 0;
        m_ok = source.Size(&size);
        m_fileSize = m_ok ? size : 0;
    }

    bool Ok() const { return m_ok; }
    DWORD FileSize() const { return m_fileSize; }

    /// The bytes from `offset` to the end of the record that may start there (at most 255,
    /// fewer at the end of the file); empty when they cannot be read.
    std::span<const BYTE> At(DWORD offset)
    {
        if (offset >= m_fileSize) return {};
        const DWORD wanted = std::min(kMaxRecordBytes, m_fileSize - offset);
        if (offset < m_pieceStart || offset + wanted > m_pieceStart + m_piece.size()) {
            if (!Load(offset)) return {};
        }
        return std::span<const BYTE>(m_piece).subspan(offset - m_pieceStart, wanted);
    }

private:
    bool Load(DWORD offset)
    {
        m_piece.assign(std::min(m_dwPieceBytes, m_fileSize - offset), 0);
        m_pieceStart = offset;
        if (!m_source.Read(offset, m_piece.data(), static_cast<DWORD>(m_piece.size()))) {
            m_piece.clear();
            return false;
        }
        return true;
    }

    CdfsRecordSource& m_source;
    DWORD m_dwPieceBytes;
    DWORD m_fileSize = 0;
    bool m_ok = false;
    std::vector<BYTE> m_piece;
    DWORD m_pieceStart = 0;
};

enum class Walk { End, Stopped, Damaged };

/// Visits the records of a work file from `offset` on: a zero length byte moves to the next
/// 2,048-byte boundary, and a second zero there (or the end of the file) ends the walk.
/// `visit` returns false to stop.
Walk WalkRecords(DirectoryRecords& records, DWORD offset,
                 const std::function<bool(DWORD offset, const DIRRECFRM& record)>& visit)
{
    if (!records.Ok()) return Walk::Damaged;
    DIRRECFRM record{};
    while (offset < records.FileSize()) {
        std::span<const BYTE> bytes = records.At(offset);
        if (bytes.empty()) return Walk::Damaged;
        if (bytes[0] == 0) {
            offset = (offset / kCdfsBlockLength + 1) * kCdfsBlockLength;
            if (offset >= records.FileSize()) return Walk::End;
            bytes = records.At(offset);
            if (bytes.empty()) return Walk::Damaged;
            if (bytes[0] == 0) return Walk::End;
            continue;
        }
        if (!kelm::disc::LoadDirectoryRecord(bytes, &record)) return Walk::Damaged;
        if (!visit(offset, record)) return Walk::Stopped;
        offset += record.byLength;
    }
    return Walk::End;
}

/// The name a live record bears (version suffix cut); false for a deleted record.
bool RecordName(const DIRRECFRM& record, bool joliet, std::string& name)
{
    if (record.byIdLength == 0) return false;
    name = kelm::disc::DecodeIdentifier(std::span<const BYTE>(record.byIdentifier, record.byIdLength), joliet);
    return true;
}

/// Whether the record at `offset` of the work file is live and bears `name`.
bool RecordBears(CdfsRecordSource& source, DWORD offset, std::string_view name, bool joliet)
{
    DirectoryRecords records(source, kMaxRecordBytes);
    const std::span<const BYTE> bytes = records.At(offset);
    DIRRECFRM record{};
    std::string recorded;
    return !bytes.empty() && kelm::disc::LoadDirectoryRecord(bytes, &record) && RecordName(record, joliet, recorded) &&
           kelm::platform::EqualsNoCase(recorded, name);
}

/// The linear scan: the offset of the first live record from `from` on that bears `name`.
LONG ScanFor(CdfsRecordSource& source, DWORD from, std::string_view name, bool joliet)
{
    DirectoryRecords records(source);
    LONG found = -1;
    std::string recorded;
    WalkRecords(records, from, [&](DWORD offset, const DIRRECFRM& record) {
        if (RecordName(record, joliet, recorded) && kelm::platform::EqualsNoCase(recorded, name)) {
            found = static_cast<LONG>(offset);
            return false;
        }
        return true;
    });
    return found;
}

}  // namespace

CCDFileSysHash::~CCDFileSysHash()
{
    for (HashTable& table : g_tables) {
        if (table.holder != this) continue;
        table.holder = nullptr;
        table.directory.clear();
    }
}

void CCDFileSysHash::HashInit(int table)
{
    if (ValidTable(table)) Clear(g_tables[table], this, "");
}

void CCDFileSysHash::HashAllInit()
{
    HashInit(kRootTable);
    HashInit(kDirectoryTable);
}

void CCDFileSysHash::HashInitCheck(const char* directory)
{
    const std::string_view key = DirectoryKey(directory);
    if (key.empty() || Holds(g_tables[kDirectoryTable], this, key)) return;
    Clear(g_tables[kDirectoryTable], this, key);
}

void CCDFileSysHash::HashForget(const char* directory)
{
    const std::string_view key = DirectoryKey(directory);
    HashTable& table = g_tables[TableOf(key)];
    if (Holds(table, this, key)) Clear(table, nullptr, "");
}

UINT CCDFileSysHash::HashCalc(const char* name) noexcept { return HashCalc(std::string_view(name ? name : "")); }

UINT CCDFileSysHash::HashCalc(std::string_view name) noexcept
{
    uint32_t sum = 0;
    const size_t dot = name.rfind('.');
    const auto value = [](char c) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c))); };
    if (dot != std::string_view::npos) {
        uint32_t weight = 1;
        for (size_t i = dot; i-- > 0;) {
            sum += weight * value(name[i]);
            weight *= 10;
        }
    } else if (!name.empty()) {
        sum = value(name[0]);
    }
    return sum % kBuckets;
}

_NLIST* CCDFileSysHash::HashInsert(const char* directory, const char* name, DWORD offset)
{
    const std::string_view key = DirectoryKey(directory);
    HashTable& table = g_tables[TableOf(key)];
    if (!name || !Holds(table, this, key)) return nullptr;
    return Insert(table, name, offset);
}

_NLIST* CCDFileSysHash::HashSearch(const char* name, HANDLE directoryFile, int table, BOOL joliet)
{
    WorkFileSource source(directoryFile);
    return HashSearch(name, source, table, joliet);
}

_NLIST* CCDFileSysHash::HashSearch(const char* name, CdfsRecordSource& directoryFile, int table, BOOL joliet)
{
    if (!name || !ValidTable(table) || g_tables[table].holder != this) return nullptr;
    HashTable& hash = g_tables[table];
    for (_NLIST* node = hash.heads[HashCalc(kelm::platform::AsciiLowerCase(name))]; node; node = node->next) {
        // A node whose offset no longer starts a live record of this name (a deleted entry,
        // the zero bytes at a block end) is passed over: the chain may hold the right one.
        if (RecordBears(directoryFile, node->dwOffset, name, joliet != FALSE)) return node;
    }
    return nullptr;
}

BOOL CCDFileSysHash::HashRemove(const char* name, DWORD offset, int table)
{
    if (!name || !ValidTable(table) || g_tables[table].holder != this) return FALSE;
    BOOL removed = FALSE;
    for (_NLIST** link = &g_tables[table].heads[HashCalc(kelm::platform::AsciiLowerCase(name))]; *link;) {
        if ((*link)->dwOffset == offset) {
            *link = (*link)->next;
            removed = TRUE;
        } else {
            link = &(*link)->next;
        }
    }
    return removed;
}

_NLIST* CCDFileSysHash::GetFirstHashData(const char* directory, const char* name, HANDLE)
{
    const std::string_view key = DirectoryKey(directory);
    const HashTable& table = g_tables[TableOf(key)];
    if (!name || !Holds(table, this, key)) return nullptr;
    return table.heads[HashCalc(kelm::platform::AsciiLowerCase(name))];
}

_NLIST* CCDFileSysHash::GetNextHashData(_NLIST* node) { return node ? node->next : nullptr; }

LONG CCDFileSysHash::GetDirRecOffset(const char* directory, const char* name, HANDLE directoryFile,
                                     DWORD overflowOffset, BOOL joliet)
{
    WorkFileSource source(directoryFile);
    return GetDirRecOffset(directory, name, source, overflowOffset, joliet);
}

LONG CCDFileSysHash::GetDirRecOffset(const char* directory, const char* name, CdfsRecordSource& directoryFile,
                                     DWORD overflowOffset, BOOL joliet)
{
    if (!name) return -1;
    const std::string_view key = DirectoryKey(directory);
    const int table = TableOf(key);
    if (!Holds(g_tables[table], this, key)) return ScanFor(directoryFile, 0, name, joliet != FALSE);
    if (const _NLIST* node = HashSearch(name, directoryFile, table, joliet))
        return static_cast<LONG>(node->dwOffset);
    return overflowOffset != 0 ? ScanFor(directoryFile, overflowOffset, name, joliet != FALSE) : -1;
}

int CCDFileSysHash::HashCreateDataFromCDFSFile(HANDLE directoryFile, const char* directory, DWORD* overflowOffset,
                                               BOOL joliet)
{
    WorkFileSource source(directoryFile);
    return HashCreateData(source, directory, overflowOffset, joliet);
}

int CCDFileSysHash::HashCreateData(CdfsRecordSource& directoryFile, const char* directory, DWORD* overflowOffset,
                                   BOOL joliet)
{
    const std::string_view key = DirectoryKey(directory);
    HashTable& table = g_tables[TableOf(key)];
    Clear(table, this, key);
    DWORD overflow = 0;
    std::string name;
    DirectoryRecords records(directoryFile);
    const Walk walk = WalkRecords(records, 0, [&](DWORD offset, const DIRRECFRM& record) {
        if (!RecordName(record, joliet != FALSE, name)) return true;
        if (!Insert(table, name, offset)) {
            overflow = offset;
            return false;
        }
        return true;
    });
    if (walk == Walk::Damaged) {
        Clear(table, nullptr, "");
        return 0;
    }
    if (overflowOffset) *overflowOffset = overflow;
    return 1;
}
