// The version check of the billing service.
#include "qvsystem/billing/billingsession.h"

#include "ombrixapi/records/tovsessionrecords.h"
#include "program/qvversion.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/app/serverversion.h"
#include "util/versiontext.h"

int BillingOnTovCheckVersion(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                             Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pReq = static_cast<TovCheckVersion_Request_Msg*>(pRequest);
    auto* pResp = static_cast<TovCheckVersion_Response_Msg*>(pResponse);
    CApiError& error = pResp->m_Error;
    if (nOperation != 0) {
        SetKeyError(error, 0x301, "QVERR_INVALID_OPERATION");
        return 0;
    }
    const std::string& sMinimum = g_Version.GetMinVersion(qvproduct::kBillingService);
    QvVersionNumbers minimum{};
    if (!ParseVersion(sMinimum.c_str(), minimum, error)) {
        error.AddErrorText("min. Billing Service");
        return 0;
    }
    const TovCheckVersionReq& sent = pReq->m_Header;
    const QvVersionNumbers sender{sent.m_nMajor, sent.m_nMinor, sent.m_nRevision, sent.m_nBuild};
    if (sender < minimum) {
        SetKeyError(error, 0x301, "QVERR_BILLING_WRONG_VERSION", sMinimum.c_str());
        return 0;
    }
    QvVersionNumbers own{};
    if (!ParseVersion(g_Version.GetMinVersion(qvproduct::kServer).c_str(), own, error)) {
        error.AddErrorText("Qv-System");
        return 0;
    }
    TovCheckVersionResp& answer = pResp->m_Header;
    answer.m_nMajor = own[0];
    answer.m_nMinor = own[1];
    answer.m_nRevision = own[2];
    answer.m_nBuild = own[3];
    return 0;
}
