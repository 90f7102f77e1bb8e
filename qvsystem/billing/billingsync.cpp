// The billing service's customers, backup sets and archive servers.
#include "qvsystem/billing/billingsync.h"

#include <memory>
#include <string>
#include <vector>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/tovconfigrecords.h"
#include "ombrixapi/records/tovsyncrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/operator/branding/brandingdescriptionlist.h"
#include "qvsystem/operator/branding/opercustomerbrandingdir.h"
#include "qvsystem/operator/operframe.h"

namespace billingsync {
namespace {

// Answers three billing requests from the database: customers (listing them or setting their
// branding folders), backup sets and archive servers. Each handler first checks the operation and
// the record type, then gets a connection and hands it to a helper that fills either the answer's
// items or the error. Back in the handler, a set error number empties the list, so an error goes
// out without items. The handlers return 0 on every path, so the outcome has to be read from the
// response's error.
constexpr int kSetFolders = 0;
constexpr int kListCustomers = 1;
constexpr int kList = 0;

// ListCustomers reads these columns by position, 0 to 6, so a column added or moved here must be
// moved there too.
constexpr const char* kCustomersSQL =
    "SELECT account_id, account_num, company_name, contact, status, branding_dir, flag FROM customer";
constexpr const char* kSetFolderSQL = "UPDATE customer SET    branding_dir = :BrandingDir WHERE  account_id = :AccountID ";
// EXISTS instead of a join keeps each set to one row however many qvbox rows share its box_id, and
// drops sets whose client is gone. The active column is returned, not filtered on.
constexpr const char* kBackupSetsSQL =
    "SELECT s.box_id, s.req_id, s.set_name, s.set_type, s.active FROM backup_sets s "
    "WHERE EXISTS (SELECT 1 FROM qvbox b WHERE b.box_id = s.box_id)";
// The cookie column is left out on purpose of the answer below, so the stored value is not even
// read here.
constexpr const char* kArchiveServersSQL = "SELECT srvid, zek_ip, sys_id FROM zek_server";

void ListCustomers(ApiDatabase& database, ApiItems<TovCustomerList>& answer, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = kCustomersSQL;
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    // A null result set means the query failed; the reason is then taken from the connection.
    // Otherwise the unique_ptr frees the rows on return.
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    // Next gives 0 for as long as it has moved to a row, so a table without rows ends the loop at
    // once and leaves an empty list with no error.
    while (rows->Next() == 0) {
        TovCustomerList& item = answer.emplace_back();
        item.m_nAccountId = sysdb::ColumnLong(*rows, 0);
        item.m_sAccountNum = sysdb::ColumnText(*rows, 1);
        item.m_sCompanyName = sysdb::ColumnText(*rows, 2);
        item.m_sContact = sysdb::ColumnText(*rows, 3);
        item.m_nStatus = sysdb::ColumnLong(*rows, 4);
        item.m_sBrandingDir = sysdb::ColumnText(*rows, 5);
        item.m_nFlag = sysdb::ColumnLong(*rows, 6);
    }
}

void SetFolders(ApiDatabase& database, const ApiItems<TovCustomerList>& items, CApiError& error)
{
    // Without items there is nothing to check, so the branding directories are not listed either.
    if (items.empty())
        return;
    // Listed once before the loop, so all items of a request are judged against the same set of
    // folders.
    std::vector<std::string> folders;
    CBrandingDescriptionList().ListBrandingDirectories(folders);
    // Check and update alternate item by item instead of checking everything first. With three
    // items of which the second names an unknown folder, the first is already updated, the second
    // sets the error and the third is never looked at.
    for (const TovCustomerList& item : items) {
        if (!IsStorableBrandingFolder(item.m_sBrandingDir, folders)) {
            // The key error comes first because the refused folder name is appended to its text.
            SetKeyError(error, 0x301, "RODOZIRIZ_DIR_NOT_FOUND_ERR");
            error.AddErrorText(item.m_sBrandingDir.c_str());
            return;
        }
        ApiPreparedStatement update;
        update.m_sSQL = kSetFolderSQL;
        update.SetLong(":AccountID", item.m_nAccountId);
        update.SetString(":BrandingDir", item.m_sBrandingDir);
        // Execute receives the error object and reports failure by false, so leaving here is
        // enough to stop the remaining items.
        if (!sysdb::Execute(database, update, error))
            return;
    }
}

void ListBackupSets(ApiDatabase& database, ApiItems<TovBackupSetList>& answer, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = kBackupSetsSQL;
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    while (rows->Next() == 0) {
        TovBackupSetList& item = answer.emplace_back();
        item.m_nBoxId = sysdb::ColumnLong(*rows, 0);
        item.m_nReqId = sysdb::ColumnLong(*rows, 1);
        item.m_sSetName = sysdb::ColumnText(*rows, 2);
        item.m_nSetType = sysdb::ColumnLong(*rows, 3);
        item.m_nActive = sysdb::ColumnLong(*rows, 4);
    }
}

void ListArchiveServers(ApiDatabase& database, ApiItems<TovZekServersList>& answer, CApiError& error)
{
    // The ids are read as numbers and the address as text, in the order of kArchiveServersSQL.
    ApiPreparedStatement query;
    query.m_sSQL = kArchiveServersSQL;
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    while (rows->Next() == 0) {
        TovZekServersList& item = answer.emplace_back();
        item.m_nServerId = sysdb::ColumnLong(*rows, 0);
        item.m_sAddress = sysdb::ColumnText(*rows, 1);
        item.m_nSystemId = sysdb::ColumnLong(*rows, 2);
        // The cookie's room, zero-filled: the stored login secret stays here.
        item.m_nCookieLength = TovZekServersList::kSentCookieBytes;
    }
}

}  // namespace
}  // namespace billingsync

int BillingOnTovCustomer(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace billingsync;
    CApiError& error = pResponse->m_Error;
    auto* pSent = MessageItems<TovCustomerList>(pRequest);
    auto* pAnswer = MessageItems<TovCustomerList>(pResponse);
    // MessageItems gives null for a message that does not hold this item type; such a message is
    // answered like an unknown operation, before a connection is asked for.
    if ((nOperation != kSetFolders && nOperation != kListCustomers) || pSent == nullptr || pAnswer == nullptr) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    // Declared at function level so that it outlives the helper, which works on the connection
    // obtained through it.
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return 0;
    // Only the two operations admitted above get here, so the else branch is kSetFolders. It reads
    // the request's items and adds none to the answer.
    if (nOperation == kListCustomers)
        ListCustomers(*pDatabase, *pAnswer, error);
    else
        SetFolders(*pDatabase, *pSent, error);
    if (error.m_nNumber != 0)
        pAnswer->clear();
    return 0;
}

int BillingOnTovBackupSet(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*,
                          Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    auto* pAnswer = MessageItems<TovBackupSetList>(pResponse);
    // The request is not looked at, so only the operation and the answer's type can be refused.
    if (nOperation != billingsync::kList || pAnswer == nullptr) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return 0;
    billingsync::ListBackupSets(*pDatabase, *pAnswer, error);
    if (error.m_nNumber != 0)
        pAnswer->clear();
    return 0;
}

int BillingOnTovZekServers(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*,
                           Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    auto* pAnswer = MessageItems<TovZekServersList>(pResponse);
    if (nOperation != billingsync::kList || pAnswer == nullptr) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    DBManager::ProcessManagerUser user;
    // On null the error has been filled by Connection, and the list is still untouched.
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return 0;
    billingsync::ListArchiveServers(*pDatabase, *pAnswer, error);
    if (error.m_nNumber != 0)
        pAnswer->clear();
    return 0;
}
