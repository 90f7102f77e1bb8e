// Layouts of the stored-file and set status records and their message
// classes.
#include "ombrixapi/records/backupstatusrecords.h"

QV_RECORD_FIELDS(SyncUnconfirmedReq, QV_INT32(m_nSetId), QV_INT32(m_nBackupFlags));
QV_RECORD_FIELDS(SyncUnconfirmedResp);
QV_RECORD_FIELDS(SyncUnconfirmedList, QV_INT32(m_nAppId), QV_INT32(m_nDirId), QV_INT32(m_nFileId),
                 QV_INT32(m_nGenId), QV_INT32(m_nBackupTime), QV_INT32(m_nStatus), QV_DOUBLE(m_dStoredSize));

QV_RECORD_FIELDS(InitBackupStatusReq);
QV_RECORD_FIELDS(InitBackupStatusResp);
QV_RECORD_FIELDS(InitBackupStatusList, QV_INT32(m_nSetId), QV_INT32(m_nStatus));

QV_DEFINE_MESSAGE(SyncUnconfirmed_Request_Msg);
QV_DEFINE_MESSAGE(SyncUnconfirmed_Response_Msg);
QV_DEFINE_MESSAGE(InitBackupStatus_Request_Msg);
QV_DEFINE_MESSAGE(InitBackupStatus_Response_Msg);
