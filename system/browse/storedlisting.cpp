/*
 * Opens an iterator over the ids one level below a backup set, an application or a directory. The
 * ids above 0 choose the folder, and a trial listing of it decides between null and an iterator.
 * Stray names reach the error holder through a callback that removes nothing.
 */
#include "system/browse/storedlisting.h"

#include <string>

#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

namespace {

constexpr int32_t kStrayNameType = 0x201;

}  // namespace

std::unique_ptr<extendfs::CIDIterator> NewReportingIdIterator(CBasicPathManager& pathManager,
                                                               CApiErrorHolder* pHolder, int64_t nAccountId,
                                                               int64_t nClientId, int64_t nSetId,
                                                               int64_t nApplicationId, int64_t nDirectoryId)
{
    // A directory id counts only together with an application id: application 0 with directory 9
    // lists the set itself, here and in the path below.
    int64_t nKind = extendfs::kKindBackupSet;
    if (nApplicationId > 0)
        nKind = nDirectoryId > 0 ? extendfs::kKindDirectory : extendfs::kKindApplication;
    std::string sPath;
    pathManager.GetSetPath(sPath, nAccountId, nClientId, nSetId, nApplicationId > 0 ? nApplicationId : 0,
                           nApplicationId > 0 && nDirectoryId > 0 ? nDirectoryId : 0);
    extendfs::CExtendFSManager& fs = *pathManager.GetExtendFS();
    {
        // Listing the folder first lets a failure come back as null, so callers can tell an
        // unreadable folder from an empty one.
        CApiError error;
        if (!fs.ListDirectory(sPath.c_str(), error, extendfs::g_DefaultScanModeInfo, pHolder)) {
            if (pHolder)
                pHolder->AddError(error);
            return nullptr;
        }
    }
    // The "deleter" only reports: it answers false, so the iterator counts
    // nothing as removed and reports nothing itself.
    extendfs::StoredPathDeleter reportOnly = [](const std::string& sStray, CApiErrorHolder* pReportTo) {
        // The holder may be null; a stray name then goes unreported.
        if (pReportTo) {
            CApiError report;
            SetKeyError(report, kStrayNameType, "QVERR_STRAY_STORED_NAME", sStray);
            pReportTo->AddError(report);
        }
        return false;
    };
    const int nDepth = nKind == extendfs::kKindApplication ? 2 : 1;
    return std::make_unique<extendfs::CSubElementsIterator>(&fs, sPath, pHolder, nDepth, 0, false, nKind, nullptr,
                                                            std::move(reportOnly));
}
