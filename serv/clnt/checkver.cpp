/*
 * Answers a client's version check by running the automatic-upgrade check on the version text it
 * sent. ReadClientVersion turns the text into four numbers and a platform; SysOnQvCheckVer puts
 * them into an inner AutoUpgrade request, calls SysOnAutoUpgrade directly and copies the verdict
 * and the error back. The verdict logic therefore lives in that handler alone, and both requests
 * answer alike for the same version.
 */
#include "serv/clnt/checkver.h"

#include <cstring>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/clientsessionrecords.h"
#include "ombrixapi/records/clientupdaterecords.h"
#include "qvlocale/keyerror.h"
#include "serv/clnt/clientsession.h"
#include "serv/clnt/autoupgrade.h"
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
    // The platform is already set when this fails, so a caller may use the version only after
    // true.
    if (!ParseVersion(pszText, version.numbers, error))
        return false;
    // Integer division drops the remainder: 1250 becomes 12, 101 becomes 1, while 100 itself stays
    // 100.
    if (version.numbers[3] > kBuildScale)
        version.numbers[3] /= kBuildScale;
    return true;
}

int SysOnQvCheckVer(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation)
{
    const QvCheckVerReq* pHeader = MessageHeader<QvCheckVerReq>(pRequest);
    QvCheckVerResp* pAnswer = MessageHeader<QvCheckVerResp>(pResponse);
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    if (nOperation != 0 || pHeader == nullptr || pAnswer == nullptr || pSession == nullptr) {
        SetKeyError(pResponse->m_Error, kCheckVerErrorType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    // Emptied before the text is parsed, so the early return below leaves an empty verdict.
    pAnswer->m_szUpgradeVerdict[0] = '\0';
    ClientVersion version;
    if (!ReadClientVersion(pHeader->m_szClientVersion, version, pResponse->m_Error))
        return 0;

    // The same check as the client's AutoUpgrade request, quietly: the
    // inner request takes over the received one's connection.
    AutoUpgrade_Request_Msg inner;
    AutoUpgrade_Response_Msg innerAnswer;
    inner.m_pManager = pRequest->m_pManager;
    innerAnswer.m_pManager = pRequest->m_pManager;
    inner.m_Header.m_nVersion1 = version.numbers[0];
    inner.m_Header.m_nVersion2 = version.numbers[1];
    inner.m_Header.m_nVersion3 = version.numbers[2];
    inner.m_Header.m_nVersion4 = version.numbers[3];
    inner.m_Header.m_nClientType = version.nKind;
    inner.m_Header.m_nReportFlag = 1;
    SysOnAutoUpgrade(pListener, pDispatcher, &inner, &innerAnswer, 0);
    // The copy reads the answer field's size less one from the inner verdict, so the inner field
    // must not be the smaller one; a longer verdict is cut and still ends in a zero.
    static_assert(sizeof(pAnswer->m_szUpgradeVerdict) <= sizeof(innerAnswer.m_Header.m_szVerdict));
    std::memcpy(pAnswer->m_szUpgradeVerdict, innerAnswer.m_Header.m_szVerdict, sizeof(pAnswer->m_szUpgradeVerdict) - 1);
    pAnswer->m_szUpgradeVerdict[sizeof(pAnswer->m_szUpgradeVerdict) - 1] = '\0';
    pResponse->m_Error = innerAnswer.m_Error;
    pResponse->m_bBodyWithError = innerAnswer.m_bBodyWithError;
    return 0;
}
