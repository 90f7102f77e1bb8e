#include "activity/media/cdrestoreactivity.h"

#include <chrono>
#include <ctime>
#include <memory>
#include <tuple>
#include <utility>

#include "api/apimessagebase.h"
#include "extendfs/mediaitemset.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "ombrixapi/records/restorerecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/resourcereader.h"
#include "system/chain/clientfilequeue.h"

namespace {

constexpr int kCdRestoreQueued = 0x600;
// How long one wait of the body lasts before it looks at the channel again.
constexpr std::chrono::seconds kCdRestoreWaitStep{1};
constexpr const char kCdRestoreOwnerSQL[] = "SELECT qvbox_snum FROM qvbox WHERE box_id = :BoxID";
constexpr const char kCdRestoreStateSQL[] =
    "UPDATE cdrequests SET state = :State, requestfinishtime = :FinishTime WHERE id = :ID ";
// Longest client number taken for the owner.
constexpr size_t kCdRestoreOwnerMax = 31;

// The low 32 bits as a signed value.
int32_t Low32(int64_t nValue)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(nValue)));
}

}  // namespace

bool CCDRestoreActivity::SelectionKey::operator<(const SelectionKey& other) const
{
    return std::tie(nApplicationId, nDirectoryId, nFileId, nGeneration) <
           std::tie(other.nApplicationId, other.nDirectoryId, other.nFileId, other.nGeneration);
}

bool CCDRestoreActivity::SelectionKey::operator==(const SelectionKey& other) const
{
    return std::tie(nApplicationId, nDirectoryId, nFileId, nGeneration) ==
           std::tie(other.nApplicationId, other.nDirectoryId, other.nFileId, other.nGeneration);
}

CCDRestoreActivity::CCDRestoreActivity(const std::string& sDisplayName, int64_t nRequestId, int64_t nAccountId,
                                       int64_t nClientId, int64_t nSetId, int64_t nSelection,
                                       std::shared_ptr<IClientFileQueue> pClient)
    : CClientActivity(kActivityType),
      m_nRequestId(nRequestId),
      m_nAccountID(nAccountId),
      m_nSelection(nSelection),
      m_bUserRequest(pClient != nullptr),
      m_pClient(std::move(pClient))
{
    SetActivityType(kActivityType);
    m_nClientKey = nClientId;
    m_nSetKey = nSetId;
    m_nBackupSetId = nSetId;
    const std::string sName = g_ResourceReader.getActivityName(m_bUserRequest ? "CDREST_USERREQ" : "CDREST_OPERREQ");
    SetDescription((sName + " - " + sDisplayName).c_str());
    if (m_bUserRequest)
        m_nClientStop.store(-1);

    ApiPreparedStatement owner;
    owner.m_sSQL = kCdRestoreOwnerSQL;
    owner.SetLong(":BoxID", nClientId);
    CApiError error;
    if (std::unique_ptr<ApiResultSet> rows = sysdb::Query(owner, error)) {
        if (rows->Next() == 0) {
            std::string sNumber = sysdb::ColumnText(*rows, 0);
            if (sNumber.size() > kCdRestoreOwnerMax)
                sNumber.resize(kCdRestoreOwnerMax);
            SetOwner(kSystemOwnerId, sNumber.c_str());
        }
    }
}

CCDRestoreActivity::~CCDRestoreActivity()
{
    ClearQueue();
}

int64_t CCDRestoreActivity::GetQueuedItemCount()
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    return static_cast<int64_t>(m_Queue.size());
}

bool CCDRestoreActivity::IsDone()
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    return m_bDone;
}

std::set<CCDRestoreActivity::SelectionKey> CCDRestoreActivity::Selection()
{
    std::lock_guard<std::mutex> lock(m_SelectionMutex);
    return m_Selection;
}

int64_t CCDRestoreActivity::ProcessedFiles()
{
    std::lock_guard<std::mutex> lock(m_SelectionMutex);
    return m_nProcessed;
}

void CCDRestoreActivity::FreeEntry(QueueEntry& entry)
{
    delete entry.pRequest;
    delete entry.pResponse;
    entry = QueueEntry();
}

void CCDRestoreActivity::SetDone()
{
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        m_bDone = true;
    }
    m_QueueCond.notify_all();
}

bool CCDRestoreActivity::ChannelOpen()
{
    std::shared_ptr<IClientFileQueue> pClient;
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        pClient = m_pClient;
    }
    return pClient && pClient->IsClientConnected();
}

void CCDRestoreActivity::CloseClient()
{
    std::shared_ptr<IClientFileQueue> pClient;
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        pClient = m_pClient;
    }
    if (pClient)
        pClient->CloseClientConnection();
}

int CCDRestoreActivity::HandleClientMessage(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                            int nOperation)
{
    if (pRequest == nullptr || pResponse == nullptr)
        return -1;
    if (pRequest->m_nMessageId == kCompleteId && pRequest->m_nVersion == kCompleteVersion) {
        LogClientEvent(pRequest, pResponse, nOperation);
        if (GetCompletionCode() >= 0) {
            m_bCompleted.store(true);
            SetDone();
        }
        return 0;
    }
    if (pRequest->m_nMessageId == kRestoreReqFilesId && pRequest->m_nVersion == kRestoreReqFilesVersion) {
        QueueClientMessage(pRequest, pResponse, nOperation);
        return kCdRestoreQueued;
    }
    return -1;
}

void CCDRestoreActivity::QueueClientMessage(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                            int nOperation)
{
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        m_Queue.push_back(QueueEntry{pRequest, pResponse, nOperation});
    }
    m_QueueCond.notify_all();
}

void CCDRestoreActivity::ClearQueue()
{
    std::deque<QueueEntry> dropped;
    QueueEntry current;
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        std::swap(current, m_Current);
        dropped.swap(m_Queue);
    }
    FreeEntry(current);
    for (QueueEntry& entry : dropped)
        FreeEntry(entry);
}

void CCDRestoreActivity::OnStop()
{
    if (GetStopReasonCode() == kStopReasonException) {
        CloseClient();
        ClearQueue();
    }
    SetDone();
}

void CCDRestoreActivity::WakeIO()
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    m_QueueCond.notify_all();
}

void CCDRestoreActivity::Interrupt()
{
    SetDone();
    std::lock_guard<std::mutex> wait(m_RunMutex);
}

void CCDRestoreActivity::UpdateRequestState(int32_t nState)
{
    CApiError error;
    ApiDatabase* pDatabase = sysdb::Connection(error);
    if (pDatabase == nullptr) {
        AddError(error);
        return;
    }
    ApiPreparedStatement update;
    update.m_sSQL = kCdRestoreStateSQL;
    update.SetLong(":State", nState);
    update.SetLong(":FinishTime", static_cast<int64_t>(std::time(nullptr)));
    update.SetLong(":ID", m_nRequestId);
    if (!sysdb::Execute(*pDatabase, update, error))
        AddError(error);
}

void CCDRestoreActivity::ServeSelectionList(const QueueEntry& entry, SelectionKey& last)
{
    auto* pList = dynamic_cast<RestoreReqFiles_Request_Msg*>(entry.pRequest);
    if (pList == nullptr)
        return;
    SelectionKey key = last;
    key.nApplicationId = pList->m_Header.m_nAppId;
    key.nDirectoryId = Low32(pList->m_Header.m_nDirId);
    for (const RestoreReqFilesList& item : pList->m_Items) {
        if (IsStopRequested() || !ChannelOpen())
            break;
        key.nFileId = Low32(item.m_nFileId);
        key.nGeneration = Low32(item.m_nGeneration);
        std::lock_guard<std::mutex> lock(m_SelectionMutex);
        m_Selection.insert(key);
        m_nFiles = ++m_nProcessed;
    }
    last = key;

    BackupFileW_Request_Msg answer;
    answer.m_Header.m_nFlagWord = static_cast<int64_t>(key.nGeneration) | kSelectionAnswerFlag;
    answer.m_Header.m_nField7 = static_cast<int64_t>(pList->m_Items.size()) - 1;
    answer.m_Header.m_nFileId = key.nFileId;
    answer.m_Header.m_nDirId = key.nDirectoryId;
    answer.m_Header.m_nAppId = GetBackupSetId();
    std::shared_ptr<IClientFileQueue> pClient;
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        pClient = m_pClient;
    }
    if (pClient)
        pClient->QueueFileRequest(answer, kAnswerOperation);
}

void CCDRestoreActivity::CollectSelection()
{
    SelectionKey last;
    for (;;) {
        if (IsStopRequested() || IsDone() || !ChannelOpen())
            return;
        {
            std::unique_lock<std::mutex> lock(m_QueueMutex);
            while (!IsStopRequested() && !m_bDone && m_Queue.empty() && m_pClient && m_pClient->IsClientConnected())
                m_QueueCond.wait_for(lock, kCdRestoreWaitStep);
            if (m_Queue.empty())
                continue;
            // An entry that arrived with the stop or the end is still served.
            m_Current = m_Queue.front();
            m_Queue.pop_front();
        }
        ServeSelectionList(m_Current, last);
        QueueEntry done;
        {
            std::lock_guard<std::mutex> lock(m_QueueMutex);
            std::swap(done, m_Current);
        }
        FreeEntry(done);
    }
}

bool CCDRestoreActivity::SaveSelection(CApiError& error)
{
    extendfs::CMediaItemSet file;
    {
        std::lock_guard<std::mutex> lock(m_SelectionMutex);
        for (const SelectionKey& key : m_Selection)
            file.Insert(extendfs::CMediaItemKey{key.nApplicationId, key.nDirectoryId, key.nFileId, key.nGeneration});
    }
    return file.Save(static_cast<int32_t>(m_nRequestId), error);
}

void CCDRestoreActivity::WaitForEnd()
{
    std::unique_lock<std::mutex> lock(m_QueueMutex);
    while (!IsStopRequested() && !m_bDone && m_pClient && m_pClient->IsClientConnected())
        m_QueueCond.wait_for(lock, kCdRestoreWaitStep);
}

void CCDRestoreActivity::Run()
{
    std::lock_guard<std::mutex> body(m_RunMutex);
    if (m_bUserRequest) {
        if (m_nSelection != 0) {
            CollectSelection();
            // What was collected is kept, also after a lost channel or a stop.
            CApiError error;
            if (!SaveSelection(error)) {
                AddError(error);
                StopWithReason(kStopReasonErrors, "");
            }
        } else
            WaitForEnd();
    }
    if (IsStopRequested() && m_bUserRequest) {
        CloseClient();
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        m_pClient.reset();
    }
    // A client that went away without its Complete has not finished its
    // request: it counts as stopped.
    const bool bStopped = IsStopRequested() || (m_bUserRequest && !m_bCompleted.load());
    UpdateRequestState(bStopped ? kStateStopped : kStateReceived);
    ClearQueue();
    SetResultCode(GetErrorCount());
}
