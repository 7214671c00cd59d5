/*
 * Opens an iSCSI unit and runs SCSI commands on it through function pointers bound from libiscsi
 * at run time. OpenIscsiDevice loads the library, parses the URL, logs in and hands the connected
 * context to an IscsiDevice, which then owns it and logs out and destroys it at its end. Commands
 * arrive through ScsiDevice::Execute, which holds the device lock around Run, so the context
 * serves one command at a time. Run turns the finished task into a ScsiResult and keeps a failed
 * transport apart from a status the unit answered.
 */
#include "platform/scsi/IscsiDevice.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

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

// libiscsi is loaded when the first unit is opened, not with the program: with the
// libraries it pulls in it made every start of every program slower, and few users ever
// open an iSCSI unit.
struct Libiscsi {
    // Each pointer takes its type from the library's own header, so calls are type-checked
    // although nothing here links to the library.
    decltype(&iscsi_create_context) create_context = nullptr;
    decltype(&iscsi_destroy_context) destroy_context = nullptr;
    decltype(&iscsi_parse_full_url) parse_full_url = nullptr;
    decltype(&iscsi_destroy_url) destroy_url = nullptr;
    decltype(&iscsi_get_error) get_error = nullptr;
    decltype(&iscsi_set_targetname) set_targetname = nullptr;
    decltype(&iscsi_set_session_type) set_session_type = nullptr;
    decltype(&iscsi_set_header_digest) set_header_digest = nullptr;
    decltype(&iscsi_set_timeout) set_timeout = nullptr;
    decltype(&iscsi_set_noautoreconnect) set_noautoreconnect = nullptr;
    decltype(&iscsi_full_connect_sync) full_connect_sync = nullptr;
    decltype(&iscsi_logout_sync) logout_sync = nullptr;
    decltype(&iscsi_scsi_command_sync) scsi_command_sync = nullptr;
    decltype(&scsi_create_task) create_task = nullptr;
    decltype(&scsi_free_scsi_task) free_scsi_task = nullptr;
};

// The library's calls, or null when it cannot be loaded (traced once). The handle is
// kept until the program ends.
const Libiscsi* LoadLibiscsi() noexcept
{
    // The initialiser runs once, even when several threads open their first unit together. A
    // failed load is remembered too: later opens get null without another try.
    static const Libiscsi* const loaded = []() -> const Libiscsi* {
        void* library = ::dlopen(KELM_LIBISCSI_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            TraceFormat("iSCSI: %s\r\n", ::dlerror());
            return nullptr;
        }
        static Libiscsi calls;
        bool complete = true;
        // Binding goes on after a missing name, so the trace lists each one. A single gap makes
        // the whole table null, which is why callers never test a pointer before using it.
        const auto bind = [&](auto& call, const char* name) {
            call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(::dlsym(library, name));
            if (!call) {
                TraceFormat("iSCSI: %s lacks %s\r\n", KELM_LIBISCSI_SONAME, name);
                complete = false;
            }
        };
        bind(calls.create_context, "iscsi_create_context");
        bind(calls.destroy_context, "iscsi_destroy_context");
        bind(calls.parse_full_url, "iscsi_parse_full_url");
        bind(calls.destroy_url, "iscsi_destroy_url");
        bind(calls.get_error, "iscsi_get_error");
        bind(calls.set_targetname, "iscsi_set_targetname");
        bind(calls.set_session_type, "iscsi_set_session_type");
        bind(calls.set_header_digest, "iscsi_set_header_digest");
        bind(calls.set_timeout, "iscsi_set_timeout");
        bind(calls.set_noautoreconnect, "iscsi_set_noautoreconnect");
        bind(calls.full_connect_sync, "iscsi_full_connect_sync");
        bind(calls.logout_sync, "iscsi_logout_sync");
        bind(calls.scsi_command_sync, "iscsi_scsi_command_sync");
        bind(calls.create_task, "scsi_create_task");
        bind(calls.free_scsi_task, "scsi_free_scsi_task");
        return complete ? &calls : nullptr;
    }();
    return loaded;
}

class IscsiDevice final : public ScsiDevice {
public:
    IscsiDevice(const Libiscsi& iscsi, iscsi_context* context, int lun) : m_iscsi(iscsi), m_context(context), m_lun(lun)
    {
    }

    ~IscsiDevice() override
    {
        // The logout needs the live context, so it comes first. Its outcome is ignored and the
        // context is freed either way.
        m_iscsi.logout_sync(m_context);
        m_iscsi.destroy_context(m_context);
    }

protected:
    ScsiResult Run(const ScsiCommand& command) noexcept override
    {
        // transportOk starts false, so the early returns below only have to set osError. Once the
        // task exists, each way out must free it.
        ScsiResult result;
        int direction = SCSI_XFER_NONE;
        if (command.direction == ScsiDirection::In) direction = SCSI_XFER_READ;
        if (command.direction == ScsiDirection::Out) direction = SCSI_XFER_WRITE;
        scsi_task* task = m_iscsi.create_task(static_cast<int>(command.cdb.size()),
                                           const_cast<unsigned char*>(command.cdb.data()), direction,
                                           static_cast<int>(command.length));
        if (!task) {
            result.osError = ERROR_NOT_ENOUGH_MEMORY;
            return result;
        }
        // Only an Out command passes this descriptor on. For In, libiscsi gathers the bytes in the
        // task and they are copied to the caller's buffer afterwards.
        iscsi_data out = {command.length, static_cast<unsigned char*>(command.data)};
        // Whole seconds, at least one: libiscsi counts its sync time-outs in seconds.
        m_iscsi.set_timeout(m_context, static_cast<int>(std::max<DWORD>(1, (command.timeoutMs + 999) / 1000)));
        if (!m_iscsi.scsi_command_sync(m_context, m_lun, task,
                                     command.direction == ScsiDirection::Out ? &out : nullptr)) {
            TraceFormat("iSCSI command 0x%02x: %s\r\n", command.cdb[0], m_iscsi.get_error(m_context));
            result.osError = ERROR_IO_DEVICE;
            m_iscsi.free_scsi_task(task);
            return result;
        }
        // This test must stay ahead of the cast to BYTE below, which drops the upper bits and
        // could make such an outcome look like GOOD.
        if (task->status > 0xFF) {  // libiscsi's own outcomes: error, cancelled, time-out
            result.timedOut = task->status == SCSI_STATUS_TIMEOUT;
            result.osError = result.timedOut ? ERROR_SEM_TIMEOUT : ERROR_IO_DEVICE;
            m_iscsi.free_scsi_task(task);
            return result;
        }
        // From here on the unit has answered, so even a status such as BUSY counts as a working
        // transport; Succeeded() still tells it from GOOD.
        result.transportOk = true;
        result.scsiStatus = static_cast<BYTE>(task->status);
        if (task->status == SCSI_STATUS_CHECK_CONDITION) {
            CopySense(*task, result);
        } else if (command.direction == ScsiDirection::In) {
            // A negative size counts as 0 and a surplus is cut to the caller's buffer. With length
            // 36 and 20 bytes received, moved is 20 and residual 16.
            const size_t moved = std::min<size_t>(std::max(task->datain.size, 0), command.length);
            if (moved) std::memcpy(command.data, task->datain.data, moved);
            result.residual = static_cast<DWORD>(command.length - moved);
        }
        // For Out the shortfall comes from the residual libiscsi reports, capped at the command's
        // length so that it never exceeds what was offered.
        if (command.direction == ScsiDirection::Out && task->residual_status == SCSI_RESIDUAL_UNDERFLOW)
            result.residual = static_cast<DWORD>(std::min<size_t>(task->residual, command.length));
        m_iscsi.free_scsi_task(task);
        return result;
    }

private:
    // With CHECK CONDITION libiscsi keeps the sense segment (a 2-byte length, then the
    // sense bytes) in datain; when it is missing, fixed-format sense is rebuilt from
    // what libiscsi parsed.
    static void CopySense(const scsi_task& task, ScsiResult& result)
    {
        // The copy is bounded by the announced length, the bytes present after the prefix and the
        // result's buffer: a datain of 20 bytes announcing 18 gives min(18, 18, 32) = 18.
        if (task.datain.size > 2 && task.datain.data) {
            const size_t length = std::min<size_t>({LoadBe16(task.datain.data), static_cast<size_t>(task.datain.size - 2),
                                                    kScsiSenseBytes});
            std::memcpy(result.sense, task.datain.data + 2, length);
            result.senseLength = static_cast<BYTE>(length);
            return;
        }
        // Byte 7 counts the bytes that follow it, so 8 + 10 gives the length of 18 set below. The
        // parsed ascq holds both additional codes: 0x2400 is stored as 0x24 in byte 12 and 0x00 in
        // byte 13.
        result.sense[0] = 0x70;
        result.sense[2] = static_cast<BYTE>(task.sense.key & 0x0F);
        result.sense[7] = 10;
        StoreBe16(result.sense + 12, static_cast<WORD>(task.sense.ascq));
        result.senseLength = 18;
    }

    const Libiscsi& m_iscsi;
    iscsi_context* const m_context;
    const int m_lun;
};

}  // namespace

// On success *error is left untouched. Every failure after the context is created ends at the
// destroy_context call at the bottom.
std::shared_ptr<ScsiDevice> OpenIscsiDevice(const std::string& url, DWORD* error)
{
    const Libiscsi* const iscsi = LoadLibiscsi();
    if (!iscsi) {
        if (error) *error = ERROR_NOT_SUPPORTED;
        return nullptr;
    }
    // This reason stands when the login fails; the other failures overwrite it.
    DWORD reason = ERROR_DEV_NOT_EXIST;
    iscsi_context* context = iscsi->create_context(kInitiatorName);
    if (!context) {
        if (error) *error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    iscsi_url* parsed = iscsi->parse_full_url(context, url.c_str());
    if (!parsed) {
        TraceFormat("iSCSI %s: %s\r\n", url.c_str(), iscsi->get_error(context));
        reason = ERROR_INVALID_PARAMETER;
    } else {
        // These settings shape the login, so they must precede full_connect_sync.
        iscsi->set_targetname(context, parsed->target);
        iscsi->set_session_type(context, ISCSI_SESSION_NORMAL);
        iscsi->set_header_digest(context, ISCSI_HEADER_DIGEST_NONE_CRC32C);
        // Limits the login to 10 seconds; Run sets its own time-out before each command.
        iscsi->set_timeout(context, 10);
        // A unit that went away must fail its commands, not have them wait on a login
        // loop that never ends.
        iscsi->set_noautoreconnect(context, 1);
        // The LUN is copied because the parsed URL is freed before the device is made; the portal
        // text must live until the connect returns.
        const int lun = parsed->lun;
        const bool connected = iscsi->full_connect_sync(context, parsed->portal, lun) == 0;
        iscsi->destroy_url(parsed);
        if (connected) {
            try {
                // If the allocation throws, no IscsiDevice has taken the context, so it is still
                // freed below.
                return std::make_shared<IscsiDevice>(*iscsi, context, lun);
            } catch (...) {
                reason = ERROR_NOT_ENOUGH_MEMORY;
            }
        } else {
            TraceFormat("iSCSI %s: %s\r\n", url.c_str(), iscsi->get_error(context));
        }
    }
    iscsi->destroy_context(context);
    if (error) *error = reason;
    return nullptr;
}

}  // namespace kelm::platform
