/*
 * Runs calls over group links under a time limit and turns a call that runs out of time into an
 * error in the response and a closed link. The public call functions differ only in the limit they
 * pass to CallGroupMemberWithin, read anew for the call from a test's override or the
 * configuration. Apart from that, a mutex-guarded list of weak references lets EndGroupLinkCalls
 * find the links that still exist.
 */
#include "group/grouplinkcalls.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "api/apimanager.h"
#include "api/apimessagebase.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/backupsetlocks.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

// Zero means no override. Atomic, so a test can change it while other threads start calls; a call
// that is already waiting keeps its limit.
std::atomic<int64_t> g_nGroupCallTimeoutMs{0};
std::atomic<int64_t> g_nGroupSessionCallTimeoutMs{0};

// Guards g_GroupLinks; a leaf.
std::mutex g_GroupLinksLock;
std::vector<std::weak_ptr<Api_Manager>> g_GroupLinks;

}  // namespace

namespace {

// A test's milliseconds while set, else the setting's seconds.
int64_t LimitMs(const std::atomic<int64_t>& nOverrideMs, int nSetting)
{
    const int64_t nMs = nOverrideMs.load();
    if (nMs > 0)
        return nMs;
    // The cast comes before the multiplication, so the product is formed in 64 bits: a setting of
    // 30 gives 30000.
    return static_cast<int64_t>(ConfigValueInRange(nSetting, Settings().GetLong(nSetting))) * 1000;
}

}  // namespace

int64_t GroupCallTimeoutMs()
{
    return LimitMs(g_nGroupCallTimeoutMs, configid::kGroupCallTimeout);
}

void SetGroupCallTimeoutMs(int64_t nMilliseconds)
{
    g_nGroupCallTimeoutMs.store(nMilliseconds > 0 ? nMilliseconds : 0);
}

int64_t GroupSessionCallTimeoutMs()
{
    return LimitMs(g_nGroupSessionCallTimeoutMs, configid::kGroupSessionCallTimeout);
}

void SetGroupSessionCallTimeoutMs(int64_t nMilliseconds)
{
    g_nGroupSessionCallTimeoutMs.store(nMilliseconds > 0 ? nMilliseconds : 0);
}

namespace {

void CallGroupMemberWithin(Api_Manager& link, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                           int nOperation, int64_t nTimeoutMs)
{
    if (link.CallOperationWithin(pRequest, pResponse, nOperation, 0, nTimeoutMs))
        return;
    // Rounded up to whole seconds, so a short test limit does not read as 0: 50 ms gives 1, 1500
    // ms gives 2.
    SetKeyError(pResponse->m_Error, 0x301, "QVERR_GROUP_CALL_TIMEOUT", link.GetPeerAddressText(),
                (nTimeoutMs + 999) / 1000);
    link.Close(true);
}

}  // namespace

void CallGroupMember(Api_Manager& link, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                     int nOperation)
{
    CallGroupMemberWithin(link, pRequest, pResponse, nOperation, GroupCallTimeoutMs());
}

void CallGroupMemberAfterLock(Api_Manager& link, Abstract_Api_Structure* pRequest,
                              Abstract_Api_Structure* pResponse, int nOperation)
{
    CallGroupMemberWithin(link, pRequest, pResponse, nOperation,
                          GroupCallTimeoutMs() + CBackupSetLockTable::kReleaseWaitSeconds * 1000);
}

void CallGroupSession(Api_Manager& link, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                      int nOperation)
{
    CallGroupMemberWithin(link, pRequest, pResponse, nOperation, GroupSessionCallTimeoutMs());
}

void TrackGroupLink(const std::shared_ptr<Api_Manager>& link)
{
    std::lock_guard<std::mutex> lock(g_GroupLinksLock);
    // Pruning on each addition keeps the list from growing with links long freed.
    g_GroupLinks.erase(std::remove_if(g_GroupLinks.begin(), g_GroupLinks.end(),
                                 [](const std::weak_ptr<Api_Manager>& weak) { return weak.expired(); }),
                  g_GroupLinks.end());
    g_GroupLinks.push_back(link);
}

void EndGroupLinkCalls(std::chrono::milliseconds quietLimit)
{
    // Strong references taken under the mutex keep the links alive through the calls below, even
    // if their owners drop them meanwhile.
    std::vector<std::shared_ptr<Api_Manager>> links;
    {
        std::lock_guard<std::mutex> lock(g_GroupLinksLock);
        for (const std::weak_ptr<Api_Manager>& weak : g_GroupLinks)
            if (std::shared_ptr<Api_Manager> link = weak.lock())
                links.push_back(std::move(link));
    }
    for (const std::shared_ptr<Api_Manager>& link : links)
        link->EndCallsInFlight(quietLimit);
    // The last reference to a link may be ours: it goes here, with no lock held.
}
