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
CArchiveCreator g_Creator;
CArchiveOperations g_Operations;

class CArchiveDispatcher : public EmptyApiServerManager {
public:
    CArchiveDispatcher(const std::shared_ptr<Api_Manager>& pManager, CTestNativeArchive& archive)
        : EmptyApiServerManager(pManager), m_Archive(archive)
    {
    }
    ~CArchiveDispatcher() override { WaitForActiveCalls(); }
    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                 int nOperation) override
    {
        if (pRequest->m_nMessageId != nativearchiveset::kLogin && pRequest->m_nMessageId != nativearchiveset::kFile)
            return EmptyApiServerManager::Dispatch(pListener, pRequest, pResponse, nOperation);
        BeginCall();
        const int nResult = m_Archive.Handle(pRequest, pResponse, nOperation);
        EndCall();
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

CTestNativeArchive::~CTestNativeArchive()
{
    Stop();
}

bool CTestNativeArchive::Start()
{
    return StartOnLoopback("TestNativeArchive", "NATIVE_ARCHIVE");
}

void CTestNativeArchive::AcceptKey(const std::string& sPlainKey)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_sAcceptedKey = sPlainKey;
    m_bHasKey = true;
}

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

int CTestNativeArchive::Handle(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    if (const auto* pFile = MessageHeader<NativeArchiveFileReq>(pRequest)) {
        Chunk chunk;
        chunk.nOperation = nOperation;
        chunk.nDirId = pFile->m_lDirId;
        chunk.nHandle = pFile->m_lHandle;
        chunk.sName = pFile->m_sName;
        chunk.nChunk = pFile->m_lChunk;
        chunk.sMd5.assign(pFile->m_Md5, sizeof pFile->m_Md5);
        chunk.dLength = pFile->m_dLength;
        chunk.sData.assign(pFile->m_Data, static_cast<size_t>(std::max(pFile->m_nDataLength, 0)));
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Chunks.push_back(std::move(chunk));
        if (auto* pAnswer = MessageHeader<NativeArchiveFileResp>(pResponse))
            pAnswer->m_lHandle = m_nNextHandle++;
        return 0;
    }
    const auto* pLogin = MessageHeader<NativeArchiveLoginReq>(pRequest);
    auto* pAnswer = MessageHeader<NativeArchiveLoginResp>(pResponse);
    if (pLogin == nullptr || pAnswer == nullptr)
        return 0;
    // Only a stored form reads back: a key in clear is refused.
    std::string sPlain;
    CApiError decodeError;
    CEncryptedValue value(CEncryptedValue::TYPE_AES256);
    const bool bRead = pLogin->m_sArchiveKey.rfind("aes-256-cbc$", 0) == 0 &&
                       value.SetValue(pLogin->m_sArchiveKey.c_str(), true, decodeError) &&
                       value.GetPlainValue(sPlain, false, decodeError);
    std::lock_guard<std::mutex> lock(m_Lock);
    const bool bAccepted = bRead && m_bHasKey && sPlain == m_sAcceptedKey;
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
