// The server's answer to what the activity framework asks of the node
// (system/chain/activitynode.h): g_ClusterManager's node id (its cluster id, the
// node's place in the node list), director flag, node list and director
// connection.  InstallServerHooks installs it.
#pragma once

#include "system/chain/activitynode.h"

class CServerActivityNodeRole : public IActivityNodeRole {
public:
    int64_t GetNodeId() override;
    bool IsDirector() override;
    // g_ClusterManager's joining flag.
    bool IsJoining() override;
    bool GetNodeAddress(int64_t nNodeId, std::string& sAddress) override;
    std::shared_ptr<Api_Manager> GetDirectorConnection() override;
    // An ActivityManagement request over the director connection
    // (SendActivityNotice, cluster/activitymanagement.h);
    // QVERR_NO_QVDIRECTOR_CONNECTION while there is none.
    bool NotifyDirector(int nOperation, int64_t nActivityId, const std::string& sDescription, int nActivityType,
                        const std::string& sClientNumber, int nSubType, CApiError& error) override;
};

extern CServerActivityNodeRole g_ServerActivityNodeRole;
