/*
 * Carries a client's file requests from the dispatch thread through a queue to one body thread,
 * which turns them into items of an archiving job and answers them. HandleClientMessage fills the
 * queue, Run moves one message at a time into m_Current, and HandleCurrent passes it to AddFiles
 * or, for Complete, to the job and the event log. DropPendingMessages is the shared clean-up of
 * the body's end, an exception stop and the destructor, so it has to bear repeated calls.
 */
#include "activity/archiving/zekrequestactivity.h"

#include <chrono>
#include <utility>

#include "activity/archiving/zekarchivingactivity.h"
#include "api/apimanager.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "ombrixapi/records/restorerecords.h"
#include "sysrecords/backupsets.h"
#include "qvlocale/resourcereader.h"

// m_pArchivingIdentity is read from the member, since the parameter has been moved from by then;
// this relies on m_pArchiving being declared before it in the class.
CZekRequestActivity::CZekRequestActivity(const std::string& sNameSuffix, int64_t nAccountId, int64_t nClientId,
                                         const std::string& sClientName, int64_t nSetId, bool bAllGenerations,
                                         std::shared_ptr<CZekArchivingActivity> pArchiving,
                                         std::shared_ptr<Api_Manager> pClient)
    : CClientActivity(kActivityType),
      m_pClient(std::move(pClient)),
      m_nAccountId(nAccountId),
      m_nClientId(nClientId),
      m_nSetNumber(nSetId),
      m_bAllGenerations(bAllGenerations),
      m_pArchiving(std::move(pArchiving)),
      m_pArchivingIdentity(m_pArchiving.get()),
      m_tLastRefresh(std::time(nullptr))
{
    SetActivityType(kActivityType);
    SetDescription((g_ResourceReader.getActivityName("ZEKREQUEST") + " - " + sNameSuffix).c_str());
    SetOwner(kClientOwnerId, sClientName.c_str());
    // Provisional: Run replaces this number with the set's key once GetBackupSetId has found it.
    SetBackupSet(nSetId);
}

CZekRequestActivity::~CZekRequestActivity()
{
    {
        // Taking and releasing the run mutex waits for a Run still in progress, so the members it
        // uses are not destroyed under it.
        std::lock_guard<std::mutex> run(m_RunMutex);
    }
    DropPendingMessages();
}

bool CZekRequestActivity::IsClientConnected() const
{
    // m_pClient is set in the constructor and not reassigned, so several threads read the pointer
    // without a lock.
    return m_pClient && m_pClient->IsConnected();
}

std::shared_ptr<CZekArchivingActivity> CZekRequestActivity::GetArchivingActivity()
{
    std::lock_guard<std::mutex> list(m_ListMutex);
    return m_pArchiving;
}

int CZekRequestActivity::HandleClientMessage(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                             int nOperation)
{
    if (pRequest == nullptr || pResponse == nullptr)
        return -1;
    const bool bFiles = dynamic_cast<RestoreReqFiles_Request_Msg*>(pRequest) != nullptr;
    const bool bComplete = dynamic_cast<Complete_Request_Msg*>(pRequest) != nullptr;
    if (!bFiles && !bComplete)
        return -1;
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        // Set on arrival, under the same lock as the push, and not when the body reaches the
        // message. If Complete arrives while file 300 of a request is being added, the check in
        // AddFiles ends the loop before file 301.
        if (bComplete)
            m_bCompleteReceived = true;
        m_Messages.push_back({pRequest, pResponse, static_cast<int32_t>(nOperation)});
    }
    m_QueueChanged.notify_all();
    return kResultQueued;
}

// Runs with the list mutex held by Run, so it uses m_pArchiving directly; GetArchivingActivity
// would lock that non-recursive mutex a second time.
void CZekRequestActivity::AddFiles(Abstract_Api_Structure& request, Abstract_Api_Structure& response)
{
    auto* pFiles = dynamic_cast<RestoreReqFiles_Request_Msg*>(&request);
    if (pFiles == nullptr || !m_pArchiving)
        return;
    for (const RestoreReqFilesList& file : pFiles->m_Items) {
        if (!IsClientConnected() || IsStopRequested() || IsCompleteReceived())
            break;
        ArchiveItem item;
        item.nDirectoryNumber = pFiles->m_Header.m_nAppId;
        item.nDirectoryId = pFiles->m_Header.m_nDirId;
        item.nEntryNumber = file.m_nFileId;
        item.generations = {m_bAllGenerations ? int64_t{-1} : file.m_nGeneration};
        if (!m_pArchiving->AddArchiveItem(item, response.m_Error)) {
            AddError(response.m_Error);
            break;
        }
        ++m_nFiles;
        ++m_nNewFiles;
        // Scoped to the loop body, so the status mutex is free again before the next
        // AddArchiveItem call.
        std::lock_guard<std::mutex> status(m_StatusMutex);
        m_StatusMonitor.m_dCounter1 += 1;
    }
}

void CZekRequestActivity::HandleCurrent()
{
    if (m_Current.pRequest == nullptr)
        return;
    if (dynamic_cast<Complete_Request_Msg*>(m_Current.pRequest) != nullptr) {
        if (m_pArchiving) {
            CApiError ignored;
            m_pArchiving->WaitForCompletion(ignored);
        }
        // Logged before the answer is sent, because the response may no longer be touched after
        // SendResponse.
        LogClientEvent(m_Current.pRequest, m_Current.pResponse, m_Current.nOperation);
    } else {
        AddFiles(*m_Current.pRequest, *m_Current.pResponse);
    }
    // The transport owns the response once it is handed over.
    if (m_pClient)
        m_pClient->SendResponse(m_Current.pResponse, m_Current.pRequest->m_nSequence, m_Current.nOperation);
    else
        delete m_Current.pResponse;
    // Deleted only now, since SendResponse still needs the request's sequence number.
    delete m_Current.pRequest;
    // Emptied so that a later DropPendingMessages does not delete the same two messages again.
    m_Current = QueuedMessage();
}

void CZekRequestActivity::Run()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
    CApiError error;
    int64_t nSetKey = 0;
    if (::GetBackupSetId(m_nAccountId, m_nClientId, m_nSetNumber, nSetKey, error))
        SetBackupSet(nSetKey);
    else
        AddError(error);
    for (;;) {
        if (IsStopRequested() || !IsClientConnected())
            break;
        // Held for the whole iteration, the wait included; the condition variable releases only
        // the queue mutex. GetArchivingActivity and DropPendingMessages on other threads therefore
        // wait until the iteration ends.
        std::lock_guard<std::mutex> list(m_ListMutex);
        bool bTaken = false;
        {
            std::unique_lock<std::mutex> lock(m_QueueMutex);
            // A link that goes down wakes nobody: look again each second.
            while (!IsStopRequested() && m_Messages.empty() && IsClientConnected())
                m_QueueChanged.wait_for(lock, std::chrono::seconds(1));
            // The wait also ends on a stop or a lost link. A message still queued then is not
            // taken and is left to DropPendingMessages.
            if (IsClientConnected() && !IsStopRequested() && !m_Messages.empty()) {
                m_Current = m_Messages.front();
                m_Messages.pop_front();
                bTaken = true;
            }
        }
        if (!bTaken)
            break;
        HandleCurrent();
    }
    if (IsStopRequested() && m_pClient)
        m_pClient->Close(false);
    if (m_nClientStop.load() == 1) {
        StopWithReason(kStopReasonClientUser, nullptr);
        // Must come after the loop, which has released the list mutex by now, and before
        // DropPendingMessages, which empties m_pArchiving.
        if (std::shared_ptr<CZekArchivingActivity> pArchiving = GetArchivingActivity())
            pArchiving->StopFromRequest();
    }
    DropPendingMessages();
    ReportStopReason(g_ResourceReader.getActivityName("ZEKREQUEST").c_str());
}

void CZekRequestActivity::DropPendingMessages()
{
    // The job is swapped into a local so that WaitForCompletion, which may block, runs with
    // neither mutex held. A second call finds null pointers, an empty list and no job, and does
    // nothing.
    std::shared_ptr<CZekArchivingActivity> pArchiving;
    {
        std::lock_guard<std::mutex> list(m_ListMutex);
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        delete m_Current.pRequest;
        delete m_Current.pResponse;
        m_Current = QueuedMessage();
        for (QueuedMessage& message : m_Messages) {
            delete message.pRequest;
            delete message.pResponse;
        }
        m_Messages.clear();
        pArchiving.swap(m_pArchiving);
    }
    if (pArchiving) {
        CApiError ignored;
        pArchiving->WaitForCompletion(ignored);
    }
}

void CZekRequestActivity::OnStop()
{
    CClientActivity::OnStop();
    // For other stop reasons Run closes the link and drops the messages itself after its loop.
    if (GetStopReasonCode() == kStopReasonException) {
        if (m_pClient)
            m_pClient->Close(false);
        DropPendingMessages();
    }
    // The body waits on the queue's condition: a stop must wake it.
    WakeIO();
}

void CZekRequestActivity::Interrupt()
{
    WakeIO();
    // Not to be called from the body's own thread, which already holds this mutex.
    std::lock_guard<std::mutex> run(m_RunMutex);
}

void CZekRequestActivity::OnConnectionLost(const std::shared_ptr<CGenericActivity>& pChild, int64_t nReasonCode)
{
    // Only the address is compared, so this needs no list mutex and still works after m_pArchiving
    // was let go.
    if (nReasonCode <= 0 || !pChild || pChild.get() != m_pArchivingIdentity)
        return;
    StopWithReason(kStopReasonArchiveLink, nullptr);
}

bool CZekRequestActivity::IsCompleteReceived()
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    return m_bCompleteReceived;
}

void CZekRequestActivity::WakeIO()
{
    {
        // The empty lock closes a gap: without it a notify could fall between the body's check of
        // its conditions and its wait, and be lost until the one-second timeout.
        std::lock_guard<std::mutex> lock(m_QueueMutex);
    }
    m_QueueChanged.notify_all();
}

int64_t CZekRequestActivity::GetQueuedItemCount()
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    return static_cast<int64_t>(m_Messages.size());
}

void CZekRequestActivity::NotifyClientComplete()
{
    if (!m_pClient || !m_pClient->IsConnected())
        return;
    m_pClient->PostRequest(new Complete_Request_Msg(), 0, 0);
}

void CZekRequestActivity::RefreshStatus(time_t t)
{
    if (t == 0)
        t = std::time(nullptr);
    {
        std::lock_guard<std::mutex> lock(m_RefreshMutex);
        // Whole seconds are compared: with 100 remembered, a call for 100 returns and one for 101
        // goes on. Of two workers calling with 101 only the first sends, as the second finds 101
        // stored.
        if (m_tLastRefresh >= t)
            return;
        m_tLastRefresh = t;
    }
    SetStatus(kRefreshStatusKind);
}

void CZekRequestActivity::ReportErrorToClient(const CApiError& error)
{
    SendErrorReport(m_pClient, error);
}
