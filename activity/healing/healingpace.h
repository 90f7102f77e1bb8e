// The pacing arithmetic of the self-healing activity (CQvHealing::Pace):
// how long to pause after a stretch of work so that healing keeps to the
// share of time the healing manager allows, and the clock, random source
// and sleep it uses, which tests replace.
#pragma once

#include <cstdint>
#include <functional>

namespace healing {

// Longest pause, and the pause for a share of at most 0.001 (ms).
constexpr int64_t kPaceMaxMs = 120000;
constexpr int64_t kPaceIdleShareMs = 15000;
// Longest sleep slice; a stop is seen at least this often (ms).
constexpr int64_t kPaceSliceMs = 500;

// The pause (ms) after nElapsedSeconds of work at the allowed share:
// (1/share - 1) x (|elapsed| x 1000 - 500), 15000 for a share of at most
// 0.001, never more than 120000 nor less than 0.
int64_t PausePerShare(double dShare, int64_t nElapsedSeconds);
// The pause actually slept: whole seconds as they are, the sub-second part
// scaled by (nRandom mod 101) / 50 (0 to 2).
int64_t JitteredPause(int64_t nPauseMs, uint32_t nRandom);

// What Pace reads and how it sleeps.
struct PaceHooks {
    std::function<int64_t()> now;            // seconds
    std::function<uint32_t()> random;
    std::function<void(int64_t)> sleepMs;
};
// The system clock, rand() and a real sleep.
PaceHooks DefaultPaceHooks();

} // namespace healing
