// Records of the login of backup clients and administration programs
// (LoginW), the data a client hands the next login (LoginCookie) and of a
// client's list of the other clients of its customer
// (UserID), with the older login records that no message carries.
//
// The login texts travel as the bytes the sender put there: the client
// number or the operator's password in a wfixed array, scrambled byte by
// byte with the login scrambler (util/loginscrambler.h), which the records do
// not know: the layouts inside the fields are coded in loginblocks.h.
// Nothing may write the contents of the scrambled field or of the login
// blocks to a log or a trace.
#pragma once

#include <cstdint>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- LoginW (message 24, version 2): client and operator protocols ----
// 132 bytes on the wire plus the login block (padded) and the two texts.
struct LoginWReq {
    int32_t m_nLoginDataLength = 0;
    char m_LoginData[80] = {};        // client: the login block; not read by the operator login
    uint16_t m_wLoginText[64] = {};   // client: the client number; operator: the password; scrambled, never logged
    char m_szClientType[27] = {};     // client: its first character's code is the client type; up to 8 characters
    char m_szAccountNum[63] = {};     // client: the account number; operator: the user name; up to 20 characters
    static const ApiRecordLayout& Layout();
};
struct LoginWResp {
    int64_t m_nReserved = 0;          // 0 in the client protocol's answers
    int64_t m_nLoginFlags = 0;
    int32_t m_nLoginDataLength = 0;
    char m_LoginData[8096] = {};      // the client protocol's login answer, scrambled; never logged
    static const ApiRecordLayout& Layout();
};
struct LoginWList {
    char m_szField1[153] = {};        // up to 50 characters
    static const ApiRecordLayout& Layout();
};

// ---- LoginCookie (message 4318, version 1): data for the next login ----
// An opaque block that the client's next accepting LoginW hands to the
// director's login check; never logged, and cleared by every copy of the
// record when it is destroyed.  A longer block read keeps its first 32800
// bytes (the rest is skipped).
constexpr int kMaxLoginCookieBlock = 32800;
struct LoginCookieReq {
    int32_t m_nCookieLength = 0;
    char m_Cookie[kMaxLoginCookieBlock] = {};  // bytes<32800>
    static const ApiRecordLayout& Layout();

    LoginCookieReq() = default;
    LoginCookieReq(const LoginCookieReq&) = default;
    LoginCookieReq& operator=(const LoginCookieReq&) = default;
    ~LoginCookieReq();
};
struct LoginCookieResp {
    static const ApiRecordLayout& Layout();
};
struct LoginCookieList {
    static const ApiRecordLayout& Layout();
};

// ---- UserID (message 230, version 19): the other clients of a customer ----
// The request takes 264 bytes on the wire.
struct UserIDReq {
    char m_Field1[255] = {};          // bytes[255]
    int64_t m_nField2 = 0;
    int32_t m_nField3 = 0;
    static const ApiRecordLayout& Layout();
};
struct UserIDResp {
    static const ApiRecordLayout& Layout();
};
// One client of the customer; the calling client itself is not listed.
struct UserIDList {
    int64_t m_nBoxId = 0;             // box_id
    char m_szBoxSnum[153] = {};       // qvbox_snum; up to 50 characters
    char m_szBoxSnum2[243] = {};      // qvbox_snum again; up to 80 characters
    int64_t m_nField4 = 0;
    int64_t m_nField5 = 0;            // 1 in the server's answers
    char m_szField6[153] = {};        // up to 50 characters
    int64_t m_nField7 = 0;
    double m_dField8 = 0;
    double m_dField9 = 0;
    double m_dField10 = 0;
    int64_t m_nField11 = 0;
    static const ApiRecordLayout& Layout();
};

// ---- Login: records of the older login, in no message ----
struct LoginReq {
    int32_t m_nField1Length = 0;
    char m_Field1[81] = {};           // bytes<81>
    char m_szField2[16] = {};         // bytes<15> as text
    char m_szField3[9] = {};          // bytes<8> as text
    char m_szField4[21] = {};         // bytes<20> as text
    static const ApiRecordLayout& Layout();
};
struct LoginResp {
    int64_t m_nField1 = 0;
    int64_t m_nField2 = 0;
    int32_t m_nField3Length = 0;
    char m_Field3[8096] = {};         // bytes<8096>
    static const ApiRecordLayout& Layout();
};
struct LoginList {
    char m_szField1[51] = {};         // bytes<50> as text
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(LoginW_Request_Msg, LoginWReq, LoginWList, 24, 2);
QV_DECLARE_MESSAGE(LoginW_Response_Msg, LoginWResp, LoginWList, 24, 2);
QV_DECLARE_MESSAGE(LoginCookie_Request_Msg, LoginCookieReq, LoginCookieList, 4318, 1);
QV_DECLARE_MESSAGE(LoginCookie_Response_Msg, LoginCookieResp, LoginCookieList, 4318, 1);
QV_DECLARE_MESSAGE(UserID_Request_Msg, UserIDReq, UserIDList, 230, 19);
QV_DECLARE_MESSAGE(UserID_Response_Msg, UserIDResp, UserIDList, 230, 19);
