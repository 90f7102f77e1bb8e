// The SNMP manager: turns server events into traps for the network
// management stations of table snmp_dest, filtered by the monitoring
// settings of table snmp_config.  It reads both tables once and again only
// after Invalidate.
//
// Today the settings are given by code (SetSettings) rather than read from
// the tables, and a trap that is due is recorded (SentTraps) rather than
// sent: the event filter, the trap numbers, the thresholds and the rate
// limit are those of the real traps; the tables and the trap transport come
// with the notifications' own work.
//
// Locks: m_Mutex is a leaf.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Event bits of SendTrap.
enum : int64_t {
    kSnmpEventHeartbeat = 0x1000,
    kSnmpEventMemoryLoad = 0x8,
    kSnmpEventStorageLoad = 0x10,
    kSnmpEventClusterReformed = 0x8000,
    kSnmpEventStorageLock = 0x20000,
    kSnmpEventCriticalStatus = 0x1000000,
};

class CQvSnmpManager {
public:
    // The monitoring settings (snmp_config and snmp_dest).
    struct SSettings {
        int64_t m_nMonitorMask = 0;        // event bits to send
        int64_t m_nTrapIntervalSeconds = 0;
        int64_t m_nHeartbeatSeconds = 0;   // above 0 also enables the heartbeat
        int64_t m_nMaxMemoryLoad = 0;      // percent; event 0x8 above it
        int64_t m_nMaxDiskLoad = 0;        // percent; event 0x10 above it
        std::vector<std::string> m_Destinations;
    };
    // One trap that was due.
    struct STrap {
        int64_t m_nEvent = 0;
        std::string m_sTrapNumber;  // "16", "17", "100", ...
        int64_t m_nValue = 0;
        int64_t m_nTime = 0;        // seconds since 1970
    };
    // Traps kept for SentTraps; older ones are dropped.
    static constexpr size_t kKeptTraps = 256;

    // Maps the event bit to its trap and sends it when the settings have a
    // destination and monitor the event, the event's rate limit allows it
    // (more than the trap interval, for the heartbeat the heartbeat
    // interval, since its last trap) and, for events 0x8 and 0x10, the value
    // is above its threshold.  Event 0x20000 is trap "16" for a non-zero
    // value, else "17"; an unknown bit sends nothing.  A suppressed trap
    // does not count for the rate limit.  Any thread; under the mutex.
    void SendTrap(int64_t nEvent, int64_t nValue);
    // The same at the time nNow (seconds since 1970).
    void SendTrapAt(int64_t nEvent, int64_t nValue, int64_t nNow);

    // Forgets the loaded settings: they are taken again (and the rate limits
    // restart) before the next trap.  Under the manager's mutex; any thread.
    void Invalidate();
    // Whether the settings are held (false from construction and after
    // Invalidate).  Under the mutex.
    bool IsLoaded();

    // Replaces the settings the next load takes, and forgets the loaded
    // ones.
    void SetSettings(const SSettings& settings);
    // The traps sent so far, oldest first (at most kKeptTraps); ClearSentTraps
    // empties the record.
    std::vector<STrap> SentTraps();
    void ClearSentTraps();

private:
    // The trap number of the event with its value, or empty when none is
    // sent (unknown bit, value not above the threshold).
    std::string TrapNumber(int64_t nEvent, int64_t nValue) const;

    std::mutex m_Mutex;   // the members below
    bool m_bLoaded = false;
    SSettings m_Configured;
    SSettings m_Loaded;
    std::map<int64_t, int64_t> m_LastSent;
    std::deque<STrap> m_Sent;
};

// The process-wide SNMP manager.
extern CQvSnmpManager g_SnmpManager;
