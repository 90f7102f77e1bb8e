#include "api/eventlog.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "platform/logger.h"
#include "platform/threadstart.h"

namespace {

std::atomic<EventInsertedHook> g_pfnEventInserted{nullptr};

// The opening words of the insert statement.  The database layer reports a
// failed statement with the statement as the event's extra text; an event
// whose extra text begins with these words is about a failed event insert.
const char kInsertHead[] = "insert into event_log (";

// Bytes a column keeps, plus one.
constexpr size_t kTextColumnSize = 1024;
constexpr size_t kUserColumnSize = 20;

// Largest amount of text waiting in the queue; more is logged at once.
constexpr size_t kQueueByteLimit = 16u * 1024 * 1024;

// While every connection is held by its user the writer tries again after
// a pause that starts short and doubles up to the longest one, for at most
// the connection wait (SetEventConnectionWait).
constexpr std::chrono::milliseconds kFirstHeldPause{5};
constexpr std::chrono::milliseconds kLongestHeldPause{200};
std::atomic<long long> g_nConnectionWaitMs{EVENT_LOG_CONNECTION_WAIT.count()};

const char* Text(const char* psz)
{
    return psz != nullptr ? psz : "";
}

void LogFailedEvent(const char* pszText, const char* pszUser, const char* pszExText)
{
    std::string sLine = "FAILED TO ADD EVENT: '";
    sLine += Text(pszText);
    sLine += "' (";
    sLine += Text(pszExText);
    sLine += ") by user '";
    sLine += Text(pszUser);
    sLine += "'";
    g_PlatformLogger.LogMessage(sLine.c_str(), 0, 2);
}

void InsertEventLogAt(ApiDatabase* pDatabase, long nTime, int nType, int nCategory,
                      int64_t nError, const char* pszText, const char* pszUser, int64_t nExLong,
                      const char* pszExText)
{
    pszText = Text(pszText);
    pszUser = Text(pszUser);
    pszExText = Text(pszExText);
    if (pDatabase == nullptr || strncasecmp(pszExText, kInsertHead, sizeof(kInsertHead) - 1) == 0) {
        LogFailedEvent(pszText, pszUser, pszExText);
        return;
    }

    ApiPreparedStatement statement;
    statement.m_sSQL = std::string(kInsertHead) + "type, ev_time, category, error, ev_text," +
                       " userid, ex_long, ex_text) values " +
                       "(:type, :tnow, :category, :error, :ev_text," +
                       " :user, :ex_long, :ex_text)";
    statement.SetLong(":type", nType);
    statement.SetLong(":category", nCategory);
    statement.SetLong(":error", nError);
    statement.SetLong(":ex_long", nExLong);
    SetLimitedTextParameter(statement, ":ev_text", pszText, kTextColumnSize);
    SetLimitedTextParameter(statement, ":ex_text", pszExText, kTextColumnSize);
    SetLimitedTextParameter(statement, ":user", pszUser, kUserColumnSize);
    statement.SetTime(":tnow", nTime);

    // A failed insert is reported by the database layer itself.
    statement.ExecuteSQL(pDatabase);

    if (const EventInsertedHook pfnHook = g_pfnEventInserted.load())
        pfnHook(nError, nCategory);
}

// One event waiting for the writer.
struct EventRow {
    long nKey;
    long nTime;
    int nType;
    int nCategory;
    int64_t nError;
    int64_t nExLong;
    std::string sText;
    std::string sUser;
    std::string sExText;

    size_t Bytes() const { return sText.size() + sUser.size() + sExText.size(); }
};

// The process's event writer: one thread that writes the queued rows.
class CEventLogWriter {
public:
    CEventLogWriter() = default;
    CEventLogWriter(const CEventLogWriter&) = delete;
    CEventLogWriter& operator=(const CEventLogWriter&) = delete;

    // Writes what is still queued, then ends the thread.
    ~CEventLogWriter()
    {
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            m_bStop = true;
        }
        m_Wake.notify_all();
        m_Thread.JoinAll();
    }

    // False when the queue is full (or the thread could not be started):
    // the caller logs the event itself.
    bool Add(EventRow&& row)
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (m_bStop || m_Queue.size() >= EVENT_LOG_QUEUE_LIMIT ||
            m_nQueuedBytes + row.Bytes() > kQueueByteLimit)
            return false;
        if (!m_bStarted) {
            try {
                StartGroupThread(m_Thread, [this] { Run(); }, __FILE__, __LINE__);
            } catch (const std::exception& e) {
                LogException(e, __FILE__, __LINE__);
                return false;
            }
            m_bStarted = true;
        }
        m_nQueuedBytes += row.Bytes();
        m_Queue.push_back(std::move(row));
        m_Wake.notify_one();
        return true;
    }

    void Flush()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Drained.wait(lock, [this] { return m_Queue.empty() && m_nWriting == 0; });
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        for (;;) {
            m_Wake.wait(lock, [this] { return m_bStop || !m_Queue.empty(); });
            if (m_Queue.empty())
                break;
            EventRow row = std::move(m_Queue.front());
            m_Queue.pop_front();
            m_nQueuedBytes -= row.Bytes();
            ++m_nWriting;
            WriteWaiting(lock, row);
            --m_nWriting;
            if (m_Queue.empty())
                m_Drained.notify_all();
        }
    }

    // Writes the row (lock released meanwhile).  While every connection of
    // its database is held by its user, tries again after a pause, until the
    // connection wait has passed or the writer is stopped; the last try
    // writes the system-log line when there is still no connection.  Once a
    // row has waited in vain, the rows after it do not wait until a
    // connection has been free again: a hold that outlasts the wait costs
    // one wait, not one per queued row.
    void WriteWaiting(std::unique_lock<std::mutex>& lock, const EventRow& row)
    {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point tGiveUp =
            Clock::now() + std::chrono::milliseconds(g_nConnectionWaitMs.load());
        std::chrono::milliseconds pause = kFirstHeldPause;
        bool bWaited = false;
        for (;;) {
            const bool bMayWait = !m_bStop && !m_bHeldTooLong && Clock::now() < tGiveUp;
            lock.unlock();
            const WriteResult result = Write(row, bMayWait);
            lock.lock();
            if (result == WriteResult::kInserted)
                m_bHeldTooLong = false;
            else if (result == WriteResult::kLogged && bWaited)
                m_bHeldTooLong = true;
            if (result != WriteResult::kConnectionHeld)
                return;
            bWaited = true;
            m_Wake.wait_until(lock, std::min(Clock::now() + pause, tGiveUp), [this] { return m_bStop; });
            pause = std::min(pause * 2, kLongestHeldPause);
        }
    }

    enum class WriteResult {
        kInserted,        // a connection took the row (its failure is logged)
        kLogged,          // no connection: the system-log line was written
        kConnectionHeld,  // nothing done: every connection is held for now
    };

    // Inserts the row, or writes its system-log line when no connection
    // takes it.  With bMayWait, does nothing instead when no connection is
    // free now but one is held by its user or being connected, and so will
    // be free again soon.  The manager is held in place for one try only,
    // so that unsetting it never waits for a pause.
    static WriteResult Write(const EventRow& row, bool bMayWait)
    {
        ApiDatabase* pDatabase = nullptr;
        try {
            DBManager::ProcessManagerUser user;
            DBManager* pManager = user.Get();
            pDatabase = pManager != nullptr ? pManager->TryGetConnection(row.nKey) : nullptr;
            if (pDatabase == nullptr && bMayWait && pManager != nullptr && pManager->HasHeldConnection(row.nKey))
                return WriteResult::kConnectionHeld;
            InsertEventLogAt(pDatabase, row.nTime, row.nType, row.nCategory, row.nError,
                             row.sText.c_str(), row.sUser.c_str(), row.nExLong,
                             row.sExText.c_str());
        } catch (const std::exception& e) {
            LogException(e, __FILE__, __LINE__);
            LogFailedEvent(row.sText.c_str(), row.sUser.c_str(), row.sExText.c_str());
        }
        return pDatabase != nullptr ? WriteResult::kInserted : WriteResult::kLogged;
    }

    std::mutex m_Lock;
    std::condition_variable m_Wake;     // a row was queued, or stop
    std::condition_variable m_Drained;  // the queue became empty
    std::deque<EventRow> m_Queue;
    size_t m_nQueuedBytes = 0;
    int m_nWriting = 0;
    bool m_bStarted = false;
    bool m_bStop = false;
    // A row has waited in vain for a held connection, and none has been
    // free since.
    bool m_bHeldTooLong = false;
    CThreadGroup m_Thread;
};

CEventLogWriter& Writer()
{
    static CEventLogWriter writer;
    return writer;
}

} // namespace

void SetLimitedTextParameter(ApiPreparedStatement& statement, const char* pszName,
                             const char* pszText, size_t nSize)
{
    pszText = Text(pszText);
    size_t nLength = strlen(pszText);
    if (nLength >= nSize) {
        nLength = nSize > 0 ? nSize - 1 : 0;
        // Never keep the first bytes of a character whose rest is cut off:
        // step back over continuation bytes to the start of that character.
        while (nLength > 0 && (static_cast<unsigned char>(pszText[nLength]) & 0xC0) == 0x80)
            --nLength;
    }
    statement.SetString(pszName, std::string_view(pszText, nLength));
}

void InsertEventLog(ApiDatabase* pDatabase, int nType, int nCategory, int64_t nError,
                    const char* pszText, const char* pszUser, int64_t nExLong,
                    const char* pszExText)
{
    InsertEventLogAt(pDatabase, static_cast<long>(time(nullptr)), nType, nCategory, nError,
                     pszText, pszUser, nExLong, pszExText);
}

void AddEventLogFor(long nKey, int nType, int nCategory, int64_t nError, const char* pszText,
                    const char* pszUser, int64_t nExLong, const char* pszExText)
{
    EventRow row{nKey,   static_cast<long>(time(nullptr)),
                 nType,  nCategory,
                 nError, nExLong,
                 Text(pszText), Text(pszUser),
                 Text(pszExText)};
    if (!Writer().Add(std::move(row)))
        LogFailedEvent(pszText, pszUser, pszExText);
}

void AddEventLog(int nType, int nCategory, int64_t nError, const char* pszText,
                 const char* pszUser, int64_t nExLong, const char* pszExText)
{
    AddEventLogFor(0, nType, nCategory, nError, pszText, pszUser, nExLong, pszExText);
}

void LogApiError(const CApiError& error, const char* pszUser, int64_t nExLong,
                 const char* pszExText)
{
    AddEventLog(((error.m_nType >> 8) & 7) - 1, error.m_nType & 0xFF, error.m_nNumber,
                error.m_sText.c_str(), pszUser, nExLong, pszExText);
}

void FlushEventLog()
{
    Writer().Flush();
}

void SetEventConnectionWait(std::chrono::milliseconds wait)
{
    g_nConnectionWaitMs.store(wait.count() > 0 ? static_cast<long long>(wait.count()) : 0);
}

void SetEventInsertedHook(EventInsertedHook pfnHook)
{
    g_pfnEventInserted.store(pfnHook);
}
