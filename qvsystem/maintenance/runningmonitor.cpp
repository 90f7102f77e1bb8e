// The server's running time in table slahistory.
#include "qvsystem/maintenance/runningmonitor.h"

#include <cstdlib>
#include <exception>
#include <memory>

#include "ombrixapi/apidatabase.h"
#include "platform/threadstart.h"
#include "qvsystem/database/qvsdbmanager.h"

namespace {

constexpr long kMonitorDatabaseId = 0;

// A connection of the system database, or null while it has no pool.
ApiDatabase* MonitorConnection()
{
    return g_DBManager.GetConnection(kMonitorDatabaseId, false);
}

// The largest to_date of the 'System' rows; false when there is none or
// the query failed.
bool ReadLastEnd(ApiDatabase& database, long& nLastEnd)
{
    std::unique_ptr<ApiResultSet> rows(
        database.ExecuteQuery("SELECT MAX(to_date) FROM slahistory where client='System'"));
    // An aggregate without GROUP BY gives one row even when no 'System' row matches, with NULL in
    // it, so the NULL test is what recognises an empty history.
    if (!rows || rows->Next() != 0 || rows->isNULL(0))
        return false;
    return rows->getLong(0, nLastEnd) == 0;
}

} // namespace

CRunningMonitor::CRunningMonitor(SSecondClock clock) : m_Clock(std::move(clock))
{
    std::srand(static_cast<unsigned>(std::time(nullptr)));
}

CRunningMonitor::~CRunningMonitor()
{
    RequestStop();
    WaitEnded();
}

bool CRunningMonitor::Start(const char* pszFile, int nLine)
{
    // Must come before the stop flag is cleared: otherwise a refused second Start would cancel a
    // stop already requested of the running thread.
    if (m_Thread.IsRunning())
        return false;
    m_Wake.Reset();
    m_bStop.store(false);
    return m_Thread.Start([this] { Run(); }, pszFile, nLine);
}

void CRunningMonitor::RequestStop()
{
    // The flag is set before the wake, so a loop roused from its pause already sees the stop.
    m_bStop.store(true);
    m_Wake.Wake();
}

void CRunningMonitor::SetReboot(bool bReboot)
{
    m_bReboot.store(bReboot);
}

void CRunningMonitor::WaitEnded()
{
    // The thread's end is awaited first; taking the run mutex afterwards also covers a Run that
    // was called directly on another thread.
    m_Thread.WaitEnded();
    std::lock_guard<std::mutex> lock(m_RunLock);
}

void CRunningMonitor::Run()
{
    std::lock_guard<std::mutex> lock(m_RunLock);
    // Drops a reboot mark left by an earlier run, and also one set before this point, so SetReboot
    // counts only once the run has begun.
    m_bReboot.store(false);
    const time_t start = m_Clock.Now();

    if (ApiDatabase* pDatabase = MonitorConnection()) {
        long nLastEnd = 0;
        // A previous end equal to or after the start, as after a restart within one second or a
        // clock set back, leaves that row alone; the outage would otherwise end before it began.
        if (ReadLastEnd(*pDatabase, nLastEnd) && nLastEnd < start) {
            // The previous run's row becomes the outage up to this start.
            ApiPreparedStatement outage;
            // :FromTime serves twice: it finds the old row by its to_date and becomes that row's
            // new from_date.
            outage.m_sSQL = "UPDATE slahistory SET from_date = :FromTime, to_date = :ToTime, minutes = :Minutes "
                            "WHERE to_date = :FromTime AND   client='System' ";
            outage.SetLong(":FromTime", nLastEnd);
            outage.SetLong(":ToTime", static_cast<long>(start) - 1);
            // Rounds the outage, which ends at start - 1, up to whole minutes. With an end of
            // 1000, a start of 1061 gives 119 / 60 = 1 and a start of 1062 gives 120 / 60 = 2.
            outage.SetLong(":Minutes", (static_cast<long>(start) - nLastEnd + 58) / 60);
            outage.ExecuteSQL(pDatabase);
        }
        ApiPreparedStatement insert;
        insert.m_sSQL = "INSERT INTO slahistory(from_date, to_date, client, minutes) "
                        "VALUES (:FromTime, :ToTime, 'System', 0)";
        insert.SetLong(":FromTime", start);
        insert.SetLong(":ToTime", start);
        insert.ExecuteSQL(pDatabase);
    }

    while (!m_bStop.load()) {
        for (int i = 0; i < kUpdateSeconds && !m_bStop.load(); ++i)
            m_Clock.SleepSecond(m_Wake);
        // A stop during the pause skips the periodic update, since the final one below writes the
        // end time anyway.
        if (m_bStop.load())
            break;
        try {
            UpdateEnd(start, false);
        } catch (const std::exception& e) {
            LogException(e, __FILE__, __LINE__);
        }
    }
    // Moves the end to the actual stop; without it the up to 120 seconds since the last update
    // would count as outage at the next start.
    UpdateEnd(start, true);
}

void CRunningMonitor::UpdateEnd(time_t start, bool bFinal)
{
    ApiDatabase* pDatabase = MonitorConnection();
    if (pDatabase == nullptr)
        return;
    ApiPreparedStatement update;
    update.m_sSQL = bFinal && m_bReboot.load()
                        ? "UPDATE slahistory SET reboot = 1, to_date = :ToTime "
                          "WHERE from_date = :FromTime and client='System' "
                        : "UPDATE slahistory SET to_date = :ToTime WHERE from_date = :FromTime and client='System' ";
    // The start time is the run's key in the table, so it must be the very value that Run inserted
    // as from_date.
    update.SetLong(":FromTime", start);
    update.SetLong(":ToTime", m_Clock.Now());
    update.ExecuteSQL(pDatabase);
}
