// What recording a service-level event (sysrecords/slaevent.h) needs of the
// server program: the node names of g_ClusterManager's configured node list
// and the director's refresh of the operators' views (GetQvDirector,
// refresh kind 7 with the client's id and number).  InstallServerHooks
// installs g_ServerSLAEventServices.  No state; any thread.
#pragma once

#include "sysrecords/slaevent.h"

class CServerSLAEventServices : public ISLAEventServices {
public:
    bool GetClusterNodeName(long nNode, std::string& sName) override;
    void NotifyClientStatusChanged(int64_t nBoxId, const std::string& sBoxNumber) override;
};

extern CServerSLAEventServices g_ServerSLAEventServices;
