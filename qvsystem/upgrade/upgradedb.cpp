// Logging and transactions of the runtime upgrades.
#include "qvsystem/upgrade/upgradedb.h"

#include "api/eventlog.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"

namespace upgradedb {

void LogError(const CApiError& error, const char* pszStep)
{
    LogApiError(error, "", 0, pszStep);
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
