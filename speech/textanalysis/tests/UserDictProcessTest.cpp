// The user dictionary API between processes: writers that meet in one block, a split
// refused while another process holds the store, a write lock held elsewhere, and a writer
// killed in the middle of a split.
#include "speech/textanalysis/UserDict.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>

#include "platform/Trace.h"
#include "platform/testing/ChildProcess.h"
#include "speech/textanalysis/tests/DictStoreFixture.h"

namespace kelm::speech::dicttest {
namespace {

using kelm::testing::ChildChannel;
using kelm::testing::ChildProcess;
using kelm::testing::ReadFileBytes;

constexpr int kAnchorBlocks = 20;
// An entry too long for the full block below: adding it needs a split.
const std::string kLongEntry = "`0" + std::string(60, 'X');

std::string Anchor(int block)
{
    char text[8];
    std::snprintf(text, sizeof text, "A%02d~", block);
    return text;
}

// Word i of a writer: "Akk-nnn" lands in block kk, before its anchor.
std::string WriterWord(int writer, int i)
{
    char text[16];
    std::snprintf(text, sizeof text, "A%02d-%d%03d", i % kAnchorBlocks, writer, i);
    return text;
}

// Twenty blocks with room, each ending in its anchor.
std::vector<BYTE> AnchoredImage()
{
    std::vector<Words> blocks;
    for (int b = 0; b < kAnchorBlocks; ++b) blocks.push_back({{Anchor(b), "`0ANKA"}});
    return UserImageOfBlocks(blocks);
}

// A block that is full: forty lines of 50 bytes.
std::vector<BYTE> FullBlockImage()
{
    Words lines;
    for (int i = 10; i < 50; ++i) lines.emplace_back("F" + std::to_string(i), "`0" + std::string(44, '\xB1'));
    return UserImageOfBlocks({lines});
}

// A child that opens the store (`open`), says "open", adds `word` with `entry` when told
// "add", answers what AddWord gave and waits to be let go.
std::function<int(ChildChannel&)> AddsWordWhenTold(const std::function<int()>& open, const std::string& word, const std::string& entry)
{
    return [=](ChildChannel& parent) {
        if (open() != kDictOpened) return 1;
        parent.Send("open");
        if (parent.ReadLine() != "add") return 1;
        parent.Send(std::to_string(AddWord(word, entry)));
        parent.ReadLine();
        return 0;
    };
}

TEST_F(DictStoreTest, TwoProcessesAddingIntoTheSameBlocksLoseNoWord)
{
    WriteImage(m_user.File("VC2.DIC"), AnchoredImage());
    const auto addAll = [](int writer) {
        int failures = 0;
        for (int i = 0; i < 500; ++i) failures += AddWord(WriterWord(writer, i), "`0" + std::to_string(i)) != 1;
        return failures;
    };
    ChildProcess child([&](ChildChannel& parent) {
        if (Open() != kDictOpened) return 1;
        parent.Send("open");
        if (parent.ReadLine() != "go") return 1;
        parent.Send(std::to_string(addAll(1)));
        parent.ReadLine();
        return 0;
    });
    ASSERT_TRUE(child.Started());
    ASSERT_EQ(child.Channel().ReadLine(), "open");
    ASSERT_EQ(Open(), kDictOpened);
    child.Channel().Send("go");
    EXPECT_EQ(addAll(2), 0);
    EXPECT_EQ(child.Channel().ReadLine(), "0");
    int missing = 0;
    for (int writer = 1; writer <= 2; ++writer) {
        for (int i = 0; i < 500; ++i) missing += !Store().Lookup(kMainUserDict, WriterWord(writer, i));
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(ReadFileBytes(m_user.File("VC2.DIC")).size(), 1024u + 20 * 2048) << "no split was needed";
    EXPECT_TRUE(FileFaults(m_user.File("VC2.DIC"), DictKind::User).empty());
}

// The parent's image has made its line tables and headword filter before the child's
// edit; the edit count the child bumps has it look again.
TEST_F(DictStoreTest, AWordAnotherProcessAddsIsFoundAtTheParentsNextLookup)
{
    WriteImage(m_user.File("VC2.DIC"), AnchoredImage());
    const std::string word = WriterWord(1, 7);
    ChildProcess child(AddsWordWhenTold([this] { return Open(); }, word, "`0NEW"));
    ASSERT_TRUE(child.Started());
    ASSERT_EQ(child.Channel().ReadLine(), "open");
    ASSERT_EQ(Open(), kDictOpened);
    EXPECT_FALSE(Store().Lookup(kMainUserDict, word));
    EXPECT_TRUE(Store().Lookup(kMainUserDict, Anchor(7)));
    child.Channel().Send("add");
    EXPECT_EQ(child.Channel().ReadLine(), "1");
    const std::optional<DictHit> hit = Store().Lookup(kMainUserDict, word);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->entry, "`0NEW");
    EXPECT_TRUE(Store().Lookup(kMainUserDict, Anchor(7)));
    child.Channel().Send("done");
}

// A conversion call reads the shared state once: another process's edit shows at the next
// call (not in the middle of one), while an edit of this process shows at once.
TEST_F(DictStoreTest, AnotherProcessesEditShowsAtTheNextConversionCallAndOwnEditsAtOnce)
{
    WriteImage(m_user.File("VC2.DIC"), AnchoredImage());
    const std::string theirs = WriterWord(1, 7);
    const std::string ours = WriterWord(2, 9);
    ChildProcess child(AddsWordWhenTold([this] { return Open(); }, theirs, "`0NEW"));
    ASSERT_TRUE(child.Started());
    ASSERT_EQ(child.Channel().ReadLine(), "open");
    ASSERT_EQ(Open(), kDictOpened);
    {
        const DictStore::CallScope call(Store());
        EXPECT_FALSE(Store().Lookup(kMainUserDict, theirs));
        child.Channel().Send("add");
        EXPECT_EQ(child.Channel().ReadLine(), "1");
        EXPECT_FALSE(Store().Lookup(kMainUserDict, theirs)) << "the call goes on with the state it read";
        {
            const DictStore::CallScope inner(Store());
            EXPECT_FALSE(Store().Lookup(kMainUserDict, theirs)) << "a nested scope is the same call";
        }
    }
    {
        const DictStore::CallScope next(Store());
        const std::optional<DictHit> hit = Store().Lookup(kMainUserDict, theirs);
        ASSERT_TRUE(hit);
        EXPECT_EQ(hit->entry, "`0NEW");
        EXPECT_FALSE(Store().Lookup(kMainUserDict, ours));
        EXPECT_EQ(AddWord(ours, "`0OURS"), 1);
        const std::optional<DictHit> own = Store().Lookup(kMainUserDict, ours);
        ASSERT_TRUE(own);
        EXPECT_EQ(own->entry, "`0OURS");
        Store().SetDisabled(kMainUserDict, true);
        EXPECT_FALSE(Store().Lookup(kMainUserDict, ours)) << "switched off within the call";
    }
    child.Channel().Send("done");
}

TEST_F(DictStoreTest, SplitIsRefusedWhileAnotherProcessHoldsTheStore)
{
    WriteImage(m_user.File("VC2.DIC"), FullBlockImage());
    ChildProcess child([&](ChildChannel& parent) {
        parent.Send(std::to_string(Open()));
        parent.ReadLine();  // until killed
        return 0;
    });
    ASSERT_TRUE(child.Started());
    ASSERT_EQ(child.Channel().ReadLine(), "1");
    ASSERT_EQ(Open(), kDictOpened);
    const std::string before = ReadFileBytes(m_user.File("VC2.DIC"));
    {
        platform::TraceCapture trace;
        EXPECT_EQ(AddWord("F25X", kLongEntry), -2);
        EXPECT_EQ(trace.MessageBoxes(), std::vector<std::string>{": " + Sjis("他のプログラムで使用中です。")});
    }
    EXPECT_EQ(ReadFileBytes(m_user.File("VC2.DIC")), before);
    EXPECT_TRUE(EntryOf(kMainUserDict, "F10")) << "the store stays open";

    child.Kill();
    EXPECT_EQ(AddWord("F25X", kLongEntry), 1) << "alone now: the block is split";
    EXPECT_EQ(ReadFileBytes(m_user.File("VC2.DIC")).size(), before.size() + 2048);
}

TEST_F(DictStoreTest, WriteLockHeldElsewhereEndsAnEditAfterFiveSecondsWithNothingWritten)
{
    WriteImage(m_user.File("VC2.DIC"), AnchoredImage());
    const auto child = ChildHoldingLock("MuteVellora_VC2.DIC");
    ASSERT_EQ(Open(), kDictOpened);
    const std::string before = ReadFileBytes(m_user.File("VC2.DIC"));
    EXPECT_EQ(ResultAtTimeOut([] { return AddWord("A01-X", "`0X"); }, kDictWriteTimeoutMs), -2);
    EXPECT_EQ(ResultAtTimeOut([] { return DeleteWord(Anchor(3), "", 0, 0, 1); }, kDictWriteTimeoutMs), -2);
    EXPECT_EQ(ReadFileBytes(m_user.File("VC2.DIC")), before);
    child->Kill();
    EXPECT_EQ(AddWord("A01-X", "`0X"), 1);
}

TEST_F(DictStoreTest, WriterKilledDuringASplitLeavesTheOldOrTheNewFileWhole)
{
    WriteImage(m_user.File("VC2.DIC"), FullBlockImage());
    const std::string old = ReadFileBytes(m_user.File("VC2.DIC"));
    std::mt19937 seeded(104);
    int oldSeen = 0;
    int newSeen = 0;
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        WriteImage(m_user.File("VC2.DIC"), std::vector<BYTE>(old.begin(), old.end()));
        ChildProcess child([&](ChildChannel& parent) {
            parent.Send("start");
            if (Open() != kDictOpened) return 1;
            return AddWord("F25X", kLongEntry) == 1 ? 0 : 2;
        });
        ASSERT_TRUE(child.Started());
        ASSERT_EQ(child.Channel().ReadLine(), "start");
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(seeded)));
        child.Kill();
        const std::string now = ReadFileBytes(m_user.File("VC2.DIC"));
        if (now == old) {
            ++oldSeen;
            continue;
        }
        ++newSeen;
        EXPECT_EQ(now.size(), old.size() + 2048);
        EXPECT_TRUE(FileFaults(m_user.File("VC2.DIC"), DictKind::User).empty());
        const std::string bytes = now;
        DictImage image(std::span<const BYTE>(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size()), DictKind::User);
        for (int i = 10; i < 50; ++i) EXPECT_TRUE(image.Lookup("F" + std::to_string(i))) << i;
    }
    std::printf("killed writers left the old file %d times, the new one %d times\n", oldSeen, newSeen);
}

}  // namespace
}  // namespace kelm::speech::dicttest
