// A standby-VM restore that another node asks this node to start
// (ActivityManagement operation 3, type 166): a text that is not exactly
// "client:set:restore point" is refused before anything is read or
// started.
#include <gtest/gtest.h>

#include <string>

#include "common/keynumber.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/app/remotevuvstart.h"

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
