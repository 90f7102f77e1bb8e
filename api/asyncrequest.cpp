/*
 * Checks that a request can and may be sent on a link, then queues it there; each refusal of a
 * non-null request deletes it, so the caller never frees it.
 */
#include "api/asyncrequest.h"

#include <utility>

#include "api/apimessagebase.h"
#include "api/apioperationmanager.h"

bool SendAsyncRequest(const std::shared_ptr<Api_Manager>& pLink, Abstract_Api_Structure* pRequest,
                      ApiResponseCallback callback, int32_t nOperation, int32_t nFlags)
{
    if (pRequest == nullptr)
        return false;
    if (!pLink || !pLink->IsConnected()) {
        delete pRequest;
        return false;
    }
    if (Api_Operation_Manager* pOperations = pLink->GetOperationManager()) {
        const int nParts = pOperations->GetOperationFlags(pLink->GetServerManager().get(), pRequest->m_nMessageId,
                                                          pRequest->m_nVersion, nOperation);
        // Only these two results refuse; other flags, even 0, pass. Without an operation manager
        // nothing is checked here.
        if (nParts == Api_Operation_Manager::kUnknownOperation || nParts == Api_Operation_Manager::kNotAuthorised) {
            delete pRequest;
            return false;
        }
    }
    pLink->CallOperationAsync(pRequest, std::move(callback), nOperation, nFlags);
    return true;
}
