/*
 * Gives the plug-in tests a second way to the server beside the object under test: psql, run as a
 * program of its own, checks stored data and ends backends. The fixture connects m_pDb and creates
 * a schema through it, then drops that schema through psql once the object is gone, so clean-up
 * does not depend on a working connection in the test.
 */
#include "pgsqltestsupport.h"

#include <atomic>

#include "common/runprogram.h"

bool RunPsql(const std::string& sSQL, std::string& sOutput)
{
    return RunProgram({PsqlProgram(), "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-c", sSQL}, "", sOutput);
}

std::string BackendPid(ApiDatabase& db)
{
    std::unique_ptr<ApiResultSet> rows(db.ExecuteQuery("SELECT pg_backend_pid()"));
    std::string sPid;
    if (rows && rows->Next() == 0)
        rows->getString(0, sPid);
    return sPid;
}

bool TerminateBackend(const std::string& sPid)
{
    // An empty pid comes from a failed BackendPid query; it stops here because it would leave the
    // call's first argument blank.
    std::string sOutput;
    // With a time-out the call returns once the backend has ended.
    return !sPid.empty() &&
           RunPsql("SELECT pg_terminate_backend(" + sPid + ", 10000)", sOutput) && sOutput == "t";
}

void CRecordingHandler::ReportDatabaseError(int nStatus, const char* pszMessage,
                                            const char* pszStatement)
{
    {
        // The lock covers just the append. It is released before m_OnReport runs, so the callback
        // may call Reports() without blocking on the same mutex.
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Reports.push_back({nStatus, pszMessage != nullptr ? pszMessage : "",
                             pszStatement != nullptr ? pszStatement : ""});
    }
    if (m_OnReport)
        m_OnReport();
}

std::vector<CRecordingHandler::Report> CRecordingHandler::Reports()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Reports;
}

void PgSQLTest::SetUp()
{
    if (const char* pszReason = PgSkipReason())
        GTEST_SKIP() << pszReason;
    ASSERT_EQ(PgSQLPlugin().sError, "");
    m_pDb = NewPgSQLDatabase(&m_Handler);
    ASSERT_NE(m_pDb, nullptr);
    ASSERT_EQ(ConnectToTestServer(*m_pDb), 0) << m_pDb->GetErrorString();
    static std::atomic<int> s_nSchemas{0};
    // The process id separates programs running at once, the counter separates tests within one
    // program, as in pgt_4711_2 for the second schema of process 4711.
    m_sSchema = "pgt_" + std::to_string(getpid()) + "_" + std::to_string(++s_nSchemas);
    Exec("CREATE SCHEMA " + m_sSchema);
}

void PgSQLTest::TearDown()
{
    // GoogleTest calls TearDown even after SetUp has skipped or failed; an empty name means that
    // no schema was attempted.
    if (m_sSchema.empty())
        return;
    // The object goes first, because a transaction left open on its session could hold locks that
    // the DROP would wait for.
    m_pDb.reset();
    std::string sOutput;
    EXPECT_TRUE(RunPsql("DROP SCHEMA " + m_sSchema + " CASCADE", sOutput)) << sOutput;
}

void PgSQLTest::Exec(const std::string& sSQL)
{
    EXPECT_EQ(m_pDb->ExecuteSQL(sSQL.c_str(), 0), 0) << sSQL << ": " << m_pDb->GetErrorString();
}

std::string PgSQLTest::Psql(const std::string& sSQL)
{
    std::string sOutput;
    EXPECT_TRUE(RunPsql(sSQL, sOutput)) << sSQL << ": " << sOutput;
    return sOutput;
}
