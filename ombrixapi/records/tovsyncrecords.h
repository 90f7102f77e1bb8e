// Records of the billing service's sync messages: the customers
// (TovCustomer, 4706 version 2), the clients in both forms (TovQvBox, 4708
// version 9; TovQvBox_v2, 5540 version 2) and the backup sets
// (TovBackupSet, 4726 version 2).  Every field is XDR; a 64-bit member
// travels as its low 32 bits and is read back sign-extended; a text is an
// int32 byte count and UTF-16 padded to 4 (at most 15,150 bytes, a longer
// one cut); the tool block is 6 bytes without a count, padded to 8.  The
// header records have no fields and put nothing on the wire.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"

// ---- customers (message 4706, version 2) ----
// One customer row; in a set request (operation 0) only the account id and
// the branding folder are read.
struct TovCustomerReq {
    static const ApiRecordLayout& Layout();
};
struct TovCustomerResp {
    static const ApiRecordLayout& Layout();
};
struct TovCustomerList {
    int64_t m_nAccountId = 0;    // account_id
    std::string m_sAccountNum;   // account_num
    std::string m_sCompanyName;  // company_name
    std::string m_sContact;      // contact
    int64_t m_nStatus = 0;       // status
    std::string m_sBrandingDir;  // branding_dir
    int64_t m_nFlag = 0;         // flag
    static const ApiRecordLayout& Layout();
};

// ---- clients (message 4708, version 9) ----
// One client with its customer's id and its clients_tools figures.  In a
// request only the first field is read: a box id to leave out.
struct TovQvBoxReq {
    static const ApiRecordLayout& Layout();
};
struct TovQvBoxResp {
    static const ApiRecordLayout& Layout();
};
struct TovQvBoxList {
    static constexpr int kToolsBytes = 6;
    int64_t m_nAccountId = 0;         // customer.account_id; in a request a box id to leave out
    int64_t m_nBoxId = 0;             // box_id
    std::string m_sBoxNum;            // qvbox_snum
    int64_t m_nServiceStart = 0;      // service_start_date, creation_date when that is 0
    int64_t m_nServiceEnd = 0;        // service_end_date
    int64_t m_nStatus = 0;            // status
    int64_t m_nStatusDate = 0;        // status_date
    std::string m_sContact;           // contact
    char m_Tools[kToolsBytes] = {};   // clients_tools.tools, scrambled, re-stamped
    int32_t m_nToolsStamp = 0;        // tools_stamp_time: the time of the re-stamping (low 32 bits)
    int64_t m_nActivationDate = 0;    // activation_date
    int64_t m_nReserved1 = 0;         // reserved_1, always 0
    double m_dLocalCapacity = 0;      // clients_tools.local_capacity, GiB
    std::string m_sDescription;       // description
    int64_t m_nType = 0;              // type
    int64_t m_nFlags = 0;             // flags
    int64_t m_nReserved2 = 0;         // reserved_2, always 0
    int64_t m_nReserved3 = 0;         // reserved_3, always 0
    static const ApiRecordLayout& Layout();
};

// ---- clients, second form (message 5540, version 2) ----
// The same fields (the same names, so that one filler serves both), then
// the client's VM replication quotas.
struct TovQvBox_v2Req {
    static const ApiRecordLayout& Layout();
};
struct TovQvBox_v2Resp {
    static const ApiRecordLayout& Layout();
};
struct TovQvBox_v2List {
    static constexpr int kToolsBytes = 6;
    int64_t m_nAccountId = 0;         // customer.account_id; in a request a box id to leave out
    int64_t m_nBoxId = 0;             // box_id
    std::string m_sBoxNum;            // qvbox_snum
    int64_t m_nServiceStart = 0;      // service_start_date, creation_date when that is 0
    int64_t m_nServiceEnd = 0;        // service_end_date
    int64_t m_nStatus = 0;            // status
    int64_t m_nStatusDate = 0;        // status_date
    std::string m_sContact;           // contact
    char m_Tools[kToolsBytes] = {};   // clients_tools.tools, scrambled, re-stamped
    int32_t m_nToolsStamp = 0;        // tools_stamp_time: the time of the re-stamping (low 32 bits)
    int64_t m_nActivationDate = 0;    // activation_date
    int64_t m_nReserved1 = 0;         // reserved_1, always 0
    double m_dLocalCapacity = 0;      // clients_tools.local_capacity, GiB
    std::string m_sDescription;       // description
    int64_t m_nType = 0;              // type
    int64_t m_nFlags = 0;             // flags
    int64_t m_nReserved2 = 0;         // reserved_2, always 0
    int64_t m_nReserved3 = 0;         // reserved_3, always 0
    int64_t m_nVmRepCountQuota = 0;   // clients_tools.vm_rep_count_quota
    double m_dVmRepNativeQuota = 0;   // clients_tools.vm_rep_native_quota, bytes
    static const ApiRecordLayout& Layout();
};

// ---- backup sets (message 4726, version 2) ----
struct TovBackupSetReq {
    static const ApiRecordLayout& Layout();
};
struct TovBackupSetResp {
    static const ApiRecordLayout& Layout();
};
struct TovBackupSetList {
    int64_t m_nBoxId = 0;      // box_id
    int64_t m_nReqId = 0;      // req_id
    std::string m_sSetName;    // set_name
    int64_t m_nSetType = 0;    // set_type
    int64_t m_nActive = 0;     // active: 1 in use, 0 deleted on its client
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(TovCustomer_Request_Msg, TovCustomerReq, TovCustomerList, 4706, 2);
QV_DECLARE_MESSAGE(TovCustomer_Response_Msg, TovCustomerResp, TovCustomerList, 4706, 2);
QV_DECLARE_MESSAGE(TovQvBox_Request_Msg, TovQvBoxReq, TovQvBoxList, 4708, 9);
QV_DECLARE_MESSAGE(TovQvBox_Response_Msg, TovQvBoxResp, TovQvBoxList, 4708, 9);
QV_DECLARE_MESSAGE(TovBackupSet_Request_Msg, TovBackupSetReq, TovBackupSetList, 4726, 2);
QV_DECLARE_MESSAGE(TovBackupSet_Response_Msg, TovBackupSetResp, TovBackupSetList, 4726, 2);
QV_DECLARE_MESSAGE(TovQvBox_v2_Request_Msg, TovQvBox_v2Req, TovQvBox_v2List, 5540, 2);
QV_DECLARE_MESSAGE(TovQvBox_v2_Response_Msg, TovQvBox_v2Resp, TovQvBox_v2List, 5540, 2);
