// What a node-bound operator handler needs to know of its caller: an
// operator connection of this node, or a node link that carries a request
// the director forwarded (cluster/noderoute.h, which decides where the work
// is done).
#pragma once

#include <cstdint>

class Api_Server_Manager;
class CActivityManager;
class CApiError;
class CApiServer;
class CClusterManager;

struct NodeRequestContext {
    // The cluster manager the route is judged by: the node link's for a
    // forwarded request, else the program's g_ClusterManager.
    CClusterManager* pCluster = nullptr;
    // Where activities started for the request go: the node link's
    // application, the operator listener's, else the program's.
    CActivityManager* pActivities = nullptr;
    // The request came over a node link: the director checked the
    // operator's login and rights before it forwarded it.
    bool bForwarded = false;
};

NodeRequestContext GetNodeRequestContext(CApiServer* pListener, Api_Server_Manager* pDispatcher);

// Whether the caller may do what needs the administrator role: a forwarded
// request always (its rights were checked on the director), an operator
// connection when its role bits hold the administrator's; else false with
// the refusal (pszKey, type 0x301).
bool CallerIsAdministrator(const NodeRequestContext& context, Api_Server_Manager* pDispatcher, const char* pszKey,
                           CApiError& error);
