// Connection, binding, logging and transactions of the runtime upgrades.
#include "qvsystem/upgradedb.h"

#include "api/eventlog.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/qvsdbmanager.h"

namespace upgradedb {

namespace {

constexpr long kUpgradeDatabase = 0;
constexpr short kUpgradeDatabaseErrorType = 0x304;

} // namespace

ApiDatabase* Connection(CApiError& error)
{
    ApiDatabase* pDatabase = g_DBManager.GetConnection(kUpgradeDatabase, false);
    if (pDatabase == nullptr)
        error.SetError(-2, true, "QVERR_SYSTEM_DATABASE_UNAVAILABLE", kUpgradeDatabaseErrorType);
    return pDatabase;
}

void SetDatabaseError(CApiError& error, ApiDatabase& database)
{
    const int nNumber = database.GetLastError();
    const char* pszText = database.GetErrorString();
    error.SetError(nNumber != 0 ? nNumber : -2, pszText != nullptr ? pszText : "", kUpgradeDatabaseErrorType);
}

void LogError(const CApiError& error, const char* pszStep)
{
    LogApiError(error, "", 0, pszStep);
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

CTransaction::~CTransaction()
{
    Rollback();
}

bool CTransaction::Begin(CApiError& error)
{
    // Events handed over before are written first: the writer cannot insert
    // on the connection while the transaction holds it.
    FlushEventLog();
    if (m_Database.ExecuteSQL("BEGIN", 0) != 0) {
        SetDatabaseError(error, m_Database);
        // A failed BEGIN may still have left the session inside a block.
        m_bOpen = true;
        Rollback();
        return false;
    }
    m_bOpen = true;
    return true;
}

bool CTransaction::Commit(CApiError& error)
{
    if (!m_bOpen)
        return false;
    if (m_Database.ExecuteSQL("COMMIT", 0) != 0) {
        SetDatabaseError(error, m_Database);
        Rollback();
        return false;
    }
    m_bOpen = false;
    return true;
}

void CTransaction::Rollback()
{
    if (!m_bOpen)
        return;
    m_bOpen = false;
    m_Database.ExecuteSQL("ROLLBACK", 0);
}

} // namespace upgradedb
