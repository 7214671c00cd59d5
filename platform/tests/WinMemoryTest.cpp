// Page memory and read-only file mappings: zeroed pages, the allocation seam, views that
// outlive their handles, names shared while alive, and the file held by its mapping.
#include "platform/WinMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/WinFile.h"
#include "platform/tests/FileTestFolder.h"

using kelm::platform::FailNthAllocation;
using kelm::platform::FileHandle;
using kelm::testing::WriteFileBytes;

namespace {

// Exercises the Windows-style memory calls through their public functions, checking both the
// returned value and the last error that goes with it. The first tests allocate, fill and release
// blocks directly, and inject one failed allocation. The rest build on a fixture that writes small
// files, maps them and reads them back through views. The rule they share is lifetime: a mapping
// object, its name and its hold on the file last until both the final handle and the final view
// are gone. For that reason the order in which handles close and views unmap is part of what each
// of those tests checks.
TEST(WinMemoryTest, VirtualAllocGivesZeroedWritablePagesUntilReleased)
{
    // With 4 KB pages, 4096 fills one page exactly and 4097 needs a second one, so the loops below
    // cross a page boundary.
    for (const SIZE_T size : {SIZE_T{1}, SIZE_T{4096}, SIZE_T{4097}, SIZE_T{100000}}) {
        SCOPED_TRACE(size);
        auto* block = static_cast<BYTE*>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        ASSERT_NE(block, nullptr);
        for (SIZE_T i = 0; i < size; ++i) ASSERT_EQ(block[i], 0) << i;
        std::memset(block, 0x5A, size);
        // The two malformed releases come before the good one. Because the correct release still
        // succeeds afterwards, they also show that a refused call leaves the block allocated.
        EXPECT_FALSE(VirtualFree(block + 1, 0, MEM_RELEASE)) << "only the base address releases";
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_FALSE(VirtualFree(block, size, MEM_RELEASE)) << "a release takes size 0";
        EXPECT_TRUE(VirtualFree(block, 0, MEM_RELEASE));
        EXPECT_FALSE(VirtualFree(block, 0, MEM_RELEASE)) << "released twice";
    }
}

// LPTR asks for a fixed, zeroed block, so the returned handle is itself the address and can be
// cast to a pointer. Size 0 must still yield a non-null block; for it the check loop and the
// memset touch nothing.
TEST(WinMemoryTest, LocalAllocGivesFixedZeroedBlocksThatLocalFreeGivesBack)
{
    for (const SIZE_T size : {SIZE_T{0}, SIZE_T{1}, SIZE_T{241}, SIZE_T{70000}}) {
        SCOPED_TRACE(size);
        auto* block = static_cast<BYTE*>(LocalAlloc(LPTR, size));
        ASSERT_NE(block, nullptr);
        for (SIZE_T i = 0; i < size; ++i) ASSERT_EQ(block[i], 0) << i;
        std::memset(block, 0x5A, size);
        // LocalFree reports success with null and failure by handing the handle back, so comparing
        // with null is the success check.
        EXPECT_EQ(LocalFree(block), nullptr);
    }
    EXPECT_EQ(LocalFree(nullptr), nullptr);
    EXPECT_EQ(LocalAlloc(0x0002u /* LMEM_MOVEABLE */, 16), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(WinMemoryTest, VirtualAllocRefusesWhatIsNotOffered)
{
    struct Case {
        const char* label;
        SIZE_T size;
        DWORD type;
        DWORD protect;
    };
    // Each row departs from an acceptable request in one respect only, so a refusal can be traced
    // to that respect. SIZE_MAX also guards the size arithmetic: simply rounding it up to whole
    // pages would wrap to 0.
    const Case cases[] = {
        {"size 0", 0, MEM_COMMIT, PAGE_READWRITE},
        {"reserve only", 4096, MEM_RESERVE, PAGE_READWRITE},
        {"read-only pages", 4096, MEM_COMMIT, PAGE_READONLY},
        {"a size no system has", SIZE_MAX, MEM_COMMIT, PAGE_READWRITE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears whatever an earlier row left behind, so a nonzero error after the call must come
        // from this refusal. The exact code is left open.
        SetLastError(0);
        EXPECT_EQ(VirtualAlloc(nullptr, c.size, c.type, c.protect), nullptr);
        EXPECT_NE(GetLastError(), 0u);
    }
}

TEST(WinMemoryTest, FailNthAllocationFailsExactlyThatCall)
{
    // Counting starts at 1 with the first allocation after this object is built. With 2, the first
    // call passes, the second returns null with an out-of-memory error, and the third passes
    // again. Fired() turns true only once the failure has been delivered.
    FailNthAllocation failure(2);
    LPVOID first = VirtualAlloc(nullptr, 10, MEM_COMMIT, PAGE_READWRITE);
    EXPECT_NE(first, nullptr);
    EXPECT_FALSE(failure.Fired());
    EXPECT_EQ(VirtualAlloc(nullptr, 10, MEM_COMMIT, PAGE_READWRITE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_TRUE(failure.Fired());
    LPVOID third = VirtualAlloc(nullptr, 10, MEM_COMMIT, PAGE_READWRITE);
    EXPECT_NE(third, nullptr);
    EXPECT_TRUE(VirtualFree(first, 0, MEM_RELEASE));
    EXPECT_TRUE(VirtualFree(third, 0, MEM_RELEASE));
}

class FileMappingTest : public FileTestFolder {
protected:
    // Sharing only reading means that later opens for writing, and deletes, conflict with this one
    // for as long as the file is held. The share mode test depends on that.
    FileHandle OpenForReading(const std::string& name)
    {
        return FileHandle(CreateFileA(Path(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    /// Maps a whole file under `name` and closes the file at once, as the voice reader does.
    HANDLE MapFile(const std::string& file, LPCSTR name, DWORD* error = nullptr)
    {
        FileHandle handle = OpenForReading(file);
        EXPECT_TRUE(handle.IsValid());
        HANDLE mapping = CreateFileMappingA(handle.Get(), nullptr, PAGE_READONLY, 0, 0, name);
        // Must be read straight after the mapping call. Joining an existing name still returns a
        // valid handle, so only the last error tells a new object from a shared one, and closing
        // the file on return could overwrite it.
        if (error) *error = GetLastError();
        return mapping;
    }
    // Copies the text out before unmapping, so the result doesn't point into the ended view. The
    // caller must keep `bytes` within the mapped file, as nothing here checks it. A failed mapping
    // yields a marker text that makes the caller's comparison fail readably.
    static std::string ViewText(HANDLE mapping, size_t bytes)
    {
        const auto* view = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
        if (!view) return "<no view>";
        std::string text(view, bytes);
        EXPECT_TRUE(UnmapViewOfFile(view));
        return text;
    }
};

TEST_F(FileMappingTest, ViewOutlivesTheFileAndMappingHandles)
{
    WriteFileBytes(SystemPath("a.bin"), "voice data A");
    HANDLE mapping = MapFile("a.bin", nullptr);
    ASSERT_NE(mapping, nullptr);
    const auto* view = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(CloseHandle(mapping));
    EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0), nullptr) << "the handle is gone";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(std::string(view, 12), "voice data A");
    // The size is that of the 12-byte file, not rounded up to a page. An address inside the view
    // that isn't its base gives 0, and unmapping is just as strict.
    EXPECT_EQ(kelm::platform::GetViewSize(view), 12u);
    EXPECT_EQ(kelm::platform::GetViewSize(view + 1), 0u);
    EXPECT_FALSE(UnmapViewOfFile(view + 1));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_FALSE(UnmapViewOfFile(view)) << "ended twice";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
}

TEST_F(FileMappingTest, NameAliveGivesTheSameObjectWhateverFileIsNamed)
{
    WriteFileBytes(SystemPath("a.bin"), "AAAA");
    WriteFileBytes(SystemPath("b.bin"), "BBBB");
    DWORD error = 0;
    HANDLE first = MapFile("a.bin", "voices/a.bin", &error);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(error, NO_ERROR);
    // Names b.bin but joins the live object, so the file passed here has no effect on the
    // contents: the view shows AAAA.
    HANDLE second = MapFile("b.bin", "voices/a.bin", &error);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(error, ERROR_ALREADY_EXISTS);
    EXPECT_EQ(ViewText(second, 4), "AAAA") << "the object alive under the name";

    // A view alone keeps the name alive.
    const void* view = MapViewOfFile(first, FILE_MAP_READ, 0, 0, 0);
    // Both handles have to close before the next lookup; otherwise a handle, and not the view,
    // could be what keeps the name alive.
    EXPECT_TRUE(CloseHandle(first));
    EXPECT_TRUE(CloseHandle(second));
    HANDLE third = MapFile("b.bin", "voices/a.bin", &error);
    EXPECT_EQ(error, ERROR_ALREADY_EXISTS);
    // Closed before the view is unmapped, so that the unmap below removes the last reference to
    // the object.
    EXPECT_TRUE(CloseHandle(third));
    EXPECT_TRUE(UnmapViewOfFile(view));

    // With its last view and handle the name died: the same name is a new object.
    HANDLE fresh = MapFile("b.bin", "voices/a.bin", &error);
    EXPECT_EQ(error, NO_ERROR);
    EXPECT_EQ(ViewText(fresh, 4), "BBBB");
    EXPECT_TRUE(CloseHandle(fresh));
}

// Sharing goes by name, not by file: both objects cover a.bin and are alive together, yet the
// second creation must report NO_ERROR.
TEST_F(FileMappingTest, UnnamedMappingsAreNeverShared)
{
    WriteFileBytes(SystemPath("a.bin"), "AAAA");
    DWORD error = 0;
    HANDLE first = MapFile("a.bin", nullptr, &error);
    EXPECT_EQ(error, NO_ERROR);
    HANDLE second = MapFile("a.bin", "", &error);
    EXPECT_EQ(error, NO_ERROR);
    EXPECT_EQ(ViewText(first, 4), "AAAA");
    EXPECT_EQ(ViewText(second, 4), "AAAA");
    EXPECT_TRUE(CloseHandle(first));
    EXPECT_TRUE(CloseHandle(second));
}

TEST_F(FileMappingTest, MappedFileKeepsItsShareModeAfterItsHandleCloses)
{
    WriteFileBytes(SystemPath("a.bin"), "AAAA");
    HANDLE mapping = MapFile("a.bin", nullptr);
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    EXPECT_TRUE(CloseHandle(mapping));

    // This open offers to share both reading and writing, so the refusal comes from the share mode
    // kept by the mapping. By now both the file handle and the mapping handle are closed, and the
    // view alone holds the file.
    FileHandle writer(CreateFileA(Path("a.bin").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_FALSE(writer.IsValid()) << "the mapping shares reading only";
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(DeleteFileA(Path("a.bin").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);

    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_TRUE(DeleteFileA(Path("a.bin").c_str())) << "released with the last view";
}

TEST_F(FileMappingTest, RefusesWhatCannotBeMapped)
{
    WriteFileBytes(SystemPath("empty.bin"), "");
    WriteFileBytes(SystemPath("a.bin"), "AAAA");
    WriteFileBytes(SystemPath("b.bin"), "BBBB");
    FileHandle empty = OpenForReading("empty.bin");
    // Opens a.bin while the readable handle uses b.bin: an open that shares only reading would
    // conflict with a write handle on the same file.
    FileHandle writeOnly(CreateFileA(Path("a.bin").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    FileHandle readable = OpenForReading("b.bin");
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Created while the other event is open, so the two values differ, then closed to give a
    // handle value that was once valid. No row below succeeds in creating a handle, so the value
    // isn't reused before it is tested.
    HANDLE closed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(closed);

    struct Case {
        const char* label;
        HANDLE file;
        DWORD protect;
        DWORD sizeLow;
        DWORD error;
    };
    // Each row fixes the exact error. The size row asks for 2 bytes of a 4-byte file, so even a
    // size that would fit is refused; 0, meaning the whole file, is the accepted form.
    const Case cases[] = {
        {"an empty file", empty.Get(), PAGE_READONLY, 0, ERROR_FILE_INVALID},
        {"a file without read access", writeOnly.Get(), PAGE_READONLY, 0, ERROR_ACCESS_DENIED},
        {"an event", event, PAGE_READONLY, 0, ERROR_ACCESS_DENIED},
        {"a closed handle", closed, PAGE_READONLY, 0, ERROR_INVALID_HANDLE},
        {"writable pages of a file opened for reading", readable.Get(), PAGE_READWRITE, 0, ERROR_ACCESS_DENIED},
        {"executable pages", readable.Get(), 0x20u, 0, ERROR_INVALID_PARAMETER},
        {"a size", readable.Get(), PAGE_READONLY, 2, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(CreateFileMappingA(c.file, nullptr, c.protect, 0, c.sizeLow, "refused"), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }

    HANDLE mapping = CreateFileMappingA(readable.Get(), nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 2, 0), nullptr) << "an offset";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The same live event gives a different error here than in the table: access denied when
    // offered as a file, invalid handle when offered as a mapping.
    EXPECT_EQ(MapViewOfFile(event, FILE_MAP_READ, 0, 0, 0), nullptr) << "not a mapping";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0), nullptr) << "a writable view of a read-only mapping";
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(CloseHandle(mapping));
    EXPECT_TRUE(CloseHandle(event));
}

TEST_F(FileMappingTest, ThreadsOpeningOneNameShareOneLiveObject)
{
    WriteFileBytes(SystemPath("a.bin"), "AAAA");
    WriteFileBytes(SystemPath("b.bin"), "BBBB");
    // Each thread maps its own file under the shared name: whatever it gets must be whole
    // and one of the two, and the name never outlives its objects.
    std::vector<std::thread> threads;
    // One counter per thread, so no lock is needed; they are read only after the joins.
    std::vector<int> bad(4, 0);
    for (int t = 0; t < 4; ++t) {
        // `t` is captured by value because the loop goes on changing it, while `bad` is shared by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([this, t, &bad] {
            const std::string file = t % 2 ? "a.bin" : "b.bin";
            for (int round = 0; round < 200; ++round) {
                HANDLE mapping = MapFile(file, "shared-name");
                const auto* view = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
                // Closing before the read leaves the view as this thread's only hold on the
                // object, while other threads are creating and dropping the same name.
                CloseHandle(mapping);
                if (!view) {
                    ++bad[t];
                    continue;
                }
                const std::string text(view, 4);
                // Either text is right for any thread: thread 0 asks for b.bin but gets AAAA if an
                // object made from a.bin is alive at that moment.
                if (text != "AAAA" && text != "BBBB") ++bad[t];
                if (!UnmapViewOfFile(view)) ++bad[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(bad[t], 0) << t;
    DWORD error = 0;
    HANDLE last = MapFile("a.bin", "shared-name", &error);
    EXPECT_EQ(error, NO_ERROR) << "every object under the name has gone";
    EXPECT_TRUE(CloseHandle(last));
}

TEST_F(FileMappingTest, WritableViewsShareThePagesOfTheFile)
{
    // Two 4 KB pages, so the write at offset 5000 lands in the second one and not at the start of
    // the view.
    WriteFileBytes(SystemPath("dict.bin"), std::string(8192, '.'));
    FileHandle file(CreateFileA(Path("dict.bin").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.IsValid());
    HANDLE mapping = CreateFileMappingA(file.Get(), nullptr, PAGE_READWRITE, 0, 0, nullptr);
    ASSERT_NE(mapping, nullptr);
    auto* writer = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    const auto* reader = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(writer, nullptr);
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(CloseHandle(mapping));
    // With the mapping handle already closed, this leaves the two views to carry the shared pages
    // by themselves.
    file.Reset();

    std::memcpy(writer + 5000, "written", 7);
    EXPECT_EQ(std::string(reader + 5000, 7), "written") << "another view sees the write at once";
    EXPECT_EQ(kelm::testing::ReadFileBytes(SystemPath("dict.bin")).substr(5000, 7), "written") << "so does a read of the file";
    // Flushing accepts any address within the view, unlike unmapping, which needs the base. The
    // view covers offsets 0 to 8191, so 8192 is the first one refused.
    EXPECT_TRUE(FlushViewOfFile(writer + 5000, 7)) << "an address inside the view";
    EXPECT_TRUE(FlushViewOfFile(writer, 0));
    EXPECT_FALSE(FlushViewOfFile(writer + 8192, 0)) << "just past the view";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);

    EXPECT_TRUE(UnmapViewOfFile(writer));
    EXPECT_TRUE(UnmapViewOfFile(reader));
    EXPECT_FALSE(FlushViewOfFile(writer, 0)) << "an ended view";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
}

TEST_F(FileMappingTest, FailNthMapViewFailsExactlyThatView)
{
    WriteFileBytes(SystemPath("a.bin"), "AAAA");
    HANDLE mapping = MapFile("a.bin", nullptr);
    ASSERT_NE(mapping, nullptr);
    // Built after the mapping exists and counts views from here on. The third call succeeding on
    // the same handle shows that the injected failure leaves the mapping usable.
    kelm::platform::FailNthMapView failure(2);
    const void* first = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    EXPECT_NE(first, nullptr);
    EXPECT_FALSE(failure.Fired());
    EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_TRUE(failure.Fired());
    const void* third = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    EXPECT_NE(third, nullptr);
    EXPECT_TRUE(UnmapViewOfFile(first));
    EXPECT_TRUE(UnmapViewOfFile(third));
    EXPECT_TRUE(CloseHandle(mapping));
}

}  // namespace
