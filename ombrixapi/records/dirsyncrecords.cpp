// Layouts of the directory synchronisation records and their message classes.
#include "ombrixapi/records/dirsyncrecords.h"

QV_RECORD_FIELDS(BackupDirReq, QV_WSTRING(m_sText), QV_INT32(m_nKind), QV_INT32(m_nValue), QV_DOUBLE(m_dValue),
                 QV_INT32(m_nSetTime));
QV_RECORD_FIELDS(BackupDirResp);
QV_RECORD_FIELDS(BackupDirList, QV_INT32(m_nDirId), QV_INT32(m_nDirRef), QV_WSTRING(m_sName), QV_INT32(m_nTime));

QV_RECORD_FIELDS(SyncDirReq, QV_WSTRING(m_sDescription), QV_INT32(m_nFlags), QV_INT32(m_nSetId), QV_DOUBLE(m_dValue),
                 QV_INT32(m_nSetTime), QV_WSTRING(m_sSizeCookie));
QV_RECORD_FIELDS(SyncDirResp);

QV_RECORD_FIELDS(SyncDirList, QV_INT32(m_nSortKey1), QV_INT32(m_nField1), QV_INT32(m_nField2), QV_INT32(m_nField3),
                 QV_INT32(m_nSortKey2), QV_INT32(m_nField5), QV_FIXED_BYTES(m_Field6));

QV_RECORD_FIELDS(FullSyncInfoReq, QV_INT32(m_nKind), QV_INT32(m_nItemId));
QV_RECORD_FIELDS(FullSyncInfoResp, QV_WSTRING(m_sName), QV_INT32(m_nField1), QV_INT32(m_nField2), QV_INT32(m_nField3),
                 QV_INT32(m_nField4), QV_INT32(m_nField5), QV_INT32(m_nField6), QV_INT32(m_nField7),
                 QV_WSTRING(m_sField8), QV_WSTRING(m_sField9), QV_INT32(m_nFlags));
QV_RECORD_FIELDS(FullSyncInfoList);

QV_DEFINE_MESSAGE(BackupDir_Request_Msg);
QV_DEFINE_MESSAGE(BackupDir_Response_Msg);
QV_DEFINE_MESSAGE(SyncDir_Request_Msg);
QV_DEFINE_MESSAGE(SyncDir_Response_Msg);
QV_DEFINE_MESSAGE(FullSyncInfo_Request_Msg);
QV_DEFINE_MESSAGE(FullSyncInfo_Response_Msg);
