#include "sysrecords/ldapsettings.h"

#include <ctime>
#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/ldapsettingsrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"

namespace {

constexpr int32_t kLdapSettingsErrorType = 0x301;
// Flag bit of a setting removed while its owner is shared.
constexpr int64_t kRemovedWhileShared = 1;

// The live settings (not removed while shared) of the owner pszIdName
// names: one item per row of the query, filled by fill from its three
// columns.  A failed query leaves its error in the response.
template <class Fill>
void ReadSettings(const char* pszSql, const char* pszIdName, int64_t nId, LdapSettings_Response_Msg& response,
                  Fill fill)
{
    ApiPreparedStatement query;
    query.m_sSQL = pszSql;
    query.SetLong(pszIdName, nId);
    query.SetLong(":DeleteFlag", kRemovedWhileShared);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, response.m_Error);
    if (!rows)
        return;
    while (rows->Next() == 0)
        fill(*rows, response.m_Items.emplace_back());
}

void ReadAccountSetting(int64_t nAccountId, LdapSettings_Response_Msg& response)
{
    ReadSettings("SELECT  ldap_id, domain, flag  FROM ldap_customer  WHERE account_id = :AccountID  AND   "
                 "(flag & :DeleteFlag )=0 ",
                 ":AccountID", nAccountId, response, [](ApiResultSet& row, LdapSettingsList& item) {
                     item.m_nLdapId = sysdb::ColumnLong(row, 0);
                     item.m_sDomain = sysdb::ColumnText(row, 1);
                     item.m_nFlags = sysdb::ColumnLong(row, 2);
                 });
}

void ReadClientSetting(int64_t nBoxId, LdapSettings_Response_Msg& response)
{
    ReadSettings("SELECT  domain, username, flag  FROM   ldap_qvbox  WHERE  box_id = :BoxID  AND   "
                 "(flag & :DeleteFlag )=0 ",
                 ":BoxID", nBoxId, response, [](ApiResultSet& row, LdapSettingsList& item) {
                     item.m_sDomain = sysdb::ColumnText(row, 0);
                     item.m_sUserName = sysdb::ColumnText(row, 1);
                     item.m_nFlags = sysdb::ColumnLong(row, 2);
                 });
}

void ListServers(int64_t nLdapId, LdapSettings_Response_Msg& response)
{
    ApiPreparedStatement query;
    query.m_sSQL = nLdapId > 0 ? "SELECT ldap_id, address, description, domain, username, password, flag "
                                 "FROM ldap_qvsys WHERE ldap_id = :LdapID ORDER BY ldap_id"
                               : "SELECT ldap_id, address, description, domain, username, password, flag "
                                 "FROM ldap_qvsys ORDER BY ldap_id";
    if (nLdapId > 0)
        query.SetLong(":LdapID", nLdapId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, response.m_Error);
    if (!rows)
        return;
    while (rows->Next() == 0) {
        LdapSettingsList& item = response.m_Items.emplace_back();
        item.m_nLdapId = sysdb::ColumnLong(*rows, 0);
        item.m_sAddress = sysdb::ColumnText(*rows, 1);
        item.m_sDescription = sysdb::ColumnText(*rows, 2);
        item.m_sDomain = sysdb::ColumnText(*rows, 3);
        item.m_sUserName = sysdb::ColumnText(*rows, 4);
        item.m_sPassword = sysdb::ColumnText(*rows, 5);
        item.m_nFlags = sysdb::ColumnLong(*rows, 6);
    }
}

// One client's setting: its row updated, or inserted when it has none.
bool StoreClientSetting(ApiDatabase& database, const LdapSettingsList& item, int64_t tNow, CApiError& error)
{
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE ldap_qvbox SET domain = :Domain, username = :UserName, flag = :Flag, "
                    "last_update = :Now WHERE box_id = :BoxID";
    update.SetString(":Domain", item.m_sDomain);
    update.SetString(":UserName", item.m_sUserName);
    update.SetLong(":Flag", item.m_nFlags);
    update.SetLong(":Now", tNow);
    update.SetLong(":BoxID", item.m_nBoxId);
    ApiPreparedStatement insert;
    insert.m_sSQL = "INSERT INTO ldap_qvbox (box_id, domain, username, flag, last_update) "
                    "SELECT :BoxID, :Domain, :UserName, :Flag, :Now "
                    "WHERE NOT EXISTS (SELECT 1 FROM ldap_qvbox WHERE box_id = :BoxID)";
    insert.SetString(":Domain", item.m_sDomain);
    insert.SetString(":UserName", item.m_sUserName);
    insert.SetLong(":Flag", item.m_nFlags);
    insert.SetLong(":Now", tNow);
    insert.SetLong(":BoxID", item.m_nBoxId);
    return sysdb::Execute(database, update, error) && sysdb::Execute(database, insert, error);
}

void StoreClientSettings(const LdapSettings_Request_Msg& request, LdapSettings_Response_Msg& response)
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), response.m_Error);
    if (pDatabase == nullptr)
        return;
    const int64_t tNow = static_cast<int64_t>(std::time(nullptr));
    for (const LdapSettingsList& item : request.m_Items)
        if (!StoreClientSetting(*pDatabase, item, tNow, response.m_Error))
            return;
}

}  // namespace

int OperOnLdapSettings(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                       Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pSettings = dynamic_cast<LdapSettings_Request_Msg*>(pRequest);
    auto* pAnswer = dynamic_cast<LdapSettings_Response_Msg*>(pResponse);
    if (pSettings == nullptr || pAnswer == nullptr) {
        if (pResponse != nullptr)
            SetKeyError(pResponse->m_Error, kLdapSettingsErrorType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    switch (nOperation) {
    case ldapsettings::kStoreClientSettings:
        StoreClientSettings(*pSettings, *pAnswer);
        break;
    case ldapsettings::kListServers:
        ListServers(pSettings->m_Header.m_nLdapId, *pAnswer);
        break;
    case ldapsettings::kAccountSetting:
        ReadAccountSetting(pSettings->m_Header.m_nAccountID, *pAnswer);
        break;
    case ldapsettings::kClientSetting:
        ReadClientSetting(pSettings->m_Header.m_nBoxId, *pAnswer);
        break;
    default:
        SetKeyError(pAnswer->m_Error, kLdapSettingsErrorType, "QVERR_INVALID_OPERATION");
        break;
    }
    return 0;
}
