// A client and its customer moved between real servers: the test client
// backs a tree up twice on server A (one file as a library entry of the
// client's, the changed files as new generations that keep the old), A
// exports the client and the customer (MigrationExport), server B imports
// the client's export into its client of the same number in copy mode and
// server C the customer's export in move mode (MigrationImport), and every
// backed-up state restores on B and on C equal to the tree it was taken
// from (diff -r); the client's rows equal A's apart from the ids (the
// quota too where the customer is imported);
// B's and C's stored trees of the client are the same.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "activity/migration/migdump.h"
#include "api/compression.h"
#include "common/backupclient/clienttree.h"
#include "common/backupclient/restoresession.h"
#include "common/backupclient/restoretree.h"
#include "common/backupclient/scriptserver.h"
#include "common/backupclient/sessionsender.h"
#include "common/backupclient/treebackup.h"
#include "common/buildpaths.h"
#include "common/bytes.h"
#include "common/filetree.h"
#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/runprogram.h"
#include "common/waituntil.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/operator/migrationmessages.h"
#include "ombrixapi/records/systemadminrecords.h"

namespace migrationroundtrip_pg {

using namespace backupclient;
namespace fs = std::filesystem;

constexpr int64_t kAccount = 531;
constexpr int64_t kBox = 631;
constexpr int64_t kSet = 3;
const char kAccountNumber[] = "MGACC";
const char kClientNumber[] = "MG-CLIENT";
constexpr int kLockRowKind = 5;

// One server as the cases reach it: its ports and database.
struct SServerView {
    int nClientPort = 0;
    CServerDatabase* pDb = nullptr;
    std::string Query(const std::string& sSQL) const
    {
        std::string s = pDb->Query(sSQL);
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        return s;
    }
};

// Writes nBytes of seeded random bytes into sPath (its folders made).
void WriteRandomFile(const std::string& sPath, size_t nBytes, unsigned nSeed)
{
    fs::create_directories(fs::path(sPath).parent_path());
    std::mt19937_64 random(nSeed);
    std::string sBytes(nBytes, '\0');
    for (char& c : sBytes)
        c = static_cast<char>(random() & 0xFF);
    std::ofstream(sPath, std::ios::binary | std::ios::trunc) << sBytes;
}

class MigrationRoundTrip : public COperatorServerTest {
protected:
    void SetUp() override
    {
        COperatorServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        comp::SetPluginDirectory(buildpaths::LzoPluginDir());
    }
    void TearDown() override
    {
        comp::SetPluginDirectory("");
        COperatorServerTest::TearDown();
    }

    SServerView ServerA() { return {m_nClientPort, &m_Install.Database()}; }
    static SServerView View(SOtherOperatorServer& other) { return {other.nClientPort, &other.Install.Database()}; }

    // Logs the test client in as the client number of the account (the
    // registration's cookies and hardware id).
    void LogInClient(CTestClient& client, const SServerView& server, const std::string& sNumber,
                     const std::string& sAccount)
    {
        CApiError error;
        ASSERT_TRUE(WaitUntil([&] { return client.Connect(server.nClientPort, error); }, std::chrono::seconds(30)))
            << error.m_sText;
        TestClientLogin login;
        login.sClientNumber = sNumber;
        login.sAccountNumber = sAccount;
        login.nKind = kScriptClientKind;
        login.nPlatform = kScriptClientPlatform;
        FillCookie(login.aPrivateCookie, kPrivateCookieSeed);
        FillCookie(login.aAccountCookie, kAccountCookieSeed);
        FillCookie(login.aHardware, kHardwareSeed);
        const TestClientLoginAnswers answers = client.LogIn(kDefaultLoginScramblerKey, login);
        ASSERT_NE(answers.pAccept, nullptr) << sNumber;
        ASSERT_EQ(answers.pAccept->m_Error.m_nNumber, 0) << sNumber << ": " << answers.pAccept->m_Error.m_sText;
    }

    static bool SessionsClosed(const SServerView& server, const std::string& sNumber)
    {
        return WaitUntil(
            [&] {
                return server.Query("SELECT count(*) FROM connection_log WHERE qvbox_snum = '" + sNumber +
                                    "' AND end_session_time IS NULL") == "0";
            },
            kServerDeadline);
    }

    // One backup session of the tree's changes on server A.
    void Backup(CTreeBackup& tree, int64_t nTime)
    {
        CTestClient client;
        LogInClient(client, ServerA(), kClientNumber, kAccountNumber);
        if (HasFatalFailure())
            return;
        CSessionSender sender(client);
        const auto pStarted = sender.Start(FileSetStart(kSet, "Migrated", nTime, m_nLastStamp));
        ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
        m_nLastStamp = nTime;
        SRunResult result;
        std::string sWhy;
        ASSERT_TRUE(tree.Run(sender, nTime, result, sWhy)) << sWhy;
        for (const std::string& sError : result.errors)
            ADD_FAILURE() << sError;
        const auto pComplete = sender.Complete(0);
        EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
        sender.End();
        EXPECT_TRUE(SessionsClosed(ServerA(), kClientNumber)) << "the backup session stays open";
    }

    // Every file of the state through one restore session into sOut, which
    // must then equal sExpected (diff -r).
    void ExpectRestores(const SServerView& server, const std::string& sNumber, const std::string& sAccount,
                        const STreeState& state, const SClientKeys& keys, const std::string& sOut,
                        const std::string& sExpected)
    {
        CStateWriter writer(state, keys, sOut);
        CRestoreSession session;
        session.Receiver().WriteWhileArriving(&writer, true);
        LogInClient(session.Client(), server, sNumber, sAccount);
        if (HasFatalFailure())
            return;
        RestoreRequestReq header;
        header.m_nBackupSetId = kSet;
        header.m_sBackupSetName = "Migrated restore";
        header.m_nRestoreThreads = 1;
        header.m_nRestoreReason = 3;
        const auto pStarted = session.Start(header);
        ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
        const size_t nFiles = RequestState(session, state);
        EXPECT_TRUE(session.WaitFilesEnded(nFiles, std::chrono::seconds(120)))
            << session.Receiver().EndedFiles() << " of " << nFiles << " files came back";
        const auto pComplete = session.Complete(0);
        EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
        session.End();
        EXPECT_TRUE(SessionsClosed(server, sNumber)) << "the restore session stays open";
        std::vector<std::string> errors;
        writer.Finish(errors);
        for (const std::string& sError : errors)
            ADD_FAILURE() << sError;
        std::string sDiff;
        EXPECT_TRUE(RunProgram({"diff", "-r", sExpected, sOut}, "", sDiff)) << sOut << ":\n" << sDiff.substr(0, 4000);
    }

    static size_t LockRows(COperatorConsole& console)
    {
        SysStatus_Request_Msg request;
        SysStatus_Response_Msg response;
        const CApiError error = console.Call(request, response, 0);
        EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
        size_t nLocks = 0;
        for (const SysStatusList& row : response.m_Items)
            nLocks += row.m_nKind == kLockRowKind;
        return nLocks;
    }

    // Starts an export of the client (or, sClient empty, of the customer)
    // on A and waits for its end: its lock gone and a whole dump written.
    void Export(COperatorConsole& console, const std::string& sClient, const std::string& sDir, int64_t nKind)
    {
        MigrationExport_Request_Msg request;
        request.m_Header.m_sAccountNum = kAccountNumber;
        request.m_Header.m_sQvBoxSnum = sClient;
        request.m_Header.m_sExportPath = sDir;
        request.m_Header.m_nCopyThreads = 2;
        MigrationExport_Response_Msg response;
        const CApiError error = console.Call(request, response, 0);
        ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
        DumpHeader header;
        CApiError read;
        ASSERT_TRUE(WaitUntil(
            [&] {
                return LockRows(console) == 0 && ReadDumpHeader(sDir + "/mig_db", nKind, header, read) &&
                       VerifyDumpBody(sDir + "/mig_db", header, read);
            },
            kServerDeadline))
            << sDir << ": " << read.m_sText;
    }

    // Starts an import on the server and waits for its end; its error count.
    static std::string Import(COperatorConsole& console, const SServerView& server, const std::string& sClient,
                              const std::string& sDir, int64_t nLocation)
    {
        MigrationImport_Request_Msg request;
        request.m_Header.m_sQvBoxSnum = sClient;
        request.m_Header.m_sImportPath = sDir;
        request.m_Header.m_nLocationId = nLocation;
        MigrationImport_Response_Msg response;
        const CApiError error = console.Call(request, response, 0);
        EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
        const std::string sQuery = "SELECT status FROM connection_log WHERE description LIKE '%" + sDir +
                                   "/%' AND end_session_time IS NOT NULL";
        EXPECT_TRUE(WaitUntil([&] { return !server.Query(sQuery).empty(); }, kServerDeadline)) << sDir;
        return server.Query(sQuery);
    }

    // The stored tree of the client on the server's first location.
    static std::map<std::string, Bytes> ClientTree(const SServerView& server, const std::string& sBox)
    {
        std::string sRoot = server.Query("SELECT path FROM storage_locations ORDER BY id LIMIT 1");
        while (!sRoot.empty() && sRoot.back() == '/')
            sRoot.pop_back();
        const std::string sAccount = server.Query(
            "SELECT c.account_id FROM customer c JOIN qvbox q USING (account_num) WHERE q.box_id = " + sBox);
        std::string sLogical;
        g_sPathManager.GetSetPath(sLogical, std::stoll(sAccount), std::stoll(sBox));
        return ReadTree(sRoot + "/" + sLogical);
    }

    // The client's rows the dump carries, without the ids a server gives:
    // its cookie and flags, set rows (whose last-backup figures no export
    // carries), cluster names, addresses and library entries.
    static std::string ClientRows(const SServerView& server, const std::string& sBox)
    {
        const std::string sWhere = " WHERE box_id = " + sBox;
        return server.Query("SELECT encode(enc_cookie, 'hex'), flags, type FROM qvbox" + sWhere) + "\n" +
               server.Query("SELECT req_id, set_name, set_type, active FROM backup_sets" + sWhere +
                            " ORDER BY req_id") +
               "\n" +
               server.Query("SELECT box_cluster_id, name, encode(reg_no, 'hex') FROM qvbox_cluster" + sWhere +
                            " ORDER BY 1") +
               "\n" + server.Query("SELECT from_addr, to_addr FROM qvbox_address" + sWhere + " ORDER BY 1") +
               "\n" +
               server.Query("SELECT file_size, encode(first_sig, 'hex'), encode(full_sig, 'hex'), status "
                            "FROM public_files" +
                            sWhere + " ORDER BY full_sig");
    }

    // The stored generations of the client's tree: the directory
    // descriptions left out (a copy writes them into the set's store, a
    // move keeps their files; both read alike).
    static std::map<std::string, Bytes> Generations(std::map<std::string, Bytes> tree)
    {
        for (auto it = tree.begin(); it != tree.end();) {
            const std::string sName = fs::path(it->first).filename().string();
            it = sName == "_dir_store" || sName == "_dirdesc" ? tree.erase(it) : std::next(it);
        }
        return tree;
    }

    int64_t m_nLastStamp = 0;
};

TEST_F(MigrationRoundTrip, EveryGenerationRestoresOnTheImportingServersInCopyAndInMoveMode)
{
    for (const char* pszDir : {"export", "b", "c"})
        fs::create_directories(Path(pszDir));
    m_sConfigLines = "Export Root : " + Path("export") + "\n";
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    SScriptClient registered{kAccount, kBox, kClientNumber, kAccountNumber};
    for (const std::string& sStatement : ClientRegistrationStatements(registered))
        ASSERT_TRUE(m_Install.Database().Exec(sStatement)) << sStatement;

    // Two backups: the second rewrites, adds and deletes files; the
    // first's generations stay.  Most generations are stored as files of
    // their own (incompressible, above the directories' file stores' size);
    // the small ones go into their directory's file store.
    const std::string sTree = Path("tree");
    for (int nDir = 0; nDir < 3; ++nDir)
        for (int nFile = 0; nFile < 4; ++nFile)
            WriteRandomFile(sTree + "/d" + std::to_string(nDir) + "/sub/f" + std::to_string(nFile) + ".bin",
                            40000 + 9000 * nFile, 10 * nDir + nFile);
    for (int nFile = 0; nFile < 3; ++nFile)
        WriteRandomFile(sTree + "/d0/small" + std::to_string(nFile) + ".txt", 120 + 300 * nFile, 50 + nFile);
    WriteRandomFile(sTree + "/large.bin", 2 << 20, 99);   // delta-coded
    const std::string sLibraryPath = "d0/sub/f1.bin";
    CTreeBackup tree(sTree, Path("client-cache"), PatternKey(0x5A, 29), kCodeZlib);
    tree.SetKeepGenerations(true);
    tree.SetLibraryRequests(
        [&](const std::string& sPath) -> int64_t { return sPath == sLibraryPath ? kFileLibraryClient : 0; },
        PatternKey(0x5A, 29));
    std::string sOutput;
    ASSERT_TRUE(RunProgram({"cp", "-a", sTree, Path("first")}, "", sOutput)) << sOutput;
    const int64_t nFirst = static_cast<int64_t>(time(nullptr)) - 3600;
    Backup(tree, nFirst);
    ASSERT_FALSE(HasFatalFailure());
    const STreeState firstState = CurrentState(tree);
    WriteRandomFile(sTree + "/d1/sub/f2.bin", 51000, 200);
    WriteRandomFile(sTree + "/d2/new.bin", 45000, 201);
    WriteRandomFile(sTree + "/d0/small1.txt", 700, 202);
    fs::remove(sTree + "/d2/sub/f0.bin");
    {
        std::fstream large(sTree + "/large.bin", std::ios::in | std::ios::out | std::ios::binary);
        large.seekp(1 << 20);
        large.write("a block rewritten in the middle", 31);
    }
    Backup(tree, nFirst + 600);
    ASSERT_FALSE(HasFatalFailure());
    const STreeState secondState = CurrentState(tree);
    fs::remove(Path("first") + "/d2/sub/f0.bin");
    const STreeState firstKept = WithoutDeleted(firstState, secondState);
    // The library file's entries (one a generation that asked) are made.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return QueryText("SELECT count(*) > 0 AND bool_and(status = 1) FROM public_files WHERE box_id = " +
                             std::to_string(kBox)) == "t";
        },
        kServerDeadline))
        << Query("SELECT pub_id, box_id, status FROM public_files");

    // The small generations are in a file store on A.
    {
        std::string sRoot = Query("SELECT path FROM storage_locations ORDER BY id LIMIT 1");
        while (!sRoot.empty() && (sRoot.back() == '\n' || sRoot.back() == '/'))
            sRoot.pop_back();
        bool bStore = false;
        for (const auto& entry : ReadTree(sRoot))
            bStore = bStore || entry.first.find("_file_store") != std::string::npos;
        EXPECT_TRUE(bStore) << "no file store on A";
    }

    // A exports the deactivated client, and its customer; the client's
    // quota has values of its own, every one different.
    ASSERT_TRUE(m_Install.Database().Exec("UPDATE qvbox SET status = 3 WHERE box_id = " + std::to_string(kBox)));
    ASSERT_TRUE(m_Install.Database().Exec(
        "UPDATE qvbox_quota SET quota = 500, quota_unit = 2, flag = 3, method = 1, warning_level1 = 60, "
        "warning_level2 = 70, warning_level3 = 80, stop_level = 90 WHERE box_id = " + std::to_string(kBox)));
    COperatorConsole rootA;
    ASSERT_TRUE(LogIn(rootA, "root"));
    const std::string sClientExport = Path("export") + "/client";
    const std::string sCustomerExport = Path("export") + "/customer";
    Export(rootA, kClientNumber, sClientExport, 2);
    ASSERT_FALSE(HasFatalFailure());
    Export(rootA, "", sCustomerExport, 1);
    ASSERT_FALSE(HasFatalFailure());
    const std::string sBoxA = std::to_string(kBox);
    const std::string sRowsA = ClientRows(ServerA(), sBoxA);

    // B: the client of the same number under other ids, copied into.
    SOtherOperatorServer b(Path("b"));
    StartOtherServer(b, "Import Roots : " + Path("export") + "\n");
    ASSERT_FALSE(HasFatalFailure());
    const SServerView viewB = View(b);
    SScriptClient onB{kAccount + 100, kBox + 100, kClientNumber, kAccountNumber};
    for (const std::string& sStatement : ClientRegistrationStatements(onB))
        ASSERT_TRUE(b.Install.Database().Exec(sStatement)) << sStatement;
    ASSERT_TRUE(b.Install.Database().Exec("UPDATE qvbox SET status = 3"));
    COperatorConsole rootB;
    ASSERT_TRUE(LogInTo(b, rootB, "root"));
    EXPECT_EQ(Import(rootB, viewB, kClientNumber, sClientExport, 0), "0")
        << viewB.Query("SELECT error, ex_text FROM event_log ORDER BY ev_id");
    ASSERT_TRUE(b.Install.Database().Exec("UPDATE qvbox SET status = 1"));
    const std::string sBoxB = std::to_string(kBox + 100);
    EXPECT_EQ(ClientRows(viewB, sBoxB), sRowsA) << "the client's rows on B";

    // C: the customer made new, its data moved onto C's first location.
    SOtherOperatorServer c(Path("c"));
    StartOtherServer(c, "Import Roots : " + Path("export") + "\n");
    ASSERT_FALSE(HasFatalFailure());
    const SServerView viewC = View(c);
    COperatorConsole rootC;
    ASSERT_TRUE(LogInTo(c, rootC, "root"));
    const int64_t nLocationC = std::stoll(viewC.Query("SELECT min(id) FROM storage_locations"));
    EXPECT_EQ(Import(rootC, viewC, "", sCustomerExport, nLocationC), "0")
        << viewC.Query("SELECT error, ex_text FROM event_log ORDER BY ev_id");
    const std::string sBoxC = viewC.Query("SELECT box_id FROM qvbox");
    const std::string sNumberC = viewC.Query("SELECT qvbox_snum FROM qvbox");
    const std::string sAccountC = viewC.Query("SELECT account_num FROM qvbox");
    ASSERT_FALSE(sBoxC.empty());
    EXPECT_EQ(viewC.Query("SELECT status FROM qvbox"), "1") << "the clean client is not active";
    EXPECT_EQ(ClientRows(viewC, sBoxC), sRowsA) << "the client's rows on C";
    const std::string sQuota = "SELECT quota, quota_unit, flag, method, warning_level1, warning_level2, "
                               "warning_level3, stop_level FROM qvbox_quota WHERE box_id = ";
    EXPECT_EQ(viewC.Query(sQuota + sBoxC), ServerA().Query(sQuota + sBoxA)) << "the client's quota on C";
    EXPECT_EQ(viewC.Query("SELECT count(*) FROM event_log WHERE error = " +
                          KeyNumberText("QVERR_MIG_RECORD_CLIENT_UNKNOWN")),
              "0")
        << "a record of the imported client was skipped";
    EXPECT_FALSE(fs::exists(sCustomerExport + "/mig_db")) << "the moved export's dump stays";

    // Both trees hold the same files; every state restores on both.
    const auto treeB = Generations(ClientTree(viewB, sBoxB));
    EXPECT_GT(treeB.size(), 14u);
    EXPECT_EQ(TreeChanges(treeB, Generations(ClientTree(viewC, sBoxC))), "");
    ExpectRestores(viewB, kClientNumber, kAccountNumber, firstKept, tree.Keys(), Path("b-first"), Path("first"));
    ExpectRestores(viewB, kClientNumber, kAccountNumber, secondState, tree.Keys(), Path("b-second"), sTree);
    ExpectRestores(viewC, sNumberC, sAccountC, firstKept, tree.Keys(), Path("c-first"), Path("first"));
    ExpectRestores(viewC, sNumberC, sAccountC, secondState, tree.Keys(), Path("c-second"), sTree);
}

}  // namespace migrationroundtrip_pg
