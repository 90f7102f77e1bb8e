/*
 * Lists and changes what is shared with the replication group, and collects each member's view of
 * a client's backup sets. Candidate lists come straight from the customer and client tables, while
 * a change is handed to a replication activity that receives the items one by one and outlives the
 * request. For a status request the local sets are described first, and that same list is then
 * sent to each other member in turn, or used in its place when the member gives no usable answer.
 */
#include "qvsystem/operator/group/opergroupadmin.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "activity/replication/replicationadminactivity.h"
#include "api/apimanager.h"
#include "extendfs/iditerator.h"
#include "extendfs/pathmanager.h"
#include "group/groupconnection.h"
#include "group/grouplinkcalls.h"
#include "group/groupsetrecords.h"
#include "group/replicationdecision.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/operator/groupbandwidthmessages.h"
#include "ombrixapi/records/grpstatusrecords.h"
#include "ombrixapi/records/grpwireids.h"
#include "qvsystem/operator/operframe.h"
#include "qvsystem/operator/opernodecontext.h"
#include "util/configids.h"
#include "util/settings.h"

namespace opergroupadmin {
namespace {

// The shared bit of customer.flag and qvbox.flags.
constexpr int64_t kSharedBit = 0x20;

bool IsShared(int64_t nFlags) { return (nFlags & kSharedBit) != 0; }

// Reads all customers and picks by the shared bit in code. Only the unshare kind wants shared
// customers; the caller passes no other kind here than the share and unshare ones.
void ListCustomers(ApiDatabase& database, int64_t nKind, GrpAdmin_Response_Msg& response)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT flag, account_id, account_num, company_name FROM customer ORDER BY account_num";
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(response.m_Error, database);
        return;
    }
    const bool bWantShared = nKind == kGrpAdminUnshareCustomers;
    while (rows->Next() == 0) {
        if (IsShared(sysdb::ColumnLong(*rows, 0)) != bWantShared)
            continue;
        GrpAdminList item;
        item.m_nAccountId = sysdb::ColumnLong(*rows, 1);
        item.m_sAccountNum = sysdb::ColumnText(*rows, 2);
        item.m_sCompanyName = sysdb::ColumnText(*rows, 3);
        response.m_Items.push_back(std::move(item));
    }
}

void ListClients(ApiDatabase& database, int64_t nKind, GrpAdmin_Response_Msg& response)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT c.flag, b.flags, c.account_id, c.account_num, c.company_name, b.box_id, b.qvbox_snum "
                   "FROM customer c, qvbox b WHERE c.account_num = b.account_num "
                   "ORDER BY c.account_num, b.qvbox_snum";
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(response.m_Error, database);
        return;
    }
    while (rows->Next() == 0) {
        const bool bCustomerShared = IsShared(sysdb::ColumnLong(*rows, 0));
        const bool bClientShared = IsShared(sysdb::ColumnLong(*rows, 1));
        // Sharing requires a customer that is shared already, whereas the other two kinds look at
        // the client's own bit alone. With customer flag 0x20 and client flags 0 the client is
        // offered for sharing; with 0x20 in both it is listed for unsharing and checking; with 0
        // in both it appears nowhere.
        const bool bKeep = nKind == kGrpAdminShareClients ? bCustomerShared && !bClientShared : bClientShared;
        if (!bKeep)
            continue;
        GrpAdminList item;
        item.m_nAccountId = sysdb::ColumnLong(*rows, 2);
        item.m_sAccountNum = sysdb::ColumnText(*rows, 3);
        item.m_sCompanyName = sysdb::ColumnText(*rows, 4);
        item.m_nBoxId = sysdb::ColumnLong(*rows, 5);
        item.m_sBoxSnum = sysdb::ColumnText(*rows, 6);
        response.m_Items.push_back(std::move(item));
    }
}

void ListCandidates(int64_t nKind, GrpAdmin_Response_Msg& response)
{
    const bool bCustomers = nKind == kGrpAdminShareCustomers || nKind == kGrpAdminUnshareCustomers;
    const bool bClients =
        nKind == kGrpAdminShareClients || nKind == kGrpAdminUnshareClients || nKind == kGrpAdminCheckClients;
    // Leaves before a database is requested, so an unknown kind gives an empty answer without an
    // error.
    if (!bCustomers && !bClients)
        return;
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(response.m_Error);
    if (pDatabase == nullptr)
        return;
    if (bCustomers)
        ListCustomers(*pDatabase, nKind, response);
    else
        ListClients(*pDatabase, nKind, response);
}

// The client's sets held here, described as the members compare them.
// An item whose account or client id is below 1 names no client: none.
void DescribeLocalSets(const GrpReplicationStatusList& asked, std::vector<GrpReplicationStatusList>& items)
{
    // Errors found here are dropped on purpose of the signature: the function has no error to
    // report to, and a client without a folder simply adds no items.
    CApiError ignored;
    if (!CheckGrpOwnerIds(asked.m_nAccountID, asked.m_nBoxId, ignored))
        return;
    std::string sClient;
    g_sPathManager.GetSetPath(sClient, asked.m_nAccountID, asked.m_nBoxId);
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    if (pFS == nullptr || !pFS->CheckExists(sClient.c_str(), ignored))
        return;
    CSimpleErrorHolder holder;
    std::unique_ptr<extendfs::CIDIterator> pSets =
        g_sPathManager.NewDirectoryIterator(&holder, asked.m_nAccountID, asked.m_nBoxId);
    if (!pSets)
        return;
    // In ascending set id, whatever order the folders list in.
    std::set<int64_t> sets;
    // The std::set sorts the ids and removes duplicates. Entries whose id is below 1 are not
    // backup sets and are skipped.
    for (int64_t nSetId = 0; pSets->Next(&nSetId, nullptr);)
        if (nSetId >= 1)
            sets.insert(nSetId);
    for (const int64_t nSetId : sets) {
        const GroupSetDescription desc = ReadGroupSetDescription(asked.m_nAccountID, asked.m_nBoxId, nSetId);
        GrpReplicationStatusList item;
        item.m_nAccountID = asked.m_nAccountID;
        item.m_nBoxId = asked.m_nBoxId;
        item.m_sLabel = asked.m_sLabel;
        item.m_nReqId = nSetId;
        item.m_nExtraId = asked.m_nExtraId;
        // An unreadable set is still reported, so that it takes part in the comparison: its path
        // stands in for the name, and the status holds the unread bit alone, without the other
        // flags.
        if ((desc.nFlags & kReplicationSetUnread) != 0) {
            g_sPathManager.GetSetPath(item.m_sSetName, asked.m_nAccountID, asked.m_nBoxId, nSetId);
            item.m_nSetTime = 0;
            item.m_nStatus = kReplicationSetUnread;
        } else {
            item.m_sSetName = desc.sName;
            item.m_nSetTime = desc.nTime;
            item.m_nStatus = desc.nFlags;
        }
        items.push_back(std::move(item));
    }
}

// One member's block: its answer, or the local items with status 0 when
// it cannot be reached or refuses.
void AskMember(int64_t nMember, const std::vector<GrpReplicationStatusList>& local,
               GrpReplicationStatus_Response_Msg& response)
{
    GrpReplicationStatus_Request_Msg ask;
    // Each item is copied, because the shared local list is reused for the next member; only the
    // copy gets this member's id.
    for (GrpReplicationStatusList item : local) {
        item.m_nExtraId = nMember;
        ask.m_Items.push_back(std::move(item));
    }
    std::shared_ptr<CGroupConnection> pLink;
    CApiError linkError;
    // Both the result and the pointer are tested, since the link is dereferenced right after. A
    // connection failure stays in linkError and does not reach the response.
    if (GroupConnectionPool().GetConnection(nMember, pLink, linkError, true) && pLink) {
        GrpReplicationStatus_Response_Msg answer;
        CallGroupMember(*pLink->Link(), &ask, &answer, 0);
        // Only an answer without an error is taken over, and then even an empty one counts as the
        // member's block. Any error falls through to the substitute items below.
        if (answer.m_Error.m_nNumber == 0) {
            for (const GrpReplicationStatusList& item : answer.m_Items)
                response.m_Items.push_back(item);
            return;
        }
    }
    // Built from the request's items and not from the local list, as these already carry the
    // member's id.
    for (GrpReplicationStatusList item : ask.m_Items) {
        item.m_nStatus = 0;
        response.m_Items.push_back(std::move(item));
    }
}

}  // namespace
}  // namespace opergroupadmin

// Operation 0 is answered completely here. Operation 1 must keep its order: start the activity,
// add the items, then end the list; each exit before the start leaves nothing running.
int OperOnGrpAdmin(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                   Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace opergroupadmin;
    auto& request = static_cast<GrpAdmin_Request_Msg&>(*pRequest);
    auto& response = static_cast<GrpAdmin_Response_Msg&>(*pResponse);
    const int64_t nKind = request.m_Header.m_nAdminType;
    if (nOperation == 0) {
        ListCandidates(nKind, response);
        return 0;
    }
    if (nOperation != 1) {
        operframe::SetInvalidOperation(response.m_Error);
        return 0;
    }
    if (request.m_Items.empty())
        return 0;
    // The activity manager comes from the request's node context, and without one the operation is
    // refused as invalid.
    CActivityManager* pActivities = GetNodeRequestContext(pListener, pDispatcher).pActivities;
    if (pActivities == nullptr) {
        operframe::SetInvalidOperation(response.m_Error);
        return 0;
    }
    std::shared_ptr<ReplicationAdminActivity> pAdmin;
    // The start reports its own failure in the response's error, so nothing is set here. pAdmin is
    // tested too because the calls below dereference it.
    if (!StartReplicationAdmin(*pActivities, static_cast<int>(nKind), operframe::OperatorUser(pDispatcher),
                               response.m_Error, &pAdmin) ||
        !pAdmin)
        return 0;
    for (const GrpAdminList& item : request.m_Items)
        AddReplicationAdminItem(*pAdmin, item);
    // Must come after the last item has been added, and is reached for every activity that was
    // started.
    EndReplicationAdminItems(*pAdmin);
    return 0;
}

int OperOnGrpReplicationStatus(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                               Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace opergroupadmin;
    auto& request = static_cast<GrpReplicationStatus_Request_Msg&>(*pRequest);
    auto& response = static_cast<GrpReplicationStatus_Response_Msg&>(*pResponse);
    if (nOperation != 0) {
        operframe::SetInvalidOperation(response.m_Error);
        return 0;
    }
    std::vector<int64_t> members;
    // Loaded before any folder is read, so a group that cannot be loaded ends the request early.
    if (!GroupConnectionPool().LoadGroups(members, response.m_Error))
        return 0;
    std::vector<GrpReplicationStatusList> local;
    for (const GrpReplicationStatusList& asked : request.m_Items)
        DescribeLocalSets(asked, local);
    // Without local sets there is nothing to compare, so no member is contacted and the answer
    // stays empty.
    if (local.empty())
        return 0;
    const int64_t nOwn = Settings().GetLong(configid::kReplicationServerId);
    // This node is left out by its own id. Members are asked one after another, which keeps each
    // block together: with own id 1, members 1, 2 and 3, four local sets and neither of the others
    // reachable, the answer has eight items, four for member 2 and then four for member 3.
    for (int64_t nMember : members)
        if (nMember != nOwn)
            AskMember(nMember, local, response);
    return 0;
}
