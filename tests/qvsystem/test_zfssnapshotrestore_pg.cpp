// Storage snapshots end to end on a ZFS storage host: the real server, its
// storage location inside a dataset of the test ZFS host (sshd with the
// stand-in zfs of common/zfshost/), the ZFS plug-in in its install root and
// setting 79 on.  A restore reads the snapshot its batch made, whatever
// happens to the live stored files meanwhile, and the snapshot goes when the
// restore ends; a snapshot a killed run held is deleted at the next start,
// and the event log says so.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/encryptedvalue.h"
#include "common/backupclient/clienttree.h"
#include "common/backupclient/restoresession.h"
#include "common/backupclient/restoretree.h"
#include "common/backupclient/sessionsender.h"
#include "common/backupclient/treebackup.h"
#include "common/buildpaths.h"
#include "common/bytes.h"
#include "common/runprogram.h"
#include "common/waituntil.h"
#include "common/zfstesthost.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "serverprogramfixture.h"

namespace zfssnapshotrestore_pg {

namespace fs = std::filesystem;
using namespace backupclient;

constexpr int64_t kAccount = 1;
constexpr int64_t kClient = 20;
constexpr int64_t kSet = 7;
constexpr const char* kDataset = "tank/qv";
// The installation's stored-secrets key (common/serverinstall.h writes it).
constexpr const char* kStoredSecretsKeyHex = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
constexpr std::chrono::seconds kWait{120};

// The server's environment this fixture sets, put back at the end.
const char* const kVariables[] = {"ARRLIB_BSD_ZFS_PORT", "ARRLIB_BSD_ZFS_KNOWNHOSTS", "QV_TEST_SNAPSHOT_BATCH_SECONDS"};

class ZfsSnapshotRestore : public CServerProgramTest {
protected:
    ZfsSnapshotRestore() : CServerProgramTest("qvzfsrestore_"), m_Host(buildpaths::SourceDir()) {}

    void SetUp() override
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
        ASSERT_TRUE(fs::create_directories(m_sBackupRoot, ec)) << ec.message();
        m_nClientPort = ClosedPort();
        m_nOperatorPort = ClosedPort();
        m_pInstall = std::make_unique<CServerInstall>(Dir());
        m_pInstall->SetBackupRoot(m_sBackupRoot);
        ASSERT_TRUE(m_pInstall->PlacePlugin(buildpaths::ZfsPlugin())) << buildpaths::ZfsPlugin();
        ASSERT_TRUE(m_pInstall->Prepare(buildpaths::PgSQLPluginDir(), buildpaths::SqlDir(),
                                        "Qv-Client Port : " + std::to_string(m_nClientPort) +
                                            "\nQv-Operator Port : " + std::to_string(m_nOperatorPort) +
                                            "\nQv-System Billing Port : " + std::to_string(ClosedPort()) + "\n"));
        ASSERT_TRUE(AddLoginClient());
        ASSERT_TRUE(Db().Exec("INSERT INTO qvbox_quota (box_id, account_id) VALUES (20, 1)") &&
                    Db().Exec("INSERT INTO qvbox_size (box_id) VALUES (20)"));
        AddArrayRows();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(Db().Exec("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (79, '1') "
                              "ON CONFLICT (cfg_id) DO UPDATE SET cfg_value = '1'"));
        StartServer();
    }

    void TearDown() override
    {
        CServerProgramTest::TearDown();
        m_Host.Stop();
        for (const auto& [sName, old] : m_OldEnvironment) {
            if (old)
                setenv(sName.c_str(), old->c_str(), 1);
            else
                unsetenv(sName.c_str());
        }
    }

    // The host as filer 1 (its test account, the password as a stored
    // secret), the dataset as volume 1, the backup root as its location.
    void AddArrayRows()
    {
        std::array<unsigned char, 32> key{};
        for (size_t i = 0; i < key.size(); ++i)
            key[i] = static_cast<unsigned char>(std::stoi(std::string(kStoredSecretsKeyHex + 2 * i, 2), nullptr, 16));
        CEncryptedValue::SetStoredSecretsKey(key.data());
        CApiError error;
        CEncryptedValue value(CEncryptedValue::TYPE_AES256);
        std::string sStored;
        const bool bCoded = value.SetValue(m_Host.Password().c_str(), false, error) &&
                            value.GetPlainValue(sStored, true, error);
        CEncryptedValue::ClearStoredSecretsKey();
        ASSERT_TRUE(bCoded) << error.m_sText;
        ASSERT_EQ(sStored.rfind("aes-256-cbc$", 0), 0u) << "the password is not stored coded";
        ASSERT_TRUE(Db().Exec("INSERT INTO storage_filer (filer_id, filer_type, filer_addr, filer_param1, filer_param2) "
                              "VALUES (1, 4, '127.0.0.1', '" + m_Host.User() + "', '" + sStored + "')"));
        ASSERT_TRUE(Db().Exec("INSERT INTO storage_volume (vol_id, filer_id, vol_name, vol_path) VALUES (1, 1, '" +
                              std::string(kDataset) + "', '" + m_Host.MountDir(kDataset) + "')"));
        ASSERT_TRUE(Db().Exec("DELETE FROM storage_locations") &&
                    Db().Exec("INSERT INTO storage_locations (path, total_size, guard_size, used_size, used_files, "
                              "max_files, ext_group_id, vol_id) VALUES ('" + m_sBackupRoot +
                              "/', 1099511627776, 1073741824, 0, 0, 10000000, 0, 1)"));
    }

    // A connection logged in as client 20 (announcing the platform of the
    // script's clients), once the server listens.
    void LogIn(CTestClient& client)
    {
        CApiError error;
        ASSERT_TRUE(WaitUntil([&] { return AcceptsConnections(m_nClientPort); }, kServerRunDeadline))
            << ReadFile(ErrorFile());
        ASSERT_TRUE(WaitUntil([&] { return client.Connect(m_nClientPort, error); }, kServerRunDeadline))
            << error.m_sText << ReadFile(ErrorFile());
        TestClientLogin login = ClientLogin();
        login.nPlatform = kScriptClientPlatform;
        const TestClientLoginAnswers answers = client.LogIn(kDefaultLoginScramblerKey, login);
        ASSERT_NE(answers.pAccept, nullptr) << ReadFile(ErrorFile()) << Events();
        ASSERT_EQ(answers.pAccept->m_Error.m_nNumber, 0) << answers.pAccept->m_Error.m_sText;
    }

    // Starts a backup of the set on a logged-in connection; the start's
    // error number (0: started).
    int64_t StartBackup(CTestClient& client, int64_t nTime, std::string& sError)
    {
        CSessionSender sender(client);
        const auto pStarted = sender.Start(FileSetStart(kSet, "Snapshot", nTime, m_nLastStamp));
        sError = pStarted->m_Error.m_sText;
        if (pStarted->m_Error.m_nNumber == 0)
            m_nLastStamp = nTime;
        return pStarted->m_Error.m_nNumber;
    }

    // The tree's changes through a backup session started on the client.
    void SendTree(CTestClient& client, CTreeBackup& tree, int64_t nTime)
    {
        CSessionSender sender(client);
        SRunResult result;
        std::string sWhy;
        ASSERT_TRUE(tree.Run(sender, nTime, result, sWhy)) << sWhy;
        for (const std::string& sError : result.errors)
            ADD_FAILURE() << sError;
        const auto pComplete = sender.Complete(0);
        EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
        sender.End();
    }

    // A whole backup session; waits until the server closed its rows.
    void Backup(CTreeBackup& tree, int64_t nTime)
    {
        CTestClient client;
        LogIn(client);
        ASSERT_FALSE(HasFatalFailure());
        std::string sError;
        ASSERT_EQ(StartBackup(client, nTime, sError), 0) << sError << Events();
        SendTree(client, tree, nTime);
        EXPECT_TRUE(OpenSessionsBecome(0)) << "the backup session stays open";
    }

    bool OpenSessionsBecome(int nOpen)
    {
        return WaitUntil(
            [&] {
                return Db().Query("SELECT count(*) FROM connection_log WHERE qvbox_snum = 'C-20' AND "
                                  "end_session_time IS NULL") == std::to_string(nOpen) + "\n";
            },
            kWait);
    }

    // A restore session of the set started on a logged-in connection.
    // The server keeps its storage owner-only; the stand-in zfs copies as
    // the host's test account, where a real host's snapshot is made by the
    // file system itself: what is stored so far is made readable to it.
    void StartRestore(CRestoreSession& session)
    {
        std::string sOut;
        ASSERT_TRUE(RunProgram({"chmod", "-R", "o+rX", m_sBackupRoot}, "", sOut)) << sOut;
        LogIn(session.Client());
        ASSERT_FALSE(HasFatalFailure());
        RestoreRequestReq header;
        header.m_nBackupSetId = kSet;
        header.m_sBackupSetName = "Snapshot restore";
        header.m_nRestoreThreads = 1;
        header.m_nRestoreReason = 3;
        const auto pStarted = session.Start(header);
        ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
    }

    // The restore's snapshot: its name once the activity holds it (its
    // event says it reads the snapshot; by then the set's lock is free),
    // "" when none came in time.
    std::string HeldSnapshot()
    {
        std::string sName;
        WaitUntil(
            [&] {
                const std::string sText = Db().Query("SELECT ev_text FROM event_log WHERE userid = 'C-20' AND "
                                                     "ev_text LIKE '%qvsys\\_%' ORDER BY ev_id LIMIT 1");
                const size_t nAt = sText.find("qvsys_");
                if (nAt == std::string::npos)
                    return false;
                size_t nEnd = nAt + 6;
                while (nEnd < sText.size() && (std::isdigit(static_cast<unsigned char>(sText[nEnd])) || sText[nEnd] == '_'))
                    ++nEnd;
                sName = sText.substr(nAt, nEnd - nAt);
                return true;
            },
            kWait);
        return sName;
    }

    // The zfs calls of one subcommand, each as its last argument.
    std::vector<std::string> ZfsCallsOf(const std::string& sCommand) const
    {
        std::vector<std::string> found;
        for (const std::vector<std::string>& call : m_Host.ZfsCalls())
            if (!call.empty() && call.front() == sCommand)
                found.push_back(call.back());
        return found;
    }

    // The snapshots the stand-in keeps of the dataset.
    std::vector<std::string> SnapshotFolders() const
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(m_Host.MountDir(kDataset) + "/.zfs/snapshot", ec))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    static std::string Joined(const std::vector<std::string>& names)
    {
        std::string s;
        for (const std::string& sName : names)
            s += sName + " ";
        return s;
    }

    // Every stored file of the set's live folder and its bytes.
    std::map<std::string, std::string> LiveSetFiles() const
    {
        std::string sSet;
        g_sPathManager.GetSetPath(sSet, kAccount, kClient, kSet);
        std::map<std::string, std::string> files;
        std::error_code ec;
        const fs::path root = m_sBackupRoot + "/" + sSet;
        for (const auto& entry : fs::recursive_directory_iterator(root, ec))
            if (entry.is_regular_file())
                files[entry.path().lexically_relative(root).string()] = ReadFile(entry.path().string());
        return files;
    }

    std::string Events()
    {
        return "\nevents:\n" + Db().Query("SELECT type, error, ev_text, ex_text FROM event_log ORDER BY ev_id");
    }

    static std::array<unsigned char, 32> ClientKey() { return PatternKey(0x37, 11); }

    static STreeShape SmallTree()
    {
        STreeShape shape;
        shape.nSmallFiles = 40;
        shape.nLargeFiles = 1;
        shape.nLargeBytes = 1 << 20;
        shape.nEmptyFiles = 2;
        shape.nDepth = 3;
        return shape;
    }

    CZfsTestHost m_Host;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_OldEnvironment;
    std::string m_sBackupRoot;
    int64_t m_nLastStamp = 0;
};

// With setting 79 on, a restore reads the snapshot of its batch: a second
// backup of the set runs while the restore holds it (the set's lock is
// free by then) and changes and deletes stored files, and then every live
// stored file of the set is overwritten; the first state still comes back
// byte for byte.  The stand-in made one snapshot and destroyed it at the
// restore's end, and none of this node's is left.
TEST_F(ZfsSnapshotRestore, ARestoreReadsItsSnapshotWhileTheLiveFilesChange)
{
    std::string sWhy;
    const std::string sTree = Path("tree");
    ASSERT_TRUE(MakeTree(sTree, SmallTree(), sWhy)) << sWhy;
    CTreeBackup tree(sTree, Path("client-cache"), ClientKey(), kCodeZlib);
    const int64_t nFirst = static_cast<int64_t>(time(nullptr)) - 3600;
    Backup(tree, nFirst);
    ASSERT_FALSE(HasFatalFailure());
    const std::string sState1 = Path("state1");
    std::string sOut;
    ASSERT_TRUE(RunProgram({"cp", "-a", sTree, sState1}, "", sOut)) << sOut;
    const STreeState state1 = CurrentState(tree);
    ASSERT_FALSE(state1.files.empty());
    m_Host.ClearZfsCalls();

    CStateWriter writer(state1, tree.Keys(), Path("restored"));
    CRestoreSession restore;
    restore.Receiver().WriteWhileArriving(&writer, false);
    StartRestore(restore);
    ASSERT_FALSE(HasFatalFailure());
    const std::string sSnapshot = HeldSnapshot();
    ASSERT_NE(sSnapshot, "") << "the restore reads no snapshot" << Events() << ReadFile(ErrorFile());
    const std::string sFullName = std::string(kDataset) + "@" + sSnapshot;
    EXPECT_EQ(ZfsCallsOf("snapshot"), std::vector<std::string>{sFullName});
    const std::map<std::string, std::string> before = LiveSetFiles();

    // A second backup of the set, with files changed and deleted, while the
    // restore holds its snapshot.
    STreeChange change;
    ASSERT_TRUE(ChangeTree(sTree, 3, change, sWhy)) << sWhy;
    ASSERT_FALSE(change.deleted.empty());
    {
        CTestClient client;
        LogIn(client);
        ASSERT_FALSE(HasFatalFailure());
        std::string sError;
        ASSERT_EQ(StartBackup(client, nFirst + 1800, sError), 0)
            << "the set stays locked while the restore holds its snapshot: " << sError << Events();
        SendTree(client, tree, nFirst + 1800);
        ASSERT_FALSE(HasFatalFailure());
    }
    EXPECT_TRUE(OpenSessionsBecome(1)) << "the second backup's session stays open";
    EXPECT_NE(LiveSetFiles(), before) << "the second backup changed no live stored file";
    // And whatever else lives there now is damaged: a read of the live
    // storage could not give the first state back.
    for (const auto& [sPath, sBytes] : LiveSetFiles()) {
        std::string sSet;
        g_sPathManager.GetSetPath(sSet, kAccount, kClient, kSet);
        std::ofstream(m_sBackupRoot + "/" + sSet + "/" + sPath, std::ios::binary | std::ios::trunc)
            << std::string(sBytes.size(), '\x5A');
    }

    const size_t nFiles = RequestState(restore, state1);
    EXPECT_TRUE(restore.WaitFilesEnded(nFiles, kWait))
        << restore.Receiver().EndedFiles() << " of " << nFiles << " files came back" << Events();
    const auto pComplete = restore.Complete(0);
    EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
    restore.End();
    std::vector<std::string> errors;
    writer.Finish(errors);
    for (const std::string& sError : errors)
        ADD_FAILURE() << sError;
    const std::vector<std::string> differences = TreeDifferences(sState1, Path("restored"));
    EXPECT_TRUE(differences.empty()) << differences.size() << " differences, the first: " << differences[0];
    std::string sDiff;
    EXPECT_TRUE(RunProgram({"diff", "-r", sState1, Path("restored")}, "", sDiff)) << sDiff.substr(0, 2000);

    // The restore's end gives the snapshot back: destroyed on the host.
    EXPECT_TRUE(OpenSessionsBecome(0)) << "the restore session stays open";
    EXPECT_TRUE(WaitUntil([&] { return !ZfsCallsOf("destroy").empty(); }, kWait)) << Events();
    EXPECT_EQ(ZfsCallsOf("snapshot"), std::vector<std::string>{sFullName});
    EXPECT_EQ(ZfsCallsOf("destroy"), std::vector<std::string>{sFullName});
    // (The call is logged as it begins.)
    EXPECT_TRUE(WaitUntil([&] { return SnapshotFolders().empty(); }, kWait))
        << "left on the host: " << Joined(SnapshotFolders());
}

// The server killed while a restore holds its snapshot leaves it on the
// host; the next start (setting 79 still on) destroys it and logs it.
TEST_F(ZfsSnapshotRestore, ASnapshotAKilledRunHeldIsDeletedAtTheNextStart)
{
    std::string sWhy;
    const std::string sTree = Path("tree");
    ASSERT_TRUE(MakeTree(sTree, SmallTree(), sWhy)) << sWhy;
    CTreeBackup tree(sTree, Path("client-cache"), ClientKey(), kCodeZlib);
    Backup(tree, static_cast<int64_t>(time(nullptr)) - 3600);
    ASSERT_FALSE(HasFatalFailure());
    m_Host.ClearZfsCalls();

    std::string sSnapshot;
    {
        CRestoreSession restore;
        StartRestore(restore);
        ASSERT_FALSE(HasFatalFailure());
        sSnapshot = HeldSnapshot();
        ASSERT_NE(sSnapshot, "") << "the restore reads no snapshot" << Events() << ReadFile(ErrorFile());
        EXPECT_EQ(SnapshotFolders(), std::vector<std::string>{sSnapshot});
        StopServer(SIGKILL);
    }
    const std::string sFullName = std::string(kDataset) + "@" + sSnapshot;
    EXPECT_EQ(ZfsCallsOf("destroy"), std::vector<std::string>{});
    ASSERT_EQ(SnapshotFolders(), std::vector<std::string>{sSnapshot}) << "the kill left no snapshot";
    // An operator's own snapshot of the dataset is not this node's: it stays.
    ASSERT_EQ(RunProgram({"cp", "-a", m_Host.MountDir(kDataset) + "/.zfs/snapshot/" + sSnapshot,
                          m_Host.MountDir(kDataset) + "/.zfs/snapshot/manual"},
                         "", sWhy),
              true)
        << sWhy;

    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(WaitUntil([&] { return !ZfsCallsOf("destroy").empty(); }, kWait))
        << ReadFile(ErrorFile()) << Events();
    EXPECT_EQ(ZfsCallsOf("destroy"), std::vector<std::string>{sFullName});
    EXPECT_TRUE(WaitUntil([&] { return SnapshotFolders() == std::vector<std::string>{"manual"}; }, kWait))
        << "on the host: " << Joined(SnapshotFolders());
    // The event log's row: the volume and the snapshot deleted.
    const std::string sExpected = "The storage snapshot " + sSnapshot + " of volume " + kDataset +
                                  ", left by an earlier run, was deleted.";
    EXPECT_TRUE(WaitUntil(
        [&] {
            return Db().Query("SELECT count(*) FROM event_log WHERE ev_text = '" + sExpected +
                              "' AND ex_text = 'Storage snapshots'") == "1\n";
        },
        kWait))
        << Events();
}

}  // namespace zfssnapshotrestore_pg
