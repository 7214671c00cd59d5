/*
 * Decodes raw SCSI/MMC replies from an optical drive into plain structs, and lays out a mode page
 * and a mode header for the way back. Most converters view the bytes through Reply, cut that view
 * to the length the reply states for itself, then pick fields at fixed offsets. Because a read
 * past the cut yields 0, a short reply converts without a check per field. No state is kept
 * between calls. Most converters clear their output struct first, but the session and TOC ones
 * write just their own separate fields, so both can fill one DISCTOC in either order.
 */
#include "lib/disc/CTmkDataConvert.h"

#include <algorithm>
#include <cstring>

#include "platform/ByteCodec.h"

namespace {

using kelm::platform::LoadBe;

// A reply cut to what it covers; bytes beyond read as 0.
class Reply {
public:
    // Borrows the bytes without copying them, so the caller's buffer must outlive the Reply and
    // whatever is cut from it.
    explicit Reply(std::span<const BYTE> bytes) : m_bytes(bytes) {}
    /// The reply cut to `count` bytes (never longer than it is).
    Reply Cut(size_t count) const { return Reply(m_bytes.first(std::min(count, m_bytes.size()))); }
    /// The part from `offset` on.
    Reply From(size_t offset) const { return Reply(offset < m_bytes.size() ? m_bytes.subspan(offset) : std::span<const BYTE>()); }
    size_t Size() const { return m_bytes.size(); }
    bool Holds(size_t offset, size_t count) const { return offset + count <= m_bytes.size(); }

    BYTE At(size_t i) const { return i < m_bytes.size() ? m_bytes[i] : 0; }
    int Bit(size_t i, int bit) const { return (At(i) >> bit) & 1; }
    // Shifts the wanted bits down and masks the rest: for a byte 0x5A, low 4 and count 3 give 5.
    int Bits(size_t i, int low, int count) const { return (At(i) >> low) & ((1 << count) - 1); }
    /// The `count`-byte big-endian field at `i`; bytes past the end count as 0.
    DWORD Be(size_t i, size_t count) const
    {
        if (Holds(i, count)) return static_cast<DWORD>(LoadBe(&m_bytes[i], count));
        // The zeros go in at the end, so the bytes that are present keep their weight: a 4-byte
        // field cut after 12 34 reads as 0x12340000. This buffer limits count to 4.
        BYTE padded[4] = {};
        for (size_t k = 0; k < count; ++k) padded[k] = At(i + k);
        return static_cast<DWORD>(LoadBe(padded, count));
    }
    void Copy(size_t i, void* out, size_t count) const
    {
        auto* to = static_cast<BYTE*>(out);
        for (size_t k = 0; k < count; ++k) to[k] = At(i + k);
    }

private:
    std::span<const BYTE> m_bytes;
};

// A reply whose first two bytes count the bytes after them.
Reply ByLengthField(std::span<const BYTE> bytes)
{
    const Reply whole(bytes);
    // The count excludes its own two bytes: a field of 10 covers 12 bytes. Cut clamps a count
    // larger than what was received, and an empty reply stays empty.
    return whole.Cut(2 + size_t{whole.Be(0, 2)});
}

// The mode page of MODE SENSE(10) data, cut to the page's own length.
Reply ModePage(std::span<const BYTE> modeData)
{
    const Reply data = ByLengthField(modeData);
    // The mode header takes 8 bytes and its last two give the length of the block descriptors in
    // between. With 8 bytes of descriptors the page starts at byte 16; with none, at byte 8.
    const Reply page = data.From(8 + size_t{data.Be(6, 2)});
    // Byte 1 of a page counts the bytes after it, hence the 2 added here.
    return page.Cut(2 + size_t{page.At(1)});
}

// Minutes, seconds and frames as one frame count, at 75 frames a second: 0:02:00 gives 150. The
// 150-frame offset to a logical block address is left to the caller.
int Frames(const Reply& reply, size_t at)
{
    return (reply.At(at) * 60 + reply.At(at + 1)) * 75 + reply.At(at + 2);
}

// A CD holds at most 99 tracks, and the lead-out takes one more entry.
constexpr size_t kTocDescriptors = 100;

}  // namespace

void CTmkDataConvert::ConvertInquiry(std::span<const BYTE> bytes, INQFORM* inquiry)
{
    // Byte 4 counts the bytes after itself. The common value 31 makes a reply of 36 bytes, which
    // ends before the vendor-specific part, so that part comes out as zeros.
    const Reply reply = Reply(bytes).Cut(5 + size_t{Reply(bytes).At(4)});
    *inquiry = INQFORM{};
    inquiry->iPeripheral = reply.At(0);
    inquiry->iRemovable = reply.Bit(1, 7);
    inquiry->iDeviceTypeModifier = reply.Bits(1, 0, 7);
    inquiry->iIsoVersion = reply.Bits(2, 6, 2);
    inquiry->iEcmaVersion = reply.Bits(2, 3, 3);
    inquiry->iAnsiVersion = reply.Bits(2, 0, 3);
    inquiry->iByte3High = reply.Bits(3, 4, 4);
    inquiry->iResponseDataFormat = reply.Bits(3, 0, 4);
    inquiry->iAdditionalLength = reply.At(4);
    inquiry->iSynchronous = reply.Bit(7, 4);
    inquiry->iLinked = reply.Bit(7, 3);
    // These texts have fixed widths. Copy writes exactly that many bytes and adds no terminator.
    reply.Copy(8, inquiry->szVendor, 8);
    reply.Copy(16, inquiry->szProduct, 16);
    reply.Copy(32, inquiry->szRevision, 4);
    reply.Copy(36, inquiry->szVendorSpecific, 20);
}

void CTmkDataConvert::ConvertDriveParam(std::span<const BYTE> modeData, DRIVEPARAM* param)
{
    // Offsets from here on count from the page's own first byte, not from the mode header. A drive
    // with a shorter page leaves the later fields, such as the write speeds, at 0.
    const Reply page = ModePage(modeData);
    *param = DRIVEPARAM{};
    param->iReadCdR = page.Bit(2, 0);
    param->iReadCdRw = page.Bit(2, 1);
    param->iReadMethod2 = page.Bit(2, 2);
    param->iWriteCdR = page.Bit(3, 0);
    param->iWriteCdRw = page.Bit(3, 1);
    param->iTestWrite = page.Bit(3, 2);
    param->iAudioPlay = page.Bit(4, 0);
    param->iComposite = page.Bit(4, 1);
    param->iDigitalPort1 = page.Bit(4, 2);
    param->iDigitalPort2 = page.Bit(4, 3);
    param->iMode2Form2 = page.Bit(4, 5);
    param->iMode2Form1 = page.Bit(4, 4);
    param->iMultiSession = page.Bit(4, 6);
    param->iBufe = page.Bit(4, 7);
    // The order of this table is the bit order of byte 5, bit 0 first; moving an entry changes
    // which flag it receives.
    int* byte5[] = {&param->iCdDaCommands, &param->iCdDaAccurate, &param->iRwSupported, &param->iRwDeinterleaved,
                    &param->iC2Pointers,   &param->iIsrc,          &param->iUpc,         &param->iBarCode};
    for (int bit = 0; bit < 8; ++bit) *byte5[bit] = page.Bit(5, bit);
    param->iLock = page.Bit(6, 0);
    param->iLockState = page.Bit(6, 1);
    param->iPreventJumper = page.Bit(6, 2);
    param->iEject = page.Bit(6, 3);
    param->iLoadingMechanism = page.Bits(6, 5, 3);
    param->iSeparateVolume = page.Bit(7, 0);
    param->iSeparateChannelMute = page.Bit(7, 1);
    param->iDiscPresentReporting = page.Bit(7, 2);
    param->iSlotSelection = page.Bit(7, 3);
    param->wMaxReadSpeed = static_cast<WORD>(page.Be(8, 2));
    param->wVolumeLevels = static_cast<WORD>(page.Be(10, 2));
    param->wBufferSize = static_cast<WORD>(page.Be(12, 2));
    param->wCurrentReadSpeed = static_cast<WORD>(page.Be(14, 2));
    param->iBck = page.Bit(17, 1);
    param->iRck = page.Bit(17, 2);
    param->iLsbf = page.Bit(17, 3);
    param->iLength = page.Bits(17, 4, 2);
    param->wMaxWriteSpeed = static_cast<WORD>(page.Be(18, 2));
    param->wCurrentWriteSpeed = static_cast<WORD>(page.Be(20, 2));
}

// Returns how many usable speeds the page lists, which may exceed `room`; just the first `room`
// are stored. With null `speeds` it only counts, so a caller can size its array first.
int CTmkDataConvert::ConvertWriteSpeed(std::span<const BYTE> modeData, WRITESPEED* speeds, int room)
{
    const Reply page = ModePage(modeData);
    // A page of length 28 ends at byte 29, just before the descriptor count at bytes 30 and 31.
    if (page.At(1) <= 28) return 0;
    const size_t listed = page.Be(30, 2);
    int count = 0;
    // The drive's count is not enough by itself: the walk also ends at the first 4-byte descriptor
    // that is not wholly inside the page.
    for (size_t i = 0; i < listed && page.Holds(32 + 4 * i, 4); ++i) {
        const size_t at = 32 + 4 * i;
        const WORD kBs = static_cast<WORD>(page.Be(at + 2, 2));
        const int factor = ConvertWriteSpeed(kBs);
        // A speed that rounds to 0x is neither stored nor counted.
        if (factor == 0) continue;
        if (speeds && count < room)
            speeds[count] = WRITESPEED{static_cast<BYTE>(page.At(at + 1) & 3), 0, kBs, static_cast<WORD>(factor)};
        ++count;
    }
    return count;
}

// Converts kB/s to a CD speed factor, where 1x is 176,400 bytes a second. Drives report truncated
// figures, so a remainder above 90% of a step (158,760) rounds up: 1411 gives 7 with remainder
// 176,200, hence 8, while 706 gives 4 with remainder 400 and stays 4.
int CTmkDataConvert::ConvertWriteSpeed(WORD kBs)
{
    // Widened before multiplying; the largest WORD gives 65,535,000, which fits a DWORD.
    const DWORD scaled = DWORD{kBs} * 1000;
    return static_cast<int>(scaled / 176400 + (scaled % 176400 > 158760 ? 1 : 0));
}

// Builds the write parameters page. `page` needs room for 52 bytes. Bytes 5, 6 and 9 are not
// written and keep what the caller put there, so the buffer should be prepared beforehand.
void CTmkDataConvert::ConvertWriteParam(const WRITEPARAM* param, BYTE* page)
{
    page[0] = 0x05;
    // The page length, 50, excludes the first two bytes; the sub-header at 48 to 51 is the end of
    // the page.
    page[1] = 0x32;
    page[2] = static_cast<BYTE>((param->iWriteType & 0x0F) | (param->iTestWrite ? 0x10 : 0) | (param->iBufe ? 0x40 : 0));
    // Multi-session goes in the top two bits and the track mode in the low four: multi-session 3,
    // copy set and track mode 4 give 0xD4. The masks keep an oversized value from spilling into
    // neighbouring flags.
    page[3] = static_cast<BYTE>((param->iMultiSession & 3) << 6 | (param->iFixedPacket ? 0x20 : 0) |
                                (param->iCopy ? 0x10 : 0) | (param->iTrackMode & 0x0F));
    page[4] = static_cast<BYTE>(param->iDataBlockType);
    page[7] = static_cast<BYTE>(param->iHostApplicationCode);
    page[8] = static_cast<BYTE>(param->iSessionFormat);
    kelm::platform::StoreBe32(page + 10, param->dwPacketSize);
    kelm::platform::StoreBe16(page + 14, param->wAudioPauseLength);
    std::memcpy(page + 16, param->byCatalogNumber, 16);
    std::memcpy(page + 32, param->byIsrc, 16);
    std::memcpy(page + 48, param->bySubHeader, 4);
}

// Fills the 8 header bytes that precede the block descriptors and the page in a MODE SELECT(10)
// parameter list.
void CTmkDataConvert::SetModeSelect10Header(BYTE* header, WORD dataLength, WORD blockDescriptorLength)
{
    kelm::platform::StoreBe16(header, dataLength);
    std::memset(header + 2, 0, 4);
    kelm::platform::StoreBe16(header + 6, blockDescriptorLength);
}

void CTmkDataConvert::ConvertPlayInfo(std::span<const BYTE> bytes, PLAYINFO* info, int msf)
{
    const Reply whole(bytes);
    // Here the length sits in bytes 2 and 3 and excludes the 4-byte header, so ByLengthField does
    // not fit: a length of 12 covers 16 bytes.
    const Reply reply = whole.Cut(4 + size_t{whole.Be(2, 2)});
    *info = PLAYINFO{};
    info->iAudioStatus = reply.At(1);
    info->iAdr = reply.Bits(5, 4, 4);
    info->iControl = reply.Bits(5, 0, 4);
    info->iTrack = reply.At(6);
    info->iIndex = reply.At(7);
    // `msf` must match the address form requested from the drive, as the reply does not say which
    // it holds. In MSF form the first of the four address bytes is unused, so the copies start at
    // 9 and 13 instead of 8 and 12.
    if (msf) {
        reply.Copy(9, info->stAbsolute.msf, 3);
        reply.Copy(13, info->stRelative.msf, 3);
    } else {
        info->stAbsolute.lba = reply.Be(8, 4);
        info->stRelative.lba = reply.Be(12, 4);
    }
}

void CTmkDataConvert::ConvertSessionParam(std::span<const BYTE> bytes, DISCTOC* toc)
{
    const Reply reply = ByLengthField(bytes);
    toc->iFirstSession = reply.At(2);
    toc->iLastSession = reply.At(3);
    // The single track descriptor starts at byte 4, with its track number at offset 2 and its
    // start address at offset 4.
    toc->iLastSessionFirstTrack = reply.At(6);
    toc->iLastSessionStart = static_cast<int>(reply.Be(8, 4));
}

void CTmkDataConvert::ConvertTocParam(std::span<const BYTE> bytes, DISCTOC* toc)
{
    const Reply reply = ByLengthField(bytes);
    toc->iFirstTrack = reply.At(2);
    toc->iLastTrack = reply.At(3);
    // Runs through all 100 entries even when the reply is shorter, so entries left from an earlier
    // disc are zeroed. Entries go by position, not track number: with tracks 1 to 3, the lead-out
    // lands at index 3.
    for (size_t n = 0; n < kTocDescriptors; ++n) {
        const size_t at = 4 + 8 * n;
        // A descriptor cut in the middle counts as absent; otherwise its address would be made
        // partly of padding.
        const bool whole = reply.Holds(at, 8);
        toc->iControl[n] = whole ? reply.Bits(at + 1, 0, 4) : 0;
        toc->iAdr[n] = whole ? reply.Bits(at + 1, 4, 4) : 0;
        toc->iAddress[n] = whole ? static_cast<int>(reply.Be(at + 4, 4)) : 0;
    }
}

// Rebuilds a track list from the 11-byte PMA descriptors of a disc. Start addresses come from
// entries with ADR 1, and the stop time of the last descriptor closes the list. Two tracks
// starting at 0:02:00 and 4:02:00, the second stopping at 8:02:00, give addresses 0, 18000 and
// 36000 and a last track of 2.
void CTmkDataConvert::ConvertPmaParam(std::span<const BYTE> bytes, DISCTOC* toc)
{
    const Reply reply = ByLengthField(bytes);
    *toc = DISCTOC{};
    size_t found = 0;
    for (size_t i = 0; i < kTocDescriptors && reply.Holds(4 + 11 * i, 11); ++i) {
        const size_t at = 4 + 11 * i;
        const int adr = reply.Bits(at + 1, 4, 4);
        // Written before the ADR check: `found` moves on only for ADR 1, so the next descriptor
        // overwrites an entry of another kind.
        toc->iAdr[found] = adr;
        toc->iControl[found] = reply.Bits(at + 1, 0, 4);
        const bool last = !reply.Holds(at + 11, 11) || i + 1 == kTocDescriptors;
        if (adr == 1) {
            toc->iAddress[found] = Frames(reply, at + 8) - 150;
            // Stops at the last index so that the end address below still falls inside the arrays.
            if (found + 1 < kTocDescriptors) ++found;
        }
        // `found` has normally moved past the last track by now, so its end takes the slot a
        // lead-out would have.
        if (last) toc->iAddress[found] = Frames(reply, at + 4) - 150;
    }
    toc->iLastTrack = static_cast<int>(found);
}

void CTmkDataConvert::ConvertAtipParam(std::span<const BYTE> bytes, DISCATIP* atip)
{
    const Reply reply = ByLengthField(bytes);
    *atip = DISCATIP{};
    atip->iWritingPower = reply.Bits(4, 4, 3);
    atip->iReferenceSpeed = reply.Bits(4, 0, 3);
    atip->iUnrestrictedUse = reply.Bit(5, 6);
    atip->iDiscType = reply.Bit(6, 6);
    atip->iDiscSubType = reply.Bits(6, 3, 3);
    // Kept as plain frame counts, without the 150 subtracted for PMA addresses.
    atip->iLeadInStart = Frames(reply, 8);
    atip->iLastLeadOutStart = Frames(reply, 12);
    // Three bytes each at a stride of four; the fourth byte is skipped.
    atip->iA1 = static_cast<int>(reply.Be(16, 3));
    atip->iA2 = static_cast<int>(reply.Be(20, 3));
    atip->iA3 = static_cast<int>(reply.Be(24, 3));
}

// Copies the CD-TEXT packs of one language block. An 18-byte pack has a 4-byte header, 12 bytes of
// text and a 2-byte CRC. Returns 0 when a block above 0 is not found; block 0 returns 1 even
// without any pack.
int CTmkDataConvert::ConvertTextParam(std::span<const BYTE> bytes, CDTEXTFRM* text, int block)
{
    constexpr size_t kPack = 18;
    const Reply reply = ByLengthField(bytes);
    *text = CDTEXTFRM{};
    // The length as the drive states it, which may be more than was received.
    text->iDataLength = static_cast<int>(Reply(bytes).Be(0, 2));
    size_t at = 4;
    // Pass `block` block starts (packs whose sequence number is 0) before the wanted block.
    for (int starts = 0; block > 0;) {
        if (!reply.Holds(at, kPack)) return 0;
        // For block 1, the first pack numbered 0 raises `starts` to 1 and is passed; the second
        // raises it to 2 and ends the search with `at` on that pack.
        if (reply.At(at + 2) == 0 && ++starts > block) break;
        at += kPack;
    }
    if (block > 0 && !reply.Holds(at, kPack)) return 0;
    // The sequence number is one byte, so a block has at most 256 packs.
    for (size_t n = 0; n < 256 && reply.Holds(at, kPack); ++n, at += kPack) {
        reply.Copy(at, text->byHeader[n], 4);
        reply.Copy(at + 4, text->byText[n], 12);
        text->wCrc[n] = static_cast<WORD>(reply.At(at + 16) | reply.At(at + 17) << 8);
        // Type 0x8F carries the block's size information, spread over three packs numbered 0 to 2
        // in byte 1.
        if (reply.At(at) != 0x8F) continue;
        const BYTE part = reply.At(at + 1);
        if (part == 0) {
            text->iCharacterCode = reply.At(at + 4);
            text->iFirstTrack = reply.At(at + 5);
            text->iLastTrack = reply.At(at + 6);
        } else if (part == 1 && block < 4) {
            // The eight language codes straddle two packs: blocks 0 to 3 use the last four text
            // bytes of part 1, blocks 4 to 7 the first four of part 2. Block 2 reads offset 14
            // here; block 5 reads offset 5 below.
            text->iLanguageCode = reply.At(at + 4 + 8 + block);
        } else if (part == 2) {
            if (block >= 4) text->iLanguageCode = reply.At(at + 4 + block - 4);
            // Part 2 is the last pack of a block; going on would copy packs of the next one.
            break;
        }
    }
    text->iBlock = block;
    return 1;
}

// Expects fixed-format sense data and applies no length cut, so fields missing from short sense
// data read as 0. The two 4-byte values become signed: 0xFFFFFFFF turns into -1.
void CTmkDataConvert::ConvertSenseData(std::span<const BYTE> bytes, SENSEKEY* key)
{
    const Reply sense(bytes);
    key->iSenseKey = sense.At(2);
    key->iAsc = sense.At(12);
    key->iAscq = sense.At(13);
    key->iCommandInfo = static_cast<int>(sense.Be(8, 4));
    key->iInformation = static_cast<int>(sense.Be(3, 4));
}

void CTmkDataConvert::ConvertDiscInfo(std::span<const BYTE> bytes, DISCINFO* info)
{
    const Reply reply = ByLengthField(bytes);
    *info = DISCINFO{};
    // Byte 2 packs three fields: 0x0E means disc status 2, last session state 3 and not erasable.
    info->iDiscStatus = reply.Bits(2, 0, 2);
    info->iLastSessionState = reply.Bits(2, 2, 2);
    info->iErasable = reply.Bit(2, 4);
    info->iFirstTrack = reply.At(3);
    info->iSessions = reply.At(4);
    info->iLastSessionFirstTrack = reply.At(5);
    info->iLastSessionLastTrack = reply.At(6);
    info->iUnrestrictedUse = reply.Bit(7, 5);
    info->iBarCodeValid = reply.Bit(7, 6);
    info->iDiscIdValid = reply.Bit(7, 7);
    info->iDiscType = reply.At(8);
}

void CTmkDataConvert::ConvertTrackInfo(std::span<const BYTE> bytes, TRACKINFO* info)
{
    const Reply reply = ByLengthField(bytes);
    *info = TRACKINFO{};
    info->iTrack = reply.At(2);
    info->iSession = reply.At(3);
    info->iByte5 = reply.At(5);
    info->iByte6 = reply.At(6);
    // Tells whether dwNextWritable means anything; check it before using that address.
    info->iNwaValid = reply.Bit(7, 0);
    info->dwTrackStart = reply.Be(8, 4);
    info->dwNextWritable = reply.Be(12, 4);
    info->dwFreeBlocks = reply.Be(16, 4);
    info->dwFixedPacketSize = reply.Be(20, 4);
    info->dwTrackSize = reply.Be(24, 4);
}

// Looks up the time for a 4-bit timer code. A code above 15 returns 0 and leaves *ms untouched.
int CTmkDataConvert::ConvertInactivityTimerMultiplierValue(DWORD code, DWORD* ms)
{
    // Indexed by the code. Times double from 125 at code 1 to 32,000 at code 9, then again from
    // 60,000 at code 10, so a plain shift cannot replace the table.
    static constexpr DWORD kMs[16] = {0xFFFFFFFF, 125,    250,    500,    1000,   2000,   4000,    8000,
                                      16000,      32000,  60000,  120000, 240000, 480000, 960000, 1920000};
    if (code > 15) return 0;
    *ms = kMs[code];
    return 1;
}
