/*
 * Checks paths, then calls the platform layer for copying and sizing, collecting failures in a
 * local error that is handed on only when a holder was given; path joining and directory listing
 * stand apart from that pattern.
 */
#include "system/streams/filehelpers.h"

#include <cerrno>

#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"
#include "system/streams/pathdirectories.h"

bool CopyFileReporting(const std::string& sDestination, const std::string& sSource, CApiErrorHolder* pHolder)
{
    CApiError err;
    // The && chain stops at the first failure, so the copy runs only when both paths pass, and the
    // source is checked first.
    const bool bOk = CheckAbsolutePath(sSource, err) && CheckAbsolutePath(sDestination, err) &&
                     platformfs::FileCopy(sDestination.c_str(), sSource.c_str(), err);
    if (!bOk && pHolder != nullptr)
        pHolder->AddError(err);
    return bOk;
}

int64_t GetFileSizeOrError(const std::string& sPath, CApiErrorHolder* pHolder)
{
    CApiError err;
    platformfs::_tag_stat_struct st;
    if (CheckAbsolutePath(sPath, err) && platformfs::FileStat(sPath.c_str(), st, err))
        return st.size;
    if (pHolder != nullptr)
        pHolder->AddError(err);
    return -1;
}

void JoinPath(std::string& sOut, const std::string& sDirectory, const std::string& sName)
{
    // "/data" and "a" give "/data/a", "/" and "a" give "/a". sName must not be sOut itself, since
    // this assignment overwrites it.
    sOut = sDirectory;
    if (!sOut.empty() && sOut.back() != '/')
        sOut += '/';
    sOut += sName;
}

bool ListDirectoryEntries(const std::string& sDirectory, std::list<std::string>& vNames, CApiError& error)
{
    platformfs::CDirectoryReader reader;
    if (!reader.Open(sDirectory.c_str())) {
        error.SetSystemError();
        error.AddErrorText(sDirectory.c_str());
        return false;
    }
    std::string sName;
    while (reader.ReadNext(sName))
        vNames.push_back(sName);
    return true;
}
