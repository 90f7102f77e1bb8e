// The director link of a leaf for its remote director
// (qvsystem/director/directorlink.h): the cluster manager's connection to
// the director node, over which each call goes as one director request
// (606) and waits at most the call's time; a response that comes later is
// dropped ("QVERR_N1_DIRECTOR_CALL_TIMEOUT" is the call's error).
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "qvsystem/director/directorlink.h"

class Api_Manager;

// One connection as a director link.  Keeps the connection only weakly: a
// lock handle that remembers the link does not keep a closed connection.
class CApiDirectorLink : public IDirectorLink {
public:
    explicit CApiDirectorLink(const std::shared_ptr<Api_Manager>& pConnection);
    void Exchange(DirectorExchange& exchange, int64_t nTimeoutMs) override;
    bool IsOpen() const override;
    bool IsOver(const Api_Manager* pConnection) const;

private:
    std::weak_ptr<Api_Manager> m_pConnection;
    const Api_Manager* m_pRaw;
};

class CClusterDirectorLinkSource : public IDirectorLinkSource {
public:
    // pfnConnection gives the connection to the director (null: none);
    // empty: g_ClusterManager.GetDirectorConnection().
    explicit CClusterDirectorLinkSource(std::function<std::shared_ptr<Api_Manager>()> pfnConnection = {});
    std::shared_ptr<IDirectorLink> GetDirectorLink() override;

private:
    std::function<std::shared_ptr<Api_Manager>()> m_pfnConnection;
    // Guards m_pLast; a leaf (the connection is asked for before it is
    // taken).
    std::mutex m_Lock;
    // The link of the last connection asked for, reused while it is the
    // director's.
    std::shared_ptr<CApiDirectorLink> m_pLast;
};

// The process's source, installed by InstallServerHooks.
CClusterDirectorLinkSource& ClusterDirectorLinkSource();
