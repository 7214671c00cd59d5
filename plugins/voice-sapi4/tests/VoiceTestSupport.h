// What the voice tests share: a private registry, a window that collects the voice's
// notices, and registry values written as an administrator or an older version would.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "platform/com/ScriptedTts.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/WinUI.h"
#include "plugins/voice-sapi4/CTTSMode.h"

namespace kelm::voicetest {

/// The registry of one test, in a fresh folder; "default-user.reg" may be written before
/// it is made.
class TestRegistry {
public:
    TestRegistry();
    /// Writes the default user's file (the text after the header) and reads the store anew.
    void SetDefaultUser(const std::string& sections);
    /// Puts `bytes` as the machine's file and reads the store anew.
    void SetMachine(const std::string& bytes);
    const kelm::testing::TempDir& Dir() const { return m_dir; }

private:
    kelm::testing::TempDir m_dir;
    std::unique_ptr<kelm::platform::ScopedRegistryRoot> m_root;
};

/// Registers the toy engine (platform/com/tests/fixtures) in `registry` with kelm-regsvr,
/// as a user's machine would have it; "" or what went wrong.
std::string RegisterToyEngine(TestRegistry& registry, const std::string& regsvr, const std::string& toyEngine);
/// The toy engine's mode `index` (0 "Toy low" at 11025 Hz, 1 "Toy high" at 22050 Hz).
GUID ToyMode(int index);
/// The lines of the toy engine's log (KELM_TOY_ENGINE_LOG) that begin with `prefix`.
std::vector<std::string> LogLines(const std::string& path, const std::string& prefix);

/// Writes a value under HKEY_CURRENT_USER "Software\Qvx\<subKey>", creating the key.
void SetValue(const std::string& subKey, const std::string& name, DWORD type, const std::string& bytes);
void SetDword(const std::string& subKey, const std::string& name, DWORD value);
/// A REG_SZ value with its NUL.
void SetText(const std::string& subKey, const std::string& name, const std::string& text);
/// Deletes a value under "Software\Qvx\<subKey>" when it is there.
void DeleteValue(const std::string& subKey, const std::string& name);
/// A REG_DWORD under "Software\Qvx\<subKey>"; -1 when absent or of another type.
long long GetDword(const std::string& subKey, const std::string& name);
/// A REG_SZ under "Software\Qvx\<subKey>" without its NUL; "" when absent.
std::string GetText(const std::string& subKey, const std::string& name);

/// A mode's pitch, speed and volume.
struct Attributes {
    WORD pitch = 0;
    DWORD speed = 0;
    DWORD volume = 0;
    bool operator==(const Attributes&) const = default;
};
void PrintTo(const Attributes& attributes, std::ostream* out);
/// Reads them (each read must succeed).
Attributes AttributesOf(const CTTSMode& mode);

/// The engine's calls after the first `*seen` that begin with `prefix` ("Accept ",
/// "CreateVoice "), without it; `*seen` moves past the last call.
std::vector<std::string> CallsSince(const kelm::com::ScriptedTtsProvider& engine, const std::string& prefix,
                                    size_t* seen);

/// The process's threads now (its task list).
int ThreadCount();
/// Waits (up to 10 s of real time) until the process has `count` threads: a thread of the
/// layer is waited for a moment before it has gone from the task list.
bool ThreadCountBecomes(int count);
/// The process's thread count once it has held still for 300 ms (at most 10 s of waiting), so
/// that threads still ending from an earlier step are not counted as the base.
int SettledThreadCount();
/// A WAV file's duration in seconds by soxi; -1 when soxi refuses it.
double SoxiSeconds(const std::string& path);

/// A window of the calling thread that only collects what is posted to it.
class NoticeWindow {
public:
    NoticeWindow();
    ~NoticeWindow();
    HWND Get() const { return m_window; }
    /// Takes the voice's notices (their wParam) out of the queue until `count` came or
    /// `timeoutMs` of real time passed.
    std::vector<WPARAM> Wait(size_t count, int timeoutMs = 30'000);
    /// The notices queued now.
    std::vector<WPARAM> Take() { return Wait(0, 0); }

private:
    HWND m_window = nullptr;
};

}  // namespace kelm::voicetest
