// The billing service's registration, login and deregistration on the
// running server's billing port, from the registered address and from
// another loopback address, with the event rows each writes, the stored
// cookie's form, the registration window and racing registrations.
#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/billingclient.h"
#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/waituntil.h"
#include "ombrixapi/operator/invoiceaddressmessages.h"

namespace billinglogintest {
namespace {

constexpr const char* kNotFound = "QVERR_BILLING_LOGIN_SERVER_NOT_FOUND";
constexpr const char* kWrongAddress = "QVERR_BILLING_LOGIN_INVALID_IP_ADDRESS";
constexpr const char* kCookieFailed = "QVERR_BILLING_LOGIN_COOKIE_FAILED";
constexpr const char* kAlready = "QVERR_BILLING_LOGIN_ALREADY_REGISTERED";
constexpr const char* kRegistered = "QVERR_BILLING_REGISTRATION_SUCCEEDED";
constexpr const char* kDeregistered = "QVERR_BILLING_DEREGISTRATION_SUCCEEDED";
constexpr const char* kAccepted = "QVERR_BILLING_LOGIN_ACCEPTED";

constexpr int kRegister = 0;
constexpr int kDeregister = 1;
constexpr int kLogin = 2;

// The row's state as psql shows it: ip, status, cookie NULL, cookie bytes.
constexpr const char* kRowState =
    "SELECT ip, status, cookie IS NULL, coalesce(octet_length(cookie), 0) FROM billing_server";

class BillingLoginRun : public COperatorServerTest {
protected:
    void Start()
    {
        StartServer(0, false, {"QV_TEST_BILLING_PAUSE_MS=0"});
    }
    void ConnectFrom(CBillingTestClient& billing, const char* pszSource)
    {
        CApiError error;
        ASSERT_TRUE(WaitUntil([&] { return billing.Connect(m_nBillingPort, error, pszSource); }, kServerDeadline))
            << pszSource << ": " << error.m_sText;
    }
    void Exec(const std::string& sSQL) { EXPECT_NE(Query(sSQL), "<failed>") << sSQL; }
    // One row for the address, nothing registered, the window open for an hour.
    void SeedRow(const std::string& sIp)
    {
        Exec("DELETE FROM billing_server");
        Exec("INSERT INTO billing_server (ip, status, register_until) VALUES ('" + sIp +
             "', 0, extract(epoch from now())::bigint + 3600)");
    }
    // Seconds from now to the end of the registration window.
    long WindowLeft()
    {
        return std::stol(QueryText("SELECT register_until - extract(epoch from now())::bigint FROM billing_server"));
    }
    // Whether the gate takes the connection as logged in: a session row at
    // an operation it does not list is refused as not logged in before the
    // login and as unknown after it.
    static bool LoggedIn(CBillingTestClient& billing)
    {
        CBillingTestClient::Version unused{};
        const CApiError error = billing.CheckVersion({14, 0, 0, 0}, unused, 1);
        EXPECT_TRUE(HasKey(error, "QVERR_UNKNOWN_OPERATION") || HasKey(error, "QVERR_UNAUTHORIZED_REQUEST"))
            << error.m_sText;
        return HasKey(error, "QVERR_UNKNOWN_OPERATION");
    }
    static std::string Outcome(const CApiError& error)
    {
        return error.m_nNumber == 0 ? "ok" : std::to_string(error.m_nNumber) + " " + error.m_sText;
    }
};

// Register, log in and deregister from the address of billing_server and
// from the other loopback address, each outcome with its event row (empty
// user, the sender's address); the cookie is stored only as salt and MAC.
TEST_F(BillingLoginRun, RegistrationLoginAndDeregistrationFromEitherAddress)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    struct Home {
        const char* pszHome;
        const char* pszOther;
        int32_t nOption;   // qv_data's billing_option; 0: no qv_data row
    };
    const Home homes[] = {{"127.0.0.1", "127.0.0.2", 0}, {"127.0.0.2", "127.0.0.1", 7}};
    for (const Home& home : homes) {
        SCOPED_TRACE(home.pszHome);
        const std::string sHome = home.pszHome;
        const std::string sOther = home.pszOther;
        SeedRow(sHome);
        Exec("DELETE FROM event_log");
        Exec("DELETE FROM qv_data");
        if (home.nOption != 0)
            Exec("INSERT INTO qv_data (db_number, billing_option) VALUES (1, " + std::to_string(home.nOption) + ")");
        CBillingTestClient atHome;
        ConnectFrom(atHome, home.pszHome);
        CBillingTestClient elsewhere;
        ConnectFrom(elsewhere, home.pszOther);
        ASSERT_FALSE(HasFatalFailure());

        const std::string sA = "cookie-A-" + sHome + "-0123456789";
        const std::string sB = "cookie-B-" + sHome + "-0123456789";
        const std::string sC = "cookie-C-" + sHome;
        const std::string sRegistered = sHome + "|1|f|48\n";
        struct Step {
            const char* pszWhat;
            bool bElsewhere;
            int nOperation;
            std::string sCookie;
            const char* pszKey;        // null: accepted
            bool bLoggedInAfter;       // of the connection at home
            std::string sRow;          // empty: not looked at
        };
        const Step steps[] = {
            {"register from elsewhere", true, kRegister, sA, kWrongAddress, false, sHome + "|0|t|0\n"},
            {"log in from elsewhere", true, kLogin, sA, kWrongAddress, false, sHome + "|0|t|0\n"},
            {"register", false, kRegister, sA, nullptr, false, sRegistered},
            {"register again", false, kRegister, sA, kAlready, false, sRegistered},
            {"another cookie", false, kLogin, sB, kCookieFailed, false, ""},
            {"no cookie", false, kLogin, "", kCookieFailed, false, ""},
            {"its first bytes", false, kLogin, sA.substr(0, 8), kCookieFailed, false, ""},
            {"the cookie from elsewhere", true, kLogin, sA, kWrongAddress, false, ""},
            {"log in", false, kLogin, sA, nullptr, true, sRegistered},
            {"deregister another cookie", false, kDeregister, sB, kCookieFailed, true, sRegistered},
            {"deregister from elsewhere", true, kDeregister, sA, kWrongAddress, true, sRegistered},
            // The connection stays logged in after its deregistration.
            {"deregister", false, kDeregister, sA, nullptr, true, sHome + "|0|t|0\n"},
            {"log in unregistered", false, kLogin, sC, nullptr, true, sRegistered},
            {"register while registered", false, kRegister, sC, kAlready, true, sRegistered},
        };
        std::string sStoredAfterRegistration;
        for (const Step& step : steps) {
            CBillingTestClient& from = step.bElsewhere ? elsewhere : atHome;
            int32_t nOption = -1;
            const CApiError answer = from.LoginCookie(step.nOperation, step.sCookie, &nOption, -123);
            if (step.pszKey == nullptr) {
                EXPECT_EQ(answer.m_nNumber, 0) << step.pszWhat << ": " << answer.m_sText;
                if (step.nOperation == kRegister) {
                    EXPECT_EQ(nOption, home.nOption) << step.pszWhat;
                }
            } else {
                EXPECT_TRUE(HasKey(answer, step.pszKey)) << step.pszWhat << ": " << Outcome(answer);
            }
            EXPECT_EQ(LoggedIn(atHome), step.bLoggedInAfter) << step.pszWhat;
            if (!step.sRow.empty()) {
                EXPECT_EQ(Query(kRowState), step.sRow) << step.pszWhat;
            }
            if (std::string(step.pszWhat) == "register") {
                sStoredAfterRegistration = QueryText("SELECT encode(cookie, 'hex') FROM billing_server");
                // No run of the cookie in what is stored.
                EXPECT_EQ(QueryText("SELECT position(convert_to('" + sA.substr(0, 8) +
                                    "', 'UTF8') in cookie) FROM billing_server"),
                          "0");
            }
            if (std::string(step.pszWhat) == "register again") {
                EXPECT_EQ(QueryText("SELECT encode(cookie, 'hex') FROM billing_server"), sStoredAfterRegistration);
            }
        }
        // The elsewhere connection never logged in.
        EXPECT_FALSE(LoggedIn(elsewhere));

        const std::string sAtHome = "|" + sHome + "\n";
        const std::string sFromElsewhere = "|" + sOther + "\n";
        EXPECT_TRUE(EventsBecome(kRegistered, sAtHome)) << EventsOf(kRegistered);
        EXPECT_TRUE(EventsBecome(kAccepted, sAtHome + sAtHome)) << EventsOf(kAccepted);
        EXPECT_TRUE(EventsBecome(kDeregistered, sAtHome)) << EventsOf(kDeregistered);
        EXPECT_TRUE(EventsBecome(kWrongAddress, sFromElsewhere + sFromElsewhere + sFromElsewhere + sFromElsewhere))
            << EventsOf(kWrongAddress);
        EXPECT_TRUE(EventsBecome(kAlready, sAtHome + sAtHome)) << EventsOf(kAlready);
        EXPECT_TRUE(EventsBecome(kCookieFailed, sAtHome + sAtHome + sAtHome + sAtHome)) << EventsOf(kCookieFailed);
        // Notices are information (type 0), refusals errors (type 2); both of
        // the general category; the number argument is 0.
        EXPECT_EQ(Query("SELECT DISTINCT type, category, ex_long FROM event_log WHERE error = " +
                        KeyNumberText(kAccepted)),
                  "0|1|0\n");
        EXPECT_EQ(Query("SELECT DISTINCT type, category, ex_long FROM event_log WHERE error = " +
                        KeyNumberText(kCookieFailed)),
                  "2|1|0\n");
        // No cookie in any event.
        EXPECT_EQ(Query("SELECT count(*) FROM event_log WHERE ev_text LIKE '%cookie-%' OR ex_text LIKE '%cookie-%'"),
                  "0\n");
    }
}

// Edge cases of the row: a status with bit 0 among others counts as
// registered; a row marked registered without a cookie lets nobody in; an
// address that is not dotted decimal matches nobody; an
// empty table refuses registration and login and takes a deregistration
// without change.
TEST_F(BillingLoginRun, OddRowsAndTheEmptyTable)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    SeedRow("127.0.0.1");
    CBillingTestClient billing;
    ConnectFrom(billing, "127.0.0.1");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(billing.LoginCookie(kRegister, "kept").m_nNumber, 0);
    Exec("UPDATE billing_server SET status = 3");
    EXPECT_TRUE(HasKey(billing.LoginCookie(kRegister, "other"), kAlready));
    EXPECT_TRUE(HasKey(billing.LoginCookie(kLogin, "other"), kCookieFailed));
    EXPECT_EQ(billing.LoginCookie(kLogin, "kept").m_nNumber, 0);

    // Marked registered without a cookie: no cookie logs in; an empty one
    // deregisters but does not open the window again.
    Exec("UPDATE billing_server SET status = 1, cookie = NULL, register_until = 1");
    EXPECT_TRUE(HasKey(billing.LoginCookie(kLogin, ""), kCookieFailed));
    EXPECT_TRUE(HasKey(billing.LoginCookie(kDeregister, "kept"), kCookieFailed));
    EXPECT_EQ(billing.LoginCookie(kDeregister, "").m_nNumber, 0);
    EXPECT_EQ(QueryText("SELECT status || '|' || register_until FROM billing_server"), "0|1");
    EXPECT_TRUE(HasKey(billing.LoginCookie(kRegister, "sneaked"), kNotFound));
    EXPECT_EQ(Query(kRowState), "127.0.0.1|0|t|0\n");

    Exec("UPDATE billing_server SET ip = 'localhost'");
    for (int nOperation : {kRegister, kDeregister, kLogin})
        EXPECT_TRUE(HasKey(billing.LoginCookie(nOperation, "kept"), kWrongAddress)) << nOperation;

    Exec("DELETE FROM billing_server");
    EXPECT_TRUE(HasKey(billing.LoginCookie(kLogin, "kept"), kNotFound));
    EXPECT_TRUE(HasKey(billing.LoginCookie(kRegister, "kept"), kNotFound));
    EXPECT_EQ(billing.LoginCookie(kDeregister, "kept").m_nNumber, 0);
    EXPECT_EQ(Query(kRowState), "");

    // Operations the row does not list: refused by the gate before login.
    CBillingTestClient fresh;
    ConnectFrom(fresh, "127.0.0.1");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(HasKey(fresh.LoginCookie(3, "kept"), "QVERR_UNAUTHORIZED_REQUEST"));
    EXPECT_TRUE(HasKey(fresh.LoginCookie(-1, "kept"), "QVERR_UNAUTHORIZED_REQUEST"));
    EXPECT_EQ(fresh.Console().Client().KeepAlive().m_nNumber, 0);
    EXPECT_EQ(fresh.Console().MessageStatus(4700, 2), 1);
    EXPECT_EQ(fresh.Console().MessageStatus(4700, 1), 0);
}

// Two connections register at the same moment, by registration or by a
// first login: exactly one wins, the other is refused, and only the
// winner's cookie logs in afterwards.
TEST_F(BillingLoginRun, TwoRegisteringAtOnceExactlyOneWins)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    CBillingTestClient first;
    ConnectFrom(first, "127.0.0.1");
    CBillingTestClient second;
    ConnectFrom(second, "127.0.0.1");
    ASSERT_FALSE(HasFatalFailure());
    for (int nRound = 0; nRound < 8; ++nRound) {
        SCOPED_TRACE(nRound);
        SeedRow("127.0.0.1");
        const int nOperation = nRound % 2 == 0 ? kRegister : kLogin;
        const std::string sFirst = "first-" + std::to_string(nRound);
        const std::string sSecond = "second-" + std::to_string(nRound);
        std::atomic<int> nReady{0};
        CApiError firstAnswer;
        CApiError secondAnswer;
        auto race = [&](CBillingTestClient& client, const std::string& sCookie, CApiError& answer) {
            nReady.fetch_add(1);
            while (nReady.load() < 2) {
            }
            answer = client.LoginCookie(nOperation, sCookie);
        };
        std::thread one(race, std::ref(first), std::cref(sFirst), std::ref(firstAnswer));
        std::thread two(race, std::ref(second), std::cref(sSecond), std::ref(secondAnswer));
        one.join();
        two.join();
        const bool bFirstWon = firstAnswer.m_nNumber == 0;
        const bool bSecondWon = secondAnswer.m_nNumber == 0;
        ASSERT_NE(bFirstWon, bSecondWon) << Outcome(firstAnswer) << " / " << Outcome(secondAnswer);
        // A registration that lost finds the row registered; a login that
        // lost either did so too or, coming after the winner's, checked its
        // cookie against the winner's.
        const CApiError& lost = bFirstWon ? secondAnswer : firstAnswer;
        EXPECT_TRUE(HasKey(lost, kAlready) || (nOperation == kLogin && HasKey(lost, kCookieFailed)))
            << Outcome(lost);
        EXPECT_EQ(Query(kRowState), "127.0.0.1|1|f|48\n");
        CBillingTestClient& winner = bFirstWon ? first : second;
        CBillingTestClient& loser = bFirstWon ? second : first;
        EXPECT_TRUE(HasKey(loser.LoginCookie(kLogin, bFirstWon ? sSecond : sFirst), kCookieFailed));
        EXPECT_EQ(loser.LoginCookie(kLogin, bFirstWon ? sFirst : sSecond).m_nNumber, 0);
        EXPECT_EQ(winner.LoginCookie(kLogin, bFirstWon ? sFirst : sSecond).m_nNumber, 0);
    }
}

// Registration only while the window is open: a past window refuses it
// (registration and the first login) as if the server had not been set up;
// the operator's setting of the billing address opens it for "Billing
// Registration Minutes", and so does a deregistration.
TEST_F(BillingLoginRun, ExpiredWindowRefusedUntilBillingAddrOpensIt)
{
    m_sConfigLines = "Billing Registration Minutes : 5\n";
    Start();
    ASSERT_FALSE(HasFatalFailure());
    Exec("INSERT INTO billing_server (ip, status, register_until) VALUES ('127.0.0.1', 0, 1)");
    CBillingTestClient billing;
    ConnectFrom(billing, "127.0.0.1");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(HasKey(billing.LoginCookie(kRegister, "late"), kNotFound));
    EXPECT_TRUE(HasKey(billing.LoginCookie(kLogin, "late"), kNotFound));
    EXPECT_FALSE(LoggedIn(billing));
    EXPECT_EQ(Query(kRowState), "127.0.0.1|0|t|0\n");

    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    BillingAddr_Request_Msg request;
    BillingAddrList item;
    item.m_sIp = "127.0.0.1";
    request.m_Items.push_back(item);
    BillingAddr_Response_Msg response;
    root.Client().Manager()->CallOperation(&request, &response, 0, 0);
    ASSERT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
    long nLeft = WindowLeft();
    EXPECT_GE(nLeft, 5 * 60 - 30);
    EXPECT_LE(nLeft, 5 * 60);
    EXPECT_EQ(billing.LoginCookie(kRegister, "in time").m_nNumber, 0);

    // Closed again; the deregistration opens it.
    Exec("UPDATE billing_server SET register_until = 1");
    EXPECT_EQ(billing.LoginCookie(kDeregister, "in time").m_nNumber, 0);
    nLeft = WindowLeft();
    EXPECT_GE(nLeft, 5 * 60 - 30);
    EXPECT_LE(nLeft, 5 * 60);
    EXPECT_EQ(billing.LoginCookie(kLogin, "anew").m_nNumber, 0);
    EXPECT_TRUE(LoggedIn(billing));
}

// Without the secrets file's billing cookie key no cookie is sealed or
// checked: registration, login and deregistration are refused and the row
// stays as it is.
TEST_F(BillingLoginRun, WithoutTheCookieKeyNothingRegistersOrLogsIn)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    SeedRow("127.0.0.1");
    {
        CBillingTestClient billing;
        ConnectFrom(billing, "127.0.0.1");
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(billing.LoginCookie(kRegister, "before").m_nNumber, 0);
    }
    std::string sSecrets = ReadWholeTestFile(m_Install.SecretsPath());
    const size_t nLine = sSecrets.find("Billing Cookie Key");
    ASSERT_NE(nLine, std::string::npos);
    sSecrets.erase(nLine, sSecrets.find('\n', nLine) + 1 - nLine);
    std::ofstream(m_Install.SecretsPath(), std::ios::trunc) << sSecrets;
    RestartServer();
    ASSERT_FALSE(HasFatalFailure());

    CBillingTestClient billing;
    ConnectFrom(billing, "127.0.0.1");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(HasKey(billing.LoginCookie(kLogin, "before"), "QVERR_BILLING_COOKIE_KEY_MISSING"));
    EXPECT_TRUE(HasKey(billing.LoginCookie(kDeregister, "before"), "QVERR_BILLING_COOKIE_KEY_MISSING"));
    EXPECT_FALSE(LoggedIn(billing));
    EXPECT_EQ(Query(kRowState), "127.0.0.1|1|f|48\n");
    Exec("UPDATE billing_server SET status = 0, cookie = NULL");
    EXPECT_TRUE(HasKey(billing.LoginCookie(kRegister, "after"), "QVERR_BILLING_COOKIE_KEY_MISSING"));
    EXPECT_TRUE(HasKey(billing.LoginCookie(kLogin, "after"), "QVERR_BILLING_COOKIE_KEY_MISSING"));
    EXPECT_EQ(Query(kRowState), "127.0.0.1|0|t|0\n");
}

// A cookie of 300 bytes is kept as its first 256; the stream stays in step
// after it.
TEST_F(BillingLoginRun, LongCookieIsCutTo256AndTheStreamStaysInStep)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    SeedRow("127.0.0.1");
    std::string sLong;
    for (int n = 0; n < 300; ++n)
        sLong += static_cast<char>('a' + n % 26);
    CBillingTestClient billing;
    ConnectFrom(billing, "127.0.0.1");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(billing.LoginCookie(kRegister, sLong).m_nNumber, 0);
    EXPECT_EQ(billing.Console().Client().KeepAlive().m_nNumber, 0);
    CBillingTestClient::Version version{};
    EXPECT_EQ(billing.CheckVersion({13, 2, 0, 0}, version).m_nNumber, 0);
    EXPECT_EQ(version, (CBillingTestClient::Version{14, 1, 0, 2}));

    struct Case {
        std::string sCookie;
        bool bAccepted;
    };
    const Case cases[] = {
        {sLong.substr(0, 256), true},
        {sLong, true},
        {sLong.substr(0, 255), false},
        {sLong.substr(0, 256) + "zz", true},
    };
    for (const Case& c : cases) {
        CBillingTestClient other;
        ConnectFrom(other, "127.0.0.1");
        ASSERT_FALSE(HasFatalFailure());
        const CApiError answer = other.LoginCookie(kLogin, c.sCookie);
        EXPECT_EQ(answer.m_nNumber == 0, c.bAccepted) << c.sCookie.size() << ": " << Outcome(answer);
        EXPECT_EQ(LoggedIn(other), c.bAccepted) << c.sCookie.size();
        EXPECT_EQ(other.Console().Client().KeepAlive().m_nNumber, 0) << c.sCookie.size();
    }
}

}  // namespace
}  // namespace billinglogintest
