// Records of the billing service's history pulls: renumbered accounts
// (TovCustomerHistory, 4806 version 2), renumbered clients (TovQvBoxHistory,
// 4808 version 3), service-level intervals (TovSLAHistory, 4754 version 2)
// and the day-by-day storage series of clients and backup sets
// (TovStorageHistory, 5096 version 1; TovStorageHistory_v2, 5538 version 1).
// Every field is XDR; a 64-bit member travels as its low 32 bits and is read
// back sign-extended; a text is an int32 byte count and UTF-16 padded to 4;
// sizes are XDR doubles.  The request header carries the marker (a row id
// or a time); the answer is the response's list alone.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"

// ---- renumbered accounts (message 4806, version 2) ----
struct TovCustomerHistoryReq {
    int64_t m_nLastId = 0;   // last_id: highest history_customer_num.id already held; 0 asks for all
    static const ApiRecordLayout& Layout();
};
struct TovCustomerHistoryResp {
    static const ApiRecordLayout& Layout();
};
// One row of history_customer_num; the row id comes first.
struct TovCustomerHistoryList {
    int64_t m_nId = 0;             // id
    int64_t m_nNewAccId = 0;       // new_acc_id
    std::string m_sNewAccountNum;  // new_account_num
    int64_t m_nOldAccId = 0;       // old_acc_id
    std::string m_sOldAccountNum;  // old_account_num
    static const ApiRecordLayout& Layout();
};

// ---- renumbered clients (message 4808, version 3) ----
struct TovQvBoxHistoryReq {
    int64_t m_nLastId = 0;   // last_id: highest history_box_num.id already held; 0 asks for all
    static const ApiRecordLayout& Layout();
};
struct TovQvBoxHistoryResp {
    static const ApiRecordLayout& Layout();
};
// One row of history_box_num; the row id comes last.
struct TovQvBoxHistoryList {
    std::string m_sNewBoxNum;  // new_box_num
    int64_t m_nNewBoxId = 0;   // new_box_id
    std::string m_sOldBoxNum;  // old_box_num
    int64_t m_nOldBoxId = 0;   // old_box_id
    int64_t m_nId = 0;         // id
    static const ApiRecordLayout& Layout();
};

// ---- service-level intervals (message 4754, version 2) ----
struct TovSLAHistoryReq {
    int64_t m_nLastIdxId = 0;   // last_idx_id: highest slahistory.idx_id already held; 0 asks for all
    static const ApiRecordLayout& Layout();
};
struct TovSLAHistoryResp {
    static const ApiRecordLayout& Layout();
};
// One row of slahistory: ten numbers, 40 bytes.
struct TovSLAHistoryList {
    int64_t m_nIdxId = 0;      // idx_id
    int64_t m_nBoxId = 0;      // box id of the client named by the row; 0 for "System" and unknown numbers
    int64_t m_nFromDate = 0;   // from_date
    int64_t m_nToDate = 0;     // to_date
    int64_t m_nQviErrors = 0;  // qvi_errors
    int64_t m_nSspErrors = 0;  // ssp_errors
    int64_t m_nMinutes = 0;    // minutes
    int64_t m_nMinCredit = 0;  // min_credit
    int64_t m_nStatus = 0;     // status
    int64_t m_nReboot = 0;     // reboot: 1 when the server's interval ended with its restart
    static const ApiRecordLayout& Layout();
};

// ---- storage series (messages 5096 and 5538, version 1) ----
// Request header: the time after which the samples were recorded.
struct TovStorageHistoryReq {
    int64_t m_nSinceTime = 0;   // since_time, seconds since 1970
    static const ApiRecordLayout& Layout();
};
struct TovStorageHistoryResp {
    static const ApiRecordLayout& Layout();
};
// One client (operation 0) or backup set (operation 1) on one local day:
// 60 bytes.  req_id is 0 in the client series, the local-only sizes are 0
// in the backup-set series.
struct TovStorageHistoryList {
    int64_t m_nBoxId = 0;             // box_id
    int64_t m_nReqId = 0;             // req_id
    int64_t m_nRecordTime = 0;        // the local midnight that starts the item's day
    double m_dProtectedSize = 0;      // protected_size
    double m_dStoredSize = 0;         // stored_size
    double m_dNativeSize = 0;         // native_size
    double m_dLocalProtSize = 0;      // local_prot_size
    double m_dLocalStoredSize = 0;    // local_stored_size
    double m_dLocalNativeSize = 0;    // local_native_size
    static const ApiRecordLayout& Layout();
};
struct TovStorageHistory_v2Req {
    int64_t m_nSinceTime = 0;   // since_time, seconds since 1970
    static const ApiRecordLayout& Layout();
};
struct TovStorageHistory_v2Resp {
    static const ApiRecordLayout& Layout();
};
// The nine fields of TovStorageHistoryList, then the client's VM-replica
// figures (0 in the backup-set series): 72 bytes.
struct TovStorageHistory_v2List {
    int64_t m_nBoxId = 0;
    int64_t m_nReqId = 0;
    int64_t m_nRecordTime = 0;
    double m_dProtectedSize = 0;
    double m_dStoredSize = 0;
    double m_dNativeSize = 0;
    double m_dLocalProtSize = 0;
    double m_dLocalStoredSize = 0;
    double m_dLocalNativeSize = 0;
    int64_t m_nVmRepCountUsed = 0;    // vm_rep_count_used
    double m_dVmRepNativeSize = 0;    // vm_rep_native_size
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(TovCustomerHistory_Request_Msg, TovCustomerHistoryReq, TovCustomerHistoryList, 4806, 2);
QV_DECLARE_MESSAGE(TovCustomerHistory_Response_Msg, TovCustomerHistoryResp, TovCustomerHistoryList, 4806, 2);
QV_DECLARE_MESSAGE(TovQvBoxHistory_Request_Msg, TovQvBoxHistoryReq, TovQvBoxHistoryList, 4808, 3);
QV_DECLARE_MESSAGE(TovQvBoxHistory_Response_Msg, TovQvBoxHistoryResp, TovQvBoxHistoryList, 4808, 3);
QV_DECLARE_MESSAGE(TovSLAHistory_Request_Msg, TovSLAHistoryReq, TovSLAHistoryList, 4754, 2);
QV_DECLARE_MESSAGE(TovSLAHistory_Response_Msg, TovSLAHistoryResp, TovSLAHistoryList, 4754, 2);
QV_DECLARE_MESSAGE(TovStorageHistory_Request_Msg, TovStorageHistoryReq, TovStorageHistoryList, 5096, 1);
QV_DECLARE_MESSAGE(TovStorageHistory_Response_Msg, TovStorageHistoryResp, TovStorageHistoryList, 5096, 1);
QV_DECLARE_MESSAGE(TovStorageHistory_v2_Request_Msg, TovStorageHistory_v2Req, TovStorageHistory_v2List, 5538, 1);
QV_DECLARE_MESSAGE(TovStorageHistory_v2_Response_Msg, TovStorageHistory_v2Resp, TovStorageHistory_v2List, 5538,
                   1);
