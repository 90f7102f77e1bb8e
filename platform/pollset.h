// A poll set with a wake-up pipe: one thread waits on its descriptors, any
// other thread can end the wait early with Wake.
#pragma once

#include <poll.h>

#include <cstdint>
#include <mutex>
#include <vector>

struct PollResult {
    int fd;
    // 9 readable, 2 writable, 4 any other returned event; combined.
    int mask;
};

class CPollSet {
public:
    // Room for 16 entries; entry 0 is the wake-up pipe's read end.
    CPollSet();
    ~CPollSet();
    CPollSet(const CPollSet&) = delete;
    CPollSet& operator=(const CPollSet&) = delete;

    // From any thread.  Only the first call while no wake is pending writes
    // to the pipe, so several wakes end one Wait only.
    void Wake();

    // Polls the m_nCount entries in use.  A poll result of 0 or less sets
    // bTimedOut (the caller sets it false beforehand).  Otherwise consumes a
    // pending wake and writes one result for every entry from 1 on.  Returns
    // the result of poll.
    int Wait(unsigned nTimeoutMs, bool& bTimedOut);

    // Result i belongs to poll entry i + 1.
    PollResult* Results() { return m_Results.data(); }
    pollfd* Entries() { return m_Entries.data(); }

    // Grows both arrays to at least nCapacity entries (never shrinks).
    void Reserve(int32_t nCapacity);

    // The owning thread fills entries 1 .. m_nCount - 1 directly.
    int32_t m_nCapacity = 0;
    int32_t m_nCount = 0;

private:
    std::vector<pollfd> m_Entries;
    std::vector<PollResult> m_Results;
    int m_fdRead = -1;
    int m_fdWrite = -1;
    // Guards m_bWakePending between Wake (any thread) and the owner's poll.
    // A leaf: taken under the wake hook's g_muxLiveThreads and the message
    // manager's locks; nothing is called under it but the pipe write.
    std::mutex m_mux;
    bool m_bWakePending = false;
};
