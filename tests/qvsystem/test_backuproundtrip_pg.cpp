// The backup round trip end to end: the server started as scripts/run.sh
// starts it (its own PostgreSQL cluster, configuration and keys in a test
// directory, the test build's programs), the test backup client logging in
// over the encrypted channel and backing up a real tree (thousands of small
// files, large ones of QV_BACKUP_LARGE_MIB MiB, empty files, a chain 40
// levels deep, names outside ASCII and outside the basic plane), then
// changing, deleting and adding files and backing up again.  The database
// rows of both sessions are checked while the server runs; then, with the
// server stopped, every newest generation is read through the restorers,
// the client's decoder writes it out, and the restored tree equals the
// source ("diff -r" finds nothing).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/backupclient/clienttree.h"
#include "common/backupclient/generationreader.h"
#include "common/backupclient/sessionsender.h"
#include "common/backupclient/treebackup.h"
#include "common/buildpaths.h"
#include "common/loopback.h"
#include "common/runprogram.h"
#include "common/serverrun.h"
#include "common/tempdir.h"
#include "common/testclient.h"
#include "common/testrsakey.h"
#include "common/waituntil.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "qvdelta/restorerfactory.h"
#include "qvlocale/keyerror.h"

namespace roundtrip_pg {

namespace fs = std::filesystem;
using namespace backupclient;

constexpr int64_t kRoundTripAccount = 501;
constexpr int64_t kRoundTripBox = 601;
constexpr int64_t kRoundTripSet = 7;
constexpr const char* kRoundTripClient = "RT-CLIENT";
constexpr const char* kRoundTripAccountNumber = "RTACC";
// How long the script may take to build, make its cluster and start.
constexpr std::chrono::seconds kScriptStartDeadline{300};

std::string HexBytes(const unsigned char* p, size_t n)
{
    static const char* const kDigits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

template <size_t N>
void FillCookie(unsigned char (&bytes)[N], uint8_t nSeed)
{
    for (size_t n = 0; n < N; ++n)
        bytes[n] = static_cast<uint8_t>(nSeed + 11 * n);
}

class BackupRoundTripTest : public ::testing::Test, protected CTestDir {
protected:
    BackupRoundTripTest() : CTestDir("qvroundtrip_") {}

    void SetUp() override
    {
        ASSERT_TRUE(IsCreated());
        // The client table (the server's rows) must know the session's messages.
        ASSERT_EQ(MissingSessionMessage(), "") << "a message of the backup session the client table lacks";
        if (!HasPostgresServer())
            GTEST_SKIP() << "no PostgreSQL server binaries for scripts/run.sh";
        m_sRun = Path("run");
        // The script keeps a handshake key it finds: the test key, which the
        // test client's channel knows.
        fs::create_directories(m_sRun + "/keys");
        chmod((m_sRun + "/keys").c_str(), 0700);
        {
            const std::vector<unsigned char>& der = TestRsaKey().m_PrivateKeyDer;
            std::ofstream key(m_sRun + "/keys/handshake.der", std::ios::binary);
            key.write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
        }
        chmod((m_sRun + "/keys/handshake.der").c_str(), 0600);
        m_nClientPort = ClosedPort();
        const std::string sBuild = fs::path(buildpaths::TestKeyDir()).parent_path().string();
        m_pRun = std::make_unique<CServerRun>("/usr/bin/env");
        // The test command's PostgreSQL settings (PGPORT above all) would
        // move the script's own cluster away from where its server looks.
        ASSERT_TRUE(m_pRun->Start({"-u", "PGHOST", "-u", "PGPORT", "-u", "PGUSER", "-u", "PGDATABASE", "-u",
                                   "PGPASSWORD", "-u", "PGOPTIONS", "QV_RUN_DIR=" + m_sRun, "QV_RUN_BUILD_DIR=" + sBuild, "QV_JOBS=2", "/bin/bash",
                                   std::string(buildpaths::SourceDir()) + "/scripts/run.sh", "--client-port",
                                   std::to_string(m_nClientPort)},
                                  nullptr, Path("run.err")));
        const auto tEnd = std::chrono::steady_clock::now() + kScriptStartDeadline;
        std::string sLine;
        bool bAccepts = false;
        while (!bAccepts && std::chrono::steady_clock::now() < tEnd &&
               m_pRun->ReadLine(sLine, std::chrono::duration_cast<std::chrono::milliseconds>(
                                           tEnd - std::chrono::steady_clock::now())))
            bAccepts = sLine.rfind("qvsystem_dc accepts: client port " + std::to_string(m_nClientPort), 0) == 0;
        ASSERT_TRUE(bAccepts) << "the script did not report the server\n" << ReadFile(Path("run.err"));
        ASSERT_TRUE(Register()) << ReadFile(Path("run.err"));
    }

    void TearDown() override { StopServer(); }

    static bool HasPostgresServer()
    {
        std::error_code ec;
        for (const fs::directory_entry& e : fs::directory_iterator("/usr/lib/postgresql", ec))
            if (fs::exists(e.path() / "bin" / "initdb"))
                return true;
        return false;
    }

    // A statement on the script's database; the rows as psql prints them
    // unaligned.
    bool Sql(const std::string& sStatement, std::string* pOut = nullptr)
    {
        std::string sOut;
        const bool bOk = RunProgram({"/usr/bin/env", "-u", "PGPORT", "-u", "PGOPTIONS", "psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-h", m_sRun + "/pg/socket",
                                     "-U", "postgres", "-d", "qvsystem", "-c", sStatement},
                                    "", sOut);
        if (pOut != nullptr)
            *pOut = sOut;
        return bOk;
    }
    std::string Query(const std::string& sStatement)
    {
        std::string sOut;
        EXPECT_TRUE(Sql(sStatement, &sOut)) << sStatement;
        return sOut;
    }

    // Asks again every half second (each query is a psql process) until the
    // statement gives the text; false at the deadline.
    bool QueryBecomes(const std::string& sStatement, const std::string& sExpected, std::chrono::seconds timeout)
    {
        const auto tEnd = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            std::string sOut;
            if (Sql(sStatement, &sOut) && sOut == sExpected)
                return true;
            if (std::chrono::steady_clock::now() >= tEnd)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }

    // The client and its account, as a registration leaves them.
    bool Register()
    {
        unsigned char aPrivate[16], aAccount[16], aMachine[32];
        FillCookie(aPrivate, 0x41);
        FillCookie(aAccount, 0x52);
        FillCookie(aMachine, 0x63);
        const auto bytea = [](const auto& bytes) { return "'\\x" + HexBytes(bytes, sizeof bytes) + "'::bytea"; };
        const std::string sBox = std::to_string(kRoundTripBox);
        return Sql("INSERT INTO customer (account_id, account_num, status, enc_cookie) VALUES (" +
                   std::to_string(kRoundTripAccount) + ", '" + kRoundTripAccountNumber + "', 0, " + bytea(aAccount) +
                   ")") &&
               Sql("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status, flags, enc_cookie, "
                   "service_start_date, service_end_date, multiple, new_account_num, new_qvbox_snum, new_system_ip) "
                   "VALUES (" + sBox + ", '" + kRoundTripAccountNumber + "', '" + kRoundTripClient + "', 1, 0, " +
                   bytea(aPrivate) + ", 0, 0, 0, '', '', '')") &&
               Sql("INSERT INTO qvbox_address (box_id, from_addr, to_addr) VALUES (" + sBox +
                   ", '0.0.0.0', '255.255.255.255')") &&
               Sql("INSERT INTO qvbox_cluster (box_id, box_cluster_id, reg_no) VALUES (" + sBox + ", 0, " +
                   bytea(aMachine) + ")") &&
               Sql("INSERT INTO qvbox_quota (box_id, account_id) VALUES (" + sBox + ", " +
                   std::to_string(kRoundTripAccount) + ")") &&
               Sql("INSERT INTO qvbox_size (box_id) VALUES (" + sBox + ")");
    }

    TestClientLogin Login() const
    {
        TestClientLogin login;
        login.sClientNumber = kRoundTripClient;
        login.sAccountNumber = kRoundTripAccountNumber;
        login.nKind = 101;
        login.nPlatform = 3;
        FillCookie(login.aPrivateCookie, 0x41);
        FillCookie(login.aAccountCookie, 0x52);
        FillCookie(login.aHardware, 0x63);
        return login;
    }

    // A logged-in connection with a started backup of the set.
    void Connect(CTestClient& client, int64_t nSyncTime)
    {
        CApiError error;
        ASSERT_TRUE(client.Connect(m_nClientPort, error)) << error.m_sText;
        LoginScramblerKey key;
        ASSERT_TRUE(ReadTestClientScramblerKey(m_sRun + "/qvsys.cfg", key, error)) << error.m_sText;
        const TestClientLoginAnswers answers = client.LogIn(key, Login());
        ASSERT_NE(answers.pAccept, nullptr);
        ASSERT_EQ(answers.pAccept->m_Error.m_nNumber, 0) << answers.pAccept->m_Error.m_sText;
        StartBackupReq header;
        header.m_nBackupSetId = kRoundTripSet;
        header.m_nSetType = 0x1005;
        header.m_sSetName = "Round trip";
        header.m_nSyncTime = nSyncTime;
        CSessionSender sender(client);
        const auto pStarted = sender.Start(header);
        ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
    }

    // One backup session: the tree's changes, Complete, the end; waits
    // until the server has closed the session's rows.
    void Session(CTreeBackup& tree, int64_t nTime, SRunResult& result)
    {
        CTestClient client;
        Connect(client, nTime);
        if (HasFatalFailure())
            return;
        CSessionSender sender(client);
        std::string sWhy;
        ASSERT_TRUE(tree.Run(sender, nTime, result, sWhy)) << sWhy;
        // Files answered without the session store nothing: what lies below
        // the backup root then.
        if (StoredFiles() == 0) {
            std::string sList;
            RunProgram({"/bin/sh", "-c", "cd " + m_sRun + "/backup && find . | head -30"}, "", sList);
            sender.End();
            FAIL() << "the server answered the files and stored nothing; below the backup root:\n" << sList;
        }
        for (const std::string& sError : result.errors)
            ADD_FAILURE() << sError;
        const auto pComplete = sender.Complete(0);
        EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
        sender.End();
        EXPECT_TRUE(QueryBecomes("SELECT count(*) FROM connection_log WHERE qvbox_snum = '" +
                                     std::string(kRoundTripClient) + "' AND end_session_time IS NULL",
                                 "0", std::chrono::seconds(120)))
            << "a session of the client stays open";
    }

    void StopServer()
    {
        if (!m_pRun || m_pRun->Pid() <= 0)
            return;
        // As Ctrl-C: the server stops, then the script stops PostgreSQL.
        kill(-m_pRun->Pid(), SIGINT);
        int nStatus = 0;
        EXPECT_TRUE(m_pRun->WaitForEnd(nStatus, std::chrono::steady_clock::now() + std::chrono::seconds(120)));
        EXPECT_TRUE(WaitUntil([&] { return LiveGroupMembers(m_pRun->Pid()).empty(); }, std::chrono::seconds(60)));
        m_pRun.reset();
    }

    // The set's logical folder, without the path manager's last slash.
    static std::string SetFolder()
    {
        std::string sSet;
        g_sPathManager.GetSetPath(sSet, kRoundTripAccount, kRoundTripBox, kRoundTripSet);
        while (!sSet.empty() && sSet.back() == '/')
            sSet.pop_back();
        return sSet;
    }

    // Stored files and file stores in the set's folder.
    size_t StoredFiles()
    {
        const std::string sRoot = LocationRoot();
        if (sRoot.empty())
            return 0;
        std::error_code ec;
        size_t n = 0;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(sRoot + "/" + SetFolder(), ec))
            n += e.is_regular_file() && IsStoredFileName(e.path().filename().string()) ? 1 : 0;
        return n;
    }

    // The storage location root below the backup root that holds the set.
    std::string LocationRoot()
    {
        const std::string sSuffix = "/" + SetFolder();
        std::error_code ec;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(m_sRun + "/backup", ec)) {
            const std::string s = e.path().string();
            if (e.is_directory() && s.size() > sSuffix.size() &&
                s.compare(s.size() - sSuffix.size(), sSuffix.size(), sSuffix) == 0)
                return s.substr(0, s.size() - sSuffix.size());
        }
        return {};
    }

    std::string m_sRun;
    int m_nClientPort = 0;
    std::unique_ptr<CServerRun> m_pRun;
};

}  // namespace roundtrip_pg

using namespace roundtrip_pg;

TEST_F(BackupRoundTripTest, TwoBackupsOfARealTreeRestoreToTheSameTreeAndTheRowsAgree)
{
    STreeShape shape;
    shape.nLargeBytes = LargeFileBytesSetting(8 << 20);
    std::string sWhy;
    const std::string sTree = Path("tree");
    ASSERT_TRUE(MakeTree(sTree, shape, sWhy)) << sWhy;
    std::array<unsigned char, 32> key{};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(0x5A ^ (i * 29));
    CTreeBackup tree(sTree, Path("client-cache"), key, kCodeZlib);

    const int64_t nFirst = static_cast<int64_t>(time(nullptr)) - 3600;
    SRunResult first;
    Session(tree, nFirst, first);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(first.nNew, shape.nSmallFiles + shape.nEmptyFiles + shape.nLargeFiles + 2);

    STreeChange change;
    ASSERT_TRUE(ChangeTree(sTree, 2, change, sWhy)) << sWhy;
    SRunResult second;
    Session(tree, nFirst + 1800, second);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(second.nNew, change.added.size());
    EXPECT_EQ(second.nChanged, change.changed.size());

    // The rows, while the server runs.
    const std::string sBox = std::to_string(kRoundTripBox);
    EXPECT_EQ(Query("SELECT count(*) FROM backup_sets WHERE box_id = " + sBox + " AND req_id = " +
                    std::to_string(kRoundTripSet) + " AND lastbkup_time IS NOT NULL"),
              "1");
    EXPECT_EQ(Query("SELECT count(*), sum(files), sum(new_files) FROM connection_log WHERE qvbox_snum = '" +
                    std::string(kRoundTripClient) + "' AND files > 0"),
              "2|" + std::to_string(first.nNew + second.nNew + second.nChanged) + "|" +
                  std::to_string(first.nNew + second.nNew));
    // A row per generation removed, under the file's own name (names outside
    // the basic plane included): the files deleted and the regular files
    // whose new generation replaced the old one.
    EXPECT_EQ(second.nDeleted, change.deleted.size());
    const std::vector<std::string> logged = ExpectedDeleteLogNames(tree, change);
    // Some of them lie outside the basic plane (the tree is generated from a
    // fixed seed), so the rows of such names are checked too.
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(),
                            [](const std::string& s) { return s.find('\xF0') != std::string::npos; }));
    EXPECT_EQ(SortedLines(Query("SELECT file_name FROM file_delete_logs WHERE qvbox_snum = '" +
                                std::string(kRoundTripClient) + "'")),
              logged);

    // With the server stopped: every newest generation through the restorers.
    StopServer();
    const std::string sRoot = LocationRoot();
    ASSERT_FALSE(sRoot.empty()) << "no stored set below " << m_sRun << "/backup";
    g_sPathManager.GetExtendFS()->SetStorageLocations(
        new extendfs::CStorageLocation(1, sRoot, 1000000, 1LL << 40, 0, 0, 0, 0, 0), {});
    comp::SetPluginDirectory(buildpaths::LzoPluginDir());
    const std::string sRestored = Path("restored");
    for (const auto& [sPath, nDirectory] : tree.Directories())
        fs::create_directories(fs::u8path(sRestored + "/" + sPath));
    CRestorerFactory factory;
    CClientCompressors codecs;
    for (const auto& [sPath, sent] : tree.Files()) {
        StoredFileKey id;
        id.nAccountId = kRoundTripAccount;
        id.nBoxId = kRoundTripBox;
        id.nSetId = kRoundTripSet;
        id.nApplicationId = CTreeBackup::kApplicationId;
        id.nDirectoryId = sent.nDirectoryId;
        id.nFileId = sent.nFileId;
        id.nGeneration = sent.generations.back();
        SReadBack read;
        EXPECT_TRUE(ReadGenerationToFile(g_sPathManager, factory, codecs, key, id, sent.bDelta,
                                         sRestored + "/" + sPath, read, sWhy))
            << sPath << ": " << sWhy;
    }
    g_sPathManager.GetExtendFS()->ClearLocations();
    comp::SetPluginDirectory("");
    std::string sDiff;
    EXPECT_TRUE(RunProgram({"diff", "-r", sTree, sRestored}, "", sDiff)) << sDiff.substr(0, 4000);
    EXPECT_EQ(sDiff, "");
}
