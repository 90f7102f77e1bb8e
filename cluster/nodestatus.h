// The answers a node gives about itself and its link: ClusterNodeStatus
// (4464: is this node a leaf, the director, being stopped) and the link
// probe SpecialKeepAlive (4236; records in ombrixapi/records/clusterrecords.h
// and transportrecords.h).  Both read flags only, never a lock, so they may
// run on any thread.
#pragma once

#include <cstdint>

class Abstract_Api_Structure;
class CClusterManager;

// The bits of a node's status (kNodeStatus*): the director answers 2;
// otherwise a node with an id above 0 that is not joining answers 1; bit 4
// is added while the node is being stopped.
int64_t NodeStatusBits(bool bDirector, int64_t nNodeId, bool bJoining, bool bStopping);
// The bits of this node, from the cluster manager's flags and the stopping
// flag below.
int64_t NodeStatusBits(const CClusterManager& cluster);

// Whether this node is being stopped: the process's node stopper
// (g_sNodeStopper) has started, or the flag is set (tests).  Any thread.
void SetNodeStopping(bool bStopping);
bool IsNodeStopping();

// Fills a ClusterNodeStatus response with this node's bits; an operation
// other than 0 is refused with "QVERR_INVALID_OPERATION".  Returns 0 (the
// response is to be sent).
int AnswerClusterNodeStatus(const CClusterManager& cluster, Abstract_Api_Structure* pResponse, int nOperation);

// The probe number of a SpecialKeepAlive request (0 for the first probe of a
// silence; a repeated probe asks the node for another request worker); 0 for
// another message.
int32_t SpecialKeepAliveProbe(Abstract_Api_Structure* pRequest);
// Fills a SpecialKeepAlive response: both fields 0.  Returns 0.
int AnswerSpecialKeepAlive(Abstract_Api_Structure* pResponse);
