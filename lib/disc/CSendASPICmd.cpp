/*
 * Sends already built SCSI command blocks to a drive named by port, target and LUN. Constructing a
 * Channel checks the address once, and that result gates both Stage and Send: a rejected address
 * gets no buffer and sends nothing. The last accepted address and its alignment mask are
 * process-wide, and Stage reads the mask each time it is asked for a buffer.
 */
#include "lib/disc/CSendASPICmd.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/ByteCodec.h"

int CSendASPICmd::SettingScsiAdr(const SCSI_ADDRESS& address)
{
    if (address.PortNumber == m_stScsiAdr.PortNumber && address.TargetId == m_stScsiAdr.TargetId &&
        address.Lun == m_stScsiAdr.Lun)
        return 1;
    SRB_HAInquiry inquiry = {};
    inquiry.SRB_HaId = address.PortNumber;
    // A failed inquiry returns before either static is written, so the old address and mask still
    // belong together and the next try of this address inquires again.
    if (!HostAdapterInquiry(&inquiry)) return 0;
    m_wAlignment = kelm::platform::LoadLe16(inquiry.HA_Unique);
    m_stScsiAdr = address;
    return 1;
}

namespace kelm::disc {

AspiTransport::Channel::Channel(const SCSI_ADDRESS& address, int longCdb)
    : m_address(address), m_longCdb(longCdb != 0), m_addressOk(CSendASPICmd::SettingScsiAdr(address) != 0)
{
}

BYTE* AspiTransport::Channel::Stage(DWORD size)
{
    return m_addressOk ? CSendASPI::GetAlignedBuffer(size, CSendASPICmd::Alignment()) : nullptr;
}

mmc::Outcome AspiTransport::Channel::Send(std::span<const BYTE> cdb, mmc::Data data, BYTE* area, DWORD length,
                                          DWORD timeoutMs)
{
    mmc::Outcome outcome;
    if (!m_addressOk) return outcome;
    // The zeroed record starts with target status 0, so a non-zero status after the call came from
    // the transport.
    SRB_ExecSCSICmd request = {};
    request.SRB_HaId = m_address.PortNumber;
    request.SRB_Target = m_address.TargetId;
    request.SRB_Lun = m_address.Lun;
    request.SRB_Flags = data == mmc::Data::In ? SRB_DIR_IN : data == mmc::Data::Out ? SRB_DIR_OUT : 0;
    request.SRB_BufLen = length;
    request.SRB_BufPointer = area;
    // The sense is asked for: a failed WRITE's sense tells a full drive buffer.
    request.SRB_SenseLen = SENSE_LEN;
    request.SRB_CDBLen = static_cast<BYTE>(cdb.size());
    std::memcpy(request.CDBByte, cdb.data(), cdb.size());
    const int done = CSendASPI::ExecuteCommand(&request, timeoutMs);
    // A manager that reports a CHECK CONDITION as completed still did not do the command.
    outcome.ok = done && request.SRB_TargStat == 0;
    // With done 0 and target status 2, ok is false but completed is true, so the byte count is
    // still passed on. With done 0 and status 0 nothing came back, and moved is 0.
    outcome.completed = done || request.SRB_TargStat != 0;
    outcome.moved = outcome.completed ? std::min(request.SRB_BufLen, length) : 0;
    std::memcpy(outcome.sense, request.SenseArea, sizeof request.SenseArea);
    return outcome;
}

void AspiTransport::Channel::ReportFailure(const mmc::Command& command)
{
    const std::string_view name = command.name;
    char line[128];
    if (name == "ReadHeader" || name == "GotoReset") return;
    if (name == "Write10") return mmc::WriteFailureLine("@2Write10() Error !!!\r\n");
    if (name != "GetInquiry" && name != "GetConfiguration") return mmc::Channel::ReportFailure(command);
    std::snprintf(line, sizeof line, "%s() Error !!! %d %d %d\r\n", command.name, m_address.PortNumber,
                  m_address.TargetId, m_address.Lun);
    mmc::WriteFailureLine(line);
}

}  // namespace kelm::disc
