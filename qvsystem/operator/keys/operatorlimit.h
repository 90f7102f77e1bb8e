// How often one operator may ask for a request that works on clients' keys
// (a key conversion, a key trial): at most a number of requests within a
// sliding window of seconds, counted per operator user name, whether they
// succeed or not.  Requests counted at times after now (the clock was set
// back) are forgotten.
//
// Thread-safe: one mutex, a leaf (nothing is locked under it).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

class COperatorLimit {
public:
    // The seconds since 1970 the window is measured in.
    using Clock = int64_t (*)();

    // nMax requests per nWindowSeconds for each operator.
    COperatorLimit(int nMax, int64_t nWindowSeconds);

    // Counts one request of sUser now and answers 0 when it is admitted;
    // else the seconds until the next one would be (at least 1), and the
    // refused request is not counted.
    int64_t Admit(const std::string& sUser);

    // The clock of later calls; null restores the system clock.  For tests.
    void SetClock(Clock pfnNow);
    // Forgets every count.  For tests.
    void Reset();

private:
    const int m_nMax;
    const int64_t m_nWindow;
    std::mutex m_Mutex;
    Clock m_pfnNow;
    std::map<std::string, std::deque<int64_t>> m_Times;  // per user, oldest first
};

// Key conversions (EncryptionKeyConversion): 30 a minute per operator.
extern COperatorLimit g_KeyConversionLimit;
