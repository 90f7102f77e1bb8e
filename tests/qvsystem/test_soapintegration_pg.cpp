// Loading the outside login check's settings from soap_config on a server
// database of the test's own: the installation's row reads as disabled, a
// configured row is taken with its time-out limited to 1 to 300 (else 5),
// no row reads as disabled with 10 s, and a failing query leaves the
// manager not loaded with the database's error.
#include <gtest/gtest.h>

#include <string>

#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "common/buildpaths.h"
#include "ombrixapi/apierror.h"
#include "system/links/soapintegration.h"

namespace {

class SoapIntegrationLoad : public CServerDatabaseTest {
protected:
    SoapIntegrationLoad() : CServerDatabaseTest(buildpaths::SqlDir(), true) {}
};

} // namespace

TEST_F(SoapIntegrationLoad, InstallationRowIsDisabledAndAConfiguredRowIsTakenAsStored)
{
    CSoapIntegrationManager manager;
    EXPECT_FALSE(manager.IsLoaded());
    CApiError error;
    ASSERT_TRUE(manager.Load(error)) << error.m_sText;
    EXPECT_TRUE(manager.IsLoaded());
    EXPECT_FALSE(manager.GetSettings().IsEnabled());
    EXPECT_EQ(manager.GetSettings().nTimeout, 10u);

    ASSERT_TRUE(m_Db.Exec("UPDATE soap_config SET flags = 7, url = 'http://login.example/check', "
                          "namespace = 'urn:check', action = 'Check', timeout = 30, usr = 'gate', "
                          "psw = 'c3RvcmVk'"));
    ASSERT_TRUE(manager.Load(error)) << error.m_sText;
    const SSoapIntegrationSettings settings = manager.GetSettings();
    EXPECT_TRUE(settings.IsEnabled());
    EXPECT_EQ(settings.nFlags, 7);
    EXPECT_EQ(settings.sUrl, "http://login.example/check");
    EXPECT_EQ(settings.sNamespace, "urn:check");
    EXPECT_EQ(settings.sAction, "Check");
    EXPECT_EQ(settings.nTimeout, 30u);
    EXPECT_EQ(settings.sUser, "gate");
}

TEST_F(SoapIntegrationLoad, TimeOutsOutsideOneToThreeHundredAreUsedAsFiveAndStayStored)
{
    const struct {
        int nStored;
        uint32_t nUsed;
    } cases[] = {{0, 5}, {-3, 5}, {301, 5}, {1, 1}, {300, 300}};
    CSoapIntegrationManager manager;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nStored);
        ASSERT_TRUE(m_Db.Exec("UPDATE soap_config SET timeout = " + std::to_string(c.nStored)));
        CApiError error;
        ASSERT_TRUE(manager.Load(error)) << error.m_sText;
        EXPECT_EQ(manager.GetSettings().nTimeout, c.nUsed);
        EXPECT_EQ(m_Db.Query("SELECT timeout FROM soap_config"), std::to_string(c.nStored) + "\n");
    }
}

TEST_F(SoapIntegrationLoad, NoRowIsDisabledAndAFailedQueryLeavesItNotLoaded)
{
    ASSERT_TRUE(m_Db.Exec("UPDATE soap_config SET flags = 1, timeout = 60"));
    ASSERT_TRUE(m_Db.Exec("DELETE FROM soap_config"));
    CSoapIntegrationManager manager;
    CApiError error;
    ASSERT_TRUE(manager.Load(error)) << error.m_sText;
    EXPECT_FALSE(manager.GetSettings().IsEnabled());
    EXPECT_EQ(manager.GetSettings().nTimeout, 10u);

    ASSERT_TRUE(m_Db.Exec("DROP TABLE soap_config"));
    EXPECT_FALSE(manager.Load(error));
    EXPECT_FALSE(manager.IsLoaded());
    EXPECT_EQ(error.m_nType, 0x304);
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_NE(error.m_sText.find("soap_config"), std::string::npos) << error.m_sText;
}
