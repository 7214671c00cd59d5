// A forked child process for tests of what several processes share (locks, mappings, the
// dictionary store): the child runs a function of the test and talks to the parent one
// line at a time over two pipes. Test code only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kelm::testing {

/// One end of the pipes between a test and its child; owns its two descriptors.
class ChildChannel {
public:
    ChildChannel(int readFd, int writeFd) noexcept : m_read(readFd), m_write(writeFd) {}
    ~ChildChannel();
    ChildChannel(const ChildChannel&) = delete;
    ChildChannel& operator=(const ChildChannel&) = delete;

    /// Writes `line` and a line end; false when the other side has gone.
    bool Send(std::string_view line) const;
    /// The next line without its end; "(none)" when none comes within `realTimeoutMs` of
    /// real time or the other side has gone.
    std::string ReadLine(int realTimeoutMs = 60'000);

private:
    int m_read;
    int m_write;
    std::string m_pending;
};

/// Forks at construction; the child runs `body` with its channel and ends with _exit(body's
/// result), so no static destructor of the test program runs in it. Fork before the test
/// starts threads or opens what the child must not inherit: the child has copies of the
/// parent's memory and descriptors. The destructor kills a child still running.
class ChildProcess {
public:
    explicit ChildProcess(const std::function<int(ChildChannel&)>& body);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const noexcept { return m_pid > 0; }
    /// The parent's end; only while Started().
    ChildChannel& Channel() noexcept { return *m_channel; }
    /// Sends SIGKILL and waits for the child to end.
    void Kill();
    /// Waits for the child to end: its exit code, or 128 + the signal that ended it; -1 when
    /// it was never started or was already waited for.
    int Wait();

private:
    int m_pid = -1;
    std::unique_ptr<ChildChannel> m_channel;
};

/// In a forked child only (one thread): gives the process a mount namespace of its own
/// (and, when it lacks the right to, a user namespace too) and mounts there a tmpfs of
/// `bytes` at the existing folder `folder`, then fills it to its last block, so that the
/// next file written in it meets a full file system. The parent's view of the folder does
/// not change. False (with errno) when the system allows neither namespace.
bool MountFullTmpfs(const std::string& folder, size_t bytes);

}  // namespace kelm::testing
