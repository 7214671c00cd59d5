// Writes XML elements and text to a file through an output buffer. Attribute values and
// text are written exactly as given: escaping is the caller's (the project model stores
// its texts escaped once).
#pragma once

#include <memory>
#include <string>

#include "lib/book/CKELMMLAttrs.h"
#include "platform/WinTypes.h"

/// An element writer over a caller's file handle (never owned, never closed here). The
/// attribute list it inherits holds the attributes of the element being written. One
/// thread writes through a writer at a time; its lock guards each call.
class CKELMMLWriter : public virtual CKELMMLAttrs {
public:
    static constexpr int kDefaultBufferSize = 10240;

    /// bufferSize -1: kDefaultBufferSize; 0: every write goes straight to the file.
    explicit CKELMMLWriter(int bufferSize = -1);
    ~CKELMMLWriter() override;

    /// Remembers the name (kinds 1 start tag, 2 end tag, 3 empty-element tag) or the text
    /// (kind 4) for the next WriteElement; null counts as empty.
    void SetElement(LPCSTR text, int kind);
    /// Writes the remembered element. Argument order: (file, withAttributes, first, count):
    /// the first index comes before the count. With attributes, ` name="value"` is written
    /// for `count` entries from the 1-based index `first` (count 0 or past the list: to the
    /// last). Tags of any length are formatted. 0; -61 the write failed; -62 no kind 1-4
    /// remembered; -63 `first` is below 1 or beyond the list.
    [[nodiscard]] int WriteElement(HANDLE file, int withAttributes, int first, int count);
    /// Appends to the output buffer, writing it out whenever it fills. TRUE, or FALSE when
    /// writing out failed: then none of this call's data stays buffered (earlier writes
    /// do, for a retry), so no half element is written later. *written (if given) is the
    /// whole length on success.
    [[nodiscard]] int WriteBuffer(HANDLE file, LPCVOID data, DWORD length, LPDWORD written);
    /// With data: writes it straight to the file, past the buffer. With null: writes out
    /// and empties the buffer. TRUE or FALSE.
    [[nodiscard]] int WriteFile(HANDLE file, LPCVOID data, DWORD length, LPDWORD written);
    /// The file's own position, without what waits in the buffer; (DWORD)-1 on failure.
    DWORD GetFilePointer(HANDLE file);

    /// Bytes waiting in the output buffer.
    DWORD GetBufferedLength() const noexcept { return m_dwBuffered; }
    /// Bytes passed through WriteBuffer since construction, buffered or written: the
    /// offset of the next byte when the file started empty.
    DWORD GetTotalWritten() const noexcept { return m_dwTotal; }

private:
    /// Writes the buffer out. On failure drops what reached the file and all but the first
    /// `keep` bytes of the rest, and lowers `keep` to what stays.
    [[nodiscard]] bool Flush(HANDLE file, DWORD& keep);
    [[nodiscard]] bool WriteThrough(HANDLE file, const BYTE* data, DWORD length);

    std::unique_ptr<BYTE[]> m_pBuffer;
    DWORD m_dwBufferSize = 0;
    DWORD m_dwBuffered = 0;
    DWORD m_dwTotal = 0;
    int m_iElementKind = -1;
    std::string m_strElement;
    CRITICAL_SECTION m_writeLock;
};
