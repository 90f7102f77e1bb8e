// The operator protocol's file deletion log message: DeleteLogs (5732,
// version 5) reads the table file_delete_logs, in which the server records
// deleted files (by its delete activity on a client's request, during a
// backup, or as a backup client reports them), each with its client, backup
// set, file, user and the times of deletion, backup and last change.  A
// request/response pair over the message template, made by the operator
// table for its one version; the request's items are never read and the
// answer's header is empty.
//
// Operations (what the handler does with them; the table admits no other):
//   0  the rows matching the filter, by deletion time then index id (both
//      ascending); at most m_lMaxRows when that is above 0, only index ids
//      above m_lIdxID when that is above 0 (a console pages on by the last
//      row's deletion time and index id)
//   1  the distinct (client number, set name, deletion type, user name, set
//      type) of the matching rows, in no fixed order; the other fields of
//      each item 0 or empty, the row limit and index id not applied
// All the filter's fields that are set hold at once.
//
// Times are seconds since 1970 (UTC).  The 64-bit numbers travel as their
// low 32 bits and come back sign-extended.  Texts are strings of at most
// 5049 characters on the wire.  Every field of a new record is zero or
// empty, and the records keep their fields in memory in wire order.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// The filter; 36 bytes on the wire with empty texts.
struct DeleteLogsReq {
    int64_t m_lStart = 0;         // delete_time >= (:start); 0 or less no bound
    int64_t m_lEnd = 0;           // delete_time <= (:end); 0 or less no bound
    std::string m_sQvBoxNumber;   // qvbox_snum; empty all clients
    std::string m_sBsetName;      // bset_name; empty all sets
    int64_t m_lBsetType = 0;      // bset_type; any negative value all types (0 selects type 0)
    int64_t m_lDeleteType = 0;    // delete_type; 0 or less all
    std::string m_sUserName;      // user_name; empty all users
    int64_t m_lMaxRows = 0;       // operation 0: row limit; 0 or less none
    int64_t m_lIdxID = 0;         // operation 0: only idx_id above it; 0 or less from the first row
    static const ApiRecordLayout& Layout();
};
// Writes and reads nothing.
struct DeleteLogsResp {
    static const ApiRecordLayout& Layout();
};
// One log row (operation 0) or combination (operation 1); 52 bytes on the
// wire with empty texts.
struct DeleteLogsList {
    std::string m_sQvBoxNumber;   // qvbox_snum
    std::string m_sBsetName;      // bset_name
    int64_t m_lBsetType = 0;      // bset_type
    int64_t m_lDeleteTime = 0;    // delete_time
    int64_t m_lDeleteType = 0;    // delete_type, as the deleting activity or the client recorded it
    std::string m_sUserName;      // user_name: on whose behalf the file was deleted
    std::string m_sDirName;       // dir_name
    std::string m_sFileName;      // file_name
    int64_t m_lBackupTime = 0;    // backup_time
    int64_t m_lModifyTime = 0;    // modify_time
    double m_dFileSize = 0;       // file_size in bytes
    int64_t m_lIdxID = 0;         // idx_id, assigned by the database
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(DeleteLogs_Request_Msg, DeleteLogsReq, DeleteLogsList, 5732, 5);
QV_DECLARE_MESSAGE(DeleteLogs_Response_Msg, DeleteLogsResp, DeleteLogsList, 5732, 5);
