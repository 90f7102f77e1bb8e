#include "common/zekarchiver/testzekarchiver.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

#include "api/apimanager.h"
#include "api/managercleanup.h"
#include "common/testrsakey.h"
#include "common/waituntil.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/records/transportrecords.h"
#include "ombrixapi/zek/zekjobdatamessages.h"
#include "ombrixapi/zek/zekjobscanmessages.h"
#include "ombrixapi/zek/zekjobsetupmessages.h"
#include "ombrixapi/zek/zekmessageset.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "system/links/zekarchiverconnection.h"

namespace testzekarchiver {
namespace {

// The archiving server's side of the message set: it builds what the
// storage server sends and classifies without a login of its own.
class CArchiverCreator : public Api_Creator {
public:
    Abstract_Api_Structure* Create(int nId, int nVersion, int nDirection) override
    {
        return zekmessageset::Create(nId, nVersion, nDirection);
    }
};
class CArchiverOperations : public Api_Operation_Manager {
public:
    int GetOperationFlags(Api_Server_Manager*, int nId, int nVersion, int nOperation) override
    {
        return zekmessageset::OperationFlags(true, nId, nVersion, nOperation);
    }
};
CArchiverCreator g_Creator;
CArchiverOperations g_Operations;

class CArchiverDispatcher : public Api_Server_Manager {
public:
    CArchiverDispatcher(const std::shared_ptr<Api_Manager>& pManager, CTestZekArchiver& archiver)
        : Api_Server_Manager(pManager), m_Archiver(archiver)
    {
    }
    ~CArchiverDispatcher() override { WaitForActiveCalls(); }
    int Dispatch(CApiServer*, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                 int nOperation) override
    {
        BeginCall();
        const int nResult = m_Archiver.Handle(*this, pRequest, pResponse, nOperation);
        EndCall();
        return nResult;
    }

private:
    CTestZekArchiver& m_Archiver;
};

Bytes CookieOf(int32_t nLength, const char* pBytes)
{
    return Bytes(pBytes, pBytes + std::clamp<int32_t>(nLength, 0, 256));
}

Abstract_Api_Structure* MakeDataQueue(int64_t nValue)
{
    auto* pNotice = new Api_Structure<ZekJobDataQueueReq, ZekJobDataQueueList>(zekmessageset::kJobDataQueue, 2);
    pNotice->m_Header.m_lQueueReady = nValue;
    return pNotice;
}

Abstract_Api_Structure* MakeJobTerminated(int64_t nJobId)
{
    auto* pNotice = new Api_Structure<ZekJobTerminatedReq, ZekJobTerminatedList>(zekmessageset::kJobTerminated, 1);
    pNotice->m_Header.m_lJobId = nJobId;
    return pNotice;
}

}  // namespace
}  // namespace testzekarchiver

using namespace testzekarchiver;

CTestZekArchiver::CTestZekArchiver() : CLoopbackApiServer(&g_Creator, &g_Operations)
{
    InstallDefaultHandlers();
}

CTestZekArchiver::~CTestZekArchiver()
{
    Stop();
}

bool CTestZekArchiver::Start()
{
    return StartOnLoopback("TestZekArchiver", "ZEK");
}

void CTestZekArchiver::AddSystem(int64_t nSystemId, const std::string& sName, const Bytes& cookie)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Systems.push_back({nSystemId, sName, cookie});
}

void CTestZekArchiver::ClearSystems()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Systems.clear();
}

void CTestZekArchiver::SetVersion(const std::array<int32_t, 4>& version)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Version = version;
}

void CTestZekArchiver::SetOldArchiver(bool bOld)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_bOld = bOld;
}

void CTestZekArchiver::SetCertificates(const std::vector<ZekCertificateList>& certificates)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Certificates = certificates;
}

void CTestZekArchiver::SetSizes(const std::vector<ZekSizeList>& perSet, const std::vector<ZekSizeList>& perClient)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_SetSizes = perSet;
    m_ClientSizes = perClient;
}

void CTestZekArchiver::Refuse(int32_t nId, int32_t nNumber, const std::string& sText)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Refusals[nId] = {nNumber, sText};
}

void CTestZekArchiver::StopRefusing(int32_t nId)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Refusals.erase(nId);
}

void CTestZekArchiver::DropOn(int32_t nId)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Drops.insert(nId);
}

void CTestZekArchiver::SetHandler(int32_t nId, Handler handler)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Handlers[nId] = std::move(handler);
}

void CTestZekArchiver::AllowPlain(bool bAllow)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_bAllowPlain = bAllow;
}

std::vector<CTestZekArchiver::Request> CTestZekArchiver::Requests()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Requests;
}

size_t CTestZekArchiver::RequestCount(int32_t nId)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return static_cast<size_t>(
        std::count_if(m_Requests.begin(), m_Requests.end(), [nId](const Request& r) { return r.nId == nId; }));
}

std::vector<CTestZekArchiver::Request> CTestZekArchiver::RequestsOf(int32_t nId)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    std::vector<Request> found;
    for (const Request& request : m_Requests)
        if (request.nId == nId)
            found.push_back(request);
    return found;
}

void CTestZekArchiver::ClearRequests()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Requests.clear();
}

size_t CTestZekArchiver::LiveConnections()
{
    size_t nLive = 0;
    for (const std::shared_ptr<Api_Manager>& pManager : GetConnections())
        nLive += pManager->IsConnected() ? 1 : 0;
    return nLive;
}

void CTestZekArchiver::Post(Abstract_Api_Structure* (*pfnMake)(int64_t), int64_t nValue)
{
    for (const std::shared_ptr<Api_Manager>& pManager : GetConnections())
        if (pManager->IsConnected())
            pManager->PostRequest(pfnMake(nValue), 0, 0);
}

void CTestZekArchiver::SendDataQueue(int64_t nValue)
{
    Post(&MakeDataQueue, nValue);
}

void CTestZekArchiver::SendJobTerminated(int64_t nJobId)
{
    Post(&MakeJobTerminated, nJobId);
}

void CTestZekArchiver::Discard()
{
    using namespace zekmessageset;
    m_bDiscard = true;
    SetHandler(kJobScanFile, [](CTestZekArchiver&, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                int) {
        const auto* pAsked = MessageItems<ZekJobScanFileList>(pRequest);
        auto* pAnswer = MessageItems<ZekJobScanFileList>(pResponse);
        if (pAsked == nullptr || pAnswer == nullptr)
            return 0;
        *pAnswer = *pAsked;
        for (ZekJobScanFileList& item : *pAnswer) {
            item.m_lZekFileId = item.m_lFileId + 1;
            item.m_lFileFlags = 0;
        }
        return 0;
    });
    SetHandler(kJobGeneration, [](CTestZekArchiver& self, Abstract_Api_Structure*, Abstract_Api_Structure* pResponse,
                                  int nOperation) {
        if (auto* pAnswer = MessageHeader<ZekJobGenerationResp>(pResponse))
            pAnswer->m_lZekGenerationId = nOperation == kZekJobOpLookup ? 0 : ++self.m_nDiscardRef;
        return 0;
    });
    SetHandler(kJobFileData, [](CTestZekArchiver& self, Abstract_Api_Structure* pRequest,
                                Abstract_Api_Structure* pResponse, int nOperation) {
        const auto* pBlock = MessageHeader<ZekJobFileDataReq>(pRequest);
        if (pBlock == nullptr)
            return 0;
        if (nOperation == kZekFileDataOpCancel) {
            ++self.m_nDiscardedCancels;
            return 0;
        }
        self.m_nDiscardedBytes += static_cast<uint64_t>(std::clamp<int32_t>(pBlock->m_nDataLen, 0, kZekFileDataBlockSize));
        if (nOperation == kZekFileDataOpLast) {
            ++self.m_nDiscardedFiles;
            if (auto* pAnswer = MessageHeader<ZekJobFileDataResp>(pResponse))
                pAnswer->m_lArchiveRef = ++self.m_nDiscardRef;
        }
        return 0;
    });
}

CTestZekArchiver::Discarded CTestZekArchiver::DiscardedCounts() const
{
    Discarded counts;
    counts.nBytes = m_nDiscardedBytes.load();
    counts.nFiles = m_nDiscardedFiles.load();
    counts.nCancels = m_nDiscardedCancels.load();
    return counts;
}

void CTestZekArchiver::DropAll()
{
    for (const std::shared_ptr<Api_Manager>& pManager : GetConnections())
        pManager->Close(true);
}

Bytes CTestZekArchiver::DerInteger(const Bytes& bigEndian)
{
    Bytes content = bigEndian;
    if (content.empty() || (content[0] & 0x80) != 0)
        content.insert(content.begin(), 0);
    Bytes der{0x02};
    if (content.size() < 0x80) {
        der.push_back(static_cast<unsigned char>(content.size()));
    } else if (content.size() < 0x100) {
        der.push_back(0x81);
        der.push_back(static_cast<unsigned char>(content.size()));
    } else {
        der.push_back(0x82);
        der.push_back(static_cast<unsigned char>(content.size() >> 8));
        der.push_back(static_cast<unsigned char>(content.size()));
    }
    der.insert(der.end(), content.begin(), content.end());
    return der;
}

namespace testzekarchiver {
namespace {

// The test key's public half as DER INTEGERs; bWrong: another modulus of the
// same length, still odd (a key the archiving server does not hold).
std::pair<Bytes, Bytes> PublicKeyIntegers(bool bWrong)
{
    const CTestRsaKey& key = TestRsaKey();
    Bytes modulus(key.m_Modulus.begin(), key.m_Modulus.end());
    if (bWrong)
        modulus[modulus.size() / 2] ^= 0x5A;
    return {CTestZekArchiver::DerInteger(modulus),
            CTestZekArchiver::DerInteger(Bytes(key.m_Exponent.begin(), key.m_Exponent.end()))};
}

}  // namespace
}  // namespace testzekarchiver

namespace testzekarchiver {
namespace {

// One DER element: the tag, the definite length, the content.
Bytes DerElement(unsigned char nTag, const Bytes& content)
{
    Bytes der{nTag};
    const size_t n = content.size();
    if (n < 0x80) {
        der.push_back(static_cast<unsigned char>(n));
    } else if (n < 0x100) {
        der.insert(der.end(), {0x81, static_cast<unsigned char>(n)});
    } else {
        der.insert(der.end(), {0x82, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
    }
    der.insert(der.end(), content.begin(), content.end());
    return der;
}

}  // namespace
}  // namespace testzekarchiver

Bytes CTestZekArchiver::PublicKeyInfoDer(bool bWrong)
{
    const auto [modulus, exponent] = PublicKeyIntegers(bWrong);
    Bytes rsaKey = modulus;
    rsaKey.insert(rsaKey.end(), exponent.begin(), exponent.end());
    Bytes bits{0x00};
    const Bytes sequence = DerElement(0x30, rsaKey);
    bits.insert(bits.end(), sequence.begin(), sequence.end());
    // rsaEncryption (1.2.840.113549.1.1.1) with NULL parameters.
    Bytes info{0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01, 0x05, 0x00};
    const Bytes bitString = DerElement(0x03, bits);
    info.insert(info.end(), bitString.begin(), bitString.end());
    return DerElement(0x30, info);
}

void CTestZekArchiver::InstallTestKey()
{
    const auto [modulus, exponent] = PublicKeyIntegers(false);
    SetZekArchiverPublicKey(modulus, exponent);
}

void CTestZekArchiver::InstallWrongKey()
{
    const auto [modulus, exponent] = PublicKeyIntegers(true);
    SetZekArchiverPublicKey(modulus, exponent);
}

std::string CTestZekArchiver::ConfigFileLines(bool bWrong)
{
    const auto [modulus, exponent] = PublicKeyIntegers(bWrong);
    return "Zek RSA Public Key Modulus : " + ToHex(modulus) + "\nZek RSA Public Key Exponent : " + ToHex(exponent) +
           "\n";
}

std::shared_ptr<Api_Server_Manager> CTestZekArchiver::CreateServerManager(const std::shared_ptr<Api_Manager>& pManager)
{
    ++m_nAccepted;
    return std::make_shared<CArchiverDispatcher>(pManager, *this);
}

const unsigned char* CTestZekArchiver::GetPrivateKey()
{
    return TestRsaKey().m_PrivateKeyDer.data();
}

int CTestZekArchiver::GetPrivateKeyLength()
{
    return static_cast<int>(TestRsaKey().m_PrivateKeyDer.size());
}

bool CTestZekArchiver::AllowUnencrypted()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_bAllowPlain;
}

int CTestZekArchiver::Handle(Api_Server_Manager& dispatcher, Abstract_Api_Structure* pRequest,
                             Abstract_Api_Structure* pResponse, int nOperation)
{
    Request seen;
    seen.nId = pRequest->m_nMessageId;
    seen.nVersion = pRequest->m_nVersion;
    seen.nOperation = nOperation;
    const bool bDiscard = m_bDiscard.load();
    if (!bDiscard)
        seen.pMessage.reset(pRequest->Clone());
    if (const auto* pLogin = MessageHeader<ZekLoginReq>(pRequest)) {
        seen.nSystemId = pLogin->m_lSystemId;
        seen.cookie = CookieOf(pLogin->m_nCookieLen, pLogin->m_abCookie);
    }
    if (const auto* pItems = MessageItems<ZekListUnregSystemsList>(pRequest)) {
        seen.nItems = pItems->size();
        if (!pItems->empty())
            seen.cookie = CookieOf((*pItems)[0].m_nCookieLen, (*pItems)[0].m_abCookie);
    }
    if (const auto* pItems = MessageItems<ZekUpdateClientStatusList>(pRequest)) {
        seen.nItems = pItems->size();
        if (!pItems->empty())
            seen.sFirstSerial = (*pItems)[0].m_szSnum;
    }
    if (const auto* pItems = MessageItems<ZekJobScanFileList>(pRequest))
        seen.nItems = pItems->size();
    if (const auto* pItems = MessageItems<ZekUpdateClientStatus_v2List>(pRequest)) {
        seen.nItems = pItems->size();
        if (!pItems->empty())
            seen.sFirstSerial = (*pItems)[0].m_sSnum;
    }
    Handler handler;
    bool bDrop = false;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!bDiscard)
            m_Requests.push_back(seen);
        bDrop = m_Drops.count(seen.nId) != 0;
        const auto refusal = m_Refusals.find(seen.nId);
        if (!bDrop && refusal != m_Refusals.end()) {
            pResponse->m_Error.SetError(refusal->second.nNumber, refusal->second.sText.c_str(), 0x301);
            return 0;
        }
        const auto found = m_Handlers.find(seen.nId);
        if (found != m_Handlers.end())
            handler = found->second;
    }
    if (bDrop) {
        if (std::shared_ptr<Api_Manager> pLink = dispatcher.GetConnection())
            pLink->Close(true);
        return Api_Server_Manager::kResultNoSend;
    }
    if (!handler) {
        pResponse->m_Error.SetError(-1, "QVERR_OPERATION_UNKNOWN", 0x301);
        return 0;
    }
    return handler(*this, pRequest, pResponse, nOperation);
}

void CTestZekArchiver::InstallDefaultHandlers()
{
    m_Handlers[zekmessageset::kKeepAlive] = [](CTestZekArchiver&, Abstract_Api_Structure*, Abstract_Api_Structure*,
                                               int) { return 0; };
    m_Handlers[zekmessageset::kMessageStatus] = [](CTestZekArchiver& self, Abstract_Api_Structure* pRequest,
                                                   Abstract_Api_Structure* pResponse, int) {
        const auto* pQuestion = MessageHeader<MessageStatusReq>(pRequest);
        auto* pAnswer = MessageHeader<MessageStatusResp>(pResponse);
        if (pQuestion != nullptr && pAnswer != nullptr) {
            std::lock_guard<std::mutex> lock(self.m_Lock);
            pAnswer->m_nKnown = self.m_Handlers.count(pQuestion->m_nMessageId) != 0 ? 1 : 0;
        }
        return 0;
    };
    m_Handlers[zekmessageset::kLogin] = [](CTestZekArchiver& self, Abstract_Api_Structure* pRequest,
                                           Abstract_Api_Structure* pResponse, int) {
        const auto* pLogin = MessageHeader<ZekLoginReq>(pRequest);
        bool bKnown = false;
        if (pLogin != nullptr) {
            const Bytes cookie = CookieOf(pLogin->m_nCookieLen, pLogin->m_abCookie);
            std::lock_guard<std::mutex> lock(self.m_Lock);
            for (const System& system : self.m_Systems)
                bKnown = bKnown || (system.nSystemId == pLogin->m_lSystemId && system.cookie == cookie);
        }
        if (!bKnown)
            pResponse->m_Error.SetError(kLoginRefused, "unknown system or cookie", 0x301);
        return 0;
    };
    m_Handlers[zekmessageset::kCheckVer] = [](CTestZekArchiver& self, Abstract_Api_Structure*,
                                              Abstract_Api_Structure* pResponse, int) {
        std::lock_guard<std::mutex> lock(self.m_Lock);
        if (self.m_bOld) {
            SetKeyError(pResponse->m_Error, 0x301, "QVERR_UNKNOWN_OPERATION");
            return 0;
        }
        if (auto* pAnswer = MessageHeader<ZekCheckVerResp>(pResponse)) {
            pAnswer->m_nMajor = self.m_Version[0];
            pAnswer->m_nMinor = self.m_Version[1];
            pAnswer->m_nRelease = self.m_Version[2];
            pAnswer->m_nBuild = self.m_Version[3];
        }
        return 0;
    };
    m_Handlers[zekmessageset::kListUnregSystems] = [](CTestZekArchiver& self, Abstract_Api_Structure*,
                                                      Abstract_Api_Structure* pResponse, int) {
        auto* pItems = MessageItems<ZekListUnregSystemsList>(pResponse);
        if (pItems == nullptr)
            return 0;
        std::lock_guard<std::mutex> lock(self.m_Lock);
        for (const System& system : self.m_Systems) {
            ZekListUnregSystemsList item;
            item.m_lSystemId = system.nSystemId;
            item.m_sSystemName = system.sName;
            item.m_nCookieLen = static_cast<int32_t>(std::min<size_t>(system.cookie.size(), sizeof item.m_abCookie));
            memcpy(item.m_abCookie, system.cookie.data(), static_cast<size_t>(item.m_nCookieLen));
            pItems->push_back(item);
        }
        return 0;
    };
    m_Handlers[zekmessageset::kCertificate] = [](CTestZekArchiver& self, Abstract_Api_Structure*,
                                                 Abstract_Api_Structure* pResponse, int) {
        if (auto* pItems = MessageItems<ZekCertificateList>(pResponse)) {
            std::lock_guard<std::mutex> lock(self.m_Lock);
            for (const ZekCertificateList& certificate : self.m_Certificates)
                pItems->push_back(certificate);
        }
        return 0;
    };
    m_Handlers[zekmessageset::kSize] = [](CTestZekArchiver& self, Abstract_Api_Structure*,
                                          Abstract_Api_Structure* pResponse, int nOperation) {
        if (auto* pItems = MessageItems<ZekSizeList>(pResponse)) {
            std::lock_guard<std::mutex> lock(self.m_Lock);
            for (const ZekSizeList& item : nOperation == kZekSizeOpPerSet ? self.m_SetSizes : self.m_ClientSizes)
                pItems->push_back(item);
        }
        return 0;
    };
    const Handler accept = [](CTestZekArchiver&, Abstract_Api_Structure*, Abstract_Api_Structure*, int) { return 0; };
    m_Handlers[zekmessageset::kUpdateClientStatus] = accept;
    m_Handlers[zekmessageset::kUpdateClientStatusV2] = accept;
    for (int32_t nId : {zekmessageset::kMaxChainLen, zekmessageset::kJobSelectAccount,
                        zekmessageset::kJobSelectClient, zekmessageset::kJobSelectBackupSet,
                        zekmessageset::kJobStartArchiving, zekmessageset::kJobScanDir, zekmessageset::kJobGeneration,
                        zekmessageset::kJobLibrary, zekmessageset::kJobFileData, zekmessageset::kJobControl,
                        zekmessageset::kJobCheckFileEncryption})
        m_Handlers[nId] = accept;
    m_Handlers[zekmessageset::kJobInitialise] = [](CTestZekArchiver& self, Abstract_Api_Structure*,
                                                   Abstract_Api_Structure* pResponse, int) {
        if (auto* pAnswer = MessageHeader<ZekJobInitialiseResp>(pResponse))
            pAnswer->m_lJobId = self.m_nNextJobId++;
        return 0;
    };
    m_Handlers[zekmessageset::kJobScanFile] = [](CTestZekArchiver&, Abstract_Api_Structure* pRequest,
                                                 Abstract_Api_Structure* pResponse, int) {
        const auto* pAsked = MessageItems<ZekJobScanFileList>(pRequest);
        auto* pAnswer = MessageItems<ZekJobScanFileList>(pResponse);
        if (pAsked != nullptr && pAnswer != nullptr)
            *pAnswer = *pAsked;
        return 0;
    };
}

std::vector<int32_t> ZekRequestIds(CTestZekArchiver& archiver)
{
    std::vector<int32_t> ids;
    for (const CTestZekArchiver::Request& request : archiver.Requests())
        ids.push_back(request.nId);
    return ids;
}
