/*
 * Formats XML tags and text and gathers them in a buffer ahead of the file. SetElement stores a
 * name or text with its kind, WriteElement builds the whole tag from it and the inherited
 * attribute list, and WriteBuffer appends that, calling Flush when the buffer is full. The caller
 * must finish with WriteFile and null data, because the destructor writes nothing and bytes still
 * waiting would be lost. Public calls nest under one lock, which works because a critical section
 * can be entered again by its own thread.
 */
#include "lib/book/CKELMMLWriter.h"

#include <algorithm>
#include <cstring>

#include "lib/book/CKELMMLReader.h"

using kelm::platform::CriticalSectionGuard;

namespace {
enum ElementKind { kStartTag = 1, kEndTag = 2, kEmptyTag = 3, kText = 4 };
}

// Size 0 leaves m_pBuffer null, which is what WriteBuffer tests to bypass buffering.
CKELMMLWriter::CKELMMLWriter(int bufferSize)
    : m_dwBufferSize(bufferSize < 0 ? kDefaultBufferSize : static_cast<DWORD>(bufferSize))
{
    // Never read before it is written: no zero fill (a writer is made per file written).
    if (m_dwBufferSize) m_pBuffer = std::make_unique_for_overwrite<BYTE[]>(m_dwBufferSize);
    InitializeCriticalSection(&m_writeLock);
}

CKELMMLWriter::~CKELMMLWriter() { DeleteCriticalSection(&m_writeLock); }

void CKELMMLWriter::SetElement(LPCSTR text, int kind)
{
    CriticalSectionGuard hold(m_writeLock);
    m_strElement = text ? text : "";
    m_iElementKind = kind;
}

int CKELMMLWriter::WriteElement(HANDLE file, int withAttributes, int first, int count)
{
    CriticalSectionGuard hold(m_writeLock);
    // Also catches a call before any SetElement, as the kind starts at -1.
    if (m_iElementKind < kStartTag || m_iElementKind > kText) return -62;
    if (m_iElementKind == kText)
        return WriteBuffer(file, m_strElement.data(), static_cast<DWORD>(m_strElement.size()), nullptr) ? 0 : -61;

    // A growing string: names and values of up to 255 bytes each, any number of them.
    std::string tag(m_iElementKind == kEndTag ? "</" : "<");
    tag += m_strElement;
    if (withAttributes) {
        const int attributeCount = GetAttrsCount();
        // With attributes requested, an empty list fails here for every `first`.
        if (first < 1 || first > attributeCount) return -63;
        // For 5 attributes and first 2, count 3 ends at 4, while count 9 exceeds the 4 remaining
        // and ends at 5.
        const int last = (count <= 0 || count > attributeCount - first + 1) ? attributeCount : first + count - 1;
        for (int i = first; i <= last; ++i) {
            const CAttributes* attribute = GetAttrsElement(i);
            tag += ' ';
            tag += attribute->m_szQName;
            tag += "=\"";
            tag += attribute->m_szValue;
            tag += '"';
        }
    }
    tag += m_iElementKind == kEmptyTag ? "/>" : ">";
    return WriteBuffer(file, tag.data(), static_cast<DWORD>(tag.size()), nullptr) ? 0 : -61;
}

bool CKELMMLWriter::WriteThrough(HANDLE file, const BYTE* data, DWORD length)
{
    DWORD done = 0;
    // A short write counts as failure, and length 0 makes no file call.
    return length == 0 || (CKELMMLReader::WriteFile(file, data, length, &done) && done == length);
}

bool CKELMMLWriter::Flush(HANDLE file, DWORD& keep)
{
    DWORD done = 0;
    if (m_dwBuffered == 0 ||
        (CKELMMLReader::WriteFile(file, m_pBuffer.get(), m_dwBuffered, &done) && done == m_dwBuffered)) {
        m_dwBuffered = 0;
        keep = 0;
        return true;
    }
    // What reached the file leaves the buffer; of the rest only the first `keep` bytes
    // (earlier, complete writes) stay for a retry: a failed write leaves no half element.
    done = std::min(done, m_dwBuffered);
    // With 100 bytes buffered, keep 60 and 20 written, bytes 20 to 59 move to the front and 40
    // stay.
    const DWORD kept = keep > done ? keep - done : 0;
    std::memmove(m_pBuffer.get(), m_pBuffer.get() + done, kept);
    m_dwBuffered = kept;
    keep = kept;
    return false;
}

int CKELMMLWriter::WriteBuffer(HANDLE file, LPCVOID data, DWORD length, LPDWORD written)
{
    CriticalSectionGuard hold(m_writeLock);
    if (written) *written = 0;
    const BYTE* bytes = static_cast<const BYTE*>(data);
    if (!m_pBuffer) {
        if (!WriteThrough(file, bytes, length)) return FALSE;
    } else {
        DWORD keep = m_dwBuffered;  // bytes of earlier writes at the front of the buffer
        DWORD left = length;
        while (left > 0) {
            // Flushes only when more data has to go in, so a buffer filled exactly stays pending.
            // After a successful flush `keep` is 0: what is buffered then belongs to this call
            // alone, and a later failure drops it.
            if (m_dwBuffered == m_dwBufferSize && !Flush(file, keep)) return FALSE;
            const DWORD part = std::min(left, m_dwBufferSize - m_dwBuffered);
            std::memcpy(m_pBuffer.get() + m_dwBuffered, bytes, part);
            m_dwBuffered += part;
            bytes += part;
            left -= part;
        }
    }
    m_dwTotal += length;
    if (written) *written = length;
    return TRUE;
}

// Direct data reaches the file ahead of anything still buffered and is not added to m_dwTotal, so
// flush first where order matters.
int CKELMMLWriter::WriteFile(HANDLE file, LPCVOID data, DWORD length, LPDWORD written)
{
    CriticalSectionGuard hold(m_writeLock);
    if (written) *written = 0;
    if (!data) {
        const DWORD pending = m_dwBuffered;
        // Keeping the full length means a failed flush retains every unwritten byte for a retry.
        DWORD keep = m_dwBuffered;
        if (!Flush(file, keep)) return FALSE;
        if (written) *written = pending;
        return TRUE;
    }
    if (!WriteThrough(file, static_cast<const BYTE*>(data), length)) return FALSE;
    if (written) *written = length;
    return TRUE;
}

DWORD CKELMMLWriter::GetFilePointer(HANDLE file) { return CKELMMLReader::GetFilePointer(file); }
