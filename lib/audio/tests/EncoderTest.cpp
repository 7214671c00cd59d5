// The WAV and MP3 encoders, judged by the bytes they write, by sox, ffprobe and mpg123, and
// by the lame command line given the same settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "lib/audio/CHrdAudioFile.h"
#include "lib/audio/CKelmMp3UchEnc.h"
#include "lib/audio/CKelmWavEncoder.h"
#include "lib/audio/Mp3EncodeGlue.h"
#include "lib/audio/tests/AudioTestSupport.h"
#include "lib/audio/tests/CodecTestSupport.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"

namespace {

using kelm::audiotest::HavePrograms;
using kelm::audiotest::PcmBytes;
using kelm::audiotest::RunShell;
using kelm::codectest::Ffprobe;
using kelm::codectest::Le32;
using kelm::codectest::ProbeInfo;
using kelm::codectest::SoundInfo;
using kelm::codectest::TestSignal;
using kelm::platform::FailNthWrite;
using kelm::testing::ReadFileBytes;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;
using kelm::testing::WriteFileBytes;

// Feeds `pcm` to the encoder in blocks of `blockBytes` (the recorder's buffers).
int EncodeInBlocks(CKelmAudioEncoder& encoder, const std::string& pcm, size_t blockBytes)
{
    // The last block may be short: 10,000 bytes in blocks of 4,096 go as 4,096, 4,096 and 1,808.
    // Empty input makes no call at all.
    for (size_t at = 0; at < pcm.size(); at += blockBytes) {
        const size_t bytes = std::min(blockBytes, pcm.size() - at);
        // The first failure ends the feeding and is handed back as it is. Finishing is left to the
        // caller, who calls Encode(nullptr, 0), so a test can also drop the encoder unfinished.
        if (const int result = encoder.Encode(reinterpret_cast<const BYTE*>(pcm.data() + at), DWORD(bytes)); result != 0)
            return result;
    }
    return 0;
}

uint64_t LastFileSize(CKelmAudioEncoder& encoder)
{
    DWORD low = 0, high = 0;
    encoder.GetLastFileSize(&low, &high);
    // The high half is widened before the shift; shifting a 32-bit DWORD by 32 would be undefined.
    return (uint64_t{high} << 32) | low;
}

struct WavCase {
    uint32_t rate, channels, bytesPerSample;
};

// Covers one and two channels and one and two bytes per sample, with frame sizes of 1, 2 and 4
// bytes, so a swapped or miscomputed header field shows up in at least one case.
const WavCase kWavCases[] = {{44100, 1, 2}, {22050, 2, 2}, {48000, 2, 2}, {16000, 1, 1}, {11025, 2, 1}};

std::string CaseName(const WavCase& c)
{
    return std::to_string(c.rate) + " Hz " + std::to_string(c.channels) + " ch " + std::to_string(8 * c.bytesPerSample) +
           "-bit";
}

// The 44 bytes every WAV header of this format has, with the two sizes given.
std::string ExpectedHeader(const WavCase& c, uint32_t riffBytes, uint32_t dataBytes)
{
    const uint32_t align = c.channels * c.bytesPerSample;
    // 12 bytes of RIFF header, 24 of format chunk and 8 of data header make the 44. The sizes are
    // arguments because a finished and an unfinished file differ only there.
    return "RIFF" + Le32(riffBytes) + "WAVEfmt " + Le32(16) + kelm::codectest::Le16(1) +
           kelm::codectest::Le16(uint16_t(c.channels)) + Le32(c.rate) + Le32(c.rate * align) +
           kelm::codectest::Le16(uint16_t(align)) + kelm::codectest::Le16(uint16_t(8 * c.bytesPerSample)) + "data" +
           Le32(dataBytes);
}

TEST(CKelmWavEncoderTest, HeadersAreByteExactFinishedAndUnfinished)
{
    TempDir dir;
    for (const WavCase& c : kWavCases) {
        SCOPED_TRACE(CaseName(c));
        // 10,000 is a multiple of every frame size in the table, so the data is whole frames in
        // each case.
        const std::string data(10000, '\x55');
        const std::string finished = dir.File("finished.wav");
        const std::string unfinished = dir.File("unfinished.wav");
        const KELMSOUNDINFO format = SoundInfo(c.rate, c.channels, c.bytesPerSample);
        {
            CKelmWavEncoder encoder;
            ASSERT_EQ(encoder.InitAudioEncode(finished.c_str(), &format), 0);
            ASSERT_EQ(EncodeInBlocks(encoder, data, 4096), 0);
            // A null block of 0 bytes is the call that finishes an encoding; the sizes in the
            // header are settled by then.
            ASSERT_EQ(encoder.Encode(nullptr, 0), 0);
            EXPECT_EQ(LastFileSize(encoder), 10044u);
        }
        {
            CKelmWavEncoder encoder;
            ASSERT_EQ(encoder.InitAudioEncode(unfinished.c_str(), &format), 0);
            ASSERT_EQ(EncodeInBlocks(encoder, data, 4096), 0);
        }  // dropped without finishing, as a crash mid-recording leaves it
        // The RIFF size leaves out its own first 8 bytes: 44 + 10,000 - 8 = 10,036.
        EXPECT_EQ(ReadFileBytes(finished), ExpectedHeader(c, 10036, 10000) + data);
        // Without the finishing call the header still holds its opening values: a RIFF size of 36,
        // which covers no data, and a data size of 838,860,800. The audio itself is complete
        // behind it.
        EXPECT_EQ(ReadFileBytes(unfinished), ExpectedHeader(c, 36, 838860800) + data);
    }
}

TEST(CKelmWavEncoderTest, SoxAndFfprobeReadWhatItWrites)
{
    ASSERT_TRUE(HavePrograms({"sox", "soxi", "ffprobe"}));
    TempDir dir;
    for (const WavCase& c : kWavCases) {
        SCOPED_TRACE(CaseName(c));
        const std::string path = dir.File("out.wav");
        // Rounds down at 11,025 Hz: 16,537 frames instead of 16,537.5, about 0.00005 s short of
        // 1.5 s, which the 0.0001 s tolerance on ffprobe's duration allows.
        const uint32_t frames = c.rate * 3 / 2;  // 1.5 s
        std::string pcm = PcmBytes(TestSignal(c.rate, c.channels, frames));
        if (c.bytesPerSample == 1) {
            std::string bytes;
            // Keeps the high byte of each 16-bit sample and flips its sign bit, since 8-bit WAV
            // samples are unsigned: 0 becomes 0x80 and -256 (0xFF00) becomes 0x7F.
            for (size_t i = 0; i < pcm.size(); i += 2) bytes += char(static_cast<unsigned char>(pcm[i + 1]) ^ 0x80);
            pcm = bytes;
        }
        const KELMSOUNDINFO format = SoundInfo(c.rate, c.channels, c.bytesPerSample);
        CKelmWavEncoder encoder;
        ASSERT_EQ(encoder.InitAudioEncode(path.c_str(), &format), 0);
        ASSERT_EQ(EncodeInBlocks(encoder, pcm, 3000), 0);
        ASSERT_EQ(encoder.Encode(nullptr, 0), 0);

        // soxi's -s counts samples per channel, so it is compared with the frames and not with
        // frames times channels.
        for (const auto& [option, expected] : {std::pair{"-r", c.rate}, {"-c", c.channels}, {"-s", frames}}) {
            const auto soxi = RunCommand("soxi " + std::string(option) + " " + ShellQuote(path));
            ASSERT_EQ(soxi.exitCode, 0) << soxi.output;
            EXPECT_EQ(soxi.output, std::to_string(expected) + "\n") << "soxi " << option;
        }
        const ProbeInfo probe = Ffprobe(path);
        ASSERT_TRUE(probe.ok) << probe.output;
        EXPECT_EQ(probe.sampleRate, int(c.rate));
        EXPECT_EQ(probe.channels, int(c.channels));
        EXPECT_NEAR(probe.durationSeconds, 1.5, 1e-4);
    }
}

TEST(CKelmWavEncoderTest, UnfinishedFileReadsToItsLastByte)
{
    TempDir dir;
    const std::string path = dir.File("crashed.wav");
    const std::string pcm = PcmBytes(TestSignal(22050, 1, 22050));
    {
        CKelmWavEncoder encoder;
        const KELMSOUNDINFO format = SoundInfo(22050, 1, 2);
        ASSERT_EQ(encoder.InitAudioEncode(path.c_str(), &format), 0);
        ASSERT_EQ(EncodeInBlocks(encoder, pcm, 4096), 0);
    }
    CHrdAudioFile file;
    KELMSOUNDINFO format{};
    ASSERT_EQ(file.OpenFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), 1);
    ASSERT_EQ(file.SearchWavHeader(&format), 1);
    // The reader has to go by what the file really holds, 44,100 bytes here, because the header's
    // data size is still the opening value.
    EXPECT_EQ(file.GetDataBytes(), pcm.size());  // not 838,860,800: not hours of audio
}

TEST(CKelmWavEncoderTest, RefusesOutOfOrderCalls)
{
    TempDir dir;
    const KELMSOUNDINFO format = SoundInfo(22050, 1, 2);
    CKelmWavEncoder encoder;
    const BYTE block[4] = {};
    // Before a successful start there is nothing to write to, so a data block and the finishing
    // call are both refused.
    EXPECT_EQ(encoder.Encode(block, 4), -1);
    EXPECT_EQ(encoder.Encode(nullptr, 0), -1);
    // A start that fails on its path must leave the encoder ready for another: the next line
    // starts it with a good path.
    EXPECT_EQ(encoder.InitAudioEncode(dir.File("missing/x.wav").c_str(), &format), -1);
    ASSERT_EQ(encoder.InitAudioEncode(dir.File("a.wav").c_str(), &format), 0);
    // A second start during an encoding is refused without harming the first, which still finishes
    // with 0 on the next line.
    EXPECT_EQ(encoder.InitAudioEncode(dir.File("b.wav").c_str(), &format), -1);
    EXPECT_EQ(encoder.Encode(nullptr, 0), 0);
    EXPECT_EQ(encoder.Encode(nullptr, 0), -1);
}

// Every write of an encoding fails in turn: each failure is reported at the call that met it,
// finishing included, and never as success.
TEST(EncoderFailureTest, EveryFailedWriteIsReported)
{
    TempDir dir;
    // Both encoders get the same record, so it has to suit the MP3 encoder as well: 16-bit samples
    // and a bit rate valid at 44,100 Hz.
    const KELMSOUNDINFO format = SoundInfo(44100, 1, 2, 64000);
    const std::string pcm = PcmBytes(TestSignal(44100, 1, 44100));
    struct Kind {
        const char* name;
        std::function<std::unique_ptr<CKelmAudioEncoder>()> make;
    };
    const Kind kinds[] = {{"WAV", [] { return std::make_unique<CKelmWavEncoder>(); }},
                          {"MP3", [] { return std::make_unique<CKelmMp3UchEnc>(); }}};
    for (const Kind& kind : kinds) {
        int failuresWhileFinishing = 0;
        // The number of writes need not be known: n grows until an encoding ends before its n-th
        // write, and that clean run closes the loop.
        for (int n = 1;; ++n) {
            SCOPED_TRACE(std::string(kind.name) + " write " + std::to_string(n));
            auto encoder = kind.make();
            FailNthWrite failure(n);
            const std::string path = dir.File("out");
            const int opened = encoder->InitAudioEncode(path.c_str(), &format);
            // A step runs only if the one before it gave 0, and otherwise counts as -1. So
            // finished is -1 whether opening, a block or the finishing call met the failure.
            const int encoded = opened == 0 ? EncodeInBlocks(*encoder, pcm, 8820) : -1;
            const int finished = encoded == 0 ? encoder->Encode(nullptr, 0) : -1;
            // Nothing failed in this run, so every step must have succeeded; without these checks
            // an encoder that fails on its own would go unnoticed.
            if (!failure.Fired()) {
                EXPECT_EQ(opened, 0);
                EXPECT_EQ(encoded, 0);
                EXPECT_EQ(finished, 0);
                break;
            }
            EXPECT_EQ(finished, -1);
            // All blocks went through, so the failed write belongs to the finishing call.
            if (encoded == 0) ++failuresWhileFinishing;
            EXPECT_EQ(encoder->Encode(nullptr, 0), -1);  // the encoding is over
        }
        // Shows that the loop really reached the finishing writes; otherwise the test could pass
        // without ever failing one.
        EXPECT_GT(failuresWhileFinishing, 0) << kind.name;
    }
}

TEST(EncoderFailureTest, AWavBlockTheDiskCannotTakeLeavesTheBlocksBeforeItFinished)
{
    // A recording's file holds the phrases before the failed block: the disk fills up 3
    // bytes into the second block, and the file is the first block, finished.
    ASSERT_TRUE(HavePrograms({"soxi"}));
    TempDir dir;
    const std::string path = dir.File("full.wav");
    const WavCase c{22050, 1, 2};
    const KELMSOUNDINFO format = SoundInfo(c.rate, c.channels, c.bytesPerSample);
    // 3,000 mono frames are 6,000 bytes: a first block of 4,000 that succeeds and a second of
    // 2,000 that fails.
    const std::string pcm = PcmBytes(TestSignal(c.rate, c.channels, 3000));
    CKelmWavEncoder encoder;
    ASSERT_EQ(encoder.InitAudioEncode(path.c_str(), &format), 0);
    ASSERT_EQ(encoder.Encode(reinterpret_cast<const BYTE*>(pcm.data()), 4000), 0);
    {
        // Set up only after the header and the first block are written, so write number 1 is the
        // second block's. The scope ends the failure before the file is examined.
        FailNthWrite failure(1, ERROR_DISK_FULL, 3);
        EXPECT_EQ(encoder.Encode(reinterpret_cast<const BYTE*>(pcm.data() + 4000), 2000), -1);
        EXPECT_TRUE(failure.Fired());
    }
    EXPECT_EQ(encoder.Encode(nullptr, 0), -1);  // the encoding is over
    // The 3 bytes that reached the disk are not part of the result: the size is the header plus
    // the first block.
    EXPECT_EQ(LastFileSize(encoder), 44u + 4000u);
    // The sizes are those of a finished file, 36 + 4,000 = 4,036, although the finishing call was
    // refused: the failed block itself must have completed the header.
    EXPECT_EQ(ReadFileBytes(path), ExpectedHeader(c, 4036, 4000) + pcm.substr(0, 4000));
    const auto soxi = RunCommand("soxi -s " + ShellQuote(path));
    ASSERT_EQ(soxi.exitCode, 0) << soxi.output;
    EXPECT_EQ(soxi.output, "2000\n");
}

TEST(EncoderFailureTest, DiskFullDeviceFailsWithMinusOne)
{
    // /dev/full accepts an open and fails writes with a full disk, so the failures here come from
    // the system and not from FailNthWrite.
    ASSERT_EQ(GetFileAttributesA("/dev/full") == INVALID_FILE_ATTRIBUTES, false) << "no /dev/full";
    const std::string pcm = PcmBytes(TestSignal(44100, 2, 44100));
    {
        CKelmWavEncoder encoder;
        const KELMSOUNDINFO format = SoundInfo(44100, 2, 2);
        // The WAV encoder writes its header while starting, so the full disk shows at once; the
        // MP3 encoder below starts with 0 and meets it later.
        EXPECT_EQ(encoder.InitAudioEncode("/dev/full", &format), -1);  // the header cannot be written
    }
    {
        CKelmMp3UchEnc encoder;
        const KELMSOUNDINFO format = SoundInfo(44100, 2, 2, 128000);
        ASSERT_EQ(encoder.InitAudioEncode("/dev/full", &format), 0);  // nothing written yet
        // Blocks of 17,640 bytes are a tenth of a second of stereo. Which block meets the failure
        // is left open, as that depends on how much the library holds back.
        EXPECT_EQ(EncodeInBlocks(encoder, pcm, 17640), -1);
        EXPECT_EQ(encoder.Encode(nullptr, 0), -1);
    }
    {
        // Less than the library holds back: the failure comes only while finishing.
        CKelmMp3UchEnc encoder;
        const KELMSOUNDINFO format = SoundInfo(44100, 2, 2, 128000);
        ASSERT_EQ(encoder.InitAudioEncode("/dev/full", &format), 0);
        // 400 bytes are 100 stereo frames, far below the 1,152 of one MP3 frame, so this call has
        // nothing to write yet.
        EXPECT_EQ(encoder.Encode(reinterpret_cast<const BYTE*>(pcm.data()), 400), 0);
        EXPECT_EQ(encoder.Encode(nullptr, 0), -1);
    }
}

TEST(Mp3EncodeGlueTest, ParameterCheckCodes)
{
    using namespace kelm::audio;
    struct Case {
        DWORD rate, bitRate;
        int mode, code;
        DWORD chunkBytes;
    };
    // The chunk size is one MP3 frame of 16-bit samples: 1,152 samples per channel when coded at
    // 32,000 Hz or more, 576 below. So 44,100 Hz stereo gives 1,152 * 2 * 2 = 4,608 and 22,050 Hz
    // mono 576 * 2 = 1,152. The permitted bit rates depend on the sample rate too: 8,000 is
    // accepted at 16,000 Hz but not at 44,100 Hz.
    const Case cases[] = {
        {22050, 96000, kMp3ModeMono, kMp3ParamsOk, 1152},
        {44100, 128000, kMp3ModeStereo, kMp3ParamsOk, 4608},
        {44100, 128000, kMp3ModeMono, kMp3ParamsOk, 2304},
        {44100, 32000, kMp3ModeMono, kMp3ParamsOk, 1152},  // coded at 22,050 Hz by the library
        {48000, 320000, kMp3ModeJoint, kMp3ParamsOk, 4608},
        {16000, 8000, kMp3ModeDual, kMp3ParamsOk, 2304},
        {32000, 40000, kMp3ModeForcedMs, kMp3ParamsOk, 4608},
        {24000, 160000, kMp3ModeStereo, kMp3ParamsOk, 2304},
        {44100, 144000, kMp3ModeStereo, kMp3BadBitRate, 0},
        {22050, 192000, kMp3ModeStereo, kMp3BadBitRate, 0},
        {44100, 8000, kMp3ModeMono, kMp3BadBitRate, 0},
        {44100, 128001, kMp3ModeMono, kMp3BadBitRate, 0},
        {11025, 32000, kMp3ModeMono, kMp3BadRate, 0},
        {8000, 8000, kMp3ModeMono, kMp3BadRate, 0},
        {44100, 128000, 3, kMp3BadMode, 0},
        {44100, 128000, 5, kMp3BadMode, 0},
        {11025, 144000, -1, kMp3BadMode, 0},  // the mode is checked first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz " + std::to_string(c.bitRate) + " bit/s mode " + std::to_string(c.mode));
        DWORD chunkBytes = 0;
        EXPECT_EQ(CheckMp3EncodeParams(c.rate, c.bitRate, c.mode, &chunkBytes), c.code);
        // The chunk size is compared only for accepted parameters; the zeros in the refused rows
        // just fill the field.
        if (c.code == kMp3ParamsOk) {
            EXPECT_EQ(chunkBytes, c.chunkBytes);
        }
    }
}

TEST(CKelmMp3UchEncTest, RefusesFormatsAndOutOfOrderCalls)
{
    TempDir dir;
    // Set up before the encoder so that the messages of all the calls below are captured.
    kelm::platform::TraceCapture trace;
    CKelmMp3UchEnc encoder;
    const BYTE block[4] = {};
    EXPECT_EQ(encoder.Encode(block, 4), -1);  // never set up
    EXPECT_EQ(encoder.Encode(nullptr, 0), -1);
    // One reason for refusal in each: a sample rate of 11,025 Hz, 144 kbit/s at 44,100 Hz, 8-bit
    // samples, and three channels.
    const KELMSOUNDINFO refused[] = {SoundInfo(11025, 1, 2, 32000), SoundInfo(44100, 1, 2, 144000),
                                     SoundInfo(44100, 1, 1, 64000), SoundInfo(44100, 3, 2, 128000)};
    for (const KELMSOUNDINFO& format : refused) {
        // The same encoder is used throughout, so a refusal must not leave it half started; the
        // valid start further down depends on that.
        EXPECT_EQ(encoder.InitAudioEncode(dir.File("x.mp3").c_str(), &format), -1);
    }
    EXPECT_TRUE(trace.Contains("! Error MP3EncodeInit\r\n"));
    const KELMSOUNDINFO format = SoundInfo(22050, 1, 2, 32000);
    // The format is accepted here and only the folder is missing, which leads to the other trace
    // message.
    EXPECT_EQ(encoder.InitAudioEncode(dir.File("missing/x.mp3").c_str(), &format), -1);
    EXPECT_TRUE(trace.Contains("! Error OpenAudioFile\r\n"));
    ASSERT_EQ(encoder.InitAudioEncode(dir.File("x.mp3").c_str(), &format), 0);
    EXPECT_EQ(encoder.InitAudioEncode(dir.File("y.mp3").c_str(), &format), -1);
    EXPECT_EQ(encoder.Encode(nullptr, 0), 0);
}

// outRate is not passed to the encoder or to lame; it only serves to work out how many samples the
// decoded file should have.
struct Mp3Case {
    uint32_t rate, channels, bitRate;
    int quality;           // as SetQuality takes it
    uint32_t outRate;      // what the library codes at
};

std::string CaseName(const Mp3Case& c)
{
    return std::to_string(c.rate) + " Hz " + std::to_string(c.channels) + " ch " + std::to_string(c.bitRate / 1000) +
           " kbit/s quality " + std::to_string(c.quality);
}

// The lame command line with the settings the encoder takes.
std::string LameCommand(const Mp3Case& c, const std::string& raw, const std::string& mp3)
{
    char kHz[32];
    // lame takes the rate in kHz, and the fraction matters: 22,050 Hz becomes 22.050000.
    std::snprintf(kHz, sizeof kHz, "%f", c.rate * 0.001);
    // Quality 0 stands for lame's -h and 2 for -f; 1 adds no option and leaves lame at its
    // default.
    const char* quality = c.quality == 0 ? " -h" : c.quality == 2 ? " -f" : "";
    // -t keeps lame from writing its info tag frame. With that frame in only one of the two files,
    // the byte comparison would fail.
    return "lame --quiet -r --little-endian --signed --bitwidth 16 -s " + std::string(kHz) + " -m " +
           (c.channels == 1 ? "m" : "s") + " -b " + std::to_string(c.bitRate / 1000) + quality + " -t " +
           ShellQuote(raw) + " " + ShellQuote(mp3);
}

TEST(CKelmMp3UchEncTest, OutputEqualsTheLameCommandLineAndDecodesToItsLength)
{
    ASSERT_TRUE(HavePrograms({"lame", "mpg123"}));
    // In two of the cases the low bit rate makes the library resample: 16,000 Hz to 8,000 and
    // 44,100 Hz to 22,050. There the decoded length follows outRate and not the input rate.
    const Mp3Case cases[] = {
        {44100, 1, 64000, 0, 44100},  {44100, 2, 128000, 2, 44100}, {48000, 2, 192000, 1, 48000},
        {32000, 1, 48000, 0, 32000},  {22050, 1, 32000, 0, 22050},  {24000, 2, 64000, 2, 24000},
        {16000, 1, 8000, 1, 8000},   {44100, 1, 32000, 0, 22050},  {22050, 2, 160000, 0, 22050},
    };
    TempDir dir;
    for (const Mp3Case& c : cases) {
        SCOPED_TRACE(CaseName(c));
        const uint32_t frames = c.rate * 2 + 777;  // not a whole number of MP3 frames
        const std::string pcm = PcmBytes(TestSignal(c.rate, c.channels, frames));
        const std::string raw = dir.File("in.raw");
        const std::string ours = dir.File("ours.mp3");
        const std::string theirs = dir.File("lame.mp3");
        WriteFileBytes(raw, pcm);

        CKelmMp3UchEnc encoder;
        encoder.SetQuality(c.quality);
        const KELMSOUNDINFO format = SoundInfo(c.rate, c.channels, 2, c.bitRate);
        ASSERT_EQ(encoder.InitAudioEncode(ours.c_str(), &format), 0);
        // 2,205 sample frames per block for mono and stereo alike. That is no multiple of 1,152 or
        // 576, so block edges fall inside MP3 frames.
        ASSERT_EQ(EncodeInBlocks(encoder, pcm, 4410 * c.channels), 0);
        ASSERT_EQ(encoder.Encode(nullptr, 0), 0);
        ASSERT_TRUE(RunShell(LameCommand(c, raw, theirs)));
        const std::string written = ReadFileBytes(ours);
        EXPECT_EQ(LastFileSize(encoder), written.size());
        // Compared inside EXPECT_TRUE so that a mismatch prints this message and not two whole
        // binary files.
        EXPECT_TRUE(written == ReadFileBytes(theirs)) << "differs from the lame command line";

        // Decoded without gapless trimming: the input, the encoder's delay and padding,
        // in whole frames of the output rate.
        const auto decoded = RunCommand("mpg123 -q --no-gapless -s " + ShellQuote(ours) + " | wc -c");
        ASSERT_EQ(decoded.exitCode, 0) << decoded.output;
        // From bytes to samples per channel: 2 bytes per sample, then divided by the channels.
        const double samples = std::stod(decoded.output) / 2 / c.channels;
        const double samplesPerFrame = c.outRate >= 32000 ? 1152 : 576;
        // The input's length at the output rate: 88,977 frames at 44,100 Hz become 44,488.5 when
        // coded at 22,050 Hz.
        const double input = double(frames) * c.outRate / c.rate;
        EXPECT_EQ(std::fmod(samples, samplesPerFrame), 0.0);
        // At least 576 samples of delay are added, and at most two frames more. For 88,977 samples
        // at 44,100 Hz the range is 89,553 to 91,857, which leaves 78 or 79 whole frames of 1,152.
        EXPECT_GE(samples, input + 576);
        EXPECT_LE(samples, input + 576 + 2 * samplesPerFrame);
    }
}

// Each encoder has its own library state: two files encoded in turns come out as when
// encoded one after the other.
TEST(CKelmMp3UchEncTest, TwoEncodersInTurnsEqualOneAfterTheOther)
{
    TempDir dir;
    const KELMSOUNDINFO mono = SoundInfo(22050, 1, 2, 48000);
    const KELMSOUNDINFO stereo = SoundInfo(44100, 2, 2, 128000);
    const std::string monoPcm = PcmBytes(TestSignal(22050, 1, 22050));
    const std::string stereoPcm = PcmBytes(TestSignal(44100, 2, 44100));
    // Makes the reference files, one encoder per file. EXPECT is used because ASSERT cannot return
    // from a lambda that yields a string.
    auto encodeAlone = [&](const KELMSOUNDINFO& format, const std::string& pcm, const std::string& path) {
        CKelmMp3UchEnc encoder;
        EXPECT_EQ(encoder.InitAudioEncode(path.c_str(), &format), 0);
        EXPECT_EQ(EncodeInBlocks(encoder, pcm, 2000), 0);
        EXPECT_EQ(encoder.Encode(nullptr, 0), 0);
        return ReadFileBytes(path);
    };
    const std::string monoAlone = encodeAlone(mono, monoPcm, dir.File("m1.mp3"));
    const std::string stereoAlone = encodeAlone(stereo, stereoPcm, dir.File("s1.mp3"));

    CKelmMp3UchEnc first, second;
    ASSERT_EQ(first.InitAudioEncode(dir.File("m2.mp3").c_str(), &mono), 0);
    ASSERT_EQ(second.InitAudioEncode(dir.File("s2.mp3").c_str(), &stereo), 0);
    // The sizes are matched so that both inputs take 45 blocks: 44,100 / 1,000 and 176,400 / 4,000
    // both round up from 44.1. The encoders thus alternate to the very end. The sizes also differ
    // from the 2,000 used for the reference files, so the output must not depend on them.
    const size_t monoBlock = 1000, stereoBlock = 4000;
    for (size_t block = 0; block * monoBlock < monoPcm.size() || block * stereoBlock < stereoPcm.size(); ++block) {
        if (block * monoBlock < monoPcm.size()) {
            ASSERT_EQ(first.Encode(reinterpret_cast<const BYTE*>(monoPcm.data()) + block * monoBlock,
                                   DWORD(std::min(monoBlock, monoPcm.size() - block * monoBlock))),
                      0);
        }
        if (block * stereoBlock < stereoPcm.size()) {
            ASSERT_EQ(second.Encode(reinterpret_cast<const BYTE*>(stereoPcm.data()) + block * stereoBlock,
                                    DWORD(std::min(stereoBlock, stereoPcm.size() - block * stereoBlock))),
                      0);
        }
    }
    // The first encoder finishes while the second is still open, so its clean-up must not touch
    // what the other one holds.
    ASSERT_EQ(first.Encode(nullptr, 0), 0);
    ASSERT_EQ(second.Encode(nullptr, 0), 0);
    // Read only after both have finished, since the library holds back data until then.
    EXPECT_TRUE(ReadFileBytes(dir.File("m2.mp3")) == monoAlone);
    EXPECT_TRUE(ReadFileBytes(dir.File("s2.mp3")) == stereoAlone);
}

}  // namespace
