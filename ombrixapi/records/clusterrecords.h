// Records and messages of the cluster protocol's own requests: the
// negotiation (a node identifying itself to a configured peer, the director
// vote), a node's status, the cluster events, the cluster's node
// administration and the storage-location usage sync; and the operator's
// list of cluster events.  A node's join state is 1 while it is joining, 2
// once it is a leaf and 3 once it is the director.  Every 64-bit field
// travels as its low 32 bits, read back sign-extended.  Which records
// travel for each operation is the cluster table's (cluster/nodemessages.h).
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- ClusterIdentify: a negotiating node identifies itself to a peer ----
struct ClusterIdentifyReq {
    int64_t m_nNodeId = 0;     // the sender's node id: its 1-based line in the node list
    int64_t m_nNodeCount = 0;  // the number of nodes in the sender's node list
    static const ApiRecordLayout& Layout();
};
struct ClusterIdentifyResp {
    int64_t m_nState = 0;   // the answering node's join state
    int64_t m_nNodeId = 0;  // the answering node's node id
    static const ApiRecordLayout& Layout();
};
struct ClusterIdentifyList {
    static const ApiRecordLayout& Layout();
};

// ---- ClusterLog: the cluster events (table cluster_events) ----
struct ClusterLogReq {
    int64_t m_nFromTime = 0;     // ev_time at or after it
    int64_t m_nToTime = 0;       // ev_time at or before it
    int32_t m_nEventType = 0;    // ev_type when 0 or above; negative: every type
    int64_t m_nEventNumber = 0;  // ev_no when not 0
    int64_t m_nSystemId = 0;     // system_id when above 0
    int64_t m_nMaxRows = 0;      // most rows to list when 1 or above
    static const ApiRecordLayout& Layout();
};
struct ClusterLogResp {
    int64_t m_nCount = 0;  // matching events, when the count is asked for
    static const ApiRecordLayout& Layout();
};
struct ClusterLogList {
    int64_t m_nEventTime = 0;    // ev_time
    int64_t m_nSystemId = 0;     // system_id
    int64_t m_nEventNumber = 0;  // ev_no
    int32_t m_nEventType = 0;    // ev_type
    std::string m_sEventText;    // ev_text
    std::string m_sIpAddress;    // ipaddress
    static const ApiRecordLayout& Layout();
};

// ---- ClusterVote: state, vote and leadership between negotiating nodes ----
// The request frame's operation code selects what is asked: 0 the answering
// node's join state (the node id is not read), 1 become a leaf of the
// director given, 2 the vote for the candidate given, 3 release a vote
// given to the candidate.
struct ClusterVoteReq {
    int64_t m_nNodeId = 0;  // operation 1 the new director, 2 and 3 the candidate
    static const ApiRecordLayout& Layout();
};
struct ClusterVoteResp {
    int64_t m_nState = 0;  // operation 0: the answering node's join state; else 0
    static const ApiRecordLayout& Layout();
};
struct ClusterVoteList {
    static const ApiRecordLayout& Layout();
};

// ---- ClusterNodeStatus: is a linked node a leaf, the director, stopping ----
// The answer's bits.
enum : int64_t {
    kNodeStatusJoinedLeaf = 1,  // not the director, a node id above 0, not joining
    kNodeStatusDirector = 2,
    kNodeStatusStopping = 4,    // the node is being stopped
};
struct ClusterNodeStatusReq {
    static const ApiRecordLayout& Layout();
};
struct ClusterNodeStatusResp {
    int64_t m_nStatus = 0;  // the bits above; 0: no node id, or joining
    static const ApiRecordLayout& Layout();
};
struct ClusterNodeStatusList {
    static const ApiRecordLayout& Layout();
};

// ---- ClusterBroadCast: a cluster event for every linked node, no answer ----
struct ClusterBroadCastReq {
    int64_t m_nEvent = 0;     // the event code, 1 to 18
    std::string m_sArgument;  // the event's argument text
    static const ApiRecordLayout& Layout();
};
struct ClusterBroadCastResp {
    static const ApiRecordLayout& Layout();
};
struct ClusterBroadCastList {
    static const ApiRecordLayout& Layout();
};

// ---- ClusterStatus: node administration and the nodes' states ----
// Operations: 0 add the items' nodes (host, port), 1 delete node m_nNodeId,
// 2 list the nodes, 3 list the database servers, 4 list the nodes with their
// figures, 5 stop node m_nNodeId within m_nWaitSeconds.
struct ClusterStatusReq {
    int64_t m_nNodeId = 0;
    int64_t m_nWaitSeconds = 0;  // operation 5; negative: no limit
    static const ApiRecordLayout& Layout();
};
struct ClusterStatusResp {
    static const ApiRecordLayout& Layout();
};
// One node (operation 3: one database server).  The fields from
// m_tStartTime on are the node's status words, filled by operation 4 only.
struct ClusterStatusList {
    int64_t m_nNodeId = 0;       // operation 3: -1, -2, ... per database server
    int32_t m_nNodeState = 0;    // 2 unreachable or joining, 3 leaf, 4 director, 5 and 6 those stopping;
                                 // operation 3: 1 usable, 0 not
    std::string m_sHost;
    int32_t m_nPort = 0;
    int64_t m_tStartTime = 0;    // the private library thread's start
    int64_t m_nSendRate = 0;     // KiB per second
    int64_t m_nReceiveRate = 0;  // KiB per second
    int32_t m_nActivities = 0;
    int64_t m_nCounter1 = 0;
    double m_dCounter1 = 0;
    int64_t m_nCounter3 = 0;
    double m_dCounter3 = 0;
    int64_t m_nCounter2 = 0;
    double m_dCounter2 = 0;
    double m_dCounter4 = 0;
    int64_t m_nCounter4 = 0;
    double m_dCounter5 = 0;
    static const ApiRecordLayout& Layout();
};

// ---- ExtendFSSync: storage-location usage between a leaf and its director ----
// Operation 0: the leaf's changes per location go up, the director's totals
// (m_dAddedSize the used size, m_nAddedFiles the used files, the rest 0)
// come back.  Operation 1: reload the storage locations (no answer).
struct ExtendFSSyncReq {
    static const ApiRecordLayout& Layout();
};
struct ExtendFSSyncResp {
    static const ApiRecordLayout& Layout();
};
struct ExtendFSSyncList {
    int64_t m_nLocationId = 0;
    double m_dAddedSize = 0;  // sizes travel as doubles, kept as 64-bit integers
    double m_dRemovedSize = 0;
    double m_dTrashAddedSize = 0;
    double m_dTrashRemovedSize = 0;
    int64_t m_nAddedFiles = 0;
    int64_t m_nRemovedFiles = 0;
    int64_t m_nTrashAddedFiles = 0;
    int64_t m_nTrashRemovedFiles = 0;
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(ClusterIdentify_Request_Msg, ClusterIdentifyReq, ClusterIdentifyList, 602, 2);
QV_DECLARE_MESSAGE(ClusterIdentify_Response_Msg, ClusterIdentifyResp, ClusterIdentifyList, 602, 2);
QV_DECLARE_MESSAGE(ClusterVote_Request_Msg, ClusterVoteReq, ClusterVoteList, 604, 2);
QV_DECLARE_MESSAGE(ClusterVote_Response_Msg, ClusterVoteResp, ClusterVoteList, 604, 2);
QV_DECLARE_MESSAGE(ClusterStatus_Request_Msg, ClusterStatusReq, ClusterStatusList, 610, 5);
QV_DECLARE_MESSAGE(ClusterStatus_Response_Msg, ClusterStatusResp, ClusterStatusList, 610, 5);
QV_DECLARE_MESSAGE(ExtendFSSync_Request_Msg, ExtendFSSyncReq, ExtendFSSyncList, 626, 2);
QV_DECLARE_MESSAGE(ExtendFSSync_Response_Msg, ExtendFSSyncResp, ExtendFSSyncList, 626, 2);
QV_DECLARE_MESSAGE(ClusterBroadCast_Request_Msg, ClusterBroadCastReq, ClusterBroadCastList, 4172, 1);
QV_DECLARE_MESSAGE(ClusterBroadCast_Response_Msg, ClusterBroadCastResp, ClusterBroadCastList, 4172, 1);
QV_DECLARE_MESSAGE(ClusterNodeStatus_Request_Msg, ClusterNodeStatusReq, ClusterNodeStatusList, 4464, 1);
QV_DECLARE_MESSAGE(ClusterNodeStatus_Response_Msg, ClusterNodeStatusResp, ClusterNodeStatusList, 4464, 1);
