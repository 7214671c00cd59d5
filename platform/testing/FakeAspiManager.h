// An ASPI manager for the tests of the drive layer's ASPI road, which no Linux machine
// has: it answers the support check, host adapter inquiry, device type, disk information,
// bus device reset and execute requests, sending each SCSI command to a device of the
// drive directory (adapter 0, targets in letter order). It completes a command at once,
// later on a thread of its own or never, and answers an abort by aborting, failing, or
// letting the command complete late. Test code only.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/WinTypes.h"
#include "platform/scsi/Aspi.h"

namespace kelm::testing {

enum class AspiCompletion {
    AtOnce,    ///< done inside SendASPI32Command
    OnThread,  ///< pending, then done on a thread after the completion delay (resets too)
    Never,     ///< pending until aborted
};

enum class AspiAbort {
    Succeeds,  ///< the request ends as SS_ABORTED at once (a thread due later writes nothing)
    Fails,     ///< the abort answers SS_ABORT_FAIL; the request goes on as it would
    Late,      ///< the abort answers SS_COMP, but the request goes on and completes as it would
};

/// One host adapter as its inquiry reports it.
struct FakeAspiAdapter {
    WORD alignmentMask = 0;   ///< HA_Unique[0-1]
    BYTE highestTarget = 8;   ///< HA_Unique[3]
    BYTE scsiId = 7;
};

/// An execute request as the manager received it.
struct FakeAspiRequest {
    BYTE adapter = 0, target = 0, lun = 0, flags = 0;
    std::vector<BYTE> cdb;  ///< SRB_CDBLen bytes
    DWORD length = 0;       ///< SRB_BufLen as sent
    BYTE senseLength = 0;
};

/// Installed under `name` while it lives; one at a time per process.
class FakeAspiManager {
public:
    explicit FakeAspiManager(std::string name = "WNASPI32", int adapters = 1);
    /// Waits for its threads; requests still pending stay so.
    ~FakeAspiManager();
    FakeAspiManager(const FakeAspiManager&) = delete;
    FakeAspiManager& operator=(const FakeAspiManager&) = delete;

    /// The status byte of the support check (SS_COMP: usable).
    void SetSupportStatus(BYTE status);
    void SetAdapter(int index, FakeAspiAdapter adapter);
    void SetCompletion(AspiCompletion completion, DWORD delayMs = 0);
    void SetAbort(AspiAbort abort);
    /// Every request but an abort ends at once with this status (none: as the device says).
    void SetForcedStatus(std::optional<BYTE> status);
    /// A command the device answers with CHECK CONDITION completes with SS_COMP and the
    /// target status 2, as some managers report it, instead of SS_ERR.
    void SetCheckConditionCompletes(bool completes);

    std::vector<FakeAspiRequest> Requests() const;
    void ClearRequests();
    /// Requests sent and not yet completed or aborted.
    int Pending() const;
    /// Waits until no completion thread runs.
    void Drain();
    /// The manager as the platform's loader sees it (its load counts).
    const platform::ScopedAspiManager& Installed() const { return *m_installed; }

private:
    struct InFlight;
    static DWORD SupportInfoEntry();
    static DWORD SendCommandEntry(LPVOID srb);
    DWORD SupportInfo();
    void Send(void* srb);
    void Execute(SRB_ExecSCSICmd* request);
    void RunOnDevice(SRB_ExecSCSICmd* request);
    void ResetOnDevice(SRB_BusDeviceReset* reset);
    void Finish(void* srb, HANDLE event, BYTE status);
    void Abort(SRB_Abort* abort);
    HANDLE OpenTarget(BYTE adapter, BYTE target, char* letter) const;

    mutable std::mutex m_lock;
    std::condition_variable m_idle;
    int m_adapters;
    BYTE m_supportStatus = SS_COMP;
    std::vector<FakeAspiAdapter> m_adapterList;
    AspiCompletion m_completion = AspiCompletion::AtOnce;
    DWORD m_delayMs = 0;
    AspiAbort m_abort = AspiAbort::Succeeds;
    std::optional<BYTE> m_forced;
    bool m_checkConditionCompletes = false;
    std::vector<FakeAspiRequest> m_requests;
    std::vector<std::shared_ptr<InFlight>> m_pending;
    std::vector<std::thread> m_threads;
    int m_running = 0;
    std::unique_ptr<platform::ScopedAspiManager> m_installed;
};

}  // namespace kelm::testing
