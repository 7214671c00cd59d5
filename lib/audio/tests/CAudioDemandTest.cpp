// The recording consumer: its phrase cuts judged against pauses placed in espeak-ng speech,
// the files it writes judged by sox, soxi and mpg123, and its threads against stalled and
// failing encoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/audio/CAudioDemand.h"
#include "lib/audio/CKelmMp3UchEnc.h"
#include "lib/audio/CKelmWavEncoder.h"
#include "lib/audio/tests/AudioTestSupport.h"
#include "lib/audio/tests/CodecTestSupport.h"
#include "lib/audio/tests/PhraseTestSupport.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"

namespace {

using kelm::audiotest::HavePrograms;
using kelm::audiotest::kGapSeconds;
using kelm::audiotest::MakeUtterances;
using kelm::audiotest::Message;
using kelm::audiotest::MessageLog;
using kelm::audiotest::Utterances;
using kelm::audiotest::MakeSine;
using kelm::audiotest::PcmBytes;
using kelm::audiotest::PcmSamples;
using kelm::audiotest::RunSox;
using kelm::codectest::SoundInfo;
using kelm::testing::ReadFileBytes;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;

constexpr int kRate = 44100;
constexpr ULONG kBlockBytes = 4096;  // the consumer's block for 44.1 kHz mono PCM: 2,048 samples
constexpr double kBlockMs = 2048 * 1000.0 / kRate;

ULONG Ms(size_t samples, int channels = 1) { return ULONG(uint64_t(samples / channels) * 1000 / kRate); }

std::vector<short> Silence(double seconds, int channels = 1)
{
    return std::vector<short>(size_t(seconds * kRate) * channels, 0);
}

std::vector<short> Tone(double seconds) { return MakeSine(440.0, kRate, int(seconds * kRate), 8000.0); }

std::vector<short> Join(std::initializer_list<std::vector<short>> parts)
{
    std::vector<short> joined;
    for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

struct FeedResult {
    bool refused = false;       // some feed returned 0
    uint64_t encodedBytes = 0;  // the lengths handed back
};

// Feeds `pcm` in pieces of `pieceBytes`, each in a buffer of its own (so that a read past a
// piece shows under AddressSanitizer), then ends the stream and waits for the last message.
FeedResult FeedAndEnd(CAudioDemand& demand, const std::string& pcm, size_t pieceBytes,
                      const std::function<void(size_t piece)>& afterPiece = {})
{
    FeedResult result;
    size_t index = 0;
    for (size_t at = 0; at < pcm.size() && !result.refused; at += pieceBytes, ++index) {
        std::vector<UCHAR> piece(pcm.begin() + at, pcm.begin() + std::min(pcm.size(), at + pieceBytes));
        ULONG length = ULONG(piece.size());
        result.refused = demand.FeedRecordData(piece.data(), &length) == 0;
        result.encodedBytes += length;
        if (afterPiece) afterPiece(index);
    }
    ULONG none = 0;
    EXPECT_EQ(demand.FeedRecordData(nullptr, &none), 0);
    EXPECT_EQ(demand.WaitForProcessFinish(60000), 1);
    return result;
}

KELMSOUNDINFO Mono16() { return SoundInfo(kRate, 1, 2); }

// A WAV or MP3 file decoded by sox to interleaved 16-bit samples.
std::vector<short> DecodeWithSox(const TempDir& dir, const std::string& path)
{
    const std::string raw = dir.File("decoded.raw");
    EXPECT_TRUE(RunSox(ShellQuote(path) + " -t raw -e signed-integer -b 16 -L " + ShellQuote(raw)));
    return PcmSamples(ReadFileBytes(raw));
}

// Sample frames of a file as soxi counts them; -1 when soxi fails.
long SoxiSamples(const std::string& path)
{
    const kelm::testing::CommandResult result = RunCommand("soxi -s " + ShellQuote(path));
    return result.exitCode == 0 ? std::stol(result.output) : -1;
}

bool Exists(const std::string& path)
{
    return kelm::platform::GetPathKind(path.c_str()) == kelm::platform::PathKind::File;
}

// ---------------------------------------------------------------------------------------------
// Cutting speech at pauses

// Utterance 0 starts the stream, so file time is stream time. The pause of 0.3 s is too
// short to cut; each longer pause closes a phrase a tail margin (100 ms) before the next
// utterance, sends NOVOC inside it, and the 3.5 s pause NOVOC_MID about every second.
TEST(CAudioDemandTest, CutsSpeechAtItsPausesWithAndWithoutNoise)
{
    ASSERT_TRUE(HavePrograms({"sox", "soxi", "espeak-ng"}));
    TempDir dir;
    for (const bool noise : {false, true}) {
        SCOPED_TRACE(noise ? "white noise of -45 dBFS mixed in" : "digital silence");
        const Utterances speech = MakeUtterances(dir, noise);
        ASSERT_EQ(speech.starts.size(), 5u);
        MessageLog log;
        CKelmWavEncoder encoder;
        CAudioDemand demand(&log, 0, 0);
        const KELMSOUNDINFO format = Mono16();
        const std::string path = dir.File("cut.wav");
        ASSERT_EQ(demand.InitFeedData(path.c_str(), &format, &encoder, 9216, 1), 1);
        FeedAndEnd(demand, PcmBytes(speech.samples), 9216);
        EXPECT_EQ(SoxiSamples(path), long(speech.samples.size()));

        const ULONG totalMs = Ms(speech.samples.size());
        EXPECT_EQ(log.Kinds().substr(0, 2), "S ");
        const std::vector<Message> all = log.All();
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all.back().kind, PHRASE_STATE_END);
        EXPECT_EQ(all.back().end, totalMs);

        // Utterances 0 and 1 make one phrase; 2, 3 and 4 one each.
        const std::vector<Message> phrases = log.OfKind(PHRASE_STATE_DETECT);
        ASSERT_EQ(phrases.size(), 4u) << log.Kinds();
        for (size_t p = 0; p + 1 < phrases.size(); ++p) {
            const double expectedEnd = Ms(speech.starts[p + 2]) - 100.0;
            EXPECT_NEAR(double(phrases[p].end), expectedEnd, kBlockMs + 1) << "phrase " << p;
            EXPECT_EQ(phrases[p + 1].start, phrases[p].end) << "phrase " << p + 1;
        }
        EXPECT_EQ(phrases.front().start, 0u);
        EXPECT_EQ(phrases.back().end, totalMs);

        // One NOVOC inside each pause of 0.8 s or more, reported a pause length late.
        const std::vector<Message> pauses = log.OfKind(PHRASE_STATE_NOVOC);
        ASSERT_EQ(pauses.size(), 3u) << log.Kinds();
        for (size_t g = 1; g < std::size(kGapSeconds); ++g) {
            const Message& pause = pauses[g - 1];
            EXPECT_GE(double(pause.end), Ms(speech.ends[g]) - 500.0) << "pause " << g;
            EXPECT_LE(pause.end, Ms(speech.starts[g + 1])) << "pause " << g;
        }

        // NOVOC_MID: each one second (and at most a block) after the last notice, inside a pause.
        std::vector<Message> longPauseNotices;
        for (const Message& notice : log.OfKind(PHRASE_STATE_NOVOC_MID)) {
            EXPECT_GT(notice.end - notice.start, 1000u);
            EXPECT_LE(double(notice.end - notice.start), 1000 + kBlockMs + 1);
            if (notice.start >= pauses[2].end && notice.end <= Ms(speech.starts[4])) longPauseNotices.push_back(notice);
        }
        ASSERT_GE(longPauseNotices.size(), 3u) << log.Kinds();
        EXPECT_EQ(longPauseNotices.front().start, pauses[2].end);
        for (size_t n = 1; n < longPauseNotices.size(); ++n)
            EXPECT_EQ(longPauseNotices[n].start, longPauseNotices[n - 1].end);
    }
}

// ---------------------------------------------------------------------------------------------
// The files written

// With start-immediately and no filter the file holds exactly what was fed, whatever the
// piece sizes (larger than the maximum feed, smaller than a block, larger than a block with
// phrase cutting off), and the ending message carries its duration.
TEST(CAudioDemandTest, WavHoldsEveryFedSampleAndEndCarriesItsDuration)
{
    ASSERT_TRUE(HavePrograms({"sox", "soxi"}));
    struct Case {
        int channels;
        size_t pieceBytes;
        ULONG maxFeedBytes;
        bool phraseCutting;
        const char* kinds;
    };
    const Case cases[] = {
        {1, 4096, 4096, true, "S D E-1"},   {1, 17640, 8192, true, "S D E-1"}, {1, 1000, 8192, true, "S D E-1"},
        {2, 17640, 8192, true, "S D E-1"},  {1, 17640, 8192, false, "E-1"},   {2, 30000, 30000, false, "E-1"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " ch, pieces of " + std::to_string(c.pieceBytes) + ", max feed " +
                     std::to_string(c.maxFeedBytes) + (c.phraseCutting ? "" : ", no phrase cutting"));
        // Half a second of silence (written all the same), then a signal that does not end
        // on a block boundary.
        const std::vector<short> signal =
            Join({Silence(0.5, c.channels), kelm::codectest::TestSignal(kRate, c.channels, 66150 + 7)});
        const std::string path = dir.File("take.wav");
        MessageLog log;
        CKelmWavEncoder encoder;
        CAudioDemand demand(&log, 0, 0);
        demand.SetStartRecImmediate(1);
        const KELMSOUNDINFO format = SoundInfo(kRate, c.channels, 2);
        ASSERT_EQ(demand.InitFeedData(path.c_str(), &format, &encoder, c.maxFeedBytes, 1), 1);
        if (!c.phraseCutting) demand.SetPhraseDetect(0);
        FeedAndEnd(demand, PcmBytes(signal), c.pieceBytes);

        EXPECT_EQ(log.Kinds(), c.kinds);
        EXPECT_TRUE(DecodeWithSox(dir, path) == signal) << "the file differs from what was fed";
        const long frames = SoxiSamples(path);
        EXPECT_EQ(size_t(frames), signal.size() / c.channels);
        EXPECT_EQ(log.All().back().end, Ms(size_t(frames)));
        ULONG low = 0, high = 0;
        demand.GetLastRecFileSize(&low, &high);
        EXPECT_EQ(low, signal.size() * 2 + 44);
    }
}

// The recorder's DC removal equals sox's highpass on every channel, also across pieces cut
// at the maximum feed (a 17,640-byte MPEG block against 8,192 bytes of filter buffer).
TEST(CAudioDemandTest, HighPassEqualsSoxOnEachChannel)
{
    ASSERT_TRUE(HavePrograms({"sox", "espeak-ng"}));
    TempDir dir;
    std::vector<short> speech = kelm::audiotest::MakeSpeech(dir, "Chapter two. A filtered recording.", kRate);
    ASSERT_GT(speech.size(), size_t(kRate));
    std::vector<short> left = speech, right = speech;
    for (size_t n = 0; n < speech.size(); ++n) {
        left[n] = short(std::clamp(speech[n] + 1500, -32768, 32767));
        right[n] = short(std::clamp(-speech[n] / 2 - 700, -32768, 32767));
    }
    const char* const highpass = "highpass 50 0.70710678q";
    const std::vector<short> leftFromSox = kelm::audiotest::SoxProcess(dir, left, kRate, kRate, highpass);
    const std::vector<short> rightFromSox = kelm::audiotest::SoxProcess(dir, right, kRate, kRate, highpass);

    for (const int channels : {1, 2}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        std::vector<short> fed = left;
        if (channels == 2) {
            fed.clear();
            for (size_t n = 0; n < left.size(); ++n) fed.insert(fed.end(), {left[n], right[n]});
        }
        const std::string path = dir.File("filtered.wav");
        CKelmWavEncoder encoder;
        CAudioDemand demand(nullptr, 0, 0);
        demand.SetStartRecImmediate(1);
        demand.SetHiPassFilter(1, 50, 2);
        const KELMSOUNDINFO format = SoundInfo(kRate, channels, 2);
        ASSERT_EQ(demand.InitFeedData(path.c_str(), &format, &encoder, 8192, 1), 1);
        FeedAndEnd(demand, PcmBytes(fed), 17640);

        const std::vector<short> written = DecodeWithSox(dir, path);
        ASSERT_EQ(written.size(), fed.size());
        int worst = 0;
        for (size_t n = 0; n < written.size(); ++n) {
            const std::vector<short>& expected = n % channels == 0 ? leftFromSox : rightFromSox;
            worst = std::max(worst, std::abs(written[n] - expected[n / channels]));
        }
        EXPECT_LE(worst, 1);
    }
}

// MP3 keeps the whole recording: mpg123's decode without gapless trimming is not shorter
// than the END time and longer only by the coder's delay and padding.
TEST(CAudioDemandTest, Mp3CoversTheEndTime)
{
    ASSERT_TRUE(HavePrograms({"sox", "espeak-ng", "mpg123"}));
    TempDir dir;
    const std::vector<short> speech =
        kelm::audiotest::MakeSpeech(dir, "An imported chapter, written as MP3 while it is cut.", kRate);
    ASSERT_GT(speech.size(), size_t(kRate));
    const std::string path = dir.File("take.mp3");
    MessageLog log;
    CKelmMp3UchEnc encoder;
    CAudioDemand demand(&log, 0, 0);
    const KELMSOUNDINFO format = SoundInfo(kRate, 1, 2, 64000);
    KELMSOUNDINFO mp3 = format;
    mp3.dwCodingKind = KELM_CODING_MP3;
    ASSERT_EQ(demand.InitFeedData(path.c_str(), &mp3, &encoder, 17640, 1), 1);
    FeedAndEnd(demand, PcmBytes(speech), 17640);

    ASSERT_EQ(log.All().back().kind, PHRASE_STATE_END);
    const ULONG endMs = log.All().back().end;
    ASSERT_GT(endMs, 1000u);
    const size_t decoded = kelm::codectest::Mpg123Decode(dir, path).size() / 2;
    EXPECT_GE(uint64_t(decoded) * 1000 / kRate, endMs);
    const uint64_t endSamples = (uint64_t(endMs) + 1) * kRate / 1000 + 1;
    EXPECT_LE(decoded, endSamples + 1105 + 2 * 1152);
}

// ---------------------------------------------------------------------------------------------
// Edge cases

struct Outcome {
    const MessageLog& log;
    FeedResult feed;
    std::string path;
    CAudioDemand& demand;
};

TEST(CAudioDemandTest, EdgeCases)
{
    ASSERT_TRUE(HavePrograms({"sox", "soxi"}));
    struct Case {
        const char* name;
        std::vector<short> signal;
        const char* file;  // in the test folder, or a path from "/"
        DWORD codingKind;
        std::function<void(CAudioDemand&)> before;  // before InitFeedData
        const char* kinds;
        std::function<void(const Outcome&)> check;
    };
    const auto gone = [](const Outcome& o) {
        EXPECT_FALSE(Exists(o.path)) << "a file without voice is deleted";
        ULONG low = 1, high = 1;
        o.demand.GetLastRecFileSize(&low, &high);
        EXPECT_EQ(low, 0u) << "and not counted";
        EXPECT_EQ(o.log.All().front().end, 0u);
    };
    const Case cases[] = {
        {"silent feed, WAV", Silence(2.0), "silent.wav", KELM_CODING_PCM, {}, "E-1", gone},
        {"silent feed, MP3", Silence(2.0), "silent.mp3", KELM_CODING_MP3, {}, "E-1", gone},
        {"start-immediately records from the first block", Join({Silence(1.0), Tone(1.0)}), "now.wav", KELM_CODING_PCM,
         [](CAudioDemand& d) { d.SetStartRecImmediate(1); }, "S D E-1",
         [](const Outcome& o) {
             EXPECT_EQ(o.log.All()[1].start, 0u);
             EXPECT_EQ(o.log.All()[1].end, 2000u);
             EXPECT_EQ(SoxiSamples(o.path), 2 * kRate);
         }},
        {"maximum phrase length cuts without a pause", Tone(5.0), "long.wav", KELM_CODING_PCM,
         [](CAudioDemand& d) { d.SetMaxPhraseMills(1000); }, "S D D D D D E-1",
         [](const Outcome& o) {
             const std::vector<Message> phrases = o.log.OfKind(PHRASE_STATE_DETECT);
             for (size_t p = 0; p + 2 < phrases.size(); ++p)  // 22 blocks: the first at or past 1,000 ms
                 EXPECT_NEAR(double(phrases[p + 1].end - phrases[p].end), 22 * kBlockMs, 1.0) << p;
         }},
        {"a small maximum file size ends with TIMEUP", Tone(4.0), "limit.wav", KELM_CODING_PCM,
         [](CAudioDemand& d) { d.SetMaxFileSize(2 * 88200, 0); }, "S D E-3",
         [](const Outcome& o) {
             EXPECT_TRUE(o.feed.refused);
             EXPECT_GE(o.log.All().back().end, 3000u);
             EXPECT_LE(o.log.All().back().end, 3000u + 100);  // within the piece that passed 3 s
         }},
        {"a file that cannot be written ends with WERR", Tone(1.0), "/dev/full", KELM_CODING_PCM, {}, "S D E-2",
         [](const Outcome&) {}},
        {"the last partial block is inside the last phrase", Tone(1.0 + 1000.0 / kRate), "tail.wav", KELM_CODING_PCM,
         {}, "S D E-1",
         [](const Outcome& o) {
             EXPECT_EQ(o.log.OfKind(PHRASE_STATE_DETECT).back().end, Ms(kRate + 1000));
             EXPECT_EQ(o.log.All().back().end, Ms(kRate + 1000));
             EXPECT_EQ(SoxiSamples(o.path), kRate + 1000);
         }},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.file[0] == '/' ? c.file : dir.File(c.file);
        MessageLog log;
        CKelmWavEncoder wav;
        CKelmMp3UchEnc mp3;
        CAudioDemand demand(&log, 0, 0);
        if (c.before) c.before(demand);
        KELMSOUNDINFO format = Mono16();
        format.dwCodingKind = c.codingKind;
        CKelmAudioEncoder* encoder = c.codingKind == KELM_CODING_MP3 ? static_cast<CKelmAudioEncoder*>(&mp3) : &wav;
        ASSERT_EQ(demand.InitFeedData(path.c_str(), &format, encoder, 9216, 1), 1);
        const FeedResult feed = FeedAndEnd(demand, PcmBytes(c.signal), 9216);
        EXPECT_EQ(log.Kinds(), c.kinds);
        c.check(Outcome{log, feed, path, demand});
    }
}

// ---------------------------------------------------------------------------------------------
// Faults of the design, each shown by what it used to do

// A forced cut within the first tail margin used to wrap below 0 (an end near 4,294,967,295).
TEST(CAudioDemandTest, ForcedCutsNeverRunPhraseTimesBackwards)
{
    MessageLog log;
    CAudioDemand demand(&log, 0, 0);
    const KELMSOUNDINFO format = Mono16();
    ASSERT_EQ(demand.InitFeedData(nullptr, &format, nullptr, 9216, 1), 1);
    constexpr size_t kNoFileBlockBytes = 4608;  // without a file: 2,304 samples, 52 ms
    const std::vector<size_t> cutsAfter = {0, 1, 2, 9, 10, 30};  // block 0 sent START
    FeedAndEnd(demand, PcmBytes(Tone(2.0)), kNoFileBlockBytes, [&](size_t block) {
        if (std::find(cutsAfter.begin(), cutsAfter.end(), block) != cutsAfter.end()) {
            EXPECT_EQ(demand.DetectPhraseCompulsory(), 1);
        }
    });
    const std::vector<Message> phrases = log.OfKind(PHRASE_STATE_DETECT);
    ASSERT_EQ(phrases.size(), cutsAfter.size() + 1) << log.Kinds();
    EXPECT_EQ(phrases.front().start, 0u);
    EXPECT_EQ(phrases.front().end, 0u);
    ULONG previousEnd = 0;
    for (const Message& phrase : phrases) {
        EXPECT_GE(phrase.start, previousEnd);
        EXPECT_GE(phrase.end, phrase.start);
        previousEnd = phrase.end;
    }
    EXPECT_EQ(previousEnd, 2000u);
}

// A shift whose new file cannot start used to trace only: now the caller hears of it, once,
// after the old file's END, and the recording takes nothing more.
TEST(CAudioDemandTest, FailedShiftEndsTheRecordingWithFileError)
{
    TempDir dir;
    MessageLog log;
    CKelmWavEncoder encoder;
    CAudioDemand demand(&log, 0, 0);
    const KELMSOUNDINFO format = Mono16();
    const std::string first = dir.File("first.wav");
    ASSERT_EQ(demand.InitFeedData(first.c_str(), &format, &encoder, 9216, 1), 1);
    std::string pcm = PcmBytes(Tone(1.0));
    ULONG length = ULONG(pcm.size());
    ASSERT_EQ(demand.FeedRecordData(reinterpret_cast<UCHAR*>(pcm.data()), &length), 1);
    ASSERT_EQ(demand.RequestShiftFile(""), 1);
    length = ULONG(pcm.size());
    EXPECT_EQ(demand.FeedRecordData(reinterpret_cast<UCHAR*>(pcm.data()), &length), 0);
    EXPECT_EQ(demand.IsMidstProcess(), 0);
    length = ULONG(pcm.size());
    EXPECT_EQ(demand.FeedRecordData(reinterpret_cast<UCHAR*>(pcm.data()), &length), 0);
    EXPECT_EQ(demand.FeedRecordData(nullptr, &length), 0);
    ASSERT_EQ(demand.WaitForProcessFinish(10000), 1);

    EXPECT_EQ(log.Kinds(), "S D E-1 E-5");
    const std::vector<Message> all = log.All();
    EXPECT_EQ(all[2].end, 1000u);
    EXPECT_EQ(all[3].start, 0u);
    EXPECT_EQ(all[3].end, 1000u);
    EXPECT_EQ(SoxiSamples(first), kRate);
}

// The time limit follows one rule for InitFeedData and SetMaxFileSize: by the PCM rate for
// WAV, by the bit rate for MP3 and the ".tvq" kind, none for the rest.
TEST(CAudioDemandTest, TimeLimitFollowsOneRuleForEveryCodingKind)
{
    struct Case {
        DWORD kind;
        DWORD bitRate;
        ULONG high;
        ULONG expected;
    };
    const Case cases[] = {
        {KELM_CODING_PCM, 64000, 0, 1000000 / 88200},
        {KELM_CODING_MP3, 64000, 0, 1000000 / 8000},
        {KELM_CODING_TVQ, 64000, 0, 1000000 / 8000},
        {KELM_CODING_MP3, 0, 0, 0xFFFFF},
        {KELM_CODING_CDDA, 64000, 0, 0xFFFFF},
        {KELM_CODING_PCM, 64000, 0xFFFFFFFF, 0xFFFFFFFF},  // a quotient past 32 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + ", " + std::to_string(c.bitRate) + " bit/s, high word " +
                     std::to_string(c.high));
        CAudioDemand demand(nullptr, 0, 0);
        demand.SetMaxFileSize(1000000, c.high);
        KELMSOUNDINFO format = SoundInfo(kRate, 1, 2, c.bitRate);
        format.dwCodingKind = c.kind;
        ASSERT_EQ(demand.InitFeedData("named.wav", &format, nullptr, 9216, 1), 1);  // no encoder: nothing written
        ULONG current = 1, limit = 0;
        demand.GetCurRecSecond(&current, &limit);
        EXPECT_EQ(limit, c.expected) << "from InitFeedData";
        EXPECT_EQ(current, 0u);
        demand.SetMaxFileSize(1000000, c.high);
        demand.GetCurRecSecond(&current, &limit);
        EXPECT_EQ(limit, c.expected) << "from SetMaxFileSize";
        ULONG none = 0;
        demand.FeedRecordData(nullptr, &none);
    }
    CAudioDemand demand(nullptr, 0, 0);
    demand.SetMediaSecTime(10);
    demand.AddMediaTimeSec(-25);
    ULONG limit = 1;
    demand.GetCurRecSecond(nullptr, &limit);
    EXPECT_EQ(limit, 0u) << "a negative delta larger than the limit gives 0";
}

TEST(CAudioDemandTest, RefusesFeedsOutsideARunAndFormatsItCannotTime)
{
    CAudioDemand demand(nullptr, 0, 0);
    std::string pcm = PcmBytes(Tone(0.1));
    ULONG length = ULONG(pcm.size());
    EXPECT_EQ(demand.FeedRecordData(reinterpret_cast<UCHAR*>(pcm.data()), &length), 0) << "before InitFeedData";
    EXPECT_EQ(demand.RequestShiftFile("next.wav"), -1);

    struct Case {
        const char* name;
        KELMSOUNDINFO format;
    };
    const Case cases[] = {{"rate 0", SoundInfo(0, 1, 2)},
                          {"no channels", SoundInfo(kRate, 0, 2)},
                          {"0-byte samples", SoundInfo(kRate, 1, 0)},
                          {"3-byte samples", SoundInfo(kRate, 1, 3)}};
    EXPECT_EQ(demand.InitFeedData(nullptr, nullptr, nullptr, 9216, 1), -7) << "no format";
    for (const Case& c : cases) EXPECT_EQ(demand.InitFeedData(nullptr, &c.format, nullptr, 9216, 1), -7) << c.name;
    EXPECT_EQ(demand.IsMidstProcess(), 0);

    const KELMSOUNDINFO format = Mono16();
    ASSERT_EQ(demand.InitFeedData(nullptr, &format, nullptr, 0, 1), 1) << "a maximum feed of 0 takes one block";
    EXPECT_EQ(demand.InitFeedData(nullptr, &format, nullptr, 9216, 1), -3);
    EXPECT_EQ(demand.RequestShiftFile("next.wav"), -1) << "nothing fed yet";
    FeedAndEnd(demand, pcm, pcm.size());
    length = ULONG(pcm.size());
    EXPECT_EQ(demand.FeedRecordData(reinterpret_cast<UCHAR*>(pcm.data()), &length), 0) << "after the end";
}

// A shift ends the old file as a stop does and starts the next with fresh phrase state.
TEST(CAudioDemandTest, ShiftWritesTwoFiles)
{
    ASSERT_TRUE(HavePrograms({"soxi"}));
    TempDir dir;
    MessageLog log;
    CKelmWavEncoder encoder;
    CAudioDemand demand(&log, 0, 0);
    const KELMSOUNDINFO format = Mono16();
    const std::string first = dir.File("first.wav"), second = dir.File("second.wav");
    ASSERT_EQ(demand.InitFeedData(first.c_str(), &format, &encoder, 9216, 1), 1);
    constexpr size_t kPieceBytes = 9216;
    FeedAndEnd(demand, PcmBytes(Tone(2.0)), kPieceBytes, [&](size_t piece) {
        if (piece == 0) {
            EXPECT_EQ(demand.RequestShiftFile(second.c_str()), 1);
        }
    });

    // The shift comes with the second piece: the first file holds the first one.
    EXPECT_EQ(log.Kinds(), "S D E-1 S D E-1");
    const std::vector<Message> all = log.All();
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[1].end, Ms(kPieceBytes / 2));
    EXPECT_EQ(all[2].end, Ms(kPieceBytes / 2));
    EXPECT_EQ(all[4].start, 0u);
    EXPECT_EQ(all[5].end, Ms(2 * kRate - kPieceBytes / 2));
    EXPECT_EQ(SoxiSamples(first), long(kPieceBytes / 2));
    EXPECT_EQ(SoxiSamples(second), long(2 * kRate - kPieceBytes / 2));
    ULONG low = 0, high = 0;
    demand.GetLastRecFileSize(&low, &high);
    EXPECT_EQ(low, 2u * kRate * 2 + 2 * 44) << "both files";
}

// ---------------------------------------------------------------------------------------------
// Threads

// A WAV encoder whose calls wait while the test holds its gate: a slow disk.
class GatedWavEncoder : public CKelmWavEncoder {
public:
    void Hold()
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_held = true;
    }
    void Release()
    {
        {
            const std::lock_guard<std::mutex> lock(m_lock);
            m_held = false;
        }
        m_changed.notify_all();
    }
    // Waits until a call waits at the gate.
    bool WaitForWaiter()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_waiting > 0; });
    }
    std::vector<std::string> Opened() const
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_opened;
    }
    int InitAudioEncode(const char* path, const KELMSOUNDINFO* format) override
    {
        Gate();
        {
            const std::lock_guard<std::mutex> lock(m_lock);
            m_opened.push_back(path);
        }
        return CKelmWavEncoder::InitAudioEncode(path, format);
    }
    int Encode(const BYTE* data, DWORD bytes) override
    {
        Gate();
        return CKelmWavEncoder::Encode(data, bytes);
    }

private:
    void Gate()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_held; });
        --m_waiting;
    }

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_held = false;
    int m_waiting = 0;
    std::vector<std::string> m_opened;
};

// While the disk stalls, the save queue grows only to the record stock and the feeder waits;
// a waiting caller's time-out returns; afterwards nothing is missing from the file.
TEST(CAudioDemandTest, StalledDiskBoundsTheQueueAndLosesNothing)
{
    ASSERT_TRUE(HavePrograms({"sox"}));
    TempDir dir;
    kelm::platform::TraceCapture traces;
    GatedWavEncoder encoder;
    encoder.Hold();
    CAudioDemand demand(nullptr, 0, 0);
    demand.SetStartRecImmediate(1);
    demand.SetRecStockMills(500);  // 44,100 bytes: 10 blocks, so 11 elements
    const KELMSOUNDINFO format = Mono16();
    const std::string path = dir.File("stalled.wav");
    ASSERT_EQ(demand.InitFeedData(path.c_str(), &format, &encoder, 9216, 1), 1);
    const std::vector<short> signal = Tone(3.0);
    std::thread feeder([&] { FeedAndEnd(demand, PcmBytes(signal), 9216); });

    ASSERT_TRUE(encoder.WaitForWaiter());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!traces.Contains("SaveDataBufferCount 11/11") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(traces.Contains("SaveDataBufferCount 11/11"));
    EXPECT_EQ(demand.WaitForProcessFinish(100), -1);
    encoder.Release();
    feeder.join();

    for (const std::string& line : traces.Lines()) EXPECT_EQ(line.find("SaveDataBufferCount 12"), std::string::npos);
    EXPECT_TRUE(DecodeWithSox(dir, path) == signal);
}

// Each open, close and delete names its own file: a file without voice is deleted after a
// shift even while the save thread lags, and the new file keeps its voice.
TEST(CAudioDemandTest, ShiftWhileTheSaveThreadLagsDeletesOnlyTheOldFile)
{
    ASSERT_TRUE(HavePrograms({"soxi"}));
    TempDir dir;
    MessageLog log;
    GatedWavEncoder encoder;
    encoder.Hold();
    CAudioDemand demand(&log, 0, 0);
    const KELMSOUNDINFO format = Mono16();
    const std::string first = dir.File("first.wav"), second = dir.File("second.wav");
    ASSERT_EQ(demand.InitFeedData(first.c_str(), &format, &encoder, 9216, 1), 1);
    std::thread releaser([&] {
        encoder.WaitForWaiter();  // the save thread is still opening the first file
        encoder.Release();
    });
    std::string silence = PcmBytes(Silence(0.5));
    ULONG length = ULONG(silence.size());
    ASSERT_EQ(demand.FeedRecordData(reinterpret_cast<UCHAR*>(silence.data()), &length), 1);
    ASSERT_EQ(demand.RequestShiftFile(second.c_str()), 1);
    FeedAndEnd(demand, PcmBytes(Tone(1.0)), 9216);
    releaser.join();

    EXPECT_EQ(log.Kinds(), "E-1 S D E-1");
    EXPECT_FALSE(Exists(first));
    EXPECT_EQ(SoxiSamples(second), kRate);
    EXPECT_EQ(encoder.Opened(), (std::vector<std::string>{first, second}));
}

// Every failed write, the header, a block or the final header, ends the recording with
// WERR: never an END over a truncated file.
TEST(CAudioDemandTest, EveryFailedWriteEndsWithWriteError)
{
    TempDir dir;
    for (int n = 1;; ++n) {
        SCOPED_TRACE("write " + std::to_string(n) + " fails");
        ASSERT_LT(n, 100);
        MessageLog log;
        CKelmWavEncoder encoder;
        CAudioDemand demand(&log, 0, 0);
        demand.SetStartRecImmediate(1);
        const KELMSOUNDINFO format = Mono16();
        const std::string path = dir.File("take.wav");
        kelm::platform::FailNthWrite failure(n);
        ASSERT_EQ(demand.InitFeedData(path.c_str(), &format, &encoder, 9216, 1), 1);
        FeedAndEnd(demand, PcmBytes(Tone(0.5)), 9216);
        const std::vector<Message> all = log.All();
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const Message& m) { return m.kind < 0; }), 1);
        if (!failure.Fired()) {
            EXPECT_EQ(all.back().kind, PHRASE_STATE_END);
            break;
        }
        EXPECT_EQ(all.back().kind, PHRASE_STATE_WERR);
    }
}

// Synchronous mode delivers on the feeding thread, and without a dispatcher drops the
// messages; otherwise every message comes on the one call-back thread.
TEST(CAudioDemandTest, MessagesComeOnTheFeedingThreadOnlyInSynchronousMode)
{
    for (const bool synchronous : {true, false}) {
        SCOPED_TRACE(synchronous ? "synchronous" : "call-back thread");
        MessageLog log;
        CAudioDemand demand(&log, 0, 0);
        demand.SetSynchronizeMode(synchronous ? 1 : 0);
        const KELMSOUNDINFO format = Mono16();
        ASSERT_EQ(demand.InitFeedData(nullptr, &format, nullptr, 9216, 1), 1);
        std::thread::id feedingThread;
        std::thread feeder([&] {
            feedingThread = std::this_thread::get_id();
            FeedAndEnd(demand, PcmBytes(Join({Tone(1.0), Silence(0.8), Tone(1.0)})), 9216);
        });
        feeder.join();
        const std::vector<Message> all = log.All();
        ASSERT_EQ(log.Kinds(), "S N D D E-1");
        for (const Message& m : all) {
            if (synchronous) EXPECT_EQ(m.thread, feedingThread);
            else EXPECT_NE(m.thread, feedingThread);
            EXPECT_EQ(m.thread, all.front().thread);
        }
    }

    TempDir dir;
    CKelmWavEncoder encoder;
    CAudioDemand demand(nullptr, 0, 0);
    demand.SetSynchronizeMode(1);
    const KELMSOUNDINFO format = Mono16();
    const std::string path = dir.File("quiet.wav");
    ASSERT_EQ(demand.InitFeedData(path.c_str(), &format, &encoder, 9216, 1), 1);
    FeedAndEnd(demand, PcmBytes(Tone(1.0)), 9216);
    EXPECT_TRUE(Exists(path));
}

}  // namespace
