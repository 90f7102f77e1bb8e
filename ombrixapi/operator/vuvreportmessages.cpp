// Layouts and message classes of the standby-VM usage report message.
#include "ombrixapi/operator/vuvreportmessages.h"

QV_RECORD_FIELDS(ReportVUVReq, QV_INT32(m_lSortOrder), QV_WSTRING(m_sAccountNum), QV_WSTRING(m_sQvBoxNumber));
QV_RECORD_FIELDS(ReportVUVResp, QV_INT32(m_lReserved1), QV_INT32(m_lReserved2), QV_INT32(m_lReserved3),
                 QV_INT32(m_lReserved4));
QV_RECORD_FIELDS(ReportVUVList, QV_WSTRING(m_sQvBoxNumber), QV_WSTRING(m_sAccountNum), QV_WSTRING(m_sCompanyName),
                 QV_INT32(m_lLocalRenew), QV_INT32(m_lVuvLocalCnt), QV_INT32(m_lUsedVuvLocalCnt),
                 QV_INT32(m_lVuvRemoteCnt), QV_INT32(m_lUsedVuvRemoteCnt));

QV_DEFINE_MESSAGE(ReportVUV_Request_Msg);
QV_DEFINE_MESSAGE(ReportVUV_Response_Msg);
