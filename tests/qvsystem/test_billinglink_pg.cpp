// The running server's billing port: the encrypted channel with the
// installation's key; KeepAlive, MessageStatus and the version check before
// login; the refusal of everything else until the billing service has
// logged in; connections that log in, queue requests and drop while
// others run.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/billingclient.h"
#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/waituntil.h"

namespace billinglinktest {
namespace {

class BillingLinkRun : public COperatorServerTest {};

TEST_F(BillingLinkRun, HandshakeSessionMessagesBeforeLoginRefuseTheRest)
{
    StartServer(0, false, {"QV_TEST_BILLING_PAUSE_MS=0"});
    CBillingTestClient billing;
    CApiError error;
    ASSERT_TRUE(WaitUntil([&] { return billing.Connect(m_nBillingPort, error); }, kServerDeadline))
        << error.m_sText;
    COperatorConsole& console = billing.Console();
    EXPECT_EQ(console.Client().KeepAlive().m_nNumber, 0);
    EXPECT_TRUE(console.Client().IsEncrypted());

    // MessageStatus (on the connection's worker) knows the billing rows,
    // the operator messages at the operator protocol's versions among them.
    EXPECT_EQ(console.MessageStatus(5562, 1), 1);
    EXPECT_EQ(console.MessageStatus(4690, 1), 1);
    EXPECT_EQ(console.MessageStatus(4690, 2), 0);
    EXPECT_EQ(console.MessageStatus(122, 60), 1);
    EXPECT_EQ(console.MessageStatus(122, 59), 0);
    EXPECT_EQ(console.MessageStatus(428, 4), 1);
    EXPECT_EQ(console.MessageStatus(16, 4), 0);

    // The version check against the lowest billing service (13.2.0.0):
    // numbers compare as signed numbers, the first that differs decides.
    struct Case {
        CBillingTestClient::Version sent;
        const char* pszKey;   // null: accepted
    };
    const Case cases[] = {
        {{13, 2, 0, 0}, nullptr},
        {{14, 0, 0, 0}, nullptr},
        {{13, 10, 0, 0}, nullptr},
        {{13, 1, 99, 99}, "QVERR_BILLING_WRONG_VERSION"},
        {{-1, 0, 0, 0}, "QVERR_BILLING_WRONG_VERSION"},
    };
    for (const Case& c : cases) {
        CBillingTestClient::Version answer{};
        const CApiError result = billing.CheckVersion(c.sent, answer);
        const std::string sWhat = std::to_string(c.sent[0]) + "." + std::to_string(c.sent[1]) + "." +
                                  std::to_string(c.sent[2]) + "." + std::to_string(c.sent[3]);
        if (c.pszKey == nullptr) {
            EXPECT_EQ(result.m_nNumber, 0) << sWhat << ": " << result.m_sText;
            EXPECT_EQ(answer, (CBillingTestClient::Version{14, 1, 0, 2})) << sWhat;
        } else {
            EXPECT_TRUE(HasKey(result, c.pszKey)) << sWhat << ": " << result.m_sText;
            EXPECT_NE(result.m_sText.find("13.2.0.0"), std::string::npos) << result.m_sText;
        }
    }

    // Refused before login, nothing dispatched, the stream stays in step:
    // a session message with another operation, a message of another port.
    CBillingTestClient::Version unused{};
    EXPECT_TRUE(HasKey(billing.CheckVersion({14, 0, 0, 0}, unused, 1), "QVERR_UNAUTHORIZED_REQUEST"));
    console.Send(10, 1, 1);
    EXPECT_TRUE(HasKey(console.LastError(), "QVERR_UNAUTHORIZED_REQUEST")) << console.LastError().m_sText;
    EXPECT_EQ(console.Client().KeepAlive().m_nNumber, 0);
}

// Connections churn on the running server: each logs in, puts requests on
// its worker's queue (configuration reads, which ask the database, and
// MessageStatus) from several threads and is closed with them unanswered,
// again and again from three threads, while a steady connection keeps
// reading and checking its answers.  The steady connection never sees a
// wrong or failed answer, and afterwards the server takes a new login and
// answers on it (the thread checker and ASan watch the teardowns).
TEST_F(BillingLinkRun, ConnectionsChurnWhileOthersRun)
{
    StartServer(0, false, {"QV_TEST_BILLING_PAUSE_MS=0"}, ", (20, '1')");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(Query("DELETE FROM billing_server; INSERT INTO billing_server (ip, status, register_until) VALUES "
                    "('127.0.0.1', 0, extract(epoch from now())::bigint + 3600)"),
              "<failed>");
    const std::string sCookie = "churn-cookie";
    auto connect = [&](CBillingTestClient& billing) {
        CApiError error;
        if (!WaitUntil([&] { return billing.Connect(m_nBillingPort, error, "127.0.0.1"); }, kServerDeadline)) {
            ADD_FAILURE() << error.m_sText;
            return false;
        }
        const CApiError login = billing.LoginCookie(2, sCookie);
        EXPECT_EQ(login.m_nNumber, 0) << login.m_sText;
        return login.m_nNumber == 0;
    };
    auto readSetting = [](CBillingTestClient& billing, CApiError& error) {
        BillingClientConfig_Request_Msg ask;
        billingclient::ConfigValueFields item;
        item.m_nId = 20;
        ask.m_Items.push_back(item);
        BillingClientConfig_Response_Msg got;
        error = billing.Console().Call(ask, got, 1);
        return got.m_Items.size() == 1 ? got.m_Items[0].m_sValue : std::string("<none>");
    };

    CBillingTestClient steady;
    ASSERT_TRUE(connect(steady));
    std::atomic<bool> bStop{false};
    std::atomic<int> nSteadyAnswers{0};
    std::atomic<int> nSteadyWrong{0};
    std::thread steadyReader([&] {
        while (!bStop.load()) {
            CApiError error;
            const std::string sValue = readSetting(steady, error);
            if (error.m_nNumber != 0 || sValue != "1" || steady.Console().MessageStatus(4780, 3) != 1)
                ++nSteadyWrong;
            ++nSteadyAnswers;
        }
    });

    constexpr int kChurners = 3;
    constexpr int kRounds = 12;
    constexpr int kQueuedPerRound = 4;
    std::atomic<int> nLoggedIn{0};
    std::vector<std::thread> churners;
    for (int nChurner = 0; nChurner < kChurners; ++nChurner) {
        churners.emplace_back([&, nChurner] {
            for (int nRound = 0; nRound < kRounds; ++nRound) {
                CBillingTestClient billing;
                if (!connect(billing))
                    return;
                ++nLoggedIn;
                std::vector<std::thread> senders;
                for (int i = 0; i < kQueuedPerRound; ++i) {
                    senders.emplace_back([&billing, &readSetting, i] {
                        if (i % 2 == 0) {
                            CApiError unused;
                            readSetting(billing, unused);
                        } else {
                            billing.Console().MessageStatus(5304, 1);
                        }
                    });
                }
                // Rounds alternate between closing at once and after the
                // first answers.
                if ((nRound + nChurner) % 2 == 1)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                billing.Console().Client().Close();
                for (std::thread& sender : senders)
                    sender.join();
            }
        });
    }
    for (std::thread& churner : churners)
        churner.join();
    bStop = true;
    steadyReader.join();

    EXPECT_EQ(nLoggedIn.load(), kChurners * kRounds);
    EXPECT_GT(nSteadyAnswers.load(), 0);
    EXPECT_EQ(nSteadyWrong.load(), 0);
    CBillingTestClient after;
    ASSERT_TRUE(connect(after));
    CApiError error;
    EXPECT_EQ(readSetting(after, error), "1");
    EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
    EXPECT_EQ(steady.Console().Client().KeepAlive().m_nNumber, 0);
}

}  // namespace
}  // namespace billinglinktest
