#include "platform/com/EspeakTts.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <thread>

#include "platform/ByteCodec.h"
#include "platform/Locale.h"
#include "platform/Trace.h"
#include "platform/audio/WaveDevice.h"

namespace kelm::com {

namespace {

constexpr kelm::platform::TraceTag kTrace("espeak-ng");
constexpr GUID kEspeakEngine = {0x3F6A2C15, 0x9B7E, 0x4D21, {0xA8, 0x5C, 0x71, 0x0E, 0x2B, 0x94, 0xD3, 0x6F}};

constexpr DWORD kPieceMs = 50;      // what synthesis hands over at a time, and a device piece
constexpr size_t kPieces = 6;       // how far synthesis may run ahead of the device
constexpr DWORD kResetPollMs = 10;  // how often a wait looks for AudioReset

struct VoiceEntry {
    std::string identifier;  // the voice file, "gmw/en-US"
    std::string name;        // UTF-8
    std::string language;    // the first language, "en-us"
    unsigned gender;         // espeak-ng's: 1 male, 2 female
    unsigned age;
};

struct Attributes {
    WORD pitch;
    DWORD speed;
    DWORD volume;
};

/// Takes synthesised samples (count may be 0); false stops the synthesis.
using SampleSink = std::function<bool(const short* samples, int count)>;

/// The language of a tag cut to its language and first subtag, the part LANGIDs tell apart
/// ("en-gb-scotland" is "en-gb").
LANGID LanguageOf(const std::string& tag)
{
    size_t cut = tag.find('-');
    if (cut != std::string::npos) cut = tag.find('-', cut + 1);
    return kelm::platform::LangIdFromTag(tag.substr(0, cut));
}

// The provider thread of design note 1. It is made at the first use and lives as long as
// the process, as libespeak-ng can be set up only once.
class Engine {
public:
    static Engine& Instance()
    {
        static Engine* const engine = new Engine();
        return *engine;
    }

    /// The voices in espeak-ng's own order; empty when it could not be set up.
    const std::vector<VoiceEntry>& Voices() const { return m_voices; }
    DWORD SampleRate() const { return m_sampleRate; }

    /// Runs `work` on the provider thread and waits for it. With `speech`, a job that has
    /// not begun when the text is reset is dropped (false).
    bool Run(std::function<void()> work, TtsSpeech* speech)
    {
        auto job = std::make_shared<Job>();
        job->work = std::move(work);
        std::unique_lock<std::mutex> guard(m_lock);
        m_jobs.push_back(job);
        m_wake.notify_all();
        for (;;) {
            if (m_done.wait_for(guard, std::chrono::milliseconds(kResetPollMs), [&] { return job->done; })) return true;
            if (speech && !job->begun && speech->WaitReset(0)) {
                m_jobs.erase(std::find(m_jobs.begin(), m_jobs.end(), job));
                return false;
            }
        }
    }

    /// Any thread: whether the voice file is in the data folder and can be read.
    bool Readable(const std::string& identifier) const
    {
        if (m_dataPath.empty()) return false;
        for (const char* folder : {"/lang/", "/voices/"}) {
            if (FILE* file = std::fopen((m_dataPath + folder + identifier).c_str(), "rb")) {
                std::fclose(file);
                return true;
            }
        }
        return false;
    }

    /// Provider thread: loads the voice (again only when another was loaded). False,
    /// traced, when it does not load.
    bool Load(const std::string& identifier)
    {
        if (identifier == m_loaded) return true;
        m_loaded.clear();
        // espeak-ng takes a voice file it cannot read for another voice, or for none, and
        // still reports success: the file is tried first, and the voice it ended with after.
        const espeak_ERROR error = Readable(identifier) ? espeak_SetVoiceByName(identifier.c_str()) : EE_NOT_FOUND;
        const espeak_VOICE* current = espeak_GetCurrentVoice();
        if (error != EE_OK || !current || !current->identifier || identifier != current->identifier) {
            kTrace("voice %s does not load (%d)", identifier.c_str(), static_cast<int>(error));
            return false;
        }
        m_loaded = identifier;
        return true;
    }

    /// Provider thread: speaks `utf8` with the voice and attributes, handing every piece of
    /// samples to `sink` until it refuses one.
    HRESULT Synthesize(const std::string& identifier, const Attributes& attributes, const std::string& utf8,
                       const SampleSink& sink)
    {
        if (m_sampleRate == 0 || !Load(identifier)) return E_FAIL;
        const int louder = static_cast<int>(std::max(attributes.volume & 0xFFFFu, attributes.volume >> 16));
        espeak_SetParameter(espeakRATE, static_cast<int>(attributes.speed), 0);
        espeak_SetParameter(espeakPITCH, attributes.pitch, 0);
        espeak_SetParameter(espeakVOLUME, (louder * 100 + 0x7FFF) / 0xFFFF, 0);
        s_sink = &sink;
        const espeak_ERROR error = espeak_Synth(utf8.c_str(), utf8.size() + 1, 0, POS_CHARACTER, 0,
                                                espeakCHARS_UTF8 | espeakENDPAUSE, nullptr, nullptr);
        s_sink = nullptr;
        if (error != EE_OK) {
            kTrace("synthesis failed (%d)", static_cast<int>(error));
            return E_FAIL;
        }
        return S_OK;
    }

private:
    struct Job {
        std::function<void()> work;
        bool begun = false;
        bool done = false;
    };

    Engine()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        std::thread(&Engine::Main, this).detach();
        m_done.wait(guard, [&] { return m_ready; });
    }

    void Main()
    {
        SetUp();
        std::unique_lock<std::mutex> guard(m_lock);
        m_ready = true;
        m_done.notify_all();
        for (;;) {
            m_wake.wait(guard, [&] { return !m_jobs.empty(); });
            std::shared_ptr<Job> job = m_jobs.front();
            m_jobs.pop_front();
            job->begun = true;
            guard.unlock();
            job->work();
            guard.lock();
            job->done = true;
            m_done.notify_all();
        }
    }

    // libespeak-ng's own set-up would end the process (or crash) without its data; this one
    // reports the failure, and the provider then has no modes.
    void SetUp()
    {
        espeak_ng_InitializePath(nullptr);
        espeak_ng_ERROR_CONTEXT context = nullptr;
        espeak_ng_STATUS status = espeak_ng_Initialize(&context);
        espeak_ng_ClearErrorContext(&context);
        if (status == ENS_OK) status = espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, kPieceMs, nullptr);
        if (status != ENS_OK) {
            char message[256] = "";
            espeak_ng_GetStatusCodeMessage(status, message, sizeof message);
            kTrace("cannot be set up: %s; no voices", message);
            return;
        }
        espeak_SetSynthCallback(&Engine::Callback);
        for (const espeak_VOICE* const* voice = espeak_ListVoices(nullptr); voice && *voice; ++voice) {
            const espeak_VOICE& v = **voice;
            if (!v.identifier || !v.name || !v.languages || !v.languages[0]) continue;
            m_voices.push_back({v.identifier, v.name, v.languages + 1, v.gender, v.age});
        }
        m_sampleRate = static_cast<DWORD>(espeak_ng_GetSampleRate());
        const char* dataPath = nullptr;
        espeak_Info(&dataPath);
        if (dataPath) m_dataPath = dataPath;
        if (m_voices.empty()) kTrace("lists no voices");
    }

    // Called on the provider thread inside espeak_Synth; 1 ends the synthesis.
    static int Callback(short* samples, int count, espeak_EVENT*)
    {
        if (!s_sink) return 0;
        return (*s_sink)(samples, samples ? count : 0) ? 0 : 1;
    }

    static inline const SampleSink* s_sink = nullptr;  // provider thread only

    std::vector<VoiceEntry> m_voices;  // set before the constructor returns
    DWORD m_sampleRate = 0;
    std::string m_dataPath;  // espeak-ng-data, set before the constructor returns
    std::string m_loaded;  // provider thread only

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<std::shared_ptr<Job>> m_jobs;
    bool m_ready = false;
};

// ---------------------------------------------------------------------------------------
// Pieces of about 50 ms on a wave output device, a few ahead of what is heard.

class WaveOut {
public:
    ~WaveOut() { Close(); }

    /// Opens the device for mono 16-bit at `rate` unless it is open; false (traced) when
    /// it cannot be opened.
    bool Open(UINT deviceId, DWORD rate)
    {
        if (m_device) return true;
        const WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, rate, rate * 2, 2, 16, 0};
        const MMRESULT result = waveOutOpen(&m_device, deviceId, &format, reinterpret_cast<DWORD_PTR>(&WaveOut::Callback),
                                            reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION);
        if (result != MMSYSERR_NOERROR) {
            kTrace("wave device %d does not open (%u): nothing is heard", static_cast<int>(deviceId), result);
            m_device = nullptr;
            return false;
        }
        m_pieceSamples = std::max<size_t>(1, rate * kPieceMs / 1000);
        for (Piece& piece : m_pieces) piece.samples.assign(m_pieceSamples, 0);
        return true;
    }

    /// Queues samples piece by piece, waiting while every piece is on the device. False
    /// when the text was reset or the device failed (`failed` set).
    bool Write(const short* samples, size_t count, TtsSpeech& speech, bool* failed)
    {
        while (count > 0) {
            Piece& piece = m_pieces[m_next];
            if (m_filled == 0 && !WaitReturned(piece, speech)) return false;
            const size_t take = std::min(count, m_pieceSamples - m_filled);
            std::copy_n(samples, take, piece.samples.begin() + static_cast<std::ptrdiff_t>(m_filled));
            m_filled += take;
            samples += take;
            count -= take;
            if (m_filled == m_pieceSamples && !Submit(speech)) {
                *failed = true;
                return false;
            }
        }
        return true;
    }

    /// Queues what is left and waits until the device gave every piece back; a reset
    /// meanwhile resets the device. False when the device failed.
    bool Finish(TtsSpeech& speech)
    {
        if (m_filled > 0 && !speech.WaitReset(0) && !Submit(speech)) return false;
        for (Piece& piece : m_pieces)
            if (!WaitReturned(piece, speech)) break;
        Stop();
        return true;
    }

    /// Forgets what was not heard; every piece is back when it returns.
    void Stop()
    {
        if (m_device) (void)waveOutReset(m_device);
        m_filled = 0;
    }

    void Close()
    {
        if (!m_device) return;
        Stop();
        for (Piece& piece : m_pieces) Unprepare(piece);
        if (waveOutClose(m_device) != MMSYSERR_NOERROR) kTrace("the wave device does not close");
        m_device = nullptr;
    }

private:
    struct Piece {
        WAVEHDR header{};
        std::vector<short> samples;
        std::atomic<bool> queued{false};
        bool prepared = false;
    };

    bool Submit(TtsSpeech& speech)
    {
        Piece& piece = m_pieces[m_next];
        Unprepare(piece);
        piece.header = {};
        piece.header.lpData = reinterpret_cast<LPSTR>(piece.samples.data());
        piece.header.dwBufferLength = static_cast<DWORD>(m_filled * sizeof(short));
        piece.header.dwUser = reinterpret_cast<DWORD_PTR>(&piece);
        MMRESULT result = waveOutPrepareHeader(m_device, &piece.header, sizeof(WAVEHDR));
        if (result == MMSYSERR_NOERROR) {
            piece.prepared = true;
            piece.queued = true;
            result = waveOutWrite(m_device, &piece.header, sizeof(WAVEHDR));
            if (result != MMSYSERR_NOERROR) piece.queued = false;
        }
        if (result != MMSYSERR_NOERROR) {
            kTrace("the wave device refused a piece (%u)", result);
            return false;
        }
        speech.AudioStarted();
        m_filled = 0;
        m_next = (m_next + 1) % kPieces;
        return true;
    }

    // False when the text is reset first.
    static bool WaitReturned(const Piece& piece, TtsSpeech& speech)
    {
        while (piece.queued)
            if (speech.WaitReset(kResetPollMs)) return false;
        return true;
    }

    void Unprepare(Piece& piece)
    {
        if (!piece.prepared) return;
        (void)waveOutUnprepareHeader(m_device, &piece.header, sizeof(WAVEHDR));
        piece.prepared = false;
    }

    // On the device's thread.
    static void CALLBACK Callback(HWAVEOUT, UINT message, DWORD_PTR, DWORD_PTR param1, DWORD_PTR)
    {
        if (message != WOM_DONE) return;
        auto* header = reinterpret_cast<WAVEHDR*>(param1);
        reinterpret_cast<Piece*>(header->dwUser)->queued = false;
    }

    HWAVEOUT m_device = nullptr;
    std::array<Piece, kPieces> m_pieces;
    size_t m_pieceSamples = 1;
    size_t m_next = 0;    // the piece being filled
    size_t m_filled = 0;  // samples in it
};

// ---------------------------------------------------------------------------------------

class EspeakVoice final : public TtsVoice {
public:
    EspeakVoice(std::string identifier, const TtsDestination& destination)
        : m_identifier(std::move(identifier)), m_deviceId(destination.waveDevice), m_file(destination.file)
    {
        const TtsLimits limits = EspeakLimits();
        m_attributes = {static_cast<WORD>(limits.pitch.standard), limits.speed.standard, limits.volume.standard};
    }

    HRESULT Speak(const std::u16string& text, TtsSpeech& speech) override
    {
        Engine& engine = Instance();
        const DWORD rate = engine.SampleRate();
        if (!m_file && !m_wave.Open(m_deviceId, rate)) return E_FAIL;
        Attributes attributes;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            attributes = m_attributes;
        }
        const std::string utf8 = Utf16ToUtf8(text);
        bool failed = false;
        const SampleSink sink = [&](const short* samples, int count) {
            if (speech.WaitReset(0)) return false;
            if (count <= 0) return true;
            if (m_file) {
                failed = !m_file->Write(samples, static_cast<size_t>(count), rate);
                if (!failed) speech.AudioStarted();
                return !failed;
            }
            return m_wave.Write(samples, static_cast<size_t>(count), speech, &failed);
        };
        HRESULT result = S_OK;
        // The text holds the provider thread until the device has played it, so texts of
        // other modes never sound over it.
        const bool ran = engine.Run(
            [&] {
                result = engine.Synthesize(m_identifier, attributes, utf8, sink);
                if (failed) result = E_FAIL;
                if (!m_file && SUCCEEDED(result) && !m_wave.Finish(speech)) result = E_FAIL;
            },
            &speech);
        if (!ran) return S_OK;  // reset before it began
        if (!m_file && FAILED(result)) m_wave.Close();  // opened afresh for the next text
        return result;
    }

    void SetAttributes(WORD pitch, DWORD speed, DWORD volume) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_attributes = {pitch, speed, volume};
    }

    void Idle() override { m_wave.Close(); }

private:
    static Engine& Instance() { return Engine::Instance(); }

    const std::string m_identifier;
    const UINT m_deviceId;
    TtsAudioOut* const m_file;
    WaveOut m_wave;  // the central's engine thread, and the provider thread inside Speak
    std::mutex m_lock;
    Attributes m_attributes;
};

class EspeakProvider final : public TtsProvider {
public:
    EspeakProvider()
    {
        const std::vector<VoiceEntry>& voices = Engine::Instance().Voices();
        // By language, the languages in espeak-ng's order; within a primary language its
        // SUBLANG_DEFAULT form first, so the first English voice is American English (not
        // espeak-ng's first, Caribbean).
        std::vector<size_t> order(voices.size());
        std::iota(order.begin(), order.end(), 0);
        std::map<WORD, size_t> firstOfLanguage;
        std::vector<std::pair<size_t, bool>> key(voices.size());
        for (size_t i = 0; i < voices.size(); ++i) {
            const LANGID language = LanguageOf(voices[i].language);
            const WORD primary = PRIMARYLANGID(language);
            const size_t group = primary ? firstOfLanguage.emplace(primary, i).first->second : i;
            key[i] = {group, language != MAKELANGID(primary, SUBLANG_DEFAULT)};
        }
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key[a] < key[b]; });
        for (size_t i : order) m_voices.push_back(voices[i]);
    }

    std::vector<TTSMODEINFOW> Modes() override
    {
        std::vector<TTSMODEINFOW> records;
        for (const VoiceEntry& voice : m_voices) {
            const WORD gender = voice.gender == 1 ? GENDER_MALE : voice.gender == 2 ? GENDER_FEMALE : GENDER_NEUTRAL;
            records.push_back(ModeRecord({kEspeakEngine, u"eSpeak NG", u"espeak-ng", EspeakModeId(voice.identifier),
                                          Utf8ToUtf16(voice.name), LanguageOf(voice.language), Utf8ToUtf16(voice.language),
                                          gender, static_cast<WORD>(voice.age)}));
        }
        return records;
    }

    TtsLimits Limits(REFGUID) override { return EspeakLimits(); }

    HRESULT CreateVoice(REFGUID modeId, const TtsDestination& destination, std::unique_ptr<TtsVoice>* voice) override
    {
        const auto found = std::find_if(m_voices.begin(), m_voices.end(), [&](const VoiceEntry& entry) {
            return IsEqualGUID(EspeakModeId(entry.identifier), modeId);
        });
        if (found == m_voices.end()) return E_INVALIDARG;
        // Looked at here rather than loaded, so that a Select never waits behind the text
        // another mode is speaking; a file that reads but does not load fails its texts.
        if (!Engine::Instance().Readable(found->identifier)) {
            kTrace("voice %s does not load: its file cannot be read", found->identifier.c_str());
            return E_FAIL;
        }
        *voice = std::make_unique<EspeakVoice>(found->identifier, destination);
        return S_OK;
    }

private:
    std::vector<VoiceEntry> m_voices;  // in the modes' order
};

}  // namespace

TtsLimits EspeakLimits()
{
    return {{0, 100, 50}, {espeakRATE_MINIMUM, espeakRATE_MAXIMUM, espeakRATE_NORMAL}, {0, 0xFFFF, 0xFFFF}};
}

GUID EspeakModeId(const std::string& identifier)
{
    using kelm::platform::LoadBe16;
    using kelm::platform::LoadBe32;
    using kelm::platform::StoreBe16;
    using kelm::platform::StoreBe32;
    uuid_t space;
    StoreBe32(space, kEspeakModeNamespace.Data1);
    StoreBe16(space + 4, kEspeakModeNamespace.Data2);
    StoreBe16(space + 6, kEspeakModeNamespace.Data3);
    std::copy_n(kEspeakModeNamespace.Data4, 8, space + 8);
    uuid_t id;
    uuid_generate_sha1(id, space, identifier.data(), identifier.size());
    GUID guid;
    guid.Data1 = LoadBe32(id);
    guid.Data2 = LoadBe16(id + 4);
    guid.Data3 = LoadBe16(id + 6);
    std::copy_n(id + 8, 8, guid.Data4);
    return guid;
}

std::shared_ptr<TtsProvider> MakeEspeakTtsProvider()
{
    return std::make_shared<EspeakProvider>();
}

}  // namespace kelm::com
