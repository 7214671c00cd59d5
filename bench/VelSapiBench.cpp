// The system's Japanese engine speaking ten sentences through TextData into the file
// destination, against the espeak-ng provider speaking the same text through the same
// layer: the time to the first audio (the AudioStart notice, which the file destination
// gives at its first data) and to TextDataDone, each the median of 5 runs. Counters:
// first_audio_ms, total_ms, and ratio_vs_espeak for both (espeak-ng's time over ours:
// above 1 ours is faster). Run by hand:
//   build/bench/kelm_velsapi_bench
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/InTurns.h"
#include "platform/CodePage.h"
#include "platform/LockFile.h"
#include "platform/Registry.h"
#include "platform/com/Sapi4.h"
#include "platform/com/TtsProvider.h"
#include "platform/ui/MessageQueue.h"
#include "speech/driver/quodrv32.h"
#include "speech/sapi-engine/TtsModeObject.h"
#include "speech/unitsynth/tools/SampleParagraph.h"

namespace {

using Clock = std::chrono::steady_clock;

// Notes when the audio starts and when the text is done.
class Timing final : public ITTSNotifySinkW, public ITTSBufNotifySinkW {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // The counts are fixed because the object lives on the benchmark's stack: no Release may
    // delete it, so the caller must keep it alive as long as an engine holds it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE AttribChanged(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE AudioStart(QWORD) override
    {
        // The exchange lets only the first AudioStart after a Reset set the time; a repeated
        // notice leaves it as it was.
        if (!m_bStarted.exchange(true)) m_started = Clock::now();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AudioStop(QWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE TextDataDone(QWORD, DWORD) override
    {
        // The time is stored before the flag is raised, so once Wait sees m_bDone the figure is
        // there to read.
        m_done = Clock::now();
        m_bDone = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TextDataStarted(QWORD) override { return S_OK; }

    // Call this before each TextData. The clock is read last, so clearing the flags is not part of
    // the measured time.
    void Reset()
    {
        m_bStarted = false;
        m_bDone = false;
        m_begun = Clock::now();
    }
    /// Pumps the calling thread's messages (the engine's notices come through them) until done.
    void Wait()
    {
        // Both notices are needed, in whichever order they come, since FirstMs and TotalMs each
        // read one of the two times. There is no time limit.
        while (!m_bDone || !m_bStarted) {
            MSG message;
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
            // PeekMessageA does not block on an empty queue, so the thread gives up its turn
            // before it looks at the flags again.
            std::this_thread::yield();
        }
    }
    // Like TotalMs, this holds for the current run only after Wait has returned.
    double FirstMs() const { return std::chrono::duration<double, std::milli>(m_started - m_begun).count(); }
    double TotalMs() const { return std::chrono::duration<double, std::milli>(m_done - m_begun).count(); }

private:
    std::atomic<bool> m_bStarted{false};
    std::atomic<bool> m_bDone{false};
    Clock::time_point m_begun, m_started, m_done;
};

std::u16string TenSentences()
{
    std::string text;
    int count = 0;
    for (const char* sentence : kelm::unitsynth::voicebuild::SampleSentences()) {
        // The test comes before the append: sentences 0 to 9 are added and the eleventh ends the
        // loop. A shorter list is taken whole.
        if (count++ == 10) break;
        text += sentence;
    }
    return kelm::com::Utf8ToUtf16(text);
}

// Plain interface pointers with no destructor: the benchmark releases them by hand at its end. The
// key comes from Register and is what UnRegister needs.
struct Central {
    ITTSCentralW* central = nullptr;
    IAudioFile* file = nullptr;
    DWORD key = 0;
};

// Speaks the text once, returning (first audio ms, total ms).
std::pair<double, double> SpeakOnce(Central& voice, Timing& timing, const std::u16string& text, const std::string& wav)
{
    // The file is named before Reset, so this is not timed.
    voice.file->Set(kelm::com::Utf8ToUtf16(wav).c_str(), 0);
    timing.Reset();
    // The size is in bytes and takes in the closing zero: 10 UTF-16 units give (10 + 1) * 2 = 22.
    voice.central->TextData(CHARSET_TEXT, 0, SDATA{const_cast<char16_t*>(text.c_str()), static_cast<DWORD>((text.size() + 1) * 2)},
                            static_cast<ITTSBufNotifySinkW*>(&timing), IID_ITTSBufNotifySinkW);
    timing.Wait();
    // TextDataDone has already stamped the end, so the flush counts in neither figure.
    voice.file->Flush();
    return {timing.FirstMs(), timing.TotalMs()};
}

bool OpenFile(IAudioFile** file)
{
    return SUCCEEDED(CoCreateInstance(CLSID_AudioDestFile, nullptr, CLSCTX_ALL, IID_IAudioFile, reinterpret_cast<void**>(file)));
}

void BM_VelSapiTenSentences(benchmark::State& state)
{
    const std::filesystem::path work = std::filesystem::temp_directory_path() / "kelm_velsapi_bench";
    std::filesystem::create_directories(work / "run");
    // The runtime folder is refused unless it is the user's alone.
    std::filesystem::permissions(work / "run", std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    // Static, so that the registry root stays in place until the process ends, not just until this
    // function returns.
    static kelm::platform::ScopedRegistryRoot registry(kelm::platform::Utf8ToCp932((work / "settings").string()));
    static const bool placed = [&] {
        kelm::platform::SetRuntimeFolder((work / "run").string());
        return true;
    }();
    (void)placed;
    kelm::velsapi::SetEngineFolderForTesting(KELM_VELLORA_DIR);
    SetDictInfoA(2);  // Std11.vsd, as the driver's own benchmark

    Timing ours;
    Timing theirs;
    Central engine;
    Central espeak;
    if (!OpenFile(&engine.file) || !OpenFile(&espeak.file)) return state.SkipWithError("no file destination");
    // The destination has a name before the mode object is made on it; SpeakOnce gives it a new
    // one for each run.
    engine.file->Set(kelm::com::Utf8ToUtf16((work / "open.wav").string()).c_str(), 0);
    if (FAILED(kelm::velsapi::CreateModeObject(0, engine.file, &engine.central)))
        return state.SkipWithError("the engine does not open (are its dictionaries built?)");
    engine.central->Register(static_cast<ITTSNotifySinkW*>(&ours), IID_ITTSNotifySinkW, &engine.key);

    // The variable must be set before the next call reads the environment; the last argument
    // replaces a value the user already has.
    setenv("KELM_TTS", "espeak", 1);
    kelm::com::ChooseTtsProvidersFromEnvironment();
    ITTSFindW* find = nullptr;
    if (FAILED(CoCreateInstance(CLSID_TTSEnumerator, nullptr, CLSCTX_ALL, IID_ITTSFindW, reinterpret_cast<void**>(&find))))
        return state.SkipWithError("no enumerator");
    TTSMODEINFOW wanted{};
    wanted.language.LanguageID = 0x0411;
    TTSMODEINFOW found{};
    ITTSEnumW* list = nullptr;
    find->QueryInterface(IID_ITTSEnumW, reinterpret_cast<void**>(&list));
    // Takes the first mode whose name contains "ja" or "Japanese", case counting. A null list
    // skips the loop.
    for (TTSMODEINFOW record; list && list->Next(1, &record, nullptr) == S_OK;)
        if (kelm::com::Utf16ToUtf8(record.szModeName).find("ja") != std::string::npos ||
            kelm::com::Utf16ToUtf8(record.szModeName).find("Japanese") != std::string::npos) {
            found = record;
            break;
        }
    if (list) list->Release();
    // With no match, found is still all zeros, so its mode ID equals GUID_NULL and Select is not
    // tried.
    if (IsEqualGUID(found.gModeID, GUID_NULL) ||
        FAILED(find->Select(found.gModeID, &espeak.central, espeak.file)))
        return state.SkipWithError("no Japanese espeak-ng voice");
    find->Release();
    espeak.central->Register(static_cast<ITTSNotifySinkW*>(&theirs), IID_ITTSNotifySinkW, &espeak.key);

    const std::u16string text = TenSentences();
    std::vector<double> ourFirst, ourTotal, theirFirst, theirTotal;
    for (auto _ : state) {
        // Cleared on each pass, so the medians after the loop cover just the last pass's five
        // runs.
        ourFirst.clear(), ourTotal.clear(), theirFirst.clear(), theirTotal.clear();
        for (int run = 0; run < 5; ++run) {
            const std::string number = std::to_string(run);
            // The two engines take turns within each run, so a slow spell of the machine falls on
            // both. Run 3 writes ours3.wav and theirs3.wav.
            const auto [of, ot] = SpeakOnce(engine, ours, text, (work / ("ours" + number + ".wav")).string());
            const auto [tf, tt] = SpeakOnce(espeak, theirs, text, (work / ("theirs" + number + ".wav")).string());
            ourFirst.push_back(of), ourTotal.push_back(ot), theirFirst.push_back(tf), theirTotal.push_back(tt);
        }
        // The library wants seconds: a median of 1500 ms is reported as 1.5.
        state.SetIterationTime(kelm::bench::Median(ourTotal) / 1000);
    }
    const double first = kelm::bench::Median(ourFirst);
    const double total = kelm::bench::Median(ourTotal);
    state.counters["first_audio_ms"] = first;
    state.counters["total_ms"] = total;
    state.counters["espeak_first_audio_ms"] = kelm::bench::Median(theirFirst);
    state.counters["espeak_total_ms"] = kelm::bench::Median(theirTotal);
    // For example, 300 ms for espeak-ng against 100 ms for the engine gives 3.
    state.counters["ratio_vs_espeak_first_audio"] = kelm::bench::Median(theirFirst) / first;
    state.counters["ratio_vs_espeak_total"] = kelm::bench::Median(theirTotal) / total;

    // The sinks are locals of this function, so they are unregistered before they go; each mode
    // object is then released ahead of the file it writes to.
    engine.central->UnRegister(engine.key);
    espeak.central->UnRegister(espeak.key);
    engine.central->Release();
    espeak.central->Release();
    engine.file->Release();
    espeak.file->Release();
}
// One iteration is enough because it already holds five runs of each engine. Manual time makes the
// reported figure the engine's median total, not the length of all ten utterances.
BENCHMARK(BM_VelSapiTenSentences)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
