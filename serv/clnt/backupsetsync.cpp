#include "serv/clnt/backupsetsync.h"

#include <cerrno>
#include <map>
#include <memory>

#include "api/eventlog.h"
#include "extendfs/filesysmonitor.h"
#include "extendfs/iditerator.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/director.h"

namespace bsetsync {

constexpr int32_t kWalkErrorType = 0x301;
// Who zeroes the director's size figures of a set that went inactive.
constexpr const char* kSizeReporter = "../../serv/clnt/SysOnAdminFile";
constexpr int kSizeReporterLine = 192;

void FailWalk(SStoredBackupSets& walk, const CApiError& error)
{
    walk.events.push_back(error);
    if (!walk.bWalkFailed)
        walk.walkError = error;
    walk.bWalkFailed = true;
}

// The director's size figures after a change of the client's sets.
void RefreshSizes()
{
    GetQvDirector().UpdateBackupSize();
    GetQvDirector().InvalidateInternalCustomerList();
}

}  // namespace bsetsync

SStoredBackupSets WalkStoredBackupSets(int64_t nAccountId, int64_t nClientId)
{
    SStoredBackupSets walk;
    CSimpleErrorHolder holder;
    std::unique_ptr<extendfs::CIDIterator> pSets = g_sPathManager.NewDirectoryIterator(&holder, nAccountId, nClientId);
    int64_t nSetId = 0;
    while (pSets && pSets->Next(&nSetId, nullptr)) {
        walk.order.push_back(nSetId);
        // Only the numbers of real sets name a folder below the client's.
        if (nSetId >= 1)
            walk.present.insert(nSetId);
    }
    for (const CApiError& error : holder.m_Errors) {
        if (!pSets && error.m_nNumber == ENOENT) {
            CApiError probeError;
            if (g_FileSysMonitor.WriteMountMarkers(probeError))
                continue;
            walk.events.push_back(error);
            bsetsync::FailWalk(walk, probeError);
            continue;
        }
        bsetsync::FailWalk(walk, error);
    }
    if (!pSets && holder.m_Errors.empty()) {
        // No iterator and no reason: not a listing to trust.
        CApiError error;
        SetKeyError(error, bsetsync::kWalkErrorType, "QVERR_INVALID_DIR_LOCATION");
        bsetsync::FailWalk(walk, error);
    }
    return walk;
}

bool SyncBackupSetsWithStorage(int64_t nClientId, const std::set<int64_t>& present, CApiError& error)
{

    std::map<int64_t, int64_t> active;
    {
        ApiPreparedStatement query;
        query.m_sSQL = "SELECT req_id, active FROM   backup_sets WHERE  box_id = :BoxID ";
        query.SetLong(":BoxID", nClientId);
        std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
        if (!rows)
            return false;
        while (rows->Next() == 0)
            active[sysdb::ColumnLong(*rows, 0)] = sysdb::ColumnLong(*rows, 1);
    }
    std::map<int64_t, int64_t> changes;
    for (const auto& [nSetId, nActive] : active) {
        const int64_t nWanted = present.count(nSetId) != 0 ? 1 : 0;
        if (nActive != nWanted)
            changes[nSetId] = nWanted;
    }
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = nullptr;
    if (!changes.empty()) {
        pDatabase = sysdb::Connection(user.Get(), error);
        if (pDatabase == nullptr)
            return false;
        for (const auto& [nSetId, nWanted] : changes) {
            ApiPreparedStatement update;
            update.m_sSQL = "UPDATE backup_sets SET active=:Active WHERE  box_id = :BoxID AND    req_id = :ReqID ";
            update.SetLong(":Active", nWanted);
            update.SetLong(":BoxID", nClientId);
            update.SetLong(":ReqID", nSetId);
            if (!sysdb::Execute(*pDatabase, update, error))
                return false;
            if (nWanted == 0) {
                GetQvDirector().SetBackupSize(nClientId, nSetId, 0, 0, bsetsync::kSizeReporter, bsetsync::kSizeReporterLine);
                GetQvDirector().SetBackupSize(nClientId, nSetId, 0);
            }
        }
        bsetsync::RefreshSizes();
    }
    const char* const kInactiveSizes = "qvset_size WHERE  box_id = :BoxID AND    req_id NOT IN "
                                       "(SELECT req_id FROM backup_sets WHERE box_id = :BoxID and active != 0) ";
    int64_t nOrphans = 0;
    {
        ApiPreparedStatement count;
        count.m_sSQL = std::string("SELECT count(*) FROM   ") + kInactiveSizes;
        count.SetLong(":BoxID", nClientId);
        std::unique_ptr<ApiResultSet> rows = sysdb::Query(count, error);
        if (!rows)
            return false;
        if (rows->Next() == 0)
            nOrphans = sysdb::ColumnLong(*rows, 0);
    }
    if (nOrphans <= 0)
        return true;
    if (pDatabase == nullptr) {
        pDatabase = sysdb::Connection(user.Get(), error);
        if (pDatabase == nullptr)
            return false;
    }
    ApiPreparedStatement remove;
    remove.m_sSQL = std::string("DELETE FROM ") + kInactiveSizes;
    remove.SetLong(":BoxID", nClientId);
    if (!sysdb::Execute(*pDatabase, remove, error))
        return false;
    bsetsync::RefreshSizes();
    return true;
}
