// Layouts of the group replication-status and two-factor records and their
// message classes.
#include "ombrixapi/records/grpstatusrecords.h"

QV_RECORD_FIELDS(GrpReplicationStatusReq, QV_INT32(m_nReserved));
QV_RECORD_FIELDS(GrpReplicationStatusResp);
QV_RECORD_FIELDS(GrpReplicationStatusList, QV_INT32(m_nAccountID), QV_INT32(m_nBoxId), QV_WSTRING(m_sLabel),
                 QV_INT32(m_nReqId), QV_INT32(m_nExtraId), QV_WSTRING(m_sSetName), QV_INT32(m_nSetTime),
                 QV_INT32(m_nStatus));
QV_RECORD_FIELDS(GrpClient2FAReq);
QV_RECORD_FIELDS(GrpClient2FAResp);
QV_RECORD_FIELDS(GrpClient2FAList, QV_INT32(m_nBoxId), QV_INT32(m_nLastUsersUpdate), QV_WSTRING(m_sUserName),
                 QV_WSTRING(m_sEmailAddr));

QV_DEFINE_MESSAGE(GrpReplicationStatus_Request_Msg);
QV_DEFINE_MESSAGE(GrpReplicationStatus_Response_Msg);
QV_DEFINE_MESSAGE(GrpClient2FA_Request_Msg);
QV_DEFINE_MESSAGE(GrpClient2FA_Response_Msg);
