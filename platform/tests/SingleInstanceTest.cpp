// One running instance per user: named mutexes and the lock files in the runtime folder,
// the activation socket, and real processes that start, ask the holder and get killed.
#include "platform/Activation.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/LockFile.h"
#include "platform/WinSync.h"
#include "platform/testing/TestSupport.h"
#include "platform/tests/ThreadTestSupport.h"

// Handed to posix_spawn so that a probe inherits the XDG_RUNTIME_DIR the fixture has set and meets
// the test in the same folder.
extern char** environ;

using kelm::platform::ActivateOtherInstance;
using kelm::platform::GetRuntimeFilePath;
using kelm::platform::GetRuntimeFolder;
using kelm::platform::ListenForActivation;
using kelm::platform::LockFile;
using kelm::testing::Handle;
using kelm::testing::kHangMs;
using kelm::testing::NewEvent;
using kelm::testing::ScopedEnvironment;
using kelm::testing::TempDir;
using kelm::testing::WaitFromAnotherThread;

namespace {

// One start of the probe program, with its standard input and output as pipes.
class ProbeProcess {
public:
    // Starts the probe with `name` as its one argument. If the pipes or the start fail, m_pid
    // stays or becomes -1 and ReadLine later gives "(none)", which fails the test's first
    // comparison.
    explicit ProbeProcess(const std::string& name)
    {
        int input[2];
        int output[2];
        // Close-on-exec keeps these ends out of other probes. If a second probe inherited the
        // write end of the first one's input, closing it in Finish would not bring end of file
        // there. The copies that dup2 makes on descriptors 0 and 1 do not carry the flag, so the
        // probe keeps those.
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        // argv takes pointers to writable characters, hence the local copies; they need to live
        // only until posix_spawn returns.
        std::string program = KELM_INSTANCE_PROBE;
        std::string argument = name;
        char* argv[] = {program.data(), argument.data(), nullptr};
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        // Only the parent's ends are kept. With the probe's ends closed here, a probe that exits
        // gives end of file on m_output instead of leaving ReadLine to its time limit.
        m_input = input[1];
        m_output = output[0];
    }
    ~ProbeProcess()
    {
        // Positive only while the process has not been reaped. A test that leaves early through an
        // ASSERT thus leaves neither a running probe nor a zombie.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            Wait();
        }
        if (m_input >= 0) ::close(m_input);
        if (m_output >= 0) ::close(m_output);
    }
    ProbeProcess(const ProbeProcess&) = delete;
    ProbeProcess& operator=(const ProbeProcess&) = delete;

    /// The next line the process writes, without its end; "(none)" when none comes in time.
    std::string ReadLine()
    {
        // Reads byte by byte so that nothing of the following line is taken and lost. The time
        // limit starts anew for each byte, and a line cut off by a time-out, an error or end of
        // file is dropped in favour of "(none)".
        std::string line;
        char c;
        for (;;) {
            pollfd ready{m_output, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(kHangMs)) <= 0 || ::read(m_output, &c, 1) != 1) return "(none)";
            if (c == '\n') return line;
            line += c;
        }
    }
    /// Closes its standard input (a holder then ends) and waits for its exit status.
    int Finish()
    {
        ::close(m_input);
        // Marks the descriptor as closed, or the destructor would close the number again after
        // something else may have got it.
        m_input = -1;
        return Wait();
    }
    // Returns only after the process is reaped, so its lock is already released when the test
    // starts the next probe.
    void Kill()
    {
        ::kill(m_pid, SIGKILL);
        Wait();
    }

private:
    // Gives the exit status of a process that ended by itself, and -1 when a signal ended it or
    // there is nothing to wait for. Clearing m_pid stops the destructor from signalling a number
    // the system may have reused.
    int Wait()
    {
        int status = 0;
        if (m_pid <= 0 || ::waitpid(m_pid, &status, 0) != m_pid) return -1;
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
};

// Lock files and sockets go into a folder of the test's own.
class SingleInstanceTest : public ::testing::Test {
protected:
    // The expected place of a file, built without asking GetRuntimeFilePath, so the tests can
    // judge the layer's own answer.
    std::string RuntimeFile(const std::string& fileName) const { return m_runtime.File("kelmrec/" + fileName); }

    // Must stay above m_environment, whose initializer reads its path. Destruction runs the other
    // way: the variable is restored first, then the folder goes.
    TempDir m_runtime;
    ScopedEnvironment m_environment{"XDG_RUNTIME_DIR", m_runtime.Path().c_str()};
};

TEST_F(SingleInstanceTest, ANameGivesOneMutexInTheProcessAndHoldsItsLockFile)
{
    Handle first(CreateMutexA(nullptr, TRUE, "KELMREC"));
    ASSERT_NE(first, nullptr);
    // The last error is the only sign that tells a new mutex from an existing one, as both calls
    // return a valid handle. It has to be read before another call can change it.
    EXPECT_EQ(GetLastError(), NO_ERROR);
    Handle second(CreateMutexA(nullptr, TRUE, "KELMREC"));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_NE(static_cast<HANDLE>(first), static_cast<HANDLE>(second));

    // One object: owned once through the first handle, released through the second.
    EXPECT_EQ(WaitFromAnotherThread(second, 10), WAIT_TIMEOUT);
    ASSERT_TRUE(ReleaseMutex(second));
    // The initial-owner flag has no effect on a mutex that already exists. The count was therefore
    // 1, not 2, and the release through `second` has used it up.
    EXPECT_FALSE(ReleaseMutex(first)) << "the second CreateMutexA did not take it again";
    EXPECT_EQ(WaitFromAnotherThread(first, kHangMs), WAIT_OBJECT_0);

    // Other names and unnamed mutexes are mutexes of their own.
    Handle other(CreateMutexA(nullptr, TRUE, "KELMREC2"));
    EXPECT_EQ(GetLastError(), NO_ERROR);
    Handle unnamed(CreateMutexA(nullptr, TRUE, nullptr));
    EXPECT_EQ(GetLastError(), NO_ERROR);
    // An empty name counts as no name: otherwise this would be a named mutex and take part in the
    // name and lock file rules.
    Handle unnamedToo(CreateMutexA(nullptr, TRUE, ""));
    EXPECT_EQ(GetLastError(), NO_ERROR);
    // The three mutexes made since are owned by this thread, yet `first` is still free for another
    // one, so none of them is the same object.
    EXPECT_EQ(WaitFromAnotherThread(first, kHangMs), WAIT_OBJECT_0);

    // The lock file is held while a handle is open, and free once the last one closes.
    LockFile outsider("KELMREC");
    // Fails although it runs in the same process: a lock belongs to one holder object, not to the
    // process. That is what lets `outsider` play another process further down.
    EXPECT_FALSE(outsider.TryLock());
    EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
    EXPECT_TRUE(LockFile::HeldByThisProcess("KELMREC"));
    second.Close();
    // One of two handles is closed, and the lock must stay until the other goes as well.
    EXPECT_FALSE(outsider.TryLock());
    first.Close();
    EXPECT_FALSE(LockFile::HeldByThisProcess("KELMREC"));
    ASSERT_TRUE(outsider.TryLock());  // the outsider stands for another process

    // While another holds the lock, the name exists: the new mutex is nobody's.
    Handle standIn(CreateMutexA(nullptr, TRUE, "KELMREC"));
    ASSERT_NE(standIn, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // Ownership was asked for but not given, since the name is held elsewhere. A caller has to
    // look at ERROR_ALREADY_EXISTS and must not assume it owns the mutex.
    EXPECT_FALSE(ReleaseMutex(standIn));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
}

TEST_F(SingleInstanceTest, SecondStartActivatesTheFirstAndAKilledHolderIsReplaced)
{
    ProbeProcess first("KELMREC");
    // Waiting for this line before starting the second probe fixes the order; otherwise either of
    // them could become the holder.
    ASSERT_EQ(first.ReadLine(), "holder");

    ProbeProcess second("KELMREC");
    EXPECT_EQ(second.ReadLine(), "exists");
    EXPECT_EQ(first.ReadLine(), "activated");
    EXPECT_EQ(second.ReadLine(), "activated the holder");
    // Checks that the second start ends normally with status 0 while the first one is still
    // running.
    EXPECT_EQ(second.Finish(), 0);

    // Killed, the holder leaves its socket file; the kernel drops its lock.
    first.Kill();
    // The leftover socket file is the condition the third probe has to cope with: it must become
    // the holder and listen at the same path in spite of it.
    EXPECT_TRUE(std::filesystem::is_socket(RuntimeFile("KELMREC.sock")));
    ProbeProcess third("KELMREC");
    ASSERT_EQ(third.ReadLine(), "holder");
    ProbeProcess fourth("KELMREC");
    EXPECT_EQ(fourth.ReadLine(), "exists");
    EXPECT_EQ(third.ReadLine(), "activated");
    EXPECT_EQ(fourth.ReadLine(), "activated the holder");
    EXPECT_EQ(fourth.Finish(), 0);

    // A holder that ends in order removes its socket.
    EXPECT_EQ(third.Finish(), 0);
    // The counterpart of the killed holder above: ending through closed input gives status 0 and
    // leaves no socket file.
    EXPECT_FALSE(std::filesystem::exists(RuntimeFile("KELMREC.sock")));
}

TEST_F(SingleInstanceTest, OnlyTheHolderListensAndTheCallbackRunsOnTheListenerThread)
{
    // Nobody holds the lock yet. Listening depends on the lock file of the same name being held by
    // this process, so the call is refused with ERROR_NOT_OWNER.
    EXPECT_EQ(ListenForActivation("KELMREC", [] {}), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);

    LockFile lock("KELMREC");
    ASSERT_TRUE(lock.TryLock());
    // Written on the listener's thread and read here, hence atomic. They are declared outside the
    // block so that they outlive the listener that refers to them.
    std::atomic<int> calls{0};
    std::atomic<DWORD> callbackThread{0};
    {
        auto listener = ListenForActivation("KELMREC", [&] {
            callbackThread = GetCurrentThreadId();
            calls.fetch_add(1);
        });
        ASSERT_NE(listener, nullptr);
        EXPECT_TRUE(ActivateOtherInstance("KELMREC", kHangMs));
        EXPECT_TRUE(ActivateOtherInstance("KELMREC", kHangMs));
        // Read without any waiting, which works only because a TRUE result is given after the
        // callback has finished.
        EXPECT_EQ(calls.load(), 2) << "TRUE comes after the callback has run";
        EXPECT_NE(callbackThread.load(), GetCurrentThreadId());
    }
    EXPECT_FALSE(std::filesystem::exists(RuntimeFile("KELMREC.sock")));

    // Something other than a socket at the socket's name is not ours to remove.
    kelm::testing::WriteFileBytes(RuntimeFile("KELMREC.sock"), "keep");
    // The lock is still held, so this refusal comes from the file at the socket's path and not
    // from ownership. The content check below shows the file was neither replaced nor truncated.
    EXPECT_EQ(ListenForActivation("KELMREC", [] {}), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(kelm::testing::ReadFileBytes(RuntimeFile("KELMREC.sock")), "keep");
}

TEST_F(SingleInstanceTest, ActivationThatNobodyAnswersGivesUpAfterItsTimeOut)
{
    // No socket at all, then a socket whose listener is gone (connections are refused).
    EXPECT_FALSE(ActivateOtherInstance("KELMREC", 100));
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);

    std::string path;
    ASSERT_TRUE(GetRuntimeFilePath("KELMREC", ".sock", path));
    // bind creates the socket file, and closing the descriptor without a listen leaves the file
    // behind with nobody to accept, much as a killed holder does.
    const int dead = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(dead, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(dead);
    EXPECT_FALSE(ActivateOtherInstance("KELMREC", 100));
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);

    // A holder that takes the connection but never answers does not hold the caller either.
    LockFile lock("KELMREC");
    // Listening requires the lock. The dead socket file is still in place here, so the listener
    // must also take over its path.
    ASSERT_TRUE(lock.TryLock());
    Handle release(NewEvent(true, false));
    {
        // The callback blocks on `release`, so the answer cannot come within the caller's 100 ms.
        auto listener = ListenForActivation("KELMREC", [&] { WaitForSingleObject(release, kHangMs); });
        ASSERT_NE(listener, nullptr);
        EXPECT_FALSE(ActivateOtherInstance("KELMREC", 100));
        EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
        // Must come before the listener leaves its scope; otherwise the callback would sit in its
        // wait for up to kHangMs, which is 60 seconds. `release` is declared outside the block and
        // so outlives the callback.
        SetEvent(release);
    }
}

TEST_F(SingleInstanceTest, LockFilesExcludeEachOtherAndLockWaitsForTheHolder)
{
    LockFile first("dictionary");
    LockFile second("dictionary");
    ASSERT_TRUE(first.TryLock());
    // Repeated locking is not counted: the single Unlock further down is enough to let `second`
    // in.
    EXPECT_TRUE(first.TryLock()) << "already held by this object";
    EXPECT_FALSE(second.TryLock());
    EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
    EXPECT_TRUE(LockFile::HeldByThisProcess("dictionary"));
    EXPECT_FALSE(LockFile::HeldByThisProcess("other"));

    Handle waiting(NewEvent(true, false));
    std::atomic<bool> taken{false};
    // StartThread takes the address of this lambda, so it has to be a named object that outlives
    // the thread.
    auto waiter = [&]() -> DWORD {
        SetEvent(waiting);
        const bool locked = second.Lock();
        taken = true;
        return locked ? 0 : 1;
    };
    Handle thread(kelm::testing::StartThread(waiter));
    ASSERT_EQ(WaitForSingleObject(waiting, kHangMs), WAIT_OBJECT_0);
    // The event is set just before Lock is called, so it does not prove that the thread is
    // blocked. The 20 ms wait shows that it has not finished while `first` holds the lock.
    EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
    EXPECT_FALSE(taken.load());
    first.Unlock();
    ASSERT_EQ(WaitForSingleObject(thread, kHangMs), WAIT_OBJECT_0);
    EXPECT_EQ(kelm::testing::ExitCodeOf(thread), 0u);
    // The lock was taken on the other thread, which has ended, and is still held: the hold belongs
    // to the LockFile object. This thread can therefore also release it.
    EXPECT_TRUE(second.IsHeld());
    EXPECT_FALSE(first.IsHeld());
    EXPECT_TRUE(std::filesystem::exists(RuntimeFile("dictionary.lock")));
    second.Unlock();
    EXPECT_FALSE(LockFile::HeldByThisProcess("dictionary"));
    EXPECT_TRUE(std::filesystem::exists(RuntimeFile("dictionary.lock"))) << "lock files are never removed";
}

TEST_F(SingleInstanceTest, NamesBecomeShortFileNamesOfTheirOwn)
{
    // Both names have 100 characters and share the first 99, so merely cutting them to a length
    // would give them the same file.
    const std::string longA(100, 'a');
    const std::string longB = std::string(99, 'a') + "b";
    struct Case {
        const char* label;
        std::string name;
        std::string fileName;  // empty: checked by its shape below
    };
    // Bytes that cannot stay are written as "%" and two hex digits: "/" is 2F, "\" is 5C, a blank
    // is 20. In ".." only the leading dot changes, giving "%2E." before ".lock". The CP932 row is
    // encoded byte by byte, including 5E, which is plain "^" in ASCII.
    const Case cases[] = {
        {"plain", "KELMREC", "KELMREC.lock"},
        {"separators and blanks", "a/b\\c d", "a%2Fb%5Cc%20d.lock"},
        {"leading dot", "..", "%2E..lock"},
        {"CP932 bytes", "\x98\x5E\x89\xB9", "%98%5E%89%B9.lock"},  // 録音
        {"long name", longA, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string path;
        ASSERT_TRUE(GetRuntimeFilePath(c.name.c_str(), ".lock", path));
        const std::string fileName = std::filesystem::path(path).filename().string();
        EXPECT_EQ(std::filesystem::path(path).parent_path().string(), m_runtime.File("kelmrec"));
        if (!c.fileName.empty()) {
            EXPECT_EQ(fileName, c.fileName);
        } else {
            // 64 characters of name plus the 5 of ".lock" make 69. Only the first 47 are compared
            // with the original name; the rest is left open here, and the comparison of pathA with
            // pathB covers its purpose.
            EXPECT_EQ(fileName.size(), 64u + 5u);
            EXPECT_EQ(fileName.substr(0, 47), std::string(47, 'a'));
        }
    }
    std::string pathA;
    std::string pathB;
    ASSERT_TRUE(GetRuntimeFilePath(longA.c_str(), ".lock", pathA));
    ASSERT_TRUE(GetRuntimeFilePath(longB.c_str(), ".lock", pathB));
    EXPECT_NE(pathA, pathB) << "long names that differ only at the end";

    std::string path;
    // Clears the error first, so the check below cannot pass on a value left by an earlier call.
    SetLastError(0);
    EXPECT_FALSE(GetRuntimeFilePath("", ".lock", path));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(SingleInstanceTest, RuntimeFolderIsPrivateToTheUser)
{
    std::string folder;
    ASSERT_TRUE(GetRuntimeFolder(folder));
    EXPECT_EQ(folder, m_runtime.File("kelmrec"));
    struct stat status;
    // lstat looks at the entry itself; stat would follow a link and report its target's mode.
    ASSERT_EQ(::lstat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    {
        // A relative value is not used, and the folder under /tmp named after the effective user
        // id takes its place. At the end of the block the fixture's value is back, which the
        // checks below depend on.
        ScopedEnvironment relative("XDG_RUNTIME_DIR", "relative/folder");
        ASSERT_TRUE(GetRuntimeFolder(folder));
        EXPECT_EQ(folder, "/tmp/kelmrec-" + std::to_string(::geteuid()));
    }

    // A folder others may enter, or a link in its place, is refused.
    ASSERT_EQ(::chmod(m_runtime.File("kelmrec").c_str(), 0755), 0);
    SetLastError(0);
    EXPECT_FALSE(GetRuntimeFolder(folder));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    LockFile refused("KELMREC");
    // The lock file lives in the refused folder, so taking the lock fails with the folder's error
    // rather than with ERROR_LOCK_VIOLATION.
    EXPECT_FALSE(refused.TryLock());
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Works only on an empty folder, and this test has created no file in it. The name must be
    // free before the link can be made.
    std::filesystem::remove(m_runtime.File("kelmrec"));
    TempDir elsewhere;
    std::filesystem::create_directory_symlink(elsewhere.Path(), m_runtime.File("kelmrec"));
    EXPECT_FALSE(GetRuntimeFolder(folder));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

}  // namespace
