/*
 * Adapts built commands to pass-through records and reads the answers back. Send makes a record,
 * has CSendSPTI execute it in place, then derives the outcome from the same record, so the three
 * steps must keep their order. Data is not copied on the way: the record points at the caller's
 * area, which must stay valid until the call returns.
 */
#include "lib/disc/CSendSPTICmd.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace kelm::disc {

SCSI_PASS_THROUGH_DIRECT_WITH_BUFFER MakePassThrough(std::span<const BYTE> cdb, UCHAR dataIn, BYTE* area,
                                                     DWORD length, DWORD timeoutMs)
{
    // PassThroughOutcome relies on this zeroing: a status still 0 after a failed call means that
    // no answer arrived.
    SCSI_PASS_THROUGH_DIRECT_WITH_BUFFER request = {};
    request.sptd.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
    request.sptd.TargetId = 1;
    request.sptd.CdbLength = static_cast<UCHAR>(cdb.size());
    request.sptd.SenseInfoLength = 14;
    request.sptd.DataIn = dataIn;
    request.sptd.DataTransferLength = length;
    // Milliseconds go in unconverted because ExecuteCommand does the shift to seconds itself.
    request.sptd.TimeOutValue = timeoutMs;
    request.sptd.DataBuffer = area;
    request.sptd.SenseInfoOffset = offsetof(SCSI_PASS_THROUGH_DIRECT_WITH_BUFFER, ucSenseBuf);
    std::memcpy(request.sptd.Cdb, cdb.data(), std::min(cdb.size(), sizeof request.sptd.Cdb));
    return request;
}

mmc::Outcome PassThroughOutcome(const SCSI_PASS_THROUGH_DIRECT_WITH_BUFFER& request, int done, DWORD length)
{
    mmc::Outcome outcome;
    outcome.ok = done != 0;
    outcome.completed = done != 0 || request.sptd.ScsiStatus != 0;
    // After a transport failure DataTransferLength still holds the requested size, so it counts as
    // moved only when the command completed. A status of 2 with done 0 is completed but not ok.
    outcome.moved = outcome.completed ? std::min(request.sptd.DataTransferLength, length) : 0;
    std::memcpy(outcome.sense, request.ucSenseBuf, 14);
    return outcome;
}

BYTE* SptiTransport::Channel::Stage(DWORD size)
{
    // Without capabilities the mask is 0; otherwise its low 16 bits are used.
    const WORD mask = m_drive.pCapabilities ? static_cast<WORD>(m_drive.pCapabilities->AlignmentMask) : 0;
    return CSendSPTI::GetAlignedBuffer(size, mask);
}

mmc::Outcome SptiTransport::Channel::Send(std::span<const BYTE> cdb, mmc::Data data, BYTE* area, DWORD length,
                                          DWORD timeoutMs)
{
    const UCHAR dataIn = data == mmc::Data::In    ? SCSI_IOCTL_DATA_IN
                         : data == mmc::Data::Out ? SCSI_IOCTL_DATA_OUT
                                                  : SCSI_IOCTL_DATA_UNSPECIFIED;
    // A fresh record for each command keeps the time-out from being shifted twice.
    SCSI_PASS_THROUGH_DIRECT_WITH_BUFFER request = MakePassThrough(cdb, dataIn, area, length, timeoutMs);
    const int done = CSendSPTI::ExecuteCommand(m_drive.hDrive, &request);
    return PassThroughOutcome(request, done, length);
}

void SptiTransport::Channel::ReportFailure(const mmc::Command& command)
{
    const std::string_view name = command.name;
    if (name == "ReadHeader" || name == "GotoReset") return;
    if (name == "Write10") return mmc::WriteFailureLine("@3Write10() Error !!!\r\n");
    mmc::Channel::ReportFailure(command);
}

}  // namespace kelm::disc
