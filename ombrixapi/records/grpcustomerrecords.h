// Records of the group messages that carry one customer (GrpCustomer, 4412,
// version 2) or one client with its allowed address ranges and its tools
// (GrpClient, 4414, version 5), and the item of the operators' sharing
// administration (GrpAdminList: a customer or a client to list, share,
// unshare or check).  Between the servers of a replication group
// operation 1 pushes the complete record and the receiver answers the
// encryption cookie it holds; the operator and billing ports use the same
// records to renumber (0), share (1) or unshare (2).
//
// A cookie is 16 raw bytes; 16 zero bytes stand for no cookie.  Every
// integer field is held as int64 and travels as int32 (sign-extended when
// read).  Cookies are secrets: never logged.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

constexpr int kGrpCookieSize = 16;
constexpr int kGrpToolsSize = 6;

// ---- GrpCustomer (message 4412, version 2) ----
struct GrpCustomerReq {
    int64_t m_nAccId = 0;                       // customer.account_id
    std::string m_sAccountNum;                  // account_num
    std::string m_sCompanyName;                 // company_name
    std::string m_sContact;                     // contact
    char m_AccCookie[kGrpCookieSize] = {};  // enc_cookie; all zero: none
    std::string m_sNewAccountNum;               // operation 0 only: the new number
    static const ApiRecordLayout& Layout();
};
struct GrpCustomerResp {
    char m_AccCookie[kGrpCookieSize] = {};  // the cookie the receiver holds afterwards
    static const ApiRecordLayout& Layout();
};
struct GrpCustomerList {
    static const ApiRecordLayout& Layout();
};

// ---- GrpClient (message 4414, version 5) ----
struct GrpClientReq {
    int64_t m_nAccId = 0;                       // the customer's account_id
    std::string m_sAccountNum;                  // the customer's account_num
    char m_AccCookie[kGrpCookieSize] = {};  // the customer's enc_cookie
    int64_t m_nBoxId = 0;                       // qvbox.box_id
    std::string m_sBoxSnum;                     // qvbox_snum
    char m_BoxCookie[kGrpCookieSize] = {};  // the client's enc_cookie
    std::string m_sContact;                     // contact
    std::string m_sDescription;                 // description
    int64_t m_nFlags = 0;                       // flags
    int64_t m_nServiceStart = 0;                // service_start_date
    int64_t m_nServiceEnd = 0;                  // service_end_date
    char m_Tools[kGrpToolsSize] = {};  // clients_tools.tools: 6 bytes, 2 zero bytes of padding on the wire
    static const ApiRecordLayout& Layout();
};
// One allowed address range (a qvbox_address row), as text.
struct GrpClientList {
    char m_szIPFrom[99] = {};  // from_addr; up to 32 characters
    char m_szIPTo[99] = {};    // to_addr; up to 32 characters
    static const ApiRecordLayout& Layout();
};
struct GrpClientResp {
    char m_BoxCookie[kGrpCookieSize] = {};  // the cookie the receiver holds afterwards
    int64_t m_nNewBoxId = 0;                    // operation 0 only
    char m_szNewBoxSnum[39] = {};               // operation 0 only; up to 12 characters
    static const ApiRecordLayout& Layout();
};

// ---- GrpAdminList: one customer or client of the sharing administration ----
// The item of the operators' GrpAdmin message (operator/groupbandwidthmessages.h)
// and of the replication administration activity's queue.  Customer entries
// carry box_id 0 and an empty serial number.  8 bytes on the wire and the
// three texts.
struct GrpAdminList {
    int64_t m_nAccountId = 0;    // customer.account_id
    std::string m_sAccountNum;   // account_num
    std::string m_sCompanyName;  // company_name
    int64_t m_nBoxId = 0;        // qvbox.box_id; 0 in customer entries
    std::string m_sBoxSnum;      // qvbox_snum; empty in customer entries
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(GrpCustomer_Request_Msg, GrpCustomerReq, GrpCustomerList, 4412, 2);
QV_DECLARE_MESSAGE(GrpCustomer_Response_Msg, GrpCustomerResp, GrpCustomerList, 4412, 2);
QV_DECLARE_MESSAGE(GrpClient_Request_Msg, GrpClientReq, GrpClientList, 4414, 5);
QV_DECLARE_MESSAGE(GrpClient_Response_Msg, GrpClientResp, GrpClientList, 4414, 5);
