// The playback source at twice the speed: 60 s of speech as a 64 kbit/s MP3 decoded, sped up
// and handed to a device thread that asks as fast as it can, against libmpg123 and
// SoundTouch (tempo 2.0) called directly in one loop on the same file. Both report process
// CPU time per second of audio.
#include <benchmark/benchmark.h>

#include <mpg123.h>
#include <soundtouch/SoundTouch.h>

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "Mp3BenchSupport.h"
#include "SpeechSignal.h"
#include "lib/audio/CAudioSupply.h"
#include "lib/audio/CKelmMp3MulDec.h"
#include "platform/testing/TestSupport.h"

namespace {

constexpr int kStep = 6;  // 2x

/// The MP3 the runs play, made once.
const std::string& SpeechMp3()
{
    static const kelm::testing::TempDir dir;
    static const std::string path = [] {
        const std::string file = dir.File("speech.mp3");
        const std::vector<short> speech = kelm::bench::MakeBenchSpeech();
        if (speech.empty() || !kelm::bench::EncodeMonoMp3(file, speech, kelm::bench::kSpeechRate, 64000)) return std::string();
        return file;
    }();
    return path;
}

double ProcessCpuMs()
{
    return 1000.0 * double(std::clock()) / CLOCKS_PER_SEC;
}

/// Tells the waiting run when the list has run empty.
class EmptyWaiter : public IAudioSupplyDispatcher {
public:
    void OnPlayMessage(int kind, AS_AUDIOINFO*) override
    {
        if (kind != AS_MSG_EMPTY) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bEmpty = true;
        m_changed.notify_all();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_bEmpty; });
        m_bEmpty = false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_bEmpty = false;
};

/// A device thread that asks for blocks without waiting and counts what it gets.
class FastDeviceSupply : public CAudioSupply {
public:
    explicit FastDeviceSupply(IAudioSupplyDispatcher* listener) : CAudioSupply(listener, 0) {}
    ~FastDeviceSupply() override
    {
        EndSupply();
        if (m_device.joinable()) m_device.join();
    }
    int OnPlayStart(KELMSOUNDINFO* format) override
    {
        if (m_device.joinable()) m_device.join();
        m_device = std::thread([this, block = format->dwBlockLength] {
            std::vector<UCHAR> buffer(block);
            ULONG length = 0;
            ULONG source = 0;
            while (RequestAudioProcess(buffer.data(), &length, &source, 1, 0)) outputBytes += length;
            RequestAudioProcess(nullptr, nullptr, nullptr, 1, 0);
        });
        return 1;
    }
    int OnPlayStop() override { return 1; }

    size_t outputBytes = 0;  // the device thread's; read after the list ran empty

private:
    std::thread m_device;
};

/// libmpg123 and SoundTouch called directly: decode, tempo 2.0, receive, in one loop.
double DirectCpuMsPerAudioSecond(const std::string& path, size_t* outputSamples)
{
    const double start = ProcessCpuMs();
    mpg123_handle* handle = mpg123_new(nullptr, nullptr);
    mpg123_param(handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
    mpg123_open(handle, path.c_str());
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    mpg123_getformat(handle, &rate, &channels, &encoding);
    soundtouch::SoundTouch touch;
    touch.setSampleRate(static_cast<unsigned>(rate));
    touch.setChannels(static_cast<unsigned>(channels));
    touch.setTempo(2.0);
    std::vector<unsigned char> pcm(8192);
    std::vector<soundtouch::SAMPLETYPE> input(4096);
    std::vector<soundtouch::SAMPLETYPE> received(8192);
    size_t decoded = 0;
    size_t out = 0;
    for (;;) {
        size_t done = 0;
        const int result = mpg123_read(handle, pcm.data(), pcm.size(), &done);
        const size_t samples = done / 2;
        decoded += samples;
        if (samples > 0) {
            // This SoundTouch works on float samples.
            const auto* pcm16 = reinterpret_cast<const short*>(pcm.data());
            for (size_t i = 0; i < samples; ++i) input[i] = pcm16[i] / 32768.0f;
            touch.putSamples(input.data(), static_cast<unsigned>(samples / channels));
            while (const unsigned got = touch.receiveSamples(received.data(), static_cast<unsigned>(received.size() / channels)))
                out += got;
        }
        if (result != MPG123_OK && result != MPG123_NEW_FORMAT) break;
    }
    mpg123_close(handle);
    mpg123_delete(handle);
    *outputSamples = out;
    return (ProcessCpuMs() - start) / (double(decoded) / channels / rate);
}

void BM_DirectMpg123SoundTouch(benchmark::State& state)
{
    const std::string& path = SpeechMp3();
    if (path.empty()) return state.SkipWithError("no speech (espeak-ng, sox)");
    double cpuPerAudio = 0;
    size_t out = 0;
    for (auto _ : state) cpuPerAudio = DirectCpuMsPerAudioSecond(path, &out);
    state.counters["cpu_ms_per_audio_s"] = cpuPerAudio;
    state.counters["output_s"] = double(out) / kelm::bench::kSpeechRate;
}

void BM_PlaybackSourceAtTwiceTheSpeed(benchmark::State& state)
{
    const std::string& path = SpeechMp3();
    if (path.empty()) return state.SkipWithError("no speech (espeak-ng, sox)");
    static const double direct = [&] {
        size_t out = 0;
        DirectCpuMsPerAudioSecond(path, &out);  // warm the file cache once
        return DirectCpuMsPerAudioSecond(path, &out);
    }();
    EmptyWaiter waiter;
    CKelmMp3MulDec decoder;
    FastDeviceSupply supply(&waiter);
    supply.SetPlaySpeed(kStep, 0);
    double cpuMs = 0;
    size_t outputBytes = 0;
    const DWORD endMs = kelm::bench::kSpeechSeconds * 1000;
    for (auto _ : state) {
        supply.outputBytes = 0;
        const double start = ProcessCpuMs();
        AS_AUDIO_FILE_INFO info{path.c_str(), &decoder, 0, 0, endMs, 0, AS_ADD_TAIL, 0, 0, -1, -1};
        supply.SetAudioFile(&info);
        waiter.Wait();
        cpuMs = ProcessCpuMs() - start;
        outputBytes = supply.outputBytes;
    }
    const double perAudio = cpuMs / kelm::bench::kSpeechSeconds;
    state.counters["cpu_ms_per_audio_s"] = perAudio;
    state.counters["ratio_vs_direct"] = perAudio / direct;
    state.counters["output_s"] = double(outputBytes) / 2 / kelm::bench::kSpeechRate;
}

BENCHMARK(BM_DirectMpg123SoundTouch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlaybackSourceAtTwiceTheSpeed)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
