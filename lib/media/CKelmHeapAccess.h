// The in-memory medium of the media access layer: named files held in 4,096-byte blocks
// with their three times, so that a caller can build files in memory and read them back
// through the same calls as disk files.
#pragma once

#include "lib/book/CHrdList.h"
#include "lib/book/CProtoElement.h"
#include "lib/media/IKelmFileStream.h"
#include "lib/media/IKelmMediaAccess.h"
#include "platform/CString.h"
#include "platform/WinFile.h"

/// One block of a memory file: 4,096 bytes (zero until written), the bytes used and the
/// block's file offset (its index x 4,096).
class CHeapFileData : public CProtoElement {
public:
    static constexpr DWORD kBlockBytes = 4096;

    explicit CHeapFileData(DWORD offset) noexcept : m_dwOffset(offset) {}

    BYTE m_data[kBlockBytes]{};
    DWORD m_dwUsed = 0;
    DWORD m_dwOffset;
};

/// One memory file, or a free element (never created, or deleted) waiting for reuse. Owns
/// its blocks. The length is the last block's offset plus its used bytes; an open file
/// always has a first block. Times are UTC.
class CHeapFileElement : public CProtoElement {
public:
    CHeapFileElement() = default;
    ~CHeapFileElement() override;

    /// Takes the name; no blocks; creation and last write time now (whole seconds); not
    /// open, not free.
    void Create(LPCSTR name);
    /// Counts one more open (the access and share bits are OR-ed in) and sets the last
    /// access time.
    void Open(DWORD access, DWORD share);
    /// Counts one open less; the last write time becomes now when data changed.
    void Close();
    /// Marks the element free and drops its blocks.
    void Delete();
    /// The length; *high (when given) gets 0.
    DWORD GetFileLength(LPDWORD high);
    /// Cuts or extends the file to newLength; bytes gained read as zeros. The first block
    /// always stays. False with ERROR_NOT_ENOUGH_MEMORY, and nothing changed, when memory
    /// runs out.
    [[nodiscard]] bool Resize(DWORD newLength);
    /// Counts block removals, so a stream knows its remembered block may be gone.
    UINT GetBlockGeneration() const noexcept { return m_nBlockGeneration; }

    CString m_strName;  ///< the path exactly as it was created
    CHrdList m_blocks;  ///< CHeapFileData in file order
    FILETIME m_ftCreation{};
    FILETIME m_ftLastAccess{};
    FILETIME m_ftLastWrite{};
    DWORD m_dwAccess = 0;  ///< desired access of the opens, OR-ed while open
    DWORD m_dwShare = 0;   ///< share modes of the opens, OR-ed while open
    int m_nOpenCount = 0;
    bool m_bFree = true;
    bool m_bModified = false;  ///< data changed since the last explicit last-write time

private:
    void DropBlocks();

    UINT m_nBlockGeneration = 0;
};

/// An open memory file or a running memory search. A file stream keeps its own offset,
/// which may lie beyond the end after a seek: reads there give 0 bytes, and a write first
/// fills the gap with zeros, as a local file does. It remembers the block it used last,
/// checked against the element's block generation so another stream's truncation never
/// leaves it pointing at a freed block.
class CHeapFileStream : public IKelmFileStream {
public:
    /// A file stream on the element, opened by Create.
    explicit CHeapFileStream(CHeapFileElement* element);
    /// A search stream positioned on its first match.
    CHeapFileStream(CHeapFileElement* firstMatch, CHrdList* elements, LPCSTR pattern);

    /// Reads need GENERIC_READ; at or past the end 1 with *read 0.
    int ReadFile(LPVOID buffer, DWORD count, LPDWORD read) override;
    /// Writes need GENERIC_WRITE; 0 with ERROR_NOT_ENOUGH_MEMORY when no block can be had,
    /// ERROR_DISK_FULL past 4 GB.
    int WriteFile(LPCVOID data, DWORD count, LPDWORD written) override;
    /// A result before the start (ERROR_NEGATIVE_SEEK), past 4 GB or with a bad method
    /// (ERROR_INVALID_PARAMETER) fails and keeps the position.
    DWORD SetFilePointer(LONG distance, DWORD method) override;
    /// Cuts or extends (with zeros) to the position; needs GENERIC_WRITE.
    int SetEndOfFile() override;
    DWORD GetFileSize(LPDWORD high) override;
    int CloseHandle() override;
    int FindNextFileA(LPWIN32_FIND_DATAA data) override;
    int FindClose() override;
    int GetFileTime(LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite) override;
    /// Null (or 0:0) leaves a time; needs GENERIC_WRITE. An explicit last write time stands
    /// until data changes again.
    int SetFileTime(const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite) override;
    /// Opens the element for the stream; false when its first block cannot be had.
    [[nodiscard]] virtual int Create(DWORD access, DWORD share);

    bool IsSearch() const noexcept { return m_pElements != nullptr; }

private:
    CHeapFileData* BlockAt(UINT index);
    bool IsOpenFile() const noexcept;

    CHeapFileElement* m_pElement;
    DWORD m_dwAccess = 0;
    DWORD m_dwOffset = 0;
    bool m_bOpen = false;
    CHeapFileData* m_pBlock = nullptr;  ///< block used last, valid while the generation holds
    UINT m_nBlockGeneration = 0;
    CHrdList* m_pElements = nullptr;    ///< a search: the medium's elements
    bool m_bWildcard = false;
};

/// Files in memory, named by their whole path (prefix included) exactly as created; names
/// compare byte for byte. No folders: CreateDirectoryA, RemoveDirectoryA, CopyFileA and
/// SetFileAttributesA do nothing and return 0 (CKelmFile::CopyFileA copies through streams).
/// Searches match whole names with CKelmFile::CheckMatchString. Share modes are recorded,
/// not enforced: a second open always succeeds; only truncating, deleting or renaming a
/// file that streams hold open is refused. Not locked: one thread uses a memory medium at
/// a time. Every stream must be closed before the medium is destroyed.
class CKelmHeapAccess : public IKelmMediaAccess {
public:
    CKelmHeapAccess() = default;
    ~CKelmHeapAccess() override;

    /// CREATE_NEW (ERROR_FILE_EXISTS), CREATE_ALWAYS (truncates; ERROR_ALREADY_EXISTS left
    /// when it was there), OPEN_EXISTING, OPEN_ALWAYS, TRUNCATE_EXISTING (needs
    /// GENERIC_WRITE), as on a disk. A file that streams hold open is not truncated under
    /// them: CREATE_ALWAYS and TRUNCATE_EXISTING then fail with ERROR_SHARING_VIOLATION.
    IKelmFileStream* CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                 DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile) override;
    /// A pattern with "*" matches whole names; one without must equal a name.
    IKelmFileStream* FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) override;
    int CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES security) override;
    int RemoveDirectoryA(LPCSTR name) override;
    /// The machine's available and total physical memory.
    int GetDiskFreeSpaceExA(LPCSTR directory, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER totalBytes,
                            PULARGE_INTEGER totalFreeBytes) override;
    /// Renames a file that is not open; never replaces (ERROR_ALREADY_EXISTS).
    int MoveFileA(LPCSTR from, LPCSTR to) override;
    /// Deletes a file that is not open (else ERROR_SHARING_VIOLATION).
    int DeleteFileA(LPCSTR name) override;
    int CopyFileA(LPCSTR from, LPCSTR to, int failIfExists) override;
    int CloseHandle(IKelmFileStream* stream) override;
    int FindClose(IKelmFileStream* stream) override;
    /// FILE_ATTRIBUTE_NORMAL for a file; FILE_ATTRIBUTE_DIRECTORY for the medium's root (a
    /// name that ends at its ":" or after ":/").
    DWORD GetFileAttributesA(LPCSTR name) override;
    int SetFileAttributesA(LPCSTR name, DWORD attributes) override;

protected:
    /// The file of that exact name; null when there is none.
    virtual CHeapFileElement* SearchHeapElement(LPCSTR name);
    /// The first free element, else a new one appended (may throw std::bad_alloc).
    virtual CHeapFileElement* GetFreeHeepElement();

private:
    CHrdList m_elements;  ///< CHeapFileElement, one per file ever made; deleted ones stay free
};
