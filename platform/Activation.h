// Bringing the running instance forward from a second start of the program. The first
// start holds the lock of the program's name (a named CreateMutexA takes it,
// platform/LockFile.h) and listens on "<name>.sock" beside the lock file; a second start,
// told ERROR_ALREADY_EXISTS, asks it over that socket and ends. The window layer cannot
// see another process's windows, so this replaces finding the first instance's window.
//
// Design notes:
// (1) Only a holder of the name's lock listens. A socket file left by a holder that was
//     killed is therefore nobody's, and a new holder replaces it.
// (2) A request is one fixed line; the answer comes after the callback has run, so a
//     requester told TRUE knows the holder acted on it. A client that sends nothing holds
//     the listener up for at most 2 s.
// (3) Time-outs are real time: the two sides are separate processes.
#pragma once

#include <functional>
#include <memory>

#include "platform/WinError.h"
#include "platform/WinTypes.h"

namespace kelm::platform {

/// Listens while it lives. Its destruction stops the listener thread and removes the
/// socket file (when it is still this listener's); not from within the callback.
class ActivationListener {
public:
    struct State;
    explicit ActivationListener(std::unique_ptr<State> state);
    ~ActivationListener();
    ActivationListener(const ActivationListener&) = delete;
    ActivationListener& operator=(const ActivationListener&) = delete;

private:
    std::unique_ptr<State> m_state;
};

/// Starts listening for activation requests for the CP932 `name`. `callback` runs on the
/// listener thread, once per request, before the requester gets its answer; an exception
/// it throws is traced and stops nothing. Null with the last error set on failure:
/// ERROR_NOT_OWNER unless this process holds the name's lock (design note 1),
/// ERROR_FILENAME_EXCED_RANGE when the socket path is too long for Linux.
[[nodiscard]] std::unique_ptr<ActivationListener> ListenForActivation(LPCSTR name,
                                                                      std::function<void()> callback) noexcept;

/// Asks the holder of `name` to come forward; TRUE once its callback has run. Tries again
/// while nobody answers (a holder may be starting), and gives FALSE with ERROR_TIMEOUT
/// after `timeoutMs` of real time; it never waits longer.
BOOL ActivateOtherInstance(LPCSTR name, DWORD timeoutMs = 5000) noexcept;

}  // namespace kelm::platform
