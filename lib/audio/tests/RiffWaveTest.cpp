// The RIFF WAVE chunk walker and the audio file object: headers written byte by byte,
// headers found behind other chunks, data sizes held to the file.
#include <gtest/gtest.h>

#include "lib/audio/CHrdAudioFile.h"
#include "lib/audio/RiffWave.h"
#include "lib/audio/tests/AudioTestSupport.h"
#include "lib/audio/tests/CodecTestSupport.h"

namespace {

using kelm::audiotest::PcmBytes;
using kelm::codectest::Le16;
using kelm::codectest::Le32;
using kelm::codectest::RiffBuilder;
using kelm::codectest::SoundInfo;
using kelm::testing::ReadFileBytes;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;
using kelm::testing::WriteFileBytes;

// Gives two lower-case digits a byte, the high half first, so 0x5A becomes "5a" and bytes stand in
// file order. The loop variable is unsigned because a negative char shifted right would index in
// front of `digits`.
std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// The file object together with what the header search gave. `found` starts at -1, the value a
// refused header gives as well, so a file that could not be opened never passes for one whose
// header was found.
struct OpenedFile {
    CHrdAudioFile file;
    KELMSOUNDINFO format{};
    int found = -1;
};

// Opens `path` for reading and looks for its header.
void OpenAndSearch(const std::string& path, OpenedFile* opened)
{
    // A failed ASSERT returns from this function alone, and gtest allows it only in a function
    // returning void, hence the result through `opened`. The caller runs on with `found` still -1,
    // and stops at its own ASSERT where it expects a header.
    ASSERT_EQ(opened->file.OpenFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), 1);
    opened->found = opened->file.SearchWavHeader(&opened->format);
}

// Reads exactly the bytes GetDataBytes reports, so the header must have been found before. It
// seeks to the data itself, wherever the pointer stands, and leaves the pointer moved. After a
// short read the rest of the string stays zero bytes.
std::string ReadAllData(CHrdAudioFile& file)
{
    std::string data(file.GetDataBytes(), '\0');
    // EXPECT rather than ASSERT here and below: the function returns a value, and ASSERT needs a
    // void one.
    EXPECT_GE(file.SeekToDataHead(), 0);
    EXPECT_EQ(file.ReadData(reinterpret_cast<BYTE*>(data.data()), file.GetDataBytes()),
              static_cast<int>(file.GetDataBytes()));
    return data;
}

TEST(CHrdAudioFileTest, WritesTheHeaderByteForByteForEachFormat)
{
    struct Case {
        uint32_t rate, channels, bytesPerSample, dataBytes;
        const char* header;  // the 44 bytes in hex
    };
    // Numbers lie low byte first. In the first case the RIFF size is 10000 + 36 = 10036 = 0x2734,
    // written 34270000, and the bytes per second are 44100 x 1 x 2 = 88200 = 0x15888, written
    // 88580100. The third case has an odd data size, 7: the RIFF size is 43 (2b), with no pad byte
    // counted.
    const Case cases[] = {
        {44100, 1, 2, 10000,
         "52494646" "34270000" "57415645" "666d7420" "10000000" "0100" "0100" "44ac0000" "88580100" "0200" "1000"
         "64617461" "10270000"},
        {22050, 2, 2, 0,
         "52494646" "24000000" "57415645" "666d7420" "10000000" "0100" "0200" "22560000" "88580100" "0400" "1000"
         "64617461" "00000000"},
        {8000, 1, 1, 7,
         "52494646" "2b000000" "57415645" "666d7420" "10000000" "0100" "0100" "401f0000" "401f0000" "0100" "0800"
         "64617461" "07000000"},
        {48000, 2, 1, 96000,
         "52494646" "24770100" "57415645" "666d7420" "10000000" "0100" "0200" "80bb0000" "00770100" "0200" "0800"
         "64617461" "00770100"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch, " +
                     std::to_string(c.bytesPerSample) + " bytes");
        const std::string path = dir.File("header.wav");
        CHrdAudioFile file;
        // CREATE_ALWAYS empties the file the case before left under the same name, so the 44 bytes
        // compared are this case's own.
        ASSERT_EQ(file.OpenFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS), 1);
        const KELMSOUNDINFO format = SoundInfo(c.rate, c.channels, c.bytesPerSample);
        // No samples follow: the sizes in the header come from the argument, not from what the
        // file holds. The format gives bytes per sample where the header has bits, 2 becoming 16
        // (1000 in the hex).
        ASSERT_EQ(file.SetWavHeader(&format, c.dataBytes), 1);
        ASSERT_EQ(file.CloseFile(), 1);
        EXPECT_EQ(Hex(ReadFileBytes(path)), c.header);
    }
}

TEST(CHrdAudioFileTest, SetWavHeaderWithZeroKeepsTheDataSizeItCounted)
{
    TempDir dir;
    const std::string path = dir.File("work.wav");
    CHrdAudioFile file;
    ASSERT_EQ(file.OpenFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS), 1);
    const KELMSOUNDINFO format = SoundInfo(22050, 1, 2);
    // On a new file nothing has been counted yet, so zero here leaves an empty data chunk, whose
    // size WriteData then raises.
    ASSERT_EQ(file.SetWavHeader(&format, 0), 1);
    const std::string pcm = PcmBytes(kelm::codectest::TestSignal(22050, 1, 500));
    ASSERT_EQ(file.WriteData(reinterpret_cast<const BYTE*>(pcm.data()), DWORD(pcm.size())), int(pcm.size()));
    EXPECT_EQ(file.GetDataBytes(), pcm.size());
    // Zero now means "keep the count", not "no data": a header written again in mid-recording must
    // not lose the bytes already written.
    ASSERT_EQ(file.SetWavHeader(&format, 0), 1);
    EXPECT_EQ(file.GetDataBytes(), pcm.size());
    // AddData appends at the end of the file, wherever the pointer stands, uncounted.
    const std::string appended = "LIST";
    ASSERT_EQ(file.AddData(reinterpret_cast<const BYTE*>(appended.data()), 4), 4);
    EXPECT_EQ(file.GetDataBytes(), pcm.size());
    // The work file's sequence: header, data, header again with the length.
    ASSERT_EQ(file.SetWavHeader(&format, file.GetDataBytes()), 1);
    ASSERT_EQ(file.CloseFile(), 1);
    const std::string written = ReadFileBytes(path);
    // The RIFF size is the data size plus the 36 header bytes after the size field itself. The
    // four appended bytes are in neither size, though they are in the file.
    EXPECT_EQ(written.substr(4, 4), Le32(uint32_t(pcm.size() + 36)));
    EXPECT_EQ(written.substr(40, 4), Le32(uint32_t(pcm.size())));
    // The samples start right after the 44-byte header, with the appended bytes straight behind
    // them, so writing the header twice more overwrote neither.
    EXPECT_EQ(written.substr(44), pcm + appended);
}

TEST(CHrdAudioFileTest, FindsTheDataBehindOddSizedAndLeadingChunks)
{
    ASSERT_TRUE(kelm::audiotest::HavePrograms({"ffmpeg"}));
    TempDir dir;
    const std::string pcm = PcmBytes(kelm::codectest::TestSignal(22050, 1, 2205));
    const std::string oddList = kelm::codectest::OddListWav(dir, pcm);
    struct Case {
        const char* name;
        std::string bytes;
        DWORD dataOffset;
    };
    // Offsets add up from the 12-byte RIFF header, with 8 bytes of id and size before each chunk's
    // content. JUNK takes 8 + 28 = 36 and the format chunk 8 + 16 = 24, so the data starts at 80.
    // The odd LIST holds 8 + 4 + 3 = 15 bytes and one pad byte; a walker that skipped the pad
    // would miss every chunk behind it. With the data first, at 20, the walk must go on past it to
    // find the format. The ffmpeg offset is searched for, as its LIST length is ffmpeg's choice.
    const Case cases[] = {
        {"ffmpeg LIST of odd size", oddList, DWORD(oddList.find("data") + 8)},
        {"JUNK before fmt", RiffBuilder().Chunk("JUNK", std::string(28, '\0')).Format(1, 1, 22050, 16).Chunk("data", pcm).Build(),
         12 + 36 + 24 + 8},
        {"odd LIST before fmt, fact after",
         RiffBuilder().Chunk("LIST", "INFOINAM" + Le32(3) + std::string("Od\0", 3)).Format(1, 1, 22050, 16).Chunk("fact", Le32(2205)).Chunk("data", pcm).Build(),
         12 + 8 + 15 + 1 + 24 + 12 + 8},
        {"data before fmt", RiffBuilder().Chunk("data", pcm).Format(1, 1, 22050, 16).Build(), 12 + 8},
        {"lower-case ids", [&] {
             // The ids are exchanged in the finished bytes for others of the same length, so no
             // chunk moves and the data stays at 12 + 24 + 8 = 44.
             std::string bytes = RiffBuilder().Format(1, 1, 22050, 16).Chunk("DATA", pcm).Build();
             bytes.replace(0, 4, "riff");
             bytes.replace(8, 4, "wave");
             bytes.replace(12, 4, "FMT ");
             return bytes;
         }(), 44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("case.wav");
        WriteFileBytes(path, c.bytes);
        // A new object for each case: OpenFile refuses one that is already open, and no format or
        // data size carries over.
        OpenedFile opened;
        OpenAndSearch(path, &opened);
        ASSERT_EQ(opened.found, 1);
        EXPECT_EQ(opened.format.dwSamplesPerSec, 22050u);
        EXPECT_EQ(opened.format.dwChannels, 1u);
        EXPECT_EQ(opened.file.GetDataBytes(), pcm.size());
        // The position returned is counted from the start of the file, not from the data chunk.
        EXPECT_EQ(opened.file.SeekToDataHead(), LONG(c.dataOffset));
        EXPECT_EQ(ReadAllData(opened.file), pcm);
    }
}

TEST(CHrdAudioFileTest, DataSizeIsHeldToTheFile)
{
    TempDir dir;
    const std::string pcm = PcmBytes(kelm::codectest::TestSignal(44100, 2, 1000));
    struct Case {
        const char* name;
        uint32_t declared;
        size_t held;
    };
    // The size held is the smaller of the declared one and what the file has left behind the
    // chunk's header. A smaller declared size stands: with 400, the bytes after it are not data.
    const Case cases[] = {{"unfinished recording", 838860800u, pcm.size()},
                          {"a few bytes too many", uint32_t(pcm.size() + 3), pcm.size()},
                          {"exact", uint32_t(pcm.size()), pcm.size()},
                          {"less than the file holds", 400, 400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("case.wav");
        WriteFileBytes(path, RiffBuilder().Format(1, 2, 44100, 16).ChunkDeclaring("data", c.declared, pcm).Build());
        OpenedFile opened;
        OpenAndSearch(path, &opened);
        ASSERT_EQ(opened.found, 1);
        EXPECT_EQ(opened.file.GetDataBytes(), c.held);
    }
}

TEST(CHrdAudioFileTest, DerivesTheFormatAndRefusesWhatItCannotDecode)
{
    struct Case {
        const char* name;
        std::string bytes;
        int found;
        KELMSOUNDINFO format;  // when found: rate, channels, bytes per sample, block length, avg, align
    };
    const std::string data = std::string(64, '\x10');
    // Fills the format of refused cases; it is never compared, as the loop leaves them after
    // checking `found`.
    const KELMSOUNDINFO none{};
    // The format describes the decoded sound, not the header's own figures: the ADPCM case
    // declares 4 bits and blocks of 1152, yet gives 2 bytes per sample, 2 x 2 = 4 per frame and
    // 44100 x 4 = 176400 a second. The extensible case carries 22 extra bytes, and the tag 1 after
    // the channel mask makes it PCM. The cut file ends at byte 30, ten bytes into the 16 of its
    // format chunk.
    const Case cases[] = {
        {"48 kHz stereo 16-bit", RiffBuilder().Format(1, 2, 48000, 16).Chunk("data", data).Build(), 1,
         {48000, 2, 2, 16384, 192000, 4, 0, 0, 0}},
        {"22,050 Hz mono 8-bit", RiffBuilder().Format(1, 1, 22050, 8).Chunk("data", data).Build(), 1,
         {22050, 1, 1, 4096, 22050, 1, 0, 0, 0}},
        {"tag 0x1FFF as PCM", RiffBuilder().Format(0x1FFF, 1, 16000, 16).Chunk("data", data).Build(), 1,
         {16000, 1, 2, 4096, 32000, 2, 0, 0, 0}},
        {"ADPCM variant decodes to 16-bit", RiffBuilder().Format(0xDA03, 2, 44100, 4, 1152).Chunk("data", data).Build(),
         1, {44100, 2, 2, 16384, 176400, 4, 0, 0, 0}},
        {"extensible PCM",
         RiffBuilder()
             .Format(0xFFFE, 2, 44100, 16, 4,
                     Le16(16) + Le32(3) + Le16(1) + std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14))
             .Chunk("data", data)
             .Build(),
         1, {44100, 2, 2, 16384, 176400, 4, 0, 0, 0}},
        {"float", RiffBuilder().Format(3, 1, 44100, 32).Chunk("data", data).Build(), -1, none},
        {"24-bit PCM", RiffBuilder().Format(1, 1, 44100, 24).Chunk("data", data).Build(), -1, none},
        {"no channel", RiffBuilder().Format(1, 0, 44100, 16, 2).Chunk("data", data).Build(), -1, none},
        {"rate 0", RiffBuilder().Format(1, 1, 0, 16).Chunk("data", data).Build(), -1, none},
        {"short format chunk", RiffBuilder().Chunk("fmt ", std::string(14, '\x01')).Chunk("data", data).Build(), -1, none},
        {"no data chunk", RiffBuilder().Format(1, 1, 44100, 16).Build(), -1, none},
        {"not RIFF", "RIFX" + RiffBuilder().Format(1, 1, 44100, 16).Chunk("data", data).Build().substr(4), -1, none},
        {"cut in the format chunk", RiffBuilder().Format(1, 1, 44100, 16).Build().substr(0, 30), -1, none},
        {"empty file", "", -1, none},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("case.wav");
        WriteFileBytes(path, c.bytes);
        OpenedFile opened;
        OpenAndSearch(path, &opened);
        ASSERT_EQ(opened.found, c.found);
        if (c.found != 1) continue;
        EXPECT_EQ(opened.format.dwSamplesPerSec, c.format.dwSamplesPerSec);
        EXPECT_EQ(opened.format.dwChannels, c.format.dwChannels);
        EXPECT_EQ(opened.format.dwBytesPerSample, c.format.dwBytesPerSample);
        EXPECT_EQ(opened.format.dwBlockLength, c.format.dwBlockLength);
        EXPECT_EQ(opened.format.dwAvgBytesPerSec, c.format.dwAvgBytesPerSec);
        EXPECT_EQ(opened.format.dwBlockAlign, c.format.dwBlockAlign);
    }
}

TEST(CHrdAudioFileTest, CdTrackIsRawStereoAudioFromTheFirstByte)
{
    TempDir dir;
    const std::string path = dir.File("Track01.CDA");
    // Nothing but 0x01, so no header in the bytes can supply the format checked below. The length
    // is a tenth of a second at 176400 bytes a second, and all of it counts as data.
    WriteFileBytes(path, std::string(17640, '\x01'));
    OpenedFile opened;
    OpenAndSearch(path, &opened);
    ASSERT_EQ(opened.found, 1);
    EXPECT_EQ(opened.format.dwSamplesPerSec, 44100u);
    EXPECT_EQ(opened.format.dwChannels, 2u);
    EXPECT_EQ(opened.format.dwBlockLength, 16384u);
    EXPECT_EQ(opened.format.dwAvgBytesPerSec, 176400u);
    EXPECT_EQ(opened.format.dwCodingKind, KELM_CODING_CDDA);
    EXPECT_EQ(opened.file.GetDataBytes(), 17640u);
    EXPECT_EQ(opened.file.SeekToDataHead(), 0);
}

// The first byte 0xFF of an MPEG file becomes the data offset and the file position, also
// where it lies beyond the first piece read; a file without one has none.
TEST(CHrdAudioFileTest, MpegHeadIsTheFirstByteFF)
{
    const std::string frame = "\xFF\xFB\x90\x64" + std::string(400, '\x11');
    struct Case {
        const char* name;
        std::string bytes;
        LONG head;  // -1: none
    };
    // The filler bytes 0x7F and 0x11 and the tag hold no 0xFF, so the frame's first byte is the
    // only match. Behind the tag it lies at 4 + 10 = 14.
    const Case cases[] = {
        {"frame at the start", frame, 0},
        {"behind a tag", "ID3\x03" + std::string(10, '\0') + frame, 14},
        {"beyond the first 4,096 bytes", std::string(5000, '\x7F') + frame, 5000},
        {"no 0xFF at all", std::string(6000, '\x7F'), -1},
        {"empty file", "", -1},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("case.mp3");
        WriteFileBytes(path, c.bytes);
        CHrdAudioFile file;
        ASSERT_EQ(file.OpenFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), 1);
        EXPECT_EQ(file.Seek2MpgHead(), c.head);
        // Without a head the data offset is 0, not -1: the data then begins at the start of the
        // file.
        EXPECT_EQ(file.SeekToDataHead(), std::max<LONG>(c.head, 0));
        if (c.head < 0) continue;
        BYTE first[2] = {};
        ASSERT_EQ(file.ReadData(first, 2), 2);
        EXPECT_EQ(first[0], 0xFF);
        EXPECT_EQ(first[1], 0xFB);
    }
    // A file that is not open gives -1, the same as one without a 0xFF.
    CHrdAudioFile closed;
    EXPECT_EQ(closed.Seek2MpgHead(), -1);
}

TEST(CHrdAudioFileTest, RefusesWhatItWasNotOpenedFor)
{
    TempDir dir;
    const std::string path = dir.File("a.wav");
    WriteFileBytes(path, RiffBuilder().Format(1, 1, 8000, 16).Chunk("data", "abcd").Build());
    CHrdAudioFile file;
    BYTE buffer[4] = {};
    // Before any OpenFile each call fails without a file to act on: -1, but 0 from DeleteFileA,
    // whose success is 1.
    EXPECT_EQ(file.CloseFile(), -1);
    EXPECT_EQ(file.ReadData(buffer, 4), -1);
    EXPECT_EQ(file.SeekData(0, FILE_BEGIN), -1);
    EXPECT_EQ(file.GetFileSize(), -1);
    EXPECT_EQ(file.DeleteFileA(), 0);
    ASSERT_EQ(file.OpenFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), 1);
    // A second open is refused and leaves the first in place, as the size read below shows.
    EXPECT_EQ(file.OpenFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), -1);
    EXPECT_EQ(file.WriteData(buffer, 4), -1);
    EXPECT_EQ(file.AddData(buffer, 4), -1);
    // 12 for the RIFF header, 24 for the format chunk, 8 + 4 for the data: the refused writes
    // added nothing.
    EXPECT_EQ(file.GetFileSize(), 48);
    // Deleting also closes the object, which is why the later OpenFile fails for the missing file
    // and not for being open already.
    EXPECT_EQ(file.DeleteFileA(), 1);
    EXPECT_FALSE(file.IsOpened());
    EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(file.OpenFile(dir.File("missing.wav").c_str(), GENERIC_READ, 0, OPEN_EXISTING), -1);
}

}  // namespace
