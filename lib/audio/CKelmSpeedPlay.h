// Playing speech faster or slower without moving its pitch: pitch-synchronous segments are
// dropped or repeated and every join is smoothed by a cross-fade.
#pragma once

#include "lib/audio/CDigitalFilter.h"

#include <memory>

/// A segment buffer: the samples of one (possibly incomplete) segment. The samples belong
/// to the CKelmSpeedPlay that holds the buffer.
struct _SSC_DATA_BLK {
    short nCount = 0;          // samples held
    short* pData = nullptr;    // room for twice the converter's block capacity
};

/// Converts 16-bit mono PCM to one of eleven speeds (steps 0 to 10: 0.5 to 3 times, step 2
/// normal) keeping its pitch. A band-limited copy of each block (10 to 200 Hz) gives the
/// upward zero crossings; those two (else one) pitch periods apart become marks (every second
/// crossing where the block has no clear period), so the segments between the marks are whole
/// pitch periods, also of low voices; they are output, repeated or dropped in a fixed cycle
/// per step, each join faded linearly. Blocks without a mark (silence, breath), and stretches
/// between marks too long to be pitch periods, are squeezed or stretched as a whole; they
/// also take up the drift that whole segments leave, and where a long voiced run drifts by
/// more than a segment the cycle gives way, so speech keeps its due duration. Holds its filters and buffers; state carries over
/// from block to block of one stream. One thread at a time.
class CKelmSpeedPlay {
public:
    static constexpr int kStepCount = 11;
    static constexpr int kNormalStep = 2;
    /// Largest block handled in one piece; longer blocks are cut, so that segment counts
    /// and positions always fit in 16 bits.
    static constexpr int kMaxBlockSamples = 16383;

    CKelmSpeedPlay();
    virtual ~CKelmSpeedPlay();
    CKelmSpeedPlay(const CKelmSpeedPlay&) = delete;
    CKelmSpeedPlay& operator=(const CKelmSpeedPlay&) = delete;

    /// Prepares a new stream of blocks of up to samplesPerBlock samples (at most
    /// kMaxBlockSamples are used) at `rate` Hz: designs the 10 Hz high-pass and 200 Hz
    /// low-pass, grows the buffers and resets the stream. Returns 1; 0 (and the converter
    /// copies its input) for a block size below 2, a rate too low for a 200 Hz filter
    /// (about 410 Hz) or no memory.
    [[nodiscard]] int Initialize(int samplesPerBlock, int rate);
    /// Grows the buffers to blocks of `samples` samples; never shrinks them. When memory runs
    /// out the buffers are gone (capacity 0) and ConvSpeed copies its input.
    void SetMemory(int samples) noexcept;
    /// Frees the buffers; ConvSpeed copies its input until the next Initialize.
    void Delete() noexcept;
    /// Samples of the largest block converted in one piece (0 without buffers); ConvSpeed's
    /// output room is counted in it.
    int GetBlockCapacity() const noexcept { return m_nCapacity; }

    /// Converts `count` mono samples of `in` at speed `step` into `out` and returns the
    /// samples written (SpeedStage in AudioStages.h runs it over frames). Step 2, a step
    /// outside 0..10, fewer than 2 samples or a converter that is not initialised copies the
    /// input (0 for a negative count or a null buffer). `out` must not overlap `in` and must
    /// hold 2 x count + 4 x the block capacity samples (a segment begun in the previous block
    /// is completed here). A change of step first finishes what the previous step left
    /// pending, so no sound is lost or repeated at the change.
    int ConvSpeed(short* out, const short* in, short count, short step);
    /// The end of the stream: writes what the last step left pending (at most 4 x the block
    /// capacity samples), as a change of step would, and starts the next ConvSpeed call on a
    /// new stream. Returns the samples written; 0 at normal speed or before any conversion.
    int FinishStream(short* out);

    /// Fast forward and rewind: writes in[0], in[factor], in[2 x factor] ... of `count`
    /// samples, each shifted right by 2 bits (a quarter); returns the samples written. A
    /// factor below 1 counts as 1; a count below 1 or a null buffer writes nothing.
    static int ThinOut(short* out, const short* in, int count, int factor);
    /// Copies `count` samples (none for count <= 0) and returns dst + count.
    static short* hmemcpy(short* dst, const short* src, int count);

private:
    /// What happens to a whole segment, by step and place in the step's cycle.
    enum class SegmentRole {
        Keep,           // faster steps: output, faded in from a dropped segment in B
        DropFade,       // faster steps: saved in B, heard only as the fade into the next kept
        Skip,           // faster steps: dropped without a trace
        Output,         // 0.75: output once
        OutputAndHold,  // 0.75: output and held in A to be heard again
        Repeat,         // 0.75: the held segment again (faded from this one), then this one
        Echo,           // 0.5: the previous segment again (faded from this one), then this one
    };
    /// AfterVoiced: the last block's tail waits in m_BlockTail for its end. InStretch: the
    /// last block ended inside a stretch too long for a pitch segment, already converted.
    enum class StreamState { Start = 0, AfterVoiced = 1, AfterUnvoiced = 2, InStretch = 3 };

    typedef int (CKelmSpeedPlay::*BlockOperation)(short* out, const short* in, int count,
                                                   float timeRatio);

    int ssc_main(short* out, const short* in, int count, int step);
    int zero_cross_detect(const short* filtered, int count);
    /// The pitch period of the band-limited block in samples, or 0 when it has none clear.
    int EstimatePeriod(const short* filtered, int count) const;
    /// Chooses from the `found` crossings of a block of `count` samples those a whole number
    /// of periods apart (two where one lies there, else one; one first at the slower steps),
    /// going on from the last block's last mark; returns the marks, which replace the
    /// crossings in place.
    int MarkWholePeriods(int found, int period, int count);
    int voice_proc_050(short* out, const short* in, int count, float timeRatio);
    int voice_proc_075(short* out, const short* in, int count, float timeRatio);
    int voice_proc_100(short* out, const short* in, int count, float timeRatio);
    int voice_proc_125(short* out, const short* in, int count, float timeRatio);
    int voice_proc_150(short* out, const short* in, int count, float timeRatio);
    int voice_proc_175(short* out, const short* in, int count, float timeRatio);
    int voice_proc_200(short* out, const short* in, int count, float timeRatio);
    int voice_proc_225(short* out, const short* in, int count, float timeRatio);
    int voice_proc_250(short* out, const short* in, int count, float timeRatio);
    int voice_proc_275(short* out, const short* in, int count, float timeRatio);
    int voice_proc_300(short* out, const short* in, int count, float timeRatio);
    int nonvoice_proc_low(short* out, const short* in, int count, float timeRatio);
    int nonvoice_proc_hi(short* out, const short* in, int count, float timeRatio);

    /// The voiced-block walk shared by every step: head, whole segments, tail.
    int VoicedBlock(short* out, const short* in, int count, int step);
    /// Applies a role to a complete segment; returns the samples written.
    int DispatchSegment(short* out, const short* segment, int length, SegmentRole role, int step);
    /// The cycle's role, unless following it would put the output more than a maximum
    /// segment away from its due length (never so for a steady tone): then the role that
    /// brings it back.
    SegmentRole GuardRole(SegmentRole role, int length, int step) const;
    /// The length a stretch of `count` samples due `due` samples at the step is given so as to
    /// take up the stream's duration debt, within the limits of a squeeze or a stretch.
    int LengthTakingUpDebt(int count, double due, int step) const;
    /// Forgets the stream: its marks, blocks, cycle and duration debt.
    void ResetStream();
    /// Books inputSamples x the step's time ratio against the samples written.
    void AccountDuration(int inputSamples, int written, int step);
    /// A stretch between marks too long to be pitch periods (a pause or a consonant inside
    /// a voiced block): squeezed or stretched as a whole, like a block without marks, after
    /// the segments pending before it are finished.
    int WholeStretch(short* out, const short* stretch, int length, int step);
    SegmentRole NextRole(int step);
    /// Finishes what a voiced block left pending (its tail, a dropped or held segment) so
    /// that a block of another kind or another step joins on; resets the cycle.
    int FlushPending(short* out, int step);
    /// Fades B into the kept segment (see CrossFadeSegments), empties B; returns keptCount.
    int calc_data_blk(short* out, const short* kept, int keptCount);
    void save_data_blk(_SSC_DATA_BLK& block, const short* samples, int count);

    CDigitalFilter m_HighPass;
    CDigitalFilter m_LowPass;
    bool m_bInitialized = false;
    std::unique_ptr<short[]> m_pCrossPos;     // recorded crossings of the block (half a block)
    std::unique_ptr<short[]> m_pBlockMemory;  // the three segment buffers
    _SSC_DATA_BLK m_BlockA;                   // the held segment (slower steps)
    _SSC_DATA_BLK m_BlockB;                   // the dropped segment to be faded out
    _SSC_DATA_BLK m_BlockTail;                // the last block's tail, awaiting its end
    int m_iToggle = 1;                        // lowest bit set: record the next upward crossing
    static constexpr int kNoMark = -32768;
    int m_iLastMark = kNoMark;                // last mark, counted from the next block's start
    int m_iLastPeriod = 0;                    // the period between the last marks, samples
    bool m_bOnePeriod = false;                // marks one period apart where one lies there (slower steps)
    int m_iRate = 0;
    std::unique_ptr<float[]> m_pPitchWork;    // the period search: a block and its correlations
    int m_nCrossCount = -1;                   // marks in the last block; -1 before the first
    int m_iCounter = 0;                       // segment counter, within the step's cycle
    StreamState m_State = StreamState::Start;
    int m_nCapacity = 0;                      // block capacity in samples
    int m_nMaxSegment = 0;                    // longest pitch segment, in samples
    int m_iLastStep = -1;                     // step of the last block converted
    SegmentRole m_PendingRole = SegmentRole::Skip;  // role of the tail
    double m_dDurationDebt = 0.0;             // samples due at this step minus samples written

    static const BlockOperation s_Operations[2 * kStepCount];
};
