// The server's stop for a storage mount failure, as the start-up installs it
// (g_ServerMountFailureStop): after the monitor's ten attempts (in debug
// mode: nothing more) the mail
// reaches the notification address through a real mail server (aiosmtpd),
// the running activity is stopped with reason 20 and the application's stop
// state is 3.  It changes g_Application's stop state: the case runs alone
// (tests/qvsystem/CMakeLists.txt).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/pgstoragefixture.h"
#include "common/smtpsink.h"
#include "common/waitingactivity.h"
#include "common/waituntil.h"
#include "extendfs/filesysmonitor.h"
#include "ombrixapi/apierror.h"
#include "platform/platform.h"
#include "platform/qvdebug.h"
#include "qvsystem/app/application.h"
#include "qvsystem/app/mountfailurestop.h"
#include "system/notify/smtpsender.h"

namespace mountstoptest {

// Runs the mount check against a faked mount table and follows the resulting stop out to a real
// mail sink. The fixture shadows the tables it fills, points the notification settings at the
// sink's port and starts the process-wide mail sender; the case registers a waiting activity and
// runs the check twice, in debug mode and then outside it. Sender, activities and stop state are
// globals, so the tear-down must put them back even when the case ends early.
class ServerMountFailureStop : public CPgStorageTest {
protected:
    ServerMountFailureStop() : CPgStorageTest("qvmountstop_", {1}) {}

    void SetUp() override
    {
        CPgStorageTest::SetUp();
        // A skip or fatal failure in the base set-up returns only from that function, so it has to
        // be checked again here.
        if (IsSkipped() || HasFatalFailure())
            return;
        if (const char* pszReason = CSmtpSink::SkipReason())
            GTEST_SKIP() << pszReason;
        ASSERT_TRUE(m_Sink.Start()) << m_Sink.Log();
        for (const char* pszTable : {"qv_filesys", "var_data", "notification_settings"})
            ShadowTable(pszTable);
        Exec("INSERT INTO notification_settings (flag, smtp_addr, email_addr) VALUES (0, '127.0.0.1:" +
             std::to_string(m_Sink.Port()) + "', 'Backup Server <server@example.com>')");
        Exec("INSERT INTO var_data (notif_email) VALUES ('admin@example.com')");
        // Leftovers of the global sender go after the settings rows are written and before it
        // starts; an old queued mail would also break the case's check for an empty queue.
        g_SmtpSender.Invalidate();
        g_SmtpSender.DropQueuedMails();
        ASSERT_TRUE(g_SmtpSender.Start(__FILE__, __LINE__));
        // Reached only when the start succeeded, because ASSERT_TRUE returns on failure; the
        // tear-down then leaves an unstarted sender alone.
        m_bSenderStarted = true;
    }
    void TearDown() override
    {
        // Null when the set-up skipped or failed, since googletest still calls TearDown then.
        if (m_pActivity)
            g_Application.Activities().RemoveActivity(m_pActivity);
        g_Application.Activities().Reset();
        g_Application.ResumeServiceCycle();
        if (m_bSenderStarted) {
            g_SmtpSender.Stop();
            g_SmtpSender.WaitEnded();
            g_SmtpSender.Invalidate();
        }
        CPgStorageTest::TearDown();
    }

    CSmtpSink m_Sink;
    bool m_bSenderStarted = false;
    std::shared_ptr<CWaitingActivity> m_pActivity;
};

}  // namespace mountstoptest

using mountstoptest::ServerMountFailureStop;

TEST_F(ServerMountFailureStop, TheMailGoesTheActivitiesStopWithReason20AndTheStopStateIs3)
{
    ASSERT_EQ(GetMountFailureStop(), &g_ServerMountFailureStop) << "installed by InstallServerHooks";
    const std::string sWatched = Path("loc1");
    Exec("INSERT INTO qv_filesys (filesys) VALUES ('" + sWatched + "')");
    // Kept in the fixture before registering, so that the tear-down removes it even if a later
    // assertion ends the case.
    m_pActivity = std::make_shared<CWaitingActivity>(116);
    CApiError error;
    ASSERT_TRUE(g_Application.Activities().RegisterActivity(m_pActivity, 9001, error)) << error.m_sText;
    ASSERT_EQ(g_Application.GetStopState(), kStopStateRunning);

    CQvFileSysMonitor monitor;
    int nReads = 0;
    // The read succeeds but lists only "/", so the watched directory is missing from the table at
    // every attempt.
    monitor.SetMountTableSource(
        [&](const std::vector<std::string>&, std::vector<SMountedFileSystem>& entries, CApiError&) {
            ++nReads;
            entries = {{"/", 100}};
            return true;
        });
    int nPauses = 0;
    // Counts instead of sleeping; ten attempts have nine pauses between them, none after the last.
    monitor.SetPause([&](int) { ++nPauses; });

    // In debug mode: the ten attempts, but no mail, no stop.
    const bool bDebug = g_Debug.IsEnabled();
    g_Debug.SetEnabled(true);
    monitor.CheckMounts();
    g_Debug.SetEnabled(bDebug);
    EXPECT_EQ(nReads, 10);
    EXPECT_EQ(nPauses, 9);
    EXPECT_TRUE(g_SmtpSender.QueuedMails().empty());
    EXPECT_TRUE(m_Sink.Mails().empty());
    EXPECT_EQ(m_pActivity->Reason(), 0);
    EXPECT_EQ(g_Application.GetStopState(), kStopStateRunning);

    // The lambdas hold references to these counters; without the reset the second run would end at
    // 20 and 18.
    nReads = 0;
    nPauses = 0;
    monitor.CheckMounts();
    EXPECT_EQ(nReads, 10);
    EXPECT_EQ(nPauses, 9);
    EXPECT_EQ(m_pActivity->Reason(), 20);
    EXPECT_EQ(g_Application.GetStopState(), kStopStateMountRestart);

    // Delivery runs apart from CheckMounts, so the mail is waited for, while reason and stop state
    // are already set on return.
    ASSERT_TRUE(WaitUntil([&] { return !m_Sink.Mails().empty(); }, std::chrono::seconds(20))) << m_Sink.Log();
    const std::vector<std::string> mails = m_Sink.Mails();
    ASSERT_EQ(mails.size(), 1u);
    // The body is quoted-printable: its soft line breaks joined again.
    std::string sMail;
    // For "mo=\nunted" the index steps from "=" to the newline and the loop's own increment passes
    // it, giving "mounted". Other quoted-printable escapes stay encoded.
    for (size_t n = 0; n < mails[0].size(); ++n) {
        if (mails[0].compare(n, 2, "=\n") == 0) {
            ++n;
            continue;
        }
        if (mails[0].compare(n, 3, "=\r\n") == 0) {
            n += 2;
            continue;
        }
        sMail += mails[0][n];
    }
    EXPECT_NE(sMail.find("admin@example.com"), std::string::npos) << sMail;
    EXPECT_NE(sMail.find("Qv-System on " + GetHostName() + " will stop due to invalid mount-point"), std::string::npos)
        << sMail;
    EXPECT_NE(sMail.find("Qv-System service will stop due to The file system " + sWatched + " is not mounted!"),
              std::string::npos)
        << sMail;
}
