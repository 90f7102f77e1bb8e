// Records of the two-factor protection of a backup client's actions
// (Client2FA, message 5698, version 3): the client keeps the list of its
// users with their e-mail addresses on the server, has one-time passcodes
// mailed to its administrator or to one of its users, and has the server
// check passcodes it was given.  Client protocol only.
//
// The passcode is never logged, and a request record clears it when it is
// destroyed.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- Client2FA (message 5698, version 3) ----
// Operations: 0 replaces the user list (the request's items, guarded by the
// administrator's passcode: request header, items and response header and
// items), 1 lists the users (response items); 2 and 3 send a passcode to
// the administrator or to the named user, 4 and 5 check one of either and
// use it up, 6 and 7 check a user's or the administrator's and only mark it
// (request header, response header).
constexpr int kClient2FAOpReplaceUsers = 0;
constexpr int kClient2FAOpListUsers = 1;
constexpr int kClient2FAOpSendAdminCode = 2;
constexpr int kClient2FAOpSendUserCode = 3;
constexpr int kClient2FAOpUseAdminCode = 4;
constexpr int kClient2FAOpUseUserCode = 5;
constexpr int kClient2FAOpMarkUserCode = 6;
constexpr int kClient2FAOpMarkAdminCode = 7;

struct Client2FAReq {
    std::string m_sUserName;        // to whom a passcode goes, or whose passcode is checked
    std::string m_sPasscode;        // the passcode to check; never logged
    int64_t m_nLastUsersUpdate = 0; // stored with a replaced user list (clients_tools.last_users_update)
    int64_t m_nPasscodeUses = 0;    // checks a new passcode allows: below 1 counts as 1; above 1 lives longer
    static const ApiRecordLayout& Layout();

    Client2FAReq() = default;
    Client2FAReq(const Client2FAReq&) = default;
    Client2FAReq& operator=(const Client2FAReq&) = default;
    ~Client2FAReq();
};
struct Client2FAResp {
    std::string m_sEmailAddr;   // where a passcode was sent
    int64_t m_nReserved = 0;    // not set by the server
    static const ApiRecordLayout& Layout();
};
// One user of the client, both ways.
struct Client2FAList {
    std::string m_sUserName;
    std::string m_sEmailAddr;   // in plain text on the wire (stored encoded)
    int64_t m_nReserved = 0;    // not read by the server; 0 in answers
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(Client2FA_Request_Msg, Client2FAReq, Client2FAList, 5698, 3);
QV_DECLARE_MESSAGE(Client2FA_Response_Msg, Client2FAResp, Client2FAList, 5698, 3);
