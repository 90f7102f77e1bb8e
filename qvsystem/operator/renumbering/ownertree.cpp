/*
 * Moves the stored directory of a renumbered owner to the path of its new ids, and catches up on
 * moves that did not complete. FinishPendingMoves reads old and new ids from the history tables,
 * tests whether the old directory is still there, locks the owner and calls MoveOwnerTree, whose
 * collected errors ReportMoveErrors writes to the event log. No progress is stored: the presence
 * of the old directory is what marks a move as pending. A client id of 0 stands for the customer's
 * own tree throughout.
 */
#include "qvsystem/operator/renumbering/ownertree.h"

#include <cerrno>
#include <memory>
#include <vector>

#include "api/eventlog.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "sysrecords/recordfiles.h"

namespace renumbering {

namespace {

// One recorded move: the owner's ids before and now.
struct RecordedMove {
    // The client ids stay 0 for a customer's move, which makes the path and lock calls address the
    // customer.
    int64_t nOldAccount = 0;
    int64_t nOldClient = 0;
    int64_t nNewAccount = 0;
    int64_t nNewClient = 0;
};

// The flag has to match the SELECT: with it the columns are account, old client, new client;
// without it old account, new account.
bool ReadMoves(ApiDatabase& database, const char* pszSQL, bool bClients, std::vector<RecordedMove>& moves,
               CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = pszSQL;
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    while (rows->Next() == 0) {
        RecordedMove move;
        if (bClients) {
            // A client keeps its account here, so the account's present id serves for both the old
            // and the new path.
            move.nOldAccount = move.nNewAccount = sysdb::ColumnLong(*rows, 0);
            move.nOldClient = sysdb::ColumnLong(*rows, 1);
            move.nNewClient = sysdb::ColumnLong(*rows, 2);
        } else {
            move.nOldAccount = sysdb::ColumnLong(*rows, 0);
            move.nNewAccount = sysdb::ColumnLong(*rows, 1);
        }
        moves.push_back(move);
    }
    return true;
}

bool TreeExists(extendfs::CExtendFSManager& fs, const std::string& sPath)
{
    // The error is dropped, so a path that cannot be checked counts as absent; FinishPendingMoves
    // then skips it and tests it again on its next run.
    CApiError error;
    return fs.CheckExists(sPath.c_str(), error);
}

}  // namespace

std::string OwnerTreePath(int64_t nAccountId, int64_t nClientId)
{
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, nAccountId, nClientId);
    return sPath;
}

bool MoveOwnerTree(int64_t nOldAccount, int64_t nOldClient, int64_t nNewAccount, int64_t nNewClient,
                   CSimpleErrorHolder& holder)
{
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    if (pFS == nullptr)
        return true;
    const std::string sOld = OwnerTreePath(nOldAccount, nOldClient);
    const std::string sNew = OwnerTreePath(nNewAccount, nNewClient);
    CApiError error;
    if (!pFS->CheckExists(sOld.c_str(), error)) {
        // A missing old tree is success, which lets a completed move be repeated. Any other error
        // leaves open whether data remains, so it is reported as a failure.
        if (error.m_nNumber == ENOENT)
            return true;
        holder.AddError(error);
        return false;
    }
    const auto recordOf = [](int64_t nAccount, int64_t nClient) {
        return nClient == 0 ? CustomerRecordFilePath(nAccount) : ClientRecordFilePath(nAccount, nClient);
    };
    const std::string sOldRecord = recordOf(nOldAccount, nOldClient);
    // The old record file goes only if the new tree has its own. Otherwise it moves along with the
    // tree and is written afresh below.
    if (TreeExists(*pFS, recordOf(nNewAccount, nNewClient)) && TreeExists(*pFS, sOldRecord)) {
        CDiscardingErrorHolder ignored;
        pFS->DeleteFile(sOldRecord.c_str(), &ignored);
    }
    const bool bMoved =
        pFS->MoveTree(sNew.c_str(), sOld.c_str(), &holder, extendfs::CExtendFSManager::TreeMoveMode::Merge);
    // Runs after a failed move too, and its own failure does not alter the result, which tells of
    // the move alone.
    CApiError ignored;
    if (nNewClient == 0)
        SaveCustomerRecordFile(nNewAccount, ignored);
    else
        SaveClientRecordFile(nNewAccount, nNewClient, ignored);
    return bMoved;
}

void ReportMoveErrors(const CSimpleErrorHolder& holder, const std::string& sUser, const std::string& sOrigin,
                      CApiError& rError)
{
    for (const CApiError& failure : holder.m_Errors) {
        // Bits 8 to 10 of the type word, less one, give the log type and the low byte the
        // category: 0x304 becomes type 2, category 4. With no errors in the holder, rError is left
        // as it was.
        AddEventLog(((failure.m_nType >> 8) & 7) - 1, failure.m_nType & 0xFF, failure.m_nNumber,
                    failure.m_sText.c_str(), sUser.c_str(), 0, sOrigin.c_str());
        rError = failure;
    }
}

int FinishPendingMoves(const std::string& sUser)
{
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    if (pFS == nullptr)
        return 0;
    std::vector<RecordedMove> customers;
    std::vector<RecordedMove> clients;
    {
        // Both lists are read in full before the first move, and the database user goes out of
        // scope here. The joins drop history rows whose new identity no longer exists. If either
        // query fails, nothing is moved.
        CApiError error;
        DBManager::ProcessManagerUser user;
        ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
        if (pDatabase == nullptr ||
            !ReadMoves(*pDatabase,
                       "SELECT h.old_acc_id, h.new_acc_id FROM history_customer_num h "
                       "JOIN customer c ON c.account_id = h.new_acc_id ORDER BY h.old_acc_id",
                       false, customers, error) ||
            !ReadMoves(*pDatabase,
                       "SELECT c.account_id, h.old_box_id, h.new_box_id FROM history_box_num h "
                       "JOIN qvbox b ON b.box_id = h.new_box_id JOIN customer c ON c.account_num = b.account_num "
                       "ORDER BY h.old_box_id",
                       true, clients, error)) {
            LogApiError(error, sUser.c_str(), 0, "Renumbering");
            return 0;
        }
    }
    int nFinished = 0;
    // Customers have to come first: a client's old path is built with the account's present id.
    // With account 7 now 9 and client 3 now 4, the tree goes from 7 to 9 first, and then client 3
    // is looked for under 9.
    for (const std::vector<RecordedMove>* pMoves : {&customers, &clients}) {
        for (const RecordedMove& move : *pMoves) {
            const std::string sOld = OwnerTreePath(move.nOldAccount, move.nOldClient);
            if (!TreeExists(*pFS, sOld))
                continue;
            CApiError error;
            // Lives to the end of this pass of the loop, so the lock covers both the move and the
            // reporting. It is taken on the new ids, the ones the owner is known by now.
            std::shared_ptr<CBackupSetLock> pLock;
            if (!GetQvDirector().LockBackupSetNow(move.nNewAccount, move.nNewClient, 0, kLockModeReadWrite,
                                                  kRenumberLockKind, sUser, pLock, error)) {
                LogApiError(error, sUser.c_str(), 0, "Renumbering");
                continue;
            }
            CSimpleErrorHolder holder;
            // Checks the old tree again, now under the lock. If it has gone since the test above,
            // the move still counts as finished.
            if (MoveOwnerTree(move.nOldAccount, move.nOldClient, move.nNewAccount, move.nNewClient, holder))
                ++nFinished;
            CApiError ignored;
            ReportMoveErrors(holder, sUser, "", ignored);
        }
    }
    return nFinished;
}

}  // namespace renumbering
