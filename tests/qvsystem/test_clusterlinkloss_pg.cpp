// Three real server programs as one cluster, with the distribution's
// aiosmtpd as the administrators' mail server: a leaf killed, the director
// mails the lost link of that node, once, and keeps serving.  With
// snmptrapd as the network-management station: the director killed, the
// leaves trap their lost link and the successor traps and mails the cluster
// formed again around it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/servercluster.h"
#include "common/smtpsink.h"
#include "common/storedsecret.h"
#include "common/tempdir.h"
#include "common/trapreceiver.h"
#include "common/waituntil.h"

using namespace std::chrono_literals;

namespace {

class ClusterLinkLoss : public ::testing::Test, protected CTestDir {
protected:
    ClusterLinkLoss() : CTestDir("qvclusterlinkloss_") {}
    void SetUp() override
    {
        if (const char* pszReason = CServerDatabase::SkipReason())
            GTEST_SKIP() << pszReason;
        if (const char* pszReason = CSmtpSink::SkipReason())
            GTEST_SKIP() << pszReason;
        ASSERT_TRUE(IsCreated());
        ASSERT_TRUE(m_Sink.Start()) << m_Sink.Log();
        m_pCluster = std::make_unique<CServerCluster>(Dir());
        ASSERT_TRUE(m_pCluster->Prepare(3, m_sNodeSettings));
        CServerDatabase& db = m_pCluster->Db();
        ASSERT_TRUE(db.Exec("DELETE FROM notification_settings; INSERT INTO notification_settings "
                            "(flag, smtp_addr, email_addr) VALUES (0, '127.0.0.1:" + std::to_string(m_Sink.Port()) +
                            "', 'Backup Server <server@example.com>')"));
        ASSERT_TRUE(db.Exec("INSERT INTO notification_admin (type, enabled) VALUES (8, 1), (9, 1)"));
        ASSERT_TRUE(db.Exec("UPDATE var_data SET notif_email = 'admin@example.com'"));
    }
    void TearDown() override { m_pCluster.reset(); }

    // The mails whose text (quoted-printable lines joined) holds sText.
    size_t MailsWith(const std::string& sText)
    {
        size_t nCount = 0;
        for (std::string sMail : m_Sink.Mails()) {
            for (const char* pszBreak : {"=\r\n", "=\n"})
                for (size_t n = sMail.find(pszBreak); n != std::string::npos; n = sMail.find(pszBreak, n))
                    sMail.erase(n, std::string(pszBreak).size());
            if (sMail.find(sText) != std::string::npos)
                ++nCount;
        }
        return nCount;
    }
    // For a failure's message: the mails, the event rows, the nodes' texts.
    std::string Why()
    {
        std::string sText = "---- mails ----\n";
        for (const std::string& sMail : m_Sink.Mails())
            sText += sMail + "\n----\n";
        return sText + m_Sink.Log() + "---- event_log ----\n" +
               m_pCluster->Db().Query("SELECT error, ev_text FROM event_log") + m_pCluster->ErrorTexts();
    }

    CSmtpSink m_Sink;
    std::unique_ptr<CServerCluster> m_pCluster;
    std::string m_sNodeSettings;   // configuration lines of every node
};

// The same cluster with snmptrapd on a loopback port as the one station of
// snmp_dest (the community in its stored form, the port of the destination
// text ignored for setting "SNMP Trap Port"), monitoring the lost link
// (0x4000, trap 14) and the cluster formed (0x8000, trap 15).  Interval 0:
// one trap of an event a second in each node.
class ClusterLinkTraps : public ClusterLinkLoss {
protected:
    ClusterLinkTraps() : m_Receiver({"monitoring"}) {}
    void SetUp() override
    {
        if (const char* pszReason = CTrapReceiver::SkipReason())
            GTEST_SKIP() << pszReason;
        ASSERT_TRUE(m_Receiver.Start()) << m_Receiver.Log();
        m_sNodeSettings = "SNMP Trap Port : " + std::to_string(m_Receiver.Port()) + "\n";
        ClusterLinkLoss::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_pCluster->Db().Exec(
            "INSERT INTO snmp_config (monitor_flag, time_interval) VALUES (" + std::to_string(0x4000 | 0x8000) +
            ", 0); INSERT INTO snmp_dest (community, destination) VALUES ('" +
            InstallationStoredSecret("monitoring") + "', '127.0.0.1:1')"));
    }
    // How many traps of that specific number the station has logged.
    size_t TrapCount(const std::string& sSpecific) const
    {
        size_t nCount = 0;
        for (const CTrapReceiver::STrapLine& trap : m_Receiver.Traps())
            if (trap.sSpecific == sSpecific)
                ++nCount;
        return nCount;
    }
    std::string WhyTraps()
    {
        std::string sServing = "serving:";
        for (size_t i : m_pCluster->ServingNodes())
            sServing += " " + std::to_string(i + 1);
        return "---- traps ----\n" + m_Receiver.Log() + sServing + "\n" + Why() + m_pCluster->ErrorTexts();
    }

    CTrapReceiver m_Receiver;
};

} // namespace

TEST_F(ClusterLinkLoss, TheDirectorMailsALostLeafOnce)
{
    for (size_t i = 0; i < 3; ++i)
        ASSERT_TRUE(m_pCluster->Start(i));
    size_t nDirector = 0;
    ASSERT_TRUE(WaitUntil([&] { return m_pCluster->Settled(nDirector); }, 45s)) << m_pCluster->ErrorTexts();

    // A leaf killed: one mail naming that node; the director keeps serving
    // with the other leaf.
    const size_t nLeaf = nDirector == 0 ? 1 : 0;
    ASSERT_TRUE(m_pCluster->Kill(nLeaf));
    const std::string sLost = "lost its link to node " + std::to_string(nLeaf + 1) + " (127.0.0.1)";
    EXPECT_TRUE(WaitUntil([&] { return MailsWith(sLost) == 1; }, 30s)) << Why();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(MailsWith("Subject: Cluster link lost: "), 1u) << Why();
    EXPECT_EQ(m_pCluster->ServingNodes(), std::vector<size_t>{nDirector});
}

// The other leaf killed, then the director: the leaf left alone cannot form
// a cluster and so runs no more services, yet its mail of the lost director
// goes (its mail sender runs while it tries to join again).
TEST_F(ClusterLinkLoss, ALeafLeftAloneStillMailsItsLostDirector)
{
    for (size_t i = 0; i < 3; ++i)
        ASSERT_TRUE(m_pCluster->Start(i));
    size_t nDirector = 0;
    ASSERT_TRUE(WaitUntil([&] { return m_pCluster->Settled(nDirector); }, 45s)) << m_pCluster->ErrorTexts();
    const size_t nGone = (nDirector + 1) % 3;
    const size_t nLeft = (nDirector + 2) % 3;
    ASSERT_TRUE(m_pCluster->Kill(nGone));
    ASSERT_TRUE(WaitUntil([&] { return MailsWith("lost its link to node " + std::to_string(nGone + 1)) == 1; }, 30s))
        << Why();

    ASSERT_TRUE(m_pCluster->Kill(nDirector));
    const std::string sLost = "was lost by node " + std::to_string(nLeft + 1);
    EXPECT_TRUE(WaitUntil([&] { return MailsWith(sLost) == 1; }, 30s)) << Why();
    EXPECT_TRUE(m_pCluster->ServingNodes().empty()) << "one node of three serves nothing";
}

// Formed: the director's trap 15 and its mail, nothing else.  The director
// killed: each leaf traps and mails its lost link (14), and the leaf that
// follows it as director traps and mails the cluster formed again.
TEST_F(ClusterLinkTraps, TheLeavesTrapTheirLostDirectorAndTheSuccessorTrapsAndMailsTheNewCluster)
{
    for (size_t i = 0; i < 3; ++i)
        ASSERT_TRUE(m_pCluster->Start(i));
    size_t nDirector = 0;
    ASSERT_TRUE(WaitUntil([&] { return m_pCluster->Settled(nDirector); }, 45s)) << m_pCluster->ErrorTexts();
    const std::string sFormed = "Subject: Cluster formed again: ";
    ASSERT_TRUE(WaitUntil([&] { return TrapCount("15") == 1 && MailsWith(sFormed) == 1; }, 30s)) << WhyTraps();
    // The links counted are those up when the director's run begins.
    EXPECT_EQ(MailsWith("is the director, node " + std::to_string(nDirector + 1) + ", linked to "), 1u) << Why();
    EXPECT_EQ(m_Receiver.Summary(), "monitoring:15") << WhyTraps();

    ASSERT_TRUE(m_pCluster->Kill(nDirector));
    size_t nSecond = 0;
    ASSERT_TRUE(WaitUntil([&] { return m_pCluster->Settled(nSecond) && nSecond != nDirector; }, 45s))
        << WhyTraps();
    EXPECT_TRUE(WaitUntil([&] { return TrapCount("14") == 2 && TrapCount("15") == 2; }, 30s)) << WhyTraps();
    const std::string sAgain = "is the director, node " + std::to_string(nSecond + 1) + ", linked to ";
    EXPECT_TRUE(WaitUntil([&] { return MailsWith(sAgain) == 1; }, 30s)) << Why();
    EXPECT_TRUE(WaitUntil([&] { return MailsWith("The link to the director 127.0.0.1 was lost by node ") == 2; }, 30s))
        << Why();

    const std::vector<CTrapReceiver::STrapLine> traps = m_Receiver.Traps();
    ASSERT_EQ(traps.size(), 4u) << WhyTraps();
    EXPECT_EQ(traps.back().sSpecific, "15") << "the new cluster is trapped after the lost links";
    for (const CTrapReceiver::STrapLine& trap : traps) {
        EXPECT_EQ(trap.sEnterprise, ".1.3.6.1.4.1.32473");
        EXPECT_EQ(trap.nGeneric, 6);
        EXPECT_EQ(trap.sCommunity, "monitoring");
        EXPECT_EQ(trap.sBindings, ".1.3.6.1.4.1.32473.1.2.0." + trap.sSpecific + " = INTEGER: 0");
    }
}
