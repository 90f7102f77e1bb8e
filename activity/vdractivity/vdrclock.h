// The one clock of a standby-VM restore: the time stamps it writes and
// every wait it makes (lock attempts, power-on delays, the reason row's
// updates, polls).  The restore uses the system's clock; tests hand in one
// whose waits return at once and whose time they set.
//
// Any thread: an implementation is shared by the activity and its threads.
#pragma once

#include <chrono>
#include <cstdint>

class IVDRClock {
public:
    virtual ~IVDRClock() = default;
    // Seconds since 1970.
    virtual int64_t Now() = 0;
    // Milliseconds of the system clock.
    virtual uint64_t Milliseconds() = 0;
    // Blocks the caller for whole seconds.
    virtual void SleepSeconds(int64_t nSeconds) = 0;
};

// The system's clock and real waits; process-wide, never destroyed.
IVDRClock& SystemVDRClock();

// How long one second of the system clock's waits lasts: a real second
// unless the server's test runs shorten it (qvsystem/app/testpacing.h).
// Its time stamps stay the real ones.  Values below 1 ms count as 1 ms.
void SetSystemVDRSecond(std::chrono::milliseconds second);
