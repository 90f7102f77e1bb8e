// The director's division of the archiving and replication-group bandwidth
// among the cluster's nodes.
#include "qvsystem/director/bandwidthshares.h"

#include <atomic>
#include <cstdlib>

#include "qvsystem/director/director.h"
#include "qvsystem/director/directorselection.h"
#include "qvsystem/director/directorservices.h"

namespace {

// Atomic, so the pointer can be swapped while another thread loads it; nothing here deletes the
// object.
std::atomic<IBandwidthShares*> g_pBandwidthShares{nullptr};

int64_t AtLeastOne(int64_t n)
{
    return n > 0 ? n : 1;
}

void Broadcast(int32_t nEvent, const std::string& sText)
{
    if (IDirectorServices* pServices = GetDirectorServices())
        pServices->BroadcastClusterEvent(nEvent, sText);
}

}  // namespace

// Hands back the pointer that was set before, null the first time.
IBandwidthShares* SetBandwidthShares(IBandwidthShares* pShares)
{
    return g_pBandwidthShares.exchange(pShares);
}

IBandwidthShares* GetBandwidthShares()
{
    return g_pBandwidthShares.load();
}

// Whole percent, rounded down and held to 1..100: 1 of 3 gives 33, 0 of 5 gives 1, and 2 of 0
// divides by 1 and is cut from 200 to 100.
int64_t BandwidthSharePercent(int64_t nLocal, int64_t nTotal)
{
    const int64_t nPercent = nLocal * 100 / AtLeastOne(nTotal);
    return nPercent < 1 ? 1 : nPercent > 100 ? 100 : nPercent;
}

std::string ArchivingShareText(int64_t nTotal)
{
    return std::to_string(AtLeastOne(nTotal));
}

// Carries the total rather than a percentage, since a percentage fits only the node whose local
// count made it.
std::string GroupShareText(int64_t nGroupId, int64_t nTotal)
{
    return std::to_string(nGroupId) + "\n" + std::to_string(AtLeastOne(nTotal));
}

int64_t ReadArchivingShareText(const std::string& sText)
{
    return std::strtoll(sText.c_str(), nullptr, 10);
}

void ReadGroupShareText(const std::string& sText, int64_t& nGroupId, int64_t& nTotal)
{
    // Parsing stops at the line feed, so "7\n12" gives group 7 and total 12; "7" alone gives total
    // 0.
    nGroupId = std::strtoll(sText.c_str(), nullptr, 10);
    const size_t nLineFeed = sText.find('\n');
    nTotal = nLineFeed == std::string::npos ? 0 : std::strtoll(sText.c_str() + nLineFeed + 1, nullptr, 10);
}

void CLocalQvDirector::GetZekBandwidthPercentage()
{
    {
        // The lock covers the counter alone and is released before the calls to the shares and the
        // broadcast.
        std::lock_guard<std::mutex> guard(m_Lock);
        ++m_nZekBandwidthRecomputations;
    }
    IBandwidthShares* pShares = GetBandwidthShares();
    // The recomputation has been counted by now, even when no share is set.
    if (!g_DirectorSelection.IsClustered() || pShares == nullptr)
        return;
    const ActivityCount count = pShares->CountActivities(kArchivingActivityType);
    pShares->SetArchivingShare(BandwidthSharePercent(count.nLocal, count.nTotal));
    Broadcast(kArchivingShareEvent, ArchivingShareText(count.nTotal));
}

void CLocalQvDirector::CalculateQvSysGroupBandwidth(int32_t nGroupId)
{
    IBandwidthShares* pShares = GetBandwidthShares();
    if (!g_DirectorSelection.IsClustered() || pShares == nullptr)
        return;
    const ActivityCount count = pShares->CountGroupActivities(kReplicationSendActivityType, nGroupId);
    pShares->SetGroupShare(nGroupId, BandwidthSharePercent(count.nLocal, count.nTotal));
    // The text raises a total of 0 to 1, matching the divisor used for the local share.
    Broadcast(kGroupShareEvent, GroupShareText(nGroupId, count.nTotal));
}
