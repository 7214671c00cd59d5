// Rotating backups and the checks before a backup or a text-table compaction, on projects
// made by the model and damaged by byte patching: generations in order, refusals that touch
// nothing, a copy failing at each of its writes, and unchanged files rotating nothing.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shellbase/CMyBook.h"
#include "app/shellbase/tests/BookFixture.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"

namespace {

using namespace kelm::book::testing;
using kelm::shell::testing::MakeLibraryBook;
using kelm::testing::TempDir;
using Files = std::map<std::string, std::string>;

// These names do double duty: they are the project's own files, and behind a prefix such as
// "bp00_" they are the files of a backup generation. The refusal test also adds up their sizes to
// find how much room a backup needs.
const char* const kProjectFiles[] = {"Ncc.imdn", "ImdTxtTabl.imtt", "ImdPhrInfo.imph"};

/// Adds one phrase, so that the project files differ from every earlier backup.
void Edit(const std::string& dir, int n)
{
    // The book lives only inside this helper and is closed before it returns, so the caller's next
    // snapshot or backup meets finished files. A failed ASSERT here leaves the helper alone: the
    // test is marked failed, but the caller goes on.
    CMyBook book;
    ASSERT_EQ(book.Open(NccPath(dir).c_str(), nullptr), 1);
    IMDBOOK_SEC_INFO section;
    ASSERT_EQ(book.OpenSection(-1, &section), 0);
    IMDBOOK_PHR_INFO phrase;
    // The number goes into both the end time and the audio name, so n = 0 gives 100 and
    // "edit0.wav", n = 1 gives 101 and "edit1.wav", and no two rounds leave equal files.
    phrase.dwEnd = 100 + n;
    phrase.strAudioName = CString(("edit" + std::to_string(n) + ".wav").c_str());
    ASSERT_GT(book.InsertPhraseAfter(section.iSectionID, 0, &phrase), 0);
    ASSERT_EQ(book.CloseBook(), 0);
}

/// The generation's three files as SnapshotDirectory names them.
Files Generation(const Files& backup, int generation)
{
    Files files;
    // Generation 1 of "Ncc.imdn" is looked up as "bp01_Ncc.imdn". A file that is not there is left
    // out of the result, so an incomplete generation shows up as a smaller map that equals no full
    // project snapshot.
    for (const char* name : kProjectFiles) {
        char prefix[8];
        std::snprintf(prefix, sizeof prefix, "bp%02d_", generation);
        const auto found = backup.find(prefix + std::string(name));
        if (found != backup.end()) files[name] = found->second;
    }
    return files;
}

TEST(CMyBookBackupTest, SixBackupsKeepFiveGenerationsNewestFirstAndUnchangedFilesRotateNothing)
{
    TempDir dir;
    MakeLibraryBook(dir.Path(), {2});
    const std::string backupDir = dir.File("BackUp");
    std::vector<Files> states;
    CMyBook book;
    for (int n = 0; n < 6; ++n) {
        SCOPED_TRACE(n);
        Edit(dir.Path(), n);
        // The state must be taken after the edit and before the backup, because it is what
        // generation 00 has to hold once the backup returns. The comparison below relies on the
        // snapshot leaving out the BackUp folder, which exists from the second round on.
        states.push_back(SnapshotDirectory(dir.Path()));
        ASSERT_EQ(book.BackupProjectFiles(NccPath(dir.Path()).c_str()), 1);
    }
    const Files backup = SnapshotDirectory(backupDir);
    EXPECT_EQ(backup.size(), 15u) << "generations 00 to 04, three files each, no work copy";
    for (int generation = 0; generation < 5; ++generation) {
        SCOPED_TRACE(generation);
        // Generation 0 is the newest and matches states[5], generation 4 matches states[1];
        // states[0] has been pushed out by the sixth backup.
        EXPECT_EQ(Generation(backup, generation), states[5 - generation]);
    }

    // An unchanged project still answers 1, so the return value does not tell whether a generation
    // was written; only the folder's contents do.
    ASSERT_EQ(book.BackupProjectFiles(NccPath(dir.Path()).c_str()), 1);
    EXPECT_EQ(SnapshotDirectory(backupDir), backup) << "generation 00 equals the project: nothing rotates";
}

TEST(CMyBookBackupTest, AProjectFileNamedInCapitalsPasses)
{
    TempDir dir;
    {
        CMyBook book;
        // Open answers 2 here, where there is no project yet, and 1 for the existing ones in the
        // other tests. The capitals of the path carry over into the names of the files, and the
        // backup keeps them behind its prefix.
        ASSERT_EQ(book.Open(dir.File("NCC.IMDN").c_str(), nullptr), 2);
        ASSERT_GT(book.AppendSection(1), 0);
        ASSERT_EQ(book.CloseBook(), 0);
    }
    CMyBook book;
    EXPECT_EQ(book.BackupProjectFiles(dir.File("NCC.IMDN").c_str()), 1);
    EXPECT_EQ(kelm::testing::ReadFileBytes(dir.File("BackUp/bp00_NCC.IMDN")),
              kelm::testing::ReadFileBytes(dir.File("NCC.IMDN")));
}

TEST(CMyBookBackupTest, RefusalsTouchNeitherTheProjectNorTheBackups)
{
    TempDir dir;
    MakeLibraryBook(dir.Path(), {2, 1});
    CMyBook book;
    Edit(dir.Path(), 0);
    ASSERT_EQ(book.BackupProjectFiles(NccPath(dir.Path()).c_str()), 1);
    // This second edit makes the project differ from generation 00. Without it a backup that was
    // wrongly let through would rotate nothing, and the refusals below would pass unnoticed.
    Edit(dir.Path(), 1);
    const std::string ncc = NccPath(dir.Path());
    ULONGLONG total = 0;
    for (const char* name : kProjectFiles) total += kelm::testing::ReadFileBytes(dir.File(name)).size();

    struct Case {
        const char* what;
        std::string path;
        // Called just before the two operations; the function it returns puts the project back, so
        // the cases can share one folder.
        std::function<std::function<void()>()> damage;  // returns the undo
        int backup, compaction;
    };
    // The inner lambdas copy what they use, because offset and value are gone by the time the
    // damage is done. The old bytes are read at that moment too, not when the table is built.
    auto patch = [&](uint32_t offset, uint32_t value) {
        return [=] {
            const std::string old = kelm::testing::ReadFileBytes(ncc);
            PatchLe32(ncc, offset, value);
            return std::function<void()>([=] { kelm::testing::WriteFileBytes(ncc, old); });
        };
    };
    // Share mode 0 makes other opens of the file fail while the handle lives. The shared pointer
    // keeps the undo copyable, as std::function demands, with one handle behind all copies.
    auto holdOpen = [&](const std::string& path) {
        return [=] {
            auto handle = std::make_shared<kelm::platform::ScopedHandle<CloseHandle>>(
                CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
            EXPECT_TRUE(handle->IsValid());
            return std::function<void()>([handle] { handle->Reset(); });
        };
    };
    auto readOnly = [&](const std::string& path) {
        return [=] {
            EXPECT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
            return std::function<void()>([=] { SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL); });
        };
    };
    const std::string folder = dir.Path();
    // The limit has to outlast this lambda, so the undo owns it and ends it by dropping the
    // pointer; the lambda is mutable because that changes its captured copy.
    auto freeSpace = [&](ULONGLONG bytes) {
        return [=] {
            auto space = std::make_shared<kelm::platform::ScopedFreeSpace>(folder.c_str(), bytes);
            return std::function<void()>([space]() mutable { space.reset(); });
        };
    };
    auto nothing = [] { return std::function<void()>([] {}); };
    // The last two rows sit one byte under each limit: the three files for a backup, and the same
    // plus 10 MiB for a compaction. With files of 3,000 bytes in total that is 2,999, where both
    // refuse, and 10,488,759, where the backup still runs.
    const Case cases[] = {
        {"another file name", dir.File("book.imdn"), nothing, 0, -1},
        {"no file name", "Ncc.imdn.bak", nothing, 0, -1},
        {"missing project", dir.File("sub/Ncc.imdn"), nothing, 0, -1},
        {"damaged magic", ncc, patch(kHdrMagic, 0xFF00FF02), 0, -1},
        {"damaged header size", ncc, patch(kHdrHeaderSize, 0x10000), 0, -1},
        {"project held open exclusively", ncc, holdOpen(ncc), 0, -1},
        {"project without write bits", ncc, readOnly(ncc), 0, -1},
        {"text table held open", ncc, holdOpen(dir.File("ImdTxtTabl.imtt")), 0, 0},
        {"phrase file without write bits", ncc, readOnly(dir.File("ImdPhrInfo.imph")), 0, 0},
        {"room one byte short of a backup", ncc, freeSpace(total - 1), 0, -1},
        {"room one byte short of a compaction", ncc, freeSpace(total + 10 * 1024 * 1024 - 1), 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Files project = SnapshotDirectory(dir.Path());
        const Files backup = SnapshotDirectory(dir.File("BackUp"));
        const std::function<void()> undo = c.damage();
        // The damage may itself change bytes, so the operations are held against this second
        // snapshot, while the first one checks that the undo worked.
        const Files damaged = SnapshotDirectory(dir.Path());
        EXPECT_EQ(book.CreateNewTextTable(c.path.c_str()), c.compaction);
        EXPECT_EQ(SnapshotDirectory(dir.Path()), damaged);
        EXPECT_EQ(book.BackupProjectFiles(c.path.c_str()), c.backup);
        EXPECT_EQ(SnapshotDirectory(dir.Path()), damaged);
        if (c.backup == 0) {
            EXPECT_EQ(SnapshotDirectory(dir.File("BackUp")), backup);
        }
        undo();
        if (c.backup == 1) {
            // Undo the backup that had room, so the next case starts from the same place.
            kelm::testing::RunCommand("rm -rf " + kelm::testing::ShellQuote(dir.File("BackUp")));
            ASSERT_EQ(book.BackupProjectFiles(ncc.c_str()), 1);
        }
        EXPECT_EQ(SnapshotDirectory(dir.Path()), project);
    }

    // With room to spare the compaction runs (the model's result), and a missing backup folder
    // is made again.
    kelm::testing::RunCommand("rm -rf " + kelm::testing::ShellQuote(dir.File("BackUp")));
    EXPECT_EQ(book.BackupProjectFiles(ncc.c_str()), 1);
    // The folder was deleted just before, so all three files must have been copied afresh, even
    // though the project itself had not changed since its last backup.
    EXPECT_EQ(Generation(SnapshotDirectory(dir.File("BackUp")), 0).size(), 3u);
    EXPECT_EQ(book.CreateNewTextTable(ncc.c_str()), 0);
    EXPECT_EQ(WalkRawProject(dir.Path()).Faults(), "");
}

TEST(CMyBookBackupTest, ABackupFailingAtEachWriteLeavesEveryGenerationAndNoWorkCopy)
{
    TempDir dir;
    MakeLibraryBook(dir.Path(), {3, 2});
    CMyBook book;
    // Two generations and a further edit give the rotation something to move, so a failure halfway
    // through would show in the older files as well.
    for (int n = 0; n < 2; ++n) {
        Edit(dir.Path(), n);
        ASSERT_EQ(book.BackupProjectFiles(NccPath(dir.Path()).c_str()), 1);
    }
    Edit(dir.Path(), 2);
    const Files project = SnapshotDirectory(dir.Path());
    const Files backup = SnapshotDirectory(dir.File("BackUp"));
    // The number of writes is not fixed here. Each round fails one write later than the last, and
    // the first round whose failure does not fire is a full, successful backup that ends the loop.
    // If a backup made six writes, rounds 1 to 6 would be refused and round 7 would succeed. The
    // bound of 100 stops a loop that never gets there.
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        ASSERT_LT(n, 100);
        int result;
        bool fired;
        {
            kelm::platform::FailNthWrite failure(n);
            result = book.BackupProjectFiles(NccPath(dir.Path()).c_str());
            // Whether the failure fired has to be asked while the object still exists; the block
            // then ends it before the snapshots below are taken.
            fired = failure.Fired();
        }
        EXPECT_EQ(SnapshotDirectory(dir.Path()), project);
        if (!fired) {
            EXPECT_EQ(result, 1);
            const Files now = SnapshotDirectory(dir.File("BackUp"));
            EXPECT_EQ(Generation(now, 0), project);
            // The old generations have moved up by exactly one place, which also shows that none
            // of the failed rounds before had shifted them.
            EXPECT_EQ(Generation(now, 1), Generation(backup, 0));
            EXPECT_EQ(Generation(now, 2), Generation(backup, 1));
            break;
        }
        EXPECT_EQ(result, 0);
        // The whole folder is compared, not just the named generations, so a work copy left behind
        // would be seen too.
        EXPECT_EQ(SnapshotDirectory(dir.File("BackUp")), backup);
    }
}

}  // namespace
