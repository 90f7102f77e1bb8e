#include "qvdelta/lefttemporary.h"

#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"

void RemoveLeftTemporary(extendfs::CStorageLocation* pLocation, const std::string& sTempPath)
{
    if (pLocation == nullptr || sTempPath.empty())
        return;
    CApiError ignored;
    platformfs::_tag_stat_struct st;
    if (platformfs::FileStat(sTempPath.c_str(), st, ignored))
        g_sPathManager.GetExtendFS()->DeleteFileAndAccount(pLocation->GetId(), sTempPath, ignored);
}
