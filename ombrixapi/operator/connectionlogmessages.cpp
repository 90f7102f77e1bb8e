// Layouts and message classes of the session history message.
#include "ombrixapi/operator/connectionlogmessages.h"

QV_RECORD_FIELDS(ConnectionLogReq, QV_INT32(m_nSessionType), QV_INT32(m_nFromTime), QV_INT32(m_nToTime),
                 QV_INT32(m_nRangeMode), QV_WCHAR(m_szAccountNum), QV_INT32(m_nField6), QV_WCHAR(m_szBoxSerial),
                 QV_INT32(m_nField8), QV_INT32(m_nField9), QV_INT32(m_nClusterId), QV_INT32(m_nWithRunning),
                 QV_WSTRING(m_sField12), QV_INT32(m_nSetId), QV_INT32(m_nSessionId), QV_INT32(m_nRowLimit),
                 QV_INT32(m_nField16));
QV_RECORD_FIELDS(ConnectionLogResp, QV_INT32(m_nRowCount));
QV_RECORD_FIELDS(ConnectionLogList, QV_INT32(m_nSessionType), QV_INT32(m_nConnectTime), QV_WCHAR(m_szBoxSerial),
                 QV_WCHAR(m_szAccountNum), QV_WSTRING(m_sDescription), QV_INT32(m_nStartTime),
                 QV_INT32(m_nEndTime), QV_INT32(m_nFiles), QV_DOUBLE(m_dOnlineDelta), QV_DOUBLE(m_dOnlineAmount),
                 QV_DOUBLE(m_dArchivedAmount), QV_INT32(m_nSessionId), QV_DOUBLE(m_dTransmitted),
                 QV_INT32(m_nCompletion), QV_DOUBLE(m_dDeltaAmount), QV_DOUBLE(m_dLibraryAmount),
                 QV_INT32(m_nBackupFiles), QV_INT32(m_nNewFiles), QV_DOUBLE(m_dNewAmount), QV_INT32(m_nField20),
                 QV_INT32(m_nSubType), QV_INT32(m_nSetId), QV_INT32(m_nClientStop), QV_DOUBLE(m_dField24),
                 QV_INT32(m_nWarnings), QV_INT32(m_nErrors), QV_WSTRING(m_sField27), QV_INT32(m_nField28),
                 QV_INT32(m_nClientErrors), QV_INT32(m_nClientWarnings));

QV_DEFINE_MESSAGE(ConnectionLog_Request_Msg);
QV_DEFINE_MESSAGE(ConnectionLog_Response_Msg);
