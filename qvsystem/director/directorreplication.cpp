// The local director's replication queue operations.
#include <atomic>
#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/groupmembers.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

constexpr int64_t kSharedClientFlag = 0x20;

std::atomic<decltype(ReplicationSetChecks::pfnCheckClient)> g_pfnCheckClient{nullptr};
std::atomic<decltype(ReplicationSetChecks::pfnCheckBackupset)> g_pfnCheckBackupset{nullptr};

struct AddedWork {
    int32_t nType = 0;
    bool bUrgent = false;
};

// What ReplicationAddBackupset queues for a kind; type 0 for none.
AddedWork WorkOfKind(int32_t nKind)
{
    switch (nKind) {
    case 0:
        return {3, false};   // push the changed set
    case 1:
        return {1, true};    // delete the member's copy
    case 2:
        return {4, false};   // exchange the native sizes
    default:
        return {};
    }
}

// Whether the client carries the shared bit; false when it cannot be read.
bool IsSharedClient(int64_t nBoxId)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT flags FROM qvbox WHERE box_id = :BoxID";
    query.SetLong(":BoxID", nBoxId);
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows || rows->Next() != 0)
        return false;
    return (sysdb::ColumnLong(*rows, 0) & kSharedClientFlag) != 0;
}

}  // namespace

void SetReplicationSetChecks(const ReplicationSetChecks& checks)
{
    g_pfnCheckClient.store(checks.pfnCheckClient);
    g_pfnCheckBackupset.store(checks.pfnCheckBackupset);
}

bool CLocalQvDirector::ReplicationCheckClient(const std::string& sBoxNumber, CApiError& error, bool bFlag)
{
    const auto pfnCheck = g_pfnCheckClient.load();
    return pfnCheck == nullptr || pfnCheck(sBoxNumber, error, bFlag);
}

bool CLocalQvDirector::ReplicationCheckBackupset(int64_t nAccountId, int64_t nBoxId, int64_t nSetId,
                                                 CApiError& error, bool bFlag)
{
    const auto pfnCheck = g_pfnCheckBackupset.load();
    return pfnCheck == nullptr || pfnCheck(nAccountId, nBoxId, nSetId, error, bFlag);
}

bool CLocalQvDirector::ReplicationNextRequest(ReplicationRequest& out, bool bFlag)
{
    if (!Settings().GetBool(configid::kGroupReplication))
        return false;
    return m_ReplicationQueue.Next(out, bFlag, getCurrentTime());
}

void CLocalQvDirector::ReplicationPutRequest(const ReplicationRequest& request, bool bUrgent)
{
    m_ReplicationQueue.Put({request}, bUrgent);
}

void CLocalQvDirector::ReplicationAddBackupset(int64_t nAccountId, int64_t nBoxId, int64_t nSetId, int32_t nKind)
{
    const AddedWork work = WorkOfKind(nKind);
    if (work.nType == 0 || !Settings().GetBool(configid::kGroupReplication))
        return;
    std::vector<int64_t> members;
    CApiError error;
    if (!LoadGroupMemberIds(members, error) || !IsSharedClient(nBoxId))
        return;
    const int64_t nOwnId = Settings().GetLong(configid::kReplicationServerId);
    std::vector<ReplicationRequest> requests;
    for (int64_t nMember : members) {
        if (nMember == nOwnId)
            continue;
        ReplicationRequest request;
        request.nAccountId = nAccountId;
        request.nBoxId = nBoxId;
        request.nSetId = nSetId;
        request.nKind = work.nType;
        request.nMemberId = nMember;
        requests.push_back(request);
    }
    m_ReplicationQueue.Put(requests, work.bUrgent);
}

void CLocalQvDirector::ReplicationGetRequests(std::vector<ReplicationRequest>& out)
{
    out = m_ReplicationQueue.Copy();
}
