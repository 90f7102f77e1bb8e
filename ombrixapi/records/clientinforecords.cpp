// Layouts of the client attribute and client activity records and the
// ActivityStatus message classes.
#include "ombrixapi/records/clientinforecords.h"

QV_RECORD_FIELDS(ClientInfoReq, QV_WCHAR(m_szAccountNum), QV_WCHAR(m_szBoxSnum), QV_INT32(m_nBoxClusterID));
QV_RECORD_FIELDS(ClientInfoResp);
QV_RECORD_FIELDS(ClientInfoList, QV_INT32(m_nBoxId), QV_WCHAR(m_szAttrName), QV_WCHAR(m_szAttrValue),
                 QV_INT32(m_nBoxClusterID), QV_INT32(m_nAttrId));

QV_RECORD_FIELDS(ActivityStatusReq, QV_INT32(m_nClientSessId), QV_INT32(m_nClientStop), QV_INT32(m_nClientErrors),
                 QV_INT32(m_nClientWarnings), QV_INT32(m_nCompletion), QV_INT32(m_nActivityType));
QV_RECORD_FIELDS(ActivityStatusResp);
QV_RECORD_FIELDS(ActivityStatusList);

QV_DEFINE_MESSAGE(ActivityStatus_Request_Msg);
QV_DEFINE_MESSAGE(ActivityStatus_Response_Msg);
