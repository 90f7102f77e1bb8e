// The real server's start clears its storage location's "tmp" folder of
// what a kill left there: a file older than a day that no resume row names
// goes, is counted in the event log and leaves the location's figures; the
// temporary files of an upload or a replicated file that resumes later
// (resume_files, replication_resume), younger files, directories and links
// stay.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/waituntil.h"
#include "qvlocale/localizedstring.h"
#include "serverprogramfixture.h"

namespace lefttmpfilesprogram_test {

namespace fs = std::filesystem;

class LeftTmpFilesProgramTest : public CServerProgramTest {
protected:
    LeftTmpFilesProgramTest() : CServerProgramTest("qvlefttmp_") {}

    void SetUp() override
    {
        Install();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_sTmp = m_pInstall->BackupRoot() + "/tmp/";
        fs::create_directories(m_sTmp);
    }

    // A file of n bytes in the tmp folder, last changed nAge seconds ago.
    void PutAged(const std::string& sName, size_t nBytes, int64_t nAge)
    {
        std::ofstream(m_sTmp + sName, std::ios::binary) << std::string(nBytes, 't');
        const time_t tThen = time(nullptr) - static_cast<time_t>(nAge);
        struct timeval times[2] = {{tThen, 0}, {tThen, 0}};
        ASSERT_EQ(lutimes((m_sTmp + sName).c_str(), times), 0) << sName;
    }

    std::string m_sTmp;
};

TEST_F(LeftTmpFilesProgramTest, AStartRemovesOnlyOldFilesThatNoResumeRowNames)
{
    constexpr int64_t kDays = 86400;
    PutAged("qvb0001orphan", 700, 2 * kDays);
    PutAged("qvb0001upload", 800, 3 * kDays);
    PutAged("qvb0001replic", 900, 3 * kDays);
    PutAged("qvb0001young", 600, kDays / 2);
    fs::create_directories(m_sTmp + "olddir");
    fs::create_symlink(m_sTmp + "qvb0001young", m_sTmp + "oldlink");
    struct timeval old[2] = {{time(nullptr) - 5 * kDays, 0}, {time(nullptr) - 5 * kDays, 0}};
    ASSERT_EQ(lutimes((m_sTmp + "oldlink").c_str(), old), 0);
    ASSERT_TRUE(Db().Exec("INSERT INTO resume_files (acc_id, box_id, req_id, app_id, dir_id, file_id, gen_id, "
                          "storage_id, temp_name) VALUES (1, 20, 7, 1, 6, 9, 1, 1, '" + m_sTmp + "qvb0001upload')") &&
                Db().Exec("INSERT INTO replication_resume (acc_id, box_id, req_id, app_id, dir_id, file_id, gen_id, "
                          "storage_id, temp_name) VALUES (1, 20, 7, 1, 6, 10, 1, 1, '" + m_sTmp + "qvb0001replic')"));
    // The location as the server counted it, these files included.
    ASSERT_TRUE(Db().Exec("DELETE FROM storage_locations") &&
                Db().Exec("INSERT INTO storage_locations (path, total_size, guard_size, used_size, used_files, "
                          "max_files, ext_group_id) VALUES ('" + m_pInstall->BackupRoot() +
                          "/', 1099511627776, 1073741824, 100000, 50, 10000000, 0)"));
    const std::string sRemovedKey =
        std::to_string(CTranslatedLocalizedString("QVERR_TMP_LEFTOVERS_REMOVED").m_nNumber);

    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitUntil([&] { return Db().Query("SELECT count(*) FROM event_log WHERE error = " + sRemovedKey) != "0\n"; },
                          std::chrono::seconds(60)))
        << Db().Query("SELECT error, ev_text FROM event_log") << ReadFile(ErrorFile());
    StopServer();

    EXPECT_FALSE(fs::exists(m_sTmp + "qvb0001orphan"));
    for (const char* pszKept : {"qvb0001upload", "qvb0001replic", "qvb0001young", "olddir"})
        EXPECT_TRUE(fs::exists(m_sTmp + pszKept)) << pszKept;
    EXPECT_TRUE(fs::is_symlink(m_sTmp + "oldlink"));
    const std::string sLogged = Db().Query("SELECT ev_text FROM event_log WHERE error = " + sRemovedKey);
    EXPECT_EQ(sLogged, CTranslatedLocalizedString("QVERR_TMP_LEFTOVERS_REMOVED", CFormattableData(int64_t{1}),
                                                  CFormattableData(m_pInstall->BackupRoot() + "/tmp"),
                                                  CFormattableData(int64_t{700}))
                               .m_sText +
                           "\n");
    EXPECT_EQ(Db().Query("SELECT used_size, used_files FROM storage_locations"), "99300|49\n");

    // A second start finds nothing left over and logs nothing.
    ASSERT_TRUE(Db().Exec("DELETE FROM event_log"));
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    // Its clean-up comes before it listens.
    ASSERT_TRUE(WaitUntil([&] { return AcceptsConnections(m_nClientPort); }, kServerRunDeadline))
        << ReadFile(ErrorFile());
    StopServer();
    EXPECT_EQ(Db().Query("SELECT count(*) FROM event_log WHERE error = " + sRemovedKey), "0\n");
    EXPECT_TRUE(fs::exists(m_sTmp + "qvb0001upload"));
}

}  // namespace lefttmpfilesprogram_test
