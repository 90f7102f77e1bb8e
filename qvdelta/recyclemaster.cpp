#include "qvdelta/recyclemaster.h"

#include <memory>
#include <vector>

#include "extendfs/deltaheader.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storedfilewriter.h"
#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"
#include "qvdelta/deltarestorer.h"
#include "qvlocale/keyerror.h"
#include "system/stores/headerpatch.h"
#include "system/stores/storedheaderreaders.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

void ReportWith(CApiErrorHolder* pOwner, CApiError& error, const std::string& sPath, const std::string& sText,
                int nLine)
{
    AddCheckpointText(error, __FILE__, nLine);
    if (!sText.empty())
        error.AddErrorText(sText.c_str());
    error.AddErrorText(sPath.c_str());
    if (pOwner)
        pOwner->AddError(error);
}

} // namespace

void RemoveLeftTemporary(extendfs::CStorageLocation* pLocation, const std::string& sTempPath)
{
    if (pLocation == nullptr || sTempPath.empty())
        return;
    CApiError ignored;
    platformfs::_tag_stat_struct st;
    if (platformfs::FileStat(sTempPath.c_str(), st, ignored))
        g_sPathManager.GetExtendFS()->DeleteFileAndAccount(pLocation->GetId(), sTempPath, ignored);
}

bool RecycleMasterFile(MasterRecycleResult& result, const StoredFileKey& key, const std::string& sText,
                       CApiErrorHolder* pOwner)
{
    result = MasterRecycleResult();
    if (!Settings().GetBool(configid::kRecycling))
        return true;
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, key.nAccountId, key.nBoxId, key.nSetId, key.nApplicationId, key.nDirectoryId,
                              key.nFileId, key.nGeneration);
    CApiError error;
    extendfs::CDataHeader header;
    extendfs::CDeltaHeader delta;
    if (!ReadDeltaHeaderByPath(sPath, header, delta, error, 0)) {
        ReportWith(pOwner, error, sPath, sText, __LINE__);
        return false;
    }
    if (!(header.fileFlags & extendfs::kFileFlagDelta))
        return true;
    const int64_t nOldSize = header.userValue;

    CDeltaRestorer restorer(&g_sPathManager);
    if (!restorer.Open(key, kRestoreStoredImage, error, nullptr, 0)) {
        ReportWith(pOwner, error, sPath, sText, __LINE__);
        return false;
    }
    std::unique_ptr<extendfs::CStoredFileWriter> pWriter(
        g_sPathManager.GetExtendFS()->CreateFile(sPath.c_str(), extendfs::CExtendFSManager::CREATE_REPLACE, error));
    if (!pWriter) {
        restorer.Close();
        ReportWith(pOwner, error, sPath, sText, __LINE__);
        return false;
    }
    std::vector<unsigned char> buffer(kRestoreChunk);
    int64_t nWritten = 0;
    bool bEof = false;
    bool bOk = true;
    while (bOk && !bEof) {
        const int nRead = restorer.Read(buffer.data(), kRestoreChunk, bEof, error);
        if (nRead < 0)
            bOk = false;
        else if (nRead > 0 && !pWriter->Write(buffer.data(), nRead, error))
            bOk = false;
        else
            nWritten += nRead;
    }
    restorer.Close();
    if (!bOk) {
        ReportWith(pOwner, error, sPath, sText, __LINE__);
        pWriter->Close(extendfs::CStoredFileWriter::CLOSE_DISCARD, pOwner);
        return false;
    }
    if (!pWriter->Close(extendfs::CStoredFileWriter::CLOSE_COMMIT, pOwner)) {
        RemoveLeftTemporary(pWriter->GetLocation(), pWriter->GetTempPath());
        return false;
    }
    result.nSizeChange = nWritten - nOldSize;

    // The previous generation no longer serves this one as a base.
    if (delta.previousId > 0) {
        std::string sPrevious;
        g_sPathManager.GetSetPath(sPrevious, key.nAccountId, key.nBoxId, key.nSetId, key.nApplicationId,
                                  key.nDirectoryId, key.nFileId, delta.previousId);
        CApiError linkError;
        extendfs::CDataHeader previous;
        if (LoadFileHeaderByPath(sPrevious, previous, linkError, 0, nullptr) &&
            previous.libraryLinkId == key.nGeneration &&
            !SetHeaderLinkId(sPrevious, 0, previous.backupTime, linkError))
            ReportWith(pOwner, linkError, sPrevious, sText, __LINE__);
    }
    return true;
}
