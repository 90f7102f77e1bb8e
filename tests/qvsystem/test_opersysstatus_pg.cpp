// The operator's SysStatus, RestoreMedia, StoredSize and Version requests
// against the real server program: the status rows of logged-in consoles,
// a backup session in progress and its set lock, with the debug switch off
// and on, each kind in the list's order; the media kinds and the stored set
// sizes of the database; SysStatus, RestoreMedia and StoredSize refused
// before the login, Version answered; a leaf's
// rows through the director of three real nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "common/backupclient/scriptserver.h"
#include "common/backupclient/sessionsender.h"
#include "common/keynumber.h"
#include "common/operatorservertest.h"
#include "common/servercluster.h"
#include "common/serverrun.h"
#include "common/waituntil.h"
#include "common/testclient.h"
#include "ombrixapi/operator/mediabackupreportmessages.h"
#include "ombrixapi/records/sizehistoryrecords.h"
#include "ombrixapi/records/systemadminrecords.h"
#include "ombrixapi/records/transportrecords.h"
#include "qvlocale/localizedstring.h"

namespace opersysstatus_pg {

namespace {

constexpr int kCallMs = 60000;
const backupclient::SScriptClient kClient{7301, 7401, "STATUS-CLIENT", "STATUSACC"};
constexpr int64_t kSet = 3;

// The place of a row's kind in the list's order: listeners' connections,
// cluster links, activities, database connections, library threads and
// debug positions, tracked objects, locks, replication work, sockets.
int OrderOf(int32_t nKind)
{
    static const std::map<int32_t, int> s_Order = {{50, 0}, {53, 1}, {52, 2}, {51, 3}, {2, 5},  {4, 6},
                                                   {6, 7},  {5, 8},  {7, 9},  {3, 10}};
    const auto it = s_Order.find(nKind);
    if (it != s_Order.end())
        return it->second;
    return nKind >= 101 ? 4 : -1;
}

bool StartsWith(const std::string& sText, const std::string& sHead)
{
    return sText.compare(0, sHead.size(), sHead) == 0;
}

// The text of a key's pattern before its first argument.
std::string Head(const char* pszKey)
{
    const std::string sText = CTranslatedLocalizedString(pszKey, CFormattableData(int64_t{7})).m_sText;
    return sText.substr(0, sText.find('7'));
}

std::vector<const SysStatusList*> OfKind(const std::vector<SysStatusList>& rows, int32_t nKind)
{
    std::vector<const SysStatusList*> out;
    for (const SysStatusList& row : rows)
        if (row.m_nKind == nKind)
            out.push_back(&row);
    return out;
}

// One SysStatus request of the console for node nNode.
std::vector<SysStatusList> Status(COperatorConsole& console, CApiError& error, int64_t nNode = 0)
{
    SysStatus_Request_Msg request;
    request.m_Header.m_nNodeId = nNode;
    SysStatus_Response_Msg response;
    EXPECT_TRUE(console.Client().Manager()->CallOperationWithin(&request, &response, 0, 0, kCallMs));
    error = response.m_Error;
    std::vector<SysStatusList> rows;
    for (const SysStatusList& row : response.m_Items)
        rows.push_back(row);
    return rows;
}

bool HasPrivateThreadRow(const std::vector<SysStatusList>& rows)
{
    for (const SysStatusList* pRow : OfKind(rows, 4))
        if (StartsWith(pRow->m_sText, Head("STATUS_INFO_PRI_THREAD")))
            return true;
    return false;
}

// Status until the answer holds the private library thread's row, which a
// node's run starts after its listeners (at most 30 s): the last answer.
std::vector<SysStatusList> RunningStatus(COperatorConsole& console, CApiError& error, int64_t nNode = 0)
{
    std::vector<SysStatusList> rows;
    WaitUntil(
        [&] {
            rows = Status(console, error, nNode);
            return error.m_nNumber != 0 || HasPrivateThreadRow(rows);
        },
        std::chrono::seconds(30));
    return rows;
}

// Every row's kind in the list's order, and the rows every snapshot has:
// the two library threads once each, the socket row last.
void ExpectOrderAndFixedRows(const std::vector<SysStatusList>& rows)
{
    int nLast = -1;
    for (const SysStatusList& row : rows) {
        const int nOrder = OrderOf(row.m_nKind);
        EXPECT_GE(nOrder, 0) << "kind " << row.m_nKind;
        EXPECT_GE(nOrder, nLast) << "kind " << row.m_nKind << " out of order";
        nLast = std::max(nLast, nOrder);
        EXPECT_NE(row.m_nKind, 109) << "the private thread's activity has a row of its own";
    }
    int nPublic = 0, nPrivate = 0;
    for (const SysStatusList* pRow : OfKind(rows, 4)) {
        nPublic += StartsWith(pRow->m_sText, Head("STATUS_INFO_PUB_THREAD"));
        nPrivate += StartsWith(pRow->m_sText, Head("STATUS_INFO_PRI_THREAD"));
    }
    EXPECT_EQ(nPublic, 1);
    EXPECT_EQ(nPrivate, 1);
    EXPECT_FALSE(OfKind(rows, 2).empty()) << "the database pool";
    ASSERT_FALSE(rows.empty());
    const SysStatusList& socket = rows.back();
    EXPECT_EQ(socket.m_nKind, 3);
    EXPECT_EQ(socket.m_sText, "Socket thread(s)");
    EXPECT_LE(std::abs(socket.m_nConnectedSince - static_cast<int64_t>(time(nullptr))), 60);
}

class OperSysStatusProgram : public COperatorServerTest {
protected:
    // The server, with the debug switch as asked, and the backup client's rows.
    void Start(bool bDebug)
    {
        if (bDebug)
            m_ServerArguments = {"--debug"};
        StartServer();
        if (HasFatalFailure())
            return;
        for (const std::string& sStatement : backupclient::ClientRegistrationStatements(kClient))
            ASSERT_TRUE(m_Install.Database().Exec(sStatement)) << sStatement;
    }

    // Logs the backup client in on the client port and starts a session of
    // the set; the session stays open until End.
    void BeginBackup(CTestClient& client, std::unique_ptr<backupclient::CSessionSender>& pSender)
    {
        CApiError error;
        ASSERT_TRUE(client.Connect(m_nClientPort, error)) << error.m_sText;
        TestClientLogin login;
        login.sClientNumber = kClient.sClientNumber;
        login.sAccountNumber = kClient.sAccountNumber;
        login.nKind = backupclient::kScriptClientKind;
        login.nPlatform = backupclient::kScriptClientPlatform;
        backupclient::FillCookie(login.aPrivateCookie, backupclient::kPrivateCookieSeed);
        backupclient::FillCookie(login.aAccountCookie, backupclient::kAccountCookieSeed);
        backupclient::FillCookie(login.aHardware, backupclient::kHardwareSeed);
        const TestClientLoginAnswers answers = client.LogIn(kDefaultLoginScramblerKey, login);
        ASSERT_NE(answers.pAccept, nullptr);
        ASSERT_EQ(answers.pAccept->m_Error.m_nNumber, 0) << answers.pAccept->m_Error.m_sText;
        pSender = std::make_unique<backupclient::CSessionSender>(client);
        const auto pStarted = pSender->Start(backupclient::FileSetStart(kSet, "Status", time(nullptr), 0));
        ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
    }

    // The media kinds of cdspecs, none for an empty table; the stored sizes
    // of a client's sets, data plus library, in set order, for the client
    // of the request's second field; none for a client without sets.
    void ExpectMediaKindsAndStoredSizes(COperatorConsole& viewer)
    {
        CServerDatabase& db = m_Install.Database();

        const auto media = [&] {
            RestoreMedia_Request_Msg request;
            request.m_Header.m_nField1 = 99;
            RestoreMedia_Response_Msg response;
            EXPECT_TRUE(viewer.Client().Manager()->CallOperationWithin(&request, &response, 0, 0, kCallMs));
            EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
            std::set<std::pair<std::string, int32_t>> kinds;
            for (const RestoreMediaList& item : response.m_Items)
                kinds.insert({item.m_szMedia, item.m_nType});
            EXPECT_EQ(kinds.size(), response.m_Items.size());
            return kinds;
        };
        ASSERT_TRUE(db.Exec("DELETE FROM cdspecs"));
        EXPECT_TRUE(media().empty());
        ASSERT_TRUE(db.Exec("INSERT INTO cdspecs (media, type) VALUES ('DVD', 1), ('Blu-ray', 2), ('Tape', 0)"));
        const std::set<std::pair<std::string, int32_t>> expected = {{"DVD", 1}, {"Blu-ray", 2}, {"Tape", 0}};
        EXPECT_EQ(media(), expected);

        ASSERT_TRUE(db.Exec("INSERT INTO qvset_size (box_id, req_id, qv_size, lib_size) VALUES "
                            "(7402, 5, 100.5, 20), (7402, 2, 1e12, 0.25), (7403, 1, 7, 7)"));
        struct SizeCase {
            int32_t nFirst;
            int64_t nClient;
            std::vector<std::pair<int64_t, double>> sets;
        } const cases[] = {
            {7403, 7402, {{2, 1e12 + 0.25}, {5, 120.5}}},
            {7402, 7404, {}},
            {0, 999999, {}},
        };
        for (const SizeCase& c : cases) {
            StoredSize_Request_Msg request;
            request.m_Header.m_nClientIdOrKind = c.nFirst;
            request.m_Header.m_nFromDate = c.nClient;
            StoredSize_Response_Msg response;
            ASSERT_TRUE(viewer.Client().Manager()->CallOperationWithin(&request, &response, 0, 0, kCallMs));
            EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
            EXPECT_EQ(response.m_Header.m_dCharges, 0.0);
            std::vector<std::pair<int64_t, double>> sets;
            for (const StoredSizeList& item : response.m_Items)
                sets.push_back({item.m_nReqIdOrFlag, item.m_dStoredSize});
            EXPECT_EQ(sets, c.sets) << "client " << c.nClient;
        }
    }

};

// Two consoles and a backup in progress: a row per console with its user,
// the client's connection, the backup's activity with its owner and the
// set lock it holds; with the debug switch off neither debug table has
// rows.  Before the login SysStatus, RestoreMedia and StoredSize are
// refused, Version answered.  Then the media kinds and the stored sizes.
TEST_F(OperSysStatusProgram, ConsolesABackupAndItsLockInOrderWithoutDebugRowsThenMediaAndSizes)
{
    Start(false);
    ASSERT_FALSE(HasFatalFailure());

    COperatorConsole early;
    ASSERT_TRUE(Connect(early));
    struct Refused {
        int nId, nVersion, nOperation;
    } const refused[] = {{16, 4, 0}, {358, 5, 0}, {406, 5, 0}};
    for (const Refused& r : refused) {
        early.Send(r.nId, r.nVersion, r.nOperation);
        EXPECT_TRUE(HasKey(early.LastError(), "QVERR_UNAUTHORIZED_REQUEST"))
            << r.nId << ": " << early.LastError().m_sText;
    }
    EXPECT_EQ(early.Send(324, 3, 0), "ok, 12 items");

    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));

    CTestClient client;
    std::unique_ptr<backupclient::CSessionSender> pSender;
    BeginBackup(client, pSender);
    ASSERT_FALSE(HasFatalFailure());

    CApiError error;
    const std::vector<SysStatusList> rows = RunningStatus(viewer, error);
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    ExpectOrderAndFixedRows(rows);

    std::set<std::string> users;
    for (const SysStatusList* pRow : OfKind(rows, 50)) {
        users.insert(pRow->m_szUser);
        EXPECT_TRUE(StartsWith(pRow->m_sText, Head("STATUS_INFO_CONN_FROM"))) << pRow->m_sText;
        EXPECT_GT(pRow->m_nConnectionId, 0);
    }
    EXPECT_TRUE(users.count("root") == 1 && users.count("viewer") == 1) << users.size();
    EXPECT_FALSE(OfKind(rows, 53).empty()) << "the backup client's connection";

    int nBackups = 0;
    for (const SysStatusList& row : rows)
        if (row.m_nKind >= 101 && kClient.sClientNumber == row.m_szUser) {
            ++nBackups;
            EXPECT_GT(row.m_nConnectionId, 0);
            EXPECT_GT(row.m_nConnectedSince, 0);
        }
    EXPECT_EQ(nBackups, 1) << "the backup's activity, owned by its client";

    int nSetLocks = 0;
    for (const SysStatusList* pRow : OfKind(rows, 5))
        if (pRow->m_nWaitingRequests == kClient.nBox && pRow->m_nConnectedSince == kSet) {
            ++nSetLocks;
            EXPECT_NE(std::string(pRow->m_sText).find("lock_type="), std::string::npos) << pRow->m_sText;
            EXPECT_NE(pRow->m_nConnectionId, 0);
        }
    EXPECT_GE(nSetLocks, 1) << "the backup's set lock";

    EXPECT_TRUE(OfKind(rows, 6).empty());
    EXPECT_EQ(OfKind(rows, 4).size(), 2u) << "only the library threads";

    // Outside a cluster the node id is not looked at.
    const std::vector<SysStatusList> anyNode = Status(viewer, error, 7);
    EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
    EXPECT_EQ(OfKind(anyNode, 50).size(), OfKind(rows, 50).size());

    const auto pComplete = pSender->Complete(0);
    EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
    pSender->End();

    ExpectMediaKindsAndStoredSizes(viewer);
}

// With the debug switch on the threads' positions and the tracked
// connection objects follow the library rows; the console's own
// connection is among the objects.
TEST_F(OperSysStatusProgram, WithTheDebugSwitchOnThreadsAndConnectionObjectsFollowTheLibraryRows)
{
    Start(true);
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));

    CApiError error;
    const std::vector<SysStatusList> rows = RunningStatus(root, error);
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    ExpectOrderAndFixedRows(rows);

    const std::vector<const SysStatusList*> threads = OfKind(rows, 4);
    ASSERT_GT(threads.size(), 2u) << "positions of the server's threads";
    for (size_t i = 2; i < threads.size(); ++i) {
        EXPECT_NE(threads[i]->m_nConnectionId, 0);
        EXPECT_NE(std::string(threads[i]->m_sText).find(") - "), std::string::npos) << threads[i]->m_sText;
    }
    int64_t nOwn = 0;
    for (const SysStatusList* pRow : OfKind(rows, 50))
        if (std::strcmp(pRow->m_szUser, "root") == 0)
            nOwn = pRow->m_nConnectionId;
    ASSERT_NE(nOwn, 0);
    bool bOwnObject = false;
    for (const SysStatusList* pRow : OfKind(rows, 6))
        if (pRow->m_nConnectionId == nOwn) {
            bOwnObject = true;
            EXPECT_NE(std::string(pRow->m_sText).find("Create"), std::string::npos) << pRow->m_sText;
        }
    EXPECT_TRUE(bOwnObject) << "the console's connection among the tracked objects";
}

// Consoles connect, log in, ask and leave on two threads while a third asks
// for the status over and over, the debug switch on (the connection
// objects' histories change as they are read): every answer whole and in
// order, and under ThreadSanitizer the server reports nothing.
TEST_F(OperSysStatusProgram, StatusWhileConnectionsChurnIsWholeAndRaceFree)
{
    Start(true);
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    CApiError started;
    RunningStatus(root, started);
    ASSERT_EQ(started.m_nNumber, 0) << started.m_sText;

    std::atomic<bool> bDone{false};
    std::atomic<int> nFailedLogins{0};
    std::vector<std::thread> churn;
    for (int nThread = 0; nThread < 2; ++nThread)
        churn.emplace_back([&, nThread] {
            for (int i = 0; i < 12 && !bDone; ++i) {
                COperatorConsole console;
                CApiError error;
                if (!console.Connect(m_nPort, error)) {
                    ++nFailedLogins;
                    continue;
                }
                if (i % 3 == 2)
                    continue;   // leaves without a login
                if (console.LoginW(nThread == 0 ? "viewer" : "dataop",
                                   OperatorTestPassword(nThread == 0 ? "viewer" : "dataop"))
                        .m_nNumber != 0)
                    ++nFailedLogins;
                else
                    Status(console, error);
            }
        });
    for (int i = 0; i < 25; ++i) {
        CApiError error;
        const std::vector<SysStatusList> rows = Status(root, error);
        EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
        ExpectOrderAndFixedRows(rows);
        if (HasFailure())
            break;   // the threads are joined below
    }
    bDone = true;
    for (std::thread& thread : churn)
        thread.join();
    EXPECT_EQ(nFailedLogins.load(), 0);
    EXPECT_EQ(ThreadSanitizerReports(ErrorFile()), "");
}

// Three real nodes: the director's console reads its own rows and, through
// the director, a leaf's (the leaf has no operator listener, its rows hold
// its cluster links); node 0 and a node beyond the list are refused.
class OperSysStatusCluster : public COperatorServerTest {};

TEST_F(OperSysStatusCluster, ALeafsRowsComeThroughTheDirectorAndUnknownNodesAreRefused)
{
    CServerCluster cluster(Path("cluster"));
    ASSERT_TRUE(std::filesystem::create_directories(Path("cluster")));
    ASSERT_TRUE(cluster.Prepare(3));
    for (size_t i = 0; i < 3; ++i)
        ASSERT_TRUE(cluster.Start(i, ServerEnvironment()));
    size_t nDirector = 0;
    ASSERT_TRUE(WaitUntil([&] { return cluster.Settled(nDirector); }, std::chrono::seconds(60)))
        << cluster.ErrorTexts();
    const size_t nLeaf = (nDirector + 1) % 3;
    const int64_t nDirectorId = cluster.Node(nDirector).nClusterId;
    const int64_t nLeafId = cluster.Node(nLeaf).nClusterId;

    COperatorConsole root;
    CApiError error;
    ASSERT_TRUE(WaitUntil([&] { return root.Connect(cluster.Node(nDirector).nOperatorPort, error); }))
        << error.m_sText;
    const CApiError login = root.LoginW("root", OperatorTestPassword("root"));
    ASSERT_EQ(login.m_nNumber, 0) << login.m_sText << cluster.ErrorTexts();

    const std::vector<SysStatusList> own = RunningStatus(root, error, nDirectorId);
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    ExpectOrderAndFixedRows(own);
    bool bConsole = false;
    for (const SysStatusList* pRow : OfKind(own, 50))
        bConsole = bConsole || std::strcmp(pRow->m_szUser, "root") == 0;
    EXPECT_TRUE(bConsole) << "the director's own rows hold its console";

    // The leaf answers once its link to the director is up and its run has
    // begun.
    std::vector<SysStatusList> leaf;
    EXPECT_TRUE(WaitUntil(
        [&] {
            leaf = Status(root, error, nLeafId);
            return error.m_nNumber == 0 && !OfKind(leaf, 51).empty() && HasPrivateThreadRow(leaf);
        },
        std::chrono::seconds(30)))
        << error.m_sText << cluster.ErrorTexts();
    ExpectOrderAndFixedRows(leaf);
    EXPECT_TRUE(OfKind(leaf, 50).empty()) << "a leaf has no operator listener";

    for (const int64_t nNode : {int64_t{0}, int64_t{4}, int64_t{-1}}) {
        const std::vector<SysStatusList> refused = Status(root, error, nNode);
        EXPECT_TRUE(HasKey(error, "QVERR_INVALID_N_PLUS_1_ID")) << nNode << ": " << error.m_sText;
        EXPECT_TRUE(refused.empty()) << nNode;
    }
}

} // namespace

} // namespace opersysstatus_pg
