/*
 * Sends ESX information requests over a link the caller supplies, each with the login stored for
 * one host id. FillFromLogin loads the login and copies user and password into the request, then
 * Exchange sends it and turns a failure into an error. SendESXInfo takes address and number from
 * its caller; the other senders go through SendWithLoginAddress, which uses the login's own
 * address.
 */
#include "vuv/vuvesxinfo.h"

#include <string.h>

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "vuv/vuvhosts.h"
#include "vuv/vuvlink.h"

namespace vuvesxinfo {
namespace {

constexpr int32_t kEsxExchangeType = 0x301;
constexpr int32_t kEsxHostResultType = 3;
constexpr int32_t kEsxListOperation = 4;
constexpr int32_t kEsxMachinesOperation = 5;
constexpr int64_t kEsxMachineKind = 4;

// Reads the login and puts it into the request; the login stays for the
// caller's address and type.
bool FillFromLogin(VDRESXInfo_Request_Msg& request, int64_t nHostId, ESXLoginInfo& login, CApiError& error)
{
    // The read has no return value, so the error number alone tells success from failure; callers
    // should hand in an error whose number is 0.
    ReadESXLoginInfo(nHostId, login, error);
    if (error.m_nNumber != 0)
        return false;
    VDRESXInfoReq& header = request.m_Header;
    explicit_bzero(header.m_szEsxPassword, sizeof header.m_szEsxPassword);
    const size_t nLength = static_cast<size_t>(login.m_nPswLength);
    // One byte must stay free so that the cleared field still ends in a zero: with 32 bytes, 31
    // fit and 32 are refused. A negative length turns into a huge size_t and is refused too.
    if (nLength >= sizeof header.m_szEsxPassword) {
        SetKeyError(error, kEsxExchangeType, "QVERR_INVALID_DATA_LEN");
        return false;
    }
    header.m_sEsxUser = login.username;
    memcpy(header.m_szEsxPassword, login.m_szPsw, nLength);
    return true;
}

// Sends the filled request; false with the answer's error when it fails.
bool Exchange(VUVConnection& link, VDRESXInfo_Request_Msg& request, VDRESXInfo_Response_Msg& answer,
              int32_t nOperation, CApiError& error)
{
    if (link.SendRequest(request, answer, nOperation))
        return true;
    // A failed send may leave the answer's number at 0; -1 then keeps the error recognisable for
    // callers that test the number.
    error.SetError(answer.m_Error.m_nNumber != 0 ? answer.m_Error.m_nNumber : -1, answer.m_Error.m_sText.c_str(),
                   kEsxExchangeType);
    return false;
}

// Sends the operation with the login's own address, the path and the
// number (the host's type when bHostType).
bool SendWithLoginAddress(VUVConnection& link, int64_t nHostId, int32_t nOperation, const std::string& sPath,
                          bool bHostType, VDRESXInfo_Response_Msg& answer, CApiError& error,
                          CApiError* pExchangeError = nullptr)
{
    VDRESXInfo_Request_Msg request;
    ESXLoginInfo login;
    if (!FillFromLogin(request, nHostId, login, error))
        return false;
    request.m_Header.m_sEsxAddress = login.addr;
    request.m_Header.m_sPath = sPath;
    request.m_Header.m_lNumber = bHostType ? login.type : 0;
    // With pExchangeError given, a failed exchange returns false while error stays as the login
    // read left it, so a caller has to look at both.
    return Exchange(link, request, answer, nOperation, pExchangeError != nullptr ? *pExchangeError : error);
}

}  // namespace
}  // namespace vuvesxinfo

using namespace vuvesxinfo;

bool FillESXLogin(VDRESXInfo_Request_Msg& request, int64_t nHostId, CApiError& error)
{
    ESXLoginInfo login;
    return FillFromLogin(request, nHostId, login, error);
}

bool SendESXInfo(VUVConnection& link, int64_t nHostId, int32_t nOperation, const std::string& sEsxAddress,
                 const std::string& sPath, int64_t nNumber, VDRESXInfo_Response_Msg& answer, CApiError& error,
                 CApiError* pExchangeError)
{
    VDRESXInfo_Request_Msg request;
    if (!FillESXLogin(request, nHostId, error))
        return false;
    request.m_Header.m_sEsxAddress = sEsxAddress;
    request.m_Header.m_sPath = sPath;
    request.m_Header.m_lNumber = nNumber;
    return Exchange(link, request, answer, nOperation, pExchangeError != nullptr ? *pExchangeError : error);
}

std::vector<VDRESXInfoList> ListESXItems(VUVConnection& link, const std::string& sPath, int64_t nHostId,
                                         CApiError& error, CApiError* pExchangeError)
{
    VDRESXInfo_Response_Msg answer;
    if (!SendWithLoginAddress(link, nHostId, kEsxListOperation, sPath, true, answer, error, pExchangeError))
        return {};
    // Copied out because the answer ends with this call. An empty result can also mean a failure,
    // which only the error objects show.
    return std::vector<VDRESXInfoList>(answer.m_Items.begin(), answer.m_Items.end());
}

bool AppendESXOp5Items(std::vector<VDRESXInfoList>& items, VUVConnection& link, const std::string& sPath,
                       int64_t nHostId, CApiError& error)
{
    VDRESXInfo_Response_Msg answer;
    if (!SendWithLoginAddress(link, nHostId, kEsxMachinesOperation, sPath, false, answer, error))
        return false;
    for (const VDRESXInfoList& answered : answer.m_Items) {
        // Appended behind what the caller already collected; the answered kind is not taken over.
        // A failed exchange leaves items untouched.
        VDRESXInfoList& item = items.emplace_back();
        item.m_lKind = kEsxMachineKind;
        item.m_sName = answered.m_sName;
    }
    return true;
}

bool TestESXLogin(VUVConnection& link, int64_t nHostId, CApiError& error)
{
    VDRESXInfo_Response_Msg answer;
    if (!SendWithLoginAddress(link, nHostId, kVDRESXInfoOpLoginTest, std::string(), false, answer, error))
        return false;
    // The exchange worked but the host may still have refused the login. Its own error type keeps
    // that apart from a failed exchange.
    if (answer.m_Header.m_lStatus != 0) {
        error.SetError(answer.m_Header.m_lStatus, answer.m_Header.m_sMessage.c_str(), kEsxHostResultType);
        return false;
    }
    return true;
}

void SendESXInfoOp7(VUVConnection& link, int64_t nHostId, CApiError& error, CApiError* pExchangeError)
{
    VDRESXInfo_Response_Msg answer;
    // The result is dropped, so a failure shows only in error or *pExchangeError.
    SendWithLoginAddress(link, nHostId, kVDRESXInfoOpClose, std::string(), false, answer, error, pExchangeError);
}
