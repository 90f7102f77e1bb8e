// Records of what clients tell about themselves: their stored attributes
// (table qvclientinfo), which the operator lists, and the id and outcome of
// a client's own activity in the running session (tables connection_log and
// backup_sets).  Message ids and versions come with the protocols' tables.
#pragma once

#include <cstdint>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- ClientInfo: the stored client attributes ----
// The attribute numbers (qvclientinfo.attr_id) the server itself reads.
namespace clientattr {
constexpr int64_t kComputerName = 1;
constexpr int64_t kClientVersion = 4;
constexpr int64_t kReceivedAt = 10;  // when the client last reported, seconds since 1970
}  // namespace clientattr
// What is listed (computer names, one node, one client, one customer's
// clients or every client) travels in the request frame's operation code.
struct ClientInfoReq {
    char m_szAccountNum[33] = {};  // account_num of qvbox; up to 10 characters
    char m_szBoxSnum[39] = {};     // qvbox_snum; up to 12 characters
    int64_t m_nBoxClusterID = 0;   // box_cluster_id; 1 or more limits the answer to that client node
    static const ApiRecordLayout& Layout();
};
struct ClientInfoResp {
    static const ApiRecordLayout& Layout();
};
// One attribute of one client node.
struct ClientInfoList {
    int64_t m_nBoxId = 0;          // box_id
    char m_szAttrName[153] = {};   // attrname; up to 50 characters
    char m_szAttrValue[768] = {};  // attrvalue; up to 255 characters
    int64_t m_nBoxClusterID = 0;   // box_cluster_id
    int64_t m_nAttrId = 0;         // attr_id
    static const ApiRecordLayout& Layout();
};

// ---- ActivityStatus (message 4628, version 4): a client's own activity in the session ----
// Operation 1 of the request frame reports the activity's id, operation 0
// its outcome.  The response carries nothing but its error.
struct ActivityStatusReq {
    int64_t m_nClientSessId = 0;    // client_sessid: the client's own activity id
    int32_t m_nClientStop = 0;      // client_stop: the client's stop code
    int64_t m_nClientErrors = 0;    // client_errors
    int64_t m_nClientWarnings = 0;  // client_warnings
    int64_t m_nCompletion = 0;      // completion
    int64_t m_nActivityType = 0;    // 101 (backup) also updates the set's last-backup columns
    static const ApiRecordLayout& Layout();
};
struct ActivityStatusResp {
    static const ApiRecordLayout& Layout();
};
struct ActivityStatusList {
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(ActivityStatus_Request_Msg, ActivityStatusReq, ActivityStatusList, 4628, 4);
QV_DECLARE_MESSAGE(ActivityStatus_Response_Msg, ActivityStatusResp, ActivityStatusList, 4628, 4);
