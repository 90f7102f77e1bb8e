#include "qvsystem/operator/archiving/operzekreport.h"

#include <cstring>
#include <memory>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/zekarchivingmessages.h"
#include "ombrixapi/zek/zeklinkmessages.h"
#include "qvsystem/operator/operframe.h"
#include "system/links/zekarchiverconnection.h"

// A named namespace: the unity build joins this file with other bodies.
namespace operzekreport {
namespace {

constexpr unsigned kLastOperation = 2;

template <size_t N, size_t M>
void CopyText(char (&target)[N], const char (&source)[M])
{
    static_assert(N >= M, "the target holds the source");
    std::memcpy(target, source, M);
    target[M - 1] = '\0';
}

ZekReportList ReportItem(const ZekCertificateList& certificate)
{
    ZekReportList item;
    item.m_nPackage = certificate.m_lPackageNum;
    item.m_nDestroyTime = certificate.m_lDestructionTime;
    item.m_nDestroyType = certificate.m_lDestructionType;
    item.m_nField4 = certificate.m_lSpare;
    item.m_nFiles = certificate.m_lFileCount;
    item.m_dProtectedSize = certificate.m_dProtectedSize;
    item.m_dStoredSize = certificate.m_dStoredSize;
    item.m_nCreateTime = certificate.m_lCreationTime;
    item.m_sRequester = certificate.m_sRequestBy;
    item.m_sRequesterPhone = certificate.m_sRequestPhone;
    item.m_sReason = certificate.m_sRequestReason;
    item.m_sArchiveServer = certificate.m_sArchiverName;
    item.m_sAccountNum = certificate.m_sAccountNum;
    item.m_sBoxNumber = certificate.m_sClientNum;
    item.m_sSetName = certificate.m_sSetName;
    item.m_sRequestUser = certificate.m_sRequestedByUser;
    item.m_sSystem = certificate.m_sSystemName;
    item.m_sConfirmUser = certificate.m_sConfirmedBy;
    item.m_nCloseTime = certificate.m_lClosingTime;
    item.m_nRequestType = certificate.m_lRequestType;
    item.m_sRetentionRule = certificate.m_sRetentionRule;
    item.m_sTaskName = certificate.m_sTaskName;
    item.m_sScheduleName = certificate.m_sScheduleName;
    item.m_nConfirmKind = certificate.m_lConfirmationType;
    item.m_sConfirmRetention = certificate.m_sAutoConfirmRule;
    item.m_sOrigin = certificate.m_sOrigin;
    return item;
}

void Report(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation, CApiError& error)
{
    auto* pHeader = MessageHeader<ZekReportReq>(pRequest);
    auto* pItems = MessageItems<ZekReportList>(pResponse);
    if (pHeader == nullptr || pItems == nullptr) {
        operframe::SetMissingParameter(error);
        return;
    }
    std::shared_ptr<CZekArchiverConnection> pConnection;
    if (!GetZekArchiverConnection(pConnection, error, true))
        return;
    if (!pConnection || !pConnection->IsConnected())
        return;
    ZekCertificate_Request_Msg request;
    CopyText(request.m_Header.m_szAccountNum, pHeader->m_szAccountNum);
    CopyText(request.m_Header.m_szClientNum, pHeader->m_szBoxSerial);
    request.m_Header.m_lFromTime = pHeader->m_nFromTime;
    request.m_Header.m_lToTime = pHeader->m_nToTime;
    ZekCertificate_Response_Msg response;
    pConnection->SendRequest(request, response, nOperation);
    if (response.m_Error.m_nNumber != 0) {
        error = response.m_Error;
        return;
    }
    for (const ZekCertificateList& certificate : response.m_Items)
        pItems->push_back(ReportItem(certificate));
}

} // namespace
} // namespace operzekreport

int OperOnZekReport(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    if (static_cast<unsigned>(nOperation) > operzekreport::kLastOperation)
        operframe::SetInvalidOperation(error);
    else
        operzekreport::Report(pRequest, pResponse, nOperation, error);
    return 0;
}
