// The three files of an open project and the single accesses to them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "lib/book/BookStatus.h"
#include "lib/book/ImdRecords.h"
#include "platform/CString.h"
#include "platform/WinFile.h"
#include "platform/WinSync.h"

namespace kelm::book {

/// Moves the file pointer to a 64-bit offset from the start; false when the seek failed.
bool SeekTo(HANDLE file, uint64_t offset) noexcept;

/// Owns the handles of "Ncc.imdn", the phrase file and the text table of one open project
/// and the access lock that makes each single access (a positioned read or write, a size
/// query, a text appended at the table's end) whole, so that a worker thread may read
/// while the user interface thread edits. Records are addressed by id: section id n at
/// 212 + (n - 1) * 60 of "Ncc.imdn", phrase id n at (n - 1) * 44 of the phrase file, the
/// header at 0. Knows nothing of chains, undo or last errors: every call reports a status.
///
/// Reads of the three files go through a small cache of file blocks, so a walk reads each
/// block once instead of making a system call per record; sizes are asked of the system
/// once and then kept by our own writes. Contract of the cache:
/// (1) every write through WriteAt (edits, appended texts, undo) updates or drops the
///     cached blocks it touches and the kept size before the lock is left, so a read never
///     sees older bytes than the file holds after our own writes;
/// (2) a write that fails or is cut drops the blocks it touched and forgets the size: the
///     next read asks the file;
/// (3) a failed block read caches nothing and fails the read that needed it;
/// (4) whoever changes a file another way (a new handle, a file cut short) calls Forget;
/// (5) changes made by anyone else (another handle, another process) are seen from the
///     next check on. The book checks at the start of every public operation:
///     DropIfChanged, which looks at once; its walk steps call DropIfChangedByTick, which
///     looks at once after this process wrote through the file layer (another handle,
///     another book object), else at its first call in a later millisecond of the layer's
///     clock (another process), so a walk makes one system call per millisecond for it,
///     not one per step. Between two checks a reader sees the files as they were at the
///     first.
///
/// Writes are whole or leave nothing: contract of writing
/// (6) a write that fails or is cut (a full disk) puts back the bytes it overwrote and
///     cuts off what it added past the file's end, so no part of a record or a text stays;
/// (7) between BeginJournal and the outermost EndJournal every write keeps what it
///     overwrote and each file's size before its first write, so a call of several writes
///     that fails is put back whole: the three files end byte for byte as before it.
class ProjectFiles {
public:
    enum class Record { Header, Section, Phrase };

    ProjectFiles() { InitializeCriticalSection(&m_csAccess); }
    ~ProjectFiles()
    {
        Close();
        DeleteCriticalSection(&m_csAccess);
    }
    ProjectFiles(const ProjectFiles&) = delete;
    ProjectFiles& operator=(const ProjectFiles&) = delete;

    kelm::platform::FileHandle m_hNccFile;
    kelm::platform::FileHandle m_hPhraseFile;
    kelm::platform::FileHandle m_hTextFile;

    /// Closes the three files (under the lock) and forgets what was cached.
    void Close() noexcept;
    /// Drops every cached block and kept size (after a handle changed or a file was cut
    /// by other means than WriteAt).
    void Forget() noexcept;
    /// Drops what was cached when a file changed since the last check (one system call).
    void DropIfChanged() noexcept;
    /// DropIfChanged when this process wrote through the file layer or the layer's clock
    /// moved on since the last check; else nothing, without a system call (contract 5).
    void DropIfChangedByTick() noexcept;
    /// A count that moves on whenever what a read could give may have changed: every write,
    /// cut, forgetting or dropping of the cache, and every full check (DropIfChanged). While
    /// it stands still, the same reads give the same bytes.
    uint64_t Generation() const noexcept { return m_generation; }
    /// The access lock, for callers that make several accesses one (CIntermediateBook::
    /// AccessLock). Recursive, as every critical section.
    CRITICAL_SECTION& Lock() noexcept { return m_csAccess; }

    /// Holds the access lock for a run of accesses on this thread (a walk step): the
    /// accesses made inside it, on this thread, take the lock no second time. Nests; the
    /// lock is left when the outermost Holding ends. Other threads wait as for Lock().
    class Holding {
    public:
        explicit Holding(ProjectFiles& files) noexcept;
        ~Holding();
        Holding(const Holding&) = delete;
        Holding& operator=(const Holding&) = delete;

    private:
        ProjectFiles& m_files;
        const ProjectFiles* m_outer;
    };

    /// Reads up to size bytes at offset (fewer only at the end of the file); *read what
    /// came. False when the file cannot be read there.
    [[nodiscard]] bool ReadAt(HANDLE file, uint64_t offset, void* buffer, DWORD size, DWORD* read);
    /// Writes size bytes at offset; *written what reached the file. A write that fails or
    /// is cut is taken back (contract 6); *written still tells what it wrote.
    [[nodiscard]] bool WriteAt(HANDLE file, uint64_t offset, const void* data, DWORD size, DWORD* written);
    /// Starts keeping what writes overwrite (contract 7); calls nest.
    void BeginJournal();
    /// Ends a BeginJournal. The outermost one with putBack writes the kept bytes back,
    /// newest first, and cuts each file to its size before the journal; true when that was
    /// done whole. Any other call keeps the writes and answers false.
    bool EndJournal(bool putBack);
    [[nodiscard]] bool FileSize(HANDLE file, uint64_t* size);
    /// Cuts the file off at size.
    [[nodiscard]] bool CutAt(HANDLE file, uint64_t size);

    /// The file holding records of a kind.
    HANDLE FileOf(Record kind) const noexcept
    {
        return kind == Record::Phrase ? m_hPhraseFile.Get() : m_hNccFile.Get();
    }
    static uint64_t OffsetOf(Record kind, int id) noexcept;
    static DWORD SizeOf(Record kind) noexcept;

    /// Reads record id whole. IdBeyondEnd (with *fileSize, for the report) when it lies
    /// past the end of its file, Read when the read fails, ShortRead when it is cut.
    BookStatus ReadRecord(Record kind, int id, std::span<BYTE> out, uint64_t* fileSize = nullptr);
    /// Rewrites record id in place or appends it as the next id; never past the end (a
    /// hole of zero records): IdBeyondEnd. Write or ShortWrite when the write fails.
    BookStatus WriteRecord(Record kind, int id, std::span<const BYTE> data);
    /// The number of whole records of a kind in its file (0 when the size is unknown).
    int RecordCount(Record kind);

    /// The text of the entry at offset of the table open as file (empty for IMD_NO_TEXT).
    /// Read when the table cannot be read; BadId (traced) for an offset or length that
    /// does not lie inside the table.
    BookStatus ReadTextEntry(HANDLE file, DWORD offset, CString& text);
    /// Appends one entry to the text table open as file; *offset its offset.
    BookStatus AppendTextTo(HANDLE file, std::string_view text, DWORD* offset);

private:
    /// The lock for one access: taken unless this thread holds it through a Holding.
    class AccessGuard {
    public:
        explicit AccessGuard(ProjectFiles& files) noexcept;
        ~AccessGuard();
        AccessGuard(const AccessGuard&) = delete;
        AccessGuard& operator=(const AccessGuard&) = delete;

    private:
        CRITICAL_SECTION* m_taken;
    };

    static constexpr DWORD kBlockSize = 64 * 1024;
    static constexpr int kBlocksPerFile = 4;
    struct Block {
        uint64_t start = 0;
        DWORD valid = 0;        ///< bytes of the file in it (fewer than a block at the end)
        uint64_t lastUse = 0;   ///< 0: empty
        std::unique_ptr<BYTE[]> bytes;
    };
    struct FileCache {
        HANDLE handle = nullptr;  ///< the handle the blocks and the size belong to
        bool sizeKnown = false;
        uint64_t size = 0;
        std::array<Block, kBlocksPerFile> blocks;
    };
    /// The cache of one of the three files (emptied when its handle changed); null for any
    /// other handle.
    FileCache* CacheOf(HANDLE file) noexcept;
    /// The cached block holding offset, read when missing; null when the read failed.
    Block* BlockAt(HANDLE file, FileCache& cache, uint64_t offset);
    /// The bytes [offset, offset + size) where one cached block holds them all (that block
    /// counted as used), else null. Reads nothing.
    const BYTE* CachedRun(FileCache& cache, uint64_t offset, uint64_t size) noexcept;
    /// Brings the cache in line with a write of size bytes at offset, of which written
    /// reached the file (whole: all of them, reported as done).
    void AfterWrite(FileCache& cache, uint64_t offset, const BYTE* data, DWORD size, bool whole) noexcept;

    /// Empties the blocks and sizes of every file (the handles and watches stay).
    void DropCached() noexcept;
    /// Puts back the bytes a failed write at offset overwrote (old) and cuts the file to
    /// its size before it (end) when the write reached past it.
    void TakeBack(HANDLE file, uint64_t offset, std::span<const BYTE> old, uint64_t end, uint64_t writeEnd) noexcept;

    /// What one write of a journal overwrote.
    struct Overwritten {
        HANDLE file = nullptr;
        uint64_t offset = 0;
        std::vector<BYTE> bytes;
    };
    /// A file's size before the journal's first write to it.
    struct SizeBefore {
        HANDLE file = nullptr;
        uint64_t size = 0;
    };
    int m_journalDepth = 0;
    std::vector<Overwritten> m_overwritten;
    std::vector<SizeBefore> m_sizesBefore;

    CRITICAL_SECTION m_csAccess;
    std::array<FileCache, 3> m_caches;
    kelm::platform::FileChangeWatch m_watch;  ///< the files of m_caches' handles
    uint64_t m_useClock = 0;
    uint64_t m_generation = 0;
};

}  // namespace kelm::book
