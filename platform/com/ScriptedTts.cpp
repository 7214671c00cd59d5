/*
 * Plays a text-to-speech engine from a script, so that timing, faults and results can be set
 * beforehand and inspected afterwards. CreateVoice hands out a Voice that calls back into the
 * provider: Accept notes the arrival of a text, and Speak takes the next script entry, waits out
 * its times and records what happened. Script, limits, failure switches and logs are shared by all
 * voices and guarded by m_lock. That mutex is not recursive, so the helpers that take it must be
 * called without holding it.
 */
#include "platform/com/ScriptedTts.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/CodePage.h"
#include "platform/WinSync.h"

namespace kelm::com {

namespace {

constexpr GUID kScriptedEngine = {0x5C1A0001, 0x7E2B, 0x4D3C, {0x8A, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};

GUID ScriptedId(BYTE n) { return {0x5C1A0002, 0x7E2B, 0x4D3C, {0x8A, 0x10, 0x00, 0x00, 0x00, 0x00, 0x01, n}}; }

}  // namespace

class ScriptedTtsProvider::Voice final : public TtsVoice {
public:
    // Keeps a reference to the provider, which must therefore outlive the voice. `file` may be
    // null, and then no samples are written.
    Voice(ScriptedTtsProvider& owner, TtsAudioOut* file) : m_owner(owner), m_file(file) {}

    HRESULT Accept(const std::u16string& text) override
    {
        m_owner.Log("Accept " + Utf16ToUtf8(text));
        // Comes after Log, so whoever wakes from WaitForTextData already finds the Accept entry in
        // Calls. Refused texts count as arrived too.
        m_owner.NoteTextData();
        if (m_owner.PeekFault() == ScriptedFault::RefuseText) {
            // A refused text never gets to Speak, so its script entry is used up here; otherwise
            // the same refusal would meet the next text as well.
            m_owner.NextText();
            return E_FAIL;
        }
        return S_OK;
    }

    HRESULT AcceptSink() override
    {
        // The switch is read at each call, so FailRegister also affects voices that are already
        // open.
        std::lock_guard<std::mutex> guard(m_owner.m_lock);
        return m_owner.m_failRegister ? E_FAIL : S_OK;
    }

    HRESULT Speak(const std::u16string& text, TtsSpeech& speech) override
    {
        const std::string utf8 = Utf16ToUtf8(text);
        m_owner.Log("Speak " + utf8);
        const ScriptedText script = m_owner.NextText();
        // The record is added before any waiting, so Speech shows a text while it is still being
        // spoken; UpdateSpeech fills in the rest at the end.
        const size_t index = m_owner.BeginSpeech(utf8);
        ScriptedSpeech spoken;
        spoken.text = utf8;
        HRESULT result = S_OK;
        // A reset during the delay ends the text before AudioStarted, leaving `started` unset and
        // no audio reported.
        if (speech.WaitReset(script.delayMs)) {
            spoken.reset = true;
        } else {
            spoken.started = true;
            spoken.startMs = GetTickCount64();
            speech.AudioStarted();
            if (script.fault == ScriptedFault::RepeatStart) speech.AudioStarted();
            // A device failure comes after the start was reported and returns at once, without
            // waiting for the scripted length.
            if (script.fault == ScriptedFault::DeviceFailure)
                result = E_FAIL;
            else
                spoken.reset = speech.WaitReset(script.fault == ScriptedFault::Hang ? INFINITE : script.lengthMs);
            // The tone is written in one piece after the full wait, so a text that was reset or
            // failed adds nothing to the file.
            if (m_file && !spoken.reset && result == S_OK) WriteTone(script.lengthMs);
        }
        spoken.endMs = GetTickCount64();
        m_owner.UpdateSpeech(index, spoken);
        return result;
    }

    void SetAttributes(WORD pitch, DWORD speed, DWORD volume) override
    {
        m_owner.Log("Attributes " + std::to_string(pitch) + " " + std::to_string(speed) + " " + std::to_string(volume));
    }

private:
    // A file destination gets a 440 Hz tone as long as the text's audio.
    void WriteTone(DWORD lengthMs)
    {
        constexpr DWORD kRate = 22050;
        // 500 ms gives 22050 * 500 / 1000 = 11025 samples. The cast comes first so that the
        // product is formed in size_t.
        std::vector<int16_t> tone(static_cast<size_t>(kRate) * lengthMs / 1000);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / kRate));
        m_file->Write(tone.data(), tone.size(), kRate);
    }

    ScriptedTtsProvider& m_owner;
    TtsAudioOut* m_file;
};

// No method here changes m_modes later, which is why Modes and CreateVoice read it without the
// lock.
ScriptedTtsProvider::ScriptedTtsProvider(std::vector<ScriptedMode> modes)
    : m_modes(std::move(modes)), m_limits{{50, 400, 120}, {80, 300, 170}, {0, 0xFFFF, 0xFFFF}}
{
}

std::vector<ScriptedMode> ScriptedTtsProvider::FixtureModes()
{
    return {
        {ScriptedId(1), u"Scripted Mary (English)", 0x0409},
        {ScriptedId(2), u"Scripted Amer. English TruVoice", 0x0409},
        {ScriptedId(3), u"Scripted Password Reader", 0x0409},
        {ScriptedId(4), u"Scripted Haruka (Japanese)", 0x0411},
        {ScriptedId(5), u"Scripted Greta (German)", 0x0407},
    };
}

// Reads one mode per line: id, hexadecimal language, then the name, which may contain spaces. One
// bad line rejects the whole file, and `*modes` is replaced only on success.
bool ScriptedTtsProvider::ReadModes(const std::string& path, std::vector<ScriptedMode>* modes)
{
    std::ifstream file(path);
    if (!file) return false;
    std::vector<ScriptedMode> read;
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The blank test comes first, so line[0] is only read from a line that has characters.
        if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string id, language, name;
        fields >> id >> language;
        std::getline(fields >> std::ws, name);
        ScriptedMode mode;
        char* end = nullptr;
        const unsigned long langId = std::strtoul(language.c_str(), &end, 16);
        // `*end` is nonzero when something follows the hex digits: "0409" is taken as 0x0409,
        // "0409x" is refused.
        if (!ParseGuid(id, &mode.id) || language.empty() || *end || langId > 0xFFFF || name.empty()) return false;
        mode.language = static_cast<LANGID>(langId);
        mode.name = Utf8ToUtf16(name);
        read.push_back(std::move(mode));
    }
    *modes = std::move(read);
    return true;
}

void ScriptedTtsProvider::Script(ScriptedText text)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_script.push_back(text);
}

void ScriptedTtsProvider::SetStandard(ScriptedText text)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_standard = text;
}

void ScriptedTtsProvider::SetLimits(const TtsLimits& limits)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_limits = limits;
}

void ScriptedTtsProvider::FailSelect(bool fail)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_failSelect = fail;
}

void ScriptedTtsProvider::FailRegister(bool fail)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_failRegister = fail;
}

std::vector<std::string> ScriptedTtsProvider::Calls() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls;
}

std::vector<ScriptedSpeech> ScriptedTtsProvider::Speech() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_speech;
}

std::vector<TTSMODEINFOW> ScriptedTtsProvider::Modes()
{
    std::vector<TTSMODEINFOW> records;
    for (const ScriptedMode& mode : m_modes)
        records.push_back(ModeRecord({kScriptedEngine, u"Kelm", u"Scripted speech", mode.id, mode.name, mode.language, {}}));
    return records;
}

// The mode id is ignored: all modes share one set of limits.
TtsLimits ScriptedTtsProvider::Limits(REFGUID)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_limits;
}

HRESULT ScriptedTtsProvider::CreateVoice(REFGUID modeId, const TtsDestination& destination, std::unique_ptr<TtsVoice>* voice)
{
    Log("CreateVoice " + GuidToString(modeId));
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_failSelect) return E_FAIL;
    }
    bool known = false;
    for (const ScriptedMode& mode : m_modes) known = known || IsEqualGUID(mode.id, modeId);
    if (!known) return E_INVALIDARG;
    *voice = std::make_unique<Voice>(*this, destination.file);
    return S_OK;
}

// Script entries are used once each, in the order they were added; when none are left, the
// standard text answers every call and is not used up.
ScriptedText ScriptedTtsProvider::NextText()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_script.empty()) return m_standard;
    const ScriptedText next = m_script.front();
    m_script.pop_front();
    return next;
}

ScriptedFault ScriptedTtsProvider::PeekFault()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_script.empty() ? m_standard.fault : m_script.front().fault;
}

void ScriptedTtsProvider::Log(std::string call)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.push_back(std::move(call));
}

// Records are only ever appended, so the index returned stays valid for UpdateSpeech while other
// texts begin.
size_t ScriptedTtsProvider::BeginSpeech(std::string text)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_speech.push_back({std::move(text)});
    return m_speech.size() - 1;
}

void ScriptedTtsProvider::NoteTextData()
{
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_nTextData;
    m_lastArrival = std::chrono::steady_clock::now();
    m_arrived.notify_all();
}

// `count` is the total since the provider was made, not the number of new texts, so the call
// returns at once if that many have already come. `arrival` receives the time of the latest text,
// which may be later than the one numbered `count`, and is left alone on a timeout.
bool ScriptedTtsProvider::WaitForTextData(size_t count, DWORD realTimeoutMs,
                                          std::chrono::steady_clock::time_point* arrival) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_arrived.wait_for(lock, std::chrono::milliseconds(realTimeoutMs), [&] { return m_nTextData >= count; }))
        return false;
    if (arrival) *arrival = m_lastArrival;
    return true;
}

void ScriptedTtsProvider::UpdateSpeech(size_t index, const ScriptedSpeech& speech)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Replaces the whole record, so the caller has to supply the text again along with the times.
    m_speech[index] = speech;
}

}  // namespace kelm::com
