/*
 * Works out volume factors on request from parameters the two Init methods store; both tables
 * share one step count, so the later Init call sets it for both getters.
 */
#include "lib/audio/CCalcVolumeTable.h"

#include <cmath>

int CCalcVolumeTable::Init2LineParam(int steps, int knee, float level)
{
    if (!(level >= 0.0f && level <= 1.0f)) return 0;
    // The slopes divide by the knee and by the steps above it.
    if (knee <= 0 || knee >= steps) return 0;
    m_iSteps = steps;
    m_iKnee = knee;
    m_fFirstSlope = level / knee;
    m_fSecondSlope = (1.0f - level) / (steps - knee);
    // Makes the two lines meet at the knee: 10 steps, knee 5 and level 0.2 give a second slope of
    // 0.16 and an intercept of -0.6, so step 5 yields 0.2 on either line.
    m_fIntercept = level - knee * m_fSecondSlope;
    return 1;
}

float CCalcVolumeTable::Get2LineTblVal(int i) const
{
    if (i < 0) return 0.0f;
    if (i >= m_iSteps) return 1.0f;
    if (i <= m_iKnee) return i * m_fFirstSlope;
    return i * m_fSecondSlope + m_fIntercept;
}

void CCalcVolumeTable::Init3TypedBParam(int steps, float topdB, float middledB, float lowdB, int topCount,
                                        int middleCount)
{
    m_iSteps = steps;
    m_fTopdB = topdB;
    m_fMiddledB = middledB;
    m_fLowdB = lowdB;
    m_iTopCount = topCount;
    m_iMiddleCount = middleCount;
    m_iMiddleFirstStep = steps - topCount - middleCount;
    m_fTopTotaldB = topCount * topdB;
    m_fMiddleTotaldB = middleCount * middledB;
}

float CCalcVolumeTable::Get3TypedBTblVal(int i) const
{
    if (i <= 0) return 0.0f;
    if (i >= m_iSteps) return 1.0f;
    // Attenuation adds up downward from full volume: with 10 steps, 3 top steps of 1 dB and 4
    // middle ones of 2 dB, step 5 is 5 down and gets 2 x 2 + 3 = 7 dB.
    const int stepsDown = m_iSteps - i;
    float attenuationdB;
    if (i >= m_iSteps - m_iTopCount)
        attenuationdB = stepsDown * m_fTopdB;
    else if (i >= m_iMiddleFirstStep)
        attenuationdB = (stepsDown - m_iTopCount) * m_fMiddledB + m_fTopTotaldB;
    else
        attenuationdB = (stepsDown - m_iTopCount - m_iMiddleCount) * m_fLowdB + m_fMiddleTotaldB + m_fTopTotaldB;
    return static_cast<float>(std::pow(10.0, -attenuationdB / 20.0));
}
