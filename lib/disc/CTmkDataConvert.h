// The decoders of MMC replies into the drive layer's records, and the one encoder of a
// mode page. Replies are big-endian; records hold host-order integers.
#pragma once

#include <span>

#include "lib/disc/MmcRecords.h"
#include "platform/WinTypes.h"

/// Static decoders. A reply is the bytes the drive really sent: a decoder reads only
/// inside it and inside the length the reply gives itself (its length field, a page
/// length, a descriptor count), and leaves every field it does not reach 0. Never fails,
/// except where a result is stated. Any thread.
class CTmkDataConvert {
public:
    static void ConvertInquiry(std::span<const BYTE> reply, INQFORM* inquiry);
    /// MODE SENSE(10) data holding page 0x2A.
    static void ConvertDriveParam(std::span<const BYTE> modeData, DRIVEPARAM* param);
    /// The write speed descriptors of page 0x2A whose speed gives a nonzero factor, stored
    /// into `speeds` when it is not null (room for every descriptor the page lists);
    /// returns their number. A page of length 28 or less has none.
    static int ConvertWriteSpeed(std::span<const BYTE> modeData, WRITESPEED* speeds);
    /// kB/s to a speed factor: x 1,000 / 176,400, rounded up from nine tenths on.
    static int ConvertWriteSpeed(WORD kBs);
    /// The 52-byte page 05 from the record; the bytes it does not name are left as the
    /// caller's buffer holds them.
    static void ConvertWriteParam(const WRITEPARAM* param, BYTE* page);
    /// The 8-byte MODE SELECT(10) header.
    static void SetModeSelect10Header(BYTE* header, WORD dataLength, WORD blockDescriptorLength);
    static void ConvertPlayInfo(std::span<const BYTE> reply, PLAYINFO* info, int msf);
    /// READ TOC format 1 into the session fields (the rest of the record is kept).
    static void ConvertSessionParam(std::span<const BYTE> reply, DISCTOC* toc);
    /// READ TOC format 0 into the track fields and the three arrays (the session fields
    /// are kept); entries of descriptors that did not arrive whole are 0.
    static void ConvertTocParam(std::span<const BYTE> reply, DISCTOC* toc);
    /// READ TOC format 3 (PMA, MSF); the record is cleared first.
    static void ConvertPmaParam(std::span<const BYTE> reply, DISCTOC* toc);
    static void ConvertAtipParam(std::span<const BYTE> reply, DISCATIP* atip);
    /// One CD-TEXT block of READ TOC format 5: 1 when the block is in the reply; 0, with
    /// only the data length set, when it is not.
    static int ConvertTextParam(std::span<const BYTE> reply, CDTEXTFRM* text, int block);
    static void ConvertSenseData(std::span<const BYTE> sense, SENSEKEY* key);
    static void ConvertDiscInfo(std::span<const BYTE> reply, DISCINFO* info);
    static void ConvertTrackInfo(std::span<const BYTE> reply, TRACKINFO* info);
    /// Inactivity timer multiplier code to milliseconds (0 gives 0xFFFFFFFF, vendor
    /// specific); 0 for codes above 15, with *ms untouched.
    static int ConvertInactivityTimerMultiplierValue(DWORD code, DWORD* ms);
};
