#include "qvsystem/boxaccounts.h"

#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"

namespace {

constexpr long kSystemDatabase = 0;
constexpr short kDatabaseErrorType = 0x304;

const char kAccountOfSerialSQL[] = "SELECT account_num FROM qvbox WHERE qvbox_snum = :sn";
const char kAllAccountsSQL[] =
    "SELECT   b.box_id, c.account_id "
    "FROM     qvbox b, customer c "
    "WHERE    c.account_num = b.account_num ";
const char kOneAccountSQL[] =
    "SELECT   b.box_id, c.account_id "
    "FROM     qvbox b, customer c "
    "WHERE    c.account_id = :AccountID "
    "AND      c.account_num = b.account_num";

// Runs the statement on a connection of the system database; null when no
// manager is set, the manager has no connection or the query fails.  The
// connection used is left in pDatabase (null without one).
std::unique_ptr<ApiResultSet> RunOnSystemDatabase(ApiPreparedStatement& statement,
                                                  ApiDatabase*& pDatabase)
{
    pDatabase = nullptr;
    DBManager::ProcessManagerUser user;
    if (user.Get() == nullptr)
        return nullptr;
    pDatabase = user.Get()->GetConnection(kSystemDatabase, false);
    if (pDatabase == nullptr)
        return nullptr;
    return std::unique_ptr<ApiResultSet>(statement.ExecuteQuery(pDatabase));
}

} // namespace

std::string GetBoxAccountNumber(const std::string& sSerialNumber)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = kAccountOfSerialSQL;
    statement.SetString(":sn", sSerialNumber);

    ApiDatabase* pDatabase = nullptr;
    std::unique_ptr<ApiResultSet> rows = RunOnSystemDatabase(statement, pDatabase);
    std::string sAccount;
    if (rows && rows->Next() == 0)
        rows->getString(0, sAccount);
    return sAccount;
}

bool LoadBoxAccountMap(BoxAccountMap& accounts, CApiError& err, int64_t nAccountId)
{
    accounts.clear();
    ApiPreparedStatement statement;
    if (nAccountId < 1) {
        statement.m_sSQL = kAllAccountsSQL;
    } else {
        statement.m_sSQL = kOneAccountSQL;
        statement.SetLong(":AccountID", nAccountId);
    }

    ApiDatabase* pDatabase = nullptr;
    std::unique_ptr<ApiResultSet> rows = RunOnSystemDatabase(statement, pDatabase);
    if (!rows) {
        if (pDatabase == nullptr) {
            err.SetError(-2, true, "QVERR_SYSTEM_DATABASE_UNAVAILABLE", kDatabaseErrorType);
            return false;
        }
        const int nError = pDatabase->GetLastError();
        const char* pszText = pDatabase->GetErrorString();
        err.SetError(nError != 0 ? nError : -2, pszText != nullptr ? pszText : "",
                     kDatabaseErrorType);
        return false;
    }
    while (rows->Next() == 0) {
        long nBoxId = 0;
        long nAccount = 0;
        rows->getLong(0, nBoxId);
        rows->getLong(1, nAccount);
        accounts[nAccount].push_back(nBoxId);
    }
    return true;
}
