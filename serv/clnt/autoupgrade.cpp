#include "serv/clnt/autoupgrade.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/clientupdaterecords.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "serv/clnt/clientsession.h"
#include "serv/clnt/upgradecheck.h"

int SysOnAutoUpgrade(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation)
{
    const AutoUpgradeReq* pHeader = MessageHeader<AutoUpgradeReq>(pRequest);
    AutoUpgradeResp* pAnswer = MessageHeader<AutoUpgradeResp>(pResponse);
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    if (nOperation != 0 || pHeader == nullptr || pAnswer == nullptr || pSession == nullptr) {
        SetKeyError(pResponse->m_Error, kUpgradeErrorType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    const QvVersionNumbers version = {pHeader->m_nVersion1, pHeader->m_nVersion2, pHeader->m_nVersion3,
                                      pHeader->m_nVersion4};
    std::string sVerdict;
    UpdateClientVersion(*pDispatcher, *pSession, pHeader->m_nClientType, version, pHeader->m_nReportFlag == 0,
                        sVerdict, pResponse->m_Error);
    const size_t nKept = std::min(sVerdict.size(), sizeof(pAnswer->m_szVerdict) - 1);
    std::memcpy(pAnswer->m_szVerdict, sVerdict.data(), nKept);
    pAnswer->m_szVerdict[nKept] = '\0';
    // A verdict ("OK", "HIGH", ...) goes back with the error beside it.
    pResponse->m_bBodyWithError = nKept != 0;
    return 0;
}
