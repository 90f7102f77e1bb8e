// The system validation in the real server program on the test PostgreSQL:
// a run-once-after-start validation schedule (schedule type 7, category 4,
// the scheduler's passes two seconds apart) validates the one listed set of
// client 20, whose stored files the test writes below the server's storage
// location.  The server reads the files of one directory short
// (QV_TEST_SHORT_READS: every read of them gives half of what was asked, so
// their readers end early), as a failing disk or file system would.
//
// A short read proves nothing about the stored bytes: the server killed
// during such a validation, and the next whole pass, delete nothing and
// the next pass reports every file it could not read; once the files read
// whole again, every one of them validates.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "api/encryptedvalue.h"
#include "common/bytes.h"
#include "common/filetree.h"
#include "common/livelocations.h"
#include "common/validationfiles.h"
#include "common/waituntil.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/localizedstring.h"
#include "serverprogramfixture.h"

namespace sysvalidationprogram_test {

namespace fs = std::filesystem;
using namespace validationfiles;

constexpr int64_t kSvAccount = 1, kSvClient = 20, kSvSet = 7, kSvApp = 1;
constexpr int64_t kSvSoundDir = 6, kSvFaultedDir = 8;
// Files 100 to 100 + kSvFaulted - 1 of the faulted directory read short
// (their names all begin with "1", the directory's own files with "_").
constexpr int kSvFaulted = 60;
constexpr int kSvSound = 5;
constexpr int64_t kSvSyncTime = 1700000500;
// The installation's stored-secrets key (common/serverinstall.h).
const unsigned char kSvSecretsKey[32] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA,
                                         0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55,
                                         0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

class SysValidationProgramTest : public CServerProgramTest {
protected:
    SysValidationProgramTest() : CServerProgramTest("qvsysvalprogram_") {}

    void SetUp() override
    {
        // The scheduler's passes come every two seconds instead of every minute.
        setenv("QV_TEST_SCHEDULE_PASS_SECONDS", "2", 1);
        Install();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(AddLoginClient());
        CEncryptedValue::SetStoredSecretsKey(kSvSecretsKey);
        const std::string sKeys = "INSERT INTO qvbox_enckey (box_id, acc_enc_type, acc_key, box_enc_type, box_key) "
                                  "VALUES (20, 6, '" + StoredKeyText(kAccountKey, 16) + "', 8, '" +
                                  StoredKeyText(kClientKey, 32) + "')";
        CEncryptedValue::ClearStoredSecretsKey();
        // One validation at a time, all generations, run once after every
        // start for the set.
        ASSERT_TRUE(Db().Exec("INSERT INTO backup_sets (box_id, req_id, set_name, active) VALUES (20, 7, 'Set', 1)") &&
                    Db().Exec(sKeys) &&
                    Db().Exec("INSERT INTO scheduled_validation (detail_id, box_id, req_id) VALUES (61, 20, 7)") &&
                    Db().Exec("INSERT INTO schedule_details (schedule_type, detail_id, category, type_every, "
                              "type_para, from_time, end_time, end_after, para1, para2, para3, "
                              "allow_speed_control) VALUES (7, 61, 4, 0, 0, 0, 0, 0, 1, 0, 1, 0)"));
        m_sRoot = m_pInstall->BackupRoot();
        fs::create_directories(m_sRoot + "/tmp");
        m_Locations.Use({new extendfs::CStorageLocation(1, m_sRoot + "/")});
        std::string sSet;
        g_sPathManager.GetSetPath(sSet, kSvAccount, kSvClient, kSvSet);
        m_sSetDir = m_sRoot + "/" + sSet;
        Describe(sSet);
        for (int64_t nDir : {kSvSoundDir, kSvFaultedDir})
            Describe(DirPath(nDir));
    }

    void TearDown() override
    {
        CServerProgramTest::TearDown();
        m_Locations.Clear();
        unsetenv("QV_TEST_SCHEDULE_PASS_SECONDS");
        unsetenv("QV_TEST_SHORT_READS");
    }

    static std::string DirPath(int64_t nDir)
    {
        std::string s;
        g_sPathManager.GetSetPath(s, kSvAccount, kSvClient, kSvSet, kSvApp, nDir);
        return s;
    }
    static std::string Logical(int64_t nDir, int64_t nFile)
    {
        std::string s;
        g_sPathManager.GetSetPath(s, kSvAccount, kSvClient, kSvSet, kSvApp, nDir, nFile, 1);
        return s;
    }
    void Describe(const std::string& sLogical)
    {
        fs::create_directories(m_sRoot + "/" + sLogical);
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.syncTime = kSvSyncTime;
        CApiError error;
        ASSERT_TRUE(desc.Save(sLogical, error)) << error.m_sText;
    }
    void Put(const std::string& sLogical, const Bytes& bytes) const { WriteFileBytes(m_sRoot + "/" + sLogical, bytes); }

    std::string LastValidation()
    {
        return Db().Query("SELECT COALESCE(last_validation, 0) FROM backup_sets WHERE box_id = 20 AND req_id = 7");
    }
    // Starts the server and waits until its validation of the set has
    // ended a whole pass (the set's last_validation stamped), then stops it.
    void RunValidation()
    {
        ASSERT_TRUE(Db().Exec("UPDATE backup_sets SET last_validation = NULL WHERE box_id = 20") &&
                    Db().Exec("DELETE FROM event_log"));
        StartServer();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(WaitUntil([&] { return LastValidation() != "0\n"; }, std::chrono::seconds(120)))
            << EventLog() << ReadFile(ErrorFile());
        StopServer();
    }
    // The error rows of the event log that name the logical path.
    size_t ErrorsNaming(const std::string& sLogical)
    {
        const std::string sRows = Db().Query("SELECT ev_text FROM event_log WHERE type = 2");
        size_t n = 0;
        for (size_t nAt = sRows.find(sLogical); nAt != std::string::npos; nAt = sRows.find(sLogical, nAt + 1))
            ++n;
        return n;
    }
    std::string EventLog() { return "event log:\n" + Db().Query("SELECT error, type, ex_text, ev_text FROM event_log"); }

    std::string m_sRoot;
    std::string m_sSetDir;
    CLiveLocations m_Locations;
};

// A kill during a validation whose files read short, and the next whole
// pass: nothing of the set changes, the pass reports each faulted file,
// and once the files read whole every one validates.
TEST_F(SysValidationProgramTest, ShortReadsDeleteNothingThroughAKillAndTheNextPassReportsThem)
{
    RegularFile f;
    f.plain = Pattern(12000, 5);
    const Bytes stored = StoredBytes(f);
    for (int n = 0; n < kSvSound; ++n)
        Put(Logical(kSvSoundDir, 10 + n), stored);
    for (int n = 0; n < kSvFaulted; ++n)
        Put(Logical(kSvFaultedDir, 100 + n), stored);
    SeedLocation();
    const std::map<std::string, Bytes> before = ReadTree(m_sSetDir);
    ASSERT_EQ(before.size(), static_cast<size_t>(kSvSound + kSvFaulted + 3));
    // The faulted directory's files whose names begin with "1".
    const std::string sFaulted = fs::canonical(m_sRoot + "/" + DirPath(kSvFaultedDir)).string() + "/1";
    setenv("QV_TEST_SHORT_READS", sFaulted.c_str(), 1);

    // Killed once the first faulted file was reported.
    ASSERT_TRUE(Db().Exec("UPDATE backup_sets SET last_validation = NULL WHERE box_id = 20"));
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitUntil([&] { return ErrorsNaming(DirPath(kSvFaultedDir)) > 0; }, std::chrono::seconds(120)))
        << EventLog() << ReadFile(ErrorFile());
    const bool bMidway = LastValidation() == "0\n";
    StopServer(SIGKILL);
    if (!bMidway)
        std::printf("note: the validation ended before the kill\n");
    EXPECT_EQ(TreeChanges(before, ReadTree(m_sSetDir)), "") << "after the kill\n" << EventLog();

    // The next pass, the reads still short: every faulted file reported,
    // none removed.
    RunValidation();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(TreeChanges(before, ReadTree(m_sSetDir)), "") << "after the next pass\n" << EventLog();
    for (int n = 0; n < kSvFaulted; ++n)
        EXPECT_GE(ErrorsNaming(Logical(kSvFaultedDir, 100 + n) + ")"), 1u) << 100 + n << "\n" << EventLog();
    for (int n = 0; n < kSvSound; ++n)
        EXPECT_EQ(ErrorsNaming(Logical(kSvSoundDir, 10 + n) + ")"), 0u) << 10 + n;

    // Read whole again, the same files validate: nothing was wrong with them.
    unsetenv("QV_TEST_SHORT_READS");
    RunValidation();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(Db().Query("SELECT count(*) FROM event_log WHERE type = 2"), "0\n") << EventLog();
    EXPECT_EQ(TreeChanges(before, ReadTree(m_sSetDir)), "");
}

}  // namespace sysvalidationprogram_test
