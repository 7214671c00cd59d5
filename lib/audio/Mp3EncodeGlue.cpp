/*
 * Cuts 16-bit PCM into fixed-size chunks and passes each through libmp3lame to a sink. Setup comes
 * first: it checks the parameters, which also fixes the chunk size, and stores a configured state.
 * Feed fills the pending buffer and encodes it whenever it is full; Finish encodes the short
 * remainder, flushes the library and drops the state. A null m_state means not set up, and a
 * failed Feed or any Finish leads back to it, so more input then needs a new Setup.
 */
#include "lib/audio/Mp3EncodeGlue.h"

#include <lame/lame.h>

#include <algorithm>
#include <array>
#include <vector>

namespace kelm::audio {

namespace {

constexpr std::array<DWORD, 3> kMpeg1Rates = {44100, 48000, 32000};
constexpr std::array<DWORD, 3> kMpeg2Rates = {22050, 24000, 16000};
constexpr std::array<DWORD, 14> kMpeg1BitRates = {32000,  40000,  48000,  56000,  64000,  80000,  96000,
                                                  112000, 128000, 160000, 192000, 224000, 256000, 320000};
constexpr std::array<DWORD, 14> kMpeg2BitRates = {8000,  16000, 24000,  32000,  40000,  48000,  56000,
                                                  64000, 80000, 96000, 112000, 128000, 144000, 160000};

template <size_t N>
bool Contains(const std::array<DWORD, N>& values, DWORD value)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

bool IsKnownMode(int mode)
{
    // The numbers have gaps, so a range test would let 3 and 5 through.
    return mode == kMp3ModeStereo || mode == kMp3ModeJoint || mode == kMp3ModeDual || mode == kMp3ModeMono ||
           mode == kMp3ModeForcedMs;
}

// Worst case of lame_encode_buffer for one chunk (1.25 x samples + 7,200) and of the flush.
constexpr size_t kMp3BufferBytes = 16384;

}  // namespace

int CheckMp3EncodeParams(DWORD samplesPerSec, DWORD bitRate, int mode, DWORD* chunkBytes)
{
    if (!IsKnownMode(mode)) return kMp3BadMode;
    const bool mpeg1 = Contains(kMpeg1Rates, samplesPerSec);
    if (!mpeg1 && !Contains(kMpeg2Rates, samplesPerSec)) return kMp3BadRate;
    if (mpeg1 ? !Contains(kMpeg1BitRates, bitRate) : !Contains(kMpeg2BitRates, bitRate)) return kMp3BadBitRate;
    // One frame of input: 1,152 samples for MPEG-1, 576 for MPEG-2 (and for MPEG-1 rates
    // at 32 kbit/s, which the library codes at half the rate).
    const DWORD frames = (mpeg1 && bitRate != 32000) ? 2 : 1;
    // The 1,152 here is bytes: 576 samples of two bytes. 44,100 Hz stereo at 128 kbit/s gives 2 x
    // 2 x 1,152 = 4,608 bytes, or 1,152 samples per channel.
    if (chunkBytes != nullptr) *chunkBytes = (mode == kMp3ModeMono ? 1u : 2u) * frames * 1152u;
    return kMp3ParamsOk;
}

struct Mp3EncodeGlue::State {
    lame_global_flags* flags = nullptr;
    int channels = 2;
    DWORD chunkBytes = 0;
    std::vector<BYTE> pending;  // input of the chunk being collected
    std::vector<short> left;
    std::vector<short> right;
    std::array<unsigned char, kMp3BufferBytes> mp3{};

    ~State()
    {
        if (flags != nullptr) lame_close(flags);
    }
};

Mp3EncodeGlue::Mp3EncodeGlue() = default;

Mp3EncodeGlue::~Mp3EncodeGlue() = default;

// The quality is not checked: a value other than fast or middle counts as high.
int Mp3EncodeGlue::Setup(DWORD samplesPerSec, DWORD bitRate, int mode, int quality)
{
    Release();
    DWORD chunkBytes = 0;
    if (const int check = CheckMp3EncodeParams(samplesPerSec, bitRate, mode, &chunkBytes); check != kMp3ParamsOk)
        return check;
    auto state = std::make_unique<State>();
    state->flags = lame_init();
    if (state->flags == nullptr) return -1;
    state->channels = mode == kMp3ModeMono ? 1 : 2;
    state->chunkBytes = chunkBytes;
    lame_global_flags* flags = state->flags;
    lame_set_in_samplerate(flags, static_cast<int>(samplesPerSec));
    lame_set_num_channels(flags, state->channels);
    switch (mode) {
    case kMp3ModeStereo: lame_set_mode(flags, STEREO); break;
    case kMp3ModeJoint: lame_set_mode(flags, JOINT_STEREO); break;
    case kMp3ModeDual: lame_set_mode(flags, DUAL_CHANNEL); break;
    case kMp3ModeMono: lame_set_mode(flags, MONO); break;
    default:
        lame_set_mode(flags, JOINT_STEREO);
        lame_set_force_ms(flags, 1);
        break;
    }
    // The library takes kbit/s; the accepted rates are whole thousands, so the division loses
    // nothing.
    lame_set_brate(flags, static_cast<int>(bitRate / 1000));
    // "-h" and "-f" of the command line; the middle quality leaves the library's default.
    if (quality == kMp3QualityFast)
        lame_set_quality(flags, 7);
    else if (quality != kMp3QualityMiddle)
        lame_set_quality(flags, 2);
    lame_set_bWriteVbrTag(flags, 0);  // "-t": no information frame
    if (lame_init_params(flags) < 0) return -1;
    state->pending.reserve(chunkBytes);
    // Samples per channel in a full chunk, such as 4,608 / 2 / 2 = 1,152. EncodeChunk writes both
    // arrays by index, relying on Feed never to collect more than chunkBytes.
    const size_t samples = chunkBytes / 2 / state->channels;
    state->left.resize(samples);
    state->right.resize(samples);
    // Stored only once lame_init_params has succeeded, so Feed and Finish never meet a
    // half-configured encoder; on the early returns the local state closes the library itself.
    m_state = std::move(state);
    return kMp3ParamsOk;
}

bool Mp3EncodeGlue::Feed(std::span<const BYTE> pcm, const Sink& sink)
{
    if (!m_state) return false;
    while (!pcm.empty()) {
        const size_t room = m_state->chunkBytes - m_state->pending.size();
        const size_t take = std::min(room, pcm.size());
        m_state->pending.insert(m_state->pending.end(), pcm.begin(), pcm.begin() + take);
        pcm = pcm.subspan(take);
        // EncodeChunk empties the buffer, which gives the next pass a whole chunk of room. With
        // 4,608-byte chunks, 10,000 bytes encode two and leave 784 waiting.
        if (m_state->pending.size() == m_state->chunkBytes && !EncodeChunk(sink)) {
            Release();
            return false;
        }
    }
    return true;
}

bool Mp3EncodeGlue::Finish(const Sink& sink)
{
    if (!m_state) return false;
    // With nothing pending this returns true, so the flush still runs and brings out what the
    // library holds back.
    bool ok = EncodeChunk(sink);
    if (ok) {
        const int flushed = lame_encode_flush(m_state->flags, m_state->mp3.data(), static_cast<int>(m_state->mp3.size()));
        ok = flushed >= 0 && (flushed == 0 || sink(std::span<const BYTE>(m_state->mp3.data(), size_t(flushed))));
    }
    Release();
    return ok;
}

void Mp3EncodeGlue::Release() noexcept
{
    m_state.reset();
}

bool Mp3EncodeGlue::EncodeChunk(const Sink& sink)
{
    State& state = *m_state;
    const size_t frameBytes = 2u * state.channels;
    // Full chunks divide evenly; only the last one, from Finish, can end in a partial frame, up to
    // three bytes in stereo.
    const int samples = static_cast<int>(state.pending.size() / frameBytes);  // a stray odd byte is dropped
    const BYTE* in = state.pending.data();
    for (int i = 0; i < samples; ++i) {
        const BYTE* frame = in + i * frameBytes;
        // Low byte first; the cast restores the sign, so FF FF becomes 65,535 and then -1.
        state.left[i] = static_cast<short>(frame[0] | (frame[1] << 8));
        state.right[i] = state.channels == 2 ? static_cast<short>(frame[2] | (frame[3] << 8)) : state.left[i];
    }
    state.pending.clear();
    if (samples == 0) return true;
    const int produced = lame_encode_buffer(state.flags, state.left.data(), state.right.data(), samples,
                                            state.mp3.data(), static_cast<int>(state.mp3.size()));
    if (produced < 0) return false;
    // Zero bytes is no error: the library may hold input back until a frame is complete, and the
    // sink is not called.
    return produced == 0 || sink(std::span<const BYTE>(state.mp3.data(), size_t(produced)));
}

}  // namespace kelm::audio
