// The project files' reads through their block cache against a plain model of the three
// files: every read gives what the file holds after our own writes, failed writes, failed
// reads and changes made by another handle, across block boundaries and the file's end.
#include "lib/book/ProjectFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <random>
#include <string>
#include <thread>

#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"

using kelm::book::ProjectFiles;
using kelm::platform::FileHandle;
using kelm::testing::ReadFileBytes;
using kelm::testing::TempDir;
using kelm::testing::WriteFileBytes;

namespace {

HANDLE OpenForWriting(const std::string& path)
{
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

struct OpenFiles {
    TempDir dir;
    std::array<std::string, 3> paths;
    std::array<std::string, 3> model;  ///< what each file must hold
    ProjectFiles files;

    explicit OpenFiles(size_t initialSize)
    {
        std::mt19937 random(7);
        for (size_t i = 0; i < paths.size(); ++i) {
            paths[i] = dir.File("file" + std::to_string(i));
            model[i].resize(initialSize * (i + 1) / 2);
            for (char& byte : model[i]) byte = static_cast<char>(random());
            WriteFileBytes(paths[i], model[i]);
        }
        files.m_hNccFile.Reset(OpenForWriting(paths[0]));
        files.m_hPhraseFile.Reset(OpenForWriting(paths[1]));
        files.m_hTextFile.Reset(OpenForWriting(paths[2]));
    }
    HANDLE Handle(size_t i) const
    {
        return i == 0 ? files.m_hNccFile.Get() : i == 1 ? files.m_hPhraseFile.Get() : files.m_hTextFile.Get();
    }
};

std::string Expected(const std::string& file, uint64_t offset, DWORD size)
{
    return offset >= file.size() ? std::string() : file.substr(offset, size);
}

TEST(ProjectFilesTest, ReadsGiveWhatTheFilesHoldThroughEveryKindOfChange)
{
    constexpr size_t kBlock = 64 * 1024;  // reads and writes straddle block ends
    OpenFiles open(3 * kBlock + 100);
    ASSERT_TRUE(open.files.m_hNccFile && open.files.m_hPhraseFile && open.files.m_hTextFile);
    std::mt19937 random(20261213);
    auto pick = [&](uint64_t below) { return std::uniform_int_distribution<uint64_t>(0, below - 1)(random); };
    auto offsetIn = [&](const std::string& file) {
        // Mostly near block ends and the file's end, where the cache can go wrong.
        switch (pick(3)) {
        case 0: return pick(file.size() + 200);
        case 1: return std::min<uint64_t>((pick(file.size() / kBlock + 1) + 1) * kBlock, file.size() + 60) - pick(60);
        default: return file.size() >= 50 ? file.size() - pick(50) : pick(50);
        }
    };
    for (int step = 0; step < 4000; ++step) {
        SCOPED_TRACE(step);
        const size_t which = pick(3);
        std::string& file = open.model[which];
        const HANDLE handle = open.Handle(which);
        const DWORD size = static_cast<DWORD>(1 + pick(step % 7 == 0 ? 3 * kBlock : 300));
        const uint64_t offset = offsetIn(file);
        switch (pick(7)) {
        case 0:
        case 1:
        case 2: {  // a read
            std::string bytes(size, '\0');
            DWORD read = 0;
            ASSERT_TRUE(open.files.ReadAt(handle, offset, bytes.data(), size, &read));
            bytes.resize(read);
            ASSERT_EQ(bytes, Expected(file, offset, size));
            break;
        }
        case 3: {  // our own write, in place, growing the file or leaving a hole of zeros
            std::string bytes(size, static_cast<char>('a' + step % 26));
            DWORD written = 0;
            ASSERT_TRUE(open.files.WriteAt(handle, offset, bytes.data(), size, &written));
            ASSERT_EQ(written, size);
            if (file.size() < offset + size) file.resize(offset + size, '\0');
            file.replace(offset, size, bytes);
            break;
        }
        case 4: {  // a write that fails, part way as on a full disk, leaves the file as it was
            kelm::platform::FailNthWrite failure(1, ERROR_DISK_FULL, static_cast<DWORD>(pick(size + 1)));
            std::string bytes(size, '!');
            DWORD written = 0;
            EXPECT_FALSE(open.files.WriteAt(handle, offset, bytes.data(), size, &written));
            EXPECT_TRUE(failure.Fired());
            uint64_t fileSize = 0;
            ASSERT_TRUE(open.files.FileSize(handle, &fileSize));
            ASSERT_EQ(fileSize, file.size());
            break;
        }
        case 5: {  // a read that fails reports it, unless no read was needed; nothing wrong is kept
            std::string bytes(size, '\0');
            DWORD read = 0;
            bool done;
            {
                kelm::platform::FailNthRead failure(1);
                done = open.files.ReadAt(handle, offset, bytes.data(), size, &read);
                EXPECT_EQ(done, !failure.Fired());
            }
            if (done) {
                bytes.resize(read);
                ASSERT_EQ(bytes, Expected(file, offset, size));
            }
            break;
        }
        default: {  // another handle rewrites or cuts the file; seen from the next check on
            if (pick(2) == 0) {
                file.resize(std::max<uint64_t>(offset, 1));
            } else {
                const uint64_t at = std::min<uint64_t>(offset, file.size());
                file.replace(at, std::min<uint64_t>(size, file.size() - at), std::string(size, '#'));
            }
            WriteFileBytes(open.paths[which], file);
            open.files.DropIfChanged();
            uint64_t fileSize = 0;
            ASSERT_TRUE(open.files.FileSize(handle, &fileSize));
            ASSERT_EQ(fileSize, file.size());
            break;
        }
        }
    }
    open.files.Close();
    for (size_t i = 0; i < open.paths.size(); ++i) EXPECT_EQ(ReadFileBytes(open.paths[i]), open.model[i]) << i;
}

// Text entries placed about a block end and the table's end, each read from a cold cache
// and again once every block is cached, against what the bytes say.
TEST(ProjectFilesTest, TextEntriesReadAsTheTableHoldsThemWhereverTheyLie)
{
    using kelm::book::BookStatus;
    constexpr uint64_t kBlock = 64 * 1024;
    std::string table(4 * kBlock + 200, 'x');  // one more block than the cache keeps
    auto put = [&](uint64_t at, uint32_t length, const std::string& bytes) {
        for (int i = 0; i < 4; ++i) table[at + i] = static_cast<char>(length >> (8 * i));
        table.replace(at + 4, bytes.size(), bytes);
    };
    struct Case {
        const char* what;
        uint64_t offset;
        uint32_t length;
        std::string bytes;  ///< written after the length
        BookStatus status;
        std::string text;
    };
    const uint64_t end = table.size();
    const Case cases[] = {
        {"whole in the first block", 100, 4, std::string("abc\0", 4), BookStatus::Ok, "abc"},
        {"text across the block end", kBlock - 10, 20, std::string("0123456789ABCDEFGHI\0", 20), BookStatus::Ok,
         "0123456789ABCDEFGHI"},
        {"length across a block end", 3 * kBlock - 2, 6, std::string("hello\0", 6), BookStatus::Ok, "hello"},
        {"text from a block's first byte", 4 * kBlock - 4, 3, std::string("ab\0", 3), BookStatus::Ok, "ab"},
        {"no NUL, ending at a block end", 2 * kBlock - 10, 6, "noNULs", BookStatus::Ok, "noNULs"},
        {"text shorter than its NUL says", 300, 10, std::string("ab\0cdefgh\0", 10), BookStatus::Ok, "ab"},
        {"length past the table's end", end - 20, 50, std::string("tail!!\0", 7), BookStatus::Ok, "tail!!"},
        {"length over the largest", 400, IMD_TEXT_ENTRY_MAX + 1, "", BookStatus::BadId, ""},
        {"length 0", 500, 0, "", BookStatus::BadId, ""},
        {"text starting at the table's end", end - 4, 8, "", BookStatus::BadId, ""},
        {"offset past the table's end", end + 10, 0, "", BookStatus::BadId, ""},
    };
    for (const Case& c : cases)
        if (c.offset < end) put(c.offset, c.length, c.bytes);
    TempDir dir;
    const std::string path = dir.File("texts");
    WriteFileBytes(path, table);
    ProjectFiles files;
    files.m_hTextFile.Reset(OpenForWriting(path));
    ASSERT_TRUE(files.m_hTextFile);
    for (const char* pass : {"cold", "cached"}) {
        for (const Case& c : cases) {
            CString text("left over");
            EXPECT_EQ(files.ReadTextEntry(files.m_hTextFile.Get(), static_cast<DWORD>(c.offset), text), c.status)
                << pass << ": " << c.what;
            EXPECT_EQ(std::string(static_cast<LPCSTR>(text), static_cast<size_t>(text.GetLength())), c.text)
                << pass << ": " << c.what;
        }
    }
}

// Reads are made three ways in turn: each one alone, inside a Holding (nested, so the
// inner one ends first), and right after a Holding ended, when the lock must be taken
// again. A read that skipped the lock it does not hold tears a record (or TSan sees it).
TEST(ProjectFilesTest, ARecordReadWhileAnotherThreadRewritesItIsOneVersionOrTheOther)
{
    OpenFiles open(4096);
    ProjectFiles other;
    const HANDLE handle = open.files.m_hPhraseFile.Get();
    const std::string versions[2] = {std::string(44, 'A'), std::string(44, 'B')};
    // A record across the first block end, written whole each time.
    constexpr uint64_t kOffset = 64 * 1024 - 20;
    DWORD written = 0;
    ASSERT_TRUE(open.files.WriteAt(handle, kOffset, versions[0].data(), 44, &written));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            DWORD done = 0;
            (void)open.files.WriteAt(handle, kOffset, versions[i % 2].data(), 44, &done);
        }
    });
    auto readWhole = [&] {
        std::string bytes(44, '\0');
        DWORD read = 0;
        ASSERT_TRUE(open.files.ReadAt(handle, kOffset, bytes.data(), 44, &read));
        ASSERT_TRUE(bytes == versions[0] || bytes == versions[1]) << bytes;
    };
    for (int i = 0; i < 3000; ++i) {
        if (i % 3 == 1) {
            ProjectFiles::Holding outer(open.files);
            {
                ProjectFiles::Holding inner(open.files);
                ProjectFiles::Holding elsewhere(other);  // another object's: this one's lock is still taken
                readWhole();
            }
            readWhole();
            // The writer cannot come in until the outermost Holding ends.
            bool writerGotIn = true;
            std::thread([&] {
                writerGotIn = TryEnterCriticalSection(&open.files.Lock()) != FALSE;
                if (writerGotIn) LeaveCriticalSection(&open.files.Lock());
            }).join();
            ASSERT_FALSE(writerGotIn);
        } else {
            readWhole();
        }
        if (i % 100 == 0) open.files.DropIfChanged();
    }
    stop = true;
    writer.join();
}

}  // namespace
