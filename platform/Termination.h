// Ending the program in order when the system asks it to. SIGTERM (asked to end) and
// SIGHUP (its terminal gone) would otherwise end the process where it stands: in the
// middle of a write of the user's project, or with work files left behind. While a
// listener lives, such a signal only calls its callback, which asks the program to close
// as the user would.
//
// Design notes:
// (1) The handler only writes the signal's number to a pipe (a call that is safe in a
//     handler); the callback runs on the listener's thread, so it may post to a window.
// (2) A second signal while the first one is still being handled does what the signal did
//     before the listener was made: a program that does not end is still ended.
// (3) The actions found when the listener was made are given back when it goes.
#pragma once

#include <functional>
#include <memory>

namespace kelm::platform {

/// Listens while it lives; at most one at a time. Its destruction gives the signals their
/// former actions back and joins its thread; not from within the callback.
class TerminationListener {
public:
    struct State;
    explicit TerminationListener(std::unique_ptr<State> state);
    ~TerminationListener();
    TerminationListener(const TerminationListener&) = delete;
    TerminationListener& operator=(const TerminationListener&) = delete;

private:
    std::unique_ptr<State> m_state;
};

/// Takes SIGTERM and SIGHUP: the first one calls `callback` (signal number) on the
/// listener's thread; an exception it throws is traced. Null when a listener lives
/// already or the pipe or thread cannot be made (traced).
[[nodiscard]] std::unique_ptr<TerminationListener> ListenForTermination(std::function<void(int)> callback) noexcept;

}  // namespace kelm::platform
