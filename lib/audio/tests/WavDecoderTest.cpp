// The decoder base, the WAV decoder (PCM and our IMA ADPCM variant) and the CD audio
// decoder, judged against sox's decode of the same data.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/audio/CKelmCdaDecoder.h"
#include "lib/audio/CKelmWavDecoder.h"
#include "lib/audio/tests/AudioTestSupport.h"
#include "lib/audio/tests/CodecTestSupport.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"
#include "platform/testing/CdImage.h"

namespace {

using kelm::audiotest::HavePrograms;
using kelm::audiotest::PcmBytes;
using kelm::audiotest::RunShell;
using kelm::audiotest::RunSox;
using kelm::codectest::DecodeRange;
using kelm::codectest::ImaFixture;
using kelm::codectest::kImaBlock;
using kelm::codectest::MakeImaFixture;
using kelm::codectest::Le16;
using kelm::codectest::Le32;
using kelm::codectest::RiffBuilder;
using kelm::codectest::TestSignal;
using kelm::codectest::TestStream;
using kelm::testing::ReadFileBytes;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;
using kelm::testing::WriteFileBytes;

// sox's decode of a file to raw samples of the file's own width.
std::string SoxDecode(const TempDir& dir, const std::string& path, const std::string& encoding)
{
    // The raw file has one fixed name in dir, so a second call overwrites the first. That does no
    // harm because the bytes are returned by value before the next run.
    const std::string raw = dir.File("sox.raw");
    EXPECT_TRUE(RunSox(ShellQuote(path) + " -t raw " + encoding + " " + ShellQuote(raw)));
    return ReadFileBytes(raw);
}

// Each case makes a WAV with sox, then compares two decodes of that same WAV: sox's and the
// decoder's. The signal in in.raw is not the reference, so whatever sox changes when it goes from
// 16 to 8 bits is present on both sides and the bytes can be compared exactly.
TEST(CKelmWavDecoderTest, PcmDecodesAsSoxDecodesIt)
{
    ASSERT_TRUE(HavePrograms({"sox"}));
    struct Case {
        uint32_t rate, channels, bits;
    };
    // Three channels make sox write WAVE_FORMAT_EXTENSIBLE.
    const Case cases[] = {{8000, 1, 8},   {22050, 2, 8},  {11025, 1, 16}, {44100, 1, 16},
                          {48000, 2, 16}, {44100, 3, 16}, {16000, 2, 16}};
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz " + std::to_string(c.channels) + " ch " + std::to_string(c.bits) + "-bit");
        const std::string raw = dir.File("in.raw");
        const std::string wav = dir.File("in.wav");
        // The length is 1.2 s plus 3 frames, for example 8000 * 6 / 5 + 3 = 9,603 frames, so the
        // data does not end on a round piece or block size.
        WriteFileBytes(raw, PcmBytes(TestSignal(c.rate, c.channels, c.rate * 6 / 5 + 3)));
        ASSERT_TRUE(RunSox("-t raw -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) +
                             " -e signed -b 16 " + ShellQuote(raw) + " -b " + std::to_string(c.bits) + " " +
                             ShellQuote(wav)));
        // 8-bit WAV samples are unsigned and 16-bit ones signed, so sox has to be asked for the
        // matching raw form or the bytes would differ although the sound is the same.
        const std::string expected = SoxDecode(dir, wav, c.bits == 8 ? "-e unsigned -b 8" : "-e signed -b 16");
        CKelmWavDecoder decoder;
        KELMSOUNDINFO info{};
        DWORD rangeBytes = 0;
        // Pieces of 1,001 bytes: never whole frames, so every piece is cut to them.
        const std::string decoded = DecodeRange(decoder, wav, 0, 0, 1001, &rangeBytes, &info);
        EXPECT_TRUE(decoded == expected) << decoded.size() << " bytes against sox's " << expected.size();
        // Start and end 0 select the whole file, so the length promised at the open must equal
        // what the decode delivers.
        EXPECT_EQ(rangeBytes, expected.size());
        EXPECT_EQ(info.dwSamplesPerSec, c.rate);
        EXPECT_EQ(info.dwChannels, c.channels);
        EXPECT_EQ(info.dwBytesPerSample, c.bits / 8);
        EXPECT_EQ(info.dwBlockAlign, c.channels * c.bits / 8);
        EXPECT_EQ(info.dwAvgBytesPerSec, c.rate * c.channels * c.bits / 8);
        EXPECT_EQ(info.dwBitRate, 8 * c.rate * c.channels * c.bits / 8);
        EXPECT_EQ(info.dwBlockLength, 4096u);
        EXPECT_EQ(info.dwCodingKind, KELM_CODING_PCM);
    }
}

// All cases carry the same 6,000 bytes of PCM (3,000 mono samples) and differ in what surrounds
// them, so one expected result serves them all. The unfinished recording declares 838,860,800 data
// bytes and must be cut to the 6,000 that exist; the chunk after the data must not be played as
// sound.
TEST(CKelmWavDecoderTest, ChunksAroundTheDataAndUnfinishedSizesDecodeRight)
{
    TempDir dir;
    const std::string pcm = PcmBytes(TestSignal(22050, 1, 3000));
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"ffmpeg LIST of odd size", kelm::codectest::OddListWav(dir, pcm)},
        {"JUNK first", RiffBuilder().Chunk("JUNK", std::string(28, '\0')).Format(1, 1, 22050, 16).Chunk("data", pcm).Build()},
        {"unfinished recording",
         RiffBuilder().Format(1, 1, 22050, 16).ChunkDeclaring("data", 838860800u, pcm).Build()},
        {"LIST after the data", RiffBuilder().Format(1, 1, 22050, 16).Chunk("data", pcm).Chunk("LIST", "INFOx").Build()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("case.wav");
        WriteFileBytes(path, c.bytes);
        CKelmWavDecoder decoder;
        EXPECT_TRUE(DecodeRange(decoder, path, 0, 0) == pcm);
        // 3,000 samples at 22,050 Hz last 136.05 ms, which truncates to 136. For the unfinished
        // recording this also shows that the duration comes from the bytes present and not from
        // the declared size.
        EXPECT_EQ(decoder.GetPlayTime(path.c_str(), 0, 0), 3000u * 1000 / 22050);
    }
}

// A refusal has to happen at the open: InitAudioDecode returns kDecodeFailed, the play time is 0
// and no decode is left under way. The first loop uses real files written by sox, the second uses
// headers built by hand.
TEST(CKelmWavDecoderTest, RefusesFormatsItWouldPlayAsNoise)
{
    ASSERT_TRUE(HavePrograms({"sox"}));
    TempDir dir;
    const std::string raw = dir.File("in.raw");
    WriteFileBytes(raw, PcmBytes(TestSignal(22050, 1, 4000)));
    // Standard IMA ADPCM is in this list although the tests below decode the variant with tag
    // 0xDA03: the two are told apart by the header, and the standard one is refused.
    const char* encodings[] = {"-e floating-point -b 32", "-e signed -b 24", "-e signed -b 32", "-e mu-law",
                               "-e a-law", "-e ms-adpcm", "-e ima-adpcm", "-e gsm-full-rate"};
    for (const char* encoding : encodings) {
        SCOPED_TRACE(encoding);
        const std::string wav = dir.File("refused.wav");
        ASSERT_TRUE(RunSox("-t raw -r 22050 -c 1 -e signed -b 16 " + ShellQuote(raw) + " " + encoding + " " +
                             ShellQuote(wav)));
        CKelmWavDecoder decoder;
        KELMSOUNDINFO info{};
        EXPECT_EQ(decoder.InitAudioDecode(wav.c_str(), 0, 0, &info), CKelmAudioDecoder::kDecodeFailed);
        EXPECT_EQ(decoder.GetPlayTime(wav.c_str(), 0, 0), 0u);
        EXPECT_EQ(decoder.IsMidstDecode(), 0);
    }
    const std::string data(400, '\x01');
    // Two cases guard the 32-bit arithmetic. At 200,000,000 Hz with 2 channels of 2 bytes, the
    // byte rate of 800,000,000 still fits, but 8 times that is 6,400,000,000 and does not. The
    // extensible case carries its real format, 3 for float, at the head of the sub-format field,
    // so checking the outer tag 0xFFFE is not enough. The length 14 given with its byte string is
    // needed because the string starts with a zero byte, where a plain conversion would stop.
    const struct {
        const char* name;
        std::string bytes;
    } crafted[] = {
        {"MPEG in RIFF (tag 85)", RiffBuilder().Format(85, 2, 44100, 0, 1).Chunk("data", data).Build()},
        {"no channel", RiffBuilder().Format(1, 0, 44100, 16, 2).Chunk("data", data).Build()},
        {"rate 0", RiffBuilder().Format(1, 1, 0, 16).Chunk("data", data).Build()},
        // Channels x bytes per sample x rate wraps to 0 in 32 bits: a 46-byte file.
        {"byte rate that wraps to 0", RiffBuilder().Format(1, 2, 0x40000000, 16, 4).Chunk("data", "\x01\x02").Build()},
        {"bit rate beyond 32 bits", RiffBuilder().Format(1, 2, 200000000, 16, 4).Chunk("data", data).Build()},
        {"ADPCM variant with 3 channels", RiffBuilder().Format(0xDA03, 3, 44100, 4, 1152).Chunk("data", data).Build()},
        {"extensible float", RiffBuilder()
                                 .Format(0xFFFE, 1, 44100, 32, 4,
                                         Le16(32) + Le32(4) + Le16(3) +
                                             std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14))
                                 .Chunk("data", data)
                                 .Build()},
    };
    for (const auto& c : crafted) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("crafted.wav");
        WriteFileBytes(path, c.bytes);
        CKelmWavDecoder decoder;
        KELMSOUNDINFO info{};
        EXPECT_EQ(decoder.InitAudioDecode(path.c_str(), 0, 0, &info), CKelmAudioDecoder::kDecodeFailed);
        EXPECT_EQ(decoder.GetPlayTime(path.c_str(), 0, 0), 0u);
    }
}

// ---------------------------------------------------------------------------------------
// The IMA ADPCM variant


TEST(CKelmWavDecoderTest, AdpcmVariantDecodesAsSoxDecodesStandardIma)
{
    // sox cannot judge the variant directly, so the fixture comes in two forms: sox decodes the
    // standard file, and the decoder must produce the same samples from the variant file.
    ASSERT_TRUE(HavePrograms({"sox", "ffmpeg"}));
    struct Case {
        uint32_t rate, channels;
        size_t blocks, lastBlockBytes;
        uint32_t samplesPerBlock;
    };
    // samplesPerBlock counts the samples of all channels together. A block starts with 4 header
    // bytes per channel that hold one sample, and every byte after them holds two: for 1,152 bytes
    // that is 1 + 2 * 1,148 = 2,297 in mono and 2 + 2 * 1,144 = 2,290 in stereo. A lastBlockBytes
    // of 0 means that the last block is whole.
    const Case cases[] = {
        {22050, 1, 12, 0, 2297},     // whole blocks only
        {22050, 1, 12, 4 + 4 * 124, 2297},  // a partial last block of whole words
        {44100, 2, 20, 0, 2290},
        {44100, 2, 20, 8 + 8 * 30, 2290},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " ch, last block " + std::to_string(c.lastBlockBytes));
        const ImaFixture fixture = MakeImaFixture(dir, c.rate, c.channels, uint32_t(c.blocks * 4096 + 8192), c.blocks, c.lastBlockBytes);
        const std::string standard = dir.File("standard.wav");
        const std::string variant = dir.File("variant.wav");
        WriteFileBytes(standard, fixture.standard);
        WriteFileBytes(variant, fixture.variant);
        const std::string expected = SoxDecode(dir, standard, "-e signed -b 16");
        // A partial last block is included in c.blocks, so it is taken off here and counted by its
        // own bytes. For 500 bytes in mono it adds 1 + 2 * 496 = 993 samples, which makes 11 *
        // 2,297 + 993 = 26,260 samples, or 52,520 bytes.
        const size_t wholeBlocks = c.lastBlockBytes ? c.blocks - 1 : c.blocks;
        const size_t partialSamples =
            c.lastBlockBytes ? c.channels + 2 * (c.lastBlockBytes - 4 * c.channels) : 0;
        // This checks the reference before it is used: if sox read the standard file to another
        // length, the comparisons below would say nothing about the decoder.
        ASSERT_EQ(expected.size(), 2 * (wholeBlocks * c.samplesPerBlock + partialSamples)) << "sox's length";

        CKelmWavDecoder decoder;
        KELMSOUNDINFO info{};
        DWORD rangeBytes = 0;
        // A decoded block is 4,594 bytes in mono and 4,580 in stereo, so with pieces of 3,000
        // bytes the rest of a block has to be kept from one call to the next.
        const std::string decoded = DecodeRange(decoder, variant, 0, 0, 3000, &rangeBytes, &info);
        EXPECT_TRUE(decoded == expected) << decoded.size() << " bytes against sox's " << expected.size();
        EXPECT_EQ(rangeBytes, expected.size());
        EXPECT_EQ(info.dwBytesPerSample, 2u);
        EXPECT_EQ(info.dwBlockAlign, 2 * c.channels);
        // The block length describes the decoded block, while the bit rate describes the 4-bit
        // coded samples: a quarter of the 16-bit rate, for example 8 * 44,100 / 4 = 88,200 for
        // 22,050 Hz mono, with the block headers left out of account.
        EXPECT_EQ(info.dwBlockLength, 2 * c.samplesPerBlock);
        EXPECT_EQ(info.dwBitRate, 8 * info.dwAvgBytesPerSec / 4);
        EXPECT_EQ(info.dwCodingKind, KELM_CODING_ADPCM);
        EXPECT_EQ(decoder.GetPlayTime(variant.c_str(), 0, 0), expected.size() * 1000 / info.dwAvgBytesPerSec);

        // A start inside the third block drops the first part of that block's samples.
        const DWORD startMs = 2 * c.samplesPerBlock * 1000 / (c.rate * c.channels) + 7;
        // For the mono cases startMs is 208 + 7 = 215, and 215 * 44,100 / 1000 gives byte 9,481.
        // Two decoded blocks end at byte 9,188, so the start does fall inside the third.
        uint64_t startByte = uint64_t(startMs) * info.dwAvgBytesPerSec / 1000;
        // Raises the position to the next whole frame, here from 9,481 to 9,482. The outer
        // remainder leaves a position that is already aligned where it is; without it a whole
        // frame would be skipped.
        startByte += (info.dwBlockAlign - startByte % info.dwBlockAlign) % info.dwBlockAlign;
        EXPECT_TRUE(DecodeRange(decoder, variant, startMs, 0, 777) == expected.substr(startByte));
    }
}

// The length returned at the open is worked out before anything is decoded, so it must follow the
// same rules for a short last block as the decode itself. Both are compared with the same number.
TEST(CKelmWavDecoderTest, AdpcmLengthCountsOnlyWhatTheBlocksHold)
{
    struct Case {
        const char* name;
        uint32_t channels;
        size_t dataBytes;
        DWORD decodedBytes;
    };
    // A last block that holds nothing but its header adds no samples, not even the one in the
    // header. Mono counts every byte after the header: 10 bytes give 1 + 2 * 6 = 13 samples.
    // Stereo counts whole groups of 8 bytes, 4 per channel: of the 13 bytes after the header, 8
    // give 16 samples and the last 5 are dropped.
    const Case cases[] = {
        {"empty data", 1, 0, 0},
        {"two whole blocks", 1, 2 * kImaBlock, 2 * 2 * 2297},
        {"one block and a header only", 1, kImaBlock + 4, 2 * 2297},
        {"one block and 10 bytes", 1, kImaBlock + 10, 2 * (2297 + 1 + 12)},
        {"stereo header only", 2, 8, 0},
        {"stereo, an incomplete group", 2, kImaBlock + 8 + 8 + 5, 2 * (2290 + 2 + 16)},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("adpcm.wav");
        std::string data(c.dataBytes, '\x07');
        for (size_t at = 0; at < data.size(); at += kImaBlock)  // zero headers: index 0
            for (size_t i = at; i < std::min(at + 4 * c.channels, data.size()); ++i) data[i] = 0;
        WriteFileBytes(path, RiffBuilder().Format(0xDA03, uint16_t(c.channels), 22050, 4, kImaBlock).Chunk("data", data).Build());
        CKelmWavDecoder decoder;
        DWORD rangeBytes = 0;
        const std::string decoded = DecodeRange(decoder, path, 0, 0, 4096, &rangeBytes);
        EXPECT_EQ(rangeBytes, c.decodedBytes);
        EXPECT_EQ(decoded.size(), c.decodedBytes);
    }
}

// A step index outside the table (as a damaged file carries) is held to it; under the
// address sanitizer an unchecked index reads far outside the 89-entry table.
TEST(CKelmWavDecoderTest, DamagedAdpcmHeadersStayInsideTheTables)
{
    TempDir dir;
    // The table's last valid index is 88, so 89 is the first one past it. 0xFFFF and 0x8000 become
    // -1 and -32,768 when read as signed 16-bit values, which tests the lower bound as well as the
    // upper.
    for (const uint16_t index : {uint16_t(89), uint16_t(0x7FFF), uint16_t(0xFFFF), uint16_t(0x8000)}) {
        SCOPED_TRACE(index);
        for (uint32_t channels : {1u, 2u}) {
            std::string block = Le16(1000) + Le16(index);
            if (channels == 2) block += Le16(static_cast<uint16_t>(-1000)) + Le16(index);
            // In IMA ADPCM a nibble of 7 raises the step index by 8, so this filling keeps pushing
            // the index against the top of the table after the header has been dealt with.
            block += std::string(kImaBlock - block.size(), '\x77');
            const std::string path = dir.File("damaged.wav");
            // The first 300 bytes of the block are repeated as a partial last block, so the
            // damaged header is met on that path too.
            WriteFileBytes(path,
                           RiffBuilder().Format(0xDA03, uint16_t(channels), 22050, 4, kImaBlock).Chunk("data", block + block.substr(0, 300)).Build());
            CKelmWavDecoder decoder;
            const std::string decoded = DecodeRange(decoder, path, 0, 0);
            // In mono, 300 - 4 = 296 bytes hold samples. In stereo 292 bytes follow the header, of
            // which 36 whole groups of 8, or 288 bytes, count.
            const size_t partial = channels == 1 ? 1 + 2 * 296 : 2 + 2 * 288;
            EXPECT_EQ(decoded.size(), 2 * ((channels == 1 ? 2297u : 2290u) + partial));
        }
    }
}

// ---------------------------------------------------------------------------------------
// Positions, windows and durations

TEST(CKelmWavDecoderTest, StartsRangesAndDurationsFollowTheByteRate)
{
    TempDir dir;
    const std::string path = dir.File("stereo.wav");
    const std::string pcm = PcmBytes(TestSignal(44100, 2, 44100 * 2));  // 2 s, 352,800 bytes
    WriteFileBytes(path, RiffBuilder().Format(1, 2, 44100, 16).Chunk("data", pcm).Build());
    // firstByte and rangeBytes are checked separately because the range's end does not stop the
    // decode. It limits the length that InitAudioDecode returns, and whoever plays the range has
    // to stop there.
    struct Case {
        DWORD startMs, endMs;
        DWORD firstByte;   // where the PCM handed out starts
        DWORD rangeBytes;  // what InitAudioDecode returns
    };
    // The byte rate is 176,400, so 1 ms is 176.4 bytes. For 500 to 600 ms the start is byte 88,200
    // and the range holds 4,410 frames plus one. From 1,990 ms 1,764 bytes are left, less than the
    // 510 ms asked for, so the extra frame does not appear.
    const Case cases[] = {
        {0, 0, 0, 352800},
        {1, 0, 176, 352800 - 176},                 // 176.4 bytes: 176, a whole frame already
        {3, 0, 532, 352800 - 532},                 // 529.2 bytes: raised to the next frame
        {0, 1000, 0, 4 * (44100 + 1)},            // one frame more than the range
        {500, 600, 88200, 4 * (4410 + 1)},
        {1990, 2500, 351036, 352800 - 351036},    // held to what the file has left
        {2500, 0, 352800, 0},                     // past the end
        {600, 500, 105840, 0},                    // an end before the start holds nothing
        {700, 700, 123480, 0},
    };
    CKelmWavDecoder decoder;
    EXPECT_EQ(decoder.GetPlayTime(path.c_str(), 0, 0), 2000u);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.startMs) + " ... " + std::to_string(c.endMs) + " ms");
        DWORD rangeBytes = 0;
        const std::string decoded = DecodeRange(decoder, path, c.startMs, c.endMs, 4096, &rangeBytes);
        EXPECT_EQ(rangeBytes, c.rangeBytes);
        // The PCM is expected to run on to the end of the data even when endMs is earlier or the
        // range is empty. For the start past the end, firstByte equals the size of pcm, for which
        // substr gives an empty string.
        EXPECT_TRUE(decoded == pcm.substr(c.firstByte)) << decoded.size();
    }
    // Durations truncate to whole ms.
    const std::string shortFile = dir.File("short.wav");
    // 10,000 bytes at 88,200 bytes a second last 113.38 ms.
    WriteFileBytes(shortFile, RiffBuilder().Format(1, 1, 44100, 16).Chunk("data", std::string(10000, '\0')).Build());
    EXPECT_EQ(decoder.GetPlayTime(shortFile.c_str(), 0, 0), 113u);
}

TEST(CKelmWavDecoderTest, FormatAndLengthWithoutKeepingTheDecode)
{
    TempDir dir;
    const std::string path = dir.File("mono.wav");
    WriteFileBytes(path, RiffBuilder().Format(1, 1, 22050, 16).Chunk("data", PcmBytes(TestSignal(22050, 1, 22050))).Build());
    CKelmWavDecoder decoder;
    KELMSOUNDINFO info{};
    // 500 ms are 11,025 frames, and the range is given one frame more, as for any end inside the
    // file.
    EXPECT_EQ(decoder.InitAudioDecodeAndEnd(path.c_str(), 0, 500, &info), 2u * (11025 + 1));
    EXPECT_EQ(info.dwSamplesPerSec, 22050u);
    EXPECT_EQ(decoder.IsMidstDecode(), 0);
    // The decode is over, but the decoder still knows which file it was given.
    EXPECT_EQ(decoder.IsSameFile(path.c_str()), 1);
    // 100 ms are 4,410 of the 44,100 bytes. This decode is left open on purpose for the calls that
    // follow.
    ASSERT_EQ(decoder.InitAudioDecode(path.c_str(), 100, 0, &info), 2u * 22050 - 4410);
    EXPECT_NE(decoder.IsMidstDecode(), 0);
    // While a decode is set up nothing is touched.
    EXPECT_EQ(decoder.InitAudioDecodeAndEnd(path.c_str(), 0, 0, &info), CKelmAudioDecoder::kDecodeFailed);
    // The refused call must leave the running decode usable, which the read of two frames below
    // confirms.
    EXPECT_NE(decoder.IsMidstDecode(), 0);
    BYTE first[4];
    EXPECT_EQ(decoder.GetNextPcm(first, 4), 4u);
    decoder.CloseAudioFile();
    EXPECT_EQ(decoder.IsFileOpened(), 0);
    // After a close, a read gives 0 bytes, the same answer as at the end of the data.
    EXPECT_EQ(decoder.GetNextPcm(first, 4), 0u);
    EXPECT_EQ(decoder.InitAudioDecode(dir.File("missing.wav").c_str(), 0, 0, &info), CKelmAudioDecoder::kDecodeFailed);
}

// Runs three kinds of source through a stream that fails on demand. The error must end the decode,
// close the file and stay readable through GetLastReadError until the next successful open resets
// it to 0.
TEST(CKelmWavDecoderTest, ReadErrorMidStreamEndsTheDecodeAndIsReported)
{
    TempDir dir;
    const std::string pcmPath = dir.File("pcm.wav");
    WriteFileBytes(pcmPath, RiffBuilder().Format(1, 2, 44100, 16).Chunk("data", PcmBytes(TestSignal(44100, 2, 44100))).Build());
    const ImaFixture adpcm = MakeImaFixture(dir, 22050, 1, 12 * 4096 + 8192, 12, 0);
    const std::string adpcmPath = dir.File("adpcm.wav");
    WriteFileBytes(adpcmPath, adpcm.variant);
    const std::string cdaPath = dir.File("Track01.cda");
    // One second of CD audio at 176,400 bytes a second. There is no header, so any bytes will do.
    WriteFileBytes(cdaPath, std::string(176400, '\x11'));
    struct Kind {
        const char* name;
        // A factory, because the decoders have different types and each kind needs a fresh one.
        std::function<std::unique_ptr<CKelmAudioDecoder>()> make;
        std::string path;
    };
    const Kind kinds[] = {{"PCM", [] { return std::make_unique<CKelmWavDecoder>(); }, pcmPath},
                          {"ADPCM", [] { return std::make_unique<CKelmWavDecoder>(); }, adpcmPath},
                          {"CD audio", [] { return std::make_unique<CKelmCdaDecoder>(); }, cdaPath}};
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        TestStream stream;
        kelm::platform::TraceCapture trace;
        auto decoder = kind.make();
        decoder->SetFileStream(&stream);
        KELMSOUNDINFO info{};
        ASSERT_NE(decoder->InitAudioDecode(kind.path.c_str(), 0, 0, &info), CKelmAudioDecoder::kDecodeFailed);
        // The count starts after the open, so the reads that parse the header do not use it up and
        // the failure falls in the sample data.
        stream.failRead = stream.reads + 4;  // the fourth read from now
        std::string buffer(4096, '\0');
        DWORD total = 0;
        int pieces = 0;
        // The limit of 1,000 keeps a decoder that never answers 0 from hanging the test.
        for (; pieces < 1000; ++pieces) {
            const DWORD got = decoder->GetNextPcm(reinterpret_cast<BYTE*>(buffer.data()), 4096);
            if (got == 0) break;
            total += got;
        }
        // Undisturbed, the PCM file would take 44 pieces of 4,096 bytes and the ADPCM file 14, so
        // fewer than 6 means that the decode stopped at the error. The bound is loose because
        // reads and pieces need not match one for one.
        EXPECT_LT(pieces, 6) << "decoding went on after the read error";
        // What was read before the error is still handed out.
        EXPECT_GT(total, 0u);
        EXPECT_EQ(decoder->GetLastReadError(), -1);
        EXPECT_EQ(decoder->IsFileOpened(), 0);
        EXPECT_EQ(decoder->IsMidstDecode(), 0);
        EXPECT_TRUE(trace.Contains("CKelmAudioDecoder-ReadError-CloseFile\r\n"));
        // The next open starts clean.
        stream.failRead = 0;
        EXPECT_NE(decoder->InitAudioDecode(kind.path.c_str(), 0, 0, &info), CKelmAudioDecoder::kDecodeFailed);
        EXPECT_EQ(decoder->GetLastReadError(), 0);
        // The file is closed while the test's stream is still attached, and the stream is detached
        // after that.
        decoder->CloseAudioFile();
        decoder->SetFileStream(nullptr);
    }
}

TEST(CKelmCdaDecoderTest, RawCdAudioPositionsAndDurations)
{
    TempDir dir;
    const std::string path = dir.File("Track02.cda");
    std::string pcm = PcmBytes(TestSignal(44100, 2, 441000));  // 10 s: 1,764,000 bytes
    WriteFileBytes(path, pcm);
    CKelmCdaDecoder decoder;
    EXPECT_EQ(decoder.GetPlayTime(path.c_str(), 0, 0), 10000u);
    struct Case {
        DWORD startMs, endMs, firstByte, rangeBytes;
    };
    // The last case has its end before its start: the range is empty, yet the position is still
    // set to 9,000 ms, byte 1,587,600.
    const Case cases[] = {
        {1000, 0, 176400, 1764000 - 176400},
        {0, 1000, 0, 4 * (44100 + 1)},
        {3, 4, 532, 4 * (44 + 1)},  // 529.2 bytes: 529 raised to 532; 44.1 frames in the range
        {9000, 8000, 1587600, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.startMs) + " ... " + std::to_string(c.endMs) + " ms");
        DWORD rangeBytes = 0;
        KELMSOUNDINFO info{};
        const std::string decoded = DecodeRange(decoder, path, c.startMs, c.endMs, 17640, &rangeBytes, &info);
        EXPECT_EQ(rangeBytes, c.rangeBytes);
        // As with WAV files, the decode runs on to the end of the data whatever endMs is.
        EXPECT_TRUE(decoded == pcm.substr(c.firstByte));
        EXPECT_EQ(info.dwSamplesPerSec, 44100u);
        EXPECT_EQ(info.dwChannels, 2u);
        EXPECT_EQ(info.dwBlockAlign, 4u);
        EXPECT_EQ(info.dwAvgBytesPerSec, 176400u);
        EXPECT_EQ(info.dwBitRate, 1411200u);
        EXPECT_EQ(info.dwCodingKind, KELM_CODING_CDDA);
    }
    // A window given by the caller, for the open file and for a new open.
    EXPECT_EQ(decoder.GetPlayTime(path.c_str(), 0, 1764000 / 2), 5000u);
    // Closing makes the next call open the file again, so the caller's window is tested on both
    // paths. Its 882,000 bytes are 5 s either way.
    decoder.CloseAudioFile();
    EXPECT_EQ(decoder.GetPlayTime(path.c_str(), 0, 1764000 / 2), 5000u);

    // A stream that reports no size gets the 10,240,000-byte window.
    TestStream stream;
    stream.reportZeroSize = true;
    decoder.SetFileStream(&stream);
    // 10,240,000 / 176,400 is 58.0499 s, truncated to 58,049 ms.
    EXPECT_EQ(decoder.GetPlayTime(path.c_str(), 0, 0), 58049u);
    EXPECT_EQ(decoder.GetAudioFileSize(), 10240000u);
    // These two calls must come before the end of the test: stream was declared after decoder and
    // is destroyed first, so the decoder would be left pointing at a stream that is gone.
    decoder.CloseAudioFile();
    decoder.SetFileStream(nullptr);
}

// A position past the data window is held to its end and traced in the system's code page,
// so the Japanese line reads as such once the trace sink turns it into UTF-8.
TEST(CKelmAudioDecoderTest, SeekPastTheWindowIsHeldToItsEndAndTraced)
{
    TempDir dir;
    const std::string path = dir.File("Track01.cda");
    WriteFileBytes(path, std::string(17640, '\x11'));
    CKelmCdaDecoder decoder;
    ASSERT_EQ(decoder.GetPlayTime(path.c_str(), 4000, 8000), 22u);  // a window of 4,000 bytes
    // The capture starts after the open, so the check for no lines below concerns the seek alone.
    kelm::platform::TraceCapture trace;
    // Positions count from the start of the window, which is byte 4,000 of the file, and a seek
    // inside the window is not traced.
    EXPECT_EQ(decoder.SetAudioFilePointer(1000), 1000u);
    EXPECT_TRUE(trace.Lines().empty());
    EXPECT_EQ(decoder.SetAudioFilePointer(5000), 4000u);
    EXPECT_TRUE(trace.Contains(kelm::platform::Utf8ToCp932("Seek場所がファイルを超えてるので補正します\r\n")));
    BYTE byte = 0;
    // The file itself goes on to byte 17,640, so it is the window that stops this read.
    EXPECT_EQ(decoder.ReadAudioFile(&byte, 1), 0u) << "a read at the window's end";
}

TEST(CKelmCdaDecoderTest, ATrackOfADiscImageDecodesAsTheImageHoldsIt)
{
    TempDir dir;
    // A CD frame is 2,352 bytes, 1/75 s, so the tracks last 2 s and 4 s. The different lengths let
    // the play time below show which track was opened.
    const std::vector<std::string> tracks = {kelm::testing::CdAudioBytes(150, 0), kelm::testing::CdAudioBytes(300, 1)};
    const std::string cue = kelm::testing::WriteCueBinImage(dir.Path(), {{tracks[0]}, {tracks[1]}});
    // The image's path is used like a directory, with its tracks as files inside it.
    const std::string path = cue + "/Track02.cda";
    CKelmCdaDecoder decoder;
    EXPECT_EQ(decoder.GetPlayTime(path.c_str(), 0, 0), 4000u);  // 300 frames of 1/75 s
    DWORD rangeBytes = 0;
    const std::string decoded = DecodeRange(decoder, path, 1000, 2000, 5000, &rangeBytes);
    EXPECT_EQ(rangeBytes, 4u * (44100 + 1));
    // One second into the track is byte 176,400. The decode then runs to the track's end, past the
    // 2,000 ms asked for.
    EXPECT_TRUE(decoded == tracks[1].substr(176400));
    decoder.CloseAudioFile();
    EXPECT_EQ(decoder.GetPlayTime((cue + "/Track03.cda").c_str(), 0, 0), 0u) << "the disc has two tracks";
}

}  // namespace
