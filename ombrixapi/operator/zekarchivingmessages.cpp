// Layouts and message classes of the archiving messages.
#include "ombrixapi/operator/zekarchivingmessages.h"

QV_RECORD_FIELDS(StartZekArchivingReq, QV_INT32(m_nAccountId), QV_INT32(m_nBoxId), QV_INT32(m_nSetId),
                 QV_INT32(m_nOptions), QV_WSTRING(m_sLabel));
QV_RECORD_FIELDS(StartZekArchivingResp, QV_INT32(m_nNumber));
QV_RECORD_FIELDS(StartZekArchivingList, QV_WSTRING(m_sPath), QV_INT32(m_nSelector));

QV_RECORD_FIELDS(ZekReportReq, QV_WCHAR(m_szAccountNum), QV_WCHAR(m_szBoxSerial), QV_INT32(m_nFromTime),
                 QV_INT32(m_nToTime));
QV_RECORD_FIELDS(ZekReportResp);
QV_RECORD_FIELDS(ZekReportList, QV_INT32(m_nPackage), QV_INT32(m_nDestroyTime), QV_INT32(m_nDestroyType),
                 QV_INT32(m_nField4), QV_INT32(m_nFiles), QV_DOUBLE(m_dProtectedSize), QV_DOUBLE(m_dStoredSize),
                 QV_INT32(m_nCreateTime), QV_WSTRING(m_sRequester), QV_WSTRING(m_sRequesterPhone),
                 QV_WSTRING(m_sReason), QV_WSTRING(m_sArchiveServer), QV_WSTRING(m_sAccountNum),
                 QV_WSTRING(m_sBoxNumber), QV_WSTRING(m_sSetName), QV_WSTRING(m_sRequestUser),
                 QV_WSTRING(m_sSystem), QV_WSTRING(m_sConfirmUser), QV_INT32(m_nCloseTime),
                 QV_INT32(m_nRequestType), QV_WSTRING(m_sRetentionRule), QV_WSTRING(m_sTaskName),
                 QV_WSTRING(m_sScheduleName), QV_INT32(m_nConfirmKind), QV_WSTRING(m_sConfirmRetention),
                 QV_WSTRING(m_sOrigin));

QV_DEFINE_MESSAGE(StartZekArchiving_Request_Msg);
QV_DEFINE_MESSAGE(StartZekArchiving_Response_Msg);
QV_DEFINE_MESSAGE(ZekReport_Request_Msg);
QV_DEFINE_MESSAGE(ZekReport_Response_Msg);
