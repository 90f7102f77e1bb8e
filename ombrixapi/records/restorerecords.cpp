// Layouts and messages of the restore requests.
#include "ombrixapi/records/restorerecords.h"

#include <cstring>

RestoreRequestReq::~RestoreRequestReq()
{
    explicit_bzero(m_KeyBlock1, sizeof m_KeyBlock1);
    explicit_bzero(m_KeyBlock2, sizeof m_KeyBlock2);
}

QV_RECORD_FIELDS(RestoreRequestReq, QV_INT32(m_nBackupSetId), QV_WSTRING(m_sBackupSetName), QV_INT32(m_nSyncTime),
                 QV_INT32(m_nOptions), QV_INT32(m_nField5), QV_INT32(m_nField6), QV_INT32(m_nField7),
                 QV_WCHAR(m_szUserName), QV_WCHAR(m_szMedia), QV_INT32(m_nRequestOptions), QV_INT32(m_nStrictSync),
                 QV_INT32(m_nRequestKind), QV_INT32(m_nRestoreReason), QV_INT32(m_nKeyValue1),
                 QV_INT32(m_nKeyValue2), QV_FIXED_BYTES(m_KeyBlock1), QV_FIXED_BYTES(m_KeyBlock2),
                 QV_WSTRING(m_sArchiveText), QV_INT32(m_nRestoreThreads));
QV_RECORD_FIELDS(RestoreRequestResp);
QV_RECORD_FIELDS(RestoreRequestList, QV_INT32(m_nField1), QV_WSTRING(m_sField2), QV_INT32(m_nField3),
                 QV_INT32(m_nField4), QV_WCHAR(m_szField5), QV_INT32(m_nField6), QV_INT32(m_nField7));

QV_RECORD_FIELDS(RestoreReqFilesReq, QV_WSTRING(m_sDirText), QV_INT32(m_nDirId), QV_INT32(m_nField3),
                 QV_INT32(m_nAppId), QV_INT32(m_nField5), QV_INT32(m_nField6), QV_INT32(m_nField7));
QV_RECORD_FIELDS(RestoreReqFilesResp);
QV_RECORD_FIELDS(RestoreReqFilesList, QV_INT32(m_nRestorerValue), QV_INT32(m_nGeneration), QV_INT32(m_nFileId),
                 QV_INT32(m_nDataLength));

QV_RECORD_FIELDS(RestoreReqFLRReq, QV_INT32(m_nAppId), QV_INT32(m_nDirId));
QV_RECORD_FIELDS(RestoreReqFLRResp);
QV_RECORD_FIELDS(RestoreReqFLRList, QV_INT32(m_nFileId), QV_INT32(m_nGenOrFlags), QV_DOUBLE(m_dStart),
                 QV_DOUBLE(m_dLength));

QV_RECORD_FIELDS(RestoreResumeFilesReq, QV_INT32(m_nReserved1), QV_INT32(m_nReserved2));
QV_RECORD_FIELDS(RestoreResumeFilesResp);
QV_RECORD_FIELDS(RestoreResumeFilesList, QV_INT32(m_nReserved1), QV_INT32(m_nReserved2), QV_INT32(m_nFileId),
                 QV_INT32(m_nGeneration), QV_DOUBLE(m_dBlockStart), QV_DOUBLE(m_dReceived), QV_INT32(m_nReserved3));

QV_DEFINE_MESSAGE(RestoreRequest_Request_Msg);
QV_DEFINE_MESSAGE(RestoreRequest_Response_Msg);
QV_DEFINE_MESSAGE(RestoreReqFiles_Request_Msg);
QV_DEFINE_MESSAGE(RestoreReqFiles_Response_Msg);
QV_DEFINE_MESSAGE(RestoreReqFLR_Request_Msg);
QV_DEFINE_MESSAGE(RestoreReqFLR_Response_Msg);
QV_DEFINE_MESSAGE(RestoreResumeFiles_Request_Msg);
QV_DEFINE_MESSAGE(RestoreResumeFiles_Response_Msg);
