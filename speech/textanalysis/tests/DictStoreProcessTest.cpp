// The dictionary store between processes: one copy of every word, the first opener's
// folders, and processes that hold the store busy or die holding it.
#include "speech/textanalysis/DictStore.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/Trace.h"
#include "platform/testing/ChildProcess.h"
#include "speech/textanalysis/Conversion.h"
#include "speech/textanalysis/tests/DictStoreFixture.h"

namespace kelm::speech::dicttest {
namespace {

using kelm::testing::ChildChannel;
using kelm::testing::ChildProcess;

// Replaces the first byte of `from` in the entry of `headword` by `to`, in place.
int ChangeEntryByte(DictStore& store, int dict, const std::string& headword, char from, char to)
{
    // Edit hands over the writable bytes of the file and an image to search them with. The result
    // is 1 when a byte was changed, and -1 when the headword or the byte is not there.
    return store.Edit(dict, [&](std::span<BYTE> file, DictImage& image) {
        const std::optional<DictHit> hit = image.Lookup(headword);
        if (!hit) return -1;
        BYTE* block = file.data() + image.HeaderBytes() + hit->block * kDictBlockBytes;
        // The entry begins after the headword and one space, so the headword must be given in the
        // dictionary's Shift-JIS bytes for the length to be right.
        BYTE* entry = block + hit->lineOffset + headword.size() + 1;
        // The search is limited to the length of the entry and cannot reach a later line. One byte
        // replaces another, so no offset or key changes.
        BYTE* at = static_cast<BYTE*>(std::memchr(entry, static_cast<BYTE>(from), hit->entry.size()));
        if (!at) return -1;
        *at = static_cast<BYTE>(to);
        return 1;
    });
}

TEST_F(DictStoreTest, WriteThroughOneProcessIsSeenByAnotherAtOnce)
{
    WriteImage(m_user.File("VC2.DIC"), UserImage("猫", "`0ﾈｺ^"));
    const std::string cat = Sjis("猫");
    // Forked before this process opens anything, so it shares nothing of the store.
    ChildProcess child([&](ChildChannel& parent) {
        parent.Send(std::to_string(Open()));
        // The child waits with the store open until the parent has opened it too and read the old
        // entry. The change therefore happens while both use the dictionary.
        if (parent.ReadLine() != "write") return 1;
        parent.Send(std::to_string(ChangeEntryByte(Store(), kMainUserDict, cat, '^', '#')));
        // Keeps the child alive, with the store still open, while the parent looks for the change;
        // what the parent sees then does not depend on the child closing or exiting.
        parent.ReadLine();
        return 0;
    });
    ASSERT_TRUE(child.Started());
    ASSERT_EQ(child.Channel().ReadLine(), "1");
    ASSERT_EQ(Open(), kDictOpened);
    EXPECT_EQ(EntryOf(kMainUserDict, "猫"), Sjis("`0ﾈｺ^"));
    child.Channel().Send("write");
    ASSERT_EQ(child.Channel().ReadLine(), "1");
    EXPECT_EQ(EntryOf(kMainUserDict, "猫"), Sjis("`0ﾈｺ#")) << "no reopen, no flush";
    EXPECT_EQ(ChangeEntryByte(Store(), kMainUserDict, cat, '#', '^'), 1) << "the child's write lock is free again";
}

TEST_F(DictStoreTest, AFullRuntimeFolderIsTheStoresErrorAndSpeechGoesOnWithoutIt)
{
    // Each child sees the runtime folder as a tmpfs of 64 KiB filled to its last block; the
    // first opens the store, the second opens it and then reads a sentence.
    for (const bool speaks : {false, true}) {
        SCOPED_TRACE(speaks ? "a second process speaks" : "the store's error");
        ChildProcess child([&](ChildChannel& parent) {
            // The mount is made in the child, so the parent's view of the folder is untouched.
            // Where the system does not permit it, the child reports errno and the whole test is
            // skipped.
            if (!kelm::testing::MountFullTmpfs(m_runtime.Path(), 64 * 1024)) {
                parent.Send("no namespace: " + std::to_string(errno));
                return 0;
            }
            parent.Send(std::to_string(Open()));
            if (speaks) {
                std::string reading;
                const int taken = ConvertSentence(Sjis("今日は晴れ。").c_str(), reading);
                parent.Send(taken > 0 && !reading.empty() ? "read" : "nothing read");
            }
            return 0;
        });
        ASSERT_TRUE(child.Started());
        const std::string opened = child.Channel().ReadLine();
        if (opened.rfind("no namespace", 0) == 0) GTEST_SKIP() << opened;
        EXPECT_EQ(opened, std::to_string(kDictMapFailed)) << "the store cannot be opened; no SIGBUS";
        if (speaks) {
            EXPECT_EQ(child.Channel().ReadLine(), "read");
        }
        // An exit code of 0 shows that the child came to its own end; a process killed by SIGBUS
        // on a page that could not be filled would not give it.
        EXPECT_EQ(child.Wait(), 0);
    }
    EXPECT_EQ(Open(), kDictOpened) << "this process's folder was never the full one";
}

TEST_F(DictStoreTest, ChildHoldingBusyMakesOpenFailAfterTenSecondsNoSooner)
{
    const auto child = ChildHoldingLock("busy");
    EXPECT_EQ(ResultAtTimeOut([this] { return Open(); }, kStoreBusyTimeoutMs), kDictBusy);
    // An open that timed out must not leave a count behind, or a later close would no longer match
    // the opens that succeeded.
    EXPECT_EQ(Store().OpenCount(), 0);
    child->Kill();
    EXPECT_EQ(Open(), kDictOpened) << "at once: the kernel let the killed holder's lock go";
}

TEST_F(DictStoreTest, FirstOpenerChoosesTheFoldersAndAKilledHolderNoLongerCounts)
{
    // This folder knows only 猫, and the fixture's basic folder has 東京 but not 猫, so a lookup of
    // either word tells which folder the store really opened.
    const kelm::testing::TempDir otherBasic;
    WriteImage(otherBasic.File("VC1.DIC"), BuildImage(DictKind::Basic, false, {{Sjis("猫"), Sjis("`0ﾈｺ^")}}));
    ChildProcess child([&](ChildChannel& parent) {
        parent.Send(std::to_string(Store().Open(otherBasic.Path().c_str(), m_user.Path().c_str())));
        parent.ReadLine();  // until killed
        return 0;
    });
    ASSERT_TRUE(child.Started());
    // The child must have finished opening before the parent tries; otherwise either of them could
    // be the first opener.
    ASSERT_EQ(child.Channel().ReadLine(), "1");
    {
        platform::TraceCapture trace;
        EXPECT_EQ(Open(), kDictOpened);
        EXPECT_TRUE(trace.Contains(m_basic.Path())) << "the folders not used are traced";
    }
    char folder[kDictPathBytes];
    Store().CopyBasicFolder(folder);
    EXPECT_EQ(std::string(folder), otherBasic.Path());
    EXPECT_TRUE(EntryOf(kBasicDict, "猫"));
    // The parent gives up its own use before the child is killed. If it stayed open, the store
    // would still be in use and the next open would keep the child's folders.
    Store().Close();

    // The child dies without closing the store. Its use must lapse with it, so that the open below
    // counts as the first and its folders are taken.
    child.Kill();
    EXPECT_EQ(Open(), kDictOpened);
    Store().CopyBasicFolder(folder);
    EXPECT_EQ(std::string(folder), m_basic.Path()) << "now the first opener";
    EXPECT_TRUE(EntryOf(kBasicDict, "東京"));
    EXPECT_FALSE(EntryOf(kBasicDict, "猫"));
}

}  // namespace
}  // namespace kelm::speech::dicttest
