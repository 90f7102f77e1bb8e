// The library, browse-view, restore and mail services over whole runs of a
// stand-alone server on a database of the test's own: during a run the
// after-backup processing activity is registered and the stop flags left by
// an earlier stop are cleared; a stop sets the browse-view and restore
// managers' flags; when Run returns the activity is gone and the mail
// sender's thread has ended, and the next run starts them all again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/loopback.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "common/tempdir.h"
#include "common/waituntil.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/app/application.h"
#include "qvsystem/config/qvconfig.h"
#include "runfixture.h"
#include "serverlistenertest.h"
#include "system/browse/bsviewmanager.h"
#include "system/filerestore/filerestoremanager.h"
#include "system/library/privatethread.h"
#include "system/notify/smtpsender.h"
#include "util/configids.h"
#include "util/config/configfile.h"

namespace {

class RunLibraryServices : public CRunFixture {
protected:
    RunLibraryServices() : CRunFixture("qvrunlibrary_") {}

    bool PrivateLibraryRegistered()
    {
        std::vector<ActivityInfo> activities;
        m_Application.Activities().ListActivities(activities);
        for (const ActivityInfo& info : activities)
            if (info.m_nActivityType == CPrivateThread::kActivityType)
                return true;
        return false;
    }

    // One run on a thread: the flags as the run left them once the
    // after-backup processing is registered, then a restart stop (2, so
    // the application can run again) and the flags it sets.
    struct SRunSeen {
        bool bUp = false;
        bool bViewsStopped = true;
        bool bRestoreStopped = true;
        bool bViewsStopAsked = false;
        bool bRestoreStopAsked = false;
        bool bReturned = false;
    };
    SRunSeen RunOnce()
    {
        SRunSeen seen;
        std::atomic<bool> bReturned{false};
        std::thread run([&] {
            m_Application.Run();
            bReturned = true;
        });
        seen.bUp = WaitUntil([&] { return PrivateLibraryRegistered(); }, std::chrono::seconds(20));
        seen.bViewsStopped = g_BackupSetViewManager.IsStopRequested();
        seen.bRestoreStopped = g_FileRestoreManager.IsStopped();
        m_Application.SetStopState(kStopStateClusterRestart);
        seen.bViewsStopAsked = g_BackupSetViewManager.IsStopRequested();
        seen.bRestoreStopAsked = g_FileRestoreManager.IsStopped();
        seen.bReturned = WaitUntil([&] { return bReturned.load(); }, std::chrono::seconds(30));
        run.join();
        return seen;
    }

};

} // namespace

TEST_F(RunLibraryServices, EachRunStartsThemAndEndsTheirThreadsBeforeReturning)
{
    CConfigValueGuard readOnly(configid::kReadOnlyServer, "0");
    // As an earlier stop leaves them.
    g_BackupSetViewManager.SignalStop();
    g_FileRestoreManager.Stop();
    for (int nRun = 1; nRun <= 2; ++nRun) {
        const SRunSeen seen = RunOnce();
        ASSERT_TRUE(seen.bReturned) << "run " << nRun;
        EXPECT_TRUE(seen.bUp) << "run " << nRun << ": the after-backup processing runs during the run";
        EXPECT_FALSE(seen.bViewsStopped) << "run " << nRun << ": the browse views are cleared for the run";
        EXPECT_FALSE(seen.bRestoreStopped) << "run " << nRun << ": the restore manager's stop flag is cleared";
        EXPECT_TRUE(seen.bViewsStopAsked) << "run " << nRun;
        EXPECT_TRUE(seen.bRestoreStopAsked) << "run " << nRun;
        EXPECT_EQ(m_Application.Activities().CountLocalActivities(), 0) << "run " << nRun;
        // The processing's session row was opened by the start and closed by the stop.
        EXPECT_EQ(m_Db.Query("SELECT count(*), count(end_session_time), min(session_type), min(completion) "
                             "FROM connection_log"),
                  std::to_string(nRun) + "|" + std::to_string(nRun) + "|9|0\n")
            << "run " << nRun;
        // The run waited for the mail sender's thread: a new one starts.
        EXPECT_TRUE(g_SmtpSender.Start(__FILE__, __LINE__)) << "run " << nRun;
        g_SmtpSender.Stop();
        g_SmtpSender.WaitEnded();
    }
}
