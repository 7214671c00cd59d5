/*
 * Adapts the sound library's per-channel classes to one chain of planar 16-bit frames. A source
 * pulls PCM bytes out of a decoder and splits them into planes. The stages after it are pushed one
 * span at a time and write into room the caller sized with MaxOutputFrames. Long inputs are cut
 * into pieces that fit the library's counters, while whatever spans a join stays in the member
 * objects, so a stage must be set up first and then see the stream in order. At the end, the
 * resampler and the speed change hand out their remainder through FlushFrames.
 */
#include "lib/audio/AudioStages.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "lib/audio/CKelmAudioDecoder.h"
#include "lib/audio/CSConvert.h"
#include "lib/audio/CVolumeLevel.h"

namespace kelm::audio {

namespace {

// The library classes count in int (CKelmSpeedPlay in short): longer inputs go in pieces.
constexpr size_t kIntPieceFrames = size_t{1} << 24;

void CopyFrames(ConstFrames in, Frames out)
{
    assert(out.Frames() >= in.Frames() && out.Channels() == in.Channels() && "copy into a smaller span");
    for (int c = 0; c < in.Channels(); ++c)
        std::copy(in.Plane(c), in.Plane(c) + in.Frames(), out.Plane(c));
}

// Runs `convert` (in, out, frames) over every channel in pieces of at most kIntPieceFrames,
// for the stages that give one output frame per input frame.
template <typename Convert>
size_t FrameForFrame(ConstFrames in, Frames out, Convert convert)
{
    assert(out.Frames() >= in.Frames() && out.Channels() == in.Channels() && "output room below the input");
    // Pieces of 2^24 frames keep the count within int. An empty input skips the loop and returns
    // 0.
    for (size_t done = 0; done < in.Frames(); done += kIntPieceFrames) {
        const int count = static_cast<int>(std::min(in.Frames() - done, kIntPieceFrames));
        // Channels alternate within each piece (left, right, then left again), so a converter with
        // memory must keep it per channel index, as the tone and filter stages do.
        for (int c = 0; c < in.Channels(); ++c) convert(c, out.Plane(c) + done, in.Plane(c) + done, count);
    }
    return in.Frames();
}

}  // namespace

// --- DecoderFrameSource ------------------------------------------------------------------

bool DecoderFrameSource::Open(CKelmAudioDecoder& decoder, const KELMSOUNDINFO& format, size_t maxFramesPerRead)
{
    // Closing before the checks means a refused format leaves the source closed, with Channels()
    // at 0, instead of still reading the previous decoder.
    Close();
    const bool known = (format.dwChannels == 1 || format.dwChannels == 2) &&
                       (format.dwBytesPerSample == 1 || format.dwBytesPerSample == 2);
    if (!known || maxFramesPerRead == 0) return false;
    m_nChannels = static_cast<int>(format.dwChannels);
    m_nBytesPerSample = static_cast<int>(format.dwBytesPerSample);
    // One decoder call's bytes must fit a DWORD.
    m_nMaxFrames = std::min<size_t>(maxFramesPerRead, UINT32_MAX / 4);
    // The widest frame, stereo 16-bit, takes 4 bytes, so the limit of UINT32_MAX / 4 frames also
    // keeps the sample count at 2,147,483,646 or less, which fits the int used in ReadFrames.
    const size_t samples = m_nMaxFrames * static_cast<size_t>(m_nChannels);
    if (m_samples.size() < samples) m_samples.resize(samples);
    // Two bytes per sample is the 16-bit need; 8-bit input uses only half. Carried bytes need no
    // extra room, because each read asks for that many fewer.
    if (m_bytes.size() < samples * 2) m_bytes.resize(samples * 2);
    m_pDecoder = &decoder;
    return true;
}

void DecoderFrameSource::Close()
{
    m_pDecoder = nullptr;
    // A partial frame belongs to the decoder it came from; kept, it would shift every sample of
    // the next one.
    m_nCarriedBytes = 0;
}

size_t DecoderFrameSource::ReadFrames(Frames out)
{
    if (!m_pDecoder) return 0;
    assert(out.Channels() == m_nChannels && "frames of the source's channel count");
    const size_t frameBytes = static_cast<size_t>(m_nChannels * m_nBytesPerSample);
    size_t done = 0;
    while (done < out.Frames()) {
        const size_t wanted = std::min(out.Frames() - done, m_nMaxFrames);
        // The carried bytes already count towards the wanted frames: 100 stereo 16-bit frames with
        // 3 bytes carried ask for 397. The carry is always shorter than one frame and at least one
        // frame is wanted, so this never reaches 0.
        const size_t askBytes = wanted * frameBytes - m_nCarriedBytes;
        const DWORD got = m_pDecoder->GetNextPcm(m_bytes.data() + m_nCarriedBytes, static_cast<DWORD>(askBytes));
        if (got == 0) break;
        // Limiting the count to what was asked for keeps the later copies inside m_bytes whatever
        // number the decoder returns.
        const size_t bytes = m_nCarriedBytes + std::min<size_t>(got, askBytes);
        const size_t frames = bytes / frameBytes;
        const int samples = static_cast<int>(frames * static_cast<size_t>(m_nChannels));
        if (m_nBytesPerSample == 1) {
            CSConvert::Quantum8to16(m_samples.data(), m_bytes.data(), samples);
        } else {
            std::memcpy(m_samples.data(), m_bytes.data(), frames * frameBytes);  // little-endian PCM
        }
        // When the bytes do not yet make one frame, this span is empty, done stays put and the
        // loop asks for the rest.
        const Frames into = out.Sub(done, frames);
        if (m_nChannels == 1) {
            std::copy(m_samples.data(), m_samples.data() + frames, into.Plane(0));
        } else {
            CSConvert::Channel2toLR(into.Plane(0), into.Plane(1), m_samples.data(), samples);
        }
        // With 4-byte frames, 10 bytes give 2 frames and leave 2 bytes, which move to the front
        // for the next read to append to. If no frame was complete, source and destination are the
        // same address, hence memmove.
        m_nCarriedBytes = bytes - frames * frameBytes;
        std::memmove(m_bytes.data(), m_bytes.data() + frames * frameBytes, m_nCarriedBytes);
        done += frames;
    }
    return done;
}

// --- ResampleStage -----------------------------------------------------------------------

int ResampleStage::Initialize(int outRate, int inRate)
{
    int result = 0;
    // Both channels are set up even for mono, since the channel count is only known once frames
    // arrive. They get the same rates, so the last result stands for both.
    for (CKelmResample& resampler : m_resamplers) result = resampler.Initialize(outRate, inRate);
    m_iOutRate = outRate;
    m_iInRate = inRate;
    m_bPassThrough = result == 0;
    return result;
}

// Rounds the ideal count up and adds 2 spare frames: 1,000 frames from 44,100 to 48,000 Hz make
// 1,088.4, so the bound is 1,091. Working in double avoids integer overflow in the product.
// MaxOutputFrames handles pass-through first, so the input rate is not 0 here.
size_t ResampleStage::PieceBound(size_t frames) const
{
    if (frames == 0) return 0;
    return static_cast<size_t>(std::ceil(double(frames) * m_iOutRate / m_iInRate)) + 2;
}

size_t ResampleStage::MaxOutputFrames(size_t inputFrames) const
{
    if (m_bPassThrough) return inputFrames;
    // Must cut the input just as ProcessFrames does, because each piece brings its own spare
    // frames. Doubling the rate of 100,000 frames gives 131,074 for the full piece and 68,930 for
    // the remaining 34,464, together 200,004.
    return inputFrames / kPieceFrames * PieceBound(kPieceFrames) + PieceBound(inputFrames % kPieceFrames);
}

size_t ResampleStage::ProcessFrames(ConstFrames in, Frames out)
{
    assert(out.Channels() == in.Channels() && out.Frames() >= MaxOutputFrames(in.Frames()) &&
           "output room for the resampler's bound");
    size_t written = 0;
    for (size_t done = 0; done < in.Frames(); done += kPieceFrames) {
        const int count = static_cast<int>(std::min(in.Frames() - done, kPieceFrames));
        int produced = 0;
        for (int c = 0; c < in.Channels(); ++c) {
            // Every channel's resampler holds the same carried time, so all give as many.
            produced = m_resamplers[c].Resampling(out.Plane(c) + written, in.Plane(c) + done, count);
        }
        // Advances only after all channels are done, so that both planes write this piece at the
        // same offset.
        written += static_cast<size_t>(produced);
    }
    return written;
}

size_t ResampleStage::MaxFlushFrames() const
{
    return m_bPassThrough ? 0 : static_cast<size_t>(m_resamplers[0].FlushBound());
}

size_t ResampleStage::FlushFrames(Frames out)
{
    if (m_bPassThrough) return 0;
    assert(out.Frames() >= MaxFlushFrames() && "output room for the resampler's flush");
    int produced = 0;
    for (int c = 0; c < out.Channels(); ++c) produced = m_resamplers[c].Flush(out.Plane(c));
    // A channel the stream did not use starts afresh too.
    for (int c = out.Channels(); c < kMaxStageChannels; ++c) m_resamplers[c].Initialize(m_iOutRate, m_iInRate);
    return static_cast<size_t>(produced);
}

// --- SpeedStage --------------------------------------------------------------------------

int SpeedStage::Initialize(int framesPerBlock, int rate)
{
    const int result = m_speed.Initialize(framesPerBlock, rate);
    m_bReady = result == 1;
    m_bConverted = false;
    // Two blocks in one piece: a chunk resampled up may come out a little over one block.
    m_nPieceFrames = std::clamp<size_t>(2 * static_cast<size_t>(std::max(framesPerBlock, 1)), 2, SHRT_MAX);
    // The clamp above keeps a piece within 32,767 frames, so that ConvertPiece can pass its count
    // as a short.
    if (m_mono.size() < m_nPieceFrames) m_mono.resize(m_nPieceFrames);
    // Room for the largest output of one converter call on a full piece. It also covers
    // FlushFrames, which needs only the 4 x capacity part.
    const size_t outputRoom = 2 * m_nPieceFrames + 4 * static_cast<size_t>(m_speed.GetBlockCapacity());
    if (m_monoOutput.size() < outputRoom) m_monoOutput.resize(outputRoom);
    return result;
}

size_t SpeedStage::MaxOutputFrames(size_t inputFrames) const
{
    // Rounds up to the number of pieces ProcessFrames will make: 5,000 frames in pieces of 2,048
    // are 3 calls. No input gives 0 calls and so a bound of 0.
    const size_t calls = (inputFrames + m_nPieceFrames - 1) / m_nPieceFrames;
    return 2 * inputFrames + calls * 4 * static_cast<size_t>(m_speed.GetBlockCapacity());
}

size_t SpeedStage::ConvertPiece(ConstFrames in, Frames out, short step)
{
    const short count = static_cast<short>(in.Frames());
    if (in.Channels() == 1) return static_cast<size_t>(m_speed.ConvSpeed(out.Plane(0), in.Plane(0), count, step));
    // Reduces to mono even at normal speed, because the converter must still be called to release
    // what it holds.
    CSConvert::ChannelLRto1(m_mono.data(), in.Plane(0), in.Plane(1), 2 * count);
    const int produced = m_speed.ConvSpeed(m_monoOutput.data(), m_mono.data(), count, step);
    if (step != CKelmSpeedPlay::kNormalStep) {
        CSConvert::Channel1toLR(out.Plane(0), out.Plane(1), m_monoOutput.data(), produced);
        return static_cast<size_t>(produced);
    }
    // Normal speed: what was pending comes out first (in one channel, as it was converted),
    // then the stereo input unchanged, in place of its one-channel copy.
    const int pending = produced - count;
    // At normal speed the converter's output is the pending frames followed by the input. If 500
    // frames go in and 620 come out, the first 120 are taken from the mono output and the other
    // 500 from the original stereo.
    CSConvert::Channel1toLR(out.Plane(0), out.Plane(1), m_monoOutput.data(), pending);
    CopyFrames(in, out.From(static_cast<size_t>(pending)));
    return static_cast<size_t>(produced);
}

size_t SpeedStage::ProcessFrames(ConstFrames in, Frames out)
{
    assert(out.Channels() == in.Channels() && out.Frames() >= MaxOutputFrames(in.Frames()) &&
           "output room for the speed change's bound");
    // A step the converter does not know plays at normal speed.
    const bool known = m_iStep >= 0 && m_iStep < CKelmSpeedPlay::kStepCount;
    const short step = static_cast<short>(known ? m_iStep : CKelmSpeedPlay::kNormalStep);
    const bool normal = step == CKelmSpeedPlay::kNormalStep;
    // Empty input also leaves here without touching m_bConverted, so frames pending from another
    // speed are still released by the next input that has frames.
    if (in.Empty() || (normal && !m_bConverted) || !m_bReady) {
        // Nothing pending at normal speed, or no converter: the frames pass unchanged.
        CopyFrames(in, out);
        return in.Frames();
    }
    size_t written = 0;
    for (size_t done = 0; done < in.Frames(); done += m_nPieceFrames) {
        const size_t count = std::min(in.Frames() - done, m_nPieceFrames);
        written += ConvertPiece(in.Sub(done, count), out.From(written), step);
    }
    // Set only after the loop. Once a normal-speed call has drained the converter, later ones take
    // the plain copy above.
    m_bConverted = !normal;
    return written;
}

size_t SpeedStage::MaxFlushFrames() const
{
    return m_bReady ? 4 * static_cast<size_t>(m_speed.GetBlockCapacity()) : 0;
}

size_t SpeedStage::FlushFrames(Frames out)
{
    assert(out.Frames() >= MaxFlushFrames() && "output room for the speed change's flush");
    if (!m_bReady) return 0;
    // Nothing is pending after the flush, so a new stream at normal speed is copied directly,
    // without a converter call.
    m_bConverted = false;
    if (out.Channels() == 1) return static_cast<size_t>(m_speed.FinishStream(out.Plane(0)));
    const int pending = m_speed.FinishStream(m_monoOutput.data());
    CSConvert::Channel1toLR(out.Plane(0), out.Plane(1), m_monoOutput.data(), pending);
    return static_cast<size_t>(pending);
}

// --- ToneStage ---------------------------------------------------------------------------

int ToneStage::Initialize(int rate)
{
    int result = 0;
    for (CKelmToneCtrl& tone : m_tones) result = tone.Initialize(rate);
    return result;
}

size_t ToneStage::ProcessFrames(ConstFrames in, Frames out)
{
    // Each channel runs through its own tone object, so the history of one never mixes into the
    // other.
    return FrameForFrame(in, out, [this](int channel, short* to, const short* from, int count) {
        m_tones[channel].CtrlTone(to, from, count, m_iLevel);
    });
}

// --- FilterStage -------------------------------------------------------------------------

FilterStage::FilterStage(int type) : m_filters{CDigitalFilter(type), CDigitalFilter(type)} {}

int FilterStage::SetFilter(const FilterCoefficient* coefficient)
{
    if (!coefficient) {
        // Only the flag changes; the filters keep their design, but turning the stage on again
        // takes a new record.
        m_bOn = false;
        return 1;
    }
    // Every channel takes the same record, so the first answers for all.
    if (!m_filters[0].SetFilter(coefficient)) return 0;
    for (int c = 1; c < kMaxStageChannels; ++c) m_filters[c].SetFilter(coefficient);
    m_bOn = true;
    return 1;
}

size_t FilterStage::ProcessFrames(ConstFrames in, Frames out)
{
    if (!m_bOn) {
        CopyFrames(in, out);
        return in.Frames();
    }
    return FrameForFrame(in, out, [this](int channel, short* to, const short* from, int count) {
        m_filters[channel].Filtering(to, from, count);
    });
}

// --- VolumeStage -------------------------------------------------------------------------

void VolumeStage::SetGain(float gain)
{
    // After a reset, SetGain(0.5) holds 0.5 from start to end. SetGain(0.8) before the next input
    // then ramps from 0.5 to 0.8 across that input.
    m_fFrom = m_bHavePrevious ? m_fTo : gain;
    m_fTo = gain;
    m_bHavePrevious = true;
}

size_t VolumeStage::ProcessFrames(ConstFrames in, Frames out)
{
    const auto nearOne = [](float gain) { return gain >= 0.99f && gain <= 1.01f; };
    if (nearOne(m_fFrom) && nearOne(m_fTo)) {
        CopyFrames(in, out);
    } else {
        // MultiplyLevel counts in int bytes: longer inputs go in pieces, the ramp cut with them.
        const size_t total = in.Frames();
        for (size_t done = 0; done < total; done += kIntPieceFrames / 2) {
            const size_t count = std::min(total - done, kIntPieceFrames / 2);
            // Each piece takes its share of the ramp, so the gain is continuous where pieces meet:
            // 2^24 frames going from 0 to 1 are cut into 0 to 0.5 and 0.5 to 1. An empty input
            // never reaches the division by total.
            const float from = m_fFrom + (m_fTo - m_fFrom) * float(done) / float(total);
            const float to = m_fFrom + (m_fTo - m_fFrom) * float(done + count) / float(total);
            for (int c = 0; c < in.Channels(); ++c)
                CVolumeLevel::MultiplyLevel(out.Plane(c) + done, in.Plane(c) + done, static_cast<int>(2 * count), from,
                                            to, 2);
        }
    }
    // The ramp is finished, so further calls without a new SetGain stay level at the target.
    m_fFrom = m_fTo;
    return in.Frames();
}

// --- ThinStage ---------------------------------------------------------------------------

void ThinStage::SetFactor(int factor)
{
    factor = std::max(factor, 1);
    // Setting the same factor again keeps the count, so a caller may do so before every input
    // without disturbing the spacing.
    if (factor != m_iFactor) m_nSkip = 0;
    m_iFactor = factor;
}

size_t ThinStage::ProcessFrames(ConstFrames in, Frames out)
{
    if (m_iFactor == 1) {
        CopyFrames(in, out);
        return in.Frames();
    }
    // The next kept frame lies beyond this input, so only the distance to it shrinks. If it is
    // exactly the first frame of the next input, the distance becomes 0.
    if (m_nSkip >= in.Frames()) {
        m_nSkip -= in.Frames();
        return 0;
    }
    size_t written = 0;
    const size_t factor = static_cast<size_t>(m_iFactor);
    for (size_t done = m_nSkip; done < in.Frames(); done += kIntPieceFrames) {
        const int count = static_cast<int>(std::min(in.Frames() - done, kIntPieceFrames));
        int kept = 0;
        for (int c = 0; c < in.Channels(); ++c)
            kept = CKelmSpeedPlay::ThinOut(out.Plane(c) + written, in.Plane(c) + done, count, m_iFactor);
        written += static_cast<size_t>(kept);
    }
    // The frame after the last kept one, counted from the end of this input.
    const size_t afterLast = (in.Frames() - m_nSkip) % factor;
    // With factor 4 and 10 frames from skip 0, frames 0, 4 and 8 are kept. The remainder is 2, so
    // 2 frames are skipped next time and frame 12 of the stream follows.
    m_nSkip = afterLast == 0 ? 0 : factor - afterLast;
    return written;
}

}  // namespace kelm::audio
