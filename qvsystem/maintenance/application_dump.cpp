// The system-database dump's access to the database.
#include "qvsystem/app/application.h"

#include <string>

#include "qvsystem/database/qvsdbmanager.h"
#include "qvsystem/maintenance/dbpasswordfile.h"

SDumpDatabaseAccess CQvSystemApplication::GetDumpDatabaseAccess() const
{
    SDumpDatabaseAccess access;
    std::string sHost;
    std::string sPassword;
    if (g_DBManager.GetConnectionParameters(0, sHost, access.nPort, access.sDatabase, access.sUser, sPassword) &&
        !sHost.empty())
        access.sHost = sHost;
    access.writePasswordFile = [sPassword](const char* pszPath, CApiError& error) {
        return WriteDatabasePasswordFile(pszPath, sPassword, error);
    };
    return access;
}
