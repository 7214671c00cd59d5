/*
 * Plays and records PCM sound through ALSA. MakeAlsaWaveBackend builds a backend around the
 * system's configuration or a private one; OpenStream opens and configures a PCM and passes it,
 * with an eventfd, to an AlsaStream that owns both from then on. Write and Read share one transfer
 * loop, which counts the output frames the device accepted; PlayedFrames subtracts the device's
 * delay from that count, and FlushUntil turns the result into a waiting time. Only the interrupt
 * flag is atomic, so calls on one stream other than Interrupt must not overlap.
 */
#include "platform/audio/AlsaWaveBackend.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/Trace.h"
#include "platform/audio/AlsaSupport.h"

// Streams are opened non-blocking; a Write or Read that finds the device full (or empty)
// polls the PCM's descriptors together with an eventfd, so that Interrupt wakes it at once
// and pause, reset and close never wait for the device.

namespace kelm::platform {
namespace {

constexpr int kPollTimeoutMs = 500;
// Must be a multiple of kPollTimeoutMs, because Transfer compares for equality: 500, 1000, 1500,
// 2000 meets it at the fourth time-out.
constexpr int kStallReportMs = 2000;

// Takes ALSA's negative codes, so -EBUSY becomes MMSYSERR_ALLOCATED; codes not listed become the
// general error.
MMRESULT OpenErrorCode(int error)
{
    switch (-error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return MMSYSERR_NODRIVER;
    case EBUSY:
    case EAGAIN:
        return MMSYSERR_ALLOCATED;
    case ENOMEM:
        return MMSYSERR_NOMEM;
    default:
        return MMSYSERR_ERROR;
    }
}

// Frees the parameters on every way out of Configure, including its early returns.
struct HwParamsDeleter {
    void operator()(snd_pcm_hw_params_t* params) const { snd_pcm_hw_params_free(params); }
};
struct SwParamsDeleter {
    void operator()(snd_pcm_sw_params_t* params) const { snd_pcm_sw_params_free(params); }
};

class AlsaStream final : public IWaveStream {
public:
    // Takes ownership of `pcm` and `wakeFd`; the destructor closes both. The piece size is kept at
    // 1 frame or more.
    AlsaStream(snd_pcm_t* pcm, std::string name, WaveDirection direction, const WavePcmFormat& format,
               snd_pcm_uframes_t periodFrames, bool canPause, int wakeFd)
        : m_pcm(pcm), m_name(std::move(name)), m_direction(direction), m_format(format),
          m_periodFrames(static_cast<uint32_t>(std::max<snd_pcm_uframes_t>(1, periodFrames))), m_canPause(canPause),
          m_wakeFd(wakeFd)
    {
    }
    ~AlsaStream() override
    {
        snd_pcm_close(m_pcm);
        close(m_wakeFd);
    }

    uint32_t PieceFrames() const override { return m_periodFrames; }

    // May accept fewer frames than offered; the caller has to go on from the count returned.
    // `frames` must be above 0, since a result of 0 is taken for a full device and leads to a
    // wait.
    WaveTransfer Write(const BYTE* data, uint32_t frames) override
    {
        return Transfer([&] { return snd_pcm_writei(m_pcm, data, frames); });
    }

    WaveTransfer Read(BYTE* data, uint32_t frames) override
    {
        return Transfer([&] { return snd_pcm_readi(m_pcm, data, frames); });
    }

    uint64_t PlayedFrames() override
    {
        snd_pcm_sframes_t delay = 0;
        if (snd_pcm_delay(m_pcm, &delay) < 0) delay = 0;  // after an underrun all was heard
        // The delay can be negative or exceed what was written, and either would wrap the unsigned
        // subtraction. With 4800 frames written and a delay of 1200, 3600 were played.
        const uint64_t queued = static_cast<uint64_t>(std::clamp<snd_pcm_sframes_t>(delay, 0, m_writtenFrames));
        // Keeps the position from running backwards: if the delay then grows to 1500 with nothing
        // new written, the answer stays 3600, not 3300.
        m_playedFrames = std::max(m_playedFrames, m_writtenFrames - queued);
        return m_playedFrames;
    }

    // Returns the milliseconds until `frame` has been played, or 0 if it already has. The device
    // is started only if something is queued, as an empty output would underrun at once.
    uint32_t FlushUntil(uint64_t frame) override
    {
        // A PCM starts by itself only once its start threshold is filled; the end of a
        // sound may never fill it.
        if (snd_pcm_state(m_pcm) == SND_PCM_STATE_PREPARED && PlayedFrames() < m_writtenFrames) {
            if (const int error = snd_pcm_start(m_pcm); error < 0) TraceAlsa("start", m_name, error);
        }
        const uint64_t played = PlayedFrames();
        // Tells Transfer that the next underrun is merely the end of the sound; the next frames
        // moved clear it again.
        m_drained = played == m_writtenFrames;
        if (frame <= played) return 0;
        // The added 1 makes up for the division rounding down, so the caller does not wake early:
        // 100 frames at 48,000 Hz are 2.08 ms and give 3.
        return static_cast<uint32_t>((frame - played) * 1000 / m_format.rate) + 1;
    }

    void Pause() override
    {
        // The flag is set only when the device really paused, and Resume acts on nothing else.
        if (m_canPause && snd_pcm_state(m_pcm) == SND_PCM_STATE_RUNNING && snd_pcm_pause(m_pcm, 1) == 0)
            m_hardwarePaused = true;
        // Without hardware pause the device plays out what it holds (at most the latency)
        // and underruns; the next write recovers.
    }

    void Resume() override
    {
        if (!m_hardwarePaused) return;
        m_hardwarePaused = false;
        if (const int error = snd_pcm_pause(m_pcm, 0); error < 0) {
            TraceAlsa("resume", m_name, error);
            // If the pause cannot be lifted, the queued sound is given up so that the device can
            // take new frames.
            Restart();
        }
    }

    bool Start() override
    {
        // Needed above all for input, whose start threshold is set larger than the buffer so that
        // recording begins on request.
        int error = snd_pcm_start(m_pcm);
        if (error == -EBADFD) {  // not prepared after an earlier stop
            Restart();
            error = snd_pcm_start(m_pcm);
        }
        if (error < 0) TraceAlsa("start", m_name, error);
        return error >= 0;
    }

    // Leaves the frame counts alone, unlike Drop.
    void Stop() override { Restart(); }

    void Drop() override
    {
        Restart();
        // Counts the discarded frames as played, so a wait for one of them ends: with 4800 written
        // and 3600 played, the position jumps to 4800 and later frames count on from there.
        m_playedFrames = m_writtenFrames;
    }

    void Interrupt() override
    {
        // The flag must be set before the descriptor is written. The other way round, the waiting
        // thread could wake, empty the descriptor, find no flag and go back to polling.
        m_interrupted.store(true);
        const uint64_t one = 1;
        // The result can be ignored: the non-blocking write would fail for a full counter, and
        // then the descriptor is readable already and wakes the poll anyway.
        [[maybe_unused]] const ssize_t written = write(m_wakeFd, &one, sizeof one);
    }

private:
    // Drops what the device holds and makes it ready again.
    void Restart()
    {
        m_hardwarePaused = false;
        // A drop leaves the PCM in a state that accepts no frames, so the prepare must follow it.
        snd_pcm_drop(m_pcm);
        if (const int error = snd_pcm_prepare(m_pcm); error < 0) TraceAlsa("prepare", m_name, error);
    }

    // Reads and clears in one step. Several interrupts before a check count as one, and one raised
    // between transfers ends the next transfer.
    bool TakeInterrupt() { return m_interrupted.exchange(false); }

    // Runs one readi/writei until it moved frames, recovering from xruns, waiting in poll
    // while the device is full or empty.
    template <class Call>
    WaveTransfer Transfer(Call call)
    {
        int waitedMs = 0;
        for (;;) {
            // Checked on every round, so an interrupt also gets through after a wait or a
            // recovery, before more frames are moved.
            if (TakeInterrupt()) return {WaveTransfer::Status::Interrupted, 0};
            const snd_pcm_sframes_t result = call();
            if (result > 0) {
                m_drained = false;
                if (m_direction == WaveDirection::Output) m_writtenFrames += static_cast<uint64_t>(result);
                return {WaveTransfer::Status::Frames, static_cast<uint32_t>(result)};
            }
            if (result == -EPIPE || result == -ESTRPIPE || result == -EINTR) {
                // An output that played everything underruns as it should: not worth a trace.
                if (result != -EINTR && !m_drained)
                    TraceAlsa(m_direction == WaveDirection::Output ? "underrun" : "overrun", m_name,
                              static_cast<int>(result));
                // Recovery leaves the PCM prepared, not running. Output starts again once writes
                // reach its threshold, but input has to be started explicitly or the next read
                // would wait for nothing.
                if (snd_pcm_recover(m_pcm, static_cast<int>(result), 1) < 0) return Lost(static_cast<int>(result));
                if (m_direction == WaveDirection::Input && !Start()) return Lost(static_cast<int>(result));
                continue;
            }
            // 0 and -EAGAIN mean the device is full or empty just now; other errors end the
            // transfer as lost.
            if (result != 0 && result != -EAGAIN) return Lost(static_cast<int>(result));
            if (!WaitForDevice()) {
                // The sum is not reset within a call, so a stall is traced once per transfer while
                // the waiting goes on.
                if ((waitedMs += kPollTimeoutMs) == kStallReportMs) TraceAlsa("stalled", m_name, -ETIMEDOUT);
            }
        }
    }

    WaveTransfer Lost(int error)
    {
        TraceAlsa(m_direction == WaveDirection::Output ? "write" : "read", m_name, error);
        return {WaveTransfer::Status::Lost, 0};
    }

    // Polls the PCM and the wake descriptor; false on time-out.
    bool WaitForDevice()
    {
        const int count = snd_pcm_poll_descriptors_count(m_pcm);
        // One slot more than ALSA needs, for the wake descriptor. It goes right behind those ALSA
        // filled in: with two of them it is at index 2 and poll gets three.
        std::vector<pollfd> fds(static_cast<size_t>(std::max(count, 0)) + 1);
        const int used = count > 0 ? snd_pcm_poll_descriptors(m_pcm, fds.data(), static_cast<unsigned>(count)) : 0;
        fds[static_cast<size_t>(used)] = pollfd{m_wakeFd, POLLIN, 0};
        const int ready = poll(fds.data(), static_cast<nfds_t>(used + 1), kPollTimeoutMs);
        if (fds[static_cast<size_t>(used)].revents & POLLIN) {
            // Emptied here, not where the flag is taken, so it never stays readable and
            // turns this wait into a spin; the flag alone says whether to stop.
            uint64_t wakeups;
            [[maybe_unused]] const ssize_t read = ::read(m_wakeFd, &wakeups, sizeof wakeups);
        }
        if (ready > 0 && used > 0) {
            unsigned short events = 0;
            // Lets ALSA's plugins handle their own descriptors' events. The outcome is not used,
            // as the next readi or writei shows whether the device is ready.
            snd_pcm_poll_descriptors_revents(m_pcm, fds.data(), static_cast<unsigned>(used), &events);
        }
        // A failed poll, for instance one broken off by a signal, is not a time-out and does not
        // count towards the stall.
        return ready != 0;
    }

    snd_pcm_t* const m_pcm;
    const std::string m_name;
    const WaveDirection m_direction;
    const WavePcmFormat m_format;
    const uint32_t m_periodFrames;
    const bool m_canPause;
    const int m_wakeFd;
    std::atomic<bool> m_interrupted{false};
    bool m_hardwarePaused = false;
    bool m_drained = false;  // output: everything written was heard
    // Frames the device accepted since the stream was opened; never reset, and 0 throughout for
    // input.
    uint64_t m_writtenFrames = 0;
    // The highest position reported so far, never above m_writtenFrames.
    uint64_t m_playedFrames = 0;
};

class AlsaBackend final : public WaveBackend {
public:
    AlsaBackend(AlsaWaveConfig config, snd_config_t* localConfig)
        : m_config(std::move(config)), m_localConfig(localConfig)
    {
    }
    ~AlsaBackend() override
    {
        if (m_localConfig) snd_config_delete(m_localConfig);
    }

    UINT DeviceCount(WaveDirection direction) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        snd_pcm_t* pcm = nullptr;
        const int error = OpenPcm(direction, &pcm);
        if (error == 0) snd_pcm_close(pcm);
        // There is at most one device per direction. A busy one still exists, so it is counted,
        // though OpenStream would report it as allocated.
        return error == 0 || error == -EBUSY ? 1 : 0;
    }

    MMRESULT OpenStream(WaveDirection direction, const WavePcmFormat& format,
                        std::unique_ptr<IWaveStream>& stream) override
    {
        std::lock_guard<std::mutex> guard(m_lock);  // opens read the shared configuration
        const std::string& name = Name(direction);
        snd_pcm_t* pcm = nullptr;
        if (const int error = OpenPcm(direction, &pcm); error < 0) {
            TraceAlsa("open", name, error);
            return OpenErrorCode(error);
        }
        snd_pcm_uframes_t periodFrames = 0;
        bool canPause = false;
        if (const int error = Configure(pcm, direction, format, &periodFrames, &canPause); error < 0) {
            TraceAlsa("format", name, error);
            // Until the stream object exists nothing else owns the PCM, so each failure from here
            // on has to close it. `stream` is set only on success.
            snd_pcm_close(pcm);
            return WAVERR_BADFORMAT;
        }
        // Non-blocking, so that neither Interrupt's write nor the read that empties the descriptor
        // can hang.
        const int wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wakeFd < 0) {
            snd_pcm_close(pcm);
            return MMSYSERR_NOMEM;
        }
        stream = std::make_unique<AlsaStream>(pcm, name, direction, format, periodFrames, canPause, wakeFd);
        return MMSYSERR_NOERROR;
    }

private:
    const std::string& Name(WaveDirection direction) const
    {
        return direction == WaveDirection::Output ? m_config.outputPcm : m_config.inputPcm;
    }

    int OpenPcm(WaveDirection direction, snd_pcm_t** pcm)
    {
        const snd_pcm_stream_t kind = direction == WaveDirection::Output ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE;
        const char* name = Name(direction).c_str();
        return m_localConfig ? snd_pcm_open_lconf(pcm, name, kind, SND_PCM_NONBLOCK, m_localConfig)
                             : snd_pcm_open(pcm, name, kind, SND_PCM_NONBLOCK);
    }

    // Interleaved samples at exactly the asked rate (ALSA's plug layers convert for the
    // hardware), a buffer of about bufferMs in periods of about periodMs.
    int Configure(snd_pcm_t* pcm, WaveDirection direction, const WavePcmFormat& format,
                  snd_pcm_uframes_t* periodFrames, bool* canPause) const
    {
        snd_pcm_hw_params_t* rawHw = nullptr;
        if (snd_pcm_hw_params_malloc(&rawHw) < 0) return -ENOMEM;
        std::unique_ptr<snd_pcm_hw_params_t, HwParamsDeleter> hw(rawHw);
        // ALSA takes microseconds: 100 ms become 100,000.
        unsigned bufferUs = m_config.bufferMs * 1000;
        unsigned periodUs = m_config.periodMs * 1000;
        int error;
        // Each call narrows what the next can choose from, and the first failure ends the chain.
        // The rate must match exactly, while buffer and period may settle nearby; the buffer goes
        // first, so the period is fitted to it. Sample sizes other than 8 bits are set up as
        // 16-bit.
        if ((error = snd_pcm_hw_params_any(pcm, hw.get())) < 0 ||
            (error = snd_pcm_hw_params_set_access(pcm, hw.get(), SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
            (error = snd_pcm_hw_params_set_format(pcm, hw.get(), format.bitsPerSample == 8 ? SND_PCM_FORMAT_U8
                                                                                         : SND_PCM_FORMAT_S16_LE)) < 0 ||
            (error = snd_pcm_hw_params_set_channels(pcm, hw.get(), format.channels)) < 0 ||
            (error = snd_pcm_hw_params_set_rate_resample(pcm, hw.get(), 1)) < 0 ||
            (error = snd_pcm_hw_params_set_rate(pcm, hw.get(), format.rate, 0)) < 0 ||
            (error = snd_pcm_hw_params_set_buffer_time_near(pcm, hw.get(), &bufferUs, nullptr)) < 0 ||
            (error = snd_pcm_hw_params_set_period_time_near(pcm, hw.get(), &periodUs, nullptr)) < 0 ||
            (error = snd_pcm_hw_params(pcm, hw.get())) < 0)
            return error;
        snd_pcm_uframes_t bufferFrames = 0;
        // Read back after the parameters are applied, because the sizes granted can differ from
        // those asked for.
        snd_pcm_hw_params_get_period_size(hw.get(), periodFrames, nullptr);
        snd_pcm_hw_params_get_buffer_size(hw.get(), &bufferFrames);
        *canPause = snd_pcm_hw_params_can_pause(hw.get()) != 0;

        snd_pcm_sw_params_t* rawSw = nullptr;
        if (snd_pcm_sw_params_malloc(&rawSw) < 0) return -ENOMEM;
        std::unique_ptr<snd_pcm_sw_params_t, SwParamsDeleter> sw(rawSw);
        // Output starts when half the buffer is filled (FlushUntil starts a shorter sound);
        // input starts when asked.
        const snd_pcm_uframes_t startFrames = direction == WaveDirection::Output ? std::max(bufferFrames / 2, *periodFrames)
                                                                                 : bufferFrames * 2;
        // With a buffer of 4800 frames and periods of 960, output starts at 2400; a buffer of 1000
        // with periods of 800 starts at 800, never below one period. For input the first case
        // gives 9600, more than the buffer holds. The avail_min of one period keeps poll from
        // waking for less than that.
        if ((error = snd_pcm_sw_params_current(pcm, sw.get())) < 0 ||
            (error = snd_pcm_sw_params_set_start_threshold(pcm, sw.get(), startFrames)) < 0 ||
            (error = snd_pcm_sw_params_set_avail_min(pcm, sw.get(), *periodFrames)) < 0 ||
            (error = snd_pcm_sw_params(pcm, sw.get())) < 0)
            return error;
        return 0;
    }

    const AlsaWaveConfig m_config;
    snd_config_t* const m_localConfig;  // owned; null: the system's configuration
    std::mutex m_lock;
};

}  // namespace

// Returns null when a configuration text is given but cannot be loaded; an empty text means the
// system's configuration.
std::shared_ptr<WaveBackend> MakeAlsaWaveBackend(AlsaWaveConfig config)
{
    RouteAlsaErrors();
    snd_config_t* localConfig = nullptr;
    if (!config.configText.empty()) {
        snd_input_t* input = nullptr;
        int error = snd_config_top(&localConfig);
        // The input reads from config.configText, so `config` may be moved only after the text is
        // loaded.
        if (error >= 0) error = snd_input_buffer_open(&input, config.configText.data(), static_cast<ssize_t>(config.configText.size()));
        if (error >= 0) {
            error = snd_config_load(localConfig, input);
            snd_input_close(input);
        }
        if (error < 0) {
            TraceAlsa("configuration", "text", error);
            // Still null if snd_config_top itself failed. Once the backend is made, its destructor
            // frees the tree instead.
            if (localConfig) snd_config_delete(localConfig);
            return nullptr;
        }
    }
    return std::make_shared<AlsaBackend>(std::move(config), localConfig);
}

}  // namespace kelm::platform
