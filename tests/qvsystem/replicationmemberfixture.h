// A group member's receiving side on a test database and storage location of
// its own: the accounts and clients shared with the group (unless given
// others, account 3 (A3) with client 30 (C30)), this process joined to the
// group and its group listener running with the receive workers asked for
// (three unless given).  The replication tests that drive the receive
// session over a real link build on it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "common/overridesettings.h"
#include "common/replicationsender.h"
#include "qvsystem/app/groupreplicationstarter.h"
#include "qvsystem/listeners/qvsysgroupserver.h"
#include "serverlistenertest.h"
#include "sysrecords/storagedbfixture.h"
#include "system/chain/activitymanager.h"
#include "util/configids.h"

class CReplicationMemberTest : public CStorageDbTest {
protected:
    using CMemberGroupListener = CRunningListener<CQvSysGroupServer>;

    // sCustomers and sClients: the VALUES of the customer and qvbox rows.
    explicit CReplicationMemberTest(std::string sCustomers = "(3, 'A3', 48)",
                                    std::string sClients = "(30, 'A3', 'C30', 49)", long nReceiveThreads = 3)
        : m_sCustomers(std::move(sCustomers)), m_sClients(std::move(sClients)), m_nReceiveThreads(nReceiveThreads)
    {
    }

    void SetUp() override
    {
        CStorageDbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_Connection.AddPooled(m_Db, 8));
        ASSERT_TRUE(replicationsender::AddGroupAndClients(m_Db, m_sCustomers, m_sClients));
        replicationsender::JoinGroup(m_Settings);
        m_Settings.SetLong(configid::kReplicationReceiveThreads, m_nReceiveThreads);
        m_pListener = replicationsender::StartReceiving<CMemberGroupListener>(m_Settings, m_Starter);
        ASSERT_TRUE(m_pListener);
    }
    void TearDown() override
    {
        replicationsender::EndReceiving(m_pListener, m_Activities, "end of test");
        AfterReceivingEnded();
        CStorageDbTest::TearDown();
    }
    // Called once the listener and the activities have ended, before the
    // database goes.
    virtual void AfterReceivingEnded() {}

    COverrideSettings m_Settings;
    CActivityManager m_Activities;
    CServerGroupReplicationStarter m_Starter{m_Activities};
    std::unique_ptr<CMemberGroupListener> m_pListener;

private:
    const std::string m_sCustomers;
    const std::string m_sClients;
    const long m_nReceiveThreads;
};
