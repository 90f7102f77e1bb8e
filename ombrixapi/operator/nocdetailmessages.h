// The operator protocol's NOC detail messages: a network operations centre
// program reads the server's customers (NOCCustomerDetails, 5442, version 2)
// and clients (NOCClientDetails, 5444, version 3) with the details it
// watches.  Both are read-only: the request's header carries the filters,
// the answer's header is empty and its items are one per customer or
// client.  Each is a request/response pair over the message template, made
// by the operator table for its one version.
//
// Operation 0 (both): list what the filters select.  Every filter that is
// set must hold; with none set every customer, or every client whose
// account number names a customer, is listed, in the database's order.  Any
// other operation is refused before a handler sees it.
//
// Storage-history interval (m_lInterval, minutes between the storage-history
// records, table storage_his_settings): the client's own row (box_id) when
// 1 or more, else its customer's row (cust_id, box_id 0) when 1 or more,
// else the system default (cust_id 0, box_id 0), which is 1440 when the row
// is missing or holds 5 or less.  A customer takes its own row, else the
// default.
//
// The 64-bit numbers travel as their low 32 bits and come back
// sign-extended; times are seconds since 1970, sizes bytes as doubles.
// Texts are cut to their fields' widths on the wire.  Every field of a new
// record is zero or empty.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// NOCClientDetailsList::m_lTools: the bits the server sets from the quotas
// (and clears when the quota is not set), over the stored tools word.
constexpr int64_t kNocToolLocalCapacity = 0x10000;  // m_dLocalCapacity above 0
constexpr int64_t kNocToolVuvLocal = 0x20000;       // m_lVuvLocalCnt 1 or more
constexpr int64_t kNocToolVuvRemote = 0x40000;      // m_lVuvRemoteCnt 1 or more

// ---- NOCCustomerDetails ----
// The filters; 8 bytes and the account number on the wire.
struct NOCCustomerDetailsReq {
    int64_t m_lAccountID = 0;        // 1 or more: only customer.account_id
    char m_szAccountNum[33] = {};    // not empty: only this account_num; at most 10 characters
    static const ApiRecordLayout& Layout();
};
// Writes and reads nothing.
struct NOCCustomerDetailsResp {
    static const ApiRecordLayout& Layout();
};
// One customer; 36 bytes and the texts on the wire.  Items sent with a
// request are ignored.
struct NOCCustomerDetailsList {
    int64_t m_lAccountID = 0;        // account_id
    char m_szAccountNum[33] = {};    // account_num; at most 10 characters
    std::string m_sCompanyName;      // company_name
    std::string m_sContact;          // contact
    int64_t m_lStatus = 0;           // status, as stored
    std::string m_sEmailAddr;        // email_addr of the customer's location row; empty without one
    int64_t m_lFlag = 0;             // flag, as stored
    int64_t m_lExtGroupID = 0;       // ext_group_id (storage_groups); 0 when none
    int64_t m_lInterval = 0;         // the storage-history interval in minutes
    static const ApiRecordLayout& Layout();
};

// ---- NOCClientDetails ----
// The filters; 20 bytes and the two numbers on the wire.
struct NOCClientDetailsReq {
    int64_t m_lAccountID = 0;        // 1 or more: only clients of this customer
    char m_szAccountNum[33] = {};    // not empty: only clients of this account_num; at most 10 characters
    int64_t m_lBoxID = 0;            // 1 or more: only qvbox.box_id
    char m_szQvBoxNumber[39] = {};   // not empty: only this qvbox_snum; at most 12 characters
    int64_t m_lReserved = 0;         // sent as 0, ignored
    static const ApiRecordLayout& Layout();
};
// Writes and reads nothing.
struct NOCClientDetailsResp {
    static const ApiRecordLayout& Layout();
};
// One client; 148 bytes and the texts on the wire.  A client without a
// bandwidth, size or tools row has zeros in those fields; a text column
// without a value is empty.  Items sent with a request are ignored.  A copy
// keeps every field; Clear gives a new record's values.
struct NOCClientDetailsList {
    int64_t m_lAccountID = 0;        // the client's customer
    std::string m_sAccountNum;
    std::string m_sCompanyName;      // the customer's company_name
    int64_t m_lBoxID = 0;            // qvbox.box_id
    std::string m_sQvBoxNumber;      // qvbox_snum
    std::string m_sDescription;
    std::string m_sContact;
    int64_t m_lLocationID = 0;       // the client's location row
    int64_t m_lFlags = 0;            // as stored
    int64_t m_lServiceStartDate = 0;
    int64_t m_lServiceEndDate = 0;   // 0: the service has no end
    int64_t m_lStatus = 0;           // as stored
    int64_t m_lCreationDate = 0;
    int64_t m_lExtGroupID = 0;       // 0 when none
    std::string m_sEmailAddr;        // email_addr of m_lLocationID's row; empty without one
    int64_t m_lInterval = 0;         // the storage-history interval in minutes
    int64_t m_lLimitToSystem = 0;    // bandwidth limit_tosystem, 1024 bytes/s; below 1: none
    int64_t m_lLimitToClient = 0;    // limit_toclient, the same
    int64_t m_lSchedIDToSystem = 0;  // schedid_tosystem: a bandwidth_schedule in place of the limit; below 1: none
    int64_t m_lSchedIDToClient = 0;  // schedid_toclient, the same
    double m_dProtSize = 0;          // qvbox_size.prot_size
    double m_dStoredSize = 0;        // lib_size + qv_size
    double m_dNativeSize = 0;        // native_size
    double m_dZekProtSize = 0;       // zek_prot_size: archived on the archiving server
    double m_dZekQvSize = 0;         // zek_qv_size
    int64_t m_lTools = 0;            // clients_tools.tools with the kNocTool* bits from the quotas
    double m_dLocalCapacity = 0;     // local_capacity; 0 when not set
    int64_t m_lVuvLocalCnt = 0;      // vuv_local_cnt: standby machines at the client's site
    int64_t m_lVuvRemoteCnt = 0;     // vuv_remote_cnt: standby machines through a remote server
    double m_dReserved = 0;          // sent as 0, ignored
    void Clear() { *this = NOCClientDetailsList(); }
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(NOCCustomerDetails_Request_Msg, NOCCustomerDetailsReq, NOCCustomerDetailsList, 5442, 2);
QV_DECLARE_MESSAGE(NOCCustomerDetails_Response_Msg, NOCCustomerDetailsResp, NOCCustomerDetailsList, 5442, 2);
QV_DECLARE_MESSAGE(NOCClientDetails_Request_Msg, NOCClientDetailsReq, NOCClientDetailsList, 5444, 3);
QV_DECLARE_MESSAGE(NOCClientDetails_Response_Msg, NOCClientDetailsResp, NOCClientDetailsList, 5444, 3);
