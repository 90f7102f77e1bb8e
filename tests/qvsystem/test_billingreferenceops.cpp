// The reference and log bodies handed an operation their rows do not open
// (the gate refuses these first): "QVERR_INVALID_OPERATION", nothing read
// or written, no items.

#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "ombrixapi/records/tovreferencerecords.h"
#include "qvsystem/billing/billingbranding.h"
#include "qvsystem/billing/billinglogs.h"
#include "qvsystem/billing/billingmedia.h"
#include "qvsystem/billing/billingreference.h"

namespace billingreferenceops {
namespace {

template <class Request, class Response>
void ExpectRefused(ApiHandlerFunc pfnBody, int nOperation, const char* pszWhat)
{
    Request request;
    Response response;
    EXPECT_EQ(pfnBody(nullptr, nullptr, &request, &response, nOperation), 0) << pszWhat;
    EXPECT_TRUE(HasKey(response.m_Error, "QVERR_INVALID_OPERATION")) << pszWhat << ": " << response.m_Error.m_sText;
    EXPECT_EQ(response.m_Error.m_nType, 0x301) << pszWhat;
    EXPECT_TRUE(response.m_Items.empty()) << pszWhat;
}

TEST(BillingReferenceBodies, RefuseOperationsOutsideTheirRows)
{
    for (const int nOperation : {-1, 1, 5}) {
        ExpectRefused<TovCountry_Request_Msg, TovCountry_Response_Msg>(&BillingOnTovCountry, nOperation, "country");
        ExpectRefused<TovProvince_Request_Msg, TovProvince_Response_Msg>(&BillingOnTovProvince, nOperation,
                                                                         "province");
        ExpectRefused<TovCDRequests_Request_Msg, TovCDRequests_Response_Msg>(&BillingOnTovCDRequests, nOperation,
                                                                             "media orders");
    }
    for (const int nOperation : {-1, 4}) {
        ExpectRefused<TovBranding_Request_Msg, TovBranding_Response_Msg>(&BillingOnTovBranding, nOperation, "logos");
    }
    for (const int nOperation : {-1, 2}) {
        ExpectRefused<TovMedia_Request_Msg, TovMedia_Response_Msg>(&BillingOnTovMedia, nOperation, "media");
        ExpectRefused<TovRestoreLog_Request_Msg, TovRestoreLog_Response_Msg>(&BillingOnTovRestoreLog, nOperation,
                                                                             "restore log");
        ExpectRefused<TovDrill_Request_Msg, TovDrill_Response_Msg>(&BillingOnTovDrill, nOperation, "drill log");
    }
}

}  // namespace
}  // namespace billingreferenceops
