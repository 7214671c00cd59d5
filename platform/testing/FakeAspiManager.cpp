/*
 * Acts as an ASPI manager inside the test process. Calls enter through two static functions that
 * reach the live instance through s_active, and Send picks a path by the command byte. Execute
 * requests are logged, then run on a drive at once, run later on a thread, or left pending; Finish
 * publishes the status and signals the event. m_lock guards the settings, the log and the pending
 * list, and stays held while a device works. Drain joins threads that need this lock, so it must
 * not be called with the lock held.
 */
#include "platform/testing/FakeAspiManager.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/ByteCodec.h"
#include "platform/WinSync.h"
#include "platform/scsi/ScsiDrives.h"

namespace kelm::testing {

namespace {

// The ASPI entry points are plain functions without a context argument, so they find the instance
// here.
FakeAspiManager* s_active = nullptr;

constexpr DWORD kDeviceTimeoutMs = 60000;
constexpr BYTE kHostSelectionTimeout = 0x11;

// A zero length wins over the flags. Both direction bits together, or neither, also mean no
// transfer.
platform::ScsiDirection DirectionOf(BYTE flags, DWORD length)
{
    if (length == 0) return platform::ScsiDirection::None;
    switch (flags & (SRB_DIR_IN | SRB_DIR_OUT)) {
    case SRB_DIR_OUT: return platform::ScsiDirection::Out;
    case SRB_DIR_IN: return platform::ScsiDirection::In;
    default: return platform::ScsiDirection::None;
    }
}

}  // namespace

// Shared by m_pending and the completion thread, so it outlives whichever lets go first. `settled`
// is read and written under m_lock. The record itself belongs to the caller, who may reuse it once
// the request is settled, so `request` must not be followed after that.
struct FakeAspiManager::InFlight {
    SRB_ExecSCSICmd* request;
    bool settled = false;  // completed or aborted: nothing more is written
};

FakeAspiManager::FakeAspiManager(std::string name, int adapters) : m_adapters(adapters), m_adapterList(adapters)
{
    // Set before installing, so that the first call through the loader finds the instance.
    s_active = this;
    m_installed = std::make_unique<platform::ScopedAspiManager>(std::move(name), &SupportInfoEntry, &SendCommandEntry);
}

FakeAspiManager::~FakeAspiManager()
{
    // The order matters: the threads use this object, and the entry points use s_active. The
    // threads end first, then the manager is uninstalled, then the pointer is cleared.
    Drain();
    m_installed.reset();
    s_active = nullptr;
}

DWORD FakeAspiManager::SupportInfoEntry() { return s_active ? s_active->SupportInfo() : 0; }

DWORD FakeAspiManager::SendCommandEntry(LPVOID srb)
{
    if (s_active) s_active->Send(srb);
    // Read after Send has released the lock, so a request put on a thread may show SS_PENDING or
    // already its final status.
    return s_active ? platform::LoadAspiStatus(srb) : SS_ERR;
}

void FakeAspiManager::SetSupportStatus(BYTE status)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_supportStatus = status;
}

void FakeAspiManager::SetAdapter(int index, FakeAspiAdapter adapter)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // An index outside the adapters given at construction is ignored.
    if (index >= 0 && index < m_adapters) m_adapterList[index] = adapter;
}

void FakeAspiManager::SetCompletion(AspiCompletion completion, DWORD delayMs)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_completion = completion;
    m_delayMs = delayMs;
}

void FakeAspiManager::SetAbort(AspiAbort abort)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_abort = abort;
}

void FakeAspiManager::SetForcedStatus(std::optional<BYTE> status)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_forced = status;
}

void FakeAspiManager::SetCheckConditionCompletes(bool completes)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_checkConditionCompletes = completes;
}

std::vector<FakeAspiRequest> FakeAspiManager::Requests() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_requests;
}

void FakeAspiManager::ClearRequests()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_requests.clear();
}

int FakeAspiManager::Pending() const
{
    // Settled entries stay in m_pending, so its size would count too many.
    std::lock_guard<std::mutex> hold(m_lock);
    return static_cast<int>(std::count_if(m_pending.begin(), m_pending.end(),
                                          [](const std::shared_ptr<InFlight>& p) { return !p->settled; }));
}

void FakeAspiManager::Drain()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Taken out under the lock but joined without it: a completion thread needs m_lock to
        // finish, and joining while holding it would deadlock.
        threads.swap(m_threads);
    }
    for (std::thread& thread : threads) thread.join();
}

DWORD FakeAspiManager::SupportInfo()
{
    std::lock_guard<std::mutex> hold(m_lock);
    // The status goes in bits 8 to 15 and the adapter count in the low byte: status 1 with 2
    // adapters gives 0x0102.
    return DWORD{m_supportStatus} << 8 | static_cast<BYTE>(m_adapters);
}

HANDLE FakeAspiManager::OpenTarget(BYTE adapter, BYTE target, char* letter) const
{
    const std::string letters = platform::ListScsiDriveLetters();
    // The target number is an index into the letters: with "DE", target 1 is drive E and target 2
    // has no device. `letter` is written just when the target exists.
    if (adapter != 0 || target >= letters.size()) return INVALID_HANDLE_VALUE;
    *letter = letters[target];
    HANDLE drive = platform::OpenScsiDrive(*letter, TRUE);
    if (drive == INVALID_HANDLE_VALUE) drive = platform::OpenScsiDrive(*letter, FALSE);
    return drive;
}

void FakeAspiManager::Finish(void* srb, HANDLE event, BYTE status)
{
    // The status hands the record back to its owner, who may reuse it at once: read
    // everything still needed from it before publishing.
    const bool notify = event && (static_cast<SRB_Header*>(srb)->SRB_Flags & SRB_EVENT_NOTIFY);
    // Stored before the event is set, so a waiter that wakes finds the final status.
    platform::StoreAspiStatus(srb, status);
    if (notify) SetEvent(event);
}

void FakeAspiManager::Send(void* srb)
{
    const BYTE command = *static_cast<BYTE*>(srb);
    // Held until Send returns, even while a device runs a command, so setters, aborts and
    // completion threads wait for it.
    std::unique_lock<std::mutex> hold(m_lock);
    // Handled ahead of the forced status, which therefore does not affect aborts.
    if (command == SC_ABORT_SRB) return Abort(static_cast<SRB_Abort*>(srb));
    // A forced SS_PENDING on an execute request is not an end: the request goes on to Execute,
    // which logs it and leaves it pending. Other forced cases finish here, before the log, so
    // Requests() does not show them.
    if (m_forced && !(command == SC_EXEC_SCSI_CMD && *m_forced == SS_PENDING)) {
        HANDLE event = nullptr;
        if (command == SC_EXEC_SCSI_CMD) event = static_cast<SRB_ExecSCSICmd*>(srb)->SRB_PostProc;
        if (command == SC_RESET_DEV) event = static_cast<SRB_BusDeviceReset*>(srb)->SRB_PostProc;
        return Finish(srb, event, *m_forced);
    }
    switch (command) {
    case SC_HA_INQUIRY: {
        auto* inquiry = static_cast<SRB_HAInquiry*>(srb);
        if (inquiry->SRB_HaId >= m_adapters) return Finish(srb, nullptr, SS_INVALID_HA);
        const FakeAspiAdapter& adapter = m_adapterList[inquiry->SRB_HaId];
        inquiry->HA_Count = static_cast<BYTE>(m_adapters);
        inquiry->HA_SCSI_ID = adapter.scsiId;
        std::memcpy(inquiry->HA_ManagerId, "ASPI for WIN32  ", 16);
        std::memcpy(inquiry->HA_Identifier, "FAKE ADAPTER    ", 16);
        std::memset(inquiry->HA_Unique, 0, sizeof inquiry->HA_Unique);
        // Stored low byte first: a mask of 3 becomes the bytes 03 00.
        platform::StoreLe16(inquiry->HA_Unique, adapter.alignmentMask);
        inquiry->HA_Unique[3] = adapter.highestTarget;
        return Finish(srb, nullptr, SS_COMP);
    }
    case SC_GET_DEV_TYPE:
    case SC_GET_DISK_INFO: {
        auto* header = static_cast<SRB_GDEVBlock*>(srb);  // target at 8 in both
        char letter = 0;
        const HANDLE drive = OpenTarget(header->SRB_HaId, header->SRB_Target, &letter);
        if (drive == INVALID_HANDLE_VALUE) return Finish(srb, nullptr, SS_NO_DEVICE);
        if (command == SC_GET_DISK_INFO) {
            // Drive letters count from A = 0, so E gives 4.
            static_cast<SRB_GetDiskInfo*>(srb)->SRB_Int13HDriveInfo = static_cast<BYTE>(letter - 'A');
        } else {
            // A SCSI INQUIRY for 36 bytes. The low five bits of the first reply byte are the
            // device type, 5 for a CD drive; the upper three are masked off.
            const BYTE cdb[6] = {0x12, 0, 0, 0, 36, 0};
            BYTE reply[36] = {};
            platform::LookupScsiDevice(drive)->Execute(cdb, platform::ScsiDirection::In, reply, sizeof reply, 3000);
            header->SRB_DeviceType = reply[0] & 0x1F;
        }
        CloseHandle(drive);
        return Finish(srb, nullptr, SS_COMP);
    }
    case SC_RESET_DEV: {
        auto* reset = static_cast<SRB_BusDeviceReset*>(srb);
        // AspiCompletion::Never does not hold back a reset: it runs at once here, as with AtOnce.
        if (m_completion != AspiCompletion::OnThread) return ResetOnDevice(reset);
        // A reset cannot be aborted: it runs on a thread and ends when it ends.
        platform::StoreAspiStatus(reset, SS_PENDING);
        // The delay is copied, so a later SetCompletion does not change it. The thread cannot
        // touch the record before Send returns, because it needs m_lock.
        m_threads.emplace_back([this, reset, delay = m_delayMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            std::lock_guard<std::mutex> hold(m_lock);
            ResetOnDevice(reset);
        });
        return;
    }
    case SC_EXEC_SCSI_CMD:
        return Execute(static_cast<SRB_ExecSCSICmd*>(srb));
    default:
        return Finish(srb, nullptr, SS_INVALID_CMD);
    }
}

// Called with m_lock held.
void FakeAspiManager::Execute(SRB_ExecSCSICmd* request)
{
    FakeAspiRequest seen;
    seen.adapter = request->SRB_HaId;
    seen.target = request->SRB_Target;
    seen.lun = request->SRB_Lun;
    seen.flags = request->SRB_Flags;
    // At most 16 bytes are copied, whatever SRB_CDBLen claims. The log entry is made before the
    // command runs, because RunOnDevice changes SRB_BufLen.
    seen.cdb.assign(request->CDBByte, request->CDBByte + std::min<size_t>(request->SRB_CDBLen, 16));
    seen.length = request->SRB_BufLen;
    seen.senseLength = request->SRB_SenseLen;
    m_requests.push_back(seen);

    // A forced status that gets this far is SS_PENDING, since Send has finished the others. It
    // overrides the completion mode and starts no thread.
    if (m_completion == AspiCompletion::AtOnce && !m_forced) return RunOnDevice(request);
    platform::StoreAspiStatus(request, SS_PENDING);
    auto pending = std::make_shared<InFlight>(InFlight{request});
    m_pending.push_back(pending);
    if (m_completion != AspiCompletion::OnThread || m_forced) return;
    m_threads.emplace_back([this, pending, delay = m_delayMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        std::lock_guard<std::mutex> hold(m_lock);
        // An abort got here first, so the record is back with its owner and must not be written.
        if (pending->settled) return;
        pending->settled = true;
        RunOnDevice(pending->request);
    });
}

// Called with m_lock held; writes every field before the status (design note 2 of Aspi.h).
void FakeAspiManager::RunOnDevice(SRB_ExecSCSICmd* request)
{
    char letter = 0;
    const HANDLE drive = OpenTarget(request->SRB_HaId, request->SRB_Target, &letter);
    if (drive == INVALID_HANDLE_VALUE) return Finish(request, request->SRB_PostProc, SS_NO_DEVICE);
    const size_t cdbLength = std::min<size_t>(request->SRB_CDBLen, 16);
    const platform::ScsiResult result = platform::LookupScsiDevice(drive)->Execute(
        std::span<const BYTE>(request->CDBByte, cdbLength), DirectionOf(request->SRB_Flags, request->SRB_BufLen),
        request->SRB_BufPointer, request->SRB_BufLen, kDeviceTimeoutMs);
    CloseHandle(drive);
    if (!result.transportOk) {
        request->SRB_HaStat = kHostSelectionTimeout;
        return Finish(request, request->SRB_PostProc, SS_ERR);
    }
    request->SRB_HaStat = 0;
    request->SRB_TargStat = result.scsiStatus;
    // Becomes the number of bytes moved: 2,048 sent with a residual of 1,024 leaves 1,024. The min
    // keeps an oversized residual from wrapping below zero.
    request->SRB_BufLen -= std::min(request->SRB_BufLen, result.residual);
    // The smallest of what the caller asked for, what the record holds and what the device
    // returned.
    const size_t senseBytes = std::min<size_t>({request->SRB_SenseLen, sizeof request->SenseArea, result.senseLength});
    std::memcpy(request->SenseArea, result.sense, senseBytes);
    const bool good = result.scsiStatus == platform::kScsiStatusGood;
    // By default a status other than good ends as SS_ERR, with the device's own status in
    // SRB_TargStat and SRB_HaStat 0. With the switch on, the caller must look at SRB_TargStat to
    // notice it.
    Finish(request, request->SRB_PostProc, good || m_checkConditionCompletes ? SS_COMP : SS_ERR);
}

// Called with m_lock held.
void FakeAspiManager::ResetOnDevice(SRB_BusDeviceReset* reset)
{
    char letter = 0;
    const HANDLE drive = OpenTarget(reset->SRB_HaId, reset->SRB_Target, &letter);
    if (drive == INVALID_HANDLE_VALUE) return Finish(reset, reset->SRB_PostProc, SS_NO_DEVICE);
    DWORD error = 0;
    const bool done = platform::LookupScsiDevice(drive)->Reset(&error);
    CloseHandle(drive);
    Finish(reset, reset->SRB_PostProc, done ? SS_COMP : SS_ERR);
}

// Called with m_lock held.
void FakeAspiManager::Abort(SRB_Abort* abort)
{
    // Matched by address among unsettled entries, because a caller may send the same record again
    // and older entries with that address are still in the list.
    auto it = std::find_if(m_pending.begin(), m_pending.end(), [&](const std::shared_ptr<InFlight>& p) {
        return p->request == abort->SRB_ToAbort && !p->settled;
    });
    // Already completed or not known: the abort reports success and changes nothing.
    if (it == m_pending.end()) return Finish(abort, nullptr, SS_COMP);
    switch (m_abort) {
    // Marking the entry settled makes a thread due later return without writing. The request gets
    // its final status before the abort does.
    case AspiAbort::Succeeds:
        (*it)->settled = true;
        Finish((*it)->request, (*it)->request->SRB_PostProc, SS_ABORTED);
        return Finish(abort, nullptr, SS_COMP);
    case AspiAbort::Fails:
        return Finish(abort, nullptr, SS_ABORT_FAIL);
    // The entry stays unsettled, so its thread still completes it; without a thread it stays
    // pending.
    case AspiAbort::Late:
        return Finish(abort, nullptr, SS_COMP);
    }
}

}  // namespace kelm::testing
