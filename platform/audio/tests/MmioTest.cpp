// RIFF files through the multimedia file calls: a file sox writes is walked chunk by chunk,
// a file we write is read back by sox, and odd-sized chunks keep their pad byte.
#include "platform/audio/Mmio.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/ByteCodec.h"
#include "platform/testing/TestSupport.h"

namespace {

using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;

constexpr FOURCC kWave = mmioFOURCC('W', 'A', 'V', 'E');
constexpr FOURCC kFmt = mmioFOURCC('f', 'm', 't', ' ');
constexpr FOURCC kData = mmioFOURCC('d', 'a', 't', 'a');

// Opens a file to read and descends into its RIFF WAVE chunk; null (a test failure) when
// either fails.
HMMIO OpenWave(const std::string& path, MMCKINFO& riff)
{
    // EXPECT_NE records a failure but does not return, so the descent below tests io again before
    // using it. The const_cast is there because mmioOpenA takes a non-const name.
    HMMIO io = mmioOpenA(const_cast<char*>(path.c_str()), nullptr, MMIO_READ);
    EXPECT_NE(io, nullptr) << path;
    riff = MMCKINFO{};
    riff.fccType = kWave;
    if (io && mmioDescend(io, &riff, nullptr, MMIO_FINDRIFF) != 0) {
        ADD_FAILURE() << path << ": no RIFF WAVE chunk";
        mmioClose(io, 0);
        return nullptr;
    }
    return io;
}

TEST(MmioTest, ChunksOfAFileSoxWroteAreFound)
{
    kelm::testing::TempDir dir;
    const std::string path = dir.File("tone.wav");
    const auto sox = RunCommand("sox -n -r 11025 -c 2 -b 16 " + ShellQuote(path) + " synth 0.5 sine 440");
    if (sox.exitCode != 0) GTEST_SKIP() << "sox: " << sox.output;

    MMCKINFO riff;
    HMMIO io = OpenWave(path, riff);
    ASSERT_NE(io, nullptr);
    MMCKINFO chunk{};
    chunk.ckid = kFmt;
    ASSERT_EQ(mmioDescend(io, &chunk, &riff, MMIO_FINDCHUNK), 0u);
    // Some writers make this chunk longer than 16 bytes, so the test asks for at least 16 and
    // reads just that much; the ascend further down skips whatever is left.
    ASSERT_GE(chunk.cksize, 16u);
    char format[16];
    ASSERT_EQ(mmioRead(io, format, 16), 16);
    const auto* f = reinterpret_cast<const BYTE*>(format);
    // Offset 2 holds the channel count, 4 the sample rate and 14 the bits per sample, all
    // little-endian, matching the -c, -r and -b given to sox.
    EXPECT_EQ(kelm::platform::LoadLe16(f + 2), 2u);
    EXPECT_EQ(kelm::platform::LoadLe32(f + 4), 11025u);
    EXPECT_EQ(kelm::platform::LoadLe16(f + 14), 16u);
    // MMIO_FINDCHUNK searches forward from the current position, so the file must stand at the end
    // of this chunk before the next search.
    ASSERT_EQ(mmioAscend(io, &chunk, 0), 0u);
    chunk.ckid = kData;
    ASSERT_EQ(mmioDescend(io, &chunk, &riff, MMIO_FINDCHUNK), 0u);
    const auto soxi = RunCommand("soxi -s " + ShellQuote(path));
    ASSERT_EQ(soxi.exitCode, 0) << soxi.output;
    // Half a second at 11025 Hz is 5512.5 frames, so the count is taken from soxi and not computed
    // here. A frame is 2 channels of 2 bytes, hence the factor 4.
    EXPECT_EQ(chunk.cksize, std::stoul(soxi.output) * 4) << "frames of 2 x 16 bits, as soxi counts them";
    ASSERT_EQ(mmioAscend(io, &chunk, 0), 0u);
    // The search starts after the data chunk and is bounded by the parent riff, so it runs out and
    // reports the chunk as not found.
    chunk.ckid = mmioFOURCC('c', 'u', 'e', ' ');
    EXPECT_EQ(mmioDescend(io, &chunk, &riff, MMIO_FINDCHUNK), MMIOERR_CHUNKNOTFOUND);
    EXPECT_EQ(mmioClose(io, 0), 0u);
    EXPECT_EQ(mmioOpenA(const_cast<char*>(dir.File("absent.wav").c_str()), nullptr, MMIO_READ), nullptr);
}

// What we write: sizes patched at each ascend, an odd chunk padded, so sox reads the file
// and a walk finds the chunk after the odd one.
TEST(MmioTest, WrittenChunksArePatchedAndPadded)
{
    kelm::testing::TempDir dir;
    const std::string path = dir.File("made.wav");
    HMMIO io = mmioOpenA(const_cast<char*>(path.c_str()), nullptr, MMIO_CREATE | MMIO_WRITE | MMIO_ALLOCBUF);
    ASSERT_NE(io, nullptr);
    MMCKINFO riff{};
    riff.fccType = kWave;
    // This writes 12 bytes: the RIFF tag, a size still to be patched, and the WAVE form type. The
    // chunk stays open around the others until its own ascend.
    ASSERT_EQ(mmioCreateChunk(io, &riff, MMIO_CREATERIFF), 0u);
    MMCKINFO chunk{};
    chunk.ckid = kFmt;
    ASSERT_EQ(mmioCreateChunk(io, &chunk, 0), 0u);
    BYTE format[16];
    kelm::platform::StoreLe16(format, 1);
    kelm::platform::StoreLe16(format + 2, 1);
    kelm::platform::StoreLe32(format + 4, 8000);
    kelm::platform::StoreLe32(format + 8, 8000);
    kelm::platform::StoreLe16(format + 12, 1);
    kelm::platform::StoreLe16(format + 14, 8);
    ASSERT_EQ(mmioWrite(io, reinterpret_cast<const char*>(format), 16), 16);
    ASSERT_EQ(mmioAscend(io, &chunk, 0), 0u);
    MMCKINFO odd{};
    odd.ckid = mmioFOURCC('n', 'o', 't', 'e');
    ASSERT_EQ(mmioCreateChunk(io, &odd, 0), 0u);
    ASSERT_EQ(mmioWrite(io, "abc", 3), 3);
    ASSERT_EQ(mmioAscend(io, &odd, 0), 0u);
    // The size leaves out the pad byte: 3 here, though the file holds 4 bytes after this chunk's
    // header.
    EXPECT_EQ(odd.cksize, 3u);
    MMCKINFO data{};
    data.ckid = kData;
    ASSERT_EQ(mmioCreateChunk(io, &data, 0), 0u);
    const std::string samples(8000, '\x80');
    ASSERT_EQ(mmioWrite(io, samples.data(), static_cast<LONG>(samples.size())), 8000);
    ASSERT_EQ(mmioAscend(io, &data, 0), 0u);
    // The outer chunk is closed last, since its size has to cover the chunks written inside it.
    ASSERT_EQ(mmioAscend(io, &riff, 0), 0u);
    ASSERT_EQ(mmioClose(io, 0), 0u);

    const std::string bytes = kelm::testing::ReadFileBytes(path);
    // The sum is the RIFF header 12, fmt 8 + 16, note 8 + 3 + 1 pad, the data header 8 and 8000
    // samples: 8056 bytes. The RIFF size field leaves out its own first 8 bytes, giving 8048.
    ASSERT_EQ(bytes.size(), 12u + 24 + 12 + 8 + 8000);
    EXPECT_EQ(kelm::platform::LoadLe32(reinterpret_cast<const BYTE*>(bytes.data()) + 4), bytes.size() - 8);
    const auto soxi = RunCommand("soxi -s " + ShellQuote(path));
    // A shell exits with 127 when it cannot find the command. The byte checks above have run by
    // then, but the skip also leaves out the walk below.
    if (soxi.exitCode == 127) GTEST_SKIP() << "no soxi";
    EXPECT_EQ(soxi.output, "8000\n");

    io = OpenWave(path, riff);
    ASSERT_NE(io, nullptr);
    MMCKINFO found{};
    found.ckid = kData;
    // The walk has to step over note and its pad byte. Without the pad step it would look for the
    // data tag one byte too early and miss it.
    ASSERT_EQ(mmioDescend(io, &found, &riff, MMIO_FINDCHUNK), 0u);
    EXPECT_EQ(found.cksize, 8000u);
    char first[2];
    EXPECT_EQ(mmioRead(io, first, 2), 2);
    EXPECT_EQ(first[0], '\x80');
    EXPECT_EQ(mmioClose(io, 0), 0u);
}

}  // namespace
