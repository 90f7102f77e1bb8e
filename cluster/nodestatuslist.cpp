// The nodes' states as this node sees them, the leaves' status words and
// the link rows of the status report.
#include "cluster/nodestatuslist.h"

#include <algorithm>
#include <memory>

#include "api/apimanager.h"
#include "api/eventlog.h"
#include "cluster/clusterlinks.h"
#include "cluster/clustermanager.h"
#include "cluster/joinnegotiator.h"
#include "cluster/noderoute.h"
#include "cluster/nodestatus.h"
#include "ombrixapi/records/clusterrecords.h"
#include "ombrixapi/records/transportrecords.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"

namespace {

constexpr int32_t kLinkStatusKind = 51;

}  // namespace

int32_t OwnNodeState(int32_t nJoinState, bool bStopping)
{
    int32_t nState = nodestate::kUnreachable;
    if (nJoinState == joinstate::kDirector)
        nState = nodestate::kDirector;
    else if (nJoinState == joinstate::kLeaf)
        nState = nodestate::kLeaf;
    // An unreachable node gets no offset, because 2 + 2 would read as kDirector. A stopping leaf
    // becomes 3 + 2 = 5 and a stopping director 4 + 2 = 6.
    if (bStopping && nState != nodestate::kUnreachable)
        nState += nodestate::kStoppingOffset;
    return nState;
}

int32_t NodeStateOfBits(int64_t nBits)
{
    int32_t nState = nodestate::kUnreachable;
    // The director bit is tested first and wins if both role bits are set. Bits 1 | 4 give
    // kLeafStopping (5); bit 4 alone stays kUnreachable, as there is no role to add the offset to.
    if ((nBits & kNodeStatusDirector) != 0)
        nState = nodestate::kDirector;
    else if ((nBits & kNodeStatusJoinedLeaf) != 0)
        nState = nodestate::kLeaf;
    if ((nBits & kNodeStatusStopping) != 0 && nState != nodestate::kUnreachable)
        nState += nodestate::kStoppingOffset;
    return nState;
}

// Works in two passes: the rows are collected first, then each other node with a link is asked for
// its bits. The calls block one after the other, so three silent nodes under a limit of 5000 ms
// can hold the caller for about 15 seconds.
void CClusterManager::GetNodeStatusList(std::vector<NodeStatusRow>& out) const
{
    out.clear();
    const int64_t nOwnId = GetClusterID();
    if (std::shared_ptr<CClusterJoinNegotiator> pNegotiator = GetNegotiator()) {
        pNegotiator->ListNodeRows(out, IsNodeStopping());
    } else {
        // Links set by hand (tests): the configured nodes, this one last.
        const std::vector<NodeEntry> nodes = GetNodes();
        // Stays as it is when this node's id matches no configured position; the node is then
        // still listed, with an empty host and port 0.
        NodeStatusRow own{nOwnId, nodestate::kUnreachable, "", 0};
        for (size_t i = 0; i < nodes.size(); ++i) {
            // Node ids are positions in the configured list counted from 1, so index 0 is node 1.
            const int64_t nNode = static_cast<int64_t>(i) + 1;
            NodeStatusRow row{nNode, nodestate::kUnreachable, nodes[i].m_sHost, nodes[i].m_nPort};
            if (nNode == nOwnId)
                own = row;
            else
                out.push_back(row);
        }
        own.nState = OwnNodeState(IsDirector()     ? joinstate::kDirector
                                  : IsJoinedLeaf() ? joinstate::kLeaf
                                                   : joinstate::kJoining,
                                  IsNodeStopping());
        out.push_back(own);
    }
    // The nodes are asked one after the other, with no lock held.
    const int64_t nTimeoutMs = NodeRequestTimeoutMs();
    for (NodeStatusRow& row : out) {
        if (row.nNodeId == nOwnId)
            continue;
        // Reset before the link is looked up, so that each early continue below leaves the row
        // unreachable instead of keeping a state from the first pass.
        row.nState = nodestate::kUnreachable;
        const std::shared_ptr<Api_Manager> pLink = GetNodeConnection(row.nNodeId);
        if (!pLink)
            continue;
        ClusterNodeStatus_Request_Msg request;
        ClusterNodeStatus_Response_Msg response;
        if (!pLink->CallOperationWithin(&request, &response, 0, 0, nTimeoutMs)) {
            // The time-out error is set just when the failed call left no error of its own, so a
            // more exact cause is not overwritten.
            if (response.m_Error.m_nNumber == 0)
                SetKeyError(response.m_Error, 0x301, "QVERR_N1_DIRECTOR_CALL_TIMEOUT", nTimeoutMs / 1000);
        }
        // Failed calls and error answers meet here: the error is logged, the row stays unreachable
        // and the loop goes on to the next node.
        if (response.m_Error.m_nNumber != 0) {
            // The node's own answer (or the missing one) as it came: no
            // source of this manager's.
            LogApiError(response.m_Error, "", 0, "");
            continue;
        }
        row.nState = NodeStateOfBits(response.m_Header.m_nStatus);
    }
}

void CClusterManager::UpdateLeafStatus(int64_t nNodeId, const LeafStatusWords& words)
{
    if (std::shared_ptr<CClusterJoinNegotiator> pNegotiator = GetNegotiator()) {
        pNegotiator->UpdateLeafStatus(nNodeId, words);
        return;
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    // Words for a node without an entry in m_NodeConnections are dropped; a repeated report
    // replaces the earlier one.
    if (m_NodeConnections.count(nNodeId) != 0)
        m_HandLeafStatus[nNodeId] = words;
}

void CClusterManager::GetLeafStatusList(std::vector<LeafStatusRecord>& out) const
{
    out.clear();
    if (std::shared_ptr<CClusterJoinNegotiator> pNegotiator = GetNegotiator()) {
        pNegotiator->GetLeafStatusList(out);
        return;
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    for (const auto& [nNodeId, pConnection] : m_NodeConnections) {
        auto it = m_HandLeafStatus.find(nNodeId);
        // The connections decide which nodes are listed, not the reports: one that has not
        // reported yet gets 13 zeros, and words kept for a node no longer connected do not appear.
        out.push_back(LeafStatusRecord{nNodeId, it != m_HandLeafStatus.end() ? it->second : LeafStatusWords{}});
    }
}

// Appends its rows to out without clearing it, unlike the two list methods above, so rows the
// caller already has are kept. The new rows come in ascending node id.
void CClusterManager::GetLinkStatus(std::vector<SysStatusList>& out) const
{
    std::vector<int64_t> ids;
    CApiError error;
    GetConnectedNodeIds(ids, error);
    if (std::shared_ptr<Api_Manager> pDirector = KeptDirectorConnection()) {
        const int64_t nDirector = GetDirectorNodeId();
        // The kept director connection is added when it is connected and its id is not yet in the
        // list, which keeps the director from getting two rows.
        if (nDirector > 0 && std::find(ids.begin(), ids.end(), nDirector) == ids.end() &&
            pDirector->IsConnected())
            ids.push_back(nDirector);
    }
    std::sort(ids.begin(), ids.end());
    for (int64_t nNodeId : ids) {
        std::shared_ptr<Api_Manager> pLink = GetNodeConnection(nNodeId);
        // The director's id may have come from the kept connection alone, so that connection is
        // tried when the ordinary lookup finds nothing.
        if (!pLink && nNodeId == GetDirectorNodeId())
            pLink = KeptDirectorConnection();
        // A link can go away between the collecting of the ids and this lookup; its row is then
        // left out.
        if (!pLink)
            continue;
        SysStatusList row;
        row.m_nKind = kLinkStatusKind;
        row.m_sText = CTranslatedLocalizedString("QVERR_N1_LINK_WITH_ID", CFormattableData(nNodeId)).m_sText;
        row.m_nQueuedSends = pLink->GetSendQueueCount();
        row.m_nWaitingRequests = pLink->GetPendingCount();
        row.m_nConnectedSince = static_cast<int64_t>(pLink->GetCreationTime());
        row.m_nConnectionId = pLink->GetUniqueID();
        out.push_back(std::move(row));
    }
}
