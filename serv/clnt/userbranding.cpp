/*
 * Answers a client's request for its account's branding package through the installed
 * IBrandingPackages: locate the package for the session's ids, ask whether the client needs it,
 * then read chunks into the response. The package source is one shared pointer, so
 * SetBrandingPackages has to run before a request can deliver anything. Each step that stops early
 * returns 0, and failures travel in the response's error.
 */
#include "serv/clnt/userbranding.h"

#include <atomic>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/clientdownloadrecords.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "serv/clnt/brandingpackage.h"
#include "serv/clnt/clientsession.h"

namespace {

constexpr int32_t kBrandingRefusal = 0x301;

// Not owned: nothing here deletes it, so an installed object must outlive its use by requests.
std::atomic<IBrandingPackages*> g_pInstalledBrandingPackages{nullptr};

}  // namespace

void SetBrandingPackages(IBrandingPackages* pPackages)
{
    g_pInstalledBrandingPackages.store(pPackages);
}

IBrandingPackages* BrandingPackages()
{
    return g_pInstalledBrandingPackages.load();
}

int SysOnUserBranding(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    const UserBrandingReq* pHeader = MessageHeader<UserBrandingReq>(pRequest);
    auto* pAnswer = dynamic_cast<UserBranding_Response_Msg*>(pResponse);
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    if (nOperation != 0 || pHeader == nullptr || pAnswer == nullptr || pSession == nullptr) {
        SetKeyError(error, kBrandingRefusal, "QVERR_INVALID_OPERATION");
        return 0;
    }
    // Cleared before the first early return after it, so that each later exit except the
    // successful read reports nothing delivered.
    pAnswer->m_Header.m_nDelivered = 0;
    IBrandingPackages* pPackages = BrandingPackages();
    if (pPackages == nullptr)
        return 0;
    const ClientSessionIds ids = pSession->SessionIds();
    BrandingPackageRecord record;
    record.nAccountId = ids.nAccountId;
    record.nClientId = ids.nClientId;
    if (!pPackages->LocateBrandingPackage(record, error))
        return 0;
    if (!pPackages->IsBrandingPackageNeeded(record, pHeader->m_sDigest, pHeader->m_dOffset))
        return 0;
    if (pPackages->ReadBrandingChunks(record, *pAnswer, pHeader->m_dOffset, error))
        pAnswer->m_Header.m_nDelivered = 1;
    return 0;
}
