#include "common/vuvserver/testvuvserver.h"

#include <netinet/in.h>

#include <thread>
#include <utility>

#include "api/apimanager.h"
#include "api/managercleanup.h"
#include "common/bytes.h"
#include "common/testrsakey.h"
#include "common/waituntil.h"
#include "common/zekarchiver/testzekarchiver.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/operator/vuvinventorymessages.h"
#include "ombrixapi/records/transportrecords.h"
#include "process/apiservermanager.h"
#include "vuv/vuvlink.h"

namespace testvuvserver {
namespace {

constexpr int32_t kKeepAliveId = 10;
constexpr int32_t kMessageStatusId = 5562;
constexpr int32_t kHyperVInfoId = 5566;

class CVuvDispatcher : public Api_Server_Manager {
public:
    CVuvDispatcher(const std::shared_ptr<Api_Manager>& pManager, CTestVuvServer& server)
        : Api_Server_Manager(pManager), m_Server(server)
    {
    }
    ~CVuvDispatcher() override { WaitForActiveCalls(); }
    int Dispatch(CApiServer*, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                 int nOperation) override
    {
        BeginCall();
        const int nResult = m_Server.Handle(pRequest, pResponse, nOperation);
        EndCall();
        return nResult;
    }

private:
    CTestVuvServer& m_Server;
};

void AppendEntries(Abstract_Api_Structure* pResponse, const std::vector<CTestVuvServer::Entry>& entries)
{
    auto* pItems = MessageItems<VUVHyperVInfoList>(pResponse);
    if (pItems == nullptr)
        return;
    for (const CTestVuvServer::Entry& entry : entries) {
        VUVHyperVInfoList item;
        item.m_lKind = entry.nKind;
        item.m_sName = entry.sName;
        item.m_dValue = entry.dValue;
        pItems->push_back(item);
    }
}

}  // namespace
}  // namespace testvuvserver

using namespace testvuvserver;

const std::vector<CTestVuvServer::Entry>& CTestVuvServer::HyperVFolder()
{
    static const std::vector<Entry> entries = {
        {17, "Virtual Machines", 0}, {19, "disk0.vhdx", 4294967296.0}, {19, "notes.txt", 12.0}};
    return entries;
}

const std::vector<CTestVuvServer::Entry>& CTestVuvServer::HyperVFileProperties()
{
    static const std::vector<Entry> entries = {{5, "size", 4294967296.0}, {6, "created", 1700000000.0},
                                               {7, "modified", 1760000000.0}};
    return entries;
}

CTestVuvServer::CTestVuvServer()
    : CLoopbackApiServer(&g_VUVCreator, &g_VUVOperationManager)
{
    InstallDefaultHandlers();
}

CTestVuvServer::~CTestVuvServer()
{
    Stop();
}

bool CTestVuvServer::Start()
{
    return StartOnLoopback("TestVuvServer", "VUV");
}

void CTestVuvServer::SetHandler(int32_t nId, Handler handler)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Handlers[nId] = std::move(handler);
}

std::vector<CTestVuvServer::Request> CTestVuvServer::Requests()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Requests;
}

size_t CTestVuvServer::RequestCount(int32_t nId)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    size_t nCount = 0;
    for (const Request& request : m_Requests)
        nCount += request.nId == nId ? 1 : 0;
    return nCount;
}

void CTestVuvServer::ClearRequests()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Requests.clear();
}

void CTestVuvServer::InstallTestKey()
{
    const CTestRsaKey& key = TestRsaKey();
    SetVuvServerPublicKey(CTestZekArchiver::DerInteger(Bytes(key.m_Modulus.begin(), key.m_Modulus.end())),
                          CTestZekArchiver::DerInteger(Bytes(key.m_Exponent.begin(), key.m_Exponent.end())));
}

std::string CTestVuvServer::ConfigFileLines()
{
    const CTestRsaKey& key = TestRsaKey();
    const Bytes modulus = CTestZekArchiver::DerInteger(Bytes(key.m_Modulus.begin(), key.m_Modulus.end()));
    const Bytes exponent = CTestZekArchiver::DerInteger(Bytes(key.m_Exponent.begin(), key.m_Exponent.end()));
    return "VUV RSA Public Key Modulus : " + ToHex(modulus) + "\nVUV RSA Public Key Exponent : " + ToHex(exponent) +
           "\n";
}

std::shared_ptr<Api_Server_Manager> CTestVuvServer::CreateServerManager(const std::shared_ptr<Api_Manager>& pManager)
{
    ++m_nAccepted;
    return std::make_shared<CVuvDispatcher>(pManager, *this);
}

const unsigned char* CTestVuvServer::GetPrivateKey()
{
    return TestRsaKey().m_PrivateKeyDer.data();
}

int CTestVuvServer::GetPrivateKeyLength()
{
    return static_cast<int>(TestRsaKey().m_PrivateKeyDer.size());
}

int CTestVuvServer::Handle(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    Request seen;
    seen.nId = pRequest->m_nMessageId;
    seen.nVersion = pRequest->m_nVersion;
    seen.nOperation = nOperation;
    if (const auto* pHeader = MessageHeader<VUVHyperVInfoReq>(pRequest)) {
        seen.nServerId = pHeader->m_lServerID;
        seen.nHostId = pHeader->m_lEsxID;
        seen.sPath = pHeader->m_sPath;
        seen.nArgument = pHeader->m_lArgument;
        seen.sAddr = pHeader->m_sAddr;
        seen.sUsername = pHeader->m_sUsername;
        seen.sPassword = std::string(pHeader->PswText());
    }
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Requests.push_back(seen);
        const auto found = m_Handlers.find(seen.nId);
        if (found != m_Handlers.end())
            handler = found->second;
    }
    if (!handler) {
        pResponse->m_Error.SetError(-1, "QVERR_OPERATION_UNKNOWN", 0x301);
        return 0;
    }
    return handler(*this, pRequest, pResponse, nOperation);
}

void CTestVuvServer::InstallDefaultHandlers()
{
    m_Handlers[kKeepAliveId] = [](CTestVuvServer&, Abstract_Api_Structure*, Abstract_Api_Structure*, int) {
        return 0;
    };
    m_Handlers[kMessageStatusId] = [](CTestVuvServer& self, Abstract_Api_Structure* pRequest,
                                      Abstract_Api_Structure* pResponse, int) {
        const auto* pQuestion = MessageHeader<MessageStatusReq>(pRequest);
        auto* pAnswer = MessageHeader<MessageStatusResp>(pResponse);
        if (pQuestion != nullptr && pAnswer != nullptr) {
            std::lock_guard<std::mutex> lock(self.m_Lock);
            pAnswer->m_nKnown = self.m_Handlers.count(pQuestion->m_nMessageId) != 0 ? 1 : 0;
        }
        return 0;
    };
    m_Handlers[kHyperVInfoId] = [](CTestVuvServer&, Abstract_Api_Structure*, Abstract_Api_Structure* pResponse,
                                   int nOperation) {
        switch (nOperation) {
        case 0:
            if (auto* pAnswer = MessageHeader<VUVHyperVInfoResp>(pResponse))
                pAnswer->m_lResult = kHyperVResult;
            break;
        case 2:
        case 3:
        case 4:
            if (auto* pAnswer = MessageHeader<VUVHyperVInfoResp>(pResponse))
                pAnswer->m_lResult = static_cast<int64_t>(HyperVFolder().size());
            AppendEntries(pResponse, HyperVFolder());
            break;
        case 5:
            AppendEntries(pResponse, HyperVFileProperties());
            break;
        default:
            pResponse->m_Error.SetError(kRefusedOperation, "operation not done here", 0x301);
            break;
        }
        return 0;
    };
}
