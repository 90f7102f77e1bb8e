/*
 * Loads the PostgreSQL driver library and gives tests database objects, connections and a
 * connection manager for the server named by the PG* environment variables. The library is loaded
 * once, on the first PgSQLPlugin() call, and NewPgSQLDatabase() makes its objects through the
 * entry points found then. The variables are read again at each call, so an unset one simply
 * becomes an empty string, or 0 for the port.
 */
#include "common/pgplugin.h"
#include "common/buildpaths.h"

#include <cstdlib>

#include "platform/libraryloader.h"

namespace {

std::string Environment(const char* pszName)
{
    const char* psz = std::getenv(pszName);
    return psz != nullptr ? psz : "";
}

long EnvironmentPort()
{
    const std::string sPort = Environment("PGPORT");
    return sPort.empty() ? 0 : std::atol(sPort.c_str());
}

} // namespace

const char* PgSkipReason()
{
    if (Environment("PGHOST").empty())
        return "PGHOST is not set: no PostgreSQL server to test against "
               "(scripts/test.sh starts a throw-away server and exports PGHOST)";
    return nullptr;
}

const PgSQLPluginEntries& PgSQLPlugin()
{
    // Never deleted, so no destructor of the loader runs at process exit while objects made by the
    // library may still exist.
    static CPlatformLibraryLoader* s_pLoader = new CPlatformLibraryLoader;
    static const PgSQLPluginEntries s_Entries = [] {
        PgSQLPluginEntries entries;
        // A failed load is kept as well: later calls return the same sError without another
        // attempt.
        if (!s_pLoader->Load(buildpaths::PgSQLPlugin(), entries.sError))
            return entries;
        entries.pfnGetAPIVersion =
            reinterpret_cast<const char* (*)()>(s_pLoader->GetSymbol("GetAPIVersion"));
        entries.pfnCreateDatabaseObject = reinterpret_cast<ApiDatabase* (*)(DBErrorHandler*)>(
            s_pLoader->GetSymbol("CreateDatabaseObject"));
        return entries;
    }();
    return s_Entries;
}

const char* PgSQLPluginDirectory()
{
    // Called only for its effect: the load has been attempted before the directory is handed out.
    PgSQLPlugin();
    return buildpaths::PgSQLPluginDir();
}

std::unique_ptr<ApiDatabase> NewPgSQLDatabase(DBErrorHandler* pHandler)
{
    const PgSQLPluginEntries& plugin = PgSQLPlugin();
    if (plugin.pfnCreateDatabaseObject == nullptr)
        return nullptr;
    return std::unique_ptr<ApiDatabase>(plugin.pfnCreateDatabaseObject(pHandler));
}

std::string QueryValue(ApiDatabase* pDatabase, const char* pszSQL)
{
    std::unique_ptr<ApiResultSet> rows(pDatabase->ExecuteQuery(pszSQL));
    // A query that gives no rows also ends here, just like one that failed.
    if (!rows || rows->Next() != 0)
        return "<failed>";
    std::string sValue;
    rows->getString(0, sValue);
    return sValue;
}

int ConnectToTestServer(ApiDatabase& db)
{
    return db.Connect(Environment("PGHOST").c_str(), "", Environment("PGUSER").c_str(), "",
                      Environment("PGDATABASE").c_str(), EnvironmentPort(), "");
}

void SetTestServerParameters(ApiDatabase& db)
{
    db.m_sHost = Environment("PGHOST");
    db.m_sUser = Environment("PGUSER");
    db.m_sDatabaseName = Environment("PGDATABASE");
    db.m_nPort = EnvironmentPort();
}

CPgTestManager::CPgTestManager()
{
    SetLibraryDirectory(PgSQLPluginDirectory());
    RegisterDriver(DB_TYPE_POSTGRESQL, "libqvdb_pgsql.so");
}

int CPgTestManager::AddTestDatabase(long nId, int nPoolSize, int nPort)
{
    const std::string sHost = nPort != 0 ? "127.0.0.1" : Environment("PGHOST");
    return AddDatabase(nId, nPoolSize, "PostgreSQL", sHost.c_str(), "", Environment("PGUSER").c_str(),
                       "", Environment("PGDATABASE").c_str(), nPort != 0 ? nPort : EnvironmentPort(),
                       nullptr);
}

void CPgTestManager::ReportDatabaseError(int, const char*, const char*) {}

bool CPgTestConnection::Open()
{
    if (m_Manager.AddTestDatabase(0, 1) != 0) {
        m_sError = m_Manager.GetLastErrorText();
        return false;
    }
    m_pDb = m_Manager.GetConnection(0, false);
    return m_pDb != nullptr;
}
