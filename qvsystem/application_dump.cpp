// The system-database dump's access to the database.
#include "qvsystem/application.h"

#include "qvsystem/dbpasswordfile.h"
#include "qvsystem/startsettings.h"

void CQvSystemApplication::SetDumpDatabaseAccess(const SDatabaseSettings& db)
{
    SDumpDatabaseAccess access;
    if (!db.m_sHost.empty())
        access.sHost = db.m_sHost;
    else if (!db.m_sInstance.empty())
        access.sHost = db.m_sInstance;
    access.nPort = db.m_nPort;
    access.sDatabase = db.m_sName;
    access.sUser = db.m_sUser;
    const std::string sPassword = db.m_sPassword;
    access.writePasswordFile = [sPassword](const char* pszPath, CApiError& error) {
        return WriteDatabasePasswordFile(pszPath, sPassword, error);
    };
    std::lock_guard<std::mutex> lock(m_Lock);
    m_DumpAccess = std::move(access);
}

SDumpDatabaseAccess CQvSystemApplication::GetDumpDatabaseAccess() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_DumpAccess;
}
