/*
 * Lends the voice tests a registry in a temporary folder, helpers that write and read its values,
 * counters for the process's threads, and a window that gathers posted notices. The setters all
 * end in SetValue and the typed getters in Query, both working under HKEY_CURRENT_USER.
 * RegisterToyEngine runs a separate program against its own settings folder, then hands the
 * resulting file to TestRegistry. Waiting is done by polling in real time with an upper limit, so
 * a test that never gets its event still goes on to its checks.
 */
#include "VoiceTestSupport.h"

#include <dirent.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <sstream>
#include <thread>

#include "platform/ByteCodec.h"
#include "platform/CodePage.h"
#include "plugins/voice-sapi4/CVoice.h"
#include "plugins/voice-sapi4/VoiceSettings.h"

namespace kelm::voicetest {

namespace {

std::string KeyPath(const std::string& subKey) { return std::string(kVoiceSettingsKey) + "\\" + subKey; }

// Wait removes the posted notices from the queue without dispatching them, so this procedure needs
// no case for them.
LRESULT CALLBACK Collect(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

// m_dir is declared before m_root, so the folder exists when the root is built on it and outlives
// it on destruction.
TestRegistry::TestRegistry()
    : m_root(std::make_unique<kelm::platform::ScopedRegistryRoot>(kelm::platform::Utf8ToCp932(m_dir.Path())))
{
}

void TestRegistry::SetDefaultUser(const std::string& sections)
{
    kelm::testing::WriteFileBytes(m_dir.File("default-user.reg"), "Windows Registry Editor Version 5.00\n\n" + sections);
    // The old root goes first: assigning alone would build the new root while the old one still
    // lived, and destroy the old one afterwards.
    m_root.reset();
    m_root = std::make_unique<kelm::platform::ScopedRegistryRoot>(kelm::platform::Utf8ToCp932(m_dir.Path()));
}

void TestRegistry::SetMachine(const std::string& bytes)
{
    kelm::testing::WriteFileBytes(m_dir.File("machine.reg"), bytes);
    m_root.reset();
    m_root = std::make_unique<kelm::platform::ScopedRegistryRoot>(kelm::platform::Utf8ToCp932(m_dir.Path()));
}

std::string RegisterToyEngine(TestRegistry& registry, const std::string& regsvr, const std::string& toyEngine)
{
    using kelm::testing::ShellQuote;
    const kelm::testing::TempDir settings;
    const auto result = kelm::testing::RunCommand("XDG_CONFIG_HOME=" + ShellQuote(settings.Path()) + " " +
                                                  ShellQuote(regsvr) + " " + ShellQuote(toyEngine) + " 2>&1");
    // An empty result means success, so a failure that printed nothing needs a text of its own.
    if (result.exitCode != 0) return result.output.empty() ? "kelm-regsvr failed" : result.output;
    registry.SetMachine(kelm::testing::ReadFileBytes(settings.File("kelmrec/machine.reg")));
    return {};
}

GUID ToyMode(int index)
{
    GUID mode = {0x5F1C2A90, 0x7D3E, 0x4B61, {0x8E, 0x20, 0x31, 0xA4, 0x6C, 0x9B, 0x07, 0xD2}};
    // Index 0 gives Data1 0x5F1C2A91 and index 1 gives 0x5F1C2A92; the other fields stay the same.
    mode.Data1 += static_cast<DWORD>(index + 1);
    return mode;
}

std::vector<std::string> LogLines(const std::string& path, const std::string& prefix)
{
    std::vector<std::string> lines;
    std::istringstream log(kelm::testing::ReadFileBytes(path));
    for (std::string line; std::getline(log, line);)
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
}

// ASSERT_EQ returns from this function only, which is why it is void; the calling test is marked
// as failed but runs on.
void SetValue(const std::string& subKey, const std::string& name, DWORD type, const std::string& bytes)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, KeyPath(subKey).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

void SetDword(const std::string& subKey, const std::string& name, DWORD value)
{
    BYTE bytes[4];
    kelm::platform::StoreLe32(bytes, value);
    // The length is given because the bytes may hold zeros: the value 18 is 12 00 00 00 in hex,
    // and a plain C string would stop after its first byte.
    SetValue(subKey, name, REG_DWORD, std::string(reinterpret_cast<const char*>(bytes), 4));
}

void SetText(const std::string& subKey, const std::string& name, const std::string& text)
{
    SetValue(subKey, name, REG_SZ, text + '\0');
}

void DeleteValue(const std::string& subKey, const std::string& name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, KeyPath(subKey).c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    RegDeleteValueA(key, name.c_str());
    RegCloseKey(key);
}

namespace {

// Asks twice: the first call, without a buffer, yields the type and size, the second fills a
// string of that size. A missing key or value gives false.
bool Query(const std::string& subKey, const std::string& name, DWORD* type, std::string* bytes)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, KeyPath(subKey).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD size = 0;
    bool ok = RegQueryValueExA(key, name.c_str(), nullptr, type, nullptr, &size) == ERROR_SUCCESS;
    if (ok) {
        bytes->assign(size, '\0');
        ok = RegQueryValueExA(key, name.c_str(), nullptr, type, reinterpret_cast<BYTE*>(bytes->data()), &size) ==
             ERROR_SUCCESS;
    }
    RegCloseKey(key);
    return ok;
}

}  // namespace

// long long holds the full DWORD range beside the -1 that marks failure.
long long GetDword(const std::string& subKey, const std::string& name)
{
    DWORD type = 0;
    std::string bytes;
    if (!Query(subKey, name, &type, &bytes) || type != REG_DWORD || bytes.size() != 4) return -1;
    return kelm::platform::LoadLe32(reinterpret_cast<const BYTE*>(bytes.data()));
}

std::string GetText(const std::string& subKey, const std::string& name)
{
    DWORD type = 0;
    std::string bytes;
    if (!Query(subKey, name, &type, &bytes) || type != REG_SZ) return "";
    // Takes off one NUL at most, so a value stored without one comes back whole.
    if (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
    return bytes;
}

// GoogleTest finds this by its name and argument type and uses it to show the values when a
// comparison fails.
void PrintTo(const Attributes& attributes, std::ostream* out)
{
    *out << "pitch " << attributes.pitch << ", speed " << attributes.speed << ", volume 0x" << std::hex
         << attributes.volume << std::dec;
}

Attributes AttributesOf(const CTTSMode& mode)
{
    Attributes attributes;
    EXPECT_EQ(mode.PitchGet(&attributes.pitch), S_OK);
    EXPECT_EQ(mode.SpeedGet(&attributes.speed), S_OK);
    EXPECT_EQ(mode.VolumeGet(&attributes.volume), S_OK);
    return attributes;
}

std::vector<std::string> CallsSince(const kelm::com::ScriptedTtsProvider& engine, const std::string& prefix,
                                    size_t* seen)
{
    // With calls "Accept a", "CreateVoice b", "Accept c", *seen 1 and prefix "Accept ", the result
    // is "c" and *seen becomes 3. Calls with other prefixes are passed over for good, so looking
    // for two prefixes over the same stretch takes two counters.
    std::vector<std::string> found;
    const auto calls = engine.Calls();
    for (size_t i = *seen; i < calls.size(); ++i)
        if (calls[i].rfind(prefix, 0) == 0) found.push_back(calls[i].substr(prefix.size()));
    *seen = calls.size();
    return found;
}

int ThreadCount()
{
    int count = 0;
    // Linux lists one entry per thread here; the "." and ".." entries are skipped. If the folder
    // cannot be opened the count is 0.
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks))
            if (entry->d_name[0] != '.') ++count;
        closedir(tasks);
    }
    return count;
}

bool ThreadCountBecomes(int count)
{
    for (int i = 0; i < 1000 && ThreadCount() != count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ThreadCount() == count;
}

int SettledThreadCount()
{
    int count = ThreadCount();
    // Thirty equal readings in a row, 10 ms apart, make the 300 ms; one change starts the run
    // again. After 1000 readings the latest count is returned even if it is still moving.
    for (int still = 0, i = 0; still < 30 && i < 1000; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const int now = ThreadCount();
        still = now == count ? still + 1 : 0;
        count = now;
    }
    return count;
}

double SoxiSeconds(const std::string& path)
{
    const auto result = kelm::testing::RunCommand("soxi -D " + kelm::testing::ShellQuote(path) + " 2>/dev/null");
    return result.exitCode == 0 ? std::stod(result.output) : -1.0;
}

NoticeWindow::NoticeWindow()
{
    // A window class name can be registered once per process, so a static initialiser does it for
    // the first NoticeWindow and later ones reuse the result.
    static const bool registered = [] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = Collect;
        windowClass.lpszClassName = "VoiceNoticeWindow";
        return RegisterClassA(&windowClass) != 0;
    }();
    EXPECT_TRUE(registered);
    m_window = CreateWindowExA(0, "VoiceNoticeWindow", "notices", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(m_window, nullptr);
}

NoticeWindow::~NoticeWindow() { DestroyWindow(m_window); }

// Must run on the thread that made the window, since a thread can read only its own queue. The
// result may hold more than `count` notices, or fewer after a timeout.
std::vector<WPARAM> NoticeWindow::Wait(size_t count, int timeoutMs)
{
    std::vector<WPARAM> notices;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        MSG msg;
        while (PeekMessageA(&msg, m_window, kVoiceNoticeMessage, kVoiceNoticeMessage, PM_REMOVE))
            notices.push_back(msg.wParam);
        // Checked after the queue is emptied, so a timeout of 0 still returns what was already
        // waiting; Take relies on this.
        if (notices.size() >= count || std::chrono::steady_clock::now() >= deadline) return notices;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace kelm::voicetest
