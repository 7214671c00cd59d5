// Volume-step tables: the amplitude factor of each step of a volume control.
#pragma once

/// Two tables of amplitude factors over steps 0 ... steps: a two-line table (a straight
/// line up to a knee step, a second line from there to 1.0) and a three-band dB table
/// (steps at fixed dB apart, in a top, a middle and a low band). Holds only its parameters;
/// one thread at a time.
class CCalcVolumeTable {
public:
    virtual ~CCalcVolumeTable() = default;

    /// Sets the two-line table; returns 0 and keeps the old table for a level outside
    /// 0.0 ... 1.0 or a knee outside 1 ... steps - 1 (both lines need some width).
    int Init2LineParam(int steps, int knee, float level);
    /// Factor of step i: i x first slope up to the knee, the second line above it, 1.0 from
    /// the step count on, 0.0 below step 0.
    float Get2LineTblVal(int i) const;
    /// Sets the three-band table: steps in all, the dB per step of each band, and the step
    /// counts of the top and middle bands (the low band takes the rest).
    void Init3TypedBParam(int steps, float topdB, float middledB, float lowdB, int topCount, int middleCount);
    /// Factor 10^(-A / 20) for the attenuation A of step i; 0.0 (silence) for step 0 and
    /// below, 1.0 from the step count on.
    float Get3TypedBTblVal(int i) const;

private:
    int m_iSteps = 10;
    // Two-line table.
    int m_iKnee = 0;
    float m_fFirstSlope = 1.0f;
    float m_fSecondSlope = 1.0f;
    float m_fIntercept = 0.5f;
    // Three-band dB table.
    int m_iTopCount = 0;
    int m_iMiddleCount = 0;
    int m_iMiddleFirstStep = 10;
    float m_fTopdB = 0.0f;
    float m_fMiddledB = 0.0f;
    float m_fLowdB = 0.0f;
    float m_fTopTotaldB = 0.0f;
    float m_fMiddleTotaldB = 0.0f;
};
