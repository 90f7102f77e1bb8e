// The version check and the login cookie of the billing service.
#include "qvsystem/billing/billingsession.h"

#include <arpa/inet.h>

#include <algorithm>
#include <memory>
#include <string>

#include "api/apimanager.h"
#include "api/eventlog.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/tovsessionrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "program/qvversion.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/billing/billingauthenticator.h"
#include "qvsystem/billing/billingserver.h"
#include "qvsystem/app/serverversion.h"
#include "qvsystem/operator/operframe.h"
#include "util/versiontext.h"

// Answers the billing service's version check and its cookie operations. Each handler tests the
// operation first, then either fills the response header or leaves the reason of a refusal in the
// response's error. It returns 0 in both cases, so the outcome must be read from the error. The
// version check works on the version table alone; the cookie handler takes the peer address from
// the request's connection, may query the database, and leaves the decision to the shared
// authenticator.
int BillingOnTovCheckVersion(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                             Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pReq = static_cast<TovCheckVersion_Request_Msg*>(pRequest);
    auto* pResp = static_cast<TovCheckVersion_Response_Msg*>(pResponse);
    CApiError& error = pResp->m_Error;
    if (nOperation != 0) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    const std::string& sMinimum = g_Version.GetMinVersion(qvproduct::kBillingService);
    QvVersionNumbers minimum{};
    // ParseVersion fills the error itself; the text added after it tells which of the two table
    // entries could not be read.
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
    // Parsed only once the sender has passed, so an outdated sender gets the wrong-version error
    // even if the server's own text is unreadable.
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

namespace billingsession {
namespace {

constexpr int kOpRegister = 0;
constexpr int kOpDeregister = 1;
constexpr int kOpLogin = 2;

// qv_data.billing_option of the first row (0 without one); false with the
// database error.
bool ReadBillingOption(int64_t& nOption, CApiError& error)
{
    nOption = 0;
    // Declared ahead of the statement and the result set, so it is destroyed after both.
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT billing_option FROM qv_data";
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
    if (!rows) {
        // ExecuteQuery is given no error object, so the failure has to be fetched from the
        // connection.
        sysdb::SetDatabaseError(error, *pDatabase);
        return false;
    }
    // Next returns 0 when it stands on a row. An empty table is no failure: the option keeps the 0
    // set at the start.
    if (rows->Next() == 0)
        nOption = sysdb::ColumnLong(*rows, 0);
    return true;
}

}  // namespace
}  // namespace billingsession

int BillingOnTovLoginCookie(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                            Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace billingsession;
    auto* pReq = static_cast<TovLoginCookie_Request_Msg*>(pRequest);
    auto* pResp = static_cast<TovLoginCookie_Response_Msg*>(pResponse);
    CApiError& error = pResp->m_Error;
    if (nOperation != kOpRegister && nOperation != kOpDeregister && nOperation != kOpLogin) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    // This copy of the pointer keeps the connection alive until the handler returns. A request
    // without one gets a text that fails the address parsing below and also ends up in the event
    // row.
    const std::shared_ptr<Api_Manager> pManager = pRequest->m_pManager;
    const std::string sAddress = pManager ? pManager->GetPeerAddressText() : std::string("Invalid IP");
    struct in_addr peer {};
    // Only dotted IPv4 text gives 1; an IPv6 address is refused like an unreadable one.
    const bool bPeerKnown = inet_pton(AF_INET, sAddress.c_str(), &peer) == 1;
    const uint32_t nPeer = ntohl(peer.s_addr);

    // This must stay ahead of Register: a query failing afterwards would report an error for a
    // registration that had already taken place.
    if (nOperation == kOpRegister) {
        int64_t nOption = 0;
        if (!ReadBillingOption(nOption, error))
            return 0;
        pResp->m_Header.m_nBillingOption = nOption;
    }
    const TovLoginCookieReq& sent = pReq->m_Header;
    // The length comes from the sender. A negative one becomes 0 and one above kCookieBytes is cut
    // to it, which limits how much of the cookie the authenticator is told to read.
    const int nLength = std::clamp<int>(sent.m_nCookieLength, 0, TovLoginCookieReq::kCookieBytes);
    bool bAccepted = false;
    if (!bPeerKnown) {
        SetKeyError(error, 0x301, "QVERR_BILLING_LOGIN_INVALID_IP_ADDRESS");
    } else if (nOperation == kOpRegister) {
        bAccepted = g_BillingAuthenticator.Register(nPeer, sent.m_Cookie, nLength, error);
    } else if (nOperation == kOpDeregister) {
        bAccepted = g_BillingAuthenticator.Deregister(nPeer, sent.m_Cookie, nLength, error);
    } else {
        bAccepted = g_BillingAuthenticator.Login(nPeer, sent.m_Cookie, nLength, error);
    }

    if (!bAccepted) {
        LogApiError(error, "", 0, sAddress.c_str());
        return 0;
    }
    const char* pszNotice = "QVERR_BILLING_LOGIN_ACCEPTED";
    if (nOperation == kOpRegister) {
        pszNotice = "QVERR_BILLING_REGISTRATION_SUCCEEDED";
    } else if (nOperation == kOpDeregister) {
        // Only a login gets this far, as the branches above took the other two operations.
        pszNotice = "QVERR_BILLING_DEREGISTRATION_SUCCEEDED";
    } else if (pDispatcher != nullptr) {
        pDispatcher->SetLoginEx("Billing", "", sAddress.c_str());
    }
    // A separate object, because the response's error has to stay empty for the sender to see a
    // success.
    CApiError notice;
    SetKeyError(notice, 0x101, pszNotice);
    LogApiError(notice, "", 0, sAddress.c_str());
    return 0;
}
