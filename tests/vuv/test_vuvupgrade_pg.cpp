// The start of a standby-VM server's automatic upgrade and the package
// check, on a shadow copy of vuv_servers: a package goes only to a
// registered server's address and port, after the version table's checks,
// and a connect refused for an upgrade (a package in a temporary upgrade
// directory) starts it for a registered server only.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/pgtestfixture.h"
#include "common/vuvserver/testvuvserver.h"
#include "common/vuvupgradedir.h"
#include "ombrixapi/apierror.h"
#include "system/chain/activitymanager.h"
#include "system/chain/genericactivity.h"
#include "vuv/vuvlink.h"
#include "vuv/vuvupgrade.h"

namespace vuvupgrade_test {
namespace {

// What the maker was asked for; it makes no activity, so the start ends
// at the manager's door with "QVERR_VUV_UPGRADE_UNAVAILABLE".
struct MakerCall {
    std::string sAddress;
    int32_t nPort;
    std::string sPackage;
    int32_t nKind;
};
std::vector<MakerCall> g_MakerCalls;

std::shared_ptr<CGenericActivity> RecordingMaker(const std::string& sAddress, int32_t nPort,
                                                 const std::string& sPackage, int32_t nKind)
{
    g_MakerCalls.push_back({sAddress, nPort, sPackage, nKind});
    return nullptr;
}

std::string TableVersions(int32_t nProduct)
{
    return nProduct == 16 ? "13.2.0.0" : nProduct == 2 ? "14.1.0.2" : "0.0.0.0";
}
std::string BrokenVersions(int32_t)
{
    return "not a version";
}

class VuvUpgradeTest : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ShadowTable("vuv_servers");
        Exec("INSERT INTO vuv_servers (name, addr, port) VALUES ('one', '192.0.2.10', 7100)");
        g_MakerCalls.clear();
        SetVUVVersionTextSource(&TableVersions);
        SetVUVUpgradeStarter(&m_Manager, &RecordingMaker);
    }
    void TearDown() override
    {
        SetVUVUpgradeStarter(nullptr, nullptr);
        SetVUVVersionTextSource(nullptr);
        CPgTestFixture::TearDown();
    }
    CActivityManager m_Manager;
};

TEST_F(VuvUpgradeTest, OnlyARegisteredServersAddressAndPortReachTheStart)
{
    struct Case {
        const char* pszWhat;
        const char* pszAddress;
        int32_t nPort;
        const char* pszKey;
    };
    const Case cases[] = {
        {"registered", "192.0.2.10", 7100, "QVERR_VUV_UPGRADE_UNAVAILABLE"},
        {"another port", "192.0.2.10", 7101, "QVERR_VUV_UPGRADE_NOT_REGISTERED"},
        {"another address", "192.0.2.11", 7100, "QVERR_VUV_UPGRADE_NOT_REGISTERED"},
        {"a name of the address", "192.0.2.10 ", 7100, "QVERR_VUV_UPGRADE_NOT_REGISTERED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        g_MakerCalls.clear();
        CApiError error;
        EXPECT_FALSE(StartVUVAutoUpgrade(c.pszAddress, c.nPort, "/upgrades/vuv-lin64.pkg", 1, error));
        EXPECT_TRUE(HasKey(error, c.pszKey)) << error.m_sText;
        const bool bRegistered = std::string(c.pszKey) == "QVERR_VUV_UPGRADE_UNAVAILABLE";
        ASSERT_EQ(g_MakerCalls.size(), bRegistered ? 1u : 0u);
        if (bRegistered) {
            EXPECT_EQ(g_MakerCalls[0].sAddress, "192.0.2.10");
            EXPECT_EQ(g_MakerCalls[0].nPort, 7100);
            EXPECT_EQ(g_MakerCalls[0].sPackage, "/upgrades/vuv-lin64.pkg");
            EXPECT_EQ(g_MakerCalls[0].nKind, 1);
        }
    }
}

TEST_F(VuvUpgradeTest, NothingStartsWithoutAPackageAVersionTableOrAStarter)
{
    CApiError error;
    EXPECT_FALSE(StartVUVAutoUpgrade("192.0.2.10", 7100, "", 0, error));
    EXPECT_EQ(error.m_nNumber, 0) << "an empty package is no error";

    SetVUVVersionTextSource(&BrokenVersions);
    EXPECT_FALSE(StartVUVAutoUpgrade("192.0.2.10", 7100, "p.pkg", 0, error));
    EXPECT_TRUE(HasKey(error, "QVERR_FAILED_PARSE_VERSION")) << error.m_sText;
    EXPECT_NE(error.m_sText.find(" (Qv-VUV)"), std::string::npos) << error.m_sText;

    SetVUVVersionTextSource(&TableVersions);
    SetVUVUpgradeStarter(nullptr, nullptr);
    CApiError unavailable;
    EXPECT_FALSE(StartVUVAutoUpgrade("192.0.2.10", 7100, "p.pkg", 0, unavailable));
    EXPECT_TRUE(HasKey(unavailable, "QVERR_VUV_UPGRADE_UNAVAILABLE")) << unavailable.m_sText;
    EXPECT_TRUE(g_MakerCalls.empty());
}

}  // namespace
}  // namespace vuvupgrade_test

namespace vuvupgrade_test {
// After a connect refused for an upgrade, the package the link found goes
// to the start, and only a registered server's address and port start it;
// a connect refused for another reason starts nothing.
TEST_F(VuvUpgradeTest, AConnectRefusedForAnUpgradeStartsItOnlyForARegisteredServer)
{
    CTestVuvServer peer;
    ASSERT_TRUE(peer.Start());
    CTestVuvServer::InstallTestKey();
    peer.SetVersion(13, 0, 0, 0);
    CVuvUpgradeDir packages;

    {
        VUVConnection link;
        CApiError error;
        EXPECT_FALSE(link.Connect("127.0.0.1", peer.Port(), error));
        EXPECT_TRUE(HasKey(error, "ERR_VERSION_QVV_MIN")) << error.m_sText;
        CApiError startError;
        EXPECT_FALSE(StartVUVAutoUpgradeAfterConnect(link, error, startError));
        EXPECT_EQ(startError.m_nNumber, 0) << startError.m_sText;
    }

    // A hotfix of this server's release for the server's 14.1.0.x.
    const std::string sPackage = packages.Add("app_rvdr_14.1_0_2_inst.lin64");
    peer.SetVersion(14, 1, 0, 0);
    for (const bool bRegistered : {false, true}) {
        SCOPED_TRACE(bRegistered);
        if (bRegistered)
            Exec("INSERT INTO vuv_servers (name, addr, port) VALUES ('peer', '127.0.0.1', " +
                 std::to_string(peer.Port()) + ")");
        g_MakerCalls.clear();
        VUVConnection link;
        CApiError error;
        EXPECT_FALSE(link.Connect("127.0.0.1", peer.Port(), error));
        EXPECT_TRUE(HasKey(error, "ERR_VUV_CONN_UPGRADE")) << error.m_sText;
        CApiError startError;
        EXPECT_FALSE(StartVUVAutoUpgradeAfterConnect(link, error, startError));
        EXPECT_TRUE(HasKey(error, "ERR_VUV_CONN_UPGRADE")) << "the connect's error stays";
        EXPECT_TRUE(HasKey(startError, bRegistered ? "QVERR_VUV_UPGRADE_UNAVAILABLE"
                                                   : "QVERR_VUV_UPGRADE_NOT_REGISTERED"))
            << startError.m_sText;
        ASSERT_EQ(g_MakerCalls.size(), bRegistered ? 1u : 0u);
        if (bRegistered) {
            EXPECT_EQ(g_MakerCalls[0].nPort, peer.Port());
            EXPECT_EQ(g_MakerCalls[0].sPackage, sPackage);
            EXPECT_EQ(g_MakerCalls[0].nKind, 2);
        }
    }
    SetVuvServerPublicKey({}, {});
}

}  // namespace vuvupgrade_test
