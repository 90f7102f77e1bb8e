/*
 * Inserts the rows a new customer or client starts with: quota and storage history for both, and
 * sizes, tools, cluster and address range for a client. History settings are inherited, a
 * customer's from the row of cust_id 0 and a client's from its customer's row, so a customer's
 * defaults have to be in place before its clients can take them over. The two client functions
 * write the same six rows in the same order, one with separate statements and the other with a
 * single text. Nothing here begins or ends a transaction; that is left to the caller.
 */
#include "qvsystem/database/ownerdefaults.h"

#include <ctime>
#include <memory>
#include <string>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/database/qvsdbmanager.h"

namespace {

// Storage history without a row to copy: daily, kept three months.
constexpr long kDefaultHistoryInterval = 1440;
constexpr long kDefaultHistoryKeep = 3;

// The caller's connection, or else a pooled one; null with the error.
ApiDatabase* DefaultsConnection(ApiDatabase* pDatabase, CApiError& error)
{
    // The pool is asked only when the caller passes no connection, so work inside a caller's
    // transaction stays on that transaction's connection.
    return pDatabase != nullptr ? pDatabase : sysdb::Connection(&g_DBManager, error);
}

// Runs the statement with :AccID, :BoxID and :Now bound; false with the
// error when it fails.
bool RunDefaultsInsert(ApiDatabase& database, const char* pszSQL, int64_t nAccountId, int64_t nBoxId,
                       CApiError& error)
{
    // All three names are set whatever the text uses; kClientToolsSQL, for example, holds only
    // :BoxID. That lets one helper serve every fixed insert.
    ApiPreparedStatement insert;
    insert.m_sSQL = pszSQL;
    insert.SetLong(":AccID", static_cast<long>(nAccountId));
    insert.SetLong(":BoxID", static_cast<long>(nBoxId));
    // Read once per call, so the three times in a qvbox_size row are equal.
    insert.SetLong(":Now", static_cast<long>(std::time(nullptr)));
    if (insert.ExecuteSQL(&database) == 0)
        return true;
    sysdb::SetDatabaseError(error, database);
    return false;
}

// The storage-history settings of the owner (cust_id, box_id) copied to a
// new row (account, box); the defaults when it has none or it cannot be
// read.
bool CopyHistorySettings(ApiDatabase& database, int64_t nFromAccount, int64_t nAccountId, int64_t nBoxId,
                         CApiError& error)
{
    // Set before the read and overwritten only when a row arrives, so a failed or empty select
    // ends in the same insert with 1440 and 3 and leaves the error record alone.
    long nInterval = kDefaultHistoryInterval;
    long nKeep = kDefaultHistoryKeep;
    {
        // The inner block destroys the result set, then its statement, before the insert runs on
        // the same connection.
        ApiPreparedStatement select;
        select.m_sSQL = "SELECT interval, keeplog FROM storage_his_settings WHERE cust_id = :From AND box_id = 0";
        select.SetLong(":From", static_cast<long>(nFromAccount));
        std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(&database));
        if (rows && rows->Next() == 0) {
            rows->getLong(0, nInterval);
            rows->getLong(1, nKeep);
        }
    }
    ApiPreparedStatement insert;
    insert.m_sSQL = "INSERT INTO storage_his_settings (cust_id, box_id, interval,keeplog) "
                    "VALUES (:AccID, :BoxID, :int, :keep)";
    insert.SetLong(":AccID", static_cast<long>(nAccountId));
    insert.SetLong(":BoxID", static_cast<long>(nBoxId));
    insert.SetLong(":int", nInterval);
    insert.SetLong(":keep", nKeep);
    if (insert.ExecuteSQL(&database) == 0)
        return true;
    sysdb::SetDatabaseError(error, database);
    return false;
}

} // namespace

bool AddCustomerDefaults(int64_t nAccountId, CApiError& error, ApiDatabase* pDatabase)
{
    pDatabase = DefaultsConnection(pDatabase, error);
    if (pDatabase == nullptr)
        return false;
    // The quota text has no :BoxID, so the 0 passed for it has no effect there. In the history
    // copy the first 0 is the source cust_id and the last is the new row's box_id, which marks it
    // as the customer's own row. The && skips the copy when the quota insert fails, leaving that
    // insert's error in place.
    return RunDefaultsInsert(*pDatabase,
                             "INSERT INTO customer_quota (account_id, flag, quota, quota_unit, method, "
                             "warning_level1, warning_level2, warning_level3, stop_level, box_quota, "
                             "box_quota_unit, box_method, box_warning_level1, box_warning_level2, "
                             "box_warning_level3, box_stop_level, last_warning_level, last_warning_time) "
                             "VALUES (:AccID, 0, 0, 2, 0, 75, 85, 95, 10, 0, 2, 0, 75, 85, 95, 10, 0, 0)",
                             nAccountId, 0, error) &&
           CopyHistorySettings(*pDatabase, 0, nAccountId, 0, error);
}

namespace {

// A new client's rows, in their order; each binds :AccID, :BoxID and :Now
// as it needs.
const char kClientQuotaSQL[] = "INSERT INTO qvbox_quota (box_id, quota, quota_unit, method, warning_level1, "
                               "warning_level2, warning_level3, stop_level, flag, account_id, "
                               "last_warning_level, last_warning_time) "
                               "VALUES (:BoxID, 0, 1, 0, 75, 85, 95, 10, 0, :AccID, 0, 0)";
const char kClientSizeSQL[] = "INSERT INTO qvbox_size (box_id, qv_size, prot_size, lib_size, reset_time, "
                              "prot_update_time, qv_update_time, prot_avg, qv_avg, prot_max, qv_max) "
                              "VALUES (:BoxID, 0, 0, 0, :Now, :Now, :Now, 0, 0, 0, 0)";
const char kClientToolsSQL[] = "INSERT INTO clients_tools (box_id, local_type) VALUES (:BoxID, 1)";
const char kClientClusterSQL[] = "INSERT INTO qvbox_cluster (box_id, box_cluster_id) VALUES (:BoxID, 0)";
// The two ends span every IPv4 address.
const char kClientAddressSQL[] = "INSERT INTO qvbox_address (box_id, from_addr, to_addr) "
                                 "VALUES (:BoxID, '0.0.0.0', '255.255.255.255')";
// The customer's storage-history settings (the first row read) copied to
// the client, the defaults without one.
const char kClientHistorySQL[] =
    "INSERT INTO storage_his_settings (cust_id, box_id, interval, keeplog) "
    "SELECT :AccID, :BoxID, COALESCE(s.interval, 1440), COALESCE(s.keeplog, 3) FROM (SELECT 1) AS one "
    "LEFT JOIN LATERAL (SELECT interval, keeplog FROM storage_his_settings WHERE cust_id = :AccID AND box_id = 0 "
    "LIMIT 1) AS s ON true";
// kClientHistorySQL repeats both defaults as literals; this stops the build when a constant is
// changed without the text. Its COALESCE also replaces a NULL column on its own, so a row with
// NULL and 6 gives 1440 and 6.
static_assert(kDefaultHistoryInterval == 1440 && kDefaultHistoryKeep == 3, "the defaults written above");

}  // namespace

// Source and target account are the same in the history copy: for account 12 and client 40 it
// reads row (12, 0) and writes row (12, 40). The first failing insert ends the chain with its
// error, and rows already inserted stay unless the caller's transaction is rolled back.
bool AddClientDefaults(int64_t nAccountId, int64_t nBoxId, CApiError& error, ApiDatabase* pDatabase)
{
    pDatabase = DefaultsConnection(pDatabase, error);
    if (pDatabase == nullptr)
        return false;
    return RunDefaultsInsert(*pDatabase, kClientQuotaSQL, nAccountId, nBoxId, error) &&
           RunDefaultsInsert(*pDatabase, kClientSizeSQL, nAccountId, nBoxId, error) &&
           CopyHistorySettings(*pDatabase, nAccountId, nAccountId, nBoxId, error) &&
           RunDefaultsInsert(*pDatabase, kClientToolsSQL, nAccountId, nBoxId, error) &&
           RunDefaultsInsert(*pDatabase, kClientClusterSQL, nAccountId, nBoxId, error) &&
           RunDefaultsInsert(*pDatabase, kClientAddressSQL, nAccountId, nBoxId, error);
}

// Sends the six inserts in one ExecuteSQL call, so the history settings are copied inside the SQL
// instead of being read into variables between statements. The connection is a reference because
// there is no fallback to the pool. A row added to or changed in AddClientDefaults has to be
// matched here.
bool AddClientDefaultsInTransaction(int64_t nAccountId, int64_t nBoxId, CApiError& error, ApiDatabase& database)
{
    // The separators are added here, so the single texts must not end in a semicolon of their own.
    const std::string sSQL = std::string(kClientQuotaSQL) + "; " + kClientSizeSQL + "; " + kClientHistorySQL + "; " +
                             kClientToolsSQL + "; " + kClientClusterSQL + "; " + kClientAddressSQL;
    return RunDefaultsInsert(database, sSQL.c_str(), nAccountId, nBoxId, error);
}
