// The credential checks of a backup client end to end: the real server
// program over the loopback with the test client, a system database of its
// own, the distribution's aiosmtpd as the mail server (the passcodes are
// read from its mails) and the distribution's slapd as the customer's LDAP
// directory (common/ldapdirectory.h).
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/encryptedvalue.h"
#include "common/backupclient/credentialrequests.h"
#include "common/ldapdirectory.h"
#include "common/smtpsink.h"
#include "common/storedsecret.h"
#include "ombrixapi/records/deleterequestrecords.h"
#include "qvsystem/serverprogramfixture.h"

namespace {

// The catalogue numbers clients tell the passcode refusals apart by.
constexpr int64_t kNoPasscodeForClient = -1072691877;
// Expected once a passcode was sent for the client but the code given does not match it, or its
// uses are spent. kNoPasscodeForClient is the answer while the list asked for does not exist yet.
constexpr int64_t kNoPasscodeForUser = -1072691876;
constexpr int64_t kWireAlreadyChecked = -1072691874;
// The same number answers for a listed user with an empty address and for a name that is not
// listed, so the two cannot be told apart by it.
constexpr int64_t kUserAddressNotFound = -1072691880;
constexpr int64_t kAdminAddressNotFound = -1072691872;

// Brings up the mail sink, the database rows and the server, then logs in one client. The tests
// ask for passcodes through m_pRequests and read them back from the sink's mails with
// PasscodeOfMail(), which also remembers them for the log check in TearDown().
class TwoFactorMail : public CServerProgramTest {
protected:
    TwoFactorMail() : CServerProgramTest("qvtwofactor_") {}

    void SetUp() override
    {
        // A non-null reason ends SetUp() here, before Install(). The test body is then not run,
        // but TearDown() still is.
        if (const char* pszReason = CSmtpSink::SkipReason())
            GTEST_SKIP() << pszReason;
        Install();
        // A skip or a fatal failure inside Install() returns from Install() only, so it has to be
        // asked for here to stop the rest of the setup.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(AddLoginClient());
        // The sink has to be running before the next statement, which writes its port into the
        // server's mail settings.
        ASSERT_TRUE(m_Sink.Start()) << m_Sink.Log();
        // The old rows are deleted first, so that the row pointing at the sink is the one left.
        ASSERT_TRUE(Db().Exec("DELETE FROM notification_settings; INSERT INTO notification_settings "
                              "(flag, smtp_addr, email_addr) VALUES (0, '127.0.0.1:" +
                              std::to_string(m_Sink.Port()) + "', 'Backup Server <server@example.com>')"));
        // Location 90 holds the administrator's address and the next statement ties box 20 to it.
        // The tests expect administrator passcodes at this address.
        ASSERT_TRUE(Db().Exec("INSERT INTO location (id, email_addr) VALUES (90, 'admin@example.com')"));
        ASSERT_TRUE(Db().Exec("UPDATE qvbox SET location_id = 90 WHERE box_id = 20"));
        // The row whose last_users_update the user list test reads back after a replacement.
        ASSERT_TRUE(Db().Exec("INSERT INTO clients_tools (box_id) VALUES (20)"));
        StartServer();
        ConnectAndLogInClient(m_pClient);
        if (HasFatalFailure())
            return;
        // Built on the logged-in client, which therefore has to outlive it; TearDown() resets the
        // two in that order.
        m_pRequests = std::make_unique<backupclient::CCredentialRequests>(*m_pClient);
    }

    // Waits for the mail number nIndex (from 0) and gives its passcode.
    std::string PasscodeOfMail(size_t nIndex, std::string* pMail = nullptr)
    {
        // An EXPECT and not an ASSERT, because ASSERT macros return without a value and this
        // function returns a string. The size check below then leaves early when the mail did not
        // come within 20 seconds.
        EXPECT_TRUE(WaitUntil([&] { return m_Sink.Mails().size() > nIndex; }, std::chrono::seconds(20)))
            << m_Sink.Log();
        // A local copy, because the match below keeps iterators into the mail's text and the text
        // has to live as long as the match is read.
        const std::vector<std::string> mails = m_Sink.Mails();
        if (mails.size() <= nIndex)
            return std::string();
        std::smatch match;
        static const std::regex code("Authorization code: ([0-9A-Za-z]{6})");
        EXPECT_TRUE(std::regex_search(mails[nIndex], match, code)) << mails[nIndex];
        if (pMail != nullptr)
            *pMail = mails[nIndex];
        // Kept for ExpectNoPasscodeLogged(). Without a match an empty string goes in, which is
        // found at position 0 of any text, so the log check fails for that test as well.
        m_Codes.push_back(match.size() > 1 ? match[1].str() : std::string());
        return m_Codes.back();
    }

    // The server's log and event rows name no passcode.
    void ExpectNoPasscodeLogged()
    {
        const std::string sLog = ReadFile(ErrorFile()) + Db().Query("SELECT * FROM event_log");
        for (const std::string& sCode : m_Codes)
            EXPECT_EQ(sLog.find(sCode), std::string::npos) << sCode;
    }

    void TearDown() override
    {
        // A skip can come before the installation exists, and then there is no log file or
        // database to search.
        if (!IsSkipped())
            ExpectNoPasscodeLogged();
        // The requests go before the client they refer to, and the client's connection before the
        // base class tears down its part.
        m_pRequests.reset();
        m_pClient.reset();
        CServerProgramTest::TearDown();
    }

    CSmtpSink m_Sink;
    std::unique_ptr<CTestClient> m_pClient;
    std::unique_ptr<backupclient::CCredentialRequests> m_pRequests;
    std::vector<std::string> m_Codes;
};

// Follows one administrator passcode sent with three uses. The refused checks come before the good
// ones on purpose: the three uses that still succeed afterwards show that neither the wrong code
// nor the check against the wrong list cost a use.
TEST_F(TwoFactorMail, TheAdministratorsPasscodeIsMailedToTheLocationAndAllowsItsUses)
{
    // Before any passcode was sent for the client.
    EXPECT_EQ(m_pRequests->CheckPasscode(kClient2FAOpUseAdminCode, "admin", "abcdef")->m_Error.m_nNumber,
              kNoPasscodeForClient);

    // The last argument is the number of uses the passcode allows, here the 3 that the loop below
    // spends.
    auto pSent = m_pRequests->SendPasscode(true, "admin", 3);
    ASSERT_EQ(pSent->m_Error.m_nNumber, 0) << pSent->m_Error.m_sText;
    EXPECT_EQ(pSent->m_Header.m_sEmailAddr, "admin@example.com");
    std::string sMail;
    const std::string sCode = PasscodeOfMail(0, &sMail);
    EXPECT_NE(sMail.find("To: admin@example.com"), std::string::npos) << sMail;
    EXPECT_NE(sMail.find("Subject: Qv-Client 2FA authorization code"), std::string::npos) << sMail;
    EXPECT_NE(sMail.find("Request user: admin"), std::string::npos) << sMail;

    // A wrong code, then the user's list (never created), then three uses.
    EXPECT_EQ(m_pRequests->CheckPasscode(kClient2FAOpUseAdminCode, "admin", "zzzzzz")->m_Error.m_nNumber,
              kNoPasscodeForUser);
    // The right code under the wrong operation. Administrator and user passcodes are kept in
    // separate lists, so the answer is that of a list that does not exist, not that of a wrong
    // code.
    EXPECT_EQ(m_pRequests->CheckPasscode(kClient2FAOpUseUserCode, "admin", sCode)->m_Error.m_nNumber,
              kNoPasscodeForClient);
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(m_pRequests->CheckPasscode(kClient2FAOpUseAdminCode, "admin", sCode)->m_Error.m_nNumber, 0) << n;
    // The fourth use of a passcode sent for three gets the same answer as a wrong code.
    EXPECT_EQ(m_pRequests->CheckPasscode(kClient2FAOpUseAdminCode, "admin", sCode)->m_Error.m_nNumber,
              kNoPasscodeForUser);
}

// Marking and using are counted apart. With 2 uses allowed, one mark succeeds, a second mark is
// refused as already checked, two uses still succeed and the third is refused.
TEST_F(TwoFactorMail, AMarkOnlyCheckSucceedsOnceAndLeavesTheUses)
{
    ASSERT_EQ(m_pRequests->SendPasscode(true, "admin", 2)->m_Error.m_nNumber, 0);
    const std::string sCode = PasscodeOfMail(0);
    EXPECT_EQ(m_pRequests->CheckPasscode(kClient2FAOpMarkAdminCode, "admin", sCode)->m_Error.m_nNumber, 0);
    EXPECT_EQ(m_pRequests->CheckPasscode(kClient2FAOpMarkAdminCode, "admin", sCode)->m_Error.m_nNumber,
              kWireAlreadyChecked);
    EXPECT_EQ(m_pRequests->CheckPasscode(kClient2FAOpUseAdminCode, "admin", sCode)->m_Error.m_nNumber, 0);
    EXPECT_EQ(m_pRequests->CheckPasscode(kClient2FAOpUseAdminCode, "admin", sCode)->m_Error.m_nNumber, 0);
    EXPECT_EQ(m_pRequests->CheckPasscode(kClient2FAOpUseAdminCode, "admin", sCode)->m_Error.m_nNumber,
              kNoPasscodeForUser);
}

TEST_F(TwoFactorMail, TheUserListIsReplacedOnlyUnderTheAdministratorsPasscode)
{
    // An earlier row, so that a refused replacement can be told from one that cleared the table:
    // "old" has to be still there after the wrong code and gone after the right one.
    ASSERT_TRUE(Db().Exec("INSERT INTO clients_users (box_id, user_name, email_addr) VALUES (20, 'old', 'x')"));
    const std::vector<Client2FAList> users = {{"alice", "alice@example.com", 0}, {"nomail", "", 0}};
    EXPECT_EQ(m_pRequests->ReplaceUsers("admin", "abcdef", 1234, users)->m_Error.m_nNumber, kNoPasscodeForClient);
    ASSERT_EQ(m_pRequests->SendPasscode(true, "admin", 2)->m_Error.m_nNumber, 0);
    const std::string sCode = PasscodeOfMail(0);
    EXPECT_EQ(m_pRequests->ReplaceUsers("admin", "zzzzzz", 1234, users)->m_Error.m_nNumber, kNoPasscodeForUser);
    EXPECT_EQ(Db().Query("SELECT user_name FROM clients_users WHERE box_id = 20"), "old\n");

    // The third argument is the time stamp of the list. It is expected in last_users_update below,
    // as is the 99 of the later replacement.
    auto pReplaced = m_pRequests->ReplaceUsers("admin", sCode, 1234, users);
    ASSERT_EQ(pReplaced->m_Error.m_nNumber, 0) << pReplaced->m_Error.m_sText;
    EXPECT_EQ(Db().Query("SELECT user_name FROM clients_users WHERE box_id = 20 ORDER BY user_name"),
              "alice\nnomail\n");
    // Stored in the coder's form only.
    const std::string sStored = Db().Query("SELECT email_addr FROM clients_users WHERE user_name = 'alice'");
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix.
    EXPECT_EQ(sStored.rfind("aes-256-cbc$", 0), 0u) << sStored;
    EXPECT_EQ(sStored.find("alice@"), std::string::npos);
    EXPECT_EQ(Db().Query("SELECT last_users_update FROM clients_tools WHERE box_id = 20"), "1234\n");

    auto pList = m_pRequests->ListUsers();
    ASSERT_EQ(pList->m_Error.m_nNumber, 0) << pList->m_Error.m_sText;
    ASSERT_EQ(pList->m_Items.size(), 2u);
    // The list comes back with readable addresses although the table holds them encoded, and an
    // empty address stays empty. The comparison goes by user name, so the order of the items does
    // not matter.
    for (const Client2FAList& user : pList->m_Items)
        EXPECT_EQ(user.m_sEmailAddr, user.m_sUserName == "alice" ? "alice@example.com" : "");

    // A user's passcode goes to the user's address; a user without one and
    // an unknown user get none, and no mail goes.
    auto pSent = m_pRequests->SendPasscode(false, "alice", 1);
    ASSERT_EQ(pSent->m_Error.m_nNumber, 0) << pSent->m_Error.m_sText;
    EXPECT_EQ(pSent->m_Header.m_sEmailAddr, "alice@example.com");
    std::string sMail;
    // Index 1, because mail 0 was the administrator's. The indexes run on through the whole test,
    // as the sink keeps earlier mails.
    const std::string sUserCode = PasscodeOfMail(1, &sMail);
    EXPECT_NE(sMail.find("To: alice@example.com"), std::string::npos) << sMail;
    EXPECT_EQ(m_pRequests->SendPasscode(false, "nomail", 1)->m_Error.m_nNumber, kUserAddressNotFound);
    EXPECT_EQ(m_pRequests->SendPasscode(false, "nobody", 1)->m_Error.m_nNumber, kUserAddressNotFound);
    EXPECT_EQ(m_pRequests->CheckPasscode(kClient2FAOpUseUserCode, "alice", sUserCode)->m_Error.m_nNumber, 0);
    // The administrator's mail and alice's, with none for the two refused requests. The next
    // passcode is read from index 2, which relies on this count too.
    EXPECT_EQ(m_Sink.Mails().size(), 2u);

    // An empty list under a fresh passcode empties the table.
    ASSERT_EQ(m_pRequests->SendPasscode(true, "admin", 1)->m_Error.m_nNumber, 0);
    const std::string sSecond = PasscodeOfMail(2);
    EXPECT_EQ(m_pRequests->ReplaceUsers("admin", sSecond, 99, {})->m_Error.m_nNumber, 0);
    EXPECT_EQ(Db().Query("SELECT count(*) FROM clients_users"), "0\n");
    EXPECT_EQ(Db().Query("SELECT last_users_update FROM clients_tools WHERE box_id = 20"), "99\n");
}

// Covers two ways for a mail not to go out: no address, and no mail server. The final check tells
// whether something was recorded: a wrong code would get kNoPasscodeForUser if the list existed,
// as the first test shows, and gets kNoPasscodeForClient here.
TEST_F(TwoFactorMail, APasscodeWhoseMailIsNotHandedOverIsNotRecorded)
{
    ASSERT_TRUE(Db().Exec("UPDATE location SET email_addr = '' WHERE id = 90"));
    EXPECT_EQ(m_pRequests->SendPasscode(true, "admin", 1)->m_Error.m_nNumber, kAdminAddressNotFound);
    // The address is put back so that the next failure can come only from the mail server and not
    // from the address lookup again.
    ASSERT_TRUE(Db().Exec("UPDATE location SET email_addr = 'admin@example.com' WHERE id = 90"));
    m_Sink.Stop();
    auto pSent = m_pRequests->SendPasscode(true, "admin", 1);
    EXPECT_NE(pSent->m_Error.m_nNumber, 0);
    EXPECT_NE(pSent->m_Error.m_sText.find("Could not connect to the SMTP server"), std::string::npos)
        << pSent->m_Error.m_sText;
    EXPECT_TRUE(pSent->m_Header.m_sEmailAddr.empty());
    // The administrator's list was never created.
    EXPECT_EQ(m_pRequests->CheckPasscode(kClient2FAOpUseAdminCode, "admin", "abcdef")->m_Error.m_nNumber,
              kNoPasscodeForClient);
}

TEST_F(TwoFactorMail, AnOperationAboveSevenIsRefused)
{
    // Sent through the client directly, since the operation number 8 is the point of the test; the
    // request itself keeps its default values.
    Client2FA_Request_Msg request;
    auto pResponse = m_pClient->CallWithParts<Client2FA_Response_Msg>(request, 8, API_FLAG_REQ_HEADER |
                                                                                      API_FLAG_RESP_HEADER);
    EXPECT_NE(pResponse->m_Error.m_nNumber, 0);
}

// Runs the server against a directory started for the test and logs in one client whose account
// needs an LDAP check. The tests log in or ask for the state through m_pRequests, and use
// GateHolds() to see whether the session may go on to a guarded request.
class LdapCredentialsTest : public CServerProgramTest {
protected:
    LdapCredentialsTest() : CServerProgramTest("qvldapcred_") {}

    void SetUp() override
    {
        if (const char* pszReason = CLdapDirectory::SkipReason())
            GTEST_SKIP() << pszReason;
        // Started before Install(), which takes the directory's configuration lines, and before
        // its address goes into the database.
        ASSERT_TRUE(m_Directory.Start()) << m_Directory.Log();
        Install(m_Directory.ConfigLines());
        if (IsSkipped() || HasFatalFailure())
            return;
        // Has to come before the first StoredSecretUnderCurrentKey(), so that the service password
        // below is encoded under the installation's key and the server can decode it.
        UseInstallationSecretsKey();
        ASSERT_TRUE(AddLoginClient());
        ASSERT_TRUE(Db().Exec("INSERT INTO ldap_qvsys (ldap_id, address, domain, username, password, flag) VALUES "
                              "(1, '" + m_Directory.Address() + "', 'test.local', '" +
                              CLdapDirectory::kServiceDn + "', '" + StoredSecretUnderCurrentKey(CLdapDirectory::kServicePassword) +
                              "', 8)"));
        // Account 1 is tied to directory 1 only when the flag is set. Without this row the session
        // needs no LDAP check, which LdapCredentialsNotRequired relies on.
        if (m_bLdapCustomer) {
            ASSERT_TRUE(Db().Exec("INSERT INTO ldap_customer (account_id, ldap_id, domain) VALUES (1, 1, '')"));
        }
        StartServer();
        ConnectAndLogInClient(m_pClient);
        if (HasFatalFailure())
            return;
        m_pRequests = std::make_unique<backupclient::CCredentialRequests>(*m_pClient);
    }

    void TearDown() override
    {
        // The passwords of the service account and the three directory users must not show up in
        // the log or the event rows, whichever of them the test used.
        if (!IsSkipped()) {
            const std::string sLog = ReadFile(ErrorFile()) + Db().Query("SELECT * FROM event_log");
            for (const char* pszUser : {"svc", "alice", "bob", "carol"})
                EXPECT_EQ(sLog.find(CLdapDirectory::PasswordOf(pszUser)), std::string::npos) << pszUser;
        }
        m_pRequests.reset();
        m_pClient.reset();
        CApiError ignored;
        CServerProgramTest::TearDown();
        // The key is held by the class and not by this fixture, so it would stay set for later
        // tests in the same process.
        CEncryptedValue::ClearStoredSecretsKey();
    }

    // Whether the LDAP gate holds back a guarded request (a deletion start).
    bool GateHolds()
    {
        // The request is left at its defaults, as only the gate's answer matters. Both the number
        // and the exact text have to match, so another error from the deletion itself counts as
        // the gate being open.
        DeleteRequest_Request_Msg request;
        auto pResponse = m_pClient->Call<DeleteRequest_Response_Msg>(request, 4);
        return pResponse->m_Error.m_nNumber == -1 && pResponse->m_Error.m_sText == "LDAP validation failed.";
    }

    // Read in SetUp(), so a derived fixture has to change it in its constructor.
    bool m_bLdapCustomer = true;
    CLdapDirectory m_Directory;
    std::unique_ptr<CTestClient> m_pClient;
    std::unique_ptr<backupclient::CCredentialRequests> m_pRequests;
};

// Walks one connection from the unchecked state through five refusals to a good login. The
// refusals come first because a successful login opens the gate for the rest of the connection.
TEST_F(LdapCredentialsTest, OnlyTheRightPasswordOfAUsableAccountOpensTheGate)
{
    EXPECT_TRUE(GateHolds());
    auto pState = m_pRequests->LdapState();
    EXPECT_EQ(pState->m_Header.m_nStatus, 1);
    EXPECT_EQ(pState->m_Header.m_sStatusText, "Qv-Client LDAP settings have not been configured.");

    // Each refusal carries an error: the validation's report with the user
    // and the domain, which travels instead of the header (error form), or
    // the coder's error for a password it cannot decode, which travels with
    // status 3 and its text (the error's number and type word, no text).
    struct Case {
        const char* pszUser;
        std::string sPassword;  // stored-secret form
        const char* pszReport;  // the error's text begins with it; null: the coder's error
    };
    const Case refused[] = {
        {"alice", StoredSecretUnderCurrentKey("wrong"), "LDAP validation failed. (Invalid credentials) (alice) (test.local)"},
        {"nobody", StoredSecretUnderCurrentKey("nobody-secret"), "LDAP validation failed. (The user was not found"},
        {"bob", StoredSecretUnderCurrentKey(CLdapDirectory::PasswordOf("bob")), "LDAP validation failed. (Invalid credentials) (bob)"},
        {"alice", StoredSecretUnderCurrentKey(""), "LDAP validation failed. (The password was not checked"},
        {"alice", "aes-256-cbc$ZZ", nullptr},
    };
    for (const Case& c : refused) {
        // The null report is replaced by a word, because a null pointer must not be appended to a
        // std::string.
        SCOPED_TRACE(std::string(c.pszUser) + " " + (c.pszReport ? c.pszReport : "undecodable"));
        auto pAnswer = m_pRequests->LdapLogin("test.local", c.pszUser, c.sPassword);
        EXPECT_NE(pAnswer->m_Error.m_nNumber, 0);
        if (c.pszReport != nullptr) {
            EXPECT_EQ(pAnswer->m_Error.m_sText.rfind(c.pszReport, 0), 0u) << pAnswer->m_Error.m_sText;
        }
        if (c.pszReport == nullptr) {
            EXPECT_EQ(pAnswer->m_Error.m_sText, "");
            // Compares the part of the type word above its low 8 bits; 0x0301, for example, would
            // give 3.
            EXPECT_EQ(pAnswer->m_Error.m_nType >> 8, 3);
            EXPECT_EQ(pAnswer->m_Header.m_nStatus, 3);
            EXPECT_EQ(pAnswer->m_Header.m_sStatusText, "LDAP validation failed.(failed to decrypt client password).");
        }
        EXPECT_NE(pAnswer->m_Header.m_nStatus, 255);
        EXPECT_TRUE(GateHolds());
    }
    // None of the refused logins left a user stored for the box. The successful one below adds the
    // row.
    EXPECT_EQ(Db().Query("SELECT count(*) FROM ldap_qvbox"), "0\n");

    auto pAnswer = m_pRequests->LdapLogin("test.local", "alice", StoredSecretUnderCurrentKey(CLdapDirectory::PasswordOf("alice")));
    EXPECT_EQ(pAnswer->m_Error.m_nNumber, 0) << pAnswer->m_Error.m_sText << m_Directory.Log();
    EXPECT_EQ(pAnswer->m_Header.m_nStatus, 255) << pAnswer->m_Header.m_sStatusText;
    EXPECT_FALSE(GateHolds());
    EXPECT_EQ(Db().Query("SELECT box_id, domain, username FROM ldap_qvbox"), "20|test.local|alice\n");
    // Validated for the connection: no directory needed any more.
    m_Directory.Stop();
    EXPECT_EQ(m_pRequests->LdapState()->m_Header.m_nStatus, 255);
}

// No password is sent here: LdapState() makes the server look up the user stored for the box.
// Since a validated connection keeps its status, alice, the one usable account, has to stay last;
// placed earlier, she would hide the refusals after her.
TEST_F(LdapCredentialsTest, TheStoredUserIsLookedUpAndADisabledOrLockedOneFails)
{
    struct Case {
        const char* pszUser;
        int64_t nStatus;
        const char* pszTextPart;
    };
    const Case cases[] = {
        {"bob", 3, "The user's account is disabled in the LDAP directory."},
        {"carol", 3, "The user's account is locked in the LDAP directory."},
        {"nobody", 3, "The user was not found in the LDAP directory."},
        {"alice", 255, "LDAP validation successful."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszUser);
        // Deleting and inserting together leaves one stored user for the box in each round, so the
        // state asked for next is about this case's user.
        ASSERT_TRUE(Db().Exec(std::string("DELETE FROM ldap_qvbox; INSERT INTO ldap_qvbox (box_id, domain, username) "
                                          "VALUES (20, 'test.local', '") + c.pszUser + "')"));
        auto pState = m_pRequests->LdapState();
        EXPECT_EQ(pState->m_Error.m_nNumber, 0);
        EXPECT_EQ(pState->m_Header.m_nStatus, c.nStatus);
        // Success has to give exactly this text, while a failure's text need only contain the
        // reason.
        if (c.nStatus == 255) {
            EXPECT_EQ(pState->m_Header.m_sStatusText, c.pszTextPart);
        }
        EXPECT_NE(pState->m_Header.m_sStatusText.find(c.pszTextPart), std::string::npos)
            << pState->m_Header.m_sStatusText;
        EXPECT_EQ(GateHolds(), c.nStatus != 255);
    }
}

// The same setup without the ldap_customer row. The constructor runs before SetUp(), so the flag
// is already false when it is read there.
class LdapCredentialsNotRequired : public LdapCredentialsTest {
protected:
    LdapCredentialsNotRequired() { m_bLdapCustomer = false; }
};

TEST_F(LdapCredentialsNotRequired, TheStateOfASessionThatNeedsNoCheckIsUnknown)
{
    // Status 4 is not a refusal here: the gate lets the guarded request through although no LDAP
    // login took place.
    auto pState = m_pRequests->LdapState();
    EXPECT_EQ(pState->m_Header.m_nStatus, 4);
    EXPECT_EQ(pState->m_Header.m_sStatusText, "Unknown errors");
    EXPECT_FALSE(GateHolds());
}

}  // namespace
