// Records of the client-protocol message with which a backup client reports
// its contact e-mail address and its description (QvClientContact).
#pragma once

#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- QvClientContact (message 5118, version 2) ----
// Operation 0 only: the request carries its list and no header, the
// response nothing.  The server takes the first item only.
struct QvClientContactReq {
    static const ApiRecordLayout& Layout();
};
struct QvClientContactResp {
    static const ApiRecordLayout& Layout();
};
struct QvClientContactList {
    std::string m_sEmail;        // the contact address; empty: unchanged
    std::string m_sDescription;  // the client's description; empty: unchanged
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(QvClientContact_Request_Msg, QvClientContactReq, QvClientContactList, 5118, 2);
QV_DECLARE_MESSAGE(QvClientContact_Response_Msg, QvClientContactResp, QvClientContactList, 5118, 2);
