#include "serv/clnt/appupgrades.h"

#include <memory>
#include <string>
#include <vector>

#include "activity/upgrade/appupgradeactivity.h"
#include "api/eventlog.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/clientclusterrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/platformfs.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "serv/clnt/clientsession.h"
#include "serv/clnt/upgradepackages.h"
#include "system/chain/clientfilequeue.h"
#include "util/settings.h"

namespace {

constexpr int32_t kAppErrorType = 0x301;
constexpr int32_t kAppInfoType = 0x101;
constexpr int64_t kInstalledVersionAttribute = 4;

void AddSeparator(std::string& sPath)
{
    if (sPath.empty() || (sPath.back() != '/' && sPath.back() != '\\'))
        sPath += platformfs::GetStringSeparator();
}

// The installed application's version of the session's node (attribute
// 4); 0.0.0.0 when it is missing, cannot be read or parsed.
QvVersionNumbers InstalledVersion(const ClientSessionIds& ids)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT attrvalue FROM qvclientinfo WHERE box_id=:BoxID AND box_cluster_id=:Node "
                   "AND attr_id=:Attr";
    query.SetLong(":BoxID", ids.nClientId);
    query.SetLong(":Node", ids.nBoxClusterId);
    query.SetLong(":Attr", kInstalledVersionAttribute);
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    std::string sValue = "0";
    if (rows && rows->Next() == 0)
        sValue = sysdb::ColumnText(*rows, 0);
    return ParseVersionQuiet(sValue.c_str());
}

}  // namespace

int SysOnAppUpgrades(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation)
{
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    CApiError& error = pResponse->m_Error;
    if ((nOperation != kAppUpgradesOpList && nOperation != kAppUpgradesOpPush) || pSession == nullptr) {
        SetKeyError(error, kAppErrorType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    const ClientSessionIds ids = pSession->SessionIds();
    const ClientLoginDetails details = pSession->LoginDetails();
    std::string sHotfix;
    std::vector<std::string> names;
    if (details.m_bAutoUpgrade) {
        CApiError listError;
        if (!GetHotfixDirectory(ids.nAccountId, ids.nClientId, sHotfix, listError) ||
            !ListApplicationPackages(sHotfix, names, listError))
            LogApiError(listError, "", ids.nClientId, "AppUpgrades");
    }

    if (nOperation == kAppUpgradesOpPush) {
        const AppUpgradesReq* pHeader = MessageHeader<AppUpgradesReq>(pRequest);
        if (pHeader == nullptr) {
            SetKeyError(error, kAppErrorType, "QVERR_INVALID_OPERATION");
            return 0;
        }
        if (!details.m_bAutoUpgrade) {
            SetKeyError(error, kAppInfoType, "RODOZIRIZ_DISABLE_AUTO_UPGRADE_INF");
            return 0;
        }
        bool bListed = false;
        for (const std::string& sName : names)
            bListed = bListed || sName == pHeader->m_sPackageName;
        if (!bListed) {
            SetKeyError(error, kAppErrorType, "QVERR_INVALID_UPG_FILE_NAME", pHeader->m_sPackageName);
            return 0;
        }
        if (pSession->HasRunningActivity()) {
            SetKeyError(error, kAppErrorType, "QVERR_ACTIVITY_ALREADY_RUNNING_FOR_THIS_CONNECTION");
            return 0;
        }
        const std::shared_ptr<IClientFileQueue> pQueue =
            std::dynamic_pointer_cast<IClientFileQueue>(pDispatcher->GetSelf().lock());
        if (!pQueue) {
            SetKeyError(error, kAppErrorType, "ERR_CONNECTION_LOST_BEFORE_ACTIVITY_START");
            return 0;
        }
        std::string sPath = Settings().GetUpgradeDir();
        AddSeparator(sPath);
        if (!sHotfix.empty()) {
            sPath += sHotfix;
            AddSeparator(sPath);
        }
        sPath += pHeader->m_sPackageName;
        auto pActivity = std::make_shared<CApplicationAutoUpgradeActivity>(
            sPath, ids.nAccountId, ids.nClientId, pQueue, details.m_nClientKind, pDispatcher->GetUserName());
        pSession->StartSessionActivity(pActivity, error);
        return 0;
    }

    auto* pItems = MessageItems<AppUpgradesList>(pResponse);
    if (pItems == nullptr || !details.m_bAutoUpgrade)
        return 0;
    pItems->clear();
    const QvVersionNumbers installed = InstalledVersion(ids);
    for (const std::string& sName : names) {
        if (!OffersApplicationPackage(sName, installed))
            continue;
        AppUpgradesList item;
        item.m_sPackageName = sName;
        pItems->push_back(item);
    }
    return 0;
}
