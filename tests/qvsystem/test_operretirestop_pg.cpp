// The stop of storage retirement through the operator table's dispatcher,
// in-process on the program's activity manager and temporary copies of
// qv_config and qv_audit: the administrator's stop sets the activity count
// to 0 with its audit row, reloads the configuration and stops every local
// retirement with the operator's name, nothing else; a change the database
// refuses answers its error and stops nothing.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/pgtestfixture.h"
#include "common/waitingactivity.h"
#include "common/waituntil.h"
#include "ombrixapi/operator/storageadminmessages.h"
#include "qvsystem/app/application.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/director/directorservices.h"
#include "qvsystem/operator/operatormessages.h"
#include "qvsystem/operator/operserver.h"
#include "reloadcounter.h"
#include "util/configids.h"

namespace operretirestop_pg {

namespace {

// Puts one configuration value, the director services and three running activities in a known
// state for each test. The tests send requests through Ask and read the outcome through States,
// the two tables and the reload count.
class OperRetireStopPg : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        // A skip or fatal failure in the base's SetUp only returns from that function, so it has
        // to be checked here before any table is touched.
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"qv_config", "qv_audit"})
            ShadowTable(pszTable);
        m_sSaved = g_Configure.GetString(configid::kStorageRetirement);
        m_pPrevious = GetDirectorServices();
        // The global now points into this fixture, so TearDown must put the earlier pointer back
        // before the fixture is destroyed.
        SetDirectorServices(&m_Services);
        m_bInstalled = true;
        m_Admin.SetLoginEx("opadmin", "", "127.0.0.1");
        m_Admin.SetRoleBits(COperatorServerManager::kRoleAdministrator);
        // Two retirements and an optimisation run on this node.
        for (int nType : {152, 144, 152}) {
            auto pActivity = std::make_shared<CWaitingActivity>(nType);
            // An activity that fails to start ends SetUp here and never enters m_Running.
            ASSERT_TRUE(StartTestActivity(g_Application.Activities(), pActivity));
            m_Running.push_back(pActivity);
        }
    }
    void TearDown() override
    {
        // Each activity is told to stop before the wait below, which would otherwise wait on
        // activities nobody has ended.
        for (const auto& pActivity : m_Running)
            pActivity->StopWithReason(kStopReasonUser, "test");
        g_Application.Activities().WaitForActivities();
        // The flag is needed because a null m_pPrevious could also be the value that was really
        // installed before.
        if (m_bInstalled)
            SetDirectorServices(m_pPrevious);
        g_Configure.SetValue(configid::kStorageRetirement, m_sSaved);
        CPgTestFixture::TearDown();
    }

    ExtRetireManager_Response_Msg Ask(int nOperation, int64_t nValue = 0)
    {
        ExtRetireManager_Request_Msg request;
        request.m_Header.m_nCfgValue = nValue;
        ExtRetireManager_Response_Msg response;
        // A refused change still returns 0 from Dispatch; its error travels in the response.
        // EXPECT is used because ASSERT cannot return from a non-void function.
        EXPECT_EQ(m_Admin.Dispatch(nullptr, &request, &response, nOperation), 0);
        return response;
    }
    // How each running activity stands, in start order.
    std::string States()
    {
        std::string s;
        for (const auto& pActivity : m_Running)
            s += pActivity->How() + "\n";
        return s;
    }

    CReloadCounter m_Services;
    IDirectorServices* m_pPrevious = nullptr;
    bool m_bInstalled = false;
    std::string m_sSaved;
    COperatorServerManager m_Admin{nullptr, OperatorMessages()};
    // Shared ownership keeps each object readable by How() after its activity has ended.
    std::vector<std::shared_ptr<CWaitingActivity>> m_Running;
};

}  // namespace

TEST_F(OperRetireStopPg, TheStopSetsZeroAndStopsEveryLocalRetirementWithTheOperatorsName)
{
    Exec("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (-22, '3')");
    // Row and memory both start at 3, so the zeros checked below show a real change in each.
    g_Configure.SetValue(configid::kStorageRetirement, "3");
    const ExtRetireManager_Response_Msg response = Ask(2);
    EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
    // Start order was 152, 144, 152, so the middle line is the optimisation, still running.
    EXPECT_EQ(States(), "1 opadmin\nrunning\n1 opadmin\n");
    EXPECT_EQ(Rows("SELECT cfg_value FROM qv_config WHERE cfg_id = -22", 1), "0\n");
    EXPECT_EQ(Rows("SELECT userid, remark FROM qv_audit", 2),
              "opadmin|Update: cfg_id='-22', cfg_name='', cfg_value: '3'->'0'\n");
    EXPECT_EQ(m_Services.m_nReloads, 1);
    EXPECT_EQ(g_Configure.GetLong(configid::kStorageRetirement), 0);
}

TEST_F(OperRetireStopPg, AChangeTheDatabaseRefusesAnswersItsErrorAndStopsNothing)
{
    // Without cfg_name the change fails, while cfg_value stays readable for the check at the end.
    Exec("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (-22, '3'); ALTER TABLE qv_config DROP COLUMN cfg_name");
    g_Configure.SetValue(configid::kStorageRetirement, "3");
    // Operation 1 would leave 5 and operation 2 would leave 0, so a 3 afterwards rules out both.
    for (int nOperation : {1, 2}) {
        const ExtRetireManager_Response_Msg response = Ask(nOperation, 5);
        EXPECT_EQ(response.m_Error.m_nType, 0x304) << nOperation << ": " << response.m_Error.m_sText;
        EXPECT_EQ(States(), "running\nrunning\nrunning\n") << nOperation;
    }
    EXPECT_EQ(Rows("SELECT cfg_value FROM qv_config WHERE cfg_id = -22", 1), "3\n");
    EXPECT_EQ(Rows("SELECT count(*) FROM qv_audit", 1), "0\n");
    EXPECT_EQ(m_Services.m_nReloads, 0);
    EXPECT_EQ(g_Configure.GetLong(configid::kStorageRetirement), 3);
}

}  // namespace operretirestop_pg
