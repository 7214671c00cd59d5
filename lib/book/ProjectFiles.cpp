#include "lib/book/ProjectFiles.h"

#include <array>
#include <cstring>

#include "lib/book/ImdMessages.h"
#include "platform/ByteCodec.h"
#include "platform/Trace.h"

namespace kelm::book {

using kelm::platform::CriticalSectionGuard;

bool SeekTo(HANDLE file, uint64_t offset) noexcept
{
    LONG high = static_cast<LONG>(offset >> 32);
    return SetFilePointer(file, static_cast<LONG>(offset & 0xFFFFFFFFu), &high, FILE_BEGIN) !=
               INVALID_SET_FILE_POINTER ||
           GetLastError() == NO_ERROR;
}

void ProjectFiles::Close() noexcept
{
    CriticalSectionGuard lock(m_csAccess);
    m_hNccFile.Reset();
    m_hPhraseFile.Reset();
    m_hTextFile.Reset();
}

bool ProjectFiles::ReadAt(HANDLE file, uint64_t offset, void* buffer, DWORD size, DWORD* read)
{
    // One positioned read: no seek, and the file pointer is nobody's business here.
    CriticalSectionGuard lock(m_csAccess);
    *read = 0;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return ReadFile(file, buffer, size, read, &at) != FALSE;
}

bool ProjectFiles::WriteAt(HANDLE file, uint64_t offset, const void* data, DWORD size, DWORD* written)
{
    CriticalSectionGuard lock(m_csAccess);
    *written = 0;
    if (!SeekTo(file, offset)) return false;
    return WriteFile(file, data, size, written, nullptr) != FALSE;
}

bool ProjectFiles::FileSize(HANDLE file, uint64_t* size)
{
    CriticalSectionGuard lock(m_csAccess);
    DWORD high = 0;
    const DWORD low = GetFileSize(file, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
    *size = static_cast<uint64_t>(high) << 32 | low;
    return true;
}

uint64_t ProjectFiles::OffsetOf(Record kind, int id) noexcept
{
    switch (kind) {
    case Record::Header: return 0;
    case Record::Section: return IMD_PROJECT_DATA_SIZE + static_cast<uint64_t>(id - 1) * IMD_SECTION_DATA_SIZE;
    case Record::Phrase: break;
    }
    return static_cast<uint64_t>(id - 1) * IMD_PHRASE_DATA_SIZE;
}

DWORD ProjectFiles::SizeOf(Record kind) noexcept
{
    switch (kind) {
    case Record::Header: return IMD_PROJECT_DATA_SIZE;
    case Record::Section: return IMD_SECTION_DATA_SIZE;
    case Record::Phrase: break;
    }
    return IMD_PHRASE_DATA_SIZE;
}

BookStatus ProjectFiles::ReadRecord(Record kind, int id, std::span<BYTE> out, uint64_t* fileSize)
{
    const HANDLE file = FileOf(kind);
    const uint64_t offset = OffsetOf(kind, id);
    const DWORD size = SizeOf(kind);
    // Nothing read at the offset is a record past the end; only then is the size asked.
    DWORD read = 0;
    if (!ReadAt(file, offset, out.data(), size, &read)) return BookStatus::Read;
    if (read == 0) {
        if (fileSize && !FileSize(file, fileSize)) *fileSize = 0;
        return BookStatus::IdBeyondEnd;
    }
    return read == size ? BookStatus::Ok : BookStatus::ShortRead;
}

BookStatus ProjectFiles::WriteRecord(Record kind, int id, std::span<const BYTE> data)
{
    const HANDLE file = FileOf(kind);
    const uint64_t offset = OffsetOf(kind, id);
    const DWORD size = SizeOf(kind);
    uint64_t end = 0;
    if (!FileSize(file, &end)) return BookStatus::Write;
    if (offset > end) return BookStatus::IdBeyondEnd;
    DWORD written = 0;
    if (!WriteAt(file, offset, data.data(), size, &written))
        return written == 0 ? BookStatus::Write : BookStatus::ShortWrite;
    return written == size ? BookStatus::Ok : BookStatus::ShortWrite;
}

int ProjectFiles::RecordCount(Record kind)
{
    uint64_t size = 0;
    const HANDLE file = FileOf(kind);
    if (!file || file == INVALID_HANDLE_VALUE || !FileSize(file, &size)) return 0;
    const uint64_t base = kind == Record::Section ? IMD_PROJECT_DATA_SIZE : 0;
    if (size < base) return 0;
    const uint64_t count = (size - base) / SizeOf(kind);
    return count > 0x7FFFFFFE ? 0x7FFFFFFE : static_cast<int>(count);
}

BookStatus ProjectFiles::ReadTextEntry(HANDLE file, DWORD offset, CString& text)
{
    text.Empty();
    if (offset == IMD_NO_TEXT) return BookStatus::Ok;
    BYTE lengthBytes[IMD_TEXT_LENGTH_SIZE] = {};
    DWORD read = 0;
    if (!ReadAt(file, offset, lengthBytes, IMD_TEXT_LENGTH_SIZE, &read)) return BookStatus::Read;
    if (read == 0) {  // the offset lies at or past the table's end
        OutputDebugStringA(detail::kTextBeyondTableTrace);
        return BookStatus::BadId;
    }
    if (read != IMD_TEXT_LENGTH_SIZE) return BookStatus::Read;
    const DWORD length = kelm::platform::LoadLe32(lengthBytes);
    if (length > IMD_TEXT_ENTRY_MAX) {
        OutputDebugStringA(detail::kTextTooLongTrace);
        return BookStatus::BadId;
    }
    if (length == 0) return BookStatus::BadId;
    std::array<char, IMD_TEXT_ENTRY_MAX> buffer{};
    if (!ReadAt(file, static_cast<uint64_t>(offset) + IMD_TEXT_LENGTH_SIZE, buffer.data(), length, &read))
        return BookStatus::Read;
    if (read == 0) return BookStatus::BadId;
    // An entry need not hold its NUL (a damaged table): never look past what was read.
    const void* nul = std::memchr(buffer.data(), '\0', read);
    const size_t textLength = nul ? static_cast<const char*>(nul) - buffer.data() : read;
    text = CString(buffer.data(), static_cast<int>(textLength));
    return BookStatus::Ok;
}

BookStatus ProjectFiles::AppendTextTo(HANDLE file, std::string_view text, DWORD* offset)
{
    *offset = IMD_NO_TEXT;
    std::array<BYTE, IMD_TEXT_LENGTH_SIZE + IMD_TEXT_ENTRY_MAX> entry{};
    const DWORD entrySize = EncodeTextEntry(text, entry);

    CriticalSectionGuard lock(m_csAccess);  // the end of the table must not move meanwhile
    uint64_t size = 0;
    if (!FileSize(file, &size) || size + entrySize >= IMD_NO_TEXT) return BookStatus::Write;
    DWORD written = 0;
    if (!WriteAt(file, size, entry.data(), entrySize, &written) || written != entrySize) return BookStatus::Write;
    *offset = static_cast<DWORD>(size);
    return BookStatus::Ok;
}

}  // namespace kelm::book
