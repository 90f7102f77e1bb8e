// What the node stopper (cluster/nodestopper.h) does to this program: the
// client and group listeners paused and resumed, the server's final stop
// (without the host command: only this program ends), and the activities
// that run on this node.  Installed by InstallServerHooks.
#pragma once

#include <vector>

#include "cluster/nodestopper.h"

class CServerNodeStopperHost : public INodeStopperHost {
public:
    void PauseListeners() override;
    void ResumeListeners() override;
    void StopServer() override;
    void ListLocalActivities(std::vector<ActivityInfo>& out) override;
};

extern CServerNodeStopperHost g_ServerNodeStopperHost;
