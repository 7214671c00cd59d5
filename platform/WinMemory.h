// Win32 page memory and file mappings over mmap: committed, zeroed pages for the speech
// libraries' work buffers, voice files mapped whole for reading and shared by name, and
// dictionary files mapped whole for reading and writing.
//
// Design notes:
// (1) VirtualAlloc gives anonymous private pages (zeroed by the kernel), remembered by
//     base address so that VirtualFree(MEM_RELEASE) can give back exactly that block.
// (2) A file mapping is an entry of the handle table holding the file object it was made
//     from: the file stays open with its share mode while the mapping or any of its
//     views lives, as Win32 keeps it, so CloseHandle on the file right after mapping is
//     safe and the file cannot be opened for writing or deleted from this process.
// (3) Names: a mapping made under a name that is still alive in this process (a handle or
//     a view holds it) is that same object, whatever file the new call names, and the
//     call sets ERROR_ALREADY_EXISTS. The name dies with the object's last handle and
//     view. Other processes do not see the names; they share a voice file's pages anyway,
//     because every view is a shared read-only mmap of the file.
// (4) A view holds its mapping: UnmapViewOfFile ends it, CloseHandle on the mapping does
//     not. Only whole files are mapped.
// (6) Every view is a shared mmap of the file (MAP_SHARED): a write through a writable
//     view is in the page cache at once, so every other view of the file, in this process
//     or any other, sees it without a flush; FlushViewOfFile writes it through to the disk.
// (5) Another process that truncates a mapped file makes reads past the new end fault
//     (SIGBUS); Windows refuses such a truncation, Linux cannot. Within this process the
//     share mode of note 2 refuses it.
#pragma once

#include "platform/WinError.h"
#include "platform/WinSync.h"
#include "platform/WinTypes.h"

#define MEM_COMMIT 0x00001000u
#define MEM_RESERVE 0x00002000u
#define MEM_RELEASE 0x00008000u

#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u

#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u
#define FILE_MAP_ALL_ACCESS 0x000F001Fu

/// Committed, zeroed read-write pages of at least `size` bytes (rounded up to whole pages).
/// address must be null; type MEM_COMMIT (MEM_RESERVE may be added); protect
/// PAGE_READWRITE. Null with ERROR_INVALID_PARAMETER for anything else or a size of 0,
/// ERROR_NOT_ENOUGH_MEMORY when the system has no room (or the test seam fires).
LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect) noexcept;
/// Gives back a whole block of VirtualAlloc: its base address, size 0, MEM_RELEASE. Anything
/// else fails with ERROR_INVALID_PARAMETER (another address, a size, another type).
BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType) noexcept;

#define LMEM_FIXED 0x0000u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
typedef void* HLOCAL;

/// A fixed block of `bytes` bytes (zeroed with LMEM_ZEROINIT; 0 bytes gives a block too),
/// freed with LocalFree by whichever library of the process holds it: strings one library
/// allocates for its caller. Other flags (movable memory) fail with null and
/// ERROR_INVALID_PARAMETER; no room, with null and ERROR_NOT_ENOUGH_MEMORY.
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) noexcept;
/// Frees a block of LocalAlloc (null does nothing). Returns null.
HLOCAL LocalFree(HLOCAL block) noexcept;

/// A mapping of the whole of a file (both size words 0): PAGE_READONLY for a file opened
/// with GENERIC_READ, PAGE_READWRITE for one opened with GENERIC_READ | GENERIC_WRITE.
/// name may be null (never shared) or a CP932 name (design note 3): an object alive under
/// it is returned with ERROR_ALREADY_EXISTS, else a new one with NO_ERROR. Fails with null:
/// ERROR_INVALID_HANDLE for a handle that is not open, ERROR_ACCESS_DENIED for a handle
/// without the access the protection needs, ERROR_FILE_INVALID for an empty file,
/// ERROR_INVALID_PARAMETER for other protections or a size. The mapping is closed with
/// CloseHandle.
HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCSTR name) noexcept;
#define CreateFileMapping CreateFileMappingA

/// Maps the whole file of a mapping (offset 0, bytes 0 or the file's size): for reading
/// (FILE_MAP_READ), or for reading and writing (FILE_MAP_WRITE or FILE_MAP_ALL_ACCESS, on
/// a PAGE_READWRITE mapping only, else ERROR_ACCESS_DENIED). Each call gives a view of its
/// own; every view of one file sees the same pages (design note 6). Null with
/// ERROR_INVALID_HANDLE for a handle that is not a mapping, ERROR_INVALID_PARAMETER for
/// another access, an offset or a size, ERROR_NOT_ENOUGH_MEMORY when mmap fails (or the
/// test seam FailNthMapView fires).
LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD fileOffsetHigh, DWORD fileOffsetLow,
                     SIZE_T numberOfBytesToMap) noexcept;
/// Ends the view whose base address MapViewOfFile returned; ERROR_INVALID_ADDRESS for any
/// other address (also one inside a view, or a view already ended).
BOOL UnmapViewOfFile(LPCVOID baseAddress) noexcept;
/// Writes the pages of a view from `baseAddress` (anywhere inside a view) through to the
/// file on disk: `bytes` of them, or to the view's end for 0 or a count past it.
/// ERROR_INVALID_ADDRESS for an address in no view.
BOOL FlushViewOfFile(LPCVOID baseAddress, SIZE_T bytes) noexcept;

namespace kelm::platform {

/// Bytes of the view whose base address MapViewOfFile returned (0 for any other address).
/// A view found by name may be of an older file than the one just opened under that path
/// (it was replaced on disk since), so a reader bounds its reads by this, not by the file.
SIZE_T GetViewSize(LPCVOID baseAddress) noexcept;

/// Test seam, inert unless armed: while it lives, the n-th VirtualAlloc from now (n >= 1,
/// counted across all threads) fails with ERROR_NOT_ENOUGH_MEMORY. One at a time per
/// process.
class FailNthAllocation {
public:
    explicit FailNthAllocation(int n) noexcept;
    ~FailNthAllocation();
    FailNthAllocation(const FailNthAllocation&) = delete;
    FailNthAllocation& operator=(const FailNthAllocation&) = delete;

    /// True once the armed allocation has failed.
    bool Fired() const noexcept;
};

/// Test seam, inert unless armed: while it lives, the n-th MapViewOfFile from now (n >= 1,
/// counted across all threads) fails with ERROR_NOT_ENOUGH_MEMORY. One at a time per
/// process.
class FailNthMapView {
public:
    explicit FailNthMapView(int n) noexcept;
    ~FailNthMapView();
    FailNthMapView(const FailNthMapView&) = delete;
    FailNthMapView& operator=(const FailNthMapView&) = delete;

    /// True once the armed view has failed.
    bool Fired() const noexcept;
};

}  // namespace kelm::platform
