// MPEG audio frame headers, the VBR headers of a first frame and ID3v2 tag sizes, against
// the values of the standards' tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/audio/MpegAudioFrame.h"

namespace {

using namespace kelm::audio;

// The whole string is copied, zero bytes included. A bare literal, however, ends at its first zero
// byte when it turns into a std::string, so byte sequences holding \x00 are passed below with an
// explicit length.
std::vector<BYTE> Bytes(const std::string& text)
{
    return std::vector<BYTE>(text.begin(), text.end());
}

std::string Be32(uint32_t value)
{
    // The braces pick the list constructor, so the result has four characters even when some are
    // zero: 500 becomes 00 00 01 F4.
    return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

TEST(MpegAudioFrameTest, HeadersFollowTheStandardTables)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
        bool mpeg1 = false;
        int layer = 0;
        DWORD rate = 0, channels = 0, bitRate = 0, samplesPerFrame = 0, frameBytes = 0;
    };
    const Case cases[] = {
        {"MPEG-1 layer III 128 kbps", "\xFF\xFB\x90\x64", true, true, 3, 44100, 2, 128000, 1152, 417},
        {"the same, padded", "\xFF\xFB\x92\x64", true, true, 3, 44100, 2, 128000, 1152, 418},
        {"mono mode, with CRC", std::string("\xFF\xFA\x90\xC4"), true, true, 3, 44100, 1, 128000, 1152, 417},
        {"MPEG-2 layer III 64 kbps", std::string("\xFF\xF3\x80\xC4"), true, false, 3, 22050, 1, 64000, 576, 208},
        {"MPEG-1 layer II 192 kbps", std::string("\xFF\xFD\xA4\x04"), true, true, 2, 48000, 2, 192000, 1152, 576},
        {"MPEG-2 layer II 64 kbps", std::string("\xFF\xF5\x88\x04"), true, false, 2, 16000, 2, 64000, 1152, 576},
        {"MPEG-1 layer I 288 kbps", std::string("\xFF\xFF\x90\x00", 4), true, true, 1, 44100, 2, 288000, 384, 312},
        {"layer I padded by a 4-byte slot", std::string("\xFF\xFF\x92\x00", 4), true, true, 1, 44100, 2, 288000, 384, 316},
        {"free format", std::string("\xFF\xFB\x00\x64", 4), false},
        {"bit-rate index 15", "\xFF\xFB\xF0\x64", false},
        {"reserved rate", "\xFF\xFB\x9C\x64", false},
        {"reserved layer", "\xFF\xF9\x90\x64", false},
        {"MPEG-2.5", "\xFF\xE3\x90\x64", false},
        {"no sync", "\xFE\xFB\x90\x64", false},
        {"three bytes", "\xFF\xFB\x90", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MpegFrameHeader header;
        const std::vector<BYTE> bytes = Bytes(c.bytes);
        ASSERT_EQ(ParseMpegFrameHeader(bytes, &header), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(header.mpeg1, c.mpeg1);
        EXPECT_EQ(header.layer, c.layer);
        EXPECT_EQ(header.samplesPerSec, c.rate);
        EXPECT_EQ(header.channels, c.channels);
        EXPECT_EQ(header.bitRate, c.bitRate);
        EXPECT_EQ(header.samplesPerFrame, c.samplesPerFrame);
        EXPECT_EQ(header.frameBytes, c.frameBytes);
    }
}

TEST(MpegAudioFrameTest, ConstantRateBytesPadWhenTheRemainderCompletesASlot)
{
    MpegFrameHeader header;
    ASSERT_TRUE(ParseMpegFrameHeader(Bytes("\xFF\xFB\x90\x64"), &header));  // 417.96 bytes a frame
    // Frame lengths 417 or 418 add up to the exact running total, whole bytes.
    EXPECT_EQ(MpegConstantRateBytes(header, 1), 417u);
    // 2 * 417.96 = 835.92 is rounded down once, on the total; two frames rounded separately would
    // give 834.
    EXPECT_EQ(MpegConstantRateBytes(header, 2), 835u);
    EXPECT_EQ(MpegConstantRateBytes(header, 25), 10448u);
    // The inverse counts a frame once its last byte is there: 25 frames end at byte 10448, so one
    // byte less holds 24.
    EXPECT_EQ(MpegConstantRateFrames(header, 10447), 24u);
    EXPECT_EQ(MpegConstantRateFrames(header, 10448), 25u);
    ASSERT_TRUE(ParseMpegFrameHeader(Bytes(std::string("\xFF\xFF\x90\x00", 4)), &header));  // layer I: 78.37 slots of 4 bytes
    // 3 * 78.37 = 235.1, so 235 slots of 4 bytes; three unpadded frames would be 936.
    EXPECT_EQ(MpegConstantRateBytes(header, 3), 940u);
}

// A layer III first frame: header, zero side information, then `body` where the VBR
// header stands for that kind of frame.
std::vector<BYTE> FirstFrame(const std::string& header, size_t tagOffset, const std::string& body)
{
    // tagOffset counts from the start of the frame, header included, so 36 leaves 32 zero bytes; a
    // value below 4 would wrap around.
    std::string frame = header + std::string(tagOffset - 4, '\0') + body;
    // The maximum keeps resize from cutting a body that reaches past byte 200.
    frame.resize(std::max<size_t>(frame.size(), 200), '\0');
    return Bytes(frame);
}

TEST(MpegAudioFrameTest, VbrFieldsArePresentOnlyWhenTheirFlagIsSet)
{
    std::string toc;
    // Entries climb from 3 to 201, so a table read from a wrong offset shows at its first and last
    // entry.
    for (int i = 0; i < 100; ++i) toc += char(i * 2 + 3);
    // The top two bits of the fourth byte hold the channel mode: 11 in 0xC4 is mono, while 01 in
    // 0x64 and 00 in 0x04 mean two channels.
    const std::string stereo1 = "\xFF\xFB\x90\x64", mono1 = "\xFF\xFB\x90\xC4", mono2 = "\xFF\xF3\x80\xC4";
    const std::string stereo2 = "\xFF\xF3\x80\x04";
    struct Case {
        const char* name;
        std::vector<BYTE> frame;
        std::string header;
        MpegVbrHeader::Kind kind;
        bool hasFrames, hasBytes, hasToc;
        DWORD frames, bytes;
    };
    using Kind = MpegVbrHeader::Kind;
    // The flag word tells which fields follow: 1 the frame count, 2 the byte count, 4 the table,
    // packed in that order with no gap for an absent one. The Xing offset is the 4 header bytes
    // plus the side information: 32 bytes for MPEG-1 stereo, 17 for MPEG-1 mono and MPEG-2 stereo,
    // 9 for MPEG-2 mono. VBRI has no such flags and stores bytes before frames. The cut table is
    // built without FirstFrame, whose padding would supply the missing 50 entries as zeros.
    const Case cases[] = {
        {"Xing, all three", FirstFrame(stereo1, 36, "Xing" + Be32(7) + Be32(500) + Be32(90000) + toc), stereo1,
         Kind::Xing, true, true, true, 500, 90000},
        {"Xing, bytes only: read right after the flags", FirstFrame(stereo1, 36, "Xing" + Be32(2) + Be32(90000)),
         stereo1, Kind::Xing, false, true, false, 0, 90000},
        {"Xing, table only", FirstFrame(stereo1, 36, "Xing" + Be32(4) + toc), stereo1, Kind::Xing, false, false, true,
         0, 0},
        {"Xing, no flags", FirstFrame(stereo1, 36, "Xing" + Be32(0) + Be32(500)), stereo1, Kind::Xing, false, false,
         false, 0, 0},
        {"Info with a frame count", FirstFrame(stereo1, 36, "Info" + Be32(1) + Be32(321)), stereo1, Kind::Info, true,
         false, false, 321, 0},
        {"MPEG-1 mono: after 17 bytes", FirstFrame(mono1, 21, "Xing" + Be32(3) + Be32(44) + Be32(5000)), mono1,
         Kind::Xing, true, true, false, 44, 5000},
        {"MPEG-2 mono: after 9 bytes", FirstFrame(mono2, 13, "Xing" + Be32(1) + Be32(77)), mono2, Kind::Xing, true,
         false, false, 77, 0},
        {"MPEG-2 stereo: after 17 bytes", FirstFrame(stereo2, 21, "Info" + Be32(1) + Be32(78)), stereo2, Kind::Info,
         true, false, false, 78, 0},
        {"Xing where a stereo frame has side information", FirstFrame(stereo1, 21, "Xing" + Be32(1) + Be32(5)),
         stereo1, Kind::None, false, false, false, 0, 0},
        {"VBRI", FirstFrame(stereo1, 36, "VBRI" + std::string("\x00\x01\x00\x00\x00\x50", 6) + Be32(123456) + Be32(999)),
         stereo1, Kind::Vbri, true, true, false, 999, 123456},
        {"a table cut short", Bytes(stereo1 + std::string(32, '\0') + "Xing" + Be32(4) + toc.substr(0, 50)), stereo1,
         Kind::Xing, false, false, false, 0, 0},
        {"layer II", FirstFrame("\xFF\xFD\xA4\x04", 36, "Xing" + Be32(1) + Be32(5)), "\xFF\xFD\xA4\x04", Kind::None,
         false, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MpegFrameHeader header;
        ASSERT_TRUE(ParseMpegFrameHeader(Bytes(c.header), &header));
        const MpegVbrHeader vbr = ParseMpegVbrHeader(c.frame, header);
        EXPECT_EQ(vbr.kind, c.kind);
        EXPECT_EQ(vbr.hasFrames, c.hasFrames);
        EXPECT_EQ(vbr.hasBytes, c.hasBytes);
        EXPECT_EQ(vbr.hasToc, c.hasToc);
        EXPECT_EQ(vbr.frames, c.frames);
        EXPECT_EQ(vbr.bytes, c.bytes);
        if (c.hasToc) {
            EXPECT_EQ(vbr.toc[0], 3);
            EXPECT_EQ(vbr.toc[99], 201);
        }
    }
}

TEST(MpegAudioFrameTest, TableOfContentsIsInterpolated)
{
    std::array<BYTE, kMpegTocEntries> toc{};
    // Entry i is the position, in 256ths of the stream's bytes, at i percent of its time. The
    // steps are 1 in the first half and 4 in the second, which ends with 246 at entry 99.
    for (size_t i = 0; i < toc.size(); ++i) toc[i] = BYTE(i < 50 ? i : 50 + 4 * (i - 50));  // dense second half
    EXPECT_DOUBLE_EQ(MpegTocByteFraction(toc, 0.0), 0.0);
    EXPECT_DOUBLE_EQ(MpegTocByteFraction(toc, 0.25), 25.0 / 256);
    // 51.5625 percent lies between entries 51 (54) and 52 (58), hence 54 + 4 * 0.5625.
    EXPECT_DOUBLE_EQ(MpegTocByteFraction(toc, 0.515625), (54.0 + 4 * 0.5625) / 256);
    EXPECT_DOUBLE_EQ(MpegTocByteFraction(toc, 0.9921875), (246.0 + 10 * 0.21875) / 256);  // towards the end: 256
    EXPECT_DOUBLE_EQ(MpegTocByteFraction(toc, 1.0), 1.0);
    // Fractions past the end are clamped to it.
    EXPECT_DOUBLE_EQ(MpegTocByteFraction(toc, 7.0), 1.0);
}

TEST(MpegAudioFrameTest, Id3v2TagSizeCountsHeaderBodyAndFooter)
{
    struct Case {
        const char* name;
        std::string bytes;
        DWORD size;
    };
    // The size is four bytes of 7 bits each, highest first: 02 01 is 2 * 128 + 1 = 257, and the
    // 10-byte header comes on top. Flag 0x10 announces a footer of 10 more bytes. A size byte with
    // its top bit set disqualifies the tag, and 0 stands for no usable tag.
    const Case cases[] = {
        {"version 3", std::string("ID3\x03\x00\x00\x00\x00\x02\x01", 10), 10 + 257},
        {"with a footer", std::string("ID3\x04\x00\x10\x00\x00\x00\x7F", 10), 10 + 127 + 10},
        {"largest size", std::string("ID3\x04\x00\x00\x7F\x7F\x7F\x7F", 10), 10 + 0x0FFFFFFF},
        {"size byte over 127", std::string("ID3\x03\x00\x00\x00\x00\x80\x00", 10), 0},
        {"bad version", std::string("ID3\xFF\x00\x00\x00\x00\x00\x01", 10), 0},
        {"not a tag", std::string("\xFF\xFB\x90\x64\x00\x00\x00\x00\x00\x00", 10), 0},
        {"too short", std::string("ID3\x03\x00\x00\x00\x00\x02", 9), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Id3v2TagBytes(Bytes(c.bytes)), c.size);
    }
}

}  // namespace
