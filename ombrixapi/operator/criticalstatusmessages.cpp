// Layouts and message classes of the critical-status administration
// message.
#include "ombrixapi/operator/criticalstatusmessages.h"

// Sets the wire order of the three records and defines the message pair that carries them. The
// 64-bit members pass through QV_INT32, so 3000000000 would come back as -1294967296.
QV_RECORD_FIELDS(CriticalStatusAdminProcessReq, QV_INT32(m_lEventThreshold), QV_INT32(m_lEventPeriod),
                 QV_INT32(m_nMonitorEnabled));
QV_RECORD_FIELDS(CriticalStatusAdminProcessResp, QV_INT32(m_nCriticalStatus), QV_INT32(m_lEventThreshold),
                 QV_INT32(m_lEventPeriod), QV_INT32(m_nMonitorEnabled));
QV_RECORD_FIELDS(CriticalStatusAdminProcessList, QV_INT32(m_lActivityType), QV_INT32(m_lActivityStatus));

QV_DEFINE_MESSAGE(CriticalStatusAdminProcess_Request_Msg);
QV_DEFINE_MESSAGE(CriticalStatusAdminProcess_Response_Msg);
