/*
 * Keeps an in-memory picture of one set's logged pairs so that repeated deltas in a directory cost
 * no database access. LogChange loads the picture on first use, returns early for a known pair and
 * otherwise inserts a row.
 */
#include "system/deltachain/deltachainchangelog.h"

#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"

CDeltaChainChangeLog::CDeltaChainChangeLog(int64_t nAccountId, int64_t nClientId, int64_t nSetId)
    : m_nAccountID(nAccountId), m_nClientID(nClientId), m_nSetId(nSetId)
{
}

bool CDeltaChainChangeLog::LoadKnown()
{
    ApiPreparedStatement statement;
    statement.m_sSQL = "SELECT appl_id, dir_id FROM deltachain_change_log "
                       "WHERE account_id = :Account AND box_id = :Box AND set_id = :Set";
    statement.SetLong(":Account", m_nAccountID);
    statement.SetLong(":Box", m_nClientID);
    statement.SetLong(":Set", m_nSetId);
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(statement, error);
    if (!rows)
        return false;
    m_Known.clear();
    while (rows->Next() == 0)
        m_Known[sysdb::ColumnLong(*rows, 0)].insert(sysdb::ColumnLong(*rows, 1));
    return true;
}

void CDeltaChainChangeLog::LogChange(int64_t nApplId, int64_t nDirId)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_bLoaded) {
        // Without the read, nothing is inserted, because the pair might already have a row.
        if (!LoadKnown())
            return;
        m_bLoaded = true;
    }
    // Example: with {7: {3, 4}} known, (7, 4) returns here, while (7, 5) goes on to the insert.
    const auto known = m_Known.find(nApplId);
    if (known != m_Known.end() && known->second.count(nDirId) != 0)
        return;

    DBManager::ProcessManagerUser manager;
    CApiError error;
    ApiDatabase* pDatabase = sysdb::Connection(manager.Get(), error);
    if (pDatabase == nullptr)
        return;
    ApiPreparedStatement statement;
    statement.m_sSQL = "INSERT INTO deltachain_change_log (account_id, box_id, set_id, appl_id, dir_id) "
                       "VALUES (:Account, :Box, :Set, :Appl, :Dir)";
    statement.SetLong(":Account", m_nAccountID);
    statement.SetLong(":Box", m_nClientID);
    statement.SetLong(":Set", m_nSetId);
    statement.SetLong(":Appl", nApplId);
    statement.SetLong(":Dir", nDirId);
    // The pair is remembered only once its row is stored; remembering it earlier would suppress
    // the retry after a failed insert.
    if (sysdb::Execute(*pDatabase, statement, error))
        m_Known[nApplId].insert(nDirId);
}
