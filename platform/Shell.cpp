/*
 * Hands a document to a separate program and turns that program's fate into a Win32 result code.
 * ShellExecuteA checks the request and the file, copies the opener settings, starts the process
 * with StartOpener and lets OpenerTookIt judge it. The settings are the state shared between
 * threads; their mutex is held for the copy and not during the wait, so SetShellOpener need not
 * wait for a running opener and affects later calls only.
 */
#include "platform/Shell.h"

#include <cerrno>
#include <cstring>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/CodePage.h"
#include "platform/NoThrow.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"

// POSIX leaves this declaration to the program; the opener inherits the environment through it.
extern char** environ;

namespace kelm::platform {
namespace {

constexpr TraceTag kTrace("Shell");
constexpr char kDefaultOpener[] = "xdg-open";

// `program` and `waitMs` belong together: both are read and written under one hold of `lock`, so a
// call cannot pair one opener with another's bound.
struct Opener {
    std::mutex lock;
    std::string program = kDefaultOpener;
    DWORD waitMs = kShellOpenerWaitMs;
};

Opener& TheOpener()
{
    // Built on first use, which C++ makes thread-safe, so it does not depend on the order of
    // static initialisation.
    static Opener opener;
    return opener;
}

// The code itself becomes the pointer's value; it is a number to compare with 32 and must not be
// dereferenced.
HINSTANCE Result(unsigned code) { return reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(code)); }

/// The absolute form of a Linux path (relative ones from the working folder).
std::string Absolute(const std::string& path)
{
    if (!path.empty() && path.front() == '/') return path;
    char folder[4096];
    // When the working folder cannot be read, the path stays relative and the system resolves it.
    if (!getcwd(folder, sizeof folder)) return path;
    return std::string(folder) + "/" + path;
}

/// SE_ERR_FNF, SE_ERR_PNF or 0 when `path` names an existing regular file.
unsigned CheckDocument(const std::string& path)
{
    struct stat info{};
    // A folder or device at that path also counts as a file not found.
    if (stat(path.c_str(), &info) == 0) return S_ISREG(info.st_mode) ? 0u : SE_ERR_FNF;
    const size_t slash = path.find_last_of('/');
    // For a file directly under the root, the part before the slash would be empty, so "/" is
    // named outright.
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    struct stat folderInfo{};
    // For "/a/b.txt" the answer is SE_ERR_FNF when "/a" is a folder and SE_ERR_PNF when it is not.
    return stat(folder.c_str(), &folderInfo) == 0 && S_ISDIR(folderInfo.st_mode) ? SE_ERR_FNF : SE_ERR_PNF;
}

/// Starts the opener on `path` in a session of its own, every standard stream on /dev/null
/// (design note 1). The process id, or -1 when it could not be started.
pid_t StartOpener(const std::string& program, const std::string& path)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    for (int stream = 0; stream <= 2; ++stream)
        posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY, 0);
    sigset_t none;
    sigemptyset(&none);
    // A signal mask survives exec, so without an empty one the opener would inherit whatever the
    // calling thread blocks.
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Ignored signals stay ignored across exec; these three are put back to their default action
    // for the opener.
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The mask and default set above take effect only because their flags are named here.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char* const arguments[] = {const_cast<char*>(program.c_str()), const_cast<char*>(path.c_str()), nullptr};
    pid_t child = -1;
    // posix_spawnp returns the error number instead of setting errno, hence strerror(error) below.
    // A program name without a slash is looked up on PATH.
    const int error = posix_spawnp(&child, program.c_str(), &actions, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        kTrace("%s could not be started: %s", program.c_str(), std::strerror(error));
        return -1;
    }
    return child;
}

/// Waits up to `waitMs` for the opener (design note 2): true when it took the document.
bool OpenerTookIt(pid_t child, const std::string& program, DWORD waitMs)
{
    using Clock = std::chrono::steady_clock;
    // The steady clock keeps the bound right when the system time is changed during the wait.
    const auto until = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        int status = 0;
        // WNOHANG returns 0 while the opener runs, which falls through to the time check below.
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
            if (WIFEXITED(status))
                kTrace("%s ended with status %d", program.c_str(), WEXITSTATUS(status));
            else
                kTrace("%s was ended by signal %d", program.c_str(), WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            return false;
        }
        // An interrupted call is simply tried again on the next round; other errors mean the
        // verdict cannot be had.
        if (ended < 0 && errno != EINTR) {
            kTrace("%s could not be waited for: %s", program.c_str(), std::strerror(errno));
            return false;
        }
        // Tested after the poll, so even a `waitMs` of 0 looks at the child once before counting
        // it as opened.
        if (Clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Still running: what it started is showing the document. Reaped when it ends.
    std::thread([child] {
        int status = 0;
        // Without this wait the ended opener would stay a zombie for the life of the program. The
        // thread holds its own copy of the process id, as the function returns before it.
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace

void SetShellOpener(LPCSTR program, DWORD waitMs) noexcept
{
    NoThrow(0, [&] {
        Opener& opener = TheOpener();
        std::lock_guard<std::mutex> guard(opener.lock);
        opener.program = program && *program ? program : kDefaultOpener;
        // Going back to the default opener also restores the default bound, whatever `waitMs` was
        // passed.
        opener.waitMs = program && *program ? waitMs : kShellOpenerWaitMs;
        return 0;
    });
}

}  // namespace kelm::platform

HINSTANCE ShellExecuteA(HWND, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR directory, int) noexcept
{
    using namespace kelm::platform;
    return NoThrow(Result(SE_ERR_OOM), [&]() -> HINSTANCE {
        // The verb is judged before the file, so an unsupported one gives SE_ERR_NOASSOC even when
        // the file is missing.
        if (operation && *operation && !EqualsNoCase(operation, "open")) return Result(SE_ERR_NOASSOC);
        // Arguments the opener would not receive are refused, not silently dropped.
        if ((parameters && *parameters) || (directory && *directory)) return Result(SE_ERR_NOASSOC);
        std::string path;
        if (!file || !*file || !ToSystemPath(file, path)) return Result(SE_ERR_FNF);
        path = Absolute(path);
        if (const unsigned missing = CheckDocument(path); missing != 0) {
            kTrace("%s: no such file", path.c_str());
            return Result(missing);
        }
        std::string program;
        DWORD waitMs = 0;
        {
            Opener& opener = TheOpener();
            std::lock_guard<std::mutex> guard(opener.lock);
            program = opener.program;
            waitMs = opener.waitMs;
        }
        const pid_t child = StartOpener(program, path);
        if (child < 0) return Result(SE_ERR_NOASSOC);
        // 42 stands for success only by being above 32.
        return OpenerTookIt(child, program, waitMs) ? Result(42) : Result(SE_ERR_NOASSOC);
    });
}
