// The connection and bookkeeping exports of the NAS function set: the last
// error, Initialize, StartConnection, EndConnection, the list releases and
// the functions this plug-in does not offer.
#include "nasplugin.h"

#include "pluginlog.h"
#include "sshconnection.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

// One last error serves the whole plug-in, whatever the connection. A successful StartConnection
// does not clear it, so it is meaningful only after a call has failed.
int32_t g_nLastErrorNo = 0;
std::string g_strLastError;

namespace {

// Set once Initialize has succeeded.
bool g_bInitialized = false;

// Releases the entries array but not the list structure, which stays with the caller. The array
// must come from malloc or a relative of it. Resetting the count makes a second release of the
// same list do nothing.
void FreeList(NAS_String_List* pList)
{
    if (pList == nullptr || pList->count <= 0)
        return;
    free(pList->entries);
    pList->entries = nullptr;
    pList->count = 0;
}

} // namespace

void SetError(int32_t nCode, const char* pText)
{
    g_nLastErrorNo = nCode;
    g_strLastError = pText != nullptr ? pText : "";
}

extern "C" {

// Once it has succeeded, later calls return true without starting the logger again; after a
// failure the next call tries anew.
bool Initialize()
{
    if (Logger::Enabled(Logger::DEBUG)) {
        Logger line(Logger::DEBUG);
        line << "Initialize: started.";
    }
    if (g_bInitialized)
        return true;
    g_bInitialized = Logger::Initialize();
    if (Logger::Enabled(Logger::INFO)) {
        Logger line(Logger::INFO);
        line << "Initialize: " << (g_bInitialized ? "succeeded" : "failed") << ".";
    }
    return g_bInitialized;
}

// The handle is ignored because the error is not kept per connection. The code is delivered even
// when there is no text buffer.
void NAS_GetLastError(void* hConnection, int32_t* pCode, char* pText, int32_t nSize)
{
    (void)hConnection;
    if (pCode != nullptr)
        *pCode = g_nLastErrorNo;
    if (pText == nullptr || nSize < 1)
        return;
    // One byte is kept for the NUL: with nSize 8, "StartConnection failed" is cut to "StartCo",
    // and with nSize 1 only the NUL is written.
    const size_t n = std::min(g_strLastError.size(), static_cast<size_t>(nSize - 1));
    memcpy(pText, g_strLastError.data(), n);
    pText[n] = '\0';
}

// Port, connection type and cluster flag have no effect here. The returned handle is a heap object
// that the caller must pass to EndConnection.
void* StartConnection(const char* pAddress, int32_t nPort, int32_t nConnectionType, const char* pUser,
                      const char* pPassword, int32_t nCluster)
{
    (void)nPort;
    (void)nConnectionType;
    (void)nCluster;
    // Null arguments become empty texts, since building a std::string from a null pointer is
    // undefined.
    const std::string sAddress = pAddress != nullptr ? pAddress : "";
    const std::string sUser = pUser != nullptr ? pUser : "";
    if (Logger::Enabled(Logger::DEBUG)) {
        Logger line(Logger::DEBUG);
        line << "StartConnection: ip='" << sAddress << "', user='" << sUser << "'.";
    }
    SshConnection* pConnection = new SshConnection();
    std::string sError;
    if (!pConnection->sshconnect(sAddress, sUser, pPassword != nullptr ? pPassword : "", sError)) {
        // The stored code is 0 even though the call failed, so callers must go by the null handle
        // and the text.
        SetError(0, ("StartConnection failed: " + sError).c_str());
        delete pConnection;
        return nullptr;
    }
    return pConnection;
}

void EndConnection(void* hConnection)
{
    if (Logger::Enabled(Logger::DEBUG)) {
        Logger line(Logger::DEBUG);
        line << "@" << hConnection << ": EndConnection: handle=@" << hConnection;
    }
    // The void pointer carries no type, so the handle must be one from StartConnection and not yet
    // ended; deleting null does nothing.
    delete static_cast<SshConnection*>(hConnection);
}

void NAS_String_List_Free(NAS_String_List* pList) { FreeList(pList); }
void NAS_Snapvault_List_Free(NAS_String_List* pList) { FreeList(pList); }
void NAS_Snapdiff_List_Free(NAS_String_List* pList) { FreeList(pList); }

// Functions not offered accept any arguments through the ellipsis, ignore them and return null.
// They do not set the last error, so NAS_GetLastError still gives whatever was stored before.
void* NAS_GetVersion(...) { return nullptr; }
void* GetSystemName(...) { return nullptr; }
void* ListShares(...) { return nullptr; }
void* GetShareVolume(...) { return nullptr; }
void* ParseShare(...) { return nullptr; }
void* StartSnapdiff(...) { return nullptr; }
void* EndSnapdiff(...) { return nullptr; }
void* ListDiffFiles(...) { return nullptr; }
void* ListQTrees(...) { return nullptr; }
void* ListDirs(...) { return nullptr; }
void* ListSnapvaults(...) { return nullptr; }
void* SnapvaultCreate(...) { return nullptr; }
void* SnapvaultModify(...) { return nullptr; }
void* SnapvaultStatus(...) { return nullptr; }
void* SnapvaultUpdate(...) { return nullptr; }
void* SnapvaultDelete(...) { return nullptr; }
void* SnapvaultRelease(...) { return nullptr; }
void* SnapvaultRestore(...) { return nullptr; }

} // extern "C"
