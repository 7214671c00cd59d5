/*
 * Runs SCSI commands on a Linux device node through the SG_IO ioctl. Opening resolves links to
 * learn the kernel's name for the device, then builds an object that reads address, alignment and
 * bus once and owns the descriptor until it is destroyed. Opening, ioctls and closing go through a
 * replaceable SgIoSystem; a device keeps a reference to the one in force when it was opened, which
 * must therefore outlive it. Failed calls are turned from errno into Win32 codes.
 */
#include "platform/scsi/SgIoDevice.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <scsi/scsi.h>
#include <scsi/scsi_ioctl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/WinError.h"

namespace kelm::platform {

namespace {

constexpr DWORD kMinimumTimeoutMs = 1000;
constexpr BYTE kHostTimeOut = 0x03;    // DID_TIME_OUT
constexpr BYTE kDriverTimeOut = 0x06;  // DRIVER_TIMEOUT, in the low nibble
constexpr BYTE kDriverSense = 0x08;    // DRIVER_SENSE: sense data came with the status

SgIoSystem g_kernel;
// Atomic because a test may swap the system while other threads open devices.
std::atomic<SgIoSystem*> g_system{&g_kernel};

std::string BaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path a link leads to (the text itself when it leads nowhere).
std::string Resolved(const std::string& path)
{
    char real[PATH_MAX];
    return ::realpath(path.c_str(), real) ? std::string(real) : path;
}

// The first number in a sysfs attribute file, or `fallback`.
long ReadNumber(const std::string& path, long fallback)
{
    // A missing file and text that is no number both make the extraction fail, so both give the
    // fallback.
    std::ifstream file(path);
    long value = 0;
    return (file >> value) ? value : fallback;
}

class SgIoDevice final : public ScsiDevice {
public:
    SgIoDevice(SgIoSystem& system, int fd, const std::string& name) : m_system(system), m_fd(fd)
    {
        const std::string sysfs = system.SysfsRoot();
        std::string deviceFolder;
        if (name.rfind("sg", 0) == 0) {
            deviceFolder = sysfs + "/class/scsi_generic/" + name;
            sg_scsi_id id = {};
            // On failure the address keeps its default, and the open still succeeds.
            if (system.Ioctl(fd, SG_GET_SCSI_ID, &id) == 0)
                m_address = {static_cast<BYTE>(id.host_no), static_cast<BYTE>(id.channel), static_cast<BYTE>(id.scsi_id),
                             static_cast<BYTE>(id.lun)};
            // A generic device's queue is that of the block device beside it, if any.
            if (DIR* blocks = ::opendir((deviceFolder + "/device/block").c_str())) {
                // Takes the first name that does not start with a dot, which passes over "." and
                // "..". Without a block folder the alignment stays 0.
                while (const dirent* entry = ::readdir(blocks))
                    if (entry->d_name[0] != '.') {
                        m_alignment = AlignmentOf(deviceFolder + "/device/block/" + entry->d_name);
                        break;
                    }
                ::closedir(blocks);
            }
        } else {
            deviceFolder = sysfs + "/block/" + name;
            // The ioctl fills two ints, so both need room though just the first is used. A first
            // value of 0x02000103 reads as host 2, channel 0, target 3, LUN 1.
            int idLun[2] = {};  // four-in-one: target, LUN, channel, host in bytes 0-3
            if (system.Ioctl(fd, SCSI_IOCTL_GET_IDLUN, idLun) == 0)
                m_address = {static_cast<BYTE>(idLun[0] >> 24), static_cast<BYTE>(idLun[0] >> 16),
                             static_cast<BYTE>(idLun[0]), static_cast<BYTE>(idLun[0] >> 8)};
            m_alignment = AlignmentOf(deviceFolder);
        }
        // Sysfs class and block entries are links into the device tree, and only the resolved path
        // shows the bus. With neither name in it the bus stays Scsi.
        const std::string where = Resolved(deviceFolder);
        if (where.find("/usb") != std::string::npos) m_bus = ScsiBus::Usb;
        else if (where.find("/ata") != std::string::npos) m_bus = ScsiBus::Ide;
    }

    ~SgIoDevice() override { m_system.Close(m_fd); }

    WORD AlignmentMask() const noexcept override { return m_alignment; }
    ScsiAddress Address() const noexcept override { return m_address; }
    ScsiBus Bus() const noexcept override { return m_bus; }

protected:
    ScsiResult Run(const ScsiCommand& command) noexcept override
    {
        ScsiResult result;
        sg_io_hdr_t header = {};
        header.interface_id = 'S';
        switch (command.direction) {
        case ScsiDirection::None: header.dxfer_direction = SG_DXFER_NONE; break;
        case ScsiDirection::In: header.dxfer_direction = SG_DXFER_FROM_DEV; break;
        case ScsiDirection::Out: header.dxfer_direction = SG_DXFER_TO_DEV; break;
        }
        header.cmd_len = static_cast<unsigned char>(command.cdb.size());
        // The header's field is not const, but the kernel only reads the command bytes.
        header.cmdp = const_cast<unsigned char*>(command.cdb.data());
        header.mx_sb_len = kScsiSenseBytes;
        // The kernel writes sense straight into the result, so nothing has to be copied
        // afterwards.
        header.sbp = result.sense;
        header.dxfer_len = command.length;
        header.dxferp = command.length ? command.data : nullptr;
        header.timeout = std::max(command.timeoutMs, kMinimumTimeoutMs);
        // A negative return means the request itself failed, so no status from the header is taken
        // over. A command the device refused comes back through the path below.
        if (m_system.Ioctl(m_fd, SG_IO, &header) < 0) {
            result.osError = DeviceErrorFromErrno(errno);
            return result;
        }
        result.scsiStatus = header.status;
        result.hostStatus = static_cast<BYTE>(header.host_status);
        result.driverStatus = static_cast<BYTE>(header.driver_status);
        result.senseLength = std::min<BYTE>(header.sb_len_wr, kScsiSenseBytes);
        // What was not transferred: 36 bytes received of 2,048 asked leave 2,012. A negative count
        // becomes 0, as the result is unsigned.
        result.residual = header.resid > 0 ? static_cast<DWORD>(header.resid) : 0;
        // The mask drops the high nibble, so a driver status of 0x26 still counts as a time-out.
        result.timedOut = result.hostStatus == kHostTimeOut || (result.driverStatus & 0x0F) == kDriverTimeOut;
        // Sense data alone is no transport failure: driver status 0x08 passes, 0x06 does not. Both
        // forms of time-out fail this test, so the next line gives them their error.
        result.transportOk = result.hostStatus == 0 && (result.driverStatus & ~kDriverSense) == 0;
        if (!result.transportOk) result.osError = result.timedOut ? ERROR_SEM_TIMEOUT : ERROR_IO_DEVICE;
        return result;
    }

    bool RunReset(DWORD* osError) noexcept override
    {
        // The ioctl takes a pointer to the kind of reset, here the device alone. *osError is
        // written on failure only and must not be null.
        int kind = SG_SCSI_RESET_DEVICE;
        if (m_system.Ioctl(m_fd, SG_SCSI_RESET, &kind) == 0) return true;
        *osError = DeviceErrorFromErrno(errno);
        return false;
    }

private:
    static WORD AlignmentOf(const std::string& blockFolder)
    {
        // The kernel gives a mask, so 511 means buffers aligned to 512 bytes. A missing attribute
        // gives 0, and larger values stop at 65,535.
        return static_cast<WORD>(std::clamp(ReadNumber(blockFolder + "/queue/dma_alignment", 0), 0L, 0xFFFFL));
    }

    SgIoSystem& m_system;
    const int m_fd;
    WORD m_alignment = 0;
    ScsiAddress m_address;
    ScsiBus m_bus = ScsiBus::Scsi;
};

}  // namespace

// Close-on-exec is added here for all opens, so programs the process starts do not inherit the
// drive.
int SgIoSystem::Open(const char* path, int flags) noexcept { return ::open(path, flags | O_CLOEXEC); }

int SgIoSystem::Ioctl(int fd, unsigned long request, void* argument) noexcept { return ::ioctl(fd, request, argument); }

void SgIoSystem::Close(int fd) noexcept { ::close(fd); }

// Installs the new system and remembers the old in one atomic step. Nested scopes must end in
// reverse order, or a finished one would be put back.
ScopedSgIoSystem::ScopedSgIoSystem(SgIoSystem& system) noexcept : m_previous(g_system.exchange(&system)) {}

ScopedSgIoSystem::~ScopedSgIoSystem() { g_system = m_previous; }

// Callers pass errno right after the failing call, before another call can change it. Codes
// without a case of their own become ERROR_GEN_FAILURE.
DWORD DeviceErrorFromErrno(int error) noexcept
{
    switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENODEV:
    case ENXIO: return ERROR_DEV_NOT_EXIST;
    case ENOMEDIUM: return ERROR_NOT_READY;
    case EBUSY: return ERROR_BUSY;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ETIMEDOUT: return ERROR_SEM_TIMEOUT;
    case ENOTTY: return ERROR_NOT_SUPPORTED;
    case EIO: return ERROR_IO_DEVICE;
    case EBADF: return ERROR_INVALID_HANDLE;
    default: return ERROR_GEN_FAILURE;
    }
}

std::shared_ptr<ScsiDevice> OpenSgIoDevice(const std::string& path, bool readWrite, bool* readOnly, DWORD* error)
{
    // Read once, so the open and the device's later calls use the same system even if it is
    // swapped meanwhile.
    SgIoSystem& system = *g_system.load();
    int fd = -1;
    if (readWrite) fd = system.Open(path.c_str(), O_RDWR | O_NONBLOCK);
    // Also true when no read-write open was asked for, as fd is then still -1.
    const bool tookReadOnly = fd < 0;
    if (fd < 0) fd = system.Open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        // After a fallback this is the errno of the read-only attempt, not of the read-write one.
        if (error) *error = DeviceErrorFromErrno(errno);
        return nullptr;
    }
    if (readOnly) *readOnly = tookReadOnly;
    try {
        return std::make_shared<SgIoDevice>(system, fd, BaseName(Resolved(path)));
    } catch (...) {
        // A constructor that throws never runs its destructor, so the descriptor has to be closed
        // here.
        system.Close(fd);
        if (error) *error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
}

std::vector<std::string> ListSgIoDrives()
{
    std::vector<int> numbers;
    if (DIR* blocks = ::opendir((g_system.load()->SysfsRoot() + "/block").c_str())) {
        while (const dirent* entry = ::readdir(blocks)) {
            const std::string name = entry->d_name;
            // Needs digits and nothing else after "sr": "sr0" passes, "sr" and "srx" do not.
            if (name.size() > 2 && name.rfind("sr", 0) == 0 &&
                name.find_first_not_of("0123456789", 2) == std::string::npos)
                numbers.push_back(std::atoi(name.c_str() + 2));
        }
        ::closedir(blocks);
    }
    // Sorted as numbers, so sr2 comes before sr10; as text it would come after. Drive letters
    // given by default depend on this order.
    std::sort(numbers.begin(), numbers.end());
    std::vector<std::string> paths;
    for (const int number : numbers) paths.push_back("/dev/sr" + std::to_string(number));
    return paths;
}

}  // namespace kelm::platform
