/*
 * Answers a lookup request on the caller's thread without queueing it. AddRequest takes over both
 * messages, and only the answer can pass on to the connection.
 */
#include "system/publicthread.h"

#include <memory>

#include "api/apimanager.h"
#include "ombrixapi/api_message.h"

void CPublicThread::AddRequest(int64_t /*nAccountId*/, int64_t /*nClientId*/, int64_t /*nSetNumber*/,
                               Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    std::unique_ptr<Abstract_Api_Structure> pKeptRequest(pRequest);
    std::unique_ptr<Abstract_Api_Structure> pAnswer(pResponse);
    pAnswer->m_nStatus = pRequest->m_nStatus + 1;
    if (auto* pList = dynamic_cast<Api_RecordMessage*>(pAnswer.get()))
        pList->ItemList().clear();
    const std::shared_ptr<Api_Manager> pConnection = pRequest->m_pManager;
    if (pConnection && pConnection->IsConnected()) {
        // Read before the call: the order of argument evaluation is unspecified, so release()
        // could empty pAnswer first.
        const uint64_t nSequence = pAnswer->m_nSequence;
        pConnection->SendResponse(pAnswer.release(), nSequence, nOperation);
    }
}
