// Layouts and message classes of the file-restore messages.
#include "ombrixapi/operator/filerestoremessages.h"

#include <string.h>

// Clears both key blocks when a restore request record is destroyed, then lists the wire fields of
// the restore and download records and defines their message classes. The two request layouts
// begin with the same seven ids in the same order, which is how a download names the file that a
// restore request prepared.
RestoreFileRequestReq::~RestoreFileRequestReq()
{
    explicit_bzero(m_PrivEncKey, sizeof m_PrivEncKey);
    explicit_bzero(m_AccEncKey, sizeof m_AccEncKey);
}

QV_RECORD_FIELDS(RestoreFileRequestReq, QV_INT32(m_nAccountId), QV_INT32(m_nBoxId), QV_INT32(m_nReqId),
                 QV_INT32(m_nBckApplId), QV_INT32(m_nDirId), QV_INT32(m_nFileId), QV_INT32(m_nGenId),
                 QV_INT32(m_nPrivEncType), QV_COUNTED_BYTES(m_nPrivEncKeyLength, m_PrivEncKey),
                 QV_INT32(m_nAccEncType), QV_COUNTED_BYTES(m_nAccEncKeyLength, m_AccEncKey), QV_INT32(m_nFlags),
                 QV_INT32(m_nReason));
QV_RECORD_FIELDS(RestoreFileRequestResp, QV_INT32(m_nState), QV_DOUBLE(m_dProgress));
QV_RECORD_FIELDS(RestoreFileRequestList);

// Nine 32-bit numbers and the double offset make 44 bytes; as a double, the offset can pass the
// 32-bit range of the ids.
QV_RECORD_FIELDS(RestoreFileDownloadReq, QV_INT32(m_nAccountId), QV_INT32(m_nBoxId), QV_INT32(m_nReqId),
                 QV_INT32(m_nBckApplId), QV_INT32(m_nDirId), QV_INT32(m_nFileId), QV_INT32(m_nGenId),
                 QV_DOUBLE(m_dOffset), QV_INT32(m_nReason), QV_INT32(m_nRestoreType));
QV_RECORD_FIELDS(RestoreFileDownloadResp, QV_DOUBLE(m_dFileSize), QV_COUNTED_BYTES(m_nDataLength, m_Data));
QV_RECORD_FIELDS(RestoreFileDownloadList);

QV_DEFINE_MESSAGE(RestoreFileRequest_Request_Msg);
QV_DEFINE_MESSAGE(RestoreFileRequest_Response_Msg);
QV_DEFINE_MESSAGE(RestoreFileDownload_Request_Msg);
QV_DEFINE_MESSAGE(RestoreFileDownload_Response_Msg);
