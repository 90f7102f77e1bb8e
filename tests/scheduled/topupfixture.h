// Test support for the validation and file optimisation managers: a server
// database of the test's own (seeded, so the director hands out activity
// ids) with a few customers, clients and backup sets, an activity manager
// of the test's own, and an activity of type 153 or 144 that runs until it
// is stopped, registered as if it ran on a given node.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "api/encryptedvalue.h"
#include "common/buildpaths.h"
#include "ombrixapi/apierror.h"
#include "common/serverconnection.h"
#include "common/waitingactivity.h"
#include "system/chain/activitymanager.h"

// A waiting activity that reports the node id it was given.
class CNodeActivity : public CWaitingActivity {
public:
    CNodeActivity(int nType, int64_t nNodeId) : CWaitingActivity(nType), m_nGivenNode(nNodeId) {}
    void Begin(int64_t nActivityId) override
    {
        CWaitingActivity::Begin(nActivityId);
        SetNodeId(m_nGivenNode);
    }

private:
    const int64_t m_nGivenNode;
};

class CTopUpTest : public CServerDatabaseTest {
protected:
    CTopUpTest() : CServerDatabaseTest(buildpaths::SqlDir(), true) {}

    void TearDown() override
    {
        m_Activities.StopAllActivities(5, "end of test");
        m_Activities.WaitForActivities();
        CEncryptedValue::ClearStoredSecretsKey();
        CServerDatabaseTest::TearDown();
    }

    void Exec(const std::string& sSQL) { ASSERT_TRUE(m_Db.Exec(sSQL)) << sSQL; }

    // Customers 1 ('A1') and 2 ('A2'); clients 10 and 11 of customer 1 and
    // 20 of customer 2, each with an escrowed AES-256 client key (stored
    // under a test secrets key, which stays installed until TearDown).
    void AddClients()
    {
        Exec("INSERT INTO customer (account_id, account_num) VALUES (1, 'A1'), (2, 'A2')");
        Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (10, 'A1', 'C10'), (11, 'A1', 'C11'), "
             "(20, 'A2', 'C20')");
        static const unsigned char secrets[32] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
        static const unsigned char key[32] = {1, 2, 3, 4, 5, 6, 7, 8};
        CEncryptedValue::SetStoredSecretsKey(secrets);
        CEncryptedValue value(CEncryptedValue::TYPE_AES256);
        CApiError error;
        std::string sStored;
        ASSERT_TRUE(value.SetValueData(key, sizeof(key), false, error) && value.GetPlainValue(sStored, true, error))
            << error.m_sText;
        Exec("INSERT INTO qvbox_enckey (box_id, box_enc_type, box_key) VALUES (10, 8, '" + sStored + "'), (11, 8, '" +
             sStored + "'), (20, 8, '" + sStored + "')");
    }
    // One backup set; last: "NULL" or a number; column: last_validation or
    // last_delta_fix.
    void AddSet(int64_t nBox, int64_t nReq, const std::string& sColumn, const std::string& sLast, int nActive = 1)
    {
        Exec("INSERT INTO backup_sets (box_id, req_id, set_name, active, " + sColumn + ") VALUES (" +
             std::to_string(nBox) + ", " + std::to_string(nReq) + ", 'set" + std::to_string(nBox) + "-" +
             std::to_string(nReq) + "', " + std::to_string(nActive) + ", " + sLast + ")");
    }

    // Starts a waiting activity of the type registered as running on the
    // node, with an id of its own.
    std::shared_ptr<CNodeActivity> StartOnNode(int nType, int64_t nNodeId)
    {
        auto pActivity = std::make_shared<CNodeActivity>(nType, nNodeId);
        CApiError error;
        EXPECT_TRUE(m_Activities.StartActivity(pActivity, error, ++m_nNextId)) << error.m_sText;
        return pActivity;
    }

    CActivityManager m_Activities;
    int64_t m_nNextId = 5000;
};
