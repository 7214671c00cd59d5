// The MMC builders of one road to a drive as static members: each takes the drive first,
// the command's own arguments, then the road's extra arguments (the transports' builders:
// the long-CDB flag, nonzero to send every CDB as 12 bytes, the form ATAPI drives take)
// and the time-out in milliseconds counted 1,024 to the second (0: the command's default). The commands themselves are MmcCommands.h's; a transport
// gives the drive type and the channel that carries them. Internal to lib/disc.
#pragma once

#include "lib/disc/MmcCommands.h"

namespace kelm::disc {

/// `Transport` has `Drive` (how a builder names the drive) and `Channel` (constructed from
/// a drive and the `Extra` arguments every builder takes before its time-out). 1 on
/// success, 0 on failure, as MmcCommands.h says.
template <class Transport, class... Extra>
class MmcBuilders {
public:
    using Drive = typename Transport::Drive;

    // The other builders repeat this shape: a lambda holds the command's arguments by reference,
    // and On runs it against a channel built from the drive and the road's extras. Extra belongs
    // to the class, not to the method, so its types are fixed before the call and the pack can
    // stand ahead of the time-out. With Extra = int, a caller writes GetInquiry(drive, &inquiry,
    // 1, 0). A null `inquiry` still sends the command and skips the decoding.
    static int GetInquiry(Drive d, INQFORM* inquiry, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::GetInquiry(c, inquiry, timeout); });
    }
    // Costs one INQUIRY, of which only the peripheral type is kept. `type` is left as it was on
    // failure and may be null.
    static int GetDeviceType(Drive d, BYTE* type, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::GetDeviceType(c, type, timeout); });
    }
    // There is no output buffer: the reply stays in the channel's staging area and the caller
    // learns only whether the drive took the command.
    static int GetConfiguration(Drive d, BYTE rt, WORD startFeature, WORD length, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::GetConfiguration(c, rt, startFeature, length, timeout); });
    }
    // `data` is the whole parameter list, so the 8-byte mode header comes before the page and
    // `length` counts both. It is copied into the staging area and must be readable for `length`
    // bytes.
    static int ModeSelect10(Drive d, const BYTE* data, WORD length, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::ModeSelect10(c, data, length, timeout); });
    }
    // `out` needs room for `length` bytes: on success all of them are written, the ones the device
    // did not move as 0. On failure it is untouched.
    static int ModeSense10(Drive d, BYTE* out, WORD length, int page, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::ModeSense10(c, out, length, page, timeout); });
    }
    static int GetDriveParam(Drive d, DRIVEPARAM* param, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::GetDriveParam(c, param, timeout); });
    }
    // `count` goes both ways: the room in `speeds` on entry, the number of speeds found on return.
    // The result may exceed the room, so a caller must bound its loop by its own table size. A
    // null `speeds` asks for the count alone.
    static int GetWriteSpeedPerformance(Drive d, int* count, WRITESPEED* speeds, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::GetWriteSpeedPerformance(c, count, speeds, timeout); });
    }
    static int SetWriteParam(Drive d, const WRITEPARAM* param, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::SetWriteParam(c, param, timeout); });
    }
    // The multiplier travels in one byte, so only the low 8 bits of `value` reach the drive.
    static int SetInactivityTimerMultiplier(Drive d, DWORD value, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::SetInactivityTimerMultiplier(c, value, timeout); });
    }
    static int GetInactivityTimerMultiplier(Drive d, DWORD* value, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::GetInactivityTimerMultiplier(c, value, timeout); });
    }
    static int PauseResume(Drive d, int resume, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::PauseResume(c, resume, timeout); });
    }
    static int PlayAudio12(Drive d, DWORD lba, DWORD length, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::PlayAudio12(c, lba, length, timeout); });
    }
    // Both positions are read without a null check, so `start` and `end` must point to valid
    // times.
    static int PlayAudioMSF(Drive d, const MSF* start, const MSF* end, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::PlayAudioMSF(c, start, end, timeout); });
    }
    static int PlayAudioTrackIndex(Drive d, int startTrack, int endTrack, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::PlayAudioTrackIndex(c, startTrack, endTrack, timeout); });
    }
    // `relLba` counts from the start of `track`, unlike the disc address PlayAudio12 takes.
    static int PlayAudioTrackRelative12(Drive d, int track, DWORD relLba, DWORD length, Extra... extra, DWORD timeout)
    {
        return On(d, extra...,
                  [&](mmc::Channel& c) { return mmc::PlayAudioTrackRelative12(c, track, relLba, length, timeout); });
    }
    static int PlayScanStop(Drive d, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::PlayScanStop(c, timeout); });
    }
    static int Scan(Drive d, BYTE direct, DWORD lba, BYTE type, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::Scan(c, direct, lba, type, timeout); });
    }
    static int PreventAllowMediumRemoval(Drive d, BYTE prevent, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::PreventAllowMediumRemoval(c, prevent, timeout); });
    }
    // `out` receives blocks * blockSize bytes, 16 blocks of 2,048 making 32,768. The block size is
    // not sent to the drive, so it must match what the drive returns per block.
    static int Read10(Drive d, void* out, DWORD lba, WORD blocks, WORD blockSize, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::Read10(c, out, lba, blocks, blockSize, timeout); });
    }
    // Offset and length travel as 3-byte fields, so both must stay below 16,777,216.
    static int ReadBuffer(Drive d, void* out, int mode, DWORD offset, DWORD length, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::ReadBuffer(c, out, mode, offset, length, timeout); });
    }
    /// `out` may be null: the data then stays in the staging area.
    static int ReadCD(Drive d, void* out, DWORD lba, WORD blocks, WORD blockSize, BYTE sectorType, BYTE flags,
                      BYTE subChannel, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) {
            return mmc::ReadCD(c, out, lba, blocks, blockSize, sectorType, flags, subChannel, timeout);
        });
    }
    // The room `out` needs depends on `subCode`, whose low two bits choose 2,352, 2,368, 2,448 or
    // 96 bytes per block.
    static int ReadCDDA(Drive d, void* out, DWORD lba, DWORD blocks, BYTE subCode, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::ReadCDDA(c, out, lba, blocks, subCode, timeout); });
    }
    static int ReadHeader(Drive d, void* out, WORD length, DWORD lba, int msf, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::ReadHeader(c, out, length, lba, msf, timeout); });
    }
    static int ReadSubChannel(Drive d, void* out, WORD length, BYTE track, BYTE format, int msf, Extra... extra,
                              DWORD timeout)
    {
        return On(d, extra...,
                  [&](mmc::Channel& c) { return mmc::ReadSubChannel(c, out, length, track, format, msf, timeout); });
    }
    // `msf` chooses both the form asked of the drive and the way the reply is decoded, so `info`
    // holds positions in the form requested.
    static int ReadCurrentPosition(Drive d, PLAYINFO* info, int msf, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::ReadCurrentPosition(c, info, msf, timeout); });
    }
    static int ReadToc(Drive d, void* out, WORD length, BYTE track, BYTE format, int msf, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::ReadToc(c, out, length, track, format, msf, timeout); });
    }
    // Takes two READ TOC commands on the same channel, the session data first and the track list
    // second. `toc` changes only when both succeed.
    static int ReadDiscToc(Drive d, DISCTOC* toc, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::ReadDiscToc(c, toc, timeout); });
    }
    static int ReadDiscPma(Drive d, DISCTOC* toc, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::ReadDiscPma(c, toc, timeout); });
    }
    static int ReadDiscAtip(Drive d, DISCATIP* atip, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::ReadDiscAtip(c, atip, timeout); });
    }
    // With a `text` given, the result also depends on the decoding of `block`: 0 can mean that the
    // read worked but the conversion did not.
    static int ReadDiscText(Drive d, CDTEXTFRM* text, int block, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::ReadDiscText(c, text, block, timeout); });
    }
    static int RequestSense(Drive d, SENSEKEY* key, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::RequestSense(c, key, timeout); });
    }
    /// Speed factors (0xFFFF: the drive's maximum).
    static int SetReadWriteSpeed(Drive d, int readX, int writeX, Extra... extra, DWORD timeout)
    {
        // The argument types pick the overload: two ints are factors, two WORDs are kB/s. A mixed
        // pair is ambiguous and does not compile, so plain literals such as 8 mean 8x and a kB/s
        // caller must pass WORD values for both.
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::SetReadWriteSpeedFactor(c, readX, writeX, timeout); });
    }
    /// Speeds in kB/s, sent as given.
    static int SetReadWriteSpeed(Drive d, WORD readKBs, WORD writeKBs, Extra... extra, DWORD timeout)
    {
        // No rounding or scaling happens on this path, so a value read from the drive's own speed
        // table can be sent back exactly.
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::SetReadWriteSpeedKBs(c, readKBs, writeKBs, timeout); });
    }
    // The low two bits of `loEjStart` are the start bit (1) and the load/eject bit (2): 2 ejects
    // and 3 loads. With `immediate` the call returns before the mechanism has finished, so
    // readiness has to be polled with TestUnitRedy.
    static int StartStopUnit(Drive d, BYTE loEjStart, int immediate, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::StartStopUnit(c, loEjStart, immediate, timeout); });
    }
    /// Ready only on GOOD status; otherwise the sense goes to `key` (when given).
    static int TestUnitRedy(Drive d, SENSEKEY* key, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::TestUnitRedy(c, key, timeout); });
    }
    static int WriteBuffer(Drive d, const void* data, int mode, DWORD offset, DWORD length, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::WriteBuffer(c, data, mode, offset, length, timeout); });
    }
    // `address` matters for the blanking types that start at a track or block. Without `immediate`
    // the call lasts as long as the blanking itself.
    static int Blank(Drive d, DWORD address, BYTE type, int immediate, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::Blank(c, address, type, immediate, timeout); });
    }
    /// A minimal blank; unless noWait, polls every 100 ms until the drive is ready, at most
    /// mmc::kEraseWaitMs (then 0).
    static int HighSpeedEraseDisc(Drive d, int noWait, IBlankStatus* status, Extra... extra, DWORD timeout)
    {
        // The blank and all the polls after it share this one channel, which therefore stays open
        // until the wait ends. The commands inside run on their own default time-outs. `status`
        // may be null, and its callback runs on the calling thread between polls.
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::HighSpeedEraseDisc(c, noWait, status); });
    }
    /// A whole-disc blank, polled as HighSpeedEraseDisc.
    static int LowSpeedEraseDisc(Drive d, int noWait, IBlankStatus* status, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::LowSpeedEraseDisc(c, noWait, status); });
    }
    static int CloseSession(Drive d, int immediate, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::CloseSession(c, immediate, timeout); });
    }
    static int CloseTrack(Drive d, BYTE track, int immediate, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::CloseTrack(c, track, immediate, timeout); });
    }
    static int ReadDiscInfo(Drive d, DISCINFO* info, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::ReadDiscInfo(c, info, timeout); });
    }
    // A nonzero `addressType` makes `number` a track number; 0 makes it a block address, for which
    // the drive describes the track holding that block.
    static int ReadTrackInfo(Drive d, TRACKINFO* info, DWORD number, int addressType, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::ReadTrackInfo(c, info, number, addressType, timeout); });
    }
    static int SendOPCInfo(Drive d, void* out, WORD length, int doOpc, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::SendOPCInfo(c, out, length, doOpc, timeout); });
    }
    static int Seek10(Drive d, DWORD lba, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::Seek10(c, lba, timeout); });
    }
    // By the MMC rules a block count of 0 covers everything from `lba` onward, so 0, 0 flushes the
    // whole cache.
    static int SynchronizeCache(Drive d, DWORD lba, WORD blocks, int immediate, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::SynchronizeCache(c, lba, blocks, immediate, timeout); });
    }
    /// On failure the sense goes to `key` (when given), so a full drive buffer shows.
    static int Write10(Drive d, const void* data, DWORD lba, WORD blocks, WORD blockSize, SENSEKEY* key, Extra... extra,
                       DWORD timeout)
    {
        // The key tells a drive that is merely busy, where the same blocks can be sent again, from
        // a real write error.
        return On(d, extra...,
                  [&](mmc::Channel& c) { return mmc::Write10(c, data, lba, blocks, blockSize, key, timeout); });
    }
    static int GotoReset(Drive d, Extra... extra, DWORD timeout)
    {
        return On(d, extra..., [&](mmc::Channel& c) { return mmc::GotoReset(c, timeout); });
    }

private:
    // The one place where a channel is made. Body is deduced from the lambda, while the extras
    // keep the class's types.
    template <class Body>
    static int On(Drive d, Extra... extra, Body body)
    {
        // Built afresh for each call and destroyed on return, so no channel state is carried from
        // one builder to the next. Transport::Channel must convert to mmc::Channel&, which is what
        // the lambdas take.
        typename Transport::Channel channel(d, extra...);
        // The body runs to its end here, while the arguments it captured by reference and the
        // channel are both alive. It must not keep either for later.
        return body(channel);
    }
};

}  // namespace kelm::disc
