// Operator logins against the real server program, whose PAM and host
// accounts are the test's (common/operatorservertest.h).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/buildpaths.h"
#include "common/keynumber.h"
#include "common/loopback.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/serverinstall.h"
#include "common/serverrun.h"
#include "common/tempdir.h"
#include "common/waituntil.h"
#include "qvlocale/localizedstring.h"

namespace {

using namespace std::chrono_literals;

class OperatorLoginTest : public COperatorServerTest {};

const char* LoginPasswordOf(const char* pszName)
{
    return OperatorTestPassword(pszName);
}

}  // namespace

// Who may log in: the built-in administrator, a user by its own row, by its
// primary group's row, by a row of a group of 3,000 members, with a password
// of the field's whole 64 units or of characters beyond ASCII; refused, each
// with its event_log row naming the user and the address (and never a
// password): a wrong password, an unknown account, a user whose rows give
// no bit (none at all, only the bits a row never grants, only bits above
// the low 32).  An accepted login leaves the console logged in.
TEST_F(OperatorLoginTest, RolesDecideWhoIsAcceptedAndEveryOutcomeIsLogged)
{
    StartServer(0, false);
    ASSERT_FALSE(HasFatalFailure());
    struct Case {
        const char* pszUser;
        std::string sPassword;
        const char* pszKey;   // null: accepted
    };
    const Case cases[] = {
        {"root", LoginPasswordOf("root"), nullptr},
        {"dataop", LoginPasswordOf("dataop"), nullptr},
        {"grpuser", LoginPasswordOf("grpuser"), nullptr},
        {"bigmember", LoginPasswordOf("bigmember"), nullptr},
        {"longpw", LoginPasswordOf("longpw"), nullptr},
        {"wide", LoginPasswordOf("wide"), nullptr},
        {"longpw", std::string(LoginPasswordOf("longpw")).substr(0, 63), "QVERR_SERVICE_CANNOT_AUTHENTICATE"},
        {"dataop", "not-the-password", "QVERR_SERVICE_CANNOT_AUTHENTICATE"},
        {"nosuchuser", "whatever-pw", "QVERR_SERVICE_CANNOT_AUTHENTICATE"},
        {"norole", LoginPasswordOf("norole"), "QVERR_NOT_BELONG_TO_ACCESS_GROUP"},
        {"maskonly", LoginPasswordOf("maskonly"), "QVERR_NOT_BELONG_TO_ACCESS_GROUP"},
        {"highonly", LoginPasswordOf("highonly"), "QVERR_NOT_BELONG_TO_ACCESS_GROUP"},
    };
    std::string sAccepted, sBadPassword, sNoRole;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszUser);
        COperatorConsole console;
        ASSERT_TRUE(Connect(console));
        const CApiError error = console.LoginW(c.pszUser, c.sPassword);
        if (c.pszKey == nullptr) {
            EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
            // Logged in: a request behind the login gate passes it.
            console.Send(16, 4, 0);
            EXPECT_FALSE(HasKey(console.LastError(), "QVERR_UNAUTHORIZED_REQUEST"));
            sAccepted += std::string(c.pszUser) + "|127.0.0.1\n";
        } else {
            EXPECT_TRUE(HasKey(error, c.pszKey)) << error.m_sText;
            EXPECT_EQ(error.m_nType, std::string(c.pszKey) == "QVERR_NOT_BELONG_TO_ACCESS_GROUP" ? 0x308 : 0x301);
            console.Send(16, 4, 0);
            EXPECT_TRUE(HasKey(console.LastError(), "QVERR_UNAUTHORIZED_REQUEST")) << "not logged in";
            (std::string(c.pszKey) == "QVERR_SERVICE_CANNOT_AUTHENTICATE" ? sBadPassword : sNoRole) +=
                std::string(c.pszUser) + "|127.0.0.1\n";
        }
    }
    EXPECT_TRUE(EventsBecome("RODOZIRIZ_LOGIN_ACCEPT_INF", sAccepted)) << EventsOf("RODOZIRIZ_LOGIN_ACCEPT_INF");
    EXPECT_TRUE(EventsBecome("QVERR_SERVICE_CANNOT_AUTHENTICATE", sBadPassword))
        << EventsOf("QVERR_SERVICE_CANNOT_AUTHENTICATE");
    EXPECT_TRUE(EventsBecome("QVERR_NOT_BELONG_TO_ACCESS_GROUP", sNoRole)) << EventsOf("QVERR_NOT_BELONG_TO_ACCESS_GROUP");
    EXPECT_EQ(Query("SELECT DISTINCT type, category FROM event_log WHERE error = " +
                    KeyNumberText("QVERR_NOT_BELONG_TO_ACCESS_GROUP")),
              "2|8\n");
    // No password in the event log or the server's own output.
    const std::string sEvents = Query("SELECT ev_text || ex_text FROM event_log");
    const std::string sOutput = ReadWholeTestFile(ErrorFile());
    for (const OperatorTestAccount& a : OperatorTestAccounts()) {
        EXPECT_EQ(sEvents.find(a.pszPassword), std::string::npos) << a.pszName;
        EXPECT_EQ(sOutput.find(a.pszPassword), std::string::npos) << a.pszName;
    }
    EXPECT_EQ(sEvents.find("not-the-password"), std::string::npos);
}

// Guessing: a password the host refuses delays that account from that
// address (PAM not asked within the delay: even the right password, and
// told so in a plain sentence), but not the address's other accounts; a
// right password refused for having no role is no guess; a connection's
// third refused password is answered and the connection closed (refusals
// for the delay do not count); a plain channel is refused whatever the
// password.
TEST_F(OperatorLoginTest, GuessesEndTheConnectionDelayTheAccountAndPlainChannelsAreRefused)
{
    StartServer(3600, true);
    ASSERT_FALSE(HasFatalFailure());

    COperatorConsole plain;
    CApiError error;
    ASSERT_TRUE(plain.ConnectPlain(m_nPort, error)) << error.m_sText;
    EXPECT_TRUE(HasKey(plain.LoginW("dataop", LoginPasswordOf("dataop")), "QVERR_LOGIN_NEEDS_ENCRYPTION"));
    EXPECT_TRUE(EventsBecome("QVERR_LOGIN_NEEDS_ENCRYPTION", "dataop|127.0.0.1\n"));

    COperatorConsole guesser;
    ASSERT_TRUE(Connect(guesser));
    EXPECT_TRUE(HasKey(guesser.LoginW("dataop", "guess-1"), "QVERR_SERVICE_CANNOT_AUTHENTICATE"));
    const CApiError delayed = guesser.LoginW("dataop", LoginPasswordOf("dataop"));
    EXPECT_TRUE(HasKey(delayed, "QVERR_LOGIN_DELAYED")) << "within the delay even the right password is not checked";
    EXPECT_EQ(delayed.m_sText.rfind("The last login of dataop from 127.0.0.1 failed: try again in ", 0), 0u)
        << delayed.m_sText;
    EXPECT_NE(delayed.m_sText.find(" seconds."), std::string::npos) << delayed.m_sText;

    COperatorConsole other;
    ASSERT_TRUE(Connect(other));
    EXPECT_TRUE(HasKey(other.LoginW("dataop", LoginPasswordOf("dataop")), "QVERR_LOGIN_DELAYED")) << "the account waits";
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(HasKey(other.LoginW("norole", LoginPasswordOf("norole")), "QVERR_NOT_BELONG_TO_ACCESS_GROUP"))
            << "no role is not a guess: no delay";
    EXPECT_EQ(other.LoginW("grpuser", LoginPasswordOf("grpuser")).m_nNumber, 0) << "another account of the address";

    EXPECT_TRUE(HasKey(guesser.LoginW("dataop", "guess-2"), "QVERR_LOGIN_DELAYED"));
    EXPECT_TRUE(HasKey(guesser.LoginW("nosuchuser", "guess-3"), "QVERR_SERVICE_CANNOT_AUTHENTICATE"));
    EXPECT_TRUE(guesser.Client().IsConnected()) << "two refused passwords";
    EXPECT_TRUE(HasKey(guesser.LoginW("nosuchuser2", "guess-4"), "QVERR_SERVICE_CANNOT_AUTHENTICATE"));
    EXPECT_TRUE(guesser.Client().WaitDisconnected(30s)) << "the third refused password ends the connection";
    EXPECT_TRUE(other.Client().IsConnected()) << "another connection has its own count";
    EXPECT_TRUE(EventsBecome("QVERR_LOGIN_TOO_MANY_FAILURES", "nosuchuser2|127.0.0.1\n"));
    EXPECT_EQ(Query("SELECT count(*) FROM event_log WHERE error = " + KeyNumberText("QVERR_LOGIN_DELAYED")), "3\n");
}

// The password change: one's own account with the current password, which
// PAM checks first; another's only for the administrator; never a system
// account or uid 0; a wrong current password is refused.  Each refusal is
// answered and logged with the account named.
TEST_F(OperatorLoginTest, PasswordChangesFollowTheAccountRules)
{
    StartServer(0, false);
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole changer;
    ASSERT_TRUE(Connect(changer));
    ASSERT_EQ(changer.LoginW("changer", LoginPasswordOf("changer")).m_nNumber, 0);

    struct Case {
        const char* pszAccount;
        std::string sCurrent;
        const char* pszKey;
    };
    const Case refused[] = {
        {"dataop", LoginPasswordOf("dataop"), "QVERR_CHANGE_PASS_NOT_ALLOWED"},    // another's account
        {"changer", "wrong-current", "QVERR_CHANGE_PASS_FAILED"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.pszAccount);
        EXPECT_TRUE(HasKey(changer.ChangePsw(c.pszAccount, c.sCurrent, "fresh-secret-10"), c.pszKey));
    }
    EXPECT_EQ(ReadWholeTestFile(Path("passdb")).find("fresh-secret-10"), std::string::npos) << "nothing changed";

    const CApiError own = changer.ChangePsw("changer", LoginPasswordOf("changer"), "fresh-secret-10");
    EXPECT_EQ(own.m_nNumber, 0) << own.m_sText;
    EXPECT_NE(ReadWholeTestFile(Path("passdb")).find("changer:fresh-secret-10:"), std::string::npos) << ReadWholeTestFile(Path("passdb"));
    COperatorConsole again;
    ASSERT_TRUE(Connect(again));
    EXPECT_EQ(again.LoginW("changer", "fresh-secret-10").m_nNumber, 0) << "the new password logs in";

    // The administrator changes another's password, but no system account's.
    COperatorConsole admin;
    ASSERT_TRUE(Connect(admin));
    ASSERT_EQ(admin.LoginW("root", LoginPasswordOf("root")).m_nNumber, 0);
    EXPECT_TRUE(HasKey(admin.ChangePsw("sysacct", LoginPasswordOf("sysacct"), "x-secret-11"), "QVERR_CHANGE_PASS_NOT_ALLOWED"));
    EXPECT_TRUE(HasKey(admin.ChangePsw("root", LoginPasswordOf("root"), "x-secret-12"), "QVERR_CHANGE_PASS_NOT_ALLOWED"));
    const CApiError other = admin.ChangePsw("dataop", LoginPasswordOf("dataop"), "admin-set-13");
    EXPECT_EQ(other.m_nNumber, 0) << other.m_sText;
    EXPECT_NE(ReadWholeTestFile(Path("passdb")).find("dataop:admin-set-13:"), std::string::npos);

    EXPECT_TRUE(EventsBecome("QVERR_CHANGE_PASS_NOT_ALLOWED", "dataop|127.0.0.1\nsysacct|127.0.0.1\nroot|127.0.0.1\n"))
        << EventsOf("QVERR_CHANGE_PASS_NOT_ALLOWED");
    EXPECT_TRUE(EventsBecome("QVERR_CHANGE_PASS_FAILED", "changer|127.0.0.1\n"));
    const std::string sEvents = Query("SELECT ev_text || ex_text FROM event_log");
    for (const char* pszSecret : {"fresh-secret-10", "wrong-current", "admin-set-13", "x-secret-11"})
        EXPECT_EQ(sEvents.find(pszSecret), std::string::npos) << pszSecret;
}

// Locate answers before the login with its four items (not clustered); a
// second console's KeepAlive and Locate are answered while the first
// console's LoginW waits in PAM (a module of the test holds it until told).
TEST_F(OperatorLoginTest, LocateAndKeepAliveAreAnsweredWhileALoginWaitsInPam)
{
    // A PAM step that waits for the test: it marks that it runs, then waits
    // for the release file.
    const std::string sGate = Path("gate.sh");
    {
        std::ofstream gate(sGate);
        gate << "#!/bin/sh\ntouch '" << Path("entered") << "'\nwhile [ ! -e '" << Path("release")
             << "' ]; do sleep 0.05; done\nexit 0\n";
    }
    chmod(sGate.c_str(), 0755);
    const std::string sExec = FindWrapperLibrary("security/pam_exec.so");
    if (sExec.empty())
        GTEST_SKIP() << "pam_exec is not installed";
    {
        std::ofstream service(Path("pam/qvsystem"));
        service << "auth required " << sExec << " /bin/sh " << sGate << "\n";
        for (const char* pszType : {"auth", "account", "password"})
            service << pszType << " required " << m_sMatrix << " passdb=" << Path("passdb") << "\n";
    }
    StartServer(0, false);
    ASSERT_FALSE(HasFatalFailure());

    COperatorConsole first;
    ASSERT_TRUE(Connect(first));
    CApiError login;
    std::thread waiting([&] { login = first.LoginW("dataop", LoginPasswordOf("dataop")); });
    // Whatever happens below, the login is let go and awaited.
    struct Release {
        std::string sFile;
        std::thread& thread;
        ~Release()
        {
            std::ofstream(sFile).close();
            if (thread.joinable())
                thread.join();
        }
    } release{Path("release"), waiting};
    ASSERT_TRUE(WaitUntil([&] { return access(Path("entered").c_str(), F_OK) == 0; }, kServerDeadline));

    COperatorConsole second;
    ASSERT_TRUE(Connect(second));
    EXPECT_EQ(second.Client().KeepAlive().m_nNumber, 0);
    int nFirst = 0;
    const std::vector<std::string> items = second.Locate(&nFirst);
    EXPECT_EQ(second.LastError().m_nNumber, 0) << second.LastError().m_sText;
    EXPECT_EQ(nFirst, 5);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_FALSE(items[0].empty());
    EXPECT_EQ(items[1], "#ALLOW_UNENCRYPTED_CONNECTION:false");
    EXPECT_EQ(items[2].rfind("#COMPUTERFULLNAME:", 0), 0u) << items[2];
    EXPECT_EQ(items[3].rfind("#VERSION:", 0), 0u) << items[3];
    EXPECT_EQ(access(Path("release").c_str(), F_OK), -1) << "answered while the login still waits";

    std::ofstream(Path("release")).close();
    waiting.join();
    EXPECT_EQ(login.m_nNumber, 0) << login.m_sText << " (the login after the wait)";
}

// While the storage is locked an accepted login is told so, on its own
// connection alone.
TEST_F(OperatorLoginTest, ALoginWhileTheStorageIsLockedIsNotifiedToThatConsoleOnly)
{
    // The storage-lock poll on (qv_config 40), a pass a second.
    StartServer(0, false, {"QV_TEST_STORAGE_LOCK_SECONDS=1"}, ", (40, '1')");
    ASSERT_FALSE(HasFatalFailure());
    CServerDatabase& db = m_Install.Database();
    ASSERT_TRUE(db.Exec("UPDATE storage_lock SET lock_cmd = 1"));
    ASSERT_TRUE(WaitUntil([&] { return Query("SELECT lock_status FROM storage_lock") == "1\n"; }, kServerDeadline));

    COperatorConsole early;
    ASSERT_TRUE(Connect(early));
    ASSERT_EQ(early.LoginW("dataop", LoginPasswordOf("dataop")).m_nNumber, 0);
    ASSERT_TRUE(WaitUntil([&] { return early.Client().Dispatcher().NotificationCount() == 1; }, kServerDeadline));
    COperatorConsole late;
    ASSERT_TRUE(Connect(late));
    ASSERT_EQ(late.LoginW("root", LoginPasswordOf("root")).m_nNumber, 0);
    ASSERT_TRUE(WaitUntil([&] { return late.Client().Dispatcher().NotificationCount() == 1; }, kServerDeadline));
    EXPECT_EQ(late.Client().Dispatcher().Notifications().at(0).sText,
              CTranslatedLocalizedString("QVERR_STORAGE_LOCKED").m_sText);
    EXPECT_EQ(early.Client().KeepAlive().m_nNumber, 0);
    EXPECT_EQ(early.Client().Dispatcher().NotificationCount(), 1u) << "the other console's login told it nothing";
}
