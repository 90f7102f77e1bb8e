/*
 * Turns each credential check into a single request over the client the object refers to and
 * returns the reply of that call. A method fills only the header fields its operation uses, and
 * the operation number travels beside the message rather than in it. Nothing is remembered between
 * calls, so user name, passcode and update time have to be passed in each time.
 */
#include "common/backupclient/credentialrequests.h"

#include "common/testclient.h"

namespace backupclient {

// The administrator's name and passcode share one header with the list. Users go out in the order
// given, duplicates included, and an empty vector still sends the request, with no items.
std::unique_ptr<Client2FA_Response_Msg> CCredentialRequests::ReplaceUsers(const std::string& sAdminUser,
                                                                          const std::string& sPasscode,
                                                                          int64_t nLastUpdate,
                                                                          const std::vector<Client2FAList>& users)
{
    Client2FA_Request_Msg request;
    request.m_Header.m_sUserName = sAdminUser;
    request.m_Header.m_sPasscode = sPasscode;
    request.m_Header.m_nLastUsersUpdate = nLastUpdate;
    for (const Client2FAList& user : users)
        request.m_Items.push_back(user);
    return m_Client.Call<Client2FA_Response_Msg>(request, kClient2FAOpReplaceUsers);
}

std::unique_ptr<Client2FA_Response_Msg> CCredentialRequests::ListUsers()
{
    Client2FA_Request_Msg request;
    return m_Client.Call<Client2FA_Response_Msg>(request, kClient2FAOpListUsers);
}

// The flag selects the operation and nothing else: sUser is sent in both cases, so an
// administrator has to be named too.
std::unique_ptr<Client2FA_Response_Msg> CCredentialRequests::SendPasscode(bool bAdministrator,
                                                                          const std::string& sUser, int64_t nUses)
{
    Client2FA_Request_Msg request;
    request.m_Header.m_sUserName = sUser;
    request.m_Header.m_nPasscodeUses = nUses;
    return m_Client.Call<Client2FA_Response_Msg>(request, bAdministrator ? kClient2FAOpSendAdminCode
                                                                         : kClient2FAOpSendUserCode);
}

std::unique_ptr<Client2FA_Response_Msg> CCredentialRequests::CheckPasscode(int nOperation, const std::string& sUser,
                                                                           const std::string& sPasscode)
{
    Client2FA_Request_Msg request;
    request.m_Header.m_sUserName = sUser;
    request.m_Header.m_sPasscode = sPasscode;
    return m_Client.Call<Client2FA_Response_Msg>(request, nOperation);
}

std::unique_ptr<LdapCredentials_Response_Msg> CCredentialRequests::LdapState()
{
    LdapCredentials_Request_Msg request;
    return m_Client.Call<LdapCredentials_Response_Msg>(request, kLdapCredentialsOpStored);
}

// The password is copied into the header unchanged, so the caller must bring it into the stored
// form first.
std::unique_ptr<LdapCredentials_Response_Msg> CCredentialRequests::LdapLogin(const std::string& sDomain,
                                                                             const std::string& sUser,
                                                                             const std::string& sStoredPassword)
{
    LdapCredentials_Request_Msg request;
    request.m_Header.m_sDomain = sDomain;
    request.m_Header.m_sUserName = sUser;
    request.m_Header.m_sPassword = sStoredPassword;
    return m_Client.Call<LdapCredentials_Response_Msg>(request, kLdapCredentialsOpSubmit);
}

}  // namespace backupclient
