/*
 * Stores texts as length-prefixed entries in one file and reads them back by number or in
 * sequence. Add writes at the end offset, while ReadNext and GetAt share a separate read offset.
 * Both use the one file pointer of the handle, so each operation seeks first and holds the lock
 * until its transfer is done. Only the count and offsets are kept in memory, and Open rebuilds
 * them by walking an existing file.
 */
#include "lib/disc/CStringListFile.h"

#include <cstring>
#include <vector>

#include "platform/WinFile.h"

using namespace kelm::disc;
using kelm::platform::CriticalSectionGuard;

namespace {

/// The length byte that says a 16-bit length follows.
constexpr BYTE kLongLength = 255;

bool SeekTo(HANDLE file, DWORD offset)
{
    // INVALID_SET_FILE_POINTER can also be a real low offset, so the last error decides whether
    // the seek failed.
    return SetFilePointer(file, static_cast<LONG>(offset), nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER ||
           GetLastError() == NO_ERROR;
}

/// Reads exactly `count` bytes at the file pointer.
bool ReadExactly(HANDLE file, void* buffer, DWORD count)
{
    DWORD read = 0;
    // ReadFile succeeds with fewer bytes at the end of the file, so the count is compared as well.
    return count == 0 || (ReadFile(file, buffer, count, &read, nullptr) && read == count);
}

}  // namespace

CStringListFile::CStringListFile() : m_hFile(INVALID_HANDLE_VALUE)
{
    InitializeCriticalSection(&m_lock);
}

CStringListFile::~CStringListFile()
{
    if (m_hFile != INVALID_HANDLE_VALUE) CloseHandle(m_hFile);  // the file stays
    DeleteCriticalSection(&m_lock);
}

int CStringListFile::Open(const char* path, int openExisting)
{
    CriticalSectionGuard lock(m_lock);
    // Paths are compared as plain strings: another spelling of the same file counts as a different
    // list.
    if (m_hFile != INVALID_HANDLE_VALUE)
        return openExisting && path && m_strPath == path ? kListOk : kListAlreadyOpen;
    if (!path) return kListCannotOpen;
    m_nCount = 0;
    m_nTotal = 0;
    m_dwPosition = 0;
    m_dwReadPosition = 0;
    m_strPath = path;

    const DWORD access = GENERIC_READ | GENERIC_WRITE;
    // CREATE_NEW succeeds only when the file did not exist, so success here means an empty list
    // with nothing to count.
    m_hFile = CreateFileA(path, access, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hFile != INVALID_HANDLE_VALUE) return kListOk;
    if (!openExisting) {
        m_hFile = CreateFileA(path, access, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        return m_hFile != INVALID_HANDLE_VALUE ? kListOk : kListCannotOpen;
    }
    m_hFile = CreateFileA(path, access, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hFile == INVALID_HANDLE_VALUE) return kListCannotOpen;
    if (RebuildIndex()) return kListOk;
    // A list that cannot be counted is not appended to: its entries would be overwritten.
    CloseHandle(m_hFile);
    // RebuildIndex may have counted some entries before it failed, so its partial totals are
    // dropped.
    m_hFile = INVALID_HANDLE_VALUE;
    m_nCount = 0;
    m_nTotal = 0;
    m_dwPosition = 0;
    return kListIndexFailed;
}

void CStringListFile::Close(int deleteFile)
{
    CriticalSectionGuard lock(m_lock);
    if (m_hFile != INVALID_HANDLE_VALUE) {
        // The handle was opened without sharing, so it is closed before the file is deleted.
        CloseHandle(m_hFile);
        if (deleteFile) DeleteFileA(m_strPath.c_str());
    }
    m_hFile = INVALID_HANDLE_VALUE;
    m_nCount = 0;
    m_nTotal = 0;
    m_dwPosition = 0;
    m_dwReadPosition = 0;
}

int CStringListFile::Add(const char* text, int length)
{
    // A null text with length 0 or below is stored as an empty entry, a single zero byte; only a
    // positive length is refused.
    if (!text && length > 0) return kListTextTooLong;
    if (!text) text = "";
    const size_t bytes = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    if (bytes > size_t{kListMaxText}) return kListTextTooLong;

    CriticalSectionGuard lock(m_lock);
    // Reads move the file pointer, so it is set back to the end of the list before every write.
    if (m_hFile == INVALID_HANDLE_VALUE || !SeekTo(m_hFile, m_dwPosition)) return kListSeekFailed;
    std::vector<BYTE> entry;
    entry.reserve(3 + bytes);
    // A text of 254 bytes takes the one-byte form. One of 300 bytes is stored as 255, 44, 1 (44 +
    // 1 * 256) and then the text, 303 bytes in all.
    if (bytes < kLongLength) {
        entry.push_back(static_cast<BYTE>(bytes));
    } else {
        entry = {kLongLength, static_cast<BYTE>(bytes & 0xFF), static_cast<BYTE>(bytes >> 8)};
    }
    entry.insert(entry.end(), text, text + bytes);
    DWORD written = 0;
    if (!WriteFile(m_hFile, entry.data(), static_cast<DWORD>(entry.size()), &written, nullptr) ||
        written != entry.size()) {
        // Take back what reached the file, so no half entry stays.
        if (SeekTo(m_hFile, m_dwPosition)) SetEndOfFile(m_hFile);
        return kListWriteFailed;
    }
    // The end offset moves only after a full write, so an Add after a failed one starts at the
    // same place.
    m_dwPosition += static_cast<DWORD>(entry.size());
    ++m_nCount;
    m_nTotal += static_cast<int>(bytes);
    return kListOk;
}

const char* CStringListFile::GetAt(int index)
{
    CriticalSectionGuard lock(m_lock);
    DWORD offset = 0;
    if (!FindEntry(index, &offset)) return nullptr;
    return ReadAt(offset, nullptr);
}

const char* CStringListFile::ReadNext(int* length)
{
    CriticalSectionGuard lock(m_lock);
    // At the end of the list the length byte cannot be read and the result is null. The offset has
    // not moved, so a later call returns an entry added since.
    return ReadAt(m_dwReadPosition, length);
}

int CStringListFile::Clear()
{
    CriticalSectionGuard lock(m_lock);
    // SetEndOfFile cuts at the file pointer, hence the seek to 0 first.
    if (m_hFile == INVALID_HANDLE_VALUE || !SeekTo(m_hFile, 0)) return 0;
    const BOOL cut = SetEndOfFile(m_hFile);
    m_dwPosition = 0;
    m_dwReadPosition = 0;
    m_nCount = 0;
    m_nTotal = 0;
    return cut ? 1 : 0;
}

int CStringListFile::GetCount()
{
    CriticalSectionGuard lock(m_lock);
    return m_nCount;
}

bool CStringListFile::ReadLength(DWORD offset, DWORD* length, DWORD* header)
{
    BYTE bytes[2] = {};
    if (m_hFile == INVALID_HANDLE_VALUE || !SeekTo(m_hFile, offset) || !ReadExactly(m_hFile, bytes, 1)) return false;
    *length = bytes[0];
    *header = 1;
    // On success the file pointer stands on the first byte of the text, which ReadAt relies on to
    // read without another seek.
    if (bytes[0] != kLongLength) return true;
    if (!ReadExactly(m_hFile, bytes, 2)) return false;
    *length = DWORD(bytes[0]) | (DWORD(bytes[1]) << 8);
    *header = 3;
    return true;
}

const char* CStringListFile::ReadAt(DWORD offset, int* length)
{
    DWORD size = 0, header = 0;
    if (!ReadLength(offset, &size, &header)) return nullptr;
    // This overwrites the text returned before, even if the read below then fails.
    m_text.assign(size, '\0');
    if (!ReadExactly(m_hFile, m_text.data(), size)) return nullptr;
    if (length) *length = static_cast<int>(size);
    // Reached only after a full read, so a failed one can be tried again from the same entry.
    m_dwReadPosition = offset + header + size;
    return m_text.c_str();
}

bool CStringListFile::FindEntry(int index, DWORD* offset)
{
    if (index < 1 || index > m_nCount || m_hFile == INVALID_HANDLE_VALUE) return false;
    DWORD at = 0;
    // Each call walks from the start of the file, so its cost grows with the index. For entry 3
    // after texts of 5 and 300 bytes, the offset goes 0, 6, 309.
    for (int skipped = 1; skipped < index; ++skipped) {
        DWORD size = 0, header = 0;
        if (!ReadLength(at, &size, &header)) return false;
        at += header + size;
    }
    *offset = at;
    return true;
}

bool CStringListFile::RebuildIndex()
{
    DWORD high = 0;
    const DWORD size = GetFileSize(m_hFile, &high);
    // Offsets are 32-bit, so a file with a non-zero high size is refused.
    if ((size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) || high != 0) return false;
    DWORD at = 0;
    while (at < size) {
        DWORD length = 0, header = 0;
        // Fails when the file ends inside a three-byte length, which makes Open report
        // kListIndexFailed.
        if (!ReadLength(at, &length, &header)) return false;
        m_nTotal += static_cast<int>(length);
        ++m_nCount;
        at += header + length;  // a last entry cut short still counts whole
    }
    // This can lie past the end of the file: in a 10-byte file whose first byte is 20, one entry
    // is counted and the next write goes to offset 21.
    m_dwPosition = at;
    return true;
}
