/*
 * Finds the package files of the upgrade directory that suit a client. For installers,
 * FindUpgradePackage takes the directory from the database through GetUpgradeDirectory, reads its
 * names, and lets ChooseInstallerPackage parse and rank them. Directory names from the database
 * pass through PlainDirectoryName before they join a path. Application packages are only listed
 * and filtered by name. The one shared state is the installed version source, which is atomic.
 */
#include "serv/clnt/upgradepackages.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

#include "api/eventlog.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/platformfs.h"
#include "qvlocale/keyerror.h"
#include "util/settings.h"

namespace {

std::atomic<ProductVersionSource> g_pfnProductVersion{nullptr};

constexpr int32_t kWarningType = 0x201;
constexpr const char* kDefaultBranding = "Default";
constexpr size_t kMaxBrandingName = 128;
constexpr const char* kInstallerPrefix = "qvclni_";
constexpr const char* kApplicationPrefix = "app_";
constexpr const char* kApplicationMark = "_inst.";

struct PlatformWord {
    const char* pszWord;
    int32_t nCode;
};
// Words are compared whole, so "win" never matches a "win64" package and the order is free. Codes
// 2, 4 and 7 have no word; 4 and 7 are served by "mac" packages in ChooseInstallerPackage.
constexpr PlatformWord kPlatformWords[] = {
    {"win", 1},        {"lin", 3},     {"win64", 5},  {"lin64", kPlatformLinux64},
    {"winl", 8},       {"winl64", 9},  {"mac", kPlatformMac}, {"rh7", kPlatformRedHat7},
    {"winc", 10},      {"winc64", 11}, {"winh", 12},  {"winh64", 13},
    {"macn_i386", 14}, {"wino", 15},   {"wino64", 16},
};

// Both kinds count on every platform, so a stored name with a backslash is refused on Linux too.
bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

// Leaves a path that already ends in a separator as it is, so repeated calls do no harm. An empty
// path gets one as well.
void AddPackageSeparator(std::string& sPath)
{
    if (sPath.empty() || !IsSeparator(sPath.back()))
        sPath += platformfs::GetStringSeparator();
}

// Major.minor as a pair.
bool ReleaseDiffers(const QvVersionNumbers& a, const QvVersionNumbers& b)
{
    return a[0] != b[0] || a[1] != b[1];
}

// The stored directory name without one leading and one trailing
// separator, or empty (with a warning naming the column) when what is left
// is not one plain path component.
std::string PlainDirectoryName(std::string sValue, const char* pszColumn)
{
    // Just one separator goes from each end: "/blue/" becomes "blue", while "//blue" keeps one and
    // is refused below. A lone "/" becomes empty and is returned without a warning.
    if (!sValue.empty() && IsSeparator(sValue.front()))
        sValue.erase(0, 1);
    if (!sValue.empty() && IsSeparator(sValue.back()))
        sValue.pop_back();
    if (sValue.empty())
        return sValue;
    bool bPlain = sValue != "." && sValue != "..";
    // A null character is refused because the path is later opened through c_str(), which would
    // end at it.
    for (char c : sValue)
        if (IsSeparator(c) || c == '\0')
            bPlain = false;
    if (bPlain)
        return sValue;
    // The warning goes to the log only; the caller sees an empty name and falls back to its
    // default directory.
    CApiError warning;
    SetKeyError(warning, kWarningType, "QVERR_UPGRADE_DIR_NOT_PLAIN", std::string(pszColumn), sValue);
    LogApiError(warning, "", 0, "");
    return std::string();
}

}  // namespace

void SetProductVersionSource(ProductVersionSource pfnSource)
{
    g_pfnProductVersion.store(pfnSource);
}

std::string ProductVersion(int32_t nProduct)
{
    // Loaded once, so the null test and the call see the same pointer even if the source is set
    // meanwhile.
    const ProductVersionSource pfn = g_pfnProductVersion.load();
    return pfn != nullptr ? pfn(nProduct) : std::string("0.0.0.0");
}

std::string FormatVersion(const QvVersionNumbers& version)
{
    // Four ints of at most 11 characters, three dots and the terminator need 48 bytes, so the text
    // is never cut.
    char szText[64];
    std::snprintf(szText, sizeof(szText), "%d.%d.%d.%d", version[0], version[1], version[2], version[3]);
    return szText;
}

bool ParseInstallerName(const std::string& sName, int32_t& nPlatform, int& nLevel, QvVersionNumbers& version)
{
    int n1 = 0, n2 = 0, n3 = 0, n4 = 0, nWord = -1;
    // %n is not counted in the result, so 4 comes back even when the dot is missing; nWord still
    // being -1 shows that case. For "qvclni_7_2_0_15.win64" nWord is 16, where "win64" begins.
    if (std::sscanf(sName.c_str(), "qvclni_%d_%d_%d_%d.%n", &n1, &n2, &n3, &n4, &nWord) != 4 || nWord < 0)
        return false;
    if (sName.compare(0, std::strlen(kInstallerPrefix), kInstallerPrefix) != 0)
        return false;
    const std::string sWord = sName.substr(static_cast<size_t>(nWord));
    for (const PlatformWord& word : kPlatformWords) {
        // The rest of the name must equal a word, so "win64.tmp" is no installer. The output
        // arguments are written only on a match.
        if (sWord == word.pszWord) {
            nPlatform = word.nCode;
            version = {n1, n2, n3, n4};
            nLevel = n4 != 0 ? 2 : (n3 != 0 ? 1 : 0);
            return true;
        }
    }
    return false;
}

bool ChooseInstallerPackage(const std::vector<std::string>& names, const QvVersionNumbers& server,
                            const QvVersionNumbers& client, int32_t nPlatform, InstallerChoice& choice)
{
    InstallerChoice best[3];
    bool bHave[3] = {false, false, false};
    for (const std::string& sName : names) {
        int32_t nPackagePlatform = 0;
        int nLevel = 0;
        QvVersionNumbers version{};
        if (!ParseInstallerName(sName, nPackagePlatform, nLevel, version))
            continue;
        const bool bPlatform = nPackagePlatform == nPlatform ||
                               (nPackagePlatform == kPlatformLinux64 && nLevel != 2 && nPlatform == kPlatformRedHat7) ||
                               (nPackagePlatform == kPlatformMac && (nPlatform == 4 || nPlatform == 7));
        if (!bPlatform || ReleaseDiffers(version, server))
            continue;
        // Together with the release test above, this means a client of another major.minor never
        // gets a hotfix; it needs a full release or service pack first.
        if (nLevel == 2 && (version[0] != client[0] || version[1] != client[1] || version[2] != client[2]))
            continue;
        if (!(version > client))
            continue;
        // The strict comparison keeps the first of two names with the same version, so reading
        // order settles a tie.
        if (!bHave[nLevel] || version > best[nLevel].version) {
            best[nLevel] = InstallerChoice{sName, version, nLevel};
            bHave[nLevel] = true;
        }
    }
    for (int nLevel = 0; nLevel < 3; ++nLevel) {
        if (bHave[nLevel] && best[nLevel].version > client) {
            choice = best[nLevel];
            return true;
        }
    }
    return false;
}

bool GetHotfixDirectory(int64_t nCustomerId, int64_t nClientId, std::string& sName, CApiError& error)
{
    sName.clear();
    ApiPreparedStatement query;
    // The descending order puts the client's own row before the one for box 0. Empty names are
    // filtered in the query, so an empty own row gives way to the customer's. A name refused by
    // PlainDirectoryName does not, because the single row is already picked by then.
    query.m_sSQL = "SELECT hotfix_dir FROM hotfix_dir WHERE cust_id=:Cust AND (box_id=:BoxID OR box_id=0) "
                   "AND hotfix_dir IS NOT NULL AND hotfix_dir<>'' ORDER BY box_id DESC LIMIT 1";
    query.SetLong(":Cust", nCustomerId);
    query.SetLong(":BoxID", nClientId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    // No row is a success with an empty name; only a failed query returns false.
    if (rows->Next() == 0)
        sName = PlainDirectoryName(sysdb::ColumnText(*rows, 0), "hotfix_dir");
    return true;
}

bool GetUpgradeDirectory(int64_t nClientId, bool bOtherRelease, std::string& sDirectory)
{
    sDirectory = Settings().GetUpgradeDir();
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT c.branding_dir, c.account_id FROM customer c JOIN qvbox q ON c.account_num=q.account_num "
                   "WHERE q.box_id=:BoxID";
    query.SetLong(":BoxID", nClientId);
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    const bool bRow = rows->Next() == 0;
    if (bOtherRelease) {
        std::string sBranding = bRow ? sysdb::ColumnText(*rows, 0) : std::string();
        // The cut comes before the separators are taken off, so a leading one counts towards the
        // 128.
        if (sBranding.size() > kMaxBrandingName)
            sBranding.resize(kMaxBrandingName);
        sBranding = PlainDirectoryName(sBranding, "branding_dir");
        AddPackageSeparator(sDirectory);
        sDirectory += sBranding.empty() ? kDefaultBranding : sBranding;
        AddPackageSeparator(sDirectory);
        return true;
    }
    // Without a customer row the id is 0 and the hotfix query still runs with it.
    const int64_t nCustomerId = bRow ? sysdb::ColumnLong(*rows, 1) : 0;
    // Releases the first result set before GetHotfixDirectory runs its own query; the customer id
    // has to be read before this.
    rows.reset();
    std::string sHotfix;
    if (!GetHotfixDirectory(nCustomerId, nClientId, sHotfix, error)) {
        LogApiError(error, "", 0, "");
        return false;
    }
    AddPackageSeparator(sDirectory);
    if (!sHotfix.empty()) {
        sDirectory += sHotfix;
        AddPackageSeparator(sDirectory);
    }
    return true;
}

// The output arguments are set only on success. A false does not tell why: upgrades not allowed, a
// failed query, an unreadable directory and no fitting package look alike.
bool FindUpgradePackage(bool bAllowed, int64_t nClientId, const QvVersionNumbers& server,
                        const QvVersionNumbers& client, int32_t nPlatform, std::string& sPath,
                        QvVersionNumbers& version, int& nLevel)
{
    if (!bAllowed)
        return false;
    std::string sDirectory;
    // The same release comparison that steers a client to the hotfix or branding directory is why
    // hotfixes are looked for only where client and server share major.minor.
    if (!GetUpgradeDirectory(nClientId, ReleaseDiffers(client, server), sDirectory))
        return false;
    std::vector<std::string> names;
    CDirectoryReader reader;
    if (!reader.Open(sDirectory.c_str()))
        return false;
    std::string sName;
    while (reader.ReadNext(sName))
        names.push_back(sName);
    InstallerChoice choice;
    if (!ChooseInstallerPackage(names, server, client, nPlatform, choice))
        return false;
    AddPackageSeparator(sDirectory);
    sPath = sDirectory + choice.sName;
    version = choice.version;
    nLevel = choice.nLevel;
    return true;
}

// Names are added to what the list already holds; it is not cleared first.
bool ListApplicationPackages(const std::string& sSubDirectory, std::vector<std::string>& names, CApiError& error)
{
    std::string sDirectory = Settings().GetUpgradeDir();
    if (!sSubDirectory.empty()) {
        AddPackageSeparator(sDirectory);
        sDirectory += sSubDirectory;
    }
    CDirectoryReader reader;
    if (!reader.Open(sDirectory.c_str())) {
        // Taken straight after the failed open, before another call can replace the system's last
        // error.
        error.SetSystemError();
        error.AddErrorText(sDirectory.c_str());
        return false;
    }
    std::string sName;
    // The two marks may share an underscore: "app_inst.exe" passes both tests.
    while (reader.ReadNext(sName))
        if (sName.compare(0, std::strlen(kApplicationPrefix), kApplicationPrefix) == 0 &&
            sName.find(kApplicationMark) != std::string::npos)
            names.push_back(sName);
    return true;
}

bool OffersApplicationPackage(const std::string& sName, const QvVersionNumbers& installed)
{
    if (installed[0] <= 0)
        return true;
    int nMajor = 0, nMinor = 0, n3 = 0, n4 = 0;
    // The result is 4 as soon as the numbers are read, so the "_inst." after them is not confirmed
    // here. The last two numbers only have to be present; they take no part in the comparison.
    if (std::sscanf(sName.c_str(), "app_qvu_%d.%d_%d_%d_inst.", &nMajor, &nMinor, &n3, &n4) != 4 || nMajor <= 0)
        return true;
    const bool bNewer = nMajor > installed[0] || (nMajor == installed[0] && nMinor > installed[1]);
    return !bNewer;
}
