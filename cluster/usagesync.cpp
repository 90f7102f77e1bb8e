/*
 * Carries storage usage between a leaf and its director, in both directions over one message type.
 * On the leaf, pending changes are taken from the extended file system, turned into items and
 * sent, and the answer's totals replace the leaf's used figures. On the director, the dispatcher
 * callback finds the node's service, which checks the operation, the link and its own role before
 * the changes are applied and the totals returned. The same handler also takes the reload order
 * that a director posts to its connected nodes, which gets no answer.
 */
#include "cluster/usagesync.h"

#include <memory>

#include "api/apimanager.h"
#include "cluster/clustermanager.h"
#include "cluster/nodedispatcher.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/clusterrecords.h"
#include "qvlocale/keyerror.h"

namespace {

constexpr int32_t kSyncErrorType = 0x301;

// Sizes cross the wire as doubles and come back as integers by truncation.
int64_t Truncated(double dValue)
{
    // Drops the fraction: 1536.9 becomes 1536. Whole sizes up to 2^53 make the trip through a
    // double unchanged.
    return static_cast<int64_t>(dValue);
}

// Must stay the mirror of ItemChange: a field filled in here but not read there would be lost on
// the director.
ExtendFSSyncList ChangeItem(const extendfs::LocationUsageDelta& delta)
{
    ExtendFSSyncList item;
    item.m_nLocationId = delta.id;
    item.m_dAddedSize = static_cast<double>(delta.sizeAdded);
    item.m_dRemovedSize = static_cast<double>(delta.sizeRemoved);
    item.m_dTrashAddedSize = static_cast<double>(delta.trashSizeAdded);
    item.m_dTrashRemovedSize = static_cast<double>(delta.trashSizeRemoved);
    item.m_nAddedFiles = delta.filesAdded;
    item.m_nRemovedFiles = delta.filesRemoved;
    item.m_nTrashAddedFiles = delta.trashFilesAdded;
    item.m_nTrashRemovedFiles = delta.trashFilesRemoved;
    return item;
}

extendfs::LocationUsageDelta ItemChange(const ExtendFSSyncList& item)
{
    extendfs::LocationUsageDelta delta;
    delta.id = item.m_nLocationId;
    delta.sizeAdded = Truncated(item.m_dAddedSize);
    delta.sizeRemoved = Truncated(item.m_dRemovedSize);
    delta.trashSizeAdded = Truncated(item.m_dTrashAddedSize);
    delta.trashSizeRemoved = Truncated(item.m_dTrashRemovedSize);
    delta.filesAdded = item.m_nAddedFiles;
    delta.filesRemoved = item.m_nRemovedFiles;
    delta.trashFilesAdded = item.m_nTrashAddedFiles;
    delta.trashFilesRemoved = item.m_nTrashRemovedFiles;
    return delta;
}

} // namespace

UsageSyncOutcome SyncLocationUsage(extendfs::CExtendFSManager& fs, const std::shared_ptr<Api_Manager>& pDirector,
                                   int64_t nTimeoutMs, CApiError& error)
{
    std::vector<extendfs::LocationUsageDelta> deltas;
    fs.TakeUsageDeltas(deltas);
    if (!pDirector || !pDirector->IsConnected()) {
        // The changes were already taken out of the pending ones, so without this they would be
        // missing from the next sync.
        fs.ReturnUsageDeltas(deltas);
        return UsageSyncOutcome::kNotSent;
    }
    ExtendFSSync_Request_Msg request;
    for (const extendfs::LocationUsageDelta& delta : deltas)
        if (!delta.IsZero())
            request.m_Items.push_back(ChangeItem(delta));
    ExtendFSSync_Response_Msg response;
    if (!pDirector->CallOperationWithin(&request, &response, kUsageSyncOperation, 0, nTimeoutMs)) {
        // The changes are not returned here, since a late director may still count them and a
        // resend would count them twice. The message gets whole seconds, so 2500 ms shows as 2.
        SetKeyError(error, kSyncErrorType, "QVERR_N1_DIRECTOR_CALL_TIMEOUT", nTimeoutMs / 1000);
        return UsageSyncOutcome::kFailed;
    }
    if (response.m_Error.m_nNumber != 0) {
        error = response.m_Error;
        return UsageSyncOutcome::kFailed;
    }
    std::vector<extendfs::StorageLocationInfo> totals;
    for (const ExtendFSSyncList& item : response.m_Items) {
        extendfs::StorageLocationInfo total;
        total.id = item.m_nLocationId;
        // In an answer the "added" fields hold the location's whole used figures, not a change, so
        // they replace the leaf's values and are not summed.
        total.usedSize = Truncated(item.m_dAddedSize);
        total.usedFiles = item.m_nAddedFiles;
        totals.push_back(total);
    }
    fs.SetLocationStatistics(totals);
    return UsageSyncOutcome::kDone;
}

bool ApplyUsageSync(extendfs::CExtendFSManager& fs, Abstract_Api_Structure& request, Abstract_Api_Structure& response)
{
    auto* pChanges = MessageItems<ExtendFSSyncList>(&request);
    auto* pTotals = MessageItems<ExtendFSSyncList>(&response);
    // Both messages are checked before anything is applied, so a wrong response type cannot leave
    // changes counted that the leaf is told were refused.
    if (pChanges == nullptr || pTotals == nullptr)
        return false;
    std::vector<extendfs::LocationUsageDelta> deltas;
    for (const ExtendFSSyncList& item : *pChanges)
        deltas.push_back(ItemChange(item));
    // Applied before the list is read, so the answer already includes the sender's changes: 1000
    // used with 200 added and 50 removed goes back as 1150.
    fs.ApplyLocationUsage(deltas);
    std::vector<extendfs::StorageLocationInfo> locations;
    fs.GetLocationList(locations);
    for (const extendfs::StorageLocationInfo& location : locations) {
        ExtendFSSyncList item;
        item.m_nLocationId = location.id;
        item.m_dAddedSize = static_cast<double>(location.usedSize);
        item.m_nAddedFiles = location.usedFiles;
        pTotals->push_back(item);
    }
    return true;
}

size_t BroadcastLocationReload(const CClusterManager& cluster)
{
    std::vector<int64_t> nodes;
    CApiError error;
    cluster.GetConnectedNodeIds(nodes, error);
    size_t nPosted = 0;
    for (int64_t nNodeId : nodes) {
        const std::shared_ptr<Api_Manager> pLink = cluster.GetNodeConnection(nNodeId);
        // The ids were collected earlier, so a node's link may be gone by now; it is skipped and
        // not counted.
        if (!pLink)
            continue;
        // The message stays empty because the operation number alone tells the node to reload.
        pLink->PostRequest(new ExtendFSSync_Request_Msg(), kLocationReloadOperation, 0);
        ++nPosted;
    }
    return nPosted;
}

int CNodeService::HandleExtendFSSync(CNodeDispatcher& dispatcher, Abstract_Api_Structure* pRequest,
                                     Abstract_Api_Structure* pResponse, int nOperation)
{
    std::shared_ptr<Api_Manager> pLink;
    int64_t nNodeId = 0;
    if (nOperation != kUsageSyncOperation && nOperation != kLocationReloadOperation) {
        SetKeyError(pResponse->m_Error, kSyncErrorType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    // Kept apart from the response at first, because the operation decides where a refusal goes:
    // into this node's own log for a reload, back to the caller for a sync.
    CApiError refusal;
    if (!IsClusterLink(dispatcher, pLink, nNodeId, refusal)) {
        if (nOperation == kLocationReloadOperation) {
            m_Cluster.AddError(refusal);
            return Api_Server_Manager::kResultNoSend;
        }
        pResponse->m_Error = refusal;
        return 0;
    }
    if (nOperation == kLocationReloadOperation) {
        // Nobody waits for the reload: its failure is this node's to log.
        CApiError error;
        // Calls the plain load, not RefreshStorageLocations, which on a director would broadcast
        // the reload again.
        if (!m_Cluster.LoadStorageLocations(error))
            m_Cluster.AddError(error);
        return Api_Server_Manager::kResultNoSend;
    }
    // Only the director's figures add up the cluster's usage.
    if (!m_Cluster.IsDirector()) {
        SetKeyError(pResponse->m_Error, kSyncErrorType, "QVERR_N1_NOT_DIRECTOR");
        return 0;
    }
    if (!ApplyUsageSync(*g_sPathManager.GetExtendFS(), *pRequest, *pResponse))
        SetKeyError(pResponse->m_Error, kSyncErrorType, "QVERR_INVALID_OPERATION");
    return 0;
}

int OnExtendFSSync(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                   Abstract_Api_Structure* pResponse, int nOperation)
{
    // The cast gives null for a dispatcher of another kind, which has no node service to hand the
    // request to.
    auto* pNode = dynamic_cast<CNodeDispatcher*>(pDispatcher);
    if (pNode == nullptr) {
        SetKeyError(pResponse->m_Error, kSyncErrorType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    return pNode->Service().HandleExtendFSSync(*pNode, pRequest, pResponse, nOperation);
}
