// A standby-VM restore that another node asks this node to start
// (ActivityManagement operation 3, type 166): a text that is not exactly
// "client:set:restore point" is refused before anything is read or
// started; and the scheduler's start on another node.
#include <gtest/gtest.h>

#include <string>

#include "common/keynumber.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/app/remotevuvstart.h"
#include "qvsystem/app/rvdrservices.h"

TEST(RemoteVUVStart, AMalformedStartTextIsRefused)
{
    const char* const texts[] = {"", "10", "10:2", "10:2:0:1", "10::0", "10:2:x", " 10:2:0", "10:2:0\n",
                                 "10;2;0", "0x10:2:0", "10:2:99999999999999999999"};
    for (const char* pszText : texts) {
        int64_t nActivityId = 77;
        CApiError error;
        EXPECT_FALSE(StartRemoteVUV(pszText, nActivityId, error)) << pszText;
        EXPECT_EQ(nActivityId, 0) << pszText;
        EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_N1_REMOTE_START_REFUSED")) << pszText;
        EXPECT_EQ(error.m_nType, 0x301) << pszText;
    }
}

// The scheduler's start on another node, as the server installs it: a node
// without a link fails with its id, followed by the remote start's failure
// text, and nothing is sent.
TEST(RemoteVUVStart, TheSchedulersStartOnANodeWithoutALinkFailsWithTheNode)
{
    const RVDRServices services = MakeServerRVDRServices();
    ASSERT_TRUE(services.startOnNode && services.startLocal && services.thisNode && services.connectedNodes);
    int64_t nActivityId = 0;
    CApiError error;
    EXPECT_FALSE(services.startOnNode(97, "10:2:0", nActivityId, error));
    EXPECT_EQ(nActivityId, 0);
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_N1_LEAF_NOT_FOUND"));
    EXPECT_NE(error.m_sText.find("97"), std::string::npos) << error.m_sText;
    EXPECT_NE(error.m_sText.find(CTranslatedLocalizedString("QVERR_N1_FAILED_START_REMOTE").m_sText),
              std::string::npos)
        << error.m_sText;
}
