#include "platform/scsi/IscsiDevice.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <iscsi/iscsi.h>
#include <iscsi/scsi-lowlevel.h>
}

#include "platform/ByteCodec.h"
#include "platform/Trace.h"
#include "platform/WinError.h"

namespace kelm::platform {

namespace {

constexpr char kInitiatorName[] = "iqn.2024-01.org.kelmrec:initiator";

class IscsiDevice final : public ScsiDevice {
public:
    IscsiDevice(iscsi_context* context, int lun) : m_context(context), m_lun(lun) {}

    ~IscsiDevice() override
    {
        iscsi_logout_sync(m_context);
        iscsi_destroy_context(m_context);
    }

protected:
    ScsiResult Run(const ScsiCommand& command) noexcept override
    {
        ScsiResult result;
        int direction = SCSI_XFER_NONE;
        if (command.direction == ScsiDirection::In) direction = SCSI_XFER_READ;
        if (command.direction == ScsiDirection::Out) direction = SCSI_XFER_WRITE;
        scsi_task* task = scsi_create_task(static_cast<int>(command.cdb.size()),
                                           const_cast<unsigned char*>(command.cdb.data()), direction,
                                           static_cast<int>(command.length));
        if (!task) {
            result.osError = ERROR_NOT_ENOUGH_MEMORY;
            return result;
        }
        iscsi_data out = {command.length, static_cast<unsigned char*>(command.data)};
        // Whole seconds, at least one: libiscsi counts its sync time-outs in seconds.
        iscsi_set_timeout(m_context, static_cast<int>(std::max<DWORD>(1, (command.timeoutMs + 999) / 1000)));
        if (!iscsi_scsi_command_sync(m_context, m_lun, task,
                                     command.direction == ScsiDirection::Out ? &out : nullptr)) {
            TraceFormat("iSCSI command 0x%02x: %s\r\n", command.cdb[0], iscsi_get_error(m_context));
            result.osError = ERROR_IO_DEVICE;
            scsi_free_scsi_task(task);
            return result;
        }
        if (task->status > 0xFF) {  // libiscsi's own outcomes: error, cancelled, time-out
            result.timedOut = task->status == SCSI_STATUS_TIMEOUT;
            result.osError = result.timedOut ? ERROR_SEM_TIMEOUT : ERROR_IO_DEVICE;
            scsi_free_scsi_task(task);
            return result;
        }
        result.transportOk = true;
        result.scsiStatus = static_cast<BYTE>(task->status);
        if (task->status == SCSI_STATUS_CHECK_CONDITION) {
            CopySense(*task, result);
        } else if (command.direction == ScsiDirection::In) {
            const size_t moved = std::min<size_t>(std::max(task->datain.size, 0), command.length);
            if (moved) std::memcpy(command.data, task->datain.data, moved);
            result.residual = static_cast<DWORD>(command.length - moved);
        }
        if (command.direction == ScsiDirection::Out && task->residual_status == SCSI_RESIDUAL_UNDERFLOW)
            result.residual = static_cast<DWORD>(std::min<size_t>(task->residual, command.length));
        scsi_free_scsi_task(task);
        return result;
    }

private:
    // With CHECK CONDITION libiscsi keeps the sense segment (a 2-byte length, then the
    // sense bytes) in datain; when it is missing, fixed-format sense is rebuilt from
    // what libiscsi parsed.
    static void CopySense(const scsi_task& task, ScsiResult& result)
    {
        if (task.datain.size > 2 && task.datain.data) {
            const size_t length = std::min<size_t>({LoadBe16(task.datain.data), static_cast<size_t>(task.datain.size - 2),
                                                    kScsiSenseBytes});
            std::memcpy(result.sense, task.datain.data + 2, length);
            result.senseLength = static_cast<BYTE>(length);
            return;
        }
        result.sense[0] = 0x70;
        result.sense[2] = static_cast<BYTE>(task.sense.key & 0x0F);
        result.sense[7] = 10;
        StoreBe16(result.sense + 12, static_cast<WORD>(task.sense.ascq));
        result.senseLength = 18;
    }

    iscsi_context* const m_context;
    const int m_lun;
};

}  // namespace

std::shared_ptr<ScsiDevice> OpenIscsiDevice(const std::string& url, DWORD* error)
{
    DWORD reason = ERROR_DEV_NOT_EXIST;
    iscsi_context* context = iscsi_create_context(kInitiatorName);
    if (!context) {
        if (error) *error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    iscsi_url* parsed = iscsi_parse_full_url(context, url.c_str());
    if (!parsed) {
        TraceFormat("iSCSI %s: %s\r\n", url.c_str(), iscsi_get_error(context));
        reason = ERROR_INVALID_PARAMETER;
    } else {
        iscsi_set_targetname(context, parsed->target);
        iscsi_set_session_type(context, ISCSI_SESSION_NORMAL);
        iscsi_set_header_digest(context, ISCSI_HEADER_DIGEST_NONE_CRC32C);
        iscsi_set_timeout(context, 10);
        // A unit that went away must fail its commands, not have them wait on a login
        // loop that never ends.
        iscsi_set_noautoreconnect(context, 1);
        const int lun = parsed->lun;
        const bool connected = iscsi_full_connect_sync(context, parsed->portal, lun) == 0;
        iscsi_destroy_url(parsed);
        if (connected) {
            try {
                return std::make_shared<IscsiDevice>(context, lun);
            } catch (...) {
                reason = ERROR_NOT_ENOUGH_MEMORY;
            }
        } else {
            TraceFormat("iSCSI %s: %s\r\n", url.c_str(), iscsi_get_error(context));
        }
    }
    iscsi_destroy_context(context);
    if (error) *error = reason;
    return nullptr;
}

}  // namespace kelm::platform
