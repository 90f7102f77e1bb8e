#include "process/apiservermanager.h"

#include <algorithm>
#include <cstring>

#include "api/apicreator.h"
#include "api/apikeepalive.h"
#include "api/apimanager.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/records/transportrecords.h"
#include "process/apimessagetable.h"
#include "process/transportmessages.h"

namespace {

// Catalogue numbers of the dispatcher's keys, used when no resource package
// is installed so that the response always carries an error.
constexpr long kOperationUnknownNumber = 3;          // QVERR_OPERATION_UNKNOWN
constexpr long kInvalidCallbackReturnNumber = 104600; // QVERR_INVALID_CALLBACK_RETURN

// RAII form of BeginCall/EndCall, so that every way out ends the call.
class CCallScope {
public:
    explicit CCallScope(Api_Server_Manager* p) : m_p(p) { m_p->BeginCall(); }
    ~CCallScope() { m_p->EndCall(); }
    CCallScope(const CCallScope&) = delete;
    CCallScope& operator=(const CCallScope&) = delete;

private:
    Api_Server_Manager* m_p;
};

}  // namespace

Api_Server_Manager::Api_Server_Manager(std::shared_ptr<Api_Manager> connection)
    : m_Connection(std::move(connection))
{
}

Api_Server_Manager::~Api_Server_Manager()
{
    WaitForActiveCalls();
    std::shared_ptr<Api_Manager> connection;
    {
        std::lock_guard<std::mutex> lock(m_IdentityLock);
        connection.swap(m_Connection);
    }
}

void Api_Server_Manager::WaitForActiveCalls()
{
    std::unique_lock<std::mutex> lock(m_CallLock);
    m_CallCondition.wait(lock, [this] { return m_nActiveCalls == 0; });
}

void Api_Server_Manager::CopyText(std::string& sField, const char* pszText)
{
    if (pszText == nullptr) {
        sField.clear();
        return;
    }
    size_t nLength = strnlen(pszText, kTextSize + 1);
    if (nLength > kTextSize) {
        // Cut to the field, never inside a UTF-8 character: step back over
        // continuation bytes to the start of the character that does not fit.
        nLength = kTextSize;
        while (nLength > 0 && (static_cast<unsigned char>(pszText[nLength]) & 0xC0) == 0x80)
            --nLength;
    }
    sField.assign(pszText, nLength);
}

void Api_Server_Manager::SetLogin(const char* pszUser, const char* pszOrigin)
{
    std::lock_guard<std::mutex> lock(m_IdentityLock);
    CopyText(m_sUserName, pszUser);
    CopyText(m_sOriginText, pszOrigin);
}

void Api_Server_Manager::SetLoginEx(const char* pszUser, const char* pszSecond,
                                    const char* pszOrigin)
{
    std::lock_guard<std::mutex> lock(m_IdentityLock);
    CopyText(m_sUserName, pszUser);
    CopyText(m_sSecondText, pszSecond);
    CopyText(m_sOriginText, pszOrigin);
    m_bLoggedIn = true;
}

void Api_Server_Manager::SetSession(void* pOwner, const std::string& sUser,
                                    const std::string& sSecond, const std::string& sOrigin)
{
    std::lock_guard<std::mutex> lock(m_IdentityLock);
    m_pOwner = pOwner;
    CopyText(m_sUserName, sUser.c_str());
    CopyText(m_sSecondText, sSecond.c_str());
    CopyText(m_sOriginText, sOrigin.c_str());
    m_bLoggedIn = true;
}

void Api_Server_Manager::AttachWatchdog()
{
    // The placeholder is fetched before the lock: the watchdog's own lock is
    // never taken under the identity mutex.
    std::shared_ptr<Api_Manager> placeholder = g_sKeepaliveWatchdog.GetPlaceholder();
    std::shared_ptr<Api_Manager> old;
    {
        std::lock_guard<std::mutex> lock(m_IdentityLock);
        old.swap(m_Connection);
        m_Connection = std::move(placeholder);
    }
    // The old reference is dropped here, outside the lock.
}

void Api_Server_Manager::BeginCall()
{
    std::lock_guard<std::mutex> lock(m_CallLock);
    ++m_nActiveCalls;
}

void Api_Server_Manager::EndCall()
{
    std::lock_guard<std::mutex> lock(m_CallLock);
    --m_nActiveCalls;
    m_CallCondition.notify_all();
}

int Api_Server_Manager::GetActiveCalls()
{
    std::lock_guard<std::mutex> lock(m_CallLock);
    return m_nActiveCalls;
}

std::shared_ptr<Api_Manager> Api_Server_Manager::GetConnection()
{
    std::lock_guard<std::mutex> lock(m_IdentityLock);
    return m_Connection;
}

void Api_Server_Manager::SetSelf(const std::weak_ptr<Api_Server_Manager>& self)
{
    std::lock_guard<std::mutex> lock(m_IdentityLock);
    m_Self = self;
}

std::weak_ptr<Api_Server_Manager> Api_Server_Manager::GetSelf()
{
    std::lock_guard<std::mutex> lock(m_IdentityLock);
    return m_Self;
}

std::string Api_Server_Manager::GetUserName()
{
    std::lock_guard<std::mutex> lock(m_IdentityLock);
    return m_sUserName;
}

std::string Api_Server_Manager::GetSecondText()
{
    std::lock_guard<std::mutex> lock(m_IdentityLock);
    return m_sSecondText;
}

std::string Api_Server_Manager::GetOriginText()
{
    std::lock_guard<std::mutex> lock(m_IdentityLock);
    return m_sOriginText;
}

bool Api_Server_Manager::IsLoggedIn()
{
    std::lock_guard<std::mutex> lock(m_IdentityLock);
    return m_bLoggedIn;
}

void* Api_Server_Manager::GetOwner()
{
    std::lock_guard<std::mutex> lock(m_IdentityLock);
    return m_pOwner;
}

int Api_Server_Manager::DispatchByTable(const CApiMessageTable& table, CApiServer* pListener, Abstract_Api_Structure* pRequest,
                                        Abstract_Api_Structure* pResponse, int nOperation)
{
    CCallScope call(this);
    const ApiMessageEntry* pEntry = table.Find(pRequest->m_nMessageId, pRequest->m_nVersion);
    if (pEntry == nullptr || pEntry->pfnHandler == nullptr) {
        pResponse->m_Error.SetError(kOperationUnknownNumber, true, "QVERR_OPERATION_UNKNOWN",
                                    0x301);
        return -1;
    }
    const int nResult = pEntry->pfnHandler(pListener, this, pRequest, pResponse, nOperation);
    if (nResult == -1) {
        pResponse->m_Error.SetError(kInvalidCallbackReturnNumber, true,
                                    "QVERR_INVALID_CALLBACK_RETURN", 0x301);
        return -1;
    }
    return nResult;
}

int Api_Server_Manager::OnKeepAlive(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*,
                                    Abstract_Api_Structure*, int)
{
    return 0;
}

int Api_Server_Manager::OnMessageStatus(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                                        Abstract_Api_Structure* pRequest,
                                        Abstract_Api_Structure* pResponse, int)
{
    // Any message with the status request's and answer's headers will do.
    auto* pStatusReq = MessageHeader<MessageStatusReq>(pRequest);
    auto* pStatusResp = MessageHeader<MessageStatusResp>(pResponse);
    if (pStatusReq == nullptr || pStatusResp == nullptr)
        return 0;
    if (pListener == nullptr || pDispatcher == nullptr)
        return 0;
    // The protocol's factory: the connection's manager took it from the
    // listener when the connection was accepted.
    std::shared_ptr<Api_Manager> connection = pDispatcher->GetConnection();
    Api_Creator* pCreator = connection ? connection->GetCreator() : nullptr;
    if (pCreator == nullptr)
        return 0;
    Abstract_Api_Structure* pProbe =
        pCreator->Create(pStatusReq->m_nMessageId, pStatusReq->m_nVersion,
                         Api_Creator::kRequest);
    if (pProbe != nullptr) {
        delete pProbe;
        pStatusResp->m_nKnown = 1;
    } else {
        pStatusResp->m_nKnown = 0;
    }
    return 0;
}

EmptyApiServerManager::EmptyApiServerManager(std::shared_ptr<Api_Manager> connection)
    : Api_Server_Manager(std::move(connection))
{
}

EmptyApiServerManager::~EmptyApiServerManager()
{
    WaitForActiveCalls();
}

int EmptyApiServerManager::Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                                    Abstract_Api_Structure* pResponse, int nOperation)
{
    return DispatchByTable(TransportMessages(), pListener,
                           pRequest, pResponse, nOperation);
}
