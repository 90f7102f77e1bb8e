/*
 * Decides what a client that reports its version is told, and starts the installer download when a
 * newer package is there. UpdateClientVersion runs a fixed chain of checks in which the first that
 * applies sets the verdict or the error and returns. The version and platform are recorded before
 * any check, so even a refused client leaves them behind. Package choice and version-table reads
 * come from upgradepackages, and the download runs as an activity of the session.
 */
#include "serv/clnt/upgradecheck.h"

#include <memory>

#include "activity/upgrade/autoupgradeactivity.h"
#include "api/eventlog.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/director.h"
#include "serv/clnt/clientsession.h"
#include "serv/clnt/upgradepackages.h"
#include "system/chain/clientfilequeue.h"

namespace {

constexpr int32_t kMacPlatform = 2;
constexpr int32_t kWindowsPlatform = 1;
constexpr int32_t kLinuxPlatform = 3;
constexpr int32_t kOtherUnixPlatform = 4;

// The version and platform of the session's node; a failure is logged and
// changes nothing else.
void RecordClientVersion(const ClientSessionIds& ids, const QvVersionNumbers& version, int32_t nPlatform)
{
    DBManager::ProcessManagerUser user;
    // A local error keeps a failure here out of the client's answer. A missing connection and a
    // failed update both fall through to the log call; success returns before it.
    CApiError error;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase != nullptr) {
        ApiPreparedStatement update;
        update.m_sSQL = "UPDATE qvbox_cluster SET client_version=:Version, client_type=:Type "
                        "WHERE box_id=:BoxID AND box_cluster_id=:Node";
        update.SetString(":Version", FormatVersion(version).c_str());
        update.SetLong(":Type", nPlatform);
        update.SetLong(":BoxID", ids.nClientId);
        update.SetLong(":Node", ids.nBoxClusterId);
        if (sysdb::Execute(*pDatabase, update, error))
            return;
    }
    LogApiError(error, "", ids.nClientId, "qvbox_cluster.client_version");
}

// Clears the hardware registration of every node of the client.
bool ClearRegistration(int64_t nClientId, CApiError& error)
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE qvbox_cluster SET reg_no=NULL WHERE box_id=:BoxID";
    update.SetLong(":BoxID", nClientId);
    return sysdb::Execute(*pDatabase, update, error);
}

bool ReleaseHigher(const QvVersionNumbers& a, const QvVersionNumbers& b)
{
    return a[0] > b[0] || (a[0] == b[0] && a[1] > b[1]);
}

// Starts the installer download as the session's activity; false with the
// refusal or the start's error.
bool StartDownload(Api_Server_Manager& dispatcher, IClientSession& session, const std::string& sPath,
                   CApiError& error)
{
    // The lock comes back empty once the dispatcher's owners are gone, and the cast gives null for
    // an object that is no file queue; both end in the same refusal.
    const std::shared_ptr<IClientFileQueue> pQueue =
        std::dynamic_pointer_cast<IClientFileQueue>(dispatcher.GetSelf().lock());
    if (!pQueue) {
        SetKeyError(error, kUpgradeErrorType, "ERR_CONNECTION_LOST_BEFORE_ACTIVITY_START");
        return false;
    }
    const ClientSessionIds ids = session.SessionIds();
    auto pActivity = std::make_shared<AutoUpgradeActivity>(pQueue, ids.nClientId, ids.nBoxClusterId,
                                                           session.LoginDetails().m_nClientKind,
                                                           dispatcher.GetUserName(), sPath);
    return session.StartSessionActivity(pActivity, error);
}

}  // namespace

// An empty sVerdict on return means that no verdict was given and error holds the reason. Callers
// need both values, since a verdict can come with an error.
void UpdateClientVersion(Api_Server_Manager& dispatcher, IClientSession& session, int32_t nPlatform,
                         const QvVersionNumbers& version, bool bOfferSilently, std::string& sVerdict,
                         CApiError& error)
{
    sVerdict.clear();
    const ClientSessionIds ids = session.SessionIds();
    // Platform 2 becomes 1 here, and all later steps, the package search included, use nStored; a
    // search with nPlatform would look for a code that no package name maps to.
    const int32_t nStored = nPlatform == kMacPlatform ? kWindowsPlatform : nPlatform;
    RecordClientVersion(ids, version, nStored);
    // The copy is changed and written back whole, so the other login fields keep their values.
    ClientLoginDetails details = session.LoginDetails();
    details.m_nClientPlatform = nStored;
    session.SetLoginDetails(details);

    // A session that reported its version passes even without automatic upgrades. It can then get
    // the "HIGH" or "OK" verdict but no package, because FindUpgradePackage is given the same
    // m_bAutoUpgrade flag.
    if (!details.m_bAutoUpgrade && !session.VersionReported()) {
        SetKeyError(error, kUpgradeInfoType, "RODOZIRIZ_DISABLE_AUTO_UPGRADE_INF");
        return;
    }
    if (nStored == kLinuxPlatform || nStored == kOtherUnixPlatform) {
        const QvVersionNumbers never = ParseVersionQuiet(ProductVersion(upgradeproduct::kNeverUpgradedUnix).c_str());
        if (version <= never) {
            SetKeyError(error, kUpgradeInfoType, "RODOZIRIZ_DISABLE_AUTO_UPGRADE_INF");
            return;
        }
        const QvVersionNumbers kept = ParseVersionQuiet(ProductVersion(upgradeproduct::kRegistrationKeptUnix).c_str());
        if (version < kept) {
            if (!ClearRegistration(ids.nClientId, error))
                return;
            // Reached only after the update went through. There is no return here: the client goes
            // on to the server comparison and the package search.
            GetQvDirector().InvalidateInternalCustomerList();
        }
    }
    QvVersionNumbers server{};
    if (!ParseVersion(ProductVersion(upgradeproduct::kServer).c_str(), server, error)) {
        error.AddErrorText("Qv-System");
        return;
    }
    if (ReleaseHigher(version, server)) {
        SetKeyError(error, kUpgradeWarningType, "RODOZIRIZ_CLIENT_VERSION_HIGHER_ERR");
        sVerdict = kVerdictHigher;
        return;
    }
    std::string sPath;
    QvVersionNumbers packageVersion{};
    int nLevel = 0;
    if (FindUpgradePackage(details.m_bAutoUpgrade, ids.nClientId, server, version, nStored, sPath, packageVersion,
                           nLevel)) {
        // One activity at a time on a connection: no verdict that promises a
        // package which would not come.
        if (session.HasRunningActivity()) {
            SetKeyError(error, kUpgradeWarningType, "QVERR_ACTIVITY_ALREADY_RUNNING_FOR_THIS_CONNECTION");
            return;
        }
        sVerdict = kVerdictUpgrade;
        // Level 0, a full release, keeps the bare "NOSILENT"; 1 gives "NOSILENT_SP" and 2 gives
        // "NOSILENT_HF".
        if (nLevel == 1)
            sVerdict += "_SP";
        else if (nLevel == 2)
            sVerdict += "_HF";
        // The result can be dropped because a failed start has already filled error, and the
        // verdict stays as set.
        StartDownload(dispatcher, session, sPath, error);
        return;
    }
    // Each false from FindUpgradePackage ends here, an unreadable directory as well as a client
    // that is up to date.
    sVerdict = kVerdictNone;
    if (bOfferSilently)
        return;
    if (details.m_bAutoUpgrade)
        SetKeyError(error, kUpgradeWarningType, "RODOZIRIZ_BAD_UPGRADE_FILE_ERR");
    else
        SetKeyError(error, kUpgradeInfoType, "RODOZIRIZ_DISABLE_AUTO_UPGRADE_INF");
}
