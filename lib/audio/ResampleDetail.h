// The rate conversion of one channel that CKelmResample and CResample share. Internal to
// lib/audio.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace kelm::audio::detail {

struct PolyphaseTable;  // the coefficient table of one reduced ratio (exact ratios)

/// Converts one channel of 16-bit PCM from one sampling rate to another.
///
/// EXACT RATIOS
/// Where the rates reduce to a ratio whose polyphase table stays small (at most 1 MiB: every
/// pair of 8, 11.025, 16, 22.05, 32, 44.1 and 48 kHz), the conversion is exact (output n lies
/// at input time n x in / out, nothing interpolated) and runs in stages, so that the one sharp
/// filter runs where it costs least:
///   raising (but for the few phases below): a doubling of the input first, whose filter
///     is the sharp one; then a polyphase filter to the output rate whose transition is wide
///     (from what the doubling passes to its image), so its rows are short (by up / 2, each
///     row's even and odd taps run as FIRs over the samples of each parity). Raising by two or
///     less, the doubling is a fast convolution (below) of one real window at a time, the even
///     row's spectrum as the real part and the odd row's as the imaginary, so one transform
///     there and back gives both outputs of each sample; it waits for its window (443 to 449
///     input samples). By more it stays two FIRs: its wait, as outputs, would outgrow what a
///     flush may give the file reader. By a whole 4 the polyphase filter is a second doubling
///     instead, a half-band one (what the first passes lies below a quarter of its rate, its
///     images above three quarters): one row of 20 taps, the other the input itself;
///   raising by less than two with few phases (32 to 48 kHz): the sharp filter as one
///     polyphase filter, its rows run by parity as FIRs;
///   lowering: half-band decimations by two while the rate stays above 2.5 times the output
///     rate (their transitions wide, from the output's band to what would fold into it); then
///     the sharp filter as a fast convolution (overlap-save: windows of 512 or 1,024 samples,
///     two at a time as one complex transform of our own, multiplied by the filter's
///     spectrum), whose cost hardly grows with its length; then every other output of it
///     where that lands on the output rate, else a polyphase filter that need only keep out
///     the images of what the sharp filter passed (from the rate less the output's Nyquist
///     up) and pass the output's pass band, so its rows are short.
/// The sharp filter is a Kaiser-windowed sinc from the lower rate's Nyquist, its pass band flat to
/// 0.895 of that Nyquist, deep enough that the output before its rounding to 16 bits stays within a
/// few thousandths of a step of the exact band-limited signal, so that it rounds as that signal
/// would on almost every sample: 130 dB for the halvings and the doubling, the fast filter as deep
/// as its window allows (110 to 130 dB); the polyphase filter after it 130 dB lowering, 125 dB
/// after a doubling (120 with two or three rows, which deeper would outgrow 16 taps, but for 140
/// raising by a whole 6, where 32 cost little), 120 dB from 32 to 48 kHz. Every filter is at least
/// as far down where it stops. Halvings and doublings split their symmetric filter into two
/// symmetric rows run as FIRs vectorised across outputs (512-bit vectors where the machine has
/// them); polyphase rows are single precision, padded to whole vectors, each summing to 1, made
/// once per ratio and shared (the last four ratios kept); a call goes phase by phase, eight outputs
/// of a phase sharing their row, two of a phase sharing it in groups of four pairs, the rest in
/// groups of mixed phases in phase order (where down is a multiple of 16, from rows moved so that
/// every vector of input they read is aligned). Short rows (16 taps at most, 32 lowering) are also
/// laid out as bands, the rows of eight outputs in a row spread over the samples they read
/// together, so that eight outputs take one multiply-add per pair of samples of the band (sixteen
/// lanes: each sample's weights beside its neighbour's). Each stage holds its input back by what it
/// reads ahead; the fast convolution gives output m out when input m + its wait for its pair of
/// windows is in, so every input sample brings out one output (no call gives more than its share)
/// and the hold-back is fixed: 70 to 90 input samples raising by more than two, about 440 by two or
/// less (the fast doubling's window); lowering 600 to 850 at the fast filter's rate (1,560 by two,
/// the filter longer), 15 to 100 ms (44.1 to 16 kHz: 1,495 samples, 34 ms; 16 to 8 kHz: 98 ms).
/// Flush feeds silence through the stages. The output is the same however the input is cut into
/// calls. Ratios with larger terms take the road below.
///
/// NOTES ON THE DESIGN
/// Every output sample is interpolated, as it always was, at a place found from the
/// single-precision ratio and the time carried from call to call: 4-point Lagrange (cubic)
/// when the rate ratio is not whole, linear when the ratio or its inverse is. What is
/// interpolated is no longer the input itself but a band-limited copy of it on a grid: for
/// whole ratios the output rate itself, so every place falls on a grid point (raising by a whole
/// factor L counts its places in whole points, output n on point n, since 1 / L in single
/// precision would put them beside the points and cost an interpolation each); for cubic a grid
/// fine enough (two to eight points per input sample) that the cubic's own error is small. The
/// copy neither folds what lies above the lower rate's Nyquist into the band (lowering) nor
/// keeps the input's images above the input's Nyquist (raising).
///
/// The grid is made in stages, polyphase, each computing the run of points the block's
/// outputs read (never every input sample when only every M-th point is read), thirty-two
/// points at a time with a layout the compiler vectorises, from a work buffer that keeps the
/// history in front of each block, so nothing is shifted per sample:
///   a. the sharp low-pass at the output rate for whole ratios, else at one or two points per
///      input sample (two where a half-band doubling could not keep the images out);
///   b. for cubic, half-band doublings up to the grid; their wide transitions make them short.
///
/// The filter is chosen by its goal, not by habit:
/// (1) Everything from the lower rate's Nyquist up is 70 dB down (Kaiser windows), so aliases
///     and images stay below -60 dB with room for the interpolation's own error.
/// (2) The pass band reaches 80 % of the lower Nyquist (17.6 kHz at 44.1 kHz, 8.8 kHz at
///     22.05 kHz), flat within 0.003 dB, so in-band tones keep 60 dB of signal-to-noise.
/// (3) Lowering holds outputs back by 49 input samples, as the rate reduction always did, or
///     by what its grid reads ahead where (1) and (2) need more (lowering by more than about
///     2.5: 65 samples from 44.1 to 16 kHz, 131 from 48 to 8 kHz). The pass band is never
///     narrowed to fit 49: narrowed down to half the lower Nyquist, it once cut a 4 kHz tone
///     lowered to 11.025 kHz by 15 dB. Raising holds back only what its grid reads ahead.
/// (4) Cubic works on a grid of at least 1 / 0.07 points per cycle at the pass band's edge,
///     where its error is -70 dB (24 dB less for each halving of the share).
///
/// State (carried time, the input history, the work buffers) runs on from call to call.
/// At the end of a stream Flush gives the outputs still held back, as if silence followed the
/// input, so that a whole stream of n input samples gives round(n x outRate / inRate)
/// outputs, as many as sox gives.
/// Allocates only in Initialize; one thread at a time.
class ResampleChannel {
public:
    /// Both rates must be positive and differ (the owners pass equal rates straight through).
    void Initialize(int outRate, int inRate);
    /// Converts all `count` input samples and returns the number of output samples, at most
    /// OutputBound(count). out and in must not overlap.
    int Convert(short* out, const short* in, int count);
    /// The most output samples one Convert call can give for `count` input samples.
    int OutputBound(int count) const;
    /// The end of the stream: writes the outputs still held back (the input taken as silence
    /// past its end), at most FlushBound(), so that the stream's outputs number
    /// round(inputs x outRate / inRate); the next Convert starts a new stream. Returns the
    /// outputs written (0 when nothing was converted since Initialize or the last Flush).
    int Flush(short* out);
    /// The most output samples Flush writes.
    int FlushBound() const;
    /// Input rate / output rate.
    float Ratio() const { return m_fRatio; }
    /// Hz up to which the pass band reaches.
    double PassBandHz() const { return m_dPassBandHz; }

private:
    /// A stage by two before the polyphase filter (or in its place): a decimator (lowering:
    /// every other output of a low-pass) or a doubler (raising). Its filter is symmetric, of odd
    /// length, split by parity into two symmetric rows, each run as an FIR over the samples of
    /// its parity (decimating) or over the input (doubling, one row per phase).
    struct Halving {
        bool doubling = false;
        std::vector<float> rows[2];
        // Row r's first tap reads input sample 2j + first[r] for output j (decimating), or
        // j + first[r] for output 2j + r (doubling).
        int first[2] = {0, 0};
        int behind = 0;  // the reach of an output before its sample (2j or j) ...
        int ahead = 0;   // ... and after it
        std::vector<float> kept;      // input from stream sample keptFirst, nKept of them
        long long keptFirst = 0;
        long nKept = 0;
        long long next = 0;           // the next output (decimating) or output pair (doubling)
        std::vector<float> gathered;  // one parity's samples (decimating)
        std::vector<float> runs[2];   // one phase's outputs (doubling)

        /// `half` taps either side of the centre of a Kaiser low-pass `attenuationDb` down with
        /// the cut-off `cutoff` (cycles per sample at the higher of its rates), times `gain`.
        void Design(bool doubling, int half, double cutoff, double gain, double attenuationDb, int block);
        void Reset();
        /// Takes `count` input samples (silence when `in` is null); writes every output they
        /// complete and returns how many.
        int Process(const float* in, int count, float* out);
    };

    /// A sharp low-pass at one rate, run as a fast convolution (overlap-save): the input in
    /// windows of `size` samples, two at a time as the real and imaginary parts of one complex
    /// transform, multiplied by the filter's spectrum and transformed back; each window gives
    /// `size` - taps + 1 outputs. Costs a few operations per sample however long the filter,
    /// where a direct filter costs one multiply-add per tap. Output m is the filtered input
    /// at sample m (no delay), the same however the input is cut into calls: windows always
    /// start at the same stream samples. It is given out when input sample m + ahead is in,
    /// the longest any output waits for its pair of windows, so every input sample brings
    /// out one output and no call gives more than it takes.
    struct FastLowPass {
        int size = 0;   // points of the transform, a power of two: rows of sixteen
        int rows = 0;
        int half = 0;   // taps either side of the centre
        int block = 0;  // outputs per window
        int ahead = 0;  // input samples an output waits for past its own
        int step = 1;   // every step-th output is given out
        std::vector<float> spectrum[2];     // the filter's, in the transform's order, over size
        std::vector<float> rowTwiddles[2];  // of the passes across rows
        std::vector<float> twiddles[2];     // the twist of each point between the two steps
        std::vector<float> laneTwiddles;    // of the passes within a row's vector
        std::vector<float> work[2];         // the window pair: real and imaginary parts
        std::vector<float> kept;            // input from stream sample keptFirst, nKept of them
        long long keptFirst = 0;
        long nKept = 0;
        long long next = 0;                 // the next output to compute
        std::vector<float> made;            // outputs computed, from stream sample madeFirst
        long long madeFirst = 0;
        long long given = 0;                // the next output to give out

        bool doubling = false;  // the doubling's two rows at once, output pair j for input j
        int first = 0;          // doubling: the first input sample a pair reads, from its own
        int length = 0;         // doubling: the input samples a pair reads

        /// A Kaiser low-pass `attenuationDb` down, passing up to `pass` and stopping from
        /// `stop` (cycles per sample), of whose outputs every `keep`-th is given out (those at
        /// multiples of it); calls of at most `inputBlock` samples.
        void Design(double pass, double stop, double attenuationDb, int keep, int inputBlock);
        /// A doubling by the rows of `sharp` (a doubling Halving), pair by pair: one window at
        /// a time (the input real, so one transform), its pair of outputs given out when input
        /// sample j + ahead is in.
        void DesignDoubling(const Halving& sharp, int inputBlock);
        void Reset();
        /// Takes `count` input samples (silence when `in` is null); writes the outputs due and
        /// returns how many (at most count / step + 1; doubling, two per input sample).
        int Process(const float* in, int count, float* out);

    private:
        /// The transform's twiddles and the spectrum of a filter given as its real and
        /// imaginary parts (at most `size` taps).
        void MakeSpectrum(const std::vector<double>& real, const std::vector<double>& imaginary);
        int ProcessDoubling(const float* in, int count, float* out);
    };

    /// Exact ratios: takes `count` input samples (silence when `in` is null) and writes every
    /// output whose row they complete.
    int ConvertPolyphase(float* out, const float* in, int count);
    /// Designs the exact road's stages; false when the ratio's terms are too large for it.
    bool InitializeExact(int outRate, int inRate);
    /// Exact ratios: the stages in their order, the last one's output rounded.
    int ConvertExact(short* out, const short* in, int count);
    /// A polyphase FIR: `phases` rows (of `stride` floats) of taps[p] taps. Point k of its
    /// output reads point floor(k / phases) x decimation + start[k mod phases] of its input
    /// and the taps[p] - 1 after it. A phase of a single tap of 1 copies its input.
    struct Stage {
        int phases = 1;
        int decimation = 1;
        int stride = 0;
        std::vector<int> start;
        std::vector<int> taps;
        std::vector<float> rows;

        int Nearest() const;   // the earliest input offset any phase reads
        int Furthest() const;  // the latest
    };
    /// The points k0 ... k0 + values.size() - 1 of one level of the grid.
    struct Level {
        long first = 0;
        long count = 0;
        std::vector<float> values;
    };

    /// Converts one block of at most kBlock input samples (silence when `in` is null).
    int ConvertBlock(short* out, const short* in, int available);
    /// Places the outputs of one piece of at most maxOut samples from `available` input
    /// samples starting `first` samples into the block; sets `consumed`.
    int FillBufferResample(int maxOut, int first, int available, int& consumed);
    /// Records the places of the piece's outputs (see FillBufferResample).
    void PlaceOutputs(int outputs, int first);
    /// Computes the grid the block's places read and writes their outputs to `out`.
    int RenderPlaces(short* out, int available);
    void DesignFilter(int outRate, int inRate);
    /// Computes level `index` over [first, last] (indexes at that level), after the levels
    /// below it; level 0 is the input in the work buffer.
    void ComputeLevel(size_t index, long first, long last, int available);

    static constexpr int kBlock = 1024;  // input samples taken into the work buffer at a time

    float m_fRatio = 1.0f;
    int m_iFrameLength = 1152;
    bool m_bLinear = false;
    bool m_bFresh = true;  // no Convert since Initialize or the last Flush
    long long m_llInputs = 0;   // input samples of the stream so far
    long long m_llOutputs = 0;  // output samples of the stream so far
    float m_fCarriedTime = 0.0f;
    int m_iOutRate = 0;
    int m_iInRate = 0;
    double m_dPassBandHz = 0.0;

    // The grid: the sharp stage, then half-band doublings; grid points per input sample as
    // a fraction (m_iGridUp / m_iGridDown).
    std::vector<Stage> m_stages;
    int m_iGridUp = 1;
    int m_iGridDown = 1;
    int m_iGridOrigin = 0;        // the block's first sample less the grid's point 0, mod down
    int m_iHoldBack = 0;          // input samples an output waits for beyond its place
    int m_iHistory = 0;           // input samples kept in front of each block
    std::vector<float> m_work;    // history + one block
    std::vector<short> m_flushed; // a flush's silent block converted
    std::vector<Level> m_levels;  // one per stage
    std::vector<float> m_run;     // one run of a stage's phase before it is spread out
    std::vector<int> m_points;    // per placed output: the grid point at or before it
    std::vector<double> m_fractions;  // and how far past it, in grid steps
    size_t m_nPlaces = 0;         // outputs placed in the block so far
    bool m_bOnPoints = false;     // whole ratio, exact in single precision: outputs fall on points
    int m_iExactUp = 0;           // raising by this whole factor: output n on grid point n
    long long m_llBlockStart = 0; // stream index of the block's first input sample
    long long m_llNextOutput = 0; // stream index of the next output (m_iExactUp and exact ratios)
    bool m_bRun = false;          // the block's places so far are the points m_nRunFirst, + 1 ...
    long m_nRunFirst = 0;

    // Exact ratios: the shared table, the input kept (from stream sample m_llKeptFirst, of
    // which m_nKept are in); m_llNextOutput counts the outputs.
    bool m_bExact = false;
    std::vector<Halving> m_halvings;
    size_t m_nHalvingsBefore = 0;  // of them, before the polyphase filter
    bool m_bFastSharp = false;     // the sharp filter as a fast convolution before the polyphase one
    FastLowPass m_fast;
    std::vector<float> m_pipe[2];  // a block between the stages
    int m_iExactFlushBound = 0;
    std::shared_ptr<const PolyphaseTable> m_polyphase;  // none when the last stage by two is the last
    std::vector<float> m_kept;
    int m_iKeptAlign = 0;  // floats before m_kept's first on a 64-byte boundary, where the kept input starts
    float* KeptData() { return m_kept.data() + m_iKeptAlign; }
    long long m_llKeptFirst = 0;
    long m_nKept = 0;
    // The outputs of a piece left to groups of mixed phases: input, row, place in the piece.
    std::vector<const float*> m_mixedInputs;
    std::vector<const float*> m_mixedRows;
    std::vector<int> m_mixedOutputs;
    // Pairs of outputs of one phase: their row, inputs and places.
    std::vector<const float*> m_pairRows;
    std::vector<const float*> m_pairInputs;
    std::vector<int> m_pairOutputs;
    // Raising by a whole factor: one phase's outputs of a piece.
    std::vector<float> m_phaseRun;
    // Raising by up / 2: the kept input's samples of each parity.
    std::vector<float> m_parities[2];
};

}  // namespace kelm::audio::detail
