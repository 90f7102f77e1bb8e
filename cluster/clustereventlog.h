// The log of the cluster's own life: joining, becoming leaf or director,
// refused and lost links, node administration.  Each event is a row of
// table cluster_events (ev_time, system_id, ev_no, ev_type, ev_text,
// ipaddress), which the operators' cluster log reads.
//
// Logging never waits for the database: the callers hold the links' locks
// and must go on while the database is away.  An event is handed to a
// writer thread through a bounded queue and written there; while no
// connection of the system database can be had at once
// (DBManager::TryGetConnection of the process's manager) the writer keeps
// the rows and tries again later (every 5 s; at most 1,024 rows wait, the
// writer's Options).  An insert that fails because its connection lost the
// server (the connection is invalid after it) is tried again in the same
// way, as long as it takes.  A row that does not fit into the queue, or
// whose insert the database refused three times, is dropped: its text goes
// to the system log at once ("CLUSTER EVENT DROPPED: '<text>'"), and the
// number dropped is written to the event log ("QVERR_N1_EVENTS_DROPPED")
// once the writer gets a connection again.
// The service-level events of the cluster (a lost leaf, a re-formed
// cluster) go the same way (LogClusterSLAEvent).  The writer holds the
// process's database manager (DBManager::ProcessManagerUser) while it
// writes, so unsetting the manager waits for the row in hand.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "platform/threadstart.h"
#include "platform/waitsetting.h"

class ApiDatabase;
class CTranslatedLocalizedString;

// Event types of cluster_events.
namespace clusterevent {
constexpr int kInformation = 0;
constexpr int kWarning = 1;
constexpr int kError = 2;
}  // namespace clusterevent

// Records the event: the current time, this node's cluster id, the message's
// catalogue number and its text (arguments filled in), and this node's host
// as its line of the node list gives it (the text of "STATUS_UNKNOWN" when
// the cluster id is 0 or beyond the list).  Any thread, any lock held but
// the cluster manager's own.
void LogClusterEvent(int nType, const CTranslatedLocalizedString& message);

// Records the service-level event (sysrecords/slaevent.h: AddSLAEvent with
// no account or client) on the writer thread.  Any thread.
void LogClusterSLAEvent(int nType, long nNode);

// Waits until every row handed over so far has been written or dropped, at
// most the given time; true when it was.  Tests.
bool FlushClusterEvents(std::chrono::milliseconds timeout);

// One row of cluster_events.
struct SClusterEventRow {
    long nTime = 0;       // seconds since 1970
    int64_t nSystemId = 0;
    int64_t nNumber = 0;  // the message's catalogue number
    int nType = 0;
    std::string sText;
    std::string sAddress;
};

// The queue and its writer thread (one per process behind the functions
// above; tests make their own).
class CClusterEventWriter {
public:
    struct SOptions {
        size_t nQueueLimit = 1024;                      // rows waiting at most
        // The pause while the database is away; zero: s_DatabaseRetry.
        std::chrono::milliseconds retry{0};
        // The connection to write on, without waiting; null when none can
        // be had now.  Empty: TryGetConnection(0) of the process's manager.
        std::function<ApiDatabase*()> connection;
        // Writes a service-level event (empty: AddSLAEvent).
        std::function<void(int nType, long nNode)> slaWriter;
    };
    // The pause of a writer without one of its own while the database
    // is away: 5 seconds.
    static inline CWaitSetting s_DatabaseRetry{std::chrono::seconds(5)};

    CClusterEventWriter();
    explicit CClusterEventWriter(SOptions options);
    CClusterEventWriter(const CClusterEventWriter&) = delete;
    CClusterEventWriter& operator=(const CClusterEventWriter&) = delete;
    // Stops the thread; rows still queued are dropped (system log).
    ~CClusterEventWriter();

    // False when the row was dropped (queue full or stopping).
    bool Add(SClusterEventRow row);
    bool AddSLA(int nType, long nNode);
    bool Flush(std::chrono::milliseconds timeout);
    // Rows dropped since construction.
    size_t DroppedCount() const;

private:
    struct SItem {
        bool bSLA = false;
        SClusterEventRow row;     // a cluster event
        int nSLAType = 0;         // a service-level event
        long nSLANode = 0;
        int nFailures = 0;
    };
    bool Push(SItem item);
    void Run();
    // Writes the item; false when it is to be tried again.
    bool Write(SItem& item);
    ApiDatabase* Connection() const;
    void Drop(const SItem& item);

    SOptions m_Options;
    // Guards the queue and the counts.  Taken under the links' locks by
    // every logger; under it only the writer's first start and a dropped
    // row's system-log line.  Rows are written with it released.
    mutable std::mutex m_Lock;
    std::condition_variable m_Wake;     // queued, or stop
    std::condition_variable m_Drained;  // queue empty, nothing being written
    std::deque<SItem> m_Queue;
    bool m_bWriting = false;
    bool m_bStarted = false;
    bool m_bStop = false;
    size_t m_nDropped = 0;
    size_t m_nDroppedUnreported = 0;
    CThreadGroup m_Thread;
};
