// An operator request forwarded to the node it names.
#include <atomic>
#include <memory>

#include "api/apimanager.h"
#include "api/apimessagebase.h"
#include "cluster/clustermanager.h"
#include "cluster/noderoute.h"
#include "qvlocale/keyerror.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

std::atomic<int64_t> g_nNodeRequestTimeoutMs{0};

// Puts a message's connection and sequence back as they were at its
// construction.
class CMessageBinding {
public:
    explicit CMessageBinding(Abstract_Api_Structure& message)
        : m_Message(message), m_pManager(message.m_pManager), m_nSequence(message.m_nSequence)
    {
    }
    ~CMessageBinding()
    {
        m_Message.m_pManager = m_pManager;
        m_Message.m_nSequence = m_nSequence;
    }
    CMessageBinding(const CMessageBinding&) = delete;
    CMessageBinding& operator=(const CMessageBinding&) = delete;

private:
    Abstract_Api_Structure& m_Message;
    const std::shared_ptr<Api_Manager> m_pManager;
    const uint64_t m_nSequence;
};

} // namespace

void SetNodeRequestTimeoutMs(int64_t nMs)
{
    g_nNodeRequestTimeoutMs.store(nMs > 0 ? nMs : 0);
}

int64_t NodeRequestTimeoutMs()
{
    const int64_t nMs = g_nNodeRequestTimeoutMs.load();
    if (nMs > 0)
        return nMs;
    const long nSeconds = ConfigValueInRange(configid::kDirectorCallTimeout,
                                             Settings().GetLong(configid::kDirectorCallTimeout));
    return static_cast<int64_t>(nSeconds) * 1000;
}

void CClusterManager::SendRequestToNode(int64_t nNodeId, Abstract_Api_Structure* pRequest,
                                        Abstract_Api_Structure* pResponse, int nOperation)
{
    if (nNodeId < 1 || static_cast<size_t>(nNodeId) > GetNodeCount()) {
        SetKeyError(pResponse->m_Error, 0x301, "QVERR_INVALID_N_PLUS_1_ID", nNodeId);
        return;
    }
    SendToNode(nNodeId, pRequest, pResponse, nOperation);
}

void CClusterManager::SendToNode(int64_t nNodeId, Abstract_Api_Structure* pRequest,
                                 Abstract_Api_Structure* pResponse, int nOperation)
{
    const std::shared_ptr<Api_Manager> pLink = GetNodeConnection(nNodeId);
    if (!pLink) {
        SetKeyError(pResponse->m_Error, 0x301, "QVERR_N1_LEAF_NOT_FOUND", nNodeId);
        return;
    }
    // The messages belong to the connection that carried the operator's
    // request: the exchange on the node's link binds them to the link and
    // gives them its sequence, and the answer must go back under the
    // operator's.
    const CMessageBinding request(*pRequest);
    const CMessageBinding response(*pResponse);
    const int64_t nTimeoutMs = NodeRequestTimeoutMs();
    if (!pLink->CallOperationWithin(pRequest, pResponse, nOperation, 0, nTimeoutMs))
        SetKeyError(pResponse->m_Error, 0x301, "QVERR_N1_NODE_CALL_TIMEOUT", nNodeId, (nTimeoutMs + 999) / 1000);
}
