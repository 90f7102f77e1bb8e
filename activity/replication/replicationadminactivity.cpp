#include "activity/replication/replicationadminactivity.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "extendfs/iditerator.h"
#include "extendfs/pathmanager.h"
#include "group/groupshare.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/monitorrecords.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/director.h"
#include "system/chain/activitymanager.h"

namespace {

constexpr int32_t kExceptionType = 0x305;

const char* OperationKey(int nOperation)
{
    switch (nOperation) {
    case kAdminShareCustomer:
        return "CUSTOMER_SHARE";
    case kAdminShareClient:
        return "QVCLIENT_SHARE";
    case kAdminUnshareCustomer:
        return "CUSTOMER_UNSHARE";
    case kAdminUnshareClient:
        return "QVCLIENT_UNSHARE";
    case kAdminCheckClient:
        return "QVCLIENT_CHECK";
    default:
        return nullptr;
    }
}

}  // namespace

std::string ReplicationAdminDisplayText(int nOperation)
{
    const char* pszKey = OperationKey(nOperation);
    return pszKey != nullptr ? g_ResourceReader.getActivityName(pszKey)
                             : CTranslatedLocalizedString("STATUS_UNKNOWN").m_sText;
}

ReplicationAdminActivity::ReplicationAdminActivity(int nOperation, std::string sUser, std::string sDisplay)
    : CGenericSystemActivity(kActivityType),
      m_nOperation(nOperation),
      m_sUser(std::move(sUser)),
      m_sDisplay(std::move(sDisplay))
{
    SetActivityType(kActivityType);
    SetDescription(m_sDisplay.c_str());
}

int64_t ReplicationAdminActivity::GetQueuedItemCount()
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    return m_nWaiting;
}

void ReplicationAdminActivity::OnStop()
{
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
    }
    m_QueueReady.notify_all();
}

void ReplicationAdminActivity::Interrupt()
{
    std::lock_guard<std::mutex> lock(m_RunMutex);
}

bool ReplicationAdminActivity::NextItem(GrpAdminList& item)
{
    std::unique_lock<std::mutex> lock(m_QueueMutex);
    m_QueueReady.wait(lock, [this] { return !m_Items.empty() || m_bEnded || IsStopRequested(); });
    if (IsStopRequested() || m_Items.empty())
        return false;
    item = std::move(m_Items.front());
    m_Items.pop_front();
    --m_nWaiting;
    return true;
}

void ReplicationAdminActivity::Process(const GrpAdminList& item)
{
    const bool bCustomer = m_nOperation == kAdminShareCustomer || m_nOperation == kAdminUnshareCustomer;
    const std::string& sNumber = bCustomer ? item.m_sAccountNum : item.m_sBoxSnum;
    CApiError error;
    bool bDone = true;
    switch (m_nOperation) {
    case kAdminShareCustomer:
    case kAdminShareClient:
    case kAdminUnshareCustomer:
    case kAdminUnshareClient:
        SetStatusText(kMonitorKindStatus, CFixedLocalizedString(m_sDisplay + " - " + sNumber));
        if (m_nOperation == kAdminShareCustomer)
            bDone = ShareCustomer(sNumber, error, m_sUser);
        else if (m_nOperation == kAdminShareClient)
            bDone = ShareClient(sNumber, error, m_sUser);
        else if (m_nOperation == kAdminUnshareCustomer)
            bDone = UnshareCustomer(sNumber, error, m_sUser);
        else
            bDone = UnshareClient(sNumber, error, m_sUser);
        break;
    case kAdminCheckClient:
        SetStatusText(kMonitorKindStatus, CFixedLocalizedString(m_sDisplay + " - " + sNumber));
        CheckSharedClient(*this, item.m_nAccountId, item.m_nBoxId, item.m_sBoxSnum);
        break;
    default:
        break;   // an item of no known operation is dropped
    }
    if (!bDone)
        AddErrorWithText(error, m_sUser.c_str(), sNumber.c_str());
}

void ReplicationAdminActivity::Run()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_STARTING_ACTIVITY", m_sDisplay.c_str()));
    try {
        GrpAdminList item;
        while (NextItem(item))
            Process(item);
    } catch (const std::exception& e) {
        CApiError error;
        error.SetError(-1, e.what(), kExceptionType);
        AddError(error);
        StopWithReason(kStopReasonException, "");
    }
    UpdateMonitorCounters();
    ReportStopReason(m_sDisplay.c_str());
    SetResultCode(0);
}

bool StartReplicationAdmin(CActivityManager& manager, int nOperation, const std::string& sUser, CApiError& error,
                           std::shared_ptr<ReplicationAdminActivity>* pOut)
{
    auto pActivity =
        std::make_shared<ReplicationAdminActivity>(nOperation, sUser, ReplicationAdminDisplayText(nOperation));
    if (!manager.StartActivity(pActivity, error))
        return false;
    if (pOut != nullptr)
        *pOut = std::move(pActivity);
    return true;
}

void AddReplicationAdminItem(ReplicationAdminActivity& activity, const GrpAdminList& item)
{
    {
        std::lock_guard<std::mutex> lock(activity.m_QueueMutex);
        activity.m_Items.push_back(item);
        ++activity.m_nWaiting;
    }
    activity.m_QueueReady.notify_all();
}

void EndReplicationAdminItems(ReplicationAdminActivity& activity)
{
    {
        std::lock_guard<std::mutex> lock(activity.m_QueueMutex);
        activity.m_bEnded = true;
    }
    activity.m_QueueReady.notify_all();
}

void CheckSharedClient(ReplicationAdminActivity& activity, int64_t nAccountId, int64_t nClientId,
                       const std::string& sBoxSnum)
{
    CApiError error;
    if (GetQvDirector().ReplicationCheckClient(sBoxSnum, error, false))
        return;
    activity.AddErrorWithText(error, activity.User().c_str(), sBoxSnum.c_str());

    // The sets the client's folder holds, each checked on its own.
    std::unique_ptr<extendfs::CIDIterator> pSets = g_sPathManager.NewDirectoryIterator(nullptr, nAccountId, nClientId);
    if (!pSets)
        return;
    std::vector<int64_t> sets;
    int64_t nSet = 0;
    while (pSets->Next(&nSet, nullptr))
        sets.push_back(nSet);
    pSets.reset();
    std::sort(sets.begin(), sets.end());
    for (int64_t nSetId : sets) {
        CApiError setError;
        if (GetQvDirector().ReplicationCheckBackupset(nAccountId, nClientId, nSetId, setError, false))
            continue;
        std::string sSetPath;
        g_sPathManager.GetSetPath(sSetPath, nAccountId, nClientId, nSetId);
        setError.AddErrorText(sSetPath.c_str());
        activity.AddErrorWithText(setError, activity.User().c_str(), sBoxSnum.c_str());
    }
}
