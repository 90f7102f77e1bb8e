// Layouts of the log clean-up records and the system maintenance message
// classes.
#include "ombrixapi/operator/systemmaintenancemessages.h"

QV_RECORD_FIELDS(DeleteSystemLogsReq);
QV_RECORD_FIELDS(DeleteSystemLogsResp);
QV_RECORD_FIELDS(DeleteSystemLogsList, QV_INT32(m_nLogTable), QV_INT32(m_nMonthsToKeep));

QV_DEFINE_MESSAGE(DeleteSystemLogs_Request_Msg);
QV_DEFINE_MESSAGE(DeleteSystemLogs_Response_Msg);
QV_DEFINE_MESSAGE(CStatisticScan_Request_Msg);
QV_DEFINE_MESSAGE(CStatisticScan_Response_Msg);
QV_DEFINE_MESSAGE(Disconnect_Request_Msg);
QV_DEFINE_MESSAGE(Disconnect_Response_Msg);
QV_DEFINE_MESSAGE(PagerSettings_Request_Msg);
QV_DEFINE_MESSAGE(PagerSettings_Response_Msg);
