// Layouts of the group directory-check and file-data records, their message
// classes and the block-0 prefix of each file kind.
#include "ombrixapi/records/grpdatarecords.h"

QV_RECORD_FIELDS(GrpCheckDirReq, QV_INT32(m_nAppId), QV_INT32(m_nDirId), QV_INT32(m_nDirType), QV_INT32(m_nDirTime),
                 QV_WSTRING(m_sDirName), QV_INT32(m_nDirValue1), QV_INT32(m_nDirValue5), QV_INT32(m_nDirValue4),
                 QV_INT32(m_nDirValue2), QV_INT32(m_nDirValue3), QV_WSTRING(m_sDirText2), QV_WSTRING(m_sDirText1),
                 QV_INT32(m_nDirFlags));
QV_RECORD_FIELDS(GrpCheckDirResp);
QV_RECORD_FIELDS(GrpCheckDirList, QV_INT32(m_nFileId), QV_INT32(m_nGenId));
QV_RECORD_FIELDS(GrpFileDataReq, QV_INT32(m_nAppId), QV_INT32(m_nDirId), QV_INT32(m_nFileId), QV_INT32(m_nGenId),
                 QV_INT32(m_nFileType), QV_INT32(m_nDataFlags), QV_FIXED_BYTES(m_Signature), QV_INT32(m_nSeqId),
                 QV_COUNTED_BYTES(m_nDataLength, m_Data));
QV_RECORD_FIELDS(GrpFileDataResp);
QV_RECORD_FIELDS(GrpFileDataList);

QV_DEFINE_MESSAGE(GrpCheckDir_Request_Msg);
QV_DEFINE_MESSAGE(GrpCheckDir_Response_Msg);
QV_DEFINE_MESSAGE(GrpFileData_Request_Msg);
QV_DEFINE_MESSAGE(GrpFileData_Response_Msg);

int32_t GrpBlockPrefixSize(int64_t nFileType)
{
    switch (nFileType) {
    case 2:
    case 5:
        return 8;
    case 3:
    case 6:
    case 7:
        return 32;
    case 8:
    case 9:
        return 40;
    default:
        return 0;
    }
}
