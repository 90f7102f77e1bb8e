// The server's side of the director's bandwidth shares
// (qvsystem/director/bandwidthshares.h): the activities counted in an
// activity manager, the shares set on the bandwidth manager's limiters.
// InstallServerHooks installs g_ServerBandwidthShares over g_Application's
// activities and g_BandWidthManager.  A node that receives cluster event 14
// or 15 sets its own share from the event's text with ApplyArchivingEvent
// or ApplyGroupEvent.  No lock of its own; any thread.
#pragma once

#include <string>

#include "qvsystem/director/bandwidthshares.h"

class CActivityManager;
class CQvBandWidthManager;

class CServerBandwidthShares : public IBandwidthShares {
public:
    // Null: g_Application's activities, g_BandWidthManager (looked up at
    // each call).
    CServerBandwidthShares(CActivityManager* pActivities = nullptr, CQvBandWidthManager* pBandwidth = nullptr)
        : m_pActivities(pActivities), m_pBandwidth(pBandwidth)
    {
    }

    ActivityCount CountActivities(int32_t nType) override;
    ActivityCount CountGroupActivities(int32_t nType, int64_t nGroupId) override;
    void SetArchivingShare(int64_t nPercent) override;
    void SetGroupShare(int64_t nGroupId, int64_t nPercent) override;

    // This node's share from the cluster-wide total the director sent: the
    // node's own archiving activities (or the group's replication sends)
    // over that total, set on the limiter after its limits are read again
    // from the database (a failed read keeps the old ones).  Group 0 changes
    // nothing.
    void ApplyArchivingEvent(const std::string& sText);
    void ApplyGroupEvent(const std::string& sText);

private:
    CActivityManager& Activities();
    CQvBandWidthManager& Bandwidth();

    CActivityManager* m_pActivities;
    CQvBandWidthManager* m_pBandwidth;
};

extern CServerBandwidthShares g_ServerBandwidthShares;
