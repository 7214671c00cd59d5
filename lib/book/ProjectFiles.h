// The three files of an open project and the single accesses to them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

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

    /// Closes the three files (under the lock).
    void Close() noexcept;
    /// The access lock, for callers that make several accesses one (CIntermediateBook::
    /// AccessLock). Recursive, as every critical section.
    CRITICAL_SECTION& Lock() noexcept { return m_csAccess; }

    /// Reads up to size bytes at offset; *read what came. False when the file cannot be
    /// read there.
    [[nodiscard]] bool ReadAt(HANDLE file, uint64_t offset, void* buffer, DWORD size, DWORD* read);
    /// Writes size bytes at offset; *written what reached the file.
    [[nodiscard]] bool WriteAt(HANDLE file, uint64_t offset, const void* data, DWORD size, DWORD* written);
    [[nodiscard]] bool FileSize(HANDLE file, uint64_t* size);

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
    CRITICAL_SECTION m_csAccess;
};

}  // namespace kelm::book
