// Whether a backup client may upgrade its software now: always, never, or
// rolled out by priority (configuration value kClientUpgradeMode).  In a
// rollout the permitted level rises by one every given number of days inside
// the window of table upgrade_config (one row), and a client may upgrade once
// the level has reached its own upgrade priority.  The local director owns
// one and asks it at login.
//
// Locks: m_Mutex is held for the whole of IsUpgradeAllowed, its database
// reads and writes included (the database's locks come under it), and for
// Invalidate; nothing else is taken under it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

class ClientUpgradeManager {
public:
    // The current time in seconds since 1970.
    using Clock = std::function<int64_t()>;

    ClientUpgradeManager() = default;
    ClientUpgradeManager(const ClientUpgradeManager&) = delete;
    ClientUpgradeManager& operator=(const ClientUpgradeManager&) = delete;
    virtual ~ClientUpgradeManager() = default;

    // A positive mode allows every priority; 0 allows none; a negative mode
    // follows the rollout: a priority below 1 is refused, the settings are
    // read on the first question after construction or Invalidate (a failed
    // read refuses and is tried again next time; no row reads as all 0), and
    // outside the window (today, the start of the current local day, before
    // its start or after its end) every priority is refused.  A level that
    // started before the window starts again at 1 today; a level that has
    // lasted its period of local calendar days rises by one (at most one
    // per question),
    // and a changed level is written to upgrade_config (a failed write is
    // ignored).  Allowed when the level is at least the priority.
    bool IsUpgradeAllowed(int32_t nPriority);
    // The next rollout question reads upgrade_config again.
    void Invalidate();
    // Replaces the clock (null: the system's); for tests.
    void SetClock(Clock clock);

private:
    int64_t Now();
    // Under m_Mutex; false when the query failed.
    bool LoadUnlocked();
    // Under m_Mutex.
    void StoreLevelUnlocked();

    std::mutex m_Mutex;   // everything below
    Clock m_Clock;
    bool m_bLoaded = false;
    int64_t m_nWindowStart = 0;
    int64_t m_nWindowEnd = 0;
    int32_t m_nPeriodDays = 0;
    int32_t m_nLevel = 0;
    int64_t m_nLevelStart = 0;
};
