// The statements the billing set-up bodies share.
#include "qvsystem/operator/billing/setupquery.h"

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"

namespace billingsetup {

std::unique_ptr<ApiResultSet> Query(ApiDatabase& database, ApiPreparedStatement& query, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows)
        sysdb::SetDatabaseError(error, database);
    return rows;
}

bool Count(ApiDatabase& database, ApiPreparedStatement& query, int64_t& nCount, CApiError& error)
{
    nCount = 0;
    std::unique_ptr<ApiResultSet> rows = Query(database, query, error);
    if (!rows)
        return false;
    if (rows->Next() == 0)
        nCount = sysdb::ColumnLong(*rows, 0);
    return true;
}

std::mutex& ScaleChangesMutex()
{
    static std::mutex s_mux;
    return s_mux;
}

std::string CutText(const std::string& sText, size_t nBytes)
{
    if (sText.size() <= nBytes)
        return sText;
    size_t nLength = nBytes;
    while (nLength > 0 && (static_cast<unsigned char>(sText[nLength]) & 0xC0) == 0x80)
        --nLength;
    return sText.substr(0, nLength);
}

}  // namespace billingsetup
