// A clock of whole seconds with its one-second pause, for the server's slow
// loops (the running monitor, a pending shutdown): the server uses the
// system's, tests replace both parts so that minutes pass in milliseconds.
#pragma once

#include <ctime>
#include <functional>

struct SSecondClock {
    // The current time in seconds since 1970.
    std::function<time_t()> Now;
    // Returns about one second later (by Now).
    std::function<void()> SleepSecond;

    // The system's clock (time) and a real pause of one second.
    static SSecondClock System();
};
