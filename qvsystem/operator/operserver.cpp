// The operator listener and its per-connection dispatcher with the request
// queue.
#include "qvsystem/operator/operserver.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <exception>
#include <utility>

#include "api/apikeepalive.h"
#include "api/apimanager.h"
#include "api/apimessagebase.h"
#include "ombrixapi/records/operatorviewrecords.h"
#include "platform/threadstart.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/operator/operthread.h"

// ---------------------------------------------------------------------------
// a queued request

PENDING_OPER_REQUEST::PENDING_OPER_REQUEST(PENDING_OPER_REQUEST&& other) noexcept
{
    *this = std::move(other);
}

PENDING_OPER_REQUEST& PENDING_OPER_REQUEST::operator=(PENDING_OPER_REQUEST&& other) noexcept
{
    if (this != &other) {
        delete m_pRequest;
        delete m_pResponse;
        m_pManager = std::move(other.m_pManager);
        m_pListener = other.m_pListener;
        m_pRequest = std::exchange(other.m_pRequest, nullptr);
        m_pResponse = std::exchange(other.m_pResponse, nullptr);
        m_nOperation = other.m_nOperation;
        m_pAnswerOwed = std::move(other.m_pAnswerOwed);
    }
    return *this;
}

PENDING_OPER_REQUEST::~PENDING_OPER_REQUEST()
{
    delete m_pRequest;
    delete m_pResponse;
}

// ---------------------------------------------------------------------------
// the per-connection dispatcher

COperatorServer::COperatorServer(std::shared_ptr<Api_Manager> connection,
                                 const CApiMessageTable& table)
    : COperatorServerManager(std::move(connection), table),
      m_Requests(CRequestQueue<PENDING_OPER_REQUEST, CQvOperThread>::AtStop::kRunQueued,
                 [this](PENDING_OPER_REQUEST& request) { PerformOperRequest(request); })
{
}

COperatorServer::~COperatorServer()
{
    WaitForActiveCalls();
    m_Requests.Stop();
    m_Requests.Discard();
}

int COperatorServer::Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                              Abstract_Api_Structure* pResponse, int nOperation)
{
    if (m_Requests.IsStopping()) {
        SetKeyError(pResponse->m_Error, 0x301, "QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP");
        return 0;
    }
    const int nId = pRequest->m_nMessageId;
    // LoginW waits for PAM: it runs on the worker like the other requests.
    if (nId == kLocateId || nId == kKeepAliveId || nId == kVersionId)
        return COperatorServerManager::Dispatch(pListener, pRequest, pResponse, nOperation);

    const bool bQueued = m_Requests.Push([&] {
        PENDING_OPER_REQUEST pending;
        pending.m_pManager = pRequest->m_pManager;
        pending.m_pListener = pListener;
        pending.m_pRequest = pRequest;
        pending.m_pResponse = pResponse;
        pending.m_nOperation = nOperation;
        if (pending.m_pManager)
            pending.m_pAnswerOwed = pending.m_pManager->HoldCloseForAnswer();
        return pending;
    });
    // Once the connection has ended the request is answered here.
    if (!bQueued)
        return COperatorServerManager::Dispatch(pListener, pRequest, pResponse, nOperation);
    return kResultQueued;
}

void COperatorServer::DetachConnection()
{
    m_Requests.Stop();
    COperatorServerManager::DetachConnection();
    m_Requests.Discard();
}

void COperatorServer::PerformOperRequest(PENDING_OPER_REQUEST& request)
{
    const int nResult = COperatorServerManager::Dispatch(request.m_pListener, request.m_pRequest,
                                                         request.m_pResponse, request.m_nOperation);
    const bool bSend = nResult == -1 || (nResult & kResultNoSend) == 0;
    const bool bKeep = nResult != -1 && (nResult & kResultKeep) != 0;
    if (bSend && request.m_pManager) {
        // The manager owns the response from here on.
        Abstract_Api_Structure* pResponse = std::exchange(request.m_pResponse, nullptr);
        request.m_pManager->SendResponse(pResponse, pResponse->m_nSequence, request.m_nOperation);
    }
    if (bKeep) {
        // The handler holds them now.
        request.m_pRequest = nullptr;
        request.m_pResponse = nullptr;
    }
    delete std::exchange(request.m_pRequest, nullptr);
    delete std::exchange(request.m_pResponse, nullptr);
    // The answer is queued (or none is sent): a close asked may go on.
    request.m_pAnswerOwed.reset();
    // A console usually asks again as soon as it has the answer (the blocks
    // of a download, the pages of a list): with nothing else queued this
    // worker reads and takes that request itself.
    if (bSend && request.m_pManager && m_Requests.Size() == 0 && !m_Requests.IsStopping())
        request.m_pManager->ServeNextAfterAnswer();
    request.m_pManager.reset();
}

// ---------------------------------------------------------------------------
// the listener

CQvSysOperServer::CQvSysOperServer(const std::vector<unsigned char>& privateKey,
                                   CApiApplication& application, CApiMessageTable& table)
    : CQvSApiServer(&table == &OperatorMessages() ? static_cast<Api_Creator*>(&g_OperatorCreator) : &table,
                    &table == &OperatorMessages() ? static_cast<Api_Operation_Manager*>(&g_OperatorOperationManager)
                                                  : &table),
      m_Application(application), m_Table(table)
{
    SetPrivateKey(privateKey);
}

CQvSysOperServer::~CQvSysOperServer()
{
    EndAcceptLoop();
}

std::shared_ptr<Api_Server_Manager> CQvSysOperServer::CreateServerManager(
    const std::shared_ptr<Api_Manager>& pManager)
{
    return std::make_shared<COperatorServer>(pManager, m_Table);
}

namespace {
// Copies the text, cut to the limits, into the NUL-terminated field.
template <size_t N>
void CopyTreeRefreshText(char (&field)[N], const char* pszText, size_t nCharacters, size_t nBytes)
{
    static_assert(N > 1);
    std::memset(field, 0, N);
    if (pszText == nullptr)
        return;
    const std::string sCut = CQvSApiServer::CutUtf8(pszText, nCharacters, std::min(nBytes, N - 1));
    std::memcpy(field, sCut.data(), sCut.size());
}
}  // namespace

void CQvSysOperServer::SendTreeRefresh(int32_t nKind, int32_t nFirstNumber, int32_t nSecondNumber,
                                       const char* pszFirstText, const char* pszSecondText)
{
    TreeRefresh_Request_Msg request;
    request.m_Header.m_nKind = nKind;
    request.m_Header.m_nFirstNumber = nFirstNumber;
    request.m_Header.m_nSecondNumber = nSecondNumber;
    CopyTreeRefreshText(request.m_Header.m_szFirstText, pszFirstText, kFirstTextCharacters,
                        kFirstTextBytes);
    CopyTreeRefreshText(request.m_Header.m_szSecondText, pszSecondText, kSecondTextCharacters,
                        kSecondTextBytes);

    // Posted after the connection lock is released (GetConnections copies
    // the list), so a connection closing meanwhile never waits for us.
    for (const auto& pManager : GetConnections()) {
        try {
            // The manager owns the clone from here on.
            pManager->PostRequest(request.Clone(), 0, 0);
        } catch (const std::exception& e) {
            LogException(e, __FILE__, __LINE__);
        }
    }
}
