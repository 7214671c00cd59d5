// The decoders of MMC replies, on small hand-made replies: every field where it lies,
// and nothing read past what a reply covers.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "lib/disc/CTmkDataConvert.h"
#include "platform/ByteCodec.h"

namespace {

using Bytes = std::vector<BYTE>;

// MODE SENSE(10) data around a page 0x2A of `pageLength` (page byte 1) with the given
// descriptors (kB/s), the list counting `listed`.
Bytes CapabilitiesData(BYTE pageLength, const std::vector<WORD>& speeds, WORD listed)
{
    Bytes data(8 + 2 + pageLength, 0);
    kelm::platform::StoreBe16(&data[0], static_cast<WORD>(data.size() - 2));
    BYTE* page = &data[8];
    page[0] = 0x2A;
    page[1] = pageLength;
    page[3] = 0x01;  // writes CD-R
    page[4] = 0x80;  // buffer-underrun-free
    kelm::platform::StoreBe16(page + 18, 7056);
    kelm::platform::StoreBe16(page + 20, 1411);
    if (pageLength > 28) kelm::platform::StoreBe16(page + 30, listed);
    for (size_t i = 0; i < speeds.size() && 32 + 4 * i + 4 <= data.size() - 8; ++i) {
        page[32 + 4 * i + 1] = 0x07;
        kelm::platform::StoreBe16(page + 32 + 4 * i + 2, speeds[i]);
    }
    return data;
}

TEST(MmcDecodersTest, SpeedFactorsRoundUpFromNineTenths)
{
    struct Case {
        WORD kBs;
        int factor;
    };
    const Case cases[] = {{7056, 40}, {7055, 40}, {6880, 39}, {176, 1}, {158, 0}, {159, 1}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kBs);
        EXPECT_EQ(CTmkDataConvert::ConvertWriteSpeed(c.kBs), c.factor);
    }
}

TEST(MmcDecodersTest, WriteSpeedsComeOnlyFromAPageLongEnoughAndOnlyAsFarAsItWasRead)
{
    WRITESPEED speeds[8] = {};
    // A writer whose page is 28 bytes long lists no speeds.
    EXPECT_EQ(CTmkDataConvert::ConvertWriteSpeed(CapabilitiesData(28, {}, 0), speeds, 8), 0);
    DRIVEPARAM param;
    CTmkDataConvert::ConvertDriveParam(CapabilitiesData(28, {}, 0), &param);
    EXPECT_EQ(param.iWriteCdR, 1);
    EXPECT_EQ(param.iBufe, 1);
    EXPECT_EQ(param.wMaxWriteSpeed, 7056);
    EXPECT_EQ(param.wCurrentWriteSpeed, 1411);

    // Three descriptors, one too slow for a factor; the count is of the kept ones.
    EXPECT_EQ(CTmkDataConvert::ConvertWriteSpeed(CapabilitiesData(42, {7056, 100, 1411}, 3), nullptr, 8), 2);
    ASSERT_EQ(CTmkDataConvert::ConvertWriteSpeed(CapabilitiesData(42, {7056, 100, 1411}, 3), speeds, 8), 2);
    EXPECT_EQ(speeds[0].byRotationControl, 3);
    EXPECT_EQ(speeds[0].wSpeed, 7056);
    EXPECT_EQ(speeds[0].wFactor, 40);
    EXPECT_EQ(speeds[1].wFactor, 8);

    // A count of 200 over a page holding two descriptors stops at the data.
    Bytes data = CapabilitiesData(38, {1411, 706}, 200);
    EXPECT_EQ(CTmkDataConvert::ConvertWriteSpeed(data, speeds, 8), 2);
    // A room of one takes the first; the count is of all the page offers.
    speeds[1] = WRITESPEED{};
    EXPECT_EQ(CTmkDataConvert::ConvertWriteSpeed(data, speeds, 1), 2);
    EXPECT_EQ(speeds[1].wFactor, 0);
    // ...and a reply cut short stops where the bytes end.
    data.resize(8 + 32 + 4 + 2);
    EXPECT_EQ(CTmkDataConvert::ConvertWriteSpeed(data, speeds, 8), 1);
}

TEST(MmcDecodersTest, PmaWithoutAdrOneDescriptorsSetsOnlyTheFirstAddress)
{
    // Two descriptors of ADR 5, the second at 00:04:00.
    Bytes reply(4 + 2 * 11, 0);
    kelm::platform::StoreBe16(&reply[0], static_cast<WORD>(reply.size() - 2));
    reply[4 + 1] = 0x54;
    reply[15 + 1] = 0x54;
    reply[15 + 5] = 4;
    DISCTOC toc;
    std::memset(&toc, 0xEE, sizeof toc);
    CTmkDataConvert::ConvertPmaParam(reply, &toc);
    EXPECT_EQ(toc.iLastTrack, 0);
    EXPECT_EQ(toc.iAddress[0], 4 * 75 - 150);
    EXPECT_EQ(toc.iAdr[0], 5);
    EXPECT_EQ(toc.iControl[0], 4);
    EXPECT_EQ(toc.iAddress[1], 0);

    // An ADR-1 descriptor counts a track and gives its start; the last descriptor's time
    // goes to the entry after it.
    reply[4 + 1] = 0x14;
    reply[4 + 8] = 0;
    reply[4 + 9] = 2;
    reply[4 + 10] = 10;
    CTmkDataConvert::ConvertPmaParam(reply, &toc);
    EXPECT_EQ(toc.iLastTrack, 1);
    EXPECT_EQ(toc.iAddress[0], 2 * 75 + 10 - 150);
    EXPECT_EQ(toc.iAddress[1], 4 * 75 - 150);
}

TEST(MmcDecodersTest, CdTextBlockOneOfAOneBlockReplyIsNotThere)
{
    // One block: a title pack and the three size packs (sequence numbers 0-3).
    Bytes reply(4 + 4 * 18, 0);
    kelm::platform::StoreBe16(&reply[0], static_cast<WORD>(reply.size() - 2));
    const BYTE types[4] = {0x80, 0x8F, 0x8F, 0x8F};
    for (int n = 0; n < 4; ++n) {
        BYTE* pack = &reply[4 + 18 * n];
        pack[0] = types[n];
        pack[1] = static_cast<BYTE>(n == 0 ? 0 : n - 1);
        pack[2] = static_cast<BYTE>(n);
    }
    reply[4 + 18 + 4] = 0x01;      // character code
    reply[4 + 18 + 5] = 1;         // first track
    reply[4 + 18 + 6] = 3;         // last track
    reply[4 + 36 + 4 + 8] = 0x69;  // language of block 0
    CDTEXTFRM text;
    ASSERT_EQ(CTmkDataConvert::ConvertTextParam(reply, &text, 0), 1);
    EXPECT_EQ(text.iBlock, 0);
    EXPECT_EQ(text.iCharacterCode, 1);
    EXPECT_EQ(text.iFirstTrack, 1);
    EXPECT_EQ(text.iLastTrack, 3);
    EXPECT_EQ(text.iLanguageCode, 0x69);
    EXPECT_EQ(text.byHeader[0][0], 0x80);
    EXPECT_EQ(text.byHeader[3][0], 0x8F);

    std::memset(&text, 0xEE, sizeof text);
    EXPECT_EQ(CTmkDataConvert::ConvertTextParam(reply, &text, 1), 0);
    EXPECT_EQ(text.iDataLength, static_cast<int>(reply.size() - 2));
    EXPECT_EQ(text.iBlock, 0);
    EXPECT_EQ(text.byHeader[0][0], 0);
}

TEST(MmcDecodersTest, SenseKeepsItsFlagsAndInformation)
{
    Bytes sense(18, 0);
    sense[0] = 0xF0;
    sense[2] = 0x40 | 0x03;  // end of medium, medium error
    kelm::platform::StoreBe32(&sense[3], 0x00001234);
    kelm::platform::StoreBe32(&sense[8], 0x00000010);
    sense[12] = 0x0C;
    sense[13] = 0x09;
    SENSEKEY key;
    CTmkDataConvert::ConvertSenseData(sense, &key);
    EXPECT_GT(key.iSenseKey, 15);
    EXPECT_EQ(key.iSenseKey & 0x0F, 3);
    EXPECT_EQ(key.iInformation, 0x1234);
    EXPECT_EQ(key.iCommandInfo, 0x10);
    EXPECT_EQ(key.iAsc, 0x0C);
    EXPECT_EQ(key.iAscq, 0x09);
    CTmkDataConvert::ConvertSenseData(Bytes(3, 0x70), &key);  // cut short: the rest is 0
    EXPECT_EQ(key.iAsc, 0);
}

TEST(MmcDecodersTest, InactivityTimerCodes)
{
    const DWORD expected[16] = {0xFFFFFFFF, 125,    250,    500,    1000,   2000,   4000,    8000,
                                16000,      32000,  60000,  120000, 240000, 480000, 960000, 1920000};
    for (DWORD code = 0; code < 16; ++code) {
        SCOPED_TRACE(code);
        DWORD ms = 7;
        EXPECT_EQ(CTmkDataConvert::ConvertInactivityTimerMultiplierValue(code, &ms), 1);
        EXPECT_EQ(ms, expected[code]);
    }
    DWORD ms = 7;
    EXPECT_EQ(CTmkDataConvert::ConvertInactivityTimerMultiplierValue(16, &ms), 0);
    EXPECT_EQ(ms, 7u);
}

TEST(MmcDecodersTest, TocTakesOnlyDescriptorsThatArrivedWhole)
{
    // Three descriptors announced, the reply two bytes short of its own length field.
    Bytes reply(4 + 3 * 8 - 2, 0);
    kelm::platform::StoreBe16(&reply[0], 2 + 3 * 8);
    reply[2] = 1;
    reply[3] = 2;
    for (int n = 0; n < 3; ++n) {
        reply[4 + 8 * n + 1] = 0x14;
        reply[4 + 8 * n + 2] = static_cast<BYTE>(n == 2 ? 0xAA : n + 1);
        if (4 + 8 * n + 8 <= static_cast<int>(reply.size()))
            kelm::platform::StoreBe32(&reply[4 + 8 * n + 4], 1000u * n);
    }
    DISCTOC toc;
    std::memset(&toc, 0xEE, sizeof toc);
    toc.iFirstSession = 1;
    CTmkDataConvert::ConvertTocParam(reply, &toc);
    EXPECT_EQ(toc.iFirstSession, 1) << "session fields are kept";
    EXPECT_EQ(toc.iFirstTrack, 1);
    EXPECT_EQ(toc.iLastTrack, 2);
    EXPECT_EQ(toc.iAddress[1], 1000);
    EXPECT_EQ(toc.iControl[1], 4);
    EXPECT_EQ(toc.iAdr[1], 1);
    EXPECT_EQ(toc.iControl[2], 0) << "the lead-out descriptor did not arrive whole";
    EXPECT_EQ(toc.iAddress[99], 0);
}

TEST(MmcDecodersTest, InquiryDiscInfoTrackInfoAndWriteParameters)
{
    Bytes inquiry(56, ' ');
    inquiry[0] = 0x05;
    inquiry[1] = 0x80;
    inquiry[2] = 0x02;
    inquiry[3] = 0x21;
    inquiry[4] = 31;  // 36 bytes: the vendor-specific ones are beyond
    inquiry[7] = 0x18;
    std::memcpy(&inquiry[8], "KELM    EMULATED CD-RW  1.00", 28);
    INQFORM form;
    CTmkDataConvert::ConvertInquiry(inquiry, &form);
    EXPECT_EQ(form.iPeripheral, 5);
    EXPECT_EQ(form.iRemovable, 1);
    EXPECT_EQ(form.iAnsiVersion, 2);
    EXPECT_EQ(form.iByte3High, 2);
    EXPECT_EQ(form.iResponseDataFormat, 1);
    EXPECT_EQ(form.iSynchronous, 1);
    EXPECT_EQ(form.iLinked, 1);
    EXPECT_EQ(std::string(form.szProduct, 16), "EMULATED CD-RW  ");
    EXPECT_EQ(std::string(form.szRevision, 4), "1.00");
    EXPECT_EQ(form.szVendorSpecific[0], 0);

    Bytes disc(34, 0);
    kelm::platform::StoreBe16(&disc[0], 32);
    disc[2] = 0x1E;  // erasable, incomplete session, appendable disc
    disc[3] = 1;
    disc[4] = 2;
    disc[7] = 0x20;
    DISCINFO info;
    CTmkDataConvert::ConvertDiscInfo(disc, &info);
    EXPECT_EQ(info.iDiscStatus, 2);
    EXPECT_EQ(info.iLastSessionState, 3);
    EXPECT_EQ(info.iErasable, 1);
    EXPECT_EQ(info.iSessions, 2);
    EXPECT_EQ(info.iUnrestrictedUse, 1);

    Bytes track(28, 0);
    kelm::platform::StoreBe16(&track[0], 26);
    track[2] = 3;
    track[7] = 1;
    kelm::platform::StoreBe32(&track[12], 12345);
    kelm::platform::StoreBe32(&track[16], 300000);
    TRACKINFO trackInfo;
    CTmkDataConvert::ConvertTrackInfo(track, &trackInfo);
    EXPECT_EQ(trackInfo.iTrack, 3);
    EXPECT_EQ(trackInfo.iNwaValid, 1);
    EXPECT_EQ(trackInfo.dwNextWritable, 12345u);
    EXPECT_EQ(trackInfo.dwFreeBlocks, 300000u);

    WRITEPARAM param = {};
    param.iTestWrite = 1;
    param.iWriteType = 1;
    param.iMultiSession = 3;
    param.iBufe = 1;
    param.iTrackMode = 4;
    param.iDataBlockType = 8;
    param.iSessionFormat = 0x20;
    param.dwPacketSize = 16;
    param.wAudioPauseLength = 150;
    BYTE page[52];
    std::memset(page, 0xEE, sizeof page);
    CTmkDataConvert::ConvertWriteParam(&param, page);
    EXPECT_EQ(page[0], 0x05);
    EXPECT_EQ(page[1], 0x32);
    EXPECT_EQ(page[2], 0x51);
    EXPECT_EQ(page[3], 0xC4);
    EXPECT_EQ(page[4], 8);
    EXPECT_EQ(page[5], 0xEE) << "bytes not named stay as the buffer holds them";
    EXPECT_EQ(page[8], 0x20);
    EXPECT_EQ(kelm::platform::LoadBe32(page + 10), 16u);
    EXPECT_EQ(kelm::platform::LoadBe16(page + 14), 150);
}

}  // namespace
