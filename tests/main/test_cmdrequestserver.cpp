// The command service's request server over real loopback connections,
// reached with the server's own end of the command link (MorvaConnection):
// connection numbers, replies with output lines and error text, the owner
// check of the peer's socket (a child process that changed its user), and
// a port that cannot be bound.
#include <gtest/gtest.h>

#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/apimanager.h"
#include "api/asynchandler.h"
#include "api/managercleanup.h"
#include "commandlocale.h"
#include "common/keynumber.h"
#include "common/loopback.h"
#include "common/tempdir.h"
#include "common/testrsakey.h"
#include "common/waituntil.h"
#include "main/cmdmessages.h"
#include "main/cmdrequestserver.h"
#include "main/commandmanager.h"
#include "main/peeradmission.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/commandlinkrecords.h"
#include "system/links/commandlink.h"

namespace {

using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;
constexpr int32_t kLinkEcho = 29;
constexpr int32_t kLinkShell = 40;

SCommandServiceKey TestServiceKey()
{
    SCommandServiceKey key;
    key.m_Modulus = TestRsaKey().m_Modulus;
    key.m_Exponent = TestRsaKey().m_Exponent;
    return key;
}

// A child process that becomes nobody, connects to 127.0.0.1:nPort and
// waits up to nWaitMs for the other end: exit 0 when the service closed
// the connection, 2 when it was still open at the end, 1 on a failure.
// Only system calls between fork and exit: the test process has threads.
pid_t ConnectAsNobody(int nPort, int nWaitMs)
{
    const sockaddr_in address = LoopbackAddress(nPort);
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0)
        _exit(1);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        _exit(1);
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, nWaitMs) == 0)
        _exit(2);
    char c;
    const ssize_t n = read(fd, &c, 1);
    _exit(n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 2);
}

int WaitExit(pid_t pid)
{
    int nStatus = 0;
    if (waitpid(pid, &nStatus, 0) != pid || !WIFEXITED(nStatus))
        return -1;
    return WEXITSTATUS(nStatus);
}

class CommandServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_AsyncHandler.Start();
        g_ManagerCleanup.Start();
        m_Settings.nPort = 0;
        m_Settings.privateKey = TestRsaKey().m_PrivateKeyDer;
        m_Settings.allowedCommands = {kLinkEcho, kLinkShell};
    }
    void TearDown() override
    {
        Finish();
        g_AsyncHandler.Stop();
    }

    // Builds the listener with m_Settings and serves on a thread of its own.
    bool Start()
    {
        m_pCommands = std::make_unique<CCommandManager>(m_Settings);
        // Connection numbers come from the process's g_Sequence: the next
        // one taken here, the listener's follow it.
        m_nFirstNumber = g_Sequence.Next() + 1;
        m_pListener = std::make_unique<CCommandServiceSYSServer>(*m_pCommands, m_Settings);
        m_Loop = std::thread([this] {
            m_bServed = m_pListener->Serve(m_ServeError);
            m_bEnded = true;
        });
        return WaitUntil([this] { return m_pListener->IsListening() || m_bEnded.load(); }) &&
               m_pListener->IsListening();
    }
    void Finish()
    {
        if (m_pListener)
            m_pListener->SetClosed();
        if (m_Loop.joinable())
            m_Loop.join();
        m_pListener.reset();
        m_pCommands.reset();
    }
    int Port() { return m_pListener->GetListeningPorts().front(); }

    // The numbers of the listed connections, counted from 1 for the first
    // this listener gave.
    std::vector<int64_t> ConnectionNumbers()
    {
        std::vector<int64_t> numbers;
        for (const auto& pConnection : m_pListener->GetConnections())
            numbers.push_back(pConnection->GetConnectionLogNumber() - m_nFirstNumber + 1);
        std::sort(numbers.begin(), numbers.end());
        return numbers;
    }

    SCommandServiceSettings m_Settings;
    std::unique_ptr<CCommandManager> m_pCommands;
    int64_t m_nFirstNumber = 1;
    std::unique_ptr<CCommandServiceSYSServer> m_pListener;
    std::thread m_Loop;
    std::atomic<bool> m_bEnded{false};
    bool m_bServed = false;
    CApiError m_ServeError;
};

MorvaCommand_Request_Msg Request(int32_t nCommand, const std::vector<std::string>& arguments,
                                 const std::string& sInput = "")
{
    MorvaCommand_Request_Msg request;
    request.m_Header.m_nCommand = nCommand;
    request.m_Header.m_sInput = sInput;
    for (const std::string& sArgument : arguments)
        request.m_Items.push_back({sArgument});
    return request;
}

std::vector<std::string> Lines(const MorvaCommand_Response_Msg& reply)
{
    std::vector<std::string> lines;
    for (const MorvaCommandList& item : reply.m_Items)
        lines.push_back(item.m_sValue);
    return lines;
}

} // namespace

// The link's three messages with operation 0 take their parts as the
// server's end has them; anything else is not authorised (nothing logs in),
// and the factory makes no other version.
TEST(CommandServiceMessages, TheClassifierGivesTheLinksPartsAndRefusesEverythingElse)
{
    struct Case {
        int32_t nId, nVersion, nOperation, nFlags;
    };
    const Case cases[] = {
        {10, 1, 0, 0},     {5562, 1, 0, 5},  {5504, 3, 0, 15}, {5504, 3, 1, -2}, {10, 1, 1, -2},
        {5504, 2, 0, -2},  {5504, 4, 0, -2}, {18, 4, 0, -2},   {4236, 1, 0, -2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(g_SYSOperationManager.GetOperationFlags(nullptr, c.nId, c.nVersion, c.nOperation), c.nFlags)
            << c.nId << " v" << c.nVersion << " op " << c.nOperation;
    for (const auto& [nId, nVersion] : {std::pair{5504, 3}, std::pair{10, 1}, std::pair{5562, 1}}) {
        for (int nDirection : {1, 2}) {
            std::unique_ptr<Abstract_Api_Structure> p(g_SYSCreator.Create(nId, nVersion, nDirection));
            ASSERT_NE(p, nullptr) << nId << " direction " << nDirection;
            EXPECT_EQ(p->m_nMessageId, nId);
            EXPECT_EQ(p->m_nVersion, nVersion);
        }
        EXPECT_EQ(g_SYSCreator.Create(nId, nVersion + 1, 1), nullptr);
    }
    EXPECT_EQ(g_SYSCreator.Create(18, 4, 1), nullptr);
}

TEST_F(CommandServer, ThreeConnectionsAtOnceAreNumberedAndEachIsAnswered)
{
    ASSERT_TRUE(Start()) << m_ServeError.m_sText;
    constexpr int kLinks = 3;
    std::vector<std::unique_ptr<MorvaConnection>> links;
    for (int i = 0; i < kLinks; ++i) {
        links.push_back(std::make_unique<MorvaConnection>(TestServiceKey(), Port()));
        CApiError error;
        ASSERT_TRUE(links.back()->Connect(error)) << error.m_sText;
    }
    ASSERT_TRUE(WaitUntil([this] { return m_pListener->GetConnectionCount() == kLinks; }));
    EXPECT_EQ(ConnectionNumbers(), (std::vector<int64_t>{1, 2, 3}));

    // All three ask at the same time; each gets its own answer.
    std::vector<MorvaCommand_Response_Msg> replies(kLinks);
    // One byte each: the threads write their own element at once, which
    // std::vector<bool>'s shared words would race on.
    std::vector<char> sent(kLinks, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kLinks; ++i)
        threads.emplace_back([&, i] {
            MorvaCommand_Request_Msg request = Request(kLinkShell, {"-c", "sleep 0.2; echo link-$0", std::to_string(i)});
            sent[i] = links[i]->SendRequest(&request, &replies[i], 0);
        });
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < kLinks; ++i) {
        EXPECT_TRUE(sent[i]) << replies[i].m_Error.m_sText;
        EXPECT_EQ(Lines(replies[i]), (std::vector<std::string>{"link-" + std::to_string(i), ""}));
    }
}

TEST_F(CommandServer, ARequestIsAnsweredWithOutputLinesAndErrorText)
{
    CCommandServiceLocale locale;
    ASSERT_TRUE(Start()) << m_ServeError.m_sText;
    MorvaConnection link(TestServiceKey(), Port());
    CApiError error;
    ASSERT_TRUE(link.Connect(error)) << error.m_sText;

    MorvaCommand_Request_Msg request =
        Request(kLinkShell, {"-c", "read line; echo \"got $line\"; echo second; echo 'a; $b' >&2; exit 4"}, "input\n");
    MorvaCommand_Response_Msg reply;
    EXPECT_TRUE(link.SendRequest(&request, &reply, 0)) << reply.m_Error.m_sText;
    EXPECT_EQ(Lines(reply), (std::vector<std::string>{"got input", "second", ""}));
    EXPECT_EQ(reply.m_Header.m_sErrorOutput, "a; $b\n");

    // A refused number: the error travels, no lines; the link stays usable.
    MorvaCommand_Request_Msg refused = Request(41, {"x"});
    MorvaCommand_Response_Msg refusedReply;
    EXPECT_FALSE(link.SendRequest(&refused, &refusedReply, 0));
    EXPECT_EQ(refusedReply.m_Error.m_nNumber, KeyNumber("QVERR_QVCMDD_INVALID_COMMAND"));
    EXPECT_EQ(refusedReply.m_Error.m_sText, "Invalid command - '41'.");
    EXPECT_TRUE(refusedReply.m_Items.empty());

    MorvaCommand_Request_Msg again = Request(kLinkEcho, {"still", "here"});
    MorvaCommand_Response_Msg againReply;
    EXPECT_TRUE(link.SendRequest(&again, &againReply, 0)) << againReply.m_Error.m_sText;
    EXPECT_EQ(Lines(againReply), (std::vector<std::string>{"still here", ""}));
}

TEST_F(CommandServer, TheListenerEndsOnlyOnceTheCommandsItRunsHaveEnded)
{
    ASSERT_TRUE(Start()) << m_ServeError.m_sText;
    CTestDir dir;
    MorvaConnection link(TestServiceKey(), Port());
    CApiError error;
    ASSERT_TRUE(link.Connect(error)) << error.m_sText;
    std::thread sender([&] {
        MorvaCommand_Request_Msg request =
            Request(kLinkShell, {"-c", "touch \"$0/started\"; sleep 0.5; touch \"$0/done\"", dir.Dir()});
        MorvaCommand_Response_Msg reply;
        link.SendRequest(&request, &reply, 0);  // the answer is lost with the listener
    });
    ASSERT_TRUE(WaitUntil([&] { return access(dir.Path("started").c_str(), F_OK) == 0; }));
    Finish();
    EXPECT_EQ(access(dir.Path("done").c_str(), F_OK), 0) << "the run ended before the listener";
    link.Close();
    sender.join();
}

TEST_F(CommandServer, AClientOfAnotherUserIsRefusedBeforeAnyRequest)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user";
    ASSERT_TRUE(Start()) << m_ServeError.m_sText;
    // Closed at once: the child sees the end well before its wait is over.
    const auto tStart = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitExit(ConnectAsNobody(Port(), 20000)), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, 15s);
    EXPECT_EQ(m_pListener->GetConnectionCount(), 0u);

    // Root itself from another loopback address: refused as well.
    const int nOther = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in source = LoopbackAddress(0);
    source.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1);
    ASSERT_EQ(BindTo(nOther, source), 0);
    const sockaddr_in service = LoopbackAddress(Port());
    ASSERT_EQ(connect(nOther, reinterpret_cast<const sockaddr*>(&service), sizeof(service)), 0);
    pollfd entry{nOther, POLLIN, 0};
    ASSERT_EQ(poll(&entry, 1, 20000), 1);
    char c;
    EXPECT_LE(read(nOther, &c, 1), 0) << "closed without a word";
    close(nOther);

    // Root's link is served, and the refused ones took no number.
    MorvaConnection link(TestServiceKey(), Port());
    CApiError error;
    ASSERT_TRUE(link.Connect(error)) << error.m_sText;
    MorvaCommand_Request_Msg request = Request(kLinkEcho, {"ok"});
    MorvaCommand_Response_Msg reply;
    EXPECT_TRUE(link.SendRequest(&request, &reply, 0)) << reply.m_Error.m_sText;
    EXPECT_EQ(ConnectionNumbers(), std::vector<int64_t>{1});
}

TEST_F(CommandServer, TheClientUserOfTheSettingsIsAdmitted)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user";
    m_Settings.sClientUser = "nobody";
    ASSERT_TRUE(Start()) << m_ServeError.m_sText;
    EXPECT_EQ(m_pListener->ClientUser(), kNobody);
    const pid_t child = ConnectAsNobody(Port(), 20000);
    EXPECT_TRUE(WaitUntil([this] { return m_pListener->GetConnectionCount() == 1; }));
    kill(child, SIGKILL);
    WaitExit(child);
}

TEST(PeerAdmission, TheOwnerOfThePeerSocketIsFound)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user";
    const int nListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(BindTo(nListener, LoopbackAddress(0)), 0);
    ASSERT_EQ(listen(nListener, 4), 0);
    const int nPort = BoundPort(nListener);

    // A client of this process: root.
    const int nOwn = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = LoopbackAddress(nPort);
    ASSERT_EQ(connect(nOwn, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    int nAccepted = accept4(nListener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(nAccepted, 0);
    uid_t nOwner = 12345;
    CApiError error;
    ASSERT_TRUE(FindPeerSocketOwner(nAccepted, nOwner, error)) << error.m_sText;
    EXPECT_EQ(nOwner, 0u);
    close(nAccepted);
    close(nOwn);

    // A child that became nobody.
    const pid_t child = ConnectAsNobody(nPort, 20000);
    nAccepted = accept4(nListener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(nAccepted, 0);
    EXPECT_TRUE(FindPeerSocketOwner(nAccepted, nOwner, error)) << error.m_sText;
    EXPECT_EQ(nOwner, kNobody);
    EXPECT_FALSE(IsAdmittedOwner(nOwner, 0));
    EXPECT_TRUE(IsAdmittedOwner(nOwner, kNobody));
    EXPECT_TRUE(IsAdmittedOwner(0, kNobody));
    close(nAccepted);
    EXPECT_EQ(WaitExit(child), 0);

    // A peer that has closed its end: its remains report root as owner
    // and must not pass for root.
    {
        CCommandServiceLocale locale;
        const int nGone = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(connect(nGone, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        nAccepted = accept4(nListener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(nAccepted, 0);
        close(nGone);
        CApiError goneError;
        EXPECT_FALSE(FindPeerSocketOwner(nAccepted, nOwner, goneError));
        EXPECT_TRUE(HasKey(goneError, "QVERR_QVCMDD_PEER_NOT_FOUND")) << goneError.m_sText;
        close(nAccepted);
    }

    // A socket with no peer.
    EXPECT_FALSE(FindPeerSocketOwner(nListener, nOwner, error));
    close(nListener);
}

TEST_F(CommandServer, APortThatCannotBeBoundOrAnUnknownClientUserEndsServing)
{
    CCommandServiceLocale locale;
    const int nBusy = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(BindTo(nBusy, LoopbackAddress(0)), 0);
    ASSERT_EQ(listen(nBusy, 1), 0);
    m_Settings.nPort = BoundPort(nBusy);
    EXPECT_FALSE(Start());
    m_Loop.join();
    EXPECT_FALSE(m_bServed);
    EXPECT_TRUE(HasKey(m_ServeError, "QVERR_QVCMDD_LISTEN_FAILED")) << m_ServeError.m_sText;
    EXPECT_EQ(kWorkerStartFailedStatus, 123);
    close(nBusy);
    Finish();

    m_bEnded = false;
    m_Settings.nPort = 0;
    m_Settings.sClientUser = "qv-no-such-user";
    EXPECT_FALSE(Start());
    m_Loop.join();
    EXPECT_TRUE(HasKey(m_ServeError, "QVERR_QVCMDD_CLIENT_USER_UNKNOWN")) << m_ServeError.m_sText;
}
