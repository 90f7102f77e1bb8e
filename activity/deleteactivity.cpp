#include "activity/deleteactivity.h"

#include <chrono>
#include <ctime>
#include <utility>

#include "api/apimanager.h"
#include "api/apimessagebase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/deleterequestrecords.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/resourcereader.h"

namespace {

constexpr int kDeleteRequestId = 222;
constexpr int kCompleteId = 260;
constexpr int32_t kDeleteErrorType = 0x301;
// A client that asks to end its session stops it with this reason.
constexpr int kStopByClientRequest = 7;

}  // namespace

CDeleteActivity::CDeleteActivity(const std::string& sDescription, const std::string& sDeleteText, int64_t nClientId,
                                 int64_t nSetId, int32_t nFlags, std::shared_ptr<Api_Manager> pConnection)
    : CClientActivity((nFlags & kDeleteRetentionRun) != 0 ? kRetentionType : kDeleteType),
      m_sDeleteText(sDeleteText),
      m_nClientId(nClientId),
      m_nDeleteFlags(nFlags),
      m_pConnection(std::move(pConnection))
{
    const bool bRetention = (nFlags & kDeleteRetentionRun) != 0;
    SetActivityType(bRetention ? kRetentionType : kDeleteType);
    m_sActivityName = g_ResourceReader.getActivityName(bRetention ? "RETENTION" : "DELETE");
    SetDescription(sDescription.c_str());
    m_nClientKey = nClientId;
    m_nSetKey = nSetId;
    m_nBackupSetId = nSetId;
    m_tDeleteTime = time(nullptr);
}

CDeleteActivity::~CDeleteActivity()
{
    DrainQueue();
}

bool CDeleteActivity::IsRetention() const
{
    return (m_nDeleteFlags & kDeleteRetentionRun) != 0;
}

void CDeleteActivity::HoldLock(std::shared_ptr<void> pLock)
{
    m_pLock = std::move(pLock);
}

int CDeleteActivity::HandleClientMessage(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                         int nOperation)
{
    const int nId = pRequest->m_nMessageId;
    if (nId == kDeleteRequestId) {
        if (nOperation != kSessionOperation)
            return -1;
    } else if (nId != kCompleteId) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    if (!m_pConnection)
        return -1;
    if (nId == kCompleteId)
        m_bCompleteReceived.store(true);
    QueuedMessage& entry = m_Queue.emplace_back();
    entry.pRequest.reset(pRequest);
    entry.pResponse.reset(pResponse);
    entry.nOperation = nOperation;
    ++m_nQueuedCount;
    m_QueueChanged.notify_all();
    return 0x600;
}

void CDeleteActivity::WakeIO()
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    m_QueueChanged.notify_all();
}

void CDeleteActivity::OnStop()
{
    WakeIO();
    if (GetStopReasonCode() == kStopReasonException) {
        if (std::shared_ptr<Api_Manager> pConnection = OpenConnection())
            pConnection->Close(false);
        DrainQueue();
    }
}

void CDeleteActivity::Interrupt()
{
    m_bConnectionEnded.store(true);
    WakeIO();
    { std::lock_guard<std::mutex> wait(m_RunMutex); }
    DrainQueue();
}

bool CDeleteActivity::IsStopping()
{
    return m_bCompleteReceived.load() || IsStopRequested() || !OpenConnection();
}

std::shared_ptr<Api_Manager> CDeleteActivity::OpenConnection()
{
    if (m_bConnectionEnded.load())
        return nullptr;
    std::shared_ptr<Api_Manager> pConnection;
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        pConnection = m_pConnection;
    }
    if (pConnection && !pConnection->IsConnected())
        pConnection.reset();
    return pConnection;
}

bool CDeleteActivity::TakeNext(QueuedMessage& out)
{
    std::unique_lock<std::mutex> lock(m_QueueMutex);
    auto bEnded = [this] {
        return IsStopRequested() || m_bConnectionEnded.load() || !m_pConnection || !m_pConnection->IsConnected();
    };
    // The connection's end is told by Interrupt; a second's poll also sees
    // a connection that went down without it.
    while (!bEnded() && m_Queue.empty())
        m_QueueChanged.wait_for(lock, std::chrono::seconds(1));
    if (bEnded())
        return false;
    out = std::move(m_Queue.front());
    m_Queue.pop_front();
    --m_nQueuedCount;
    return true;
}

void CDeleteActivity::Run()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
    for (;;) {
        std::unique_lock<std::mutex> item(m_ItemMutex);
        if (!TakeNext(m_Current))
            break;
        if (m_Current.pRequest->m_nMessageId == kCompleteId) {
            LogClientEvent(m_Current.pRequest.get(), m_Current.pResponse.get(), m_Current.nOperation);
            if (std::shared_ptr<Api_Manager> pConnection = OpenConnection())
                pConnection->SendResponse(m_Current.pResponse.release(), m_Current.pRequest->m_nSequence,
                                          m_Current.nOperation);
        } else if (!m_bCompleteReceived.load()) {
            ProcessDeleteRequest(m_Current);
        }
        m_Current = QueuedMessage();
    }

    // The set may be locked again once this session is over.
    m_pLock.reset();
    if (IsStopRequested()) {
        if (std::shared_ptr<Api_Manager> pConnection = OpenConnection())
            pConnection->Close(false);
    }
    DrainQueue();
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        m_pConnection.reset();
    }
    ReportStopReason(m_sActivityName.c_str());
    SetResultCode(0);
}

void CDeleteActivity::ProcessDeleteRequest(QueuedMessage& message)
{
    auto* pRequest = static_cast<DeleteRequest_Request_Msg*>(message.pRequest.get());
    auto* pResponse = static_cast<DeleteRequest_Response_Msg*>(message.pResponse.get());
    const DeleteRequestReq& header = pRequest->m_Header;
    // Field 7 of a session request is the time of the deletion (0: now).
    m_tDeleteTime = header.m_nSyncTime != 0 ? header.m_nSyncTime : time(nullptr);

    CApiError error;
    const bool bServed = ServeDeleteRequest(header, pRequest->m_Items.size(), error);
    if (!bServed) {
        AddError(error);
        pResponse->m_Error.SetError(error.m_nNumber, error.m_sText.c_str(), static_cast<short>(error.m_nType));
    }
    // The response's two fields: the generations deleted so far and the
    // archiving job.
    pResponse->m_Header.m_nReservedLong1 = m_nDeletedCount;
    pResponse->m_Header.m_nReservedLong2 = m_nArchiveJobId;

    std::shared_ptr<Api_Manager> pConnection = OpenConnection();
    if (!pConnection)
        return;
    pConnection->SendResponse(message.pResponse.release(), pRequest->m_nSequence, message.nOperation);
    const int32_t nFailed = bServed ? 0 : kFlagFailed;
    // Fields 11 and 12 of a session request: the application and directory.
    PostStatus(pConnection, nFailed, header.m_nDirKey1, header.m_nDirKey2);
    if ((header.m_nDeleteFlags & kFlagForceProgress) != 0)
        PostStatus(pConnection, 0, 0, 0);
    if ((header.m_nDeleteFlags & kFlagFinalStatus) != 0)
        PostStatus(pConnection, nFailed | kFlagFinalStatus, header.m_nDirKey1, header.m_nDirKey2);
}

bool CDeleteActivity::ServeDeleteRequest(const DeleteRequestReq& header, size_t nItems, CApiError& error)
{
    const int32_t nFlags = header.m_nDeleteFlags;
    if ((nFlags & kFlagStopSession) != 0) {
        StopWithReason(kStopByClientRequest, nullptr);
        return true;
    }
    if ((nFlags & kFlagNothing) != 0)
        return true;
    if (nItems == 0 && (nFlags & (kFlagDeleteTree | kFlagDeleteTreeToo)) == 0)
        return true;
    if (nItems != 0 && (header.m_nDirKey1 == 0 || header.m_nDirKey2 == 0)) {
        SetKeyError(error, kDeleteErrorType, "QVERR_DELETE_ITEMS_WITHOUT_DIR");
        return false;
    }
    // Generations of a directory, or a whole directory, application or set:
    // refused rather than answered as done while nothing is removed.
    SetKeyError(error, kDeleteErrorType, "QVERR_DELETE_NOT_AVAILABLE");
    return false;
}

void CDeleteActivity::PostStatus(const std::shared_ptr<Api_Manager>& pConnection, int32_t nFlags, int64_t nAppId,
                                 int64_t nDirId)
{
    auto* pStatus = new DeleteRequest_Request_Msg();
    pStatus->m_Header.m_nReservedLong1 = m_nDeletedCount;   // generations deleted so far
    pStatus->m_Header.m_dReservedDouble = m_dDeletedBytes;  // their bytes
    pStatus->m_Header.m_nDeleteFlags = nFlags;
    pStatus->m_Header.m_nDirKey1 = nAppId;
    pStatus->m_Header.m_nDirKey2 = nDirId;
    pStatus->m_Header.m_nReservedLong14 = m_nArchiveJobId;
    pConnection->PostRequest(pStatus, kSessionOperation, 0);
}

void CDeleteActivity::DrainQueue()
{
    {
        std::lock_guard<std::mutex> item(m_ItemMutex);
        m_Current = QueuedMessage();
        std::deque<QueuedMessage> dropped;
        {
            std::lock_guard<std::mutex> lock(m_QueueMutex);
            dropped.swap(m_Queue);
            m_nQueuedCount.store(0);
        }
    }
    // Outside both mutexes: the archiving job may stop the session meanwhile.
    CApiError ignored;
    WaitForArchiver(ignored, false);
}
