/*
 * Keeps this node's view of its cluster (id, node list, role flags, join state and director
 * connection) behind one mutex, m_Lock, and hands out copies so callers never hold it.
 * ReadClusterConfig fills the state from the configuration and the node list file, and
 * ReloadNodeList later rereads that file and passes the result to the negotiator. m_Lock is not
 * recursive, so methods that read files, log or call other locking methods first copy what they
 * need in a short locked block and then release it.
 */
#include "cluster/clustermanager.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "api/eventlog.h"
#include "cluster/clustereventlog.h"
#include "cluster/joinnegotiator.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/director/directorselection.h"
#include "util/config/configfile.h"

CClusterManager g_ClusterManager;

namespace {

constexpr int32_t kClusterErrorType = 0x301;

// The cluster id of the configuration text: a decimal number (with
// optional blanks around it) that fits an int, else 0.
int ParseClusterID(const std::string& sValue)
{
    const char* pszStart = sValue.c_str();
    char* pszEnd = nullptr;
    // strtol sets errno on overflow but never clears it, so an old ERANGE would otherwise reject a
    // good number.
    errno = 0;
    const long nValue = std::strtol(pszStart, &pszEnd, 10);
    if (pszEnd == pszStart || errno == ERANGE || nValue < INT_MIN || nValue > INT_MAX)
        return 0;
    // strtol skips leading blanks itself; only trailing ones are handled here. "2 " gives 2, while
    // "2x" stops at the x and gives 0.
    while (*pszEnd == ' ' || *pszEnd == '\t')
        ++pszEnd;
    return *pszEnd == '\0' ? static_cast<int>(nValue) : 0;
}

} // namespace

int CClusterManager::GetClusterID() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_nClusterID;
}

// The order is that of the node list, and ids count from 1: the host of node 2 is at index 1.
std::vector<std::string> CClusterManager::GetNodeList() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    std::vector<std::string> hosts;
    for (const NodeEntry& node : m_Nodes)
        hosts.push_back(node.m_sHost);
    return hosts;
}

std::vector<NodeEntry> CClusterManager::GetNodes() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Nodes;
}

size_t CClusterManager::GetNodeCount() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Nodes.size();
}

// Clearing the path means LoadNodeList fails with QVERR_N1_CONFIG_FILE_MISSING until
// ReadClusterConfig has accepted a file.
void CClusterManager::SetClusterConfiguration(int nClusterID, std::vector<std::string> nodeList)
{
    std::vector<NodeEntry> nodes;
    for (std::string& sHost : nodeList)
        nodes.push_back(NodeEntry{std::move(sHost), 0});
    std::lock_guard<std::mutex> lock(m_Lock);
    m_nClusterID = nClusterID > 0 ? nClusterID : 0;
    m_Nodes = std::move(nodes);
    m_sNodeListPath.clear();
    PublishRole();
}

// The caller must hold m_Lock, since the members are read here without taking it. Only the global
// instance publishes, so other instances cannot overwrite the process-wide role.
void CClusterManager::PublishRole()
{
    if (this != &g_ClusterManager)
        return;
    g_DirectorSelection.nClusterId.store(m_nClusterID);
    g_DirectorSelection.bJoining.store(m_bJoining);
    g_DirectorSelection.bDirector.store(m_bDirector);
}

// Starts by dropping the earlier configuration, so a failure never leaves the old node list
// behind. With no ClusterID it succeeds with id 0 and no nodes.
bool CClusterManager::ReadClusterConfig(const CConfigFile& config, const std::string& sRoot, CApiError& error)
{
    SetClusterConfiguration(0, {});
    {
        const char* pszRole = config.GetValue("Cluster Role File");
        std::lock_guard<std::mutex> lock(m_Lock);
        m_sRoleFilePath = pszRole != nullptr ? pszRole : "";
    }
    const char* pszValue = config.GetValue("ClusterID");
    if (pszValue == nullptr || *pszValue == '\0')
        return true;
    // The id is kept even when the checks below refuse it.
    const int nClusterID = ParseClusterID(pszValue);
    {
        // Unlike SetClusterConfiguration, this stores a negative id as it is: "-4" stays -4, and
        // "abc" becomes 0.
        std::lock_guard<std::mutex> lock(m_Lock);
        m_nClusterID = nClusterID;
        PublishRole();
    }
    if (nClusterID < 1) {
        SetKeyError(error, kClusterErrorType, "QVERR_N1_NOT_POSITIVE_CLUSTERID", std::string(pszValue));
        return false;
    }

    std::string sPath = sRoot;
    if (sPath.empty() || sPath.back() != '/')
        sPath += '/';
    sPath += "cluster/config";
    struct stat st {};
    // Any stat failure, not just an absent file, is reported as a missing file, with the path
    // added to the error.
    if (stat(sPath.c_str(), &st) != 0) {
        SetKeyError(error, kClusterErrorType, "QVERR_N1_CONFIG_FILE_MISSING");
        error.AddErrorText(sPath.c_str());
        return false;
    }
    std::vector<NodeEntry> nodes;
    if (!ReadNodeListFile(sPath, nodes, error))
        return false;
    // The id is a position in the list, counted from 1. Id 3 with two nodes is refused, leaving id
    // 3 set and the node list empty.
    if (nodes.size() < static_cast<size_t>(nClusterID)) {
        SetKeyError(error, kClusterErrorType, "QVERR_N1_CLUSTERID_OUT_OF_RANGE", int32_t{nClusterID},
                    static_cast<int32_t>(nodes.size()));
        return false;
    }
    // List and path are stored under one lock, and only once every check has passed.
    std::lock_guard<std::mutex> lock(m_Lock);
    m_nClusterID = nClusterID;
    m_Nodes = std::move(nodes);
    m_sNodeListPath = sPath;
    PublishRole();
    return true;
}

bool CClusterManager::IsJoined() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_bJoined;
}

void CClusterManager::SetJoined(bool bJoined)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_bJoined = bJoined;
}

// Returns false if the join is still running at the timeout. True means only that no join is in
// progress, not that one succeeded; IsJoined tells that.
bool CClusterManager::WaitWhileJoining(std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_Lock);
    return m_JoinStateChanged.wait_for(lock, timeout, [this] { return !m_bJoining; });
}

std::string CClusterManager::GetNodeListPath() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_sNodeListPath;
}

// The file is read without the lock, and the new list replaces the old one only after it passes
// the checks, so a failed load keeps the nodes in use.
bool CClusterManager::LoadNodeList(CApiError& error)
{
    std::string sPath;
    int nClusterID = 0;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        sPath = m_sNodeListPath;
        nClusterID = m_nClusterID;
    }
    if (sPath.empty()) {
        SetKeyError(error, kClusterErrorType, "QVERR_N1_CONFIG_FILE_MISSING");
        return false;
    }
    std::vector<NodeEntry> nodes;
    if (!ReadNodeListFile(sPath, nodes, error))
        return false;
    // The first test is what catches id 0, since no size is below 0 and the second would let it
    // through.
    if (nClusterID < 1 || nodes.size() < static_cast<size_t>(nClusterID)) {
        SetKeyError(error, kClusterErrorType, "QVERR_N1_CLUSTERID_OUT_OF_RANGE", int32_t{nClusterID},
                    static_cast<int32_t>(nodes.size()));
        return false;
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Nodes = std::move(nodes);
    return true;
}

bool CClusterManager::ReloadNodeList(CApiError& error)
{
    if (!LoadNodeList(error))
        return false;
    // The shared pointer keeps the negotiator alive during the update. Without a negotiator the
    // reload still succeeds.
    if (std::shared_ptr<CClusterJoinNegotiator> pNegotiator = GetNegotiator())
        pNegotiator->UpdateNodeList(GetNodes());
    return true;
}

void CClusterManager::AddError(const CApiError& error) const
{
    LogApiError(error, "", 0, "N+1 Manager");
}

void CClusterManager::SetServiceCycle(SServiceCycle cycle)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_ServiceCycle = std::move(cycle);
}

CClusterManager::SServiceCycle CClusterManager::GetServiceCycle() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_ServiceCycle;
}

std::string CClusterManager::GetJoinErrorText() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_sJoinError;
}

// Returns null unless the kept connection is connected. The failure is logged only on a node with
// a positive cluster id.
std::shared_ptr<Api_Manager> CClusterManager::GetDirectorConnection() const
{
    std::shared_ptr<Api_Manager> pConnection;
    int64_t nDirector = 0;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        pConnection = m_pDirectorConnection;
        nDirector = m_nDirectorNodeId;
    }
    if (pConnection && pConnection->IsConnected())
        return pConnection;
    if (GetClusterID() > 0) {
        const std::vector<std::string> hosts = GetNodeList();
        // The director's id also counts from 1: director 2 of two hosts is hosts[1]. Id 0, or one
        // past the end of the list, is logged with the STATUS_UNKNOWN text instead.
        const std::string sHost = nDirector >= 1 && static_cast<size_t>(nDirector) <= hosts.size()
                                      ? hosts[static_cast<size_t>(nDirector) - 1]
                                      : CTranslatedLocalizedString("STATUS_UNKNOWN").m_sText;
        LogClusterEvent(clusterevent::kInformation,
                        CTranslatedLocalizedString("QVERR_N1_FAILED_GET_QVDIRECTOR_CONNECTION",
                                                   CFormattableData(nDirector), CFormattableData(sHost)));
    }
    return nullptr;
}

// Returns the connection even when it is no longer connected, and logs nothing.
std::shared_ptr<Api_Manager> CClusterManager::KeptDirectorConnection() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_pDirectorConnection;
}

// Works on a copied pointer, so m_Lock is free while the calls are being ended and the connection
// cannot be destroyed meanwhile.
void CClusterManager::EndDirectorCalls(std::chrono::milliseconds quietLimit)
{
    if (const std::shared_ptr<Api_Manager> pConnection = KeptDirectorConnection())
        pConnection->EndCallsInFlight(quietLimit);
}

void CClusterManager::SetDirectorConnection(std::shared_ptr<Api_Manager> pConnection)
{
    // Locals are destroyed in reverse order, so declaring this before the lock guard lets the
    // mutex go first. If this was the last reference, the old connection's destructor then runs
    // without m_Lock held.
    std::shared_ptr<Api_Manager> pReplaced;   // let go after the lock
    std::lock_guard<std::mutex> lock(m_Lock);
    pReplaced = std::move(m_pDirectorConnection);
    m_pDirectorConnection = std::move(pConnection);
}
