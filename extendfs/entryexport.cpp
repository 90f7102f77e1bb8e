// Taking stored entries out of the extended file system (relocation.h):
// MoveEntryOut and CopyEntryOut.
#include <cerrno>
#include <string>

#include "extendfs/entrysteps.h"
#include "extendfs/extfserror.h"
#include "extendfs/relocation.h"
#include "platform/platform.h"
#include "platform/platformfs.h"
#include "system/streams/pathdirectories.h"

namespace extendfs {

namespace {

bool ExportFail(CApiErrorHolder* pHolder, CApiError& error)
{
    ReportError(pHolder, error);
    return false;
}

// The entry's holder, link location and physical path, and the physical
// target: the destination, or the entry's last component inside it when it
// is an existing directory.
struct ExportPlan {
    CStorageLocation* pEntry = nullptr;
    CStorageLocation* pLink = nullptr;
    std::string sRel;
    std::string sSource;
    std::string sTarget;
    platformfs::_tag_stat_struct st;
};

bool PlanExport(CExtendFSManager& manager, const std::string& sDestination, const std::string& sPath,
                CStorageLocation* pParent, CApiErrorHolder* pHolder, ExportPlan& plan, CApiError& error)
{
    // The destination is taken as given only when absolute; the logical
    // path must stay below the location root.
    if (!CheckAbsolutePath(sDestination, error) || !CheckLogicalPath(sPath.c_str(), false, error))
        return false;
    LocationMap map;
    manager.GetLocationMap(map);
    plan.pEntry = pParent;
    if (!manager.LocateFileSystemEntry(map, sPath.c_str(), plan.pEntry, plan.pLink, error, g_DefaultScanModeInfo,
                                       pHolder))
        return false;
    if (!plan.pEntry) {
        SetSystemErrorNumber(error, ENOENT, sPath.c_str());
        return false;
    }
    const CExtFSPath path(sPath);
    const size_t nComponents = path.GetComponentCount();
    plan.sRel = path.Join(nComponents, false);
    plan.sSource = plan.pEntry->GetRootPath() + plan.sRel;
    if (!platformfs::FileStatNoFollow(plan.sSource.c_str(), plan.st, error))
        return false;

    plan.sTarget = sDestination;
    const int nExists = PlatformFileExist(sDestination.c_str(), error);
    if (nExists == 2)
        return false;
    if (nExists == 1) {
        platformfs::_tag_stat_struct dest;
        if (!platformfs::FileStat(sDestination.c_str(), dest, error))
            return false;
        if (dest.kind == 1) {
            platformfs::RemoveLastSlash(plan.sTarget);
            plan.sTarget += "/" + path.GetComponent(nComponents - 1);
        }
    }
    error = CApiError();
    return true;
}

}  // namespace

bool MoveEntryOut(CExtendFSManager& manager, const std::string& sDestination, const std::string& sPath,
                  CApiErrorHolder* pHolder, CStorageLocation* pParent)
{
    CApiError error;
    ExportPlan plan;
    if (!PlanExport(manager, sDestination, sPath, pParent, pHolder, plan, error))
        return ExportFail(pHolder, error);
    // Only files leave this way: a directory's parts may lie behind links on
    // other locations, which a rename of the directory would leave behind.
    if (plan.st.kind == 1) {
        SetSystemErrorNumber(error, EISDIR, sPath.c_str());
        return ExportFail(pHolder, error);
    }
    const int64_t nEntries = 1;
    const int64_t nBytes = plan.st.size;
    if (!MoveEntry(plan.sTarget, plan.sSource, error))
        return ExportFail(pHolder, error);
    plan.pEntry->UpdateData(-nBytes, -nEntries);

    // The link that led to the entry goes after it (an orphaned link is
    // harmless to resolution; an entry without its link would not be).
    if (plan.pLink) {
        if (!DeleteLinkFrom(*plan.pLink, plan.sRel + kLinkSuffix, error))
            return ExportFail(pHolder, error);
    }
    return true;
}

bool CopyEntryOut(CExtendFSManager& manager, const std::string& sDestination, const std::string& sPath,
                  CApiErrorHolder* pHolder)
{
    CApiError error;
    ExportPlan plan;
    if (!PlanExport(manager, sDestination, sPath, nullptr, pHolder, plan, error))
        return ExportFail(pHolder, error);
    if (!platformfs::FileCopy(plan.sTarget.c_str(), plan.sSource.c_str(), error))
        return ExportFail(pHolder, error);
    return true;
}

}  // namespace extendfs
