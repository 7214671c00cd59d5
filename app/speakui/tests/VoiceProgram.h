// A program folder for the voice tests: one recording test voice variant copied beside the
// program as "QvxSAPI4.qvx" (or none), resource plug-ins beside it, the folder made the
// program's, the voice's controls resolved from the same file, and the trace captured.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "platform/Module.h"
#include "platform/Trace.h"
#include "platform/VoicePluginAbi.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/WinUI.h"
#include "platform/ui/testing/voice/TestVoiceControl.h"

namespace kelm::speakui::testing {

/// One logged call of the test voice: its verb, result and arguments.
struct VoiceCall {
    std::string verb;
    std::string result;
    std::vector<std::string> arguments;
};

class VoiceProgram {
public:
    /// `variant`: a test voice variant's name ("TestVoiceAll"), or empty for no voice file.
    /// `plugins`: files to copy beside it under their own names.
    explicit VoiceProgram(const std::string& variant, const std::vector<std::string>& plugins = {})
    {
        for (const std::string& plugin : plugins)
            std::filesystem::copy_file(plugin, m_folder.Path() + "/" + std::filesystem::path(plugin).filename().string());
        if (!variant.empty())
            std::filesystem::copy_file(std::string(KELM_TEST_VOICE_DIR) + "/" + variant + ".qvx",
                                       m_folder.Path() + "/" + kVoicePluginFileName);
        m_program.emplace(platform::Utf8ToCp932(m_folder.Path()));
        if (!variant.empty()) {
            // Kept loaded, so the voice keeps its log across the binder's loads and frees.
            m_module = LoadLibraryA(kVoicePluginFileName);
            EXPECT_NE(m_module, nullptr);
            Control<PFN_TestVoiceReset>("TestVoiceReset")();
        }
        m_oldSink = platform::SetTraceSink([this](std::string_view text) {
            std::lock_guard<std::mutex> guard(m_traceLock);
            m_trace.emplace_back(text);
        });
    }
    ~VoiceProgram()
    {
        platform::SetTraceSink(m_oldSink);
        if (m_module) FreeLibrary(m_module);
    }
    VoiceProgram(const VoiceProgram&) = delete;
    VoiceProgram& operator=(const VoiceProgram&) = delete;

    std::string Path(const std::string& name) const { return m_folder.Path() + "/" + name; }

    template <typename Entry>
    Entry Control(const char* name) const
    {
        return reinterpret_cast<Entry>(GetProcAddress(m_module, name));
    }

    /// Drops the program's own hold of the voice file: true when nothing else (the binder)
    /// still holds it, i.e. it is unloaded now.
    bool ReleaseAndIsUnloaded()
    {
        if (m_module) FreeLibrary(m_module);
        m_module = nullptr;
        return GetModuleHandleA(kVoicePluginFileName) == nullptr;
    }

    std::vector<VoiceCall> Log() const
    {
        const auto copyLog = Control<PFN_TestVoiceCopyLog>("TestVoiceCopyLog");
        std::string text(static_cast<size_t>(copyLog(nullptr, 0)) + 1, '\0');
        text.resize(static_cast<size_t>(copyLog(text.data(), static_cast<int>(text.size()))));
        std::vector<VoiceCall> calls;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> fields;
            std::istringstream parts(line);
            for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
            VoiceCall call;
            call.verb = fields.size() > 0 ? fields[0] : "";
            call.result = fields.size() > 1 ? fields[1] : "";
            if (fields.size() > 2) call.arguments.assign(fields.begin() + 2, fields.end());
            calls.push_back(call);
        }
        return calls;
    }
    std::vector<std::string> Verbs() const
    {
        std::vector<std::string> verbs;
        for (const VoiceCall& call : Log()) verbs.push_back(call.verb);
        return verbs;
    }
    void ClearLog() const { Control<PFN_TestVoiceClearLog>("TestVoiceClearLog")(); }
    /// The text being spoken, or nothing.
    std::optional<std::string> Current() const
    {
        char text[512];
        if (Control<PFN_TestVoiceCurrent>("TestVoiceCurrent")(text, sizeof text) < 0) return std::nullopt;
        return std::string(text);
    }

    std::vector<std::string> Trace() const
    {
        std::lock_guard<std::mutex> guard(m_traceLock);
        return m_trace;
    }

private:
    kelm::testing::TempDir m_folder;
    std::optional<platform::ScopedProgramPath> m_program;
    HMODULE m_module = nullptr;
    platform::TraceSink m_oldSink;
    mutable std::mutex m_traceLock;
    std::vector<std::string> m_trace;
};

inline LRESULT CALLBACK IgnoreMessages(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

/// A window of the test's thread that only collects what is posted to it.
inline HWND MakeOwnerWindow()
{
    static const bool registered = [] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = IgnoreMessages;
        windowClass.lpszClassName = "SpeakuiVoiceOwner";
        return RegisterClassA(&windowClass) != 0;
    }();
    EXPECT_TRUE(registered);
    return CreateWindowExA(0, "SpeakuiVoiceOwner", "owner", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

/// How many speech-finished messages wait for `window`; takes them out.
inline int TakeDone(HWND window)
{
    int count = 0;
    MSG msg;
    while (PeekMessageA(&msg, window, kVoiceDoneMessage, kVoiceDoneMessage, PM_REMOVE)) ++count;
    return count;
}

}  // namespace kelm::speakui::testing
