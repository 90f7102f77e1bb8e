// Single steps of the entry operations, each with its usage change.
#include "extendfs/entrysteps.h"

#include "extendfs/linkfile.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "platform/platform.h"
#include "platform/platformfs.h"

namespace extendfs {

bool CreateLocationDirectories(CStorageLocation& location, const std::string& sRelDir, CApiError& error)
{
    std::string sDir = location.GetRootPath() + sRelDir;
    platformfs::RemoveLastSlash(sDir);
    int nCreated = 0;
    const bool bOk = platformfs::MakeSureDirExists(sDir.c_str(), &error, &nCreated);
    if (nCreated > 0)
        location.AddFiles(nCreated);
    return bOk;
}

bool WriteLinkTo(CStorageLocation& holder, const std::string& sRelLinkPath, const CStorageLocation& target,
                 CApiError& error, bool bFlush)
{
    CLinkFile link;
    link.SetTargetPath(target.GetRootPath());
    link.SetLocationId(target.GetId());
    const std::string sPath = holder.GetRootPath() + sRelLinkPath;
    return link.Write(sPath.c_str(), holder, error, bFlush);
}

bool DeleteLinkAndCredit(const std::string& sLinkPath, CStorageLocation& holder, CApiError& error)
{
    platformfs::_tag_stat_struct st;
    if (!platformfs::FileStatNoFollow(sLinkPath.c_str(), st, error) || !platformfs::FileDelete(sLinkPath.c_str(), error))
        return false;
    holder.UpdateData(-st.size, -1);
    return true;
}

bool DeleteLinkIfPresent(const std::string& sLinkPath, CStorageLocation& holder, CApiError& error)
{
    const int nExists = PlatformFileExist(sLinkPath.c_str(), error);
    if (nExists == 2)
        return false;
    if (nExists == 0) {
        error = CApiError();
        return true;
    }
    return DeleteLinkAndCredit(sLinkPath, holder, error);
}

bool DeleteLinkFrom(CStorageLocation& holder, const std::string& sRelLinkPath, CApiError& error)
{
    return DeleteLinkAndCredit(holder.GetRootPath() + sRelLinkPath, holder, error);
}

bool MoveEntry(const std::string& sDestination, const std::string& sSource, CApiError& error)
{
    if (platformfs::FileMove(sDestination.c_str(), sSource.c_str(), error))
        return true;
    CApiError ignored;
    platformfs::_tag_stat_struct st;
    if (PlatformFileExist(sSource.c_str(), ignored) == 1 &&
        platformfs::FileStatNoFollow(sDestination.c_str(), st, ignored) && st.kind == 0)
        platformfs::FileDelete(sDestination.c_str(), ignored);
    return false;
}

std::string WithoutTrailingSeparator(const std::string& sPath)
{
    std::string s = sPath;
    if (!s.empty() && s.back() == '/')
        s.pop_back();
    return s;
}

bool LiesBelow(const std::string& sInner, const std::string& sOuter)
{
    return sInner.size() > sOuter.size() && sInner.compare(0, sOuter.size(), sOuter) == 0 &&
           sInner[sOuter.size()] == '/';
}

}  // namespace extendfs
