// Layouts of the directory synchronisation records and their message classes.
#include "ombrixapi/records/dirsyncrecords.h"

QV_RECORD_FIELDS(BackupDirReq, QV_WSTRING(m_sField0), QV_INT32(m_nField1), QV_INT32(m_nField2), QV_DOUBLE(m_dField3),
                 QV_INT32(m_nField4));
QV_RECORD_FIELDS(BackupDirList, QV_INT32(m_nField0), QV_INT32(m_nField1), QV_WSTRING(m_sField2), QV_INT32(m_nField3));

QV_RECORD_FIELDS(SyncDirList, QV_INT32(m_nSortKey1), QV_INT32(m_nField1), QV_INT32(m_nField2), QV_INT32(m_nField3),
                 QV_INT32(m_nSortKey2), QV_INT32(m_nField5), QV_FIXED_BYTES(m_Field6));

QV_RECORD_FIELDS(FullSyncInfoReq, QV_INT32(m_nKind), QV_INT32(m_nItemId));
QV_RECORD_FIELDS(FullSyncInfoResp, QV_WSTRING(m_sName), QV_INT32(m_nField1), QV_INT32(m_nField2), QV_INT32(m_nField3),
                 QV_INT32(m_nField4), QV_INT32(m_nField5), QV_INT32(m_nField6), QV_INT32(m_nField7),
                 QV_WSTRING(m_sField8), QV_WSTRING(m_sField9), QV_INT32(m_nFlags));
QV_RECORD_FIELDS(FullSyncInfoList);

QV_DEFINE_MESSAGE(BackupDir_Request_Msg);
QV_DEFINE_MESSAGE(FullSyncInfo_Request_Msg);
QV_DEFINE_MESSAGE(FullSyncInfo_Response_Msg);
