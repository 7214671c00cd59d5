// Bass and treble shelving of 16-bit PCM with a gain that keeps the result from clipping.
#pragma once

/// One of thirteen tone levels: 0 ... 5 lift the bass by 6 ... 1 dB (a first-order shelf near
/// 300 Hz), 6 is flat, 7 ... 12 lift the treble by 1 ... 6 dB (a shelf near 3.7 kHz). Where the
/// lift would pass full scale, a gain below 1.0 brings the result back, moving in ramps from
/// one 512-sample chunk to the next. Only 44,100 and 32,000 Hz are served; at other rates data
/// passes unchanged. Owns its filter state and a fixed work buffer; one thread at a time.
class CKelmToneCtrl {
public:
    virtual ~CKelmToneCtrl() = default;

    /// Enables the control for 44,100 or 32,000 Hz (returns 1); other rates disable it
    /// (returns 0). Clears the filter state and forgets the previous gain.
    int Initialize(int rate);
    /// tone_ctrl over `count` samples of one channel when enabled, else copies them. out may
    /// be in. ToneStage (AudioStages.h) runs it over frames.
    void CtrlTone(short* out, const short* in, int count, int level);
    /// Filters count samples at the level (selector 0 for 44,100 Hz, 2 for 32,000 Hz) into out.
    /// Level 6, a level outside 0 ... 12 or another selector copies unchanged. Where a chunk's
    /// result passes full scale its gain is 32,767 / the largest magnitude since the start of
    /// the call; the gain ramps from the previous chunk's to it across the chunk, over fewer
    /// samples where a full-length ramp would still push one over full scale.
    void tone_ctrl(short* out, const short* in, int count, int selector, int level);

    static double mul2(double a, double b) { return a * b; }
    static double mul3(double a, double b, double c) { return a * b * c; }
    static double mul_sub(double a, double b, double c, double d) { return a * b - c * d; }
    static double mul_add(double a, double b, double c, double d) { return a * b + c * d; }
    static double mul3_add(double a, double b, double c, double d, double e, double f) { return a * b + c * d + e * f; }

private:
    static constexpr int kChunk = 512;

    bool m_bEnabled = false;
    int m_iSelector = 0;
    float m_fPrevGain = -1.0f;  // -1: unset
    int m_work[kChunk] = {};
    double m_dPrevInput = 0.0;
    double m_dPrevOutput = 0.0;
};
