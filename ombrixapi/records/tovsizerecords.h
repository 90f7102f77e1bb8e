// Records of the billing service's size and session read-outs: the
// backup-set sizes (TovSetSize, 4728 version 1), the clients' sessions and
// running activities (TovQvBoxActivities, 4730 version 2), the daily size
// samples (TovBoxSizeHistory, 4834 version 1) and the local-only sizes
// (TovLocalOnlySize, 5094 version 1; TovLocalOnlySize_v2, 5542 version 1).
// Every field is XDR; a 64-bit member travels as its low 32 bits and is read
// back sign-extended; sizes are doubles; a text is an int32 byte count and
// UTF-16 padded to 4.  The header records without fields put nothing on the
// wire.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"

// ---- backup-set sizes (message 4728, version 1) ----
struct TovSetSizeReq {
    static const ApiRecordLayout& Layout();
};
struct TovSetSizeResp {
    static const ApiRecordLayout& Layout();
};
// One backup set of qvset_size.
struct TovSetSizeList {
    int64_t m_nBoxId = 0;         // box_id
    int64_t m_nReqId = 0;         // req_id: the set's number within the client
    double m_dStoredSize = 0;     // qv_size + lib_size
    double m_dProtSize = 0;       // prot_size
    double m_dNativeSize = 0;     // native_size
    static const ApiRecordLayout& Layout();
};

// ---- sessions and running activities (message 4730, version 2) ----
// The request's header (operation 2 only): the session type and the
// client's number to list.
struct TovQvBoxActivitiesReq {
    int64_t m_nSessionType = 0;   // connection_log.session_type (activity type - 100)
    std::string m_sClientNumber;  // qvbox_snum
    static const ApiRecordLayout& Layout();
};
struct TovQvBoxActivitiesResp {
    static const ApiRecordLayout& Layout();
};
// One session (operations 0 and 2) or running activity (operation 1); in an
// operation-0 request only the session id is read.
struct TovQvBoxActivitiesList {
    int64_t m_nBoxId = 0;         // the client; the owner id of an activity; 0 in operation 2
    int64_t m_nSessionId = 0;     // session_id, or the activity id
    int64_t m_nStartTime = 0;     // start_session_time
    int64_t m_nEndTime = 0;       // end_session_time, 0 while open
    int64_t m_nSessionType = 0;   // session_type, or the activity type id; 0 in operation 2
    static const ApiRecordLayout& Layout();
};

// ---- daily size samples (message 4834, version 1) ----
struct TovBoxSizeHistoryReq {
    static const ApiRecordLayout& Layout();
};
struct TovBoxSizeHistoryResp {
    static const ApiRecordLayout& Layout();
};
// A client's first storage_history sample of one local day.
struct TovBoxSizeHistoryList {
    int64_t m_nBoxId = 0;           // box_id
    int64_t m_nRecordTime = 0;      // record_time: the sample's own time
    double m_dStoredSize = 0;       // stored_size
    double m_dProtectedSize = 0;    // protected_size
    double m_dZekStoredSize = 0;    // zek_qv_size
    double m_dZekProtSize = 0;      // zek_prot_size
    static const ApiRecordLayout& Layout();
};

// ---- local-only sizes (message 5094, version 1) ----
struct TovLocalOnlySizeReq {
    static const ApiRecordLayout& Layout();
};
struct TovLocalOnlySizeResp {
    static const ApiRecordLayout& Layout();
};
// One client's qvbox_size local-only figures.
struct TovLocalOnlySizeList {
    int64_t m_nBoxId = 0;              // box_id
    double m_dLocalProtSize = 0;       // local_prot_size
    double m_dLocalStoredSize = 0;     // local_stored_size
    double m_dLocalNativeSize = 0;     // local_native_size
    static const ApiRecordLayout& Layout();
};

// ---- local-only sizes and VM replication (message 5542, version 1) ----
struct TovLocalOnlySize_v2Req {
    static const ApiRecordLayout& Layout();
};
struct TovLocalOnlySize_v2Resp {
    static const ApiRecordLayout& Layout();
};
// The four figures of TovLocalOnlySizeList, then the client's clients_tools
// VM-replication use (0 without a row).
struct TovLocalOnlySize_v2List {
    int64_t m_nBoxId = 0;
    double m_dLocalProtSize = 0;
    double m_dLocalStoredSize = 0;
    double m_dLocalNativeSize = 0;
    int64_t m_nVmRepCountUsed = 0;     // vm_rep_count_used
    double m_dVmRepNativeSize = 0;     // vm_rep_native_size
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(TovSetSize_Request_Msg, TovSetSizeReq, TovSetSizeList, 4728, 1);
QV_DECLARE_MESSAGE(TovSetSize_Response_Msg, TovSetSizeResp, TovSetSizeList, 4728, 1);
QV_DECLARE_MESSAGE(TovQvBoxActivities_Request_Msg, TovQvBoxActivitiesReq, TovQvBoxActivitiesList, 4730, 2);
QV_DECLARE_MESSAGE(TovQvBoxActivities_Response_Msg, TovQvBoxActivitiesResp, TovQvBoxActivitiesList, 4730, 2);
QV_DECLARE_MESSAGE(TovBoxSizeHistory_Request_Msg, TovBoxSizeHistoryReq, TovBoxSizeHistoryList, 4834, 1);
QV_DECLARE_MESSAGE(TovBoxSizeHistory_Response_Msg, TovBoxSizeHistoryResp, TovBoxSizeHistoryList, 4834, 1);
QV_DECLARE_MESSAGE(TovLocalOnlySize_Request_Msg, TovLocalOnlySizeReq, TovLocalOnlySizeList, 5094, 1);
QV_DECLARE_MESSAGE(TovLocalOnlySize_Response_Msg, TovLocalOnlySizeResp, TovLocalOnlySizeList, 5094, 1);
QV_DECLARE_MESSAGE(TovLocalOnlySize_v2_Request_Msg, TovLocalOnlySize_v2Req, TovLocalOnlySize_v2List, 5542, 1);
QV_DECLARE_MESSAGE(TovLocalOnlySize_v2_Response_Msg, TovLocalOnlySize_v2Resp, TovLocalOnlySize_v2List, 5542, 1);
