/*
 * Runs the directory side of a login check through the LDAP library: binding as a user, finding a
 * user's entry and reading its account flags. Each operation that needs the server opens its own
 * CHandle, so no connection lasts between calls; what a link keeps is the service login that
 * BindTest stores on success. FindUserDn and CheckUserAccount bind with that login, so BindTest
 * has to run first. Bind, BindTest and CheckUserAccount return an empty string for success,
 * otherwise a message key or a ready text.
 */
#include "system/links/ldaplink.h"

// Must stand before ldap.h, which otherwise hides the older calls used below, such as
// ldap_simple_bind_s, ldap_search_s and ldap_get_values.
#define LDAP_DEPRECATED 1
#include <lber.h>
#include <ldap.h>

#include <cstdio>
#include <cstdlib>
#include <string.h>
#include <sys/time.h>

#include <mutex>
#include <set>

#include "qvlocale/localizedstring.h"

namespace {

constexpr long long kUserDisabled = 0x2;
constexpr long long kUserLocked = 0x10;

std::string Translated(const char* pszKey, int nResult)
{
    return CTranslatedLocalizedString(pszKey, CFormattableData(ldap_err2string(nResult))).m_sText;
}

// The process's transport settings (SetLdapLinkOptions) and the servers
// already warned about for a plain link.
std::mutex g_OptionsMutex;
LdapLinkOptions g_Options;
std::set<std::string> g_PlainWarned;

// Returns a copy, so the lock is not held during network calls and a handle works with one
// consistent set of options.
LdapLinkOptions CurrentOptions()
{
    std::lock_guard<std::mutex> lock(g_OptionsMutex);
    return g_Options;
}

// Calls the options' warning once per server that is used over a plain link.
void WarnPlainOnce(const LdapLinkOptions& options, const std::string& sServer)
{
    {
        std::lock_guard<std::mutex> lock(g_OptionsMutex);
        if (!g_PlainWarned.insert(sServer).second)
            return;
    }
    // Called after the lock is released, so a callback that calls SetLdapLinkOptions does not
    // deadlock on the mutex.
    if (options.onPlainLink)
        options.onPlainLink(sServer);
}

// True when the server itself answered the StartTLS request with a refusal
// (it offers no TLS), as opposed to a handshake or a link that failed.
bool IsStartTlsRefused(int nResult)
{
    return nResult == LDAP_PROTOCOL_ERROR || nResult == LDAP_UNAVAILABLE || nResult == LDAP_UNWILLING_TO_PERFORM ||
           nResult == LDAP_OPERATIONS_ERROR || nResult == LDAP_NOT_SUPPORTED;
}

// Owns a library handle for one operation: protocol version 3, the network
// and operation time-outs, and TLS with the server's certificate checked
// (LDAPS on port 636, else StartTLS).  A server that refuses StartTLS is
// used in plain only when the options allow it; a certificate or handshake
// that fails is always a refusal.
class CHandle {
public:
    // ldap_initialize does not contact the server. On port 636 the connection and its TLS
    // handshake therefore come with the first bind or search, and their failure shows up there; on
    // any other port StartTLS connects right here.
    CHandle(const std::string& sHost, int nPort)
    {
        const LdapLinkOptions options = CurrentOptions();
        const bool bLdaps = nPort == 636;
        const std::string sUrl = (bLdaps ? "ldaps://" : "ldap://") + sHost + ":" + std::to_string(nPort);
        if (sHost.empty() || ldap_initialize(&m_pLdap, sUrl.c_str()) != LDAP_SUCCESS || m_pLdap == nullptr) {
            m_pLdap = nullptr;
            m_sError = "QVERR_LDAP_INIT_FAIL";
            return;
        }
        int nVersion = LDAP_VERSION3;
        ldap_set_option(m_pLdap, LDAP_OPT_PROTOCOL_VERSION, &nVersion);
        // Keeps the library from following a referral to another server.
        ldap_set_option(m_pLdap, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
        // Zero or a negative setting becomes 10 seconds. The network option limits connecting, the
        // other one the wait for a synchronous call's answer.
        const int nSeconds = options.nTimeoutSeconds > 0 ? options.nTimeoutSeconds : 10;
        timeval timeout{nSeconds, 0};
        ldap_set_option(m_pLdap, LDAP_OPT_NETWORK_TIMEOUT, &timeout);
        ldap_set_option(m_pLdap, LDAP_OPT_TIMEOUT, &timeout);
        int nDemand = LDAP_OPT_X_TLS_DEMAND;
        ldap_set_option(m_pLdap, LDAP_OPT_X_TLS_REQUIRE_CERT, &nDemand);
        if (!options.sCaFile.empty())
            ldap_set_option(m_pLdap, LDAP_OPT_X_TLS_CACERTFILE, options.sCaFile.c_str());
        // Zero asks for a client context. It has to follow the certificate options, because the
        // context is built from them, and come before StartTLS, which uses it.
        int nServer = 0;
        ldap_set_option(m_pLdap, LDAP_OPT_X_TLS_NEWCTX, &nServer);
        if (bLdaps)
            return;
        const int nTls = ldap_start_tls_s(m_pLdap, nullptr, nullptr);
        if (nTls == LDAP_SUCCESS)
            return;
        if (IsStartTlsRefused(nTls) && options.bPlainBinds) {
            WarnPlainOnce(options, sHost + ":" + std::to_string(nPort));
            return;
        }
        // m_pLdap stays set so that the destructor frees it; the error text alone makes Get()
        // return null.
        m_sError = IsStartTlsRefused(nTls) ? std::string("QVERR_LDAP_NO_TLS") : Translated("QVERR_LDAP_TLS_FAIL", nTls);
    }
    ~CHandle()
    {
        if (m_pLdap != nullptr)
            ldap_unbind_ext_s(m_pLdap, nullptr, nullptr);
    }
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;
    // Null when the handle is not usable; Error() says why.
    LDAP* Get() const { return m_sError.empty() ? m_pLdap : nullptr; }
    const std::string& Error() const { return m_sError; }

private:
    LDAP* m_pLdap = nullptr;
    std::string m_sError;
};

// Simple bind; the password buffer is the library's only copy.
int SimpleBind(LDAP* pLdap, const std::string& sName, const std::string& sPassword)
{
    return ldap_simple_bind_s(pLdap, sName.c_str(), sPassword.c_str());
}

enum class EntryRead { kValue, kNoValue, kUnreadable };

// The first value of the first attribute of the single entry of a result.
EntryRead FirstValue(LDAP* pLdap, LDAPMessage* pResult, std::string& sValue)
{
    LDAPMessage* pEntry = ldap_first_entry(pLdap, pResult);
    if (pEntry == nullptr)
        return EntryRead::kUnreadable;
    BerElement* pBer = nullptr;
    char* pszAttribute = ldap_first_attribute(pLdap, pEntry, &pBer);
    EntryRead read = EntryRead::kUnreadable;
    if (pszAttribute != nullptr) {
        char** ppValues = ldap_get_values(pLdap, pEntry, pszAttribute);
        if (ppValues != nullptr) {
            if (ldap_count_values(ppValues) > 0 && ppValues[0] != nullptr) {
                sValue = ppValues[0];
                read = EntryRead::kValue;
            } else {
                read = EntryRead::kNoValue;
            }
            ldap_value_free(ppValues);
        }
        ldap_memfree(pszAttribute);
    }
    // ldap_first_attribute allocates this for walking the attributes; the 0 leaves the buffer
    // alone, as it belongs to the result message.
    if (pBer != nullptr)
        ber_free(pBer, 0);
    return read;
}

}  // namespace

LdapServerLink::~LdapServerLink()
{
    explicit_bzero(m_sServicePassword.data(), m_sServicePassword.size());
}

// Tested in this order, so several bits give the first match: 0xC has 0x4 and 0x8 set and selects
// kBindPrincipal. The 4 at the end stands for no bind method.
int LdapServerLink::BindMethodOfFlags(long long nFlags)
{
    if ((nFlags & 0x4) != 0)
        return kBindPrincipal;
    if ((nFlags & 0x8) != 0)
        return kBindDn;
    if ((nFlags & 0x10) != 0)
        return kBindNtlm;
    return 4;
}

std::string LdapServerLink::UsersBase(const std::string& sDomain)
{
    std::string sBase = "CN=Users";
    size_t nStart = 0;
    // For "corp.example" (12 characters) the labels start at 0 and 5; then nStart becomes 13 and
    // the loop ends with "CN=Users,DC=corp,DC=example". An empty domain leaves just "CN=Users".
    while (nStart <= sDomain.size() && !sDomain.empty()) {
        size_t nEnd = sDomain.find('.', nStart);
        if (nEnd == std::string::npos)
            nEnd = sDomain.size();
        const std::string sLabel = sDomain.substr(nStart, nEnd - nStart);
        std::string sEscaped;
        for (size_t n = 0; n < sLabel.size(); ++n) {
            const unsigned char c = static_cast<unsigned char>(sLabel[n]);
            // These characters have a meaning in a distinguished name, '#' just at the start and a
            // blank at either end. Escaping keeps a label one value: "a,b" becomes "a\,b".
            const bool bSpecial = c == ',' || c == '+' || c == '"' || c == '\\' || c == '<' || c == '>' ||
                                  c == ';' || c == '=' || (c == '#' && n == 0) ||
                                  (c == ' ' && (n == 0 || n + 1 == sLabel.size()));
            if (c == 0) {
                sEscaped += "\\00";
            } else {
                if (bSpecial)
                    sEscaped += '\\';
                sEscaped += static_cast<char>(c);
            }
        }
        sBase += ",DC=" + sEscaped;
        nStart = nEnd + 1;
    }
    return sBase;
}

std::string LdapServerLink::EscapeFilterValue(const std::string& sValue)
{
    std::string sOut;
    for (unsigned char c : sValue) {
        // Without this a name could change the search filter: "a*" would match every name starting
        // with a, but becomes "a\2a" and matches the star itself. The four bytes hold the
        // backslash, two digits and the terminator.
        if (c == '*' || c == '(' || c == ')' || c == '\\' || c == 0) {
            char sz[4];
            std::snprintf(sz, sizeof sz, "\\%02x", c);
            sOut += sz;
        } else {
            sOut += static_cast<char>(c);
        }
    }
    return sOut;
}

// A failed bind returns the library's plain text. Nothing about the user is stored, so the service
// login kept by BindTest survives a user's bind.
std::string LdapServerLink::Bind(const std::string& sUser, const std::string& sPassword, const std::string& sDomain)
{
    if (m_nBindMethod == kBindNtlm)
        return "QVERR_LDAP_NO_NTLM";
    // Without a bind method nothing is asked of the server.
    if (m_nBindMethod != kBindPrincipal && m_nBindMethod != kBindDn)
        return std::string();
    CHandle handle(m_sHost, m_nPort);
    if (handle.Get() == nullptr)
        return handle.Error();
    int nResult = LDAP_SUCCESS;
    switch (m_nBindMethod) {
    case kBindNtlm:
        return "QVERR_LDAP_NO_NTLM";
    case kBindDn: {
        std::string sError;
        // Unless sUser is already a DN, this opens a second connection, bound with the stored
        // service login, while handle waits for the user's own bind.
        const std::string sDn = FindUserDn(sUser, sDomain, sError);
        if (sDn.empty())
            return sError;
        nResult = SimpleBind(handle.Get(), sDn, sPassword);
        break;
    }
    case kBindPrincipal:
        nResult = SimpleBind(handle.Get(), sUser + "@" + sDomain, sPassword);
        break;
    default:
        break;
    }
    return nResult == LDAP_SUCCESS ? std::string() : std::string(ldap_err2string(nResult));
}

std::string LdapServerLink::BindTest(const std::string& sUser, const std::string& sPassword,
                                     const std::string& sDomain)
{
    std::string sError = Bind(sUser, sPassword, sDomain);
    if (sError.empty()) {
        // Stored only after success, so a failed test leaves the earlier login in place.
        m_sServiceUser = sUser;
        m_sServiceDomain = sDomain;
        // The old bytes are wiped first, because the assignment may move to another buffer or
        // cover just part of them.
        explicit_bzero(m_sServicePassword.data(), m_sServicePassword.size());
        m_sServicePassword = sPassword;
    }
    return sError;
}

std::string LdapServerLink::FindUserDn(const std::string& sUser, const std::string& sDomain, std::string& sError)
{
    sError.clear();
    // A comma marks the name as a full DN, which is used as it stands without asking the server.
    if (sUser.find(',') != std::string::npos)
        return sUser;
    CHandle handle(m_sHost, m_nPort);
    if (handle.Get() == nullptr) {
        sError = handle.Error();
        return std::string();
    }
    const int nBind = SimpleBind(handle.Get(), m_sServiceUser, m_sServicePassword);
    if (nBind != LDAP_SUCCESS) {
        sError = Translated("QVERR_LDAP_BIND_FAIL", nBind);
        return std::string();
    }
    const std::string sFilter = "(sAMAccountName=" + EscapeFilterValue(sUser) + ")";
    char szAttribute[] = "distinguishedName";
    char* attributes[] = {szAttribute, nullptr};
    LDAPMessage* pResult = nullptr;
    const int nSearch = ldap_search_s(handle.Get(), UsersBase(sDomain).c_str(), LDAP_SCOPE_SUBTREE,
                                      sFilter.c_str(), attributes, 0, &pResult);
    std::string sDn;
    if (nSearch != LDAP_SUCCESS) {
        sError = Translated("QVERR_LDAP_SEARCH_FAIL", nSearch);
    } else {
        const int nCount = ldap_count_entries(handle.Get(), pResult);
        // Exactly one match is accepted: none means not found, and two or more would leave open
        // whose DN to bind with.
        if (nCount == 1) {
            switch (FirstValue(handle.Get(), pResult, sDn)) {
            case EntryRead::kValue:
                break;
            case EntryRead::kNoValue:
                sError = "QVERR_LDAP_NO_DN";
                break;
            case EntryRead::kUnreadable:
                sError = "QVERR_LDAP_GET_ENTRY_FAIL";
                break;
            }
        } else {
            sError = nCount == 0 ? "QVERR_LDAP_USER_NOT_FOUND" : "QVERR_LDAP_MULTI_USER";
        }
    }
    // The library may hand back a result message with a failed search too, so it is freed on both
    // paths.
    if (pResult != nullptr)
        ldap_msgfree(pResult);
    if (!sError.empty())
        sDn.clear();
    return sDn;
}

std::string LdapServerLink::CheckUserAccount(const std::string& sUser, const std::string& sDomain)
{
    if (m_nBindMethod == kBindNtlm)
        return "QVERR_LDAP_NO_NTLM";
    CHandle handle(m_sHost, m_nPort);
    if (handle.Get() == nullptr)
        return handle.Error();
    // The bind uses the service login, not sUser's. Without a bind method nBind stays LDAP_SUCCESS
    // and the search runs on an unbound handle.
    int nBind = LDAP_SUCCESS;
    switch (m_nBindMethod) {
    case kBindNtlm:
        return "QVERR_LDAP_NO_NTLM";
    case kBindDn:
        nBind = SimpleBind(handle.Get(), m_sServiceUser, m_sServicePassword);
        break;
    case kBindPrincipal:
        nBind = SimpleBind(handle.Get(), m_sServiceUser + "@" + m_sServiceDomain, m_sServicePassword);
        break;
    default:
        break;
    }
    if (nBind != LDAP_SUCCESS)
        return Translated("QVERR_LDAP_BIND_FAIL", nBind);

    char szAttribute[] = "userAccountControl";
    char* attributes[] = {szAttribute, nullptr};
    LDAPMessage* pResult = nullptr;
    int nSearch;
    if (sUser.find(',') != std::string::npos) {
        // The DN itself is the search base, and a null filter makes the library match any object
        // class.
        nSearch = ldap_search_s(handle.Get(), sUser.c_str(), LDAP_SCOPE_SUBTREE, nullptr, attributes, 0, &pResult);
    } else {
        const std::string sFilter = "(sAMAccountName=" + EscapeFilterValue(sUser) + ")";
        nSearch = ldap_search_s(handle.Get(), UsersBase(sDomain).c_str(), LDAP_SCOPE_SUBTREE, sFilter.c_str(),
                                attributes, 0, &pResult);
    }
    std::string sError;
    if (nSearch != LDAP_SUCCESS) {
        sError = Translated("QVERR_LDAP_SEARCH_FAIL", nSearch);
    } else {
        const int nCount = ldap_count_entries(handle.Get(), pResult);
        if (nCount == 1) {
            std::string sValue;
            switch (FirstValue(handle.Get(), pResult, sValue)) {
            case EntryRead::kValue: {
                // The value is decimal text. 512 passes, 514 (512 + 2) is disabled, and 530 (512 +
                // 16 + 2) has both bits and is reported as disabled, which is tested first.
                const long long nControl = std::strtoll(sValue.c_str(), nullptr, 10);
                if ((nControl & kUserDisabled) != 0)
                    sError = "QVERR_LDAP_USER_DISABLED";
                else if ((nControl & kUserLocked) != 0)
                    sError = "QVERR_LDAP_ACCOUNT_LOCKED";
                break;
            }
            case EntryRead::kNoValue:
                sError = "QVERR_LDAP_NO_USER_CTRL";
                break;
            case EntryRead::kUnreadable:
                sError = "QVERR_LDAP_GET_ENTRY_FAIL";
                break;
            }
        } else {
            sError = nCount == 0 ? "QVERR_LDAP_USER_NOT_FOUND" : "QVERR_LDAP_MULTI_USER";
        }
    }
    if (pResult != nullptr)
        ldap_msgfree(pResult);
    return sError;
}

void SetLdapLinkOptions(const LdapLinkOptions& options)
{
    std::lock_guard<std::mutex> lock(g_OptionsMutex);
    g_Options = options;
    // Forgetting the servers lets the new options' callback hear of each plain link once more.
    g_PlainWarned.clear();
}
