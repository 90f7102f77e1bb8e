// The database manager's upkeep and reports: the keep-alive and reconnect
// pass, the connection and host states, the connection details and type.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "ombrixapi/dbmanager.h"
#include "platform/ping.h"
#include "qvlocale/localizedstring.h"

namespace {

// Valid without touching an object another thread is connecting.
bool IsValidNow(ApiDatabase* pDatabase)
{
    return !pDatabase->m_bConnecting && pDatabase->isValid();
}

// Whether a host the probe reached is up: unless every connection of its
// pool is lost (an empty pool, or one valid connection, is up).
bool PoolIsUp(const std::vector<ApiDatabase*>& pool)
{
    bool bAnyValid = false;
    bool bAnyInvalid = false;
    for (ApiDatabase* pDatabase : pool) {
        if (IsValidNow(pDatabase))
            bAnyValid = true;
        else
            bAnyInvalid = true;
    }
    return bAnyValid || !bAnyInvalid;
}

// The address a host name is probed at: "(local)" is this machine.
const char* ProbedHost(const std::string& sHost)
{
    return sHost == "(local)" ? "127.0.0.1" : sHost.c_str();
}

std::string Label(const char* pszKey)
{
    return CTranslatedLocalizedString(pszKey).m_sText;
}

} // namespace

time_t DBManager::Now()
{
    return time(nullptr);
}

bool DBManager::ProbePort(const char*, int)
{
    return false;
}

bool DBManager::ProbeServerPort(const char*, int, int)
{
    return false;
}

bool DBManager::ProbePing(const char* pszHost)
{
    CPing ping(pszHost, 4);
    return ping.StartPing();
}

void DBManager::RefreshConnections()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    for (auto& item : m_Databases) {
        DatabaseEntry& entry = item.second;
        // The pool may grow while the lock is released: index, not iterator.
        for (size_t i = 0; i < entry.pool.size(); ++i) {
            ApiDatabase* pDatabase = entry.pool[i];
            if (pDatabase->m_bConnecting)
                continue;
            std::string sStatement;
            time_t tLast = 0;
            pDatabase->GetStatementInfo(sStatement, tLast);
            if (pDatabase->isValid() && !pDatabase->IsExclusivelyHeld() &&
                pDatabase->m_nStatementsExecuting.load() == 0 &&
                Now() - tLast > kKeepAliveIdleSeconds) {
                // "SELECT version()" keeps the idle connection open.
                lock.unlock();
                char szVersion[1024];
                pDatabase->GetVersion(szVersion, sizeof(szVersion));
                lock.lock();
            }
            if (!pDatabase->m_bConnecting && !pDatabase->isValid())
                ReconnectUnlocked(lock, item.first, entry, pDatabase);
        }
    }
}

void DBManager::GetConnectionStates(std::vector<DBConnectionState>& states)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    for (const auto& item : m_Databases) {
        for (ApiDatabase* pDatabase : item.second.pool) {
            DBConnectionState state;
            state.m_nState = IsValidNow(pDatabase) ? pDatabase->m_nStatementsExecuting.load() : -1;
            state.m_nCallsInProgress = pDatabase->m_nCallsInProgress.load();
            time_t tLast = 0;
            pDatabase->GetStatementInfo(state.m_sLastStatement, tLast);
            state.m_tLastStatement = static_cast<long>(tLast);
            states.push_back(std::move(state));
        }
    }
}

void DBManager::GetDatabaseHostStates(std::vector<DatabaseHostState>& states)
{
    states.clear();
    struct Probe {
        long nId;
        DatabaseHostState state;
    };
    std::vector<Probe> probes;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        for (const auto& item : m_Databases)
            probes.push_back({item.first, {item.second.sHostName, item.second.nProbePort, false}});
    }
    for (Probe& probe : probes) {
        const char* pszProbed = ProbedHost(probe.state.m_sHostName);
        probe.state.m_bUp = ProbePort(pszProbed, probe.state.m_nProbePort) || ProbePing(pszProbed);
    }
    std::lock_guard<std::mutex> guard(m_Lock);
    for (Probe& probe : probes) {
        auto it = m_Databases.find(probe.nId);
        if (it == m_Databases.end())
            continue;
        // A reachable host is up unless every connection to it is lost.
        if (probe.state.m_bUp)
            probe.state.m_bUp = PoolIsUp(it->second.pool);
        it->second.bHostUp = probe.state.m_bUp;
        states.push_back(probe.state);
    }
}

void DBManager::CheckServers(std::vector<DBServerState>& out)
{
    out.clear();
    struct Probe {
        long nId;
        DBServerState state;
    };
    std::vector<Probe> probes;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        for (const auto& item : m_Databases) {
            const long nPort = item.second.nPort < 1 ? 5432 : item.second.nPort;
            probes.push_back({item.first, {item.second.sHost, static_cast<int>(nPort), 0}});
        }
    }
    for (Probe& probe : probes) {
        const bool bAnswers = ProbeServerPort(ProbedHost(probe.state.m_sHost), probe.state.m_nPort, kServerProbeMs);
        probe.state.m_nState = bAnswers ? 1 : 0;
    }
    std::lock_guard<std::mutex> guard(m_Lock);
    for (Probe& probe : probes) {
        auto it = m_Databases.find(probe.nId);
        if (it == m_Databases.end())
            continue;
        if (probe.state.m_nState == 1)
            probe.state.m_nState = PoolIsUp(it->second.pool) ? 1 : 0;
        out.push_back(probe.state);
    }
}

void DBManager::GetConnectionInfo(long nId, std::vector<std::pair<std::string, std::string>>& info)
{
    std::string sHost;
    std::string sUser;
    long nPort = 0;
    int nType = 0;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        auto it = m_Databases.find(nId);
        if (it == m_Databases.end())
            return;
        sHost = it->second.sHost;
        sUser = it->second.sUser;
        nPort = it->second.nPort;
        nType = it->second.nType;
    }
    if (nType == DB_TYPE_POSTGRESQL) {
        char szPort[32];
        snprintf(szPort, sizeof(szPort), "%d", nPort < 1 ? 5432 : static_cast<int>(nPort));
        info.emplace_back(Label("HELPMSG_ABOUT_DB_HOST"), sHost);
        info.emplace_back(Label("HELPMSG_ABOUT_DB_PORT"), szPort);
        info.emplace_back(Label("HELPMSG_ABOUT_DB_USER"), sUser);
    } else if (nType == DB_TYPE_POSTGRESQL_EMBEDDED) {
        info.emplace_back(Label("HELPMSG_ABOUT_DB_INSTANCE"), sHost);
        info.emplace_back(Label("HELPMSG_ABOUT_DB_USER"), sUser);
    }
}

int DBManager::GetDatabaseType(long nId)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    auto it = m_Databases.find(nId);
    return it == m_Databases.end() ? 0 : it->second.nType;
}
