#include "platform/Termination.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "platform/Trace.h"

namespace kelm::platform {
namespace {

constexpr TraceTag kTrace("Termination");

constexpr int kSignals[] = {SIGTERM, SIGHUP};
constexpr size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];

// Shared with the handler, so plain atomics and arrays (design note 1).
std::atomic<int> g_writeFd{-1};
std::atomic<int> g_requests{0};
std::atomic<bool> g_listening{false};
struct sigaction g_previous[kSignalCount];

void OnSignal(int signal)
{
    const int savedErrno = errno;
    if (g_requests.fetch_add(1) == 0) {
        const auto number = static_cast<unsigned char>(signal);
        if (const int fd = g_writeFd.load(); fd >= 0 && ::write(fd, &number, 1) < 0) {
            // Nothing can be done here; the signal is lost as it would have been.
        }
    } else {
        // Design note 2: the signal is blocked in its own handler, so the raise is
        // delivered with the former action once this handler returns.
        for (size_t i = 0; i < kSignalCount; ++i)
            if (kSignals[i] == signal) ::sigaction(signal, &g_previous[i], nullptr);
        ::raise(signal);
    }
    errno = savedErrno;
}

}  // namespace

struct TerminationListener::State {
    int readFd = -1;
    int writeFd = -1;
    std::thread thread;
};

TerminationListener::TerminationListener(std::unique_ptr<State> state) : m_state(std::move(state)) {}

TerminationListener::~TerminationListener()
{
    // Design note 3: no signal reaches the pipe once the former actions are back.
    for (size_t i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
    g_writeFd.store(-1);
    ::close(m_state->writeFd);  // the thread reads the end of the pipe and stops
    if (m_state->thread.joinable()) m_state->thread.join();
    ::close(m_state->readFd);
    g_requests.store(0);
    g_listening.store(false);
}

std::unique_ptr<TerminationListener> ListenForTermination(std::function<void(int)> callback) noexcept
{
    if (g_listening.exchange(true)) {
        kTrace("a listener lives already");
        return nullptr;
    }
    auto state = std::make_unique<TerminationListener::State>();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        kTrace("no pipe: errno %d", errno);
        g_listening.store(false);
        return nullptr;
    }
    state->readFd = fds[0];
    state->writeFd = fds[1];
    try {
        state->thread = std::thread([fd = fds[0], callback = std::move(callback)] {
            unsigned char number = 0;
            for (;;) {
                const ssize_t n = ::read(fd, &number, 1);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return;
                kTrace("signal %d: the program is asked to close", number);
                try {
                    callback(number);
                } catch (...) {
                    kTrace("the close request failed with an exception");
                }
            }
        });
    } catch (...) {
        kTrace("no listener thread");
        ::close(fds[0]);
        ::close(fds[1]);
        g_listening.store(false);
        return nullptr;
    }
    g_requests.store(0);
    g_writeFd.store(fds[1]);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &action, &g_previous[i]);
    return std::make_unique<TerminationListener>(std::move(state));
}

}  // namespace kelm::platform
