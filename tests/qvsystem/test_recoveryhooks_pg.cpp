// The program's recovery manager as the server's hooks connect it: after a
// walk of storage (qv_config 4 = 2) the setting goes back to 0 through the
// audited update, as user "qvsys", and every persistent lock is marked
// invalid; while in recovery the director refuses the locks of the sets
// with a request, except to the recovery itself.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/overridesettings.h"
#include "common/pgtestfixture.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/keytext.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "system/scheduled/recoverymanager.h"
#include "util/configids.h"

namespace {

class RecoveryHooks : public CPgTestFixture {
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
        g_RecoveryManager.SetPathManager(nullptr);
        g_RecoveryManager.SetEventSink({});
        // Leaves the process's manager out of recovery for later cases.
        if (!IsSkipped()) {
            Exec("DELETE FROM qvset_recovery");
            g_RecoveryManager.Initialize(true);
        }
        CPgTestFixture::TearDown();
    }
};

TEST_F(RecoveryHooks, GoesBackToZeroThroughTheAudit)
{
    Exec("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (4, '2')");
    Exec("INSERT INTO persistent_locks (account_id, box_id, req_id, lock_type, status) VALUES (1, 2, 3, 1, 0)");
    COverrideSettings settings;
    settings.SetLong(configid::kRecoveryManager, 2);
    CPathManager emptyStorage;
    g_RecoveryManager.SetPathManager(&emptyStorage);
    g_RecoveryManager.SetEventSink([](const CApiError&, const char*) {});
    ASSERT_TRUE(g_RecoveryManager.Initialize(true));
    EXPECT_FALSE(g_RecoveryManager.IsRecovery());
    EXPECT_EQ(Rows("SELECT cfg_value FROM qv_config WHERE cfg_id = 4", 1), "0\n");
    EXPECT_EQ(Rows("SELECT userid, table_name, remark FROM qv_audit", 3),
              "qvsys|qv_config|Update: cfg_value: '2'->'0'\n");
    EXPECT_EQ(Rows("SELECT status FROM persistent_locks", 1), "1\n");
}

TEST_F(RecoveryHooks, TheDirectorRefusesTheLocksOfSetsWithARequest)
{
    Exec("INSERT INTO customer (account_id, account_num) VALUES (7, 'A7')");
    Exec("INSERT INTO qvbox (box_id, account_num) VALUES (10, 'A7')");
    Exec("INSERT INTO qvset_recovery VALUES (10, 1, 'a1', 2)");
    COverrideSettings settings;
    settings.SetLong(configid::kRecoveryManager, 0);
    ASSERT_TRUE(g_RecoveryManager.Initialize(true));
    ASSERT_TRUE(g_RecoveryManager.IsRecovery());

    std::shared_ptr<CBackupSetLock> pLock;
    CApiError error;
    EXPECT_FALSE(GetQvDirector().LockBackupSet(7, 10, 1, kLockModeReadWrite, 1, "Backup", pLock, error));
    EXPECT_NE(error.m_sText.find(TranslateKey("QVERR_BACKUPSET_LOCKED_BY_RECOVERY").m_sText),
              std::string::npos)
        << error.m_sText;
    // Another set, and the recovery itself, get their lock.
    CApiError other;
    EXPECT_TRUE(GetQvDirector().LockBackupSet(7, 10, 2, kLockModeReadWrite, 1, "Backup", pLock, other))
        << other.m_sText;
    pLock.reset();
    EXPECT_TRUE(GetQvDirector().LockBackupSet(7, 10, 1, kLockModeReadWrite, 15, "DR", pLock, other, -1, true))
        << other.m_sText;
    pLock.reset();
}

} // namespace
