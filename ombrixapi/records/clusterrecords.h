// Records of the cluster protocol's negotiation (a node identifying itself to
// a configured peer, the director vote) and of the operator's list of
// cluster events.  A node's negotiation state is 1 while it is joining, 2
// once it is a leaf and 3 once it is the director.  Message ids and versions
// come with the protocols' tables.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/apirecord.h"

// ---- ClusterIdentify: a negotiating node identifies itself to a peer ----
struct ClusterIdentifyReq {
    int64_t m_nNodeNumber = 0;   // the sender's position in the cluster's node list
    int64_t m_nClusterSize = 0;  // the cluster size the sender works with
    static const ApiRecordLayout& Layout();
};
struct ClusterIdentifyResp {
    int64_t m_nState = 0;       // the answering node's negotiation state
    int64_t m_nNodeNumber = 0;  // the answering node's number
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
// node's state, 1 become a leaf of the node given, 2 the vote for the node
// given, 3 record the node given in the vote bookkeeping.
struct ClusterVoteReq {
    int64_t m_nNodeNumber = 0;  // a position in the cluster's node list
    static const ApiRecordLayout& Layout();
};
struct ClusterVoteResp {
    int64_t m_nState = 0;  // operation 0: the answering node's negotiation state
    static const ApiRecordLayout& Layout();
};
struct ClusterVoteList {
    static const ApiRecordLayout& Layout();
};
