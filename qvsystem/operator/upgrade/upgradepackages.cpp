// The console's installation packages of the upgrade directory.
#include "qvsystem/operator/upgrade/upgradepackages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <regex>

#include "platform/platformfs.h"
#include "util/versiontext.h"

namespace upgradepackages {

constexpr const char* kNameFormat = "app_pelo_%d.%d_%d_%d_inst.";

// Whether the path names a plain file (not following a link); its size.
bool PlainFileSize(const std::string& sPath, int64_t& nSize)
{
    struct stat st {};
    if (::lstat(sPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    nSize = static_cast<int64_t>(st.st_size);
    return true;
}

std::string VersionText(const QvVersionNumbers& numbers)
{
    return std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." + std::to_string(numbers[2]) + "." +
           std::to_string(numbers[3]);
}

} // namespace upgradepackages

std::string UpgradePlatformSuffix(int64_t nPlatform)
{
    switch (nPlatform) {
    case 8:
        return "win";
    case 9:
        return "lnx";
    case 10:
        return "mac";
    default:
        return std::string();
    }
}

std::string MakeUpgradePackageName(int64_t nPlatform, const std::string& sVersion)
{
    const std::string sSuffix = UpgradePlatformSuffix(nPlatform);
    if (sSuffix.empty())
        return std::string();
    const QvVersionNumbers v = ParseVersionQuiet(sVersion.c_str());
    char szName[96];
    std::snprintf(szName, sizeof szName, upgradepackages::kNameFormat, v[0], v[1], v[2], v[3]);
    return szName + sSuffix;
}

bool IsValidUpgradePackageName(const std::string& sName)
{
    static const std::regex kPattern("app_pelo_[1-9][0-9]+\\.[0-9]+_[0-9]+_[0-9]+_inst\\.(win|lnx|mac)");
    int a = 0, b = 0, c = 0, d = 0;
    if (std::sscanf(sName.c_str(), upgradepackages::kNameFormat, &a, &b, &c, &d) != 4)
        return false;
    if (!std::regex_match(sName, kPattern))
        return false;
    return a != 0 || b != 0 || c != 0 || d != 0;
}

bool HasPlatformSuffix(const std::string& sName, int64_t nPlatform)
{
    const std::string sSuffix = UpgradePlatformSuffix(nPlatform);
    return !sSuffix.empty() && sName.find(sSuffix) != std::string::npos;
}

int CompareVersionText(const std::string& sA, const std::string& sB)
{
    const QvVersionNumbers a = ParseVersionQuiet(sA.c_str());
    const QvVersionNumbers b = ParseVersionQuiet(sB.c_str());
    return a < b ? -1 : (b < a ? 1 : 0);
}

std::string UpgradeDirectoryWithSlash(const std::string& sDirectory)
{
    if (sDirectory.empty() || sDirectory.back() == '/')
        return sDirectory;
    return sDirectory + "/";
}

std::vector<std::string> ListUpgradeVersions(const std::string& sDirectory, int64_t nPlatform,
                                             const std::string& sMinimum)
{
    std::vector<std::string> versions;
    const std::string sDir = UpgradeDirectoryWithSlash(sDirectory);
    CDirectoryReader reader;
    if (sDir.empty() || !reader.Open(sDir.c_str()))
        return versions;
    std::string sName;
    while (reader.ReadNext(sName)) {
        if (!IsValidUpgradePackageName(sName) || !HasPlatformSuffix(sName, nPlatform))
            continue;
        int64_t nSize = 0;
        if (!upgradepackages::PlainFileSize(sDir + sName, nSize))
            continue;
        QvVersionNumbers v{};
        std::sscanf(sName.c_str(), upgradepackages::kNameFormat, &v[0], &v[1], &v[2], &v[3]);
        std::string sVersion = upgradepackages::VersionText(v);
        if (CompareVersionText(sVersion, sMinimum) >= 0)
            versions.push_back(std::move(sVersion));
    }
    return versions;
}

UpgradeOffer FindNewestUpgradePackage(const std::string& sDirectory, int64_t nPlatform, const std::string& sCurrent,
                                      const std::string& sMinimum)
{
    UpgradeOffer offer;
    std::string sBest = "0.0.0.0";
    for (const std::string& sVersion : ListUpgradeVersions(sDirectory, nPlatform, sMinimum)) {
        if (CompareVersionText(sVersion, sCurrent) > 0 && CompareVersionText(sVersion, sBest) > 0) {
            sBest = sVersion;
            offer.bFound = true;
        }
    }
    if (!offer.bFound)
        return offer;
    offer.sVersion = sBest;
    const std::string sPath = UpgradeDirectoryWithSlash(sDirectory) + MakeUpgradePackageName(nPlatform, sBest);
    if (!upgradepackages::PlainFileSize(sPath, offer.nSize))
        offer.nSize = 0;
    return offer;
}

int64_t ReadUpgradeBlock(const std::string& sDirectory, int64_t nPlatform, const std::string& sVersion,
                         int64_t nBlock, int64_t nSize, char* pBuffer)
{
    const std::string sName = MakeUpgradePackageName(nPlatform, sVersion);
    const std::string sDir = UpgradeDirectoryWithSlash(sDirectory);
    if (sName.empty() || sDir.empty() || nBlock < 0)
        return -1;
    // The file first: a package that is not there is -1 whatever block is
    // asked for.
    const int nFd = ::open((sDir + sName).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (nFd < 0)
        return -1;
    struct stat st {};
    if (::fstat(nFd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(nFd);
        return -1;
    }
    if (nBlock > nSize / kUpgradeBlockBytes) {
        ::close(nFd);
        return 0;  // at or past the size's end (and no offset that overflows)
    }
    const int64_t nOffset = nBlock * kUpgradeBlockBytes;
    const int64_t nRemaining = nSize - nOffset;
    int64_t nWant = nRemaining < kUpgradeBlockBytes ? nRemaining : kUpgradeBlockBytes;
    int64_t nDone = 0;
    while (nWant > 0 && nDone < nWant) {
        const ssize_t nRead = ::pread(nFd, pBuffer + nDone, static_cast<size_t>(nWant - nDone), nOffset + nDone);
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead < 0) {
            ::close(nFd);
            return -1;
        }
        if (nRead == 0)
            break;  // the file's end: nothing past it is sent
        nDone += nRead;
    }
    ::close(nFd);
    return nDone;
}
