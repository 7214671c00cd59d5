// The stage shape: the chain against the library calls made by hand, every stage at its
// edges (no frames, one frame, more than its buffers), frame counts over a whole file, and
// the decoder source's carried partial frames and 8-bit widening.
#include "lib/audio/AudioStages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "lib/audio/CKelmWavDecoder.h"
#include "lib/audio/CKelmMp3MulDec.h"
#include "lib/audio/StageChain.h"
#include "lib/audio/tests/AudioTestSupport.h"
#include "lib/audio/tests/StageRuns.h"

namespace {

using namespace kelm::audio;
using namespace kelm::audiotest;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;

// Speech in the files the chain reads: mono at the file's rate, or stereo with the right
// channel a delayed, quieter copy so that the channels differ.
struct Fixture {
    std::string name;
    std::string path;
};

class AudioStageFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<TempDir>();
        ASSERT_TRUE(HavePrograms({"sox", "espeak-ng", "lame"}));
        const std::vector<short> speech = MakeSpeech(*s_dir, "One phrase at a time, read calmly and evenly.", 32000);
        ASSERT_GT(speech.size(), 32000u);
        std::vector<short> stereo;
        for (size_t n = 0; n < speech.size(); ++n) {
            stereo.push_back(speech[n]);
            stereo.push_back(static_cast<short>(n >= 37 ? speech[n - 37] * 3 / 5 : 0));
        }
        const std::string mono = s_dir->File("mono.raw");
        const std::string both = s_dir->File("stereo.raw");
        WriteRaw16(mono, speech);
        WriteRaw16(both, stereo);
        auto raw = [](int channels) { return "-t raw -r 32000 -e signed-integer -b 16 -L -c " + std::to_string(channels); };
        struct Make { const char* name; int channels; const char* output; };
        const Make makes[] = {
            {"wav16-mono-32k", 1, "-r 32000 -b 16"},  {"wav16-stereo-32k", 2, "-r 32000 -b 16"},
            {"wav8-stereo-22k", 2, "-r 22050 -b 8"},  {"mp3-mono-22k", 1, "-r 22050 -b 16"},
            {"mp3-stereo-22k", 2, "-r 22050 -b 16"},
        };
        for (const Make& make : makes) {
            const std::string wav = s_dir->File(std::string(make.name) + ".wav");
            ASSERT_TRUE(RunSox(raw(make.channels) + " " + ShellQuote(make.channels == 1 ? mono : both) + " " +
                               make.output + " " + ShellQuote(wav)));
            std::string path = wav;
            if (std::string(make.name).starts_with("mp3")) {
                path = s_dir->File(std::string(make.name) + ".mp3");
                ASSERT_TRUE(RunShell("lame --quiet -b 64 " + ShellQuote(wav) + " " + ShellQuote(path)));
            }
            s_files.push_back({make.name, path});
        }
    }
    static void TearDownTestSuite()
    {
        s_files.clear();
        s_dir.reset();
    }

    static std::unique_ptr<CKelmAudioDecoder> DecoderFor(const std::string& path)
    {
        if (path.ends_with(".mp3")) return std::make_unique<CKelmMp3MulDec>();
        return std::make_unique<CKelmWavDecoder>();
    }

    static inline std::unique_ptr<TempDir> s_dir;
    static inline std::vector<Fixture> s_files;
};

// The chain is the library calls in the same order: every sample the same, for WAV and MP3,
// mono and stereo, 8 and 16 bits, at 1x, 2x and 0.75x.
TEST_F(AudioStageFiles, ChainGivesTheSamplesOfTheLibraryCallsMadeByHand)
{
    for (const Fixture& file : s_files) {
        for (int step : {2, 6, 1}) {
            SCOPED_TRACE(file.name + " step " + std::to_string(step));
            ChainSetup setup = FullSetup(step, 9, 120.0);
            KELMSOUNDINFO format{};
            {
                const auto probe = DecoderFor(file.path);
                ASSERT_NE(probe->InitAudioDecodeAndEnd(file.path.c_str(), 0, 0, &format), CKelmAudioDecoder::kDecodeFailed);
            }
            setup.chunkFrames = format.dwSamplesPerSec / 10;
            Planes byHand, byChain;
            ASSERT_TRUE(ConvertByHand(*DecoderFor(file.path), file.path, setup, byHand));
            ASSERT_TRUE(ConvertByChain(*DecoderFor(file.path), file.path, setup, byChain));
            ASSERT_EQ(byChain.channels, static_cast<int>(format.dwChannels));
            // Something real went through: about the file's length at the step's speed.
            const double seconds = double(byHand.frames) / setup.outRate;
            EXPECT_GT(seconds, 1.0 / (step == 6 ? 2.0 : step == 1 ? 0.75 : 1.0));
            ASSERT_EQ(byChain.frames, byHand.frames);
            for (int c = 0; c < byChain.channels; ++c) EXPECT_EQ(byChain.Channel(c), byHand.Channel(c)) << "channel " << c;
        }
    }
}

// Decoded frames equal the file's frames and the output equals one whole-file conversion,
// whatever the chunk: nothing is lost or invented at chunk seams, nor at the stream's end,
// where the chain's flush gives out what the resampler held back.
TEST_F(AudioStageFiles, FrameCountsAddUpOverAWholeFileWhateverTheChunk)
{
    const Fixture& file = s_files[2];  // 8-bit stereo WAV at 22,050 Hz
    ASSERT_EQ(file.name, "wav8-stereo-22k");
    KELMSOUNDINFO format{};
    CKelmWavDecoder decoder;
    const DWORD bytes = decoder.InitAudioDecodeAndEnd(file.path.c_str(), 0, 0, &format);
    ASSERT_NE(bytes, CKelmAudioDecoder::kDecodeFailed);
    const size_t fileFrames = bytes / format.dwBlockAlign;

    // The whole file in one piece through the resampler alone.
    std::vector<short> whole(2 * fileFrames + 16);
    size_t wholeFrames = 0;
    {
        std::vector<short> left(fileFrames), right(fileFrames);
        DecoderFrameSource source;
        ASSERT_EQ(decoder.InitAudioDecode(file.path.c_str(), 0, 0, &format), bytes);
        ASSERT_TRUE(source.Open(decoder, format, fileFrames));
        ASSERT_EQ(source.ReadFrames(Frames(left.data(), right.data(), fileFrames)), fileFrames);
        decoder.EndDecode();
        ResampleStage resample;
        ASSERT_EQ(resample.Initialize(44100, 22050), 1);
        std::vector<short> outRight(whole.size());
        wholeFrames = resample.ProcessFrames(ConstFrames(left.data(), right.data(), fileFrames),
                                             Frames(whole.data(), outRight.data(), whole.size()));
        ASSERT_LT(wholeFrames, 2 * fileFrames) << "the filter holds frames back until the end";
        whole.resize(wholeFrames + resample.MaxFlushFrames());
        outRight.resize(whole.size());
        wholeFrames += resample.FlushFrames(Frames(whole.data() + wholeFrames, outRight.data() + wholeFrames,
                                                   whole.size() - wholeFrames));
        EXPECT_EQ(wholeFrames, 2 * fileFrames) << "the end of the stream gives out what was held back";
    }
    for (size_t chunk : {size_t{1}, size_t{100}, size_t{2205}, 2 * fileFrames}) {
        SCOPED_TRACE(chunk);
        ChainSetup setup;
        setup.chunkFrames = chunk;
        DecoderFrameSource source;
        ASSERT_NE(decoder.InitAudioDecode(file.path.c_str(), 0, 0, &format), CKelmAudioDecoder::kDecodeFailed);
        ASSERT_TRUE(source.Open(decoder, format, chunk));
        ResampleStage resample;
        SpeedStage speed;
        ToneStage tone;
        resample.Initialize(setup.outRate, 22050);
        ASSERT_EQ(speed.Initialize(SpeedBlock(format, setup), setup.outRate), 1);
        tone.Initialize(setup.outRate);
        StageChain chain;
        chain.Append(resample);
        chain.Append(speed);
        chain.Append(tone);
        ASSERT_TRUE(chain.Prepare(chunk));
        Planes out;
        out.Reset(2, 2 * fileFrames + chain.MaxOutputFrames(chunk) + chain.MaxFlushFrames() + 16);
        size_t decoded = 0;
        for (;;) {
            const StageChain::Pulled pulled = chain.PullFrames(source, chunk, out.Room());
            if (pulled.inputFrames == 0) break;
            decoded += pulled.inputFrames;
            out.frames += pulled.outputFrames;
        }
        // The resampler's held-back frames, through the speed change and the tone after it.
        out.frames += chain.FlushFrames(out.Room());
        decoder.EndDecode();
        EXPECT_EQ(decoded, fileFrames);
        ASSERT_EQ(out.frames, wholeFrames);
        // Linear interpolation at exactly half the step lands on the input samples and their
        // midpoints, so split calls agree with the whole to the sample.
        EXPECT_EQ(out.Channel(0), std::vector<short>(whole.begin(), whole.begin() + static_cast<long>(wholeFrames)));
    }
}

// --- Every stage at its edges ------------------------------------------------------------

constexpr int kRate = 44100;
constexpr short kSentinel = 0x5A5A;

// A voice-like test sound: a 140 Hz pulse train with harmonics and pauses, left and right
// different, at a level that never drives the tone control into its gain.
std::vector<short> TestSound(size_t frames, int channel)
{
    std::vector<short> samples(frames);
    for (size_t n = 0; n < frames; ++n) {
        const double t = double(n) / kRate;
        const bool voiced = std::fmod(t, 0.5) < 0.35;
        double value = 0;
        for (int h = 1; h <= 6; ++h) value += std::sin(2 * std::numbers::pi * 140.0 * h * t + channel) / h;
        samples[n] = static_cast<short>(voiced ? 2500.0 * value : 30.0 * std::sin(2 * std::numbers::pi * 3000.0 * t));
    }
    return samples;
}

struct StageRun {
    size_t written = 0;
    std::vector<short> planes[2];
};

// Runs `in` through a stage in blocks of `block` frames (one empty call for no frames), each
// call into fresh room for the stage's bound with a guard behind it that must stay untouched.
StageRun RunStage(IAudioStage& stage, const std::vector<short> (&in)[2], int channels, size_t frames, size_t block)
{
    StageRun run;
    size_t done = 0;
    do {
        const size_t count = std::min(block, frames - done);
        const ConstFrames input(in[0].data() + done, channels == 2 ? in[1].data() + done : nullptr, count);
        const size_t limit = stage.MaxOutputFrames(count);
        std::vector<short> room[2] = {std::vector<short>(limit + 16, kSentinel), std::vector<short>(limit + 16, kSentinel)};
        const size_t got = stage.ProcessFrames(input, Frames(room[0].data(), channels == 2 ? room[1].data() : nullptr, limit));
        EXPECT_LE(got, limit) << "a call writes at most the stage's bound";
        for (int c = 0; c < 2; ++c) {
            EXPECT_EQ(std::vector<short>(room[c].begin() + static_cast<long>(limit), room[c].end()),
                      std::vector<short>(16, kSentinel)) << "written past the room";
            run.planes[c].insert(run.planes[c].end(), room[c].begin(), room[c].begin() + static_cast<long>(std::min(got, limit)));
        }
        run.written += got;
        done += count;
    } while (done < frames);
    return run;
}

enum class Same { Exactly, WithinOneStep, InLength };

struct StageCase {
    const char* name;
    std::function<std::unique_ptr<IAudioStage>()> make;
    Same same;           // how a large block compares with the same frames in small blocks
    double lengthRatio;  // output frames per input frame
    double heldBack;     // output frames a stream may hold back for later input
};

template <typename Stage>
std::unique_ptr<IAudioStage> Owned(std::unique_ptr<Stage> stage)
{
    return stage;
}

// A chain of resampler, tone and filter that owns its stages.
class OwningChain : public StageChain {
public:
    OwningChain()
    {
        m_resample.Initialize(48000, kRate);
        m_tone.Initialize(32000);  // disabled at 48 kHz: passes frames through
        FilterCoefficient lowPass;
        lowPass.dFirstFreq = 5000;
        lowPass.dSampleRate = 48000;
        lowPass.iOrder = 4;
        lowPass.dIirDirection = IIR_LOW_PASS;
        EXPECT_EQ(m_filter.SetFilter(&lowPass), 1);
        Append(m_resample);
        Append(m_tone);
        Append(m_filter);
        EXPECT_TRUE(Prepare(1000));
    }

private:
    ResampleStage m_resample;
    ToneStage m_tone;
    FilterStage m_filter;
};

TEST(AudioStageTest, EveryStageTakesNoFramesOneFrameAndMoreThanItsBuffers)
{
    auto resample = [](int outRate, int inRate) {
        return [=] {
            auto stage = std::make_unique<ResampleStage>();
            stage->Initialize(outRate, inRate);
            return Owned(std::move(stage));
        };
    };
    auto speed = [](int step) {
        return [=] {
            auto stage = std::make_unique<SpeedStage>();
            EXPECT_EQ(stage->Initialize(4410, kRate), 1);
            stage->SetStep(step);
            return Owned(std::move(stage));
        };
    };
    FilterCoefficient highPass;
    highPass.dFirstFreq = 100;
    highPass.dSampleRate = kRate;
    highPass.iOrder = 3;
    highPass.dIirDirection = IIR_HIGH_PASS;
    // What a stream holds back at its end: the input samples the resampler's low-pass reads
    // ahead of an output (455 raising by two at most, from 22.05 to 44.1 kHz or 44.1 to 48 kHz:
    // a doubling by a fast filter that waits for its window; 1,540 from 44.1 to 16 kHz, a
    // halving and then a fast filter that waits for a pair of windows); the
    // speed change's pending segments (a tail and a held one, 50 ms each at most) and its
    // start, heard as it is while the cycle sets in.
    constexpr double kFilterDelay = 455;
    constexpr double kPending = 0.120 * kRate;
    const StageCase cases[] = {
        {"resample up 22.05 -> 44.1 kHz", resample(kRate, 22050), Same::WithinOneStep, 2.0, kFilterDelay * 2},
        {"resample down 44.1 -> 16 kHz", resample(16000, kRate), Same::WithinOneStep, 16000.0 / kRate, 1540 * 16000.0 / kRate},
        {"resample equal rates", resample(kRate, kRate), Same::Exactly, 1.0, 0},
        {"speed 0.5x", speed(0), Same::InLength, 2.0, kPending},
        {"speed 1x", speed(2), Same::Exactly, 1.0, 0},
        {"speed 2x", speed(6), Same::InLength, 0.5, kPending},
        {"speed 3x", speed(10), Same::InLength, 1.0 / 3, kPending},
        {"tone bass +6 dB", [] { auto s = std::make_unique<ToneStage>(); s->Initialize(kRate); s->SetLevel(0); return Owned(std::move(s)); },
         Same::Exactly, 1.0, 0},
        {"filter high-pass", [&] { auto s = std::make_unique<FilterStage>(); EXPECT_EQ(s->SetFilter(&highPass), 1); return Owned(std::move(s)); },
         Same::Exactly, 1.0, 0},
        {"filter off", [] { return Owned(std::make_unique<FilterStage>()); }, Same::Exactly, 1.0, 0},
        {"chain resample, tone, filter", [] { return Owned(std::make_unique<OwningChain>()); }, Same::WithinOneStep, 48000.0 / kRate, kFilterDelay * 48000.0 / kRate},
    };
    // More than every internal buffer: the resampler's 65,536-frame calls, the speed
    // change's 32,767-sample calls and its two-block pieces, the tone's 512-sample chunks and
    // the chain's prepared 1,000 frames.
    constexpr size_t kLarge = 70001;
    const std::vector<short> sound[2] = {TestSound(kLarge, 0), TestSound(kLarge, 1)};
    for (const StageCase& c : cases) {
        for (int channels : {1, 2}) {
            SCOPED_TRACE(std::string(c.name) + (channels == 1 ? " mono" : " stereo"));
            const auto stage = c.make();
            EXPECT_EQ(stage->MaxOutputFrames(0), 0u);
            EXPECT_EQ(RunStage(*stage, sound, channels, 0, 1).written, 0u) << "no frames in, none out";
            RunStage(*stage, sound, channels, 1, 1);

            const auto largeStage = c.make();
            const StageRun large = RunStage(*largeStage, sound, channels, kLarge, kLarge);
            const StageRun blocks = RunStage(*c.make(), sound, channels, kLarge, 4410);
            const double expected = kLarge * c.lengthRatio;
            // The end of the stream: what a stage holds back comes out within its flush bound,
            // and with it every stage but the speed change gives the whole length due.
            const size_t flushBound = largeStage->MaxFlushFrames();
            std::vector<short> held[2] = {std::vector<short>(flushBound + 16, kSentinel),
                                          std::vector<short>(flushBound + 16, kSentinel)};
            const size_t flushed =
                largeStage->FlushFrames(Frames(held[0].data(), channels == 2 ? held[1].data() : nullptr, flushBound));
            EXPECT_LE(flushed, flushBound);
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_EQ(std::vector<short>(held[ch].begin() + static_cast<long>(flushBound), held[ch].end()),
                          std::vector<short>(16, kSentinel)) << "flushed past the bound";
            if (c.same != Same::InLength) {
                EXPECT_NEAR(double(large.written + flushed), expected, 1.0);
            }
            if (c.same == Same::InLength) {
                // Whole pitch segments fall where the blocks cut them: the two runs differ by
                // at most the segments pending at a cut, and both keep near the due length.
                EXPECT_NEAR(double(large.written), double(blocks.written), c.heldBack);
                EXPECT_NEAR(double(large.written), expected, 0.1 * expected);
                continue;
            }
            for (const StageRun* run : {&large, &blocks}) {
                EXPECT_LE(double(run->written), expected + 3);
                EXPECT_GE(double(run->written), expected - c.heldBack - 3);
            }
            ASSERT_EQ(large.written, blocks.written);
            for (int ch = 0; ch < channels; ++ch) {
                for (size_t i = 0; i < large.written; ++i) {
                    const int difference = std::abs(large.planes[ch][i] - blocks.planes[ch][i]);
                    ASSERT_LE(difference, c.same == Same::Exactly ? 0 : 1) << "frame " << i << " channel " << ch;
                }
            }
        }
    }
}

// Back to normal speed, what the converter holds is heard first and stereo comes back whole
// (at other speeds it goes through one channel); mono gives what the converter gives.
TEST(AudioStageTest, SpeedStageBackAtNormalSpeedFinishesWhatIsPendingAndKeepsStereo)
{
    constexpr size_t kBlock = 4410;
    const std::vector<short> sound[2] = {TestSound(3 * kBlock, 0), TestSound(3 * kBlock, 1)};
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        SpeedStage stage;
        CKelmSpeedPlay converter;
        ASSERT_EQ(stage.Initialize(kBlock, kRate), 1);
        ASSERT_EQ(converter.Initialize(kBlock, kRate), 1);
        std::vector<short> out[2], mono(3 * kBlock), converted(stage.MaxOutputFrames(kBlock));
        for (std::vector<short>& plane : out) plane.resize(stage.MaxOutputFrames(kBlock));
        for (int block = 0; block < 3; ++block) {
            const int step = block == 2 ? CKelmSpeedPlay::kNormalStep : 6;
            stage.SetStep(step);
            const size_t first = block * kBlock;
            const ConstFrames in(sound[0].data() + first, channels == 2 ? sound[1].data() + first : nullptr, kBlock);
            const size_t got = stage.ProcessFrames(in, Frames(out[0].data(), channels == 2 ? out[1].data() : nullptr, out[0].size()));
            // The converter itself, on what the stage hands it.
            for (size_t n = 0; n < kBlock; ++n)
                mono[n] = channels == 2 ? std::max(sound[0][first + n], sound[1][first + n]) : sound[0][first + n];
            const int expected = converter.ConvSpeed(converted.data(), mono.data(), kBlock, static_cast<short>(step));
            ASSERT_EQ(got, static_cast<size_t>(expected));
            if (channels == 1 || block < 2) {
                for (int c = 0; c < channels; ++c)
                    EXPECT_EQ(std::vector<short>(out[c].begin(), out[c].begin() + expected),
                              std::vector<short>(converted.begin(), converted.begin() + expected));
                continue;
            }
            const size_t pending = got - kBlock;
            EXPECT_GT(pending, 0u) << "a segment was pending at the change";
            for (int c = 0; c < 2; ++c) {
                EXPECT_EQ(std::vector<short>(out[c].begin(), out[c].begin() + pending),
                          std::vector<short>(converted.begin(), converted.begin() + pending));
                EXPECT_EQ(std::vector<short>(out[c].begin() + pending, out[c].begin() + got),
                          std::vector<short>(sound[c].begin() + first, sound[c].begin() + first + kBlock)) << "channel " << c;
            }
        }
    }
}

// At the end of a stream the speed change gives out what it holds pending, the same frames a
// change back to normal speed would give first, and then starts afresh: the same input again
// gives the same output.
TEST(AudioStageTest, SpeedStageFlushGivesWhatIsPendingAndStartsAfresh)
{
    constexpr size_t kBlock = 4410;
    const std::vector<short> sound[2] = {TestSound(3 * kBlock, 0), TestSound(3 * kBlock, 1)};
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        SpeedStage flushed, changed;
        ASSERT_EQ(flushed.Initialize(kBlock, kRate), 1);
        ASSERT_EQ(changed.Initialize(kBlock, kRate), 1);
        const size_t room = flushed.MaxOutputFrames(kBlock) + flushed.MaxFlushFrames();
        auto frames = [&](size_t first, size_t count) {
            return ConstFrames(sound[0].data() + first, channels == 2 ? sound[1].data() + first : nullptr, count);
        };
        // Two blocks at 2x; then the end of the stream, or a block at normal speed.
        std::vector<short> out[2] = {std::vector<short>(room), std::vector<short>(room)};
        const Frames target(out[0].data(), channels == 2 ? out[1].data() : nullptr, room);
        std::vector<std::vector<short>> firstStream;
        for (SpeedStage* stage : {&flushed, &changed}) {
            stage->SetStep(6);
            for (size_t block = 0; block < 2; ++block) stage->ProcessFrames(frames(block * kBlock, kBlock), target);
        }
        const size_t pending = flushed.FlushFrames(target);
        ASSERT_GT(pending, 0u) << "a segment was pending at the end";
        ASSERT_LE(pending, flushed.MaxFlushFrames());
        const std::vector<short> flushedPlanes[2] = {{out[0].begin(), out[0].begin() + long(pending)},
                                                     {out[1].begin(), out[1].begin() + long(pending)}};
        changed.SetStep(CKelmSpeedPlay::kNormalStep);
        ASSERT_EQ(changed.ProcessFrames(frames(2 * kBlock, kBlock), target), pending + kBlock);
        for (int c = 0; c < channels; ++c)
            EXPECT_EQ(std::vector<short>(out[c].begin(), out[c].begin() + long(pending)), flushedPlanes[c]) << "channel " << c;

        // The flushed stage starts afresh: a fresh stage gives the same for the same input.
        SpeedStage fresh;
        ASSERT_EQ(fresh.Initialize(kBlock, kRate), 1);
        fresh.SetStep(6);
        std::vector<short> again[2] = {std::vector<short>(room), std::vector<short>(room)};
        const size_t got = flushed.ProcessFrames(frames(0, kBlock), target);
        ASSERT_EQ(fresh.ProcessFrames(frames(0, kBlock), Frames(again[0].data(), channels == 2 ? again[1].data() : nullptr, room)), got);
        for (int c = 0; c < channels; ++c)
            EXPECT_EQ(std::vector<short>(out[c].begin(), out[c].begin() + long(got)),
                      std::vector<short>(again[c].begin(), again[c].begin() + long(got)));
    }
}

// --- The decoder source ------------------------------------------------------------------

// Hands out its PCM a few bytes at a time, cutting frames apart.
class DrippingDecoder : public CKelmAudioDecoder {
public:
    DrippingDecoder(std::string pcm, KELMSOUNDINFO format, DWORD piece) : m_pcm(std::move(pcm)), m_format(format), m_piece(piece) {}

    DWORD InitAudioDecodeCore(const char*, DWORD, DWORD, KELMSOUNDINFO* info) override
    {
        *info = m_format;
        m_position = 0;
        m_bMidstDecode = true;
        return static_cast<DWORD>(m_pcm.size());
    }
    DWORD GetNextPcmCore(BYTE* buffer, DWORD bytes) override
    {
        const DWORD n = std::min<DWORD>({bytes, m_piece, static_cast<DWORD>(m_pcm.size() - m_position)});
        std::memcpy(buffer, m_pcm.data() + m_position, n);
        m_position += n;
        ++calls;
        return n;
    }
    DWORD GetPlayTimeCore(const char*, DWORD, DWORD) override { return 0; }
    void EndDecodeCore() override { m_bMidstDecode = false; }

    int calls = 0;

private:
    std::string m_pcm;
    KELMSOUNDINFO m_format;
    DWORD m_piece;
    size_t m_position = 0;
};

KELMSOUNDINFO Format(DWORD channels, DWORD bytesPerSample)
{
    KELMSOUNDINFO format{};
    format.dwSamplesPerSec = 8000;
    format.dwChannels = channels;
    format.dwBytesPerSample = bytesPerSample;
    format.dwBlockAlign = channels * bytesPerSample;
    format.dwAvgBytesPerSec = 8000 * format.dwBlockAlign;
    return format;
}

TEST(DecoderFrameSourceTest, PartialFramesWaitForTheirRestAndEightBitIsWidened)
{
    // 16-bit stereo in 3-byte drips; 8-bit stereo in single bytes; a read larger than the
    // source's buffer of 4 frames.
    std::vector<short> left, right;
    std::string pcm16, pcm8;
    for (int n = 0; n < 101; ++n) {
        left.push_back(static_cast<short>(n * 300 - 15000));
        right.push_back(static_cast<short>(-n * 7));
        pcm16 += PcmBytes({left.back(), right.back()});
        pcm8 += static_cast<char>(n + 20);
        pcm8 += static_cast<char>(200 - n);
    }
    pcm16 += '\x11';  // a partial frame at the end is dropped
    struct Case { const char* name; std::string pcm; KELMSOUNDINFO format; DWORD drip; size_t read; };
    const Case cases[] = {
        {"16-bit, 3-byte drips", pcm16, Format(2, 2), 3, 7},
        {"16-bit, whole reads", pcm16, Format(2, 2), 100000, 500},
        {"8-bit, 1-byte drips", pcm8, Format(2, 1), 1, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrippingDecoder decoder(c.pcm, c.format, c.drip);
        KELMSOUNDINFO format{};
        ASSERT_NE(decoder.InitAudioDecode("any", 0, 0, &format), CKelmAudioDecoder::kDecodeFailed);
        DecoderFrameSource source;
        ASSERT_TRUE(source.Open(decoder, format, 4));
        ASSERT_EQ(source.Channels(), 2);
        std::vector<short> gotLeft(200, kSentinel), gotRight(200, kSentinel);
        size_t frames = 0;
        while (const size_t got = source.ReadFrames(Frames(gotLeft.data() + frames, gotRight.data() + frames,
                                                           std::min(c.read, 200 - frames))))
            frames += got;
        ASSERT_EQ(frames, 101u);
        EXPECT_EQ(gotLeft[101], kSentinel);
        for (size_t n = 0; n < frames; ++n) {
            if (c.format.dwBytesPerSample == 2) {
                ASSERT_EQ(gotLeft[n], left[n]) << n;
                ASSERT_EQ(gotRight[n], right[n]) << n;
            } else {
                ASSERT_EQ(gotLeft[n], (int(n) + 20 - 128) * 256) << n;
                ASSERT_EQ(gotRight[n], (200 - int(n) - 128) * 256) << n;
            }
        }
        EXPECT_EQ(source.ReadFrames(Frames(gotLeft.data(), gotRight.data(), 10)), 0u) << "ended";
    }

    // Formats the chain cannot carry read nothing.
    DrippingDecoder decoder(pcm16, Format(3, 2), 64);
    DecoderFrameSource source;
    for (const KELMSOUNDINFO& format : {Format(3, 2), Format(2, 3), Format(0, 2)}) {
        EXPECT_FALSE(source.Open(decoder, format, 100));
        EXPECT_EQ(source.Channels(), 0);
    }
    EXPECT_FALSE(source.Open(decoder, Format(1, 2), 0)) << "no frames per read";
    std::vector<short> plane(10, kSentinel);
    EXPECT_EQ(source.ReadFrames(Frames(plane.data(), nullptr, 10)), 0u);
    EXPECT_EQ(decoder.calls, 0);
}

}  // namespace
