// Layouts and messages of the backup policy and monitoring-centre records.
#include "ombrixapi/records/backuppolicyrecords.h"

QV_RECORD_FIELDS(QvSBackupPolicyReq);
QV_RECORD_FIELDS(QvSBackupPolicyResp, QV_INT32(m_nFlags), QV_FIXED_BYTES(m_Cookie));
QV_RECORD_FIELDS(QvSBackupPolicyList, QV_WSTRING(m_sTextPiece));

QV_RECORD_FIELDS(NOCSettingsReq);
QV_RECORD_FIELDS(NOCSettingsResp);
QV_RECORD_FIELDS(NOCSettingsList, QV_INT32(m_nMonitored), QV_INT32(m_nNocId), QV_WSTRING(m_sNocAddr),
                 QV_INT32(m_nNocSysId), QV_WSTRING(m_sNocSysName), QV_INT32(m_nConnectFreq),
                 QV_INT32(m_nRetryTimes), QV_INT32(m_nRetryInterval), QV_INT32(m_nReserved1),
                 QV_INT32(m_nReserved2));

QV_DEFINE_MESSAGE(QvSBackupPolicy_Request_Msg);
QV_DEFINE_MESSAGE(QvSBackupPolicy_Response_Msg);
QV_DEFINE_MESSAGE(NOCSettings_Request_Msg);
QV_DEFINE_MESSAGE(NOCSettings_Response_Msg);
