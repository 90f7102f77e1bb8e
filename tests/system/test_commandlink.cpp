// The server's end of the command link against a stand-in command service
// on the loopback (common/commandservicepeer.h): the request crosses the
// encrypted link as the service reads it, a reply's error fails the send,
// nothing listening fails at once, every link rides the process's one
// handler, and the public key file is read as the openssl tool writes it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <utility>
#include <string>
#include <vector>

#include "common/commandservicepeer.h"
#include "common/keynumber.h"
#include "common/loopback.h"
#include "common/opensslcli.h"
#include "common/tempdir.h"
#include "common/testrsakey.h"
#include "common/waituntil.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/commandlinkrecords.h"
#include "ombrixapi/records/transportrecords.h"
#include "system/links/commandlink.h"

namespace {

MorvaCommand_Request_Msg HostRequest(const std::vector<std::string>& words)
{
    MorvaCommand_Request_Msg request;
    request.m_Header.m_nCommand = kHostCommandNumber;
    for (const std::string& sWord : words)
        request.m_Items.push_back({sWord});
    return request;
}

} // namespace

TEST(CommandLink, RequestCrossesTheEncryptedLinkAndTheReplyComesBack)
{
    CCommandServicePeer peer;
    ASSERT_TRUE(peer.Start());
    MorvaConnection link(CCommandServicePeer::Key(), peer.Port());
    CApiError error;
    ASSERT_TRUE(link.Connect(error)) << error.m_sText;

    MorvaCommand_Request_Msg request = HostRequest({"stop", "node-7"});
    MorvaCommand_Response_Msg reply;
    EXPECT_TRUE(link.SendRequest(&request, &reply, 0)) << reply.m_Error.m_sText;
    ASSERT_EQ(peer.Requests().size(), 1u);
    EXPECT_EQ(peer.Requests()[0].nCommand, 2);
    EXPECT_EQ(peer.Requests()[0].sInput, "");
    EXPECT_EQ(peer.Requests()[0].words, (std::vector<std::string>{"stop", "node-7"}));
    ASSERT_EQ(reply.m_Items.size(), 2u) << "the peer's lines";
    EXPECT_EQ(reply.m_Items[1].m_sValue, "node-7");

    // A reply that carries the service's error fails the send.
    peer.FailWith(77);
    MorvaCommand_Response_Msg failed;
    EXPECT_FALSE(link.SendRequest(&request, &failed, 0));
    EXPECT_EQ(failed.m_Error.m_nNumber, 77);
}

// The keep-alive carries nothing on the wire in either table: the service,
// which reads it with both headers, answers it, and the link stays usable.
TEST(CommandLink, KeepAliveIsAnsweredAndTheLinkGoesOn)
{
    CCommandServicePeer peer;
    ASSERT_TRUE(peer.Start());
    MorvaConnection link(CCommandServicePeer::Key(), peer.Port());
    CApiError error;
    ASSERT_TRUE(link.Connect(error)) << error.m_sText;
    for (int i = 0; i < 2; ++i) {
        KeepAlive_Request_Msg keepAlive;
        KeepAlive_Response_Msg answer;
        EXPECT_TRUE(link.SendRequest(&keepAlive, &answer, 0)) << answer.m_Error.m_sText;
    }
    MorvaCommand_Request_Msg request = HostRequest({"restart", "node-7"});
    MorvaCommand_Response_Msg reply;
    EXPECT_TRUE(link.SendRequest(&request, &reply, 0)) << reply.m_Error.m_sText;
    EXPECT_EQ(reply.m_Items.size(), 2u);
    EXPECT_EQ(peer.Requests().size(), 1u);
}

TEST(CommandLink, WithoutAServiceConnectFailsAtOnceAndNothingIsSent)
{
    struct Case {
        const char* pszName;
        SCommandServiceKey key;
        int nPort;
    };
    const Case cases[] = {
        {"nothing listening", CCommandServicePeer::Key(), ClosedPort()},
        {"no key of the service", SCommandServiceKey(), ClosedPort()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        MorvaConnection link(c.key, c.nPort);
        CApiError error;
        const auto tStart = std::chrono::steady_clock::now();
        EXPECT_FALSE(link.Connect(error));
        EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(2));
        EXPECT_EQ(error.m_nNumber, KeyNumber("MORVA_CONNECTION_NOT_FOUND")) << error.m_sText;
        EXPECT_NE(error.m_sText.find("127.0.0.1"), std::string::npos) << error.m_sText;
        EXPECT_NE(error.m_sText.find(std::to_string(c.nPort)), std::string::npos) << error.m_sText;

        // Sending on a link that never connected touches nothing.
        MorvaCommand_Request_Msg request = HostRequest({"stop", "h"});
        MorvaCommand_Response_Msg reply;
        EXPECT_FALSE(link.SendRequest(&request, &reply, 0));
        EXPECT_EQ(reply.m_Error.m_nNumber, KeyNumber("MORVA_CONNECTION_NO_MANAGER")) << reply.m_Error.m_sText;
    }
}

TEST(CommandLink, FactoryAndClassifierKnowThreeMessagesWithOperationZeroOnly)
{
    struct Case {
        int32_t nId, nVersion, nOperation, nFlags;
    };
    const Case cases[] = {
        {5504, 3, 0, 15}, {5504, 3, 1, -1}, {5504, 2, 0, -1}, {5504, 4, 0, -1},
        {10, 1, 0, 0},    {10, 1, 1, -1},   {10, 2, 0, -1},
        {5562, 1, 0, 5},  {5562, 1, 1, -1},
        // The transport's other messages do not pass on this link.
        {18, 4, 0, -1},   {4236, 1, 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(g_MorvaOperationManager.GetOperationFlags(nullptr, c.nId, c.nVersion, c.nOperation), c.nFlags)
            << c.nId << " v" << c.nVersion << " op " << c.nOperation;
    for (int nVersion : {2, 4}) {
        EXPECT_EQ(g_MorvaCreator.Create(5504, nVersion, 1), nullptr);
        EXPECT_EQ(g_MorvaCreator.Create(5504, nVersion, 2), nullptr);
    }
    for (const auto& [nId, nVersion] : {std::pair{5504, 3}, std::pair{10, 1}, std::pair{5562, 1}}) {
        for (int nDirection : {1, 2}) {
            Abstract_Api_Structure* pMessage = g_MorvaCreator.Create(nId, nVersion, nDirection);
            EXPECT_NE(pMessage, nullptr) << nId << " direction " << nDirection;
            delete pMessage;
        }
    }
    EXPECT_EQ(g_MorvaCreator.Create(18, 4, 1), nullptr) << "NotifyMsg";
}

// Every link of the process rides the one handler: two at once share its
// manager thread; once it is stopped and joined no thread of it is left, a
// new link is refused and one still held fails its request at once; after
// Reset it takes links again.
TEST(CommandLink, EveryLinkRidesTheOneHandlerUntilItIsStopped)
{
    CCommandServicePeer peer;
    ASSERT_TRUE(peer.Start());
    // Links of earlier cases are counted out by the handler's thread.
    ASSERT_TRUE(WaitUntil([] { return g_morvaManagerHandler.GetConnectionCount() == 0; }));
    {
        MorvaConnection first(CCommandServicePeer::Key(), peer.Port());
        MorvaConnection second(CCommandServicePeer::Key(), peer.Port());
        CApiError error;
        ASSERT_TRUE(first.Connect(error)) << error.m_sText;
        ASSERT_TRUE(second.Connect(error)) << error.m_sText;
        EXPECT_EQ(g_morvaManagerHandler.GetConnectionCount(), 2u);
        EXPECT_EQ(g_morvaManagerHandler.GetManagerThreadCount(), 1u);
        for (MorvaConnection* pLink : {&first, &second}) {
            MorvaCommand_Request_Msg request = HostRequest({"stop", "node-7"});
            MorvaCommand_Response_Msg reply;
            EXPECT_TRUE(pLink->SendRequest(&request, &reply, 0)) << reply.m_Error.m_sText;
        }
        EXPECT_EQ(peer.Requests().size(), 2u);
    }
    // The links' ends are counted out by the handler's thread.
    EXPECT_TRUE(WaitUntil([] { return g_morvaManagerHandler.GetConnectionCount() == 0; }));

    MorvaConnection held(CCommandServicePeer::Key(), peer.Port());
    CApiError error;
    ASSERT_TRUE(held.Connect(error)) << error.m_sText;
    g_morvaManagerHandler.Stop();
    g_morvaManagerHandler.JoinThreads();
    EXPECT_EQ(g_morvaManagerHandler.GetManagerThreadCount(), 0u);
    EXPECT_EQ(g_morvaManagerHandler.GetProcessingThreadCount(), 0u);

    MorvaConnection refused(CCommandServicePeer::Key(), peer.Port());
    CApiError refusal;
    EXPECT_FALSE(refused.Connect(refusal));
    EXPECT_EQ(refusal.m_nNumber, KeyNumber("QVERR_PROCESSING_STOPPED")) << refusal.m_sText;
    MorvaCommand_Request_Msg request = HostRequest({"stop", "node-7"});
    MorvaCommand_Response_Msg reply;
    EXPECT_FALSE(held.SendRequest(&request, &reply, 0));
    EXPECT_NE(reply.m_Error.m_nNumber, 0);
    EXPECT_EQ(peer.Requests().size(), 2u) << "nothing went out on a stopped handler";

    g_morvaManagerHandler.Reset();
    MorvaConnection again(CCommandServicePeer::Key(), peer.Port());
    ASSERT_TRUE(again.Connect(error)) << error.m_sText;
    MorvaCommand_Response_Msg answered;
    EXPECT_TRUE(again.SendRequest(&request, &answered, 0)) << answered.m_Error.m_sText;
    EXPECT_EQ(peer.Requests().size(), 3u);
}

TEST(CommandLink, HostCommandWordsAreTheVerbAndTheHostSplitAtBlanks)
{
    using Words = std::vector<std::string>;
    EXPECT_EQ(HostCommandWords(false, "node-7"), (Words{"stop", "node-7"}));
    EXPECT_EQ(HostCommandWords(true, "node-7"), (Words{"restart", "node-7"}));
    EXPECT_EQ(HostCommandWords(false, " a  b "), (Words{"stop", "a", "b"}));
}

TEST(CommandLink, ServiceKeyFileIsReadAsOpensslWritesAPublicKey)
{
    CTestDir dir("qvcmdlink_test_");
    ASSERT_TRUE(dir.IsCreated());
    ASSERT_TRUE(RunOpenssl({"pkey", "-in", TestRsaKey().m_sPemPath, "-pubout", "-outform", "DER", "-out",
                            dir.Path("service.der")}));
    SCommandServiceKey key;
    CApiError error;
    ASSERT_TRUE(ReadCommandServiceKey(dir.Path("service.der"), "Command Service Key File", key, error))
        << error.m_sText;
    EXPECT_EQ(key.m_Modulus, TestRsaKey().m_Modulus);
    EXPECT_EQ(key.m_Exponent, TestRsaKey().m_Exponent);

    // The private key is not what the server holds of the service.
    ASSERT_TRUE(RunOpenssl({"pkey", "-in", TestRsaKey().m_sPemPath, "-outform", "DER", "-out",
                            dir.Path("private.der")}));
    EXPECT_FALSE(ReadCommandServiceKey(dir.Path("private.der"), "Command Service Key File", key, error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("FAILED_TO_READ_FROM_CONFIG")) << error.m_sText;
    EXPECT_NE(error.m_sText.find("Command Service Key File"), std::string::npos) << error.m_sText;
    EXPECT_TRUE(key.IsEmpty());

    CApiError missing;
    EXPECT_FALSE(ReadCommandServiceKey(dir.Path("absent.der"), "Command Service Key File", key, missing));
    EXPECT_NE(missing.m_sText.find("absent.der"), std::string::npos) << missing.m_sText;
}
