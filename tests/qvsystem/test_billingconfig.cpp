// The billing service's tool block and storage capacity, and the gate's
// rows of the configuration requests: open only after login, with the
// parts each operation carries.
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/livelocations.h"
#include "common/tempdir.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/records/tovconfigrecords.h"
#include "qvsystem/billing/billingconfig.h"
#include "qvsystem/billing/billingmessages.h"
#include "qvsystem/billing/billingserver.h"
#include "qvsystem/operator/clients/quotatools.h"
#include "serv/clnt/toolsword.h"

namespace billingconfigtest {
namespace {

// A tools answer of the body, asked directly.
TovTools_Response_Msg AskTools(int nOperation = 0)
{
    TovTools_Request_Msg request;
    TovTools_Response_Msg response;
    EXPECT_EQ(BillingOnTovTools(nullptr, nullptr, &request, &response, nOperation), 0);
    return response;
}

class BillingTools : public ::testing::Test, protected CTestDir {
protected:
    BillingTools() : CTestDir("qvbillingtools_test_") {}
    void TearDown() override { m_Locations.Clear(); }

    extendfs::CStorageLocation* Location(int64_t nId, int64_t nCapacity, int64_t nUsedSize)
    {
        return new extendfs::CStorageLocation(nId, Path("loc" + std::to_string(nId)), 1000, nCapacity, 10,
                                              nUsedSize, 0, 0, 0);
    }
    CLiveLocations m_Locations;
};

// The block unscrambles to the server's mask and the stamp, which is the
// low 16 bits of the time the answer was made.
TEST_F(BillingTools, TheBlockCarriesTheMaskAndTheStampOfTheAnswer)
{
    const time_t tBefore = time(nullptr);
    const TovTools_Response_Msg answer = AskTools();
    const time_t tAfter = time(nullptr);
    ASSERT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;

    const quotatools::PlainTools plain = quotatools::Unscramble(answer.m_Header.m_Tools);
    EXPECT_EQ(plain.nMask, BillingServerToolMask());
    EXPECT_EQ((BillingServerToolMask() & toolbit::kAlwaysOn), toolbit::kAlwaysOn);
    EXPECT_GE(answer.m_Header.m_nStamp, 0);
    EXPECT_LT(answer.m_Header.m_nStamp, 65536);
    EXPECT_EQ(plain.nStamp, answer.m_Header.m_nStamp);
    bool bStampOfTheCall = false;
    for (time_t t = tBefore; t <= tAfter; ++t)
        bStampOfTheCall = bStampOfTheCall || ToolsStamp(t) == answer.m_Header.m_nStamp;
    EXPECT_TRUE(bStampOfTheCall) << answer.m_Header.m_nStamp;

    // Another operation is refused and fills nothing.
    const TovTools_Response_Msg refused = AskTools(1);
    EXPECT_TRUE(HasKey(refused.m_Error, "QVERR_INVALID_OPERATION")) << refused.m_Error.m_sText;
    EXPECT_EQ(refused.m_Error.m_nType, 0x301);
    EXPECT_EQ(refused.m_Header.m_nStamp, 0);
}

// Capacity and free room are each cut to whole KB before the used part is
// taken: 11,264,500 bytes of capacity are 11000 KB, 9,215,800 bytes free
// are 8999 KB, so 2001 KB are used (not the 2000 of the used bytes).
TEST_F(BillingTools, CapacityAndUseInWholeKilobytesOverAllLocations)
{
    const TovTools_Response_Msg none = AskTools();
    EXPECT_EQ(none.m_Header.m_dCapacity, 0.0);
    EXPECT_EQ(none.m_Header.m_dUsed, 0.0);

    m_Locations.Use({Location(1, 10240500, 2048700), Location(2, 1024000, 0)});
    const TovTools_Response_Msg answer = AskTools();
    ASSERT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    EXPECT_EQ(answer.m_Header.m_dCapacity, 11000.0);
    EXPECT_EQ(answer.m_Header.m_dUsed, 2001.0);

    // Beyond what a 32-bit number holds.
    m_Locations.Use({Location(1, int64_t{5} << 40, int64_t{1} << 40)});
    const TovTools_Response_Msg large = AskTools();
    EXPECT_EQ(large.m_Header.m_dCapacity, static_cast<double>(int64_t{5} << 30));
    EXPECT_EQ(large.m_Header.m_dUsed, static_cast<double>(int64_t{1} << 30));
}

// The configuration rows of the billing table: refused before login, after
// it exactly the listed operations with their parts (the archive servers'
// row too).
TEST(BillingConfigRows, OpenAfterLoginWithTheirParts)
{
    CBillingServerManager dispatcher(nullptr);
    struct Case {
        int nId, nVersion, nOperation, nBefore, nAfter;
    };
    const Case kCases[] = {
        {5304, 1, 0, -2, 2},  {5304, 1, 1, -2, 10}, {5304, 1, 2, -2, -1}, {5304, 1, -1, -2, -1},
        {5304, 2, 1, -2, -1}, {4820, 2, 0, -2, 4},  {4820, 2, 1, -2, -1}, {4820, 1, 0, -2, -1},
        {4756, 1, 0, -2, 10}, {4756, 1, 1, -2, -1},
    };
    for (const bool bLoggedIn : {false, true}) {
        if (bLoggedIn)
            dispatcher.SetLoginEx("Billing", "", "127.0.0.1");
        for (const Case& c : kCases)
            EXPECT_EQ(g_BillingOperationManager.GetOperationFlags(&dispatcher, c.nId, c.nVersion, c.nOperation),
                      bLoggedIn ? c.nAfter : c.nBefore)
                << c.nId << "/" << c.nVersion << " operation " << c.nOperation << " logged in " << bLoggedIn;
    }
    // The factory builds both messages of each row, and nothing of another
    // version or of a response id.
    for (const auto& [nId, nVersion] : {std::pair{5304, 1}, std::pair{4820, 2}})
        for (const int nDirection : {1, 2}) {
            std::unique_ptr<Abstract_Api_Structure> pMessage(g_BillingCreator.Create(nId, nVersion, nDirection));
            ASSERT_NE(pMessage, nullptr) << nId;
            EXPECT_EQ(pMessage->m_nMessageId, nId);
        }
    for (const auto& [nId, nVersion] : {std::pair{5304, 2}, std::pair{5305, 1}, std::pair{4820, 1}})
        EXPECT_EQ(std::unique_ptr<Abstract_Api_Structure>(g_BillingCreator.Create(nId, nVersion, 1)), nullptr)
            << nId << "/" << nVersion;
}

}  // namespace
}  // namespace billingconfigtest
