// A logged-in test client on a client listener of its own, over the test
// PostgreSQL and one storage location in a temporary directory: the set-up
// the backup-session tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/serverstoragefixture.h"
#include "common/testclient.h"
#include "qvsystem/app/application.h"

class CLoggedInClientTest : public CServerStorageTest {
protected:
    static constexpr int64_t kAccount = 1;
    static constexpr int64_t kClient = 20;
    static constexpr const char* kClientNumber = "100000000020";

    // pszPrefix names the temporary directory; sLocationDir is created below
    // the storage location's root (loc1/, whose data folder is made too).
    CLoggedInClientTest(const char* pszPrefix, std::string sLocationDir)
        : CServerStorageTest(pszPrefix), m_sLocationDir(std::move(sLocationDir))
    {
    }

    // Client 20 of account 1 ("ACC1") in qvbox, the listener started and the
    // test client connected and logged in.
    void SetUp() override
    {
        CServerStorageTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        std::filesystem::create_directories(Path("loc1/" + m_sLocationDir));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (20, 'ACC1', '" +
                              std::string(kClientNumber) + "')"));
        ASSERT_TRUE(m_Server.Start());
        CApiError error;
        ASSERT_TRUE(m_Client.Connect(m_Server.Port(), error)) << error.m_sText;
        ASSERT_TRUE(m_Server.LogIn({kAccount, kClient, 0}, kClientNumber, "ACC1"));
    }
    // The session ends with its connection.
    void TearDown() override
    {
        m_Client.Connection().Close();
        g_Application.Activities().WaitForActivities();
        m_Server.Finish();
        CServerStorageTest::TearDown();
    }

    CTestClientServer m_Server;
    CTestClient m_Client;

private:
    std::string m_sLocationDir;
};
