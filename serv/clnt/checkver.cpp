#include "serv/clnt/checkver.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/clientsessionrecords.h"
#include "qvlocale/keyerror.h"
#include "serv/clnt/clientsession.h"
#include "serv/clnt/upgradecheck.h"

namespace {

constexpr int32_t kCheckVerErrorType = 0x301;
// Builds are sent times 100 by some clients: 1200 is build 12.
constexpr int32_t kBuildScale = 100;

}  // namespace

bool ReadClientVersion(const char* pszText, ClientVersion& version, CApiError& error)
{
    // An unknown letter counts as a Windows client; the check's own answer
    // replaces whatever the letters would report.
    CApiError letters;
    ParseClientType(pszText, version.nKind, letters);
    version.numbers = {};
    if (!ParseVersion(pszText, version.numbers, error))
        return false;
    if (version.numbers[3] > kBuildScale)
        version.numbers[3] /= kBuildScale;
    return true;
}

int SysOnQvCheckVer(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation)
{
    const QvCheckVerReq* pHeader = MessageHeader<QvCheckVerReq>(pRequest);
    QvCheckVerResp* pAnswer = MessageHeader<QvCheckVerResp>(pResponse);
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    if (nOperation != 0 || pHeader == nullptr || pAnswer == nullptr || pSession == nullptr) {
        SetKeyError(pResponse->m_Error, kCheckVerErrorType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    pAnswer->m_szUpgradeVerdict[0] = '\0';
    ClientVersion version;
    if (!ReadClientVersion(pHeader->m_szClientVersion, version, pResponse->m_Error))
        return 0;

    std::string sVerdict;
    CApiError checkError;
    CheckClientUpgrade(pSession->SessionIds(), version.numbers, version.nKind, sVerdict, checkError);
    const size_t nKept = std::min(sVerdict.size(), sizeof(pAnswer->m_szUpgradeVerdict) - 1);
    std::memcpy(pAnswer->m_szUpgradeVerdict, sVerdict.data(), nKept);
    pAnswer->m_szUpgradeVerdict[nKept] = '\0';
    pResponse->m_Error = checkError;
    return 0;
}
