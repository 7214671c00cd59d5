// A list of short texts kept in a local file instead of memory (the CD writer's list of the
// local files of a track), appended by one thread and read back in order by another.
#pragma once

#include <string>

#include "platform/WinSync.h"
#include "platform/WinTypes.h"

namespace kelm::disc {

// Results of CStringListFile::Open and Add.
inline constexpr int kListOk = 0;
inline constexpr int kListCannotOpen = -1;    ///< the file cannot be created or opened
inline constexpr int kListSeekFailed = -2;    ///< Add: the end of the list cannot be reached
inline constexpr int kListWriteFailed = -3;   ///< Add: the entry was not written (nothing stays)
inline constexpr int kListAlreadyOpen = -4;   ///< Open: another list is open, or openExisting 0
inline constexpr int kListTextTooLong = -5;   ///< Add: more than kListMaxText bytes (or no text): nothing written
/// The longest text an entry holds (a local path of any length Linux allows).
inline constexpr int kListMaxText = 65535;
inline constexpr int kListIndexFailed = -100; ///< Open: the existing file's entries cannot be counted

}  // namespace kelm::disc

/// Append-only texts in a file, no header: each entry its length and that many bytes. The
/// length is one byte L for 0-254 bytes; the byte 255 says a 16-bit little-endian length
/// follows (255-65,535 bytes), so a list of short texts keeps one byte an entry. Owns the
/// open file; the owner calls Close before destroying it.
///
/// Design notes:
/// (1) Add writes each entry with one write at the end of the list and takes it back whole
///     when the write fails, so the file never holds half an entry of ours.
/// (2) Reading keeps its own position: ReadNext goes on from the entry after the last one
///     read (the first entry after Open or Clear), whatever Add does meanwhile.
/// (3) A last entry cut short by the end of the file (a file that was not ours, or not
///     finished) is counted as whole, as its length byte says, but reads as null: never as
///     a short text. An entry added after it goes where the cut entry ends.
///
/// Threads: one thread adds while one other reads; every operation holds the lock for its
/// whole seek and transfer. The text a read returns stays valid until the next read.
class CStringListFile {
public:
    CStringListFile();
    virtual ~CStringListFile();
    CStringListFile(const CStringListFile&) = delete;
    CStringListFile& operator=(const CStringListFile&) = delete;

    /// Creates the list file new (kListOk). When it exists: with openExisting, opens it and
    /// counts its entries (kListIndexFailed when they cannot be); without, empties it. With a
    /// list already open: kListOk when openExisting is set and the path is the same (the
    /// list stays as it is), else kListAlreadyOpen.
    int Open(const char* path, int openExisting);
    /// Closes the file (deleting it when asked); count and total become 0.
    void Close(int deleteFile);
    /// Appends a text (length < 0: up to its NUL). kListOk, or a kList... code with nothing
    /// written and the list unchanged.
    int Add(const char* text, int length);
    /// The text of the 1-based entry; null for an index outside 1..count or a failed read.
    /// ReadNext then goes on with the entry after it.
    const char* GetAt(int index);
    /// The next text in order (its length in *length when given); null at the end of the
    /// list or on a failed read, and the position stays.
    const char* ReadNext(int* length);
    /// Empties the list file. Non-zero when it could be cut to nothing.
    int Clear();

    /// Entries in the list.
    int GetCount();

private:
    /// Reads the entry at `offset` into the buffer and moves the read position past it.
    const char* ReadAt(DWORD offset, int* length);
    /// The length of the entry at `offset` and the bytes its length takes; false when it
    /// cannot be read.
    bool ReadLength(DWORD offset, DWORD* length, DWORD* header);
    /// Counts the entries of an existing file; false when it cannot.
    bool RebuildIndex();
    /// Offset of the 1-based entry; false when it cannot be found.
    bool FindEntry(int index, DWORD* offset);

    HANDLE m_hFile;
    std::string m_text;          ///< the last text read
    std::string m_strPath;
    int m_nCount = 0;
    int m_nTotal = 0;
    DWORD m_dwPosition = 0;      ///< where the next entry is written: the end of the list
    DWORD m_dwReadPosition = 0;  ///< where ReadNext reads
    CRITICAL_SECTION m_lock;
};
