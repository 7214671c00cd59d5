// The worker over a recording destination: the notices of a text with a bookmark, a pause
// tag's silence, the free space it waits for and the small free space it still fills, a
// destination that refuses every write, a reset and the end of the mode while it speaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "ModeObjectTestSupport.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/com/TtsProvider.h"
#include "speech/sapi-engine/ModeWorker.h"

namespace {

using kelm::velsapitest::LoggingSink;
using kelm::velsapitest::ModeTest;
using kelm::velsapitest::PumpUntil;
using kelm::velsapitest::WideData;

// GTEST_SKIP returns from the function it is expanded in, so this belongs in the test body; in a
// helper the test would go on.
#define NEED_DATA()                                                             \
    if (!HaveData()) GTEST_SKIP() << "the build made no dictionaries for the engine"

class WorkerTest : public ModeTest {
protected:
    HRESULT Speak(const std::u16string& text, LoggingSink& sink, VOICECHARSET charset = CHARSET_TEXT)
    {
        // The data points into `text`, which for a literal argument is a temporary that lasts
        // until the statement calling Speak ends.
        return m_central->TextData(charset, 0, WideData(text), sink.Buffer(), IID_ITTSBufNotifySinkW);
    }
    // The count covers the sink's whole life, so a second text on the same sink has to wait for 2.
    static bool WaitDone(LoggingSink& sink, size_t count = 1)
    {
        return PumpUntil([&] { return sink.Lines("TextDataDone").size() >= count; });
    }
    // Refused writes match the prefix too and are counted with the accepted ones.
    std::vector<std::string> DataSets()
    {
        std::vector<std::string> sets;
        for (const std::string& call : m_audio.Calls())
            if (call.starts_with("DataSet")) sets.push_back(call);
        return sets;
    }
};

TEST_F(WorkerTest, ABookmarkBetweenTwoSentencesComesBetweenTheirWordPositions)
{
    NEED_DATA();
    ASSERT_EQ(S_OK, Open(1));
    LoggingSink sink;
    ASSERT_EQ(S_OK, Speak(u"今日は晴れです。\\Mrk=5\\明日は雨です。", sink));
    ASSERT_TRUE(WaitDone(sink));
    std::vector<std::string> lines = sink.Lines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ("TextDataStarted", lines.front());
    EXPECT_EQ("WordPosition 0", lines[1]);
    const auto mark = std::find(lines.begin(), lines.end(), "BookMark 5");
    ASSERT_NE(lines.end(), mark);
    // The second sentence starts after 8 double-byte characters and the 7 bytes of the tag.
    EXPECT_EQ("WordPosition 23", *(mark + 1));
    // The closing 0 is the flags value of a text that ran to its end; the reset test below expects
    // 1.
    EXPECT_TRUE(lines.back().starts_with("TextDataDone ") && lines.back().ends_with(" 0")) << lines.back();
    EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("TextDataDone"); }));
    const std::vector<BYTE> written = m_audio.Written();
    // At 22,050 bytes a second this is half a second of sound.
    EXPECT_GT(written.size(), 11025u) << "two sentences of speech";
    EXPECT_NE(written.end(), std::find_if(written.begin(), written.end(), [](BYTE b) { return b != 0; }));
    // UnClaim may come after the TextDataDone already awaited, so the test pumps again. The result
    // is ignored because the next line reports a failure with the actual call.
    PumpUntil([&] { return m_audio.Calls().back() == "UnClaim"; });
    EXPECT_EQ("UnClaim", m_audio.Calls().back()) << "the destination goes once the queue is empty";
}

TEST_F(WorkerTest, APauseTagIsSilenceAndAnEmptyTextOnlyItsNotices)
{
    NEED_DATA();
    ASSERT_EQ(S_OK, Open(0));
    LoggingSink sink;
    ASSERT_EQ(S_OK, Speak(u"", sink));
    ASSERT_TRUE(WaitDone(sink));
    EXPECT_EQ("TextDataStarted", sink.Lines().front());
    EXPECT_EQ(2u, sink.Lines().size());
    EXPECT_TRUE(m_audio.Written().empty());

    ASSERT_EQ(S_OK, Speak(u"\\Pau=500\\\\Mrk=9\\", sink));
    ASSERT_TRUE(WaitDone(sink, 2));
    const std::vector<BYTE> written = m_audio.Written();
    // The 22 is 22,050 / 1000 without its fraction, so 500 ms makes exactly 11,000 bytes, not
    // 11,025.
    EXPECT_EQ(11000u, written.size()) << "22 bytes a millisecond at 11,025 Hz, 16-bit";
    EXPECT_EQ(written.end(), std::find_if(written.begin(), written.end(), [](BYTE b) { return b != 0; }));
    const std::vector<std::string> lines = sink.Lines();
    ASSERT_EQ(5u, lines.size());
    EXPECT_EQ("TextDataStarted", lines[2]);
    EXPECT_EQ("BookMark 9", lines[3]);
    EXPECT_TRUE(lines[4].starts_with("TextDataDone"));
}

TEST_F(WorkerTest, NoRoomForAHundredAndFiftyPollsThenRoom)
{
    NEED_DATA();
    kelm::platform::FakeClock clock;
    // Calls 0 to 149 find no room and call 150 is the first that does. The function is set before
    // Open, so no worker can be reading it meanwhile.
    m_audio.freeSpace = [](int call) { return call < 150 ? DWORD{0} : DWORD{0x100000}; };
    ASSERT_EQ(S_OK, Open(0));
    LoggingSink sink;
    ASSERT_EQ(S_OK, Speak(u"ｺﾝﾆﾁﾜ", sink, CHARSET_ENGINEPHONETIC));
    // The clock moves one poll at a time, and only once something waits on it, so no tick is lost.
    // 200 steps leave 50 beyond the empty polls.
    for (int step = 0; step < 200 && sink.Lines("TextDataDone").empty(); ++step) {
        ASSERT_TRUE(clock.WaitForWaiters(1, 30'000));
        clock.Advance(kelm::velsapi::kPollMs);
    }
    ASSERT_TRUE(WaitDone(sink));
    EXPECT_EQ(1u, DataSets().size()) << "all at once when room came";
    // The bound lies two ticks under the 150 empty polls, which leaves a little slack at the ends.
    EXPECT_GE(clock.Now(), 148u * kelm::velsapi::kPollMs) << "a poll a tick until the room came";
}

TEST_F(WorkerTest, ASmallBufferStillGetsItsData)
{
    NEED_DATA();
    kelm::platform::FakeClock clock;
    m_audio.freeSpace = [](int) { return DWORD{500}; };
    ASSERT_EQ(S_OK, Open(0));
    LoggingSink sink;
    ASSERT_EQ(S_OK, Speak(u"ｺﾝﾆﾁﾜ", sink, CHARSET_ENGINEPHONETIC));
    for (int step = 0; step < 5000 && sink.Lines("TextDataDone").empty(); ++step) {
        // A missing waiter is no failure here: the worker may be rendering or already done, so the
        // loop checks for TextDataDone again.
        if (!clock.WaitForWaiters(1, 2'000)) continue;
        clock.Advance(kelm::velsapi::kPollMs);
    }
    ASSERT_TRUE(WaitDone(sink));
    const std::vector<std::string> sets = DataSets();
    ASSERT_FALSE(sets.empty());
    // "DataSet " is 8 characters long, so "DataSet 500" yields 500, the largest write allowed.
    for (const std::string& set : sets) EXPECT_LE(std::stoul(set.substr(8)), 500u) << set;
    // With at most 500 bytes a write, passing 2,000 takes at least five writes.
    EXPECT_GT(m_audio.Written().size(), 2000u);
}

TEST_F(WorkerTest, APauseWhileTheWorkerHoldsABlockDeliversItAfterResume)
{
    NEED_DATA();
    kelm::platform::FakeClock clock;
    std::atomic<bool> room{false};
    m_audio.freeSpace = [&](int) { return room ? DWORD{0x100000} : DWORD{0}; };
    ASSERT_EQ(S_OK, Open(0));
    LoggingSink sink;
    ASSERT_EQ(S_OK, Speak(u"ｺﾝﾆﾁﾜ", sink, CHARSET_ENGINEPHONETIC));
    ASSERT_TRUE(clock.WaitForWaiters(1, 30'000)) << "the rendered block waits for room";
    // The pause has to come before the room: the other way round, the worker could write its block
    // before it was paused.
    ASSERT_EQ(S_OK, m_central->AudioPause());
    room = true;
    // Ten poll intervals pass with room available, so only the pause can be holding the block
    // back.
    clock.Advance(10 * kelm::velsapi::kPollMs);
    EXPECT_TRUE(m_audio.Written().empty()) << "nothing while paused";
    ASSERT_EQ(S_OK, m_central->AudioResume());
    ASSERT_TRUE(WaitDone(sink));
    EXPECT_GT(m_audio.Written().size(), 2000u) << "the whole block after resume";
    EXPECT_TRUE(sink.Lines("TextDataDone").front().ends_with(" 0"));
}

TEST_F(WorkerTest, APhoneticPieceTheDriverCannotReadEndsOnlyItself)
{
    NEED_DATA();
    ASSERT_EQ(S_OK, Open(0));
    LoggingSink sink;
    ASSERT_EQ(S_OK, Speak(u"東京abc, ｺﾝﾆﾁﾜ｡", sink, CHARSET_ENGINEPHONETIC));
    ASSERT_TRUE(WaitDone(sink));
    // The size shows that sound was made although the text opens with kanji and Latin letters, and
    // the flags below show a normal end.
    EXPECT_GT(m_audio.Written().size(), 2000u) << "the reading after it is spoken";
    EXPECT_TRUE(sink.Lines("TextDataDone").front().ends_with(" 0"));
}

TEST_F(WorkerTest, ADestinationThatRefusesEveryWriteEndsTheText)
{
    NEED_DATA();
    // Being negative, the count never runs out, so the worker cannot get past the refusals by
    // trying again.
    m_audio.dataSetFailures = -1;
    ASSERT_EQ(S_OK, Open(0));
    LoggingSink sink;
    // Capturing starts before the text is sent, so the worker's message cannot be missed.
    kelm::platform::TraceCapture trace;
    ASSERT_EQ(S_OK, Speak(u"ｺﾝﾆﾁﾜ", sink, CHARSET_ENGINEPHONETIC));
    ASSERT_TRUE(WaitDone(sink));
    EXPECT_TRUE(trace.Contains("the text ends"));
    const std::vector<std::string> calls = m_audio.Calls();
    const auto refusals = std::count(calls.begin(), calls.end(), "DataSet refused");
    // An exact count checks both that the worker tries this often and that it writes nothing more
    // after giving up.
    EXPECT_EQ(kelm::velsapi::kDataSetTries, refusals);
}

TEST_F(WorkerTest, AResetEndsTheStartedTextAndTheModeGoesWhileItsWorkerSpeaks)
{
    NEED_DATA();
    kelm::platform::FakeClock clock;
    m_audio.freeSpace = [](int) { return DWORD{0}; };  // the worker waits with its text
    ASSERT_EQ(S_OK, Open(0));
    LoggingSink sink;
    ASSERT_EQ(S_OK, Speak(u"ｺﾝﾆﾁﾜ", sink, CHARSET_ENGINEPHONETIC));
    // This second text queues behind the one the worker is holding, so the reset meets one started
    // and one unstarted text.
    ASSERT_EQ(S_OK, Speak(u"ｻﾖﾅﾗ", sink, CHARSET_ENGINEPHONETIC));
    ASSERT_TRUE(clock.WaitForWaiters(1, 30'000));
    ASSERT_EQ(S_OK, m_central->AudioReset());
    // Read without pumping: the notice must already be logged when AudioReset returns, though the
    // clock has not moved.
    const std::vector<std::string> done = sink.Lines("TextDataDone");
    ASSERT_EQ(1u, done.size()) << "the started text only";
    EXPECT_TRUE(done[0].ends_with(" 1"));
    // Both texts were given this sink, so a count of 1 shows that the unstarted one let go of it
    // too, without a TextDataDone.
    EXPECT_EQ(1u, sink.References());

    // A text the worker holds when the mode goes: the worker is joined first.
    ASSERT_EQ(S_OK, Speak(u"ｺﾝﾆﾁﾜ ｺﾝﾆﾁﾜ ｺﾝﾆﾁﾜ", sink, CHARSET_ENGINEPHONETIC));
    ASSERT_TRUE(clock.WaitForWaiters(1, 30'000));
    // The clock is not advanced, so closing has to end the worker's wait by itself. The counts are
    // checked at once, with no time allowed for a late Release.
    Close();
    EXPECT_EQ(1u, sink.References());
    EXPECT_EQ(1u, m_audio.References());
}

}  // namespace
