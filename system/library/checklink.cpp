// SelectLinkCandidates: the private_files rows of a library entry's full
// signature.
#include "system/library/checklink.h"

#include <map>
#include <memory>
#include <string>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "system/library/signaturesql.h"

namespace {
constexpr int kCandidateSignatureBytes = 16;
}  // namespace

int64_t CheckLinkScopeBit(const CheckLinkTask& task)
{
    if (task.nAccountId == 0)
        return kHeaderLibSystem;
    return task.nClientId == 0 ? kHeaderLibAccount : kHeaderLibClient;
}

namespace {

// The candidate of one row (columns from 0: the seven ids, backup_time,
// file_size) for the task; whether its ids name one stored generation.
bool CandidateOf(ApiResultSet& rows, const CheckLinkTask& task, LibraryTask& candidate)
{
    int64_t* ids[] = {&candidate.nAccountId, &candidate.nClientId,  &candidate.nSetId,     &candidate.nApplicationId,
                      &candidate.nDirectoryId, &candidate.nFileId, &candidate.nGeneration};
    bool bNamesOne = true;
    for (int n = 0; n < 7; ++n) {
        *ids[n] = sysdb::ColumnLong(rows, n);
        bNamesOne = bNamesOne && *ids[n] > 0;
    }
    candidate.nBackupTime = sysdb::ColumnLong(rows, 7);
    double dSize = 0;
    if (!rows.isNULL(8))
        rows.getDouble(8, dSize);
    candidate.nFileSize = static_cast<int64_t>(dSize);
    candidate.nPublicId = task.nPublicId;
    candidate.nFlags = CheckLinkScopeBit(task);
    return bNamesOne;
}

// Whether a row of that account and client is among the task's (the
// conditions SelectLinkCandidates adds to its query).
bool InScope(const CheckLinkTask& task, int64_t nAccountId, int64_t nClientId)
{
    if (task.nAccountId == 0)
        return true;
    return nAccountId == task.nAccountId && (task.nClientId == 0 || nClientId == task.nClientId);
}

}  // namespace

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
    std::vector<LibraryTask> found;
    std::vector<LibraryTask> refused;
    while (rows->Next() == 0) {
        LibraryTask candidate;
        (CandidateOf(*rows, task, candidate) ? found : refused).push_back(candidate);
    }
    candidates.swap(found);
    skipped.swap(refused);
    return true;
}

bool SelectLinkCandidatesOfMany(ApiDatabase& database, const std::vector<CheckLinkTask>& tasks,
                                std::vector<std::vector<LibraryTask>>& candidates,
                                std::vector<std::vector<LibraryTask>>& skipped, CApiError& error)
{
    candidates.assign(tasks.size(), {});
    skipped.assign(tasks.size(), {});
    std::map<std::string, std::vector<size_t>> bySignature;
    std::string sList;
    for (size_t n = 0; n < tasks.size(); ++n) {
        std::vector<size_t>& asking =
            bySignature[std::string(reinterpret_cast<const char*>(tasks[n].fullSig), kCandidateSignatureBytes)];
        if (asking.empty()) {
            if (!sList.empty())
                sList += ", ";
            sList += SignatureLiteral(database, tasks[n].fullSig);
        }
        asking.push_back(n);
    }
    if (sList.empty())
        return true;
    const auto Row = [&](ApiResultSet& rows, const std::string& sSig) {
        const auto it = bySignature.find(sSig);
        if (it == bySignature.end())
            return;
        const int64_t nAccountId = sysdb::ColumnLong(rows, 0);
        const int64_t nClientId = sysdb::ColumnLong(rows, 1);
        for (const size_t n : it->second) {
            if (!InScope(tasks[n], nAccountId, nClientId))
                continue;
            LibraryTask candidate;
            (CandidateOf(rows, tasks[n], candidate) ? candidates[n] : skipped[n]).push_back(candidate);
        }
    };
    return ReadBySignatures(database,
                            "SELECT account_id, box_id, req_id, bckappl_id, dir_id, file_id, gen_id, backup_time, "
                            "file_size, full_sig FROM private_files",
                            "full_sig", sList, 9, Row, error);
}
