/*
 * Loads the monitoring settings on demand, decides whether an event becomes a trap, and sends that
 * trap to the stations. SendTrap and SendTrapAt take m_Mutex and hand over to SendLocked, which
 * loads through LoadSettings when m_bLoaded is false, then applies mask, rate limit and threshold
 * in that order. SendTrapTo does the network work for one station from its arguments alone. The
 * setters only store and drop m_bLoaded, so a change takes effect with the next trap. Plain
 * communities are overwritten before their strings are given up.
 */
#include "system/notify/snmpmanager.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>

#include "api/encryptedvalue.h"
#include "api/eventlog.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "system/notify/snmptrap.h"
#include "util/settings.h"

CQvSnmpManager g_SnmpManager;

namespace snmpmanager {

constexpr int64_t kSecondsPerMinute = 60;
constexpr char kStoredPrefix[] = "aes-256-cbc$";
// An error of the general category.
constexpr int32_t kUnreadableCommunityType = 0x301;

// The bytes are overwritten before clear(), because a cleared string has size 0 and the fill would
// then touch nothing.
void Wipe(std::string& sText)
{
    std::fill(sText.begin(), sText.end(), '\0');
    sText.clear();
}

// Without a connection the logged error is -2 with no text; the extra text
// names the table.
void LogTableFailure(ApiDatabase* pDatabase, const char* pszTable)
{
    CApiError error;
    if (pDatabase != nullptr)
        sysdb::SetDatabaseError(error, *pDatabase);
    else
        error.SetError(-2, "", sysdb::kDatabaseErrorType);
    LogApiError(error, "", 0, pszTable);
}

// The plain community of a snmp_dest column: empty stays empty, the
// stored-secret form is deciphered, and an older row without it is taken as
// written.  False when a stored form does not decipher.
bool PlainCommunity(const std::string& sColumn, std::string& sPlain)
{
    // The comparison length leaves out the literal's closing NUL, so 12 characters must match. A
    // shorter or empty column cannot match and is copied as it stands.
    sPlain.clear();
    if (sColumn.compare(0, sizeof kStoredPrefix - 1, kStoredPrefix) != 0) {
        sPlain = sColumn;
        return true;
    }
    CEncryptedValue value(CEncryptedValue::TYPE_AES256);
    CApiError ignored;
    return value.SetValue(sColumn.c_str(), true, ignored) && value.GetPlainValue(sPlain, false, ignored);
}

// Closes the socket when it leaves.
struct SSocket {
    int nFd = -1;
    ~SSocket()
    {
        if (nFd >= 0)
            close(nFd);
    }
};

} // namespace snmpmanager

CQvSnmpManager::CQvSnmpManager() : m_Started(std::chrono::steady_clock::now()) {}

// Takes no lock, so no other thread may still be using the manager.
CQvSnmpManager::~CQvSnmpManager() { ClearLoaded(); }

// Only the flag drops here. The loaded values, the rate-limit times among them, are cleared by
// LoadSettings when the next trap asks for it.
void CQvSnmpManager::Invalidate()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bLoaded = false;
}

bool CQvSnmpManager::IsLoaded()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bLoaded;
}

// The given settings outlast Invalidate: LoadSettings copies them again until UseStoredSettings
// resets m_bFromCode.
void CQvSnmpManager::SetSettings(const SSettings& settings)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Configured = settings;
    m_bFromCode = true;
    m_bLoaded = false;
}

void CQvSnmpManager::UseStoredSettings()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The community is overwritten first, since the assignment below replaces the string without
    // wiping its old bytes.
    snmpmanager::Wipe(m_Configured.m_sCommunity);
    m_Configured = SSettings();
    m_bFromCode = false;
    m_bLoaded = false;
}

void CQvSnmpManager::SetClock(std::function<int64_t()> clock)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Clock = std::move(clock);
}

// Returns a copy, so the caller can walk it without the mutex while other threads go on sending.
std::vector<CQvSnmpManager::STrap> CQvSnmpManager::SentTraps()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return std::vector<STrap>(m_Sent.begin(), m_Sent.end());
}

void CQvSnmpManager::ClearSentTraps()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Sent.clear();
}

// Leaves m_bLoaded to the callers. The zeros matter to LoadSettings: when snmp_config has no row
// they remain in force, and a mask of 0 lets no event through.
void CQvSnmpManager::ClearLoaded()
{
    // Map keys are constant: the plain communities are overwritten in
    // copies taken out of the nodes.
    while (!m_Stations.empty()) {
        auto node = m_Stations.extract(m_Stations.begin());
        snmpmanager::Wipe(node.key());
    }
    m_LastSent.clear();
    m_nMonitorMask = 0;
    m_nTrapInterval = 0;
    m_nHeartbeatInterval = 0;
    m_nMaxMemoryLoad = 0;
    m_nMaxDiskLoad = 0;
}

bool CQvSnmpManager::LoadSettings()
{
    ClearLoaded();
    if (m_bFromCode) {
        m_nMonitorMask = m_Configured.m_nMonitorMask;
        m_nTrapInterval = m_Configured.m_nTrapIntervalSeconds;
        m_nHeartbeatInterval = m_Configured.m_nHeartbeatSeconds;
        m_nMaxMemoryLoad = m_Configured.m_nMaxMemoryLoad;
        m_nMaxDiskLoad = m_Configured.m_nMaxDiskLoad;
        // Without a destination no station is entered, and SendLocked then stops whatever the mask
        // says.
        if (!m_Configured.m_Destinations.empty())
            m_Stations[m_Configured.m_sCommunity] = m_Configured.m_Destinations;
    } else {
        DBManager::ProcessManagerUser manager;
        CApiError unavailable;
        ApiDatabase* pDatabase = sysdb::Connection(manager.Get(), unavailable);
        if (pDatabase == nullptr) {
            snmpmanager::LogTableFailure(nullptr, "snmp_dest");
            return false;
        }
        std::unique_ptr<ApiResultSet> rows(pDatabase->ExecuteQuery("SELECT community, destination FROM snmp_dest"));
        if (!rows) {
            snmpmanager::LogTableFailure(pDatabase, "snmp_dest");
            return false;
        }
        // Next() returns 0 while there is a row. Rows with the same community share one map entry,
        // and a destination listed twice there is sent to twice. A row that does not decipher is
        // logged and skipped, so the other stations still load.
        while (rows->Next() == 0) {
            std::string sColumn = sysdb::ColumnText(*rows, 0);
            const std::string sDestination = sysdb::ColumnText(*rows, 1);
            std::string sCommunity;
            if (snmpmanager::PlainCommunity(sColumn, sCommunity)) {
                m_Stations[sCommunity].push_back(sDestination);
            } else {
                // The destination is named, never the community.
                CApiError error;
                SetKeyError(error, snmpmanager::kUnreadableCommunityType, "QVERR_SNMP_COMMUNITY_UNREADABLE",
                            sDestination);
                LogApiError(error, "", 0, "snmp_dest");
            }
            // Both strings are wiped, because in an older row the column itself is the plain
            // community.
            snmpmanager::Wipe(sCommunity);
            snmpmanager::Wipe(sColumn);
        }
        rows.reset(pDatabase->ExecuteQuery(
            "SELECT monitor_flag, time_interval, heartbeat_interval, maxmemoryload, maxdiskload FROM snmp_config"));
        if (!rows) {
            snmpmanager::LogTableFailure(pDatabase, "snmp_config");
            // The stations are already filled at this point. They are dropped so that a failed
            // load leaves nothing half set, and the next trap starts again from both tables.
            ClearLoaded();
            return false;
        }
        if (rows->Next() == 0) {
            m_nMonitorMask = sysdb::ColumnLong(*rows, 0);
            // The column counts minutes while SendLocked compares seconds: 5 becomes 300. The
            // heartbeat interval is taken over without conversion.
            m_nTrapInterval = sysdb::ColumnLong(*rows, 1) * snmpmanager::kSecondsPerMinute;
            m_nHeartbeatInterval = sysdb::ColumnLong(*rows, 2);
            m_nMaxMemoryLoad = sysdb::ColumnLong(*rows, 3);
            m_nMaxDiskLoad = sysdb::ColumnLong(*rows, 4);
        }
    }
    // A positive interval switches the heartbeat on even when the stored mask lacks its bit. An
    // interval of 0 does not remove a bit the mask already has.
    if (m_nHeartbeatInterval > 0)
        m_nMonitorMask |= kSnmpEventHeartbeat;
    return true;
}

void CQvSnmpManager::SendTrap(int64_t nEvent, int64_t nValue)
{
    // The clock is read after the lock is taken, so waiting threads get their time in the order
    // they send. A clock given by SetClock must not call back into the manager, as the mutex is
    // not recursive.
    std::lock_guard<std::mutex> lock(m_Mutex);
    SendLocked(nEvent, nValue, m_Clock ? m_Clock() : static_cast<int64_t>(std::time(nullptr)));
}

void CQvSnmpManager::SendTrapAt(int64_t nEvent, int64_t nValue, int64_t nNow)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    SendLocked(nEvent, nValue, nNow);
}

// The whole value is compared, not single bits, so a call must carry one event: 0x3 could pass the
// mask but gets no number. Thresholds are exclusive: with a limit of 90, a value of 90 gives
// nothing and 91 gives "5".
std::string CQvSnmpManager::TrapNumber(int64_t nEvent, int64_t nValue) const
{
    switch (nEvent) {
    case 0x1: return "1";
    case 0x2: return "2";
    case 0x4: return "3";
    case kSnmpEventMemoryLoad: return nValue > m_nMaxMemoryLoad ? "5" : "";
    case kSnmpEventStorageLoad: return nValue > m_nMaxDiskLoad ? "6" : "";
    case 0x20: return "7";
    case 0x40: return "4";
    case 0x80: return "8";
    case 0x100: return "9";
    case kSnmpEventHeartbeat: return "100";
    case 0x4000: return "14";
    case kSnmpEventClusterReformed: return "15";
    case kSnmpEventStorageLock: return nValue != 0 ? "16" : "17";
    case kSnmpEventCriticalStatus: return "22";
    default: return "";
    }
}

// The caller must hold m_Mutex.
void CQvSnmpManager::SendLocked(int64_t nEvent, int64_t nValue, int64_t nNow)
{
    if (!m_bLoaded) {
        if (!LoadSettings())
            return;
        m_bLoaded = true;
    }
    if (m_Stations.empty() || (m_nMonitorMask & nEvent) == 0)
        return;
    // An event not seen since the last load starts at 0, so with present-day clock values its
    // first trap passes. With an interval of 300 and a last trap at 1000, time 1300 is still held
    // back and 1301 goes out.
    int64_t& nLastSent = m_LastSent[nEvent];
    const int64_t nInterval = nEvent == kSnmpEventHeartbeat ? m_nHeartbeatInterval : m_nTrapInterval;
    // The interval's end is inclusive: with an interval of 0 one trap of an
    // event goes out per second at most.
    if (nNow - nLastSent <= nInterval)
        return;
    const std::string sTrap = TrapNumber(nEvent, nValue);
    if (sTrap.empty())
        return;
    // A storage lock with a non-zero value gives 1.3.6.1.4.1.32473.1.2.0.16. SendTrapTo takes the
    // specific trap number, 16, from the last arc.
    const std::string sOid = std::string(kEnterpriseOid) + ".1.2.0." + sTrap;
    const int nPort = Settings().GetSnmpTrapPort();
    // Hundredths of a second since the manager was constructed: 12345 ms give 1234. The steady
    // clock keeps this independent of changes to the system time, and the 32-bit count wraps after
    // about 497 days.
    const auto nTicks = static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_Started).count() /
        10);
    // Each result is ignored, so an unreachable station does not keep the trap from the others.
    for (const auto& [sCommunity, destinations] : m_Stations)
        for (const std::string& sDestination : destinations)
            SendTrapTo(sCommunity, sDestination, sOid, 0, nPort, nTicks);
    m_Sent.push_back(STrap{nEvent, sTrap, nValue, nNow});
    if (m_Sent.size() > kKeptTraps)
        m_Sent.pop_front();
    nLastSent = nNow;
}

bool CQvSnmpManager::SendTrapTo(const std::string& sCommunity, const std::string& sDestination,
                                const std::string& sTrapOid, int64_t nValue, int nPort, uint32_t nTimeTicks)
{
    std::vector<uint32_t> arcs;
    if (sTrapOid.empty() || !snmptrap::ParseOid(sTrapOid, arcs))
        return false;
    const std::string sHost = snmptrap::DestinationHost(sDestination);
    if (sHost.empty())
        return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* pFound = nullptr;
    if (getaddrinfo(sHost.c_str(), std::to_string(nPort).c_str(), &hints, &pFound) != 0 || pFound == nullptr)
        return false;
    // Owns the address list, which must live until connect and the family test below have used it.
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> found(pFound, &freeaddrinfo);
    snmpmanager::SSocket socketFd;
    socketFd.nFd = socket(pFound->ai_family, pFound->ai_socktype | SOCK_CLOEXEC, pFound->ai_protocol);
    if (socketFd.nFd < 0)
        return false;
    // On a datagram socket this sends nothing. It fixes the peer for send() and makes the system
    // choose a route, which is what lets getsockname report a local address below.
    if (connect(socketFd.nFd, pFound->ai_addr, pFound->ai_addrlen) != 0)
        return false;
    snmptrap::STrapV1 trap;
    trap.sCommunity = sCommunity;
    trap.sEnterprise = kEnterpriseOid;
    trap.nSpecific = arcs.back();
    trap.nTimeTicks = nTimeTicks;
    trap.sVarOid = sTrapOid;
    trap.nValue = static_cast<int32_t>(nValue);
    // The agent address: the local IPv4 address the route to the station
    // takes (0.0.0.0 towards an IPv6 station).
    if (pFound->ai_family == AF_INET) {
        sockaddr_in local{};
        socklen_t nLength = sizeof local;
        if (getsockname(socketFd.nFd, reinterpret_cast<sockaddr*>(&local), &nLength) == 0)
            std::memcpy(trap.agentAddress, &local.sin_addr.s_addr, 4);
    }
    std::string sPacket;
    const bool bEncoded = snmptrap::EncodeTrapV1(trap, sPacket);
    // Wiped before the result is tested, so the copy is overwritten on the failure path too.
    snmpmanager::Wipe(trap.sCommunity);
    if (!bEncoded)
        return false;
    const ssize_t nSent = send(socketFd.nFd, sPacket.data(), sPacket.size(), MSG_NOSIGNAL);
    // The comparison has to come before the wipe, which sets the packet's size to 0. The packet is
    // wiped because it carries the community in plain.
    const bool bSent = nSent == static_cast<ssize_t>(sPacket.size());
    snmpmanager::Wipe(sPacket);
    return bSent;
}
