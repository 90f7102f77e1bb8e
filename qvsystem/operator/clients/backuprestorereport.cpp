#include "qvsystem/operator/clients/backuprestorereport.h"

#include <ctime>
#include <map>
#include <memory>
#include <utility>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/operatorreportrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/platform.h"
#include "serv/clnt/recordtext.h"

namespace {

constexpr size_t kClientNumberLength = 24;
constexpr size_t kAccountNumberLength = 20;

// The sums of one client and day.
struct DaySums {
    int64_t nMinutes = 0;
    int64_t nSessions = 0;
    int64_t nBackupFiles = 0;
    double dRestoreFiles = 0;
    double dBackupAmount = 0;
    int64_t nBackups = 0;
    double dRestores = 0;
    double dRestoreAmount = 0;
};

// 00:00:00 local time of the day the time falls on.
int64_t LocalMidnight(int64_t nTime)
{
    struct tm tmLocal {};
    PlatformLocalTime(static_cast<long>(nTime), &tmLocal);
    tmLocal.tm_hour = 0;
    tmLocal.tm_min = 0;
    tmLocal.tm_sec = 0;
    tmLocal.tm_isdst = -1;
    return static_cast<int64_t>(QV_mktime(&tmLocal));
}

// The scope's condition on a column of client numbers, with :ID bound.
std::string ScopeCondition(char cScope, const char* pszColumn)
{
    if (cScope == 'C')
        return std::string(pszColumn) + " IN (SELECT qvbox_snum FROM qvbox WHERE account_num = :ID) ";
    if (cScope == 'B')
        return std::string(pszColumn) + " = :ID ";
    return std::string(pszColumn) + " IN (SELECT qvbox_snum FROM qvbox) ";
}

}  // namespace

bool GetBackupRestoreReportRows(int64_t nFrom, int64_t nTo, const std::string& sIdentifier, char cScope,
                                std::vector<ReportBakRstList>& rows, CApiError& error)
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;

    std::map<std::string, std::string> accounts;  // client number -> account number
    {
        ApiPreparedStatement query;
        query.m_sSQL = "SELECT qvbox_snum, account_num FROM qvbox ";
        if (cScope == 'C')
            query.m_sSQL += "WHERE account_num = :ID ";
        else if (cScope == 'B')
            query.m_sSQL += "WHERE qvbox_snum = :ID ";
        if (cScope == 'C' || cScope == 'B')
            query.SetString(":ID", sIdentifier);
        std::unique_ptr<ApiResultSet> clients(query.ExecuteQuery(pDatabase));
        if (!clients) {
            sysdb::SetDatabaseError(error, *pDatabase);
            return false;
        }
        while (clients->Next() == 0)
            accounts[sysdb::ColumnText(*clients, 0).substr(0, kClientNumberLength)] =
                sysdb::ColumnText(*clients, 1).substr(0, kAccountNumberLength);
    }

    std::map<std::pair<std::string, int64_t>, DaySums> days;
    {
        ApiPreparedStatement query;
        query.m_sSQL =
            "SELECT qvbox_snum, start_session_time, end_session_time, files, "
            "COALESCE(online_amount, 0) + COALESCE(qvdelta_amount, 0) + COALESCE(lib_amount, 0), session_type "
            "FROM connection_log WHERE session_type IN (1, 2) AND start_session_time >= :FromDate AND "
            "start_session_time <= :ToDate AND end_session_time is NOT NULL AND " +
            ScopeCondition(cScope, "qvbox_snum");
        query.SetLong(":FromDate", nFrom);
        query.SetLong(":ToDate", nTo);
        if (cScope == 'C' || cScope == 'B')
            query.SetString(":ID", sIdentifier);
        std::unique_ptr<ApiResultSet> sessions(query.ExecuteQuery(pDatabase));
        if (!sessions) {
            sysdb::SetDatabaseError(error, *pDatabase);
            return false;
        }
        while (sessions->Next() == 0) {
            const int64_t nStart = sysdb::ColumnLong(*sessions, 1);
            const int64_t nEnd = sysdb::ColumnLong(*sessions, 2);
            const int64_t nFiles = sysdb::ColumnLong(*sessions, 3);
            const double dAmount = sysdb::ColumnDouble(*sessions, 4);
            DaySums& sums =
                days[{sysdb::ColumnText(*sessions, 0).substr(0, kClientNumberLength), LocalMidnight(nStart)}];
            sums.nMinutes += (nEnd - nStart) / 60;
            sums.nSessions += 1;
            if (sysdb::ColumnLong(*sessions, 5) == 1) {
                sums.nBackupFiles += nFiles;
                sums.dBackupAmount += dAmount;
                sums.nBackups += 1;
            } else {
                sums.dRestoreFiles += static_cast<double>(nFiles);
                sums.dRestoreAmount += dAmount;
                sums.dRestores += 1.0;
            }
        }
    }

    for (const auto& [key, sums] : days) {
        const auto account = accounts.find(key.first);
        if (account == accounts.end())
            continue;
        ReportBakRstList& item = rows.emplace_back();
        CopyRecordText(item.m_szBoxSerial, key.first);
        item.m_nDay = key.second;
        item.m_nMinutes = sums.nMinutes;
        item.m_nSessions = sums.nSessions;
        item.m_nBackupFiles = sums.nBackupFiles;
        item.m_dRestoreFiles = sums.dRestoreFiles;
        item.m_dBackupAmount = sums.dBackupAmount * (1.0 / 1024);
        item.m_nBackups = sums.nBackups;
        item.m_dRestores = sums.dRestores;
        item.m_dRestoreAmount = sums.dRestoreAmount * (1.0 / 1024);
        CopyRecordText(item.m_szAccountNum, account->second);
        item.m_nField12 = 0;
    }
    return true;
}
