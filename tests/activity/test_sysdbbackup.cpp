// The system-database dump: its file name, the pruning of old days, and a
// real dump of a database of the test's own on the test PostgreSQL server
// with the password only in a password file that is gone afterwards.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "activity/maintenance/sysdbbackupactivity.h"
#include "common/runprogram.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "common/tempdir.h"
#include "common/buildpaths.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/resourcereader.h"

namespace {

bool Exists(const std::string& sPath)
{
    struct stat st {};
    return lstat(sPath.c_str(), &st) == 0;
}

void Touch(const std::string& sPath)
{
    std::ofstream(sPath) << "x";
}

} // namespace

TEST(SysDbBackup, DumpFileNameIsDatabaseAndLocalStartMinute)
{
    std::tm start {};
    start.tm_year = 121;
    start.tm_mon = 4;
    start.tm_mday = 3;
    start.tm_hour = 2;
    start.tm_min = 7;
    EXPECT_EQ(DumpFileName("/backup/dump/", "qvsystem", start), "/backup/dump/qvsystem_202105030207.dmp");
}

TEST(SysDbBackup, PruningKeepsTheNewestDaysOnly)
{
    CTestDir dir("qvdump_test_");
    ASSERT_TRUE(dir.IsCreated());
    const std::string sDir = dir.Dir() + "/";
    const std::vector<std::string> oldest = {"qvsystem_202105010207.dmp", "QVSYSTEM_202105012300.dmp"};
    const std::vector<std::string> kept = {"qvsystem_202105020100.dmp", "qvsystem_202105030207.dmp",
                                           "qvsystem_202105031500.dmp"};
    // Not dumps: too short, another database, the hidden password file.
    const std::vector<std::string> others = {"qvsystem_2021", "other_202104010000.dmp", ".pgpass_1"};
    for (const auto* pList : {&oldest, &kept, &others})
        for (const std::string& sName : *pList)
            Touch(sDir + sName);

    // Keeping nothing removes nothing; then two days stay (two files of the
    // newest day count as one).
    EXPECT_EQ(PruneDumps(sDir, "qvsystem", 0), 0);
    EXPECT_TRUE(Exists(sDir + oldest[0]));
    EXPECT_EQ(PruneDumps(sDir, "qvsystem", 2), 0);
    for (const std::string& sName : oldest)
        EXPECT_FALSE(Exists(sDir + sName)) << sName;
    for (const auto* pList : {&kept, &others})
        for (const std::string& sName : *pList)
            EXPECT_TRUE(Exists(sDir + sName)) << sName;
    EXPECT_EQ(PruneDumps(sDir, "qvsystem", 1), 0);
    EXPECT_FALSE(Exists(sDir + kept[0]));
    EXPECT_TRUE(Exists(sDir + kept[2]));
    // A directory that cannot be listed is no failure.
    EXPECT_EQ(PruneDumps(sDir + "missing/", "qvsystem", 1), 0);

    // A dump of an old day that can't be removed is told, and the other
    // file of that day still goes.
    const std::string sStuck = sDir + "qvsystem_202104010000.dmp";
    ASSERT_EQ(mkdir(sStuck.c_str(), 0700), 0);
    Touch(sStuck + "/inside");
    Touch(sDir + "qvsystem_202104011200.dmp");
    std::vector<std::string> failures;
    EXPECT_EQ(PruneDumps(sDir, "qvsystem", 1, [&](const CApiError& error) { failures.push_back(error.m_sText); }),
              1);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find(sStuck), std::string::npos) << failures[0];
    EXPECT_FALSE(Exists(sDir + "qvsystem_202104011200.dmp"));
    EXPECT_TRUE(Exists(sDir + kept[2]));
}

namespace {

// The server's database manager is connected to the test's database, as
// the server's is: the statistics maintenance and the database number go
// there.
class SysDbBackupRun : public CServerDatabaseTest {
protected:
    SysDbBackupRun() : CServerDatabaseTest(buildpaths::SqlDir(), true) {}
    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_Dir.IsCreated());
    }

    // The access of the test server; the password hook records its path
    // and writes a file that matches every connection.
    SDumpDatabaseAccess Access(const std::string& sDatabase)
    {
        SDumpDatabaseAccess access;
        access.sHost = std::getenv("PGHOST");
        access.nPort = std::atol(std::getenv("PGPORT"));
        access.sDatabase = sDatabase;
        access.sUser = std::getenv("PGUSER") != nullptr ? std::getenv("PGUSER") : "postgres";
        access.writePasswordFile = [this](const char* pszPath, CApiError&) {
            m_sPasswordFile = pszPath;
            std::ofstream(pszPath) << "*:*:*:*:secret\n";
            return chmod(pszPath, 0600) == 0;
        };
        return access;
    }

    CTestDir m_Dir{"qvdump_run_"};
    std::string m_sPasswordFile;
};

} // namespace

TEST_F(SysDbBackupRun, DumpsInEachFormatThroughAPasswordFileThatIsRemoved)
{
    struct Case {
        int nFormat;
        std::string sStart; // the first bytes of the dump
    } const cases[] = {{0, "PGDMP"}, {2, "--\n-- PostgreSQL database dump"}};
    for (const Case& c : cases) {
        const std::string sDir = m_Dir.Path("dumps" + std::to_string(c.nFormat)) + "/nested/";
        CQvSysDBBackupActivity activity(sDir, c.nFormat, 2, Access(m_Db.Name()));
        activity.Run();
        ASSERT_TRUE(activity.Succeeded()) << activity.GetErrorText();
        const std::string sDump = ReadFile(activity.GetDumpFile());
        EXPECT_EQ(sDump.substr(0, c.sStart.size()), c.sStart) << c.nFormat;
        EXPECT_EQ(activity.GetDumpFile().rfind(sDir + m_Db.Name() + "_", 0), 0u) << activity.GetDumpFile();
        EXPECT_FALSE(m_sPasswordFile.empty());
        EXPECT_EQ(m_sPasswordFile.rfind(sDir, 0), 0u) << "beside the dumps: " << m_sPasswordFile;
        EXPECT_FALSE(Exists(m_sPasswordFile)) << "the password file is removed";
        if (c.nFormat == 2) {
            EXPECT_NE(sDump.find("CREATE TABLE public.storage_locations"), std::string::npos);
        }
    }
}

TEST_F(SysDbBackupRun, FailuresMakeNoDumpAndKeepTheProgramsMessage)
{
    // A database that does not exist: the program's own message, then the
    // missing dump file, each as it is (nothing appended).
    {
        CQvSysDBBackupActivity activity(m_Dir.Path("a") + "/", 0, 2, Access(m_Db.Name() + "_missing"));
        EXPECT_EQ(activity.GetDescription(), g_ResourceReader.getActivityName("SYSDB_BACKUP"));
        activity.Run();
        EXPECT_FALSE(activity.Succeeded());
        EXPECT_NE(activity.GetErrorText().find("does not exist"), std::string::npos) << activity.GetErrorText();
        EXPECT_FALSE(Exists(activity.GetDumpFile()));
        EXPECT_FALSE(Exists(m_sPasswordFile));
        EXPECT_EQ(activity.GetErrorCount(), 2);
        CApiError last;
        activity.GetLastError(last);
        EXPECT_EQ(last.m_nNumber, ENOENT);
        const std::string sEnd = "(" + activity.GetDumpFile() + ")";
        EXPECT_EQ(last.m_sText.substr(last.m_sText.size() - std::min(last.m_sText.size(), sEnd.size())), sEnd)
            << last.m_sText;
    }
    // No directory of its own: an empty or relative directory is refused
    // before anything runs.
    for (const std::string& sDir : {std::string(), std::string("relative/")}) {
        m_sPasswordFile.clear();
        CQvSysDBBackupActivity activity(sDir, 0, 2, Access(m_Db.Name()));
        activity.Run();
        EXPECT_FALSE(activity.Succeeded()) << sDir;
        EXPECT_TRUE(m_sPasswordFile.empty()) << sDir;
        EXPECT_FALSE(Exists(activity.GetDumpFile())) << sDir;
    }
    // A program that cannot be run, and a stop before the run.
    {
        CQvSysDBBackupActivity activity(m_Dir.Path("b") + "/", 0, 2, Access(m_Db.Name()), "/nonexistent/pg_dump");
        activity.Run();
        EXPECT_FALSE(activity.Succeeded());
        EXPECT_FALSE(Exists(m_sPasswordFile));
    }
    {
        CQvSysDBBackupActivity activity(m_Dir.Path("c") + "/", 0, 2, Access(m_Db.Name()));
        activity.StopWithReason(5, "");
        activity.Run();
        EXPECT_FALSE(activity.Succeeded());
        EXPECT_TRUE(activity.IsStopRequested());
    }
}

TEST_F(SysDbBackupRun, TheDumpHoldsANegativeDatabaseNumberAndTheLiveOneStaysPositive)
{
    const std::string sDir = m_Dir.Path("dumps") + "/";
    CQvSysDBBackupActivity activity(sDir, 0, 2, Access(m_Db.Name()));
    activity.Run();
    ASSERT_TRUE(activity.Succeeded()) << activity.GetErrorText();
    EXPECT_EQ(activity.GetErrorCount(), 0);
    EXPECT_EQ(m_Db.Query("SELECT db_number FROM qv_data"), "234\n");

    // The session counts the dump as one new file of its size.
    struct stat st {};
    ASSERT_EQ(stat(activity.GetDumpFile().c_str(), &st), 0);
    ASSERT_GT(st.st_size, 0);
    EXPECT_EQ(activity.m_nFiles, 1);
    EXPECT_EQ(activity.m_nNewFiles, 1);
    for (double dAmount : {activity.m_dOnlineSize, activity.m_dOnlineNew, activity.m_dTransmitSize,
                           activity.m_dOnlineDelta})
        EXPECT_EQ(dAmount, static_cast<double>(st.st_size));

    // The dump restores with the database's own restore program into an
    // empty database, where the number is negative.
    const std::string sRestored = m_Db.Name() + "_restored";
    std::string sOut;
    ASSERT_TRUE(RunProgram({"createdb", sRestored}, "", sOut));
    const bool bRestored = RunProgram({"pg_restore", "--no-owner", "-d", sRestored, activity.GetDumpFile()}, "", sOut);
    std::string sNumber;
    RunProgram({"psql", "-X", "-tA", "-d", sRestored, "-c", "SELECT db_number FROM qv_data"}, "", sNumber);
    RunProgram({"dropdb", sRestored}, "", sOut);
    EXPECT_TRUE(bRestored);
    EXPECT_EQ(sNumber, "-234");
}

TEST_F(SysDbBackupRun, AFailedDumpLeavesTheDatabaseNumberPositive)
{
    // The program fails (a missing database), or cannot be run at all.
    struct Case {
        std::string sDatabase;
        std::string sProgram;
    } const cases[] = {{m_Db.Name() + "_missing", ""}, {m_Db.Name(), "/nonexistent/pg_dump"}};
    int n = 0;
    for (const Case& c : cases) {
        CQvSysDBBackupActivity activity(m_Dir.Path("f" + std::to_string(n++)) + "/", 0, 2, Access(c.sDatabase),
                                        c.sProgram);
        activity.Run();
        EXPECT_FALSE(activity.Succeeded()) << c.sProgram;
        EXPECT_EQ(m_Db.Query("SELECT db_number FROM qv_data"), "234\n") << c.sProgram;
        EXPECT_EQ(activity.m_nFiles, 0);
        EXPECT_EQ(activity.m_dOnlineSize, 0.0);
    }
    // A number that is negative already (a database restored from a dump)
    // is made positive by the next run.
    ASSERT_TRUE(m_Db.Exec("UPDATE qv_data SET db_number = -234"));
    CQvSysDBBackupActivity activity(m_Dir.Path("g") + "/", 0, 2, Access(m_Db.Name()));
    activity.Run();
    EXPECT_TRUE(activity.Succeeded()) << activity.GetErrorText();
    EXPECT_EQ(m_Db.Query("SELECT db_number FROM qv_data"), "234\n");
}
