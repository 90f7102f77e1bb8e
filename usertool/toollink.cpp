/*
 * Opens the tool's encrypted connection to a server and logs the operator in over it.
 * ConnectToServer joins a socket, a manager and an encryption channel, hands them to
 * g_QvSysManagerHandler and then waits for the key exchange; LogInToServer needs the connection
 * this yields. One static table, ToolMessages, serves both the message factory and the operation
 * flags, so the two cannot disagree on what the tool speaks. Requests coming from the server pass
 * through Dispatch.
 */
#include "usertool/toollink.h"

#include <chrono>
#include <utility>

#include "api/apimanager.h"
#include "api/channelstart.h"
#include "api/encryptionbuffer.h"
#include "api/handshake.h"
#include "api/managercleanup.h"
#include "api/socketsender.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/licguiloginmessages.h"
#include "ombrixapi/operator/serversettingsmessages.h"
#include "ombrixapi/operator/storageadminmessages.h"
#include "ombrixapi/operator/storagegrouprolemessages.h"
#include "ombrixapi/operator/storagelocationmessages.h"
#include "ombrixapi/records/clusterrecords.h"
#include "ombrixapi/records/transportrecords.h"
#include "ombrixapi/records/versionrecords.h"
#include "qvlocale/keyerror.h"

namespace usertool {
const CQvVersion g_Version(kUserToolVersionTable);
} // namespace usertool
CManagerHandler g_QvSysManagerHandler;
CQvSysCreator g_QvSysCreator;
CQvSysOperationManager g_QvSysOperationManager;

namespace toollink {
namespace {

// Each table row takes the address of its own instance, which gives the factory one function type
// for all message pairs.
template <typename TRequest, typename TResponse>
Abstract_Api_Structure* Build(int nDirection)
{
    if (nDirection == Api_Creator::kRequest)
        return new TRequest();
    return new TResponse();
}

// One message the tool speaks: its factory and the parts that travel for
// each operation (index = operation).
struct ToolMessage {
    int nId;
    int nVersion;
    Abstract_Api_Structure* (*pfnBuild)(int nDirection);
    std::vector<int> flags;
};

const std::vector<ToolMessage>& ToolMessages()
{
    // Built on the first call, which the language makes safe between threads, and constant
    // afterwards. A new message needs only a row here, with one flag entry for each operation
    // counted from 0. Entries are sums of part bits: the 10 of 5158 operation 4 is 8 + 2, the 5 of
    // the login is 4 + 1.
    static const std::vector<ToolMessage> messages = {
        {10, 1, &Build<KeepAlive_Request_Msg, KeepAlive_Response_Msg>, {0}},
        {324, 3, &Build<Version_Request_Msg, Version_Response_Msg>, {8}},
        {610, 5, &Build<ClusterStatus_Request_Msg, ClusterStatus_Response_Msg>, {2, 1, 8, 8, 8, 1}},
        {622, 6, &Build<ExtStorageLoc_Request_Msg, ExtStorageLoc_Response_Msg>, {2, 2, 8, 2}},
        {4102, 3, &Build<AdvConfig_Request_Msg, AdvConfig_Response_Msg>, {2, 8}},
        {4342, 1, &Build<RoleAssign_Request_Msg, RoleAssign_Response_Msg>, {2, 2, 2, 8, 8, 8}},
        {4964, 1, &Build<LicGUILogin_Request_Msg, LicGUILogin_Response_Msg>, {5}},
        {5156, 1, &Build<StorageFiler_Request_Msg, StorageFiler_Response_Msg>, {2, 2, 2, 8}},
        {5158, 2, &Build<StorageVolume_Request_Msg, StorageVolume_Response_Msg>, {2, 2, 2, 8, 10}},
        {5562, 1, &Build<MessageStatus_Request_Msg, MessageStatus_Response_Msg>, {5}},
    };
    return messages;
}

const ToolMessage* FindMessage(int nId, int nVersion)
{
    for (const ToolMessage& message : ToolMessages()) {
        // Id and version must both match: 610 with version 5 is found, 610 with version 4 gives
        // null.
        if (message.nId == nId && message.nVersion == nVersion)
            return &message;
    }
    return nullptr;
}

} // namespace
} // namespace toollink

using namespace toollink;

Abstract_Api_Structure* CQvSysCreator::Create(int nId, int nVersion, int nDirection)
{
    const ToolMessage* pMessage = FindMessage(nId, nVersion);
    return pMessage != nullptr ? pMessage->pfnBuild(nDirection) : nullptr;
}

int CQvSysOperationManager::GetOperationFlags(Api_Server_Manager*, int nId, int nVersion, int nOperation)
{
    const ToolMessage* pMessage = FindMessage(nId, nVersion);
    // An operation beyond the row's list counts as unknown: 324/3 has one entry, so operation 0
    // gives 8 and operation 1 gives kUnknownOperation.
    if (pMessage == nullptr || nOperation < 0 || static_cast<size_t>(nOperation) >= pMessage->flags.size())
        return kUnknownOperation;
    return pMessage->flags[static_cast<size_t>(nOperation)];
}

QvSysEmptyApiServerManager::QvSysEmptyApiServerManager(std::shared_ptr<Api_Manager> connection)
    : Api_Server_Manager(std::move(connection))
{
}

QvSysEmptyApiServerManager::~QvSysEmptyApiServerManager() = default;

int QvSysEmptyApiServerManager::Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                                         Abstract_Api_Structure* pResponse, int nOperation)
{
    // BeginCall and EndCall enclose the whole handling, so a new branch must not return before
    // EndCall.
    BeginCall();
    int nResult = 0;
    if (pRequest->m_nMessageId == kKeepAliveId && pRequest->m_nVersion == 1)
        nResult = OnKeepAlive(pListener, this, pRequest, pResponse, nOperation);
    else if (pRequest->m_nMessageId == kMessageStatusId && pRequest->m_nVersion == 1)
        nResult = OnMessageStatus(pListener, this, pRequest, pResponse, nOperation);
    // -1 from a handler is not passed on as a result; the error in the response carries the
    // failure instead. A request neither branch knows keeps result 0 and leaves the response
    // untouched.
    if (nResult == -1) {
        pResponse->m_Error.SetError(104600, true, "QVERR_INVALID_CALLBACK_RETURN", 0x301);
        nResult = 0;
    }
    EndCall();
    return nResult;
}

QvSysConnectionApiServerManager::~QvSysConnectionApiServerManager() = default;

int QvSysConnectionApiServerManager::Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                                              Abstract_Api_Structure* pResponse, int nOperation)
{
    return QvSysEmptyApiServerManager::Dispatch(pListener, pRequest, pResponse, nOperation);
}

CQvSysConnection::CQvSysConnection(std::shared_ptr<Api_Manager> pManager) : m_pManager(std::move(pManager)) {}

CQvSysConnection::~CQvSysConnection()
{
    // The manager holds this object as a plain pointer, so the entry is removed before the channel
    // is closed and the object goes away.
    if (m_pManager) {
        m_pManager->RemoveConnectionResource(this);
        m_pManager->Close(false);
    }
}

// Nothing is done at the moment of closing; IsConnected is how a user of the connection learns of
// it.
void CQvSysConnection::OnConnectionClosed(const std::shared_ptr<Api_Manager>&) {}

bool CQvSysConnection::IsConnected() const
{
    return m_pManager && m_pManager->IsConnected();
}

namespace {

// Waits until the channel's key exchange has ended (at most the channel
// start deadline and a second, in slices that notice a closed connection).
bool WaitForChannelStart(Api_Manager& manager, const std::shared_ptr<const CChannelStartOutcome>& pStart,
                         const ToolServerKey& key, CApiError& error)
{
    // No outcome object means that the channel is not a CEncryptionSendReceiveBuffer, so there is
    // no key exchange to wait for.
    if (!pStart)
        return true;
    constexpr auto kSlice = std::chrono::milliseconds(50);
    // The steady clock keeps the limit unaffected by changes of the system time.
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(ChannelStartDeadlineMs()) +
                      std::chrono::seconds(1);
    CApiError startError;
    CChannelStartOutcome::State state = CChannelStartOutcome::kStarting;
    for (;;) {
        // Waiting comes before the tests, so an outcome already there is picked up even if the
        // connection has closed. A closed connection ends the loop after about one 50 ms slice
        // instead of the full deadline.
        state = pStart->WaitFor(kSlice, startError);
        if (state != CChannelStartOutcome::kStarting || !manager.IsConnected() ||
            std::chrono::steady_clock::now() >= tEnd)
            break;
    }
    if (state == CChannelStartOutcome::kStarted)
        return true;
    // The loop can end on a closed connection or the deadline just before the outcome is recorded.
    // One more slice gives that outcome, and the error that comes with it, a chance to arrive.
    if (state == CChannelStartOutcome::kStarting)
        state = pStart->WaitFor(kSlice, startError);
    if (state == CChannelStartOutcome::kStarted)
        return true;
    // Three causes are told apart: a refusal by the server, reported with the key file's name and
    // the server's text; another error of the channel, passed on unchanged; and no recorded error
    // at all, as when the deadline passes, which becomes QVERR_CONNECTION_NOT_VALID.
    if (startError.m_nNumber == HANDSHAKE_PEER_REFUSAL) {
        // The server's refusal of the key exchange.
        const std::string sServerText = startError.m_sText;
        SetKeyError(error, 0x301, "QVERR_TOOL_SERVER_KEY_REFUSED", key.sFile.c_str());
        error.AddErrorText(sServerText.c_str());
    } else if (startError.m_nNumber != 0) {
        error = startError;
    } else {
        SetKeyError(error, 0x301, "QVERR_CONNECTION_NOT_VALID");
    }
    return false;
}

} // namespace

bool ConnectToServer(const std::string& sHost, int nPort, const ToolServerKey& key,
                     std::shared_ptr<CQvSysConnection>& pConnection, CApiError& error)
{
    auto* pSender = new SocketSender(0);
    if (!pSender->Connect(sHost.c_str(), nPort, &error)) {
        // No channel has been built on the sender yet, so it is freed here.
        delete pSender;
        return false;
    }
    auto pServerManager = std::make_shared<QvSysConnectionApiServerManager>();
    std::shared_ptr<Api_Manager> pManager =
        Api_Manager::Create(&g_QvSysCreator, &g_QvSysOperationManager, pServerManager, nullptr, true);
    pServerManager->SetLoginEx("", "", "");
    CGenericSendReceiveBuffer* pChannel = NewClientEncryptionBuffer(
        pSender, key.modulus.data(), static_cast<unsigned>(key.modulus.size()), key.exponent.data(),
        static_cast<unsigned>(key.exponent.size()), CHANNEL_ALLOW_MARC4 | CHANNEL_ALLOW_SALSA20);
    std::shared_ptr<const CChannelStartOutcome> pStart;
    // Fetched before AddConnection, while the channel is still in this function's hands. The
    // shared pointer keeps the outcome readable during the wait, whatever becomes of the channel.
    if (auto* pEncrypted = dynamic_cast<CEncryptionSendReceiveBuffer*>(pChannel))
        pStart = pEncrypted->GetStartOutcome();
    if (!g_QvSysManagerHandler.AddConnection(pManager, pSender, pChannel, error)) {
        // Without an archive the manager has not taken the channel over, so it is deleted here;
        // with one, the channel belongs to the manager and deleting it would free it twice.
        if (!pManager->GetArchive())
            delete pChannel;
        g_ManagerCleanup.Add(pManager);
        return false;
    }
    // From here on pNew cleans up: when the wait below fails, its destructor removes the resource
    // and closes the channel.
    auto pNew = std::make_shared<CQvSysConnection>(pManager);
    pServerManager->m_pConnection = pNew.get();
    pManager->AddConnectionResource(pNew.get());
    // Nothing is sent before the key exchange has ended: a server that holds
    // another key refuses it, and that is this host's failure.
    if (!WaitForChannelStart(*pManager, pStart, key, error))
        return false;
    // The caller's pointer is set only on success, so after a failure it still holds what it held
    // before.
    pConnection = std::move(pNew);
    return true;
}

bool LogInToServer(CQvSysConnection& connection, const std::string& sUser, const std::string& sPassword,
                   CApiError& error)
{
    LicGUILogin_Request_Msg request;
    LicGUILogin_Response_Msg response;
    request.m_Header.m_sUserName = sUser;
    request.m_Header.m_sPassword = sPassword;
    request.m_Header.m_sProgramName = "UserTool";
    request.m_Header.m_sProgramVersion = usertool::g_Version.GetMinVersion(1);
    request.m_Header.m_sMinServerVersion = usertool::g_Version.GetMinVersion(2);
    // Operation 0 is the only one the table lists for this message. A refusal and a transport
    // error both come back in response.m_Error, so one test covers them.
    connection.Manager().CallOperation(&request, &response, 0, 0);
    // Wipes the request's own copy of the password before the result is looked at, so it happens
    // on failure too. The caller's sPassword is not changed.
    if (!request.m_Header.m_sPassword.empty())
        explicit_bzero(request.m_Header.m_sPassword.data(), request.m_Header.m_sPassword.size());
    if (response.m_Error.m_nNumber != 0) {
        error = response.m_Error;
        return false;
    }
    return true;
}
