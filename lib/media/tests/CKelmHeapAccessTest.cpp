// What only the memory medium has: its block layout, element reuse, its root, and the
// rules that keep open streams safe when other calls change their file.
#include "lib/media/CKelmHeapAccess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/media/tests/MediaTestFixture.h"

namespace {

/// Opens the protected look-ups to the tests.
class InspectableHeapAccess : public CKelmHeapAccess {
public:
    using CKelmHeapAccess::SearchHeapElement;

    // Walks the file's block list from head to tail and returns the used byte count of the blocks
    // in file order. The cast relies on m_blocks holding CHeapFileData items and nothing else.
    std::vector<DWORD> BlockUse(const char* name)
    {
        std::vector<DWORD> used;
        CHeapFileElement* element = SearchHeapElement(name);
        // An unknown name gives an empty vector, while a file without data gives {0}, so callers
        // can tell the two apart.
        if (!element) return used;
        for (CProtoElement* item = element->m_blocks.GetHead(); item; item = item->m_pNext)
            used.push_back(static_cast<CHeapFileData*>(item)->m_dwUsed);
        return used;
    }
};

// Read and write sharing are both requested, so the refusals tested below do not come from a
// stream denying sharing. The result may be the invalid stream, and a valid one must go back
// through the medium's CloseHandle.
IKelmFileStream* OpenStream(IKelmMediaAccess& medium, const char* name, DWORD disposition,
                            DWORD access = GENERIC_READ | GENERIC_WRITE)
{
    return medium.CreateFileA(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition, 0, nullptr);
}

// Writes at the stream's current position and leaves it behind the last byte. A failing ASSERT
// here returns from this helper alone; the calling test goes on.
void WriteBytes(IKelmFileStream* stream, size_t count, char value = 'x')
{
    const std::string bytes(count, value);
    DWORD written = 0;
    ASSERT_TRUE(stream->WriteFile(bytes.data(), static_cast<DWORD>(count), &written));
    ASSERT_EQ(written, count);
}

TEST(CKelmHeapAccessTest, FilesAreHeldInBlocksOf4096Bytes)
{
    InspectableHeapAccess medium;
    struct Case {
        const char* label;
        DWORD firstWrite;
        LONG seekTo;  // then, from FILE_BEGIN
        bool cut;     // SetEndOfFile there; else write one byte there
        // Expected m_dwUsed of the blocks, in file order; the sum is the file size.
        std::vector<DWORD> blocks;
    };
    // In the second case the file starts as 4096 + 904 bytes. One byte written at offset 10,000
    // makes the size 10,001, so the gap fills the second block up to 4096 and the third holds
    // 10,001 - 8192 = 1809.
    const Case cases[] = {
        {"5,000 bytes fill one block and 904 bytes of the next", 5000, 5000, true, {4096, 904}},
        {"a write at 10,000 of a 5,000-byte file", 5000, 10000, false, {4096, 4096, 1809}},
        {"a cut at 4,096 of 8,192 bytes leaves one full block", 8192, 4096, true, {4096}},
        {"a cut at 0 keeps the first block, empty", 8192, 0, true, {0}},
    };
    // The cases share one medium and open with CREATE_NEW, which fails on an existing name, so the
    // index gives each case a name of its own.
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string name = "mem:/blocks" + std::to_string(++index);
        IKelmFileStream* stream = OpenStream(medium, name.c_str(), CREATE_NEW);
        ASSERT_TRUE(kelm::media::IsValidStream(stream));
        // A new file already owns one block with nothing in it, the same state that a cut at 0
        // returns to.
        EXPECT_EQ(medium.BlockUse(name.c_str()), std::vector<DWORD>{0});
        WriteBytes(stream, c.firstWrite);
        // The seek may go past the end, as 10,000 does in a file of 5,000 bytes. It succeeds
        // there, and the write that follows makes the file grow.
        ASSERT_EQ(stream->SetFilePointer(c.seekTo, FILE_BEGIN), static_cast<DWORD>(c.seekTo));
        if (c.cut) {
            // The cut falls at the position just set. At 4,096 the emptied second block must leave
            // the list, not stay in it with a count of 0.
            EXPECT_TRUE(stream->SetEndOfFile());
        } else {
            WriteBytes(stream, 1);
        }
        EXPECT_EQ(medium.BlockUse(name.c_str()), c.blocks);
        // Starts as a non-zero value so that the check for 0 proves GetFileSize stored the high
        // half.
        DWORD high = 7;
        EXPECT_EQ(stream->GetFileSize(&high), c.cut ? static_cast<DWORD>(c.seekTo) : c.seekTo + 1u);
        EXPECT_EQ(high, 0u);
        EXPECT_TRUE(medium.CloseHandle(stream));
    }
}

TEST(CKelmHeapAccessTest, OpenFilesStayAndDeletedElementsAreReused)
{
    InspectableHeapAccess medium;
    IKelmFileStream* stream = OpenStream(medium, "mem:/a.wav", CREATE_NEW);
    WriteBytes(stream, 10);
    // Kept to compare addresses after the deletion; it must not be dereferenced once the file is
    // gone.
    CHeapFileElement* element = medium.SearchHeapElement("mem:/a.wav");

    // An open stream blocks both deletion and renaming. The error code is read straight after the
    // call, before the next one can replace it.
    EXPECT_FALSE(medium.DeleteFileA("mem:/a.wav"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(medium.MoveFileA("mem:/a.wav", "mem:/b.wav"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // The refused calls must leave the file under its old name.
    EXPECT_EQ(medium.GetFileAttributesA("mem:/a.wav"), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(medium.CloseHandle(stream));

    EXPECT_TRUE(medium.DeleteFileA("mem:/a.wav"));
    EXPECT_EQ(medium.SearchHeapElement("mem:/a.wav"), nullptr);
    IKelmFileStream* other = OpenStream(medium, "mem:/other name", CREATE_NEW);
    EXPECT_EQ(medium.SearchHeapElement("mem:/other name"), element);  // the freed element again
    // The reused element must not bring back the 10 bytes of the file that held it before.
    EXPECT_EQ(other->GetFileSize(nullptr), 0u);
    EXPECT_TRUE(medium.CloseHandle(other));
}

TEST(CKelmHeapAccessTest, RecreatingAFileOthersHoldOpenFailsAndLeavesTheirData)
{
    CKelmHeapAccess medium;
    IKelmFileStream* reader = OpenStream(medium, "mem:/held", CREATE_NEW);
    WriteBytes(reader, 9000, 'r');
    // The 9,000 bytes lie in blocks of 4096, 4096 and 808. Reading from 8,000 therefore takes the
    // last 192 bytes of the second block and the 808 of the third, 1,000 in total.
    ASSERT_EQ(reader->SetFilePointer(8000, FILE_BEGIN), 8000u);

    // Both dispositions would empty the file, so they have to be refused while the reader is open,
    // before a byte of its data is dropped.
    for (const DWORD disposition : {DWORD{CREATE_ALWAYS}, DWORD{TRUNCATE_EXISTING}}) {
        SCOPED_TRACE(disposition);
        EXPECT_EQ(OpenStream(medium, "mem:/held", disposition), kelm::media::InvalidStream());
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    }
    char bytes[2000] = {};
    DWORD got = 0;
    // Asking for 2,000 bytes with 1,000 left is a success with a smaller count, not an error.
    ASSERT_TRUE(reader->ReadFile(bytes, sizeof bytes, &got));
    EXPECT_EQ(got, 1000u);
    EXPECT_EQ(std::string(bytes, got), std::string(1000, 'r'));
    EXPECT_TRUE(medium.CloseHandle(reader));

    IKelmFileStream* again = OpenStream(medium, "mem:/held", CREATE_ALWAYS);  // closed now: truncates
    ASSERT_TRUE(kelm::media::IsValidStream(again));
    // The open succeeded, yet the last error is set: this is how CREATE_ALWAYS reports that the
    // file was already there.
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(again->GetFileSize(nullptr), 0u);
    EXPECT_TRUE(medium.CloseHandle(again));
}

TEST(CKelmHeapAccessTest, AMoveOntoAnExistingNameFailsAndKeepsBothFiles)
{
    CKelmHeapAccess medium;
    for (const char* name : {"mem:/a", "mem:/b"}) {
        IKelmFileStream* stream = OpenStream(medium, name, CREATE_NEW);
        // Character 5 is the first one after "mem:/". The different sizes let the listing below
        // show whose data is under which name.
        WriteBytes(stream, name[5] == 'a' ? 1 : 2);
        EXPECT_TRUE(medium.CloseHandle(stream));
    }
    EXPECT_FALSE(medium.MoveFileA("mem:/a", "mem:/b"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // Moving a file onto its own name is refused as well.
    EXPECT_FALSE(medium.MoveFileA("mem:/a", "mem:/a"));

    WIN32_FIND_DATAA data;
    IKelmFileStream* search = medium.FindFirstFileA("mem:/*", &data);
    ASSERT_TRUE(kelm::media::IsValidStream(search));
    // FindFirstFileA delivers the first hit itself, so it is stored before the loop asks for more.
    // Entries read as name:size, such as "a:1".
    std::vector<std::string> found{data.cFileName + std::string(":") + std::to_string(data.nFileSizeLow)};
    while (search->FindNextFileA(&data)) found.push_back(data.cFileName + std::string(":") + std::to_string(data.nFileSizeLow));
    // Read before FindClose, which could change the last error.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(medium.FindClose(search));
    EXPECT_EQ(found, (std::vector<std::string>{"a:1", "b:2"}));

    EXPECT_TRUE(medium.MoveFileA("mem:/a", "mem:/c"));
    EXPECT_EQ(medium.GetFileAttributesA("mem:/a"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(medium.GetFileAttributesA("mem:/c"), FILE_ATTRIBUTE_NORMAL);
}

TEST(CKelmHeapAccessTest, FindDataNamesTheFileAfterItsLastSeparator)
{
    CKelmHeapAccess medium;
    // 録音\表.wav: 表 ends in the byte 5C, which must not count as a separator.
    const char* name = "mem:\\\x98\x5E\x89\xB9\\\x95\x5C.wav";
    IKelmFileStream* stream = OpenStream(medium, name, CREATE_NEW);
    WriteBytes(stream, 3);
    EXPECT_TRUE(medium.CloseHandle(stream));

    WIN32_FIND_DATAA data;
    // Filling the structure with 0x55 shows that the search writes the empty alternate name and
    // the zero high size itself.
    std::memset(&data, 0x55, sizeof data);
    // The "*" also spans separators: this pattern finds a file whose name has a further backslash
    // in it.
    IKelmFileStream* search = medium.FindFirstFileA("mem:\\*.wav", &data);
    ASSERT_TRUE(kelm::media::IsValidStream(search));
    // A search for the last 5C byte by byte would stop at the second half of the two-byte
    // character and yield ".wav".
    EXPECT_STREQ(data.cFileName, "\x95\x5C.wav");
    EXPECT_STREQ(data.cAlternateFileName, "");
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(data.nFileSizeLow, 3u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    EXPECT_TRUE(medium.FindClose(search));
    // A pattern without "*" names one file exactly and finds nothing more.
    search = medium.FindFirstFileA(name, &data);
    ASSERT_TRUE(kelm::media::IsValidStream(search));
    EXPECT_FALSE(search->FindNextFileA(&data));
    EXPECT_TRUE(medium.FindClose(search));
}

TEST(CKelmHeapAccessTest, TheRootIsAFolderAndNothingElseIs)
{
    CKelmHeapAccess medium;
    struct Case {
        const char* name;
        DWORD attributes;
    };
    // The root may be written bare or with one separator of either kind. Two separators, or a name
    // without the "mem:" prefix, do not reach it.
    const Case cases[] = {{"mem:", FILE_ATTRIBUTE_DIRECTORY},  {"mem:/", FILE_ATTRIBUTE_DIRECTORY},
                          {"mem:\\", FILE_ATTRIBUTE_DIRECTORY}, {"mem:/dir", INVALID_FILE_ATTRIBUTES},
                          {"mem://", INVALID_FILE_ATTRIBUTES},  {"root", INVALID_FILE_ATTRIBUTES}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(medium.GetFileAttributesA(c.name), c.attributes);
    }
    EXPECT_FALSE(medium.CreateDirectoryA("mem:/dir", nullptr));
    EXPECT_FALSE(medium.RemoveDirectoryA("mem:/"));
    EXPECT_FALSE(medium.SetFileAttributesA("mem:/x", FILE_ATTRIBUTE_READONLY));

    // The amounts are checked by their relation, not by value: free space fits in the total, and
    // the caller's share equals the overall free space.
    ULARGE_INTEGER freeToCaller{}, total{}, totalFree{};
    EXPECT_TRUE(medium.GetDiskFreeSpaceExA("mem:/", &freeToCaller, &total, &totalFree));
    EXPECT_GT(total.QuadPart, 0u);
    EXPECT_LE(freeToCaller.QuadPart, total.QuadPart);
    EXPECT_EQ(freeToCaller.QuadPart, totalFree.QuadPart);
}

TEST(CKelmHeapAccessTest, TimesFollowCreationWritesAndExplicitSettings)
{
    CKelmHeapAccess medium;
    FILETIME before{};
    GetSystemTimeAsFileTime(&before);
    IKelmFileStream* stream = OpenStream(medium, "mem:/t", CREATE_NEW);
    FILETIME creation{}, access{}, write{};
    ASSERT_TRUE(stream->GetFileTime(&creation, &access, &write));
    const uint64_t created = kelm::platform::FileTimeTicks(creation);
    EXPECT_EQ(created % kelm::platform::kFileTimeTicksPerSecond, 0u);  // whole seconds
    // Creation times are cut to whole seconds and may lie up to a second before the clock reading.
    // With a reading of 12:00:00.7 the file can say 12:00:00.0, hence the second added here.
    EXPECT_GE(created + kelm::platform::kFileTimeTicksPerSecond, kelm::platform::FileTimeTicks(before));

    const FILETIME chosen[3] = {FileTimeOf(1000), FileTimeOf(2000), FileTimeOf(3000)};
    WriteBytes(stream, 5);
    // The null pointer leaves the access time out of the call. Closing must then keep the chosen
    // write time, although the stream has written data.
    EXPECT_TRUE(stream->SetFileTime(&chosen[0], nullptr, &chosen[2]));  // after the write: it stands
    EXPECT_TRUE(medium.CloseHandle(stream));
    WIN32_FIND_DATAA data;
    IKelmFileStream* search = medium.FindFirstFileA("mem:/t", &data);
    // The first hit is already in data, so the search can end before the fields are read.
    EXPECT_TRUE(medium.FindClose(search));
    EXPECT_EQ(kelm::platform::FileTimeTicks(data.ftCreationTime), 1000u);
    EXPECT_EQ(kelm::platform::FileTimeTicks(data.ftLastWriteTime), 3000u);

    stream = OpenStream(medium, "mem:/t", OPEN_EXISTING);
    WriteBytes(stream, 1);  // a later write makes closing stamp the time again
    EXPECT_TRUE(medium.CloseHandle(stream));
    search = medium.FindFirstFileA("mem:/t", &data);
    EXPECT_TRUE(medium.FindClose(search));
    EXPECT_GE(kelm::platform::FileTimeTicks(data.ftLastWriteTime), kelm::platform::FileTimeTicks(before));
}

// Files and searches share one stream interface, so the compiler accepts a mix-up and the calls
// themselves have to refuse it at run time.
TEST(CKelmHeapAccessTest, StreamsOfOneKindAreRefusedByTheOtherKindsCalls)
{
    CKelmHeapAccess medium;
    IKelmFileStream* file = OpenStream(medium, "mem:/f", CREATE_NEW);
    WIN32_FIND_DATAA data;
    IKelmFileStream* search = medium.FindFirstFileA("mem:/f", &data);
    EXPECT_FALSE(medium.FindClose(file));
    EXPECT_FALSE(medium.CloseHandle(search));
    EXPECT_FALSE(file->FindNextFileA(&data));
    char byte = 0;
    DWORD done = 0;
    EXPECT_FALSE(search->ReadFile(&byte, 1, &done));
    EXPECT_EQ(search->GetFileSize(nullptr), INVALID_FILE_SIZE);
    EXPECT_FALSE(medium.CloseHandle(kelm::media::InvalidStream()));
    // Both streams still close with their proper call, so the refused calls above released
    // nothing.
    EXPECT_TRUE(medium.CloseHandle(file));
    EXPECT_TRUE(medium.FindClose(search));
}

using LocalAccessTest = MediaTestFixture;

TEST_F(LocalAccessTest, EndingASearchSucceedsOnBothMedia)
{
    MakeFile(Local("a.txt"), "a");
    MakeFile(Memory("a.txt"), "a");
    // The static CKelmFile calls get no medium, just a pattern, and the same FindClose must end a
    // search on either one.
    for (const std::string& pattern : {Local("*.txt"), Memory("*.txt")}) {
        SCOPED_TRACE(pattern);
        WIN32_FIND_DATAA data;
        const HANDLE search = CKelmFile::FindFirstFileA(pattern.c_str(), &data);
        ASSERT_NE(search, INVALID_HANDLE_VALUE);
        EXPECT_STREQ(data.cFileName, "a.txt");
        EXPECT_TRUE(CKelmFile::FindClose(search));
    }
}

}  // namespace
