// An in-process leaf of a director node, for the director's tests.
#include "common/directorleaf.h"

#include <map>
#include <mutex>

#include "api/apimanager.h"
#include "api/encryptionbuffer.h"
#include "cluster/activityarray.h"
#include "cluster/clustermanager.h"
#include "cluster/clusterworkers.h"
#include "cluster/directorexecutor.h"
#include "cluster/directorlinksource.h"
#include "cluster/lockarray.h"
#include "cluster/nodedispatcher.h"
#include "cluster/nodemessages.h"
#include "common/listenertest.h"
#include "common/nodelinklistener.h"
#include "ombrixapi/records/directorrequestrecords.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/remotedirector.h"
#include "system/chain/apiapplication.h"

namespace {

// The director each in-process node serves, by its node service.
std::mutex g_ServedLock;
// HandleLeafRequest is a plain function and can carry no state of its own, so it finds its
// director here. The map owns neither side, and g_ServedLock guards it.
std::map<const CNodeService*, CLocalQvDirector*> g_Served;

CLocalQvDirector* ServedBy(const CNodeService& service)
{
    // The lock covers the lookup only. The director stays valid afterwards because
    // CDirectorUnderTest tears its leaf down before its director goes.
    std::lock_guard<std::mutex> guard(g_ServedLock);
    const auto it = g_Served.find(&service);
    return it == g_Served.end() ? nullptr : it->second;
}

int HandleLeafRequest(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int)
{
    auto* pNode = dynamic_cast<CNodeDispatcher*>(pDispatcher);
    if (pNode == nullptr)
        return 0;
    CLocalQvDirector* pDirector = ServedBy(pNode->Service());
    if (pDirector == nullptr)
        return 0;
    // The casts to references throw on another message type; the handler is registered for the
    // director request's id alone.
    return CQvDirectorRequestExecutor::Execute(pNode->Link(), dynamic_cast<QvDirectorRequest_Request_Msg&>(*pRequest),
                                               dynamic_cast<QvDirectorRequest_Response_Msg&>(*pResponse), *pDirector,
                                               LockArrayHandler());
}

} // namespace

// The order of the members matters: they are destroyed from the last to the first, so the remote
// director goes before its link source, and the node service before the cluster, application,
// proxies and handlers it was given.
struct CDirectorUnderTest::SLeaf {
    CClusterManager cluster;
    CApiApplication application;
    CActivityArray proxies{application.Activities()};
    CClusterRequestHandlers handlers;
    std::unique_ptr<CNodeService> pService;
    std::unique_ptr<CNodeLinkListener> pListener;
    CListenerTestClient link{NodeMessages()};
    std::shared_ptr<Api_Manager> pConnection;
    std::unique_ptr<CClusterDirectorLinkSource> pSource;
    CRemoteDirector remote;
    bool bReady = false;
};

// A failed step returns early and leaves bReady false; nothing is thrown for it, so a test must
// ask Ready() before it uses Caller().
CDirectorUnderTest::CDirectorUnderTest(bool bThroughLeaf) : m_pDirector(std::make_unique<CLocalQvDirector>())
{
    if (!bThroughLeaf)
        return;
    m_pLeaf = std::make_unique<SLeaf>();
    SLeaf& leaf = *m_pLeaf;
    leaf.cluster.SetClusterConfiguration(1, {"director", "leaf"});
    leaf.cluster.SetDirector(true);
    leaf.handlers.Set(QvDirectorRequest_Request_Msg::MESSAGE_ID, &HandleLeafRequest);
    CNodeService::SSettings settings;
    settings.pHandlers = &leaf.handlers;
    leaf.pService = std::make_unique<CNodeService>(leaf.cluster, leaf.application, leaf.proxies, settings);
    {
        std::lock_guard<std::mutex> guard(g_ServedLock);
        // Entered before the listener starts, since a request for a service not in the map is
        // answered with 0 and never reaches a director.
        g_Served[leaf.pService.get()] = m_pDirector.get();
    }
    leaf.pListener = std::make_unique<CNodeLinkListener>(*leaf.pService);
    if (!leaf.pListener->Start())
        return;
    CApiError error;
    if (!leaf.link.ConnectEncrypted(leaf.pListener->Port(), CHANNEL_ALLOW_SALSA20, error))
        return;
    leaf.pConnection = leaf.link.Manager();
    std::shared_ptr<Api_Manager> pConnection = leaf.pConnection;
    // The lambda holds its own reference, so the link object lives at least as long as the source,
    // and each call hands out the same link.
    leaf.pSource = std::make_unique<CClusterDirectorLinkSource>([pConnection] { return pConnection; });
    leaf.remote.SetLinkSource(leaf.pSource.get());
    leaf.bReady = true;
}

CDirectorUnderTest::~CDirectorUnderTest()
{
    if (m_pLeaf) {
        // Teardown runs from the caller's side inwards: the remote director lets go of its source,
        // the link closes, and then the listener finishes.
        m_pLeaf->remote.SetLinkSource(nullptr);
        m_pLeaf->pConnection.reset();
        m_pLeaf->link.Close();
        if (m_pLeaf->pListener)
            m_pLeaf->pListener->Finish();
        // Kept because the leaf's reset destroys the service; afterwards the address serves only
        // as the key to erase.
        const CNodeService* pService = m_pLeaf->pService.get();
        m_pLeaf.reset();
        // Taken only after the leaf is gone: a handler that is still finishing needs this lock in
        // ServedBy, and waiting for it with the lock held could deadlock.
        std::lock_guard<std::mutex> guard(g_ServedLock);
        g_Served.erase(pService);
    }
}

CLocalQvDirector& CDirectorUnderTest::Director()
{
    return *m_pDirector;
}

CQvDirector& CDirectorUnderTest::Caller()
{
    // The remote director is returned even when the leaf's setup failed, and it then has no link
    // source.
    if (m_pLeaf)
        return m_pLeaf->remote;
    return *m_pDirector;
}

bool CDirectorUnderTest::Ready() const
{
    return !m_pLeaf || m_pLeaf->bReady;
}
