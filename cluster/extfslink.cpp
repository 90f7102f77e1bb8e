#include "cluster/extfslink.h"

#include <algorithm>
#include <limits>

#include "api/apimanager.h"
#include "cluster/clustermanager.h"
#include "cluster/nodedispatcher.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/records/extfslinkrecords.h"
#include "qvlocale/keyerror.h"

namespace {

constexpr int32_t kMergeOperation = 0;
// The type word of a refused request.
constexpr int32_t kRefusalType = 0x301;

bool FitsAnItem(int64_t nValue)
{
    return nValue >= std::numeric_limits<int32_t>::min() && nValue <= std::numeric_limits<int32_t>::max();
}

} // namespace

bool PostExtFSLink(const std::shared_ptr<Api_Manager>& pDirector, const std::vector<extendfs::LinkCacheEntry>& entries)
{
    if (!pDirector || !pDirector->IsConnected())
        return false;
    auto pRequest = std::make_unique<ExtFSLink_Request_Msg>();
    for (const extendfs::LinkCacheEntry& entry : entries) {
        if (!FitsAnItem(entry.nAccount) || !FitsAnItem(entry.nClient) || !FitsAnItem(entry.nSet) ||
            !FitsAnItem(entry.nLocationId))
            continue;
        ExtFSLinkList item;
        item.m_nAccountId = entry.nAccount;
        item.m_nBoxId = entry.nClient;
        item.m_nSetId = entry.nSet;
        item.m_nLocationId = entry.nLocationId;
        pRequest->m_Items.push_back(item);
    }
    if (pRequest->m_Items.empty())
        return false;
    pDirector->PostRequest(pRequest.release(), kMergeOperation, 0);
    return true;
}

extendfs::LinkCacheSender DirectorLinkSender(CClusterManager& cluster)
{
    return [&cluster](const std::vector<extendfs::LinkCacheEntry>& entries) {
        const std::shared_ptr<Api_Manager> pDirector = cluster.GetDirectorConnection();
        // Only a batch that found no link goes back: one refused for its
        // values alone would never fit.
        return PostExtFSLink(pDirector, entries) || (pDirector && pDirector->IsConnected());
    };
}

std::map<extendfs::LinkCacheKey, int64_t> ExtFSLinkEntries(Abstract_Api_Structure& request,
                                                           const std::vector<int64_t>& knownLocations)
{
    std::map<extendfs::LinkCacheKey, int64_t> entries;
    auto* pItems = MessageItems<ExtFSLinkList>(&request);
    if (pItems == nullptr)
        return entries;
    for (const ExtFSLinkList& item : *pItems) {
        if (std::find(knownLocations.begin(), knownLocations.end(), item.m_nLocationId) == knownLocations.end())
            continue;
        entries[extendfs::LinkCacheKey{item.m_nAccountId, item.m_nBoxId, item.m_nSetId}] = item.m_nLocationId;
    }
    return entries;
}

int CNodeService::HandleExtFSLink(CNodeDispatcher& dispatcher, Abstract_Api_Structure* pRequest,
                                  Abstract_Api_Structure* pResponse, int nOperation)
{
    const std::shared_ptr<Api_Manager> pLink = dispatcher.Link();
    int64_t nNodeId = 0;
    if (nOperation != kMergeOperation || !m_Cluster.IsDirector() || !pLink ||
        !m_Cluster.FindNodeOfConnection(pLink->GetUniqueID(), nNodeId)) {
        SetKeyError(pResponse->m_Error, kRefusalType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    std::vector<extendfs::StorageLocationInfo> locations;
    g_sPathManager.GetExtendFS()->GetLocationList(locations);
    std::vector<int64_t> known;
    for (const extendfs::StorageLocationInfo& location : locations)
        known.push_back(location.id);
    extendfs::g_ExtLinkCache.Merge(ExtFSLinkEntries(*pRequest, known));
    return Api_Server_Manager::kResultNoSend;
}

int OnExtFSLink(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pNode = dynamic_cast<CNodeDispatcher*>(pDispatcher);
    if (pNode == nullptr) {
        SetKeyError(pResponse->m_Error, kRefusalType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    return pNode->Service().HandleExtFSLink(*pNode, pRequest, pResponse, nOperation);
}
