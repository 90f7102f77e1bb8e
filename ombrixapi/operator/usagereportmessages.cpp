// Layouts and message classes of the usage report message.
#include "ombrixapi/operator/usagereportmessages.h"

QV_RECORD_FIELDS(ReportUsageReq);
QV_RECORD_FIELDS(ReportUsageResp);
QV_RECORD_FIELDS(ReportUsageList, QV_WSTRING(m_sCompanyName), QV_WSTRING(m_sAccountNum), QV_WCHAR(m_szQvBoxNumber),
                 QV_INT32(m_lClusID), QV_WCHAR(m_szComputerName), QV_WSTRING(m_sHWID), QV_DOUBLE(m_dQvSize),
                 QV_DOUBLE(m_dLocalUsed));

QV_DEFINE_MESSAGE(ReportUsage_Request_Msg);
QV_DEFINE_MESSAGE(ReportUsage_Response_Msg);
