/*
 * Removes a stored entry with everything below it, across locations. RemoveTreeEntry sorts by
 * kind: link names go to RemoveLinkedEntry, directories to RemoveDirectory, the rest to the
 * location's own file removal. Both helpers call back into RemoveTreeEntry for the linked target
 * or each child, so the recursion follows the logical tree. An error is reported once, at the
 * level where it occurs, and the levels above just pass false on.
 */
#include "extendfs/treeremoval.h"

#include <cerrno>
#include <vector>

#include "extendfs/extfserror.h"
#include "extendfs/extfspath.h"
#include "extendfs/linkfile.h"
#include "ombrixapi/apierror.h"
#include "platform/platform.h"
#include "platform/platformfs.h"

namespace extendfs {

namespace {

// Directory metadata, removed after every other entry of its directory.
bool IsDirectoryMetadata(const std::string& sName)
{
    return sName == "_dirdesc" || sName == "_dir_store" || sName == "_id_cache";
}

bool Fail(CApiErrorHolder* pHolder, const CApiError& error)
{
    ReportError(pHolder, error);
    return false;
}

// The target goes before the link. If removing the target fails, the link remains, so the rest can
// still be reached and a repeated call can finish.
bool RemoveLinkedEntry(CExtendFSManager& manager, const LocationMap& map, CStorageLocation& location,
                       const std::string& sRelPath, const std::string& sFullPath, CApiErrorHolder* pHolder)
{
    CApiError error;
    platformfs::_tag_stat_struct st;
    // The link's own size is needed for the credit below and is gone after the deletion.
    if (!platformfs::FileStatNoFollow(sFullPath.c_str(), st, error))
        return Fail(pHolder, error);
    CLinkFile link;
    if (!link.Read(sFullPath.c_str(), error))
        return Fail(pHolder, error);
    auto it = map.find(link.GetLocationId());
    if (it == map.end() || !it->second) {
        SetExtError(error, "QVERR_INVALID_STORAGE_LOCATION_ID");
        error.AddErrorText(sFullPath.c_str());
        return Fail(pHolder, error);
    }
    // For "a/b.lnk" this removes "a/b" on the location the link names.
    if (!RemoveTreeEntry(manager, map, *it->second, StripLinkSuffix(sRelPath), pHolder))
        return false;
    // The link file is deleted outright and never goes to the trash.
    if (!platformfs::FileDelete(sFullPath.c_str(), error))
        return Fail(pHolder, error);
    location.UpdateData(-st.size, -1);
    return true;
}

bool RemoveDirectory(CExtendFSManager& manager, const LocationMap& map, CStorageLocation& location,
                     const std::string& sRelPath, const std::string& sFullPath, CApiErrorHolder* pHolder)
{
    CDirectoryReader reader;
    if (!reader.Open(sFullPath.c_str())) {
        CApiError error;
        SetSystemErrorNumber(error, errno, sFullPath.c_str());
        return Fail(pHolder, error);
    }
    // Both "a" and "a/" give the prefix "a/", and an empty path gives none.
    const std::string sPrefix =
        sRelPath.empty() || sRelPath.back() == '/' ? sRelPath : sRelPath + "/";
    // A path made up of slashes alone counts as the root, just like the empty one.
    const bool bRoot = sRelPath.find_first_not_of('/') == std::string::npos;
    // Held back so that a walk that breaks off leaves the metadata in place beside the entries
    // that remain.
    std::vector<std::string> vMetadata;
    std::string sName;
    while (reader.ReadNext(sName)) {
        // The location's own working directories are no part of the tree:
        // walking the trash would move it into itself.
        if (bRoot && (sName == kLocationTmpDir || sName == kLocationTrashDir))
            continue;
        if (IsDirectoryMetadata(sName)) {
            vMetadata.push_back(sName);
            continue;
        }
        if (!RemoveTreeEntry(manager, map, location, sPrefix + sName, pHolder))
            return false;  // the reader closes itself
    }
    reader.Close();
    for (const std::string& sMeta : vMetadata) {
        if (!RemoveTreeEntry(manager, map, location, sPrefix + sMeta, pHolder))
            return false;
    }
    if (bRoot)
        return true;  // a location's root stays
    CApiError error;
    if (!platformfs::DirectoryRemove(sFullPath.c_str(), error))
        return Fail(pHolder, error);
    location.SubtractFiles(1);
    return true;
}

}  // namespace

bool RemoveTreeEntry(CExtendFSManager& manager, const LocationMap& map, CStorageLocation& location,
                     const std::string& sRelPath, CApiErrorHolder* pHolder)
{
    std::string sFullPath = location.GetRootPath() + sRelPath;
    if (IsLinkFileName(sRelPath))
        return RemoveLinkedEntry(manager, map, location, sRelPath, sFullPath, pHolder);

    // A trailing separator would make the system follow a symbolic link.
    while (sFullPath.size() > location.GetRootPath().size() && sFullPath.back() == '/')
        sFullPath.pop_back();
    CApiError error;
    const int nExists = PlatformFileExist(sFullPath.c_str(), error);
    if (nExists == 2)
        return Fail(pHolder, error);
    // Counting absence as success lets a repeated removal pass over what an earlier one has
    // already taken.
    if (nExists == 0)
        return true;  // nothing of it on this location (a dangling symbolic link stays)
    platformfs::_tag_stat_struct st;
    // Not following matters here: a symbolic link to a directory must not be walked as a
    // directory.
    if (!platformfs::FileStatNoFollow(sFullPath.c_str(), st, error))
        return Fail(pHolder, error);
    if (st.kind == 1)
        return RemoveDirectory(manager, map, location, sRelPath, sFullPath, pHolder);
    // Handing over st makes the accounting use the size of the entry itself, found without
    // following a symbolic link, and saves a second examination.
    if (!location.DeleteOrTrashFile(sRelPath, error, &st))
        return Fail(pHolder, error);
    return true;
}

}  // namespace extendfs
