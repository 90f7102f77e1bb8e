// The guard against password guessing on the operator port: passwords the
// host refused are counted per connection and per account at a peer
// address.  A connection's third refused password ends it; an account that
// failed from an address waits a delay before its next attempt from there
// is checked at all (the first delay, doubled with each further failure, up
// to a cap: configid::kFailedLoginDelay, kFailedLoginDelayCap).  Other
// accounts of the same address are not held up.  An attempt within the
// delay is refused at once, without PAM: no thread waits out a delay.
//
// One instance, g_LoginGuard.  Its mutex is a leaf.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>

class CLoginGuard {
public:
    // Seconds since 1970; the system clock unless a test gives another.
    using Clock = std::function<time_t()>;
    // nMaxEntries: accounts at addresses (and connections) remembered at most; beyond
    // it the one failed longest ago is forgotten first.
    explicit CLoginGuard(size_t nMaxEntries = kDefaultMaxEntries);
    static constexpr size_t kDefaultMaxEntries = 65536;

    // Failures of one connection that end it.
    static constexpr int kFailuresPerConnection = 3;

    // Seconds the account must still wait before an attempt from the
    // address is checked (0: it may try now), for the given first delay and
    // cap (seconds; a first delay of 0 means no delay).
    long WaitSeconds(const std::string& sAddress, const std::string& sUser, long nFirstDelay, long nCap);
    // Records a password of the account that the host refused on the
    // connection (its unique id).  The connection's failures so far.
    int RecordFailure(int64_t nConnection, const std::string& sAddress, const std::string& sUser);
    // A successful login: the account at the address and the connection
    // start afresh.
    void RecordSuccess(int64_t nConnection, const std::string& sAddress, const std::string& sUser);

    // For tests: the clock, and forgetting everything.
    void SetClock(Clock clock);
    void Reset();

private:
    struct SFailures {
        int nCount = 0;
        time_t tLast = 0;
    };
    // Under m_Mutex: drops entries untouched for kForgetSeconds.
    void Prune(time_t tNow);

    // Entries older than this are forgotten (at least ten minutes, and
    // longer than any delay's cap can reach).
    static constexpr time_t kForgetSeconds = 24 * 3600;

    // Under m_Mutex: forgets the oldest entries beyond m_nMaxEntries.
    template <typename Map>
    void Bound(Map& entries);

    const size_t m_nMaxEntries;
    std::mutex m_Mutex;
    Clock m_Clock;
    // Keyed by the address and the account name (AccountKey).
    std::map<std::string, SFailures> m_Accounts;
    std::map<int64_t, SFailures> m_Connections;
    time_t m_tLastPrune = 0;
};

extern CLoginGuard g_LoginGuard;
