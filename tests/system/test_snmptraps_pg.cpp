// The SNMP manager over the tables snmp_config and snmp_dest of a database
// of the test's own, its traps received by snmptrapd on a loopback port:
// every station of the table at the configured trap port (a port in the
// destination text ignored), communities deciphered from their stored form,
// the thresholds, the rate limits per event bit on the test's clock, the
// heartbeat, the storage lock's two traps under one limit, and the
// invalidation that rereads the tables.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/encryptedvalue.h"
#include "api/eventlog.h"
#include "common/buildpaths.h"
#include "common/overridesettings.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "common/storedsecret.h"
#include "common/trapreceiver.h"
#include "system/notify/snmpmanager.h"

namespace snmptraps_pg {

// A community longer than 127 bytes: its length takes the long form.
const std::string kLongCommunity(130, 'q');
constexpr int64_t kFenceEvent = kSnmpEventCriticalStatus;   // trap "22"

class SnmpTrapsPg : public CServerDatabaseTest {
protected:
    SnmpTrapsPg() : CServerDatabaseTest(buildpaths::SqlDir(), true), m_Receiver({"station", kLongCommunity}) {}

    void SetUp() override
    {
        if (const char* pszReason = CTrapReceiver::SkipReason())
            GTEST_SKIP() << pszReason;
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_Receiver.Start()) << m_Receiver.Log();
        m_Settings.SetSnmpTrapPort(m_Receiver.Port());
        UseInstallationSecretsKey();
    }
    void TearDown() override { CEncryptedValue::ClearStoredSecretsKey(); }

    // The one snmp_config row; time_interval in minutes.
    void Config(int64_t nMask, int64_t nMinutes, int64_t nHeartbeat = 0, int64_t nMemory = 0, int64_t nDisk = 0)
    {
        ASSERT_TRUE(m_Db.Exec("DELETE FROM snmp_config; INSERT INTO snmp_config (monitor_flag, time_interval, "
                              "heartbeat_interval, maxmemoryload, maxdiskload) VALUES (" +
                              std::to_string(nMask | kFenceEvent) + ", " + std::to_string(nMinutes) + ", " +
                              std::to_string(nHeartbeat) + ", " + std::to_string(nMemory) + ", " +
                              std::to_string(nDisk) + ")"));
    }
    // A station with the community in its stored form.
    void Station(const std::string& sCommunity, const std::string& sDestination)
    {
        ASSERT_TRUE(m_Db.Exec("INSERT INTO snmp_dest (community, destination) VALUES ('" +
                              StoredSecretUnderCurrentKey(sCommunity) + "', '" + sDestination + "')"));
    }

    // Sends a fence trap at a time of its own and answers the specific trap
    // numbers received since the last fence (community "station" only),
    // blank-separated, once the fence has arrived.
    std::string SinceFence(CQvSnmpManager& manager)
    {
        m_nFenceTime += 1000000;
        manager.SendTrapAt(kFenceEvent, 0, m_nFenceTime);
        ++m_nFences;
        EXPECT_TRUE(WaitUntil([&] { return Fences() >= m_nFences; })) << m_Receiver.Log();
        std::string sTraps;
        size_t nFence = 0;
        for (const CTrapReceiver::STrapLine& trap : m_Receiver.Traps()) {
            if (trap.sSpecific == "22") {
                ++nFence;
                continue;
            }
            if (nFence == m_nFences - 1 && trap.sCommunity == "station")
                sTraps += (sTraps.empty() ? "" : " ") + trap.sSpecific;
        }
        return sTraps;
    }
    size_t Fences() const
    {
        size_t n = 0;
        for (const CTrapReceiver::STrapLine& trap : m_Receiver.Traps())
            n += trap.sSpecific == "22" ? 1 : 0;
        return n;
    }

    CTrapReceiver m_Receiver;
    COverrideSettings m_Settings;
    int64_t m_nFenceTime = 0;
    size_t m_nFences = 0;
};

} // namespace snmptraps_pg

using snmptraps_pg::SnmpTrapsPg;

// Every station of the table gets the trap at the trap port, communities in
// ascending order; the trap is enterprise-specific (6) under the system's
// enterprise with the trap's identifier as its one binding.  A community
// that does not decipher skips its station with an event row that names the
// station and never a community.
TEST_F(SnmpTrapsPg, EveryStationGetsTheTrapAtTheTrapPortWithItsCommunity)
{
    Config(kSnmpEventStorageLock, 0);
    Station("station", "127.0.0.1:9");
    Station(snmptraps_pg::kLongCommunity, "127.0.0.1/7");
    Station(snmptraps_pg::kLongCommunity, "127.0.0.1");
    ASSERT_TRUE(m_Db.Exec("INSERT INTO snmp_dest (community, destination) VALUES ('aes-256-cbc$00', '127.0.0.2')"));
    CQvSnmpManager manager;
    manager.SendTrapAt(kSnmpEventStorageLock, 1, 1000);
    ASSERT_TRUE(m_Receiver.WaitForCount(3)) << m_Receiver.Log();
    const std::vector<CTrapReceiver::STrapLine> traps = m_Receiver.Traps();
    ASSERT_EQ(traps.size(), 3u);
    EXPECT_EQ(m_Receiver.Summary(), snmptraps_pg::kLongCommunity + ":16 " + snmptraps_pg::kLongCommunity +
                                        ":16 station:16");
    for (const CTrapReceiver::STrapLine& trap : traps) {
        EXPECT_EQ(trap.sEnterprise, ".1.3.6.1.4.1.32473");
        EXPECT_EQ(trap.nGeneric, 6);
        EXPECT_EQ(trap.sBindings, ".1.3.6.1.4.1.32473.1.2.0.16 = INTEGER: 0");
    }
    FlushEventLog();
    EXPECT_EQ(m_Db.Query("SELECT type, category, error, position('127.0.0.2' in ev_text) > 0, position('station' "
                         "in ev_text) FROM event_log WHERE ex_text = 'snmp_dest'"),
              "2|1|131900|t|0\n");
    ASSERT_EQ(manager.SentTraps().size(), 1u);
    EXPECT_EQ(manager.SentTraps()[0].m_sTrapNumber, "16");
}

// The thresholds (equal sends nothing, one above sends), the rate limit per
// event bit (time_interval in minutes, its end inclusive), the storage
// lock's "16" and "17" under one limit, the heartbeat's own interval, also
// at 0 with its bit in the mask, and bits not monitored or unknown.
TEST_F(SnmpTrapsPg, ThresholdsRateLimitsAndTheHeartbeat)
{
    Station("station", "127.0.0.1");
    struct SStep {
        int64_t nEvent;
        int64_t nValue;
        int64_t nTime;
    };
    const struct {
        const char* pszName;
        int64_t nMask, nMinutes, nHeartbeat, nMemory, nDisk;
        std::vector<SStep> steps;
        const char* pszTraps;
    } cases[] = {
        {"memory at and above its threshold", 0x8, 0, 0, 80, 0, {{0x8, 80, 1000}, {0x8, 81, 1001}}, "5"},
        {"storage at and above its threshold", 0x10, 0, 0, 0, 90, {{0x10, 90, 1000}, {0x10, 91, 1001}}, "6"},
        {"per bit, one minute", 0x2 | 0x80, 1, 0, 0, 0,
         {{0x2, 0, 1000}, {0x2, 0, 1060}, {0x80, 0, 1060}, {0x2, 0, 1061}, {0x80, 0, 1100}}, "2 8 2"},
        {"lock and unlock share one limit", kSnmpEventStorageLock, 1, 0, 0, 0,
         {{kSnmpEventStorageLock, 1, 1000}, {kSnmpEventStorageLock, 0, 1030}, {kSnmpEventStorageLock, 0, 1061}},
         "16 17"},
        {"lock and unlock within a second at interval 0", kSnmpEventStorageLock, 0, 0, 0, 0,
         {{kSnmpEventStorageLock, 1, 1000}, {kSnmpEventStorageLock, 0, 1000}, {kSnmpEventStorageLock, 0, 1001}},
         "16 17"},
        {"heartbeat interval 0 with its bit set", kSnmpEventHeartbeat, 10, 0, 0, 0,
         {{kSnmpEventHeartbeat, 0, 100}, {kSnmpEventHeartbeat, 0, 100}, {kSnmpEventHeartbeat, 0, 101}},
         "100 100"},
        {"heartbeat interval 5 sets its bit", 0, 10, 5, 0, 0,
         {{kSnmpEventHeartbeat, 0, 100}, {kSnmpEventHeartbeat, 0, 105}, {kSnmpEventHeartbeat, 0, 106},
          {kSnmpEventHeartbeat, 0, 111}, {kSnmpEventHeartbeat, 0, 112}},
         "100 100 100"},
        {"no heartbeat without interval or bit", 0, 0, 0, 0, 0, {{kSnmpEventHeartbeat, 0, 100}}, ""},
        {"a bit not monitored", 0x80, 0, 0, 0, 0, {{0x2, 0, 1000}}, ""},
        {"an unknown bit", 0x200, 0, 0, 0, 0, {{0x200, 0, 1000}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        Config(c.nMask, c.nMinutes, c.nHeartbeat, c.nMemory, c.nDisk);
        CQvSnmpManager manager;
        for (const SStep& step : c.steps)
            manager.SendTrapAt(step.nEvent, step.nValue, step.nTime);
        EXPECT_EQ(SinceFence(manager), c.pszTraps);
    }
}

// The tables are read once: a station added later is not seen until
// Invalidate, which also restarts the rate limits.  A table that cannot be
// read sends nothing, writes one event row per attempt and is read again by
// the next trap.
TEST_F(SnmpTrapsPg, InvalidateRereadsAndAFailedReadIsTriedAgain)
{
    Config(0x2, 60);
    const int64_t t = 1700000000;
    CQvSnmpManager manager;
    manager.SendTrapAt(0x2, 0, t);
    Station("station", "127.0.0.1");
    manager.SendTrapAt(0x2, 0, t + 1);
    EXPECT_TRUE(manager.SentTraps().empty());
    EXPECT_TRUE(manager.IsLoaded());
    manager.Invalidate();
    manager.SendTrapAt(0x2, 0, t + 2);
    manager.SendTrapAt(0x2, 0, t + 3);
    manager.Invalidate();
    manager.SendTrapAt(0x2, 0, t + 4);
    EXPECT_EQ(SinceFence(manager), "2 2");

    ASSERT_TRUE(m_Db.Exec("ALTER TABLE snmp_config RENAME TO snmp_config_away"));
    manager.Invalidate();
    manager.SendTrapAt(0x2, 0, t + 5000);
    manager.SendTrapAt(0x2, 0, t + 5001);
    EXPECT_FALSE(manager.IsLoaded());
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE snmp_config_away RENAME TO snmp_config"));
    manager.SendTrapAt(0x2, 0, t + 5002);
    EXPECT_TRUE(manager.IsLoaded());
    EXPECT_EQ(SinceFence(manager), "2");
    FlushEventLog();
    EXPECT_EQ(m_Db.Query("SELECT type, category, ex_text FROM event_log WHERE ex_text = 'snmp_config'"),
              "2|4|snmp_config\n2|4|snmp_config\n");
}
