// A clock of whole seconds with its one-second pause, for the server's slow
// loops (the running monitor, a pending shutdown): the server uses the
// system's, tests replace both parts so that minutes pass in milliseconds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <mutex>

// Ends the pauses of a loop early: once woken, every pause returns at once
// until the next Reset.  Any thread.
class CSecondWake {
public:
    void Wake();
    void Reset();
    bool IsWoken() const;
    // Returns after a second, or earlier once woken.
    void WaitSecond();

private:
    // Guards m_bWoken; a leaf.
    mutable std::mutex m_Lock;
    std::condition_variable m_Woken;
    bool m_bWoken = false;
};

struct SSecondClock {
    // The current time in seconds since 1970.
    std::function<time_t()> Now;
    // Returns about one second later (by Now), or earlier once the wake is
    // woken (the system's pause; a test's may ignore it).
    std::function<void(CSecondWake&)> SleepSecond;

    // The system's clock (time) and a real pause of one second.
    static SSecondClock System();
    // A clock whose seconds last `second`: it starts at the system's time
    // and goes one second on at each pause (earlier once woken), so a wait
    // of n seconds takes n times `second`.  Copies share one time.
    static SSecondClock Paced(std::chrono::milliseconds second);
};
