// Layouts of the media kind records and the media request and backup report
// message classes.
#include "ombrixapi/operator/mediabackupreportmessages.h"

QV_RECORD_FIELDS(RestoreMediaReq, QV_INT32(m_nField1));
QV_RECORD_FIELDS(RestoreMediaResp);
QV_RECORD_FIELDS(RestoreMediaList, QV_WCHAR(m_szMedia), QV_INT32(m_nType));

QV_DEFINE_MESSAGE(RestoreMedia_Request_Msg);
QV_DEFINE_MESSAGE(RestoreMedia_Response_Msg);
QV_DEFINE_MESSAGE(OperatorCD_Request_Msg);
QV_DEFINE_MESSAGE(OperatorCD_Response_Msg);
QV_DEFINE_MESSAGE(ReportBakRst_Request_Msg);
QV_DEFINE_MESSAGE(ReportBakRst_Response_Msg);
QV_DEFINE_MESSAGE(CustomerBackupStatus_Request_Msg);
QV_DEFINE_MESSAGE(CustomerBackupStatus_Response_Msg);
