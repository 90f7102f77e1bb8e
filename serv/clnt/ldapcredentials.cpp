#include "serv/clnt/ldapcredentials.h"

#include <string>

#include "api/encryptedvalue.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/ldapcredentialsrecords.h"
#include "ombrixapi/records/ldapsettingsrecords.h"
#include "ombrixapi/records/secrettext.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "serv/clnt/clientsession.h"
#include "sysrecords/ldapsettings.h"
#include "system/links/ldapclients.h"

namespace {

constexpr int32_t kLdapRefusalType = 0x301;
constexpr int64_t kNotEnabled = 0;
constexpr int64_t kNotConfigured = 1;

// One read of the LDAP settings request, with no connection.
void AskLdapSettings(int nOperation, const LdapSettingsReq& key, LdapSettings_Response_Msg& response)
{
    LdapSettings_Request_Msg request;
    request.m_Header = key;
    OperOnLdapSettings(nullptr, nullptr, &request, &response, nOperation);
}

// Wipes the password of every item of a response before it goes.
void WipePasswords(LdapSettings_Response_Msg& response)
{
    for (LdapSettingsList& item : response.m_Items)
        WipeSecretText(item.m_sPassword);
}

void Answer(LdapCredentials_Response_Msg& response, int64_t nStatus, const std::string& sText)
{
    response.m_Header.m_nStatus = nStatus;
    response.m_Header.m_sStatusText = sText;
}

void AnswerStatus(LdapCredentials_Response_Msg& response, int64_t nStatus)
{
    Answer(response, nStatus, GetLdapValidationText(nStatus));
}

void CheckStoredUser(IClientSession& session, LdapCredentials_Response_Msg& response)
{
    if (!session.IsLdapRequired() || !IsLdapClientKind(session.LoginDetails().m_nClientKind)) {
        session.SetLdapRequired(false);
        AnswerStatus(response, kLdapStatusNotNeeded);
        return;
    }
    if (session.IsLdapValidated()) {
        AnswerStatus(response, kLdapValidationSucceeded);
        return;
    }
    const ClientSessionIds ids = session.SessionIds();
    LdapSettingsList account, server, client;
    int64_t nStatus = kNotEnabled;
    CApiError error;
    const bool bValid = ReadCustomerLdapSettings(ids.nAccountId, account, nStatus, error) &&
                        ReadServerLdapSettings(account.m_nLdapId, server, nStatus, error) &&
                        ReadClientLdapSettings(ids.nClientId, client, nStatus, error) &&
                        CheckLdapAccount(server, account, client, nStatus, error);
    WipeSecretText(server.m_sPassword);
    if (!bValid) {
        Answer(response, nStatus, error.m_nNumber != 0 ? error.m_sText : GetLdapValidationText(nStatus));
        return;
    }
    session.SetLdapValidated(true);
    AnswerStatus(response, kLdapValidationSucceeded);
}

void CheckNewCredentials(IClientSession& session, const LdapCredentialsReq& header,
                         LdapCredentials_Response_Msg& response)
{
    CApiError& error = response.m_Error;
    const ClientSessionIds ids = session.SessionIds();
    LdapSettingsList account, server;
    int64_t nStatus = kNotEnabled;
    if (!ReadCustomerLdapSettings(ids.nAccountId, account, nStatus, error) ||
        !ReadServerLdapSettings(account.m_nLdapId, server, nStatus, error)) {
        WipeSecretText(server.m_sPassword);
        if (error.m_nNumber == 0)
            AnswerStatus(response, nStatus);
        return;
    }
    LdapSettingsList client;
    client.m_nBoxId = ids.nClientId;
    client.m_sDomain = header.m_sDomain;
    client.m_sUserName = header.m_sUserName;
    client.m_sPassword = header.m_sPassword;
    if (!CEncryptedValue::DecryptSettingValue(client.m_sPassword, error)) {
        WipeSecretText(server.m_sPassword);
        WipeSecretText(client.m_sPassword);
        Answer(response, kLdapValidationFailed,
               std::string(GetLdapValidationText(kLdapValidationFailed)) + "(failed to decrypt client password).");
        // The status and its text go back with the coder's error.
        response.m_bBodyWithError = true;
        return;
    }
    const bool bProved = ValidateLdapClient(server, account, client, nStatus, error);
    WipeSecretText(server.m_sPassword);
    WipeSecretText(client.m_sPassword);
    if (!bProved) {
        AnswerStatus(response, kLdapValidationFailed);
        return;
    }
    error.Clear();
    LdapSettings_Request_Msg store;
    LdapSettingsList& item = store.m_Items.emplace_back();
    item.m_nBoxId = ids.nClientId;
    item.m_sDomain = header.m_sDomain;
    item.m_sUserName = header.m_sUserName;
    LdapSettings_Response_Msg stored;
    OperOnLdapSettings(nullptr, nullptr, &store, &stored, ldapsettings::kStoreClientSettings);
    if (stored.m_Error.m_nNumber != 0) {
        error = stored.m_Error;
        return;
    }
    session.SetLdapValidated(true);
    AnswerStatus(response, kLdapValidationSucceeded);
}

}  // namespace

bool ReadCustomerLdapSettings(int64_t nAccountId, LdapSettingsList& settings, int64_t& nStatus, CApiError& error)
{
    LdapSettingsReq key;
    key.m_nAccountID = nAccountId;
    LdapSettings_Response_Msg response;
    AskLdapSettings(ldapsettings::kAccountSetting, key, response);
    nStatus = kNotEnabled;
    if (response.m_Error.m_nNumber != 0) {
        error = response.m_Error;
        return false;
    }
    if (response.m_Items.empty())
        return false;
    settings.m_nLdapId = response.m_Items[0].m_nLdapId;
    settings.m_nAccountID = nAccountId;
    settings.m_sDomain = response.m_Items[0].m_sDomain;
    return true;
}

bool ReadServerLdapSettings(int64_t nLdapId, LdapSettingsList& settings, int64_t& nStatus, CApiError& error)
{
    LdapSettingsReq key;
    key.m_nLdapId = nLdapId;
    LdapSettings_Response_Msg response;
    AskLdapSettings(ldapsettings::kListServers, key, response);
    if (response.m_Error.m_nNumber != 0) {
        WipePasswords(response);
        nStatus = kNotEnabled;
        error = response.m_Error;
        error.AddErrorText("LdapSettingsListLdap");
        return false;
    }
    nStatus = kNotConfigured;
    if (response.m_Items.empty()) {
        error.SetError(-1, "LDAP server is not available.", kLdapRefusalType);
        return false;
    }
    settings = response.m_Items[0];
    WipePasswords(response);
    if (settings.m_sAddress.empty()) {
        error.SetError(-1, "LDAP server address is empty.", kLdapRefusalType);
        return false;
    }
    if (settings.m_sUserName.empty()) {
        error.SetError(-1, "LDAP server login user is empty.", kLdapRefusalType);
        return false;
    }
    if (!CEncryptedValue::DecryptSettingValue(settings.m_sPassword, error)) {
        nStatus = kLdapValidationFailed;
        error.AddErrorText("Failed to decrypt LDAP server password.");
        return false;
    }
    return true;
}

bool ReadClientLdapSettings(int64_t nClientId, LdapSettingsList& settings, int64_t& nStatus, CApiError& error)
{
    LdapSettingsReq key;
    key.m_nBoxId = nClientId;
    LdapSettings_Response_Msg response;
    AskLdapSettings(ldapsettings::kClientSetting, key, response);
    if (response.m_Error.m_nNumber != 0) {
        nStatus = kNotEnabled;
        error = response.m_Error;
    }
    if (response.m_Items.empty() || response.m_Items[0].m_sUserName.empty()) {
        nStatus = kNotConfigured;
        return false;
    }
    settings.m_nBoxId = nClientId;
    settings.m_sDomain = response.m_Items[0].m_sDomain;
    settings.m_sUserName = response.m_Items[0].m_sUserName;
    return true;
}

int SysOnLdapCredentials(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pAsk = dynamic_cast<LdapCredentials_Request_Msg*>(pRequest);
    auto* pAnswer = dynamic_cast<LdapCredentials_Response_Msg*>(pResponse);
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    if (pAsk == nullptr || pAnswer == nullptr || pSession == nullptr) {
        SetKeyError(pResponse->m_Error, kLdapRefusalType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    switch (nOperation) {
    case kLdapCredentialsOpSubmit:
        CheckNewCredentials(*pSession, pAsk->m_Header, *pAnswer);
        break;
    case kLdapCredentialsOpStored:
        CheckStoredUser(*pSession, *pAnswer);
        break;
    default:
        SetKeyError(pAnswer->m_Error, kLdapRefusalType, "QVERR_INVALID_OPERATION");
        break;
    }
    return 0;
}
