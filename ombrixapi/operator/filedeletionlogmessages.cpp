// Layouts and message classes of the file deletion log message.
#include "ombrixapi/operator/filedeletionlogmessages.h"

// Lists the wire fields of the DeleteLogs filter and log row, and defines the request and response
// classes that carry them.
QV_RECORD_FIELDS(DeleteLogsReq, QV_INT32(m_lStart), QV_INT32(m_lEnd), QV_WSTRING(m_sQvBoxNumber),
                 QV_WSTRING(m_sBsetName), QV_INT32(m_lBsetType), QV_INT32(m_lDeleteType), QV_WSTRING(m_sUserName),
                 QV_INT32(m_lMaxRows), QV_INT32(m_lIdxID));
QV_RECORD_FIELDS(DeleteLogsResp);
// Six 32-bit numbers and the double take 32 bytes; five empty texts at 4 bytes each bring the row
// to 52. The double lets a file size exceed 32 bits.
QV_RECORD_FIELDS(DeleteLogsList, QV_WSTRING(m_sQvBoxNumber), QV_WSTRING(m_sBsetName), QV_INT32(m_lBsetType),
                 QV_INT32(m_lDeleteTime), QV_INT32(m_lDeleteType), QV_WSTRING(m_sUserName), QV_WSTRING(m_sDirName),
                 QV_WSTRING(m_sFileName), QV_INT32(m_lBackupTime), QV_INT32(m_lModifyTime), QV_DOUBLE(m_dFileSize),
                 QV_INT32(m_lIdxID));

QV_DEFINE_MESSAGE(DeleteLogs_Request_Msg);
QV_DEFINE_MESSAGE(DeleteLogs_Response_Msg);
