/*
 * Joins qvbox to customer on account_num in one query and groups the resulting client ids by
 * account id, using one statement text for a single account and another for all of them.
 */
#include "qvsystem/database/boxaccounts.h"

#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"

namespace {

const char kAllAccountsSQL[] =
    "SELECT   b.box_id, c.account_id "
    "FROM     qvbox b, customer c "
    "WHERE    c.account_num = b.account_num ";
const char kOneAccountSQL[] =
    "SELECT   b.box_id, c.account_id "
    "FROM     qvbox b, customer c "
    "WHERE    c.account_id = :AccountID "
    "AND      c.account_num = b.account_num";

} // namespace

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

    std::unique_ptr<ApiResultSet> rows = sysdb::Query(statement, err);
    if (!rows)
        return false;
    while (rows->Next() == 0) {
        long nBoxId = 0;
        long nAccount = 0;
        rows->getLong(0, nBoxId);
        rows->getLong(1, nAccount);
        // operator[] creates the entry at an account's first row: rows (7, 3) and (9, 3) give
        // accounts[3] = {7, 9}. An account without clients gets no key.
        accounts[nAccount].push_back(nBoxId);
    }
    return true;
}
