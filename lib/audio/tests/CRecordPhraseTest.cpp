// The phrase recorder on the test wave device (and ALSA's "file" PCM) capturing input made
// by sox or espeak-ng: the book's file against what the device captured (sox, soxi, mpg123),
// the phrases against the consumer fed directly, rate conversion, gain, pause, and how every
// kind of failure ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/audio/CAudioDemand.h"
#include "lib/audio/CKelmWavEncoder.h"
#include "lib/audio/CRecordPhrase.h"
#include "lib/audio/CResample.h"
#include "lib/audio/CVolumeLevel.h"
#include "lib/audio/tests/AudioTestSupport.h"
#include "lib/audio/tests/CodecTestSupport.h"
#include "lib/audio/tests/PhraseTestSupport.h"
#include "platform/audio/AlsaWaveBackend.h"
#include "platform/audio/TestWaveDevice.h"
#include "platform/audio/WaveBackend.h"
#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"

namespace {

using kelm::audiotest::HavePrograms;
using kelm::audiotest::Message;
using kelm::audiotest::MessageLog;
using kelm::audiotest::PcmBytes;
using kelm::audiotest::PcmSamples;
using kelm::audiotest::RunSox;
using kelm::platform::TestClockMode;
using kelm::platform::TestInput;
using kelm::platform::TestWaveDevice;
using kelm::platform::WaveCall;
using kelm::testing::ReadFileBytes;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;

constexpr int kDeviceRate = 44100;
constexpr size_t kDeviceBlockBytes = 9216;  // per channel
constexpr uint32_t kStepMs = 50;

// The view's side: the phrase messages and every block shown; it can hold the dispatch
// thread in the n-th block, and the thread that delivers the ending message in it.
class Owner : public IRecordPhraseDispatcher, kelm::audiotest::WaitableState {
public:
    void OnPhraseMessage(ULONG startMs, ULONG endMs, int kind) override
    {
        log.OnPhraseMessage(startMs, endMs, kind);
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.notify_all();
        if (kind >= 0 || !m_holdEnding) return;
        m_endingHeld = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_holdEnding; });
    }
    int OnRecordData(UCHAR* data, ULONG length) override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!data) {
            ++m_nullBlocks;
            m_changed.notify_all();
            return 1;
        }
        m_lengths.push_back(length);
        m_bytes.insert(m_bytes.end(), data, data + length);
        m_changed.notify_all();
        if (m_lengths.size() == m_holdAt) m_changed.wait(lock, [this] { return m_holdAt == 0; });
        return 1;
    }

    void HoldAt(size_t block) { Set([&] { m_holdAt = block; }); }
    void HoldEnding() { Set([&] { m_holdEnding = true; }); }
    void Release()
    {
        Set([&] {
            m_holdAt = 0;
            m_holdEnding = false;
        });
    }
    /// Waits until the ending message is held in its delivery.
    bool WaitForHeldEnding()
    {
        return WaitUntil([&] { return m_endingHeld; });
    }
    bool WaitForBlocks(size_t count) { return WaitUntil([&] { return m_lengths.size() >= count; }); }
    /// Waits for `count` blocks, or for the message that ends the stream; whether the blocks came.
    bool WaitForBlocksOrEnding(size_t count)
    {
        WaitUntil([&] { return m_lengths.size() >= count || Ended(); });
        return Lengths().size() >= count;
    }
    /// Waits for the message that ends the stream.
    bool WaitForEnding()
    {
        return WaitUntil([&] { return Ended(); });
    }
    /// Whether the message that ends the stream has come.
    bool Ended() const
    {
        const std::vector<Message> all = log.All();
        return std::any_of(all.begin(), all.end(), [](const Message& m) { return m.kind < 0; });
    }
    std::vector<BYTE> Bytes() const { return Locked(m_bytes); }
    std::vector<ULONG> Lengths() const { return Locked(m_lengths); }
    int NullBlocks() const { return Locked(m_nullBlocks); }

    MessageLog log;

private:
    std::vector<BYTE> m_bytes;
    std::vector<ULONG> m_lengths;
    int m_nullBlocks = 0;
    size_t m_holdAt = 0;
    bool m_holdEnding = false;
    bool m_endingHeld = false;
};

KELMSOUNDINFO Book(DWORD rate, DWORD channels, DWORD codingKind = KELM_CODING_PCM)
{
    KELMSOUNDINFO format = kelm::codectest::SoundInfo(rate, channels, 2, 64000);
    format.dwCodingKind = codingKind;
    return format;
}

bool Exists(const std::string& path)
{
    return kelm::platform::GetPathKind(path.c_str()) == kelm::platform::PathKind::File;
}

// A WAV or MP3 file decoded by sox to interleaved 16-bit samples.
std::vector<short> DecodeWithSox(const TempDir& dir, const std::string& path)
{
    const std::string raw = dir.File("decoded.raw");
    EXPECT_TRUE(RunSox(ShellQuote(path) + " -t raw -e signed-integer -b 16 -L " + ShellQuote(raw)));
    return PcmSamples(ReadFileBytes(raw));
}

std::string Soxi(const std::string& option, const std::string& path)
{
    const kelm::testing::CommandResult result = RunCommand("soxi " + option + " " + ShellQuote(path));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}

// sox's "Maximum amplitude" of a file, as a fraction of full scale.
double PeakOf(const std::string& path)
{
    const kelm::testing::CommandResult result = RunCommand("sox " + ShellQuote(path) + " -n stat 2>&1");
    const size_t at = result.output.find("Maximum amplitude:");
    if (at == std::string::npos) {
        ADD_FAILURE() << result.output;
        return 0;
    }
    return std::stod(result.output.substr(at + 18));
}

ULONG Ms(size_t frames, DWORD rate) { return ULONG(uint64_t(frames) * 1000 / rate); }

class CRecordPhraseTest : public kelm::audiotest::SteppedWaveDeviceTest {
protected:
    // The device captures this 44.1 kHz 16-bit WAV file (made by sox); returns its samples.
    std::vector<short> UseInput(const std::string& wav)
    {
        kelm::audiotest::CaptureWavFile(*m_device, wav);
        return DecodeWithSox(m_dir, wav);
    }
    // sox makes the input from "synth" arguments (or any effects after "-n").
    std::vector<short> SoxInput(int channels, const std::string& synth)
    {
        const std::string wav = m_dir.File("input.wav");
        EXPECT_TRUE(RunSox("-n -r 44100 -b 16 -e signed-integer -c " + std::to_string(channels) + " " + ShellQuote(wav) +
                           " " + synth));
        return UseInput(wav);
    }

    // Lets device time pass 50 ms at a time until `samples` are captured, each time waiting
    // until every whole device block has been shown to the owner.
    void Pump(Owner& owner, size_t samples, int channels, size_t bytesPerSample = 2)
    {
        const size_t inputBytes = samples * bytesPerSample;
        const size_t block = kDeviceBlockBytes * size_t(channels);  // bytes, whatever the sample size
        for (size_t givenMs = 0;; givenMs += kStepMs) {
            const size_t captured =
                std::min(inputBytes, givenMs * kDeviceRate / 1000 * bytesPerSample * size_t(channels));
            ASSERT_TRUE(owner.WaitForBlocks(captured / block)) << "after " << givenMs << " ms";
            if (captured >= inputBytes) break;
            m_device->AdvanceClock(kStepMs);
        }
        ASSERT_TRUE(m_device->WaitForInputBytes(CountInLog("waveInOpen 0") - 1, inputBytes, 30000));
    }

    // Records the input into `path` from Init to the ending message.
    void Record(CRecordPhrase& recorder, Owner& owner, const char* path, KELMSOUNDINFO format, size_t samples,
                int speed = 1)
    {
        ASSERT_EQ(recorder.RecordPhraseInit(path, &format, speed), 1);
        ASSERT_EQ(recorder.RecordPhraseStart(), 1);
        Pump(owner, samples, int(format.dwChannels), format.dwBytesPerSample);
        EXPECT_EQ(recorder.RecordPhraseStop(), 1);
        ASSERT_TRUE(owner.WaitForEnding());
        ASSERT_EQ(recorder.WaitForProcessFinish(30000), 1);
    }


    TempDir m_dir;
};

// ---------------------------------------------------------------------------------------------
// The file written

// A 44.1 kHz WAV book, filters off, recording from the first block: the file is what the
// device captured, sample for sample, with nothing after it (the last block is written with
// the bytes it holds); also when the file starts with the first block (StartRecordPhraseEx).
TEST_F(CRecordPhraseTest, WavBookHoldsExactlyWhatTheDeviceCaptured)
{
    ASSERT_TRUE(HavePrograms({"sox", "soxi"}));
    struct Case {
        const char* name;
        int channels;
        bool deferred;
    };
    const Case cases[] = {{"mono", 1, false}, {"stereo", 2, false}, {"mono, file started by the first block", 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string synth = c.channels == 1 ? "synth 2.37 sine 200-3000 vol 0.6" : "synth 1.61 sine 300 sine 500-900 vol 0.6";
        const std::vector<short> input = SoxInput(c.channels, synth);
        ASSERT_FALSE(input.empty());
        const std::string path = m_dir.File("book.wav");
        Owner owner;
        CRecordPhrase recorder(&owner, 0, 0);
        recorder.SetStartRecImmediate(1);
        KELMSOUNDINFO format = Book(kDeviceRate, DWORD(c.channels));
        if (c.deferred) {
            ASSERT_EQ(recorder.StartRecordPhraseEx(path.c_str(), &format, 1), 1);
            Pump(owner, input.size(), c.channels);
            EXPECT_EQ(recorder.RecordPhraseStop(), 1);
            ASSERT_TRUE(owner.WaitForEnding());
        } else {
            Record(recorder, owner, path.c_str(), format, input.size());
        }
        EXPECT_TRUE(DecodeWithSox(m_dir, path) == input) << "the file differs from the capture";
        EXPECT_TRUE(owner.Bytes() == std::vector<BYTE>(reinterpret_cast<const BYTE*>(input.data()),
                                                        reinterpret_cast<const BYTE*>(input.data() + input.size())));
        EXPECT_EQ(owner.log.Kinds(), "S D E-1");
        EXPECT_EQ(owner.log.All().back().end, Ms(input.size() / size_t(c.channels), kDeviceRate));
        EXPECT_EQ(owner.NullBlocks(), 1);
    }
}

// The same through ALSA's "file" PCM reading an infile. ALSA's null device captures as fast
// as it is read and, past the infile, hands out stale frames, so only the infile part is
// known: the book starts with it exactly and holds nothing but what the recorder delivered.
// Capturing as fast as it is read, the device can hand back all ten buffers of the ring
// before a loaded machine lets the consumer give one back; the recorder then ends the
// phrase with its memory-shortage message, as it should, before the infile is covered.
// Such a run judges nothing, so it is made again (a real device is paced by its clock).
TEST(CRecordPhraseAlsaTest, RecordsThroughAlsaFilePcm)
{
    ASSERT_TRUE(HavePrograms({"sox"}));
    TempDir dir;
    const std::string infile = dir.File("input.raw");
    ASSERT_TRUE(RunSox("-n -r 44100 -b 16 -e signed-integer -c 1 -t raw " + ShellQuote(infile) +
                       " synth 0.8 sine 200-2000 vol 0.6"));
    const std::vector<short> input = PcmSamples(ReadFileBytes(infile));
    kelm::platform::AlsaWaveConfig config;
    config.inputPcm = "kelm_in";
    config.configText = "pcm.kelm_in { type file slave.pcm { type null } file \"" + dir.File("captured.raw") +
                        "\" infile \"" + infile + "\" format \"raw\" }\n";
    auto alsa = kelm::platform::MakeAlsaWaveBackend(config);
    ASSERT_TRUE(alsa);
    kelm::platform::SetWaveBackend(alsa);
    const std::string path = dir.File("book.wav");
    std::unique_ptr<Owner> owner;
    for (int attempt = 1; attempt <= 5; ++attempt) {
        owner = std::make_unique<Owner>();
        CRecordPhrase recorder(owner.get(), 0, 0);
        recorder.SetStartRecImmediate(1);
        KELMSOUNDINFO format = Book(kDeviceRate, 1);
        ASSERT_EQ(recorder.RecordPhraseInit(path.c_str(), &format, 1), 1);
        ASSERT_EQ(recorder.RecordPhraseStart(), 1);
        // The ring's ten buffers were queued before the start, so the first ten blocks hold
        // the infile without a gap; eight cover it.
        const bool covered = owner->WaitForBlocksOrEnding(8) || attempt == 5;
        recorder.RecordPhraseStop();
        ASSERT_TRUE(owner->WaitForEnding());
        EXPECT_EQ(recorder.WaitForProcessFinish(30000), 1);
        const int ending = owner->log.All().back().kind;
        if (covered) {
            ASSERT_TRUE(owner->WaitForBlocks(8));
            EXPECT_TRUE(ending == PHRASE_STATE_END || ending == PHRASE_STATE_MEMERR) << ending;
            break;
        }
        ASSERT_EQ(ending, PHRASE_STATE_MEMERR) << "only a run the recorder cut short for want of buffers is made again";
    }
    kelm::platform::SetWaveBackend(nullptr);
    const std::vector<short> book = DecodeWithSox(dir, path);
    ASSERT_GE(book.size(), input.size());
    EXPECT_TRUE(std::equal(input.begin(), input.end(), book.begin())) << "the infile, sample for sample";
    const std::vector<BYTE> shown = owner->Bytes();
    ASSERT_GE(shown.size(), book.size() * 2);
    EXPECT_TRUE(std::equal(book.begin(), book.end(), PcmSamples(std::string(shown.begin(), shown.end())).begin()));
}

// The recording consumer's phrase fixture recorded through the device gives exactly the
// messages, and the file, that it gives when fed directly.
TEST_F(CRecordPhraseTest, PhrasesThroughTheDeviceEqualTheConsumerFedDirectly)
{
    ASSERT_TRUE(HavePrograms({"sox", "espeak-ng"}));
    const kelm::audiotest::Utterances speech = kelm::audiotest::MakeUtterances(m_dir, false);
    ASSERT_EQ(speech.starts.size(), 5u);
    const std::string raw = m_dir.File("speech.raw"), wav = m_dir.File("speech.wav");
    kelm::audiotest::WriteRaw16(raw, speech.samples);
    ASSERT_TRUE(RunSox(kelm::audiotest::RawFormat16(kDeviceRate) + " " + ShellQuote(raw) + " " + ShellQuote(wav)));

    MessageLog direct;
    const std::string directPath = m_dir.File("direct.wav");
    {
        CKelmWavEncoder encoder;
        CAudioDemand demand(&direct, 0, 0);
        const KELMSOUNDINFO format = Book(kDeviceRate, 1);
        ASSERT_EQ(demand.InitFeedData(directPath.c_str(), &format, &encoder, kDeviceBlockBytes, 1), 1);
        const std::string pcm = PcmBytes(speech.samples);
        for (size_t at = 0; at < pcm.size(); at += kDeviceBlockBytes) {
            std::string piece = pcm.substr(at, kDeviceBlockBytes);
            ULONG length = ULONG(piece.size());
            ASSERT_EQ(demand.FeedRecordData(reinterpret_cast<UCHAR*>(piece.data()), &length), 1);
        }
        ULONG none = 0;
        demand.FeedRecordData(nullptr, &none);
        ASSERT_EQ(demand.WaitForProcessFinish(30000), 1);
    }

    const std::vector<short> input = UseInput(wav);
    ASSERT_EQ(input, speech.samples);
    Owner owner;
    CRecordPhrase recorder(&owner, 0, 0);
    const std::string recordedPath = m_dir.File("recorded.wav");
    Record(recorder, owner, recordedPath.c_str(), Book(kDeviceRate, 1), input.size());

    const std::vector<Message> expected = direct.All(), got = owner.log.All();
    ASSERT_EQ(owner.log.Kinds(), direct.Kinds());
    ASSERT_GE(direct.OfKind(PHRASE_STATE_DETECT).size(), 4u) << direct.Kinds();
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(got[i].start, expected[i].start) << "message " << i;
        EXPECT_EQ(got[i].end, expected[i].end) << "message " << i;
    }
    EXPECT_EQ(ReadFileBytes(recordedPath), ReadFileBytes(directPath));
}

// The device runs at 44.1 kHz whatever the book: each block is converted to the book's rate
// (times the speed) before it is shown and fed. A 48 kHz book's blocks come out a sample
// longer on some blocks than the ratio's truncation; its buffers take them (AddressSanitizer).
TEST_F(CRecordPhraseTest, ConvertsToTheBookRate)
{
    ASSERT_TRUE(HavePrograms({"sox", "soxi", "mpg123"}));
    struct Case {
        const char* name;
        KELMSOUNDINFO format;
        int speed;
        ULONG fullBlockBytes;  // shown for each whole device block; 0: not one fixed size
        double durationFactor;
    };
    const Case cases[] = {
        {"22,050 Hz", Book(22050, 1), 1, 4608, 1.0},
        {"22,050 Hz at speed 2", Book(22050, 1), 2, 9216, 2.0},
        {"48 kHz", Book(48000, 1), 1, 0, 1.0},
        {"48 kHz stereo", Book(48000, 2), 1, 0, 1.0},
        {"MP3, 44.1 kHz", Book(kDeviceRate, 1, KELM_CODING_MP3), 1, 9216, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int channels = int(c.format.dwChannels);
        const std::vector<short> input = SoxInput(channels, "synth 1.73 sine 300-2500 sine 700 vol 0.6");
        const size_t inputFrames = input.size() / size_t(channels);
        const std::string path = m_dir.File(c.format.dwCodingKind == KELM_CODING_MP3 ? "book.mp3" : "book.wav");
        Owner owner;
        CRecordPhrase recorder(&owner, 0, 0);
        recorder.SetStartRecImmediate(1);
        Record(recorder, owner, path.c_str(), c.format, input.size(), c.speed);
        ASSERT_EQ(owner.log.Kinds(), "S D E-1");
        const ULONG endMs = owner.log.All().back().end;

        // The first block is shorter by the resampler's filter delay; the last is partial, and
        // when converting, a short one after it brings the samples the filter held back.
        const DWORD streamRate = c.format.dwSamplesPerSec * DWORD(c.speed);
        const bool converted = streamRate != DWORD(kDeviceRate);
        const std::vector<ULONG> lengths = owner.Lengths();
        const ULONG frame = 2 * c.format.dwChannels;
        for (size_t i = 1; i + (converted ? 2 : 1) < lengths.size(); ++i) {
            EXPECT_EQ(lengths[i] % frame, 0u) << "block " << i;
            if (c.fullBlockBytes) {
                EXPECT_EQ(lengths[i], c.fullBlockBytes * c.format.dwChannels) << "block " << i;
            }
        }
        const double inputSeconds = double(inputFrames) / kDeviceRate;
        const double blockSeconds = double(kDeviceBlockBytes / 2) / kDeviceRate;
        if (c.format.dwCodingKind == KELM_CODING_MP3) {
            // Every frame the encoder wrote: at least END, and only its delay and padding more.
            const size_t decoded = kelm::codectest::Mpg123Decode(m_dir, path).size() / 2;
            EXPECT_GE(uint64_t(decoded) * 1000 / kDeviceRate, endMs);
            EXPECT_LE(decoded, (uint64_t(endMs) + 1) * kDeviceRate / 1000 + 1 + 1105 + 2 * 1152);
            EXPECT_NEAR(endMs / 1000.0, inputSeconds, 0.002);
            continue;
        }
        EXPECT_EQ(std::stoul(Soxi("-r", path)), c.format.dwSamplesPerSec) << "labelled with the book's rate";
        const double seconds = std::stod(Soxi("-D", path));
        EXPECT_NEAR(seconds, inputSeconds * c.durationFactor, blockSeconds);
        EXPECT_NEAR(endMs / 1000.0, seconds, 0.002);
        // Every captured frame is in the file, converted as sox counts a whole stream:
        // round(frames x stream rate / device rate), none lost to the filter's delay.
        const uint64_t due = (2 * uint64_t(inputFrames) * streamRate + kDeviceRate) / (2 * uint64_t(kDeviceRate));
        EXPECT_EQ(std::stoull(Soxi("-s", path)), due);
    }
}

// The byte converter the recorder used before the stage chain, as the judge of the chain:
// the gain over each device block in bytes, then CResample over the block, then its flush.
std::vector<BYTE> ConvertedByTheByteConverter(const std::vector<BYTE>& input, const KELMSOUNDINFO& book, int speed,
                                              float gain)
{
    const size_t blockBytes = kDeviceBlockBytes * book.dwChannels;  // the device's block, whatever the sample size
    const int streamRate = int(book.dwSamplesPerSec) * speed;
    CResample resample;
    const int bound = resample.Initialize(streamRate, kDeviceRate, int(book.dwChannels), int(blockBytes));
    std::vector<BYTE> gained(blockBytes), converted(size_t(std::max({bound, resample.FlushBound(), 0})));
    std::vector<BYTE> out;
    for (size_t at = 0; at < input.size(); at += blockBytes) {
        const int bytes = int(std::min(blockBytes, input.size() - at));
        CVolumeLevel::MultiplyLevel(gained.data(), input.data() + at, bytes, gain, gain, int(book.dwBytesPerSample));
        if (streamRate == kDeviceRate) {
            out.insert(out.end(), gained.begin(), gained.begin() + bytes);
            continue;
        }
        const int written = resample.Resampling(reinterpret_cast<short*>(converted.data()),
                                                reinterpret_cast<const short*>(gained.data()), bytes);
        out.insert(out.end(), converted.begin(), converted.begin() + written);
    }
    const int tail = resample.Flush(reinterpret_cast<short*>(converted.data()));
    out.insert(out.end(), converted.begin(), converted.begin() + std::max(tail, 0));
    return out;
}

// What the recorder shows and feeds, through the stage chain, is sample for sample what the
// byte converter gave, on every format a book takes: mono and stereo, 8- and 16-bit, 11,025 Hz
// to 48 kHz, at speed 1 and 2, with the gain on.
TEST_F(CRecordPhraseTest, ConversionEqualsTheByteConverterOnEveryFormat)
{
    ASSERT_TRUE(HavePrograms({"sox"}));
    struct Case {
        DWORD rate;
        DWORD channels;
        DWORD bytesPerSample;
        int speed;
    };
    const Case cases[] = {{11025, 1, 2, 1}, {16000, 2, 2, 1}, {22050, 1, 2, 1}, {22050, 2, 2, 2}, {32000, 1, 2, 1},
                          {44100, 2, 2, 1}, {48000, 1, 2, 1}, {48000, 2, 2, 1}, {44100, 1, 1, 1}, {44100, 2, 1, 1}};
    const float gain = float(std::pow(10.0, 4.5 / 20));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels, " +
                     std::to_string(8 * c.bytesPerSample) + "-bit, speed " + std::to_string(c.speed));
        const std::string wav = m_dir.File("input.wav");
        const std::string encoding = c.bytesPerSample == 1 ? "-b 8 -e unsigned-integer" : "-b 16 -e signed-integer";
        ASSERT_TRUE(RunSox("-n -r 44100 " + encoding + " -c " + std::to_string(c.channels) + " " + ShellQuote(wav) +
                           " synth 0.71 sine 200-5000 sine 950 vol 0.7"));
        kelm::audiotest::CaptureWavFile(*m_device, wav);
        const std::string raw = m_dir.File("input.raw");
        ASSERT_TRUE(RunSox(ShellQuote(wav) + " -t raw " + ShellQuote(raw)));
        const std::string rawBytes = ReadFileBytes(raw);
        const std::vector<BYTE> input(rawBytes.begin(), rawBytes.end());
        KELMSOUNDINFO book = kelm::codectest::SoundInfo(c.rate, c.channels, c.bytesPerSample, 64000);
        book.dwCodingKind = KELM_CODING_PCM;

        Owner owner;
        CRecordPhrase recorder(&owner, 0, 0);
        recorder.SetStartRecImmediate(1);
        recorder.m_iGainSwitch = 1;
        recorder.m_fGainFactor = gain;
        Record(recorder, owner, m_dir.File("book.wav").c_str(), book, input.size() / c.bytesPerSample, c.speed);
        EXPECT_TRUE(owner.Bytes() == ConvertedByTheByteConverter(input, book, c.speed, gain))
            << owner.Bytes().size() << " bytes shown";
    }
}

// ---------------------------------------------------------------------------------------------
// Gain, pause and files not written

// Gain 6 dB (factor 10^(6/20)) doubles the peak of what is written.
TEST_F(CRecordPhraseTest, GainOfSixDecibelsDoublesThePeak)
{
    ASSERT_TRUE(HavePrograms({"sox"}));
    const std::string wav = m_dir.File("input.wav");
    ASSERT_TRUE(RunSox("-n -r 44100 -b 16 -e signed-integer -c 1 " + ShellQuote(wav) + " synth 1.2 sine 440 vol 0.25"));
    const std::vector<short> input = UseInput(wav);
    const std::string path = m_dir.File("book.wav");
    Owner owner;
    CRecordPhrase recorder(&owner, 0, 0);
    recorder.SetStartRecImmediate(1);
    recorder.m_iGainSwitch = 1;
    recorder.m_fGainFactor = float(std::pow(10.0, 6.0 / 20));
    Record(recorder, owner, path.c_str(), Book(kDeviceRate, 1), input.size());
    EXPECT_NEAR(PeakOf(path) / PeakOf(wav), std::pow(10.0, 6.0 / 20), 0.005);
}

// While paused the device runs and the blocks are shown, but only voice (0, 0, 1) and
// silence (0, 0, 2) are reported, each once; nothing is cut, and the file, having received no
// voice, is gone.
TEST_F(CRecordPhraseTest, PausedReportsVoiceAndSilenceOnly)
{
    ASSERT_TRUE(HavePrograms({"sox"}));
    const std::vector<short> input = SoxInput(1, "synth 1.0 sine 440 vol 0.5 pad 0 1.5");
    const std::string path = m_dir.File("book.wav");
    Owner owner;
    CRecordPhrase recorder(&owner, 0, 0);
    KELMSOUNDINFO format = Book(kDeviceRate, 1);
    ASSERT_EQ(recorder.RecordPhraseInit(path.c_str(), &format, 1), 1);
    EXPECT_EQ(recorder.RecordPhrasePause(), 1);
    EXPECT_EQ(recorder.IsMidstPause(), 1);
    ASSERT_EQ(recorder.RecordPhraseStart(), 1);
    Pump(owner, input.size(), 1);
    EXPECT_EQ(recorder.WaitForSendCallBack(30000), 1);
    EXPECT_EQ(owner.log.Kinds(), "D N");
    for (const Message& m : owner.log.All()) EXPECT_EQ(m.start + m.end, 0u);
    int peak = 0, threshold = 0;
    EXPECT_EQ(recorder.GetLastMaxPhrasedB(&peak, &threshold), 1);
    EXPECT_GT(peak, -100) << "the paused detector heard the tone";

    EXPECT_EQ(recorder.RecordPhraseRestart(), 0);
    EXPECT_EQ(recorder.IsMidstPause(), 0);
    recorder.RecordPhraseStop();
    ASSERT_TRUE(owner.WaitForEnding());
    EXPECT_EQ(recorder.WaitForProcessFinish(30000), 1);
    EXPECT_EQ(owner.log.Kinds(), "D N E-1");
    EXPECT_FALSE(Exists(path));
}

// A coding kind other than WAV (0) and MP3 (2) writes no file but still cuts phrases.
TEST_F(CRecordPhraseTest, OtherCodingKindsCutPhrasesWithoutAFile)
{
    ASSERT_TRUE(HavePrograms({"sox"}));
    const std::vector<short> input = SoxInput(1, "synth 1.0 sine 440 vol 0.5 pad 0 1.2 repeat 1");
    const std::string path = m_dir.File("book.tvq");
    Owner owner;
    CRecordPhrase recorder(&owner, KELM_CODING_TVQ, 0);
    Record(recorder, owner, path.c_str(), Book(kDeviceRate, 1, KELM_CODING_ADPCM), input.size());
    EXPECT_EQ(owner.log.OfKind(PHRASE_STATE_START).size(), 1u) << owner.log.Kinds();
    EXPECT_EQ(owner.log.OfKind(PHRASE_STATE_DETECT).size(), 2u) << owner.log.Kinds();
    EXPECT_EQ(owner.log.All().back().kind, PHRASE_STATE_END);
    EXPECT_FALSE(Exists(path));
}

// ---------------------------------------------------------------------------------------------
// Endings

// A phrase recorder whose second InitFeedData fails: the deferred start's own, after the
// preparation.
class FailingDeferredStart : public CRecordPhrase {
public:
    using CRecordPhrase::CRecordPhrase;
    int InitFeedData(const char* file, const KELMSOUNDINFO* format, CKelmAudioEncoder* encoder, ULONG maxFeedBytes,
                     int poolGrowth) override
    {
        if (++m_calls == 2) return -1;
        return CRecordPhrase::InitFeedData(file, format, encoder, maxFeedBytes, poolGrowth);
    }

private:
    int m_calls = 0;
};

// Each way a recording can fail ends it with one message of its kind: the device falling
// behind (-5) with MEMERR, a buffer that cannot be prepared or queued again (-3, -4) with
// DEVERR, a deferred start whose file cannot start with FILEERR.
TEST_F(CRecordPhraseTest, FailuresEndWithOneMessageOfTheirKind)
{
    ASSERT_TRUE(HavePrograms({"sox"}));
    const std::vector<short> input = SoxInput(1, "synth 4.0 sine 440 vol 0.5");
    struct Case {
        const char* name;
        std::function<void(TestWaveDevice&, Owner&)> arm;  // after the start
        bool deferred;
        int kind;
    };
    const Case cases[] = {
        {"the view holds the recorder's thread", [](TestWaveDevice&, Owner& owner) { owner.HoldAt(1); }, false,
         PHRASE_STATE_MEMERR},
        {"a buffer cannot be prepared again",
         [](TestWaveDevice& device, Owner&) { device.FailCall(WaveCall::InPrepare, 1, MMSYSERR_NOMEM); }, false,
         PHRASE_STATE_DEVERR},
        {"a buffer cannot be queued again",
         [](TestWaveDevice& device, Owner&) { device.FailCall(WaveCall::InAddBuffer, 1, MMSYSERR_NOMEM); }, false,
         PHRASE_STATE_DEVERR},
        {"the deferred start's file cannot start", [](TestWaveDevice&, Owner&) {}, true, PHRASE_STATE_FILEERR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_dir.File("book.wav");
        const size_t resetsBefore = CountInLog("waveInReset 0");
        Owner owner;
        FailingDeferredStart recorder(&owner, 0, 0);
        recorder.SetStartRecImmediate(1);
        KELMSOUNDINFO format = Book(22050, 1);
        if (c.deferred) {
            ASSERT_EQ(recorder.StartRecordPhraseEx(path.c_str(), &format, 1), 1);
        } else {
            ASSERT_EQ(recorder.RecordPhraseInit(path.c_str(), &format, 1), 1);
            c.arm(*m_device, owner);
            ASSERT_EQ(recorder.RecordPhraseStart(), 1);
        }
        // Until the recorder stops itself (the test clock only lets device time pass).
        for (int step = 0; step < 100 && CountInLog("waveInReset 0") == resetsBefore; ++step) {
            m_device->AdvanceClock(kStepMs);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // pacing only
        }
        owner.Release();
        ASSERT_TRUE(owner.WaitForEnding());
        EXPECT_EQ(recorder.WaitForProcessFinish(30000), 1);
        const std::vector<Message> all = owner.log.All();
        EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const Message& m) { return m.kind < 0; }), 1);
        EXPECT_EQ(all.back().kind, c.kind) << owner.log.Kinds();
        EXPECT_EQ(owner.NullBlocks(), 1);
        if (c.deferred) {
            EXPECT_FALSE(Exists(path));
        }
    }
}

// Without an input device the preparation fails with -2 and leaves nothing: no message, no
// file. A second preparation is refused while one stands; a stop before the start undoes it
// and ends the stream with one END, after which the recorder prepares again.
TEST_F(CRecordPhraseTest, BadControlSequencesLeaveNothingBehind)
{
    const std::string path = m_dir.File("book.wav");
    Owner owner;
    CRecordPhrase recorder(&owner, 0, 0);
    KELMSOUNDINFO format = Book(22050, 1);

    kelm::platform::SetWaveBackend(kelm::platform::MakeNullWaveBackend());
    EXPECT_EQ(recorder.RecordPhraseInit(path.c_str(), &format, 1), -2);
    EXPECT_EQ(recorder.IsMidstProcess(), 0);
    EXPECT_EQ(recorder.WaitForProcessFinish(30000), 1);
    EXPECT_TRUE(owner.log.All().empty());
    EXPECT_FALSE(Exists(path));
    kelm::platform::SetWaveBackend(m_device);

    ASSERT_EQ(recorder.RecordPhraseInit(path.c_str(), &format, 1), 1);
    EXPECT_EQ(recorder.RecordPhraseInit(path.c_str(), &format, 1), -2);
    EXPECT_EQ(recorder.StartRecordPhraseEx(path.c_str(), &format, 1), 0);
    EXPECT_EQ(recorder.RecordPhraseStop(), 0);
    ASSERT_TRUE(owner.WaitForEnding());
    EXPECT_EQ(recorder.WaitForProcessFinish(30000), 1);
    EXPECT_EQ(owner.log.Kinds(), "E-1");
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ(recorder.RecordPhraseStop(), 0) << "nothing more to end";
    EXPECT_EQ(owner.log.Kinds(), "E-1");

    KELMSOUNDINFO eightBit = format;
    eightBit.dwBytesPerSample = 1;  // cannot be converted to 22,050 Hz
    EXPECT_EQ(recorder.RecordPhraseInit(path.c_str(), &eightBit, 1), -2);
    EXPECT_EQ(recorder.RecordPhraseInit(path.c_str(), &format, 1), 1) << "prepares again";
    EXPECT_EQ(recorder.RecordPhraseStop(), 0);
    ASSERT_TRUE(owner.WaitForEnding());
}

// The view stops its test recording at once and prepares the real one as soon as the wait
// returns. The wait must cover the ending message, on whichever thread it is delivered, and
// the end of the stream: otherwise a thread slow to deliver it leaves the view without its
// ending, or the next preparation is refused as still recording.
TEST_F(CRecordPhraseTest, TheWaitLastsUntilTheEndingIsDeliveredAndTheStreamEnded)
{
    for (const int synchronous : {1, 0}) {
        SCOPED_TRACE(synchronous ? "delivered on the dispatch thread" : "delivered on the call-back thread");
        Owner owner;
        CRecordPhrase recorder(&owner, 0, 0);
        recorder.SetSynchronizeMode(synchronous);
        KELMSOUNDINFO format = Book(22050, 1);
        owner.HoldEnding();
        ASSERT_EQ(recorder.RecordPhraseInit(nullptr, &format, 1), 1);
        ASSERT_EQ(recorder.RecordPhraseStart(), 1);
        EXPECT_EQ(recorder.RecordPhraseStop(), 1);
        ASSERT_TRUE(owner.WaitForHeldEnding());
        EXPECT_EQ(recorder.WaitForProcessFinish(200), -1) << "returned while the ending was still being delivered";
        owner.Release();
        ASSERT_EQ(recorder.WaitForProcessFinish(30000), 1);
        EXPECT_EQ(recorder.RecordPhraseInit(nullptr, &format, 1), 1) << "the stream had not ended";
        EXPECT_EQ(recorder.RecordPhraseStop(), 0);
        ASSERT_EQ(recorder.WaitForProcessFinish(30000), 1);
        EXPECT_EQ(owner.log.Kinds(), "E-1 E-1");
    }
}

// A phrase recorder destroyed while it records stops first: nothing runs on it afterwards.
TEST_F(CRecordPhraseTest, DestroyedWhileRecordingStopsFirst)
{
    m_device->SetClock(TestClockMode::Accelerated, 10.0);
    TestInput input;
    input.kind = TestInput::Kind::Sine;
    m_device->SetInput(input);
    const std::string path = m_dir.File("book.wav");
    Owner owner;
    {
        CRecordPhrase recorder(&owner, 0, 0);
        KELMSOUNDINFO format = Book(22050, 1);
        ASSERT_EQ(recorder.RecordPhraseInit(path.c_str(), &format, 1), 1);
        ASSERT_EQ(recorder.RecordPhraseStart(), 1);
        ASSERT_TRUE(owner.WaitForBlocks(3));
    }
    const size_t shown = owner.Lengths().size();
    const size_t messages = owner.log.All().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(owner.Lengths().size(), shown);
    EXPECT_EQ(owner.log.All().size(), messages);
    EXPECT_EQ(CHrdRecorder::IsMidstRecord(), 0);
}

}  // namespace
