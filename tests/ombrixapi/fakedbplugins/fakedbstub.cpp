// A database driver plug-in for the manager's tests, without a database.
// Built several times with different definitions:
//   QV_FAKE_VERSION "x.y"   what GetAPIVersion answers (default "1.6")
//   QV_FAKE_NO_VERSION      GetAPIVersion is missing
//   QV_FAKE_NO_CREATE       CreateDatabaseObject is missing
// The test scripts the objects through QvFakeDbSetScript (found with dlsym
// in the loaded plug-in): one letter per object, in the order they are made:
//   'c' made and connects, 'f' made but its connects fail, 'n' not made
//   (CreateDatabaseObject answers null).  Objects behind the script connect.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "ombrixapi/apidatabase.h"

#ifndef QV_FAKE_VERSION
#define QV_FAKE_VERSION "1.6"
#endif

#define QV_FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex g_ScriptLock;
std::string g_sScript;
int g_nMade = 0;          // CreateDatabaseObject calls so far
std::atomic<int> g_nLive{0};  // objects not yet deleted

class CFakeDatabase : public ApiDatabase {
public:
    CFakeDatabase(DBErrorHandler* pHandler, int nIndex, bool bRefuse)
        : ApiDatabase(pHandler), m_nIndex(nIndex), m_bRefuse(bRefuse)
    {
        ++g_nLive;
    }
    ~CFakeDatabase() override { --g_nLive; }

    int GetLastError() override { return m_bRefuse ? 1 : 0; }
    const char* GetErrorString() override { return m_sError.c_str(); }
    int Connect(const char* pszHost, const char*, const char*, const char*, const char*, long,
                const char*) override
    {
        if (m_bRefuse) {
            m_sError = "connection refused: object " + std::to_string(m_nIndex) + " at " +
                       pszHost;
            return -1;
        }
        m_bConnected = true;
        return 0;
    }
    void Disconnect() override { m_bConnected = false; }
    bool GetVersion(char* pszBuffer, unsigned nSize) override
    {
        ExecuteSQL("SELECT version()", 0);
        snprintf(pszBuffer, nSize, "fake");
        return true;
    }
    void ConstructLimitStatement(std::string&, unsigned) override {}
    bool isValid() override { return m_bConnected.load(); }
    bool SupportsStatementPreparation() override { return false; }
    ApiDriverStatement* PrepareStatement(const char*) override { return nullptr; }
    void EscapeString(char* pszOut, const char*, int, bool) override { *pszOut = 0; }
    void EscapeBinary(char* pszOut, const char*, int, bool) override { *pszOut = 0; }
    void Long2Time(char* pszOut, long) override { *pszOut = 0; }
    void Time2Long(char* pszOut, const char*) override { *pszOut = 0; }
    ApiResultSet* ExecuteQuery(const char*) override { return nullptr; }
    int ExecuteSQL(const char* pszSQL, long) override
    {
        RecordStatement(pszSQL, time(nullptr));
        return 0;
    }

private:
    int m_nIndex;
    bool m_bRefuse;
    std::atomic<bool> m_bConnected{false};
    std::string m_sError;
};

} // namespace

#ifndef QV_FAKE_NO_VERSION
QV_FAKE_EXPORT const char* GetAPIVersion()
{
    return QV_FAKE_VERSION;
}
#endif

#ifndef QV_FAKE_NO_CREATE
QV_FAKE_EXPORT ApiDatabase* CreateDatabaseObject(DBErrorHandler* pHandler)
{
    std::lock_guard<std::mutex> guard(g_ScriptLock);
    const int nIndex = g_nMade++;
    const char c = static_cast<size_t>(nIndex) < g_sScript.size() ? g_sScript[nIndex] : 'c';
    if (c == 'n')
        return nullptr;
    return new CFakeDatabase(pHandler, nIndex, c == 'f');
}
#endif

// Starts a new script; the object count starts again at 0.
QV_FAKE_EXPORT void QvFakeDbSetScript(const char* pszScript)
{
    std::lock_guard<std::mutex> guard(g_ScriptLock);
    g_sScript = pszScript != nullptr ? pszScript : "";
    g_nMade = 0;
}

// Objects made since the script was set, and objects alive now.
QV_FAKE_EXPORT void QvFakeDbCounts(int* pnMade, int* pnLive)
{
    std::lock_guard<std::mutex> guard(g_ScriptLock);
    *pnMade = g_nMade;
    *pnLive = g_nLive.load();
}
