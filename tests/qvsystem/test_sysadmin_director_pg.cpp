// The director's daily administration operations on the director node: the
// server's services (g_ServerDirectorServices) run them on the process's
// administration manager (g_SysAdminManager): NextSysAdm chooses from its
// client list, updateSysAdmin records the event, registerSysAdmin adds a
// leaf's activity to the run, and InvalidateInternalCustomerList, Initialize
// and Shutdown make the list read again.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/pgtestfixture.h"
#include "qvsystem/app/directorservices.h"
#include "qvsystem/director/director.h"
#include "system/scheduled/sysadminmanager.h"
#include "system/scheduled/sysadminselect.h"

namespace {

class SysAdminDirectorPg : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"customer", "qvbox", "backup_sets", "qvset_sysadmin_req"})
            ShadowTable(pszTable);
        Exec("INSERT INTO customer (account_id, account_num) VALUES (9, 'A9')");
        m_pPrevious = GetDirectorServices();
        SetDirectorServices(&g_ServerDirectorServices);
        // The director node's own starts are recorded, not run; what they
        // started stays registered, so the run stays open.
        SysAdminHooks hooks;
        hooks.director = [this]() -> CQvDirector& { return m_Director; };
        hooks.startActivity = [](const std::shared_ptr<CQvSysAdmin>& pActivity, int64_t& nId, CApiError&) {
            nId = 556;
            m_pStarted = pActivity;
            return true;
        };
        hooks.findActivity = [](int64_t) -> std::shared_ptr<CGenericActivity> { return m_pStarted; };
        g_SysAdminManager.SetHooks(std::move(hooks));
        g_SysAdminManager.SetLocalMode(true);
    }
    void TearDown() override
    {
        g_SysAdminManager.StopSchedule(5);
        g_SysAdminManager.SetHooks(SysAdminHooks{});
        g_SysAdminManager.InvalidateClients();
        m_pStarted.reset();
        SetDirectorServices(m_pPrevious);
        CPgTestFixture::TearDown();
    }

    CLocalQvDirector m_Director;
    IDirectorServices* m_pPrevious = nullptr;
    static std::shared_ptr<CQvSysAdmin> m_pStarted;
};

std::shared_ptr<CQvSysAdmin> SysAdminDirectorPg::m_pStarted;

TEST_F(SysAdminDirectorPg, TheDirectorRunsTheManagersOperations)
{
    const std::string sYesterday = std::to_string(sysadmin::GetDayStart(time(nullptr)) - 86400);
    Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, last_sysadm, scan_flag) VALUES "
         "(21, 'A9', 'C21', " + sYesterday + ", 4), (22, 'A9', 'C22', 0, 0)");
    m_Director.InvalidateInternalCustomerList();
    EXPECT_FALSE(g_SysAdminManager.IsLoaded());
    int64_t nAccountId = 0, nBoxId = 0, nSetId = 0, nFlags = 0;
    std::string sClientNumber;
    EXPECT_FALSE(m_Director.NextSysAdm(nAccountId, nBoxId, nSetId, nFlags, sClientNumber, 1)) << "no run open";
    ScheduleStartInfo info;
    info.para1 = 0x41;
    ASSERT_TRUE(g_SysAdminManager.StartSchedule(info));
    ASSERT_TRUE(m_pStarted);
    EXPECT_EQ(m_pStarted->GetBoxId(), 22) << "the oldest day first";

    // A leaf asks within the limit while the director's run is open.
    EXPECT_FALSE(m_Director.NextSysAdm(nAccountId, nBoxId, nSetId, nFlags, sClientNumber, 1))
        << "the limit (1) is taken by the start not yet reported";
    ASSERT_TRUE(m_Director.NextSysAdm(nAccountId, nBoxId, nSetId, nFlags, sClientNumber, 0));
    EXPECT_EQ(nAccountId, 9);
    EXPECT_EQ(nBoxId, 21);
    EXPECT_EQ(nSetId, 0);
    EXPECT_EQ(nFlags, 4 | sysadmin::kOptionScheduled | sysadmin::kOptionFullScan);
    EXPECT_EQ(sClientNumber, "C21");

    // The leaf's activity reports through the director: its end is stored.
    m_Director.registerSysAdmin(777);
    EXPECT_EQ(g_SysAdminManager.ActivityIds(), (std::vector<int64_t>{556, 777}));
    EXPECT_TRUE(m_Director.updateSysAdmin(sysadmin::kModeStarted, nFlags, 21, 0, false));
    EXPECT_TRUE(m_Director.updateSysAdmin(sysadmin::kModeEndedWithWork, nFlags, 21, 0, false));
    EXPECT_EQ(Rows("SELECT scan_flag FROM qvbox WHERE box_id = 21", 1),
              std::to_string(4 | sysadmin::kOptionFullScan) + "\n")
        << "the scheduled bit is never stored";

    for (const char* pszStep : {"Initialize", "Shutdown"}) {
        SysAdminEntry entry;
        g_SysAdminManager.SelectNextClient(entry, false);
        EXPECT_TRUE(g_SysAdminManager.IsLoaded());
        if (std::string(pszStep) == "Initialize")
            m_Director.Initialize();
        else
            m_Director.Shutdown();
        EXPECT_FALSE(g_SysAdminManager.IsLoaded()) << pszStep;
    }
}

} // namespace
