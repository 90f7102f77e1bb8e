// The operator's RollingUpgrade request.
#include "qvsystem/operator/clients/operrollingupgrade.h"

#include <map>
#include <memory>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/upgrademessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "program/qvversion.h"
#include "qvsystem/app/serverversion.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/operframe.h"
#include "util/datetime.h"
#include "util/versiontext.h"

namespace operrollingupgrade {

void SetPriorities(ApiDatabase& database, const RollingUpgrade_Request_Msg& request, CApiError& error)
{
    const RollingUpgradeReq& header = request.m_Header;
    if (header.m_lSetDefault != 0) {
        ApiPreparedStatement update;
        update.m_sSQL = "UPDATE upgrade_config SET default_priority = :default_priority";
        update.SetLong(":default_priority", header.m_lUpgradePriority);
        if (!sysdb::Execute(database, update, error))
            return;
    }
    for (const RollingUpgradeList& item : request.m_Items) {
        ApiPreparedStatement update;
        update.m_sSQL = "UPDATE qvbox SET upgrade_priority = :upgrade_priority WHERE box_id = :box_id";
        update.SetLong(":upgrade_priority", header.m_lUpgradePriority);
        update.SetLong(":box_id", item.m_lBoxID);
        if (!sysdb::Execute(database, update, error))
            return;
    }
}

bool SetWindow(ApiDatabase& database, const RollingUpgradeReq& header, CApiError& error)
{
    ApiPreparedStatement update;
    update.m_sSQL =
        "UPDATE upgrade_config SET upgrade_start = :upgrade_start, upgrade_end = :upgrade_end, "
        "priority_period = :priority_period";
    update.SetLong(":upgrade_start", GetPeriodBoundary(PeriodUnitDay, true, header.m_lUpgradeStart));
    update.SetLong(":upgrade_end", GetPeriodBoundary(PeriodUnitDay, false, header.m_lUpgradeEnd));
    update.SetLong(":priority_period", header.m_lPriorityPeriod);
    return sysdb::Execute(database, update, error);
}

// Runs a query; null with the database error when it cannot run.
std::unique_ptr<ApiResultSet> Rows(ApiDatabase& database, const char* pszSQL, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(database.ExecuteQuery(pszSQL));
    if (!rows)
        sysdb::SetDatabaseError(error, database);
    return rows;
}

void List(ApiDatabase& database, RollingUpgradeResp& answer, ApiItems<RollingUpgradeList>& items, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows =
        Rows(database, "SELECT upgrade_start, upgrade_end, default_priority, priority_period FROM upgrade_config",
             error);
    if (!rows)
        return;
    if (rows->Next() == 0) {
        answer.m_lUpgradeStart = sysdb::ColumnLong(*rows, 0);
        answer.m_lUpgradeEnd = sysdb::ColumnLong(*rows, 1);
        answer.m_lDefaultPriority = sysdb::ColumnLong(*rows, 2);
        answer.m_lPriorityPeriod = sysdb::ColumnLong(*rows, 3);
    }
    rows = Rows(database, "SELECT account_id, company_name FROM customer ORDER BY company_name", error);
    if (!rows)
        return;
    while (rows->Next() == 0) {
        RollingUpgradeList& item = items.emplace_back();
        item.m_lAccountID = sysdb::ColumnLong(*rows, 0);
        item.m_sCompanyName = sysdb::ColumnText(*rows, 1);
    }
    rows = Rows(database,
                "SELECT c.account_id, c.company_name, b.box_id, b.qvbox_snum, b.description, b.upgrade_priority "
                "FROM customer c, qvbox b WHERE c.account_num = b.account_num ORDER BY c.company_name, "
                "b.qvbox_snum",
                error);
    if (!rows)
        return;
    std::map<int64_t, RollingUpgradeList> pending;
    while (rows->Next() == 0) {
        RollingUpgradeList client;
        client.m_lAccountID = sysdb::ColumnLong(*rows, 0);
        client.m_sCompanyName = sysdb::ColumnText(*rows, 1);
        client.m_lBoxID = sysdb::ColumnLong(*rows, 2);
        client.m_sQvBoxNumber = sysdb::ColumnText(*rows, 3);
        client.m_sDescription = sysdb::ColumnText(*rows, 4);
        client.m_lUpgradePriority = sysdb::ColumnLong(*rows, 5);
        pending.emplace(client.m_lBoxID, std::move(client));
    }
    const std::string& sLowest = g_Version.GetMinVersion(qvproduct::kMinCompatibleClient);
    const std::string& sHighest = g_Version.GetMinVersion(qvproduct::kMaxCompatibleClient);
    rows = Rows(database,
                "SELECT box_id, box_cluster_id, client_version, last_upgrade, upgrade_status FROM qvbox_cluster "
                "ORDER BY box_id, last_upgrade DESC",
                error);
    if (!rows)
        return;
    while (rows->Next() == 0) {
        const auto found = pending.find(sysdb::ColumnLong(*rows, 0));
        if (found == pending.end())
            continue;
        RollingUpgradeList& client = found->second;
        client.m_sClientVersion = sysdb::ColumnText(*rows, 2);
        client.m_lLastUpgrade = sysdb::ColumnLong(*rows, 3);
        client.m_lUpgradeStatus = sysdb::ColumnLong(*rows, 4);
        client.m_lVersionState = ClientVersionCompatibility(client.m_sClientVersion, sLowest, sHighest);
        items.push_back(client);
        pending.erase(found);
    }
}

}  // namespace operrollingupgrade

int ClientVersionCompatibility(const std::string& sVersion, const std::string& sLowest, const std::string& sHighest)
{
    QvVersionNumbers version{};
    QvVersionNumbers lowest{};
    QvVersionNumbers highest{};
    CApiError ignored;
    if (!ParseVersion(sVersion.c_str(), version, ignored) || !ParseVersion(sLowest.c_str(), lowest, ignored) ||
        !ParseVersion(sHighest.c_str(), highest, ignored))
        return -2;
    if (version < lowest)
        return -1;
    if (version > highest)
        return 1;
    return 0;
}

int OperOnRollingUpgrade(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                         Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace operrollingupgrade;
    CApiError& error = pResponse->m_Error;
    const auto* pAsk = dynamic_cast<RollingUpgrade_Request_Msg*>(pRequest);
    auto* pAnswer = MessageHeader<RollingUpgradeResp>(pResponse);
    auto* pItems = MessageItems<RollingUpgradeList>(pResponse);
    if (nOperation < 0 || nOperation > 3 || pAsk == nullptr || pAnswer == nullptr || pItems == nullptr) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    if (nOperation == 3)
        return 0;
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    if (nOperation == 0) {
        SetPriorities(*pDatabase, *pAsk, error);
        GetQvDirector().InvalidateInternalCustomerList();
    } else if (nOperation == 1) {
        if (SetWindow(*pDatabase, pAsk->m_Header, error))
            GetQvDirector().InvalidateInternalCustomerList();
    } else {
        List(*pDatabase, *pAnswer, *pItems, error);
    }
    return 0;
}
