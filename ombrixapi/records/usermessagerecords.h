// Records of the maintenance messages shown to users (table
// maintenance_message): the operator lists, adds and deletes them, a client
// fetches those that have not expired, newest first.  Message ids and
// versions come with the protocols' tables.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/apirecord.h"

// ---- UserMsg: the maintenance messages ----
struct UserMsgReq {
    std::string m_sField1;
    static const ApiRecordLayout& Layout();
};
struct UserMsgResp {
    static const ApiRecordLayout& Layout();
};
// One message; a client's answer fills the first four fields.
struct UserMsgList {
    int64_t m_nMessageId = 0;   // message_id; given by the server to a new message
    std::string m_sText;        // message_text
    int64_t m_nExpiryDate = 0;  // expiry_date
    int32_t m_nInterval = 0;    // main_interval: the display interval
    int32_t m_nType = 0;        // message_type
    static const ApiRecordLayout& Layout();
};
