// The decoders, the resampler, the speed change, the tone control and the filters in the
// one stage shape of AudioStage.h, each over the library class that does the work.
#pragma once

#include <climits>
#include <vector>

#include "lib/audio/AudioStage.h"
#include "lib/audio/CDigitalFilter.h"
#include "lib/audio/CKelmResample.h"
#include "lib/audio/CKelmSpeedPlay.h"
#include "lib/audio/CKelmToneCtrl.h"
#include "lib/audio/KelmSoundInfo.h"
#include "platform/WinTypes.h"

class CKelmAudioDecoder;

namespace kelm::audio {

/// Pulls frames out of a decoder the caller lends once its InitAudioDecode has set a decode
/// up: mono or stereo, 16-bit or 8-bit PCM (8-bit widened as WAV's unsigned bytes centred on
/// 128), split into planes. Each decoder call asks for at most the frames given to Open; a
/// partial frame the decoder hands out waits for the rest of its bytes. Owns its buffers.
class DecoderFrameSource : public IFrameSource {
public:
    /// Reads `decoder` (lent: it must outlive the reading; it is never ended here) in
    /// `format`, the PCM format its InitAudioDecode filled in, at most maxFramesPerRead
    /// frames per decoder call. false, and nothing is read, for any other format than mono or
    /// stereo 8- or 16-bit, or no frames per read. Buffers only grow.
    [[nodiscard]] bool Open(CKelmAudioDecoder& decoder, const KELMSOUNDINFO& format, size_t maxFramesPerRead);
    /// Lets the decoder go; ReadFrames reads nothing until the next Open.
    void Close();

    int Channels() const override { return m_pDecoder ? m_nChannels : 0; }
    /// Fills `out` by as many decoder calls as it takes; fewer frames only at the decoder's
    /// end (a partial frame left there is dropped).
    size_t ReadFrames(Frames out) override;

private:
    CKelmAudioDecoder* m_pDecoder = nullptr;
    int m_nChannels = 0;
    int m_nBytesPerSample = 0;
    size_t m_nMaxFrames = 0;
    size_t m_nCarriedBytes = 0;  // the start of a frame, at the front of m_bytes
    std::vector<BYTE> m_bytes;
    std::vector<short> m_samples;  // one read's samples, interleaved
};

/// Sampling-rate conversion: one CKelmResample (owned) per channel.
class ResampleStage : public IAudioStage {
public:
    /// CKelmResample::Initialize for every channel: 0 when frames pass unchanged (equal
    /// rates, or a rate of 0 or less), else 1.
    int Initialize(int outRate, int inRate);

    /// count x outRate / inRate + 2 for each call the stage makes (one for up to 65,536
    /// frames); count when passing through.
    size_t MaxOutputFrames(size_t inputFrames) const override;
    size_t ProcessFrames(ConstFrames in, Frames out) override;
    /// The frames the filter still holds back (CKelmResample::Flush): a whole stream of n
    /// frames gives round(n x outRate / inRate) frames. Every channel starts afresh.
    size_t MaxFlushFrames() const override;
    size_t FlushFrames(Frames out) override;

private:
    /// Input frames handed to one Resampling call; small enough for the bound's rounding.
    static constexpr size_t kPieceFrames = 65536;

    size_t PieceBound(size_t frames) const;

    CKelmResample m_resamplers[kMaxStageChannels];
    int m_iOutRate = 0;
    int m_iInRate = 0;
    bool m_bPassThrough = true;
};

/// Speed change without change of pitch: one CKelmSpeedPlay (owned). At normal speed frames
/// pass unchanged. At other speeds mono goes through the converter as it is; stereo is
/// reduced to one channel (the larger sample of each pair), converted and copied to both
/// channels, as the playback source plays it. A change of step, also to normal speed, first
/// finishes what the previous step left pending, so nothing is lost or heard twice.
class SpeedStage : public IAudioStage {
public:
    /// CKelmSpeedPlay::Initialize (framesPerBlock, rate), and work buffers for inputs of up
    /// to two blocks in one piece. 1, or 0 when the converter refuses (frames then pass at
    /// normal speed).
    int Initialize(int framesPerBlock, int rate);
    /// The speed step (0 ... 10, 2 normal; others play at normal speed) of what follows.
    void SetStep(int step) { m_iStep = step; }
    int GetStep() const { return m_iStep; }

    /// 2 x count + 4 x the converter's block capacity for each converter call (one for up
    /// to two blocks, at most 32,767 frames), as CKelmSpeedPlay::ConvSpeed asks of its output.
    size_t MaxOutputFrames(size_t inputFrames) const override;
    size_t ProcessFrames(ConstFrames in, Frames out) override;
    /// What the last step left pending (CKelmSpeedPlay::FinishStream): 4 x the converter's
    /// block capacity at most.
    size_t MaxFlushFrames() const override;
    size_t FlushFrames(Frames out) override;

private:
    /// One converter call on at most m_nPieceFrames frames.
    size_t ConvertPiece(ConstFrames in, Frames out, short step);

    CKelmSpeedPlay m_speed;
    int m_iStep = CKelmSpeedPlay::kNormalStep;
    bool m_bReady = false;      // the converter is set up
    bool m_bConverted = false;  // the converter's last call was at another than normal speed
    size_t m_nPieceFrames = SHRT_MAX;  // input frames handed to one ConvSpeed call
    std::vector<short> m_mono;        // stereo reduced to one channel
    std::vector<short> m_monoOutput;  // its conversion
};

/// Bass and treble: one CKelmToneCtrl (owned) per channel.
class ToneStage : public IAudioStage {
public:
    /// CKelmToneCtrl::Initialize for every channel: 1 for 44,100 and 32,000 Hz, else 0
    /// (frames then pass unchanged).
    int Initialize(int rate);
    /// Tone level 0 ... 12 (6 flat) of what follows.
    void SetLevel(int level) { m_iLevel = level; }
    int GetLevel() const { return m_iLevel; }

    size_t MaxOutputFrames(size_t inputFrames) const override { return inputFrames; }
    size_t ProcessFrames(ConstFrames in, Frames out) override;

private:
    CKelmToneCtrl m_tones[kMaxStageChannels];
    int m_iLevel = 6;
};

/// One filter per channel (CDigitalFilter, owned), all of one design. Frames pass unchanged
/// until a design is set, and again after it is switched off.
class FilterStage : public IAudioStage {
public:
    /// type: FILTER_TYPE_IIR or FILTER_TYPE_FIR.
    explicit FilterStage(int type = FILTER_TYPE_IIR);

    /// Designs every channel's filter from the record, clearing their memory: 1, or 0 when
    /// the filter refuses the record (the stage then stays as it was). A null record
    /// switches the stage off (1).
    int SetFilter(const FilterCoefficient* coefficient);
    bool IsOn() const { return m_bOn; }

    size_t MaxOutputFrames(size_t inputFrames) const override { return inputFrames; }
    size_t ProcessFrames(ConstFrames in, Frames out) override;

private:
    CDigitalFilter m_filters[kMaxStageChannels];
    bool m_bOn = false;
};

/// Gain with a ramp (CVolumeLevel::MultiplyLevel over each plane): the next call goes from
/// the last gain set to the one given, frames passing unchanged while both lie within
/// 0.99 ... 1.01 (too close to 1.0 to be heard).
class VolumeStage : public IAudioStage {
public:
    /// The gain of what follows; the first call after Reset starts from it without a ramp.
    void SetGain(float gain);
    /// Forgets the previous gain.
    void Reset() { m_bHavePrevious = false; }

    size_t MaxOutputFrames(size_t inputFrames) const override { return inputFrames; }
    size_t ProcessFrames(ConstFrames in, Frames out) override;

private:
    float m_fFrom = 1.0f;
    float m_fTo = 1.0f;
    bool m_bHavePrevious = false;
};

/// Fast forward and rewind by thinning: keeps every factor-th frame, a quarter of its level
/// (CKelmSpeedPlay::ThinOut), the count running on across calls so that the kept frames are
/// evenly spaced whatever the input's length. Factor 1 passes frames unchanged.
class ThinStage : public IAudioStage {
public:
    /// The factor of what follows (below 1 counts as 1); a change starts the count anew.
    void SetFactor(int factor);
    int GetFactor() const { return m_iFactor; }
    /// A new stream: its first frame is kept.
    void Reset() { m_nSkip = 0; }

    size_t MaxOutputFrames(size_t inputFrames) const override { return inputFrames; }
    size_t ProcessFrames(ConstFrames in, Frames out) override;

private:
    int m_iFactor = 1;
    size_t m_nSkip = 0;  // frames to pass before the next kept one
};

}  // namespace kelm::audio
