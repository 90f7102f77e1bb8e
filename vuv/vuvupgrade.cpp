#include "vuv/vuvupgrade.h"

#include <atomic>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "program/qvversion.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "system/chain/activitymanager.h"
#include "system/chain/genericactivity.h"
#include "util/versiontext.h"
#include "vuv/vuvlink.h"

namespace vuvupgrade {
namespace {

constexpr int32_t kUpgradeErrorType = 0x301;

std::atomic<VUVVersionTextSource> g_pfnVersionText{nullptr};
std::atomic<CActivityManager*> g_pUpgradeManager{nullptr};
std::atomic<VUVUpgradeActivityMaker> g_pfnUpgradeMaker{nullptr};
std::atomic<VUVUpgradePackageFinder> g_pfnPackageFinder{nullptr};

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
    g_pUpgradeManager.store(pManager);
    g_pfnUpgradeMaker.store(pfnMaker);
}

void SetVUVUpgradePackageFinder(VUVUpgradePackageFinder pfnFinder)
{
    g_pfnPackageFinder.store(pfnFinder);
}

bool VUVAutoUpgrade::CheckUpgrade(const VUVConnection& link, const std::string& /*sMinVersion*/,
                                  std::string& sPackage, int32_t& nPackageKind, CApiError& error) const
{
    nPackageKind = -1;
    sPackage.clear();
    QvVersionNumbers own{};
    if (!ParseVersion(VUVVersionText(qvproduct::kServer).c_str(), own, error)) {
        error.AddErrorText("Qv-System");
        return false;
    }
    const VUVUpgradePackageFinder pfnFinder = g_pfnPackageFinder.load();
    if (pfnFinder == nullptr)
        return false;
    std::string sFound;
    int32_t nFoundKind = -1;
    if (!pfnFinder(m_bWindows, own, link.RemoteVersion(), sFound, nFoundKind) || sFound.empty() || nFoundKind < 0 ||
        nFoundKind > 2)
        return false;
    sPackage = std::move(sFound);
    nPackageKind = nFoundKind;
    return true;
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
    if (connectError.m_nNumber == 0 ||
        connectError.m_nNumber != CTranslatedLocalizedString("ERR_VUV_CONN_UPGRADE").m_nNumber)
        return false;
    return StartVUVAutoUpgrade(link.ServerAddress(), link.ServerPort(), link.UpgradePackage(),
                               link.UpgradePackageKind(), startError);
}
