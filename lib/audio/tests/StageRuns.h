// Two ways to convert a decoded file as the playback source does, for the stage tests and
// the stage benchmark: by hand, calling the library classes one after the other, and through
// the stage chain. Test and benchmark code only.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "lib/audio/AudioStages.h"
#include "lib/audio/CDigitalFilter.h"
#include "lib/audio/CKelmAudioDecoder.h"
#include "lib/audio/CKelmResample.h"
#include "lib/audio/CKelmSpeedPlay.h"
#include "lib/audio/CKelmToneCtrl.h"
#include "lib/audio/CSConvert.h"
#include "lib/audio/StageChain.h"

namespace kelm::audiotest {

/// What both runs do to the file: decoder, resampler to outRate, speed step, tone level and
/// an IIR filter (when filterOn), in that order, reading chunkFrames source frames at a time.
struct ChainSetup {
    int outRate = 44100;
    int step = CKelmSpeedPlay::kNormalStep;
    int toneLevel = 6;
    bool filterOn = false;
    FilterCoefficient filter;  // designed for outRate
    size_t chunkFrames = 2205;
};

/// A setup with everything at work: the step, a tone level and a second-order Butterworth
/// high-pass at cutoffHz.
inline ChainSetup FullSetup(int step, int toneLevel, double cutoffHz)
{
    ChainSetup setup;
    setup.step = step;
    setup.toneLevel = toneLevel;
    setup.filterOn = true;
    setup.filter.dFirstFreq = cutoffHz;
    setup.filter.dSampleRate = setup.outRate;
    setup.filter.iOrder = 2;
    setup.filter.iIirDesign = IIR_DESIGN_BUTTERWORTH;
    setup.filter.dIirDirection = IIR_HIGH_PASS;
    return setup;
}

/// A converted stream in planes, kept from run to run so that its memory is reused.
struct Planes {
    int channels = 0;
    size_t frames = 0;
    std::vector<short> plane[2];

    void Reset(int channelCount, size_t room)
    {
        channels = channelCount;
        frames = 0;
        for (std::vector<short>& p : plane) {
            if (p.size() < room) p.resize(room);
        }
    }
    kelm::audio::Frames Room() { return {plane[0].data() + frames, channels == 2 ? plane[1].data() + frames : nullptr, plane[0].size() - frames}; }
    std::vector<short> Channel(int c) const { return {plane[c].begin(), plane[c].begin() + static_cast<long>(frames)}; }
};

/// Frames the converted stream can reach: every frame resampled and slowed to half speed.
inline size_t StreamRoom(DWORD rangeBytes, const KELMSOUNDINFO& format, int outRate, size_t chunkFrames)
{
    const double frames = double(rangeBytes) / format.dwBlockAlign + chunkFrames;
    return static_cast<size_t>(2.0 * frames * outRate / format.dwSamplesPerSec) + 64 * chunkFrames + 65536;
}

/// The speed converter's block: one chunk after resampling.
inline int SpeedBlock(const KELMSOUNDINFO& format, const ChainSetup& setup)
{
    return static_cast<int>(std::ceil(double(setup.chunkFrames) * setup.outRate / format.dwSamplesPerSec)) + 2;
}

/// Decodes the whole file and converts it chunk by chunk with the library classes, as the
/// playback source calls them: GetNextPcm, 8-bit widened, planes, CKelmResample per channel,
/// CKelmSpeedPlay (stereo through one channel), CKelmToneCtrl per channel, CDigitalFilter per
/// channel. false when the decode does not start or the format is not mono or stereo.
inline bool ConvertByHand(CKelmAudioDecoder& decoder, const std::string& path, const ChainSetup& setup, Planes& out)
{
    KELMSOUNDINFO format{};
    const DWORD rangeBytes = decoder.InitAudioDecode(path.c_str(), 0, 0, &format);
    if (rangeBytes == CKelmAudioDecoder::kDecodeFailed || format.dwChannels < 1 || format.dwChannels > 2) return false;
    const int channels = static_cast<int>(format.dwChannels);
    const int rate = static_cast<int>(format.dwSamplesPerSec);
    out.Reset(channels, StreamRoom(rangeBytes, format, setup.outRate, setup.chunkFrames));

    CKelmResample resamplers[2];
    CKelmSpeedPlay speed;
    CKelmToneCtrl tones[2];
    CDigitalFilter filters[2] = {CDigitalFilter(FILTER_TYPE_IIR), CDigitalFilter(FILTER_TYPE_IIR)};
    const int block = SpeedBlock(format, setup);
    for (int c = 0; c < 2; ++c) {
        resamplers[c].Initialize(setup.outRate, rate);
        tones[c].Initialize(setup.outRate);
        if (setup.filterOn) filters[c].SetFilter(&setup.filter);
    }
    (void)speed.Initialize(block, setup.outRate);

    const size_t chunkBytes = setup.chunkFrames * format.dwBlockAlign;
    std::vector<BYTE> bytes(chunkBytes);
    std::vector<short> samples(setup.chunkFrames * channels);
    std::vector<short> planes[2], resampled[2], mono(block), monoOut(2 * block + 4 * speed.GetBlockCapacity()),
        spoken[2], toned[2];
    for (int c = 0; c < 2; ++c) {
        planes[c].resize(setup.chunkFrames);
        resampled[c].resize(block);
        spoken[c].resize(monoOut.size());
        toned[c].resize(monoOut.size());
    }
    for (;;) {
        const DWORD got = decoder.GetNextPcm(bytes.data(), static_cast<DWORD>(chunkBytes));
        if (got == 0) break;
        const int frames = static_cast<int>(got / format.dwBlockAlign);
        if (format.dwBytesPerSample == 1) {
            CSConvert::Quantum8to16(samples.data(), bytes.data(), frames * channels);
        } else {
            std::memcpy(samples.data(), bytes.data(), static_cast<size_t>(frames) * format.dwBlockAlign);
        }
        if (channels == 1) {
            std::copy(samples.begin(), samples.begin() + frames, planes[0].begin());
        } else {
            CSConvert::Channel2toLR(planes[0].data(), planes[1].data(), samples.data(), 2 * frames);
        }
        int count = 0;
        for (int c = 0; c < channels; ++c) count = resamplers[c].Resampling(resampled[c].data(), planes[c].data(), frames);
        // Normal speed passes unchanged, as the playback source skips the converter there.
        if (setup.step == CKelmSpeedPlay::kNormalStep) {
            for (int c = 0; c < channels; ++c) std::copy(resampled[c].begin(), resampled[c].begin() + count, spoken[c].begin());
        } else if (channels == 1) {
            count = speed.ConvSpeed(spoken[0].data(), resampled[0].data(), static_cast<short>(count),
                                    static_cast<short>(setup.step));
        } else {
            CSConvert::ChannelLRto1(mono.data(), resampled[0].data(), resampled[1].data(), 2 * count);
            count = speed.ConvSpeed(monoOut.data(), mono.data(), static_cast<short>(count), static_cast<short>(setup.step));
            CSConvert::Channel1toLR(spoken[0].data(), spoken[1].data(), monoOut.data(), count);
        }
        for (int c = 0; c < channels; ++c) {
            tones[c].CtrlTone(toned[c].data(), spoken[c].data(), count, setup.toneLevel);
            if (setup.filterOn) {
                filters[c].Filtering(out.plane[c].data() + out.frames, toned[c].data(), count);
            } else {
                std::copy(toned[c].begin(), toned[c].begin() + count, out.plane[c].begin() + static_cast<long>(out.frames));
            }
        }
        out.frames += static_cast<size_t>(count);
    }
    decoder.EndDecode();
    return true;
}

/// The same conversion through DecoderFrameSource and a StageChain of the four stages.
inline bool ConvertByChain(CKelmAudioDecoder& decoder, const std::string& path, const ChainSetup& setup, Planes& out)
{
    using namespace kelm::audio;
    KELMSOUNDINFO format{};
    const DWORD rangeBytes = decoder.InitAudioDecode(path.c_str(), 0, 0, &format);
    if (rangeBytes == CKelmAudioDecoder::kDecodeFailed) return false;
    DecoderFrameSource source;
    if (!source.Open(decoder, format, setup.chunkFrames)) return false;
    out.Reset(source.Channels(), StreamRoom(rangeBytes, format, setup.outRate, setup.chunkFrames));

    ResampleStage resample;
    SpeedStage speed;
    ToneStage tone;
    FilterStage filter;
    resample.Initialize(setup.outRate, static_cast<int>(format.dwSamplesPerSec));
    (void)speed.Initialize(SpeedBlock(format, setup), setup.outRate);
    speed.SetStep(setup.step);
    tone.Initialize(setup.outRate);
    tone.SetLevel(setup.toneLevel);
    if (setup.filterOn) filter.SetFilter(&setup.filter);
    StageChain chain;
    for (IAudioStage* stage : {static_cast<IAudioStage*>(&resample), static_cast<IAudioStage*>(&speed),
                               static_cast<IAudioStage*>(&tone), static_cast<IAudioStage*>(&filter)})
        chain.Append(*stage);
    if (!chain.Prepare(setup.chunkFrames)) return false;
    for (;;) {
        const StageChain::Pulled pulled = chain.PullFrames(source, setup.chunkFrames, out.Room());
        if (pulled.inputFrames == 0) break;
        out.frames += pulled.outputFrames;
    }
    decoder.EndDecode();
    return true;
}

}  // namespace kelm::audiotest
