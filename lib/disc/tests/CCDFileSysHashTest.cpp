// The file-name hash over directory work files the tests write record by record.
#include "lib/disc/CCDFileSysHash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "lib/disc/CdfsFormat.h"
#include "platform/CodePage.h"
#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"

namespace {

using namespace kelm::disc;
using kelm::platform::FileHandle;

const DATETIME_S kDate{124, 3, 15, 9, 0, 0, 0};

std::string Cp932(const char* utf8) { return kelm::platform::Utf8ToCp932(utf8); }

/// A directory work file made by the test: ".", ".." and entries with Joliet names, back to
/// back and ending in one zero byte (or laid out in blocks as an image holds them).
class WorkFile {
public:
    WorkFile(const kelm::testing::TempDir& dir, const std::string& name, const std::vector<std::string>& entries,
             bool laidOut = false)
        : m_path(dir.File(name))
    {
        std::vector<DIRRECFRM> records{MakeSelfRecord(20, 2048, kDate), MakeParentRecord(20, 2048, kDate)};
        for (size_t i = 0; i < entries.size(); ++i)
            records.push_back(MakeDirectoryRecord(EncodeIdentifier(entries[i], true), static_cast<DWORD>(100 + i),
                                                  static_cast<DWORD>(i), kDate, 0));
        std::string bytes;
        if (laidOut) {
            const std::vector<BYTE> extent = EncodeDirectoryExtent(records);
            bytes.assign(extent.begin(), extent.end());
            DirectoryExtentLayout layout;
            for (const DIRRECFRM& record : records) m_offsets.push_back(layout.Place(record.byLength));
        } else {
            for (const DIRRECFRM& record : records) {
                std::vector<BYTE> encoded(record.byLength);
                kelm::platform::ByteWriter out(encoded);
                StoreDirectoryRecord(out, record);
                m_offsets.push_back(static_cast<DWORD>(bytes.size()));
                bytes.append(encoded.begin(), encoded.end());
            }
            bytes.push_back('\0');
        }
        kelm::testing::WriteFileBytes(m_path, bytes);
        Open();
    }

    HANDLE Handle() const { return m_file.Get(); }
    /// Offset of the n-th record (0 ".", 1 "..", 2 the first entry).
    DWORD Offset(size_t record) const { return m_offsets.at(record); }
    /// Marks a record deleted the way the file system does: identifier length 0.
    void Delete(size_t record) { Patch(Offset(record) + 32, std::string(1, '\0')); }
    void Patch(DWORD offset, const std::string& bytes)
    {
        m_file.Reset();
        std::string content = kelm::testing::ReadFileBytes(m_path);
        content.replace(offset, bytes.size(), bytes);
        kelm::testing::WriteFileBytes(m_path, content);
        Open();
    }
    void Truncate(DWORD size)
    {
        m_file.Reset();
        kelm::testing::WriteFileBytes(m_path, kelm::testing::ReadFileBytes(m_path).substr(0, size));
        Open();
    }

private:
    void Open()
    {
        m_file = FileHandle(CreateFileA(m_path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(m_file.IsValid()) << m_path;
    }

    std::string m_path;
    FileHandle m_file;
    std::vector<DWORD> m_offsets;
};

/// The offsets a chain holds.
std::vector<DWORD> Chain(CCDFileSysHash& hash, const char* directory, const char* name)
{
    std::vector<DWORD> offsets;
    for (_NLIST* node = hash.GetFirstHashData(directory, name, nullptr); node; node = hash.GetNextHashData(node))
        offsets.push_back(node->dwOffset);
    return offsets;
}

TEST(CCDFileSysHashTest, BucketsSumTheStemWithDecimalWeights)
{
    struct Case {
        std::string name;
        UINT bucket;
    };
    const Case cases[] = {
        {"abc.txt", 772},            // 'c' + 10 'b' + 100 'a'
        {"a.b.c", 251},              // up to the last dot: 'b' + 10 '.' + 100 'a'
        {"abcdefghijkl.txt", 3873},  // weights past 10^9 wrap at 32 bits
        {"README", 82},              // no dot: the first character alone
        {"xyz", 120},
        {"x", 120},
        {"", 0},
        {".hidden", 0},
        {Cp932("表.x"), 1946},       // bytes 95 5C: signed, so 0x5C - 107 x 10 (mod 2^32)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CCDFileSysHash::HashCalc(c.name.c_str()), c.bucket);
    }
}

TEST(CCDFileSysHashTest, NamesFoundWithoutRegardToCase)
{
    kelm::testing::TempDir dir;
    WorkFile root(dir, "0001_.cdfs", {"Ncc.html", Cp932("表紙.html"), "kmv000001.smil", "README"});
    CCDFileSysHash hash;
    DWORD overflow = 99;
    ASSERT_EQ(hash.HashCreateDataFromCDFSFile(root.Handle(), "", &overflow, TRUE), 1);
    EXPECT_EQ(overflow, 0u);

    struct Case {
        std::string name;
        LONG offset;
    };
    const Case cases[] = {{"Ncc.html", static_cast<LONG>(root.Offset(2))},
                          {"NCC.HTML", static_cast<LONG>(root.Offset(2))},
                          {Cp932("表紙.HTML"), static_cast<LONG>(root.Offset(3))},
                          {"KMV000001.Smil", static_cast<LONG>(root.Offset(4))},
                          {"readme", static_cast<LONG>(root.Offset(5))},
                          {"ncc.htm", -1},
                          {"missing.txt", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hash.GetDirRecOffset("/", c.name.c_str(), root.Handle(), 0, TRUE), c.offset);
    }
    // A name and its upper case share one bucket.
    EXPECT_EQ(Chain(hash, "", "ncc.html"), Chain(hash, "", "NCC.HTML"));
    EXPECT_EQ(CCDFileSysHash::HashCalc("ncc.html"), CCDFileSysHash::HashCalc(kelm::platform::AsciiLowerCase("NCC.HTML")));
}

TEST(CCDFileSysHashTest, EveryHitIsConfirmedByTheRecord)
{
    kelm::testing::TempDir dir;
    WorkFile root(dir, "0001_.cdfs", {"Ncc.html", "other.txt"}, true);
    CCDFileSysHash hash;
    DWORD overflow = 0;
    ASSERT_EQ(hash.HashCreateDataFromCDFSFile(root.Handle(), "", &overflow, TRUE), 1);

    // Stale nodes in front of the real one: another record's offset, and the zeros after
    // the last record. Both are passed over.
    ASSERT_NE(hash.HashInsert("", "Ncc.html", root.Offset(3)), nullptr);
    ASSERT_NE(hash.HashInsert("", "Ncc.html", 2000), nullptr);
    EXPECT_EQ(Chain(hash, "", "Ncc.html").front(), 2000u);
    _NLIST* found = hash.HashSearch("ncc.HTML", root.Handle(), 0, TRUE);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->dwOffset, root.Offset(2));
    EXPECT_EQ(hash.HashSearch("ghost.txt", root.Handle(), 0, TRUE), nullptr);

    // A deleted record (identifier length 0) no longer matches, by the hash or the scan.
    root.Delete(2);
    EXPECT_EQ(hash.HashSearch("Ncc.html", root.Handle(), 0, TRUE), nullptr);
    EXPECT_EQ(hash.GetDirRecOffset("", "Ncc.html", root.Handle(), root.Offset(2), TRUE), -1);
    EXPECT_EQ(hash.GetDirRecOffset("", "other.txt", root.Handle(), 0, TRUE), static_cast<LONG>(root.Offset(3)));
}

TEST(CCDFileSysHashTest, RecordsPastTheHashAreFoundByTheScan)
{
    kelm::testing::TempDir dir;
    // ".", ".." and 10,006 files: 10,008 records, the last one beyond the hash.
    std::vector<std::string> names;
    for (int i = 0; i < 10006; ++i) names.push_back("f" + std::to_string(100000 + i) + ".wav");
    WorkFile big(dir, "0001_big.cdfs", names, true);
    CCDFileSysHash hash;
    DWORD overflow = 0;
    ASSERT_EQ(hash.HashCreateDataFromCDFSFile(big.Handle(), "big", &overflow, TRUE), 1);
    const DWORD last = big.Offset(10007);
    EXPECT_EQ(overflow, last);

    const std::string lastName = names.back();
    const std::vector<DWORD> chain = Chain(hash, "big", lastName.c_str());
    EXPECT_EQ(std::find(chain.begin(), chain.end(), last), chain.end());
    EXPECT_EQ(hash.HashSearch(lastName.c_str(), big.Handle(), 1, TRUE), nullptr);
    EXPECT_EQ(hash.GetDirRecOffset("big", lastName.c_str(), big.Handle(), overflow, TRUE), static_cast<LONG>(last));
    EXPECT_EQ(hash.GetDirRecOffset("big", names[5000].c_str(), big.Handle(), overflow, TRUE),
              static_cast<LONG>(big.Offset(5002)));
    EXPECT_EQ(hash.GetDirRecOffset("big", "absent.wav", big.Handle(), overflow, TRUE), -1);
    // The pool is full: a further insert fails, and the caller keeps the overflow offset.
    EXPECT_EQ(hash.HashInsert("big", "more.wav", last + 100), nullptr);
}

TEST(CCDFileSysHashTest, RemoveTakesOnlyTheNodeOfItsOffset)
{
    kelm::testing::TempDir dir;
    WorkFile root(dir, "0001_.cdfs", {"dup.txt", "DUP.TXT"});
    CCDFileSysHash hash;
    DWORD overflow = 0;
    ASSERT_EQ(hash.HashCreateDataFromCDFSFile(root.Handle(), "", &overflow, TRUE), 1);
    ASSERT_EQ(Chain(hash, "", "dup.txt"), (std::vector<DWORD>{root.Offset(3), root.Offset(2)}));

    EXPECT_TRUE(hash.HashRemove("Dup.Txt", root.Offset(3), 0));
    EXPECT_EQ(Chain(hash, "", "dup.txt"), std::vector<DWORD>{root.Offset(2)});
    EXPECT_EQ(hash.GetDirRecOffset("", "DUP.TXT", root.Handle(), 0, TRUE), static_cast<LONG>(root.Offset(2)));
    EXPECT_FALSE(hash.HashRemove("dup.txt", root.Offset(3), 0));
    EXPECT_FALSE(hash.HashRemove("dup.txt", root.Offset(2), 5));  // no such table
}

TEST(CCDFileSysHashTest, CallersNameKeepsItsBytes)
{
    kelm::testing::TempDir dir;
    // ア is 83 41: a byte-wise lower-casing would turn it into ッ (83 61).
    const std::string name = Cp932("ア.HTML");
    WorkFile root(dir, "0001_.cdfs", {name});
    CCDFileSysHash hash;
    hash.HashInit(0);

    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    ASSERT_NE(hash.HashInsert("", buffer.data(), root.Offset(2)), nullptr);
    EXPECT_EQ(std::string(buffer.data()), name);
    ASSERT_NE(hash.HashSearch(buffer.data(), root.Handle(), 0, TRUE), nullptr);
    EXPECT_EQ(std::string(buffer.data()), name);
    EXPECT_EQ(hash.GetDirRecOffset("", Cp932("ア.html").c_str(), root.Handle(), 0, TRUE),
              static_cast<LONG>(root.Offset(2)));
    EXPECT_EQ(hash.GetDirRecOffset("", Cp932("ッ.html").c_str(), root.Handle(), 0, TRUE), -1);
}

TEST(CCDFileSysHashTest, DirectoryTableIsKeyedByItsFullPath)
{
    kelm::testing::TempDir dir;
    // Two folders "sub" under different parents, with different names in them.
    WorkFile underA(dir, "0002_sub.cdfs", {"a.txt"});
    WorkFile underB(dir, "0003_sub.cdfs", {"pad-name.txt", "b.txt"});
    CCDFileSysHash hash;
    DWORD overflow = 0;
    ASSERT_EQ(hash.HashCreateDataFromCDFSFile(underA.Handle(), "/A/sub/", &overflow, TRUE), 1);

    // B/sub is not what the table holds: its names are found in its own file, whole.
    EXPECT_EQ(hash.GetDirRecOffset("B/sub", "b.txt", underB.Handle(), 0, TRUE), static_cast<LONG>(underB.Offset(3)));
    EXPECT_EQ(hash.GetFirstHashData("B/sub", "a.txt", nullptr), nullptr);
    EXPECT_EQ(hash.HashInsert("B/sub", "c.txt", 500), nullptr);

    // The same path in another spelling keeps the table; another path takes it.
    hash.HashInitCheck("a/SUB");
    EXPECT_EQ(hash.GetDirRecOffset("A/sub", "A.TXT", underA.Handle(), 0, TRUE), static_cast<LONG>(underA.Offset(2)));
    EXPECT_FALSE(Chain(hash, "A/sub", "a.txt").empty());
    hash.HashInitCheck("B/sub");
    EXPECT_TRUE(Chain(hash, "B/sub", "a.txt").empty());
    EXPECT_EQ(hash.GetFirstHashData("A/sub", "a.txt", nullptr), nullptr);
}

TEST(CCDFileSysHashTest, TwoObjectsNeverSeeEachOthersOffsets)
{
    kelm::testing::TempDir dir;
    WorkFile discA(dir, "a_0001_.cdfs", {"ncc.html"});
    WorkFile discB(dir, "b_0001_.cdfs", {"long-name-first.txt", "ncc.html"});
    DWORD overflow = 0;
    std::optional<CCDFileSysHash> first;  // one place for the first and the third object
    first.emplace();
    ASSERT_EQ(first->HashCreateDataFromCDFSFile(discA.Handle(), "", &overflow, TRUE), 1);
    {
        CCDFileSysHash second;
        ASSERT_EQ(second.HashCreateDataFromCDFSFile(discB.Handle(), "", &overflow, TRUE), 1);
        // The first object's root table was taken: it scans its own file instead.
        EXPECT_EQ(first->GetDirRecOffset("", "ncc.html", discA.Handle(), 0, TRUE), static_cast<LONG>(discA.Offset(2)));
        EXPECT_EQ(first->HashInsert("", "x.txt", 10), nullptr);
        EXPECT_EQ(second.GetDirRecOffset("", "ncc.html", discB.Handle(), 0, TRUE), static_cast<LONG>(discB.Offset(3)));
    }
    // A table whose holder is gone is nobody's, also for an object made in its place.
    ASSERT_EQ(first->HashCreateDataFromCDFSFile(discA.Handle(), "", &overflow, TRUE), 1);
    const CCDFileSysHash* place = &*first;
    first.reset();
    CCDFileSysHash& third = first.emplace();
    ASSERT_EQ(&third, place);
    EXPECT_EQ(third.GetFirstHashData("", "ncc.html", nullptr), nullptr);
    EXPECT_EQ(third.GetDirRecOffset("", "ncc.html", discB.Handle(), 0, TRUE), static_cast<LONG>(discB.Offset(3)));
}

TEST(CCDFileSysHashTest, DamagedWorkFileFailsTheFill)
{
    kelm::testing::TempDir dir;
    struct Case {
        const char* what;
        void (*damage)(WorkFile&);
    };
    const Case cases[] = {
        {"identifier length past its record",
         [](WorkFile& file) { file.Patch(file.Offset(2) + 32, std::string(1, '\x7F')); }},
        {"record length below 33", [](WorkFile& file) { file.Patch(file.Offset(3), std::string(1, '\x05')); }},
        {"cut inside a record", [](WorkFile& file) { file.Truncate(file.Offset(3) + 10); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorkFile root(dir, "0001_.cdfs", {"one.txt", "two.txt", "three.txt"});
        c.damage(root);
        CCDFileSysHash hash;
        DWORD overflow = 7;
        EXPECT_EQ(hash.HashCreateDataFromCDFSFile(root.Handle(), "", &overflow, TRUE), 0);
        EXPECT_EQ(hash.GetFirstHashData("", "one.txt", nullptr), nullptr);
        EXPECT_EQ(hash.HashInsert("", "one.txt", 68), nullptr);
        // A lookup scans, and stops at the damage without reading past it.
        EXPECT_EQ(hash.GetDirRecOffset("", "three.txt", root.Handle(), 0, TRUE), -1);
    }
}

}  // namespace
