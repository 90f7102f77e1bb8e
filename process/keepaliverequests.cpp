#include "process/keepaliverequests.h"

#include "api/apikeepalive.h"
#include "ombrixapi/records/transportrecords.h"

Abstract_Api_Structure* MakeKeepAliveRequest(bool bSpecial, int32_t nRetries)
{
    if (!bSpecial)
        return new KeepAlive_Request_Msg();
    auto* pSpecial = new SpecialKeepAlive_Request_Msg();
    pSpecial->m_Header.m_nReserved = 0;
    pSpecial->m_Header.m_nProbe = nRetries;
    return pSpecial;
}

void InstallKeepAliveRequests()
{
    SetKeepAliveRequestFactory(&MakeKeepAliveRequest);
}
