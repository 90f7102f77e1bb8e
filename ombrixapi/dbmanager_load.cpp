// The database manager's databases: the library directory, the driver
// table, loading a driver plug-in, AddDatabase and the dedicated connection.
#include <strings.h>

#include <cstdio>
#include <exception>

#include "ombrixapi/dbmanager.h"
#include "platform/threadstart.h"
#include "qvlocale/localizedstring.h"

namespace {

// The plug-in's entry points.
using GetAPIVersionFn = const char* (*)();
using CreateDatabaseObjectFn = ApiDatabase* (*)(DBErrorHandler*);
const char kGetAPIVersion[] = "GetAPIVersion";
const char kCreateDatabaseObject[] = "CreateDatabaseObject";
// The interface version this manager works with.
const char kAPIVersion[] = "1.6";

// The type of a type text; 0 for an unknown one.
int TypeOfText(const char* pszType)
{
    if (pszType == nullptr)
        return 0;
    if (strcasecmp(pszType, "PostgreSQL") == 0)
        return DB_TYPE_POSTGRESQL;
    if (strcasecmp(pszType, "PostgreSQL_Embedded") == 0)
        return DB_TYPE_POSTGRESQL_EMBEDDED;
    return 0;
}

std::string InvalidTypeText(const char* pszType)
{
    return CTranslatedLocalizedString("INVALID_DATABASE_TYPE", CFormattableData(pszType)).m_sText;
}

const char* Text(const char* psz)
{
    return psz != nullptr ? psz : "";
}

} // namespace

bool DBManager::SetLibraryDirectory(const char* pszDirectory)
{
    std::string sDirectory = Text(pszDirectory);
    // Plug-ins load only from the install root, never from a directory that
    // depends on the working directory or from the loader's search path.
    if (!sDirectory.empty() && sDirectory[0] != '/')
        return false;
    if (!sDirectory.empty() && sDirectory.back() != '/')
        sDirectory += '/';
    std::lock_guard<std::mutex> guard(m_Lock);
    m_sLibraryDirectory = sDirectory;
    return true;
}

std::string DBManager::GetLibraryDirectory()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_sLibraryDirectory;
}

std::string DBManager::GetLastErrorText()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_sLastError;
}

void DBManager::RegisterDriver(int nType, const char* pszFileName)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    DriverEntry driver;
    driver.m_nType = nType;
    driver.m_sFileName = Text(pszFileName);
    m_Drivers.push_back(driver);
}

int DBManager::LoadDriver(int nType, CPlatformLibraryLoader& library)
{
    // The first plug-in of the type that loads and has its version symbol.
    int nResult = 1;  // no driver for the type; the last error was preset
    for (const DriverEntry& driver : m_Drivers) {
        if (driver.m_nType != nType)
            continue;
        nResult = 3;
        const std::string sPath = m_sLibraryDirectory + driver.m_sFileName;
        if (m_sLibraryDirectory.empty()) {
            m_sLastError = "No library directory set for the database plug-in (" + sPath + ")";
            continue;
        }
        if (!library.Load(sPath.c_str(), m_sLastError))
            continue;
        if (library.GetSymbol(kGetAPIVersion) == nullptr) {
            m_sLastError = "Failed to retreive database API version from dynamic library: " + sPath;
            library.Unload();
            continue;
        }
        nResult = 0;
        break;
    }
    if (nResult != 0)
        return nResult;

    const auto pfnVersion = reinterpret_cast<GetAPIVersionFn>(library.GetSymbol(kGetAPIVersion));
    const char* pszVersion = Text(pfnVersion());
    if (std::string(pszVersion) != kAPIVersion) {
        m_sLastError = std::string("Incompatible Database API Version ") + pszVersion +
                       ". Expected " + kAPIVersion + ".";
        library.Unload();
        return 3;
    }
    return 0;
}

ApiDatabase* DBManager::CreateObject(DatabaseEntry& entry, bool* pbNoFunction)
{
    const auto pfnCreate = entry.library != nullptr
                               ? reinterpret_cast<CreateDatabaseObjectFn>(
                                     entry.library->GetSymbol(kCreateDatabaseObject))
                               : nullptr;
    if (pfnCreate == nullptr) {
        if (pbNoFunction != nullptr)
            *pbNoFunction = true;
        return nullptr;
    }
    ApiDatabase* pDatabase = nullptr;
    try {
        pDatabase = pfnCreate(this);
    } catch (const std::exception& e) {
        LogException(e, __FILE__, __LINE__);
        return nullptr;
    }
    if (pDatabase == nullptr)
        return nullptr;
    if (!entry.sDriver.empty())
        pDatabase->m_sDriver = entry.sDriver;
    pDatabase->m_sHost = entry.sHost;
    pDatabase->m_sInstance = entry.sInstance;
    pDatabase->m_sUser = entry.sUser;
    pDatabase->m_sPassword = entry.sPassword;
    pDatabase->m_sDatabaseName = entry.sDatabase;
    pDatabase->m_nPort = entry.nPort;
    return pDatabase;
}

int DBManager::AddDatabase(long nId, int nPoolSize, const char* pszType, const char* pszHost,
                           const char* pszInstance, const char* pszUser, const char* pszPassword,
                           const char* pszDatabase, long nPort, const char* pszDriver)
{
    const int nType = TypeOfText(pszType);
    const std::string sInvalidType = InvalidTypeText(pszType);
    std::unique_lock<std::mutex> lock(m_Lock);
    if (nType == 0) {
        m_sLastError = sInvalidType;
        return 3;
    }

    auto it = m_Databases.find(nId);
    if (it == m_Databases.end()) {
        auto library = std::make_unique<CPlatformLibraryLoader>();
        m_sLastError = sInvalidType;
        if (m_Drivers.empty())
            return 1;
        const int nResult = LoadDriver(nType, *library);
        if (nResult != 0)
            return nResult;
        DatabaseEntry entry;
        entry.library = std::move(library);
        it = m_Databases.emplace(nId, std::move(entry)).first;
    }

    DatabaseEntry& entry = it->second;
    entry.nPoolSize = nPoolSize;
    entry.nType = nType;
    entry.sHostName = Text(pszHost);
    entry.nProbePort = kProbePort;
    entry.bHostUp = true;
    if (pszDriver != nullptr)
        entry.sDriver = pszDriver;
    entry.sHost = Text(pszHost);
    entry.sInstance = Text(pszInstance);
    entry.sUser = Text(pszUser);
    entry.sPassword = Text(pszPassword);
    entry.sDatabase = Text(pszDatabase);
    entry.nPort = nPort;

    if (entry.library == nullptr || entry.library->GetSymbol(kCreateDatabaseObject) == nullptr) {
        m_sLastError = "Failed to find database creation function in database";
        return 3;
    }

    for (int i = 0; i < nPoolSize; ++i) {
        ApiDatabase* pDatabase = CreateObject(entry, nullptr);
        if (pDatabase == nullptr) {
            if (i == 0) {
                m_sLastError = " Failed to create database object";
                return 3;
            }
            continue;
        }
        // Not in the pool yet, so no other thread sees it while it connects.
        const bool bEcho = m_bEchoConnectFailures;
        lock.unlock();
        const int nConnected = ConnectDatabaseObject(pDatabase);
        std::string sError;
        if (nConnected != 0) {
            sError = Text(pDatabase->GetErrorString());
            if (bEcho) {
                fprintf(stdout, "%s\n", sError.c_str());
                fflush(stdout);
            }
            delete pDatabase;
            pDatabase = nullptr;
        }
        lock.lock();
        if (pDatabase != nullptr) {
            entry.pool.push_back(pDatabase);
            continue;
        }
        m_sLastError = sError;
        if (i == 0)
            return 2;
    }
    return 0;
}

void DBManager::SetConnectFailureEcho(bool bEcho)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_bEchoConnectFailures = bEcho;
}

void DBManager::AddDedicatedConnection(bool bEnable)
{
    std::unique_lock<std::mutex> lock(m_Lock);
    if (!bEnable || m_bDedicatedConnection)
        return;
    for (auto& item : m_Databases) {
        DatabaseEntry& entry = item.second;
        if (entry.library == nullptr || entry.library->GetSymbol(kCreateDatabaseObject) == nullptr)
            return;
        const long nMissing = static_cast<long>(entry.nPoolSize) - static_cast<long>(entry.pool.size());
        if (nMissing < 0)
            continue;
        for (long n = 0; n <= nMissing; ++n) {
            ApiDatabase* pDatabase = CreateObject(entry, nullptr);
            if (pDatabase == nullptr)
                continue;
            lock.unlock();
            const bool bConnected = ConnectDatabaseObject(pDatabase) == 0;
            if (!bConnected)
                delete pDatabase;
            lock.lock();
            if (bConnected) {
                entry.pool.push_back(pDatabase);
                m_bDedicatedConnection = true;
            }
        }
    }
}
