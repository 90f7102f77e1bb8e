// A NAS plug-in for the storage-array tests: the whole function set with
// answers the test scripts and a log of every call.  Built under each file
// name the array kinds load; each file is its own library with its own
// state.  FAKE_NAS_WITHOUT_SYSTEM_NAME leaves out GetSystemName,
// FAKE_NAS_WITHOUT_TWO leaves out NAS_GetVersion and ConstructSnapPath.
//
// Control (fakenascontrol.h): FakeNasSet(key, value) with the keys
//   "fail"   names of functions that answer false (StartConnection: null),
//            separated by ","; "Initialize" among them fails Initialize
//   "code", "text"   what NAS_GetLastError answers
//   "list"   the entries of ListVolumes / ListShares / ListSnapshots, "\n"
//            between them ("" none)
//   "fs", "server", "path", "snappath"   outputs of GetShareVolume,
//            ParseShare and ConstructSnapPath ("snappath" may be longer
//            than the buffer; it is cut and terminated)
//   "hold"   a function that waits, once entered, until FakeNasRelease
// FakeNasCalls() is the log, one line per call: the name and its text
// arguments separated by "|" (StartConnection: address|port|type|user|
// password|cluster).  FakeNasReset() forgets answers and log.
//
// A server program that loads the plug-in in a process of its own takes
// its first answers from its environment: QV_FAKE_NAS_LIST, _FAIL, _CODE
// and _TEXT set "list", "fail", "code" and "text" ("\n" in the list's
// variable a line break); QV_FAKE_NAS_LOG names a file each log line is
// appended to as well.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

struct NAS_String_List {
    int32_t count;
    char* entries;
};

std::mutex g_Mutex;
std::condition_variable g_Changed;
std::map<std::string, std::string> g_Answers;
std::string g_sLog;
std::string g_sLogCopy;
bool g_bHeld = false;
bool g_bReleased = false;
int g_nHandles = 0;

std::string Answer(const std::string& sKey)
{
    auto it = g_Answers.find(sKey);
    return it == g_Answers.end() ? std::string() : it->second;
}

bool Fails(const char* pszName)
{
    std::stringstream in(Answer("fail"));
    std::string sItem;
    while (std::getline(in, sItem, ','))
        if (sItem == pszName)
            return true;
    return false;
}

// The answers and the log file of the environment (see the top).
std::string g_sLogFile;
void ReadEnvironment()
{
    static const std::pair<const char*, const char*> kVariables[] = {
        {"QV_FAKE_NAS_LIST", "list"}, {"QV_FAKE_NAS_FAIL", "fail"}, {"QV_FAKE_NAS_CODE", "code"},
        {"QV_FAKE_NAS_TEXT", "text"}};
    for (const auto& [pszVariable, pszKey] : kVariables) {
        if (const char* pszValue = std::getenv(pszVariable)) {
            std::string sValue = pszValue;
            for (size_t n = sValue.find("\\n"); n != std::string::npos; n = sValue.find("\\n", n + 1))
                sValue.replace(n, 2, "\n");
            g_Answers[pszKey] = sValue;
        }
    }
    if (const char* pszLog = std::getenv("QV_FAKE_NAS_LOG"))
        g_sLogFile = pszLog;
}
const bool g_bEnvironmentRead = (ReadEnvironment(), true);

// Logs the call, waits when it is the held one, answers whether it succeeds.
bool Enter(const char* pszName, const std::vector<std::string>& args)
{
    std::unique_lock lock(g_Mutex);
    std::string sLine = pszName;
    for (const std::string& s : args)
        sLine += "|" + s;
    sLine += "\n";
    g_sLog += sLine;
    if (!g_sLogFile.empty()) {
        if (std::FILE* pFile = std::fopen(g_sLogFile.c_str(), "a")) {
            std::fputs(sLine.c_str(), pFile);
            std::fclose(pFile);
        }
    }
    if (Answer("hold") == pszName) {
        g_bHeld = true;
        g_Changed.notify_all();
        g_Changed.wait(lock, [] { return g_bReleased; });
    }
    return !Fails(pszName);
}

void CopyOut(char* pszOut, int32_t nSize, const std::string& s)
{
    if (pszOut == nullptr || nSize <= 0)
        return;
    size_t n = std::min(s.size(), static_cast<size_t>(nSize - 1));
    std::memcpy(pszOut, s.data(), n);
    pszOut[n] = '\0';
}

bool FillList(NAS_String_List* pList)
{
    std::vector<std::string> entries;
    std::string sList;
    {
        std::lock_guard lock(g_Mutex);
        sList = Answer("list");
    }
    std::stringstream in(sList);
    std::string sItem;
    while (std::getline(in, sItem, '\n'))
        entries.push_back(sItem);
    pList->count = static_cast<int32_t>(entries.size());
    if (entries.empty())
        return true;
    pList->entries = static_cast<char*>(std::calloc(entries.size(), 1024));
    for (size_t i = 0; i < entries.size(); ++i)
        CopyOut(pList->entries + i * 1024, 1024, entries[i]);
    return true;
}

std::string Text(const char* psz)
{
    return psz == nullptr ? "(null)" : psz;
}

}  // namespace

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

FAKE_EXPORT void FakeNasSet(const char* pszKey, const char* pszValue)
{
    std::lock_guard lock(g_Mutex);
    g_Answers[pszKey] = pszValue;
}

FAKE_EXPORT void FakeNasReset()
{
    std::lock_guard lock(g_Mutex);
    g_Answers.clear();
    g_sLog.clear();
    g_bHeld = false;
    g_bReleased = false;
}

FAKE_EXPORT const char* FakeNasCalls()
{
    std::lock_guard lock(g_Mutex);
    g_sLogCopy = g_sLog;
    return g_sLogCopy.c_str();
}

// Waits up to nMilliseconds for the held function to be entered.
FAKE_EXPORT bool FakeNasWaitHeld(int nMilliseconds)
{
    std::unique_lock lock(g_Mutex);
    return g_Changed.wait_for(lock, std::chrono::milliseconds(nMilliseconds), [] { return g_bHeld; });
}

FAKE_EXPORT void FakeNasRelease()
{
    std::lock_guard lock(g_Mutex);
    g_bReleased = true;
    g_Changed.notify_all();
}

// Connections started and not yet ended.
FAKE_EXPORT int FakeNasOpenHandles()
{
    std::lock_guard lock(g_Mutex);
    return g_nHandles;
}

FAKE_EXPORT bool Initialize()
{
    return Enter("Initialize", {});
}

FAKE_EXPORT void NAS_GetLastError(void* pHandle, int32_t* pnCode, char* pszText, int32_t nSize)
{
    Enter("NAS_GetLastError", {pHandle == nullptr ? "null" : "handle"});
    std::lock_guard lock(g_Mutex);
    *pnCode = std::atoi(Answer("code").c_str());
    CopyOut(pszText, nSize, Answer("text"));
}

FAKE_EXPORT void* StartConnection(const char* pszAddress, int nPort, int nType, const char* pszUser,
                                  const char* pszPassword, int nCluster)
{
    if (!Enter("StartConnection", {Text(pszAddress), std::to_string(nPort), std::to_string(nType), Text(pszUser),
                                   Text(pszPassword), std::to_string(nCluster)}))
        return nullptr;
    std::lock_guard lock(g_Mutex);
    ++g_nHandles;
    return new int(g_nHandles);
}

FAKE_EXPORT void EndConnection(void* pHandle)
{
    Enter("EndConnection", {});
    if (pHandle != nullptr) {
        delete static_cast<int*>(pHandle);
        std::lock_guard lock(g_Mutex);
        --g_nHandles;
    }
}

#ifndef FAKE_NAS_WITHOUT_TWO
FAKE_EXPORT void* NAS_GetVersion()
{
    Enter("NAS_GetVersion", {});
    return nullptr;
}
#endif

#ifndef FAKE_NAS_WITHOUT_SYSTEM_NAME
FAKE_EXPORT void* GetSystemName()
{
    Enter("GetSystemName", {});
    return nullptr;
}
#endif

FAKE_EXPORT bool ListVolumes(void*, NAS_String_List* pList)
{
    return Enter("ListVolumes", {}) && FillList(pList);
}

FAKE_EXPORT bool ListShares(void*, NAS_String_List* pList)
{
    return Enter("ListShares", {}) && FillList(pList);
}

FAKE_EXPORT bool ListSnapshots(void*, const char* pszVolume, NAS_String_List* pList)
{
    return Enter("ListSnapshots", {Text(pszVolume)}) && FillList(pList);
}

FAKE_EXPORT bool CreateSnapshot(void*, const char* pszVolume, const char* pszSnapshot)
{
    return Enter("CreateSnapshot", {Text(pszVolume), Text(pszSnapshot)});
}

FAKE_EXPORT bool DeleteSnapshot(void*, const char* pszVolume, const char* pszSnapshot)
{
    return Enter("DeleteSnapshot", {Text(pszVolume), Text(pszSnapshot)});
}

#ifndef FAKE_NAS_WITHOUT_TWO
FAKE_EXPORT bool ConstructSnapPath(void*, const char* pszPath, const char* pszSnapshot, char* pszOut, int32_t nSize)
{
    if (!Enter("ConstructSnapPath", {Text(pszPath), Text(pszSnapshot), std::to_string(nSize)}))
        return false;
    std::string sOut;
    {
        std::lock_guard lock(g_Mutex);
        sOut = Answer("snappath");
    }
    // Fills the whole buffer when the answer is longer, without a zero.
    if (sOut.size() >= static_cast<size_t>(nSize)) {
        std::memcpy(pszOut, sOut.data(), static_cast<size_t>(nSize));
        return true;
    }
    CopyOut(pszOut, nSize, sOut);
    return true;
}
#endif

FAKE_EXPORT bool GetShareVolume(void*, const char* pszShare, char* pszFs, int32_t nFsSize, char* pszOther,
                                int32_t nOtherSize)
{
    if (!Enter("GetShareVolume", {Text(pszShare)}))
        return false;
    std::lock_guard lock(g_Mutex);
    CopyOut(pszFs, nFsSize, Answer("fs"));
    CopyOut(pszOther, nOtherSize, "other");
    return true;
}

FAKE_EXPORT bool ParseShare(void*, const char* pszShare, char* pszFirst, int32_t nFirstSize, char* pszServer,
                            int32_t nServerSize, char* pszPath, int32_t nPathSize)
{
    if (!Enter("ParseShare", {Text(pszShare)}))
        return false;
    std::lock_guard lock(g_Mutex);
    CopyOut(pszFirst, nFirstSize, "first");
    CopyOut(pszServer, nServerSize, Answer("server"));
    CopyOut(pszPath, nPathSize, Answer("path"));
    return true;
}

FAKE_EXPORT void NAS_String_List_Free(NAS_String_List* pList)
{
    Enter("NAS_String_List_Free", {std::to_string(pList == nullptr ? -1 : pList->count)});
    if (pList == nullptr || pList->count <= 0)
        return;
    std::free(pList->entries);
    pList->entries = nullptr;
    pList->count = 0;
}

FAKE_EXPORT void NAS_Snapvault_List_Free(NAS_String_List* pList)
{
    NAS_String_List_Free(pList);
}

FAKE_EXPORT void NAS_Snapdiff_List_Free(NAS_String_List* pList)
{
    NAS_String_List_Free(pList);
}

// The rest of the set, which the server never binds: logged, answered
// false.
#define FAKE_UNUSED(name)                        \
    FAKE_EXPORT bool name(void*, ...)            \
    {                                            \
        Enter(#name, {});                        \
        return false;                            \
    }
FAKE_UNUSED(CreateSubVolume)
FAKE_UNUSED(ReloadMountdService)
FAKE_UNUSED(ShareSubVolume)
FAKE_UNUSED(UnShareSubVolume)
FAKE_UNUSED(RollbackSnapshot)
FAKE_UNUSED(CloneSnapshot)
FAKE_UNUSED(ShareVolume)
FAKE_UNUSED(InheritVolume)
FAKE_UNUSED(DeleteVolume)
FAKE_UNUSED(StartSnapdiff)
FAKE_UNUSED(EndSnapdiff)
FAKE_UNUSED(ListDiffFiles)
FAKE_UNUSED(ListQTrees)
FAKE_UNUSED(ListDirs)
FAKE_UNUSED(ListSnapvaults)
FAKE_UNUSED(SnapvaultCreate)
FAKE_UNUSED(SnapvaultModify)
FAKE_UNUSED(SnapvaultStatus)
FAKE_UNUSED(SnapvaultUpdate)
FAKE_UNUSED(SnapvaultDelete)
FAKE_UNUSED(SnapvaultRelease)
FAKE_UNUSED(SnapvaultRestore)
