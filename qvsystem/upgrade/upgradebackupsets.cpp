// Runtime upgrade step 0: table backup_sets rebuilt from the directory
// descriptions of the set folders in the storage.
#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "extendfs/dirdesc.h"
#include "extendfs/iditerator.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/upgrade/runtimeupgrade.h"
#include "qvsystem/upgrade/upgradedb.h"

namespace {

const char kRebuildStep[] = "Add Backup Sets";
// Type bits of a set's description that are not the set's type.
constexpr int64_t kRebuildTypeFlags = 0xF000;
// The description's counters that make up a set's totals: the first four
// categories.
constexpr int kRebuildCategories = 4;

SRebuiltBackupSet RebuiltSetFrom(int64_t nBoxId, int64_t nSetId, const CDirDesc& desc)
{
    SRebuiltBackupSet set;
    set.m_nBoxId = nBoxId;
    set.m_nReqId = nSetId;
    set.m_sName = desc.text1;
    set.m_nType = static_cast<int32_t>(desc.headerValue3 & ~kRebuildTypeFlags);
    for (int i = 0; i < kRebuildCategories; ++i) {
        set.m_nFiles += desc.stats.counts[i];
        set.m_dProtSize += static_cast<double>(desc.stats.firstSizes[i]);
        set.m_dQvSize += static_cast<double>(desc.stats.secondSizes[i]);
    }
    return set;
}

// The clients to rebuild (account id, box id); false (logged) when the
// query fails.
bool ReadRebuildClients(ApiDatabase& database, std::vector<std::pair<int64_t, int64_t>>& clients)
{
    std::unique_ptr<ApiResultSet> rows(database.ExecuteQuery(
        "SELECT c.account_id, b.box_id FROM customer c, qvbox b WHERE c.account_num = b.account_num"));
    if (!rows) {
        CApiError error;
        upgradedb::SetDatabaseError(error, database);
        upgradedb::LogError(error, kRebuildStep);
        return false;
    }
    while (rows->Next() == 0) {
        long nAccount = 0;
        long nBox = 0;
        rows->getLong(0, nAccount);
        rows->getLong(1, nBox);
        clients.emplace_back(nAccount, nBox);
    }
    return true;
}

// "{1,2,3}": an array literal of numbers.
std::string RebuildKeyArray(const std::vector<std::pair<int64_t, int64_t>>& keys, bool bFirst)
{
    std::string sOut = "{";
    for (const auto& key : keys) {
        if (sOut.size() > 1)
            sOut += ",";
        sOut += std::to_string(bFirst ? key.first : key.second);
    }
    return sOut + "}";
}

// The delete and the inserts; false with the error of the failing
// statement, which the caller's transaction then rolls back.
bool ReplaceBackupSetRows(ApiDatabase& database, const SBackupSetRebuild& rebuild, CApiError& error)
{
    ApiPreparedStatement remove;
    remove.m_sSQL = "DELETE FROM backup_sets WHERE (box_id, req_id) NOT IN "
                    "(SELECT k.b, k.r FROM unnest(CAST(:Boxes AS bigint[]), CAST(:Reqs AS bigint[])) AS k(b, r))";
    remove.SetString(":Boxes", RebuildKeyArray(rebuild.m_Unreadable, true));
    remove.SetString(":Reqs", RebuildKeyArray(rebuild.m_Unreadable, false));
    if (remove.ExecuteSQL(&database) != 0) {
        upgradedb::SetDatabaseError(error, database);
        return false;
    }
    for (const SRebuiltBackupSet& set : rebuild.m_Sets) {
        ApiPreparedStatement insert;
        insert.m_sSQL = "INSERT INTO backup_sets (box_id, req_id, set_name, active, set_type, files, prot_size, "
                        "qv_size) VALUES (:BoxID, :ReqID, :SetName, 1, :SetType, :Files, :ProtSize, :QvSize)";
        insert.SetLong(":BoxID", set.m_nBoxId);
        insert.SetLong(":ReqID", set.m_nReqId);
        insert.SetString(":SetName", set.m_sName);
        insert.SetLong(":SetType", set.m_nType);
        insert.SetLong(":Files", set.m_nFiles);
        insert.SetDouble(":ProtSize", set.m_dProtSize);
        insert.SetDouble(":QvSize", set.m_dQvSize);
        if (insert.ExecuteSQL(&database) != 0) {
            upgradedb::SetDatabaseError(error, database);
            error.AddErrorText(("box " + std::to_string(set.m_nBoxId) + ", set " +
                                std::to_string(set.m_nReqId)).c_str());
            return false;
        }
    }
    return true;
}

} // namespace

bool AddClientBackupSets(int64_t nAccountId, int64_t nBoxId, SBackupSetRebuild& rebuild)
{
    CSimpleErrorHolder listing;
    std::unique_ptr<extendfs::CIDIterator> sets = g_sPathManager.NewDirectoryIterator(&listing, nAccountId, nBoxId);
    std::vector<CApiError> errors;
    int64_t nSetId = 0;
    while (sets && sets->Next(&nSetId, nullptr)) {
        std::string sFolder;
        g_sPathManager.GetSetPath(sFolder, nAccountId, nBoxId, nSetId);
        CDirDesc desc(g_sPathManager.GetExtendFS());
        CApiError error;
        if (!desc.Load(sFolder, error)) {
            errors.push_back(error);
            rebuild.m_Unreadable.emplace_back(nBoxId, nSetId);
            continue;
        }
        rebuild.m_Sets.push_back(RebuiltSetFrom(nBoxId, nSetId, desc));
    }
    // No folder: no sets.  Any other listing failure (the storage not
    // there) makes the client unlisted.
    bool bUnlisted = false;
    for (const CApiError& error : listing.m_Errors) {
        if (error.m_nNumber == ENOENT && !sets)
            continue;
        errors.push_back(error);
        bUnlisted = true;
    }
    if (bUnlisted)
        rebuild.m_UnlistedClients.push_back(nBoxId);
    for (const CApiError& error : errors)
        upgradedb::LogError(error, kRebuildStep);
    return errors.empty();
}

bool UpgradeRebuildBackupSets()
{
    CApiError error;
    ApiDatabase* pDatabase = upgradedb::Connection(error);
    if (pDatabase == nullptr) {
        upgradedb::LogError(error, kRebuildStep);
        return false;
    }
    std::vector<std::pair<int64_t, int64_t>> clients;
    if (!ReadRebuildClients(*pDatabase, clients))
        return false;
    SBackupSetRebuild rebuild;
    for (const auto& [nAccount, nBox] : clients)
        AddClientBackupSets(nAccount, nBox, rebuild);
    // Without its clients' folders the storage cannot tell which sets
    // exist: nothing changes and the next start tries again.
    if (!rebuild.m_UnlistedClients.empty())
        return false;

    upgradedb::CTransaction transaction(*pDatabase);
    if (!transaction.Begin(error)) {
        upgradedb::LogError(error, kRebuildStep);
        return false;
    }
    if (!ReplaceBackupSetRows(*pDatabase, rebuild, error)) {
        transaction.Rollback();
        upgradedb::LogError(error, kRebuildStep);
        return false;
    }
    if (!transaction.Commit(error)) {
        upgradedb::LogError(error, kRebuildStep);
        return false;
    }
    return true;
}
