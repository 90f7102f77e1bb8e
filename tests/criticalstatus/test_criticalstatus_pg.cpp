// The critical-status manager loading from a database of the test's own
// (made from sql/): the settings of qv_config, the monitored events through
// their list operation and the listed activity types; and a table that
// cannot be read gives one event row, however often the manager tries,
// while the event log keeps reporting to it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "api/eventlog.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "common/buildpaths.h"
#include "criticalstatus/criticalstatusmanager.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/criticalstatuslist.h"
#include "ombrixapi/records/criticalstatusrecords.h"
#include "qvsystem/config/qvconfig.h"
#include "util/configids.h"

namespace {

// The manager the event log reports to during a test.
std::atomic<CCriticalStatusManager*> g_pReportTarget{nullptr};

void ReportToTarget(int64_t nError, int nCategory)
{
    if (CCriticalStatusManager* pManager = g_pReportTarget.load())
        pManager->ReportError(nError, nCategory);
}

class CriticalStatusLoad : public CServerDatabaseTest {
protected:
    CriticalStatusLoad() : CServerDatabaseTest(buildpaths::SqlDir(), true) {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_Manager.SetClock([this] { return m_nNow.load(); });
        g_pReportTarget.store(&m_Manager);
        SetEventInsertedHook(&ReportToTarget);
    }
    void TearDown() override
    {
        m_Manager.Stop();
        FlushEventLog();
        InstallCriticalStatusCheck();
        g_pReportTarget.store(nullptr);
        g_Configure.SetValue(configid::kCriticalStatusOn, "1");
        g_Configure.SetValue(configid::kCriticalStatusThreshold, "100");
        g_Configure.SetValue(configid::kCriticalStatusWindow, "60");
    }

    // Event rows of failed loads so far.
    std::string LoadFailures()
    {
        FlushEventLog();
        return m_Db.Query("SELECT count(*) FROM event_log WHERE ex_text = 'Critical Status'");
    }

    std::atomic<int64_t> m_nNow{2000000};
    CCriticalStatusManager m_Manager;
};

} // namespace

TEST_F(CriticalStatusLoad, SettingsEventsAndTypesComeFromTheDatabase)
{
    g_Configure.SetValue(configid::kCriticalStatusThreshold, "3");
    g_Configure.SetValue(configid::kCriticalStatusWindow, "10");
    ASSERT_TRUE(m_Db.Exec("INSERT INTO critical_status_monitored_event (event_no, event_category, event_type, "
                          "event_text) VALUES (880101, 4, 2, 'disk'), (880101, 7, 1, 'again')"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO critical_status_admin_processes VALUES (101, 1), (104, 0)"));

    CriticalStatusErrors_Response_Msg listed;
    ListCriticalStatusErrors(listed);
    ASSERT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
    ASSERT_EQ(listed.m_Items.size(), 2u);
    // Category and type come from their own columns.
    EXPECT_EQ(listed.m_Items[0].m_lID, 1);
    EXPECT_EQ(listed.m_Items[0].m_lEventNo, 880101);
    EXPECT_EQ(listed.m_Items[0].m_lEventCategory, 4);
    EXPECT_EQ(listed.m_Items[0].m_lEventType, 2);
    EXPECT_EQ(listed.m_Items[0].m_sEventText, "disk");
    EXPECT_EQ(listed.m_Items[1].m_lEventCategory, 7);
    EXPECT_EQ(listed.m_Items[1].m_lEventType, 1);

    ASSERT_TRUE(m_Manager.Refresh());
    EXPECT_EQ(m_Manager.MonitoredEvents().size(), 2u);
    // Both categories of the number count; a third does not.
    m_Manager.ReportError(880101, 4);
    m_Manager.ReportError(880101, 1);
    m_Manager.ReportError(880101, 7);
    m_Manager.Check();
    EXPECT_EQ(m_Manager.IsCritical(), 0);
    m_Manager.ReportError(880101, 7);
    m_Manager.Check();
    EXPECT_EQ(m_Manager.IsCritical(), 1);
    CApiError error;
    EXPECT_FALSE(m_Manager.CheckStart(104, error));
    EXPECT_TRUE(m_Manager.CheckStart(102, error));

    // The watch switched off and reloaded: not critical, nothing counted.
    g_Configure.SetValue(configid::kCriticalStatusOn, "0");
    ASSERT_TRUE(m_Manager.Refresh());
    EXPECT_EQ(m_Manager.IsCritical(), 0);
    EXPECT_TRUE(m_Manager.CheckStart(104, error));
}

TEST_F(CriticalStatusLoad, AnUnreadableTableGivesOneEventRowNotALoop)
{
    ASSERT_TRUE(m_Db.Exec("DROP TABLE critical_status_monitored_event"));
    // The failure's own row reaches the manager through the event log, and
    // so does every other event; a monitored pair of its number would not
    // matter, since nothing is loaded.
    m_Manager.Start();
    for (int i = 0; i < 5; ++i) {
        CApiError error;
        EXPECT_EQ(m_Manager.IsCritical(), 0);
        EXPECT_TRUE(m_Manager.CheckStart(101, error));
        m_Manager.AddOccurrences(1);
        AddEventLog(2, 4, -2, "another event", "", 0, "");
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    EXPECT_FALSE(m_Manager.IsLoaded());
    EXPECT_EQ(LoadFailures(), "1\n");

    // Once a load succeeds, a later failure is logged again, once.
    ASSERT_TRUE(m_Db.Exec("CREATE TABLE critical_status_monitored_event (id serial PRIMARY KEY, "
                          "event_no integer, event_category integer, event_type integer, event_text text)"));
    EXPECT_TRUE(m_Manager.Refresh());
    ASSERT_TRUE(m_Db.Exec("DROP TABLE critical_status_admin_processes"));
    EXPECT_FALSE(m_Manager.Refresh());
    EXPECT_FALSE(m_Manager.Refresh());
    EXPECT_EQ(LoadFailures(), "2\n");
    // The previous lists stay.
    EXPECT_TRUE(m_Manager.IsLoaded());
}
