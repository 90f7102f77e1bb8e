// The test client's side of the credential checks: Client2FA (the users a
// passcode may go to, passcodes sent and checked) and LdapCredentials (the
// state of the LDAP check, new credentials), each sent over a logged-in
// CTestClient and waited for.
//
//   backupclient::CCredentialRequests credentials(client);
//   auto sent = credentials.SendPasscode(true, "admin", 1);   // to the administrator
//   auto checked = credentials.CheckPasscode(kClient2FAOpUseAdminCode, "admin", sCode);
//   auto state = credentials.LdapState();
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ombrixapi/records/ldapcredentialsrecords.h"
#include "ombrixapi/records/twofactorrecords.h"

class CTestClient;

namespace backupclient {

class CCredentialRequests {
public:
    explicit CCredentialRequests(CTestClient& client) : m_Client(client) {}

    // Operation 0: the user list replaced under the administrator's passcode.
    std::unique_ptr<Client2FA_Response_Msg> ReplaceUsers(const std::string& sAdminUser, const std::string& sPasscode,
                                                         int64_t nLastUpdate, const std::vector<Client2FAList>& users);
    // Operation 1.
    std::unique_ptr<Client2FA_Response_Msg> ListUsers();
    // Operation 2 (administrator) or 3 (the named user).
    std::unique_ptr<Client2FA_Response_Msg> SendPasscode(bool bAdministrator, const std::string& sUser,
                                                         int64_t nUses);
    // Operations 4 to 7 (kClient2FAOp*).
    std::unique_ptr<Client2FA_Response_Msg> CheckPasscode(int nOperation, const std::string& sUser,
                                                          const std::string& sPasscode);
    // LdapCredentials operation 1, and operation 0 with the credentials
    // (the password already in the stored-secret form).
    std::unique_ptr<LdapCredentials_Response_Msg> LdapState();
    std::unique_ptr<LdapCredentials_Response_Msg> LdapLogin(const std::string& sDomain, const std::string& sUser,
                                                            const std::string& sStoredPassword);

private:
    CTestClient& m_Client;
};

}  // namespace backupclient
