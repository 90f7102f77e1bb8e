/*
 * Checks a client's cookie block and stores it in the session for a later login; a refusal goes
 * into the response's error, and the return value is 0 either way.
 */
#include "serv/clnt/logincookie.h"

#include <cstdint>

#include "api/apimanager.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/loginrecords.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "serv/clnt/clientsession.h"

int SysOnLoginCookie(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation)
{
    // A request of another message type gives null here and is refused below.
    auto* pCookie = dynamic_cast<LoginCookie_Request_Msg*>(pRequest);
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    if (nOperation != 0 || pCookie == nullptr || pSession == nullptr) {
        SetKeyError(pResponse->m_Error, 0x301, "QVERR_INVALID_OPERATION");
        return 0;
    }
    const LoginCookieReq& header = pCookie->m_Header;
    const int64_t nLength = header.m_nCookieLength;
    // Lengths 0 to 16535 pass; 16536 is already refused, because the bound itself is excluded.
    if (nLength < 0 || static_cast<uint64_t>(nLength) >= kMaxLoginCookieSize) {
        SetKeyError(pResponse->m_Error, 0x301, "QVERR_INVALID_BUFFER_SIZE", nLength);
        return 0;
    }
    pSession->SetLoginCookie(reinterpret_cast<const unsigned char*>(header.m_Cookie), static_cast<size_t>(nLength));
    return 0;
}
