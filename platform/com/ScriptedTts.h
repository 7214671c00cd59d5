// A speech provider for headless tests: its modes come from a list, its speech is the text
// it was given with the times on the layer's clock (a fake clock in tests) at which the
// audio began and ended, and it misbehaves when told to, so the layer's notice rules can
// be shown against an engine that repeats a start, fails on the device or never ends. A
// file destination gets a 440 Hz tone (22,050 Hz, mono) as long as each text's audio.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/TtsProvider.h"

namespace kelm::com {

struct ScriptedMode {
    GUID id;
    std::u16string name;
    LANGID language;
};

enum class ScriptedFault {
    None,
    RepeatStart,    // reports the start of its audio twice
    DeviceFailure,  // the device fails right after the audio starts
    Hang,           // never ends by itself, only when reset
    RefuseText,     // TextData refuses the text
};

/// How the next text goes: the time before its audio starts and the audio's length.
struct ScriptedText {
    DWORD delayMs = 10;
    DWORD lengthMs = 100;
    ScriptedFault fault = ScriptedFault::None;
};

/// One text as the engine spoke it. Times are GetTickCount64 values; endMs is the time
/// the engine stopped (reset, failed or done).
struct ScriptedSpeech {
    std::string text;  // UTF-8
    uint64_t startMs = 0;
    uint64_t endMs = 0;
    bool started = false;
    bool reset = false;
};

class ScriptedTtsProvider final : public TtsProvider {
public:
    explicit ScriptedTtsProvider(std::vector<ScriptedMode> modes = FixtureModes());

    /// Modes whose names test the hiding rules ("Password", "Amer." with "TruVoice") in
    /// English, Japanese and German.
    static std::vector<ScriptedMode> FixtureModes();
    /// Reads a mode list: one mode a line, "{GUID} language-id name" (language id in hex,
    /// name in UTF-8); blank lines and lines starting with '#' are skipped. False on a line
    /// that does not parse or a file that cannot be read.
    static bool ReadModes(const std::string& path, std::vector<ScriptedMode>* modes);

    /// The next texts go as scripted, in order; texts beyond the script go as `standard`.
    void Script(ScriptedText text);
    void SetStandard(ScriptedText text);
    void SetLimits(const TtsLimits& limits);
    /// Select of any mode fails (E_FAIL) while set.
    void FailSelect(bool fail);
    /// Register of a notify sink fails (E_FAIL) while set.
    void FailRegister(bool fail);

    /// Every call the engine received, in order ("CreateVoice {id}", "Accept text",
    /// "Speak text", "Attributes pitch speed volume").
    std::vector<std::string> Calls() const;
    std::vector<ScriptedSpeech> Speech() const;
    /// Waits until `count` texts have reached the engine (TextData, taken or refused), at
    /// most `realTimeoutMs` of real time, which only a lost text runs out; false then. The
    /// moment the last one arrived, on the steady clock, in `*arrival` (when given).
    [[nodiscard]] bool WaitForTextData(size_t count, DWORD realTimeoutMs = 30'000,
                                       std::chrono::steady_clock::time_point* arrival = nullptr) const;

    std::vector<TTSMODEINFOW> Modes() override;
    TtsLimits Limits(REFGUID modeId) override;
    HRESULT CreateVoice(REFGUID modeId, const TtsDestination& destination, std::unique_ptr<TtsVoice>* voice) override;

private:
    class Voice;
    friend class Voice;

    ScriptedText NextText();
    ScriptedFault PeekFault();
    void Log(std::string call);
    size_t BeginSpeech(std::string text);
    void UpdateSpeech(size_t index, const ScriptedSpeech& speech);

    const std::vector<ScriptedMode> m_modes;
    mutable std::mutex m_lock;
    void NoteTextData();

    mutable std::condition_variable m_arrived;  // a text reached the engine
    size_t m_nTextData = 0;
    std::chrono::steady_clock::time_point m_lastArrival;
    std::deque<ScriptedText> m_script;
    ScriptedText m_standard;
    TtsLimits m_limits;
    bool m_failSelect = false;
    bool m_failRegister = false;
    std::vector<std::string> m_calls;
    std::vector<ScriptedSpeech> m_speech;
};

}  // namespace kelm::com
