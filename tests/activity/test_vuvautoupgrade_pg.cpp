// The upload of an install package to a standby-VM server
// (VUVAutoUpgradeActivity) against the test standby-VM server on loopback:
// the pieces and their operations for package sizes around the piece
// size, the package joined equal on the far side, a server too old for the
// version rule still reached, a stop between pieces, and the outcomes of a
// missing or linked package and an unreachable server; once through
// StartVUVAutoUpgrade with the maker the server installs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "activity/upgrade/vuvautoupgradeactivity.h"
#include "api/encryptionbuffer.h"
#include "api/eventlog.h"
#include "common/bytes.h"
#include "common/keynumber.h"
#include "common/pgtestfixture.h"
#include "common/tempdir.h"
#include "common/vuvserver/testvuvserver.h"
#include "common/waituntil.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/transportrecords.h"
#include "system/chain/activity.h"
#include "system/chain/activitymanager.h"
#include "vuv/vuvlink.h"
#include "vuv/vuvupgrade.h"

namespace vuvautoupgrade_pg {
namespace {

class VuvAutoUpgradePg : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ShadowTable("connection_log");  // the session rows of this case alone
        ASSERT_TRUE(m_Vuv.Start());
        CTestVuvServer::InstallTestKey();
        CTestVuvServer::InstallVersionTexts();
    }
    void TearDown() override
    {
        SetVUVUpgradeStarter(nullptr, nullptr);
        SetVUVVersionTextSource(nullptr);
        SetVuvPlainLinkAllowed(false);
        SetVuvServerPublicKey({}, {});
        CPgTestFixture::TearDown();
    }
    std::string WritePackage(const Bytes& bytes)
    {
        const std::string sPath = m_Dir.Path("app_rvdr_14.1_0_2_inst.lin64");
        std::ofstream(sPath, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
        return sPath;
    }
    // Runs the activity to its end; its outcome.
    CApiError Run(const std::shared_ptr<CGenericActivity>& pActivity)
    {
        CApiError error;
        EXPECT_TRUE(m_Activities.StartActivity(pActivity, error)) << error.m_sText;
        m_Activities.WaitForActivities();
        CApiError outcome;
        pActivity->GetLastError(outcome);
        return outcome;
    }

    CTestDir m_Dir;
    CTestVuvServer m_Vuv;
    CActivityManager m_Activities;
};

Bytes Pattern(size_t nBytes)
{
    Bytes bytes(nBytes);
    for (size_t i = 0; i < nBytes; ++i)
        bytes[i] = static_cast<unsigned char>((i * 131 + i / 65536) & 0xFF);
    return bytes;
}

}  // namespace

TEST_F(VuvAutoUpgradePg, ThePackageTravelsInChunksAndArrivesEqual)
{
    if (IsSkipped() || HasFatalFailure())
        return;
    struct Case {
        size_t nBytes;
        std::vector<int32_t> operations;
        std::vector<size_t> chunks;
        std::vector<size_t> items;  // the closing message of a one-piece package has none
    };
    const Case cases[] = {
        {0, {}, {}, {}},
        {100, {1, 2}, {100, 0}, {1, 0}},
        {65536, {1, 2}, {65536, 0}, {1, 0}},
        {65537, {1, 2}, {65536, 1}, {1, 1}},
        {131072, {1, 2}, {65536, 65536}, {1, 1}},
        {3 * 65536, {1, 0, 2}, {65536, 65536, 65536}, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nBytes);
        CTestVuvServer peer;
        ASSERT_TRUE(peer.Start());
        peer.SetVersion(12, 0, 0, 0);  // too old for the rule: the upload ignores it
        const Bytes package = Pattern(c.nBytes);
        const std::string sPath = WritePackage(package);
        const CApiError outcome = Run(MakeVUVAutoUpgradeActivity("127.0.0.1", peer.Port(), sPath, 1));
        EXPECT_TRUE(HasKey(outcome, "QVERR_DOWNLOAD_SUCCESS_INFO")) << outcome.m_sText;
        EXPECT_EQ(outcome.m_nType, 0x101);
        EXPECT_NE(outcome.m_sText.find(sPath), std::string::npos) << outcome.m_sText;
        if (c.nBytes == 0) {
            EXPECT_EQ(peer.RequestCount(5246), 0u) << "an empty package sends nothing";
            continue;
        }
        ASSERT_TRUE(WaitUntil([&] { return peer.Upgrade().bEnded; }));
        const CTestVuvServer::UpgradeTransfer transfer = peer.Upgrade();
        EXPECT_EQ(transfer.operations, c.operations);
        EXPECT_EQ(transfer.chunkBytes, c.chunks);
        EXPECT_EQ(transfer.itemCounts, c.items);
        EXPECT_EQ(transfer.nPackageKind, 1);
        EXPECT_TRUE(transfer.package == package) << "the joined package differs from the file";
    }
}

namespace {

// The upload asks for a stop before every piece; this one is stopped at
// the second question, once the server holds the first piece.
class CStoppedAfterFirstPiece : public VUVAutoUpgradeActivity {
public:
    CStoppedAfterFirstPiece(CTestVuvServer& peer, const std::string& sPackage)
        : VUVAutoUpgradeActivity("127.0.0.1", peer.Port(), sPackage, 0), m_Peer(peer)
    {
    }
    void Run() override
    {
        m_RunThread = std::this_thread::get_id();
        VUVAutoUpgradeActivity::Run();
    }
    bool IsStopRequested() override
    {
        if (std::this_thread::get_id() == m_RunThread && ++m_nAsked == 2) {
            EXPECT_TRUE(WaitUntil([&] { return !m_Peer.Upgrade().operations.empty(); }));
            StopWithReason(kStopReasonUser, nullptr);
        }
        return VUVAutoUpgradeActivity::IsStopRequested();
    }

private:
    CTestVuvServer& m_Peer;
    std::thread::id m_RunThread;
    int m_nAsked = 0;
};

}  // namespace

TEST_F(VuvAutoUpgradePg, AStopBetweenPiecesCancelsTheUpload)
{
    if (IsSkipped() || HasFatalFailure())
        return;
    ShadowTable("event_log");
    const std::string sPath = WritePackage(Pattern(3 * 65536 + 5));
    auto pActivity = std::make_shared<CStoppedAfterFirstPiece>(m_Vuv, sPath);
    Run(pActivity);
    // The cancellation with the package path, then the stop's own warning.
    FlushEventLog();
    const std::string sRows = Rows("SELECT error, ev_text FROM event_log WHERE ex_long = " +
                                       std::to_string(pActivity->GetActivityId()) + " ORDER BY ev_id",
                                   2);
    const std::string sCancelled = KeyNumberText("RODOZIRIZ_DOWNLOAD_CANCELED_INF") + "|";
    EXPECT_EQ(sRows.rfind(sCancelled, 0), 0u) << sRows;
    EXPECT_NE(sRows.find(sPath), std::string::npos) << sRows;
    EXPECT_EQ(sRows.find(KeyNumberText("QVERR_DOWNLOAD_SUCCESS_INFO")), std::string::npos) << sRows;
    const CTestVuvServer::UpgradeTransfer transfer = m_Vuv.Upgrade();
    EXPECT_EQ(transfer.operations, std::vector<int32_t>{1});
    EXPECT_FALSE(transfer.bEnded);
    EXPECT_EQ(m_Vuv.RequestCount(5246), 1u);
}

TEST_F(VuvAutoUpgradePg, AMissingPackageOrAnUnreachableServerSendsNothing)
{
    if (IsSkipped() || HasFatalFailure())
        return;
    const CApiError missing =
        Run(MakeVUVAutoUpgradeActivity("127.0.0.1", m_Vuv.Port(), m_Dir.Path("no-such.lin64"), 0));
    EXPECT_TRUE(HasKey(missing, "RODOZIRIZ_DOWNLOAD_CANCELED_INF")) << missing.m_sText;
    EXPECT_NE(missing.m_sText.find("no-such.lin64"), std::string::npos) << missing.m_sText;

    // A package is a regular file itself: a link to one is not followed.
    const std::string sLink = m_Dir.Path("app_rvdr_14.1_1_0_inst.lin64");
    ASSERT_EQ(symlink(WritePackage(Pattern(100)).c_str(), sLink.c_str()), 0);
    const CApiError linked = Run(MakeVUVAutoUpgradeActivity("127.0.0.1", m_Vuv.Port(), sLink, 0));
    EXPECT_TRUE(HasKey(linked, "RODOZIRIZ_DOWNLOAD_CANCELED_INF")) << linked.m_sText;
    EXPECT_EQ(m_Vuv.RequestCount(5246), 0u);

    CTestVuvServer closed;
    ASSERT_TRUE(closed.Start());
    const int nPort = closed.Port();
    closed.Stop();
    auto pActivity = MakeVUVAutoUpgradeActivity("127.0.0.1", nPort, WritePackage(Pattern(10)), 0);
    Run(pActivity);
    EXPECT_EQ(pActivity->GetErrorCount(), 1);
    EXPECT_EQ(m_Vuv.RequestCount(5246), 0u);
}

// The installation may allow the plain channel for standby-VM links; the
// package still never travels in clear: a server that picks no cipher is
// not reached, while an ordinary link to it is.
TEST_F(VuvAutoUpgradePg, ThePackageNeverTravelsOverAPlainChannel)
{
    if (IsSkipped() || HasFatalFailure())
        return;
    m_Vuv.SetCipherFlags(CHANNEL_ALLOW_NONE);
    SetVuvPlainLinkAllowed(true);
    {
        VUVConnection link;
        CApiError error;
        ASSERT_TRUE(link.Connect("127.0.0.1", m_Vuv.Port(), error)) << error.m_sText;
        KeepAlive_Request_Msg ping;
        KeepAlive_Response_Msg pong;
        EXPECT_TRUE(link.SendRequest(ping, pong, 0)) << pong.m_Error.m_sText;
    }
    ShadowTable("event_log");
    auto pActivity = MakeVUVAutoUpgradeActivity("127.0.0.1", m_Vuv.Port(), WritePackage(Pattern(100)), 0);
    Run(pActivity);
    SetVuvPlainLinkAllowed(false);
    EXPECT_EQ(pActivity->GetErrorCount(), 1);
    EXPECT_EQ(m_Vuv.RequestCount(5246), 0u);
    // The refused link is the one error line; no upload was begun.
    FlushEventLog();
    const std::string sRows = Rows("SELECT type, error FROM event_log WHERE ex_long = " +
                                       std::to_string(pActivity->GetActivityId()) + " ORDER BY ev_id",
                                   2);
    EXPECT_EQ(sRows.find(KeyNumberText("RODOZIRIZ_DOWNLOAD_CANCELED_INF")), std::string::npos) << sRows;
    EXPECT_EQ(std::count(sRows.begin(), sRows.end(), '\n'), 1) << sRows;
}

// The start after a connect refused for an upgrade, through the maker the
// server installs: the registered server gets the package.
TEST_F(VuvAutoUpgradePg, AStartForARegisteredServerUploadsThePackage)
{
    if (IsSkipped() || HasFatalFailure())
        return;
    ShadowTable("vuv_servers");
    Exec("INSERT INTO vuv_servers (name, addr, port) VALUES ('peer', '127.0.0.1', " + std::to_string(m_Vuv.Port()) +
         ")");
    SetVUVUpgradeStarter(&m_Activities, &MakeVUVAutoUpgradeActivity);
    const Bytes package = Pattern(70000);
    CApiError error;
    ASSERT_TRUE(StartVUVAutoUpgrade("127.0.0.1", m_Vuv.Port(), WritePackage(package), 2, error)) << error.m_sText;
    m_Activities.WaitForActivities();
    ASSERT_TRUE(WaitUntil([&] { return m_Vuv.Upgrade().bEnded; }));
    EXPECT_EQ(m_Vuv.Upgrade().package, package);
    EXPECT_EQ(m_Vuv.Upgrade().nPackageKind, 2);
}

}  // namespace vuvautoupgrade_pg
