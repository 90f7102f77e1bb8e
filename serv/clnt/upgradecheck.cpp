#include "serv/clnt/upgradecheck.h"

#include <cstdio>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "serv/clnt/clientsession.h"

namespace {

constexpr int kMacClientKind = 2;
constexpr int kWindowsClientKind = 1;

void RecordClientVersion(const ClientSessionIds& ids, const QvVersionNumbers& version, int nClientKind)
{
    DBManager::ProcessManagerUser user;
    CApiError ignored;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), ignored);
    if (pDatabase == nullptr)
        return;
    char szVersion[64];
    std::snprintf(szVersion, sizeof(szVersion), "%d.%d.%d.%d", version[0], version[1], version[2], version[3]);
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE qvbox_cluster SET client_version=:Version, client_type=:Type "
                    "WHERE box_id=:BoxID AND box_cluster_id=:Node";
    update.SetString(":Version", szVersion);
    update.SetLong(":Type", nClientKind == kMacClientKind ? kWindowsClientKind : nClientKind);
    update.SetLong(":BoxID", ids.nClientId);
    update.SetLong(":Node", ids.nBoxClusterId);
    update.ExecuteSQL(pDatabase);
}

}  // namespace

void CheckClientUpgrade(const ClientSessionIds& ids, const QvVersionNumbers& version, int nClientKind,
                        std::string& sVerdict, CApiError& error)
{
    sVerdict.clear();
    RecordClientVersion(ids, version, nClientKind);
    SetKeyError(error, kUpgradeInfoType, "RODOZIRIZ_DISABLE_AUTO_UPGRADE_INF");
}
