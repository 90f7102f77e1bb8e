/*
 * Turns a client's logged connection failures into rows of SLAHistory. A run picks up where the
 * newest row ends, removes that row if it carries no credit, loads the events since then into
 * memory and notes which activities were refused or disabled. It then walks the failures slot by
 * slot, asks for the server's own credit for each interval it writes, and ends with a zero-credit
 * row that marks how far it came. That row's end is the start of the next run, so the end times
 * written here fix the slot grid of later runs.
 */
#include "qvsystem/database/slahistory.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <memory>
#include <unordered_set>
#include <vector>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/platform.h"

namespace {

constexpr int64_t kSlotSeconds = 1200;
// Equals the length of one slot, 1200 / 60, so several server rows touching an interval cannot
// credit more minutes than it lasts.
constexpr int kMostCreditMinutes = 20;

// Event codes of clients_event_log (category, error).  The event store keeps
// a client's error as the signed 32-bit number it travels as
// (system/chain/clienteventlog.h), so the codes with the top bit set are
// looked for in that form.
constexpr int64_t StoredError(uint32_t nCode)
{
    // For example 0xC000000E becomes -1073741810, while 10061 has no top bit and stays as it is.
    return static_cast<int32_t>(nCode);
}
constexpr int64_t kCategoryApplication = 1;
constexpr int64_t kCategorySocket = 2;
constexpr int64_t kStopConnect = StoredError(0x80000036);
constexpr int64_t kConnectFailed = StoredError(0xC000000E);
constexpr int64_t kConnectionRefused = StoredError(10061);
constexpr int64_t kActivityDisabled = StoredError(0xC00000C9);

struct ClientEvent {
    int64_t nCategory = 0;
    int64_t nError = 0;
    int64_t nTime = 0;
    int64_t nActivity = 0;  // client_ex_long
};

// 00:00:00 local time of the first day of the month the time falls in.
int64_t FirstOfMonth(int64_t nTime)
{
    struct tm tmLocal {};
    PlatformLocalTime(static_cast<long>(nTime), &tmLocal);
    tmLocal.tm_mday = 1;
    tmLocal.tm_hour = 0;
    tmLocal.tm_min = 0;
    tmLocal.tm_sec = 0;
    // Daylight saving on the first may differ from that at nTime; -1 has the conversion work it
    // out. With the old value kept, a month in which the clocks changed would start an hour off.
    tmLocal.tm_isdst = -1;
    return static_cast<int64_t>(QV_mktime(&tmLocal));
}

// Inserts one row of the client's history; its result is not looked at.
void InsertInterval(ApiDatabase& database, const std::string& sClient, int64_t nFrom, int64_t nTo, int nCredit)
{
    ApiPreparedStatement insert;
    // The credit goes into minutes; min_credit is always 0 here. The column matters because the
    // next run recognises a removable last row by minutes=0.
    insert.m_sSQL = " INSERT INTO SLAHistory (from_date, to_date, client, qvi_errors, ssp_errors, minutes, min_credit, "
                    "status, reboot )  VALUES (:IntervalStart, :IntervalEnd, :QVBoxNum, 0, 1, :CreditMinutes,0,0,0 ) ";
    insert.SetLong(":IntervalStart", nFrom);
    insert.SetLong(":IntervalEnd", nTo);
    insert.SetString(":QVBoxNum", sClient);
    insert.SetLong(":CreditMinutes", nCredit);
    insert.ExecuteSQL(&database);
}

}  // namespace

bool UpdateSLAHistory(const std::string& sClientNumber, CApiError& error)
{
    return UpdateSLAHistoryAt(sClientNumber, static_cast<int64_t>(std::time(nullptr)), error);
}

bool UpdateSLAHistoryAt(const std::string& sClientNumber, int64_t nNow, CApiError& error)
{
    // Stays in scope to the end of the function, since the connection used throughout is obtained
    // through it.
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    ApiDatabase& database = *pDatabase;

    int64_t nStart = 0;
    {
        ApiPreparedStatement query;
        query.m_sSQL = "select max(TO_DATE)  from SLAhistory where CLIENT=:QVBoxNum";
        query.SetString(":QVBoxNum", sClientNumber);
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
        if (!rows) {
            sysdb::SetDatabaseError(error, database);
            return false;
        }
        // max() answers one row even for a client without history, so this branch runs then too;
        // the start is then 0 and the delete matches nothing.
        if (rows->Next() == 0) {
            nStart = sysdb::ColumnLong(*rows, 0);
            ApiPreparedStatement remove;
            // Only a row with minutes 0 goes, so the last interval that earned credit stays.
            // nStart keeps the removed row's end, and nothing before it is walked again.
            remove.m_sSQL = "delete from SLAHistory where client=:QVBoxNum and to_date=:ToDate and minutes=0 ";
            remove.SetString(":QVBoxNum", sClientNumber);
            remove.SetLong(":ToDate", nStart);
            remove.ExecuteSQL(&database);
        }
    }
    if (nStart == 0)
        nStart = FirstOfMonth(nNow);

    std::vector<ClientEvent> events;
    {
        ApiPreparedStatement query;
        // The range is half-open: an event at exactly nNow is left to a later run. The walk
        // depends on the order by time, both to find repeats of a slot next to each other and to
        // stop early.
        query.m_sSQL = "SELECT CATEGORY, ERROR, EV_TIME ,CLIENT_EX_LONG FROM   clients_event_log WHERE  USERID= :QVBoxNum "
                       "AND    EV_TIME >= :FromDate AND    EV_TIME < :CurDate AND    (CATEGORY= :CategoryAppl OR "
                       "CATEGORY= :CategorySock) AND    (ERROR= :StopConnectNum OR ERROR=:ConnectFailedNum OR "
                       "ERROR=:ConnectionRefusedNum OR ERROR= :ActivityDisabledNum ) ORDER  BY EV_TIME ";
        query.SetString(":QVBoxNum", sClientNumber);
        query.SetLong(":FromDate", nStart);
        query.SetLong(":CurDate", nNow);
        query.SetLong(":CategoryAppl", kCategoryApplication);
        query.SetLong(":CategorySock", kCategorySocket);
        query.SetLong(":StopConnectNum", kStopConnect);
        query.SetLong(":ConnectFailedNum", kConnectFailed);
        query.SetLong(":ConnectionRefusedNum", kConnectionRefused);
        query.SetLong(":ActivityDisabledNum", kActivityDisabled);
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
        if (!rows) {
            sysdb::SetDatabaseError(error, database);
            return false;
        }
        while (rows->Next() == 0)
            events.push_back({sysdb::ColumnLong(*rows, 0), sysdb::ColumnLong(*rows, 1), sysdb::ColumnLong(*rows, 2),
                              sysdb::ColumnLong(*rows, 3)});
    }

    // The client activities that were refused or disabled at any time of the
    // events read: one pass instead of a search per failed connection.
    std::unordered_set<int64_t> refused;
    for (const ClientEvent& event : events)
        if ((event.nCategory == kCategorySocket && event.nError == kConnectionRefused) ||
            (event.nCategory == kCategoryApplication && event.nError == kActivityDisabled))
            refused.insert(event.nActivity);

    // Slot 0 is a real slot, so nCurrentSlot alone could not tell "none yet" from "slot 0 done",
    // and a failure in the first 20 minutes would be passed over.
    bool bHaveSlot = false;
    int64_t nCurrentSlot = 0;
    int64_t nLastEnd = 0;
    for (const ClientEvent& event : events) {
        const bool bFailed = (event.nCategory == kCategoryApplication && event.nError == kStopConnect) ||
                             (event.nCategory == kCategorySocket && event.nError == kConnectFailed);
        if (!bFailed)
            continue;
        // With nStart 10000 an event at 12500 falls in slot 2500 / 1200 = 2, the interval from
        // 12400 to 13600.
        const int64_t nSlot = (event.nTime - nStart) / kSlotSeconds;
        // The first failure in a slot stands for the whole slot; later ones are passed over even
        // if the first led to no interval.
        if (bHaveSlot && nSlot == nCurrentSlot)
            continue;
        const int64_t nFrom = nStart + nSlot * kSlotSeconds;
        const int64_t nTo = nFrom + kSlotSeconds;
        // The events are in time order, so those that follow lie in this unfinished slot or a
        // later one and the walk can end. The interval 12400 to 13600 is taken once nNow reaches
        // 13600.
        if (nTo > nNow)
            break;
        if (refused.count(event.nActivity) != 0) {
            const int nCredit = GetSystemSLAMinutes(database, nFrom, nTo, error);
            // A credit of 0 is a valid answer, so failure shows only in the error number. The test
            // works because GetSystemSLAMinutes clears the error first.
            if (error.m_nNumber != 0)
                return false;
            InsertInterval(database, sClientNumber, nFrom, nTo, nCredit);
            nLastEnd = nTo;
        }
        bHaveSlot = true;
        nCurrentSlot = nSlot;
    }

    // With nLastEnd 5000 and nNow 10000, nLast is 9999, 4999 / 1200 gives 4 slots and the row
    // covers 8600 to 9800. With nLastEnd 9000, nLast is 10199, no whole slot fits and no row is
    // written. When the walk wrote nothing nLastEnd is 0 and the boundaries are multiples of 1200:
    // nNow 10000 gives 8400 to 9600.
    const int64_t nLast = std::max(nNow, nLastEnd + kSlotSeconds) - 1;
    const int64_t nSlots = (nLast - nLastEnd) / kSlotSeconds;
    if (nSlots > 0) {
        const int64_t nEnd = nLastEnd + nSlots * kSlotSeconds;
        InsertInterval(database, sClientNumber, nEnd - kSlotSeconds, nEnd, 0);
    }
    return true;
}

int GetSystemSLAMinutes(ApiDatabase& database, int64_t nStart, int64_t nEnd, CApiError& error)
{
    error.Clear();
    ApiPreparedStatement query;
    // Rows are half-open, so for an interval from 2400 to 3600 a server row ending at 2400 does
    // not count, while one covering 2000 to 3000 does.
    query.m_sSQL = "SELECT minutes FROM SLAhistory WHERE client = 'System' AND "
                   "((FROM_DATE <= :Start AND :Start < TO_DATE) OR (FROM_DATE <= :End AND :End < TO_DATE) OR "
                   "(:Start < FROM_DATE AND :End > TO_DATE))";
    query.SetLong(":Start", nStart);
    query.SetLong(":End", nEnd);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return 0;
    }
    int64_t nMinutes = 0;
    while (rows->Next() == 0)
        nMinutes += static_cast<int32_t>(sysdb::ColumnLong(*rows, 0));
    // The sum is kept in 64 bits and capped before it is narrowed to int: rows of 15 and 12
    // minutes add up to 27 and give 20.
    return static_cast<int>(std::min<int64_t>(nMinutes, kMostCreditMinutes));
}
