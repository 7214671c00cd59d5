#include "lib/disc/CStringListFile.h"

#include <cstring>
#include <vector>

#include "platform/WinFile.h"

using namespace kelm::disc;
using kelm::platform::CriticalSectionGuard;

namespace {

constexpr int kMaxText = 255;

bool SeekTo(HANDLE file, DWORD offset)
{
    return SetFilePointer(file, static_cast<LONG>(offset), nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER ||
           GetLastError() == NO_ERROR;
}

/// Reads exactly `count` bytes at the file pointer.
bool ReadExactly(HANDLE file, void* buffer, DWORD count)
{
    DWORD read = 0;
    return count == 0 || (ReadFile(file, buffer, count, &read, nullptr) && read == count);
}

}  // namespace

CStringListFile::CStringListFile() : m_hFile(INVALID_HANDLE_VALUE), m_szText{}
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
    if (m_hFile != INVALID_HANDLE_VALUE)
        return openExisting && path && m_strPath == path ? kListOk : kListAlreadyOpen;
    if (!path) return kListCannotOpen;
    m_nCount = 0;
    m_nTotal = 0;
    m_dwPosition = 0;
    m_dwReadPosition = 0;
    m_strPath = path;

    const DWORD access = GENERIC_READ | GENERIC_WRITE;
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
    if (!text && length > 0) return kListTextTooLong;
    if (!text) text = "";
    const size_t bytes = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    if (bytes > kMaxText) return kListTextTooLong;

    CriticalSectionGuard lock(m_lock);
    if (m_hFile == INVALID_HANDLE_VALUE || !SeekTo(m_hFile, m_dwPosition)) return kListSeekFailed;
    std::vector<BYTE> entry(1 + bytes);
    entry[0] = static_cast<BYTE>(bytes);
    std::memcpy(entry.data() + 1, text, bytes);
    DWORD written = 0;
    if (!WriteFile(m_hFile, entry.data(), static_cast<DWORD>(entry.size()), &written, nullptr) ||
        written != entry.size()) {
        // Take back what reached the file, so no half entry stays.
        if (SeekTo(m_hFile, m_dwPosition)) SetEndOfFile(m_hFile);
        return kListWriteFailed;
    }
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
    return ReadAt(m_dwReadPosition, length);
}

int CStringListFile::Clear()
{
    CriticalSectionGuard lock(m_lock);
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

const char* CStringListFile::ReadAt(DWORD offset, int* length)
{
    BYTE size = 0;
    if (m_hFile == INVALID_HANDLE_VALUE || !SeekTo(m_hFile, offset) || !ReadExactly(m_hFile, &size, 1) ||
        !ReadExactly(m_hFile, m_szText, size))
        return nullptr;
    m_szText[size] = '\0';
    if (length) *length = size;
    m_dwReadPosition = offset + 1 + size;
    return m_szText;
}

bool CStringListFile::FindEntry(int index, DWORD* offset)
{
    if (index < 1 || index > m_nCount || m_hFile == INVALID_HANDLE_VALUE) return false;
    DWORD at = 0;
    for (int skipped = 1; skipped < index; ++skipped) {
        BYTE size = 0;
        if (!SeekTo(m_hFile, at) || !ReadExactly(m_hFile, &size, 1)) return false;
        at += 1 + size;
    }
    *offset = at;
    return true;
}

bool CStringListFile::RebuildIndex()
{
    DWORD high = 0;
    const DWORD size = GetFileSize(m_hFile, &high);
    if ((size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) || high != 0) return false;
    DWORD at = 0;
    while (at < size) {
        BYTE length = 0;
        if (!SeekTo(m_hFile, at) || !ReadExactly(m_hFile, &length, 1)) return false;
        m_nTotal += length;
        ++m_nCount;
        at += 1 + length;  // a last entry cut short still counts whole
    }
    m_dwPosition = at;
    return true;
}
