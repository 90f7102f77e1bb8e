#include "ombrixapi/records/grpwireids.h"

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

namespace {

constexpr int32_t kWireIdErrorType = 0x301;

bool Refuse(CApiError& error)
{
    SetKeyError(error, kWireIdErrorType, "QVERR_INVALID_DIR_LOCATION");
    return false;
}

bool IsStoredFile(int64_t nFileId, int64_t nGenId)
{
    if (nFileId == kGrpTimePushFileId)
        return true;
    return nFileId >= 1 && nGenId >= 1;
}

} // namespace

bool CheckGrpStoredFileIds(int64_t nAppId, int64_t nDirId, int64_t nFileId, int64_t nGenId, CApiError& error)
{
    if (nAppId < 1 || nDirId < 1 || !IsStoredFile(nFileId, nGenId))
        return Refuse(error);
    return true;
}

bool CheckGrpOwnerIds(int64_t nAccId, int64_t nBoxId, CApiError& error)
{
    if (nAccId < 1 || nBoxId < 1)
        return Refuse(error);
    return true;
}

bool CheckGrpFileIds(const GrpFileDataReq& request, CApiError& error)
{
    return CheckGrpStoredFileIds(request.m_nAppId, request.m_nDirId, request.m_nFileId, request.m_nGenId, error);
}

bool CheckGrpFileIds(const GrpResumeInfoReq& request, CApiError& error)
{
    return CheckGrpStoredFileIds(request.m_nAppId, request.m_nDirId, request.m_nFileId, request.m_nGenId, error);
}

bool CheckGrpFileIds(const GrpCheckFileReq& request, CApiError& error)
{
    return CheckGrpStoredFileIds(request.m_nAppId, request.m_nDirId, request.m_nFileId, request.m_nGenId, error);
}

bool CheckGrpDirectoryIds(const GrpCheckDirReq& header, const std::vector<GrpCheckDirList>& items, CApiError& error)
{
    const bool bRoot = header.m_nAppId == 0 && header.m_nDirId == 0;
    const bool bApplication = header.m_nAppId >= 1 && header.m_nDirId == 0;
    const bool bDirectory = header.m_nAppId >= 1 && header.m_nDirId >= 1;
    if (!bRoot && !bApplication && !bDirectory)
        return Refuse(error);
    for (const GrpCheckDirList& item : items) {
        const bool bUsable = bDirectory ? IsStoredFile(item.m_nFileId, item.m_nGenId) : item.m_nFileId >= 1;
        if (!bUsable)
            return Refuse(error);
    }
    return true;
}
