/*
 * Runs small single-row queries on the system database and turns them into sizes, a file count or
 * a mail address. The public functions bind their ids and hand the statement to FirstRow, directly
 * or through FirstText, which tells a failed statement from an empty result. That difference
 * becomes their return value.
 */
#include "activity/vdractivity/vdrsetlookups.h"

#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"

namespace vdrsetlookups {

// The statement's rows positioned on the first one; null when there is
// none or the statement failed, which bFailed tells apart.
std::unique_ptr<ApiResultSet> FirstRow(ApiPreparedStatement& statement, CApiError& error, bool& bFailed)
{
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(statement, error);
    // Recorded before the reset below, since both cases end as a null pointer: here null means
    // that the statement failed, afterwards it can also mean that there was no row.
    bFailed = rows == nullptr;
    // Next gives 0 when it stands on a row; with any other value the rows are dropped, so callers
    // can read columns from a non-null result at once.
    if (rows && rows->Next() != 0)
        rows.reset();
    return rows;
}

// The first row's text into sOut; without a row sOut is left as it was.
bool FirstText(ApiPreparedStatement& statement, std::string& sOut, CApiError& error)
{
    bool bFailed = false;
    std::unique_ptr<ApiResultSet> row = FirstRow(statement, error, bFailed);
    if (row)
        sOut = sysdb::ColumnText(*row, 0);
    return !bFailed;
}

} // namespace vdrsetlookups

bool GetBackupSetSizes(int64_t nClientId, int64_t nRequestId, double& dProtectedSize, double& dNativeSize,
                       CApiError& error)
{
    // Both results are cleared before the first way out, so a skipped, failed or empty look-up
    // cannot leave a caller's old numbers standing.
    dProtectedSize = 0;
    dNativeSize = 0;
    if (nClientId < 1 || nRequestId < 1)
        return true;
    ApiPreparedStatement select;
    select.m_sSQL = "SELECT prot_size, native_size FROM qvset_size WHERE box_id = :BoxID AND req_id = :ReqID LIMIT 1";
    select.SetLong(":BoxID", nClientId);
    select.SetLong(":ReqID", nRequestId);
    bool bFailed = false;
    std::unique_ptr<ApiResultSet> row = vdrsetlookups::FirstRow(select, error, bFailed);
    if (row) {
        // Columns are read by their position in the SELECT, counted from 0; reordering the column
        // list means changing these calls too.
        dProtectedSize = sysdb::ColumnDouble(*row, 0);
        dNativeSize = sysdb::ColumnDouble(*row, 1);
    }
    return !bFailed;
}

bool GetBackupSetFileCount(int64_t nClientId, int64_t nRequestId, uint64_t& nFiles, CApiError& error)
{
    nFiles = 0;
    if (nClientId < 1 || nRequestId < 1)
        return true;
    ApiPreparedStatement select;
    select.m_sSQL = "SELECT files FROM backup_sets WHERE box_id = :BoxID AND req_id = :ReqID LIMIT 1";
    select.SetLong(":BoxID", nClientId);
    select.SetLong(":ReqID", nRequestId);
    bool bFailed = false;
    std::unique_ptr<ApiResultSet> row = vdrsetlookups::FirstRow(select, error, bFailed);
    if (row)
        nFiles = static_cast<uint64_t>(sysdb::ColumnLong(*row, 0));
    return !bFailed;
}

bool GetClientLocationEmail(std::string& sAddress, int64_t nClientId, CApiError& error)
{
    if (nClientId < 1)
        return false;
    ApiPreparedStatement select;
    // The inner join gives no row when the client has no matching location; that ends as true with
    // sAddress unchanged, so a caller should start with an empty text.
    select.m_sSQL = "SELECT l.email_addr FROM qvbox b JOIN location l ON l.id = b.location_id "
                    "WHERE b.box_id = :BoxID LIMIT 1";
    select.SetLong(":BoxID", nClientId);
    return vdrsetlookups::FirstText(select, sAddress, error);
}

bool GetCustomerLocationEmail(std::string& sAddress, int64_t nAccountId, CApiError& error)
{
    if (nAccountId < 1)
        return false;
    ApiPreparedStatement select;
    // Starts from the customer row by account id and needs no client; a customer without a
    // matching location again leaves sAddress unchanged.
    select.m_sSQL = "SELECT l.email_addr FROM customer c JOIN location l ON l.id = c.location_id "
                    "WHERE c.account_id = :AccountID LIMIT 1";
    select.SetLong(":AccountID", nAccountId);
    return vdrsetlookups::FirstText(select, sAddress, error);
}

bool GetNotificationEmail(std::string& sAddress, CApiError& error)
{
    ApiPreparedStatement select;
    // There is no filter and no order, so with several rows the database would decide which one
    // counts.
    select.m_sSQL = "SELECT notif_email FROM var_data LIMIT 1";
    return vdrsetlookups::FirstText(select, sAddress, error);
}
