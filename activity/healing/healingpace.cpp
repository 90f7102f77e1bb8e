#include "activity/healing/healingpace.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace healing {

int64_t PausePerShare(double dShare, int64_t nElapsedSeconds)
{
    double dPause = static_cast<double>(kPaceIdleShareMs);
    // The share is handed over as a float: compared as one, so that a share
    // of 0.001 is the idle share whichever type carried it.
    if (static_cast<float>(dShare) > 0.001f) {
        const int64_t nElapsed = nElapsedSeconds < 0 ? -nElapsedSeconds : nElapsedSeconds;
        dPause = (1.0 / dShare - 1.0) * (static_cast<double>(nElapsed) * 1000.0 - 500.0);
    }
    dPause = std::min(dPause, static_cast<double>(kPaceMaxMs));
    return dPause > 0 ? static_cast<int64_t>(dPause) : 0;
}

int64_t JitteredPause(int64_t nPauseMs, uint32_t nRandom)
{
    return (nPauseMs / 1000) * 1000 + ((nPauseMs % 1000) * static_cast<int64_t>(nRandom % 101)) / 50;
}

PaceHooks DefaultPaceHooks()
{
    PaceHooks hooks;
    hooks.now = [] { return static_cast<int64_t>(std::time(nullptr)); };
    hooks.random = [] { return static_cast<uint32_t>(std::rand()); };
    hooks.sleepMs = [](int64_t nMs) { std::this_thread::sleep_for(std::chrono::milliseconds(nMs)); };
    return hooks;
}

} // namespace healing
