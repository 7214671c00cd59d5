/*
 * Reads and writes RIFF-style chunk files straight through a Win32 file handle, so the file
 * pointer is the position state that the calls share. When writing, mmioCreateChunk puts down a
 * header with a zero size, the caller writes the data, and mmioAscend measures the distance to the
 * current position and patches the size. Nested chunks must therefore be ascended innermost first,
 * each with the pointer at the end of its data. When reading, mmioDescend walks headers from the
 * current position and mmioAscend jumps to the chunk's next sibling.
 */
#include "platform/audio/Mmio.h"

#include <new>

#include "platform/ByteCodec.h"
#include "platform/WinError.h"
#include "platform/WinFile.h"

struct MMIO__ {
    HANDLE file = INVALID_HANDLE_VALUE;
    bool writing = false;
};

namespace {

bool Seek(HMMIO io, DWORD position, DWORD method = FILE_BEGIN)
{
    // INVALID_SET_FILE_POINTER can also be a valid low half of an offset, so the last error
    // decides; clearing it first keeps an older error from looking like a failed seek.
    SetLastError(ERROR_SUCCESS);
    const DWORD at = SetFilePointer(io->file, static_cast<LONG>(position), nullptr, method);
    return !(at == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS);
}

DWORD Position(HMMIO io) { return SetFilePointer(io->file, 0, nullptr, FILE_CURRENT); }

bool WriteAll(HMMIO io, const void* data, DWORD count)
{
    DWORD written = 0;
    return WriteFile(io->file, data, count, &written, nullptr) && written == count;
}

// ReadFile succeeds with fewer bytes at the end of the file; comparing the count turns a truncated
// header into a failure.
bool ReadAll(HMMIO io, void* data, DWORD count)
{
    DWORD read = 0;
    return ReadFile(io->file, data, count, &read, nullptr) && read == count;
}

bool WriteWord(HMMIO io, DWORD value)
{
    BYTE bytes[4];
    kelm::platform::StoreLe32(bytes, value);
    return WriteAll(io, bytes, 4);
}

bool ReadWord(HMMIO io, DWORD& value)
{
    BYTE bytes[4];
    if (!ReadAll(io, bytes, 4)) return false;
    value = kelm::platform::LoadLe32(bytes);
    return true;
}

constexpr FOURCC kRiff = mmioFOURCC('R', 'I', 'F', 'F');
constexpr FOURCC kList = mmioFOURCC('L', 'I', 'S', 'T');

}  // namespace

HMMIO mmioOpenA(LPSTR path, void* info, DWORD flags) noexcept
{
    if (!path || info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const bool create = (flags & MMIO_CREATE) != 0;
    const HANDLE file = create ? CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                             FILE_ATTRIBUTE_NORMAL, nullptr)
                               : CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    // The function is noexcept, so a throwing new would end the process instead of reaching the
    // cleanup below.
    auto* io = new (std::nothrow) MMIO__;
    if (!io) {
        CloseHandle(file);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    io->file = file;
    io->writing = create || (flags & (MMIO_WRITE | MMIO_READWRITE)) != 0;
    return io;
}

// The object is deleted even when CloseHandle fails, so the handle must not be used again after
// either result.
MMRESULT mmioClose(HMMIO io, UINT) noexcept
{
    if (!io) return MMIOERR_CANNOTWRITE;
    const BOOL closed = CloseHandle(io->file);
    delete io;
    return closed ? 0 : MMIOERR_CANNOTWRITE;
}

LONG mmioWrite(HMMIO io, const char* data, LONG count) noexcept
{
    if (!io || !io->writing || count < 0 || (count > 0 && !data)) return -1;
    return WriteAll(io, data, static_cast<DWORD>(count)) ? count : -1;
}

// May return fewer bytes than asked near the end of the file, and 0 at the end; only a failed call
// gives -1.
LONG mmioRead(HMMIO io, char* data, LONG count) noexcept
{
    if (!io || count < 0 || (count > 0 && !data)) return -1;
    DWORD read = 0;
    if (!ReadFile(io->file, data, static_cast<DWORD>(count), &read, nullptr)) return -1;
    return static_cast<LONG>(read);
}

MMRESULT mmioCreateChunk(HMMIO io, LPMMCKINFO chunk, UINT flags) noexcept
{
    if (!io || !chunk || !io->writing) return MMIOERR_CANNOTWRITE;
    const bool form = (flags & (MMIO_CREATERIFF | MMIO_CREATELIST)) != 0;
    if (flags & MMIO_CREATERIFF) chunk->ckid = kRiff;
    if (flags & MMIO_CREATELIST) chunk->ckid = kList;
    chunk->cksize = form ? 4 : 0;
    if (!WriteWord(io, chunk->ckid) || !WriteWord(io, 0)) return MMIOERR_CANNOTWRITE;
    // Taken before the form type is written, so a form's size includes those four bytes: a RIFF at
    // offset 0 has its data at 8 and its first child at 12.
    chunk->dwDataOffset = Position(io);
    if (form && !WriteWord(io, chunk->fccType)) return MMIOERR_CANNOTWRITE;
    chunk->dwFlags = MMIO_DIRTY;
    return 0;
}

MMRESULT mmioAscend(HMMIO io, LPMMCKINFO chunk, UINT) noexcept
{
    if (!io || !chunk) return MMIOERR_CANNOTSEEK;
    if (chunk->dwFlags & MMIO_DIRTY) {
        const DWORD end = Position(io);
        if (end == INVALID_SET_FILE_POINTER || end < chunk->dwDataOffset) return MMIOERR_CANNOTSEEK;
        // With data at 8 and the pointer at 44, the size is 36, stored at offset 4, just before
        // the data.
        chunk->cksize = end - chunk->dwDataOffset;
        if (!Seek(io, chunk->dwDataOffset - 4)) return MMIOERR_CANNOTSEEK;
        if (!WriteWord(io, chunk->cksize)) return MMIOERR_CANNOTWRITE;
        if (!Seek(io, end)) return MMIOERR_CANNOTSEEK;
        // An odd-sized chunk takes one pad byte, left out of its own size but counted in its
        // parent's.
        if ((chunk->cksize & 1) && !WriteAll(io, "", 1)) return MMIOERR_CANNOTWRITE;
        chunk->dwFlags &= ~MMIO_DIRTY;
        return 0;
    }
    const DWORD end = chunk->dwDataOffset + chunk->cksize + (chunk->cksize & 1);
    return Seek(io, end) ? 0 : MMIOERR_CANNOTSEEK;
}

MMRESULT mmioDescend(HMMIO io, LPMMCKINFO chunk, const MMCKINFO* parent, UINT flags) noexcept
{
    if (!io || !chunk) return MMIOERR_CHUNKNOTFOUND;
    // Computed in 64 bits so that a large parent size cannot wrap round to a small limit.
    const uint64_t limit = parent ? uint64_t{parent->dwDataOffset} + parent->cksize : UINT64_MAX;
    const FOURCC wantedId = chunk->ckid;
    const FOURCC wantedType = chunk->fccType;
    for (;;) {
        const DWORD start = Position(io);
        if (start == INVALID_SET_FILE_POINTER || uint64_t{start} + 8 > limit) return MMIOERR_CHUNKNOTFOUND;
        MMCKINFO found{};
        if (!ReadWord(io, found.ckid) || !ReadWord(io, found.cksize)) return MMIOERR_CHUNKNOTFOUND;
        found.dwDataOffset = start + 8;
        const bool form = found.ckid == kRiff || found.ckid == kList;
        // Reading the type leaves the pointer at the form's first child, ready for a nested
        // descend.
        if (form && !ReadWord(io, found.fccType)) return MMIOERR_CHUNKNOTFOUND;
        const bool match = (flags & MMIO_FINDCHUNK)  ? found.ckid == wantedId
                           : (flags & MMIO_FINDRIFF) ? found.ckid == kRiff && found.fccType == wantedType
                           : (flags & MMIO_FINDLIST) ? found.ckid == kList && found.fccType == wantedType
                                                     : true;
        if (match) {
            *chunk = found;
            return 0;
        }
        // Unmatched chunks are skipped whole, so children of an unmatched list are not searched.
        // Data at 20 with size 5 leads to 26, pad included. A failed search leaves the caller's
        // chunk unchanged but does not restore the file pointer.
        const uint64_t next = uint64_t{found.dwDataOffset} + found.cksize + (found.cksize & 1);
        if (next > limit || next > UINT32_MAX || !Seek(io, static_cast<DWORD>(next))) return MMIOERR_CHUNKNOTFOUND;
    }
}
