// Listing a stored directory over all storage locations, and the check for
// a directory description.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "extendfs/dirdesc.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/extfserror.h"
#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"

namespace extendfs {

bool CExtendFSManager::ListDirectory(const char* pszPath, std::vector<std::string>& vNames, CApiError& error)
{
    vNames.clear();
    if (!CheckLogicalPath(pszPath, true, error))
        return false;
    LocationMap map;
    if (!TakeLocationMap(map, error))
        return false;
    std::string sRelative = pszPath;
    if (!sRelative.empty() && sRelative.back() != '/')
        sRelative += '/';
    std::set<std::string> names;
    bool bFound = false;
    for (const auto& [nId, pLocation] : map) {
        (void)nId;
        const std::string sPhysical = pLocation->GetRootPath() + sRelative;
        struct stat st;
        if (stat(sPhysical.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        bFound = true;
        std::vector<std::string> vEntries;
        CDirectoryReader reader;
        reader.ReadAll(sPhysical.c_str(), vEntries);
        for (const std::string& sName : vEntries) {
            if (IsLinkFileName(sName)) {
                const std::string sTarget = StripLinkSuffix(sName);
                if (!sTarget.empty())
                    names.insert(sTarget);
            } else {
                names.insert(sName);
            }
        }
    }
    if (!bFound) {
        SetSystemErrorNumber(error, ENOENT, pszPath);
        return false;
    }
    vNames.assign(names.begin(), names.end());
    return true;
}

bool CExtendFSManager::DirDescExists(const std::string& sDirectory)
{
    CApiError error;
    std::string sPhysical;
    if (GetPhysicalPath(GetDirDescPath(sDirectory).c_str(), sPhysical, error))
        return true;
    std::string sLegacy;
    if (!GetPhysicalPath(GetLegacyDirDescPath(sDirectory).c_str(), sLegacy, error))
        return false;
    // The new name goes beside the old one, on the same location.
    const std::string sRenamed = sLegacy.substr(0, sLegacy.size() - 8) + "_dirdesc";
    platformfs::FileRename(sRenamed.c_str(), sLegacy.c_str(), error);
    return GetPhysicalPath(GetDirDescPath(sDirectory).c_str(), sPhysical, error);
}

}  // namespace extendfs
