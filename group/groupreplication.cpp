#include "group/groupreplication.h"

#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "api/apimanager.h"
#include "api/eventlog.h"
#include "group/groupconnection.h"
#include "group/grouplinkcalls.h"
#include "group/replicationlogtexts.h"
#include "group/groupreplicationstart.h"
#include "group/groupsharedclient.h"
#include "group/replicationdecision.h"
#include "group/replicationexchanges.h"
#include "group/setnativesizes.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/grpcustomerrecords.h"
#include "ombrixapi/records/grpreplicationrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/directorrecords.h"
#include "system/chain/activitynode.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

constexpr int64_t kSecondsPerHour = 3600;
constexpr int32_t kPassKeyType = 0x301;

using RequestKey = std::tuple<int64_t, int64_t, int64_t, int32_t, int64_t>;

RequestKey KeyOf(const ReplicationRequest& request)
{
    return RequestKey(request.nAccountId, request.nBoxId, request.nSetId, request.nKind, request.nMemberId);
}

ReplicationRequest HousekeepingRequest(int32_t nType)
{
    ReplicationRequest request;
    request.nKind = nType;
    return request;
}

enum class EClientState { Shared, Gone, Unreadable };

// The client of a request as the pass reads it: shared or not, and its
// serial number for the event log.
EClientState ReadRequestClient(int64_t nBoxId, std::string& sSerial)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT flags, qvbox_snum FROM qvbox WHERE box_id = :BoxID";
    query.SetLong(":BoxID", nBoxId);
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return EClientState::Unreadable;
    if (rows->Next() != 0)
        return EClientState::Gone;
    sSerial = sysdb::ColumnText(*rows, 1);
    return (sysdb::ColumnLong(*rows, 0) & kGroupSharedFlag) != 0 ? EClientState::Shared : EClientState::Gone;
}

void SetNoStarter(CApiError& error)
{
    SetKeyError(error, kPassKeyType, "QVERR_INVALID_OPERATION");
}

void StartLocalDelete(const ReplicationRequest& request, const std::string& sSerial)
{
    CApiError error;
    IGroupReplicationStarter* pStarter = GroupReplicationStarter();
    if (pStarter == nullptr)
        SetNoStarter(error);
    else if (pStarter->StartDelete(request.nAccountId, request.nBoxId, request.nSetId, error))
        return;
    LogApiError(error, sSerial.c_str(), 0, replicationlog::kStartDelete);
}

void StartSend(const ReplicationRequest& request, const std::string& sSerial)
{
    CApiError error;
    IGroupReplicationStarter* pStarter = GroupReplicationStarter();
    if (pStarter == nullptr)
        SetNoStarter(error);
    else if (pStarter->StartSend(request.nAccountId, request.nBoxId, request.nSetId, request.nMemberId, error))
        return;
    LogApiError(error, sSerial.c_str(), 0, replicationlog::kStartSend);
}

// Types 1 and 2 at another member: GrpReplication with the type as its
// operation and only the three ids filled in.
void AskMember(const ReplicationRequest& request, const std::string& sSerial)
{
    CApiError error;
    std::shared_ptr<CGroupConnection> pConnection;
    if (!GroupConnectionPool().GetConnection(request.nMemberId, pConnection, error, true)) {
        error.AddErrorText(replicationlog::kConnectToGroup);
        LogApiError(error, sSerial.c_str(), 0, replicationlog::kConnectToGroup);
        return;
    }
    GrpReplication_Request_Msg ask;
    ask.m_Header.m_nAccId = request.nAccountId;
    ask.m_Header.m_nBoxId = request.nBoxId;
    ask.m_Header.m_nReqId = request.nSetId;
    GrpReplication_Response_Msg answer;
    CallGroupMemberAfterLock(*pConnection->Link(), &ask, &answer, request.nKind);
    if (answer.m_Error.m_nNumber != 0)
        LogApiError(answer.m_Error, sSerial.c_str(), 0, replicationlog::kReplication);
}

void RunMemberRequest(const ReplicationRequest& request, const std::string& sSerial)
{
    const int64_t nOwnId = Settings().GetLong(configid::kReplicationServerId);
    if (request.nMemberId == nOwnId) {
        if (request.nKind == replicationtype::kDelete)
            StartLocalDelete(request, sSerial);
        return;
    }
    switch (request.nKind) {
    case replicationtype::kDelete:
    case replicationtype::kPull:
        AskMember(request, sSerial);
        break;
    case replicationtype::kPush:
        StartSend(request, sSerial);
        break;
    case replicationtype::kNativeSizes:
        ExchangeSetNativeSizes(request.nAccountId, request.nBoxId, request.nSetId, request.nMemberId, sSerial);
        break;
    default:
        break;
    }
}

}  // namespace

CGroupReplicationPasses::CGroupReplicationPasses(std::function<int64_t()> nowSeconds,
                                                 std::function<int()> countActivities)
    : m_NowSeconds(std::move(nowSeconds)), m_CountActivities(std::move(countActivities))
{
}

int CGroupReplicationPasses::ReplicationAdminPass()
{
    // A cluster's leaf leaves the checks to its director, whose queue it
    // works off.
    if (!Settings().GetBool(configid::kGroupReplication) || ActivityNodeIsLeaf())
        return 0;
    const int64_t nHours = Settings().GetLong(configid::kGroupCheckHours);
    const int64_t nNow = m_NowSeconds();
    if (nHours < 1 || (m_nLastAdminPass != 0 && nNow - m_nLastAdminPass < nHours * kSecondsPerHour))
        return 0;
    // Both at the front: the two-factor users first, then the LDAP settings.
    GetQvDirector().ReplicationPutRequest(HousekeepingRequest(replicationtype::kLdapSettings), true);
    GetQvDirector().ReplicationPutRequest(HousekeepingRequest(replicationtype::kTwoFactorUsers), true);

    // Every shared client is checked against the members by one
    // administration activity; a client list that cannot be read ends the
    // pass before its time is taken, so the next one tries again.
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT b.flags, c.account_id, c.account_num, c.company_name, b.box_id, b.qvbox_snum "
                   "FROM customer c, qvbox b WHERE c.account_num = b.account_num";
    CApiError error;
    std::vector<GrpAdminList> clients;
    {
        std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
        if (!rows) {
            LogApiError(error, "", 0, "");
            return 2;
        }
        while (rows->Next() == 0) {
            if ((sysdb::ColumnLong(*rows, 0) & kGroupSharedFlag) == 0)
                continue;
            GrpAdminList item;
            item.m_nAccountId = sysdb::ColumnLong(*rows, 1);
            item.m_sAccountNum = sysdb::ColumnText(*rows, 2);
            item.m_sCompanyName = sysdb::ColumnText(*rows, 3);
            item.m_nBoxId = sysdb::ColumnLong(*rows, 4);
            item.m_sBoxSnum = sysdb::ColumnText(*rows, 5);
            clients.push_back(std::move(item));
        }
    }
    if (!clients.empty()) {
        IGroupReplicationStarter* pStarter = GroupReplicationStarter();
        if (pStarter == nullptr)
            SetNoStarter(error);
        if (pStarter == nullptr || !pStarter->StartClientChecks(clients, error))
            LogApiError(error, "", 0, "");
    }
    m_nLastAdminPass = nNow;
    return 2;
}

int CGroupReplicationPasses::ReplicationRequestPass()
{
    if (!Settings().GetBool(configid::kGroupReplication))
        return 0;
    std::set<RequestKey> taken;
    int nRun = 0;
    for (;;) {
        const int nRunning = m_CountActivities ? m_CountActivities() : 0;
        const bool bRestricted = Settings().GetLong(configid::kGroupThreads) <= nRunning;
        ReplicationRequest request;
        if (!GetQvDirector().ReplicationNextRequest(request, bRestricted))
            break;
        switch (request.nKind) {
        case replicationtype::kDelete:
        case replicationtype::kPull:
        case replicationtype::kPush:
        case replicationtype::kNativeSizes:
            break;
        case replicationtype::kLdapSettings:
            ExchangeLdapSettingsWithMembers();
            ++nRun;
            continue;
        case replicationtype::kTwoFactorUsers:
            ExchangeTwoFactorUsersWithMembers();
            ++nRun;
            continue;
        default:
            // 5 (a set whose description did not load) is dropped.
            continue;
        }
        if (!taken.insert(KeyOf(request)).second) {
            GetQvDirector().ReplicationPutRequest(request, false);
            break;
        }
        std::string sSerial;
        const EClientState state = ReadRequestClient(request.nBoxId, sSerial);
        if (state == EClientState::Unreadable) {
            GetQvDirector().ReplicationPutRequest(request, false);
            break;
        }
        if (state == EClientState::Gone)
            break;
        RunMemberRequest(request, sSerial);
        ++nRun;
    }
    return nRun;
}
