/*
 * Validates directory logins against a customer's LDAP server and turns the outcome into a status
 * code and an error. Each validation opens a fresh LdapServerLink from the server record, binds
 * with the server's own login and then, where needed, looks up or binds the user. The server's
 * bind must come first, because the link stores that login and reuses it for later look-ups.
 * Failures pass through ReportFailure; the remaining functions classify clients, name status codes
 * and split addresses.
 */
#include "system/links/ldapclients.h"

#include <cstdlib>
#include <memory>
#include <string.h>
#include <strings.h>

#include "ombrixapi/apierror.h"
#include "ombrixapi/records/ldapsettingsrecords.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "system/links/ldaplink.h"

namespace {

constexpr int kDefaultLdapPort = 389;
constexpr int32_t kValidationErrorType = 0x301;

// Returns a reference into one of the three records, so the result is valid only while that record
// lives. With an empty client domain and "corp.example" at the customer, the customer's wins over
// the server's.
const std::string& ChosenDomain(const LdapSettingsList& server, const LdapSettingsList& account,
                                const LdapSettingsList& client)
{
    if (!client.m_sDomain.empty())
        return client.m_sDomain;
    if (!account.m_sDomain.empty())
        return account.m_sDomain;
    return server.m_sDomain;
}

// A client may name its own domain only when its customer has none or the
// same one (letters in any case): a shared directory holds other
// customers' domains too.
bool IsCustomersDomain(const LdapSettingsList& account, const LdapSettingsList& client)
{
    return client.m_sDomain.empty() || account.m_sDomain.empty() ||
           strcasecmp(client.m_sDomain.c_str(), account.m_sDomain.c_str()) == 0;
}

// The link's failure text as the report shows it: a message key becomes
// its text.
std::string FailureText(const std::string& sText)
{
    // A text shorter than six characters simply compares unequal. A key without a translation
    // (number 0) and plain library text are both returned as they came.
    if (sText.compare(0, 6, "QVERR_") == 0) {
        const CTranslatedLocalizedString text(sText.c_str());
        if (text.m_nNumber != 0)
            return text.m_sText;
    }
    return sText;
}

void ReportFailure(const std::string& sLinkError, const std::string& sUser, const std::string& sDomain,
                   int64_t& nStatus, CApiError& error)
{
    nStatus = kLdapValidationFailed;
    SetKeyError(error, kValidationErrorType, "ERR_LDAP_SERVER_VALIDATION_FAILED");
    error.AddErrorText(FailureText(sLinkError).c_str());
    error.AddErrorText(sUser.c_str());
    error.AddErrorText(sDomain.c_str());
}

// The link is new for each validation, so the login that BindTest stores in it is dropped with it.
std::unique_ptr<LdapServerLink> MakeLink(const LdapSettingsList& server)
{
    std::string sHost;
    int nPort = kDefaultLdapPort;
    SplitLdapAddress(server.m_sAddress, sHost, nPort);
    auto pLink = std::make_unique<LdapServerLink>(sHost, nPort);
    pLink->SetBindMethod(LdapServerLink::BindMethodOfFlags(server.m_nFlags));
    return pLink;
}

}  // namespace

const char* GetLdapValidationText(int64_t nStatus)
{
    switch (nStatus) {
    case 0:
        return "Account is not enabled for LDAP validation.";
    case 1:
        return "Qv-Client LDAP settings have not been configured.";
    case 2:
        return "Waiting for LDAP validation.";
    case 3:
        return "LDAP validation failed.";
    case 255:
        return "LDAP validation successful.";
    default:
        return "Unknown errors";
    }
}

void SplitLdapAddress(const std::string& sAddress, std::string& sHost, int& nPort)
{
    // "dc1:636" gives host "dc1" and port 636, the port on which the link uses LDAPS.
    const size_t nColon = sAddress.find(':');
    if (nColon == std::string::npos) {
        sHost = sAddress;
        nPort = kDefaultLdapPort;
        return;
    }
    sHost = sAddress.substr(0, nColon);
    nPort = std::atoi(sAddress.c_str() + nColon + 1);
}

bool CheckLdapAccount(const LdapSettingsList& server, const LdapSettingsList& account,
                            const LdapSettingsList& client, int64_t& nStatus, CApiError& error)
{
    const std::string& sDomain = ChosenDomain(server, account, client);
    if (!IsCustomersDomain(account, client)) {
        ReportFailure("QVERR_LDAP_DOMAIN_NOT_CUSTOMERS", client.m_sUserName, client.m_sDomain, nStatus, error);
        return false;
    }
    const auto pLink = MakeLink(server);
    // CheckUserAccount below binds again with the login that this call stores; the client's
    // password is not used here.
    std::string sFailure = pLink->BindTest(server.m_sUserName, server.m_sPassword, sDomain);
    if (sFailure.empty())
        sFailure = pLink->CheckUserAccount(client.m_sUserName, sDomain);
    if (!sFailure.empty()) {
        ReportFailure(sFailure, client.m_sUserName, sDomain, nStatus, error);
        return false;
    }
    nStatus = kLdapValidationSucceeded;
    error.Clear();
    return true;
}

bool ValidateLdapServer(const LdapSettingsList& server, int64_t& nStatus, CApiError& error)
{
    const auto pLink = MakeLink(server);
    const std::string sFailure = pLink->BindTest(server.m_sUserName, server.m_sPassword, server.m_sDomain);
    if (!sFailure.empty()) {
        ReportFailure(sFailure, server.m_sUserName, server.m_sDomain, nStatus, error);
        return false;
    }
    // With kBindDn the successful bind is the whole test. A flag word without a bind method passes
    // BindTest without contacting the server, so there this look-up makes the first connection.
    if (pLink->BindMethod() != LdapServerLink::kBindDn) {
        // Customer and client both carry the server's domain, so the customer check passes and the
        // chosen domain is the server's.
        LdapSettingsList account;
        account.m_nLdapId = server.m_nLdapId;
        account.m_sDomain = server.m_sDomain;
        LdapSettingsList self;
        self.m_sDomain = server.m_sDomain;
        self.m_sUserName = server.m_sUserName;
        self.m_sPassword = server.m_sPassword;
        const bool bUsable = CheckLdapAccount(server, account, self, nStatus, error);
        // Wipes the plain password copy before either way out of this block.
        explicit_bzero(self.m_sPassword.data(), self.m_sPassword.size());
        if (!bUsable) {
            error.AddErrorText("Please make sure you input the correct domain name.");
            error.AddErrorText(server.m_sDomain.c_str());
            return false;
        }
    }
    // Already set when the look-up ran; with kBindDn these lines are what reports success.
    nStatus = kLdapValidationSucceeded;
    error.Clear();
    return true;
}

bool ValidateLdapClient(const LdapSettingsList& server, const LdapSettingsList& account,
                             const LdapSettingsList& client, int64_t& nStatus, CApiError& error)
{
    const std::string& sDomain = ChosenDomain(server, account, client);
    if (!IsCustomersDomain(account, client)) {
        ReportFailure("QVERR_LDAP_DOMAIN_NOT_CUSTOMERS", client.m_sUserName, client.m_sDomain, nStatus, error);
        return false;
    }
    const auto pLink = MakeLink(server);
    std::string sFailure = pLink->BindTest(server.m_sUserName, server.m_sPassword, sDomain);
    if (sFailure.empty()) {
        // Bind returns an empty string, meaning success, when no bind method is selected; without
        // bBindsUser that would accept a password nobody checked.
        const int nMethod = pLink->BindMethod();
        const bool bBindsUser = nMethod == LdapServerLink::kBindPrincipal || nMethod == LdapServerLink::kBindDn ||
                                nMethod == LdapServerLink::kBindNtlm;
        // An empty password would be an anonymous bind, which proves nothing.
        if (client.m_sPassword.empty() || !bBindsUser)
            sFailure = "QVERR_LDAP_NO_PASSWORD_PROVED";
        else
            sFailure = pLink->Bind(client.m_sUserName, client.m_sPassword, sDomain);
    }
    if (!sFailure.empty()) {
        ReportFailure(sFailure, client.m_sUserName, sDomain, nStatus, error);
        return false;
    }
    // Returns without writing nStatus or error, so the caller must go by the return value. The
    // other path has both set by CheckLdapAccount, which opens a second link.
    if (pLink->BindMethod() == LdapServerLink::kBindDn)
        return true;
    if (!CheckLdapAccount(server, account, client, nStatus, error)) {
        error.AddErrorText("Please make sure you input the correct domain name.");
        error.AddErrorText(sDomain.c_str());
        return false;
    }
    return true;
}

bool IsLdapClientKind(int64_t nKind)
{
    // 357 is 0x165, whose low byte is 101, so it counts as an LDAP kind.
    switch (nKind & 0xff) {
    case 101: case 102: case 103: case 104: case 105: case 106: case 110: case 112: case 113: case 117:
    case 118: case 125: case 134: case 139: case 140: case 141: case 153: case 156: case 157: case 168:
    case 169:
        return true;
    default:
        return false;
    }
}

bool IsLdapPlatform(int64_t nPlatform)
{
    // The whole code is compared here, without the low-byte mask of IsLdapClientKind: 306 (0x132)
    // is true although its low byte is 50.
    return nPlatform != 50 && nPlatform != 51 && nPlatform != 52 && nPlatform != 60;
}
