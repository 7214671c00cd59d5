/*
 * Runs part of a test in a forked child and carries text lines between the two processes. The
 * constructor makes two pipes, forks, and leaves each side a ChildChannel with one read end and
 * one write end. Wait reaps the child and clears m_pid, which marks the object as finished for
 * Kill and the destructor. MountFullTmpfs is separate: called inside a child, it prepares a file
 * system with no room left.
 */
#include "platform/testing/ChildProcess.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kelm::testing {

ChildChannel::~ChildChannel()
{
    if (m_read >= 0) ::close(m_read);
    if (m_write >= 0) ::close(m_write);
}

bool ChildChannel::Send(std::string_view line) const
{
    std::string text(line);
    text += '\n';
    size_t done = 0;
    while (done < text.size()) {
        // A write may take just part of the text, so the loop goes on from `done`; a call
        // interrupted by a signal is repeated.
        const ssize_t written = ::write(m_write, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

std::string ChildChannel::ReadLine(int realTimeoutMs)
{
    while (true) {
        // One read can bring several lines or part of one. With "a\nb" pending, this returns "a"
        // and keeps "b" until its line end arrives.
        if (const size_t end = m_pending.find('\n'); end != std::string::npos) {
            std::string line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return line;
        }
        pollfd ready{m_read, POLLIN, 0};
        const int polled = ::poll(&ready, 1, realTimeoutMs);
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return "(none)";
        char buffer[256];
        const ssize_t got = ::read(m_read, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // Zero means the other side has closed its end; a last piece without a line end is not
        // returned.
        if (got <= 0) return "(none)";
        m_pending.append(buffer, static_cast<size_t>(got));
    }
}

ChildProcess::ChildProcess(const std::function<int(ChildChannel&)>& body)
{
    int toChild[2];
    int toParent[2];
    // Close-on-exec keeps the pipe ends out of programs that either process starts, where a
    // leftover write end would hold back the end of file.
    if (::pipe2(toChild, O_CLOEXEC) != 0) return;
    if (::pipe2(toParent, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        return;
    }
    const pid_t pid = ::fork();
    // Each side closes the two ends it does not use. A child that kept its copy of the parent's
    // write end would not see end of file when the parent goes.
    if (pid == 0) {
        ::close(toChild[1]);
        ::close(toParent[0]);
        ChildChannel channel(toChild[0], toParent[1]);
        // Stays the exit code when body throws: the exception must not unwind into the child's
        // copy of the test program.
        int result = 99;
        try {
            result = body(channel);
        } catch (...) {
        }
        ::_exit(result);
    }
    ::close(toChild[0]);
    ::close(toParent[1]);
    // Two ends are closed by now, so the other two go here. m_pid stays -1 and Started() is false.
    if (pid < 0) {
        ::close(toChild[1]);
        ::close(toParent[0]);
        return;
    }
    m_pid = pid;
    m_channel = std::make_unique<ChildChannel>(toParent[0], toChild[1]);
}

ChildProcess::~ChildProcess()
{
    if (m_pid > 0) Kill();
}

void ChildProcess::Kill()
{
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    // Reaps the child, so no zombie remains, and clears m_pid.
    Wait();
}

int ChildProcess::Wait()
{
    if (m_pid <= 0) return -1;
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Once reaped, the number may be given to another process, so a later Kill must not use it.
    m_pid = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child ended by SIGKILL (9) gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

namespace {

bool WriteText(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // One write with no loop: the kernel wants an id map whole in a single call.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

}  // namespace

bool MountFullTmpfs(const std::string& folder, size_t bytes)
{
    if (::unshare(CLONE_NEWNS) != 0) {
        // Without the right to, as itself in a user namespace of its own.
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        // An unprivileged process must deny setgroups before it may write gid_map. Each map has
        // one entry: user 1000 writes "1000 1000 1" and keeps its number. The ids were read before
        // unshare, because until mapped they show as the overflow id.
        if (!WriteText("/proc/self/setgroups", "deny") ||
            !WriteText("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !WriteText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
            return false;
    }
    // Nothing mounted here reaches the parent's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("kelm-full", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
    const int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::vector<char> block(4096, 'f');
    // Runs until a write fails; a short write into the last space counts as progress, and the next
    // one fails.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    // Read before close, which could change errno. A failure for another reason does not count as
    // full.
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

}  // namespace kelm::testing
