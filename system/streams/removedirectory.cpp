#include "system/streams/removedirectory.h"

#include <cerrno>

#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"
#include "qvlocale/keyerror.h"
#include "system/streams/pathdirectories.h"

namespace {

void Report(CApiErrorHolder* pHolder, const CApiError& err)
{
    if (pHolder != nullptr)
        pHolder->AddError(err);
}

void ReportTooLong(CApiErrorHolder* pHolder, const std::string& sText)
{
    if (pHolder == nullptr)
        return;
    CApiError err;
    SetKeyError(err, 0x301, "RODOZIRIZ_DIR_TOO_LONG_ERR", sText);
    pHolder->AddError(err);
}

void ReportSystemError(CApiErrorHolder* pHolder, int nErrno, const std::string& sPath)
{
    if (pHolder == nullptr)
        return;
    CApiError err;
    errno = nErrno;
    err.SetSystemError();
    err.AddErrorText(sPath.c_str());
    pHolder->AddError(err);
}

// Removes everything in the directory sDir, which ends with "/"; sDir is the
// walk's path buffer and is as it came on return.  False when a deletion,
// removal or listing failed; entries skipped as too long do not count.
bool RemoveContents(std::string& sDir, CApiErrorHolder* pHolder)
{
    platformfs::CDirectoryReader reader;
    if (!reader.Open(sDir.c_str())) {
        ReportSystemError(pHolder, errno, sDir);
        return false;
    }
    const size_t nDirLength = sDir.size();
    bool bOk = true;
    std::string sName;
    while (reader.ReadNext(sName)) {
        // Back to the directory first: the previous entry's name is still
        // on it, and a path reported as too long must be this entry's.
        sDir.resize(nDirLength);
        if (nDirLength + sName.size() >= kTreePathLimit) {
            ReportTooLong(pHolder, sDir + sName);
            continue;
        }
        sDir += sName;
        CApiError err;
        platformfs::_tag_stat_struct st;
        if (!platformfs::FileStatNoFollow(sDir.c_str(), st, err)) {
            Report(pHolder, err);
            continue;
        }
        if (st.kind == 1) {
            sDir += '/';
            const bool bEmptied = RemoveContents(sDir, pHolder);
            sDir.pop_back();
            if (!bEmptied) {
                bOk = false;
                continue;
            }
            if (!platformfs::DirectoryRemove(sDir.c_str(), err)) {
                Report(pHolder, err);
                bOk = false;
            }
        } else if (!platformfs::FileDelete(sDir.c_str(), err)) {
            Report(pHolder, err);
            bOk = false;
        }
    }
    sDir.resize(nDirLength);
    return bOk;
}

}  // namespace

bool RemoveDirectoryRecursive(const std::string& sPath, CApiErrorHolder* pHolder)
{
    CApiError err;
    if (!CheckAbsolutePath(sPath, err)) {
        Report(pHolder, err);
        return false;
    }
    if (sPath.size() >= kTreeRootPathLimit) {
        ReportTooLong(pHolder, sPath);
        return false;
    }
    // Without its trailing "/" the path's last component is looked at
    // itself, so that a link there is seen and not followed.
    std::string sDir = sPath;
    while (sDir.size() > 1 && sDir.back() == '/')
        sDir.pop_back();
    platformfs::_tag_stat_struct st;
    if (!platformfs::FileStatNoFollow(sDir.c_str(), st, err)) {
        Report(pHolder, err);
        return false;
    }
    if (st.kind != 1) {
        ReportSystemError(pHolder, ENOTDIR, sDir);
        return false;
    }
    const bool bRoot = sDir == "/";
    if (!bRoot)
        sDir += '/';
    if (!RemoveContents(sDir, pHolder))
        return false;
    if (!bRoot)
        sDir.pop_back();
    if (!platformfs::DirectoryRemove(sDir.c_str(), err)) {
        Report(pHolder, err);
        return false;
    }
    return true;
}
