// CQvSysGroupServer: the group listener.  Accepts the connections of the
// other servers of the replication group on the group port (configuration id
// 56) and gives each its own CGroupServer (groupserver.h) over the group
// protocol's table.  Status kind 52; each connection is numbered from the
// connection-number source, like the client listener's.
//
// Plain (unencrypted) group connections are accepted only while id 57 is 0
// and id 14 allows plain connections.  While group replication is on (id 55)
// and the server group code (id 66) is still "0", group logins are refused:
// GroupLoginsAllowed says so to the group login, and the listener warns once
// when it is made.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "process/qvsapiserver.h"
#include "qvsystem/listeners/connectionnumber.h"
#include "qvsystem/listeners/groupmessages.h"

class CQvSysGroupServer : public CQvSApiServer {
public:
    static constexpr int32_t kStatusKind = 52;
    using NumberSource = std::function<int64_t()>;

    // privateKey: the handshake private key (DER, PKCS #8), copied.  The
    // table must outlive the listener.  The default number source is the
    // director's (connectionnumber.h); an empty one numbers every
    // connection 0.  Writes the warning "QVERR_GROUP_LOGINS_REFUSED"
    // to the event log when GroupLoginsAllowed is false.
    CQvSysGroupServer(const std::vector<unsigned char>& privateKey,
                      NumberSource numbers = &NextConnectionNumber,
                      CApiMessageTable& table = g_GroupCreator);
    ~CQvSysGroupServer() override;

    // A CGroupServer over the listener's table.
    std::shared_ptr<Api_Server_Manager> CreateServerManager(
        const std::shared_ptr<Api_Manager>& pManager) override;
    int64_t GetConnectionLogNumber() override;
    // True when id 57 is 0 and id 14 is not 0.
    bool AllowUnencrypted() override;

    // False while id 55 is on and id 66 is still "0": a group login is then
    // refused.
    static bool GroupLoginsAllowed();

private:
    CApiMessageTable& m_Table;
    NumberSource m_Numbers;
};
