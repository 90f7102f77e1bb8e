// Support of the PostgreSQL plug-in tests: objects of the plug-in
// (common/pgplugin.h: loaded from the build tree through the platform's
// library loader, connected to the test command's server), psql as an
// independent reader and writer, a fixture with a schema of its own per
// test, and an error handler that records its reports.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/pgplugin.h"
#include "ombrixapi/apidatabase.h"

// Whether s begins with sPrefix (the plug-in's error texts end in details
// the tests do not pin).
inline bool StartsWith(const std::string& s, const std::string& sPrefix)
{
    return s.compare(0, sPrefix.size(), sPrefix) == 0;
}

// Runs psql -X -q -A -t -v ON_ERROR_STOP=1 -c <sql> against the test server
// without a shell; true on exit status 0.  Output: its standard output
// without the last line feed.
bool RunPsql(const std::string& sSQL, std::string& sOutput);

// The backend process id of the connection ("" when the query fails).
std::string BackendPid(ApiDatabase& db);
// Ends that backend from another session and waits until it is gone.
bool TerminateBackend(const std::string& sPid);

// Records the driver's error reports; runs m_OnReport inside each.
class CRecordingHandler : public DBErrorHandler {
public:
    struct Report {
        int nStatus;
        std::string sMessage;
        std::string sStatement;
    };
    void ReportDatabaseError(int nStatus, const char* pszMessage, const char* pszStatement) override;
    std::vector<Report> Reports();

    std::function<void()> m_OnReport;

private:
    std::mutex m_Mutex;
    std::vector<Report> m_Reports;
};

// A connected object of the plug-in and a schema of the test's own (the
// tests of several programs run at once against one server).
class PgSQLTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // schema.name
    std::string Table(const char* pszName) const { return m_sSchema + "." + pszName; }
    // Runs the statement on m_pDb; a failure fails the test.
    void Exec(const std::string& sSQL);
    // psql's output of the query; a failure fails the test.
    std::string Psql(const std::string& sSQL);

    CRecordingHandler m_Handler;
    std::unique_ptr<ApiDatabase> m_pDb;
    std::string m_sSchema;
};
