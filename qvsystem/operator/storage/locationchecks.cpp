// The checks of a storage location's path and size.
#include "qvsystem/operator/storage/locationchecks.h"

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"
#include "platform/sysprobe.h"
#include "qvlocale/keyerror.h"

namespace storageloc {

namespace {

constexpr int32_t kKeyErrorType = 0x301;

const char* MountsPath(const char* pszMountsPath)
{
    return pszMountsPath != nullptr ? pszMountsPath : kProcMountsPath;
}

void SetParseFailure(CApiError& error)
{
    SetKeyError(error, kKeyErrorType, "QVERR_FAILED_TO_PARSE_PATH");
}

}  // namespace

bool SpaceAllowed(double dTotalBytes, double dFsTotalKiB)
{
    return !(dTotalBytes / 1024.0 > dFsTotalKiB + kSpaceAllowanceKiB);
}

void SetSpaceError(CApiError& error, double dFsTotalKiB, double dFsAvailableKiB, const std::string& sPath)
{
    if (dFsTotalKiB / 1024.0 < kSpaceErrorMiBLimit)
        SetKeyError(error, kKeyErrorType, "QVERR_NOT_ENOUGH_FS_SPACE_MB", dFsTotalKiB / 1024.0 - 0.01,
                    dFsAvailableKiB / 1024.0, sPath.c_str());
    else
        SetKeyError(error, kKeyErrorType, "QVERR_NOT_ENOUGH_FS_SPACE_GB", dFsTotalKiB / 1048576.0 - 0.01,
                    dFsAvailableKiB / 1048576.0, sPath.c_str());
}

bool CheckSpace(const std::string& sPath, double dTotalBytes, CApiError& error)
{
    double dTotalKiB = 0;
    double dAvailableKiB = 0;
    if (!GetFileSystemSpace(sPath.c_str(), dTotalKiB, dAvailableKiB, error))
        return false;
    if (SpaceAllowed(dTotalBytes, dTotalKiB))
        return true;
    SetSpaceError(error, dTotalKiB, dAvailableKiB, sPath);
    return false;
}

bool CheckLocationPath(std::string& sPath, std::string& sMountPoint, CApiError& error, const char* pszMountsPath)
{
    platformfs::AddLastSlash(sPath);
    if (!LocationMountPoint(sPath, sMountPoint, error, pszMountsPath))
        return false;
    // The path the label, the extended file system and the check at each
    // start name must be the one the file system resolves to: otherwise a
    // symbolic link changed later moves the location unseen.
    // A path that cannot be resolved (one that does not exist) is left to
    // the checks after this one: the file system's space reports it.
    std::unique_ptr<char, decltype(&std::free)> pResolved(::realpath(sPath.c_str(), nullptr), &std::free);
    if (pResolved == nullptr)
        return true;
    std::string sResolved = pResolved.get();
    platformfs::AddLastSlash(sResolved);
    if (sResolved != sPath) {
        SetParseFailure(error);
        return false;
    }
    return true;
}

bool LocationMountPoint(const std::string& sPath, std::string& sMountPoint, CApiError& error,
                        const char* pszMountsPath)
{
    if (!GetMountPoint(sPath.c_str(), sMountPoint, MountsPath(pszMountsPath))) {
        SetParseFailure(error);
        return false;
    }
    return true;
}

}  // namespace storageloc
