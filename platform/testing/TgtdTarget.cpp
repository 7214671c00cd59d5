/*
 * Runs a private tgtd process that serves an ISO image over iSCSI on the loopback address. The
 * constructor picks the ports, spawns the daemon, polls its control port through tgtadm and then
 * creates the target, its unit and its access rule. Each failure goes through Fail, which records
 * the reason and stops whatever was started. TgtdIsoUnit first makes the image from a source tree
 * and then puts such a target over it.
 */
#include "platform/testing/TgtdTarget.h"

#include "platform/testing/IsoImage.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kelm::testing {

namespace {

// Numbers the targets of this process, so that several alive at once differ in control port and
// name.
std::atomic<int> g_targets{0};

// A TCP port on 127.0.0.1 that nothing listens on now.
int FreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    // The port is left at 0, so bind lets the kernel choose a free one and getsockname reads it
    // back. A result of 0 means failure.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// Waits up to `limit` for the child to end; true when it did (and was reaped).
bool WaitForExit(pid_t pid, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    // The body runs before the limit is tested, so a limit of 0 still polls once, and sleeps 20 ms
    // when the child is alive.
    do {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for, which counts as ended.
        if (done == pid || (done < 0 && errno == ECHILD)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

}  // namespace

TgtdTarget::TgtdTarget(const std::string& isoPath)
{
    if (!HaveProgram("tgtd") || !HaveProgram("tgtadm")) {
        Fail("tgtd is not installed (Debian package tgt)");
        return;
    }
    // Numbers for the control port fall in 1000 to 30999: pid 5000 with serial 1 gives 40001,
    // modulo 30000 is 10001, so port 11001.
    const int serial = g_targets++;
    // The control port names a local socket; the pid keeps parallel test programs apart.
    m_controlPort = 1000 + static_cast<int>((::getpid() * 8 + serial) % 30000);
    m_portalPort = FreeLoopbackPort();
    m_targetName = "iqn.2024-01.org.kelmrec:test" + std::to_string(::getpid()) + "-" + std::to_string(serial);
    if (m_portalPort == 0) {
        Fail("no free port on 127.0.0.1");
        return;
    }

    const std::string control = std::to_string(m_controlPort);
    const std::string portal = "portal=127.0.0.1:" + std::to_string(m_portalPort);
    const std::string log = m_folder.File("tgtd.log");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in this order in the child: standard output must point at the log before
    // standard error is duplicated from it.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // With -f tgtd stays in the foreground, so the spawned pid remains the daemon's and can be
    // waited for and killed.
    const char* argv[] = {"tgtd", "-f", "-C", control.c_str(), "--iscsi", portal.c_str(), nullptr};
    const int spawned = posix_spawnp(&m_pid, "tgtd", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        // Cleared before Fail, so that Stop has no process to act on.
        m_pid = -1;
        Fail("tgtd could not be started");
        return;
    }
    // tgtd is ready once its control socket answers; it may also end at once (not root,
    // no /var/run/tgtd, port taken), which its log then explains.
    bool ready = false;
    // A failed attempt sleeps 20 ms in WaitForExit and 40 ms below, so 250 attempts last at least
    // 15 seconds.
    for (int attempt = 0; attempt < 250 && !ready; ++attempt) {
        if (WaitForExit(m_pid, std::chrono::milliseconds(0))) {
            // The child is already reaped and its pid may be reused, so Stop must not see it.
            m_pid = -1;
            Fail("tgtd ended at once: " + ReadFileBytes(log));
            return;
        }
        ready = Admin("--op show --mode target").exitCode == 0;
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    if (!ready) {
        Fail("tgtd did not answer on its control port: " + ReadFileBytes(log));
        return;
    }
    // The unit and the binding refer to target 1, so it is created first. All three commands run
    // even after a refusal, and the message joins their outputs.
    const CommandResult target = Admin("--lld iscsi --op new --mode target --tid 1 -T " + m_targetName);
    const CommandResult unit =
        Admin("--lld iscsi --op new --mode logicalunit --tid 1 --lun 1 --device-type cd -b " + ShellQuote(isoPath));
    const CommandResult bind = Admin("--lld iscsi --op bind --mode target --tid 1 -I 127.0.0.1");
    if (target.exitCode != 0 || unit.exitCode != 0 || bind.exitCode != 0) {
        Fail("tgtadm refused the target: " + target.output + unit.output + bind.output);
        return;
    }
    m_ok = true;
}

TgtdTarget::~TgtdTarget() { Stop(); }

std::string TgtdTarget::Url() const
{
    return "iscsi://127.0.0.1:" + std::to_string(m_portalPort) + "/" + m_targetName + "/1";
}

CommandResult TgtdTarget::Admin(const std::string& arguments) const
{
    return RunCommand("tgtadm -C " + std::to_string(m_controlPort) + " " + arguments);
}

bool TgtdTarget::Fail(const std::string& why)
{
    m_why = why;
    m_ok = false;
    Stop();
    return false;
}

void TgtdTarget::Stop()
{
    // Makes a second call harmless, and keeps -1 away from kill, where it would address every
    // process the user may signal.
    if (m_pid <= 0) return;
    (void)Admin("--op delete --mode target --tid 1 --force");
    (void)Admin("--op delete --mode system");
    if (!WaitForExit(m_pid, std::chrono::seconds(10))) {
        ::kill(m_pid, SIGKILL);
        // Reaps the killed child, so that no zombie stays behind.
        WaitForExit(m_pid, std::chrono::seconds(10));
    }
    m_pid = -1;
}

TgtdIsoUnit::TgtdIsoUnit(size_t bigBytes)
{
    WriteIsoSourceTree(m_folder.File("src"), bigBytes);
    m_iso = m_folder.File("disc.iso");
    m_why = MakeIsoImage(IsoTool::Genisoimage, m_folder.File("src"), m_iso);
    // Without an image no target is made; `m_target` stays null and Url() is empty.
    if (!m_why.empty()) return;
    m_target = std::make_unique<TgtdTarget>(m_iso);
    if (!m_target->Ok()) m_why = m_target->Why();
}

// Members go in reverse order of declaration: the target stops tgtd before the folder with its
// image is removed.
TgtdIsoUnit::~TgtdIsoUnit() = default;

}  // namespace kelm::testing
