// SelectLinkCandidates: the private_files rows of a library entry's full
// signature.
#include "system/library/checklink.h"

#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"

namespace {
constexpr int kCandidateSignatureBytes = 16;
}  // namespace

int64_t CheckLinkScopeBit(const CheckLinkTask& task)
{
    if (task.nAccountId == 0)
        return kHeaderLibSystem;
    return task.nClientId == 0 ? kHeaderLibAccount : kHeaderLibClient;
}

bool SelectLinkCandidates(ApiDatabase& database, const CheckLinkTask& task, std::vector<LibraryTask>& candidates,
                          std::vector<LibraryTask>& skipped, CApiError& error)
{
    candidates.clear();
    skipped.clear();
    ApiPreparedStatement select;
    select.m_sSQL = "SELECT account_id, box_id, req_id, bckappl_id, dir_id, file_id, gen_id, backup_time, file_size "
                    "FROM private_files WHERE full_sig = :FullSig";
    select.SetBinary(":FullSig", task.fullSig, kCandidateSignatureBytes);
    if (task.nAccountId != 0) {
        select.m_sSQL += " AND account_id = :AccID";
        select.SetLong(":AccID", task.nAccountId);
        if (task.nClientId != 0) {
            select.m_sSQL += " AND box_id = :BoxID";
            select.SetLong(":BoxID", task.nClientId);
        }
    }
    std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    const int64_t nScope = CheckLinkScopeBit(task);
    std::vector<LibraryTask> found;
    std::vector<LibraryTask> refused;
    while (rows->Next() == 0) {
        LibraryTask candidate;
        int64_t* ids[] = {&candidate.nAccountId, &candidate.nClientId,  &candidate.nSetId,     &candidate.nApplicationId,
                          &candidate.nDirectoryId, &candidate.nFileId, &candidate.nGeneration};
        bool bNamesOne = true;
        for (int n = 0; n < 7; ++n) {
            *ids[n] = sysdb::ColumnLong(*rows, n);
            bNamesOne = bNamesOne && *ids[n] > 0;
        }
        candidate.nBackupTime = sysdb::ColumnLong(*rows, 7);
        double dSize = 0;
        if (!rows->isNULL(8))
            rows->getDouble(8, dSize);
        candidate.nFileSize = static_cast<int64_t>(dSize);
        candidate.nPublicId = task.nPublicId;
        candidate.nFlags = nScope;
        (bNamesOne ? found : refused).push_back(candidate);
    }
    candidates.swap(found);
    skipped.swap(refused);
    return true;
}
