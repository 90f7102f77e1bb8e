/*
 * Takes service-level events from any thread into a queue in memory and lets one background thread
 * turn them into sla_event rows, so that no caller waits for the database. AddSLAEvent stamps the
 * time and pushes; Run copies the front event, and WriteEvent looks up the names, inserts the row,
 * marks a failed backup and purges old rows. The event stays at the front until it is written,
 * given up or discarded, which keeps the order across retries. One mutex guards the queue and its
 * flags and is released during database work. The first accepted event starts the thread, and the
 * writer's destructor joins it.
 */
#include "sysrecords/slaevent.h"

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/logger.h"
#include "platform/threadstart.h"
#include "qvlocale/localizedstring.h"

namespace {

// The sizes of the report's texts, without their terminating zero.
constexpr size_t kCompanyNameBytes = 152;
constexpr size_t kClusterNameBytes = 152;
constexpr size_t kAccountNumBytes = 32;
constexpr size_t kBoxNumBytes = 38;
constexpr int64_t kRetentionSeconds = 15984000;  // 185 days

// Tries of one event whose statements cannot run before it is dropped.
constexpr int kMaxWriteFailures = 3;

// Not owned: the writer thread loads the pointer anew for each use and calls through it without a
// lock.
std::atomic<ISLAEventServices*> g_pServices{nullptr};
// Read at each push; lowering it below the present length drops nothing that already waits.
std::atomic<size_t> g_nQueueLimit{1024};

struct EventNames {
    std::string sCompany;
    std::string sAccount;
    std::string sBox;
    std::string sCluster;
};

// The text cut to at most nBytes bytes, never inside a UTF-8 character.
std::string CutText(const std::string& sText, size_t nBytes)
{
    if (sText.size() <= nBytes)
        return sText;
    // sText[nLength] is the first byte left out. If it is a continuation byte (10xxxxxx), the cut
    // would split a character, so it moves back to that character's lead byte. With a limit of 4,
    // "abc" plus a two-byte character (5 bytes) is cut to "abc".
    size_t nLength = nBytes;
    while (nLength > 0 && (static_cast<unsigned char>(sText[nLength]) & 0xC0) == 0x80)
        --nLength;
    return sText.substr(0, nLength);
}

// The names of the client or customer; false when the look-up cannot run.
bool LookUpNames(ApiDatabase& database, uint64_t nAccountId, int64_t nBoxId, EventNames& names)
{
    ApiPreparedStatement statement;
    // The client id takes precedence; the account id is then not looked at.
    if (nBoxId != 0) {
        statement.m_sSQL = "SELECT c.company_name, c.account_num, b.qvbox_snum FROM customer c, qvbox b WHERE "
                           "c.account_num = b.account_num AND b.box_id = :BoxID";
        statement.SetLong(":BoxID", nBoxId);
    } else if (nAccountId != 0) {
        // The constant third column gives both queries the same shape, so one piece of code reads
        // either result.
        statement.m_sSQL = "SELECT company_name, account_num, ' ' FROM customer WHERE account_id = :AccountID";
        statement.SetLong(":AccountID", static_cast<int64_t>(nAccountId));
    } else {
        return true;
    }
    std::unique_ptr<ApiResultSet> rows(statement.ExecuteQuery(&database));
    if (!rows)
        return false;
    // No matching row is not a failure: the names stay empty and the event is still recorded.
    if (rows->Next() == 0) {
        names.sCompany = CutText(sysdb::ColumnText(*rows, 0), kCompanyNameBytes);
        names.sAccount = CutText(sysdb::ColumnText(*rows, 1), kAccountNumBytes);
        names.sBox = CutText(sysdb::ColumnText(*rows, 2), kBoxNumBytes);
    }
    return true;
}

std::string ClusterName(long nNode)
{
    if (nNode <= 0)
        return "";
    std::string sName;
    ISLAEventServices* pServices = g_pServices.load();
    // This runs on the writer thread without the queue's lock, so a slow look-up does not hold up
    // threads that add events.
    if (pServices == nullptr || !pServices->GetClusterNodeName(nNode, sName))
        sName = CTranslatedLocalizedString("STATUS_UNKNOWN").m_sText;
    return CutText(sName, kClusterNameBytes);
}

// Type 101: marks the client's backup status and tells the operators when
// this call changed it.  False when the update cannot run.
bool MarkBackupFailed(ApiDatabase& database, int64_t nBoxId, const std::string& sBoxNumber)
{
    ApiPreparedStatement update;
    // The condition on backup_status makes this a test and set in one statement: a row comes back
    // only when this call changed 0 to 1, so further failed backups of a client already marked do
    // not notify again.
    update.m_sSQL = "UPDATE qvbox SET backup_status = 1 WHERE box_id = :BoxID AND backup_status = 0 RETURNING box_id";
    update.SetLong(":BoxID", nBoxId);
    std::unique_ptr<ApiResultSet> rows(update.ExecuteQuery(&database));
    if (!rows)
        return false;
    const bool bChanged = rows->Next() == 0;
    // The result set is released before the call into the services.
    rows.reset();
    if (bChanged)
        if (ISLAEventServices* pServices = g_pServices.load())
            pServices->NotifyClientStatusChanged(nBoxId, sBoxNumber);
    return true;
}

struct SEventCall {
    int nType = 0;
    long nNode = 0;
    uint64_t nAccountId = 0;
    int64_t nBoxId = 0;
    int64_t tTime = 0;  // when the event happened
    // Counts only tries made with a connection at hand; time spent without a database does not
    // bring the event closer to being dropped.
    int nFailures = 0;
};

std::string DropLine(const SEventCall& call)
{
    return "SLA EVENT DROPPED: type " + std::to_string(call.nType) + " node " + std::to_string(call.nNode) +
           " account " + std::to_string(call.nAccountId) + " client " + std::to_string(call.nBoxId);
}

// Writes the event's row; false when a statement that decides what is
// written (the names' look-up, the insert) could not run: the caller tries
// again.  Once the row is in, the status update and the retention are not
// repeated.
bool WriteEvent(ApiDatabase& database, const SEventCall& call)
{
    EventNames names;
    if (!LookUpNames(database, call.nAccountId, call.nBoxId, names))
        return false;
    names.sCluster = ClusterName(call.nNode);

    ApiPreparedStatement insert;
    insert.m_sSQL = "INSERT INTO sla_event(type, ev_time, cluster_name, company_name, account_num, qvbox_snum) "
                    "VALUES (:Type, :Time, :ClusterName, :CompanyName, :AccountNum, :BoxNum)";
    insert.SetLong(":Type", call.nType);
    insert.SetLong(":Time", call.tTime);
    insert.SetString(":ClusterName", names.sCluster);
    insert.SetString(":CompanyName", names.sCompany);
    insert.SetString(":AccountNum", names.sAccount);
    insert.SetString(":BoxNum", names.sBox);
    // ExecuteSQL gives 0 on success. Nothing has been written before this point, so a new try
    // starts from a clean state.
    if (insert.ExecuteSQL(&database) != 0)
        return false;

    // The row is already in, so a failed status update still returns true; false would make Run
    // try again and insert the event twice. The purge is skipped this time and left to the next
    // event.
    if (call.nType == slaevent::kBackupEndedWithErrors && !MarkBackupFailed(database, call.nBoxId, names.sBox))
        return true;

    ApiPreparedStatement retention;
    retention.m_sSQL = "DELETE FROM sla_event WHERE ev_time < :time ";
    // The age is measured from now and not from the event's own time. The result is ignored, since
    // the next written event purges again.
    retention.SetLong(":time", static_cast<int64_t>(std::time(nullptr)) - kRetentionSeconds);
    retention.ExecuteSQL(&database);
    return true;
}

// The process's queue of events and the one thread that writes them.
class CEventWriter {
public:
    ~CEventWriter()
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            // Set under the lock, so the writer cannot miss it between testing its condition and
            // going to sleep.
            m_bStop = true;
        }
        m_Wake.notify_all();
        // A write in progress is allowed to finish. What is still queued after the join is logged
        // below but not added to the drop count.
        m_Thread.JoinAll();
        std::lock_guard<std::mutex> lock(m_Lock);
        for (const SEventCall& call : m_Queue)
            g_PlatformLogger.LogMessage(DropLine(call).c_str(), 0, 2);
        m_Queue.clear();
    }

    void Push(const SEventCall& call)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // The event being written is still in the queue and so counts towards the limit.
        if (m_bStop || m_Queue.size() >= g_nQueueLimit.load()) {
            Drop(call);
            return;
        }
        if (!m_bStarted) {
            try {
                // The new thread waits for m_Lock until this push is done. If it cannot be
                // started, only this event is dropped: m_bStarted stays false and the next push
                // tries again.
                StartGroupThread(m_Thread, [this] { Run(); }, __FILE__, __LINE__);
            } catch (const std::exception& e) {
                LogException(e, __FILE__, __LINE__);
                Drop(call);
                return;
            }
            m_bStarted = true;
        }
        m_Queue.push_back(call);
        m_Wake.notify_one();
    }

    bool Flush(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        // The condition is an empty queue, so events pushed during the wait are waited for as
        // well.
        return m_Drained.wait_for(lock, timeout, [this] { return m_Queue.empty() && !m_bWriting; });
    }

    // Drops what waits (an event being written is dropped after its try)
    // and wakes the writer from its pause.
    void Discard()
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            // Run removes the front itself after its unlocked write, so that event must stay;
            // otherwise its pop_front would take a later event or hit an empty queue. With three
            // queued and the first being written, two are erased here and Run removes the first.
            const size_t nKeep = m_bWriting && !m_Queue.empty() ? 1 : 0;
            m_Queue.erase(m_Queue.begin() + static_cast<std::ptrdiff_t>(nKeep), m_Queue.end());
            m_bDiscardFront = nKeep == 1;
            // A writer in its retry pause compares this number with the one it noted and wakes
            // when they differ.
            ++m_nGeneration;
            if (m_Queue.empty())
                m_Drained.notify_all();
        }
        m_Wake.notify_all();
    }

    size_t Dropped()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_nDropped;
    }

private:
    // Under m_Lock.
    void Drop(const SEventCall& call)
    {
        g_PlatformLogger.LogMessage(DropLine(call).c_str(), 0, 2);
        ++m_nDropped;
    }

    static ApiDatabase* Connection(DBManager::ProcessManagerUser& user)
    {
        // Null stands both for no database manager and for no connection; Run treats them alike
        // and keeps the event.
        return user.Get() != nullptr ? user.Get()->TryGetConnection(0) : nullptr;
    }

    void Run()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        for (;;) {
            m_Wake.wait(lock, [this] { return m_bStop || !m_Queue.empty(); });
            // Stopping wins over waiting events; the destructor logs those.
            if (m_bStop)
                break;
            // A copy, because other threads may change the queue while the lock is released.
            SEventCall call = m_Queue.front();
            m_bWriting = true;
            lock.unlock();
            bool bDone = false;
            bool bReachable = false;
            {
                // The scope ends the use of the manager before the lock is taken again and before
                // any pause.
                DBManager::ProcessManagerUser user;
                if (ApiDatabase* pDatabase = Connection(user)) {
                    bReachable = true;
                    try {
                        bDone = WriteEvent(*pDatabase, call);
                    } catch (const std::exception& e) {
                        LogException(e, __FILE__, __LINE__);
                        // An exception gives the event up at once: the increment below makes this
                        // 4, which is over the limit of 3.
                        call.nFailures = kMaxWriteFailures;
                    }
                    if (!bDone)
                        ++call.nFailures;
                }
            }
            lock.lock();
            m_bWriting = false;
            // Tested first, so a discarded event goes whatever the outcome of its write, and is
            // neither retried nor counted as dropped.
            if (m_bDiscardFront) {
                m_bDiscardFront = false;
                m_Queue.pop_front();
            } else if (bDone) {
                m_Queue.pop_front();
            } else if (bReachable && call.nFailures >= kMaxWriteFailures) {
                g_PlatformLogger.LogMessage(("SLA EVENT NOT WRITTEN: type " + std::to_string(call.nType)).c_str(), 0,
                                            2);
                Drop(call);
                m_Queue.pop_front();
            } else {
                // The count was raised on the copy and must go back into the queue, or the next
                // try would start from the old number. A refused event fails, pauses, fails,
                // pauses and is dropped at the third failure.
                m_Queue.front().nFailures = call.nFailures;
                const uint64_t nGeneration = m_nGeneration;
                // A push also signals m_Wake, but the condition ignores it, so new events do not
                // cut the pause short.
                m_Wake.wait_for(lock, s_SLAEventRetry.Get(),
                                [this, nGeneration] { return m_bStop || m_nGeneration != nGeneration; });
            }
            if (m_Queue.empty())
                m_Drained.notify_all();
        }
    }

    std::mutex m_Lock;  // the queue and the flags; never held while writing
    std::condition_variable m_Wake;
    std::condition_variable m_Drained;
    std::deque<SEventCall> m_Queue;
    bool m_bWriting = false;
    bool m_bStarted = false;
    bool m_bStop = false;
    bool m_bDiscardFront = false;  // the event being written was discarded
    uint64_t m_nGeneration = 0;    // counts discards: they end a pause
    size_t m_nDropped = 0;
    CThreadGroup m_Thread;
};

CEventWriter& ProcessWriter()
{
    // Created on first use, and destroyed at the normal end of the process, which stops and joins
    // the writer.
    static CEventWriter writer;
    return writer;
}

}  // namespace

ISLAEventServices* SetSLAEventServices(ISLAEventServices* pServices)
{
    // The writer may still be inside a call to the old services when this returns, so they must
    // not be destroyed while an event is being written.
    return g_pServices.exchange(pServices);
}

// The type is stored as given, with no check against the known ones; only kBackupEndedWithErrors
// leads to more than a row.
void AddSLAEvent(int nType, long nNode, uint64_t nAccountId, int64_t nBoxId)
{
    SEventCall call;
    call.nType = nType;
    call.nNode = nNode;
    call.nAccountId = nAccountId;
    call.nBoxId = nBoxId;
    call.tTime = static_cast<int64_t>(std::time(nullptr));
    ProcessWriter().Push(call);
}

bool FlushSLAEvents(std::chrono::milliseconds timeout)
{
    return ProcessWriter().Flush(timeout);
}

void DiscardSLAEvents()
{
    ProcessWriter().Discard();
}

size_t DroppedSLAEvents()
{
    return ProcessWriter().Dropped();
}

size_t SetSLAEventQueueLimit(size_t nLimit)
{
    // Takes effect with the next push; a limit of 0 drops every new event.
    return g_nQueueLimit.exchange(nLimit);
}
