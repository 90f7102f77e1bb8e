#include "api/eventlogwriter.h"

#include <strings.h>

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

#include "api/eventlog.h"
#include "api/sourcereports.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/dbmanager.h"
#include "platform/logger.h"
#include "qvlocale/localizedstring.h"

namespace {

// The opening words of the insert statement.  The database layer reports a
// failed statement with the statement as the event's extra text; an event
// whose extra text begins with these words is about a failed event insert.
const char kInsertHead[] = "insert into event_log (";

// Bytes a column keeps, plus one.
constexpr size_t kTextColumnSize = 1024;
constexpr size_t kUserColumnSize = 20;

// Largest amount of text waiting in the queue; more is counted as overflow.
constexpr size_t kQueueByteLimit = 16u * 1024 * 1024;

// While every connection is held by its user the writer tries again after
// a pause that starts short and doubles up to the longest one, for at most
// the connection wait (SetEventConnectionWait).
constexpr std::chrono::milliseconds kFirstHeldPause{5};
constexpr std::chrono::milliseconds kLongestHeldPause{200};

// How often the writer looks for held-back source reports while there are
// any (api/sourcereports.h).
constexpr std::chrono::milliseconds kSourcePassInterval{1000};

void LogRows(const std::vector<EventRow>& rows, size_t nFrom)
{
    for (size_t i = nFrom; i < rows.size(); ++i)
        LogFailedEvent(rows[i].sText.c_str(), rows[i].sUser.c_str(), rows[i].sExText.c_str());
}

} // namespace

void LogFailedEvent(const char* pszText, const char* pszUser, const char* pszExText)
{
    std::string sLine = "FAILED TO ADD EVENT: '";
    sLine += pszText != nullptr ? pszText : "";
    sLine += "' (";
    sLine += pszExText != nullptr ? pszExText : "";
    sLine += ") by user '";
    sLine += pszUser != nullptr ? pszUser : "";
    sLine += "'";
    g_PlatformLogger.LogMessage(sLine.c_str(), 0, 2);
}

bool IsFailedEventInsert(const char* pszExText)
{
    return pszExText != nullptr && strncasecmp(pszExText, kInsertHead, sizeof(kInsertHead) - 1) == 0;
}

bool InsertEventRows(ApiDatabase* pDatabase, const EventRow* pRows, size_t nRows)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = std::string(kInsertHead) +
                       "type, ev_time, category, error, ev_text, userid, ex_long, ex_text) values ";
    for (size_t i = 0; i < nRows; ++i) {
        const EventRow& row = pRows[i];
        const std::string n = "_" + std::to_string(i);
        if (i > 0)
            statement.m_sSQL += ", ";
        statement.m_sSQL += "(:type" + n + ", :tnow" + n + ", :category" + n + ", :error" + n +
                            ", :ev_text" + n + ", :user" + n + ", :ex_long" + n + ", :ex_text" + n + ")";
        statement.SetLong((":type" + n).c_str(), row.nType);
        statement.SetLong((":category" + n).c_str(), row.nCategory);
        statement.SetLong((":error" + n).c_str(), row.nError);
        statement.SetLong((":ex_long" + n).c_str(), row.nExLong);
        SetLimitedTextParameter(statement, (":ev_text" + n).c_str(), row.sText.c_str(), kTextColumnSize);
        SetLimitedTextParameter(statement, (":ex_text" + n).c_str(), row.sExText.c_str(), kTextColumnSize);
        SetLimitedTextParameter(statement, (":user" + n).c_str(), row.sUser.c_str(), kUserColumnSize);
        statement.SetTime((":tnow" + n).c_str(), row.nTime);
    }
    return statement.ExecuteSQL(pDatabase) == 0;
}

// ---------------------------------------------------------------------------
// the writer

CEventLogWriter::~CEventLogWriter()
{
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_bStop = true;
    }
    m_Wake.notify_all();
    m_Thread.JoinAll();
}

void CEventLogWriter::ForgetParentInChild()
{
    // Placement new over the old members, never destroying them: their state
    // is whatever the parent's threads left in it (the memory is the child's
    // loss, for the rest of its short life).
    new (&m_Lock) std::mutex();
    new (&m_Wake) std::condition_variable();
    new (&m_Drained) std::condition_variable();
    new (&m_Queue) std::deque<EventRow>();
    new (&m_Thread) CThreadGroup();
    m_nQueuedBytes = 0;
    m_nWriting = 0;
    m_nFlushing = 0;
    m_bStarted = false;
    m_bStop = false;
    m_bHeld = false;
    m_bHeldTooLong = false;
    m_bAway = false;
    m_bAwayDrain = false;
    m_nOverflowed = 0;
}

bool CEventLogWriter::Add(EventRow&& row)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    if (m_bStop)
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
    if (m_Queue.size() + m_nWriting >= EVENT_LOG_QUEUE_LIMIT ||
        m_nQueuedBytes + row.Bytes() > kQueueByteLimit) {
        if (m_nOverflowed++ == 0)
            m_tOverflowSince = Clock::now();
        // An empty queue has no row whose writing would lead to the line.
        if (m_Queue.empty())
            m_Wake.notify_one();
        return true;
    }
    m_nQueuedBytes += row.Bytes();
    m_Queue.push_back(std::move(row));
    m_Wake.notify_one();
    return true;
}

void CEventLogWriter::Flush()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    ++m_nFlushing;
    m_Wake.notify_all();
    m_Drained.wait(lock, [this] { return Drained(); });
    --m_nFlushing;
}

void CEventLogWriter::Run()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    for (;;) {
        const Clock::time_point tNow = Clock::now();
        if (tNow >= m_tNextSourcePass) {
            m_tNextSourcePass = tNow + kSourcePassInterval;
            lock.unlock();
            ReportHeldBackFromSources(false);
            lock.lock();
            continue;
        }
        if (m_nOverflowed > 0 && (m_Queue.empty() || tNow - m_tOverflowSince >= kOverflowLineInterval)) {
            LogOverflow(lock);
            continue;
        }
        if (m_Queue.empty()) {
            m_bAwayDrain = false;
            if (Drained())
                m_Drained.notify_all();
            if (m_bStop)
                break;
            const auto woken = [this] { return m_bStop || !m_Queue.empty() || m_nOverflowed > 0; };
            if (SourceReportsWaiting())
                m_Wake.wait_until(lock, m_tNextSourcePass, woken);
            else
                m_Wake.wait(lock, woken);
            continue;
        }

        // A flush or the stop does not wait for the database to come back.
        const bool bGivingUp = m_bStop || m_nFlushing > 0;
        if (m_bAway && !bGivingUp && tNow < m_tNextAwayTry) {
            m_Wake.wait_until(lock, std::min(m_tNextAwayTry, m_tNextSourcePass),
                              [this] { return m_bStop || m_nFlushing > 0; });
            continue;
        }
        if (m_bHeld && !m_bStop && tNow < m_tNextHeldTry) {
            m_Wake.wait_until(lock, m_tNextHeldTry, [this] { return m_bStop; });
            continue;
        }

        std::vector<EventRow> rows = TakeRows(lock);
        if (rows.empty())
            continue;
        const std::chrono::milliseconds wait = EventConnectionWait();
        Attempt attempt;
        attempt.bMayWaitForHeld = !m_bStop && !m_bHeldTooLong &&
                                  (m_bHeld ? tNow < m_tHeldSince + wait : wait.count() > 0);
        attempt.bMayKeep = !bGivingUp;
        // Once a flush or the stop has found the database away, the rest
        // goes to the system log without trying again for every statement.
        const bool bLogOnly = m_bAwayDrain && bGivingUp;
        m_nWriting += rows.size();
        lock.unlock();
        Result result;
        if (bLogOnly) {
            LogRows(rows, 0);
            result.nWritten = rows.size();
            result.bAwayLogged = true;
        } else {
            result = Write(rows, attempt);
        }
        lock.lock();
        m_nWriting -= rows.size();
        for (size_t i = 0; i < result.nWritten; ++i)
            m_nQueuedBytes -= rows[i].Bytes();
        if (result.outcome != Outcome::kWritten)
            PutBack(rows, result.nWritten);
        Learn(result, tNow);
    }
}

void CEventLogWriter::Learn(const Result& result, Clock::time_point tTried)
{
    switch (result.outcome) {
    case Outcome::kWritten:
        if (result.bInserted)
            m_bHeldTooLong = false;
        else if (result.bHeldTooLong && m_bHeld)
            m_bHeldTooLong = true;
        m_bHeld = false;
        if (result.bAwayLogged)
            m_bAwayDrain = true;
        else
            m_bAway = false;
        break;
    case Outcome::kHeld:
        if (!m_bHeld) {
            m_bHeld = true;
            m_tHeldSince = tTried;
            m_HeldPause = kFirstHeldPause;
        }
        m_tNextHeldTry = Clock::now() + m_HeldPause;
        m_HeldPause = std::min(m_HeldPause * 2, kLongestHeldPause);
        break;
    case Outcome::kAway:
        m_bAway = true;
        m_bHeld = false;
        m_tNextAwayTry = Clock::now() + kAwayRetryPause;
        break;
    }
}

std::vector<EventRow> CEventLogWriter::TakeRows(std::unique_lock<std::mutex>& lock)
{
    std::vector<EventRow> rows;
    if (IsFailedEventInsert(m_Queue.front().sExText.c_str())) {
        EventRow row = std::move(m_Queue.front());
        m_Queue.pop_front();
        ++m_nWriting;
        lock.unlock();
        LogFailedEvent(row.sText.c_str(), row.sUser.c_str(), row.sExText.c_str());
        lock.lock();
        --m_nWriting;
        m_nQueuedBytes -= row.Bytes();
        return rows;
    }
    const long nKey = m_Queue.front().nKey;
    while (!m_Queue.empty() && rows.size() < kRowsPerStatement && m_Queue.front().nKey == nKey &&
           !IsFailedEventInsert(m_Queue.front().sExText.c_str())) {
        rows.push_back(std::move(m_Queue.front()));
        m_Queue.pop_front();
    }
    return rows;
}

void CEventLogWriter::PutBack(std::vector<EventRow>& rows, size_t nFrom)
{
    for (size_t i = rows.size(); i > nFrom; --i)
        m_Queue.push_front(std::move(rows[i - 1]));
}

CEventLogWriter::Result CEventLogWriter::Write(const std::vector<EventRow>& rows, const Attempt& attempt)
{
    Result result;
    // The rows from nFrom on go to the system log.
    const auto logRest = [&](size_t nFrom) {
        LogRows(rows, nFrom);
        result.nWritten = rows.size();
        return result;
    };
    try {
        // The manager is held in place for one try only, so that unsetting
        // it never waits for a pause.
        DBManager::ProcessManagerUser user;
        DBManager* pManager = user.Get();
        const long nKey = rows.front().nKey;
        ApiDatabase* pDatabase = pManager != nullptr ? pManager->TryGetConnection(nKey) : nullptr;
        if (pDatabase == nullptr) {
            // No manager, or no database of the key: nothing will take them.
            if (pManager == nullptr || pManager->GetPoolSize(nKey) == 0)
                return logRest(0);
            if (pManager->HasHeldConnection(nKey)) {
                if (attempt.bMayWaitForHeld) {
                    result.outcome = Outcome::kHeld;
                    return result;
                }
                result.bHeldTooLong = true;
                return logRest(0);
            }
            if (attempt.bMayKeep) {
                result.outcome = Outcome::kAway;
                return result;
            }
            result.bAwayLogged = true;
            return logRest(0);
        }
        result.bInserted = true;
        if (InsertEventRows(pDatabase, rows.data(), rows.size())) {
            NotifyEventsInserted(rows.data(), rows.size());
            result.nWritten = rows.size();
            return result;
        }
        // The statement failed.  On a connection that died under it the rows
        // wait for the database; otherwise they go one at a time, so that a
        // row the database refuses does not take the others with it (the
        // database layer reports each refusal; a refused row is dropped, and
        // the hook hears of it as of an inserted one).
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows.size() > 1 && InsertEventRows(pDatabase, &rows[i], 1)) {
                NotifyEventsInserted(&rows[i], 1);
                continue;
            }
            if (!pDatabase->isValid()) {
                result.nWritten = i;
                if (attempt.bMayKeep) {
                    result.outcome = Outcome::kAway;
                    return result;
                }
                result.bAwayLogged = true;
                return logRest(i);
            }
            NotifyEventsInserted(&rows[i], 1);
        }
        result.nWritten = rows.size();
        return result;
    } catch (const std::exception& e) {
        LogException(e, __FILE__, __LINE__);
        return logRest(result.nWritten);
    }
}

void CEventLogWriter::LogOverflow(std::unique_lock<std::mutex>& lock)
{
    const uint64_t nCount = m_nOverflowed;
    lock.unlock();
    const CTranslatedLocalizedString text("QVERR_EVENT_QUEUE_FULL", CFormattableData(static_cast<int64_t>(nCount)));
    g_PlatformLogger.LogMessage(text.m_sText.c_str(), 0, 2);
    lock.lock();
    m_nOverflowed -= nCount;
    if (m_nOverflowed > 0)
        m_tOverflowSince = Clock::now();
}

CEventLogWriter& EventLogWriter()
{
    static CEventLogWriter writer;
    return writer;
}
