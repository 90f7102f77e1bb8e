#include "system/streams/pathdirectories.h"

#include <cerrno>

#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"
#include "qvlocale/keyerror.h"

bool CheckAbsolutePath(const std::string& sPath, CApiError& err)
{
    if (sPath.empty() || sPath.front() != '/') {
        SetKeyError(err, 0x301, "QVERR_PATH_NOT_ABSOLUTE", sPath);
        return false;
    }
    return true;
}

bool CreatePathDirectories(const std::string& sPath, CApiError& err, int* pnCreated)
{
    if (pnCreated != nullptr)
        *pnCreated = 0;
    if (!CheckAbsolutePath(sPath, err))
        return false;
    if (!platformfs::MakeSureDirExists(sPath.c_str(), &err, pnCreated))
        return false;

    // The walk above takes any existing entry as done: make sure the path
    // really is a directory now.
    platformfs::_tag_stat_struct st;
    if (!platformfs::FileStat(sPath.c_str(), st, err))
        return false;
    if (st.kind != 1) {
        errno = ENOTDIR;
        err.SetSystemError();
        err.AddErrorText(sPath.c_str());
        return false;
    }
    return true;
}
