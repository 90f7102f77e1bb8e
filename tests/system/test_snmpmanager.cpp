// The SNMP manager's filter, trap numbers, thresholds and rate limit, with
// the traps recorded in place of the network send.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "system/notify/snmpmanager.h"

namespace {

std::string Sent(CQvSnmpManager& manager)
{
    std::string sTraps;
    for (const CQvSnmpManager::STrap& trap : manager.SentTraps())
        sTraps += (sTraps.empty() ? "" : " ") + trap.m_sTrapNumber + "@" + std::to_string(trap.m_nTime);
    return sTraps;
}

CQvSnmpManager::SSettings Monitoring(int64_t nMask)
{
    CQvSnmpManager::SSettings settings;
    settings.m_nMonitorMask = nMask;
    settings.m_nTrapIntervalSeconds = 60;
    settings.m_nMaxMemoryLoad = 80;
    settings.m_nMaxDiskLoad = 90;
    settings.m_Destinations = {"192.0.2.7"};
    return settings;
}

} // namespace

TEST(SnmpManager, RateLimitIsPerEventAndRestartsWithTheSettings)
{
    CQvSnmpManager manager;
    manager.SetSettings(Monitoring(kSnmpEventStorageLock | kSnmpEventCriticalStatus));
    manager.SendTrapAt(kSnmpEventStorageLock, 1, 1000);
    // Within the interval (60 s, inclusive): suppressed; the other event is not.
    manager.SendTrapAt(kSnmpEventStorageLock, 0, 1060);
    manager.SendTrapAt(kSnmpEventCriticalStatus, 0, 1060);
    manager.SendTrapAt(kSnmpEventStorageLock, 0, 1061);
    EXPECT_EQ(Sent(manager), "16@1000 22@1060 17@1061");
    // A reload forgets the last times.
    manager.Invalidate();
    manager.SendTrapAt(kSnmpEventStorageLock, 1, 1062);
    EXPECT_EQ(Sent(manager), "16@1000 22@1060 17@1061 16@1062");
}

TEST(SnmpManager, FilteredThresholdAndUnknownEventsSendNothing)
{
    struct Case {
        const char* pszName;
        CQvSnmpManager::SSettings settings;
        int64_t nEvent;
        int64_t nValue;
        bool bSent;
    };
    CQvSnmpManager::SSettings noDestination = Monitoring(kSnmpEventStorageLock);
    noDestination.m_Destinations.clear();
    const Case cases[] = {
        {"not monitored", Monitoring(kSnmpEventCriticalStatus), kSnmpEventStorageLock, 1, false},
        {"no destination", noDestination, kSnmpEventStorageLock, 1, false},
        {"memory at its threshold", Monitoring(kSnmpEventMemoryLoad), kSnmpEventMemoryLoad, 80, false},
        {"memory above it", Monitoring(kSnmpEventMemoryLoad), kSnmpEventMemoryLoad, 81, true},
        {"disk at its threshold", Monitoring(kSnmpEventStorageLoad), kSnmpEventStorageLoad, 90, false},
        {"an unknown bit", Monitoring(0x200), 0x200, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CQvSnmpManager manager;
        manager.SetSettings(c.settings);
        manager.SendTrapAt(c.nEvent, c.nValue, 5000);
        EXPECT_EQ(manager.SentTraps().size(), c.bSent ? 1u : 0u);
    }
    // A suppressed value does not count for the rate limit.
    CQvSnmpManager manager;
    manager.SetSettings(Monitoring(kSnmpEventMemoryLoad));
    manager.SendTrapAt(kSnmpEventMemoryLoad, 10, 5000);
    manager.SendTrapAt(kSnmpEventMemoryLoad, 95, 5001);
    EXPECT_EQ(Sent(manager), "5@5001");
}

TEST(SnmpManager, HeartbeatHasItsOwnInterval)
{
    CQvSnmpManager manager;
    CQvSnmpManager::SSettings settings = Monitoring(0);
    settings.m_nHeartbeatSeconds = 5;
    manager.SetSettings(settings);
    for (int64_t t = 100; t <= 112; ++t)
        manager.SendTrapAt(kSnmpEventHeartbeat, 0, t);
    EXPECT_EQ(Sent(manager), "100@100 100@106 100@112");
}
