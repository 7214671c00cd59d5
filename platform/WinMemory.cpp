/*
 * Gives Win32-style memory calls on top of POSIX: page allocations and file views through mmap,
 * small blocks through the C heap. A file handle becomes a mapping object, which becomes one or
 * more views of the whole file, each found again by its base address. One set of tables under one
 * lock records page allocations, names and views, because munmap needs a length that the Win32
 * calls don't pass. A view holds a reference to its mapping and the mapping holds its file, so a
 * view stays usable after their handles are closed.
 */
#include "platform/WinMemory.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/InjectedFailure.h"
#include "platform/KernelObject.h"
#include "platform/NoThrow.h"

using kelm::platform::FailWith;
using kelm::platform::KernelObject;
using kelm::platform::NoThrow;

namespace {

size_t PageBytes()
{
    static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

class MappingObject;

// Every table of the layer's memory calls, under one lock. Objects are never destroyed
// while it is held: a released reference is moved out and dropped after the lock.
struct MemoryTables {
    // Not recursive, and ~MappingObject takes it too, so dropping the last reference to a named
    // mapping while holding it would deadlock.
    std::mutex lock;
    // The size is the page-rounded length given to mmap, which VirtualFree hands back to munmap.
    std::map<uintptr_t, size_t> allocations;                       // base -> bytes
    // Weak, so a name alone doesn't keep a mapping alive; only handles, views and calls in
    // progress do.
    std::map<std::string, std::weak_ptr<MappingObject>> names;     // design note 3
    // Ordered by base, which FlushViewOfFile needs to find the view around an inner address.
    std::map<uintptr_t, std::pair<std::shared_ptr<MappingObject>, size_t>> views;  // base -> mapping, bytes
};

MemoryTables& Tables()
{
    static MemoryTables* tables = new MemoryTables;  // never destroyed: views may outlive main
    return *tables;
}

// The state is fixed at construction, so the getters need no lock. The size is the file's length
// at creation; growth of the file afterwards doesn't change it or the views made from it.
class MappingObject final : public KernelObject {
public:
    MappingObject(std::shared_ptr<KernelObject> file, int fd, size_t sizeBytes, bool writable, std::string name)
        : m_file(std::move(file)), m_fd(fd), m_sizeBytes(sizeBytes), m_writable(writable), m_name(std::move(name))
    {
    }
    // Removes the name entry, taking the table lock itself. The descriptor isn't closed here,
    // since it belongs to m_file.
    ~MappingObject() override
    {
        if (m_name.empty()) return;
        MemoryTables& tables = Tables();
        std::lock_guard<std::mutex> guard(tables.lock);
        // The name may already stand for a newer object made after this one's last
        // reference went; only an expired entry is this one's.
        if (auto it = tables.names.find(m_name); it != tables.names.end() && it->second.expired())
            tables.names.erase(it);
    }
    MappingObject(const MappingObject&) = delete;
    MappingObject& operator=(const MappingObject&) = delete;

    int Fd() const { return m_fd; }
    size_t SizeBytes() const { return m_sizeBytes; }
    bool Writable() const { return m_writable; }

private:
    const std::shared_ptr<KernelObject> m_file;  // keeps the descriptor and the share mode
    const int m_fd;
    const size_t m_sizeBytes;
    const bool m_writable;  // PAGE_READWRITE
    const std::string m_name;
};

kelm::platform::InjectedFailure g_allocationFailure;
kelm::platform::InjectedFailure g_viewFailure;

// Compares whole values instead of testing bits, so FILE_MAP_WRITE joined with an unexpected flag
// counts as neither read nor write and MapViewOfFile rejects it.
bool IsWriteAccess(DWORD access)
{
    return access == FILE_MAP_WRITE || access == (FILE_MAP_WRITE | FILE_MAP_READ) || access == FILE_MAP_ALL_ACCESS;
}

}  // namespace

// Accepts only a new, read-write, committed block at an address the system picks; MEM_RESERVE
// alone is refused. Anonymous pages arrive zero-filled.
LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect) noexcept
{
    if (address != nullptr || size == 0 || !(allocationType & MEM_COMMIT) ||
        (allocationType & ~(MEM_COMMIT | MEM_RESERVE)) != 0 || protect != PAGE_READWRITE)
        return FailWith(ERROR_INVALID_PARAMETER, static_cast<LPVOID>(nullptr));
    if (DWORD injected; g_allocationFailure.Take(injected)) return FailWith(injected, static_cast<LPVOID>(nullptr));
    const size_t page = PageBytes();
    // Keeps the rounding below from wrapping around to a tiny length.
    if (size > SIZE_MAX - page) return FailWith(ERROR_NOT_ENOUGH_MEMORY, static_cast<LPVOID>(nullptr));
    // Rounds up to whole pages: with 4096-byte pages, 5000 gives 9095 / 4096 = 2 pages, or 8192
    // bytes.
    const size_t bytes = (size + page - 1) / page * page;
    void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return FailWith(ERROR_NOT_ENOUGH_MEMORY, static_cast<LPVOID>(nullptr));
    const bool recorded = NoThrow(false, [&] {
        MemoryTables& tables = Tables();
        std::lock_guard<std::mutex> guard(tables.lock);
        tables.allocations.emplace(reinterpret_cast<uintptr_t>(block), bytes);
        return true;
    });
    // VirtualFree releases only recorded blocks, so one that couldn't be recorded is unmapped at
    // once or it would leak.
    if (!recorded) {
        ::munmap(block, bytes);
        return nullptr;
    }
    return block;
}

// Comes from the C heap and isn't entered in the tables, so the block must go back through
// LocalFree, not VirtualFree.
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) noexcept
{
    if ((flags & ~LMEM_ZEROINIT) != LMEM_FIXED) return FailWith(ERROR_INVALID_PARAMETER, static_cast<HLOCAL>(nullptr));
    // malloc(0) may return null, which would look like a failure; one byte gives a real pointer.
    const size_t size = bytes == 0 ? 1 : bytes;
    void* block = (flags & LMEM_ZEROINIT) ? std::calloc(1, size) : std::malloc(size);
    if (!block) return FailWith(ERROR_NOT_ENOUGH_MEMORY, static_cast<HLOCAL>(nullptr));
    return block;
}

// Null is accepted, as std::free ignores it. The null result means success.
HLOCAL LocalFree(HLOCAL block) noexcept
{
    std::free(block);
    return nullptr;
}

// Takes only the exact base of a live allocation; an inner address or a second release finds no
// entry and fails with ERROR_INVALID_PARAMETER.
BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType) noexcept
{
    if (address == nullptr || size != 0 || freeType != MEM_RELEASE) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
    size_t bytes = 0;
    {
        MemoryTables& tables = Tables();
        std::lock_guard<std::mutex> guard(tables.lock);
        auto it = tables.allocations.find(reinterpret_cast<uintptr_t>(address));
        if (it == tables.allocations.end()) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
        bytes = it->second;
        // The entry goes before munmap. In the other order, another thread could be given the same
        // address while the old entry stood, and its emplace would insert nothing.
        tables.allocations.erase(it);
    }
    ::munmap(address, bytes);
    return TRUE;
}

// Maps a whole regular file at its current size, so both maximum-size halves must be zero. If the
// name belongs to a live mapping, that one is returned with its own file, size and access: asking
// for PAGE_READWRITE under the name of a read-only mapping still yields a read-only one.
HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCSTR name) noexcept
{
    if ((protect != PAGE_READONLY && protect != PAGE_READWRITE) || maximumSizeHigh != 0 || maximumSizeLow != 0)
        return FailWith(ERROR_INVALID_PARAMETER, static_cast<HANDLE>(nullptr));
    const bool writable = protect == PAGE_READWRITE;
    return NoThrow(static_cast<HANDLE>(nullptr), [&]() -> HANDLE {
        std::shared_ptr<KernelObject> fileObject = kelm::platform::LookupHandle(file);
        if (!fileObject) return FailWith(ERROR_INVALID_HANDLE, static_cast<HANDLE>(nullptr));
        const int fd = writable ? fileObject->ReadWriteFileDescriptor() : fileObject->ReadableFileDescriptor();
        if (fd < 0) return FailWith(ERROR_ACCESS_DENIED, static_cast<HANDLE>(nullptr));
        struct stat status;
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
            return FailWith(ERROR_ACCESS_DENIED, static_cast<HANDLE>(nullptr));
        // mmap refuses a length of zero, so an empty file is turned away here.
        if (status.st_size == 0) return FailWith(ERROR_FILE_INVALID, static_cast<HANDLE>(nullptr));

        const std::string key = name ? name : "";
        // Declared outside the locked block so that, if something throws, the reference is dropped
        // after the lock.
        std::shared_ptr<MappingObject> mapping;
        bool existed = false;
        {
            MemoryTables& tables = Tables();
            std::lock_guard<std::mutex> guard(tables.lock);
            if (!key.empty()) {
                // lock() gives null when the last reference has gone but the destructor hasn't yet
                // removed the name; a new mapping then replaces the entry.
                if (auto it = tables.names.find(key); it != tables.names.end()) mapping = it->second.lock();
            }
            existed = mapping != nullptr;
            if (!existed) {
                mapping = std::make_shared<MappingObject>(fileObject, fd, static_cast<size_t>(status.st_size), writable, key);
                if (!key.empty()) tables.names[key] = mapping;
            }
        }
        const HANDLE handle = kelm::platform::RegisterHandle(mapping);
        // The handle is valid in both cases, so the last error is the caller's only sign of
        // whether the mapping is new. It is set after RegisterHandle so that nothing there can
        // overwrite it.
        SetLastError(existed ? ERROR_ALREADY_EXISTS : NO_ERROR);
        return handle;
    });
}

// Views cover the whole file from offset 0; the byte count may be 0 or exactly the mapping's size.
LPVOID MapViewOfFile(HANDLE mappingHandle, DWORD desiredAccess, DWORD fileOffsetHigh, DWORD fileOffsetLow,
                     SIZE_T numberOfBytesToMap) noexcept
{
    return NoThrow(static_cast<LPVOID>(nullptr), [&]() -> LPVOID {
        std::shared_ptr<MappingObject> mapping = kelm::platform::LookupHandleAs<MappingObject>(mappingHandle);
        if (!mapping) return FailWith(ERROR_INVALID_HANDLE, static_cast<LPVOID>(nullptr));
        const bool write = IsWriteAccess(desiredAccess);
        if ((desiredAccess != FILE_MAP_READ && !write) || fileOffsetHigh != 0 || fileOffsetLow != 0 ||
            (numberOfBytesToMap != 0 && numberOfBytesToMap != mapping->SizeBytes()))
            return FailWith(ERROR_INVALID_PARAMETER, static_cast<LPVOID>(nullptr));
        if (write && !mapping->Writable()) return FailWith(ERROR_ACCESS_DENIED, static_cast<LPVOID>(nullptr));
        if (DWORD injected; g_viewFailure.Take(injected)) return FailWith(injected, static_cast<LPVOID>(nullptr));
        const size_t bytes = mapping->SizeBytes();
        // MAP_SHARED carries writes through to the file and to other views of it.
        void* view = ::mmap(nullptr, bytes, write ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, mapping->Fd(), 0);
        if (view == MAP_FAILED) return FailWith(ERROR_NOT_ENOUGH_MEMORY, static_cast<LPVOID>(nullptr));
        const bool recorded = NoThrow(false, [&] {
            MemoryTables& tables = Tables();
            std::lock_guard<std::mutex> guard(tables.lock);
            // The stored reference keeps the mapping, and through it the descriptor, alive until
            // UnmapViewOfFile.
            tables.views.emplace(reinterpret_cast<uintptr_t>(view), std::make_pair(mapping, bytes));
            return true;
        });
        if (!recorded) {
            ::munmap(view, bytes);
            return nullptr;
        }
        return view;
    });
}

// Needs the exact base that MapViewOfFile returned. As in VirtualFree, the entry is erased before
// the address is given back.
BOOL UnmapViewOfFile(LPCVOID baseAddress) noexcept
{
    std::shared_ptr<MappingObject> released;  // dropped after the lock is left
    size_t bytes = 0;
    {
        MemoryTables& tables = Tables();
        std::lock_guard<std::mutex> guard(tables.lock);
        auto it = tables.views.find(reinterpret_cast<uintptr_t>(baseAddress));
        if (it == tables.views.end()) return FailWith(ERROR_INVALID_ADDRESS, FALSE);
        released = std::move(it->second.first);
        bytes = it->second.second;
        tables.views.erase(it);
    }
    ::munmap(const_cast<LPVOID>(baseAddress), bytes);
    return TRUE;
}

// Accepts any address inside a view, and a count of 0 means up to the view's end. The lock is left
// before msync, so a slow write doesn't hold up the other calls.
BOOL FlushViewOfFile(LPCVOID baseAddress, SIZE_T bytes) noexcept
{
    const auto address = reinterpret_cast<uintptr_t>(baseAddress);
    uintptr_t viewBase = 0;
    size_t viewBytes = 0;
    {
        MemoryTables& tables = Tables();
        std::lock_guard<std::mutex> guard(tables.lock);
        // Finds the first view above the address; the one before it has the highest base not above
        // it, and the end check then rules out a gap between views.
        auto it = tables.views.upper_bound(address);
        if (it == tables.views.begin()) return FailWith(ERROR_INVALID_ADDRESS, FALSE);
        --it;
        if (address >= it->first + it->second.second) return FailWith(ERROR_INVALID_ADDRESS, FALSE);
        viewBase = it->first;
        viewBytes = it->second.second;
    }
    const uintptr_t viewEnd = viewBase + viewBytes;
    // Compares with the room left instead of adding first, so a huge count can't overflow. For a
    // view at 0x10000 of 0x2710 bytes, address 0x11100 leaves 0x1610: a count of 0x100 ends at
    // 0x11200, one of 0x2000 is cut to 0x12710.
    const uintptr_t end = bytes == 0 || bytes > viewEnd - address ? viewEnd : address + bytes;
    // msync needs a page-aligned start: with 4096-byte pages, 0x11100 becomes 0x11000, and the
    // length grows to match.
    const uintptr_t start = address / PageBytes() * PageBytes();  // the view starts on a page
    // The view may be ended by another thread meanwhile; msync then reports ENOMEM.
    if (::msync(reinterpret_cast<void*>(start), end - start, MS_SYNC) != 0)
        return FailWith(errno == ENOMEM ? ERROR_INVALID_ADDRESS : ERROR_WRITE_FAULT, FALSE);
    return TRUE;
}

namespace kelm::platform {

// Returns the file's length in bytes, not rounded to pages, and 0 unless the address is the base
// of a live view.
SIZE_T GetViewSize(LPCVOID baseAddress) noexcept
{
    MemoryTables& tables = Tables();
    std::lock_guard<std::mutex> guard(tables.lock);
    auto it = tables.views.find(reinterpret_cast<uintptr_t>(baseAddress));
    return it == tables.views.end() ? 0 : it->second.second;
}

// Arms the one failure that VirtualAlloc consults after its argument checks; LocalAlloc isn't
// affected. The state is global, so destroying one such object disarms it for any other still
// alive.
FailNthAllocation::FailNthAllocation(int n) noexcept { g_allocationFailure.Arm(n, ERROR_NOT_ENOUGH_MEMORY); }

FailNthAllocation::~FailNthAllocation() { g_allocationFailure.Disarm(); }

bool FailNthAllocation::Fired() const noexcept { return g_allocationFailure.fired; }

// The same for MapViewOfFile, which consults it only once handle, arguments and access have
// passed.
FailNthMapView::FailNthMapView(int n) noexcept { g_viewFailure.Arm(n, ERROR_NOT_ENOUGH_MEMORY); }

FailNthMapView::~FailNthMapView() { g_viewFailure.Disarm(); }

bool FailNthMapView::Fired() const noexcept { return g_viewFailure.fired; }

}  // namespace kelm::platform
