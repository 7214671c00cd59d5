/*
 * Thin wrappers over the Win32 file calls, and on top of them a scanner that moves through markup
 * by looking only for "<" and ">". The public moves read a byte or search in blocks, then leave
 * the file pointer on the item found, or back at the starting offset when there is none. The
 * forward and backward searches share one read buffer, so its contents last only until the next
 * search. Statuses are 0 for found, 1 for end of file, 2 for start of file, -2 for a failed seek
 * and -4 for a failed read.
 */
#include "lib/book/CKELMMLReader.h"

#include <cstring>

std::atomic<int> CKELMMLReader::m_iObjectCnt{0};

CKELMMLReader::CKELMMLReader() noexcept { ++m_iObjectCnt; }

CKELMMLReader::~CKELMMLReader() { --m_iObjectCnt; }

// Disposition comes before share here, the reverse of the Win32 order, so arguments copied from a
// direct call would be swapped without a compiler error. Failure is INVALID_HANDLE_VALUE, not
// null.
HANDLE CKELMMLReader::CreateFileA(LPCSTR name, DWORD access, DWORD disposition, DWORD share)
{
    return ::CreateFileA(name, access, share, nullptr, disposition, 0, nullptr);
}

DWORD CKELMMLReader::SetFilePointer(HANDLE file, LONG distance, DWORD method)
{
    return ::SetFilePointer(file, distance, nullptr, method);
}

// A move of zero bytes from the current position reports the position without changing it.
DWORD CKELMMLReader::GetFilePointer(HANDLE file) { return ::SetFilePointer(file, 0, nullptr, FILE_CURRENT); }

DWORD CKELMMLReader::GetFileSize(HANDLE file, LPDWORD sizeHigh) { return ::GetFileSize(file, sizeHigh); }

BOOL CKELMMLReader::GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite)
{
    return ::GetFileTime(file, creation, lastAccess, lastWrite);
}

// At the end of a file the call still succeeds and sets the count to 0; the searches below rely on
// this to tell the end from an error.
BOOL CKELMMLReader::ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read)
{
    return ::ReadFile(file, buffer, count, read, nullptr);
}

BOOL CKELMMLReader::WriteFile(HANDLE file, LPCVOID data, DWORD count, LPDWORD written)
{
    return ::WriteFile(file, data, count, written, nullptr);
}

BOOL CKELMMLReader::DeleteFileA(LPCSTR name) { return ::DeleteFileA(name); }

BOOL CKELMMLReader::CopyFileA(LPCSTR source, LPCSTR destination)
{
    if (!source || !destination) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The comparison is by exact spelling, and equal names succeed without checking that the file
    // exists.
    if (std::strcmp(source, destination) == 0) return TRUE;  // already where it belongs
    // FALSE lets the copy replace an existing destination.
    return ::CopyFileA(source, destination, FALSE);
}

void CKELMMLReader::CloseHandle(HANDLE file) { ::CloseHandle(file); }

HANDLE CKELMMLReader::FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data)
{
    return ::FindFirstFileA(pattern, data);
}

BOOL CKELMMLReader::FindClose(HANDLE search) { return ::FindClose(search); }

namespace {
bool Seek(HANDLE file, DWORD offset)
{
    // INVALID_SET_FILE_POINTER can also be the low half of a valid position, so only the last
    // error tells a failure from a success.
    return CKELMMLReader::SetFilePointer(file, static_cast<LONG>(offset), FILE_BEGIN) != INVALID_SET_FILE_POINTER ||
           GetLastError() == NO_ERROR;
}
}  // namespace

// Callers pass the search as the last argument, so it has run and moved the pointer before this
// seek puts it in its final place.
DWORD CKELMMLReader::Finish(HANDLE file, DWORD offset, DWORD result)
{
    Seek(file, result == kNotFound ? offset : result);
    return result;
}

// Without seek, the file pointer must already stand at `from`; otherwise the returned offset,
// counted from `from`, would not match the bytes read.
DWORD CKELMMLReader::FindForward(HANDLE file, DWORD from, char wanted, bool seek, int& status)
{
    if (seek && !Seek(file, from)) {
        status = -2;
        return kNotFound;
    }
    DWORD blockStart = from;
    while (true) {
        DWORD read = 0;
        if (!ReadFile(file, m_szReadBuffer, kReadBlock, &read)) {
            status = -4;
            return kNotFound;
        }
        if (read == 0) {
            status = 1;
            return kNotFound;
        }
        if (const void* hit = std::memchr(m_szReadBuffer, wanted, read)) {
            status = 0;
            return blockStart + static_cast<DWORD>(static_cast<const char*>(hit) - m_szReadBuffer);
        }
        blockStart += read;
    }
}

// Looks at bytes strictly before `before`, block by block towards the start. Each block is scanned
// from its end, so the hit nearest to `before` wins. With `before` 0 nothing is read and the
// status is 2.
DWORD CKELMMLReader::FindBackward(HANDLE file, DWORD before, char wanted, int& status)
{
    DWORD blockEnd = before;
    while (blockEnd > 0) {
        const DWORD blockStart = blockEnd > kReadBlock ? blockEnd - kReadBlock : 0;
        const DWORD length = blockEnd - blockStart;
        if (!Seek(file, blockStart)) {
            status = -2;
            return kNotFound;
        }
        DWORD read = 0;  // short past the end of the file: only what exists is looked at
        if (!ReadFile(file, m_szReadBuffer, length, &read)) {
            status = -4;
            return kNotFound;
        }
        for (DWORD i = read; i-- > 0;) {
            if (m_szReadBuffer[i] == wanted) {
                status = 0;
                return blockStart + i;
            }
        }
        blockEnd = blockStart;
    }
    status = 2;
    return kNotFound;
}

// Success leaves the pointer just after the byte, which lets callers search on from offset + 1
// without seeking. It also leaves the status untouched; only failures set it.
bool CKELMMLReader::ReadByteAt(HANDLE file, DWORD offset, char& value, int& status)
{
    if (!Seek(file, offset)) {
        status = -2;
        return false;
    }
    DWORD read = 0;
    if (!ReadFile(file, &value, 1, &read)) {
        status = -4;
        return false;
    }
    if (read == 0) {
        status = 1;
        return false;
    }
    return true;
}

DWORD CKELMMLReader::MoveNextTag(HANDLE file, DWORD offset, int positioned, int* status)
{
    int local = 0;
    int& result = status ? *status : local;
    if (offset == kNotFound) {
        result = 1;
        return kNotFound;
    }
    // Passing over the byte at `offset` by reading from it keeps the caller's position
    // when it is already there.
    if (!positioned && !Seek(file, offset)) {
        result = -2;
        return kNotFound;
    }
    char first = 0;
    DWORD read = 0;
    if (!ReadFile(file, &first, 1, &read)) {
        result = -4;
        return Finish(file, offset, kNotFound);
    }
    if (read == 0) {
        result = 1;
        return Finish(file, offset, kNotFound);
    }
    return Finish(file, offset, FindForward(file, offset + 1, '<', false, result));
}

DWORD CKELMMLReader::MovePrevTag(HANDLE file, DWORD offset, int positioned, int* status)
{
    int local = 0;
    int& result = status ? *status : local;
    return Finish(file, offset, FindBackward(file, offset, '<', result));
}

// In "<p>Hi</p>", offset 0 leads to 3 (after the ">" at 2) and 3 leads to 5 (the next "<"). From 5
// the tag closes at 8 and nothing can be read at 9, so the status is 1.
DWORD CKELMMLReader::MoveNextElement(HANDLE file, DWORD offset, int* status)
{
    int local = 0;
    int& result = status ? *status : local;
    char first = 0;
    if (!ReadByteAt(file, offset, first, result)) return Finish(file, offset, kNotFound);
    if (first != '<') return Finish(file, offset, FindForward(file, offset + 1, '<', false, result));
    const DWORD close = FindForward(file, offset + 1, '>', false, result);
    if (close == kNotFound) return Finish(file, offset, kNotFound);
    // The tag may close the file: then there is no next item.
    char next = 0;
    if (!ReadByteAt(file, close + 1, next, result)) return Finish(file, offset, kNotFound);
    return Finish(file, offset, close + 1);
}

// The byte before `offset` decides the kind of item. In "<p>Hi</p>", offset 5 follows "i", so the
// text begins after the ">" at 2, giving 3; offset 3 follows ">", so the search for "<" gives 0.
DWORD CKELMMLReader::MovePrevElement(HANDLE file, DWORD offset, int* status)
{
    int local = 0;
    int& result = status ? *status : local;
    if (offset == 0) {
        result = 2;
        return Finish(file, offset, kNotFound);
    }
    char last = 0;
    if (!ReadByteAt(file, offset - 1, last, result)) return Finish(file, offset, kNotFound);
    if (last == '>') return Finish(file, offset, FindBackward(file, offset - 1, '<', result));
    const DWORD close = FindBackward(file, offset - 1, '>', result);
    if (close == kNotFound && result == 2) {
        result = 0;  // the file starts with this text
        return Finish(file, offset, 0);
    }
    return Finish(file, offset, close == kNotFound ? kNotFound : close + 1);
}

// In "<p>Hi</p>" the tag at 0 has length 2 - 0 + 1 = 3, and the text at 3 has length 5 - 3 = 2.
DWORD CKELMMLReader::GetElementLength(HANDLE file, DWORD offset, int* status)
{
    int local = 0;
    int& result = status ? *status : local;
    char first = 0;
    DWORD length = kNotFound;
    if (ReadByteAt(file, offset, first, result)) {
        if (first == '<') {
            const DWORD close = FindForward(file, offset + 1, '>', false, result);
            if (close != kNotFound) length = close - offset + 1;
        } else {
            const DWORD open = FindForward(file, offset + 1, '<', false, result);
            if (open != kNotFound) {
                length = open - offset;
            } else if (result == 1) {
                // The status stays 1 here although a length is returned, so callers must test the
                // length, not the status, for success.
                length = GetFileSize(file, nullptr) - offset;  // text running to the end
            }
        }
    }
    // Unlike the moves, this returns the pointer to `offset` on success too.
    Seek(file, offset);
    return length;
}
