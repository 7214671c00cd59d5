/*
 * Builds SCSI/MMC command blocks, sends them through a Channel and turns the replies into the
 * library's structures. A public function fills a Command with Make and passes it to Execute,
 * which stages the data, sends the block and returns a Run; CopyOut, Simple or a CTmkDataConvert
 * call then finishes the work. A reply is a view into the channel's staging area, which the next
 * command overwrites, so it must be decoded or copied before anything else is sent. READ TOC goes
 * through RunReadToc, because some channels judge it by its reply instead of its status. Output
 * structures and buffers are optional in most readers, and the usual result is 1 or 0.
 */
#include "lib/disc/MmcCommands.h"

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/disc/CTmkDataConvert.h"
#include "platform/ByteCodec.h"
#include "platform/Trace.h"
#include "platform/WinSync.h"

namespace kelm::disc::mmc {

namespace {

using platform::StoreBe;
using platform::StoreBe16;
using platform::StoreBe32;

// Default time-outs at 1,024 to the second: 3,072 is 3 seconds, and the next two are 10 and 30.
constexpr DWORD kShort = 3072;
constexpr DWORD kMedium = 10240;
constexpr DWORD kLong = 30720;
// Covers the 8-byte mode header and 72 bytes of page 0x2A. GetDriveParam and the speed search ask
// for the same amount, so both decode the same layout.
constexpr WORD kCapabilitiesBytes = 80;
constexpr DWORD kErasePollMs = 100;

// `ownLength` is the block's size on a channel without long CDBs, and `length` is both the staging
// size and the limit on the reply. The length field inside the CDB is not set here: each command
// that has one must store the same number itself, at its own offset. `page` keeps its default,
// which FailureLine relies on.
Command Make(BYTE opcode, BYTE ownLength, Data data, DWORD length, DWORD timeoutMs, const char* name)
{
    Command command;
    command.cdb[0] = opcode;
    command.ownLength = ownLength;
    command.data = data;
    command.length = length;
    command.defaultTimeoutMs = timeoutMs;
    command.name = name;
    return command;
}

// One command run: the reply as far as the device moved it (data in), or nothing.
struct Run {
    // Stays false with an empty reply when no staging area could be had, so callers need no
    // separate check for that case.
    bool ok = false;
    std::span<const BYTE> reply;
    Outcome outcome;
};

// Stages the data (clearing a data-in area, so no byte of an earlier command is ever read
// as this one's reply), sends the CDB in the channel's length and reports a failure.
Run Execute(Channel& channel, const Command& command, DWORD timeout, const void* out = nullptr,
            bool reportFailure = true)
{
    Run run;
    BYTE* area = nullptr;
    if (command.length > 0) {
        area = channel.Stage(command.length);
        // Nothing has been sent at this point, and the failure is not reported from here.
        if (!area) return run;
        if (command.data == Data::Out)
            std::memcpy(area, out, command.length);
        else
            std::memset(area, 0, command.length);
    }
    // Twelve bytes are taken from the same array, so a 6- or 10-byte command goes out followed by
    // the bytes of `cdb` beyond its own length. Those must stay zero.
    const size_t cdbLength = channel.LongCdb() ? 12 : command.ownLength;
    run.outcome = channel.Send(std::span<const BYTE>(command.cdb, cdbLength), command.data, area, command.length,
                               timeout ? timeout : command.defaultTimeoutMs);
    run.ok = run.outcome.ok;
    // The smaller of the two counts keeps the view inside the staged area even if the device
    // claims to have moved more. The view exists on failure too, which RunReadToc depends on.
    if (command.data == Data::In) run.reply = std::span<const BYTE>(area, std::min(run.outcome.moved, command.length));
    if (!run.ok && reportFailure) channel.ReportFailure(command);
    return run;
}

// A command without data whose only result is success.
int Simple(Channel& channel, const Command& command, DWORD timeout) { return Execute(channel, command, timeout).ok; }

// A data-in command whose reply is copied out whole (the bytes not moved are 0).
int CopyOut(Channel& channel, const Command& command, void* out, DWORD timeout)
{
    const Run run = Execute(channel, command, timeout);
    // The buffer is cleared first, so a short transfer leaves zeros and not the caller's old
    // bytes: with 2,352 asked and 2,048 moved, the last 304 are 0. A failed command leaves `out`
    // alone.
    if (run.ok && out && command.length) {
        std::memset(out, 0, command.length);
        std::memcpy(out, run.reply.data(), run.reply.size());
    }
    return run.ok;
}

// Masking to six bits leaves the page-control bits at 0, which asks for current values. The
// unmasked page is kept for the failure line.
Command ModeSenseCommand(WORD length, int page)
{
    Command command = Make(0x5A, 10, Data::In, length, kMedium, "ModeSense10");
    command.cdb[2] = static_cast<BYTE>(page & 0x3F);
    StoreBe16(command.cdb + 7, length);
    command.page = page;
    return command;
}

// The time-format flag is bit 1 of byte 1, hence 2 and not 1. Format has only four bits, and the
// meaning of `track` depends on it: a first track or a session.
Command ReadTocCommand(WORD length, BYTE track, BYTE format, int msf)
{
    Command command = Make(0x43, 10, Data::In, length, kLong, "ReadToc");
    command.cdb[1] = msf ? 2 : 0;
    command.cdb[2] = format & 0x0F;
    command.cdb[6] = track;
    StoreBe16(command.cdb + 7, length);
    return command;
}

// READ TOC: by the command, or by the reply's length bytes where the channel says so
// (then a failed command counts only when the device moved those bytes).
Run RunReadToc(Channel& channel, WORD length, BYTE track, BYTE format, int msf, DWORD timeout)
{
    const Command command = ReadTocCommand(length, track, format, msf);
    // Reporting is held back where the reply decides, since a bad status may still turn out to be
    // a success.
    Run run = Execute(channel, command, timeout, nullptr, !channel.TocByReply());
    if (channel.TocByReply()) {
        // The first two bytes are the big-endian length of what follows. A completed command with
        // bad status and 00 12 counts as read, while good status with 00 00 counts as failed. A
        // request for fewer than 2 bytes cannot succeed on such a channel.
        const bool lengthBytes = run.reply.size() >= 2 && (run.reply[0] != 0 || run.reply[1] != 0);
        run.ok = lengthBytes && (run.ok || run.outcome.completed);
        if (!run.ok) channel.ReportFailure(command);
    }
    return run;
}

// Starts the blank with the immediate bit, so the drive answers at once and the progress has to be
// polled. Type 1 is the minimal blank and 0 the whole disc.
int Erase(Channel& channel, BYTE type, int noWait, IBlankStatus* status)
{
    const int blanked = Blank(channel, 0, type, 1, 0);
    if (!blanked || noWait) return blanked;
    const ULONGLONG deadline = GetTickCount64() + kEraseWaitMs;
    for (;;) {
        // Cleared each round so that a progress value from the previous poll cannot be passed on
        // again.
        SENSEKEY key = {};
        // Any failure counts as "not ready yet", whatever its sense says, so a drive that stops
        // answering is noticed only at the deadline.
        if (TestUnitRedy(channel, &key, 0)) return blanked;
        if (status) status->OnBlankStatus(key.iInformation);
        // Tested after the poll, so the drive is asked at least once and a blank that ends during
        // the last sleep still counts as done.
        if (GetTickCount64() >= deadline) {
            WriteFailureLine(type == 1 ? "HighSpeedEraseDisc() Error !!!\r\n" : "LowSpeedEraseDisc() Error !!!\r\n");
            return 0;
        }
        Sleep(kErasePollMs);
    }
}

}  // namespace

// The text goes in as an argument, so a percent sign in it is not taken as a format.
void WriteFailureLine(const char* text) { kelm::platform::TraceFormat("%s", text); }

// Page 0 is a valid page, so a negative number means "no page". A failed read of page 0x2A gives
// "ModeSense10() page 0x2a Error !!!". A longer line would be cut at 127 characters.
std::string FailureLine(const Command& command)
{
    char line[128];
    if (command.page >= 0)
        std::snprintf(line, sizeof line, "%s() page 0x%02x Error !!!\r\n", command.name, command.page);
    else
        std::snprintf(line, sizeof line, "%s() Error !!!\r\n", command.name);
    return line;
}

void Channel::ReportFailure(const Command& command) { WriteFailureLine(FailureLine(command).c_str()); }

WORD SpeedFactorToKBs(int factor)
{
    // Low 16 bits all set means maximum speed, so -1 works as well as 0xFFFF and neither is
    // scaled.
    if ((factor & 0xFFFF) == 0xFFFF) return 0xFFFF;
    // One factor is 176,400 bytes per second (44,100 samples of 4 bytes), rounded to the nearest
    // kB/s: 4x is 705,600, so 705 with remainder 600 becomes 706. The result fits 16 bits up to
    // factor 371.
    const DWORD scaled = static_cast<DWORD>(factor) * 176400u;
    return static_cast<WORD>(scaled / 1000 + (scaled % 1000 >= 500 ? 1 : 0));
}

int GetInquiry(Channel& channel, INQFORM* inquiry, DWORD timeout)
{
    Command command = Make(0x12, 6, Data::In, 56, kShort, "GetInquiry");
    // The allocation length must equal the 56 bytes staged, or the drive may send more than the
    // area holds.
    command.cdb[4] = 56;
    const Run run = Execute(channel, command, timeout);
    if (run.ok && inquiry) CTmkDataConvert::ConvertInquiry(run.reply, inquiry);
    return run.ok;
}

int GetDeviceType(Channel& channel, BYTE* type, DWORD timeout)
{
    INQFORM inquiry;
    // The local structure has no initial value and is read only after success, when the conversion
    // has filled it.
    if (!GetInquiry(channel, &inquiry, timeout)) return 0;
    if (type) *type = static_cast<BYTE>(inquiry.iPeripheral);
    return 1;
}

int GetConfiguration(Channel& channel, BYTE rt, WORD startFeature, WORD length, DWORD timeout)
{
    Command command = Make(0x46, 10, Data::In, length, kShort, "GetConfiguration");
    command.cdb[1] = rt & 3;
    StoreBe16(command.cdb + 2, startFeature);
    StoreBe16(command.cdb + 7, length);
    return Execute(channel, command, timeout).ok;
}

int ModeSelect10(Channel& channel, const BYTE* data, WORD length, DWORD timeout)
{
    Command command = Make(0x55, 10, Data::Out, length, kMedium, "ModeSelect10");
    // Sets the page-format bit, which says that the list follows the standard page layout.
    command.cdb[1] = 0x10;
    StoreBe16(command.cdb + 7, length);
    return Execute(channel, command, timeout, data).ok;
}

int ModeSense10(Channel& channel, BYTE* out, WORD length, int page, DWORD timeout)
{
    return CopyOut(channel, ModeSenseCommand(length, page), out, timeout);
}

int GetDriveParam(Channel& channel, DRIVEPARAM* param, DWORD timeout)
{
    const Run run = Execute(channel, ModeSenseCommand(kCapabilitiesBytes, 0x2A), timeout);
    if (run.ok && param) CTmkDataConvert::ConvertDriveParam(run.reply, param);
    return run.ok;
}

int GetWriteSpeedPerformance(Channel& channel, int* count, WRITESPEED* speeds, DWORD timeout)
{
    // Copies: the staging area is the next command's.
    Run run = Execute(channel, ModeSenseCommand(kCapabilitiesBytes, 0x2A), timeout);
    if (!run.ok) return 0;
    // Without the copy, the probing below would decode the drive's maximum from a reply already
    // overwritten.
    std::vector<BYTE> page(run.reply.begin(), run.reply.end());
    // The caller's table holds *count entries; nothing is stored past them, and the count
    // the drive offers is given back (a drive may list more now than when it was asked).
    const int room = speeds != nullptr && count != nullptr ? std::max(*count, 0) : 0;
    const int listed = CTmkDataConvert::ConvertWriteSpeed(page, speeds, room);
    if (count) *count = listed;
    if (listed > 0) return 1;

    // A drive without descriptors: try every factor up to its maximum and keep those the
    // drive takes as they are.
    DRIVEPARAM param;
    // The upper bound is computed once, before the loop, because `param` is overwritten by each
    // probe.
    CTmkDataConvert::ConvertDriveParam(page, &param);
    const int most = CTmkDataConvert::ConvertWriteSpeed(param.wMaxWriteSpeed);
    int found = 0;
    for (int factor = 1; factor <= most; ++factor) {
        // The result is ignored on purpose: the drive may accept a speed and round it, so the
        // value read back decides. Probing changes the drive's write speed, and the last setting
        // it accepted stays in force.
        SetReadWriteSpeedFactor(channel, 0xFFFF, factor, 0);
        run = Execute(channel, ModeSenseCommand(kCapabilitiesBytes, 0x2A), timeout);
        if (!run.ok) continue;
        CTmkDataConvert::ConvertDriveParam(run.reply, &param);
        // A drive that answers a request for 5x with 4x reports factor 4, so 5 is dropped and 4 is
        // not listed twice.
        if (CTmkDataConvert::ConvertWriteSpeed(param.wCurrentWriteSpeed) != factor) continue;
        if (speeds && found < room) speeds[found] = WRITESPEED{3, 0, param.wCurrentWriteSpeed, static_cast<WORD>(factor)};
        // Counts entries beyond the table too. With room for 2 and a drive that takes 4x, 8x and
        // 16x, two are stored and `count` becomes 3.
        ++found;
    }
    if (count) *count = found;
    return 1;
}

int SetWriteParam(Channel& channel, const WRITEPARAM* param, DWORD timeout)
{
    // An 8-byte mode header, left zero, followed by 52 bytes for the page.
    BYTE list[60] = {};
    CTmkDataConvert::ConvertWriteParam(param, list + 8);
    return ModeSelect10(channel, list, sizeof list, timeout);
}

int SetInactivityTimerMultiplier(Channel& channel, DWORD value, DWORD timeout)
{
    // An 8-byte zero header and the 8-byte page 0x0D, whose length byte counts the 6 bytes after
    // it. The page also carries 60 seconds per minute and 75 frames per second, so they must be
    // sent along: a value of 7 gives 0D 06 00 07 00 3C 00 4B.
    BYTE list[16] = {};
    list[8] = 0x0D;
    list[9] = 6;
    list[11] = static_cast<BYTE>(value);
    StoreBe16(list + 12, 60);
    StoreBe16(list + 14, 75);
    return ModeSelect10(channel, list, sizeof list, timeout) ? 1 : 0;
}

int GetInactivityTimerMultiplier(Channel& channel, DWORD* value, DWORD timeout)
{
    const Run run = Execute(channel, ModeSenseCommand(16, 0x0D), timeout);
    // Byte 11 is where the setter above puts the multiplier, and only its low four bits are the
    // value. A reply too short to hold it reads as 0.
    if (run.ok && value) *value = (run.reply.size() > 11 ? run.reply[11] : 0) & 0x0F;
    return run.ok;
}

int PauseResume(Channel& channel, int resume, DWORD timeout)
{
    Command command = Make(0x4B, 10, Data::None, 0, kShort, "PauseResume");
    command.cdb[8] = resume ? 1 : 0;
    return Simple(channel, command, timeout);
}

int PlayAudio12(Channel& channel, DWORD lba, DWORD length, DWORD timeout)
{
    Command command = Make(0xA5, 12, Data::None, 0, kMedium, "PlayAudio12");
    StoreBe32(command.cdb + 2, lba);
    StoreBe32(command.cdb + 6, length);
    return Simple(channel, command, timeout);
}

int PlayAudioMSF(Channel& channel, const MSF* start, const MSF* end, DWORD timeout)
{
    Command command = Make(0x47, 10, Data::None, 0, kMedium, "PlayAudioMSF");
    // The six bytes fill CDB bytes 3 to 8 in order, so the start and end must stay adjacent in
    // this array.
    const BYTE msf[6] = {start->byMinute, start->bySecond, start->byFrame, end->byMinute, end->bySecond, end->byFrame};
    std::memcpy(command.cdb + 3, msf, sizeof msf);
    return Simple(channel, command, timeout);
}

int PlayAudioTrackIndex(Channel& channel, int startTrack, int endTrack, DWORD timeout)
{
    Command command = Make(0x48, 10, Data::None, 0, kMedium, "PlayAudioTrackIndex");
    command.cdb[4] = static_cast<BYTE>(startTrack);
    command.cdb[7] = static_cast<BYTE>(endTrack);
    return Simple(channel, command, timeout);
}

int PlayAudioTrackRelative12(Channel& channel, int track, DWORD relLba, DWORD length, DWORD timeout)
{
    Command command = Make(0xA9, 12, Data::None, 0, kMedium, "PlayAudioTrackRelative12");
    StoreBe32(command.cdb + 2, relLba);
    StoreBe32(command.cdb + 6, length);
    // The track has its own byte after the two 4-byte fields and is cut to 8 bits.
    command.cdb[10] = static_cast<BYTE>(track);
    return Simple(channel, command, timeout);
}

int PlayScanStop(Channel& channel, DWORD timeout)
{
    return Simple(channel, Make(0x4E, 10, Data::None, 0, kShort, "PlayScanStop"), timeout);
}

int Scan(Channel& channel, BYTE direct, DWORD lba, BYTE type, DWORD timeout)
{
    Command command = Make(0xBA, 12, Data::None, 0, kMedium, "Scan");
    command.cdb[1] = static_cast<BYTE>((direct & 1) << 4);
    StoreBe32(command.cdb + 2, lba);
    // The address form sits in the top two bits, so types 0, 1 and 2 become 0x00, 0x40 and 0x80.
    // It tells the drive how to read the `lba` field.
    command.cdb[9] = static_cast<BYTE>(type << 6);
    return Simple(channel, command, timeout);
}

int PreventAllowMediumRemoval(Channel& channel, BYTE prevent, DWORD timeout)
{
    Command command = Make(0x1E, 6, Data::None, 0, kShort, "PreventAllowMediumRemoval");
    command.cdb[4] = prevent & 1;
    return Simple(channel, command, timeout);
}

int Read10(Channel& channel, void* out, DWORD lba, WORD blocks, WORD blockSize, DWORD timeout)
{
    // Widened before multiplying, since two WORDs would otherwise be multiplied as int and could
    // overflow. The largest product, 65,535 * 65,535, still fits in a DWORD.
    Command command = Make(0x28, 10, Data::In, DWORD{blocks} * blockSize, kLong, "Read10");
    StoreBe32(command.cdb + 2, lba);
    StoreBe16(command.cdb + 7, blocks);
    return CopyOut(channel, command, out, timeout);
}

int ReadBuffer(Channel& channel, void* out, int mode, DWORD offset, DWORD length, DWORD timeout)
{
    Command command = Make(0x3C, 10, Data::In, length, kMedium, "ReadBuffer");
    command.cdb[1] = static_cast<BYTE>(mode & 7);
    StoreBe(command.cdb + 3, offset, 3);
    StoreBe(command.cdb + 6, length, 3);
    return CopyOut(channel, command, out, timeout);
}

int ReadCD(Channel& channel, void* out, DWORD lba, WORD blocks, WORD blockSize, BYTE sectorType, BYTE flags,
           BYTE subChannel, DWORD timeout)
{
    Command command = Make(0xBE, 12, Data::In, DWORD{blocks} * blockSize, kLong, "ReadCD");
    // The sector type lies in bits 2 to 4, so type 1 becomes 0x04. Type, `flags` and `subChannel`
    // together decide how many bytes each block has, and `blockSize` must agree with them.
    command.cdb[1] = static_cast<BYTE>((sectorType & 7) << 2);
    StoreBe32(command.cdb + 2, lba);
    StoreBe16(command.cdb + 7, blocks);
    command.cdb[9] = flags;
    command.cdb[10] = subChannel & 7;
    return CopyOut(channel, command, out, timeout);
}

int ReadCDDA(Channel& channel, void* out, DWORD lba, DWORD blocks, BYTE subCode, DWORD timeout)
{
    static constexpr DWORD kBlockBytes[4] = {2352, 2368, 2448, 96};
    // Only the low two bits index the table, while the whole byte goes to the drive. Ten blocks
    // with subCode 2 stage 24,480 bytes. The product is a DWORD, so `blocks` must be small enough
    // not to wrap it.
    Command command = Make(0xD8, 12, Data::In, blocks * kBlockBytes[subCode & 3], kLong, "ReadCDDA");
    StoreBe32(command.cdb + 2, lba);
    StoreBe32(command.cdb + 6, blocks);
    command.cdb[10] = subCode;
    return CopyOut(channel, command, out, timeout);
}

int ReadHeader(Channel& channel, void* out, WORD length, DWORD lba, int msf, DWORD timeout)
{
    Command command = Make(0x44, 10, Data::In, length, kLong, "ReadHeader");
    command.cdb[1] = msf ? 2 : 0;
    StoreBe32(command.cdb + 2, lba);
    StoreBe16(command.cdb + 7, length);
    return CopyOut(channel, command, out, timeout);
}

int ReadSubChannel(Channel& channel, void* out, WORD length, BYTE track, BYTE format, int msf, DWORD timeout)
{
    Command command = Make(0x42, 10, Data::In, length, kLong, "ReadSubChannel");
    command.cdb[1] = msf ? 2 : 0;
    // Asks for the sub-channel data itself; without this bit the drive returns just the header.
    command.cdb[2] = 0x40;
    command.cdb[3] = format;
    command.cdb[6] = track;
    StoreBe16(command.cdb + 7, length);
    return CopyOut(channel, command, out, timeout);
}

int ReadCurrentPosition(Channel& channel, PLAYINFO* info, int msf, DWORD timeout)
{
    // A 4-byte header and 12 bytes of position data. CopyOut writes all 16 on success, so nothing
    // uninitialised reaches the decoder.
    BYTE reply[16];
    if (!ReadSubChannel(channel, reply, sizeof reply, 0, 1, msf, timeout)) return 0;
    if (info) CTmkDataConvert::ConvertPlayInfo(reply, info, msf);
    return 1;
}

int ReadToc(Channel& channel, void* out, WORD length, BYTE track, BYTE format, int msf, DWORD timeout)
{
    const Run run = RunReadToc(channel, length, track, format, msf, timeout);
    if (run.ok && out) {
        std::memset(out, 0, length);
        std::memcpy(out, run.reply.data(), run.reply.size());
    }
    return run.ok;
}

int ReadDiscToc(Channel& channel, DISCTOC* toc, DWORD timeout)
{
    // Work is done on a copy that starts from the caller's values, so a failure halfway leaves
    // `toc` whole and fields the conversions do not set keep their contents.
    DISCTOC decoded = toc ? *toc : DISCTOC{};
    Run run = RunReadToc(channel, 12, 0, 1, 0, timeout);
    if (!run.ok) return 0;
    // Must come before the second read, which reuses the staging area under this reply.
    CTmkDataConvert::ConvertSessionParam(run.reply, &decoded);
    // Room for a 4-byte header and 101 descriptors of 8 bytes; 99 tracks and the lead-out take
    // 100.
    run = RunReadToc(channel, 812, 0, 0, 0, timeout);
    if (!run.ok) return 0;
    CTmkDataConvert::ConvertTocParam(run.reply, &decoded);
    if (toc) *toc = decoded;
    return 1;
}

int ReadDiscPma(Channel& channel, DISCTOC* toc, DWORD timeout)
{
    const Run run = RunReadToc(channel, 1112, 0, 3, 1, timeout);
    if (run.ok && toc) CTmkDataConvert::ConvertPmaParam(run.reply, toc);
    return run.ok;
}

int ReadDiscAtip(Channel& channel, DISCATIP* atip, DWORD timeout)
{
    const Run run = RunReadToc(channel, 40, 0, 4, 1, timeout);
    if (run.ok && atip) CTmkDataConvert::ConvertAtipParam(run.reply, atip);
    return run.ok;
}

int ReadDiscText(Channel& channel, CDTEXTFRM* text, int block, DWORD timeout)
{
    const Run run = RunReadToc(channel, 4104, 0, 5, 0, timeout);
    if (!run.ok || !text) return run.ok;
    // The converter's own result is returned, so a disc without usable text in this block can fail
    // after a good read.
    return CTmkDataConvert::ConvertTextParam(run.reply, text, block);
}

int RequestSense(Channel& channel, SENSEKEY* key, DWORD timeout)
{
    Command command = Make(0x03, 6, Data::In, 18, kShort, "RequestSense");
    command.cdb[4] = 18;
    const Run run = Execute(channel, command, timeout);
    if (run.ok && key) CTmkDataConvert::ConvertSenseData(run.reply, key);
    return run.ok;
}

int SetReadWriteSpeedKBs(Channel& channel, WORD readKBs, WORD writeKBs, DWORD timeout)
{
    Command command = Make(0xBB, 12, Data::None, 0, kMedium, "SetReadWriteSpeed");
    StoreBe16(command.cdb + 2, readKBs);
    StoreBe16(command.cdb + 4, writeKBs);
    return Simple(channel, command, timeout);
}

int SetReadWriteSpeedFactor(Channel& channel, int readX, int writeX, DWORD timeout)
{
    // Both factors are converted separately, so 0xFFFF can leave one direction at maximum while
    // the other is limited.
    return SetReadWriteSpeedKBs(channel, SpeedFactorToKBs(readX), SpeedFactorToKBs(writeX), timeout);
}

int StartStopUnit(Channel& channel, BYTE loEjStart, int immediate, DWORD timeout)
{
    // An immediate command needs only the time to be accepted; otherwise the wait covers the
    // spin-up or the tray.
    Command command = Make(0x1B, 6, Data::None, 0, immediate ? kShort : kLong, "StartStopUnit");
    command.cdb[1] = immediate ? 1 : 0;
    command.cdb[4] = loEjStart & 3;
    return Simple(channel, command, timeout);
}

// Ready means GOOD status: a CHECK CONDITION is never "ready", whatever the drive's kind.
int TestUnitRedy(Channel& channel, SENSEKEY* key, DWORD timeout)
{
    const Command command = Make(0x00, 6, Data::None, 0, kShort, "TestUnitRedy");
    // Execute's own report is turned off, as an answer of "not ready" must first be told apart
    // from a command that never completed.
    const Run run = Execute(channel, command, timeout, nullptr, false);
    if (run.ok) return 1;
    if (key) CTmkDataConvert::ConvertSenseData(run.outcome.sense, key);
    // Only a completed command is reported, so polling a drive that cannot be reached writes no
    // line per try from here.
    if (run.outcome.completed) channel.ReportFailure(command);
    return 0;
}

int WriteBuffer(Channel& channel, const void* data, int mode, DWORD offset, DWORD length, DWORD timeout)
{
    Command command = Make(0x3B, 10, Data::Out, length, kMedium, "WriteBuffer");
    command.cdb[1] = static_cast<BYTE>(mode & 7);
    StoreBe(command.cdb + 3, offset, 3);
    StoreBe(command.cdb + 6, length, 3);
    return Execute(channel, command, timeout, data).ok;
}

int Blank(Channel& channel, DWORD address, BYTE type, int immediate, DWORD timeout)
{
    // Without the immediate bit the command lasts for the entire blanking, hence 1,843,200, or 30
    // minutes.
    Command command = Make(0xA1, 12, Data::None, 0, immediate ? kShort : 1843200, "Blank");
    // The immediate flag is bit 4 here, above the three type bits: an immediate minimal blank is
    // 0x11.
    command.cdb[1] = static_cast<BYTE>((immediate ? 0x10 : 0) | (type & 7));
    StoreBe32(command.cdb + 2, address);
    return Simple(channel, command, timeout);
}

int HighSpeedEraseDisc(Channel& channel, int noWait, IBlankStatus* status) { return Erase(channel, 1, noWait, status); }
int LowSpeedEraseDisc(Channel& channel, int noWait, IBlankStatus* status) { return Erase(channel, 0, noWait, status); }

int CloseSession(Channel& channel, int immediate, DWORD timeout)
{
    // Shares its opcode with CloseTrack, and byte 2 tells them apart: 2 closes the session, 1 the
    // track. Closing a session may write the lead-out, hence 5 minutes when the call waits.
    Command command = Make(0x5B, 10, Data::None, 0, immediate ? kShort : 307200, "CloseSession");
    command.cdb[1] = immediate ? 1 : 0;
    command.cdb[2] = 2;
    return Simple(channel, command, timeout);
}

int CloseTrack(Channel& channel, BYTE track, int immediate, DWORD timeout)
{
    Command command = Make(0x5B, 10, Data::None, 0, immediate ? kShort : kLong, "CloseTrack");
    command.cdb[1] = immediate ? 1 : 0;
    command.cdb[2] = 1;
    command.cdb[5] = track;
    return Simple(channel, command, timeout);
}

int ReadDiscInfo(Channel& channel, DISCINFO* info, DWORD timeout)
{
    Command command = Make(0x51, 10, Data::In, 34, kShort, "ReadDiscInfo");
    StoreBe16(command.cdb + 7, 34);
    const Run run = Execute(channel, command, timeout);
    if (run.ok && info) CTmkDataConvert::ConvertDiscInfo(run.reply, info);
    return run.ok;
}

int ReadTrackInfo(Channel& channel, TRACKINFO* info, DWORD number, int addressType, DWORD timeout)
{
    Command command = Make(0x52, 10, Data::In, 28, kMedium, "ReadTrackInfo");
    // Bit 0 says whether `number` is a track or a block address; the field itself is the same 4
    // bytes.
    command.cdb[1] = addressType ? 1 : 0;
    StoreBe32(command.cdb + 2, number);
    StoreBe16(command.cdb + 7, 28);
    const Run run = Execute(channel, command, timeout);
    if (run.ok && info) CTmkDataConvert::ConvertTrackInfo(run.reply, info);
    return run.ok;
}

int SendOPCInfo(Channel& channel, void* out, WORD length, int doOpc, DWORD timeout)
{
    Command command = Make(0x54, 10, Data::In, length, kLong, "SendOPCInfo");
    command.cdb[1] = doOpc ? 1 : 0;
    StoreBe16(command.cdb + 7, length);
    return CopyOut(channel, command, out, timeout);
}

int Seek10(Channel& channel, DWORD lba, DWORD timeout)
{
    Command command = Make(0x2B, 10, Data::None, 0, kShort, "Seed10");
    StoreBe32(command.cdb + 2, lba);
    return Simple(channel, command, timeout);
}

int SynchronizeCache(Channel& channel, DWORD lba, WORD blocks, int immediate, DWORD timeout)
{
    Command command = Make(0x35, 10, Data::None, 0, immediate ? kShort : kLong, "SynchronizeCache");
    // The immediate flag is bit 1 in this command, not bit 0 as in the close commands.
    command.cdb[1] = immediate ? 2 : 0;
    StoreBe32(command.cdb + 2, lba);
    StoreBe16(command.cdb + 7, blocks);
    return Simple(channel, command, timeout);
}

int Write10(Channel& channel, const void* data, DWORD lba, WORD blocks, WORD blockSize, SENSEKEY* key, DWORD timeout)
{
    Command command = Make(0x2A, 10, Data::Out, DWORD{blocks} * blockSize, kLong, "Write10");
    StoreBe32(command.cdb + 2, lba);
    StoreBe16(command.cdb + 7, blocks);
    // Reporting is left to the end of this function, so the sense is handed over before the
    // failure line is written.
    const Run run = Execute(channel, command, timeout, data, false);
    if (run.ok) return 1;
    // Sense exists only for a command the drive finished; otherwise `key` keeps the caller's
    // contents, so clear it before the call.
    if (key && run.outcome.completed) CTmkDataConvert::ConvertSenseData(run.outcome.sense, key);
    channel.ReportFailure(command);
    return 0;
}

int GotoReset(Channel& channel, DWORD timeout)
{
    return Simple(channel, Make(0xEE, 12, Data::None, 0, kMedium, "GotoReset"), timeout);
}

}  // namespace kelm::disc::mmc
