// The upload of an install package to a standby-VM server
// (VUVAutoUpgradeActivity) against the test standby-VM server on loopback:
// the chunks and their operations for package sizes around the chunk
// size, the package joined equal on the far side, a server too old for the
// version rule still reached, and the outcomes of a missing package and an
// unreachable server; once through StartVUVAutoUpgrade with the maker the
// server installs.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "activity/upgrade/vuvautoupgradeactivity.h"
#include "common/bytes.h"
#include "common/keynumber.h"
#include "common/pgtestfixture.h"
#include "common/tempdir.h"
#include "common/vuvserver/testvuvserver.h"
#include "common/waituntil.h"
#include "ombrixapi/apierror.h"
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
    };
    const Case cases[] = {
        {10, {1, 2}, {10, 0}},
        {65536, {1, 2}, {65536, 0}},
        {65537, {1, 2}, {65536, 1}},
        {3 * 65536, {1, 0, 2}, {65536, 65536, 65536}},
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
        EXPECT_NE(outcome.m_sText.find(sPath), std::string::npos) << outcome.m_sText;
        ASSERT_TRUE(WaitUntil([&] { return peer.Upgrade().bEnded; }));
        const CTestVuvServer::UpgradeTransfer transfer = peer.Upgrade();
        EXPECT_EQ(transfer.operations, c.operations);
        EXPECT_EQ(transfer.chunkBytes, c.chunks);
        EXPECT_EQ(transfer.nPackageKind, 1);
        EXPECT_EQ(transfer.package, package);
    }
}

TEST_F(VuvAutoUpgradePg, AMissingPackageOrAnUnreachableServerSendsNothing)
{
    if (IsSkipped() || HasFatalFailure())
        return;
    const CApiError missing =
        Run(MakeVUVAutoUpgradeActivity("127.0.0.1", m_Vuv.Port(), m_Dir.Path("no-such.lin64"), 0));
    EXPECT_TRUE(HasKey(missing, "RODOZIRIZ_DOWNLOAD_CANCELED_INF")) << missing.m_sText;
    EXPECT_NE(missing.m_sText.find("no-such.lin64"), std::string::npos) << missing.m_sText;

    CTestVuvServer closed;
    ASSERT_TRUE(closed.Start());
    const int nPort = closed.Port();
    closed.Stop();
    auto pActivity = MakeVUVAutoUpgradeActivity("127.0.0.1", nPort, WritePackage(Pattern(10)), 0);
    Run(pActivity);
    EXPECT_EQ(pActivity->GetErrorCount(), 1);
    EXPECT_EQ(m_Vuv.RequestCount(5246), 0u);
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
