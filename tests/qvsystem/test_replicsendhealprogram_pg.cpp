// The healing send of the real server program: the program is member 2 of
// a replication group at 127.0.0.2 with a shared client's set in its
// storage; this test process is member 1 and heals from it through a
// scripted healer on a pooled link.  The program sends a stored file whole,
// aborts a file it does not hold, and ends at GrpComplete with its error
// count; a request for a client it does not share is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/filetree.h"
#include "common/pgtestfixture.h"
#include "common/scriptedhealer.h"
#include "common/serverinstall.h"
#include "common/storedfile.h"
#include "common/waituntil.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "groupmemberprogram.h"
#include "ombrixapi/records/grpdatarecords.h"
#include "ombrixapi/records/grpreplicationrecords.h"
#include "qvlocale/localizedstring.h"

namespace replicsendhealprogram_pg {

constexpr int64_t kAcc = 3;
constexpr int64_t kBox = 30;
constexpr int64_t kSet = 2;
using Key = CScriptedHealer::FileKey;

class ReplicSendHealProgram : public CGroupMemberProgramTest, protected CPgProcessDatabase {
protected:
    ReplicSendHealProgram() : CGroupMemberProgramTest("qvhealsend_") {}

    void SetUp() override
    {
        InstallMember();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(ConfigureMember(false, 2, 200));
        ASSERT_TRUE(Db().Exec("INSERT INTO qvsys_group (grp_id, ip_addr) VALUES (1, '127.0.0.1'), (2, '127.0.0.2')"));
        ASSERT_TRUE(Db().Exec("INSERT INTO customer (account_id, account_num, flag) VALUES (3, 'A3', 48)"));
        ASSERT_TRUE(Db().Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, flags) VALUES "
                              "(30, 'A3', 'C30', 49), (31, 'A3', 'C31', 1)"));
        ASSERT_TRUE(Db().Exec("INSERT INTO backup_sets (box_id, req_id, active) VALUES (30, 2, 1)"));
        // The set in the program's storage: its description and one file.
        std::string sSetPath;
        g_sPathManager.GetSetPath(sSetPath, kAcc, kBox, kSet);
        const std::string sSetDir = m_pInstall->BackupRoot() + "/" + sSetPath;
        std::filesystem::create_directories(sSetDir);
        CDirDesc desc(nullptr);
        desc.text1 = "Docs";
        CApiError error;
        ASSERT_TRUE(desc.SaveToEncStream(sSetDir, error, nullptr, 0)) << error.m_sText;
        m_sStored = StoredHeaderBytes(23, 0, 90000, "f.bin");
        for (size_t i = m_sStored.size(); i < 90000; ++i)
            m_sStored.push_back(static_cast<char>((i * 13 + 5) % 251));
        std::string sFile;
        g_sPathManager.GetSetPath(sFile, kAcc, kBox, kSet, 1, 4, 10, 1);
        const std::string sPhysical = m_pInstall->BackupRoot() + "/" + sFile;
        std::filesystem::create_directories(std::filesystem::path(sPhysical).parent_path());
        WriteFileBytes(sPhysical, m_sStored);
        SeedLocation();
        ASSERT_TRUE(StartMember()) << ReadFile(ErrorFile());

        if (const char* pszReason = PgSkipReason())
            GTEST_SKIP() << pszReason;
        ASSERT_NO_FATAL_FAILURE(OpenProcessDatabase());
        for (const char* pszTable : {"qvsys_group", "qvsys_group_bandwidth", "qv_config", "qv_audit"})
            ShadowTable(pszTable);
        Exec("INSERT INTO qvsys_group VALUES (1, '127.0.0.1'), (2, '127.0.0.2')");
        Exec("INSERT INTO qv_config VALUES (-20, '200')");
        LinkAsMember(false, 1, 100);
    }
    void TearDown() override
    {
        m_pHealer.reset();
        UnlinkMember();
        CloseProcessDatabase();
        CServerProgramTest::TearDown();
    }
    static GrpReplicationReq Request(int64_t nBox = kBox, const char* pszSerial = "C30")
    {
        GrpReplicationReq header;
        header.m_nAccId = kAcc;
        header.m_sAccountNum = "A3";
        header.m_nBoxId = nBox;
        header.m_sBoxSnum = pszSerial;
        header.m_nReqId = kSet;
        return header;
    }
    std::unique_ptr<CScriptedHealer> m_pHealer;
    std::string m_sStored;
};

TEST_F(ReplicSendHealProgram, TheProgramSendsAStoredFileAbortsAMissingOneAndEndsAtGrpComplete)
{
    m_pHealer = std::make_unique<CScriptedHealer>();
    CScriptedHealer& healer = *m_pHealer;
    CApiError error;
    ASSERT_TRUE(healer.Connect(2, error)) << error.m_sText << ReadFile(ErrorFile());

    // A client the program does not share is refused.
    const CApiError refused = healer.Start(Request(31, "C31"));
    EXPECT_EQ(refused.m_nNumber, CTranslatedLocalizedString("QVERR_GROUP_CLIENT_NOT_SHARED").m_nNumber)
        << refused.m_sText;

    const CApiError started = healer.Start(Request());
    ASSERT_EQ(started.m_nNumber, 0) << started.m_sText << ReadFile(ErrorFile());
    const Key missing{1, 4, 99, 1};
    healer.Ask(missing);
    ASSERT_TRUE(healer.WaitForEnd(missing)) << ReadFile(ErrorFile());
    ASSERT_EQ(healer.ChunksOf(missing).size(), 1u);
    EXPECT_EQ(healer.ChunksOf(missing).front().nOperation, kGrpFileDataCancel);

    const Key stored{1, 4, 10, 1};
    healer.Ask(stored);
    ASSERT_TRUE(healer.WaitForEnd(stored)) << ReadFile(ErrorFile());
    EXPECT_EQ(healer.ChunksOf(stored).back().nOperation, kGrpFileDataLast);
    EXPECT_EQ(healer.Bytes(stored), m_sStored);

    const GrpComplete_Response_Msg done = healer.Complete();
    EXPECT_EQ(done.m_Error.m_nNumber, 0) << done.m_Error.m_sText;
    EXPECT_EQ(done.m_Header.m_nErrorCount, 1);
}

}  // namespace replicsendhealprogram_pg
