#include "qvsystem/operator/monitoring/nocrows.h"

#include <memory>

#include "api/encryptedvalue.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/operator/operframe.h"
#include "util/constanttime.h"

namespace nocrows {

int64_t GetNocIdByGuid(ApiDatabase& database, const std::string& sGuid, CApiError& error)
{
    if (sGuid.empty())
        return 0;
    // Every centre's GUID is read and compared here, so that neither the
    // database nor a statement log ever sees the GUID asked for, and the
    // time taken does not tell where a guess went wrong.
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT noc_id, noc_guid FROM monitoring_settings";
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return 0;
    }
    int64_t nFound = 0;
    while (rows->Next() == 0) {
        const std::string sStored = sysdb::ColumnText(*rows, 1);
        const bool bSameLength = sStored.size() == sGuid.size();
        const bool bEqual =
            bSameLength && EqualInConstantTime(reinterpret_cast<const uint8_t*>(sStored.data()),
                                               reinterpret_cast<const uint8_t*>(sGuid.data()), sGuid.size());
        if (bEqual && nFound == 0)
            nFound = sysdb::ColumnLong(*rows, 0);
    }
    return nFound;
}

bool LoadNocIdMap(ApiDatabase& database, int64_t nNocId, const char* pszTable, const char* pszColumns, RowMap& rows,
                  CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = std::string("SELECT ") + pszColumns + " FROM " + pszTable + " WHERE noc_id=:noc_id";
    query.SetLong(":noc_id", nNocId);
    std::unique_ptr<ApiResultSet> result(query.ExecuteQuery(&database));
    if (!result) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    while (result->Next() == 0)
        rows[sysdb::ColumnLong(*result, 0)] = sysdb::ColumnLong(*result, 1);
    return true;
}

bool DeleteUnmarkedRows(ApiDatabase& database, const char* pszTable, const char* pszIdColumn, const RowMap& rows,
                        CApiError& error)
{
    const std::string sSQL = std::string("DELETE FROM ") + pszTable + " WHERE " + pszIdColumn + "=:id";
    for (const auto& [nKey, nRowId] : rows) {
        (void)nKey;
        if (nRowId <= 0)
            continue;
        ApiPreparedStatement statement;
        statement.m_sSQL = sSQL;
        statement.SetLong(":id", nRowId);
        if (!sysdb::Execute(database, statement, error))
            return false;
    }
    return true;
}

bool InsertKeptRow(ApiDatabase& database, ApiPreparedStatement& statement, RowMap& rows, int64_t nKey,
                   CApiError& error)
{
    statement.m_sSQL += " RETURNING id";
    std::unique_ptr<ApiResultSet> result(statement.ExecuteQuery(&database));
    if (!result) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    if (result->Next() == 0)
        rows[nKey] = -sysdb::ColumnLong(*result, 0);
    return true;
}

bool CWatchedClients::Load(ApiDatabase& database, int64_t nNocId, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT coalesce(acc_id, 0), coalesce(box_id, 0), monitored FROM monitoring_clients "
                   "WHERE noc_id = :NocID";
    query.SetLong(":NocID", nNocId);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    while (rows->Next() == 0) {
        const int64_t nAccount = sysdb::ColumnLong(*rows, 0);
        const int64_t nClient = sysdb::ColumnLong(*rows, 1);
        const int64_t nMonitored = sysdb::ColumnLong(*rows, 2);
        if (nClient != 0)
            m_Clients[nClient] = nMonitored;
        else if (nAccount != 0)
            m_Accounts[nAccount] = nMonitored;
        else {
            m_bEvery = true;
            m_nEvery = nMonitored;
        }
    }
    return true;
}

bool CWatchedClients::WatchesClient(int64_t nClientId, int64_t nAccountId) const
{
    const auto own = m_Clients.find(nClientId);
    if (own != m_Clients.end())
        return own->second != 0;
    return nAccountId != 0 ? WatchesAccount(nAccountId) : m_bEvery && m_nEvery != 0;
}

bool CWatchedClients::WatchesAccount(int64_t nAccountId) const
{
    const auto account = m_Accounts.find(nAccountId);
    if (account != m_Accounts.end())
        return account->second != 0;
    return m_bEvery && m_nEvery != 0;
}

bool LoadClientAccounts(ApiDatabase& database, std::map<int64_t, int64_t>& accounts, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT b.box_id, c.account_id FROM qvbox b JOIN customer c ON b.account_num = c.account_num";
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    while (rows->Next() == 0)
        accounts[sysdb::ColumnLong(*rows, 0)] = sysdb::ColumnLong(*rows, 1);
    return true;
}

bool StoredPassword(const std::string& sPlain, std::string& sStored, CApiError& error)
{
    sStored.clear();
    if (sPlain.empty())
        return true;
    CEncryptedValue value(CEncryptedValue::TYPE_AES256);
    return value.SetValueData(reinterpret_cast<const unsigned char*>(sPlain.data()), sPlain.size(), false, error) &&
           value.GetPlainValue(sStored, true, error);
}

void SetNotWatched(CApiError& error, int64_t nId)
{
    operframe::SetKeyFailure(error, "QVERR_NOC_NOT_WATCHED", nId);
}

}  // namespace nocrows
