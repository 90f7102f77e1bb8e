/*
 * Plays the archive end of the link for tests: it answers logins, sessions, directories, file
 * chunks and completions from a script the test sets, and records what arrived. Each accepted
 * connection gets a dispatcher that filters a request and hands the archive's own kinds to Handle.
 * Handle runs on the listener's threads while the test thread sets the script and reads the
 * records, so both sides take m_Lock, and the readers return copies. A few counters and switches
 * are atomics instead. Files() rebuilds whole files from the recorded chunks on demand.
 */
#include "common/testnativearchive.h"

#include <netinet/in.h>

#include <algorithm>
#include <thread>

#include "api/apimanager.h"
#include "api/encryptedvalue.h"
#include "api/managercleanup.h"
#include "common/testrsakey.h"
#include "common/waituntil.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/records/nativearchivelink.h"
#include "process/apiservermanager.h"
#include "system/links/nativearchiveconnection.h"

namespace testnativearchive {
namespace {

// The archive server's side of the message set.
class CArchiveCreator : public Api_Creator {
public:
    Abstract_Api_Structure* Create(int nId, int nVersion, int nDirection) override
    {
        return nativearchiveset::Create(nId, nVersion, nDirection);
    }
};
class CArchiveOperations : public Api_Operation_Manager {
public:
    int GetOperationFlags(Api_Server_Manager*, int nId, int nVersion, int nOperation) override
    {
        return nativearchiveset::OperationFlags(nId, nVersion, nOperation);
    }
};
// The archive's constructor hands the addresses of these two to its base, so they sit at namespace
// scope, where they outlive an archive made inside a test. They add no state of their own, and
// several archives can share them.
CArchiveCreator g_Creator;
CArchiveOperations g_Operations;

// Holds the archive by reference, so a dispatcher must not be used after its archive is gone.
class CArchiveDispatcher : public EmptyApiServerManager {
public:
    CArchiveDispatcher(const std::shared_ptr<Api_Manager>& pManager, CTestNativeArchive& archive)
        : EmptyApiServerManager(pManager), m_Archive(archive)
    {
    }
    // Pairs with BeginCall and EndCall in Dispatch: a call still inside Handle finishes before
    // this object is torn down.
    ~CArchiveDispatcher() override { WaitForActiveCalls(); }
    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                 int nOperation) override
    {
        const int32_t nId = pRequest->m_nMessageId;
        // Comes before the choice by message id, so a keep-alive can be left hanging too. A
        // request taken here never reaches Handle and leaves no record but the count.
        if (m_Archive.TakeUnanswered(nId))
            return API_DISPATCH_NO_SEND;
        // Handle knows these five kinds only; the rest, such as the keep-alive, gets the base
        // class's standard answer.
        if (nId != nativearchiveset::kLogin && nId != nativearchiveset::kFile && nId != nativearchiveset::kRequest &&
            nId != nativearchiveset::kDir && nId != nativearchiveset::kComplete)
            return EmptyApiServerManager::Dispatch(pListener, pRequest, pResponse, nOperation);
        BeginCall();
        const int nResult = m_Archive.Handle(pRequest, pResponse, nOperation);
        EndCall();
        // File chunks but the first of a longer file go one-way: the sender
        // waits for no answer, so none is sent.
        if (nId == nativearchiveset::kFile && nOperation != nativearchiveset::kChunkFirst)
            return API_DISPATCH_NO_SEND;
        return nResult;
    }

private:
    CTestNativeArchive& m_Archive;
};

}  // namespace
}  // namespace testnativearchive


CTestNativeArchive::CTestNativeArchive()
    : CLoopbackApiServer(&testnativearchive::g_Creator, &testnativearchive::g_Operations)
{
}

// Stopping belongs here and not in the base: members of this class are destroyed before a base
// destructor runs, and a request still in Handle would then use a dead mutex and dead records.
CTestNativeArchive::~CTestNativeArchive()
{
    Stop();
}

bool CTestNativeArchive::Start()
{
    return StartOnLoopback("TestNativeArchive", "NATIVE_ARCHIVE");
}

// A second call replaces the key, so one key at most is accepted at a time. An empty key sets the
// flag, but Handle still refuses a login that brings none.
void CTestNativeArchive::AcceptKey(const std::string& sPlainKey)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_sAcceptedKey = sPlainKey;
    m_bHasKey = true;
}

// A match is counted as a side effect, so ask once per request. Id 0 means the switch is off and
// matches nothing. Only atomics are touched, so no lock is needed.
bool CTestNativeArchive::TakeUnanswered(int32_t nMessageId)
{
    if (nMessageId == 0 || nMessageId != m_nUnanswered.load())
        return false;
    ++m_nUnansweredSeen;
    return true;
}

// The listener's list can still hold connections that have gone down, so its size alone would
// count too many.
size_t CTestNativeArchive::LiveConnections()
{
    size_t nLive = 0;
    for (const std::shared_ptr<Api_Manager>& pManager : GetConnections())
        nLive += pManager->IsConnected() ? 1 : 0;
    return nLive;
}

std::vector<CTestNativeArchive::Login> CTestNativeArchive::Logins()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Logins;
}

// Takes the public half from the same TestRsaKey() whose private half GetPrivateKey returns; the
// encrypted channel works only while the two match. The setting belongs to no archive object, so
// it stays until ClearKey or another call replaces it.
void CTestNativeArchive::InstallTestKey()
{
    const CTestRsaKey& key = TestRsaKey();
    SetNativeArchivePublicKey(key.m_Modulus, key.m_Exponent);
}

void CTestNativeArchive::ClearKey()
{
    SetNativeArchivePublicKey({}, {});
}

std::shared_ptr<Api_Server_Manager> CTestNativeArchive::CreateServerManager(
    const std::shared_ptr<Api_Manager>& pManager)
{
    ++m_nAccepted;
    return std::make_shared<testnativearchive::CArchiveDispatcher>(pManager, *this);
}

const unsigned char* CTestNativeArchive::GetPrivateKey()
{
    return TestRsaKey().m_PrivateKeyDer.data();
}

int CTestNativeArchive::GetPrivateKeyLength()
{
    return static_cast<int>(TestRsaKey().m_PrivateKeyDer.size());
}

std::vector<CTestNativeArchive::Chunk> CTestNativeArchive::Chunks()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Chunks;
}

// When no connection is live by the end of the wait, nothing is sent and the call still returns
// normally. Each connection gets a message created for it alone.
void CTestNativeArchive::SendQueueState(int64_t nState)
{
    // A connection is listed only after its first messages may have passed.
    WaitUntil([&] { return LiveConnections() > 0; });
    for (const std::shared_ptr<Api_Manager>& pManager : GetConnections()) {
        if (!pManager->IsConnected())
            continue;
        Abstract_Api_Structure* pQueue = nativearchiveset::Create(nativearchiveset::kQueue, 1, 1);
        MessageHeader<NativeArchiveQueueReq>(pQueue)->m_lState = nState;
        pManager->PostRequest(pQueue, 0, 0);
    }
}

// An entry with error 0 still counts as a refusal, since Handle looks for the path first and at
// the number afterwards. A second call for a path replaces its number.
void CTestNativeArchive::RefuseDirectory(const std::string& sPath, int32_t nError)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_RefusedDirs[sPath] = nError;
}

void CTestNativeArchive::HoldNames(const std::string& sPath, std::vector<std::string> names)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_HeldNames[sPath] = std::move(names);
}

void CTestNativeArchive::RefuseSessions(int32_t nError)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_nSessionError = nError;
}

std::vector<CTestNativeArchive::Session> CTestNativeArchive::Sessions()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Sessions;
}

std::vector<int64_t> CTestNativeArchive::Completions()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Completions;
}

std::map<std::string, int64_t> CTestNativeArchive::Directories()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_DirIds;
}

// Works in three passes over one snapshot: map handles to files, group the chunks by file and
// number, then join them. The groups hold pointers into the local chunks vector, so it must stay
// unchanged until the end.
std::map<std::pair<int64_t, std::string>, CTestNativeArchive::File> CTestNativeArchive::Files()
{
    const std::vector<Chunk> chunks = Chunks();
    // Later chunks name their file by the handle its first chunk got; the
    // transport may hand chunks over in another order than they were sent.
    std::map<int64_t, std::pair<int64_t, std::string>> byHandle;
    // Needs a pass of its own: a later chunk may be recorded ahead of the first chunk that
    // explains its handle.
    for (const Chunk& chunk : chunks)
        if (chunk.nOperation == nativearchiveset::kChunkFirst)
            byHandle[chunk.nAnswerHandle] = {chunk.nDirId, chunk.sName};
    std::map<std::pair<int64_t, std::string>, std::map<int64_t, const Chunk*>> grouped;
    std::map<std::pair<int64_t, std::string>, File> files;
    for (const Chunk& chunk : chunks) {
        std::pair<int64_t, std::string> key{chunk.nDirId, chunk.sName};
        // Whole and first chunks carry directory and name themselves; the others are found through
        // their handle.
        if (chunk.nOperation != nativearchiveset::kChunkWhole && chunk.nOperation != nativearchiveset::kChunkFirst) {
            const auto it = byHandle.find(chunk.nHandle);
            if (it == byHandle.end())
                continue;
            key = it->second;
        }
        // The copy that arrived first is kept; a repeat adds no data and only marks the file.
        if (!grouped[key].emplace(chunk.nChunk, &chunk).second)
            files[key].bInOrder = false;   // a chunk number twice
    }
    for (const auto& [key, ordered] : grouped) {
        File& file = files[key];
        // The inner map sorts by chunk number, so arrival as 1, 0, 2 still counts as in order.
        // Numbers 0 and 2 do not: at 2 the count is 1, the flag drops, and the data is joined
        // across the gap.
        for (const auto& [nChunk, pChunk] : ordered) {
            if (nChunk != file.nChunks)
                file.bInOrder = false;
            ++file.nChunks;
            file.sData += pChunk->sData;
            file.nLastOperation = pChunk->nOperation;
            file.sLastMd5 = pChunk->sMd5.substr(0, 16);
        }
    }
    return files;
}

// The request's header type picks the branch, with the login as what remains. The result is 0
// throughout; a refusal travels in the response's m_Error.
int CTestNativeArchive::Handle(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    if (const auto* pSession = MessageHeader<NativeArchiveRequestReq>(pRequest)) {
        std::lock_guard<std::mutex> lock(m_Lock);
        // Recorded ahead of the refusal check, so Sessions() lists refused ones as well.
        m_Sessions.push_back({pSession->m_sAccountNumber, pSession->m_sBoxSnum, pSession->m_sRequestText,
                              pSession->m_lThreadSingle, pSession->m_lThreadMulti});
        if (m_nSessionError != 0) {
            pResponse->m_Error.m_nType = 0x301;
            pResponse->m_Error.m_nNumber = m_nSessionError;
            pResponse->m_Error.m_sText = "The archive takes no session now.";
        }
        return 0;
    }
    if (const auto* pDir = MessageHeader<NativeArchiveDirReq>(pRequest)) {
        std::lock_guard<std::mutex> lock(m_Lock);
        const auto refused = m_RefusedDirs.find(pDir->m_sPath);
        if (refused != m_RefusedDirs.end()) {
            // Error 0: no error, but no directory id either.
            if (refused->second != 0) {
                pResponse->m_Error.m_nType = 0x301;
                pResponse->m_Error.m_nNumber = refused->second;
                pResponse->m_Error.m_sText = "The archive refuses the directory.";
            }
            return 0;
        }
        // The lookup inserts the path before the size is read, so the first path gets 500 + 1 =
        // 501 and the next 502. A known path has a non-zero id and keeps it. Refused paths
        // returned above and use up no id.
        auto& nDirId = m_DirIds[pDir->m_sPath];
        if (nDirId == 0)
            nDirId = 500 + static_cast<int64_t>(m_DirIds.size());
        if (auto* pAnswer = MessageHeader<NativeArchiveDirResp>(pResponse))
            pAnswer->m_lDirId = nDirId;
        if (auto* pItems = MessageItems<NativeArchiveDirList>(pResponse)) {
            for (const std::string& sName : m_HeldNames[pDir->m_sPath])
                pItems->push_back({sName, 1.0});
        }
        return 0;
    }
    if (const auto* pComplete = MessageHeader<NativeArchiveCompleteReq>(pRequest)) {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Completions.push_back(pComplete->m_lComplete);
        return 0;
    }
    if (const auto* pFile = MessageHeader<NativeArchiveFileReq>(pRequest)) {
        // The chunk is filled before the lock is taken, so copying its data does not hold up other
        // threads.
        Chunk chunk;
        chunk.nOperation = nOperation;
        chunk.nDirId = pFile->m_lDirId;
        chunk.nHandle = pFile->m_lHandle;
        chunk.sName = pFile->m_sName;
        chunk.nChunk = pFile->m_lChunk;
        chunk.sMd5.assign(pFile->m_Md5, sizeof pFile->m_Md5);
        chunk.dLength = pFile->m_dLength;
        if (m_bKeepData.load())
            chunk.sData.assign(pFile->m_Data, static_cast<size_t>(std::max(pFile->m_nDataLength, 0)));
        std::lock_guard<std::mutex> lock(m_Lock);
        // Counted even when the data is not kept; a negative length counts as 0.
        m_nDataBytes += static_cast<uint64_t>(std::max(pFile->m_nDataLength, 0));
        if (auto* pAnswer = MessageHeader<NativeArchiveFileResp>(pResponse)) {
            // Handles run 100, 101 and so on. Files() relies on the number being noted in the
            // chunk too, to match later chunks to it.
            pAnswer->m_lHandle = m_nNextHandle++;
            chunk.nAnswerHandle = pAnswer->m_lHandle;
        }
        m_Chunks.push_back(std::move(chunk));
        return 0;
    }
    const auto* pLogin = MessageHeader<NativeArchiveLoginReq>(pRequest);
    auto* pAnswer = MessageHeader<NativeArchiveLoginResp>(pResponse);
    if (pLogin == nullptr || pAnswer == nullptr)
        return 0;
    // The key arrives as it is: the accepted one, no other.
    std::lock_guard<std::mutex> lock(m_Lock);
    const bool bAccepted = m_bHasKey && !pLogin->m_sArchiveKey.empty() && pLogin->m_sArchiveKey == m_sAcceptedKey;
    // Refused logins are recorded too, with the key they brought and bAccepted false.
    m_Logins.push_back({pLogin->m_lOne, pLogin->m_sVersion, pLogin->m_sMinVersion, pLogin->m_sHostName,
                        pLogin->m_sArchiveKey, bAccepted});
    if (bAccepted) {
        pAnswer->m_sLoginText = "welcome";
    } else {
        pResponse->m_Error.m_nType = 0x301;
        pResponse->m_Error.m_nNumber = kKeyRefused;
        pResponse->m_Error.m_sText = "The archive key is not accepted.";
    }
    return 0;
}
