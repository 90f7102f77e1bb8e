// Layouts and message classes of the server OS log message.
#include "ombrixapi/operator/oslogmessages.h"

QV_RECORD_FIELDS(OSLogReq, QV_INT32(m_lParam1), QV_INT32(m_lParam2), QV_INT32(m_lParam3));
QV_RECORD_FIELDS(OSLogResp);
QV_RECORD_FIELDS(OSLogList, QV_INT32(m_lValue1), QV_INT32(m_lValue2), QV_INT32(m_lValue3), QV_INT32(m_lValue4),
                 QV_INT32(m_lValue5), QV_WSTRING(m_sText));

QV_DEFINE_MESSAGE(OSLog_Request_Msg);
QV_DEFINE_MESSAGE(OSLog_Response_Msg);
