/*
 * Stores, tries out and reads back the settings of the SOAP login check. The handler at the end
 * picks one of three functions by operation number, and each checks the message parts it needs
 * itself. Settings are kept by g_SOAPIntegrationManager; a trial builds its own client from the
 * request and writes nothing back. Wherever the stored row is read, it goes into an SStored, whose
 * destructor wipes the password on every way out. An empty password in a request stands for the
 * stored one, which is why storing and trying may read the row first.
 */
#include "qvsystem/operator/notify/opersoapintegration.h"

#include <algorithm>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/storagegrouprolemessages.h"
#include "ombrixapi/records/secrettext.h"
#include "qvsystem/operator/operframe.h"
#include "system/links/soapclient.h"
#include "system/links/soapintegration.h"

// A named namespace: the unity build joins this file with other bodies.
namespace opersoapintegration {
namespace {

constexpr int kStore = 0;
constexpr int kTrial = 1;
constexpr int kRead = 2;

// The stored row as the operator's record; wipes its password when it goes.
struct SStored {
    SStored() = default;
    // A copy would put the password in a second place, so the holder can be neither copied nor
    // assigned.
    SStored(const SStored&) = delete;
    SStored& operator=(const SStored&) = delete;
    ~SStored() { WipeSecretText(settings.m_sPassword); }
    SOAPIntegrationResp settings;
};

void Store(Abstract_Api_Structure* pRequest, CApiError& error)
{
    const auto* pHeader = MessageHeader<SOAPIntegrationReq>(pRequest);
    if (pHeader == nullptr) {
        operframe::SetMissingParameter(error);
        return;
    }
    const SOAPIntegrationReq& request = *pHeader;
    // Declared outside the if because pPassword may point into it and must stay valid until
    // UpdateSettings returns.
    SStored stored;
    const std::string* pPassword = &request.m_sPassword;
    if (request.m_sPassword.empty()) {
        // If the row cannot be read the store stops here; going on would replace the stored
        // password with an empty one.
        if (!g_SOAPIntegrationManager.GetSettings(stored.settings, error))
            return;
        pPassword = &stored.settings.m_sPassword;
    }
    // The flag word is split into three separate switches; other bits are not passed on.
    g_SOAPIntegrationManager.UpdateSettings(
        (request.m_nFlags & kSoapCheckEnabled) != 0, request.m_sUrl, request.m_sNamespace, request.m_sAction,
        request.m_nTimeout, (request.m_nFlags & kSoapPrefixedNames) != 0, (request.m_nFlags & kSoapAuthenticate) != 0,
        request.m_sUser, *pPassword, error);
}

void Trial(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, CApiError& error)
{
    const auto* pHeader = MessageHeader<SOAPIntegrationReq>(pRequest);
    auto* pItems = MessageItems<SOAPIntegrationList>(pRequest);
    auto* pAnswer = MessageItems<SOAPIntegrationList>(pResponse);
    if (pHeader == nullptr || pAnswer == nullptr) {
        operframe::SetMissingParameter(error);
        return;
    }
    // An absent item list counts as 0 items, so it gets the same error as an empty one. Two items
    // are reported as expected 1, found 2.
    const int64_t nItems = pItems != nullptr ? static_cast<int64_t>(pItems->size()) : 0;
    if (nItems != 1) {
        operframe::SetKeyFailure(error, "QVERR_INVALID_LIST_ITEM_COUNT", static_cast<int64_t>(1), nItems);
        return;
    }
    const SOAPIntegrationReq& request = *pHeader;
    const SOAPIntegrationList& item = pItems->front();
    CQvSystemSoapClient client(request.m_sUrl, request.m_sNamespace, request.m_sAction,
                               UsableSoapTimeout(request.m_nTimeout));
    // Without the flag no credentials are set and the stored row is not read, so such a trial does
    // not depend on it.
    if ((request.m_nFlags & kSoapAuthenticate) != 0) {
        // Lives only in this block, so this copy of the password is wiped before the call is made.
        SStored stored;
        const std::string* pPassword = &request.m_sPassword;
        if (request.m_sPassword.empty()) {
            if (!g_SOAPIntegrationManager.GetSettings(stored.settings, error))
                return;
            // The stored password goes to the stored endpoint alone.
            if (stored.settings.m_sUrl != request.m_sUrl)
                WipeSecretText(stored.settings.m_sPassword);
            pPassword = &stored.settings.m_sPassword;
        }
        client.SetCredentials(request.m_sUser, *pPassword);
    }
    client.SetQualifiedNames((request.m_nFlags & kSoapPrefixedNames) != 0);
    // Clamped while still signed: a length of -1 becomes 0, whereas a direct cast to size_t would
    // make it huge. Longer values are cut to kSoapCookieSize.
    const size_t nCookie =
        static_cast<size_t>(std::clamp<int32_t>(item.m_nCookieLength, 0, static_cast<int32_t>(kSoapCookieSize)));
    std::string sReply;
    // The && skips the call when Initialize fails; either way error holds the client's report and
    // Close below still runs.
    const bool bDone = client.Initialize(error) &&
                       client.CallLoginCheck(item.m_sClientNumber, item.m_sAccountNumber, item.m_Cookie, nCookie,
                                             sReply, error);
    client.Close();
    if (!bDone)
        return;
    // A fresh item carries only the reply, so the client number, account number and cookie sent
    // are not echoed.
    SOAPIntegrationList answer;
    answer.m_sLoginCheckReturn = std::move(sReply);
    pAnswer->push_back(answer);
}

void Read(Abstract_Api_Structure* pResponse, CApiError& error)
{
    auto* pHeader = MessageHeader<SOAPIntegrationResp>(pResponse);
    if (pHeader == nullptr) {
        operframe::SetMissingParameter(error);
        return;
    }
    // Read into a local holder first, so the answer header stays as it was when the read fails.
    SStored stored;
    if (!g_SOAPIntegrationManager.GetSettings(stored.settings, error))
        return;
    // Must come before the copy into the header, or the password would travel in the answer.
    WipeSecretText(stored.settings.m_sPassword);
    *pHeader = stored.settings;
}

}  // namespace
}  // namespace opersoapintegration

int OperOnSOAPIntegration(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                          Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    switch (nOperation) {
    case opersoapintegration::kStore:
        opersoapintegration::Store(pRequest, error);
        break;
    case opersoapintegration::kTrial:
        opersoapintegration::Trial(pRequest, pResponse, error);
        break;
    case opersoapintegration::kRead:
        opersoapintegration::Read(pResponse, error);
        break;
    // Reached before any part is looked at, so an unknown code gets this error even when the
    // message is incomplete.
    default:
        operframe::SetInvalidOperation(error);
        break;
    }
    return 0;
}
