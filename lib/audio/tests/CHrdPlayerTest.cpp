// The wave player on the test wave device (and once on ALSA's "null" PCM): what the device
// plays against what the source gave, the buffers handed back, stopping, pausing, the paced
// reports, retries, injected faults and five players at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/audio/CHrdPlayer.h"
#include "lib/audio/CSConvert.h"
#include "lib/audio/CVolumeLevel.h"
#include "lib/audio/tests/AudioTestSupport.h"
#include "lib/audio/tests/CodecTestSupport.h"
#include "platform/audio/AlsaWaveBackend.h"
#include "platform/audio/TestWaveDevice.h"
#include "platform/audio/WaveBackend.h"
#include "platform/testing/TestSupport.h"

namespace {

using kelm::platform::TestClockMode;
using kelm::platform::TestWaveDevice;
using kelm::platform::WaveCall;
using Clock = std::chrono::steady_clock;

constexpr auto kWait = std::chrono::seconds(30);  // a wait that runs out means a lost event

KELMSOUNDINFO Format(DWORD rate, DWORD channels, DWORD bytesPerSample, DWORD blockLength)
{
    // The block length is set separately from the rate and sample layout, so a test can choose how
    // long one buffer plays: 4410 bytes at 44100 Hz, 16-bit mono, last 50 ms.
    KELMSOUNDINFO format = kelm::codectest::SoundInfo(rate, channels, bytesPerSample);
    format.dwBlockLength = blockLength;
    return format;
}

// Interleaved test tones as bytes of the format (8-bit: unsigned, centred on 128).
std::vector<BYTE> Signal(const KELMSOUNDINFO& format, size_t bytes)
{
    // The division drops a partial frame, so the result can be shorter than asked: 101 bytes of
    // 16-bit mono give 50 frames, 100 bytes. Callers pass whole frames, which keeps their own byte
    // counts exact.
    const size_t frames = bytes / (format.dwChannels * format.dwBytesPerSample);
    const std::vector<short> samples = kelm::codectest::TestSignal(format.dwSamplesPerSec, format.dwChannels, DWORD(frames));
    std::vector<BYTE> data(frames * format.dwChannels * format.dwBytesPerSample);
    if (format.dwBytesPerSample == 1) CSConvert::Quantum16to8(data.data(), samples.data(), int(samples.size()));
    else if (!data.empty()) std::memcpy(data.data(), samples.data(), data.size());
    return data;
}

// Unsigned 8-bit samples rest at the midpoint 128; for 16-bit samples a zero in both bytes is the
// resting level, so one byte value can fill a block in either format.
BYTE Silence(const KELMSOUNDINFO& format) { return format.dwBytesPerSample == 1 ? 128 : 0; }

// What the device must play: the data with its first 256 bytes faded in, then the silence
// block that ends the data.
std::vector<BYTE> Heard(const KELMSOUNDINFO& format, std::vector<BYTE> data)
{
    // The fade is made with the library's own level routine, so the comparison can be byte for
    // byte. It works in place and is cut to the data when there are fewer than 256 bytes.
    CVolumeLevel::MultiplyLevel(data.data(), data.data(), int(std::min<size_t>(256, data.size())), 0.0f, 1.0f,
                                int(format.dwBytesPerSample));
    // The closing silence is one block but at most 4096 bytes: a 2048-byte block length gives
    // 2048, one of 8192 gives 4096.
    data.insert(data.end(), std::min<DWORD>(4096, format.dwBlockLength), Silence(format));
    return data;
}

// A source serving `data` in blocks of the format's block length (or `blockBytes`); block k
// carries the value k (from 1), the end the value 1000. Records every call; can hold the
// data thread at a request and stall a report.
class TestSource : public IHrdAudioDispatcher, kelm::audiotest::WaitableState {
public:
    // What the player passed in with a request: the length and value of the buffer it is handing
    // back. A buffer on its first fill has no earlier value and shows 0, which PlayedValues
    // filters out.
    struct Request {
        ULONG playedLength;
        ULONG playedValue;
        bool final;  // the end notice (null, null, null)
    };
    struct Notice {
        Clock::time_point at;
        size_t offset;  // in the data; SIZE_MAX for (null, 0)
        ULONG length;
        bool intact;    // its bytes are the data's, and its buffer was not being refilled
    };

    TestSource(std::vector<BYTE> data, size_t blockBytes) : m_data(std::move(data)), m_blockBytes(blockBytes) {}

    // Length and value work both ways. On entry they describe what the buffer last played and are
    // recorded first; on return they describe the new contents. The result is 1 while there is
    // data and 0 once it has run out.
    int OnRequestData(UCHAR* buffer, ULONG* length, ULONG* value) override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // The end notice passes null for all three pointers, so this branch must come before
        // length and value are read.
        if (!buffer) {
            m_requests.push_back({0, 0, true});
            m_changed.notify_all();
            return 0;
        }
        m_requests.push_back({*length, *value, false});
        // The request is already in the list, so its size is the 1-based number of this call. A
        // hold of 0 therefore matches no request.
        if (m_holdAt == m_requests.size()) {
            m_held = true;
            m_changed.notify_all();
            // Waiting gives up the lock, so reports, the test's queries and Release can still get
            // in while the data thread stands here.
            m_changed.wait(lock, [this] { return !m_held; });
        }
        // A std::map reference stays valid when other entries are added, so this one can be used
        // again after the lock has been dropped for the copy.
        Fill& fill = m_fills[buffer];
        // Set before the lock is dropped: a report that arrives during the copy then finds the
        // mark and is recorded as not intact.
        fill.refilling = true;
        const size_t bytes = std::min(m_blockBytes, m_data.size() - m_served);
        lock.unlock();
        if (bytes > 0) std::memcpy(buffer, m_data.data() + m_served, bytes);
        lock.lock();
        // Replaces the whole record, which also clears the refilling mark. With 50152 bytes in
        // blocks of 4096, the 13th request stores 1000 bytes and the 14th stores none, and returns
        // length 0 with the value 1000.
        fill = {m_served, bytes, false};
        m_served += bytes;
        *length = ULONG(bytes);
        *value = bytes > 0 ? ULONG(++m_blocks) : 1000;
        m_changed.notify_all();
        return bytes > 0 ? 1 : 0;
    }
    // Traces the reported pointer back to a place in the source data through m_fills, so the test
    // can tell which part of the stream was reported and whether its bytes were right at that
    // moment.
    void OnNoticeData(UCHAR* data, ULONG length) override
    {
        // The delay comes before the lock is taken, so only the reporting thread is slowed and
        // requests carry on. It is used up by the first report that carries data.
        if (m_slowFirstNotice > std::chrono::milliseconds(0) && data) {
            std::this_thread::sleep_for(m_slowFirstNotice);
            m_slowFirstNotice = std::chrono::milliseconds(0);
        }
        const std::lock_guard<std::mutex> lock(m_lock);
        Notice notice{Clock::now(), SIZE_MAX, length, true};
        if (data) {
            // upper_bound finds the first buffer that starts after the pointer, so the one before
            // it is the only candidate to contain it. If there is none before it, the pointer
            // belongs to no known buffer and the report is not intact.
            auto fill = m_fills.upper_bound(data);
            notice.intact = fill != m_fills.begin();
            if (notice.intact) {
                --fill;
                const size_t within = size_t(data - fill->first);
                // With 17640-byte blocks, a pointer 8820 bytes into the third block gives 35280 +
                // 8820 = 44100 as its place in the stream.
                notice.offset = fill->second.offset + within;
                // A short block is played as 256 bytes, so a piece may run to that length even
                // when fewer were served. Bytes are not compared where the player changes or adds
                // them: in the first 256 bytes of the data, which are faded in, and in pieces
                // reaching past its end.
                notice.intact = !fill->second.refilling && within + length <= std::max<size_t>(fill->second.bytes, 256) &&
                                (notice.offset < 256 || notice.offset + length > m_data.size() ||
                                 std::equal(data, data + length, m_data.begin() + std::ptrdiff_t(notice.offset)));
            }
        }
        m_notices.push_back(notice);
        m_changed.notify_all();
    }
    int OnRecordedData(UCHAR*, ULONG) override { return 0; }
    void OnDevicePlayStart() override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        // Keeps how many requests had been made when the device started, which shows how many
        // buffers were filled beforehand. The size of this list also tells how often the start was
        // announced.
        m_requestsAtStart.push_back(m_requests.size());
        m_changed.notify_all();
    }
    void OnAudioError(int code) override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        // No waiter is woken, since no wait here depends on errors; the tests read them after the
        // end notice.
        m_errors.push_back(code);
    }

    // Holds the data thread in the n-th request (1-based) until Release.
    void HoldAt(size_t n)
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_holdAt = n;
    }
    // Answers at once, for a test that has to keep moving a stepped clock while it waits.
    // WaitUntilHeld blocks and suits a test whose clock has already been moved far enough.
    bool IsHeld() const
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_held;
    }
    bool WaitUntilHeld()
    {
        return WaitUntil([this] { return m_held; });
    }
    void Release()
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_held = false;
        // Clearing the number as well cancels a hold that has not been reached yet.
        m_holdAt = 0;
        m_changed.notify_all();
    }
    // The delay is kept outside m_lock, so it has to be set before the play request that leads to
    // the reports.
    void SlowFirstNotice(std::chrono::milliseconds delay) { m_slowFirstNotice = delay; }

    bool WaitForEnd(size_t ends = 1)
    {
        // End notices are counted over the source's whole life. A test that plays the same source
        // twice waits for 2 the second time, as 1 is already met.
        return WaitUntil([&] { return FinalsLocked() >= ends; });
    }
    // The report (null, 0) that follows the end notice.
    bool WaitForNoticeEnd()
    {
        return WaitUntil([this] { return !m_notices.empty() && m_notices.back().offset == SIZE_MAX; });
    }
    bool WaitForNotices(size_t count)
    {
        return WaitUntil([&] { return m_notices.size() >= count; });
    }
    bool WaitForDeviceStart()
    {
        return WaitUntil([this] { return !m_requestsAtStart.empty(); });
    }
    bool WaitForRequests(size_t count)
    {
        return WaitUntil([&] { return m_requests.size() >= count; });
    }
    // These return copies, so a test can go through a list while the player's threads are still
    // adding to the original.
    std::vector<Request> Requests() const { return Locked(m_requests); }
    std::vector<Notice> Notices() const { return Locked(m_notices); }
    std::vector<int> Errors() const { return Locked(m_errors); }
    std::vector<size_t> RequestsAtStart() const { return Locked(m_requestsAtStart); }
    size_t Finals() const
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return FinalsLocked();
    }
    // Starts the data again from its beginning (a second request).
    void Rewind()
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        // Only the position goes back. Block values go on counting from the last one, and the
        // recorded requests, reports and errors are kept.
        m_served = 0;
    }

private:
    // What was last copied into one player buffer, stored under the buffer's address: where it
    // starts in the data and how many bytes the source supplied, without any padding the player
    // adds.
    struct Fill {
        size_t offset = 0;
        size_t bytes = 0;
        bool refilling = false;
    };
    // The caller must hold m_lock; Finals takes it before coming here.
    size_t FinalsLocked() const
    {
        return size_t(std::count_if(m_requests.begin(), m_requests.end(), [](const Request& r) { return r.final; }));
    }

    std::vector<BYTE> m_data;
    size_t m_blockBytes;
    size_t m_served = 0;
    size_t m_blocks = 0;
    std::map<const UCHAR*, Fill> m_fills;
    std::vector<Request> m_requests;
    std::vector<Notice> m_notices;
    std::vector<int> m_errors;
    std::vector<size_t> m_requestsAtStart;
    size_t m_holdAt = 0;
    bool m_held = false;
    std::chrono::milliseconds m_slowFirstNotice{0};
};

// The played values handed back, in order (every OnRequestData that carried one).
std::vector<ULONG> PlayedValues(const std::vector<TestSource::Request>& requests)
{
    // The first fills carry the value 0 and the end notice has no buffer, so both are left out.
    // What remains is the order in which played buffers came back.
    std::vector<ULONG> values;
    for (const auto& r : requests)
        if (!r.final && r.playedValue != 0) values.push_back(r.playedValue);
    return values;
}

class CHrdPlayerTest : public ::testing::Test {
protected:
    void SetUp() override { Install(TestClockMode::Accelerated); }
    void TearDown() override { kelm::platform::SetWaveBackend(nullptr); }
    // Puts in a new device, so output numbers, the call log and injected faults start afresh.
    // Tests that call this again can go back to reading output 0.
    void Install(TestClockMode clock, double factor = 50.0)
    {
        m_device = std::make_shared<TestWaveDevice>();
        m_device->SetClock(clock, factor);
        kelm::platform::SetWaveBackend(m_device);
    }
    size_t CountInLog(const std::string& entry) const
    {
        const auto log = m_device->CallLog();
        // Entries are compared whole, as the call's name and its result code: "waveOutOpen 4"
        // counts only opens that failed with MMSYSERR_ALLOCATED.
        return size_t(std::count(log.begin(), log.end(), entry));
    }

    std::shared_ptr<TestWaveDevice> m_device;
};

// ---------------------------------------------------------------------------------------------
// What is heard

TEST_F(CHrdPlayerTest, PlaysTheDataFadedInThenOneSilenceBlock)
{
    struct Case {
        const char* name;
        KELMSOUNDINFO format;
        size_t bytes;
    };
    // None of the sizes is a whole number of blocks, so each case ends on a short block: 1000,
    // 2048 and 300 bytes.
    const Case cases[] = {
        {"16-bit mono", Format(44100, 1, 2, 4096), 4096 * 12 + 1000},
        {"16-bit stereo", Format(22050, 2, 2, 4096), 4096 * 9 + 2048},
        {"8-bit mono", Format(11025, 1, 1, 2048), 2048 * 7 + 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<BYTE> data = Signal(c.format, c.bytes);
        TestSource source(data, c.format.dwBlockLength);
        // The cases share one device, so the number of outputs before playing is the index the
        // next one will get.
        const size_t output = m_device->OutputCount();
        {
            // The scope destroys the player before the checks below, so they also show that
            // destruction adds no sound and no second end notice.
            CHrdPlayer player(nullptr, 0);
            ASSERT_EQ(player.PlayRequest(&c.format, &source, 1, 0), 1);
            ASSERT_TRUE(source.WaitForEnd());
            // Playing is already over when the end notice is seen, so whoever waits for it may
            // start the player again.
            EXPECT_EQ(player.IsMidstPlay(), 0);
        }
        EXPECT_TRUE(m_device->OutputBytes(output) == Heard(c.format, data)) << "what the device played";
        EXPECT_EQ(source.Finals(), 1u);
        EXPECT_EQ(source.RequestsAtStart().size(), 1u) << "OnDevicePlayStart once";
        // Every buffer played came back once, in order: each block, then the silence.
        std::vector<ULONG> expected;
        // The block count is rounded up to take in the short last one: (50152 + 4095) / 4096 is
        // 13, so the values 1 to 13 are expected and then 1000 for the silence.
        for (size_t k = 1; k <= (c.bytes + c.format.dwBlockLength - 1) / c.format.dwBlockLength; ++k)
            expected.push_back(ULONG(k));
        expected.push_back(1000);
        EXPECT_EQ(PlayedValues(source.Requests()), expected);
    }
}

TEST_F(CHrdPlayerTest, EdgeCasesOfShortData)
{
    struct Case {
        const char* name;
        KELMSOUNDINFO format;
        size_t dataBytes;
        // A plain function pointer, so the lambdas given here must not capture anything.
        std::vector<BYTE> (*expected)(const KELMSOUNDINFO&, const std::vector<BYTE>&);
    };
    // A block under 256 bytes is padded with the format's silence to 256.
    const auto padded = [](const KELMSOUNDINFO& format, const std::vector<BYTE>& data) {
        std::vector<BYTE> heard;
        // Meant for block lengths up to 256 only, as the resize below would cut a longer block.
        // Ten blocks of 64 bytes become 2560 bytes, and the closing silence of one block length
        // adds 64.
        for (size_t at = 0; at < data.size(); at += format.dwBlockLength) {
            std::vector<BYTE> block(data.begin() + std::ptrdiff_t(at),
                                    data.begin() + std::ptrdiff_t(std::min(data.size(), at + format.dwBlockLength)));
            // Only the first block is faded, and before it is padded, so the fade spans the
            // block's own bytes: 100 of them rise to full level and 156 bytes of silence follow.
            if (at == 0)
                CVolumeLevel::MultiplyLevel(block.data(), block.data(), int(block.size()), 0.0f, 1.0f,
                                            int(format.dwBytesPerSample));
            block.resize(256, Silence(format));
            heard.insert(heard.end(), block.begin(), block.end());
        }
        heard.insert(heard.end(), std::min<DWORD>(4096, format.dwBlockLength), Silence(format));
        return heard;
    };
    const Case cases[] = {
        {"no data at the first request: one silence block", Format(44100, 1, 2, 8192), 0,
         [](const KELMSOUNDINFO& f, const std::vector<BYTE>&) { return std::vector<BYTE>(4096, Silence(f)); }},
        {"a 100-byte block is played as 256 bytes, 16-bit", Format(44100, 1, 2, 4096), 100, padded},
        {"a 100-byte block is played as 256 bytes, 8-bit", Format(22050, 1, 1, 4096), 100, padded},
        {"a format of 64-byte blocks plays each as 256 bytes", Format(16000, 2, 2, 64), 640, padded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<BYTE> data = Signal(c.format, c.dataBytes);
        TestSource source(data, c.format.dwBlockLength);
        const size_t output = m_device->OutputCount();
        CHrdPlayer player(nullptr, 0);
        ASSERT_EQ(player.PlayRequest(&c.format, &source, 0, 0), 1);
        ASSERT_TRUE(source.WaitForEnd());
        EXPECT_TRUE(m_device->OutputBytes(output) == c.expected(c.format, data));
        EXPECT_EQ(source.Finals(), 1u);
    }
}

// The device buffers are filled before the device starts, the extra ones right after.
TEST_F(CHrdPlayerTest, BufferCountsAreHeldToOneHundred)
{
    struct Case {
        int device, extra;
        size_t beforeStart;
    };
    // Device buffers come first in the limit of 100, and the extra ones get what is left: 60 + 60
    // starts after 60 and stops at 100, while 150 is cut to 100 before the start.
    const Case cases[] = {{150, 0, 100}, {60, 60, 60}, {6, 0, 6}};
    // With no buffer coming back there are no refills, so the number at the device climbs to its
    // limit and stays there to be counted.
    m_device->StallCompletions(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.device) + " + " + std::to_string(c.extra));
        const KELMSOUNDINFO format = Format(44100, 1, 2, 1024);
        // 300 blocks are far more than the 100 buffers allowed, so the data cannot run out and
        // hide the limit.
        TestSource source(Signal(format, 1024 * 300), 1024);
        CHrdPlayer player(nullptr, 0);
        player.SetBufferSize(c.device, c.extra);
        ASSERT_EQ(player.PlayRequest(&format, &source, 0, 0), 1);
        ASSERT_TRUE(source.WaitForDeviceStart());
        ASSERT_TRUE(source.WaitForRequests(c.device + c.extra > 100 ? 100 : size_t(c.device + c.extra)));
        EXPECT_EQ(source.RequestsAtStart(), std::vector<size_t>{c.beforeStart});
        const auto deadline = Clock::now() + kWait;
        // A request is recorded before its buffer is handed to the device, so reaching the request
        // count is not enough and the device count has to be polled.
        while (player.GetBufferNumInDevice() < std::min(100, c.device + c.extra) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(player.GetBufferNumInDevice(), std::min(100, c.device + c.extra));
        // A stalled device would not play through to the end by itself; stopping is what brings
        // the end notice here.
        EXPECT_EQ(player.PlayStop(), 1);
        ASSERT_TRUE(source.WaitForEnd());
    }
}

// ---------------------------------------------------------------------------------------------
// Stopping

// Buffers that came back while the source was busy reach it once more at the stop, then the
// end notices come once, and the player plays again.
TEST_F(CHrdPlayerTest, StopHandsBackThePlayedBuffersThenEndsOnce)
{
    // Time moves only when the test advances it, so exactly which buffers have been heard is known
    // at the stop.
    Install(TestClockMode::Stepped);
    const KELMSOUNDINFO format = Format(44100, 1, 2, 4410);  // 50 ms a buffer
    const std::vector<BYTE> data = Signal(format, 4410 * 40);
    TestSource source(data, 4410);
    CHrdPlayer player(nullptr, 0);
    source.HoldAt(7);  // the first refill, after the six device buffers
    ASSERT_EQ(player.PlayRequestEx(&format, &source, 0, 4410), 1);
    ASSERT_TRUE(source.WaitForRequests(6));
    const auto deadline = Clock::now() + kWait;
    // The clock must not be moved before the device has been started, or the 150 ms would not all
    // count as play time.
    while (CountInLog("waveOutRestart 0") == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    m_device->AdvanceClock(150);  // three buffers are heard
    ASSERT_TRUE(source.WaitUntilHeld());
    while (player.GetBufferNumInDevice() > 3 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Three of six buffers were heard. The first is in the held refill and the next two have come
    // back behind it, so the stop finds all three kinds: being refilled, waiting and still at the
    // device.
    ASSERT_EQ(player.GetBufferNumInDevice(), 3);

    // Stopping is asked for while the data thread is still held in the source, so this call must
    // return without waiting for that thread.
    EXPECT_EQ(player.PlayStop(), 1);
    EXPECT_EQ(player.PlayStop(), 1) << "a second stop changes nothing";
    source.Release();
    ASSERT_TRUE(source.WaitForEnd());
    ASSERT_TRUE(source.WaitForNoticeEnd());
    const std::vector<TestSource::Request> requests = source.Requests();
    // Six first fills, the held refill, two buffers handed back and the end notice make ten.
    // Blocks 4 to 6 were not heard to the end, so their values do not appear.
    ASSERT_EQ(requests.size(), 10u);
    EXPECT_EQ(requests[6].playedValue, 1u) << "the refill in progress";
    EXPECT_EQ(requests[7].playedValue, 2u) << "handed back at the stop";
    EXPECT_EQ(requests[8].playedValue, 3u) << "handed back at the stop";
    EXPECT_TRUE(requests[9].final);
    const std::vector<TestSource::Notice> notices = source.Notices();
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back().offset, SIZE_MAX) << "(null, 0) ends the reports";
    EXPECT_EQ(std::count_if(notices.begin(), notices.end(), [](const auto& n) { return n.offset == SIZE_MAX; }), 1);
    EXPECT_EQ(player.IsMidstPlay(), 0);
    EXPECT_EQ(CountInLog("waveOutClose 0"), 1u);

    // The stepped device would need its clock moved by hand; an accelerated one lets the second
    // run finish by itself.
    Install(TestClockMode::Accelerated);
    source.Rewind();
    ASSERT_EQ(player.PlayRequest(&format, &source, 0, 0), 1);
    ASSERT_TRUE(source.WaitForEnd(2));
    EXPECT_TRUE(m_device->OutputBytes(0) == Heard(format, data)) << "a new request plays again";
}

// Destroying a playing player stops the device before the buffers go, and calls no source.
TEST_F(CHrdPlayerTest, DestroyingAPlayingPlayerStopsTheDeviceFirst)
{
    // The buffers stay at the device, so the player is destroyed while all six are still in use
    // there.
    m_device->StallCompletions(true);
    const KELMSOUNDINFO format = Format(44100, 2, 2, 4096);
    TestSource source(Signal(format, 4096 * 50), 4096);
    {
        CHrdPlayer player(nullptr, 0);
        ASSERT_EQ(player.PlayRequestEx(&format, &source, 1, 1024), 1);
        ASSERT_TRUE(source.WaitForRequests(6));
        const auto deadline = Clock::now() + kWait;
        while (player.GetBufferNumInDevice() < 6 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(player.GetBufferNumInDevice(), 6);
    }
    // One reset and one close show that destruction took the buffers back and shut the device. The
    // end notice count of 0 shows that the source was left alone, which may itself be going away
    // by then.
    EXPECT_EQ(CountInLog("waveOutReset 0"), 1u);
    EXPECT_EQ(CountInLog("waveOutClose 0"), 1u);
    EXPECT_EQ(source.Finals(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Reports

// On the real clock: pieces one interval apart, each within one interval of when its bytes
// are due, never of a buffer being refilled; a pause stops them, a restart resumes them.
TEST_F(CHrdPlayerTest, ReportsFollowThePlaybackClockAndPauses)
{
    Install(TestClockMode::RealTime);
    const KELMSOUNDINFO format = Format(44100, 1, 2, 17640);  // 200 ms a buffer
    constexpr ULONG kPiece = 8820;                             // 100 ms
    // Twelve buffers of 200 ms make 2.4 seconds, or 24 pieces of 100 ms.
    const std::vector<BYTE> data = Signal(format, 17640 * 12);
    TestSource source(data, 17640);
    CHrdPlayer player(nullptr, 0);
    EXPECT_EQ(player.PlayPause(), 0) << "not playing";
    EXPECT_EQ(player.PlayRestart(), 0) << "not playing";
    ASSERT_EQ(player.PlayRequestEx(&format, &source, 0, kPiece), 1);
    ASSERT_TRUE(source.WaitForNotices(7));
    EXPECT_EQ(player.PlayRestart(), 1) << "not paused";
    ASSERT_EQ(player.PlayPause(), 1);
    EXPECT_EQ(player.PlayPause(), 0) << "already paused";
    // Counted after PlayPause has returned, so a report still on its way at the call is not taken
    // for one sent during the pause. The 300 ms that follow would hold three more.
    const size_t beforePause = source.Notices().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(source.Notices().size(), beforePause) << "no report while paused";
    ASSERT_EQ(player.PlayRestart(), 1);
    ASSERT_TRUE(source.WaitForNoticeEnd());

    const std::vector<TestSource::Notice> notices = source.Notices();
    // At least one piece and the closing (null, 0) must come after the pause; the index
    // beforePause below depends on it.
    ASSERT_GT(notices.size(), beforePause + 1);
    EXPECT_EQ(notices.back().offset, SIZE_MAX);
    // Equal offsets are allowed because the buffer that was playing at the pause may be reported
    // again from the same piece.
    EXPECT_GE(notices[beforePause].offset, notices[beforePause - 1].offset) << "resumed with the buffer now playing";
    // Reports are paced by the stream, not sent as fast as buffers return. How late each one
    // comes is the scheduler's business on a loaded machine (the device thread itself may fall
    // behind), so the test asks only for order and for a spread of at least half the play
    // time: reports that were not paced would all come within the first buffers.
    const double msPerByte = 1000.0 / format.dwAvgBytesPerSec;
    size_t reported = 0;
    // The last entry is the closing (null, 0), which has no place in the data, so the loop stops
    // before it.
    for (size_t n = 0; n + 1 < notices.size(); ++n) {
        const TestSource::Notice& notice = notices[n];
        SCOPED_TRACE("notice " + std::to_string(n) + " at byte " + std::to_string(notice.offset));
        EXPECT_EQ(notice.length, kPiece);
        EXPECT_TRUE(notice.intact) << "a piece of the buffer being heard";
        if (n > 0 && n != beforePause) {  // the resumed buffer may be reported again
            EXPECT_GT(notice.offset, notices[n - 1].offset) << "in stream order";
            EXPECT_GE(notice.at, notices[n - 1].at);
        }
        ++reported;
    }
    const TestSource::Notice& lastPiece = notices[notices.size() - 2];
    // From the first piece to the 24th there are 23 intervals, about 2300 ms, so the reports must
    // be spread over at least 1150 ms. The pause adds to the measured time.
    const double playMs = double(lastPiece.offset - notices[0].offset) * msPerByte;
    const double spreadMs = std::chrono::duration<double, std::milli>(lastPiece.at - notices[0].at).count();
    EXPECT_GE(spreadMs, playMs / 2) << "paced by the stream";
    // 24 pieces less 6 leaves 18 as the least accepted, which allows for some being passed over
    // when the machine is busy.
    EXPECT_GE(reported, data.size() / kPiece - 6) << "nearly every piece";
}

// A report that takes longer than its interval is followed at once, never after a wait of
// a negative time wrapped around.
TEST_F(CHrdPlayerTest, ASlowReportDoesNotHoldTheNextOnes)
{
    Install(TestClockMode::RealTime);
    // A buffer of a second leaves a loaded machine time to report its pieces; a wrapped wait
    // would still hold them past its end.
    constexpr DWORD kBuffer = 88200;
    const KELMSOUNDINFO format = Format(44100, 1, 2, kBuffer);
    TestSource source(Signal(format, kBuffer * 3), kBuffer);
    // The delay outlasts two intervals, so the next piece is already overdue when the slow report
    // returns and the time left to wait for it is below zero.
    source.SlowFirstNotice(std::chrono::milliseconds(120));  // pieces of 50 ms
    CHrdPlayer player(nullptr, 0);
    ASSERT_EQ(player.PlayRequestEx(&format, &source, 0, 4410), 1);
    ASSERT_TRUE(source.WaitForEnd());
    const std::vector<TestSource::Notice> notices = source.Notices();
    // The closing report has the offset SIZE_MAX and so drops out of the count by itself. A buffer
    // holds 20 pieces; three are enough to show that two more followed the slow one.
    const auto firstBuffer = std::count_if(notices.begin(), notices.end(), [](const auto& n) { return n.offset < kBuffer; });
    EXPECT_GE(firstBuffer, 3) << "the pieces after the slow one follow in the same buffer";
}

// ---------------------------------------------------------------------------------------------
// Opening, faults and bad requests

TEST_F(CHrdPlayerTest, OpeningRetriesOnABusyDeviceButNotWithoutADriver)
{
    const KELMSOUNDINFO format = Format(44100, 1, 2, 4096);
    TestSource source(Signal(format, 4096 * 3), 4096);
    CHrdPlayer player(nullptr, 0);
    // The first three opens fail as busy and the fourth goes through. The last argument of
    // PlayRequest is what allows the retries; the final request below passes 0 and gets one
    // attempt.
    m_device->FailCall(WaveCall::OutOpen, 1, MMSYSERR_ALLOCATED, 3);
    const Clock::time_point started = Clock::now();
    ASSERT_EQ(player.PlayRequest(&format, &source, 0, 1), 1) << "opened on the fourth attempt";
    // Three waits come to 1500 ms; the limit is 100 ms lower to leave room for timer rounding.
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(1400)) << "three waits of 500 ms";
    EXPECT_EQ(CountInLog("waveOutOpen 4"), 3u);
    EXPECT_EQ(CountInLog("waveOutOpen 0"), 1u);
    ASSERT_TRUE(source.WaitForEnd());

    m_device->FailCall(WaveCall::OutOpen, 1, MMSYSERR_NODRIVER, 0);
    source.Rewind();
    EXPECT_EQ(player.PlayRequest(&format, &source, 0, 1), 0);
    EXPECT_EQ(CountInLog("waveOutOpen 6"), 1u) << "no driver: one attempt";
    m_device->FailCall(WaveCall::OutOpen, 1, MMSYSERR_ALLOCATED, 0);
    EXPECT_EQ(player.PlayRequest(&format, &source, 0, 0), 0);
    // The log runs on through the test: three busy opens from the first request and one from this.
    EXPECT_EQ(CountInLog("waveOutOpen 4"), 4u) << "without retries: one attempt";
    // Still the one from the first request: a request that could not open the device sends no end
    // notice.
    EXPECT_EQ(source.Finals(), 1u);
}

TEST_F(CHrdPlayerTest, PrepareFailureIsReportedAndWriteFailureEndsPlaying)
{
    struct Case {
        WaveCall call;
        int error;
        bool playsToTheEnd;
    };
    // A buffer that cannot be prepared is reported as -1 and costs only its own block; a failed
    // write is reported as -2 and ends the playing.
    const Case cases[] = {{WaveCall::OutPrepare, -1, true}, {WaveCall::OutWrite, -2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        Install(TestClockMode::Accelerated);
        const KELMSOUNDINFO format = Format(44100, 1, 2, 4096);
        const std::vector<BYTE> data = Signal(format, 4096 * 20);
        TestSource source(data, 4096);
        CHrdPlayer player(nullptr, 0);
        // The first six calls belong to the buffers filled before the start, so the ninth falls on
        // the third refill, with playing well under way.
        m_device->FailCall(c.call, 9, MMSYSERR_ERROR);  // a refill
        ASSERT_EQ(player.PlayRequest(&format, &source, 0, 0), 1);
        ASSERT_TRUE(source.WaitForEnd());
        EXPECT_EQ(source.Errors(), std::vector<int>{c.error});
        EXPECT_EQ(source.Finals(), 1u);
        const size_t played = m_device->OutputBytes(0).size();
        // One block of 4096 bytes is lost and a silence block of the same size is added, so the
        // total equals the data size again.
        if (c.playsToTheEnd) EXPECT_EQ(played, data.size() - 4096 + 4096) << "all but the failed block, and the end";
        else EXPECT_LT(played, data.size() - 4096);
    }
}

// A refused block is skipped even when the device has handed back every buffer before the
// refill (nothing at the device would come back to carry playing on); a device that refuses
// block after block ends playing instead of hanging.
TEST_F(CHrdPlayerTest, PrepareFailuresSkipTheBlockWhateverTheDeviceHolds)
{
    const KELMSOUNDINFO format = Format(44100, 1, 2, 4096);
    const std::vector<BYTE> data = Signal(format, 4096 * 20);
    {
        SCOPED_TRACE("device drained before the failed refill");
        Install(TestClockMode::Stepped);
        TestSource source(data, 4096);
        CHrdPlayer player(nullptr, 0);
        m_device->FailCall(WaveCall::OutPrepare, 9, MMSYSERR_ERROR);
        // The ninth request fills the buffer whose preparation fails, so holding it there lets the
        // device run empty just before the fault.
        source.HoldAt(9);
        ASSERT_EQ(player.PlayRequest(&format, &source, 0, 0), 1);
        const auto deadline = Clock::now() + kWait;
        // Moves the clock in steps of 100 ms, about two buffers of 46 ms, with a short sleep so
        // that the player's threads can respond. The condition is tested again at the end, so
        // running out of time gives false.
        const auto advanceUntil = [&](const auto& done) {
            while (!done() && Clock::now() < deadline) {
                m_device->AdvanceClock(100);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            return done();
        };
        // Held in the failing refill while the device plays out and hands back every buffer.
        ASSERT_TRUE(advanceUntil([&] { return source.IsHeld(); }));
        // The held data thread cannot refill anything, so each step only takes buffers away until
        // none is left at the device.
        ASSERT_TRUE(advanceUntil([&] { return player.GetBufferNumInDevice() == 0; }));
        source.Release();
        // WaitForEnd would block without moving the stepped clock, so the end is looked for while
        // the clock goes on.
        ASSERT_TRUE(advanceUntil([&] { return source.Finals() > 0; }));
        EXPECT_EQ(source.Finals(), 1u);
        EXPECT_EQ(source.Errors(), std::vector<int>{-1});
        EXPECT_EQ(m_device->OutputBytes(0).size(), data.size()) << "all but the failed block, and the end";
    }
    {
        SCOPED_TRACE("every refill refused");
        Install(TestClockMode::Accelerated);
        TestSource source(data, 4096);
        CHrdPlayer player(nullptr, 0);
        // 1000 failures from the ninth call on are more than the 20 blocks could use up, so no
        // later refill succeeds.
        m_device->FailCall(WaveCall::OutPrepare, 9, MMSYSERR_ERROR, 1000);
        ASSERT_EQ(player.PlayRequest(&format, &source, 0, 0), 1);
        ASSERT_TRUE(source.WaitForEnd());
        const std::vector<int> errors = source.Errors();
        EXPECT_FALSE(errors.empty());
        // How many refusals are tolerated is left open; the test asks only that there is at least
        // one and that each is a prepare error.
        EXPECT_EQ(std::count(errors.begin(), errors.end(), -1), std::ptrdiff_t(errors.size()));
        // Less than the data without one block shows that playing was given up early, not merely
        // carried on past a single loss.
        EXPECT_LT(m_device->OutputBytes(0).size(), data.size() - 4096);
    }
}

TEST_F(CHrdPlayerTest, RefusedRequestsLeaveNothingOpen)
{
    const KELMSOUNDINFO good = Format(44100, 1, 2, 4096);
    TestSource source(Signal(good, 4096 * 4), 4096);
    CHrdPlayer player(nullptr, 0);
    struct Case {
        const char* name;
        KELMSOUNDINFO format;
        IHrdAudioDispatcher* dispatcher;
    };
    const Case cases[] = {
        {"no dispatcher", good, nullptr},
        {"3-byte samples", Format(44100, 1, 3, 4096), &source},
        {"a block of 0 bytes", Format(44100, 1, 2, 0), &source},
        {"a rate the device refuses", Format(500, 1, 2, 4096), &source},
    };
    // One player takes all the refusals in turn and has to accept a good request further down, so
    // a refusal must not leave it marked as playing.
    for (const Case& c : cases) EXPECT_EQ(player.PlayRequest(&c.format, c.dispatcher, 0, 0), 0) << c.name;
    EXPECT_EQ(player.PlayRequest(nullptr, &source, 0, 0), 0) << "no format";
    EXPECT_EQ(m_device->OutputCount(), 0u);
    EXPECT_EQ(player.IsMidstPlay(), 0);

    kelm::platform::SetWaveBackend(kelm::platform::MakeNullWaveBackend());
    EXPECT_EQ(player.PlayRequest(&good, &source, 0, 1), 0) << "no device";
    // No refused request so far has asked the source for data, not even the one that found no
    // device.
    EXPECT_EQ(source.Requests().size(), 0u);

    // On a stepped clock the player cannot finish by itself, so it is certain to be still playing
    // when the next two calls are refused.
    Install(TestClockMode::Stepped);
    ASSERT_EQ(player.PlayRequest(&good, &source, 0, 0), 1);
    EXPECT_EQ(player.PlayRequest(&good, &source, 0, 0), 0) << "already playing";
    EXPECT_EQ(player.SetHPDiaptcher(&source), 0) << "while playing";
    player.PlayStop();
    ASSERT_TRUE(source.WaitForEnd());
    // Once the end notice has come, the dispatcher may be changed again.
    EXPECT_EQ(player.SetHPDiaptcher(&source), 1);
}

// ---------------------------------------------------------------------------------------------
// Several players

// Five players started on five threads at once each play their own data; a sixth is
// refused until one of them is gone.
TEST_F(CHrdPlayerTest, FivePlayersAtOnceAndNoSixth)
{
    const KELMSOUNDINFO format = Format(22050, 1, 2, 2048);
    std::vector<std::vector<BYTE>> data;
    std::vector<std::unique_ptr<TestSource>> sources;
    std::vector<std::unique_ptr<CHrdPlayer>> players;
    for (int i = 0; i < 6; ++i) {
        std::vector<BYTE> bytes = Signal(format, 2048 * size_t(8 + i));
        // The marks start at byte 300, beyond the 256 that are faded, so they reach the device
        // unchanged. Each player gets its own value (0, 40, 80 and so on), and its own length from
        // 8 blocks up.
        for (size_t b = 300; b < bytes.size(); b += 97) bytes[b] = BYTE(i * 40);  // each its own
        data.push_back(bytes);
        sources.push_back(std::make_unique<TestSource>(bytes, 2048));
        players.push_back(std::make_unique<CHrdPlayer>(nullptr, 0));
    }
    std::vector<std::thread> starters;
    // Starting at -1 tells a call that did not run from one that was refused with 0. Each thread
    // writes only its own element, and the results are read after the joins.
    std::vector<int> results(5, -1);
    for (int i = 0; i < 5; ++i)
        starters.emplace_back([&, i] { results[size_t(i)] = players[size_t(i)]->PlayRequest(&format, sources[size_t(i)].get(), 0, 0); });
    for (std::thread& starter : starters) starter.join();
    EXPECT_EQ(results, std::vector<int>(5, 1));
    // A player keeps its entry until it is destroyed, so this is refused even if some of the five
    // have already finished.
    EXPECT_EQ(players[5]->PlayRequest(&format, sources[5].get(), 0, 0), 0) << "a sixth player";
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(sources[size_t(i)]->WaitForEnd());

    ASSERT_EQ(m_device->OutputCount(), 5u);
    // The threads race to open the device, so an output's number does not say whose it is. Each
    // output is compared with every player's expected bytes; as these all differ, five matches for
    // five outputs leave no sound mixed or missing.
    std::vector<bool> matched(5, false);
    for (size_t output = 0; output < 5; ++output) {
        const std::vector<BYTE> played = m_device->OutputBytes(output);
        for (size_t i = 0; i < 5; ++i)
            if (!matched[i] && played == Heard(format, data[i])) matched[i] = true;
    }
    EXPECT_EQ(matched, std::vector<bool>(5, true)) << "every output is one player's own";

    // Its playing ended above, so it is the destruction that frees the entry.
    players[2].reset();
    EXPECT_EQ(players[5]->PlayRequest(&format, sources[5].get(), 0, 0), 1) << "the entry came free";
    ASSERT_TRUE(sources[5]->WaitForEnd());
    // Index 5 is the sixth output opened, which also shows that the refused request had opened
    // none.
    EXPECT_TRUE(m_device->OutputBytes(5) == Heard(format, data[5]));
}

// The same player on ALSA's own "null" PCM through a "file" PCM, as a real backend plays it.
TEST(CHrdPlayerAlsaTest, PlaysThroughAlsaNullPcm)
{
    kelm::testing::TempDir dir;
    kelm::platform::AlsaWaveConfig config;
    config.outputPcm = "kelm_out";
    // The "file" PCM writes what it receives to played.raw and passes it on to "null", so the test
    // needs no sound hardware and can still read back what was played.
    config.configText = "pcm.kelm_out { type file slave.pcm { type null } file \"" + dir.File("played.raw") +
                        "\" format \"raw\" }\n";
    auto alsa = kelm::platform::MakeAlsaWaveBackend(config);
    ASSERT_TRUE(alsa);
    kelm::platform::SetWaveBackend(alsa);
    // Stereo 16-bit at 44100 Hz is 176400 bytes a second, so a block lasts 50 ms and the report
    // interval of 1764 bytes is 10 ms.
    const KELMSOUNDINFO format = Format(44100, 2, 2, 8820);
    const std::vector<BYTE> data = Signal(format, 8820 * 10);  // half a second
    TestSource source(data, 8820);
    {
        CHrdPlayer player(nullptr, 0);
        ASSERT_EQ(player.PlayRequestEx(&format, &source, 1, 1764), 1);
        ASSERT_TRUE(source.WaitForEnd());
    }
    // This test does not use the fixture, so it has to take its backend out itself. That comes
    // after the player is gone and before the file is read.
    kelm::platform::SetWaveBackend(nullptr);
    const std::string file = kelm::testing::ReadFileBytes(dir.File("played.raw"));
    const std::vector<BYTE> played(file.begin(), file.end());
    const std::vector<BYTE> heard = Heard(format, data);
    // The file may run on past the data with the closing silence, so only the data part, with its
    // fade, is compared.
    ASSERT_GE(played.size(), data.size());
    EXPECT_TRUE(std::equal(heard.begin(), heard.begin() + std::ptrdiff_t(data.size()), played.begin()));
    EXPECT_FALSE(source.Notices().empty());
}

}  // namespace
