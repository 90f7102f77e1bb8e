#include "sysrecords/ldapsettings.h"

#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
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
    case ldapsettings::kAccountSetting:
        ReadAccountSetting(pSettings->m_Header.m_nAccountId, *pAnswer);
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
