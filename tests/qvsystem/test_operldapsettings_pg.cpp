// LdapSettings from consoles of the real server program against the
// distribution's slapd (common/ldapdirectory.h): a server added by the
// administrator and listed to a console without its password, validations
// that pass for the service login and fail for a wrong password and for a
// disabled account, a validation without a password that takes the stored
// one only for the stored address and user, the rights of the other roles,
// and no password in the server's log, its event rows or an answer.  The
// validator itself gives status 255 and 3 for the same logins.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/ldapdirectory.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/storedsecret.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/ldapsettingsrecords.h"
#include "system/links/ldapclients.h"
#include "sysrecords/ldapsettings.h"

namespace operldapsettings_pg {

namespace {

constexpr const char* kBobDn = "CN=bob,CN=Users,DC=test,DC=local";
constexpr const char* kWrongPassword = "not-the-svc-secret";

// A server of the directory as the settings hold it: bind by DN (flag 8).
LdapSettingsList DirectoryServer(const CLdapDirectory& directory, const std::string& sUser,
                                 const std::string& sStoredPassword)
{
    LdapSettingsList item;
    item.m_sAddress = directory.Address();
    item.m_sDescription = "test directory";
    item.m_sDomain = CLdapDirectory::kDomain;
    item.m_sUserName = sUser;
    item.m_sPassword = sStoredPassword;
    item.m_nFlags = 8;
    return item;
}

class OperLdapSettingsPg : public COperatorServerTest {
protected:
    void SetUp() override
    {
        if (const char* pszReason = CLdapDirectory::SkipReason())
            GTEST_SKIP() << pszReason;
        COperatorServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_Directory.Start()) << m_Directory.Log();
        m_sConfigLines = m_Directory.ConfigLines();
    }

    static LdapSettings_Response_Msg Ask(COperatorConsole& console, int nOperation,
                                         const std::vector<LdapSettingsList>& items = {}, int64_t nLdapId = 0)
    {
        LdapSettings_Request_Msg request;
        request.m_Header.m_nLdapId = nLdapId;
        for (const LdapSettingsList& item : items)
            request.m_Items.push_back(item);
        LdapSettings_Response_Msg response;
        console.Call(request, response, nOperation);
        return response;
    }

    CLdapDirectory m_Directory;
};

}  // namespace

TEST_F(OperLdapSettingsPg, ValidationsPassOnlyForAUsableLoginAndNoPasswordLeavesTheServer)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    const std::string sStored = InstallationStoredSecret(CLdapDirectory::kServicePassword);
    const LdapSettingsList service = DirectoryServer(m_Directory, CLdapDirectory::kServiceDn, sStored);

    const LdapSettings_Response_Msg added = Ask(root, ldapsettings::kAddServers, {service});
    ASSERT_EQ(added.m_Error.m_nNumber, 0) << added.m_Error.m_sText;
    EXPECT_EQ(QueryText("SELECT password FROM ldap_qvsys"), sStored) << "stored as received";
    const int64_t nServer = std::stoll(QueryText("SELECT ldap_id FROM ldap_qvsys"));

    // The console's list holds everything but the password.
    const LdapSettings_Response_Msg listed = Ask(root, ldapsettings::kListServers);
    ASSERT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
    ASSERT_EQ(listed.m_Items.size(), 1u);
    EXPECT_EQ(listed.m_Items[0].m_nLdapId, nServer);
    EXPECT_EQ(listed.m_Items[0].m_sAddress, m_Directory.Address());
    EXPECT_EQ(listed.m_Items[0].m_sUserName, CLdapDirectory::kServiceDn);
    EXPECT_EQ(listed.m_Items[0].m_sPassword, "");

    const std::string sFailed = "LDAP validation failed.";
    LdapSettingsList wrong = service;
    wrong.m_sPassword = InstallationStoredSecret(kWrongPassword);
    LdapSettingsList disabled = DirectoryServer(m_Directory, kBobDn, InstallationStoredSecret("bob-secret"));
    // Without a password the stored one is used for the stored address and
    // user only: the same directory and login written otherwise would
    // accept it, so only the check keeps it from them.
    LdapSettingsList stored = listed.m_Items[0];
    LdapSettingsList elsewhere = stored;
    elsewhere.m_sAddress = "localhost:" + std::to_string(m_Directory.Port());
    LdapSettingsList otherUser = stored;
    otherUser.m_sUserName = "cn=svc,cn=Users,dc=test,dc=local";
    struct Case {
        const char* pszName;
        LdapSettingsList item;
        bool bPasses;
    };
    const Case cases[] = {
        {"the service login", service, true},
        {"a wrong password", wrong, false},
        {"a disabled account", disabled, false},
        {"no password, the stored server", stored, true},
        {"no password, another address", elsewhere, false},
        {"no password, another user", otherUser, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const LdapSettings_Response_Msg answer = Ask(root, ldapsettings::kValidateServers, {c.item});
        if (c.bPasses) {
            EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
        } else {
            EXPECT_NE(answer.m_Error.m_nNumber, 0);
        }
        EXPECT_TRUE(answer.m_Items.empty());
        for (const char* pszSecret : {CLdapDirectory::kServicePassword, kWrongPassword, "bob-secret"})
            EXPECT_EQ(answer.m_Error.m_sText.find(pszSecret), std::string::npos) << answer.m_Error.m_sText;
    }
    const LdapSettings_Response_Msg refused = Ask(root, ldapsettings::kValidateServers, {wrong});
    EXPECT_TRUE(HasKey(refused.m_Error, "ERR_LDAP_SERVER_VALIDATION_FAILED")) << refused.m_Error.m_sText;
    EXPECT_EQ(refused.m_Error.m_nType, 0x301);
    EXPECT_EQ(refused.m_Error.m_sText.rfind(sFailed, 0), 0u) << refused.m_Error.m_sText;

    // A modification without a password keeps the stored one.
    LdapSettingsList renamed = listed.m_Items[0];
    renamed.m_sDescription = "renamed";
    ASSERT_EQ(Ask(root, ldapsettings::kModifyServers, {renamed}).m_Error.m_nNumber, 0);
    EXPECT_EQ(QueryText("SELECT description || ' ' || password FROM ldap_qvsys"), "renamed " + sStored);

    const std::string sLog = ReadWholeTestFile(ErrorFile()) + Query("SELECT * FROM event_log");
    for (const char* pszSecret : {CLdapDirectory::kServicePassword, kWrongPassword, "bob-secret"})
        EXPECT_EQ(sLog.find(pszSecret), std::string::npos) << pszSecret;
}

TEST_F(OperLdapSettingsPg, OnlyTheAdministratorChangesOrValidatesAndEveryOperatorReads)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(QueryText("INSERT INTO ldap_qvsys (ldap_id, address, username, password) VALUES (1, 'dir1', 'svc', "
                        "'aes-256-cbc$00') RETURNING ldap_id"),
              "1");
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    const LdapSettingsList item =
        DirectoryServer(m_Directory, CLdapDirectory::kServiceDn, InstallationStoredSecret("svc-secret"));
    for (COperatorConsole* pConsole : {&viewer, &data}) {
        for (const int nOperation : {ldapsettings::kAddServers, ldapsettings::kDeleteServer,
                                     ldapsettings::kRemoveAccountSetting, ldapsettings::kModifyServers,
                                     ldapsettings::kSetAccountSetting, ldapsettings::kStoreClientSettings,
                                     ldapsettings::kValidateServers}) {
            const LdapSettings_Response_Msg answer = Ask(*pConsole, nOperation, {item}, 1);
            EXPECT_TRUE(HasKey(answer.m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION"))
                << nOperation << ": " << answer.m_Error.m_sText;
        }
        const LdapSettings_Response_Msg listed = Ask(*pConsole, ldapsettings::kListServers);
        EXPECT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
        ASSERT_EQ(listed.m_Items.size(), 1u);
        EXPECT_EQ(listed.m_Items[0].m_sPassword, "");
    }
    EXPECT_EQ(QueryText("SELECT count(*) FROM ldap_qvsys"), "1");
}

// The validator on its own: its status for the logins above.
TEST(LdapServerValidation, TheStatusIs255ForAUsableLoginAnd3ForAWrongPasswordOrADisabledAccount)
{
    if (const char* pszReason = CLdapDirectory::SkipReason())
        GTEST_SKIP() << pszReason;
    CLdapDirectory directory;
    ASSERT_TRUE(directory.Start()) << directory.Log();
    SetLdapLinkOptions(directory.LinkOptions());
    struct Case {
        const char* pszUser;
        const char* pszPassword;
        long long nFlags;
        int64_t nStatus;
    };
    const Case cases[] = {
        {CLdapDirectory::kServiceDn, CLdapDirectory::kServicePassword, 8, 255},
        {CLdapDirectory::kServiceDn, kWrongPassword, 8, 3},
        {kBobDn, "bob-secret", 8, 3},
        {CLdapDirectory::kServiceDn, CLdapDirectory::kServicePassword, 0x10, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszUser) + " " + std::to_string(c.nFlags));
        LdapSettingsList server = DirectoryServer(directory, c.pszUser, c.pszPassword);
        server.m_nFlags = c.nFlags;
        int64_t nStatus = 0;
        CApiError error;
        EXPECT_EQ(ValidateLdapServer(server, nStatus, error), c.nStatus == 255);
        EXPECT_EQ(nStatus, c.nStatus);
        if (c.nStatus == 255)
            EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
        else
            EXPECT_TRUE(HasKey(error, "ERR_LDAP_SERVER_VALIDATION_FAILED")) << error.m_sText;
        EXPECT_EQ(error.m_sText.find(c.pszPassword), std::string::npos) << error.m_sText;
    }
    SetLdapLinkOptions(LdapLinkOptions());
}

}  // namespace operldapsettings_pg
