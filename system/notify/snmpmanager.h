// The SNMP manager: turns server events into version 1 traps for the network
// management stations of table snmp_dest, filtered by the monitoring
// settings of table snmp_config.  It reads both tables on first use and
// again only after Invalidate.  Traps are encoded by snmptrap.h and sent as
// one UDP datagram per station to the port of setting "SNMP Trap Port"
// (Settings().GetSnmpTrapPort(), 162 by default); a port in a destination
// text is ignored.  Communities are kept in the stored-secret form in the
// table, held in plain only while loaded, and never logged.
//
// Tests may give the settings by code (SetSettings) instead of the tables,
// and a clock of their own (SetClock).  Every trap that went out is also
// recorded (SentTraps).
//
// Locks: m_Mutex is a leaf; it is held across the table reads and the sends.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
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
    // The system's enterprise object identifier; a trap's identifier is this,
    // ".1.2.0." and the trap number.
    static constexpr const char* kEnterpriseOid = "1.3.6.1.4.1.32473";

    // Monitoring settings given by code (SetSettings).
    struct SSettings {
        int64_t m_nMonitorMask = 0;        // event bits to send
        int64_t m_nTrapIntervalSeconds = 0;
        int64_t m_nHeartbeatSeconds = 0;   // above 0 also enables the heartbeat
        int64_t m_nMaxMemoryLoad = 0;      // percent; event 0x8 above it
        int64_t m_nMaxDiskLoad = 0;        // percent; event 0x10 above it
        std::vector<std::string> m_Destinations;
        std::string m_sCommunity;          // plain, for every destination above
    };
    // One trap that went out.
    struct STrap {
        int64_t m_nEvent = 0;
        std::string m_sTrapNumber;  // "16", "17", "100", ...
        int64_t m_nValue = 0;
        int64_t m_nTime = 0;        // seconds since 1970
    };
    // Traps kept for SentTraps; older ones are dropped.
    static constexpr size_t kKeptTraps = 256;

    CQvSnmpManager();
    ~CQvSnmpManager();
    CQvSnmpManager(const CQvSnmpManager&) = delete;
    CQvSnmpManager& operator=(const CQvSnmpManager&) = delete;

    // Loads the settings when they are not held (a failed load sends nothing
    // and is tried again by the next call), then maps the event bit to its
    // trap and sends it to every station when the settings have a station
    // and monitor the event, the event's rate limit allows it (more than the
    // trap interval, for the heartbeat the heartbeat interval, since its
    // last trap) and, for events 0x8 and 0x10, the value is above its
    // threshold.  Event 0x20000 is trap "16" for a non-zero value, else
    // "17", both under one limit; an unknown bit sends nothing.  A
    // suppressed trap does not count for the rate limit.  Failed sends are
    // not reported.  Any thread; under the mutex.
    void SendTrap(int64_t nEvent, int64_t nValue);
    // The same at the time nNow (seconds since 1970).
    void SendTrapAt(int64_t nEvent, int64_t nValue, int64_t nNow);

    // Forgets the loaded settings: they are read again (and the rate limits
    // restart) before the next trap.  Under the mutex; any thread.
    void Invalidate();
    // Whether the settings are held (false from construction and after
    // Invalidate).  Under the mutex.
    bool IsLoaded();

    // Sends one trap to one station: the destination's host (its port
    // ignored) at nPort, the trap identifier as the specific trap's number
    // source and the one variable binding (Integer32 nValue).  False when the
    // host cannot be resolved, the identifier is not valid or no socket can
    // be opened; a datagram that the network drops is not noticed.  Uses no
    // member of the manager; no lock.
    static bool SendTrapTo(const std::string& sCommunity, const std::string& sDestination,
                           const std::string& sTrapOid, int64_t nValue, int nPort, uint32_t nTimeTicks);

    // From now on the settings are the given ones rather than the tables'
    // (tests); forgets the loaded ones.
    void SetSettings(const SSettings& settings);
    // Back to the tables; forgets the loaded settings.
    void UseStoredSettings();
    // The clock SendTrap reads (seconds since 1970), called under the
    // mutex; empty: the system's.
    void SetClock(std::function<int64_t()> clock);
    // The traps sent so far, oldest first (at most kKeptTraps); ClearSentTraps
    // empties the record.
    std::vector<STrap> SentTraps();
    void ClearSentTraps();

private:
    // Destinations by plain community, ascending.
    using Stations = std::map<std::string, std::vector<std::string>>;

    // Fills the loaded values from the tables (or the code's settings);
    // false, with the failure in event_log, when a table cannot be read.
    // Under the mutex.
    bool LoadSettings();
    // SendTrapAt under the mutex.
    void SendLocked(int64_t nEvent, int64_t nValue, int64_t nNow);
    // Clears the loaded values and overwrites the plain communities.
    void ClearLoaded();
    // The trap number of the event with its value, or empty when none is
    // sent (unknown bit, value not above the threshold).
    std::string TrapNumber(int64_t nEvent, int64_t nValue) const;

    std::mutex m_Mutex;   // the members below
    Stations m_Stations;
    bool m_bLoaded = false;
    std::map<int64_t, int64_t> m_LastSent;
    int64_t m_nMonitorMask = 0;
    int64_t m_nTrapInterval = 0;     // seconds
    int64_t m_nHeartbeatInterval = 0;
    int64_t m_nMaxMemoryLoad = 0;
    int64_t m_nMaxDiskLoad = 0;
    bool m_bFromCode = false;
    SSettings m_Configured;
    std::function<int64_t()> m_Clock;
    std::deque<STrap> m_Sent;
    std::chrono::steady_clock::time_point m_Started;
};

// The process-wide SNMP manager.
extern CQvSnmpManager g_SnmpManager;
