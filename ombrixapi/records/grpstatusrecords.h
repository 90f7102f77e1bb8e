// Records of two group messages: the replication state of stored backup sets
// (GrpReplicationStatus, 4474, version 1; the operator protocol uses the same
// classes) and the two-factor users of shared clients (GrpClient2FA, 5696,
// version 1).  The FileQueue response (331) is declared with the client
// session records.  Every integer field travels as int32 (a 64-bit member as
// its low 32 bits, sign-extended when read).
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- GrpReplicationStatus (message 4474, version 1) ----
struct GrpReplicationStatusReq {
    int64_t m_nReserved = 0;  // sent as 0; not read by the answering server
    static const ApiRecordLayout& Layout();
};
struct GrpReplicationStatusResp {
    static const ApiRecordLayout& Layout();
};
// One stored backup set.  The answer holds one entry per request entry, in
// request order.
struct GrpReplicationStatusList {
    int64_t m_nAccountID = 0;  // first id of the stored-data path
    int64_t m_nBoxId = 0;      // second
    std::string m_sLabel;      // the asking side's text, passed back unchanged
    int64_t m_nReqId = 0;      // third
    int64_t m_nExtraId = 0;    // the asking side's value, passed back unchanged
    std::string m_sSetName;    // from the set's description file (its path text when unreadable)
    int64_t m_nSetTime = 0;    // the description file's time value; the later is newer
    int64_t m_nStatus = 0;     // request: the description flags (512: unreadable); answer: the comparison 1 to 4
    static const ApiRecordLayout& Layout();
};

// ---- GrpClient2FA (message 5696, version 1) ----
struct GrpClient2FAReq {
    static const ApiRecordLayout& Layout();
};
struct GrpClient2FAResp {
    static const ApiRecordLayout& Layout();
};
// One two-factor user of a client, or a placeholder that only names the
// client (both texts empty).
struct GrpClient2FAList {
    int64_t m_nBoxId = 0;            // clients_tools.box_id, clients_users.box_id
    int64_t m_nLastUsersUpdate = 0;  // clients_tools.last_users_update
    std::string m_sUserName;         // clients_users.user_name
    std::string m_sEmailAddr;        // clients_users.email_addr
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(GrpReplicationStatus_Request_Msg, GrpReplicationStatusReq, GrpReplicationStatusList, 4474, 1);
QV_DECLARE_MESSAGE(GrpReplicationStatus_Response_Msg, GrpReplicationStatusResp, GrpReplicationStatusList, 4474, 1);
QV_DECLARE_MESSAGE(GrpClient2FA_Request_Msg, GrpClient2FAReq, GrpClient2FAList, 5696, 1);
QV_DECLARE_MESSAGE(GrpClient2FA_Response_Msg, GrpClient2FAResp, GrpClient2FAList, 5696, 1);
