#include "activity/archiving/zekrequestactivity.h"

#include <utility>

#include "activity/archiving/zekarchivingactivity.h"
#include "api/apimanager.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "qvlocale/resourcereader.h"

CZekRequestActivity::CZekRequestActivity(const std::string& sNameSuffix, int64_t nAccountId, int64_t nClientId,
                                         const std::string& sClientName, int64_t nSetId, bool bAllGenerations,
                                         std::shared_ptr<CZekArchivingActivity> pArchiving,
                                         std::shared_ptr<Api_Manager> pClient)
    : CClientActivity(kActivityType),
      m_pClient(std::move(pClient)),
      m_nAccountId(nAccountId),
      m_nClientId(nClientId),
      m_bAllGenerations(bAllGenerations),
      m_pArchiving(std::move(pArchiving)),
      m_tLastRefresh(std::time(nullptr))
{
    SetActivityType(kActivityType);
    SetDescription((g_ResourceReader.getActivityName("ZEKREQUEST") + " - " + sNameSuffix).c_str());
    SetOwner(kClientOwnerId, sClientName.c_str());
    SetBackupSet(nSetId);
}

CZekRequestActivity::~CZekRequestActivity()
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    for (QueuedMessage& message : m_Messages) {
        delete message.pRequest;
        delete message.pResponse;
    }
}

void CZekRequestActivity::Run()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
    std::unique_lock<std::mutex> lock(m_QueueMutex);
    m_QueueChanged.wait(lock, [this] { return m_bWake || IsStopRequested(); });
}

void CZekRequestActivity::OnStop()
{
    CClientActivity::OnStop();
    // The body waits on the queue's condition: a stop must wake it.
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
    }
    m_QueueChanged.notify_all();
}

void CZekRequestActivity::Interrupt()
{
    // The body runs until a stop: without one there is nothing to wait for.
    if (!IsStopRequested())
        return;
    std::lock_guard<std::mutex> run(m_RunMutex);
}

void CZekRequestActivity::OnConnectionLost(const std::shared_ptr<CGenericActivity>& pChild, int64_t nReasonCode)
{
    if (nReasonCode <= 0 || !pChild || pChild.get() != static_cast<CGenericActivity*>(m_pArchiving.get()))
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
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        m_bWake = true;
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
