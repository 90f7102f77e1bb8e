// Layouts of the ActivityManagement records.
#include "ombrixapi/records/activitymanagementrecords.h"

QV_RECORD_FIELDS(ActivityManagementReq, QV_INT32(m_nActivityId), QV_INT32(m_nTypeOrCommand), QV_WSTRING(m_sText),
                 QV_WSTRING(m_sParam), QV_INT32(m_nAttribute));
QV_RECORD_FIELDS(ActivityManagementResp, QV_INT32(m_nStateOrNewId), QV_INT32(m_nObjectNumber),
                 QV_WSTRING(m_sOwnerName), QV_INT32(m_nQueuedItems), QV_INT32(m_nQueuedBytes));
QV_RECORD_FIELDS(ActivityManagementList);
QV_DEFINE_MESSAGE(ActivityManagement_Request_Msg);
QV_DEFINE_MESSAGE(ActivityManagement_Response_Msg);
