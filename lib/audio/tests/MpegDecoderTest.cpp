// The MPEG audio decoder, judged by the mpg123 command line (every frame, raw 16-bit) and
// by ffprobe on files that lame and ffmpeg make: constant and variable bit rate layer III,
// MPEG-2, layer II, a tag with a picture, junk, RIFF wrapping. Positions, durations, the
// handles of decoding runs and decoders running in parallel (variable-rate positions are
// measured in MpegSeekFigureTest.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "lib/audio/CKelmMp3MulDec.h"
#include "lib/audio/tests/AudioTestSupport.h"
#include "lib/audio/tests/CodecTestSupport.h"
#include "platform/Trace.h"

namespace {

using kelm::audiotest::PcmBytes;
using kelm::audiotest::RunShell;
using kelm::codectest::DecodeRange;
using kelm::codectest::Mpg123Decode;
using kelm::codectest::RiffBuilder;
using kelm::codectest::TestSignal;
using kelm::codectest::TestStream;
using kelm::testing::ReadFileBytes;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;
using kelm::testing::WriteFileBytes;

// One stream with the values its decoding must give. The three file roles are separate because the
// decoder may read a wrapped or junk-led file whose frames mpg123 and ffprobe get in a simpler
// form.
struct MpegFixture {
    std::string name;
    std::string path;       // the file the decoder reads
    std::string expected;   // mpg123's PCM of the same stream
    std::string probePath;  // the file whose duration ffprobe gives
    DWORD rate = 0;
    DWORD channels = 0;
    DWORD samplesPerFrame = 0;
    DWORD codingKind = KELM_CODING_MP3;
    DWORD bitRate = 0;      // of the frame headers; 0 for a variable bit rate
    // Output is 16-bit, so a sample frame takes 2 bytes per channel.
    DWORD BlockAlign() const { return 2 * channels; }
    // PCM bytes of one decoded MPEG frame: 1152 samples in stereo are 4,608 bytes.
    size_t FrameBytes() const { return size_t{samplesPerFrame} * BlockAlign(); }
};

std::string WriteSignal(const TempDir& dir, const std::string& name, uint32_t rate, uint32_t channels)
{
    const std::string path = dir.File(name);
    // Multiplying before dividing keeps the length in integers: 44100 * 123 / 10 = 542,430 sample
    // frames.
    WriteFileBytes(path, PcmBytes(TestSignal(rate, channels, rate * 123 / 10)));  // 12.3 s
    return path;
}

// The body of a RIFF file's "data" chunk, found by walking the chunks.
std::string RiffDataChunk(const std::string& bytes)
{
    // The first chunk follows the 12 bytes of "RIFF", the file size and the form type.
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const auto* size = reinterpret_cast<const unsigned char*>(bytes.data() + at + 4);
        // Sizes are little-endian. The top byte is widened before its shift, since 0x80 or more
        // shifted by 24 as an int would reach the sign bit.
        const size_t chunkBytes = size[0] | size[1] << 8 | size[2] << 16 | size_t(size[3]) << 24;
        // substr stops at the end of the file, so a size that claims more than is there yields
        // what is left.
        if (bytes.compare(at, 4, "data") == 0) return bytes.substr(at + 8, chunkBytes);
        // Chunks start at even offsets: a body of odd length is followed by a pad byte that its
        // size leaves out.
        at += 8 + chunkBytes + (chunkBytes & 1);
    }
    return {};
}

// Junk a stream may follow: no byte above 0x7F except a sync that fails the header check
// and a header that passes it but is not followed by a frame.
std::string Junk()
{
    std::string junk;
    for (int i = 0; i < 600; ++i) junk += char(i * 37 % 128);
    // The bytes FF F1 look like a sync, but their layer bits are 00, the reserved value.
    junk.replace(20, 4, "\xFF\xF1\x00\x10", 4);
    // A header at 100 with 417-byte frames promises the next one at 517, where the pattern holds
    // 517 * 37 % 128 = 57 and so no sync.
    junk.replace(100, 4, "\xFF\xFB\x90\x64");  // 417 bytes on is junk again
    return junk;
}

// True when bytes [from, to) hold a 0xFF followed by a byte of 0xF0 or more.
bool HoldsFalseSync(const std::string& bytes, size_t from, size_t to)
{
    // The bound i + 1 < to keeps the second byte of the pair inside the range too; an empty or
    // reversed range gives false.
    for (size_t i = from; i + 1 < to; ++i)
        if (static_cast<unsigned char>(bytes[i]) == 0xFF && static_cast<unsigned char>(bytes[i + 1]) >= 0xF0) return true;
    return false;
}

// Order matters to the callers: the first fixture is the constant-rate file that the handle and
// read-error tests take, and the second serves as "another file". A missing program leaves the
// list empty, which the tests using it assert against before they start.
std::vector<MpegFixture> MakeFixtures(const TempDir& dir)
{
    std::vector<MpegFixture> fixtures;
    const auto programs = kelm::audiotest::HavePrograms({"lame", "ffmpeg", "ffprobe", "mpg123"});
    if (!programs) {
        ADD_FAILURE() << programs.message();
        return fixtures;
    }
    const std::string stereo44 = WriteSignal(dir, "stereo44.raw", 44100, 2);
    const std::string mono44 = WriteSignal(dir, "mono44.raw", 44100, 1);
    const std::string mono22 = WriteSignal(dir, "mono22.raw", 22050, 1);
    const std::string stereo48 = WriteSignal(dir, "stereo48.raw", 48000, 2);
    // Raw input has no header, so the sample width, sign and byte order must be spelled out. A
    // failed run is recorded without stopping, and the path is returned regardless.
    const auto lame = [&](const std::string& raw, const std::string& options, const std::string& name) {
        const std::string path = dir.File(name);
        EXPECT_TRUE(RunShell("lame --quiet -r --bitwidth 16 --signed --little-endian " + options + " " + ShellQuote(raw) +
                             " " + ShellQuote(path)));
        return path;
    };
    // The arguments go into the command line as they are, so callers quote the paths inside them;
    // -y lets ffmpeg overwrite without asking.
    const auto ffmpeg = [&](const std::string& arguments, const std::string& name) {
        const std::string path = dir.File(name);
        EXPECT_TRUE(RunShell("ffmpeg -v error -y " + arguments + " " + ShellQuote(path)));
        return path;
    };
    const auto add = [&](const std::string& name, const std::string& path, const std::string& reference,
                         const std::string& probePath, DWORD rate, DWORD channels, DWORD samplesPerFrame,
                         DWORD codingKind, DWORD bitRate) {
        // The values are in the order of MpegFixture's members. The reference is decoded right
        // here, so its file has to be complete before add is called.
        fixtures.push_back({name, path, Mpg123Decode(dir, reference), probePath, rate, channels, samplesPerFrame,
                            codingKind, bitRate});
        EXPECT_FALSE(fixtures.back().expected.empty()) << name << ": mpg123 decoded nothing";
    };

    // lame writes an Info frame in front of a constant-rate stream unless told not to (-t).
    const std::string cbr = lame(stereo44, "-s 44.1 -m j -b 128", "cbr.mp3");
    add("lame CBR 128 kbps with an Info frame", cbr, cbr, cbr, 44100, 2, 1152, KELM_CODING_MP3, 128000);
    // A bit rate of 0 in the fixture makes the tests compare with ffprobe's average and skip the
    // exact start positions.
    const std::string vbr = lame(stereo44, "-s 44.1 -m j -V 4", "vbr.mp3");
    add("lame VBR with a Xing header", vbr, vbr, vbr, 44100, 2, 1152, KELM_CODING_MP3, 0);
    const std::string mpeg2 = lame(mono22, "-s 22.05 -m m -V 6", "mpeg2.mp3");
    add("lame MPEG-2 22,050 Hz VBR", mpeg2, mpeg2, mpeg2, 22050, 1, 576, KELM_CODING_MP3, 0);
    // These frames are also reused for the RIFF fixture below. With no Info frame in front, its
    // stream starts directly with audio.
    const std::string plain = lame(mono44, "-s 44.1 -m m -b 64 -t", "plain.mp3");
    add("lame CBR mono without an Info frame", plain, plain, plain, 44100, 1, 1152, KELM_CODING_MP3, 64000);
    const std::string mp2 = ffmpeg("-f s16le -ar 48000 -ac 2 -i " + ShellQuote(stereo48) + " -c:a mp2 -b:a 192k", "layer2.mp2");
    add("ffmpeg MP2 48 kHz", mp2, mp2, mp2, 48000, 2, 1152, KELM_CODING_MPEG, 192000);

    // JPEG markers begin with 0xFF, which is how a picture can hold bytes that pass for a frame
    // sync.
    const std::string picture = ffmpeg("-f lavfi -i testsrc=size=96x96 -frames:v 1", "cover.jpg");
    // Both streams are copied, not encoded again, so the audio frames come from the constant-rate
    // file.
    const std::string tagged = ffmpeg("-i " + ShellQuote(cbr) + " -i " + ShellQuote(picture) +
                                          " -map 0:a -map 1:v -c copy -id3v2_version 3 -metadata:s:v comment=\"Cover (front)\"",
                                      "tagged.mp3");
    const std::string taggedBytes = ReadFileBytes(tagged);
    // The tag size as in ID3v2 headers: 7 bits a byte, highest first, plus the 10 header bytes.
    // Size bytes 00 00 02 01 give 10 + 257 = 267.
    const DWORD tagBytes = taggedBytes.size() >= 10 ? 10 + (DWORD(taggedBytes[6] & 0x7F) << 21 | DWORD(taggedBytes[7] & 0x7F) << 14 |
                                                           DWORD(taggedBytes[8] & 0x7F) << 7 | DWORD(taggedBytes[9] & 0x7F))
                                                    : 0;
    // A picture without a false sync would let a decoder that scans through the tag pass
    // unnoticed, so the fixture checks itself. The search starts at 10, behind the tag header.
    EXPECT_TRUE(taggedBytes.compare(0, 3, "ID3") == 0 && HoldsFalseSync(taggedBytes, 10, tagBytes))
        << "the tag's picture holds no false sync: the fixture shows nothing";
    add("ID3v2 tag with a picture", tagged, tagged, tagged, 44100, 2, 1152, KELM_CODING_MP3, 128000);
    // Behind junk the tag is not skipped by its size: the scan walks through the picture.
    const std::string junk = dir.File("junk.mp3");
    WriteFileBytes(junk, Junk() + taggedBytes);
    // The tagged file is the reference, so the 600 bytes of junk in front must not change the PCM.
    add("junk, then the tagged file", junk, tagged, tagged, 44100, 2, 1152, KELM_CODING_MP3, 128000);

    const std::string riff = ffmpeg("-i " + ShellQuote(cbr) + " -c:a copy", "riff.wav");
    const std::string riffData = dir.File("riff-data.mp3");
    // mpg123 gets the bare stream, cut out of the RIFF file, while the decoder has to find it
    // inside the chunks.
    WriteFileBytes(riffData, RiffDataChunk(ReadFileBytes(riff)));
    add("ffmpeg RIFF of tag 85", riff, riffData, riff, 44100, 2, 1152, KELM_CODING_MP3, 128000);
    // Frames in a chunk after "data" are not part of the stream.
    const std::string plainBytes = ReadFileBytes(plain);
    const std::string wrapped = dir.File("wrapped.wav");
    // The trailing chunk repeats the start of the stream. At about 209 bytes a frame, its 3,001
    // bytes hold fourteen whole frames, so reading past "data" would make the PCM longer than the
    // reference. The odd length also calls for a pad byte.
    WriteFileBytes(wrapped, RiffBuilder()
                                .Format(85, 1, 44100, 0, 1, std::string(12, '\0'))
                                .Chunk("data", plainBytes)
                                .Chunk("id3 ", plainBytes.substr(0, 3001))
                                .Build());
    add("RIFF with frames after the data chunk", wrapped, plain, plain, 44100, 1, 1152, KELM_CODING_MP3, 64000);
    return fixtures;
}

// Built once per test program (the fixtures take a few seconds of lame and ffmpeg).
const std::vector<MpegFixture>& Fixtures()
{
    // Declared before the fixtures, the directory is created first and removed last. The files
    // must stay for the whole program, because the tests open them by path.
    static TempDir dir;
    static const std::vector<MpegFixture> fixtures = MakeFixtures(dir);
    return fixtures;
}

TEST(CKelmMp3MulDecTest, DecodesEveryFrameAsMpg123Does)
{
    ASSERT_FALSE(Fixtures().empty());
    for (const MpegFixture& f : Fixtures()) {
        SCOPED_TRACE(f.name);
        CKelmMp3MulDec decoder;
        KELMSOUNDINFO info{};
        DWORD rangeBytes = 0;
        // Pieces of 1,001 bytes: each is cut to whole sample frames, and frames are split.
        const std::string decoded = DecodeRange(decoder, f.path, 0, 0, 1001, &rangeBytes, &info);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of PCM; the sizes
        // are reported instead.
        EXPECT_TRUE(decoded == f.expected) << decoded.size() << " bytes against mpg123's " << f.expected.size();
        // With start and end both 0, the length announced at the start must match what is then
        // handed out.
        EXPECT_EQ(rangeBytes, f.expected.size());
        EXPECT_EQ(info.dwSamplesPerSec, f.rate);
        EXPECT_EQ(info.dwChannels, f.channels);
        EXPECT_EQ(info.dwBytesPerSample, 2u);
        EXPECT_EQ(info.dwBlockAlign, f.BlockAlign());
        EXPECT_EQ(info.dwAvgBytesPerSec, f.rate * f.BlockAlign());
        // A block is a tenth of a second: 44100 * 4 / 10 = 17,640 bytes in stereo.
        EXPECT_EQ(info.dwBlockLength, f.rate * f.BlockAlign() / 10);
        EXPECT_EQ(info.dwCodingKind, f.codingKind);
        if (f.bitRate != 0) {
            EXPECT_EQ(info.dwBitRate, f.bitRate);
        } else {
            // The plain average of the stream, as ffprobe computes it from the Xing counts.
            const auto probe = kelm::codectest::Ffprobe(f.probePath);
            ASSERT_TRUE(probe.ok) << probe.output;
            EXPECT_NEAR(double(info.dwBitRate), double(probe.bitRate), 1.0) << probe.output;
        }
    }
}

TEST(CKelmMp3MulDecTest, DurationsCountEveryFrameAndAgreeWithFfprobe)
{
    ASSERT_FALSE(Fixtures().empty());
    for (const MpegFixture& f : Fixtures()) {
        SCOPED_TRACE(f.name);
        CKelmMp3MulDec decoder;
        const DWORD ms = decoder.GetPlayTime(f.path.c_str(), 0, 0);
        const uint64_t samples = f.expected.size() / f.BlockAlign();
        // Milliseconds are rounded down from the sample count: 100 frames of 1152 at 44100 Hz are
        // 2,612.2 ms and count as 2612.
        EXPECT_EQ(ms, samples * 1000 / f.rate) << "not the frames mpg123 decodes";
        const auto probe = kelm::codectest::Ffprobe(f.probePath);
        ASSERT_TRUE(probe.ok) << probe.output;
        const double frameMs = 1000.0 * f.samplesPerFrame / f.rate;
        // ffprobe's duration may differ by one frame, about 26 ms at 44100 Hz, plus one for
        // rounding.
        EXPECT_LE(std::abs(double(ms) - 1000.0 * probe.durationSeconds), frameMs + 1) << probe.output;
    }
}

TEST(CKelmMp3MulDecTest, StartsAtTheFrameThatHoldsTheStart)
{
    ASSERT_FALSE(Fixtures().empty());
    struct Range {
        DWORD startMs, endMs;
    };
    // 10 s: decoding primes from 8 frames earlier; 100 ms: fewer frames precede it, the
    // Info frame among them; an end of 0 is the end of the stream; an end before the start
    // holds nothing; a start past the end gives nothing.
    const Range ranges[] = {{10000, 0}, {100, 0}, {10000, 11000}, {5000, 60000}, {2000, 1000}, {60000, 0}, {0, 1}};
    for (const MpegFixture& f : Fixtures()) {
        // The exact formula below holds for a constant rate, where frame positions follow from the
        // bit rate.
        if (f.bitRate == 0) continue;  // positions of a variable bit rate are estimated: below
        for (const Range& r : ranges) {
            SCOPED_TRACE(f.name + ", " + std::to_string(r.startMs) + " ... " + std::to_string(r.endMs) + " ms");
            CKelmMp3MulDec decoder;
            DWORD rangeBytes = 0;
            const std::string decoded = DecodeRange(decoder, f.path, r.startMs, r.endMs, 4096, &rangeBytes);
            // The start is rounded down to a whole MPEG frame: 10000 ms at 44100 Hz is 441,000
            // samples, which lie in frame 382, counted from 0. The 64-bit product matters for late
            // starts, as 32 bits overflow after about 97 s at this rate.
            const uint64_t frame = uint64_t{r.startMs} * f.rate / (1000 * f.samplesPerFrame);
            // Clamped so that a start of 60 s in a 12.3 s stream gives an empty remainder; substr
            // would throw on an offset beyond the string.
            const size_t firstByte = std::min<size_t>(frame * f.FrameBytes(), f.expected.size());
            // The PCM is compared with everything up to the end of the stream, also where an end
            // is given: the end shortens the announced length below, not the data handed out.
            EXPECT_TRUE(decoded == f.expected.substr(firstByte))
                << decoded.size() << " bytes against " << f.expected.size() - firstByte;
            const uint64_t left = f.expected.size() - firstByte;
            uint64_t wantedRange = left;
            if (r.endMs != 0) {
                // An end at or before the start counts as zero, which also keeps the unsigned
                // subtraction from wrapping.
                const uint64_t wholeFrames = uint64_t{r.endMs > r.startMs ? r.endMs - r.startMs : 0} * f.rate / 1000;
                // A range that is not empty gets one extra sample frame: 0 to 1 ms at 44100 Hz is
                // 44 whole ones, so 45 * 4 = 180 bytes in stereo. What is left of the stream caps
                // it.
                wantedRange = std::min<uint64_t>(left, wholeFrames == 0 ? 0 : f.BlockAlign() * (wholeFrames + 1));
            }
            EXPECT_EQ(rangeBytes, wantedRange);
        }
    }
}

TEST(CKelmMp3MulDecTest, ParallelDecodersGiveTheOutputOfSequentialOnes)
{
    ASSERT_FALSE(Fixtures().empty());
    struct Job {
        const MpegFixture* fixture;
        DWORD startMs;
    };
    std::vector<Job> jobs;
    // Two copies of each job let two decoders work on the same file and position at once. The
    // stored pointers stay valid because Fixtures() returns a static vector that is not changed
    // after it is built.
    for (int copy = 0; copy < 2; ++copy)
        for (const MpegFixture& f : Fixtures())
            for (const DWORD startMs : {0u, 10000u}) jobs.push_back({&f, startMs});
    std::vector<std::string> sequential;
    for (const Job& job : jobs) {
        CKelmMp3MulDec decoder;
        sequential.push_back(DecodeRange(decoder, job.fixture->path, job.startMs, 0, 3000));
    }
    // Sized before the threads start, so each one appends to its own element and needs no lock.
    std::vector<std::string> parallel(jobs.size());
    // Holds the threads back until the last one has arrived, so that the decoders overlap. The
    // count has to equal the number of threads, or they would wait forever.
    std::latch ready(static_cast<std::ptrdiff_t>(jobs.size()));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < jobs.size(); ++i) {
        // The index is captured by value because the loop goes on changing it while threads run.
        threads.emplace_back([&, i] {
            CKelmMp3MulDec decoder;
            ready.arrive_and_wait();
            // No gtest assertions on these threads: the results are compared below.
            KELMSOUNDINFO info{};
            const std::string& path = jobs[i].fixture->path;
            // A failed start leaves this result empty, which the comparison reports, as the
            // sequential output is required not to be.
            if (decoder.InitAudioDecode(path.c_str(), jobs[i].startMs, 0, &info) == CKelmAudioDecoder::kDecodeFailed) return;
            std::string buffer(3000, '\0');
            while (const DWORD got = decoder.GetNextPcm(reinterpret_cast<BYTE*>(buffer.data()), 3000))
                parallel[i].append(buffer, 0, got);
        });
    }
    // Joining first makes the results complete before they are read.
    for (std::thread& thread : threads) thread.join();
    for (size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE(jobs[i].fixture->name + " from " + std::to_string(jobs[i].startMs) + " ms");
        EXPECT_FALSE(sequential[i].empty());
        EXPECT_TRUE(parallel[i] == sequential[i]) << parallel[i].size() << " bytes against " << sequential[i].size();
    }
}

// A provider that pools its handles and checks that each is given back once.
class PoolProvider : public IKelmMp3MulDec {
public:
    // When set, OpenMp3Handle returns null and counts nothing.
    bool refuse = false;
    int opened = 0;
    int closed = 0;

    CKelmMp3MulHandle* OpenMp3Handle() override
    {
        if (refuse) return nullptr;
        ++opened;
        // A new handle is made when none is free; otherwise the one given back last goes out
        // again, so consecutive runs share a handle and would show state left over in it.
        if (m_free.empty()) {
            m_all.push_back(std::make_unique<CKelmMp3MulHandle>());
            m_free.push_back(m_all.back().get());
        }
        CKelmMp3MulHandle* handle = m_free.back();
        m_free.pop_back();
        return handle;
    }
    void CloseMp3Handle(CKelmMp3MulHandle* handle) override
    {
        ++closed;
        // Ownership stays in m_all, while m_free lists the handles not in use. A returned pointer
        // must be in the first and not yet in the second.
        const bool ours = std::any_of(m_all.begin(), m_all.end(), [&](const auto& owned) { return owned.get() == handle; });
        EXPECT_TRUE(ours) << "a handle this provider never gave";
        EXPECT_EQ(std::count(m_free.begin(), m_free.end(), handle), 0) << "a handle given back twice";
        m_free.push_back(handle);
    }
    // Handles out at this moment: 1 during a run and 0 after it, whichever way it ended.
    int Held() const { return opened - closed; }

private:
    std::vector<std::unique_ptr<CKelmMp3MulHandle>> m_all;
    std::vector<CKelmMp3MulHandle*> m_free;
};

TEST(CKelmMp3MulDecTest, EachRunHoldsOneHandleAndGivesItBack)
{
    ASSERT_FALSE(Fixtures().empty());
    const MpegFixture& f = Fixtures().front();
    TempDir dir;
    const std::string notMpeg = dir.File("text.mp3");
    // The byte 'x' is 0x78, so the file holds no 0xFF and no sync.
    WriteFileBytes(notMpeg, std::string(5000, 'x'));
    BYTE piece[4096];
    struct Scenario {
        const char* name;
        // The decoder is passed as a reference to its unique_ptr so that a scenario can destroy
        // it. An ASSERT inside a scenario returns from that lambda alone, and the checks after it
        // still run.
        std::function<void(std::unique_ptr<CKelmMp3MulDec>&, PoolProvider&)> run;
        int opened;
    };
    // The last value of each entry is how many handles the pool must have given out. It is 0 for
    // the file without MPEG audio, so a handle is not asked for until frames are found.
    const Scenario scenarios[] = {
        {"decoded to the end, twice with the pooled handle",
         [&](auto& decoder, auto& pool) {
             for (int run = 0; run < 2; ++run) {
                 EXPECT_TRUE(DecodeRange(*decoder, f.path, 0, 0) == f.expected);
                 EXPECT_EQ(pool.Held(), 0);
             }
         },
         2},
        {"ended halfway",
         [&](auto& decoder, auto& pool) {
             KELMSOUNDINFO info{};
             ASSERT_NE(decoder->InitAudioDecode(f.path.c_str(), 3000, 0, &info), CKelmAudioDecoder::kDecodeFailed);
             EXPECT_EQ(pool.Held(), 1);
             // 4,096 is a multiple of the 4-byte stereo sample frame, so a full piece comes back
             // uncut.
             EXPECT_EQ(decoder->GetNextPcm(piece, sizeof piece), sizeof piece);
             decoder->EndDecode();
         },
         1},
        {"format and length only",
         [&](auto& decoder, auto&) {
             KELMSOUNDINFO info{};
             // The return value is the PCM length of the whole stream. One handle is opened for it
             // and is back by the time the pool is checked.
             EXPECT_EQ(decoder->InitAudioDecodeAndEnd(f.path.c_str(), 0, 0, &info), f.expected.size());
         },
         1},
        {"a file without MPEG audio",
         [&](auto& decoder, auto&) {
             KELMSOUNDINFO info{};
             EXPECT_EQ(decoder->InitAudioDecode(notMpeg.c_str(), 0, 0, &info), CKelmAudioDecoder::kDecodeFailed);
         },
         0},
        {"the file closed mid-run",
         [&](auto& decoder, auto&) {
             KELMSOUNDINFO info{};
             ASSERT_NE(decoder->InitAudioDecode(f.path.c_str(), 0, 0, &info), CKelmAudioDecoder::kDecodeFailed);
             decoder->CloseAudioFile();
             EXPECT_EQ(decoder->GetNextPcm(piece, sizeof piece), 0u);
         },
         1},
        {"another file opened mid-run",
         [&](auto& decoder, auto&) {
             KELMSOUNDINFO info{};
             ASSERT_NE(decoder->InitAudioDecode(f.path.c_str(), 0, 0, &info), CKelmAudioDecoder::kDecodeFailed);
             // Asking for another file's play time ends the current run. The expected count of 1
             // shows that the duration itself takes no handle.
             EXPECT_NE(decoder->GetPlayTime(Fixtures()[1].path.c_str(), 0, 0), 0u);
             EXPECT_EQ(decoder->IsMidstDecode(), 0);
         },
         1},
        {"the decoder destroyed mid-run",
         [&](auto& decoder, auto&) {
             KELMSOUNDINFO info{};
             ASSERT_NE(decoder->InitAudioDecode(f.path.c_str(), 0, 0, &info), CKelmAudioDecoder::kDecodeFailed);
             decoder.reset();
         },
         1},
        {"the provider replaced mid-run: the next run uses the decoder's own",
         [&](auto& decoder, auto&) {
             KELMSOUNDINFO info{};
             ASSERT_NE(decoder->InitAudioDecode(f.path.c_str(), 0, 0, &info), CKelmAudioDecoder::kDecodeFailed);
             // The open handle has to go back to the pool that gave it, not to the replacement.
             // The run after it leaves the pool's count at 1.
             decoder->SetMp3HandleInterface(nullptr);
             EXPECT_EQ(decoder->IsMidstDecode(), 0);
             EXPECT_TRUE(DecodeRange(*decoder, f.path, 0, 0) == f.expected);
         },
         1},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        // Declared before the decoder, the pool outlives it and can still take a handle back from
        // the destructor.
        PoolProvider pool;
        auto decoder = std::make_unique<CKelmMp3MulDec>();
        decoder->SetMp3HandleInterface(&pool);
        s.run(decoder, pool);
        EXPECT_EQ(pool.opened, s.opened);
        EXPECT_EQ(pool.Held(), 0) << "a handle was not given back";
        decoder.reset();
    }

    // No handle to be had: nothing is set up.
    PoolProvider refusing;
    refusing.refuse = true;
    CKelmMp3MulDec decoder;
    decoder.SetMp3HandleInterface(&refusing);
    KELMSOUNDINFO info{};
    EXPECT_EQ(decoder.InitAudioDecode(f.path.c_str(), 0, 0, &info), CKelmAudioDecoder::kDecodeFailed);
    EXPECT_EQ(decoder.IsMidstDecode(), 0);
    EXPECT_EQ(decoder.GetNextPcm(piece, sizeof piece), 0u);
}

TEST(CKelmMp3MulDecTest, ReadErrorEndsTheRunGivesTheHandleBackAndIsReported)
{
    ASSERT_FALSE(Fixtures().empty());
    const MpegFixture& f = Fixtures().front();
    // The stream and the pool come before the decoder because it keeps using both until it is
    // destroyed or they are detached.
    TestStream stream;
    PoolProvider pool;
    kelm::platform::TraceCapture trace;
    CKelmMp3MulDec decoder;
    decoder.SetFileStream(&stream);
    decoder.SetMp3HandleInterface(&pool);
    KELMSOUNDINFO info{};
    ASSERT_NE(decoder.InitAudioDecode(f.path.c_str(), 0, 0, &info), CKelmAudioDecoder::kDecodeFailed);
    // failRead is an absolute read number, so the reads already spent on starting the run are
    // added.
    stream.failRead = stream.reads + 4;  // the fourth read from now
    std::string buffer(4096, '\0');
    DWORD total = 0;
    // The limit on pieces turns a run that fails to stop into a failed test instead of a hang.
    for (int pieces = 0; pieces < 1000; ++pieces) {
        const DWORD got = decoder.GetNextPcm(reinterpret_cast<BYTE*>(buffer.data()), DWORD(buffer.size()));
        if (got == 0) break;
        // What comes out before the error must still match the reference byte for byte.
        EXPECT_TRUE(f.expected.compare(total, got, buffer, 0, got) == 0) << "at byte " << total;
        total += got;
    }
    // Three pieces of 1,152 bytes went in: about eight frames came out.
    EXPECT_GT(total, 0u);
    // 3 * 1,152 bytes at about 418 a frame is 8.3 frames; twelve leaves a margin but would catch a
    // decoder that reads on past the error.
    EXPECT_LT(total, 12 * f.FrameBytes());
    // The error code survives the closing of the file, so a caller can tell a failed read from the
    // normal end of the stream; both make GetNextPcm return 0.
    EXPECT_EQ(decoder.GetLastReadError(), -1);
    EXPECT_EQ(decoder.IsFileOpened(), 0);
    EXPECT_EQ(decoder.IsMidstDecode(), 0);
    EXPECT_EQ(pool.Held(), 0);
    EXPECT_TRUE(trace.Contains("CKelmAudioDecoder-ReadError-CloseFile\r\n"));
    // The next run starts clean.
    stream.failRead = 0;
    EXPECT_TRUE(DecodeRange(decoder, f.path, 0, 0) == f.expected);
    // A new run clears the error of the one before.
    EXPECT_EQ(decoder.GetLastReadError(), 0);
    decoder.SetFileStream(nullptr);
}

TEST(CKelmMp3MulDecTest, FilesWithoutMpegAudioAreRefused)
{
    const std::string header = "\xFF\xFB\x90\x64";  // 417-byte frames
    std::string falseSyncs(3000, '\0');
    // Headers sit 300 bytes apart while their frames claim 417, so each next position falls on
    // zeros.
    for (size_t at = 0; at + 4 <= falseSyncs.size(); at += 300) falseSyncs.replace(at, 4, header);
    // The cases stop at different steps: no sync at all, a header with no second frame behind it,
    // a frame longer than the file. In the last one two good frames follow each other, but the tag
    // claims 10 + 16 * 128 = 2,058 bytes of an 844-byte file, so they belong to the tag and do not
    // count as audio.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"an empty file", ""},
        {"PCM in RIFF", RiffBuilder().Format(1, 1, 22050, 16).Chunk("data", PcmBytes(TestSignal(22050, 1, 20000))).Build()},
        {"RIFF of tag 85 holding no frame", RiffBuilder().Format(85, 1, 44100, 0, 1).Chunk("data", std::string(5000, '\0')).Build()},
        {"headers never followed by their next frame", falseSyncs},
        {"a lone header", header + std::string(1000, '\0')},
        {"a first frame cut short", header + std::string(300, '\x11')},
        {"free-format frames", std::string("\xFF\xFB\x00\x64", 4) + std::string(2000, '\0')},
        {"an ID3v2 tag that claims the whole file", std::string("ID3\x03\x00\x00\x00\x00\x10\x00", 10) + header +
                                                        std::string(413, '\0') + header + std::string(413, '\0')},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("refused.mp3");
        WriteFileBytes(path, c.bytes);
        CKelmMp3MulDec decoder;
        KELMSOUNDINFO info{};
        EXPECT_EQ(decoder.InitAudioDecode(path.c_str(), 0, 0, &info), CKelmAudioDecoder::kDecodeFailed);
        EXPECT_EQ(decoder.IsMidstDecode(), 0);
        // A refused file has a play time of 0, the same answer as an empty one.
        EXPECT_EQ(decoder.GetPlayTime(path.c_str(), 0, 0), 0u);
    }
    CKelmMp3MulDec decoder;
    KELMSOUNDINFO info{};
    EXPECT_EQ(decoder.InitAudioDecode(dir.File("missing.mp3").c_str(), 0, 0, &info), CKelmAudioDecoder::kDecodeFailed);
}

TEST(CKelmMp3MulDecTest, NeverHandsOutMoreThanTheStartCounted)
{
    // Silent layer III frames (empty side information): one of 128 kbit/s (417 bytes),
    // then twenty of 32 kbit/s (104 bytes). The count goes by the first frame's size (5
    // frames in 2,497 bytes) while the stream decodes to 21 frames, as a damaged stream that
    // resyncs onto smaller frames does.
    const auto frame = [](const char* header, size_t bytes) { return std::string(header, 4) + std::string(bytes - 4, '\0'); };
    // Header index 1 means 32 kbit/s: 144 * 32000 / 44100 = 104.49, so 104 bytes. The file has 417
    // + 20 * 104 = 2,497 bytes, and 2,497 / 417.96 gives the 5 whole frames counted.
    std::string stream = frame("\xFF\xFB\x90\x00", 417);
    for (int i = 0; i < 20; ++i) stream += frame("\xFF\xFB\x10\x00", 104);
    TempDir dir;
    const std::string path = dir.File("smaller-frames.mp3");
    WriteFileBytes(path, stream);
    constexpr size_t kFrameBytes = 1152 * 4;
    // A start at 60 ms is 2,646 samples in, inside frame 2, so 3 of the 5 counted frames remain.
    // The piece of 1,000,000 bytes exceeds the 23,040 counted, so the limit must hold within a
    // single call as well as across several.
    const struct {
        DWORD startMs;
        DWORD piece;
        size_t counted;
    } cases[] = {{0, 4096, 5 * kFrameBytes}, {0, 1000000, 5 * kFrameBytes}, {60, 4096, 3 * kFrameBytes}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.startMs) + " ms in pieces of " + std::to_string(c.piece));
        CKelmMp3MulDec decoder;
        DWORD promised = 0;
        const std::string decoded = DecodeRange(decoder, path, c.startMs, 0, c.piece, &promised);
        EXPECT_EQ(promised, c.counted);
        // All 21 frames would be 96,768 bytes. A caller that sized its buffer by the announced
        // length must not get more than that.
        EXPECT_EQ(decoded.size(), c.counted);
        EXPECT_EQ(decoder.IsMidstDecode(), 0);
    }
}

}  // namespace
