// The dictionary store in one process: which files it takes, what it makes of missing and
// broken ones, counted opens, enabling, and what a failed open leaves behind.
#include "speech/textanalysis/DictStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/Trace.h"
#include "platform/WinFile.h"
#include "platform/WinMemory.h"
#include "speech/textanalysis/tests/DictStoreFixture.h"

namespace kelm::speech::dicttest {
namespace {

using kelm::testing::ReadFileBytes;
using kelm::testing::WriteFileBytes;

std::string NameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

TEST_F(DictStoreTest, MissingMainUserDictionaryIsCreatedEmpty)
{
    ASSERT_EQ(Open(), kDictOpened);
    EXPECT_EQ(Store().DictCount(), 3);
    // The empty user dictionary as the format describes it, written here byte by byte.
    std::string expected(3072, '\0');
    // The maker text is 40 bytes, so it fills 966 to 1005 and the zeros before the tag at 1014
    // stay. Each replace swaps runs of equal length, which keeps the image at 3072 bytes.
    const std::string maker = "Kelm talking-book studio user dictionary";
    expected.replace(966, maker.size(), maker);
    expected.replace(1014, 8, "UserDict");
    expected[1023] = '\x1A';
    WriteFileBytes(m_runtime.File("expected.DIC"), expected);
    const auto cmp = kelm::testing::RunCommand("cmp " + kelm::testing::ShellQuote(m_runtime.File("expected.DIC")) + " " +
                                               kelm::testing::ShellQuote(m_user.File("VC2.DIC")));
    EXPECT_EQ(cmp.exitCode, 0) << cmp.output;
    EXPECT_TRUE(Store().IsMapped(kMainUserDict));
    EXPECT_TRUE(Store().IsWritable(kMainUserDict));
    EXPECT_EQ(EntryOf(kSymbolDict, "％"), Sjis("`0ﾊﾟｰｾﾝﾄ"));
    EXPECT_EQ(EntryOf(kBasicDict, "東京"), Sjis("`1ﾄｰｷｮｰ"));
    EXPECT_FALSE(Store().LookupSelected(1, Sjis("東京"))) << "selector 1: user dictionaries only";
    EXPECT_EQ(Store().LookupSelected(1, Sjis("％"))->dict, kSymbolDict);
}

TEST_F(DictStoreTest, MainUserDictionaryThatFailsTheCheckIsMovedAsideNotLost)
{
    struct Case {
        const char* label;
        std::vector<std::string> earlierAside;  // names already taken beside it
        std::string movedTo;
    };
    const Case cases[] = {
        {"first broken copy", {}, "VC2.DIC.broken"},
        {"an older broken copy stays", {"VC2.DIC.broken"}, "VC2.DIC.broken.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const kelm::testing::TempDir user;
        WriteImage(user.File("KIGOU.DIC"), BuildImage(DictKind::User, false, {}));
        const std::string words = "not a dictionary, but somebody's words";
        WriteFileBytes(user.File("VC2.DIC"), words);
        for (const std::string& name : c.earlierAside) WriteFileBytes(user.File(name), "older");
        platform::TraceCapture trace;
        ASSERT_EQ(Store().Open(m_basic.Path().c_str(), user.Path().c_str()), kDictOpened);
        EXPECT_EQ(ReadFileBytes(user.File(c.movedTo)), words);
        for (const std::string& name : c.earlierAside) EXPECT_EQ(ReadFileBytes(user.File(name)), "older");
        EXPECT_EQ(ReadFileBytes(user.File("VC2.DIC")).size(), 3072u);
        EXPECT_TRUE(Store().IsMapped(kMainUserDict));
        EXPECT_TRUE(trace.Contains(c.movedTo));
        // Without this Close the next round's Open would answer kDictAlreadyOpen and the ASSERT
        // would end the test.
        Store().Close();
    }
}

TEST_F(DictStoreTest, MainUserDictionaryThatCannotBeOpenedIsLeftAlone)
{
    // A folder under this name cannot be opened as a file, which is not the same as a file that
    // fails the check: it is neither moved aside nor replaced, and the slot stays unmapped and
    // disabled.
    std::filesystem::create_directory(m_user.File("VC2.DIC"));
    ASSERT_EQ(Open(), kDictOpened);
    EXPECT_FALSE(Store().IsMapped(kMainUserDict));
    EXPECT_EQ(Store().DisabledFlag(kMainUserDict), 1);
    EXPECT_TRUE(std::filesystem::is_directory(m_user.File("VC2.DIC")));
    EXPECT_FALSE(std::filesystem::exists(m_user.File("VC2.DIC.broken")));
    EXPECT_EQ(EntryOf(kSymbolDict, "％"), Sjis("`0ﾊﾟｰｾﾝﾄ")) << "the others are searched";
}

TEST_F(DictStoreTest, FurtherUserDictionariesAreTakenByNameWithoutCaseAndOnlyWithTheirTag)
{
    WriteImage(m_user.File("ABC.DIC"), UserImage("猫", "`0ﾈｺ^"));
    WriteImage(m_user.File("abd.dic"), BuildImage(DictKind::Basic, false, {{Sjis("犬"), Sjis("`0ｲﾇ^")}}));  // no tag
    WriteImage(m_user.File("vc1.dic"), UserImage("鳥", "`0ﾄﾘ"));  // the basic dictionary's name
    // Of ten slots the fixed names take three and ABC.DIC one, so X1 to X6 fill the rest, and X7
    // and X8 are left out without failing the open.
    for (int i = 1; i <= 8; ++i) WriteImage(m_user.File("X" + std::to_string(i) + ".DIC"), UserImage("鳥", "`0ﾄﾘ"));
    std::filesystem::create_directory(m_user.File("FOLDER.DIC"));

    ASSERT_EQ(Open(), kDictOpened);
    ASSERT_EQ(Store().DictCount(), 10);
    // The position is the dictionary number. abd.dic would sort between ABC.DIC and X1.DIC, but
    // without its tag it uses up no number.
    const char* expected[] = {"VC1.DIC", "VC2.DIC", "KIGOU.DIC", "ABC.DIC", "X1.DIC", "X2.DIC", "X3.DIC", "X4.DIC", "X5.DIC", "X6.DIC"};
    for (int dict = 0; dict < 10; ++dict) EXPECT_EQ(NameOf(Store().PathOf(dict)), expected[dict]) << dict;
    EXPECT_EQ(Store().LookupSelected(1, Sjis("猫"))->dict, 3);
    EXPECT_EQ(Store().LookupSelected(1, Sjis("鳥"))->dict, 4) << "the first in number order";
    EXPECT_FALSE(Store().LookupSelected(1, Sjis("犬")));
}

TEST_F(DictStoreTest, FixedNamesAreFoundWithoutCase)
{
    const kelm::testing::TempDir basic;
    WriteImage(basic.File("vc1.dic"), BuildImage(DictKind::Basic, false, BasicWords()));
    WriteImage(m_user.File("Vc2.Dic"), UserImage("猫", "`0ﾈｺ^"));
    ASSERT_EQ(Store().Open(basic.Path().c_str(), m_user.Path().c_str()), kDictOpened);
    EXPECT_EQ(NameOf(Store().PathOf(kBasicDict)), "vc1.dic");
    EXPECT_EQ(NameOf(Store().PathOf(kMainUserDict)), "Vc2.Dic");
    // On a case-sensitive file system a search for the exact name would miss Vc2.Dic and put an
    // empty VC2.DIC beside it.
    EXPECT_FALSE(std::filesystem::exists(m_user.File("VC2.DIC"))) << "no second main user dictionary";
    EXPECT_EQ(EntryOf(kMainUserDict, "猫"), Sjis("`0ﾈｺ^"));
}

TEST_F(DictStoreTest, EveryOpenOfAProcessNeedsItsClose)
{
    ASSERT_EQ(Open(), kDictOpened);
    // This answer is no failure: the count still goes to 2, so the call owes a Close like the
    // first.
    EXPECT_EQ(Open(), kDictAlreadyOpen);
    EXPECT_EQ(Store().OpenCount(), 2);
    Store().Close();
    EXPECT_TRUE(EntryOf(kBasicDict, "東京")) << "still open once";
    EXPECT_TRUE(MapsMention(m_basic.Path()));
    Store().Close();
    EXPECT_FALSE(EntryOf(kBasicDict, "東京"));
    EXPECT_FALSE(MapsMention(m_basic.Path()));
    EXPECT_TRUE(StoreLocksFree());
    Store().Close();  // at 0: nothing
    EXPECT_EQ(Store().OpenCount(), 0);
    EXPECT_EQ(Open(), kDictOpened);
}

TEST_F(DictStoreTest, DisabledDictionariesFindNothing)
{
    ASSERT_EQ(Open(), kDictOpened);
    Store().SetDisabled(kBasicDict, true);
    EXPECT_EQ(Store().DisabledFlag(kBasicDict), 1);
    EXPECT_FALSE(EntryOf(kBasicDict, "東京"));
    EXPECT_FALSE(Store().LookupSelected(0, Sjis("東京")));
    EXPECT_FALSE(Store().NextHeadword(Sjis("東京"), kBasicDict));
    // The lookups before it were turned away, so no block is on record; after enabling, the hit in
    // the first block gives 0.
    EXPECT_EQ(Store().LastBlock(kBasicDict), -1);
    Store().SetDisabled(kBasicDict, false);
    EXPECT_EQ(Store().LookupSelected(0, Sjis("東京"))->dict, kBasicDict);
    EXPECT_EQ(Store().LastBlock(kBasicDict), 0);

    // Numbers run from 0 to 9, so -1 and 10 lie just outside. The flag reads -1 there, which keeps
    // it apart from the 1 of a disabled slot.
    for (const int outside : {-1, 10, 1000}) {
        SCOPED_TRACE(outside);
        Store().SetDisabled(outside, true);
        EXPECT_EQ(Store().DisabledFlag(outside), -1);
        EXPECT_FALSE(Store().Lookup(outside, Sjis("東京")));
    }
    Store().SetDisabled(9, false);
    EXPECT_FALSE(Store().Lookup(9, Sjis("東京"))) << "enabled but never found: nothing mapped";
}

// A conversion call's scope holds the store for its thread: another thread's lookup waits
// for the call to end and never sees the state the call passes through.
TEST_F(DictStoreTest, AnotherThreadsLookupWaitsForACallScopeToEnd)
{
    ASSERT_EQ(Open(), kDictOpened);
    std::optional<std::string> seen;
    // Declared outside the scope because the join has to come after it: the other thread waits for
    // the scope to end, so joining inside would block both threads for good.
    std::thread other;
    {
        const DictStore::CallScope call(Store());
        Store().SetDisabled(kBasicDict, true);
        other = std::thread([&] { seen = EntryOf(kBasicDict, "東京"); });
        // The thread that holds the scope can go on using the store, so its own lookup returns and
        // sees the disabled state. The checks from here to the join are EXPECTs: a failed ASSERT
        // would return with the thread still joinable, and its destructor would end the program.
        EXPECT_FALSE(EntryOf(kBasicDict, "東京"));
        Store().SetDisabled(kBasicDict, false);
        EXPECT_EQ(EntryOf(kBasicDict, "東京"), Sjis("`1ﾄｰｷｮｰ"));
    }
    other.join();
    // The other thread alone writes seen and it is read after the join, so it needs no lock. An
    // empty value would mean the lookup ran while the dictionary was disabled.
    EXPECT_EQ(seen, Sjis("`1ﾄｰｷｮｰ"));
}

TEST_F(DictStoreTest, BasicDictionaryWithoutWriteBitsIsSearchedButNeverWritten)
{
    ASSERT_TRUE(SetFileAttributesA(m_basic.File("VC1.DIC").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_EQ(Open(), kDictOpened);
    EXPECT_TRUE(Store().IsMapped(kBasicDict));
    EXPECT_FALSE(Store().IsWritable(kBasicDict));
    EXPECT_EQ(EntryOf(kBasicDict, "今日"), Sjis("`0ｷｮ^ｰ|`0ｺﾝﾆﾁ"));
    // The callback would return 1, so the -1 is Edit's own answer for a dictionary that is not
    // writable.
    EXPECT_EQ(Store().Edit(kBasicDict, [](std::span<BYTE>, DictImage&) { return 1; }), -1);
    EXPECT_TRUE(Store().IsWritable(kMainUserDict));
}

TEST_F(DictStoreTest, NoBasicDictionaryOpensNothing)
{
    // The folder's path, one slash and the padding come to 260 bytes: a path of 20 bytes gets 239
    // times x. The subtraction is unsigned, so the temporary folder's path must not be longer than
    // 259 bytes.
    const std::string longFolder = m_basic.Path() + "/" + std::string(259 - m_basic.Path().size(), 'x');
    struct Case {
        const char* label;
        std::function<void()> prepare;
        std::string basicFolder;
    };
    // The order matters, since the cases share one folder: the first removes VC1.DIC, and only
    // then can the second make a folder of that name.
    const Case cases[] = {
        {"missing", [&] { std::filesystem::remove(m_basic.File("VC1.DIC")); }, m_basic.Path()},
        {"a folder", [&] { std::filesystem::create_directory(m_basic.File("VC1.DIC")); }, m_basic.Path()},
        {"a folder of 260 bytes", [] {}, longFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        c.prepare();
        EXPECT_EQ(Store().Open(c.basicFolder.c_str(), m_user.Path().c_str()), kDictNoBasic);
        EXPECT_EQ(Store().OpenCount(), 0);
        EXPECT_FALSE(MapsMention(m_basic.Path()));
        EXPECT_FALSE(MapsMention(m_user.Path()));
        EXPECT_TRUE(StoreLocksFree());
        // Filled beforehand, so that the empty string seen afterwards must have been written by
        // the call. The returned 1 counts the terminating zero alone.
        char folder[kDictPathBytes] = "x";
        EXPECT_EQ(Store().CopyBasicFolder(folder), 1u) << "nothing stored";
        EXPECT_STREQ(folder, "");
    }
    EXPECT_EQ(Store().Open(nullptr, nullptr), kDictNoBasic) << "the current folder holds none";
}

TEST_F(DictStoreTest, MappingFailureAtAnyDictionaryLeavesNothingBehind)
{
    WriteImage(m_user.File("VC2.DIC"), UserImage("猫", "`0ﾈｺ^"));
    WriteImage(m_user.File("ABC.DIC"), UserImage("鳥", "`0ﾄﾘ"));
    // View 1 is the state file's, views 2-5 the four dictionaries'.
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        int result = 0;
        bool fired = false;
        {
            // The inner block ends the injected failure before the retry further down, so that the
            // retry runs undisturbed; Fired has to be read while the object lives.
            platform::FailNthMapView failure(n);
            result = Open();
            fired = failure.Fired();
        }
        if (!fired) {
            EXPECT_EQ(n, 6);
            EXPECT_EQ(result, kDictOpened);
            EXPECT_EQ(EntryOf(3, "鳥"), Sjis("`0ﾄﾘ"));
            break;
        }
        EXPECT_EQ(result, kDictMapFailed);
        EXPECT_EQ(Store().OpenCount(), 0);
        EXPECT_FALSE(MapsMention(m_basic.Path()));
        EXPECT_FALSE(MapsMention(m_user.Path()));
        EXPECT_TRUE(StoreLocksFree());
        // The retry shows that the failed open left no half-set state; the Close after it brings
        // the count back to 0 for the next round.
        EXPECT_EQ(Open(), kDictOpened) << "the next open";
        Store().Close();
    }
}

TEST_F(DictStoreTest, FoldersInUseAreCopiedWithTheirLength)
{
    ASSERT_EQ(Open(), kDictOpened);
    char folder[kDictPathBytes];
    EXPECT_EQ(Store().CopyBasicFolder(folder), m_basic.Path().size() + 1);
    EXPECT_EQ(std::string(folder), m_basic.Path());
    EXPECT_EQ(Store().CopyUserFolder(folder), m_user.Path().size() + 1);
    EXPECT_EQ(std::string(folder), m_user.Path());
    EXPECT_EQ(Store().CopyUserFolder(nullptr), 0u);
}

}  // namespace
}  // namespace kelm::speech::dicttest
