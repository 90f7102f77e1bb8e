// What the activity framework needs to know of the node it runs on: its
// place in a cluster and its link to the director.  The cluster code sits
// above this directory, so the program installs its answer at start-up
// (InstallServerHooks, qvsystem/app/serverhooks.h) before any activity
// starts; until then (and in tests that install none) the node is a
// stand-alone server: node id 0, no director link.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class Api_Manager;
class CApiError;

class IActivityNodeRole {
public:
    virtual ~IActivityNodeRole() = default;
    // This node's cluster node id: 1 or more inside a cluster, 0 or less
    // outside.
    virtual int64_t GetNodeId() = 0;
    // Whether this node is the director of its cluster.
    virtual bool IsDirector() = 0;
    // Whether this node is still joining its cluster.
    virtual bool IsJoining() = 0;
    // The address text of a node (entry id - 1 of the node list); false
    // when the id lies beyond the list.
    virtual bool GetNodeAddress(int64_t nNodeId, std::string& sAddress) = 0;
    // The connection to the director node; null when there is none.
    virtual std::shared_ptr<Api_Manager> GetDirectorConnection() = 0;
    // Tells the director of the start (nOperation 0: id, description,
    // type, client number, sub type) or the end (1: the id only) of an
    // activity of this node and waits for its answer; false with the
    // answer's error (QVERR_NO_QVDIRECTOR_CONNECTION without a director
    // link).  Called without any lock of the framework held.
    virtual bool NotifyDirector(int nOperation, int64_t nActivityId, const std::string& sDescription,
                                int nActivityType, const std::string& sClientNumber, int nSubType,
                                CApiError& error) = 0;
};

// Installs the node's role (null: stand-alone).  The object must outlive
// every activity; install it before the first activity starts (the server:
// g_ServerActivityNodeRole, InstallServerHooks).
void SetActivityNodeRole(IActivityNodeRole* pRole);

// The installed role's answers, or the stand-alone ones without a role.
int64_t ActivityNodeId();
bool ActivityNodeIsDirector();
bool ActivityNodeIsJoining();
// A cluster member other than the director (node id 1 or more).
bool ActivityNodeIsLeaf();
bool ActivityNodeAddress(int64_t nNodeId, std::string& sAddress);
std::shared_ptr<Api_Manager> ActivityDirectorConnection();
// NotifyDirector of the installed role; without one, false with
// QVERR_NO_QVDIRECTOR_CONNECTION.
bool NotifyActivityDirector(int nOperation, int64_t nActivityId, const std::string& sDescription,
                            int nActivityType, const std::string& sClientNumber, int nSubType, CApiError& error);
