// The file calls of the XML layer, and moves over a file tag by tag without the scanner's
// window. The scanner, the element writer and the DAISY XML readers reach their files
// through here.
#pragma once

#include <atomic>

#include "platform/WinFile.h"
#include "platform/WinTypes.h"

/// Static wrappers over the platform's Win32 file calls, and tag movers that read the
/// file 256 bytes at a time into the object's own buffer (one thread per object). Handles
/// are the caller's: opened and closed by the caller.
class CKELMMLReader {
public:
    static constexpr DWORD kReadBlock = 256;
    static constexpr DWORD kNotFound = static_cast<DWORD>(-1);

    CKELMMLReader() noexcept;
    virtual ~CKELMMLReader();
    CKELMMLReader(const CKELMMLReader&) = delete;
    CKELMMLReader& operator=(const CKELMMLReader&) = delete;

    /// Argument order: (name, access, disposition, share); no security attributes, no
    /// flags, no template. INVALID_HANDLE_VALUE on failure.
    static HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD disposition, DWORD share);
    /// Moves by a signed 32-bit distance from FILE_BEGIN, FILE_CURRENT or FILE_END; the
    /// new position, or INVALID_SET_FILE_POINTER.
    static DWORD SetFilePointer(HANDLE file, LONG distance, DWORD method);
    /// The current position, or INVALID_SET_FILE_POINTER.
    static DWORD GetFilePointer(HANDLE file);
    static DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);
    static BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite);
    static BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read);
    static BOOL WriteFile(HANDLE file, LPCVOID data, DWORD count, LPDWORD written);
    static BOOL DeleteFileA(LPCSTR name);
    /// Copies, overwriting the destination. Names are compared exactly (Linux names are
    /// case-sensitive: "A.wav" and "a.wav" are two files): the same name copies nothing and
    /// returns TRUE. Another name for the source itself is refused by the file layer
    /// (FALSE, ERROR_SHARING_VIOLATION) and the file stays whole.
    static BOOL CopyFileA(LPCSTR source, LPCSTR destination);
    static void CloseHandle(HANDLE file);
    static HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data);
    static BOOL FindClose(HANDLE search);

    /// Tag movers. Each returns an absolute offset, or kNotFound with the file pointer back
    /// at `offset`; on success the file pointer stands at the result. Status (may be null):
    /// 0 done, 1 the file ends first, 2 the file starts first, -2 a seek failed, -4 a read
    /// failed.
    /// Offset of the first "<" after `offset` (the byte at `offset` is not looked at).
    /// positioned != 0: the file pointer already stands at `offset` (no seek first).
    DWORD MoveNextTag(HANDLE file, DWORD offset, int positioned, int* status);
    /// Offset of the nearest "<" before `offset`; status 2 when there is none (offset 0).
    DWORD MovePrevTag(HANDLE file, DWORD offset, int positioned, int* status);
    /// Start of the next item: after the ">" that closes the tag at `offset`, or the next
    /// "<" when `offset` is inside text. Status 1 when the file ends first.
    DWORD MoveNextElement(HANDLE file, DWORD offset, int* status);
    /// Start of the item ending just before `offset`: the "<" of a tag ending in ">" there,
    /// else just after the nearest ">" before (0 when the file starts with that text).
    /// Status 2 at offset 0.
    DWORD MovePrevElement(HANDLE file, DWORD offset, int* status);
    /// Length of the item at `offset`: through its ">" for a tag (kNotFound, status 1, when
    /// it has none), else the bytes before the next "<" (up to the end of the file, status
    /// 1). The file pointer always returns to `offset`.
    DWORD GetElementLength(HANDLE file, DWORD offset, int* status);

    /// Number of reader objects alive.
    static std::atomic<int> m_iObjectCnt;

private:
    /// First offset >= from holding `wanted`; kNotFound at the end. status -2/-4/0/1.
    DWORD FindForward(HANDLE file, DWORD from, char wanted, bool seek, int& status);
    /// Last offset < before holding `wanted`; kNotFound at the start. status -2/-4/0/2.
    DWORD FindBackward(HANDLE file, DWORD before, char wanted, int& status);
    /// The byte at offset; false (status 1 past the end, -2, -4) when it cannot be read.
    bool ReadByteAt(HANDLE file, DWORD offset, char& value, int& status);
    /// Leaves the file pointer at `offset` and returns `result`.
    DWORD Finish(HANDLE file, DWORD offset, DWORD result);

    char m_szReadBuffer[kReadBlock];
};
