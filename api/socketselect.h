// CSocketSelect: the socket selector of one connection-manager thread.  It
// holds the thread's connections by socket number and turns one poll over
// all of them into three sets: sockets to read from, to write to and to
// close.  Per connection it decides whether reading is allowed now (flow
// control against full queues) and whether writing is worth a try
// (bandwidth window, stalled sends), so that the thread neither spins nor
// blocks on one connection.
//
// Add, Remove, Find, GetAll, GetCount, Clear and Stop may be called from any
// thread; Wait runs on the manager thread only and holds the mutex while it
// builds the poll list and while it sorts the results, never during poll.
// Wake never takes the mutex.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/pollset.h"

class Api_Manager;
class CApiError;
class SocketSender;

class CSocketSelect {
public:
    // Interest bits of AddToPollSet.
    enum : int {
        kInterestRead = 1,
        kInterestWrite = 2,
        kInterestError = 4,
        kInterestReadAlso = 8,  // also maps to POLLIN
    };
    // Idle poll time, and the age of the last send step after which a stalled
    // send is retried without polling.
    static constexpr unsigned kPollTimeoutMs = 200;
    static constexpr time_t kStalledSendSeconds = 61;
    // One step of Add's wait for a socket number to become free.
    static constexpr int kAddWaitSeconds = 300;

    CSocketSelect();
    // Stop, Clear, then the poll set goes.
    ~CSocketSelect();
    CSocketSelect(const CSocketSelect&) = delete;
    CSocketSelect& operator=(const CSocketSelect&) = delete;

    // Enters the connection under the sender's socket number.  While that
    // number is still held by an older connection (the system reused the
    // number of a closed socket whose manager has not been removed yet) it
    // waits for the removal.  False with QVERR_SOCKETSELECT_STOPPED_ADD_FAIL
    // once the selector is stopped.
    bool Add(SocketSender* pSender, std::shared_ptr<Api_Manager> pManager, CApiError* pError);
    // False with QVERR_SOCKETSELECT_FAIL_REMOVE (naming the socket) when the
    // socket is not held.
    bool Remove(int nSocket, CApiError* pError);
    // Empty when the socket is not held.
    std::shared_ptr<Api_Manager> Find(int nSocket);
    // Clears the vector and fills it with every held manager in socket order.
    void GetAll(std::vector<std::shared_ptr<Api_Manager>>& managers);
    size_t GetCount();

    // Makes a running Wait return from poll at once.
    void Wake();
    // Final: later Adds fail, a running Wait returns at its next check.
    void Stop();
    bool IsStopped() const { return m_bStop.load(); }
    // Drops every entry.
    void Clear();

    // Waits until at least one socket is readable, writable or to be closed
    // and adds it to the caller's sets (R: read, W: write, K: close).
    // Returns at once when nothing is held or the selector is stopped.
    // Encrypted channels bring their time limits (api/channelstart.h): a
    // connection whose channel start has passed the handshake deadline goes
    // into K and is reported (ReportOverdueChannelStart, after the lock is
    // released); the poll lasts no longer than the time left until the
    // next deadline or the end of a closing channel's grace.  Always true.
    bool Wait(std::set<int>& readable, std::set<int>& writable, std::set<int>& toClose);

private:
    struct Entry {
        std::shared_ptr<Api_Manager> m_pManager;
        SocketSender* m_pSender = nullptr;  // not owned
    };

    // Appends poll entry for the socket with the interest bits; grows both
    // poll arrays by 10 when they are full.
    void AddToPollSet(int nSocket, int nInterest);
    // True when the entry's connection is still alive on socket nSocket: the
    // manager's channel still uses the entry's sender, and that sender still
    // holds the socket.  The sender is only touched once it is known to be
    // the channel's own (so a sender freed with its channel is never read).
    static bool SenderHolds(const Entry& entry, int nSocket);
    static void SetKeyError(CApiError* pError, const char* pszKey);
    static void SetKeyError(CApiError* pError, const char* pszKey, int64_t nArg);

    // Guards m_Entries and the poll arrays (the poll itself waits without
    // it).  Under it the managers are asked IsConnected, GetArchive (their
    // close mutex), MayRead (their gate mutex and the receive gate),
    // HasMoreToSend, and their channel IsThrottled (the bandwidth window).
    // Taken under the manager thread's wake mutex and the handler's
    // thread-list lock.  Never send, receive or shut a manager down under it.
    std::mutex m_mux;
    std::condition_variable m_cvFree;
    std::map<int, Entry> m_Entries;
    std::atomic<bool> m_bStop{false};
    CPollSet m_PollSet;
};
