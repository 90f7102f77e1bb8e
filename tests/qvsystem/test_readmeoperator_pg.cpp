// The README's first steps of a new operator, read from README.md at test
// time and run as written, in a checkout of links (.run/ the run directory,
// build/release/ the calling build), against the server of scripts/run.sh
// --user-tool-settings, which chooses its ports: after a restart the script
// prints the port of the first start again, and the steps run with it: the
// settings file the script wrote, the tool it built, the role given with
// add_user, both lists (root's and the new operator's own login) compared
// with the README's rows; then the first report: the README's rows by SQL
// through the README's psql line (the one the script printed), a restart,
// and the event log's row naming the report's file.  The account-making
// line (useradd, passwd) is the one step stood in for: the account goes
// into the test host's files that the server reads through pam_wrapper and
// nss_wrapper (common/operatorservertest.h).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/backupclient/scriptserver.h"
#include "common/buildpaths.h"
#include "common/operatorservertest.h"
#include "common/programrun.h"
#include "common/tempdir.h"

namespace readmeoperator_pg {
namespace {

using backupclient::CScriptServer;

// The lines of the fenced block after the README's line holding sMarker.
std::vector<std::string> MarkedBlock(const std::string& sReadme, const std::string& sMarker)
{
    std::vector<std::string> lines;
    const size_t nMarker = sReadme.find(sMarker);
    if (nMarker == std::string::npos)
        return lines;
    std::istringstream in(sReadme.substr(nMarker));
    std::string sLine;
    std::getline(in, sLine);
    if (!std::getline(in, sLine) || sLine.rfind("```", 0) != 0)
        return lines;
    while (std::getline(in, sLine) && sLine.rfind("```", 0) != 0)
        lines.push_back(sLine);
    return lines;
}

// A line without its comment and trailing blanks.
std::string WithoutComment(std::string sLine)
{
    const size_t nHash = sLine.find(" #");
    if (nHash != std::string::npos)
        sLine.erase(nHash);
    while (!sLine.empty() && sLine.back() == ' ')
        sLine.pop_back();
    return sLine;
}

// The stand-in for useradd and passwd: the account in the test host's
// files (a password for pam_matrix, a passwd and a group line).
void AddHostAccount(const std::string& sDir, const std::string& sName, const std::string& sPassword)
{
    std::ofstream(sDir + "/passdb", std::ios::app) << sName << ":" << sPassword << ":qvsystem\n";
    std::ofstream(sDir + "/passwd", std::ios::app) << sName << ":x:1100:1100:" << sName << ":/nonexistent:/bin/false\n";
    std::ofstream(sDir + "/group", std::ios::app) << sName << ":x:1100:\n";
}

constexpr const char* kNewPassword = "readme-operator-secret";

// Keep its steps those of the README: the block is read from README.md, so
// this case fails when the README's steps stop working.
TEST(OperatorFirstSteps, TheReadmesStepsGiveANewAccountItsRoleItLogsInAndAFirstReportIsWritten)
{
    if (backupclient::PostgresServerBin().empty())
        GTEST_SKIP() << "no PostgreSQL server binaries for scripts/run.sh";
    if (const char* pszReason = OperatorTestWrappersMissing())
        GTEST_SKIP() << pszReason;
    CTestDir dir("qvreadmeop_");
    ASSERT_TRUE(dir.IsCreated());
    WriteOperatorTestHost(dir.Dir());
    const std::string sToolDir = dir.Path("tool");
    std::filesystem::create_directories(sToolDir);

    const std::string sReadme = ReadFile(std::string(buildpaths::SourceDir()) + "/README.md");
    const std::vector<std::string> steps = MarkedBlock(sReadme, "runs this block line by line");
    const std::vector<std::string> expectedRows = MarkedBlock(sReadme, "compares both lists with this block");
    ASSERT_EQ(steps.size(), 7u) << "the README's block of the first steps changed its shape";
    ASSERT_FALSE(expectedRows.empty());
    EXPECT_NE(sReadme.find("\n    scripts/run.sh --user-tool-settings\n"), std::string::npos);

    backupclient::SScriptRun run{dir.Path("run"), dir.Path("script.err"), 2, std::chrono::seconds(300)};
    run.bUserToolSettings = true;
    run.bScriptPorts = true;
    run.serverEnvironment = OperatorTestEnvironment(dir.Dir());
    CScriptServer server(run, backupclient::SScriptClient{521, 621, "README-CLIENT", "READMEACC"});
    std::string sWhy;

    // A start: the tool's line the script prints after the ports, and the
    // database's line after that one.
    const auto startAndRead = [&](std::string& sToolLine, std::string& sDatabaseLine) {
        sToolLine.clear();
        sDatabaseLine.clear();
        if (!server.Start(sWhy))
            return false;
        std::string sLine;
        while (server.NextLine(sLine, std::chrono::seconds(60)) && sLine.rfind("qv_user_tool: ", 0) != 0) {
        }
        sToolLine = sLine;
        return server.NextLine(sDatabaseLine, std::chrono::seconds(10));
    };
    std::string sFirstToolLine, sFirstDatabaseLine;
    ASSERT_TRUE(startAndRead(sFirstToolLine, sFirstDatabaseLine)) << sWhy;
    // The restart the first report needs comes before the steps: they run
    // with what the first start printed, which holds after it.
    server.BeginStop();
    ASSERT_TRUE(server.WaitStopped(sWhy)) << sWhy;
    std::string sLine, sDatabaseLine;
    ASSERT_TRUE(startAndRead(sLine, sDatabaseLine)) << sWhy;
    EXPECT_EQ(sLine, sFirstToolLine);
    EXPECT_EQ(sDatabaseLine, sFirstDatabaseLine);
    sLine = sFirstToolLine;
    std::smatch printed;
    const std::regex toolLine("qv_user_tool: QV_USER_TOOL_CONFIG=(\\S+) (\\S+) -h 127\\.0\\.0\\.1 -n ([0-9]+) test");
    ASSERT_TRUE(std::regex_match(sLine, printed, toolLine)) << sLine;
    const std::string sConfig = printed[1], sTool = printed[2], sPort = printed[3];
    struct stat st {};
    ASSERT_EQ(stat(sConfig.c_str(), &st), 0) << sConfig;
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Its first two lines name what the script printed, under the
    // default places: .run/ for the run directory, build/release/ for the
    // build.  They run as written in the checkout of links, the port the
    // one printed.
    EXPECT_EQ(steps[0], "export QV_USER_TOOL_CONFIG=.run/qvusertool.cfg");
    EXPECT_EQ(sConfig, run.sRunDir + "/qvusertool.cfg");
    std::smatch assigned;
    const std::string sAssignments = WithoutComment(steps[1]);
    ASSERT_TRUE(std::regex_match(sAssignments, assigned, std::regex("tool=(\\S+) port=([0-9]+)"))) << steps[1];
    const std::string sReadmeTool = assigned[1];
    ASSERT_EQ(sReadmeTool.rfind("build/release/", 0), 0u) << sReadmeTool;
    const std::string sToolBelowBuild = sReadmeTool.substr(std::string("build/release").size());
    ASSERT_EQ(sTool.substr(sTool.size() - std::min(sTool.size(), sToolBelowBuild.size())), sToolBelowBuild) << sTool;
    const std::string sCheckout = dir.Path("c");
    std::filesystem::create_directories(sCheckout + "/build");
    std::filesystem::create_directory_symlink(run.sRunDir, sCheckout + "/.run");
    std::filesystem::create_directory_symlink(sTool.substr(0, sTool.size() - sToolBelowBuild.size()),
                                              sCheckout + "/build/release");
    const std::string sInCheckout = "cd '" + sCheckout + "'\n";
    const std::string sPrelude = sInCheckout + steps[0] + "\ntool=" + sReadmeTool + " port=" + sPort + "\n";

    // The account: useradd and passwd stand for the test host's files.
    std::smatch account;
    ASSERT_TRUE(std::regex_match(steps[2], account, std::regex("useradd -m (\\w+) && passwd (\\w+)"))) << steps[2];
    const std::string sAccount = account[1];
    ASSERT_EQ(sAccount, account[2].str());
    AddHostAccount(dir.Dir(), sAccount, kNewPassword);

    // The tool's lines as written, each in a shell of its own after the
    // two lines above; "-p -" gets the password of its -U account.
    const auto runStep = [&](const std::string& sStep) {
        std::string sInput;
        std::smatch user;
        if (std::regex_search(sStep, user, std::regex("-U (\\w+) -p - ")))
            sInput = std::string(user[1] == sAccount ? kNewPassword : OperatorTestPassword(user[1].str().c_str())) + "\n";
        return RunProgramCaptured({"/bin/bash", "-euc", sPrelude + sStep}, sInput, {}, sToolDir,
                                  std::chrono::seconds(120));
    };
    const std::string sOwnList = steps[6];
    ASSERT_NE(sOwnList.find("-U " + sAccount + " -p - list"), std::string::npos) << sOwnList;

    std::vector<std::string> lists;
    for (size_t n = 3; n < steps.size(); ++n) {
        const CProgramRun step = runStep(steps[n]);
        ASSERT_EQ(step.nStatus, 0) << steps[n] << "\n" << step.sOut << step.sErr;
        if (steps[n].find(" test") != std::string::npos) {
            EXPECT_EQ(step.sOut, "Connected: 127.0.0.1\n") << steps[n];
        }
        const std::string sCommand = WithoutComment(steps[n]);
        if (sCommand.size() > 5 && sCommand.compare(sCommand.size() - 5, 5, " list") == 0)
            lists.push_back(step.sOut);
    }
    ASSERT_EQ(lists.size(), 2u);
    std::string sExpected;
    for (const std::string& sRow : expectedRows)
        sExpected += sRow + "\n";
    EXPECT_EQ(lists[0], sExpected);
    EXPECT_EQ(lists[1], sExpected);

    // The first report: the README's rows as one script, run as written in
    // the checkout, whose psql line is the one printed (with .run/ of the
    // checkout's directory for the run directory); a restart; the README's
    // query of the event log.
    const std::vector<std::string> rows = MarkedBlock(sReadme, "runs this block as one script");
    const std::vector<std::string> query = MarkedBlock(sReadme, "runs this line after the restart");
    ASSERT_GT(rows.size(), 1u) << "the README's block of the first report changed its shape";
    ASSERT_EQ(query.size(), 1u);
    const std::string sPsqlStep = WithoutComment(rows[0]);
    std::smatch psqlLine;
    ASSERT_TRUE(std::regex_match(sPsqlStep, psqlLine, std::regex("psql=\"psql (.*)\""))) << rows[0];
    std::string sArguments = psqlLine[1];
    ASSERT_EQ(sArguments.rfind("-h $PWD/.run/", 0), 0u) << sArguments;
    sArguments = "-h " + run.sRunDir + "/" + sArguments.substr(std::string("-h $PWD/.run/").size());
    std::smatch database;
    ASSERT_TRUE(std::regex_match(sDatabaseLine, database, std::regex("database: (\\S*psql) (.*)"))) << sDatabaseLine;
    EXPECT_EQ(database[2].str(), sArguments);
    const std::string sPsqlAssignment = sInCheckout + rows[0] + "\n";
    std::string sScript = sPsqlAssignment;
    for (size_t n = 1; n < rows.size(); ++n)
        sScript += rows[n] + "\n";
    const auto runSql = [&](const std::string& sStatements) {
        return RunProgramCaptured({"/bin/bash", "-euc", sStatements}, "", {}, sToolDir, std::chrono::seconds(60));
    };
    const CProgramRun inserted = runSql(sScript);
    ASSERT_EQ(inserted.nStatus, 0) << sScript << "\n" << inserted.sOut << inserted.sErr;
    server.BeginStop();
    ASSERT_TRUE(server.WaitStopped(sWhy)) << sWhy;
    server.SetSchedulePassSeconds(1);
    ASSERT_TRUE(server.Start(sWhy)) << sWhy;
    // One row, naming the report's file below the report root's first/.
    const std::string sWritten = "Report written: " + run.sRunDir + "/backup/reports/first/Customers-";
    const auto isWritten = [&](const std::string& sOut) {
        return sOut.rfind(sWritten, 0) == 0 && sOut.size() > sWritten.size() + 6 &&
               sOut.compare(sOut.size() - 6, 6, ".html\n") == 0 && std::count(sOut.begin(), sOut.end(), '\n') == 1 &&
               sOut.find('/', sWritten.size()) == std::string::npos;
    };
    std::string sEvents;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (!isWritten(sEvents) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const CProgramRun step = runSql(sPsqlAssignment + query[0]);
        ASSERT_EQ(step.nStatus, 0) << query[0] << "\n" << step.sOut << step.sErr;
        sEvents = step.sOut;
    }
    std::string sLog;
    if (!isWritten(sEvents))
        server.Sql("SELECT ev_text FROM event_log", &sLog);
    ASSERT_TRUE(isWritten(sEvents)) << sEvents << "\nthe event log:\n" << sLog;
    const std::string sFile = sEvents.substr(std::string("Report written: ").size(),
                                             sEvents.size() - std::string("Report written: ").size() - 1);
    EXPECT_FALSE(ReadFile(sFile).empty()) << sFile;

    server.BeginStop();
    EXPECT_TRUE(server.WaitStopped(sWhy)) << sWhy;
}

} // namespace
} // namespace readmeoperator_pg
