/*
 * Keeps whole files in memory and offers them through the same medium and stream interfaces as
 * other storage. The medium owns a list of file elements, and each element owns a list of
 * equal-sized blocks in which only the last may be partly used. Opening finds or prepares an
 * element and returns a stream with its own offset; reads and writes turn that offset into a block
 * and a position within it. Streams point into elements they do not own, so open files cannot be
 * deleted, renamed or truncated by name. A deleted element stays in the list, marked free, until a
 * new file takes it over.
 */
#include "lib/media/CKelmHeapAccess.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "lib/media/CKelmFile.h"
#include "platform/CodePage.h"
#include "platform/SysInfo.h"
#include "platform/WinTime.h"

using kelm::media::InvalidStream;
using kelm::media::IsValidStream;
using kelm::platform::FailWith;

namespace {

constexpr DWORD kBlockBytes = CHeapFileData::kBlockBytes;
constexpr uint64_t kLargestLength = 0xFFFFFFFFu;  // sizes carry no high word

FILETIME Now()
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return now;
}

FILETIME NowWholeSeconds()
{
    const uint64_t ticks = kelm::platform::FileTimeTicks(Now());
    // The remainder is cut off, not rounded: 25,000,000 ticks of 100 ns (2.5 seconds) become
    // 20,000,000.
    return kelm::platform::FileTimeFromTicks(ticks - ticks % kelm::platform::kFileTimeTicksPerSecond);
}

bool Wants(DWORD access, DWORD right)
{
    // GENERIC_ALL grants either right, so a stream opened with it alone can both read and write.
    return (access & (right | GENERIC_ALL)) != 0;
}

void FillFindData(CHeapFileElement& element, LPWIN32_FIND_DATAA data)
{
    // Zeroing also supplies the terminator of cFileName, since the copy below leaves at least the
    // last byte untouched.
    std::memset(data, 0, sizeof *data);
    data->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    const std::string_view name(static_cast<LPCSTR>(element.m_strName));
    const size_t separator = kelm::platform::FindLastPathSeparator(name);
    // Names are stored with their full path, but a search reports the last part only:
    // "mem:/se/hit.wav" is given as "hit.wav".
    const std::string_view leaf = separator == std::string_view::npos ? name : name.substr(separator + 1);
    const size_t length = std::min(leaf.size(), sizeof data->cFileName - 1);
    std::memcpy(data->cFileName, leaf.data(), length);
    data->nFileSizeLow = element.GetFileLength(&data->nFileSizeHigh);
    data->ftCreationTime = element.m_ftCreation;
    data->ftLastAccessTime = element.m_ftLastAccess;
    data->ftLastWriteTime = element.m_ftLastWrite;
}

bool Matches(const CHeapFileElement& element, LPCSTR pattern, bool wildcard)
{
    // Free elements stay in the list with an empty name, which "*" would otherwise match.
    if (element.m_bFree) return false;
    return wildcard ? CKelmFile::CheckMatchString(element.m_strName, pattern) != 0 : element.m_strName == pattern;
}

/// The next element after `from` (the head for null) that matches.
CHeapFileElement* NextMatch(CHrdList& elements, CProtoElement* from, LPCSTR pattern, bool wildcard)
{
    // Starting after the given element lets a search continue where it stopped. Deleting a file
    // does not unlink its element, so the position stays usable even if that file has gone
    // meanwhile.
    for (CProtoElement* item = from ? from->m_pNext : elements.GetHead(); item; item = item->m_pNext) {
        auto* element = static_cast<CHeapFileElement*>(item);
        if (Matches(*element, pattern, wildcard)) return element;
    }
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// CHeapFileElement

CHeapFileElement::~CHeapFileElement()
{
    m_blocks.RemoveAll(1);
}

void CHeapFileElement::DropBlocks()
{
    m_blocks.RemoveAll(1);
    // Tells streams that remember a block that their pointer may now be dangling; BlockAt compares
    // this number before using it.
    ++m_nBlockGeneration;
}

// Makes a new or reused element into an empty file. Everything left from an earlier file is reset
// here, and the first block is added later, when a stream opens it.
void CHeapFileElement::Create(LPCSTR name)
{
    DropBlocks();
    m_ftCreation = NowWholeSeconds();
    m_ftLastWrite = m_ftCreation;
    m_ftLastAccess = m_ftCreation;
    m_strName = name;
    m_dwAccess = 0;
    m_dwShare = 0;
    m_nOpenCount = 0;
    m_bFree = false;
    m_bModified = false;
}

// Counts one more stream on the file. The first one starts the access, sharing and modified state
// afresh; later ones add their rights to it and leave the modified mark alone, so a write made
// through an earlier stream is still noticed on closing.
void CHeapFileElement::Open(DWORD access, DWORD share)
{
    m_ftLastAccess = Now();
    if (m_nOpenCount == 0) {
        m_dwAccess = access;
        m_dwShare = share;
        m_bModified = false;
        m_nOpenCount = 1;
    } else {
        m_dwAccess |= access;
        m_dwShare |= share;
        ++m_nOpenCount;
    }
}

void CHeapFileElement::Close()
{
    // The write time is set on closing, not on each write. The mark lasts until the last stream
    // closes, so every close after a write moves the time forward.
    if (m_bModified) m_ftLastWrite = Now();
    // The test for a positive count keeps a surplus close from taking the counter below zero.
    if (m_nOpenCount > 0 && --m_nOpenCount == 0) {
        m_dwAccess = 0;
        m_dwShare = 0;
        m_bModified = false;
    }
}

// Gives up the name and the contents but keeps the element linked for reuse. Callers check first
// that no stream is open, because a stream would go on using the element.
void CHeapFileElement::Delete()
{
    m_bFree = true;
    m_strName.Empty();
    DropBlocks();
}

DWORD CHeapFileElement::GetFileLength(LPDWORD high)
{
    if (high) *high = 0;
    const auto* last = static_cast<CHeapFileData*>(m_blocks.GetTail());
    // All blocks before the last are full, so the start of the last plus its used bytes is the
    // length. With a last block at offset 2 * kBlockBytes and 5 bytes used, that is 2 *
    // kBlockBytes + 5.
    return last ? last->m_dwOffset + last->m_dwUsed : 0;
}

// Cuts or extends the file to exactly newLength, with zeros in whatever is added. Afterwards at
// least one block exists, all but the last are full, and the last holds the remainder;
// GetFileLength and BlockAt rely on this.
bool CHeapFileElement::Resize(DWORD newLength)
{
    // Rounds up, and keeps one block for an empty file: lengths 0 and kBlockBytes need 1,
    // kBlockBytes + 1 needs 2. The 64-bit sum keeps lengths near 0xFFFFFFFF from wrapping to a
    // small count.
    const UINT needed = newLength == 0 ? 1 : static_cast<UINT>((uint64_t{newLength} + kBlockBytes - 1) / kBlockBytes);
    const UINT count = m_blocks.GetCount();
    if (needed < count) {
        while (m_blocks.GetCount() > needed) (void)m_blocks.RemoveTail(1);
        // Raised only when blocks are freed. Growing leaves the existing blocks where they are, so
        // blocks remembered by streams stay valid.
        ++m_nBlockGeneration;
    } else if (needed > count) {
        // New blocks are collected here before the list is touched, so running out of memory while
        // making them leaves the file as it was.
        std::vector<std::unique_ptr<CHeapFileData>> fresh;
        try {
            fresh.reserve(needed - count);
            for (UINT index = count; index < needed; ++index)
                fresh.push_back(std::make_unique<CHeapFileData>(index * kBlockBytes));
        } catch (const std::bad_alloc&) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
        // The old last block becomes full: what lies beyond its used bytes (left over from
        // an earlier cut) must read as zeros.
        if (auto* last = static_cast<CHeapFileData*>(m_blocks.GetTail())) {
            std::fill(last->m_data + last->m_dwUsed, last->m_data + kBlockBytes, BYTE{0});
            last->m_dwUsed = kBlockBytes;
        }
        for (auto& block : fresh) {
            block->m_dwUsed = kBlockBytes;
            m_blocks.AddTail(block.release());  // the list owns its blocks
        }
    }
    auto* last = static_cast<CHeapFileData*>(m_blocks.GetTail());
    const DWORD used = newLength - last->m_dwOffset;
    // Handles growth inside the last block. A file cut from 100 to 40 bytes still has the old
    // bytes behind its end; growing it to 60 clears bytes 40 to 59 so that they do not reappear.
    if (used > last->m_dwUsed) std::fill(last->m_data + last->m_dwUsed, last->m_data + used, BYTE{0});
    last->m_dwUsed = used;
    return true;
}

// ---------------------------------------------------------------------------------------
// CHeapFileStream

CHeapFileStream::CHeapFileStream(CHeapFileElement* element) : m_pElement(element)
{
    m_strFileName = element->m_strName;
}

// Makes a search instead of an open file. The stream stands on the first match, and the pattern is
// kept because FindNextFileA compares the following elements with it.
CHeapFileStream::CHeapFileStream(CHeapFileElement* firstMatch, CHrdList* elements, LPCSTR pattern)
    : m_pElement(firstMatch), m_pElements(elements)
{
    m_strFileName = pattern;
    m_bWildcard = m_strFileName.Find('*') >= 0;
}

int CHeapFileStream::Create(DWORD access, DWORD share)
{
    // Gives a newly created file its first block. This comes before Open, so a failed allocation
    // leaves the open count unchanged.
    if (m_pElement->m_blocks.GetCount() == 0) {
        try {
            m_pElement->m_blocks.AddTail(new CHeapFileData(0));  // the list owns its blocks
        } catch (const std::bad_alloc&) {
            return FailWith(ERROR_NOT_ENOUGH_MEMORY, 0);
        }
    }
    m_pElement->Open(access, share);
    m_dwAccess = access;
    m_bOpen = true;
    return 1;
}

bool CHeapFileStream::IsOpenFile() const noexcept
{
    return m_bOpen && !IsSearch();
}

// Finds the block with the given zero-based index, which must lie within the file. Sequential
// access stays cheap because the last block used and its successor are tried before the list is
// asked for a position.
CHeapFileData* CHeapFileStream::BlockAt(UINT index)
{
    // The remembered block may be looked at only while the generation is unchanged. Another stream
    // on the same file may have cut it and freed that block.
    if (m_pBlock && m_nBlockGeneration == m_pElement->GetBlockGeneration()) {
        const UINT cached = m_pBlock->m_dwOffset / kBlockBytes;
        if (cached == index) return m_pBlock;
        if (cached + 1 == index && m_pBlock->m_pNext) return m_pBlock = static_cast<CHeapFileData*>(m_pBlock->m_pNext);
    }
    // GetAt is given a position counted from 1, hence the added one.
    m_pBlock = static_cast<CHeapFileData*>(m_pElement->m_blocks.GetAt(index + 1));
    m_nBlockGeneration = m_pElement->GetBlockGeneration();
    return m_pBlock;
}

int CHeapFileStream::ReadFile(LPVOID buffer, DWORD count, LPDWORD read)
{
    // Cleared before the checks, so the caller sees 0 bytes after a failure as well.
    if (read) *read = 0;
    if (!IsOpenFile()) return FailWith(ERROR_INVALID_HANDLE, 0);
    if (!Wants(m_dwAccess, GENERIC_READ)) return FailWith(ERROR_ACCESS_DENIED, 0);
    if (!buffer && count) return FailWith(ERROR_INVALID_PARAMETER, 0);
    const DWORD length = m_pElement->GetFileLength(nullptr);
    // Limits the read to what the file holds: at offset 90 of 100 bytes, a request for 30 gives
    // 10. At or past the end the total is 0 and the call still succeeds, which is how a reader
    // recognises the end of the file.
    const DWORD total = m_dwOffset < length ? std::min(count, length - m_dwOffset) : 0;
    auto* out = static_cast<BYTE*>(buffer);
    for (DWORD done = 0; done < total;) {
        const CHeapFileData* block = BlockAt(m_dwOffset / kBlockBytes);
        const DWORD inBlock = m_dwOffset % kBlockBytes;
        // Stops at the block border. Reading 30 bytes from 10 bytes before a border takes 10 from
        // this block and 20 from the next.
        const DWORD piece = std::min(total - done, kBlockBytes - inBlock);
        std::memcpy(out + done, block->m_data + inBlock, piece);
        done += piece;
        m_dwOffset += piece;
    }
    if (read) *read = total;
    return 1;
}

int CHeapFileStream::WriteFile(LPCVOID data, DWORD count, LPDWORD written)
{
    if (written) *written = 0;
    if (!IsOpenFile()) return FailWith(ERROR_INVALID_HANDLE, 0);
    if (!Wants(m_dwAccess, GENERIC_WRITE)) return FailWith(ERROR_ACCESS_DENIED, 0);
    if (!data && count) return FailWith(ERROR_INVALID_PARAMETER, 0);
    // Writing nothing leaves the file as it is: a gap before the offset is not filled and the
    // write time does not change.
    if (count == 0) return 1;
    // Added in 64 bits so that passing the limit is noticed: 0xFFFFFFF0 plus 0x20 is 0x100000010
    // and is refused, where a 32-bit sum would wrap to 0x10.
    const uint64_t end = uint64_t{m_dwOffset} + count;
    if (end > kLargestLength) return FailWith(ERROR_DISK_FULL, 0);
    // Growing first also fills a gap left by a seek past the end with zeros.
    if (end > m_pElement->GetFileLength(nullptr) && !m_pElement->Resize(static_cast<DWORD>(end))) return 0;
    const auto* in = static_cast<const BYTE*>(data);
    for (DWORD done = 0; done < count;) {
        CHeapFileData* block = BlockAt(m_dwOffset / kBlockBytes);
        const DWORD inBlock = m_dwOffset % kBlockBytes;
        const DWORD piece = std::min(count - done, kBlockBytes - inBlock);
        std::memcpy(block->m_data + inBlock, in + done, piece);
        done += piece;
        m_dwOffset += piece;
    }
    // Set once the data is in place; the element's Close turns it into a new write time.
    m_pElement->m_bModified = true;
    if (written) *written = count;
    return 1;
}

DWORD CHeapFileStream::SetFilePointer(LONG distance, DWORD method)
{
    if (!IsOpenFile()) return FailWith(ERROR_INVALID_HANDLE, INVALID_SET_FILE_POINTER);
    int64_t base = 0;
    if (method == FILE_CURRENT) {
        base = m_dwOffset;
    } else if (method == FILE_END) {
        base = m_pElement->GetFileLength(nullptr);
    } else if (method != FILE_BEGIN) {
        return FailWith(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
    }
    // Signed 64-bit arithmetic keeps both limits visible: 10 with a distance of -20 gives -10 and
    // is refused instead of wrapping to a huge offset.
    const int64_t target = base + distance;
    if (target < 0) return FailWith(ERROR_NEGATIVE_SEEK, INVALID_SET_FILE_POINTER);
    if (target > static_cast<int64_t>(kLargestLength)) return FailWith(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
    // A position past the end is accepted and does not change the length. The file grows only when
    // something is written there or SetEndOfFile is called.
    m_dwOffset = static_cast<DWORD>(target);
    SetLastError(NO_ERROR);  // tells a position of 0xFFFFFFFF from a failure
    return m_dwOffset;
}

int CHeapFileStream::SetEndOfFile()
{
    if (!IsOpenFile()) return FailWith(ERROR_INVALID_HANDLE, 0);
    if (!Wants(m_dwAccess, GENERIC_WRITE)) return FailWith(ERROR_ACCESS_DENIED, 0);
    // Works in both directions: the file is cut at the current offset, or extended to it with
    // zeros when the offset lies past the end.
    if (!m_pElement->Resize(m_dwOffset)) return 0;
    m_pElement->m_bModified = true;
    return 1;
}

DWORD CHeapFileStream::GetFileSize(LPDWORD high)
{
    if (!IsOpenFile()) return FailWith(ERROR_INVALID_HANDLE, INVALID_FILE_SIZE);
    const DWORD length = m_pElement->GetFileLength(high);
    // A length of 0xFFFFFFFF equals INVALID_FILE_SIZE, so a cleared last error marks it as a real
    // answer.
    SetLastError(NO_ERROR);
    return length;
}

int CHeapFileStream::CloseHandle()
{
    if (!IsOpenFile()) return FailWith(ERROR_INVALID_HANDLE, 0);
    // Marking the stream closed first makes a second close fail the check above, so the element's
    // open count falls once per stream.
    m_bOpen = false;
    m_pBlock = nullptr;
    m_pElement->Close();
    return 1;
}

int CHeapFileStream::FindNextFileA(LPWIN32_FIND_DATAA data)
{
    if (!IsSearch() || !data) return FailWith(ERROR_INVALID_HANDLE, 0);
    // Without a wildcard the first match was the only possible one, so the search ends here.
    CHeapFileElement* next = m_bWildcard ? NextMatch(*m_pElements, m_pElement, m_strFileName, true) : nullptr;
    if (!next) return FailWith(ERROR_NO_MORE_FILES, 0);
    // The match becomes the new starting point. When nothing more is found the position stays, so
    // files appended later can still turn up in another call.
    m_pElement = next;
    FillFindData(*next, data);
    return 1;
}

int CHeapFileStream::FindClose()
{
    // Only checks the kind of stream. A search adds nothing to an open count, so there is nothing
    // to undo, and the medium deletes the object.
    return IsSearch() ? 1 : FailWith(ERROR_INVALID_HANDLE, 0);
}

int CHeapFileStream::GetFileTime(LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite)
{
    if (!IsOpenFile()) return FailWith(ERROR_INVALID_HANDLE, 0);
    if (creation) *creation = m_pElement->m_ftCreation;
    if (lastAccess) *lastAccess = m_pElement->m_ftLastAccess;
    if (lastWrite) *lastWrite = m_pElement->m_ftLastWrite;
    return 1;
}

int CHeapFileStream::SetFileTime(const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite)
{
    if (!IsOpenFile()) return FailWith(ERROR_INVALID_HANDLE, 0);
    if (!Wants(m_dwAccess, GENERIC_WRITE)) return FailWith(ERROR_ACCESS_DENIED, 0);
    // A null pointer or a time of zero leaves that field unchanged, so a caller can set one time
    // without knowing the others.
    const auto given = [](const FILETIME* time) { return time && kelm::platform::FileTimeTicks(*time) != 0; };
    if (given(creation)) m_pElement->m_ftCreation = *creation;
    if (given(lastAccess)) m_pElement->m_ftLastAccess = *lastAccess;
    if (given(lastWrite)) {
        m_pElement->m_ftLastWrite = *lastWrite;
        m_pElement->m_bModified = false;  // an explicit time wins over the one closing would set
    }
    return 1;
}

// ---------------------------------------------------------------------------------------
// CKelmHeapAccess

CKelmHeapAccess::~CKelmHeapAccess()
{
    m_elements.RemoveAll(1);
}

CHeapFileElement* CKelmHeapAccess::SearchHeapElement(LPCSTR name)
{
    // Wildcards are off, so a "*" in the name is compared as plain text, and letter case and
    // separators must agree with the stored name.
    return name ? NextMatch(m_elements, nullptr, name, false) : nullptr;
}

// Returns the first free element, or appends a new one when none is free. The list therefore grows
// with the largest number of files held at once, not with every file ever created. The caller must
// run Create on the result before using it.
CHeapFileElement* CKelmHeapAccess::GetFreeHeepElement()
{
    for (CProtoElement* item = m_elements.GetHead(); item; item = item->m_pNext) {
        auto* element = static_cast<CHeapFileElement*>(item);
        if (element->m_bFree) return element;
    }
    auto* element = new CHeapFileElement;
    m_elements.AddTail(element);  // the list owns its elements
    return element;
}

IKelmFileStream* CKelmHeapAccess::CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES,
                                              DWORD disposition, DWORD, HANDLE)
{
    if (!name || !*name) return FailWith(ERROR_PATH_NOT_FOUND, InvalidStream());
    // The dispositions run from CREATE_NEW to TRUNCATE_EXISTING without gaps, so two comparisons
    // cover them all. Truncating changes the file and therefore needs write access.
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
        (disposition == TRUNCATE_EXISTING && !Wants(access, GENERIC_WRITE)))
        return FailWith(ERROR_INVALID_PARAMETER, InvalidStream());
    try {
        CHeapFileElement* element = SearchHeapElement(name);
        const bool existed = element != nullptr;
        const bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
        if (existed && disposition == CREATE_NEW) return FailWith(ERROR_FILE_EXISTS, InvalidStream());
        if (!existed && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING))
            return FailWith(ERROR_FILE_NOT_FOUND, InvalidStream());
        // Streams on the file would be left inside blocks that truncation frees.
        if (existed && truncates && element->m_nOpenCount > 0) return FailWith(ERROR_SHARING_VIOLATION, InvalidStream());

        if (disposition == TRUNCATE_EXISTING) {
            // Truncating keeps the element and its creation time, whereas CREATE_ALWAYS below
            // starts a new file with new times.
            if (!element->Resize(0)) return InvalidStream();
            element->m_ftLastWrite = NowWholeSeconds();
        } else if (disposition == CREATE_ALWAYS || !existed) {
            // Frees the old file first, so the next line is sure to find a free element. That may
            // be a different one nearer the head, which changes the order in which searches list
            // the file.
            if (existed) element->Delete();
            element = GetFreeHeepElement();
            element->Create(name);
        }
        // Owned here until the release below, so a stream whose Create fails is deleted on the way
        // out.
        auto stream = std::make_unique<CHeapFileStream>(element);
        if (!stream->Create(access, share)) return InvalidStream();
        // A successful open can still report ERROR_ALREADY_EXISTS, for example OPEN_ALWAYS on an
        // existing file, so callers must judge success by the stream and not by the last error.
        SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                             : NO_ERROR);
        return stream.release();  // the caller's until CloseHandle
    } catch (const std::bad_alloc&) {
        return FailWith(ERROR_NOT_ENOUGH_MEMORY, InvalidStream());
    }
}

IKelmFileStream* CKelmHeapAccess::FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data)
{
    if (!pattern || !data) return FailWith(ERROR_INVALID_PARAMETER, InvalidStream());
    const bool wildcard = CString(pattern).Find('*') >= 0;
    CHeapFileElement* first = NextMatch(m_elements, nullptr, pattern, wildcard);
    if (!first) return FailWith(ERROR_FILE_NOT_FOUND, InvalidStream());
    try {
        // Created before data is filled, so a failed allocation leaves the caller's structure
        // untouched.
        auto* search = new CHeapFileStream(first, &m_elements, pattern);
        FillFindData(*first, data);
        return search;  // the caller's until FindClose
    } catch (const std::bad_alloc&) {
        return FailWith(ERROR_NOT_ENOUGH_MEMORY, InvalidStream());
    }
}

int CKelmHeapAccess::CreateDirectoryA(LPCSTR, LPSECURITY_ATTRIBUTES)
{
    // Names are flat text here and separators have no structure behind them. "mem:/se/hit.wav" can
    // be created without any directory "mem:/se".
    return FailWith(ERROR_NOT_SUPPORTED, 0);
}

int CKelmHeapAccess::RemoveDirectoryA(LPCSTR)
{
    return FailWith(ERROR_NOT_SUPPORTED, 0);
}

int CKelmHeapAccess::GetDiskFreeSpaceExA(LPCSTR, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER totalBytes,
                                         PULARGE_INTEGER totalFreeBytes)
{
    MEMORYSTATUS status{};
    GlobalMemoryStatus(&status);
    // Files live in memory, so physical memory stands in for the disk: the available amount as
    // free space, the installed amount as the total.
    if (freeToCaller) freeToCaller->QuadPart = status.dwAvailPhys;
    if (totalBytes) totalBytes->QuadPart = status.dwTotalPhys;
    if (totalFreeBytes) totalFreeBytes->QuadPart = status.dwAvailPhys;
    return 1;
}

int CKelmHeapAccess::MoveFileA(LPCSTR from, LPCSTR to)
{
    if (!to || !*to) return FailWith(ERROR_PATH_NOT_FOUND, 0);
    // A null source finds nothing and so reports ERROR_FILE_NOT_FOUND.
    CHeapFileElement* element = SearchHeapElement(from);
    if (!element) return FailWith(ERROR_FILE_NOT_FOUND, 0);
    if (element->m_nOpenCount > 0) return FailWith(ERROR_SHARING_VIOLATION, 0);
    // Two files under one name could never be told apart again.
    if (SearchHeapElement(to)) return FailWith(ERROR_ALREADY_EXISTS, 0);
    // Only the name changes; blocks, times and the place in the list stay. Moving a file to its
    // own name has already failed above, because the target exists.
    element->m_strName = to;
    return 1;
}

int CKelmHeapAccess::DeleteFileA(LPCSTR name)
{
    CHeapFileElement* element = SearchHeapElement(name);
    if (!element) return FailWith(ERROR_FILE_NOT_FOUND, 0);
    // An open stream still points to this element and its blocks, which Delete would free for
    // another file.
    if (element->m_nOpenCount > 0) return FailWith(ERROR_SHARING_VIOLATION, 0);
    element->Delete();
    return 1;
}

int CKelmHeapAccess::CopyFileA(LPCSTR, LPCSTR, int)
{
    // CKelmFile copies through streams instead, so copies to and from memory files do not depend
    // on this call.
    return FailWith(ERROR_NOT_SUPPORTED, 0);
}

int CKelmHeapAccess::CloseHandle(IKelmFileStream* stream)
{
    auto* heapStream = IsValidStream(stream) ? dynamic_cast<CHeapFileStream*>(stream) : nullptr;
    // The cast gives null for a stream of another medium, and searches belong to FindClose. A
    // refused stream is not deleted and remains with the caller.
    if (!heapStream || heapStream->IsSearch()) return FailWith(ERROR_INVALID_HANDLE, 0);
    (void)heapStream->CloseHandle();
    delete heapStream;  // the caller handed the stream back with its handle
    return 1;
}

int CKelmHeapAccess::FindClose(IKelmFileStream* stream)
{
    auto* heapStream = IsValidStream(stream) ? dynamic_cast<CHeapFileStream*>(stream) : nullptr;
    // The opposite check to CloseHandle: deleting an open file here would skip the element's Close
    // and leave its open count too high, blocking later deletes and renames.
    if (!heapStream || !heapStream->IsSearch()) return FailWith(ERROR_INVALID_HANDLE, 0);
    delete heapStream;  // the caller handed the search back with its handle
    return 1;
}

DWORD CKelmHeapAccess::GetFileAttributesA(LPCSTR name)
{
    if (!name) return FailWith(ERROR_INVALID_PARAMETER, INVALID_FILE_ATTRIBUTES);
    if (SearchHeapElement(name)) return FILE_ATTRIBUTE_NORMAL;
    CString path(name);
    const int colon = path.Find(':');
    if (colon >= 0) {
        CString rest = path.Mid(colon + 1);
        rest.Replace('\\', '/');
        // The bare root counts as a directory although none is stored: "mem:", "mem:/" and "mem:\"
        // all qualify, while "mem:/se" is reported as not found unless a file has that name.
        if (rest.IsEmpty() || rest == "/") return FILE_ATTRIBUTE_DIRECTORY;
    }
    return FailWith(ERROR_FILE_NOT_FOUND, INVALID_FILE_ATTRIBUTES);
}

int CKelmHeapAccess::SetFileAttributesA(LPCSTR, DWORD)
{
    // No attributes are stored per file; each one is reported as FILE_ATTRIBUTE_NORMAL.
    return FailWith(ERROR_NOT_SUPPORTED, 0);
}
