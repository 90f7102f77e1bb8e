// Records of a backup client's report of the files it deleted itself, on
// its side and without a deletion session of the server (LocalDeleteLogs,
// message 5736, version 1): each item becomes a row of the file-deletion
// log (file_delete_logs, activity/deletion/filedeletelog.h), whose columns carry the
// items' field names.  Client protocol only; both headers are empty.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- LocalDeleteLogs (message 5736, version 1; operation 0: request items) ----
struct LocalDeleteLogsReq {
    static const ApiRecordLayout& Layout();
};
struct LocalDeleteLogsResp {
    static const ApiRecordLayout& Layout();
};
// One deleted file.  The 32-bit columns take the low 32 bits; the row's
// client number is the logged-in client's, never the item's.
struct LocalDeleteLogsList {
    std::string m_sBsetName;
    int64_t m_nBsetType = 0;
    int64_t m_nDeleteTime = 0;
    int64_t m_nDeleteType = 0;
    std::string m_sUserName;
    std::string m_sDirName;
    std::string m_sFileName;
    int64_t m_nBackupTime = 0;
    int64_t m_nModifyTime = 0;
    double m_dFileSize = 0;     // bytes; logged truncated toward zero
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(LocalDeleteLogs_Request_Msg, LocalDeleteLogsReq, LocalDeleteLogsList, 5736, 1);
QV_DECLARE_MESSAGE(LocalDeleteLogs_Response_Msg, LocalDeleteLogsResp, LocalDeleteLogsList, 5736, 1);
