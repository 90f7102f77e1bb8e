// Layouts of the backup start records and their message classes.
#include "ombrixapi/records/backupstartrecords.h"

QV_RECORD_FIELDS(StartBackupReq, QV_INT32(m_nBackupSetId), QV_INT32(m_nSetType), QV_WSTRING(m_sSetName),
                 QV_INT32(m_nSyncTime), QV_INT32(m_nLastSyncTime), QV_INT32(m_nDescValue1), QV_INT32(m_nDescValue2),
                 QV_INT32(m_nDescValue3), QV_INT32(m_nDescValue4), QV_INT32(m_nDescValue5), QV_WCHAR(m_szDescText1),
                 QV_WSTRING(m_sDescText2), QV_INT32(m_nStartFlags), QV_WSTRING(m_sArchiveLabel),
                 QV_WSTRING(m_sSizeCookie));
QV_RECORD_FIELDS(StartBackupResp);
QV_RECORD_FIELDS(StartBackupList, QV_INT32(m_nAuxLong), QV_INT32(m_nLibraryMinSizeKb));

QV_RECORD_FIELDS(StartBackup_v2Req, QV_INT32(m_nBackupSetId), QV_INT32(m_nSetType), QV_WSTRING(m_sSetName),
                 QV_INT32(m_nSyncTime), QV_INT32(m_nLastSyncTime), QV_INT32(m_nDescValue1), QV_INT32(m_nDescValue2),
                 QV_INT32(m_nDescValue3), QV_INT32(m_nDescValue4), QV_INT32(m_nDescValue5), QV_WCHAR(m_szDescText1),
                 QV_WSTRING(m_sDescText2), QV_INT32(m_nStartFlags), QV_WSTRING(m_sArchiveLabel),
                 QV_WSTRING(m_sSizeCookie), QV_INT32(m_nDeleteType), QV_WSTRING(m_sUserName));
QV_RECORD_FIELDS(StartBackup_v2Resp);
QV_RECORD_FIELDS(StartBackup_v2List, QV_INT32(m_nAuxLong), QV_INT32(m_nLibraryMinSizeKb));

QV_DEFINE_MESSAGE(StartBackup_Request_Msg);
QV_DEFINE_MESSAGE(StartBackup_Response_Msg);
QV_DEFINE_MESSAGE(StartBackup_v2_Request_Msg);
QV_DEFINE_MESSAGE(StartBackup_v2_Response_Msg);
