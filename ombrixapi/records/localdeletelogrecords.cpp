// Layouts of the client's deletion report records and their message classes.
#include "ombrixapi/records/localdeletelogrecords.h"

QV_RECORD_FIELDS(LocalDeleteLogsReq);
QV_RECORD_FIELDS(LocalDeleteLogsResp);
QV_RECORD_FIELDS(LocalDeleteLogsList, QV_WSTRING(m_sBsetName), QV_INT32(m_nBsetType), QV_INT32(m_nDeleteTime),
                 QV_INT32(m_nDeleteType), QV_WSTRING(m_sUserName), QV_WSTRING(m_sDirName), QV_WSTRING(m_sFileName),
                 QV_INT32(m_nBackupTime), QV_INT32(m_nModifyTime), QV_DOUBLE(m_dFileSize));

QV_DEFINE_MESSAGE(LocalDeleteLogs_Request_Msg);
QV_DEFINE_MESSAGE(LocalDeleteLogs_Response_Msg);
