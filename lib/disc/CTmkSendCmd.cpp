/*
 * Carries commands from the mmc layer to the interface switch and walks the drives of the machine.
 * Send packs the command bytes and the data area into one TDC_DRIVE_CMDINFO and turns the reply
 * into an Outcome. A search keeps its place in a TDC_DRIVE_FIND: FindFirstDrive sets it up,
 * ConnectNextDrive moves it on, Matches decides and Fill reports. The cursor holds at most one
 * connected drive, which lasts until the next step or FindDriveClose.
 */
#include "lib/disc/CTmkSendCmd.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "lib/disc/CTmkDataConvert.h"
#include "lib/disc/CTmkDebugFile.h"
#include "platform/Trace.h"

namespace kelm::disc {

BYTE* SwitchTransport::Channel::Stage(DWORD size)
{
    return m_handle ? CTmkSwitchInterface::GetAlignedBuffer(size, m_handle->wAlignmentMask) : nullptr;
}

mmc::Outcome SwitchTransport::Channel::Send(std::span<const BYTE> cdb, mmc::Data data, BYTE* area, DWORD length,
                                            DWORD timeoutMs)
{
    mmc::Outcome outcome;
    if (!m_handle) return outcome;
    TDC_DRIVE_CMDINFO cmd = {};
    cmd.byDirection = data == mmc::Data::In ? kTdcDataIn : data == mmc::Data::Out ? kTdcDataOut : kTdcNoData;
    cmd.dwDataLength = length;
    cmd.pbBuffer = area;
    cmd.byCdbLength = static_cast<BYTE>(cdb.size());
    std::memcpy(cmd.byCdb, cdb.data(), std::min(cdb.size(), sizeof cmd.byCdb));
    const int done = CTmkSwitchInterface::ExecuteCommand(m_handle, &cmd, timeoutMs);
    outcome.ok = done != 0 && cmd.byTargetStatus == 0;
    // A command can fail and still have reached the drive: with done 0 and target status 2, ok is
    // false but completed is true.
    outcome.completed = done != 0 || cmd.byTargetStatus != 0 || cmd.dwTransferred != 0;
    outcome.moved = cmd.dwTransferred;
    std::memcpy(outcome.sense, cmd.bySense, sizeof cmd.bySense);
    return outcome;
}

void SwitchTransport::Channel::ReportFailure(const mmc::Command& command)
{
    const std::string_view name = command.name;
    const std::string line = name == "ReadHeader" ? "Read10() Error !!!\r\n"
                             : name == "Write10"  ? "@1Write10() Error !!!\r\n"
                                                  : mmc::FailureLine(command);
    mmc::WriteFailureLine(line.c_str());
    if (CTmkSwitchInterface::FileLogOn()) CTmkDebugFile::OutputDebugStringA(line.c_str());
}

}  // namespace kelm::disc

int CTmkSendCmd::DeviceReset(TDC_DRIVE_HANDLE* handle, DWORD timeout)
{
    return CTmkSwitchInterface::DeviceReset(handle, timeout ? timeout : 30720);
}

bool CTmkSendCmd::Matches(TDC_DRIVE_FIND* find)
{
    TDC_DRIVE_HANDLE* handle = find->pHandle;
    // The whole first inquiry byte must be 5, the SCSI device type of CD and DVD drives. Option
    // 0x20 also asks the drive for its parameters and keeps only those that write CD-R.
    if (!handle || handle->pbInquiry[0] != 5) return false;
    if (find->byOption != 0x20) return true;
    DRIVEPARAM param;
    return GetDriveParam(handle, &param, 0) && param.iWriteCdR;
}

// Needs a connected handle, which Matches has made sure of. Of address and letter only the one the
// transport uses is written; the other stays as the caller had it.
void CTmkSendCmd::Fill(const TDC_DRIVE_FIND* find, TDC_DRIVE_INFO* info)
{
    if (!info) return;
    const TDC_DRIVE_HANDLE* handle = find->pHandle;
    info->byDriveKind = handle->byDriveKind;
    if (handle->byInterface == kTdcInterfaceAspi) {
        info->iHostAdapter = handle->iHostAdapter;
        info->iTarget = handle->iTarget;
        info->iLun = handle->iLun;
    } else {
        info->cDriveLetter = handle->cDriveLetter;
    }
    CTmkDataConvert::ConvertInquiry(std::span<const BYTE>(handle->pbInquiry, 56), &info->stInquiry);
}

TDC_DRIVE_FIND* CTmkSendCmd::FindFirstDrive(TDC_DRIVE_HANDLE* start, TDC_DRIVE_INFO* info, BYTE request)
{
    auto* find = new TDC_DRIVE_FIND{};  // freed by FindDriveClose
    // A request of 0x21 splits into option 0x20 for Matches and 1 for GetIniSetting.
    find->byOption = request & 0xF0;
    find->byInterface = GetIniSetting(request & 0x0F);
    if (find->byInterface == kTdcInterfaceAspi) {
        if (start) {
            find->iAdapter = start->iHostAdapter;
            find->iTarget = start->iTarget;
            find->iLun = start->iLun;
        }
        find->pHandle = ConnectDriveByASPI(find->iAdapter, find->iTarget, find->iLun);
        if (find->pHandle) {
            find->iAdapterCount = find->pHandle->iAdapterCount;
            find->iTargetCount = find->pHandle->iTargetCount;
        }
    } else if (find->byInterface == kTdcInterfaceSpti) {
        // A given start drive is the only one tried. Without one the letters advance until a drive
        // connects: if A to C fail and D connects, cLetter stays at D for the next step.
        find->cLetter = start ? start->cDriveLetter : 'A';
        find->pHandle = ConnectDriveBySPTI(find->cLetter);
        while (!start && !find->pHandle && find->cLetter < 'Z') find->pHandle = ConnectDriveBySPTI(++find->cLetter);
    } else {
        FindDriveClose(find);
        return nullptr;
    }
    if (Matches(find)) {
        Fill(find, info);
        return find;
    }
    if (!start && find->byInterface == kTdcInterfaceAspi && !find->pHandle) {
        FindDriveClose(find);  // adapter 0 answers no inquiry: no ASPI drives to walk
        return nullptr;
    }
    // The first drive that connected may not match, so the search goes on from it.
    if (!start && FindNextDrive(find, info)) return find;
    FindDriveClose(find);
    return nullptr;
}

int CTmkSendCmd::ConnectNextDrive(TDC_DRIVE_FIND* find)
{
    DisconnectDrive(find->pHandle);
    // Cleared so that FindDriveClose does not release the same handle again when the walk ends
    // here.
    find->pHandle = nullptr;
    if (find->byInterface == kTdcInterfaceAspi) {
        for (;;) {
            // With 2 adapters of 8 targets, 0/7 is followed by 1/0, and 1/7 ends the walk. The LUN
            // stays the one the search began with.
            if (++find->iTarget >= find->iTargetCount) {
                find->iTarget = 0;
                if (++find->iAdapter >= find->iAdapterCount) return 0;
            }
            if ((find->pHandle = ConnectDriveByASPI(find->iAdapter, find->iTarget, find->iLun))) {
                // Adapters can differ in their number of targets, so the limit follows the drive
                // just connected.
                find->iTargetCount = find->pHandle->iTargetCount;
                return 1;
            }
        }
    }
    while (find->cLetter < 'Z')
        if ((find->pHandle = ConnectDriveBySPTI(++find->cLetter))) return 1;
    return 0;
}

int CTmkSendCmd::FindNextDrive(TDC_DRIVE_FIND* find, TDC_DRIVE_INFO* info)
{
    if (!find) return 0;
    while (ConnectNextDrive(find))
        if (Matches(find)) {
            Fill(find, info);
            return 1;
        }
    // The cursor stays allocated, without a drive, until FindDriveClose.
    return 0;
}

void CTmkSendCmd::FindDriveClose(TDC_DRIVE_FIND* find)
{
    if (!find) return;
    DisconnectDrive(find->pHandle);
    delete find;  // made by FindFirstDrive
}
