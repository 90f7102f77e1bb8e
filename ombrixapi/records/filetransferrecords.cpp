// Layouts of the file-transfer, resume and report records and their message
// classes.
#include "ombrixapi/records/filetransferrecords.h"

QV_RECORD_FIELDS(BackupFileWReq, QV_INT32(m_nFlagWord), QV_INT32(m_nFlags), QV_WSTRING(m_sFileName),
                 QV_INT32(m_nField3), QV_DOUBLE(m_dField4), QV_DOUBLE(m_dErrorNumber), QV_FIXED_BYTES(m_Field6),
                 QV_INT32(m_nField7), QV_INT32(m_nFileId), QV_INT32(m_nDirId), QV_INT32(m_nAppId),
                 QV_DOUBLE(m_dField11), QV_INT32(m_nField12), QV_INT32(m_nGenId));
QV_RECORD_FIELDS(BackupFileWResp);
QV_RECORD_FIELDS(BackupFileWList, QV_COUNTED_BYTES(m_nDataLength, m_Data));

QV_RECORD_FIELDS(BackupFileReq, QV_INT32(m_nFlagWord), QV_INT32(m_nAuxLong1), QV_TEXT_BYTES(m_szAuxBytes),
                 QV_DOUBLE(m_dFileSize), QV_DOUBLE(m_dAuxReal1), QV_FIXED_BYTES(m_AuxBlock), QV_INT32(m_nAuxLong2),
                 QV_INT32(m_nAuxLong3), QV_INT32(m_nAuxLong4), QV_INT32(m_nAuxLong5), QV_DOUBLE(m_dAuxReal2));
QV_RECORD_FIELDS(BackupFileResp);
QV_RECORD_FIELDS(BackupFileList, QV_COUNTED_BYTES(m_nDataLength, m_Data));

QV_RECORD_FIELDS(CompleteReq, QV_INT32(m_nValue));
QV_RECORD_FIELDS(CompleteResp);
QV_RECORD_FIELDS(CompleteList, QV_ANNOUNCED_BYTES(m_nDataLength, m_Data));

QV_RECORD_FIELDS(ResumeFilesReq, QV_INT32(m_nValue));
QV_RECORD_FIELDS(ResumeFilesResp);
QV_RECORD_FIELDS(ResumeFilesList, QV_INT32(m_nAppId), QV_INT32(m_nDirId), QV_INT32(m_nFileId), QV_INT32(m_nGenId),
                 QV_DOUBLE(m_dHeaderSize), QV_INT32(m_nHeaderWord31), QV_INT32(m_nHeaderWord27),
                 QV_FIXED_BYTES(m_Signature), QV_DOUBLE(m_dProtSize), QV_DOUBLE(m_dQvSize), QV_INT32(m_nStorageId),
                 QV_WSTRING(m_sFileName), QV_INT32(m_nEncryption), QV_INT32(m_nCompression), QV_INT32(m_nFileFlags),
                 QV_INT32(m_nAclLength), QV_INT32(m_nFlag), QV_FIXED_BYTES(m_EncryptIv));
QV_RECORD_FIELDS(ResumeAclBufferReq, QV_INT32(m_nValue), QV_INT32(m_nFileId));
QV_RECORD_FIELDS(ResumeAclBufferResp);
QV_RECORD_FIELDS(ResumeAclBufferList, QV_COUNTED_BYTES(m_nDataLength, m_Data));

QV_RECORD_FIELDS(ErrorReportReq);
QV_RECORD_FIELDS(ErrorReportResp);
QV_RECORD_FIELDS(ErrorReportList, QV_INT32(m_nErrorNumber), QV_INT32(m_nSeverity), QV_INT32(m_nCategory),
                 QV_WSTRING(m_sText));

ErrorReportList ErrorReportList::FromError(const CApiError& error) {
    ErrorReportList item;
    item.m_nErrorNumber = error.m_nNumber;
    item.m_nSeverity = error.Severity() - 1;
    item.m_nCategory = error.Category();
    item.m_sText = error.m_sText;
    return item;
}

QV_DEFINE_MESSAGE(BackupFileW_Request_Msg);
QV_DEFINE_MESSAGE(BackupFileW_Response_Msg);
QV_DEFINE_MESSAGE(BackupFile_Request_Msg);
QV_DEFINE_MESSAGE(BackupFile_Response_Msg);
QV_DEFINE_MESSAGE(Complete_Request_Msg);
QV_DEFINE_MESSAGE(Complete_Response_Msg);
QV_DEFINE_MESSAGE(ResumeFiles_Request_Msg);
QV_DEFINE_MESSAGE(ResumeFiles_Response_Msg);
QV_DEFINE_MESSAGE(ResumeAclBuffer_Request_Msg);
QV_DEFINE_MESSAGE(ResumeAclBuffer_Response_Msg);
QV_DEFINE_MESSAGE(ErrorReport_Request_Msg);
QV_DEFINE_MESSAGE(ErrorReport_Response_Msg);
