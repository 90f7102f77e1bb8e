#include "sysrecords/sysdbaccess.h"

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"

namespace sysdb {

ApiDatabase* Connection(CApiError& error)
{
    constexpr long kSystemDatabaseId = 0;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = user.Get() != nullptr ? user.Get()->GetConnection(kSystemDatabaseId, false) : nullptr;
    if (pDatabase == nullptr)
        error.SetError(-2, true, "QVERR_SYSTEM_DATABASE_UNAVAILABLE", kDatabaseErrorType);
    return pDatabase;
}

void SetDatabaseError(CApiError& error, ApiDatabase& database)
{
    const int nNumber = database.GetLastError();
    const char* pszText = database.GetErrorString();
    error.SetError(nNumber != 0 ? nNumber : -2, pszText != nullptr ? pszText : "", kDatabaseErrorType);
}

void BindLong(ApiPreparedStatement& statement, const char* pszName, int64_t nValue)
{
    ApiParameter* p = statement.GetParameter(pszName);
    p->m_nType = ApiParameter::TYPE_LONG;
    p->m_nLongValue = static_cast<long>(nValue);
}

void BindDouble(ApiPreparedStatement& statement, const char* pszName, double dValue)
{
    ApiParameter* p = statement.GetParameter(pszName);
    p->m_nType = ApiParameter::TYPE_DOUBLE;
    p->m_dValue = dValue;
}

void BindText(ApiPreparedStatement& statement, const char* pszName, const std::string& sText)
{
    ApiParameter* p = statement.GetParameter(pszName);
    p->m_nType = ApiParameter::TYPE_STRING;
    p->SetData(sText.data(), static_cast<int>(sText.size()));
}

void BindBinary(ApiPreparedStatement& statement, const char* pszName, const unsigned char* pBytes, int nLength)
{
    ApiParameter* p = statement.GetParameter(pszName);
    p->m_nType = ApiParameter::TYPE_BINARY;
    p->SetData(pBytes, nLength);
}

void BindNull(ApiPreparedStatement& statement, const char* pszName)
{
    statement.GetParameter(pszName)->m_nType = ApiParameter::TYPE_NULL;
}

int64_t ColumnLong(ApiResultSet& rows, int nColumn)
{
    long nValue = 0;
    if (!rows.isNULL(nColumn))
        rows.getLong(nColumn, nValue);
    return nValue;
}

std::string ColumnText(ApiResultSet& rows, int nColumn)
{
    std::string sText;
    if (!rows.isNULL(nColumn))
        rows.getString(nColumn, sText);
    return sText;
}

}  // namespace sysdb
