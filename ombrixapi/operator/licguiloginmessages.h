// The operator protocol's program login: LicGUILogin (4964, version 1), with
// which an operator program (the user administration tool among them)
// identifies its operator on a connection to the operator port.  The request
// carries the account name and password with the program's name and version
// and the lowest server version the program works with; the answer carries
// the operator's role mask.  One operation, 0, which the operator table
// admits also before the login; both directions carry only their header, no
// item count.
//
// The password is a secret: never logged, and every copy of the request
// header wipes it when it goes (so the message clears it with itself).
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// The request header: five texts on the wire.
struct LicGUILoginReq {
    LicGUILoginReq() = default;
    LicGUILoginReq(const LicGUILoginReq&) = default;
    LicGUILoginReq& operator=(const LicGUILoginReq&) = default;
    ~LicGUILoginReq();

    std::string m_sUserName;          // the account on the server's host; also the connection's recorded name
    std::string m_sPassword;          // that account's password as typed; never logged
    std::string m_sProgramName;       // the sending program ("UserTool" for the user tool)
    std::string m_sProgramVersion;    // a.b.c.d
    std::string m_sMinServerVersion;  // the lowest server version the program accepts, a.b.c.d
    static const ApiRecordLayout& Layout();
};
// The answer header: 4 bytes on the wire.
struct LicGUILoginResp {
    int64_t m_lRoleIDs = 0;  // the operator's role mask; never 0 on a successful login
    static const ApiRecordLayout& Layout();
};
// Writes and reads nothing; no direction carries items.
struct LicGUILoginList {
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(LicGUILogin_Request_Msg, LicGUILoginReq, LicGUILoginList, 4964, 1);
QV_DECLARE_MESSAGE(LicGUILogin_Response_Msg, LicGUILoginResp, LicGUILoginList, 4964, 1);
