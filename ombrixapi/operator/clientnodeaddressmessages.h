// The operator protocol's client node, address range and monitor messages:
// the nodes a client installation registered (QvBoxCluster, 4472/1; table
// qvbox_cluster), the IPv4 address ranges a client may connect from
// (BoxIPAddr, 4630/1; table qvbox_address), and the server's running
// activities with the transfer rates of its cluster's nodes (Monitor,
// 28/1).  The billing link makes BoxIPAddr and Monitor with the same ids and
// versions and fills the classes declared here.
//
// Operations (what the handlers do; the parts of each are the table's):
//   QvBoxCluster  0 the nodes of the header's client (header for the
//                 answer's items)
//   BoxIPAddr     0 replace the client's ranges by the request's items
//                 (header and items); 1 list them (header for the answer's
//                 items).  The header names the client by box_id, or by its
//                 serial number when box_id is 0 or less.
//   Monitor       0 the report (the answer's items): an entry per activity,
//                 then one per node
// The answer headers have no fields, nor has either Monitor header: those
// bodies are the item count and the items.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// 4 bytes on the wire.
struct QvBoxClusterReq {
    int64_t m_nBoxId = 0;  // qvbox.box_id
    static const ApiRecordLayout& Layout();
};
struct QvBoxClusterResp {
    static const ApiRecordLayout& Layout();
};
// One node of the client; 12 bytes on the wire with an empty name.
struct QvBoxClusterList {
    int64_t m_nBoxId = 0;      // box_id
    int64_t m_nNodeId = 0;     // box_cluster_id; a new client has the one node 0
    char m_szName[153] = {};   // name; up to 50 characters
    static const ApiRecordLayout& Layout();
};

// 8 bytes on the wire with an empty serial number.
struct BoxIPAddrReq {
    char m_szBoxSnum[39] = {};  // qvbox_snum; up to 12 characters; used when m_nBoxId is 0 or less
    int64_t m_nBoxId = 0;       // qvbox.box_id
    static const ApiRecordLayout& Layout();
};
struct BoxIPAddrResp {
    static const ApiRecordLayout& Layout();
};
// One range, both ends included, IPv4 in dotted-decimal text; an empty end
// makes the single address of its start.  8 bytes on the wire when empty.
struct BoxIPAddrList {
    char m_szFromAddr[99] = {};  // from_addr; up to 32 characters
    char m_szToAddr[99] = {};    // to_addr; up to 32 characters
    static const ApiRecordLayout& Layout();
};

// Kind of a Monitor entry for a node (its m_nActivityType); an activity
// entry carries its activity type (101 to 166).
constexpr int64_t kMonitorNodeEntry = 3;

struct MonitorReq {
    static const ApiRecordLayout& Layout();
};
struct MonitorResp {
    static const ApiRecordLayout& Layout();
};
// One entry of the report, an activity or a node (kMonitorNodeEntry); 32
// bytes on the wire and the two texts.
struct MonitorList {
    int64_t m_nActivityId = 0;    // the activity's id; a node: KiB per second received
    std::string m_sOwnerName;     // customer or client; a node: empty
    int64_t m_nStartTime = 0;     // seconds since 1970; a node: 0
    int64_t m_nActivityType = 0;  // the activity type, or kMonitorNodeEntry
    std::string m_sDescription;   // the type's name, " - " and the description; a node: empty
    int64_t m_nSentRate = 0;      // an activity: 0; a node: KiB per second sent
    int64_t m_nNodeId = 0;        // the cluster node that runs the activity, or the node's own id
    int64_t m_nStatus = 0;        // the activity's status word; a node: its activities
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(QvBoxCluster_Request_Msg, QvBoxClusterReq, QvBoxClusterList, 4472, 1);
QV_DECLARE_MESSAGE(QvBoxCluster_Response_Msg, QvBoxClusterResp, QvBoxClusterList, 4472, 1);
QV_DECLARE_MESSAGE(BoxIPAddr_Request_Msg, BoxIPAddrReq, BoxIPAddrList, 4630, 1);
QV_DECLARE_MESSAGE(BoxIPAddr_Response_Msg, BoxIPAddrResp, BoxIPAddrList, 4630, 1);
QV_DECLARE_MESSAGE(Monitor_Request_Msg, MonitorReq, MonitorList, 28, 1);
QV_DECLARE_MESSAGE(Monitor_Response_Msg, MonitorResp, MonitorList, 28, 1);
