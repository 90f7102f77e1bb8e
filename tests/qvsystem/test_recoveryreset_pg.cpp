// The program's recovery manager after a walk of storage (qv_config 4 = 2):
// the setting goes back to 0 through the audited update, as user "qvsys",
// and every persistent lock is marked invalid.
#include <gtest/gtest.h>

#include <string>

#include "common/overridesettings.h"
#include "common/pgtestfixture.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "system/scheduled/recoverymanager.h"
#include "util/configids.h"

namespace {

// Runs the global recovery manager once in its storage-walking mode over an empty storage, then
// reads what it left in shadowed tables. The tables are shadowed before any row goes in, because
// the expected texts list their whole content. The path manager and event sink have to be set
// before Initialize, which does its work before it returns.
class RecoveryRebuildSetting : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable :
             {"qvset_recovery", "qvbox", "customer", "qv_config", "persistent_locks", "qv_audit"})
            ShadowTable(pszTable);
    }
    void TearDown() override
    {
        // The manager is global, but the path manager it was given is a local of the finished test
        // body, so the pointer must not stay.
        g_RecoveryManager.SetPathManager(nullptr);
        g_RecoveryManager.SetEventSink({});
        CPgTestFixture::TearDown();
    }
};

TEST_F(RecoveryRebuildSetting, GoesBackToZeroThroughTheAudit)
{
    Exec("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (4, '2')");
    Exec("INSERT INTO persistent_locks (account_id, box_id, req_id, lock_type, status) VALUES (1, 2, 3, 1, 0)");
    COverrideSettings settings;
    // The override matches the stored '2', which the audit remark then shows as the old value.
    settings.SetLong(configid::kRecoveryManager, 2);
    CPathManager emptyStorage;
    g_RecoveryManager.SetPathManager(&emptyStorage);
    g_RecoveryManager.SetEventSink([](const CApiError&, const char*) {});
    ASSERT_TRUE(g_RecoveryManager.Initialize(true));
    EXPECT_FALSE(g_RecoveryManager.IsRecovery());
    EXPECT_EQ(Rows("SELECT cfg_value FROM qv_config WHERE cfg_id = 4", 1), "0\n");
    EXPECT_EQ(Rows("SELECT userid, table_name, remark FROM qv_audit", 3),
              "qvsys|qv_config|Update: cfg_value='2'->'0'\n");
    EXPECT_EQ(Rows("SELECT status FROM persistent_locks", 1), "1\n");
}

} // namespace
