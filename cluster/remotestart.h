// The activity types that another node may start on this node
// (ActivityManagement operation 3).  A type is started only when a maker is
// registered for it (the program registers its makers at start-up).
// StartActivityOnNode is the asking side.
#pragma once

#include <functional>
#include <memory>
#include <cstdint>
#include <string>

class CGenericActivity;

class CApiError;

// Makes the activity of one type from the request's parameter text; null
// refuses, with the reason in the error when there is one (the asking node
// gets it; without one it gets "QVERR_N1_REMOTE_START_REFUSED").
using RemoteStartMaker =
    std::function<std::shared_ptr<CGenericActivity>(const std::string& sParameters, CApiError& error)>;

// A type whose start routine starts the activity itself (or nothing): true
// with the new activity's id, 0 when nothing was started; false with the
// reason in the error.  Registered like the makers; a type has a maker or a
// routine, the maker asked first.
using RemoteStartRoutine = std::function<bool(const std::string& sParameters, int64_t& nActivityId, CApiError& error)>;
void RegisterRemoteStartRoutine(int nActivityType, RemoteStartRoutine routine);
RemoteStartRoutine FindRemoteStartRoutine(int nActivityType);

// Registers (or, with an empty maker, removes) the maker of a type.  At
// start-up, before the node links take requests (InstallServerHooks: the
// system validation, file optimisation, empty-trash and healing types, and
// the routine of the remote VUV start); tests at any time.
void RegisterRemoteStart(int nActivityType, RemoteStartMaker maker);
// The maker of the type; empty when the type may not be started remotely.
RemoteStartMaker FindRemoteStart(int nActivityType);


// Asks node nNodeId to start an activity of the type (ActivityManagement
// operation 3) with the parameter text (the numbers of the type's own start
// routine joined by colons) over the node's link (g_ClusterManager's
// GetNodeConnection), and waits for the answer.  True with the new
// activity's id in nActivityId; a node that knows no maker for the type
// answers 0.  False, each followed by the text of
// "QVERR_N1_FAILED_START_REMOTE": "QVERR_N1_LEAF_NOT_FOUND" (the node id)
// without a link; "QVERR_N1_NODE_CALL_TIMEOUT" (node, seconds) when no answer came within
// the limit of the director's calls to nodes (NodeRequestTimeoutMs,
// cluster/noderoute.h), "QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP" when the
// program's stop ended the wait (CClusterManager::EndNodeCalls), or the
// node's error when the start failed there.  Any thread; takes no lock of
// its own.
bool StartActivityOnNode(int64_t nNodeId, int nActivityType, const std::string& sParameters, int64_t& nActivityId,
                         CApiError& error);
