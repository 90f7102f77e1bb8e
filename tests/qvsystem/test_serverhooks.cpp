// The start-up hooks of the server program: what InstallServerHooks puts in
// place (the shared test main calls it, as the server does at start-up) and
// the announcement of the locate responders.
#include <gtest/gtest.h>

#include <string>

#include "cluster/clustermanager.h"
#include "process/udpresponder.h"
#include "qvsystem/app/application.h"
#include "qvsystem/app/serverhooks.h"
#include "qvsystem/config/qvconfig.h"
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

}  // namespace
