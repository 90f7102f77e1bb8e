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
    : COperatorServerManager(std::move(connection), table)
{
}

COperatorServer::~COperatorServer()
{
    WaitForActiveCalls();
    StopWorker();
    DiscardQueue();
}

int COperatorServer::Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                              Abstract_Api_Structure* pResponse, int nOperation)
{
    if (m_bStopping.load()) {
        SetKeyError(pResponse->m_Error, 0x301, "QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP");
        return 0;
    }
    const int nId = pRequest->m_nMessageId;
    // LoginW waits for PAM: it runs on the worker like the other requests.
    if (nId == kLocateId || nId == kKeepAliveId || nId == kVersionId)
        return COperatorServerManager::Dispatch(pListener, pRequest, pResponse, nOperation);

    {
        std::unique_lock<std::mutex> lock(m_QueueMutex);
        if (m_bStopping.load()) {
            lock.unlock();
            return COperatorServerManager::Dispatch(pListener, pRequest, pResponse, nOperation);
        }
        PENDING_OPER_REQUEST pending;
        pending.m_pManager = pRequest->m_pManager;
        pending.m_pListener = pListener;
        pending.m_pRequest = pRequest;
        pending.m_pResponse = pResponse;
        pending.m_nOperation = nOperation;
        if (pending.m_pManager)
            pending.m_pAnswerOwed = pending.m_pManager->HoldCloseForAnswer();
        m_Queue.push_back(std::move(pending));
        m_QueueCondition.notify_one();
    }
    if (m_bStopping.load())
        return kResultQueued;

    std::lock_guard<std::mutex> guard(m_WorkerMutex);
    // A stop that has passed the worker mutex already will not wait for a
    // worker made now: the request stays for the queue's clean-up.
    if (!m_pWorker && !m_bStopping.load()) {
        auto pWorker = std::make_unique<CQvOperThread>(this);
        try {
            pWorker->Start();
            m_pWorker = std::move(pWorker);
        } catch (const std::exception& e) {
            // No worker: the request waits for the next attempt or the end
            // of the connection.
            LogException(e, __FILE__, __LINE__);
        }
    }
    return kResultQueued;
}

void COperatorServer::DetachConnection()
{
    StopWorker();
    COperatorServerManager::DetachConnection();
    DiscardQueue();
}

void COperatorServer::StopWorker()
{
    {
        std::lock_guard<std::mutex> guard(m_QueueMutex);
        m_bStopping = true;
        m_QueueCondition.notify_one();
    }
    std::lock_guard<std::mutex> guard(m_WorkerMutex);
    if (m_pWorker) {
        m_pWorker->WaitUntilStopped();
        m_pWorker.reset();
    }
}

void COperatorServer::DiscardQueue()
{
    std::deque<PENDING_OPER_REQUEST> discarded;
    {
        std::lock_guard<std::mutex> guard(m_QueueMutex);
        discarded.swap(m_Queue);
    }
    // Deleted here, outside the lock, unanswered.
}

bool COperatorServer::GetNextOperRequest(PENDING_OPER_REQUEST& request)
{
    std::unique_lock<std::mutex> lock(m_QueueMutex);
    if (!m_bStopping.load()) {
        while (m_Queue.empty()) {
            m_QueueCondition.wait(lock);
            if (m_bStopping.load()) {
                m_QueueCondition.notify_one();
                return false;
            }
        }
    } else if (m_Queue.empty()) {
        return false;
    }
    request = std::move(m_Queue.front());
    m_Queue.pop_front();
    return true;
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
    request.m_pManager.reset();
}

size_t COperatorServer::QueuedRequests()
{
    std::lock_guard<std::mutex> guard(m_QueueMutex);
    return m_Queue.size();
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
