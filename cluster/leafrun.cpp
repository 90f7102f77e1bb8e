// A leaf's part of the join: the checks against its director, the wait
// for the director's run, then the node's own services.
#include <unistd.h>

#include <chrono>

#include "cluster/clustermanager.h"
#include "cluster/leafcheck.h"
#include "qvsystem/director/directorservices.h"
#include "qvsystem/director/remotedirector.h"

namespace {
// Seconds a leaf whose director could not be asked waits before it joins
// again.
constexpr int kLeafRetryPauseSeconds = 5;
}  // namespace

bool CClusterManager::RunAsLeaf(const SServiceCycle& cycle, const std::function<int()>& stopState)
{
    auto pause = [this, &stopState](std::chrono::milliseconds time) {
        const auto until = std::chrono::steady_clock::now() + time;
        std::unique_lock<std::mutex> lock(m_Lock);
        while (stopState() == 0 && std::chrono::steady_clock::now() < until)
            m_CycleChanged.wait_for(lock, std::chrono::milliseconds(200));
    };
    LeafCheckOptions options;
    if (IDirectorServices* pServices = GetDirectorServices())
        options.sOwnVersion = pServices->OwnVersion();
    char szHost[256] = {};
    if (gethostname(szHost, sizeof(szHost) - 1) == 0)
        options.sHostName = szHost;
    std::string sError;
    switch (CheckLeafAgainstDirector(g_RemoteQvDirector, options, sError)) {
    case ELeafCheck::kVersionDiffers: {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_sJoinError = sError;
        return false;
    }
    case ELeafCheck::kExchangeFailed:
        // Logged by the call; the next join tries again.
        pause(std::chrono::seconds(kLeafRetryPauseSeconds));
        return true;
    case ELeafCheck::kPassed:
        break;
    }
    // The leaf's services need the director's: wait until its run began.
    if (!WaitForDirectorRun(
            g_RemoteQvDirector, [&stopState] { return stopState() == 0; },
            [&pause] { pause(std::chrono::seconds(1)); })) {
        pause(std::chrono::seconds(kLeafRetryPauseSeconds));
        return true;
    }
    if (stopState() != 0)
        return true;
    if (cycle.prepare)
        cycle.prepare();
    if (cycle.run)
        cycle.run();
    if (cycle.afterRun)
        cycle.afterRun();
    return true;
}
