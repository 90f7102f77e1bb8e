// What the scheduler of the standby-VM restores (vuv/rvdrmanager.h) takes
// from the server: this node's cluster id and linked nodes
// (g_ClusterManager), the start on another node (StartActivityOnNode) and
// the restore's own start (StartVUVActivity).  InstallServerHooks installs
// it with the application's activities.
#pragma once

#include "vuv/rvdrmanager.h"

RVDRServices MakeServerRVDRServices();
