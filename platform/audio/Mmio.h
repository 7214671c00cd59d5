// RIFF files through the multimedia file calls our audio code is written against (mmioOpen,
// mmioCreateChunk, mmioWrite, mmioAscend, mmioDescend, mmioRead, mmioClose), only as far as
// they are used: a file opened to read or to create, chunks made and found, sizes patched
// when a chunk is left. Over the file layer (platform/WinFile.h), so its fault seams reach
// every write.
//
// Design notes:
// (1) Reads and writes go straight to the file; there is no buffer of our own to flush.
// (2) A chunk made for writing has its size written as 0 and patched (little-endian) by
//     mmioAscend, which also writes the pad byte of an odd-sized chunk.
// (3) A handle may be used from one thread at a time.
#pragma once

#include <cstdint>

#include "platform/WinTypes.h"

struct MMIO__;
typedef MMIO__* HMMIO;
typedef DWORD FOURCC;

/// The four characters of a chunk id, first in the lowest byte as the file holds them.
constexpr FOURCC mmioFOURCC(char a, char b, char c, char d)
{
    return static_cast<FOURCC>(static_cast<BYTE>(a)) | (static_cast<FOURCC>(static_cast<BYTE>(b)) << 8) |
           (static_cast<FOURCC>(static_cast<BYTE>(c)) << 16) | (static_cast<FOURCC>(static_cast<BYTE>(d)) << 24);
}

/// A chunk: its id, data size, form type (RIFF and LIST chunks), where its data starts and
/// flags (MMIO_DIRTY while its size is still to be patched).
struct MMCKINFO {
    FOURCC ckid;
    DWORD cksize;
    FOURCC fccType;
    DWORD dwDataOffset;
    DWORD dwFlags;
};
typedef MMCKINFO* LPMMCKINFO;

#define MMIO_READ 0x00000000u
#define MMIO_WRITE 0x00000001u
#define MMIO_READWRITE 0x00000002u
#define MMIO_CREATE 0x00001000u
#define MMIO_ALLOCBUF 0x00010000u
#define MMIO_DIRTY 0x10000000u
#define MMIO_FINDCHUNK 0x0010u
#define MMIO_FINDRIFF 0x0020u
#define MMIO_FINDLIST 0x0040u
#define MMIO_CREATERIFF 0x0020u
#define MMIO_CREATELIST 0x0040u

#define MMIOERR_BASE 256u
#define MMIOERR_CHUNKNOTFOUND (MMIOERR_BASE + 9)
#define MMIOERR_CANNOTREAD (MMIOERR_BASE + 5)
#define MMIOERR_CANNOTWRITE (MMIOERR_BASE + 6)
#define MMIOERR_CANNOTSEEK (MMIOERR_BASE + 7)
#define MMIOERR_CANNOTEXPAND (MMIOERR_BASE + 8)

/// Opens `path` (CP932) to read (MMIO_READ) or, with MMIO_CREATE, creates or empties it to
/// write; MMIO_ALLOCBUF is accepted and changes nothing (note 1). Null on failure (the file
/// layer's error in GetLastError). `info` must be null.
HMMIO mmioOpenA(LPSTR path, void* info, DWORD flags) noexcept;
/// Closes the handle; 0, or MMIOERR_CANNOTWRITE when the file could not be closed.
MMRESULT mmioClose(HMMIO file, UINT flags) noexcept;
/// Bytes written (`count`), or -1 on a short write.
LONG mmioWrite(HMMIO file, const char* data, LONG count) noexcept;
/// Bytes read (0 at the end), or -1.
LONG mmioRead(HMMIO file, char* data, LONG count) noexcept;
/// Starts a chunk at the current position: its id (MMIO_CREATERIFF: "RIFF", MMIO_CREATELIST:
/// "LIST", then fccType), a size to be patched (note 2). 0 or MMIOERR_CANNOTWRITE.
MMRESULT mmioCreateChunk(HMMIO file, LPMMCKINFO chunk, UINT flags) noexcept;
/// Leaves a chunk: a dirty one has its size patched and pad byte written; the position
/// moves past its end. 0, MMIOERR_CANNOTWRITE or MMIOERR_CANNOTSEEK.
MMRESULT mmioAscend(HMMIO file, LPMMCKINFO chunk, UINT flags) noexcept;
/// Finds a chunk inside `parent` (or up to the end of the file): the next one, or with
/// MMIO_FINDCHUNK the next of id chunk->ckid, MMIO_FINDRIFF / MMIO_FINDLIST a RIFF / LIST of
/// form chunk->fccType. On success the position is at its data (after the form type).
/// 0 or MMIOERR_CHUNKNOTFOUND.
MMRESULT mmioDescend(HMMIO file, LPMMCKINFO chunk, const MMCKINFO* parent, UINT flags) noexcept;

#define mmioOpen mmioOpenA
