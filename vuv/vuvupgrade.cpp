/*
 * Chooses an install package for an older standby-VM server by its file name and hands it to an
 * upgrade activity. File names are parsed into four version numbers and a platform, and a single
 * pass over the directory keeps the best package of each level in one slot. The starting side
 * rereads nothing from the directory: it takes the path and kind that the connection carries and
 * checks the address against the database. Process-wide hooks supply the version texts, the
 * activity manager and the activity maker, so they must be installed before either side can
 * succeed.
 */
#include "vuv/vuvupgrade.h"

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "program/qvversion.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "system/chain/activitymanager.h"
#include "platform/platformfs.h"
#include "system/chain/genericactivity.h"
#include "util/configids.h"
#include "util/settings.h"
#include "util/versiontext.h"
#include "vuv/vuvlink.h"

namespace vuvupgrade {
namespace {

constexpr int32_t kUpgradeErrorType = 0x301;

// Each hook is loaded once into a local before its null test, so the pointer tested is the pointer
// used even if another thread installs a new one in between.
std::atomic<VUVVersionTextSource> g_pfnVersionText{nullptr};
std::atomic<CActivityManager*> g_pUpgradeManager{nullptr};
std::atomic<VUVUpgradeActivityMaker> g_pfnUpgradeMaker{nullptr};

// One candidate of a package level: its version and entry name.
struct PackageCandidate {
    QvVersionNumbers version{};
    std::string sName;
};

// Reads one number as "%d" does (white space and a sign may lead) at p,
// which is moved past it; false when there is none or it exceeds 32 bits.
bool ReadNumber(const char*& p, int32_t& nValue)
{
    // The cast matters: isspace is undefined for negative char values, which bytes above 127 can
    // be.
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    char* pEnd = nullptr;
    // strtoll sets errno on overflow but never clears it, so an old ERANGE would otherwise reject
    // a good number.
    errno = 0;
    const long long nRead = std::strtoll(p, &pEnd, 10);
    // An unmoved pEnd means no digits were found. The 64-bit read lets the range test see values
    // such as 2147483648 before the cast would change them.
    if (pEnd == p || errno == ERANGE || nRead < INT32_MIN || nRead > INT32_MAX)
        return false;
    nValue = static_cast<int32_t>(nRead);
    p = pEnd;
    return true;
}

// Moves p past the literal text; false when it does not follow.
bool ReadLiteral(const char*& p, const char* pszText)
{
    const size_t nLength = std::strlen(pszText);
    // strncmp stops at the name's terminator, so a name shorter than the literal is a mismatch and
    // not an overread.
    if (std::strncmp(p, pszText, nLength) != 0)
        return false;
    p += nLength;
    return true;
}

// The four numbers and the platform of a package name, read as
// "app_rvdr_%d.%d_%d_%d_inst.%s" reads them; false when the name does not
// give all five fields.
bool ParsePackageName(const std::string& sName, QvVersionNumbers& version, std::string& sPlatform)
{
    // "app_rvdr_14.1_2_3_inst.lin64" gives 14, 1, 2, 3 and "lin64". A failure midway leaves the
    // numbers read so far in version, so the caller passes fresh variables for each entry.
    const char* p = sName.c_str();
    if (!ReadLiteral(p, "app_rvdr_") || !ReadNumber(p, version[0]) || !ReadLiteral(p, ".") ||
        !ReadNumber(p, version[1]) || !ReadLiteral(p, "_") || !ReadNumber(p, version[2]) || !ReadLiteral(p, "_") ||
        !ReadNumber(p, version[3]) || !ReadLiteral(p, "_inst."))
        return false;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    const char* pStart = p;
    // The platform runs to the next white space or the end, so "win64.tmp" stays whole and matches
    // no platform.
    while (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (p == pStart)
        return false;
    sPlatform.assign(pStart, p);
    return true;
}

int32_t PackageLevel(const QvVersionNumbers& version)
{
    return version[3] != 0 ? 2 : version[2] != 0 ? 1 : 0;
}

// Whether the entry is a regular file itself (a symbolic link is not
// followed and does not count).
bool IsPlainFile(const std::string& sPath)
{
    struct stat st {};
    return ::lstat(sPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether a vuv_servers row names the address and port; false with the
// database's error when the query fails.
bool IsRegisteredServer(const std::string& sAddress, int32_t nPort, bool& bRegistered, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT server_id FROM vuv_servers WHERE addr = :addr AND port = :port LIMIT 1";
    query.SetString(":addr", sAddress);
    query.SetLong(":port", nPort);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    // Next gives 0 when it stands on a row. An empty result is therefore a successful query with
    // bRegistered false, unlike the null result above.
    bRegistered = rows->Next() == 0;
    return true;
}

}  // namespace
}  // namespace vuvupgrade

using namespace vuvupgrade;

void SetVUVVersionTextSource(VUVVersionTextSource pfnSource)
{
    g_pfnVersionText.store(pfnSource);
}

std::string VUVVersionText(int32_t nProduct)
{
    const VUVVersionTextSource pfnSource = g_pfnVersionText.load();
    return pfnSource != nullptr ? pfnSource(nProduct) : std::string();
}

void SetVUVUpgradeStarter(CActivityManager* pManager, VUVUpgradeActivityMaker pfnMaker)
{
    // StartVUVAutoUpgrade needs both hooks and treats one alone as none installed.
    g_pUpgradeManager.store(pManager);
    g_pfnUpgradeMaker.store(pfnMaker);
}

bool SelectRemoteVuvPackage(bool bRemoteWindows, const std::array<int32_t, 4>& reference,
                            const std::array<int32_t, 4>& remote, std::string& sPackage, int32_t& nPackageLevel)
{
    if (!Settings().GetBool(configid::kVuvAutoUpgrade))
        return false;
    std::string sFolder = Settings().GetUpgradeDir();
    if (sFolder.empty() || sFolder.back() != '/')
        sFolder += '/';
    // With reference 14.1, a remote 13.2 is served from "Default/" and a remote 14.1 from the
    // directory itself. No hotfix can come from "Default/", since its first two numbers would have
    // to equal both versions.
    if (remote[0] != reference[0] || remote[1] != reference[1])
        sFolder += "Default/";
    CDirectoryReader reader;
    if (!reader.Open(sFolder.c_str()))
        return false;
    const char* pszPlatform = bRemoteWindows ? "win64" : "lin64";
    std::array<PackageCandidate, 3> candidates;
    std::string sName;
    while (reader.ReadNext(sName)) {
        QvVersionNumbers version{};
        std::string sPlatform;
        if (!ParsePackageName(sName, version, sPlatform) || sPlatform != pszPlatform)
            continue;
        if (version[0] != reference[0] || version[1] != reference[1])
            continue;
        const int32_t nLevel = PackageLevel(version);
        if (nLevel == 2 && (version[0] != remote[0] || version[1] != remote[1] || version[2] != remote[2]))
            continue;
        if (!(remote < version))
            continue;
        PackageCandidate& candidate = candidates[static_cast<size_t>(nLevel)];
        // The strict comparison keeps the first of equal versions. The file test comes before the
        // slot is written, so a link with a higher version cannot displace a real file.
        if (!(candidate.version < version) || !IsPlainFile(sFolder + sName))
            continue;
        candidate.version = version;
        candidate.sName = sName;
    }
    for (size_t nLevel = 0; nLevel < candidates.size(); ++nLevel) {
        const PackageCandidate& candidate = candidates[nLevel];
        if (candidate.sName.empty() || !(remote < candidate.version))
            continue;
        sPackage = sFolder + candidate.sName;
        nPackageLevel = static_cast<int32_t>(nLevel);
        return true;
    }
    return false;
}

bool FindRemoteVuvUpgradePackage(bool bRemoteWindows, const VUVConnection& link, std::string& sPackage,
                                 int32_t& nPackageLevel, CApiError& error)
{
    nPackageLevel = -1;
    sPackage.clear();
    QvVersionNumbers reference{};
    if (!ParseVersion(VUVVersionText(qvproduct::kServer).c_str(), reference, error)) {
        error.AddErrorText("Qv-System");
        return false;
    }
    return SelectRemoteVuvPackage(bRemoteWindows, reference, link.RemoteVersion(), sPackage, nPackageLevel);
}

bool StartVUVAutoUpgrade(const std::string& sAddress, int32_t nPort, const std::string& sPackage,
                         int32_t nPackageKind, CApiError& error)
{
    if (sPackage.empty())
        return false;
    QvVersionNumbers minimum{};
    if (!ParseVersion(VUVVersionText(qvproduct::kStandbyServer).c_str(), minimum, error)) {
        error.AddErrorText("Qv-VUV");
        return false;
    }
    bool bRegistered = false;
    if (!IsRegisteredServer(sAddress, nPort, bRegistered, error))
        return false;
    if (!bRegistered) {
        SetKeyError(error, kUpgradeErrorType, "QVERR_VUV_UPGRADE_NOT_REGISTERED", sAddress, nPort);
        return false;
    }
    CActivityManager* pManager = g_pUpgradeManager.load();
    const VUVUpgradeActivityMaker pfnMaker = g_pfnUpgradeMaker.load();
    // An activity exists only if the manager was not null, so the call below needs no second test.
    std::shared_ptr<CGenericActivity> pActivity =
        pManager != nullptr && pfnMaker != nullptr ? pfnMaker(sAddress, nPort, sPackage, nPackageKind) : nullptr;
    if (!pActivity) {
        SetKeyError(error, kUpgradeErrorType, "QVERR_VUV_UPGRADE_UNAVAILABLE");
        return false;
    }
    return pManager->StartActivity(pActivity, error);
}

bool StartVUVAutoUpgradeAfterConnect(const VUVConnection& link, const CApiError& connectError, CApiError& startError)
{
    // Testing for 0 first keeps a connect without an error from ever matching, whatever number the
    // key yields.
    if (connectError.m_nNumber == 0 ||
        connectError.m_nNumber != CTranslatedLocalizedString("ERR_VUV_CONN_UPGRADE").m_nNumber)
        return false;
    return StartVUVAutoUpgrade(link.ServerAddress(), link.ServerPort(), link.UpgradePackage(),
                               link.UpgradePackageKind(), startError);
}
