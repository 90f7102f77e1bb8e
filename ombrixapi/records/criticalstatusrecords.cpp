// Layouts of the critical-status records and the CriticalStatusErrors
// messages.
#include "ombrixapi/records/criticalstatusrecords.h"

QV_RECORD_FIELDS(CriticalStatusErrorsReq);
QV_RECORD_FIELDS(CriticalStatusErrorsResp);
QV_RECORD_FIELDS(CriticalStatusErrorsList, QV_INT32(m_lID), QV_INT32(m_lEventNo), QV_INT32(m_lEventType),
                 QV_INT32(m_lEventCategory), QV_WSTRING(m_sEventText));

QV_DEFINE_MESSAGE(CriticalStatusErrors_Request_Msg);
QV_DEFINE_MESSAGE(CriticalStatusErrors_Response_Msg);
