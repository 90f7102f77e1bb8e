/*
 * Turns CPU load samples into a pacing factor that callers share. Factor reads the load source,
 * feeds a ring of samples and its running average, and stores the result until the next
 * computation is due. SetSpeedPercent only stores the limit, so a new value shows at the next
 * computation.
 */
#include "system/scheduled/healingspeed.h"

#include <utility>

#include "activity/healing/healingflags.h"

namespace {

constexpr int kHealingUnknownLoad = 50;
constexpr float kHealingMaxSquare = 0.9f;

} // namespace

CHealingSpeed::CHealingSpeed()
{
    for (int32_t& nSample : m_nLoadSamples)
        nSample = -1;
    m_LoadSource = [this] { return GetCpuLoad(m_CpuSample); };
}

void CHealingSpeed::SetLoadSource(LoadSource source)
{
    std::lock_guard<std::mutex> lock(m_SpeedMutex);
    m_LoadSource = std::move(source);
}

float CHealingSpeed::Factor(uint64_t nFlags, int64_t nNow)
{
    if ((nFlags & healing::HEAL_UNPACED) != 0)
        return 1.0f;
    std::lock_guard<std::mutex> lock(m_SpeedMutex);
    if (nNow - m_tLastSpeedCheck <= kRecomputeSeconds)
        return m_fSpeedFactor;
    int32_t nLoad = m_LoadSource();
    if (nLoad < 0)
        nLoad = kHealingUnknownLoad;
    const int32_t nSecond = m_LoadSource();
    if (nSecond > nLoad)
        nLoad += (nSecond - nLoad) / 5;
    // A slot of -1 is still unused, so the average divides by the samples taken so far: 40, then
    // 60, gives 40 + 20 / 2 = 50. The index wraps only afterwards, which keeps the divisor from
    // being 0.
    const int32_t nOld = m_nLoadSamples[m_nSampleIndex];
    m_nLoadSamples[m_nSampleIndex] = nLoad;
    ++m_nSampleIndex;
    if (nOld == -1)
        m_nLoadAverage += (nLoad - m_nLoadAverage) / m_nSampleIndex;
    else
        m_nLoadAverage += (nLoad - nOld) / kSamples;
    if (m_nSampleIndex == kSamples)
        m_nSampleIndex = 0;
    const float f = static_cast<float>(m_nLoadAverage) / 100.0f;
    // An average load of 50 gives 0.75; 95 gives 0.1.
    float fFactor = f * f <= kHealingMaxSquare ? 1.0f - f * f : static_cast<float>(1.0 - 0.9);
    if ((nFlags & healing::HEAL_SCHEDULED) != 0)
        fFactor = fFactor * static_cast<float>(m_nSpeedPercent) / 100.0f;
    m_fSpeedFactor = fFactor;
    m_tLastSpeedCheck = nNow;
    return m_fSpeedFactor;
}

void CHealingSpeed::SetSpeedPercent(int32_t nPercent)
{
    std::lock_guard<std::mutex> lock(m_SpeedMutex);
    m_nSpeedPercent = nPercent;
}

int32_t CHealingSpeed::GetLoadAverage()
{
    std::lock_guard<std::mutex> lock(m_SpeedMutex);
    return m_nLoadAverage;
}
