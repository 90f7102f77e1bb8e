// Operator requests tunnelled over the billing link.
#include "qvsystem/billing/billingtunnel.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/records/transportrecords.h"
#include "ombrixapi/records/wexrecords.h"
#include "process/apimessagetable.h"
#include "program/qvversion.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/app/serverversion.h"
#include "qvsystem/billing/billingmessages.h"
#include "qvsystem/billing/wexchunks.h"
#include "qvsystem/operator/operatormessages.h"
#include "util/versiontext.h"

namespace billingtunnel {
namespace {

// Carries operator messages inside a billing message. A request passes the version check of the
// console, then the lookup in kRows and in the handler table, then the operation check; only after
// that are the carried request and response made, the body unpacked, the handler run and its
// response packed into the carrier's answer. Each refusal fills the carrier's error and returns
// before the handler is reached. MessageStatus takes the same path but is answered here from kRows
// instead of by a handler.
constexpr int32_t kErrorType = 0x301;
constexpr int32_t kMessageStatusId = 5562;
constexpr int32_t kClusterStatusId = 610;

// Each row is id, version and the tunnel-only flag. The version must match exactly, and the flag
// picks the table that decides on the operation: {324, 3, true} asks the operator table, {28, 1,
// false} the direct billing table. A new row also needs an entry of the same id and version in the
// handler table, or its requests are refused.
constexpr BillingTunnelRow kRows[] = {
    {28, 1, false},     // Monitor
    {122, 60, false},   // Customer
    {124, 20, false},   // SaleGroup
    {146, 21, false},   // SalesRep
    {154, 19, false},   // ChargeItem
    {168, 11, false},   // BusinessParm
    {178, 11, false},   // BillingPlan
    {190, 6, false},    // Provinces
    {256, 39, false},   // Box
    {284, 7, false},    // BillingOptions
    {286, 13, false},   // LocationBilling
    {288, 23, false},   // Location
    {290, 10, false},   // BillingScale
    {324, 3, true},     // Version
    {328, 5, false},    // GroupCommission
    {342, 11, false},   // CdSpecs
    {364, 14, false},   // Configuration
    {390, 5, true},     // SLACreditScale
    {396, 6, true},     // BoxSize
    {428, 4, false},    // Bandwidth
    {482, 5, false},    // CustomerQuota
    {484, 6, false},    // ClientQuota
    {486, 2, false},    // Country
    {488, 2, false},    // Currency
    {610, 5, true},     // ClusterStatus
    {620, 2, false},    // StorageHistorySettings
    {630, 5, false},    // BoxExtraInfo
    {4102, 3, false},   // AdvConfig
    {4144, 1, false},   // BrandingDirs
    {4240, 1, false},   // SpaceInfo
    {4274, 1, false},   // ZekBillingScale
    {4276, 1, false},   // ZekBillingOption
    {4306, 3, false},   // ExtStorageGroup
    {4368, 8, true},    // ClientStatistics
    {4370, 6, false},   // ClientBackupSets
    {4380, 1, true},    // GetQvBox
    {4412, 2, false},   // GrpCustomer
    {4414, 5, false},   // GrpClient
    {4630, 1, false},   // BoxIPAddr
    {4656, 1, false},   // BandwidthSchedule
    {4658, 1, false},   // BandwidthScheduleDetails
    {5180, 1, false},   // CustomerBrandingDir
    {5528, 1, false},   // Configuration_v2
    {5562, 1, false},   // MessageStatus, answered here
};

const BillingTunnelRow* FindRow(int64_t nMessageId)
{
    // A linear search, so the lookup does not depend on the order of the rows. The id is compared
    // in 64 bits: 4294967324, whose low 32 bits are 28, does not find row 28.
    const auto it = std::find_if(std::begin(kRows), std::end(kRows),
                                 [&](const BillingTunnelRow& row) { return row.nMessageId == nMessageId; });
    return it != std::end(kRows) ? it : nullptr;
}

std::string VersionText(const QvVersionNumbers& v)
{
    // Four ints of at most 11 characters, three dots and the terminator need 48 bytes, so 64
    // always hold the text.
    char szText[64];
    std::snprintf(szText, sizeof szText, "%d.%d.%d.%d", v[0], v[1], v[2], v[3]);
    return szText;
}

// Whether the carried operation of the row passes (the rule in the header).
bool OperationPasses(const BillingTunnelRow& row, int nOperation, const CApiMessageTable& direct,
                     const CApiMessageTable& handlers)
{
    // A kind that also has a direct billing row opens only the operations of that row, so the
    // tunnel cannot be used to reach more of it. Flags gives a negative value for an operation
    // that is not listed.
    if (!row.bTunnelOnly) {
        const ApiMessageEntry* pDirect = direct.Find(row.nMessageId, row.nVersion);
        return pDirect != nullptr && pDirect->operations.Flags(nOperation) >= 0;
    }
    // This range narrows the operator table and does not replace it: operation 1 or 5 is refused
    // here whatever the table lists, while 2, 3 and 4 must still be found there.
    if (row.nMessageId == kClusterStatusId && (nOperation < 2 || nOperation > 4))
        return false;
    const ApiMessageEntry* pOperator = handlers.Find(row.nMessageId, row.nVersion);
    return pOperator != nullptr && pOperator->operations.Flags(nOperation) >= 0;
}

// The carrier's own answer to a carried MessageStatus.
void AnswerMessageStatus(Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse)
{
    const auto* pAsked = MessageHeader<MessageStatusReq>(pRequest);
    auto* pAnswer = MessageHeader<MessageStatusResp>(pResponse);
    // With the wrong record type on either side the carried response stays as it was made.
    if (pAsked == nullptr || pAnswer == nullptr)
        return;
    // The condition groups as (dispatcher and row) ? 1 : 0. Only the id counts, not a version:
    // asked about 5562 it gives 1, about 4780, the carrier itself, 0.
    pAnswer->m_nKnown = pDispatcher != nullptr && FindRow(pAsked->m_nMessageId) != nullptr ? 1 : 0;
}

}  // namespace
}  // namespace billingtunnel

std::span<const BillingTunnelRow> BillingTunnelRows()
{
    return billingtunnel::kRows;
}

int BillingTunnelRequest(const CApiMessageTable& direct, const CApiMessageTable& handlers, CApiServer* pListener,
                         Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace billingtunnel;
    // Unchecked casts: the caller must pass the carrier's own message types, as nothing below
    // would notice others.
    auto* pCarrier = static_cast<WexMessageMarshaller_Request_Msg*>(pRequest);
    auto* pAnswer = static_cast<WexMessageMarshaller_Response_Msg*>(pResponse);
    CApiError& error = pAnswer->m_Error;
    // Emptied before the first check so that no early return can leave a body beside its error.
    pAnswer->m_Header.m_nDataSize = 0;
    pAnswer->m_Items.clear();
    if (nOperation != 0) {
        SetKeyError(error, kErrorType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    const WexMessageMarshallerReq& head = pCarrier->m_Header;

    QvVersionNumbers gui{};
    // ParseVersion sets the error; the text added afterwards tells which of the two versions could
    // not be read.
    if (!ParseVersion(head.m_sClientVersion.c_str(), gui, error)) {
        error.AddErrorText("Billing GUI");
        return 0;
    }
    QvVersionNumbers minimum{};
    if (!ParseVersion(g_Version.GetMinVersion(qvproduct::kBillingConsole).c_str(), minimum, error)) {
        error.AddErrorText("min. Billing GUI");
        return 0;
    }
    if (gui < minimum) {
        SetKeyError(error, kErrorType, "QVERR_BILLING_GUI_LOW_VERSION",
                    g_Version.GetMinVersion(qvproduct::kServer).c_str(), VersionText(minimum).c_str(),
                    VersionText(gui).c_str());
        return 0;
    }

    const BillingTunnelRow* pRow = FindRow(head.m_nMessageId);
    // Looked up by the row's version, not the one sent; the sent version is compared with the
    // row's below.
    const ApiMessageEntry* pEntry =
        pRow != nullptr ? handlers.Find(pRow->nMessageId, pRow->nVersion) : nullptr;
    const bool bMessageStatus = pRow != nullptr && pRow->nMessageId == kMessageStatusId;
    // The order matters: the null tests on pRow and pEntry must precede the uses of both.
    // MessageStatus may lack a handler because it is answered here, but it still needs its entry,
    // whose factories make the messages, and a listed operation.
    if (pRow == nullptr || static_cast<int32_t>(head.m_nMessageVersion) != pRow->nVersion || pEntry == nullptr ||
        (!bMessageStatus && pEntry->pfnHandler == nullptr) ||
        !OperationPasses(*pRow, head.m_nOperation, direct, handlers)) {
        SetKeyError(error, kErrorType, "QVERR_OPER_GET_FAILED", head.m_nMessageId, head.m_nMessageVersion,
                    head.m_nOperation);
        return 0;
    }

    // Owned here, so both messages are freed on each return and also when the handler throws.
    std::unique_ptr<Abstract_Api_Structure> pCarriedRequest(pEntry->pfnRequest());
    std::unique_ptr<Abstract_Api_Structure> pCarriedResponse(pEntry->pfnResponse());
    // Packing and unpacking work on record messages only, so an entry whose factories make another
    // kind is refused before the body is touched.
    auto* pRecordRequest = dynamic_cast<Api_RecordMessage*>(pCarriedRequest.get());
    auto* pRecordResponse = dynamic_cast<Api_RecordMessage*>(pCarriedResponse.get());
    if (pRecordRequest == nullptr || pRecordResponse == nullptr) {
        SetKeyError(error, kErrorType, "QVERR_OPER_GET_FAILED", head.m_nMessageId, head.m_nMessageVersion,
                    head.m_nOperation);
        return 0;
    }
    if (!wexchunks::UnpackMarshalledRequest(*pCarrier, *pRecordRequest, error))
        return 0;

    if (bMessageStatus)
        AnswerMessageStatus(pDispatcher, pRecordRequest, pRecordResponse);
    else
        pEntry->pfnHandler(pListener, pDispatcher, pRecordRequest, pRecordResponse, head.m_nOperation);
    // The handler's return value is not used; what it has to report is in the carried response,
    // which is packed whether or not it holds an error.
    wexchunks::PackMarshalledResponse(*pAnswer, *pRecordResponse);
    return 0;
}

int BillingOnWexMessageMarshaller(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                                  Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                  int nOperation)
{
    return BillingTunnelRequest(BillingMessages(), OperatorMessages(), pListener, pDispatcher, pRequest,
                                pResponse, nOperation);
}
