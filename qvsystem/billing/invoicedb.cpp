/*
 * Runs the billing statements on the connection passed in, with SelectLong going through Select so
 * that a query without a result set is reported in one place as that connection's database error.
 */
#include "qvsystem/billing/invoicedb.h"

#include <charconv>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"

namespace billing::invoicedb {

void SetExactDouble(ApiPreparedStatement& statement, const char* pszName, double dValue)
{
    char text[64];
    // The shortest form of a double needs at most 24 characters, so the buffer suffices and
    // result.ec is not read.
    const auto result = std::to_chars(text, text + sizeof text, dValue);
    statement.SetString(pszName, std::string(text, result.ptr));
}

std::unique_ptr<ApiResultSet> Select(ApiDatabase& database, ApiPreparedStatement& query, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows)
        sysdb::SetDatabaseError(error, database);
    return rows;
}

bool SelectLong(ApiDatabase& database, ApiPreparedStatement& query, int64_t& nValue, bool& bFound,
                CApiError& error)
{
    bFound = false;
    std::unique_ptr<ApiResultSet> rows = Select(database, query, error);
    if (!rows)
        return false;
    if (rows->Next() == 0) {
        nValue = sysdb::ColumnLong(*rows, 0);
        bFound = true;
    }
    return true;
}

bool Execute(ApiDatabase& database, ApiPreparedStatement& statement, CApiError& error)
{
    return sysdb::Execute(database, statement, error);
}

std::string CutText(const std::string& sText, size_t nChars)
{
    size_t nPos = 0;
    for (size_t n = 0; n < nChars && nPos < sText.size(); ++n) {
        ++nPos;
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so "aé" cut to 2 characters keeps
        // all 3 bytes.
        while (nPos < sText.size() && (static_cast<unsigned char>(sText[nPos]) & 0xC0) == 0x80)
            ++nPos;
    }
    return sText.substr(0, nPos);
}

}  // namespace billing::invoicedb
