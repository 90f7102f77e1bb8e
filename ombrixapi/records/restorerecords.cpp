// Layouts of the restore records.
#include "ombrixapi/records/restorerecords.h"

QV_RECORD_FIELDS(RestoreMediaReq, QV_INT32(m_nField1));
QV_RECORD_FIELDS(RestoreMediaResp);
QV_RECORD_FIELDS(RestoreMediaList, QV_WCHAR(m_szMedia), QV_INT32(m_nType));

QV_RECORD_FIELDS(RestoreReqFilesReq, QV_WSTRING(m_sField1), QV_INT32(m_nField2), QV_INT32(m_nField3),
                 QV_INT32(m_nField4), QV_INT32(m_nField5), QV_INT32(m_nField6), QV_INT32(m_nField7));
QV_RECORD_FIELDS(RestoreReqFilesResp);
QV_RECORD_FIELDS(RestoreReqFilesList, QV_INT32(m_nField1), QV_INT32(m_nField2), QV_INT32(m_nField3),
                 QV_INT32(m_nField4));

QV_RECORD_FIELDS(RestoreRequestReq, QV_INT32(m_nBackupSetId), QV_WSTRING(m_sDescription), QV_INT32(m_nField3),
                 QV_INT32(m_nOptions), QV_INT32(m_nField5), QV_INT32(m_nField6), QV_INT32(m_nField7),
                 QV_WCHAR(m_szUserName), QV_WCHAR(m_szMedia), QV_INT32(m_nMediaOptions), QV_INT32(m_nField11),
                 QV_INT32(m_nRequestKind), QV_INT32(m_nField13), QV_INT32(m_nField14), QV_INT32(m_nField15),
                 QV_FIXED_BYTES(m_Field16), QV_FIXED_BYTES(m_Field17), QV_WSTRING(m_sField18),
                 QV_INT32(m_nField19));
QV_RECORD_FIELDS(RestoreRequestResp);
QV_RECORD_FIELDS(RestoreRequestList, QV_INT32(m_nField1), QV_WSTRING(m_sField2), QV_INT32(m_nField3),
                 QV_INT32(m_nField4), QV_WCHAR(m_szField5), QV_INT32(m_nField6), QV_INT32(m_nField7));
