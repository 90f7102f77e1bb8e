// Layouts and message classes of the schedule-preparation messages.
#include "ombrixapi/operator/schedulesetmessages.h"

// Binds the records that prepare schedules, report selections and backup policies to their wire
// fields, then defines a request and a response class for each of the five messages. Headers
// without fields still need a layout, because the message classes are declared over them.
QV_RECORD_FIELDS(ScheduleValidationReq, QV_INT32(m_nDetailId));
QV_RECORD_FIELDS(ScheduleValidationResp);
QV_RECORD_FIELDS(ScheduleValidationList, QV_INT32(m_nBoxId), QV_INT32(m_nReqId));

QV_RECORD_FIELDS(ScheduleClientReq);
QV_RECORD_FIELDS(ScheduleClientResp);
QV_RECORD_FIELDS(ScheduleClientList, QV_INT32(m_nAccountId), QV_INT32(m_nBoxId), QV_INT32(m_nKeyEscrowed),
                 QV_WSTRING(m_sCompanyName), QV_WSTRING(m_sBoxSerial));

QV_RECORD_FIELDS(ScheduleSetReq, QV_INT32(m_nBoxId));
QV_RECORD_FIELDS(ScheduleSetResp);
// Set ids count within one client, so every item repeats the client id; in an answer for all
// clients m_nReqId alone would not identify a set.
QV_RECORD_FIELDS(ScheduleSetList, QV_INT32(m_nBoxId), QV_INT32(m_nReqId), QV_INT32(m_nSetType),
                 QV_WSTRING(m_sSetName));

QV_RECORD_FIELDS(ScheduledReportSelectionReq, QV_INT32(m_nReportId));
QV_RECORD_FIELDS(ScheduledReportSelectionResp);
// Buffer sizes follow the character limits at three bytes each plus three: 10 * 3 + 3 = 33 and 12
// * 3 + 3 = 39.
QV_RECORD_FIELDS(ScheduledReportSelectionList, QV_INT32(m_nReportId), QV_WCHAR(m_szAccountNum),
                 QV_WCHAR(m_szBoxSerial));

QV_RECORD_FIELDS(BackupPolicyReq, QV_INT32(m_nAccountId), QV_INT32(m_nBoxId), QV_INT32(m_nFlags));
// The flags travel in the header because an empty policy text produces no item that could carry
// them.
QV_RECORD_FIELDS(BackupPolicyResp, QV_INT32(m_nFlags));
QV_RECORD_FIELDS(BackupPolicyList, QV_WSTRING(m_sPolicyText));

QV_DEFINE_MESSAGE(ScheduleValidation_Request_Msg);
QV_DEFINE_MESSAGE(ScheduleValidation_Response_Msg);
QV_DEFINE_MESSAGE(ScheduleClient_Request_Msg);
QV_DEFINE_MESSAGE(ScheduleClient_Response_Msg);
QV_DEFINE_MESSAGE(ScheduleSet_Request_Msg);
QV_DEFINE_MESSAGE(ScheduleSet_Response_Msg);
QV_DEFINE_MESSAGE(ScheduledReportSelection_Request_Msg);
QV_DEFINE_MESSAGE(ScheduledReportSelection_Response_Msg);
QV_DEFINE_MESSAGE(BackupPolicy_Request_Msg);
QV_DEFINE_MESSAGE(BackupPolicy_Response_Msg);
