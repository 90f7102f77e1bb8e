// A test whose process database manager holds one connection (id 0) of the
// PostgreSQL plug-in (common/pgplugin.h) to the test server; skipped
// without one.  One connection, so temporary tables a test makes are seen by
// the code under test.  A fixture that prepares more calls this SetUp first:
//
//   void SetUp() override
//   {
//       CPgTestFixture::SetUp();
//       if (IsSkipped() || HasFatalFailure())
//           return;
//       Exec("CREATE TEMP TABLE ...");
//   }
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "common/pgplugin.h"
#include "ombrixapi/dbmanager.h"

class CPgTestFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* pszReason = PgSkipReason())
            GTEST_SKIP() << pszReason;
        ASSERT_EQ(m_Manager.AddTestDatabase(0, 1), 0) << m_Manager.GetLastErrorText();
        m_pDb = m_Manager.GetConnection(0, false);
        ASSERT_NE(m_pDb, nullptr);
        DBManager::SetProcessManager(&m_Manager);
    }
    void TearDown() override { DBManager::SetProcessManager(nullptr); }

    // Runs a statement that must succeed.
    void Exec(const std::string& sSQL)
    {
        ASSERT_EQ(m_pDb->ExecuteSQL(sSQL.c_str(), 0), 0) << sSQL << ": " << m_pDb->GetErrorString();
    }

    CPgTestManager m_Manager;
    ApiDatabase* m_pDb = nullptr;  // the manager's
};
