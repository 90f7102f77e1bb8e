// A replicated file continued across a killed receiver: the real server
// program receives a set's replication from this process (the sending
// member, on group links from 127.0.0.1 to the server's group address
// 127.0.0.2).  The sender's blocks of a 30 MiB file stop at a random block;
// once the server has saved the file's resume row it is killed (SIGKILL)
// and started again.  The next session gets the row (GrpResumeList,
// GrpResumeInfo), goes on at its SeqID with DataFlags 2 and has its link
// cut at another random block; the one after it goes on from the row that
// cut left and completes.  Each session sends only from its row's SeqID
// on, which moves forward only, and the stored file has the sender's bytes
// (what the killed server wrote after its save is cut off and sent again,
// never kept twice).  A second file whose temporary
// file was cut short while the server was down answers Resumable 0.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "api/apimanager.h"
#include "common/loopback.h"
#include "common/overridesettings.h"
#include "common/pgplugin.h"
#include "common/pgtestfixture.h"
#include "common/replicationsender.h"
#include "common/testrsakey.h"
#include "common/waituntil.h"
#include "extendfs/pathmanager.h"
#include "group/groupconnection.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/grpdatarecords.h"
#include "ombrixapi/records/grpreplicationrecords.h"
#include "serverprogramfixture.h"
#include "util/configids.h"

namespace replicationresumeprogram_pg {

using namespace replicationsender;

constexpr uint32_t kServerAddress = 0x7F000002;  // 127.0.0.2
constexpr uint32_t kOwnAddress = 0x7F000001;     // 127.0.0.1
constexpr int64_t kAcc = 3;
constexpr int64_t kBox = 30;
constexpr int64_t kSet = 2;
// Blocks after which the writer saves a file's first row (10 MiB written).
constexpr int64_t kFirstSaveBlocks = 10485760 / kBlock + 1;

class ReplicationResumeProgram : public CServerProgramTest, protected CPgProcessDatabase {
protected:
    ReplicationResumeProgram() : CServerProgramTest("qvreplresume_") {}

    void SetUp() override
    {
        Install("Group Listen Address : 127.0.0.2\n");
        if (IsSkipped() || HasFatalFailure())
            return;
        m_nGroupPort = ClosedPort();
        // The server: member 2 of group 815, receiving for member 1; the
        // shared customer and client (bit 0x20) whose set is replicated.
        ASSERT_TRUE(Db().Exec("DELETE FROM qv_config WHERE cfg_id IN (55, 56, 57, 66, -19, -20, 14, 61)"));
        ASSERT_TRUE(Db().Exec("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (55, '1'), (56, '" +
                              std::to_string(m_nGroupPort) +
                              "'), (57, '0'), (14, '1'), (66, '815'), (-19, '2'), (-20, '100'), (61, '3')"));
        ASSERT_TRUE(Db().Exec("INSERT INTO qvsys_group (grp_id, ip_addr) VALUES (1, '127.0.0.1'), (2, '127.0.0.2')"));
        ASSERT_TRUE(Db().Exec("INSERT INTO customer (account_id, account_num, flag) VALUES (3, 'A3', 48)"));
        ASSERT_TRUE(Db().Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, flags) VALUES "
                              "(30, 'A3', 'C30', 49)"));
        StartGroupServer();
        ASSERT_FALSE(HasFatalFailure());

        // This process: member 1, its group tables of its own.
        if (const char* pszReason = PgSkipReason())
            GTEST_SKIP() << pszReason;
        ASSERT_NO_FATAL_FAILURE(OpenProcessDatabase());
        for (const char* pszTable : {"qvsys_group", "qvsys_group_bandwidth", "qv_config", "qv_audit"})
            ASSERT_NO_FATAL_FAILURE(ShadowTable(pszTable));
        ASSERT_NO_FATAL_FAILURE(Exec("INSERT INTO qvsys_group VALUES (1, '127.0.0.1'), (2, '127.0.0.2')"));
        ASSERT_NO_FATAL_FAILURE(Exec("INSERT INTO qv_config VALUES (-20, '100')"));
        m_Settings.SetLong(configid::kGroupReplication, 1);
        m_Settings.SetLong(configid::kGroupPort, m_nGroupPort);
        m_Settings.SetLong(configid::kGroupRefusesPlain, 0);
        m_Settings.SetLong(configid::kAllowUnencrypted, 1);
        m_Settings.SetLong(configid::kServerGroupCode, 815);
        m_Settings.SetLong(configid::kReplicationServerId, 1);
        m_Settings.SetLong(configid::kServerGroupLoginId, 100);
        SetGroupLinkKey(TestRsaKey().m_Modulus, TestRsaKey().m_Exponent);
        SetGroupLinkSource(kOwnAddress);
    }
    void TearDown() override
    {
        m_Handles.clear();
        GroupConnectionPool().Clear();
        SetGroupLinkSource(0);
        CloseProcessDatabase();
        CServerProgramTest::TearDown();
    }

    void StartGroupServer()
    {
        StartServer();
        ASSERT_TRUE(WaitUntil([&] { return ListensAt(kServerAddress, m_nGroupPort); }, kServerRunDeadline))
            << ReadFile(ErrorFile());
    }

    // A dedicated link to the server with a receive session started on it.
    std::shared_ptr<Api_Manager> Session()
    {
        std::shared_ptr<CGroupConnection> handle;
        CApiError error;
        EXPECT_TRUE(GroupConnectionPool().GetConnection(2, handle, error, false))
            << error.m_sText << ReadFile(ErrorFile());
        if (!handle)
            return nullptr;
        m_Handles.push_back(handle);
        std::shared_ptr<Api_Manager> link = handle->Link();
        const GrpReplicationReq request = replicationsender::SessionHeader(kAcc, "A3", kBox, "C30", kSet, "Docs");
        // A session the server has not yet seen end still holds the set.
        CApiError started;
        EXPECT_TRUE(WaitUntil([&] { return (started = StartSession(*link, request)).m_nNumber == 0; },
                              kServerRunDeadline))
            << started.m_sText << ReadFile(ErrorFile());
        return started.m_nNumber == 0 ? link : nullptr;
    }

    // The row's SeqID of the file (-1: no row).
    int64_t RowSeqId(int64_t nFile)
    {
        const std::string s = Db().Query("SELECT seq_id FROM replication_resume WHERE file_id = " +
                                         std::to_string(nFile));
        return s.empty() ? -1 : std::stoll(s);
    }
    std::string TempFile(int64_t nFile)
    {
        std::string s = Db().Query("SELECT temp_name FROM replication_resume WHERE file_id = " + std::to_string(nFile));
        if (!s.empty())
            s.pop_back();
        return s.empty() || s[0] == '/' ? s : Dir() + "/" + s;
    }
    std::string StoredPath(int64_t nFile, int64_t nGen)
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAcc, kBox, kSet, kApp, kDir, nFile, nGen);
        return m_pInstall->BackupRoot() + "/" + sPath;
    }

    int m_nGroupPort = 0;
    COverrideSettings m_Settings;
    std::vector<std::shared_ptr<CGroupConnection>> m_Handles;
};

TEST_F(ReplicationResumeProgram, AFileCutAndKilledAtRandomBlocksGoesOnAtItsRowsAndStoresTheSendersBytes)
{
    const unsigned nSeed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(nSeed));
    std::mt19937 random(nSeed);
    auto Between = [&](int64_t nFrom, int64_t nTo) { return std::uniform_int_distribution<int64_t>(nFrom, nTo)(random); };

    const std::string sData = StoredFile(30 * 1024 * 1024 + 1234, 7);
    const int64_t nBlocks = static_cast<int64_t>((sData.size() + kBlock - 1) / kBlock);
    const std::string sShort = StoredFile(11 * 1024 * 1024, 8);

    // The first session: the short file past its first save, the large one
    // to a random block past it.  The server dies once both rows are saved
    // (before it sees the link go, which would save them again).
    {
        std::shared_ptr<Api_Manager> link = Session();
        ASSERT_TRUE(link);
        CApiError error;
        ASSERT_EQ(CheckPathTo(*link, {{9, 5}, {10, 1}}, error).size(), 2u) << error.m_sText;
        SendBlocks(*link, 10, 1, sShort, 0, kFirstSaveBlocks + 5);
        const int64_t nCut = Between(kFirstSaveBlocks + 10, 2 * kFirstSaveBlocks);
        SendBlocks(*link, 9, 5, sData, 0, nCut);
        ASSERT_TRUE(WaitUntil([&] { return RowSeqId(9) >= 0 && RowSeqId(10) >= 0; }, kServerRunDeadline))
            << ReadFile(ErrorFile());
        StopServer(SIGKILL);
        link->Close(true);
    }
    m_Handles.clear();
    GroupConnectionPool().Clear();
    const int64_t nSavedAtKill = RowSeqId(9);
    EXPECT_GE(nSavedAtKill, kFirstSaveBlocks - 1);
    // The short file's temporary file loses its end while the server is
    // down.
    const std::string sShortTemp = TempFile(10);
    ASSERT_TRUE(std::filesystem::exists(sShortTemp)) << sShortTemp;
    std::filesystem::resize_file(sShortTemp, 1000);
    StartGroupServer();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(std::filesystem::exists(StoredPath(9, 5))) << "a half-written file shows";

    // After the restart: both rows are listed; the short one cannot be
    // resumed, the large one goes on at its SeqID until the link is cut at
    // another random block.
    int64_t nResumeAt = 0;
    {
        std::shared_ptr<Api_Manager> link = Session();
        ASSERT_TRUE(link);
        CApiError error;
        const std::vector<GrpResumeListList> listed = ResumeList(*link, error);
        EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
        ASSERT_EQ(listed.size(), 2u);
        for (const GrpResumeListList& item : listed) {
            EXPECT_EQ(item.m_nAppId, kApp);
            EXPECT_EQ(item.m_nDirId, kDir);
        }
        const GrpResumeInfoResp shortState = ResumeInfo(*link, 10, 1, error);
        EXPECT_EQ(shortState.m_nResumable, 0);
        const GrpResumeInfoResp state = ResumeInfo(*link, 9, 5, error);
        EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
        ASSERT_EQ(state.m_nResumable, 1);
        ASSERT_EQ(state.m_nSeqId, nSavedAtKill);
        EXPECT_EQ(state.m_nFileType, 1);
        const int64_t nCut = Between(nSavedAtKill + 20, nBlocks - 20);
        SendBlocks(*link, 9, 5, sData, state.m_nSeqId, nCut, kGrpFileDataResumed);
        // Cut once the writer has the blocks: the session's end saves the
        // row at what it wrote.
        const std::string sTemp = TempFile(9);
        ASSERT_TRUE(WaitUntil([&] {
            std::error_code ec;
            return static_cast<int64_t>(std::filesystem::file_size(sTemp, ec)) >= nCut * kBlock && !ec;
        }, kServerRunDeadline));
        link->Close(true);
        ASSERT_TRUE(WaitUntil([&] { return RowSeqId(9) > nSavedAtKill; }, kServerRunDeadline))
            << ReadFile(ErrorFile());
        nResumeAt = RowSeqId(9);
        EXPECT_LE(nResumeAt, nCut);
    }
    m_Handles.clear();
    GroupConnectionPool().Clear();

    // The last session goes on from the row the cut left and completes.
    {
        std::shared_ptr<Api_Manager> link = Session();
        ASSERT_TRUE(link);
        CApiError error;
        const GrpResumeInfoResp state = ResumeInfo(*link, 9, 5, error);
        ASSERT_EQ(state.m_nResumable, 1) << error.m_sText;
        ASSERT_EQ(state.m_nSeqId, nResumeAt);
        SendBlocks(*link, 9, 5, sData, state.m_nSeqId, -1, kGrpFileDataResumed);
        SendBlocks(*link, 10, 1, sShort, 0, -1);
        EXPECT_EQ(Complete(*link), 0) << ReadFile(ErrorFile());
    }
    EXPECT_TRUE(ReadFile(StoredPath(9, 5)) == sData) << "the stored file differs from the sender's";
    EXPECT_TRUE(ReadFile(StoredPath(10, 1)) == sShort);
    EXPECT_TRUE(WaitUntil([&] { return Db().Query("SELECT count(*) FROM replication_resume") == "0\n"; },
                          kServerRunDeadline));
}

}  // namespace replicationresumeprogram_pg
