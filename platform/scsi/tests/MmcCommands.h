// MMC commands as raw CDBs for the drive tests, written from the command set itself (no
// disc-layer code), and the sense of a failed one as "K/AA/QQ".
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/ByteCodec.h"
#include "platform/scsi/ScsiDevice.h"

namespace kelm::testing::mmc {

using platform::ScsiDevice;
using platform::ScsiDirection;
using platform::ScsiResult;

/// A command's outcome and the bytes it moved (the reply cut to what was transferred).
struct Outcome {
    // Holds the sense bytes as well as the transfer status, for tests that look beyond the three
    // codes.
    ScsiResult result;
    // Filled only for commands that read from the device; empty for the other directions.
    std::vector<BYTE> data;
    bool Ok() const { return result.Succeeded(); }
    /// "K/AA/QQ" of the sense, "good" on success, "transport" when it did not come back.
    std::string Sense() const
    {
        if (result.Succeeded()) return "good";
        // Has to come before the sense is read: without a completed transport those bytes do not
        // describe this command.
        if (!result.transportOk) return "transport";
        char text[16];
        // Fixed-format sense: the key is the low half of byte 2, the two code bytes are 12 and 13.
        // Key 5 with 0x21 and 0x02 gives "5/21/02". The mask drops the flag bits above the key.
        std::snprintf(text, sizeof text, "%X/%02X/%02X", result.sense[2] & 0x0F, result.sense[12], result.sense[13]);
        return text;
    }
};

// The one path by which the helpers here reach the device. For Out, `length` must not exceed
// out.size(), since the device is given a pointer to that copy. A failed read keeps its full
// length, prefilled with 0xCC, so a test can index into it and does not mistake untouched bytes
// for zeros.
inline Outcome Send(ScsiDevice& device, std::vector<BYTE> cdb, ScsiDirection direction, DWORD length,
                    const std::vector<BYTE>& out = {}, DWORD timeoutMs = 30000)
{
    Outcome outcome;
    std::vector<BYTE> buffer = direction == ScsiDirection::Out ? out : std::vector<BYTE>(length, 0xCC);
    outcome.result = device.Execute(cdb, direction, length ? buffer.data() : nullptr, length, timeoutMs);
    // With length 34 and residual 4 the reply is cut to 30 bytes. The min keeps a residual larger
    // than the length from wrapping the unsigned subtraction; the reply is then empty.
    if (direction == ScsiDirection::In && outcome.result.Succeeded())
        buffer.resize(length - std::min(length, outcome.result.residual));
    outcome.data = direction == ScsiDirection::In ? buffer : std::vector<BYTE>{};
    return outcome;
}

// Bytes not listed stay 0. Offsets are not checked, so each must be below `length`.
inline std::vector<BYTE> Cdb(size_t length, std::initializer_list<std::pair<size_t, BYTE>> bytes)
{
    std::vector<BYTE> cdb(length, 0);
    for (const auto& [at, value] : bytes) cdb[at] = value;
    return cdb;
}
// Writes two bytes, high byte first, so at + 1 must lie inside the CDB: 34 at offset 7 becomes
// 0x00, 0x22.
inline void Be16At(std::vector<BYTE>& cdb, size_t at, WORD value) { platform::StoreBe16(&cdb[at], value); }
inline void Be32At(std::vector<BYTE>& cdb, size_t at, DWORD value) { platform::StoreBe32(&cdb[at], value); }

inline Outcome TestUnitReady(ScsiDevice& d) { return Send(d, Cdb(6, {}), ScsiDirection::None, 0); }
inline Outcome Inquiry(ScsiDevice& d, BYTE length = 56) { return Send(d, Cdb(6, {{0, 0x12}, {4, length}}), ScsiDirection::In, length); }
inline Outcome Prevent(ScsiDevice& d, bool prevent) { return Send(d, Cdb(6, {{0, 0x1E}, {4, BYTE(prevent)}}), ScsiDirection::None, 0); }
// Bit 0 of the argument starts the unit and bit 1 loads or ejects: 0x02 ejects, 0x03 loads.
inline Outcome StartStop(ScsiDevice& d, BYTE loEjStart) { return Send(d, Cdb(6, {{0, 0x1B}, {4, loEjStart}}), ScsiDirection::None, 0); }
inline Outcome ReadCapacity(ScsiDevice& d) { return Send(d, Cdb(10, {{0, 0x25}}), ScsiDirection::In, 8); }

inline Outcome ModeSense(ScsiDevice& d, BYTE page, WORD length)
{
    auto cdb = Cdb(10, {{0, 0x5A}, {2, page}});
    Be16At(cdb, 7, length);
    return Send(d, cdb, ScsiDirection::In, length);
}
inline Outcome ModeSelect(ScsiDevice& d, const std::vector<BYTE>& list)
{
    // 0x10 in byte 1 is the page format bit, which says that the list holds pages in the standard
    // layout.
    auto cdb = Cdb(10, {{0, 0x55}, {1, 0x10}});
    Be16At(cdb, 7, static_cast<WORD>(list.size()));
    return Send(d, cdb, ScsiDirection::Out, static_cast<DWORD>(list.size()), list);
}
inline Outcome SetCdSpeed(ScsiDevice& d, WORD readKBps, WORD writeKBps)
{
    auto cdb = Cdb(12, {{0, 0xBB}});
    Be16At(cdb, 2, readKBps);
    Be16At(cdb, 4, writeKBps);
    return Send(d, cdb, ScsiDirection::None, 0);
}
inline Outcome ReadToc(ScsiDevice& d, BYTE format, bool msf, WORD length, BYTE number = 0)
{
    auto cdb = Cdb(10, {{0, 0x43}, {1, BYTE(msf ? 2 : 0)}, {2, format}, {6, number}});
    Be16At(cdb, 7, length);
    return Send(d, cdb, ScsiDirection::In, length);
}
inline Outcome ReadDiscInfo(ScsiDevice& d)
{
    auto cdb = Cdb(10, {{0, 0x51}});
    Be16At(cdb, 7, 34);
    return Send(d, cdb, ScsiDirection::In, 34);
}
// `number` is a track number when byTrack is set and a block address otherwise. The reply is
// limited to 28 bytes, so fields past byte 27 cannot be read.
inline Outcome ReadTrackInfo(ScsiDevice& d, DWORD number, bool byTrack)
{
    auto cdb = Cdb(10, {{0, 0x52}, {1, BYTE(byTrack ? 1 : 0)}});
    Be32At(cdb, 2, number);
    Be16At(cdb, 7, 28);
    return Send(d, cdb, ScsiDirection::In, 28);
}
inline Outcome ReadHeader(ScsiDevice& d, DWORD lba)
{
    auto cdb = Cdb(10, {{0, 0x44}});
    Be32At(cdb, 2, lba);
    Be16At(cdb, 7, 8);
    return Send(d, cdb, ScsiDirection::In, 8);
}
// blockBytes only sizes the buffer and is not part of the CDB, so it has to match the block size
// the device will send.
inline Outcome Read10(ScsiDevice& d, DWORD lba, WORD count, DWORD blockBytes = 2048)
{
    auto cdb = Cdb(10, {{0, 0x28}});
    Be32At(cdb, 2, lba);
    Be16At(cdb, 7, count);
    return Send(d, cdb, ScsiDirection::In, count * blockBytes);
}
inline Outcome ReadCd(ScsiDevice& d, DWORD lba, WORD count, DWORD blockBytes, BYTE flags)
{
    // Byte 9 selects which parts of each sector are returned, so blockBytes must be the sum of
    // those parts.
    auto cdb = Cdb(12, {{0, 0xBE}, {9, flags}});
    Be32At(cdb, 2, lba);
    Be16At(cdb, 7, count);
    return Send(d, cdb, ScsiDirection::In, count * blockBytes);
}

}  // namespace kelm::testing::mmc

namespace kelm::testing::mmc {

/// A MODE SELECT(10) parameter list holding write parameters page 05 (60 bytes).
inline std::vector<BYTE> WritePageList(BYTE writeType, bool test, BYTE multiSession, BYTE trackMode, BYTE blockType)
{
    // An 8-byte mode header left at zero, 2 bytes of page code and length, and 0x32 = 50 bytes of
    // page: 60 in all.
    std::vector<BYTE> list(60, 0);
    BYTE* page = &list[8];
    page[0] = 0x05;
    page[1] = 0x32;
    page[2] = static_cast<BYTE>(writeType | (test ? 0x10 : 0));
    // The multi-session field takes the top two bits and the track mode the low four: 3 and 4 give
    // 0xC4.
    page[3] = static_cast<BYTE>(multiSession << 6 | trackMode);
    page[4] = blockType;
    return list;
}
// Multi-session 3 leaves the disc open for another session when one is closed; 0 completes the
// disc.
inline std::vector<BYTE> TrackAtOnce(bool test = false, BYTE multiSession = 3) { return WritePageList(1, test, multiSession, 4, 8); }
inline std::vector<BYTE> PacketWriting() { return WritePageList(0, false, 3, 5, 8); }

// The block count comes from the data size, and the division drops a remainder. The data should
// therefore be a whole number of blocks, and at most 65535 of them to fit the 16-bit field.
inline Outcome Write10(ScsiDevice& d, DWORD lba, const std::vector<BYTE>& data, DWORD blockBytes = 2048)
{
    auto cdb = Cdb(10, {{0, 0x2A}});
    Be32At(cdb, 2, lba);
    Be16At(cdb, 7, static_cast<WORD>(data.size() / blockBytes));
    return Send(d, cdb, ScsiDirection::Out, static_cast<DWORD>(data.size()), data);
}
// Address and count stay 0, so the command covers the whole cache. In these tests it also ends the
// open track or packet.
inline Outcome SynchronizeCache(ScsiDevice& d) { return Send(d, Cdb(10, {{0, 0x35}}), ScsiDirection::None, 0); }
inline Outcome CloseSession(ScsiDevice& d) { return Send(d, Cdb(10, {{0, 0x5B}, {2, 2}}), ScsiDirection::None, 0); }
// Shares its opcode with CloseSession; byte 2 selects between them, 1 for a track and 2 for the
// session.
inline Outcome CloseTrack(ScsiDevice& d, BYTE track) { return Send(d, Cdb(10, {{0, 0x5B}, {2, 1}, {5, track}}), ScsiDirection::None, 0); }
inline Outcome Blank(ScsiDevice& d, BYTE type, bool immediate)
{
    // The immediate flag shares byte 1 with the type: type 1 with immediate gives 0x11. Without
    // it, the command returns only when the blanking is done.
    return Send(d, Cdb(12, {{0, 0xA1}, {1, BYTE(type | (immediate ? 0x10 : 0))}}), ScsiDirection::None, 0);
}

}  // namespace kelm::testing::mmc
