// A working database driver plug-in for the manager's tests: the objects are
// the PostgreSQL test driver (tests/ombrixapi/pgtestdriver.*), which also
// says when a transaction is open on them, so the manager keeps such a
// connection for its holder.
#include <atomic>

#include "pgtestdriver.h"

#define QV_FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

class CPgPluginDatabase : public CPgTestDatabase {
public:
    explicit CPgPluginDatabase(DBErrorHandler* pHandler) { m_pErrorHandler = pHandler; }

    bool IsExclusivelyHeld() override
    {
        return m_bInTransaction.load() || ApiDatabase::IsExclusivelyHeld();
    }
    void Disconnect() override
    {
        CPgTestDatabase::Disconnect();
        m_bInTransaction = false;
    }
    ApiResultSet* ExecuteQuery(const char* pszSQL) override
    {
        ApiResultSet* pRows = CPgTestDatabase::ExecuteQuery(pszSQL);
        Recorded();
        return pRows;
    }
    int ExecuteSQL(const char* pszSQL, long nReserved) override
    {
        const int nResult = CPgTestDatabase::ExecuteSQL(pszSQL, nReserved);
        Recorded();
        return nResult;
    }

private:
    // After each statement: the transaction state, and the statement for
    // readers on other threads.
    void Recorded()
    {
        const PGTransactionStatusType status =
            m_pConnection != nullptr ? PQtransactionStatus(m_pConnection) : PQTRANS_UNKNOWN;
        m_bInTransaction = status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
        RecordStatement(std::string(m_sLastStatement), m_tLastStatementTime);
    }

    std::atomic<bool> m_bInTransaction{false};
};

} // namespace

QV_FAKE_EXPORT const char* GetAPIVersion()
{
    return "1.6";
}

QV_FAKE_EXPORT ApiDatabase* CreateDatabaseObject(DBErrorHandler* pHandler)
{
    return new CPgPluginDatabase(pHandler);
}
