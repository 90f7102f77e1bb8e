/*
 * Looks up a client's account number by its serial number with one bound query.
 */
#include "system/chain/boxaccountnumber.h"

#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"

std::string GetBoxAccountNumber(const std::string& sSerialNumber)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = "SELECT account_num FROM qvbox WHERE qvbox_snum = :sn";
    statement.SetString(":sn", sSerialNumber);

    CApiError ignored;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(statement, ignored);
    std::string sAccount;
    // Only a Next of 0 counts as a row; otherwise the text stays empty, and further rows are not
    // read.
    if (rows && rows->Next() == 0)
        rows->getString(0, sAccount);
    return sAccount;
}
