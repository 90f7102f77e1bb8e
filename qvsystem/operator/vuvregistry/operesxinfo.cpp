#include "qvsystem/operator/vuvregistry/operesxinfo.h"

#include <memory>
#include <string>
#include <vector>

#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/vuvinventorymessages.h"
#include "qvsystem/operator/operframe.h"
#include "vuv/vuvesxinfo.h"
#include "vuv/vuvhosts.h"
#include "vuv/vuvlink.h"
#include "vuv/vuvpaths.h"

namespace operesxinfo {
namespace {

constexpr int64_t kEsxTopKind = 1;
constexpr int64_t kEsxEntryKind = 2;
constexpr int64_t kEsxSubEntryKind = 6;
constexpr int32_t kEsxHostResultType = 3;

void AppendEsxItem(ESXInfo_Response_Msg& response, int64_t nKind, const std::string& sName, double dValue)
{
    ESXInfoList& item = response.m_Items.emplace_back();
    item.m_lKind = nKind;
    item.m_sName = sName;
    item.m_dValue = dValue;
}

// The entries of one entry under the parent path (VDRESXInfo 3), kind 6.
bool AppendESXSubItems(ESXInfo_Response_Msg& response, VUVConnection& link, const std::string& sParent,
                       int64_t nHostId, const std::string& sName, CApiError& exchange)
{
    VDRESXInfo_Response_Msg answer;
    if (!SendESXInfo(link, nHostId, 3, link.ESXLogin().addr + "\\" + sParent, sName, 0, answer, response.m_Error,
                     &exchange))
        return false;
    for (const VDRESXInfoList& entry : answer.m_Items)
        AppendEsxItem(response, kEsxSubEntryKind, entry.m_sName, entry.m_dValue);
    return true;
}

// The entries under the path (VDRESXInfo 2), each followed by its own.
// A failed exchange for one entry leaves its entries out; a login that no
// longer reads ends the listing.
void AppendESXItems(ESXInfo_Response_Msg& response, VUVConnection& link, int64_t nHostId, const std::string& sPath,
                    CApiError& exchange)
{
    VDRESXInfo_Response_Msg answer;
    if (!SendESXInfo(link, nHostId, 2, link.ESXLogin().addr, sPath, 0, answer, response.m_Error, &exchange))
        return;
    for (const VDRESXInfoList& entry : answer.m_Items) {
        AppendEsxItem(response, kEsxEntryKind, entry.m_sName, 0);
        if (!AppendESXSubItems(response, link, sPath, nHostId, entry.m_sName, exchange) &&
            response.m_Error.m_nNumber != 0)
            return;  // the login no longer reads
    }
}

void Dispatch(ESXInfo_Response_Msg& response, VUVConnection& link, const ESXInfoReq& asked, int nOperation)
{
    CApiError& error = response.m_Error;
    // A failed exchange of operations 0 to 4 and 6 is not the operator's
    // error: they answer with what they collected.  Reading the login
    // fails in every operation.
    CApiError exchange;
    const int64_t nHostId = asked.m_lEsxID;
    const std::string& sLinkAddress = link.ESXLogin().addr;
    VDRESXInfo_Response_Msg answer;
    switch (nOperation) {
    case 0:
        if (SendESXInfo(link, nHostId, 0, sLinkAddress, sLinkAddress + "\\" + asked.m_sPath, 0, answer, error,
                        &exchange))
            response.m_Header.m_lResult = answer.m_Header.m_lStatus;
        break;
    case 1:
        AppendESXItems(response, link, nHostId, asked.m_sPath, exchange);
        break;
    case 2:
        if (!SendESXInfo(link, nHostId, 1, sLinkAddress, std::string(), 1, answer, error, &exchange))
            break;
        if (answer.m_Header.m_lStatus != 0) {
            response.m_Header.m_lResult = answer.m_Header.m_lStatus;
            response.m_Header.m_sMessage = answer.m_Header.m_sMessage;
        }
        for (const VDRESXInfoList& entry : answer.m_Items)
            AppendEsxItem(response, kEsxTopKind, entry.m_sName, 0);
        break;
    case 3: {
        const std::vector<std::string> parts = SplitVUVPath(asked.m_sPath);
        if (parts.size() != 2)
            break;
        if (!SendESXInfo(link, nHostId, 3, sLinkAddress + "\\" + parts[0], parts[1], 0, answer, error, &exchange))
            break;
        for (const VDRESXInfoList& entry : answer.m_Items)
            AppendEsxItem(response, entry.m_lKind, entry.m_sName, 0);
        break;
    }
    case 4:
        for (const VDRESXInfoList& entry : ListESXItems(link, asked.m_sPath, nHostId, error, &exchange))
            AppendEsxItem(response, entry.m_lKind, entry.m_sName, entry.m_dValue);
        break;
    case 5: {
        // Every failure of the test reaches the operator as the host's
        // (type 3), with its number and text.
        CApiError test;
        if (!TestESXLogin(link, nHostId, test))
            error.SetError(test.m_nNumber, test.m_sText.c_str(), kEsxHostResultType);
        break;
    }
    case 6:
        SendESXInfoOp7(link, nHostId, error, &exchange);
        break;
    default:
        operframe::SetInvalidOperation(error);
        break;
    }
}

}  // namespace
}  // namespace operesxinfo

using namespace operesxinfo;

int OperOnESXInfo(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                  int nOperation)
{
    const auto& request = static_cast<const ESXInfo_Request_Msg&>(*pRequest);
    auto& response = static_cast<ESXInfo_Response_Msg&>(*pResponse);
    auto pLink = std::make_shared<VUVConnection>();
    if (!OpenVUVLinkForESXHost(pLink, request.m_Header.m_lServerID, request.m_Header.m_lEsxID, response.m_Error))
        return 0;
    Dispatch(response, *pLink, request.m_Header, nOperation);
    pLink->Close();
    return 0;
}
