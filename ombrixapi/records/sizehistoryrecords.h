// Records of the stored sizes of backup sets (DetailedSetSize, StoredSize;
// table qvset_size) and of the storage history of clients (StorageHistory,
// table storage_history) with its recording settings
// (StorageHistorySettings, table storage_his_settings).  What a request asks
// for travels in the request frame's operation code.
#pragma once

#include <cstdint>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- DetailedSetSize (message 466, version 1): a client's backup sets and
// their sizes ----
struct DetailedSetSizeReq {
    int64_t m_nField1 = 0;
    static const ApiRecordLayout& Layout();
};
struct DetailedSetSizeResp {
    static const ApiRecordLayout& Layout();
};
// One backup set; 28 bytes on the wire.
struct DetailedSetSizeList {
    int64_t m_nSetId = 0;
    double m_dStoredSize = 0;   // qv_size
    double m_dField3 = 0;       // 0 in the server's answers
    double m_dLibSize = 0;      // lib_size
    static const ApiRecordLayout& Layout();
};

// ---- StoredSize (message 406, version 5): operator and client protocols ----
struct StoredSizeReq {
    int32_t m_nClientIdOrKind = 0;  // operator: not read; client: the query kind
    int64_t m_nFromDate = 0;        // operator: the client id; client: start of the summed charges
    static const ApiRecordLayout& Layout();
};
// 8 bytes on the wire.
struct StoredSizeResp {
    double m_dCharges = 0;          // client: the summed charges, -1.0 for other query kinds
    static const ApiRecordLayout& Layout();
};
struct StoredSizeList {
    int64_t m_nReqIdOrFlag = 0;     // operator: the set's req_id; client: 0 or 1
    double m_dStoredSize = 0;       // operator: the set's stored size; client: 0
    static const ApiRecordLayout& Layout();
};

// ---- StorageHistory (message 618, version 5) ----
struct StorageHistoryReq {
    int64_t m_nAccountID = 0;
    int64_t m_nClientID = 0;
    int64_t m_nFromTime = 0;        // record_time not before it
    int64_t m_nToTime = 0;          // record_time before it
    int64_t m_nField5 = 0;
    int64_t m_nThinMinutes = 0;     // per client: thinning interval in minutes, 0 for none
    static const ApiRecordLayout& Layout();
};
struct StorageHistoryResp {
    static const ApiRecordLayout& Layout();
};
// One point of the history; 128 bytes on the wire.
struct StorageHistoryList {
    int64_t m_nBoxId = 0;                 // box_id
    int64_t m_nRecordTime = 0;            // record_time
    double m_dStoredSize = 0;             // stored_size
    double m_dProtectedSize = 0;          // protected_size
    double m_dStoredAvg = 0;              // stored_size_avg
    double m_dProtectedAvg = 0;           // protected_size_avg
    double m_dStoredMax = 0;              // stored_size_max
    double m_dProtectedMax = 0;           // protected_size_max
    double m_dArchivedStoredSize = 0;     // zek_qv_size
    double m_dArchivedProtSize = 0;       // zek_prot_size
    double m_dArchivedStoredAvg = 0;      // zek_qv_size_avg
    double m_dArchivedProtAvg = 0;        // zek_prot_size_avg
    double m_dArchivedStoredMax = 0;      // zek_qv_size_max
    double m_dArchivedProtMax = 0;        // zek_prot_size_max
    double m_dNativeSize = 0;             // native_size
    double m_dNativeAvg = 0;              // native_avg
    double m_dNativeMax = 0;              // native_max
    static const ApiRecordLayout& Layout();
};

// ---- StorageHistorySettings: operator protocol and billing link ----
struct StorageHistorySettingsReq {
    int64_t m_nCustId = 0;          // cust_id
    int64_t m_nBoxId = 0;           // box_id; a negative value is taken as 0
    static const ApiRecordLayout& Layout();
};
struct StorageHistorySettingsResp {
    static const ApiRecordLayout& Layout();
};
struct StorageHistorySettingsList {
    int64_t m_nCustId = 0;          // cust_id
    int64_t m_nBoxId = 0;           // box_id
    int32_t m_nInterval = 0;        // interval
    int32_t m_nKeepLog = 0;         // keeplog
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(StorageHistory_Request_Msg, StorageHistoryReq, StorageHistoryList, 618, 5);
QV_DECLARE_MESSAGE(StorageHistory_Response_Msg, StorageHistoryResp, StorageHistoryList, 618, 5);

QV_DECLARE_MESSAGE(StoredSize_Request_Msg, StoredSizeReq, StoredSizeList, 406, 5);
QV_DECLARE_MESSAGE(StoredSize_Response_Msg, StoredSizeResp, StoredSizeList, 406, 5);
QV_DECLARE_MESSAGE(DetailedSetSize_Request_Msg, DetailedSetSizeReq, DetailedSetSizeList, 466, 1);
QV_DECLARE_MESSAGE(DetailedSetSize_Response_Msg, DetailedSetSizeResp, DetailedSetSizeList, 466, 1);
