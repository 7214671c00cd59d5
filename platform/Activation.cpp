/*
 * Lets a second start of a program ask the first, over a Unix stream socket, to run a callback,
 * and learn that it did. The listening side checks the name's lock, replaces a leftover socket,
 * binds, and starts one thread that serves clients in turn: read the request, run the callback,
 * send the answer. The asking side builds the same path from the name and repeats short
 * connections until one is answered or its deadline passes. A pipe polled beside the socket is how
 * destruction ends the thread, which must be joined before the shared state goes.
 */
#include "platform/Activation.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/LockFile.h"
#include "platform/NoThrow.h"
#include "platform/PosixError.h"
#include "platform/Trace.h"

namespace kelm::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Neither side looks for the newline: each reads as many bytes as its expected text has, so both
// programs must agree on these texts exactly.
constexpr std::string_view kRequest = "activate\n";
constexpr std::string_view kAnswer = "done\n";
constexpr int kRequestReadLimitMs = 2000;                   // design note 2
constexpr std::chrono::milliseconds kRetryPause{20};        // between attempts to reach a holder

bool SocketAddress(const std::string& path, sockaddr_un& address)
{
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    // The terminating NUL must fit too: with Linux's 108-byte sun_path, a path of 107 bytes passes
    // and one of 108 is refused.
    if (path.size() >= sizeof address.sun_path) return FailWith(ERROR_FILENAME_EXCED_RANGE, false);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A deadline already past gives 0, so poll only checks and returns, since a negative value
    // would make it wait for good. The upper bound keeps the cast within int.
    return static_cast<int>(std::clamp<long long>(left, 0, 1'000'000));
}

// Reads exactly `expected` from `fd` before `deadline`; false on a different text, the
// end of the stream, an error or the deadline.
bool ReadExactly(int fd, std::string_view expected, Clock::time_point deadline)
{
    std::string got;
    while (got.size() < expected.size()) {
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, RemainingMs(deadline));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return false;
        char buffer[16];
        // Asks for no more than is still missing, so `got` can't grow longer than `expected`.
        const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, expected.size() - got.size()), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        got.append(buffer, static_cast<size_t>(n));
        // Checks each piece as a prefix: "act" followed by "ivate\n" passes, while a wrong first
        // byte fails at once instead of using up the deadline.
        if (expected.compare(0, got.size(), got) != 0) return false;
    }
    return true;
}

bool SendAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        // MSG_NOSIGNAL turns a peer that has hung up into an error return; a plain send would
        // raise SIGPIPE, which by default ends the process.
        const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// One attempt: connects, asks and waits for the answer until `deadline`.
bool AskOnce(const sockaddr_un& address, Clock::time_point deadline)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    // Non-blocking, so a holder whose queue is full never holds the caller up.
    const bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                          SendAll(fd, kRequest) && ReadExactly(fd, kAnswer, deadline);
    ::close(fd);
    return answered;
}

}  // namespace

// Descriptors stay -1 until opened, so the destructor can release a half-built state when setup
// returns early.
struct ActivationListener::State {
    int listenFd = -1;
    int wakeRead = -1;   // the stop pipe
    int wakeWrite = -1;
    std::string path;
    struct stat bound {};  // the socket file this listener made
    std::function<void()> callback;
    std::thread thread;

    ~State()
    {
        for (const int fd : {listenFd, wakeRead, wakeWrite})
            if (fd >= 0) ::close(fd);
    }

    void Serve(int client) const
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kRequestReadLimitMs);
        // A wrong or late request gets no answer; Run closes the connection, which the requester
        // sees as a failed attempt.
        if (!ReadExactly(client, kRequest, deadline)) return;
        // An exception that left the thread's function would end the process. The answer is still
        // sent after a throw, so it means the callback was run, not that it succeeded.
        try {
            callback();
        } catch (...) {
            OutputDebugStringA("@ListenForActivation: the activation callback threw");
        }
        SendAll(client, kAnswer);
    }

    void Run() const
    {
        for (;;) {
            pollfd ready[2] = {{listenFd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
            if (::poll(ready, 2, -1) < 0) {
                if (errno == EINTR) continue;
                OutputDebugStringA("@ListenForActivation: poll failed; no longer listening");
                return;
            }
            // Tested before the listening socket, so a stop request wins over connections still
            // waiting in the queue.
            if (ready[1].revents != 0) return;
            if ((ready[0].revents & POLLIN) == 0) continue;
            const int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            Serve(client);
            ::close(client);
        }
    }
};

ActivationListener::ActivationListener(std::unique_ptr<State> state) : m_state(std::move(state))
{
    // The thread gets the heap object's address, which stays put while m_state owns it. It may
    // already run while `thread` is being assigned, so Run must not touch that member.
    State* running = m_state.get();
    m_state->thread = std::thread([running] { running->Run(); });
}

ActivationListener::~ActivationListener()
{
    const char stop = 1;
    // Run polls without a time limit, so this byte is what wakes it; if an interrupted write were
    // not repeated, the join below could wait for good. The join also waits for a callback in
    // progress.
    while (::write(m_state->wakeWrite, &stop, 1) < 0 && errno == EINTR) {
    }
    m_state->thread.join();
    // Only the socket file this listener made: a later holder may have replaced it.
    struct stat now;
    if (::lstat(m_state->path.c_str(), &now) == 0 && now.st_dev == m_state->bound.st_dev &&
        now.st_ino == m_state->bound.st_ino)
        ::unlink(m_state->path.c_str());
}

std::unique_ptr<ActivationListener> ListenForActivation(LPCSTR name, std::function<void()> callback) noexcept
{
    return NoThrow<std::unique_ptr<ActivationListener>>(nullptr, [&]() -> std::unique_ptr<ActivationListener> {
        if (!callback) return FailWith(ERROR_INVALID_PARAMETER, nullptr);
        // Must come before the unlink below: without the lock, the socket found there could belong
        // to a live holder.
        if (!LockFile::HeldByThisProcess(name)) return FailWith(ERROR_NOT_OWNER, nullptr);
        auto state = std::make_unique<ActivationListener::State>();
        sockaddr_un address;
        if (!GetRuntimeFilePath(name, ".sock", state->path) || !SocketAddress(state->path, address)) return nullptr;

        // A socket left here is a dead holder's (design note 1); anything else is not ours
        // to remove.
        struct stat existing;
        if (::lstat(state->path.c_str(), &existing) == 0) {
            if (!S_ISSOCK(existing.st_mode)) return FailWith(ERROR_ALREADY_EXISTS, nullptr);
            if (::unlink(state->path.c_str()) != 0) return FailWith(ErrorFromErrno(errno, &state->path), nullptr);
        }
        state->listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (state->listenFd < 0) return FailWith(ErrorFromErrno(errno), nullptr);
        // The file's identity is taken by path, because fstat on the descriptor describes the
        // socket object and not the file that bind made. The destructor compares device and inode
        // with it.
        if (::bind(state->listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::lstat(state->path.c_str(), &state->bound) != 0 || ::listen(state->listenFd, 8) != 0)
            return FailWith(ErrorFromErrno(errno, &state->path), nullptr);
        int wake[2];
        if (::pipe2(wake, O_CLOEXEC) != 0) return FailWith(ErrorFromErrno(errno), nullptr);
        state->wakeRead = wake[0];
        state->wakeWrite = wake[1];
        // All state is filled in before the constructor below starts the thread that reads it.
        state->callback = std::move(callback);
        return std::make_unique<ActivationListener>(std::move(state));
    });
}

BOOL ActivateOtherInstance(LPCSTR name, DWORD timeoutMs) noexcept
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        std::string path;
        sockaddr_un address;
        if (!GetRuntimeFilePath(name, ".sock", path) || !SocketAddress(path, address)) return FALSE;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // Tried before the clock is checked, so even a zero time-out makes one attempt. A
            // request already sent may still be served after the requester gives up.
            if (AskOnce(address, deadline)) return TRUE;
            const auto now = Clock::now();
            if (now >= deadline) return FailWith(ERROR_TIMEOUT, FALSE);
            // Sleeps no further than the deadline: with 5 ms left it pauses 5 ms, not 20, and then
            // tries one last time.
            std::this_thread::sleep_for(std::min<Clock::duration>(kRetryPause, deadline - now));
        }
    });
}

}  // namespace kelm::platform
