// The LDAP link and the client validations over it, in the test's own
// process, against the distribution's slapd (common/ldapdirectory.h) over
// StartTLS, and against a small responder for user-principal-name binds
// (common/upnldapresponder.h): binds by distinguished name and by
// "user@domain", the account states, literal
// search values, the methods that never reach the server, the certificate
// check, a server without TLS, a server that never answers, and a client
// that names another customer's domain.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/ldapdirectory.h"
#include "common/loopback.h"
#include "common/loopbacklistener.h"
#include "common/upnldapresponder.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/ldapsettingsrecords.h"
#include "qvlocale/localizedstring.h"
#include "system/links/ldapclients.h"
#include "system/links/ldaplink.h"

namespace ldaplinktest {

namespace {

// Looks up the catalogue's text for a key. The link's own methods mostly return the bare key,
// while the validation reports are searched for the text, so tests on m_sText go through here.
std::string CatalogueText(const char* pszKey)
{
    return CTranslatedLocalizedString(pszKey).m_sText;
}

// Sets the process's link settings for one case and puts the defaults back.
class CLinkOptionsScope {
public:
    // The options belong to the process, so they reach links that already exist. The destructor
    // puts back the defaults and not the values found here: after a scope ends inside an
    // LdapLinkTest case, the directory's options from SetUp are gone too.
    explicit CLinkOptionsScope(const LdapLinkOptions& options) { SetLdapLinkOptions(options); }
    ~CLinkOptionsScope() { SetLdapLinkOptions(LdapLinkOptions()); }
    // A copy's destructor would reset the options while the first scope is still in use.
    CLinkOptionsScope(const CLinkOptionsScope&) = delete;
    CLinkOptionsScope& operator=(const CLinkOptionsScope&) = delete;
};

// Gives each case a directory of its own and leaves the process's link options at their defaults
// afterwards.
class LdapLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here returns from SetUp and the test body does not run, so no case meets a
        // directory that was not started.
        if (const char* pszReason = CLdapDirectory::SkipReason())
            GTEST_SKIP() << pszReason;
        ASSERT_TRUE(m_Directory.Start()) << m_Directory.Log();
        SetLdapLinkOptions(m_Directory.LinkOptions());
    }
    // gtest calls this after a skipped or failed SetUp as well, so the next test starts from the
    // defaults either way.
    void TearDown() override { SetLdapLinkOptions(LdapLinkOptions()); }

    // A link to the directory that binds by distinguished name.
    std::unique_ptr<LdapServerLink> DnLink() const
    {
        // The link takes host and port apart, while a server record holds both in m_sAddress.
        auto pLink = std::make_unique<LdapServerLink>("127.0.0.1", m_Directory.Port());
        pLink->SetBindMethod(LdapServerLink::kBindDn);
        return pLink;
    }

    // The directory's server record with its service login (flag 8: by DN).
    LdapSettingsList Server() const
    {
        LdapSettingsList server;
        server.m_sAddress = m_Directory.Address();
        server.m_sDomain = CLdapDirectory::kDomain;
        server.m_sUserName = CLdapDirectory::kServiceDn;
        server.m_sPassword = CLdapDirectory::kServicePassword;
        // Must agree with DnLink: BindMethodOfFlags turns 0x8 into kBindDn, so validations over
        // this record bind the way the direct link tests do.
        server.m_nFlags = 8;
        return server;
    }

    CLdapDirectory m_Directory;
};

}  // namespace

TEST_F(LdapLinkTest, AccountStatesAndNamesAreReadThroughTheServiceLogin)
{
    const std::unique_ptr<LdapServerLink> pLink = DnLink();
    LdapServerLink& link = *pLink;
    // Has to come first: a successful BindTest leaves its login with the link, and the account
    // checks and name searches below run under it. Without it they would be refused, as in the
    // next test.
    ASSERT_EQ(link.BindTest(CLdapDirectory::kServiceDn, CLdapDirectory::kServicePassword, CLdapDirectory::kDomain),
              "");
    struct Case {
        const char* pszUser;
        const char* pszError;
    };
    // The expected value is the bare key, or empty for an account that may log in. "ALICE" shows
    // that case does not matter. Put into a filter unescaped, "alice)(sAMAccountName=*" would
    // close its term and open one that matches every account; escaped, it is one odd name that
    // nobody has.
    const Case cases[] = {
        {"alice", ""},
        {"ALICE", ""},
        {"bob", "QVERR_LDAP_USER_DISABLED"},
        {"carol", "QVERR_LDAP_ACCOUNT_LOCKED"},
        {"dave", "QVERR_LDAP_USER_NOT_FOUND"},
        // Filter characters are searched for literally: '*' is no wildcard.
        {"*", "QVERR_LDAP_USER_NOT_FOUND"},
        {"al*", "QVERR_LDAP_USER_NOT_FOUND"},
        {"alice)(sAMAccountName=*", "QVERR_LDAP_USER_NOT_FOUND"},
        // A distinguished name is the search base itself.
        {"CN=alice,CN=Users,DC=test,DC=local", ""},
        {"CN=carol,CN=Users,DC=test,DC=local", "QVERR_LDAP_ACCOUNT_LOCKED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszUser);
        EXPECT_EQ(link.CheckUserAccount(c.pszUser, CLdapDirectory::kDomain), c.pszError);
    }
    // Shared by the three lookups below, so each must set it anew, on success as well.
    std::string sError;
    EXPECT_EQ(link.FindUserDn("alice", CLdapDirectory::kDomain, sError), "CN=alice,CN=Users,DC=test,DC=local");
    EXPECT_EQ(sError, "");
    EXPECT_EQ(link.FindUserDn("a*", CLdapDirectory::kDomain, sError), "");
    EXPECT_EQ(sError, "QVERR_LDAP_USER_NOT_FOUND");
    // A name holding a comma is taken as it is, without asking the server.
    EXPECT_EQ(link.FindUserDn("CN=x,DC=y", "", sError), "CN=x,DC=y");
    // The lookup before this one left QVERR_LDAP_USER_NOT_FOUND here, so an empty value shows that
    // success clears the error.
    EXPECT_EQ(sError, "");
    // The user's own bind: by the searched name, and a wrong password.
    EXPECT_EQ(link.Bind("alice", "alice-secret", CLdapDirectory::kDomain), "");
    // Only a refusal is asked for; the wording of a failed bind is not fixed by this test.
    EXPECT_NE(link.Bind("alice", "wrong", CLdapDirectory::kDomain), "");
    // A full distinguished name needs no domain to build a search base from, hence the empty one.
    EXPECT_EQ(link.Bind("CN=alice,CN=Users,DC=test,DC=local", "alice-secret", ""), "");
}

TEST_F(LdapLinkTest, AWrongServiceLoginIsNotKeptAndTheNextSearchIsRefused)
{
    const std::unique_ptr<LdapServerLink> pLink = DnLink();
    LdapServerLink& link = *pLink;
    EXPECT_NE(link.BindTest(CLdapDirectory::kServiceDn, "wrong", CLdapDirectory::kDomain), "");
    // No service login stored: the search runs anonymously, and the
    // directory lets an anonymous login read nothing.
    EXPECT_NE(link.CheckUserAccount("alice", CLdapDirectory::kDomain), "");
}

TEST(LdapLinkNames, SearchBasesAndFilterValuesAreEscaped)
{
    EXPECT_EQ(LdapServerLink::UsersBase("test.local"), "CN=Users,DC=test,DC=local");
    EXPECT_EQ(LdapServerLink::UsersBase("a.b.c"), "CN=Users,DC=a,DC=b,DC=c");
    // A comma or equals sign inside a label would otherwise begin a new part of the name. The
    // label "x,y=z" becomes the single part DC=x\,y\=z, and only the dot starts the next DC.
    EXPECT_EQ(LdapServerLink::UsersBase("x,y=z.c"), "CN=Users,DC=x\\,y\\=z,DC=c");
    // Each special character becomes a backslash and its two hex digits: * is 2a, ( is 28, ) is 29
    // and the backslash itself 5c. The doubled backslashes are only C++ notation.
    EXPECT_EQ(LdapServerLink::EscapeFilterValue("a*(b)\\c"), "a\\2a\\28b\\29\\5cc");
    // When several flags are set, 0x4 wins over 0x8 and 0x8 over 0x10. With none of the three, as
    // for 0x1, the result is 4, the method that does not bind.
    EXPECT_EQ(LdapServerLink::BindMethodOfFlags(0x4 | 0x8), LdapServerLink::kBindPrincipal);
    EXPECT_EQ(LdapServerLink::BindMethodOfFlags(0x8 | 0x10), LdapServerLink::kBindDn);
    EXPECT_EQ(LdapServerLink::BindMethodOfFlags(0x10), LdapServerLink::kBindNtlm);
    EXPECT_EQ(LdapServerLink::BindMethodOfFlags(0x1), 4);
}

// NTLM and "no bind" never reach the server: a port nobody listens at
// shows it.
TEST(LdapLinkNames, NtlmFailsAndNoBindMethodSucceedsWithoutTheServer)
{
    LdapServerLink link("127.0.0.1", ClosedPort());
    link.SetBindMethod(LdapServerLink::kBindNtlm);
    EXPECT_EQ(link.Bind("alice", "alice-secret", "test.local"), "QVERR_LDAP_NO_NTLM");
    EXPECT_EQ(link.BindTest("alice", "alice-secret", "test.local"), "QVERR_LDAP_NO_NTLM");
    EXPECT_EQ(link.CheckUserAccount("alice", "test.local"), "QVERR_LDAP_NO_NTLM");
    // With this method Bind reports success whatever the password is. A caller must therefore not
    // take an empty result as proof of a password; ValidateLdapClient refuses it for that reason.
    link.SetBindMethod(4);
    EXPECT_EQ(link.Bind("alice", "alice-secret", "test.local"), "");
    // The account check does need the server.
    EXPECT_NE(link.CheckUserAccount("alice", "test.local"), "");
}

TEST(LdapLinkNames, KindsByTheirLowByteAndPlatforms)
{
    // Only the low byte decides: 101 + 256 = 357 counts as 101 and 169 + 512 = 681 as 169, while
    // 256 counts as 0 and is refused. The kinds have gaps, since 107 fails between 106 and 110.
    for (int64_t nKind : {101, 106, 110, 141, 169, 101 + 256, 169 + 512})
        EXPECT_TRUE(IsLdapClientKind(nKind)) << nKind;
    for (int64_t nKind : {0, 100, 107, 111, 170, 256, 100 + 256})
        EXPECT_FALSE(IsLdapClientKind(nKind)) << nKind;
    for (int64_t nPlatform : {0, 49, 53, 61})
        EXPECT_TRUE(IsLdapPlatform(nPlatform)) << nPlatform;
    for (int64_t nPlatform : {50, 51, 52, 60})
        EXPECT_FALSE(IsLdapPlatform(nPlatform)) << nPlatform;
}

TEST_F(LdapLinkTest, ACertificateOfAnotherCaIsRefusedAndNeverFallsBackToPlain)
{
    LdapLinkOptions options = m_Directory.LinkOptions();
    options.sCaFile = m_Directory.OtherCaFile();
    // Plain binds are allowed on purpose: a link that fell back after the failed certificate check
    // would succeed here and the test would notice.
    options.bPlainBinds = true;
    const CLinkOptionsScope scope(options);
    const std::unique_ptr<LdapServerLink> pLink = DnLink();
    LdapServerLink& link = *pLink;
    const std::string sError =
        link.BindTest(CLdapDirectory::kServiceDn, CLdapDirectory::kServicePassword, CLdapDirectory::kDomain);
    // rfind from position 0 can match only at the start, so this means "begins with". Just the
    // first 20 characters are compared; what follows them in the message is left open.
    EXPECT_EQ(sError.rfind(CatalogueText("QVERR_LDAP_TLS_FAIL").substr(0, 20), 0), 0u) << sError;
    LdapSettingsList server = Server();
    int64_t nStatus = 0;
    CApiError error;
    EXPECT_FALSE(ValidateLdapServer(server, nStatus, error));
    EXPECT_EQ(nStatus, kLdapValidationFailed);
    // The report may be shown or logged, so it must not repeat the service password.
    EXPECT_EQ(error.m_sText.find(CLdapDirectory::kServicePassword), std::string::npos);
}

TEST(LdapLinkPlain, AServerWithoutTlsIsUsedOnlyWhenPlainBindsAreAllowedAndWarnedOnce)
{
    if (const char* pszReason = CLdapDirectory::SkipReason())
        GTEST_SKIP() << pszReason;
    CLdapDirectory directory;
    ASSERT_TRUE(directory.Start(false)) << directory.Log();
    // The link is built once, under the default options, and used under both settings below. It
    // follows the options in force when it binds, not those at its construction.
    LdapServerLink link("127.0.0.1", directory.Port());
    link.SetBindMethod(LdapServerLink::kBindDn);
    {
        const CLinkOptionsScope scope(LdapLinkOptions{});
        EXPECT_EQ(link.Bind(CLdapDirectory::kServiceDn, CLdapDirectory::kServicePassword, ""), "QVERR_LDAP_NO_TLS");
    }
    // Declared before the scope that installs the callback, so it is destroyed after it: the
    // callback holds a reference to this list and is removed first.
    std::vector<std::string> warned;
    LdapLinkOptions plain;
    plain.bPlainBinds = true;
    plain.onPlainLink = [&](const std::string& sServer) { warned.push_back(sServer); };
    const CLinkOptionsScope scope(plain);
    EXPECT_EQ(link.BindTest(CLdapDirectory::kServiceDn, CLdapDirectory::kServicePassword, CLdapDirectory::kDomain),
              "");
    EXPECT_EQ(link.CheckUserAccount("alice", CLdapDirectory::kDomain), "");
    // Both the BindTest and the account check went over the plain link, yet the server is named
    // once, as host and port.
    EXPECT_EQ(warned, std::vector<std::string>{"127.0.0.1:" + std::to_string(directory.Port())});
}

TEST(LdapLinkMute, AServerThatNeverAnswersEndsAtTheTimeOut)
{
    CLoopbackListener mute;  // accepts in the kernel, never answers
    ASSERT_TRUE(mute.IsListening());
    LdapLinkOptions options;
    options.nTimeoutSeconds = 1;
    const CLinkOptionsScope scope(options);
    LdapServerLink link("127.0.0.1", mute.Port());
    link.SetBindMethod(LdapServerLink::kBindDn);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(link.Bind(CLdapDirectory::kServiceDn, "x", ""), "");
    // The bound is well above the one-second limit to allow for a slow machine, but still fails on
    // a link that waits without end. The steady clock is not moved by changes of the system time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

TEST_F(LdapLinkTest, AClientNamesOnlyItsCustomersDomain)
{
    const LdapSettingsList server = Server();
    LdapSettingsList account;
    account.m_sDomain = CLdapDirectory::kDomain;
    struct Case {
        const char* pszCustomerDomain;
        const char* pszClientDomain;
        bool bAccepted;
    };
    // Domains compare without regard to case, and an empty one on either side is no conflict. User
    // and password are right in each row, so a refusal can come only from the domains.
    const Case cases[] = {
        {"test.local", "TEST.Local", true},
        {"test.local", "", true},
        {"", "test.local", true},
        {"other.local", "test.local", false},
        {"test.local", "other.local", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszCustomerDomain) + " / " + c.pszClientDomain);
        account.m_sDomain = c.pszCustomerDomain;
        LdapSettingsList client;
        client.m_sDomain = c.pszClientDomain;
        client.m_sUserName = "alice";
        client.m_sPassword = "alice-secret";
        // The check without a password bind and the one with it must apply the same domain rule.
        for (bool bPassword : {false, true}) {
            int64_t nStatus = 0;
            CApiError error;
            const bool bDone = bPassword ? ValidateLdapClient(server, account, client, nStatus, error)
                                         : CheckLdapAccount(server, account, client, nStatus, error);
            EXPECT_EQ(bDone, c.bAccepted) << bPassword << " " << error.m_sText;
            if (!c.bAccepted) {
                EXPECT_EQ(nStatus, kLdapValidationFailed);
                EXPECT_NE(error.m_sText.find(CatalogueText("QVERR_LDAP_DOMAIN_NOT_CUSTOMERS")), std::string::npos)
                    << error.m_sText;
            }
        }
    }
}

TEST_F(LdapLinkTest, AClientsPasswordIsProvedOnlyByARealBind)
{
    const LdapSettingsList server = Server();
    // Neither the customer nor the client names a domain here, so the only one given is the server
    // record's.
    LdapSettingsList account;
    struct Case {
        const char* pszUser;
        const char* pszPassword;
        long long nFlags;
        bool bProved;
        const char* pszKey;  // in the report when refused
    };
    // An LDAP server may accept a bind with a name and an empty password as an anonymous one, so
    // the empty password has to be refused as unproved. Flag 0x1 selects the method that never
    // binds, and even alice's right password proves nothing there. dave fails at the search for
    // his name, before his password matters.
    const Case cases[] = {
        {"alice", "alice-secret", 8, true, nullptr},
        {"alice", "wrong", 8, false, nullptr},
        {"alice", "", 8, false, "QVERR_LDAP_NO_PASSWORD_PROVED"},
        {"alice", "alice-secret", 0x1, false, "QVERR_LDAP_NO_PASSWORD_PROVED"},
        {"dave", "dave-secret", 8, false, "QVERR_LDAP_USER_NOT_FOUND"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszUser) + " " + c.pszPassword + " " + std::to_string(c.nFlags));
        LdapSettingsList flagged = server;
        flagged.m_nFlags = c.nFlags;
        LdapSettingsList client;
        client.m_sUserName = c.pszUser;
        client.m_sPassword = c.pszPassword;
        int64_t nStatus = 0;
        CApiError error;
        EXPECT_EQ(ValidateLdapClient(flagged, account, client, nStatus, error), c.bProved) << error.m_sText;
        if (c.pszKey != nullptr) {
            EXPECT_NE(error.m_sText.find(CatalogueText(c.pszKey)), std::string::npos) << error.m_sText;
        }
        if (!c.bProved) {
            EXPECT_EQ(nStatus, kLdapValidationFailed);
            // The passwords "alice-secret" and "dave-secret" both contain this word, so finding it
            // would mean that the report repeats one.
            EXPECT_EQ(error.m_sText.find("secret"), std::string::npos) << error.m_sText;
        }
    }
}

// Binds by user principal name ("user@domain", flag 0x4), which slapd does
// not take as a name: the server's own login, a client's password and the
// account check that follows it.
TEST(LdapLinkUpn, APrincipalNameBindsAsUserAtTheDomainAndTheAccountIsStillChecked)
{
    CUpnLdapResponder responder(
        "test.local", {{"svc", "svc-secret", 512}, {"alice", "alice-secret", 512}, {"bob", "bob-secret", 514}});
    ASSERT_TRUE(responder.Start());
    LdapLinkOptions plain;  // the responder offers no StartTLS
    plain.bPlainBinds = true;
    const CLinkOptionsScope scope(plain);
    LdapSettingsList server;
    server.m_sAddress = "127.0.0.1:" + std::to_string(responder.Port());
    server.m_sDomain = "test.local";
    server.m_sUserName = "svc";
    server.m_sPassword = "svc-secret";
    server.m_nFlags = 0x4;
    int64_t nStatus = 0;
    CApiError error;
    EXPECT_TRUE(ValidateLdapServer(server, nStatus, error)) << error.m_sText;
    EXPECT_EQ(nStatus, kLdapValidationSucceeded);
    const std::vector<std::string> names = responder.BindNames();
    // An empty list would pass the loop below without checking a name.
    ASSERT_FALSE(names.empty());
    for (const std::string& sName : names)
        EXPECT_EQ(sName, "svc@test.local");

    LdapSettingsList account;
    account.m_sDomain = "test.local";
    struct Case {
        const char* pszUser;
        const char* pszPassword;
        bool bProved;
        const char* pszKey;
    };
    // bob's password is right, so his refusal comes from the account check after the bind. For
    // dave and the wrong password no key is expected, only the refusal.
    const Case cases[] = {
        {"alice", "alice-secret", true, nullptr},
        {"alice", "wrong", false, nullptr},
        {"bob", "bob-secret", false, "QVERR_LDAP_USER_DISABLED"},
        {"dave", "dave-secret", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszUser + std::string(" ") + c.pszPassword);
        LdapSettingsList client;
        client.m_sUserName = c.pszUser;
        client.m_sPassword = c.pszPassword;
        // Cleared for each case, so that a text left by an earlier one cannot satisfy the search
        // below.
        error = CApiError();
        EXPECT_EQ(ValidateLdapClient(server, account, client, nStatus, error), c.bProved) << error.m_sText;
        if (c.pszKey != nullptr) {
            EXPECT_NE(error.m_sText.find(CatalogueText(c.pszKey)), std::string::npos) << error.m_sText;
        }
    }
    // Holds the names since the responder started, the service login's among them, so the users'
    // names are searched for and not compared as a list. dave is among them although he has no
    // account: the principal name is put together from user and domain without a search first.
    const std::vector<std::string> all = responder.BindNames();
    for (const char* pszName : {"alice@test.local", "bob@test.local", "dave@test.local"})
        EXPECT_NE(std::find(all.begin(), all.end(), pszName), all.end()) << pszName;
}

}  // namespace ldaplinktest
