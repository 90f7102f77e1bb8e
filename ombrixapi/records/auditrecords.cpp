// Layouts of the AuditTrail records.
#include "ombrixapi/records/auditrecords.h"

QV_RECORD_FIELDS(AuditTrailReq, QV_INT32(m_nLatestTime), QV_INT32(m_nEarliestTime), QV_WCHAR(m_szUserId),
                 QV_INT32(m_nTableId), QV_INT32(m_nType));
QV_RECORD_FIELDS(AuditTrailResp);
QV_RECORD_FIELDS(AuditTrailList, QV_INT32(m_nTime), QV_WCHAR(m_szUserId), QV_INT32(m_nType), QV_INT32(m_nTableId),
                 QV_WSTRING(m_sRemark));
