// A test whose process database manager holds one connection (id 0) of the
// PostgreSQL plug-in (common/pgplugin.h) to the test server; skipped
// without one.  One connection, so temporary tables a test makes are seen by
// the code under test.  The database is the shared one of the test server:
// a case keeps its rows in temporary tables (ShadowTable), which go with the
// connection at the end of the case.  A fixture that prepares more calls this
// SetUp first:
//
//   void SetUp() override
//   {
//       CPgTestFixture::SetUp();
//       if (IsSkipped() || HasFatalFailure())
//           return;
//       Exec("CREATE TEMP TABLE ...");
//   }
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/pgplugin.h"
#include "ombrixapi/dbmanager.h"

// The process database manager of a case: a CPgTestManager with one
// connection (id 0) to the test server, installed as the process's manager,
// and statements on that connection.  A mixin for a case whose fixture has
// another base (a server program, a test directory); CPgTestFixture below
// is it with the skip and the set-up and tear-down done.  Not thread-safe:
// the case's own thread calls it.
class CPgProcessDatabase {
protected:
    CPgProcessDatabase() = default;
    CPgProcessDatabase(const CPgProcessDatabase&) = delete;
    CPgProcessDatabase& operator=(const CPgProcessDatabase&) = delete;

    // Connects to the test server (the caller has checked PgSkipReason) and
    // makes the manager the process's; a fatal failure of the case when it
    // cannot connect.
    void OpenProcessDatabase()
    {
        ASSERT_EQ(m_Manager.AddTestDatabase(0, 1), 0) << m_Manager.GetLastErrorText();
        m_pDb = m_Manager.GetConnection(0, false);
        ASSERT_NE(m_pDb, nullptr);
        DBManager::SetProcessManager(&m_Manager);
    }
    // The process without a database manager again.
    void CloseProcessDatabase() { DBManager::SetProcessManager(nullptr); }

    // Runs a statement that must succeed.
    void Exec(const std::string& sSQL)
    {
        ASSERT_EQ(m_pDb->ExecuteSQL(sSQL.c_str(), 0), 0) << sSQL << ": " << m_pDb->GetErrorString();
    }
    // A temporary copy of a table's definition (no rows) that hides the
    // table from this connection, so the code under test works on rows of
    // the test's own.
    void ShadowTable(const std::string& sTable)
    {
        Exec("CREATE TEMP TABLE " + sTable + " (LIKE public." + sTable + " INCLUDING ALL)");
    }
    // The rows of a query as text: the first nColumns values of each row
    // joined by "|", one row a line.  A query that does not run fails the
    // case and gives no rows.
    std::string Rows(const std::string& sSQL, int nColumns)
    {
        std::unique_ptr<ApiResultSet> rows(m_pDb->ExecuteQuery(sSQL.c_str()));
        EXPECT_TRUE(rows) << sSQL << ": " << m_pDb->GetErrorString();
        std::string sRows;
        while (rows && rows->Next() == 0) {
            for (int n = 0; n < nColumns; ++n) {
                std::string sValue;
                rows->getString(n, sValue);
                sRows += (n == 0 ? "" : "|") + sValue;
            }
            sRows += "\n";
        }
        return sRows;
    }

    CPgTestManager m_Manager;
    ApiDatabase* m_pDb = nullptr;  // the manager's; null before OpenProcessDatabase
};

class CPgTestFixture : public ::testing::Test, protected CPgProcessDatabase {
protected:
    void SetUp() override
    {
        if (const char* pszReason = PgSkipReason())
            GTEST_SKIP() << pszReason;
        OpenProcessDatabase();
    }
    void TearDown() override { CloseProcessDatabase(); }
};
