// A test whose process database manager holds one connection (id 0) of the
// tests' own driver (pgtestdriver.h) to the test PostgreSQL server; skipped
// without one.  A fixture that prepares more calls this SetUp first:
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

#include "ombrixapi/dbmanager.h"
#include "pgtestdriver.h"

class CPgTestFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* pszReason = CPgTestDatabase::SkipReason())
            GTEST_SKIP() << pszReason;
        m_pDb = new CPgTestDatabase();
        m_Manager.AddConnection(0, m_pDb);
        ASSERT_EQ(m_pDb->Connect("", "", "", "", "", 0, ""), 0) << m_pDb->GetErrorString();
        DBManager::SetProcessManager(&m_Manager);
    }
    void TearDown() override { DBManager::SetProcessManager(nullptr); }

    // Runs a statement that must succeed.
    void Exec(const std::string& sSQL)
    {
        ASSERT_EQ(m_pDb->ExecuteSQL(sSQL.c_str(), 0), 0) << sSQL << ": " << m_pDb->GetErrorString();
    }

    // Keeps the driver's errors out of the event log: the tests provoke them.
    class CQuietManager : public DBManager {
    public:
        void ReportDatabaseError(int, const char*, const char*) override {}
    };

    CQuietManager m_Manager;
    CPgTestDatabase* m_pDb = nullptr; // owned by the manager
};
