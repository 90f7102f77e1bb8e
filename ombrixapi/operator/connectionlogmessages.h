// The operator protocol's session history: ConnectionLog (176, version 45)
// reads the client session log (table connection_log), one cluster node's
// load samples (load_summary), the daily storage statistics of clients
// (storage), the clients' status (qvbox with customer) or the number of
// logged sessions that match a filter.  One request header carries the
// filter for all of them; the item is one generic row whose fields each
// operation fills in its own way (the notes below give operation 2's
// meaning, then what 3 and 5 put there).  Operations (what the handler does):
//   2  the sessions matching the filter, newest start first, at most the
//      row limit when it is above 0
//   3  range mode -1: the load samples of the node given by the cluster id
//      in (from, to]; otherwise the storage rows in (from, to] of one
//      client, one account's clients or all
//   5  every client whose status is not 3, with its company name
//   7  the number of sessions matching the filter, in the answer's header
// The backup-set browse message that the console uses beside it, SetBrowse
// (412, version 6), stays with its records (records/setbrowserecords.h).
//
// The 64-bit numbers travel as their low 32 bits; times are seconds since
// 1970.  Texts are cut to their fields' widths on the wire.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

class ApiPreparedStatement;

// The filter; 52 bytes and its three texts on the wire.
struct ConnectionLogReq {
    int32_t m_nSessionType = 0;     // -1 any type, -2 types 1 and 2, else that type
    int64_t m_nFromTime = 0;        // 0: no lower bound (but in range mode -1)
    int64_t m_nToTime = 0;          // 0: no upper bound (but in range mode -1)
    int64_t m_nRangeMode = 0;       // -1 sessions overlapping the range, -2 ending after from and starting
                                    // before to, else starting within it; operation 3: -1 load, else storage
    char m_szAccountNum[303] = {};  // account_num when not empty; at most 100 characters
    int32_t m_nField6 = 0;          // not read by the server
    char m_szBoxSerial[63] = {};    // qvbox_snum when not empty; at most 20 characters
    int64_t m_nField8 = 0;          // not read by the server
    int64_t m_nField9 = 0;          // not read by the server
    int64_t m_nClusterId = 0;       // cluster_id when above 0; operation 3 (load): the node asked for
    int32_t m_nWithRunning = 0;     // not 0: sessions without an end time match too
    std::string m_sField12;         // not read by the server
    int64_t m_nSetId = 0;           // set_id when above 0
    int64_t m_nSessionId = 0;       // 1 or more: only that session_id
    int64_t m_nRowLimit = 0;        // operation 2: at most this many rows when above 0
    int64_t m_nField16 = 0;         // not read by the server
    static const ApiRecordLayout& Layout();

    // Appends the filter's WHERE clause for "connection_log c" to sText
    // (which it begins: "WHERE 1=1 " and the conditions of the set fields)
    // and binds every value on the statement (times as time values, the
    // texts as strings, the rest as integers); no value enters the text.
    // Range mode -1: the sessions overlapping [from, to] alone; else a
    // session id above 0 alone; else client, account, the time window of
    // the range mode, the type, the node and the set, in this order.
    void BuildWhere(std::string& sText, ApiPreparedStatement& statement) const;
};
// 4 bytes on the wire.
struct ConnectionLogResp {
    int64_t m_nRowCount = 0;        // operation 7: the matching sessions; 0 otherwise
    static const ApiRecordLayout& Layout();
};
// One row; 152 bytes with empty texts.  Fields an operation does not name
// are 0 or empty.
struct ConnectionLogList {
    int32_t m_nSessionType = 0;     // session_type; 5: qvbox.status
    int64_t m_nConnectTime = 0;     // connect_time; 3: sum_time or st_date; 5: status_date
    char m_szBoxSerial[63] = {};    // qvbox_snum (2, 3 storage, 5); at most 20 characters
    char m_szAccountNum[63] = {};   // account_num; at most 20 characters
    std::string m_sDescription;     // description (" (On Node <id>: <address>)" added); 5: company_name
    int64_t m_nStartTime = 0;       // start_session_time; 3: the connect time; 5: clear_date
    int64_t m_nEndTime = 0;         // end_session_time; 3: the connect time; 5: status_date
    int64_t m_nFiles = 0;           // files; 3: cpu_load or online_files
    double m_dOnlineDelta = 0;      // online_delta; 3: send / 1024 or qv_size
    double m_dOnlineAmount = 0;     // online_amount; 3: recv / 1024 or online_amount
    double m_dArchivedAmount = 0;   // arch_amount
    int64_t m_nSessionId = 0;       // session_id; 3: mem_load or actual_time
    double m_dTransmitted = 0;      // transmit_amount; 3: mem_commit or transmit_amount
    int32_t m_nCompletion = 0;      // completion
    double m_dDeltaAmount = 0;      // qvdelta_amount
    double m_dLibraryAmount = 0;    // lib_amount; 3 storage: online_bck
    int64_t m_nBackupFiles = 0;     // 3 storage: backup_files
    int64_t m_nNewFiles = 0;        // new_files (2, 3 storage)
    double m_dNewAmount = 0;        // new_amount (2, 3 storage)
    int64_t m_nField20 = 0;         // 0
    int64_t m_nSubType = 0;         // sub_type
    int64_t m_nSetId = 0;           // set_id
    int32_t m_nClientStop = 0;      // client_stop
    double m_dField24 = 0;          // 0
    int64_t m_nWarnings = 0;        // warning
    int64_t m_nErrors = 0;          // status (the session's errors); 3 load: activities; 5: backup_status
    std::string m_sField27;         // empty
    int64_t m_nField28 = 0;         // 0
    int64_t m_nClientErrors = 0;    // client_errors
    int64_t m_nClientWarnings = 0;  // client_warnings
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(ConnectionLog_Request_Msg, ConnectionLogReq, ConnectionLogList, 176, 45);
QV_DECLARE_MESSAGE(ConnectionLog_Response_Msg, ConnectionLogResp, ConnectionLogList, 176, 45);
