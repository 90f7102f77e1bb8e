// The pace of the healing activities: a factor from 0.1 to 1 computed from
// the CPU load of this machine, averaged over the last ten samples (one
// sample at most every 60 s), and scaled by the schedule's speed limit for
// scheduled runs.
//
// Locks: m_SpeedMutex guards every field; it is a leaf (the healing manager
// never holds its queue lock with it).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/sysprobe.h"

class CHealingSpeed {
public:
    static constexpr int kSamples = 10;
    static constexpr int64_t kRecomputeSeconds = 60;

    // The CPU load in percent; negative when unknown (read as 50).
    using LoadSource = std::function<int()>;

    // Reads the load of this machine (GetCpuLoad over /proc/stat).
    CHealingSpeed();
    // Replaces the load source (tests read prepared stat files).  Before
    // the first Factor.
    void SetLoadSource(LoadSource source);

    // The factor for an activity with these start flags at time nNow: 1
    // with FullSpeed; otherwise the stored one, recomputed first when more
    // than 60 s have passed since the last computation (two load reads,
    // the second's rise counted by a fifth; the ring of samples; 1 - f^2
    // of the average f, at least 0.1; times the speed percent with
    // Scheduled).  Any thread.
    float Factor(uint64_t nFlags, int64_t nNow);
    // The schedule's speed limit in percent (100: none).  Any thread.
    void SetSpeedPercent(int32_t nPercent);
    int32_t GetLoadAverage();

private:
    // Guards the speed state and the load source; the load source is called
    // under it (it must take no lock of the callers').
    std::mutex m_SpeedMutex;
    int64_t m_tLastSpeedCheck = 0;
    float m_fSpeedFactor = 0.5f;
    int32_t m_nSpeedPercent = 100;
    int32_t m_nLoadSamples[kSamples];
    int32_t m_nSampleIndex = 0;
    int32_t m_nLoadAverage = 0;
    LoadSource m_LoadSource;
    CCpuLoadSample m_CpuSample;   // of the default source
};
