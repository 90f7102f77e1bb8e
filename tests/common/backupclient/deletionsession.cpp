/*
 * Posts numbered delete orders on the client's connection and gathers what comes back. Two paths
 * fill the receiver: Dispatch routes the server's own DeleteRequest messages to OnDeleteRequest,
 * which records a status, while the callback that Send attaches to an order passes its answer to
 * TakeAnswer. Both lists share one mutex, and the waiting methods test them under it. The number
 * Send gives out ties an answer to its order, since answers may arrive in another sequence.
 */
#include "deletionsession.h"

#include <utility>

#include "api/apimanager.h"
#include "ombrixapi/api_message.h"
#include "process/apimessagetable.h"

namespace backupclient {

SDeleteOrder SDeleteOrder::Generations(int64_t nAppId, int64_t nDirId, std::vector<DeleteRequestList> items,
                                       int32_t nFlags)
{
    SDeleteOrder order;
    order.nRequestFlags = nFlags;
    order.nAppId = nAppId;
    order.nDirId = nDirId;
    order.items = std::move(items);
    return order;
}

// The tree flag is added to the caller's flags, so kDeleteOrderFinalStatus (0x01) goes out as
// 0x03. The items stay empty.
SDeleteOrder SDeleteOrder::Tree(int64_t nAppId, int64_t nDirId, int32_t nFlags)
{
    SDeleteOrder order;
    order.nRequestFlags = nFlags | kDeleteOrderTree;
    order.nAppId = nAppId;
    order.nDirId = nDirId;
    return order;
}

// Holds all of the order but its items, which Send copies into the message itself. An nRequestTime
// left at 0 is sent as 0.
DeleteRequestReq SDeleteOrder::Header() const
{
    DeleteRequestReq header;
    header.m_nDeleteFlags = nRequestFlags;   // field 3: the request flags
    header.m_nSyncTime = nRequestTime;       // field 7: the deletion's time
    header.m_nDirKey1 = nAppId;              // field 11
    header.m_nDirKey2 = nDirId;              // field 12
    return header;
}

CDeletionReceiver::CDeletionReceiver() : CSessionReceiver(true) {}

// The wait has to be in this destructor: once the base's runs, the two lists declared here are
// gone, and a handler still at work would write to them.
CDeletionReceiver::~CDeletionReceiver()
{
    WaitForActiveCalls();
}

int CDeletionReceiver::Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                                Abstract_Api_Structure* pResponse, int nOperation)
{
    constexpr int kRequestAll = API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST;
    // Status messages are let in whatever their operation; the handler stores the number and does
    // not check it.
    static constexpr ApiMessageEntry kRows[] = {
        QV_MESSAGE_ROW(DeleteRequest, {{kAnyOperation, kRequestAll}}, ApiAccess::kAny,
                       &CDeletionReceiver::OnDeleteRequest),
    };
    // Built on the first call and shared by all receivers, so it may hold nothing that belongs to
    // one object.
    static const CApiMessageTable s_Table({SharedRows(), kRows});
    return DispatchByTable(s_Table, pListener, pRequest, pResponse, nOperation);
}

int CDeletionReceiver::OnDeleteRequest(CApiServer*, Api_Server_Manager* pDispatcher,
                                       Abstract_Api_Structure* pRequest, Abstract_Api_Structure*, int nOperation)
{
    auto* pStatus = dynamic_cast<DeleteRequest_Request_Msg*>(pRequest);
    // A request of another type is dropped without a record and gets the same return value.
    if (pStatus != nullptr) {
        const DeleteRequestReq& h = pStatus->m_Header;
        SDeletionStatus status;
        status.nOperation = nOperation;
        status.nFlags = h.m_nDeleteFlags;
        // The count, the bytes and the archiving job travel in the header's reserved fields, so
        // these assignments are what gives them their meaning.
        status.nDeletedCount = h.m_nReservedLong1;
        status.dDeletedBytes = h.m_dReservedDouble;
        status.nRequestTime = h.m_nSyncTime;
        status.nAppId = h.m_nDirKey1;
        status.nDirId = h.m_nDirKey2;
        status.nArchiveJobId = h.m_nReservedLong14;
        status.nItems = pStatus->m_Items.size();
        // The handler is static and gets its object as the dispatcher; the cast holds because only
        // this class's own table lists the handler.
        auto* pSelf = static_cast<CDeletionReceiver*>(pDispatcher);
        std::lock_guard<std::mutex> guard(pSelf->m_Mutex);
        pSelf->m_Statuses.push_back(status);
        pSelf->Arrived();
    }
    // Posted by the server: nothing goes back.
    return API_DISPATCH_NO_SEND;
}

void CDeletionReceiver::TakeAnswer(SDeletionAnswer answer)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Answers.push_back(std::move(answer));
    // Called with the mutex held, here and in TakeAnswer, so that a waiter cannot miss the new
    // entry between its test and its sleep.
    Arrived();
}

std::vector<SDeletionStatus> CDeletionReceiver::Statuses()
{
    // The list is copied under the lock, so the caller can walk it while further messages arrive.
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Statuses;
}

std::vector<SDeletionAnswer> CDeletionReceiver::Answers()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Answers;
}

// Counts all statuses since the start or the last Clear, not just new ones: with two already
// there, a wait for 2 returns at once.
bool CDeletionReceiver::WaitStatuses(size_t n, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_Changed.wait_for(lock, timeout, [&] { return m_Statuses.size() >= n; });
}

bool CDeletionReceiver::WaitAnswers(size_t n, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_Changed.wait_for(lock, timeout, [&] { return m_Answers.size() >= n; });
}

std::optional<SDeletionAnswer> CDeletionReceiver::WaitAnswer(size_t nOrder, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    std::optional<SDeletionAnswer> found;
    // The result of the wait is not needed, as found is set only when the predicate succeeds. An
    // answer that came before the call is found by the first test, without sleeping.
    m_Changed.wait_for(lock, timeout, [&] {
        for (const SDeletionAnswer& answer : m_Answers)
            if (answer.nOrder == nOrder) {
                found = answer;
                return true;
            }
        return false;
    });
    return found;
}

// Status counts start again from zero, while the answers stay because order numbers run on and
// WaitAnswer may still look for an earlier one.
void CDeletionReceiver::Clear()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Statuses.clear();
    m_ErrorReports.clear();
}

std::unique_ptr<StartDelete_Response_Msg> CDeletionSession::Start(const StartDeleteReq& header)
{
    StartDelete_Request_Msg request;
    request.m_Header = header;
    return m_pClient->Call<StartDelete_Response_Msg>(request, 0);
}

std::unique_ptr<StartDelete_v2_Response_Msg> CDeletionSession::Start(const StartDelete_v2Req& header)
{
    StartDelete_v2_Request_Msg request;
    request.m_Header = header;
    return m_pClient->Call<StartDelete_v2_Response_Msg>(request, 0);
}

size_t CDeletionSession::Send(const SDeleteOrder& order)
{
    // Taken before the request is posted, so the callback knows its number however soon the answer
    // comes. The counter has no lock: orders are to be sent from one thread at a time.
    const size_t nOrder = m_nOrders++;
    auto* pRequest = new DeleteRequest_Request_Msg();
    pRequest->m_Header = order.Header();
    for (const DeleteRequestList& item : order.items)
        pRequest->m_Items.push_back(item);
    // The receiver outlives the connection's threads; the callback holds it.
    std::shared_ptr<CDeletionReceiver> pReceiver = m_pReceiver;
    m_pClient->Connection().Manager()->CallOperationAsync(
        pRequest,
        [pReceiver, nOrder](Abstract_Api_Structure* pResponse) {
            SDeletionAnswer answer;
            answer.nOrder = nOrder;
            // A failed order is recorded too, with its error set, so its waiter wakes; without a
            // response header the counts stay 0.
            answer.error = pResponse->m_Error;
            if (const DeleteRequestResp* pHeader = MessageHeader<DeleteRequestResp>(pResponse)) {
                answer.nDeletedCount = pHeader->m_nReservedLong1;
                answer.nArchiveJobId = pHeader->m_nReservedLong2;
            }
            if (const auto* pItems = MessageItems<DeleteRequestList>(pResponse))
                answer.items.assign(pItems->begin(), pItems->end());
            pReceiver->TakeAnswer(std::move(answer));
        },
        kDeleteSessionOperation, 0);
    return nOrder;
}

std::optional<SDeletionAnswer> CDeletionSession::Delete(const SDeleteOrder& order,
                                                        std::chrono::milliseconds timeout)
{
    // No value means only that the time ran out: the order has been sent, and a late answer still
    // joins the list.
    return m_pReceiver->WaitAnswer(Send(order), timeout);
}

std::unique_ptr<LocalDeleteLogs_Response_Msg> CDeletionSession::ReportLocalDeletes(
    const std::vector<LocalDeleteLogsList>& items)
{
    LocalDeleteLogs_Request_Msg request;
    for (const LocalDeleteLogsList& item : items)
        request.m_Items.push_back(item);
    return m_pClient->Call<LocalDeleteLogs_Response_Msg>(request, 0);
}

}  // namespace backupclient
