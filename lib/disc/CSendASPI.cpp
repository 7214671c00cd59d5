/*
 * Loads an ASPI manager at run time and passes it requests under one process-wide lock, turning
 * each final status into 1, or into 0 plus a last error code. Inquiries are sent and their status
 * read at once; commands and bus resets share one event and wait until the request's own status
 * leaves pending. Loading has to come first, since without a manager a request is only marked
 * SS_ERR. The state is static, so a teardown affects every holder of a reference.
 */
#include "lib/disc/CSendASPI.h"

#include <algorithm>
#include <cstring>

#include "platform/Trace.h"

namespace {

constexpr const char* kManagerNames[] = {"OASP_32", "WNASPI32"};
constexpr DWORD kClearBelowBytes = 1024;

}  // namespace

CRITICAL_SECTION& CSendASPI::Lock()
{
    static CRITICAL_SECTION section;
    return section;
}

bool CSendASPI::LoadManager()
{
    for (const char* name : kManagerNames)
        if ((m_hASPIDLL = kelm::platform::LoadAspiManager(name))) break;
    if (!m_hASPIDLL) return false;
    m_pfnGetSupportInfo = reinterpret_cast<GETASPI32SUPPORTINFO>(
        kelm::platform::GetAspiManagerEntry(m_hASPIDLL, "GetASPI32SupportInfo"));
    m_pfnSendCommand =
        reinterpret_cast<SENDASPI32COMMAND>(kelm::platform::GetAspiManagerEntry(m_hASPIDLL, "SendASPI32Command"));
    if (!m_pfnGetSupportInfo || !m_pfnSendCommand) return false;
    // Set before the check because CheckASPI answers -1 while this flag is 0. After a failed check
    // it stays 1 until the caller's cleanup reaches FreeManager.
    m_blASPI = 1;
    return CheckASPI() >= 0;
}

void CSendASPI::FreeManager()
{
    m_blASPI = 0;
    if (m_hASPIDLL) kelm::platform::FreeAspiManager(m_hASPIDLL);
    m_hASPIDLL = nullptr;
    m_pfnGetSupportInfo = nullptr;
    m_pfnSendCommand = nullptr;
}

void CSendASPI::InitializeASPI()
{
    if (m_iInstanceNum++ != 0) return;
    // The count is already 1 here, so ReleaseASPI takes it to 0 and undoes a half-finished load.
    // The same user's later release then finds 0 and does nothing.
    if (!LoadManager() || !(m_hASPIEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr))) {
        // The manager's absence is no error to the caller: requests fail with SS_ERR.
        ReleaseASPI();
    }
}

void CSendASPI::ReleaseASPI()
{
    if (m_iInstanceNum <= 0) return;
    if (m_iInstanceNum-- == 1) DestroyASPI();
}

void CSendASPI::DestroyASPI()
{
    FreeManager();
    if (m_hASPIEvent) CloseHandle(m_hASPIEvent);
    m_hASPIEvent = nullptr;
    m_stBuffer.Free();
    m_iInstanceNum = 0;
    m_iAdapters = -1;
}

int CSendASPI::CheckASPI()
{
    if (!m_blASPI || !m_pfnGetSupportInfo) return -1;
    const DWORD support = m_pfnGetSupportInfo();
    // The second byte is the status and the lowest the adapter count: 0x0102 means SS_COMP with 2
    // adapters. A failed check leaves the earlier count in place.
    if (((support >> 8) & 0xFF) != SS_COMP) return -1;
    m_iAdapters = static_cast<int>(support & 0xFF);
    return m_iAdapters;
}

int CSendASPI::ResetASPI()
{
    bool usable = false;
    {
        // Holding the lock keeps the entry points from being freed under a running request. The
        // event, the reference count and the staging buffer survive a successful reload.
        kelm::platform::CriticalSectionGuard hold(Lock());
        FreeManager();
        usable = LoadManager();
    }
    if (usable) return 1;
    DestroyASPI();
    return 0;
}

int CSendASPI::GetAdapters() { return m_iAdapters; }

// Success leaves the last error code as it was, so the code describes the latest failure, not the
// latest request.
int CSendASPI::SetAspiStatus(BYTE status)
{
    switch (status) {
    case SS_COMP: return 1;
    case SS_PENDING: m_dwLastErrorCode = kAspiErrorPending; break;
    case SS_ABORTED: m_dwLastErrorCode = kAspiErrorAborted; break;
    case SS_ABORT_FAIL: m_dwLastErrorCode = kAspiErrorAbortFailed; break;
    case SS_ERR: m_dwLastErrorCode = kAspiErrorFailed; break;
    default: m_dwLastErrorCode = kAspiErrorOther; break;
    }
    return 0;
}

int CSendASPI::SendAtOnce(void* request, BYTE command)
{
    auto* header = static_cast<SRB_Header*>(request);
    kelm::platform::CriticalSectionGuard hold(Lock());
    header->SRB_Cmd = command;
    if (command != SC_GET_DISK_INFO) {
        header->SRB_Flags = 0;
        header->SRB_Hdr_Rsvd = 0;
    }
    if (m_blASPI)
        m_pfnSendCommand(request);
    else
        kelm::platform::StoreAspiStatus(request, SS_ERR);
    return SetAspiStatus(kelm::platform::LoadAspiStatus(request));
}

int CSendASPI::HostAdapterInquiry(SRB_HAInquiry* request) { return SendAtOnce(request, SC_HA_INQUIRY); }
int CSendASPI::GetDeviceType(SRB_GDEVBlock* request) { return SendAtOnce(request, SC_GET_DEV_TYPE); }
int CSendASPI::GetDiskInformation(SRB_GetDiskInfo* request) { return SendAtOnce(request, SC_GET_DISK_INFO); }

template <class Request>
bool CSendASPI::SendNotifying(Request* request, BYTE command)
{
    if (!m_blASPI) {
        kelm::platform::StoreAspiStatus(request, SS_ERR);
        return false;
    }
    // Drops a signal left by an earlier request. Doing this after the send could wipe out the new
    // request's own signal.
    ResetEvent(m_hASPIEvent);
    request->SRB_Cmd = command;
    // Added with OR so that the flags the caller set, such as the data direction, are kept.
    request->SRB_Flags |= SRB_EVENT_NOTIFY;
    request->SRB_PostProc = m_hASPIEvent;
    m_pfnSendCommand(request);
    return true;
}

void CSendASPI::AbortCommand(SRB_ExecSCSICmd* request)
{
    SRB_Abort abort = {};
    abort.SRB_Cmd = SC_ABORT_SRB;
    abort.SRB_HaId = request->SRB_HaId;
    abort.SRB_ToAbort = request;
    m_pfnSendCommand(&abort);
}

int CSendASPI::ExecuteCommand(SRB_ExecSCSICmd* request, DWORD timeoutMs)
{
    kelm::platform::CriticalSectionGuard hold(Lock());
    request->SRB_Hdr_Rsvd = 0;
    if (!SendNotifying(request, SC_EXEC_SCSI_CMD)) return SetAspiStatus(SS_ERR);
    if (WaitForCompletion(request, timeoutMs)) return SetAspiStatus(kelm::platform::LoadAspiStatus(request));

    kelm::platform::TraceFormat(">>>>>>>> TimeOut %u[ms]", timeoutMs);
    ResetEvent(m_hASPIEvent);
    AbortCommand(request);
    // Read before settling, so a late completion cannot turn a time-out into success: pending here
    // gives error 4 even if the command finishes 300 ms later. A command that completed just
    // before the abort still counts as done.
    const BYTE leftByAbort = kelm::platform::LoadAspiStatus(request);
    Settle(request);
    return SetAspiStatus(leftByAbort);
}

bool CSendASPI::WaitForCompletion(const void* request, DWORD timeoutMs)
{
    // The event may also be set by a request an earlier time-out gave up on, so a wake-up
    // alone proves nothing: the request's own status decides.
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (kelm::platform::LoadAspiStatus(request) == SS_PENDING) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return false;
        // The cap stays one below INFINITE, so even the largest time-out ends and the loop looks
        // at the status and deadline again.
        WaitForSingleObject(m_hASPIEvent, static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 0xFFFFFFFEu)));
    }
    return true;
}

void CSendASPI::Settle(const void* request)
{
    // Design note 3: the caller's memory is the caller's again only once the manager is
    // done with the request.
    if (!WaitForCompletion(request, kAbortSettleMs))
        kelm::platform::TraceFormat(">>>>>>>> Request not settled after %u[ms]", kAbortSettleMs);
}

int CSendASPI::ResetDevice(SRB_BusDeviceReset* request, DWORD timeoutMs)
{
    kelm::platform::CriticalSectionGuard hold(Lock());
    if (!SendNotifying(request, SC_RESET_DEV)) return SetAspiStatus(SS_ERR);
    if (WaitForCompletion(request, timeoutMs)) return SetAspiStatus(kelm::platform::LoadAspiStatus(request));
    // Timed out: a failure (still pending), but the record is the caller's again only once
    // the manager is done with it, as for a command (design note 3), here without abort.
    Settle(request);
    // Fixed rather than read back: a reset that completes while settling still returns 0 with
    // error 4.
    return SetAspiStatus(SS_PENDING);
}

BYTE* CSendASPI::GetAlignedBuffer(DWORD size, WORD alignmentMask)
{
    // The buffer is shared by all callers, and DestroyASPI frees it, also after a failed
    // ResetASPI, so a pointer from here must not be kept across either.
    return m_stBuffer.Get(size, alignmentMask, kClearBelowBytes);
}
