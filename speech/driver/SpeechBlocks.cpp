/*
 * Feeds a reading string to the synthesis engine and turns the PCM it gives back into
 * post-processed samples that callers take in pieces. CSpeechBlocks drives this: Start queues the
 * text, Next calls Pull until it has enough, and Pull passes each engine buffer through Process
 * into m_ready. RenderSpeechBlock wraps Next to fill movable memory blocks. StartSpeechEngine has
 * to open a port before Start can succeed on it, and EndSpeechEngine undoes that. The list of
 * joined ports and the dictionary path are shared by the whole process.
 */
#include "speech/driver/SpeechBlocks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numeric>
#include <string>

#include "platform/Trace.h"
#include "platform/ui/Clipboard.h"
#include "speech/driver/DriverSettings.h"
#include "speech/driver/UnitEngine.h"
#include "speech/driver/quodrv32.h"

namespace kelm::driver {
namespace {

constexpr platform::TraceTag kTrace("quodrv32 speech");
namespace status = blocks_status;

constexpr double kShelfCornerHz = 1500;
constexpr DWORD kDownSampledRate = 8000;
constexpr size_t kPeriodsPerDrop = 5;  // one in five dropped: 0.8 of the length
constexpr size_t kMinPullSamples = 512;

// Rounds first and clamps afterwards, so 40000.0 becomes 32767 instead of wrapping to a negative
// sample.
SHORT Saturate(float value) noexcept { return static_cast<SHORT>(std::clamp(std::lround(value), -32768L, 32767L)); }

int Dispatch(int port, EngineCall call, void* record = nullptr)
{
    return UnitEngineDispatch(port, static_cast<int>(call), record, 0);
}

// The engine's dictionary and its ports other than the generator's (design note 2); never
// destroyed, so a port closed while the process ends still finds them.
struct EngineMembers {
    // Empty while the engine is not started; otherwise the dictionary that opened, which later
    // ports must name again to join.
    std::string path;
    std::vector<int> ports;
};
EngineMembers& Members()
{
    static EngineMembers* members = new EngineMembers;
    return *members;
}

}  // namespace

void CQFilter::Reset(DWORD rate) noexcept
{
    // At 11,025 Hz rc is about 106 microseconds and dt about 91, so the coefficient is about 0.54.
    const double rc = 1.0 / (2 * M_PI * kShelfCornerHz);
    // The lower bound of 1 keeps a rate of 0 from dividing by zero.
    const double dt = 1.0 / std::max<DWORD>(rate, 1);
    m_coefficient = static_cast<float>(rc / (rc + dt));
    m_lastInput = 0;
    m_lastHighPass = 0;
}

void CQFilter::Process(std::span<SHORT> block) noexcept
{
    for (SHORT& sample : block) {
        const float x = sample;
        // For a constant input the difference x - m_lastInput is 0 and the high-pass part dies
        // away, so only changes are boosted. Both members carry over between blocks, which keeps
        // block borders inaudible.
        m_lastHighPass = m_coefficient * (m_lastHighPass + x - m_lastInput);
        m_lastInput = x;
        sample = Saturate(x + m_lastHighPass);
    }
}

void CPeriodDropper::Reset(DWORD rate)
{
    // At 11,025 Hz the lags run from 27 to 176 samples. The lower bounds keep the range usable
    // even for a rate of 0, where it is 2 to 3.
    m_nMinLag = std::max<size_t>(rate / 400, 2);  // 2.5 ms
    m_nMaxLag = std::max<size_t>(rate * 16 / 1000, m_nMinLag + 1);
    m_held.clear();
}

// Compares a window of m_nMaxLag samples with the same window moved on by each lag and returns the
// lag with the highest normalised correlation. It reads up to twice m_nMaxLag samples of m_held,
// which the loop condition in Push guarantees. If each lag meets silence, the longest one is
// returned.
size_t CPeriodDropper::FindPeriod() const noexcept
{
    const size_t window = m_nMaxLag;
    size_t best = m_nMaxLag;
    double bestScore = -2;
    for (size_t lag = m_nMinLag; lag <= m_nMaxLag; ++lag) {
        // 64 bits are needed: one product of two full-scale samples is already about 2^30, and a
        // window adds up many of them.
        int64_t cross = 0, first = 0, second = 0;
        for (size_t i = 0; i < window; ++i) {
            const int64_t a = m_held[i], b = m_held[i + lag];
            cross += a * b;
            first += a * a;
            second += b * b;
        }
        if (first == 0 || second == 0) continue;  // silence: any length does
        const double score = static_cast<double>(cross) / std::sqrt(static_cast<double>(first) * static_cast<double>(second));
        // A strict comparison, so among equal scores the shortest lag wins. The score is never
        // below -1, so the first lag measured always replaces the starting -2.
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

// Each round consumes five periods and emits four. With a period of 100 samples, 300 are copied,
// 100 are blended from the fourth and fifth periods, and 500 leave the held samples.
void CPeriodDropper::Push(std::span<const SHORT> block, std::vector<SHORT>& out)
{
    m_held.insert(m_held.end(), block.begin(), block.end());
    size_t at = 0;
    std::vector<SHORT> rest;
    // Five of the longest periods, and the correlation window past the longest lag.
    while (m_held.size() - at >= kPeriodsPerDrop * m_nMaxLag) {
        // The stretch used up in the round before is removed only here, so that FindPeriod and x
        // can index from the start of m_held.
        if (at > 0) {
            m_held.erase(m_held.begin(), m_held.begin() + static_cast<std::ptrdiff_t>(at));
            at = 0;
        }
        const size_t period = FindPeriod();
        const SHORT* x = m_held.data();
        out.insert(out.end(), x, x + 3 * period);
        // The fourth period fades into the fifth, which then goes on into what follows.
        for (size_t i = 0; i < period; ++i) {
            // With a period of 100 the weight runs from 1/101 to 100/101, so neither end of the
            // blend repeats a pure sample of the other period.
            const float w = static_cast<float>(i + 1) / static_cast<float>(period + 1);
            out.push_back(Saturate(x[3 * period + i] * (1 - w) + x[4 * period + i] * w));
        }
        at = kPeriodsPerDrop * period;
    }
    // What stays is shorter than five of the longest periods and waits for the next Push or for
    // Flush.
    m_held.erase(m_held.begin(), m_held.begin() + static_cast<std::ptrdiff_t>(at));
}

void CPeriodDropper::Flush(std::vector<SHORT>& out)
{
    out.insert(out.end(), m_held.begin(), m_held.end());
    m_held.clear();
}

int CSpeechBlocks::Start(std::string_view reading, const PostChoices& choices)
{
    // Has to come first: the engine refuses a second text from a port that still has one queued.
    Reset();
    if (reading.empty()) return status::kEnd;
    // The engine reads up to a terminating zero, which a string_view need not have. It converts
    // the text during the call, so this copy may end with the function.
    const std::string text(reading);
    EngineTextRecord record{text.c_str()};
    if (const int result = Dispatch(m_iEnginePort, EngineCall::PutText, &record); result != engine_status::kOk) {
        kTrace("engine port %d: the engine refused the text (%d)", m_iEnginePort, result);
        return status::kFailed;
    }
    // Nothing is set up before the engine has accepted the text, so after a refusal m_bGenerating
    // is still false and Next answers kEnd.
    m_choices = choices;
    const DWORD rate = OutputRate();
    m_q.Reset(rate);
    m_dropper.Reset(rate);
    m_echo.Reset();
    m_bResampling = choices.downSampling && rate > kDownSampledRate;
    if (m_bResampling) {
        // The two rates are reduced to their smallest whole ratio: 11,025 and 8,000 share 25,
        // which gives 441 and 320.
        const DWORD common = std::gcd(rate, kDownSampledRate);
        m_resampler = CStepResampler(static_cast<int>(rate / common), static_cast<int>(kDownSampledRate / common));
    }
    m_resampler.Reset();
    m_dwRate = m_bResampling ? kDownSampledRate : rate;
    m_bGenerating = true;
    m_bEngineDone = false;
    return status::kMore;
}

// Rewrites `samples` in place, so on return it holds the finished output. That can be shorter than
// the input, or empty while the dropper is still holding samples back. `last` has to be true for
// the final pull, or the dropper's held tail would be lost.
void CSpeechBlocks::Process(std::vector<SHORT>& samples, bool last)
{
    if (m_choices.q) m_q.Process(samples);
    if (m_choices.fastForward) {
        std::vector<SHORT> shortened;
        m_dropper.Push(samples, shortened);
        if (last) m_dropper.Flush(shortened);
        samples.swap(shortened);
    }
    if (m_choices.echo) m_echo.Process(samples);
    if (m_bResampling) samples.resize(m_resampler.Process(samples));
    // Samples already taken are cut off before new ones are added, so m_ready does not grow with
    // the length of the text.
    m_ready.erase(m_ready.begin(), m_ready.begin() + static_cast<std::ptrdiff_t>(m_nReadyAt));
    m_nReadyAt = 0;
    m_ready.insert(m_ready.end(), samples.begin(), samples.end());
}

bool CSpeechBlocks::Pull(size_t samples)
{
    m_pulled.resize(samples);
    EnginePcmRecord record{m_pulled.data(), static_cast<DWORD>(samples * sizeof(SHORT)), 0};
    const int result = Dispatch(m_iEnginePort, EngineCall::GetPcm, &record);
    // kNothing is accepted because a text without speech is dropped by the engine as soon as it is
    // queued, and the port then has nothing to deliver.
    if (result != engine_status::kOk && result != engine_status::kMore && result != engine_status::kNothing) {
        kTrace("engine port %d: get PCM gave %d", m_iEnginePort, result);
        return false;
    }
    // Nothing being spoken any more (stopped, or a text without speech) ends it too.
    m_bEngineDone = result != engine_status::kMore;
    // Cut to what was really delivered, since the engine may fill only part of the buffer.
    m_pulled.resize(record.written / sizeof(SHORT));
    Process(m_pulled, m_bEngineDone);
    return true;
}

int CSpeechBlocks::Next(std::span<SHORT> out, size_t& written)
{
    written = 0;
    if (!m_bGenerating) return status::kEnd;
    try {
        while (m_ready.size() - m_nReadyAt < out.size() && !m_bEngineDone) {
            const size_t before = m_ready.size() - m_nReadyAt;
            // Asks for at least 512 samples even for a small buffer. With no shortening or
            // resampling, a caller wanting 100 gets them and the other 412 wait in m_ready.
            if (!Pull(std::max(out.size() - before, kMinPullSamples))) {
                Reset();
                return status::kFailed;
            }
            // The engine gave nothing and more follows: another port's text is ahead.
            if (!m_bEngineDone && m_pulled.empty()) break;
        }
    } catch (const std::bad_alloc&) {
        kTrace("engine port %d: no memory for the samples", m_iEnginePort);
        Reset();
        return status::kFailed;
    }
    written = std::min(out.size(), m_ready.size() - m_nReadyAt);
    std::copy_n(m_ready.begin() + static_cast<std::ptrdiff_t>(m_nReadyAt), written, out.begin());
    m_nReadyAt += written;
    // The end is reported only once the engine is done and the waiting samples are taken too, so a
    // small buffer sees kMore until the last of them is out.
    if (m_bEngineDone && m_nReadyAt == m_ready.size()) {
        Reset();
        return status::kEnd;
    }
    return status::kMore;
}

void CSpeechBlocks::Reset() noexcept
{
    // Must precede clearing the flags. When the engine is done it has already taken the text out
    // of its queue, so no Stop is sent.
    if (m_bGenerating && !m_bEngineDone) Dispatch(m_iEnginePort, EngineCall::Stop);
    m_bGenerating = false;
    m_bEngineDone = false;
    m_ready.clear();
    m_nReadyAt = 0;
    // This is for emptying the held samples; Start sets the lags again from the engine's output
    // rate.
    m_dropper.Reset(m_dwRate);
}

PostChoices SpeakingChoices(int echo)
{
    DriverSettings& settings = Settings();
    // downSampling keeps its default of false, so these texts stay at the dictionary's rate.
    PostChoices choices;
    choices.q = settings.Current().q != 0;
    choices.fastForward = settings.FastForward() != 0;
    choices.echo = (echo >= 0 ? echo : settings.Current().echo) != 0;
    return choices;
}

int RenderSpeechBlock(CSpeechBlocks& source, int stereo, int bits, HGLOBAL& block, DWORD& bytes)
{
    block = nullptr;
    bytes = 0;
    // Any other stereo value falls back to mono, just as any `bits` other than 8 means 16.
    const bool wide = stereo >= 1 && stereo <= 3;
    const size_t sampleBytes = bits == 8 ? 1 : 2;
    const size_t frameBytes = sampleBytes * (wide ? 2 : 1);
    std::vector<SHORT> mono;
    size_t frames = 0;
    int result = status::kFailed;
    try {
        // Sized so that the widened output just fits: 16-bit stereo takes 4 bytes a frame, giving
        // 7,680 frames in 30,720 bytes.
        mono.resize(kSpeechBlockBytes / frameBytes);
        result = source.Next(mono, frames);
    } catch (const std::bad_alloc&) {
        source.Reset();
    }
    // A kEnd that comes with frames goes on below, so the last block is delivered together with
    // the end status.
    if (result == status::kFailed || frames == 0) return result;
    // The block always has the full size, zero-filled; `bytes` tells the receiver how much of it
    // is sound.
    block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, kSpeechBlockBytes);
    if (!block) {
        kTrace("no memory for a block of speech");
        // The samples taken from the source are lost at this point, so the text is given up
        // instead of going on with a gap.
        source.Reset();
        return status::kFailed;
    }
    auto* out = static_cast<BYTE*>(GlobalLock(block));
    // Stereo 1 gives {1, 0}, 2 gives {0, 2} and 3 gives {1, 2}; nonzero means that the side
    // carries sound.
    const int channels[2] = {wide ? (stereo & 1) : 1, wide ? (stereo & 2) : 0};
    BYTE* at = out;
    for (size_t i = 0; i < frames; ++i) {
        for (size_t c = 0; c < (wide ? 2u : 1u); ++c) {
            const SHORT sample = channels[c] ? mono[i] : 0;
            // In 8 bits -32768 becomes 0, 32767 becomes 255, and a silent side is written as 128.
            if (sampleBytes == 1) {
                *at++ = static_cast<BYTE>((sample >> 8) + 128);
            } else {
                *at++ = static_cast<BYTE>(static_cast<WORD>(sample));
                *at++ = static_cast<BYTE>(static_cast<WORD>(sample) >> 8);
            }
        }
    }
    GlobalUnlock(block);
    bytes = static_cast<DWORD>(frames * frameBytes);
    return result;
}

std::vector<std::string_view> DictionaryNamesToTry(int dictInfo)
{
    constexpr std::string_view kByInfo[] = {"Low11.vsd", "Std11.vsd", "High11.vsd", "High16.vsd"};
    // A known word gives a single name, so there is no falling back to another dictionary when
    // that one fails to open.
    if (dictInfo >= 1 && dictInfo <= 4) return {kByInfo[dictInfo - 1]};
    return {kByInfo[3], kByInfo[2], kByInfo[1], kByInfo[0]};
}

int StartSpeechEngine(int port)
{
    EngineMembers& members = Members();
    int result = engine_status::kOk;
    try {
        // An empty path means that the engine is not running. The generator's port then opens it,
        // trying the names in turn until one works.
        if (members.path.empty()) {
            const std::string folder = GetWaveDataFilePath();
            for (const std::string_view name : DictionaryNamesToTry(GetDictInfoA())) {
                const std::string path = folder + std::string(name);
                EngineOpenRecord record{path.c_str(), 3, 0};
                result = Dispatch(kGeneratorEnginePort, EngineCall::Open, &record);
                if (result == engine_status::kOk) {
                    members.path = path;
                    break;
                }
                kTrace("port %d: the voice dictionary %s gave %d", port, path.c_str(), result);
            }
            // Nothing was opened, so there is nothing to undo; the caller gets the status of the
            // last name tried.
            if (members.path.empty()) return result;
        }
        // The path and the choice of 3 must match those of the generator's open, because the
        // engine refuses a port that names other voices.
        EngineOpenRecord record{members.path.c_str(), 3, 0};
        result = Dispatch(port, EngineCall::Open, &record);
        if (result == engine_status::kOk) members.ports.push_back(port);
    } catch (const std::bad_alloc&) {
        result = engine_status::kNoMemory;
    }
    if (result != engine_status::kOk) {
        kTrace("port %d does not join the engine on %s (%d)", port, members.path.c_str(), result);
        // With no other port joined, only the generator's port would keep the engine alive. This
        // closes it and clears the path, so the next call starts afresh.
        if (members.ports.empty()) EndSpeechEngine(port);
    }
    return result;
}

void EndSpeechEngine(int port)
{
    EngineMembers& members = Members();
    // A port that never joined is not closed, but the check for the last port below still runs.
    if (std::find(members.ports.begin(), members.ports.end(), port) != members.ports.end()) {
        Dispatch(port, EngineCall::Close);
        std::erase(members.ports, port);
    }
    if (members.ports.empty() && !members.path.empty()) {
        // Comes before the close so that a Stop for the generator's text still reaches an open
        // port.
        PcmGenerator().Reset();
        Dispatch(kGeneratorEnginePort, EngineCall::Close);
        members.path.clear();
    }
}

CSpeechBlocks& PcmGenerator() noexcept
{
    // Never deleted, so its destructor, which may call the engine, does not run while the process
    // ends.
    static CSpeechBlocks* generator = new CSpeechBlocks(kGeneratorEnginePort);
    return *generator;
}

}  // namespace kelm::driver
