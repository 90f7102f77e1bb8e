// The healing send of the real server program: the program is member 2 of
// a replication group at 127.0.0.2 with a shared client's set in its
// storage; this test process is member 1 and heals from it through a
// scripted healer on a pooled link.  The program sends a stored file whole,
// aborts a file it does not hold, and ends at GrpComplete with its error
// count; a request for a client it does not share is refused.  On a ZFS
// storage host with setting 79 the send reads its snapshot: what changes
// in the live stored file after the snapshot was taken does not reach the
// healer.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/encryptedvalue.h"
#include "common/buildpaths.h"
#include "common/runprogram.h"
#include "common/zfstesthost.h"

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

    // The installation (the ZFS fixture places its own).
    virtual void InstallServer() { InstallMember(); }
    // Rows before the start (the ZFS fixture's array and setting 79).
    virtual void MoreRows() {}

    void SetUp() override
    {
        InstallServer();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(ConfigureMember(false, 2, 200));
        MoreRows();
        ASSERT_FALSE(HasFatalFailure());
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
        // 90,000 bytes in all, the header announcing the data it holds.
        m_sStored = StoredHeaderBytes(23, 0, 90000 - StoredHeaderBytes(23, 0, 0, "f.bin").size(), "f.bin");
        for (size_t i = m_sStored.size(); i < 90000; ++i)
            m_sStored.push_back(static_cast<char>((i * 13 + 5) % 251));
        std::string sFile;
        g_sPathManager.GetSetPath(sFile, kAcc, kBox, kSet, 1, 4, 10, 1);
        const std::string sPhysical = m_pInstall->BackupRoot() + "/" + sFile;
        std::filesystem::create_directories(std::filesystem::path(sPhysical).parent_path());
        WriteFileBytes(sPhysical, m_sStored);
        m_sStoredPath = sPhysical;
        if (!m_bOwnLocation)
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
    std::string m_sStoredPath;
    bool m_bOwnLocation = false;  // the fixture wrote storage_locations itself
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

// The same program on a ZFS storage host: its storage location inside a
// dataset of the test host, the ZFS plug-in in its install root, setting
// 79 on and snapshot batches of one second.
constexpr const char* kDataset = "tank/qv";
constexpr const char* kStoredSecretsKeyHex = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
const char* const kVariables[] = {"ARRLIB_BSD_ZFS_PORT", "ARRLIB_BSD_ZFS_KNOWNHOSTS", "QV_TEST_SNAPSHOT_BATCH_SECONDS"};

class ReplicSendHealZfs : public ReplicSendHealProgram {
protected:
    ReplicSendHealZfs() : m_Host(buildpaths::SourceDir()) {}

    void InstallServer() override
    {
        if (const char* pszReason = CServerDatabase::SkipReason())
            GTEST_SKIP() << pszReason;
        if (!m_Host.Start())
            GTEST_SKIP() << "the ZFS test host cannot start here: " << m_Host.SkipReason();
        m_Host.AddPool("tank");
        m_Host.AddPool(kDataset);
        for (const char* pszName : kVariables) {
            const char* pszOld = getenv(pszName);
            m_OldEnvironment.emplace_back(pszName, pszOld != nullptr ? std::optional<std::string>(pszOld) : std::nullopt);
        }
        setenv("ARRLIB_BSD_ZFS_PORT", std::to_string(m_Host.Port()).c_str(), 1);
        setenv("ARRLIB_BSD_ZFS_KNOWNHOSTS", m_Host.KnownHostsFile().c_str(), 1);
        setenv("QV_TEST_SNAPSHOT_BATCH_SECONDS", "1", 1);
        m_sBackupRoot = m_Host.MountDir(kDataset) + "/backup";
        std::error_code ec;
        ASSERT_TRUE(std::filesystem::create_directories(m_sBackupRoot, ec)) << ec.message();
        m_nClientPort = ClosedPort();
        m_nOperatorPort = ClosedPort();
        m_pInstall = std::make_unique<CServerInstall>(Dir());
        m_pInstall->SetBackupRoot(m_sBackupRoot);
        ASSERT_TRUE(m_pInstall->PlacePlugin(buildpaths::ZfsPlugin())) << buildpaths::ZfsPlugin();
        ASSERT_TRUE(m_pInstall->Prepare(buildpaths::PgSQLPluginDir(), buildpaths::SqlDir(),
                                        "Qv-Client Port : " + std::to_string(m_nClientPort) +
                                            "\nQv-Operator Port : " + std::to_string(m_nOperatorPort) +
                                            "\nQv-System Billing Port : " + std::to_string(ClosedPort()) +
                                            "\nGroup Listen Address : 127.0.0.2\n"));
        m_bOwnLocation = true;
    }
    // The host as filer 1 (its test account, the password as a stored
    // secret), the dataset as volume 1, the backup root as its location;
    // setting 79 on.
    void MoreRows() override
    {
        std::array<unsigned char, 32> key{};
        for (size_t i = 0; i < key.size(); ++i)
            key[i] = static_cast<unsigned char>(std::stoi(std::string(kStoredSecretsKeyHex + 2 * i, 2), nullptr, 16));
        CEncryptedValue::SetStoredSecretsKey(key.data());
        CApiError error;
        CEncryptedValue value(CEncryptedValue::TYPE_AES256);
        std::string sStored;
        const bool bCoded =
            value.SetValue(m_Host.Password().c_str(), false, error) && value.GetPlainValue(sStored, true, error);
        CEncryptedValue::ClearStoredSecretsKey();
        ASSERT_TRUE(bCoded) << error.m_sText;
        ASSERT_TRUE(Db().Exec("INSERT INTO storage_filer (filer_id, filer_type, filer_addr, filer_param1, filer_param2) "
                              "VALUES (1, 4, '127.0.0.1', '" + m_Host.User() + "', '" + sStored + "')"));
        ASSERT_TRUE(Db().Exec("INSERT INTO storage_volume (vol_id, filer_id, vol_name, vol_path) VALUES (1, 1, '" +
                              std::string(kDataset) + "', '" + m_Host.MountDir(kDataset) + "')"));
        ASSERT_TRUE(Db().Exec("DELETE FROM storage_locations") &&
                    Db().Exec("INSERT INTO storage_locations (path, total_size, guard_size, used_size, used_files, "
                              "max_files, ext_group_id, vol_id) VALUES ('" + m_sBackupRoot +
                              "/', 1099511627776, 1073741824, 0, 0, 10000000, 0, 1)"));
        ASSERT_TRUE(Db().Exec("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (79, '1') "
                              "ON CONFLICT (cfg_id) DO UPDATE SET cfg_value = '1'"));
    }
    void TearDown() override
    {
        ReplicSendHealProgram::TearDown();
        m_Host.Stop();
        for (const auto& [sName, old] : m_OldEnvironment) {
            if (old)
                setenv(sName.c_str(), old->c_str(), 1);
            else
                unsetenv(sName.c_str());
        }
    }
    // The event that says the send reads its snapshot (the set's lock is
    // let go just before it is written), "" when none came in time.
    std::string SnapshotEvent()
    {
        std::string sText;
        WaitUntil(
            [&] {
                sText = Db().Query("SELECT ev_text FROM event_log WHERE ev_text LIKE '%qvsys\\_%' ORDER BY ev_id "
                                   "LIMIT 1");
                return !sText.empty();
            },
            std::chrono::seconds(60));
        return sText;
    }
    std::string Events()
    {
        return "\nevents:\n" + Db().Query("SELECT type, error, ev_text, ex_text FROM event_log ORDER BY ev_id");
    }

    CZfsTestHost m_Host;
    std::string m_sBackupRoot;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_OldEnvironment;
};

TEST_F(ReplicSendHealZfs, TheSendReadsItsSnapshotWhileTheLiveFileChanges)
{
    // The stand-in copies as the host's test account.
    std::string sOut;
    ASSERT_TRUE(RunProgram({"chmod", "-R", "o+rX", m_sBackupRoot}, "", sOut)) << sOut;
    m_pHealer = std::make_unique<CScriptedHealer>();
    CScriptedHealer& healer = *m_pHealer;
    CApiError error;
    ASSERT_TRUE(healer.Connect(2, error)) << error.m_sText << ReadFile(ErrorFile());
    const CApiError started = healer.Start(Request());
    ASSERT_EQ(started.m_nNumber, 0) << started.m_sText << ReadFile(ErrorFile());
    const std::string sEvent = SnapshotEvent();
    ASSERT_NE(sEvent, "") << "the send reads no snapshot" << Events() << ReadFile(ErrorFile());

    // The live file keeps its header (the first open and check are the live
    // storage's) but its data changes after the snapshot.
    const size_t nHeader = StoredHeaderBytes(23, 0, 90000, "f.bin").size();
    std::string sChanged = m_sStored;
    for (size_t i = nHeader; i < sChanged.size(); ++i)
        sChanged[i] = '\x5A';
    WriteFileBytes(m_sStoredPath, sChanged);

    const Key stored{1, 4, 10, 1};
    healer.Ask(stored);
    ASSERT_TRUE(healer.WaitForEnd(stored)) << Events() << ReadFile(ErrorFile());
    EXPECT_EQ(healer.ChunksOf(stored).back().nOperation, kGrpFileDataLast) << Events();
    EXPECT_TRUE(healer.Bytes(stored) == m_sStored) << "the send read the live storage" << Events();
    const GrpComplete_Response_Msg done = healer.Complete();
    EXPECT_EQ(done.m_Error.m_nNumber, 0) << done.m_Error.m_sText;
    EXPECT_EQ(done.m_Header.m_nErrorCount, 0) << Events();
}

}  // namespace replicsendhealprogram_pg
