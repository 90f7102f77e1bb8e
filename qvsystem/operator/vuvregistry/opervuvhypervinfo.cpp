#include "qvsystem/operator/vuvregistry/opervuvhypervinfo.h"

#include <string.h>

#include <memory>
#include <utility>

#include "ombrixapi/operator/vuvinventorymessages.h"
#include "qvsystem/operator/operframe.h"
#include "vuv/vuvhosts.h"
#include "vuv/vuvlink.h"

namespace opervuvhypervinfo {
namespace {

// The operations relayed to the standby-VM server.
bool IsForwarded(int nOperation)
{
    return nOperation == 0 || (nOperation >= 2 && nOperation <= 5);
}

// Puts the host's login into the request: the address, the user, and the
// password into the cleared password field.  False, the field left clear,
// when the password and its closing zero byte do not fit.
bool PutHostLogin(VUVHyperVInfoReq& header, const ESXLoginInfo& login)
{
    header.m_sAddr = login.addr;
    header.m_sUsername = login.username;
    explicit_bzero(header.m_szPsw, sizeof header.m_szPsw);
    const size_t nLength = static_cast<size_t>(login.m_nPswLength);
    if (nLength >= sizeof header.m_szPsw)
        return false;
    memcpy(header.m_szPsw, login.m_szPsw, nLength);
    return true;
}

}  // namespace
}  // namespace opervuvhypervinfo

using namespace opervuvhypervinfo;

int OperOnVUVHyperVInfo(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation)
{
    const auto& request = static_cast<const VUVHyperVInfo_Request_Msg&>(*pRequest);
    auto& response = static_cast<VUVHyperVInfo_Response_Msg&>(*pResponse);
    CApiError& error = response.m_Error;
    const VUVHyperVInfoReq& asked = request.m_Header;

    auto pLink = std::make_shared<VUVConnection>();
    if (!OpenVUVLinkForESXHost(pLink, asked.m_lServerID, asked.m_lEsxID, error))
        return 0;
    ESXLoginInfo login;
    ReadESXLoginInfo(asked.m_lEsxID, login, error);
    if (error.m_nNumber != 0)
        return 0;
    // The link's own messages: the transport marks what it sends and reads
    // (sequence, connection), and the operator's must stay the operator's.
    // Nothing the operator put into the login fields goes on.
    VUVHyperVInfo_Request_Msg relay;
    relay.m_Header.m_lServerID = asked.m_lServerID;
    relay.m_Header.m_lEsxID = asked.m_lEsxID;
    relay.m_Header.m_sPath = asked.m_sPath;
    relay.m_Header.m_lArgument = asked.m_lArgument;
    if (!PutHostLogin(relay.m_Header, login)) {
        operframe::SetKeyFailure(error, "QVERR_INVALID_DATA_LEN");
        return 0;
    }
    if (!IsForwarded(nOperation)) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    VUVHyperVInfo_Response_Msg answer;
    pLink->SendRequest(relay, answer, nOperation);
    pLink->Close();
    response.m_Header = answer.m_Header;
    response.m_Items = std::move(answer.m_Items);
    response.m_Error = answer.m_Error;
    response.m_bBodyWithError = answer.m_bBodyWithError;
    return 0;
}
