#include "vuv/generationmark.h"

#include <string>

#include "extendfs/binaryfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/headerreaders.h"
#include "extendfs/pathmanager.h"
#include "extendfs/scanmode.h"
#include "ombrixapi/apierror.h"

bool ReadGenerationMark(CBasicPathManager& pathManager, int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                        int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId, int64_t nGeneration)
{
    std::string sPath;
    pathManager.GetSetPath(sPath, nAccountId, nClientId, nSetId, nApplicationId, nDirectoryId, nFileId,
                           nGeneration);
    CApiError error;
    extendfs::ExtendBinaryFile* pFile = pathManager.GetExtendFS()->OpenFile(
        sPath.c_str(), extendfs::ExtendBinaryFile::FLAG_READ | extendfs::ExtendBinaryFile::FLAG_CARRIED, error,
        extendfs::g_DefaultScanModeInfo);
    if (pFile == nullptr)
        return false;
    extendfs::CDataHeader header;
    extendfs::InitDataHeader(header);
    const bool bRead = extendfs::ReadFileHeaderFromReader(*pFile, header, error);
    pFile->Release();
    return bRead && (header.fileFlags & extendfs::kFileFlagMasterDelta) != 0;
}

bool ReadGenerationMark(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int64_t nApplicationId,
                        int64_t nDirectoryId, int64_t nFileId, int64_t nGeneration)
{
    return ReadGenerationMark(g_sPathManager, nAccountId, nClientId, nSetId, nApplicationId, nDirectoryId, nFileId,
                              nGeneration);
}
