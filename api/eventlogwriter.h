// The process's event writer: the one thread that writes the queued rows of
// the event log (api/eventlog.h says what its callers see), and the pieces
// it writes them with.  Internal to the event log.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/threadstart.h"

class ApiDatabase;

// One event waiting for the writer.
struct EventRow {
    long nKey = 0;
    long nTime = 0;
    int nType = 0;
    int nCategory = 0;
    int64_t nError = 0;
    int64_t nExLong = 0;
    std::string sText;
    std::string sUser;
    std::string sExText;

    size_t Bytes() const { return sText.size() + sUser.size() + sExText.size(); }
};

// The system-log line of an event that no database takes.
void LogFailedEvent(const char* pszText, const char* pszUser, const char* pszExText);

// True for an event that reports a failed insert into event_log (its extra
// text begins with the statement's opening words, in any case): it goes to
// the system log only, never into the table again.
bool IsFailedEventInsert(const char* pszExText);

// The connection wait (SetEventConnectionWait).
std::chrono::milliseconds EventConnectionWait();

// Inserts the rows (at least one, none a failed event insert) in one
// statement on the connection, cut to their columns.  False when the
// statement failed (the database layer reports why).
bool InsertEventRows(ApiDatabase* pDatabase, const EventRow* pRows, size_t nRows);
// Tells the installed event hook (SetEventInsertedHook) of each row's error
// number and category: after its insert was tried on a connection (a row
// that waits for the database is told once it is written; one that goes to
// the system log never).
void NotifyEventsInserted(const EventRow* pRows, size_t nRows);

class CEventLogWriter {
public:
    // Rows of one database written in one statement at most.
    static constexpr size_t kRowsPerStatement = 16;
    // While the database is away the writer tries again after this pause.
    static constexpr std::chrono::milliseconds kAwayRetryPause{1000};
    // Events the full queue refused are counted in one system-log line:
    // once the queue has been written, or once this long after the first.
    static constexpr std::chrono::seconds kOverflowLineInterval{60};

    CEventLogWriter() = default;
    CEventLogWriter(const CEventLogWriter&) = delete;
    CEventLogWriter& operator=(const CEventLogWriter&) = delete;

    // Writes what is still queued (what no database takes now goes to the
    // system log), then ends the thread.
    ~CEventLogWriter();

    // Queues the row.  While the queue is full (EVENT_LOG_QUEUE_LIMIT rows
    // handed over and not yet written, or 16 MiB of their texts) the row is
    // only counted for the writer's overflow line.  False when the writer is
    // stopped or its thread could not be started: the caller logs the event
    // itself.  The first call starts the writer's thread (Run): it inserts
    // the queued rows through DBManager::TryGetConnection, keeps them while
    // the database is away, writes the overflow line and, every second while
    // there are any, the source reports whose minute is over; it ends at the
    // writer's destruction (process exit).
    bool Add(EventRow&& row);

    // Waits until every row handed over so far has been written or logged,
    // and the overflow line (if any) written.  While the database is away,
    // what it does not take at once goes to the system log.
    void Flush();

    // In a child process just forked from a process with other threads:
    // forgets the parent's writer (its thread, which the child does not
    // have, and the rows the parent's writer will write itself) without
    // touching its state, which a thread of the parent may have left half
    // changed under the lock, and starts afresh: the child's first Add
    // starts a writer of its own.  Never in a process whose other threads
    // still run.
    void ForgetParentInChild();

private:
    enum class Outcome {
        kWritten,  // inserted, or logged to the system log
        kHeld,     // every connection held by its user: try again shortly
        kAway,     // the database cannot be reached: the rows wait
    };
    struct Attempt {
        bool bMayWaitForHeld = false;  // a held connection is waited for
        bool bMayKeep = false;         // rows the database does not take now wait
    };
    struct Result {
        Outcome outcome = Outcome::kWritten;
        size_t nWritten = 0;        // rows inserted or logged, from the first
        bool bInserted = false;     // a connection took the rows
        bool bHeldTooLong = false;  // logged: every connection was held
        bool bAwayLogged = false;   // logged: the database was away
    };

    using Clock = std::chrono::steady_clock;

    void Run();
    // The rows at the head of the queue that go in one statement: of one
    // database, none a failed event insert (those are logged at once).
    std::vector<EventRow> TakeRows(std::unique_lock<std::mutex>& lock);
    // Writes the rows (lock released); the rows from the result's nWritten
    // on were not written (its outcome says why).
    static Result Write(const std::vector<EventRow>& rows, const Attempt& attempt);
    // What the result of a try means for the next ones (under the lock).
    void Learn(const Result& result, Clock::time_point tTried);
    // Puts rows back at the head of the queue, in their order.
    void PutBack(std::vector<EventRow>& rows, size_t nFrom);
    // Writes the overflow line and resets its count (lock released meanwhile).
    void LogOverflow(std::unique_lock<std::mutex>& lock);
    bool Drained() const { return m_Queue.empty() && m_nWriting == 0 && m_nOverflowed == 0; }

    // Guards the queue, the counts and the writer's state.  Taken under any
    // lock of the callers that log (it comes late in the order); the first
    // Add starts the thread under it.  Rows are written, the source reports
    // and the overflow line logged, and the database reached, with it
    // released.
    std::mutex m_Lock;
    std::condition_variable m_Wake;     // a row was queued, a flush waits, or stop
    std::condition_variable m_Drained;  // Drained() became true
    std::deque<EventRow> m_Queue;
    size_t m_nQueuedBytes = 0;  // of the queued and the writing rows
    size_t m_nWriting = 0;      // rows taken from the queue and being written
    int m_nFlushing = 0;        // Flush calls waiting
    bool m_bStarted = false;
    bool m_bStop = false;
    // The head rows found every connection held: since when, and the next try.
    bool m_bHeld = false;
    Clock::time_point m_tHeldSince;
    Clock::time_point m_tNextHeldTry;
    std::chrono::milliseconds m_HeldPause{0};
    // A row has waited in vain for a held connection, and none has been
    // free since.
    bool m_bHeldTooLong = false;
    // The database could not be reached at the last try: the next try.
    bool m_bAway = false;
    Clock::time_point m_tNextAwayTry;
    // A flush or the stop found the database away: the rows queued meanwhile
    // go to the system log without another try, until the queue is empty.
    bool m_bAwayDrain = false;
    // Rows the full queue refused since the last overflow line, and since when.
    uint64_t m_nOverflowed = 0;
    Clock::time_point m_tOverflowSince;
    Clock::time_point m_tNextSourcePass;
    CThreadGroup m_Thread;
};

CEventLogWriter& EventLogWriter();
