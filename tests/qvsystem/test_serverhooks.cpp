// The start-up hooks of the server program: what InstallServerHooks puts in
// place (the shared test main calls it, as the server does at start-up) and
// the announcement of the locate responders.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cluster/clustermanager.h"
#include "process/udpresponder.h"
#include "qvsystem/app/application.h"
#include "qvsystem/app/serverhooks.h"
#include "qvsystem/app/slaeventservices.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/director/director.h"
#include "sysrecords/slaevent.h"
#include "util/settings.h"

namespace {

TEST(ServerHooks, TheConfigurationStoreIsTheProcesssSettings)
{
    InstallServerHooks();
    EXPECT_EQ(&Settings(), &g_Configure);
    const std::string sSaved = g_Configure.GetString(14);
    g_Configure.SetValue(14, "1");
    EXPECT_TRUE(Settings().GetBool(14));
    g_Configure.SetValue(14, sSaved);
}

// The responders announce the application's host name and version and the
// cluster as it is when a listener starts them.
TEST(ServerHooks, LocateAnnouncementReadsTheApplicationAndTheCluster)
{
    InstallServerHooks();
    const std::string sSavedHost = g_Application.GetHostName();
    const std::string sSavedVersion = g_Application.GetVersionText();
    EXPECT_EQ(sSavedVersion, QvBuildVersionText());
    EXPECT_STRNE(QvBuildVersionText(), "");

    g_Application.SetHostName("app-host.example");
    g_Application.SetVersionText("7.1.2-test");
    g_ClusterManager.SetClusterConfiguration(7, {"10.0.0.1", "10.0.0.2", "10.0.0.3"});
    LocateAnnouncement announcement = CurrentLocateAnnouncement();
    EXPECT_EQ(announcement.m_sServerHostName, "app-host.example");
    EXPECT_EQ(announcement.m_sVersionText, "7.1.2-test");
    EXPECT_EQ(announcement.m_nClusterId, 7);
    EXPECT_EQ(announcement.m_nClusterNodeCount, 3u);

    g_ClusterManager.SetClusterConfiguration(0, {});
    announcement = CurrentLocateAnnouncement();
    EXPECT_EQ(announcement.m_nClusterId, 0);
    EXPECT_EQ(announcement.m_nClusterNodeCount, 0u);

    g_Application.SetHostName(sSavedHost);
    g_Application.SetVersionText(sSavedVersion);
}

// Recording a service-level event names nodes from the cluster's node list
// and tells the operators through the director's attached listener.
class CRefreshRecorder : public IOperatorRefreshTarget {
public:
    void SendTreeRefresh(int32_t nKind, int32_t nFirstNumber, int32_t nSecondNumber, const char* pszFirstText,
                         const char* pszSecondText) override
    {
        m_Refreshes.push_back(std::to_string(nKind) + "/" + std::to_string(nFirstNumber) + "/" +
                              std::to_string(nSecondNumber) + "/" + (pszFirstText ? pszFirstText : "") + "/" +
                              (pszSecondText ? pszSecondText : ""));
    }
    std::vector<std::string> m_Refreshes;
};

TEST(ServerHooks, SLAEventsReachTheClusterAndTheOperators)
{
    InstallServerHooks();
    ISLAEventServices* pInstalled = SetSLAEventServices(nullptr);
    SetSLAEventServices(pInstalled);
    ASSERT_EQ(pInstalled, &g_ServerSLAEventServices);

    g_ClusterManager.SetClusterConfiguration(1, {"10.0.0.1", "10.0.0.2"});
    std::string sName;
    EXPECT_TRUE(pInstalled->GetClusterNodeName(2, sName));
    EXPECT_EQ(sName, "10.0.0.2");
    EXPECT_FALSE(pInstalled->GetClusterNodeName(3, sName));
    EXPECT_FALSE(pInstalled->GetClusterNodeName(0, sName));
    g_ClusterManager.SetClusterConfiguration(0, {});

    auto pRecorder = std::make_shared<CRefreshRecorder>();
    g_LocalQvDirector.AttachOperatorListener(pRecorder);
    pInstalled->NotifyClientStatusChanged(12, "BX-12");
    g_LocalQvDirector.DetachOperatorListener(pRecorder.get());
    EXPECT_EQ(pRecorder->m_Refreshes, std::vector<std::string>{"7/12/0/BX-12/"});
}

}  // namespace
