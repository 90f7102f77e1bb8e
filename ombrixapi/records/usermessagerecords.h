// Records of the maintenance messages shown to users (table
// maintenance_message): the operator lists, adds and deletes them, a client
// fetches those that have not expired, newest first.  The same message (228,
// version 3) serves the client and the operator protocol; each answers its
// own operations.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- UserMsg (message 228, version 3): the maintenance messages ----
// Operations: 0 post the first item, 1 delete the items' messages, 2 list
// all, 4 notify the operators' peers (operator protocol); 3 list those not
// expired (client protocol).
struct UserMsgReq {
    std::string m_sField1;  // operator operation 4: the text sent with each notification
    static const ApiRecordLayout& Layout();
};
struct UserMsgResp {
    static const ApiRecordLayout& Layout();
};
// One message; a client's answer fills the first four fields.
struct UserMsgList {
    int64_t m_nMessageId = 0;   // message_id; given by the server to a new message
    std::string m_sText;        // message_text
    int64_t m_nExpiryDate = 0;  // expiry_date: seconds since 1970; travels as int32
    int32_t m_nInterval = 0;    // main_interval: the display interval
    int32_t m_nType = 0;        // message_type: written by a post; the listings send 0
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(UserMsg_Request_Msg, UserMsgReq, UserMsgList, 228, 3);
QV_DECLARE_MESSAGE(UserMsg_Response_Msg, UserMsgResp, UserMsgList, 228, 3);
