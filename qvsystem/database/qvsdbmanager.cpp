#include "qvsystem/database/qvsdbmanager.h"

#include "api/eventlog.h"
#include "api/socketsender.h"
#include "ombrixapi/apierror.h"

QVS_DBManager g_DBManager;

QVS_DBManager::QVS_DBManager()
{
    RegisterDriver(DB_TYPE_POSTGRESQL, "libqvdb_pgsql.so");
}

QVS_DBManager::~QVS_DBManager() = default;

void QVS_DBManager::ReportDatabaseError(int nStatus, const char* pszMessage,
                                        const char* pszStatement)
{
    // The values a database error of CApiError (type word 0x304) gets in
    // the event log: severity class 3 - 1, category 4.
    AddEventLog(2, 4, nStatus, pszMessage, "", 0, pszStatement);
}

bool QVS_DBManager::GetConnectionParameters(long nId, std::string& sHost, long& nPort,
                                            std::string& sDatabase, std::string& sUser,
                                            std::string& sPassword)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    auto it = m_Databases.find(nId);
    if (it == m_Databases.end())
        return false;
    sHost = it->second.sHost;
    nPort = it->second.nPort;
    sDatabase = it->second.sDatabase;
    sUser = it->second.sUser;
    sPassword = it->second.sPassword;
    return true;
}

bool QVS_DBManager::ProbePort(const char* pszHost, int nPort)
{
    SocketSender sender(0);
    CApiError error;
    const bool bConnected = sender.Connect(pszHost, nPort, &error);
    sender.Close(true);
    return bConnected;
}
