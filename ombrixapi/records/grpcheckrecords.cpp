// Layouts of the group file and library check records, their message classes
// and the choice of the library file GrpCheckLib answers.
#include "ombrixapi/records/grpcheckrecords.h"

QV_RECORD_FIELDS(GrpCheckFileReq, QV_INT32(m_nAppId), QV_INT32(m_nDirId), QV_INT32(m_nFileId), QV_INT32(m_nGenId));
QV_RECORD_FIELDS(GrpCheckFileResp, QV_INT32(m_nFileFlags), QV_INT32(m_nFileTime));
QV_RECORD_FIELDS(GrpCheckFileList);
QV_RECORD_FIELDS(GrpCheckLibReq, QV_FIXED_BYTES(m_FullSig), QV_DOUBLE(m_dFileSize));
QV_RECORD_FIELDS(GrpCheckLibResp, QV_INT32(m_nPubId), QV_INT32(m_nAccId), QV_INT32(m_nBoxId), QV_INT32(m_nPubStatus));
QV_RECORD_FIELDS(GrpCheckLibList);

QV_DEFINE_MESSAGE(GrpCheckFile_Request_Msg);
QV_DEFINE_MESSAGE(GrpCheckFile_Response_Msg);
QV_DEFINE_MESSAGE(GrpCheckLib_Request_Msg);
QV_DEFINE_MESSAGE(GrpCheckLib_Response_Msg);

GrpCheckLibResp ChooseLibraryFile(const std::vector<GrpLibraryRow>& rows, int64_t nAccId, int64_t nBoxId,
                                  double dFileSize, int64_t nNow)
{
    GrpCheckLibResp answer;
    bool bChosen = false;
    for (const GrpLibraryRow& row : rows) {
        if (row.nAccId != 0 && row.nAccId != nAccId)
            continue;
        if (row.nBoxId != 0 && row.nBoxId != nBoxId)
            continue;
        if (row.dFileSize != dFileSize)
            continue;
        if (row.nStatus == 2 && nNow - row.nPubDate > kGrpLibraryStaleSeconds)
            continue;
        const bool bReplace = !bChosen || (row.nAccId == 0 && answer.m_nAccId != 0) ||
                              (row.nBoxId == 0 && answer.m_nBoxId != 0);
        if (!bReplace)
            continue;
        answer.m_nPubId = row.nPubId;
        answer.m_nAccId = row.nAccId;
        answer.m_nBoxId = row.nBoxId;
        answer.m_nPubStatus = row.nStatus;
        bChosen = true;
    }
    return answer;
}
