#include "system/links/nativearchiveconnection.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <utility>

#include <cstring>

#include "api/apimanager.h"
#include "api/encryptedvalue.h"
#include "api/encryptionbuffer.h"
#include "api/managercleanup.h"
#include "api/managerhandler.h"
#include "api/sendreceivebuffer.h"
#include "api/socketsender.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/nativearchivelink.h"
#include "ombrixapi/records/secrettext.h"
#include "platform/platform.h"
#include "program/qvversion.h"
#include "qvlocale/keyerror.h"
#include "util/configids.h"
#include "util/settings.h"

CNativeArchiveCreator g_NativeArchiveCreator;
CNativeArchiveOperationManager g_NativeArchiveOperationManager;
CManagerHandler g_NativeArchiveManagerHandler;

namespace nativearchivelink {
namespace {

constexpr int32_t kErrorType = 0x301;
constexpr unsigned kCipherFlags = 6;  // MARC4 or Salsa20: never a link without a cipher
constexpr int kServerVersion = 2;     // this server's own row of the version table
constexpr const char* kStoredKeyPrefix = "aes-256-cbc$";

std::atomic<NativeArchiveVersionTextSource> g_pfnVersionText{nullptr};
std::atomic<bool> g_bPlainLinkAllowed{false};

// The plain key of its stored form (an empty key stays empty); false with
// "QVERR_NATIVE_ARCHIVE_KEY_UNREADABLE" when it does not read as one.
bool DecodeLoginKey(const char* pszStored, std::string& sPlain, CApiError& error)
{
    sPlain.clear();
    if (pszStored == nullptr || *pszStored == '\0')
        return true;
    CApiError decodeError;
    CEncryptedValue value(CEncryptedValue::TYPE_AES256);
    if (std::strncmp(pszStored, kStoredKeyPrefix, std::strlen(kStoredKeyPrefix)) == 0 &&
        value.SetValue(pszStored, true, decodeError) && value.GetPlainValue(sPlain, false, decodeError))
        return true;
    WipeSecretText(sPlain);
    // The decoder's own text could quote the key: only the refusal is kept.
    SetKeyError(error, kErrorType, "QVERR_NATIVE_ARCHIVE_KEY_UNREADABLE");
    return false;
}

std::string VersionText(int32_t nProduct)
{
    const NativeArchiveVersionTextSource pfnSource = g_pfnVersionText.load();
    return pfnSource != nullptr ? pfnSource(nProduct) : std::string();
}

std::mutex g_KeyLock;  // guards the two below; a leaf
std::vector<unsigned char> g_Modulus;
std::vector<unsigned char> g_Exponent;

bool HasLinkKey(CApiError& error)
{
    std::lock_guard<std::mutex> lock(g_KeyLock);
    if (!g_Modulus.empty() && !g_Exponent.empty())
        return true;
    SetKeyError(error, kErrorType, "QVERR_NATIVE_ARCHIVE_NO_LINK_KEY");
    return false;
}

CGenericSendReceiveBuffer* MakeEncryptedChannel(SocketSender* pSender, CApiError& error)
{
    std::lock_guard<std::mutex> lock(g_KeyLock);
    if (g_Modulus.empty() || g_Exponent.empty()) {
        SetKeyError(error, kErrorType, "QVERR_NATIVE_ARCHIVE_NO_LINK_KEY");
        return nullptr;
    }
    return NewClientEncryptionBuffer(pSender, g_Modulus.data(), static_cast<unsigned>(g_Modulus.size()),
                                     g_Exponent.data(), static_cast<unsigned>(g_Exponent.size()), kCipherFlags);
}

// The threads of the handler and of the clean-up pool that a link starts
// are in the program's register of running threads, which the program's
// end waits for: a program that opened a link and never stopped them (the
// server does at the end of each run) would wait for ever.  The stop is
// registered once, when the handler first takes a link, so that it runs
// before that register (made before main) goes.  The handler goes first:
// the links it closes are handed to the pool, which shuts them down before
// it stops (at most the wait of a server's stop).
constexpr std::chrono::seconds kExitCleanupWait{10};

void StopHandlerAtExit()
{
    g_NativeArchiveManagerHandler.Stop();
    g_NativeArchiveManagerHandler.JoinThreads();
    g_ManagerCleanup.StopAndWait(kExitCleanupWait);
}

void StopHandlerWithTheProgram()
{
    static std::once_flag s_Once;
    std::call_once(s_Once, [] { std::atexit(StopHandlerAtExit); });
}

}  // namespace
}  // namespace nativearchivelink


Abstract_Api_Structure* CNativeArchiveCreator::Create(int nId, int nVersion, int nDirection)
{
    return nativearchiveset::Create(nId, nVersion, nDirection);
}

int CNativeArchiveOperationManager::GetOperationFlags(Api_Server_Manager*, int nId, int nVersion, int nOperation)
{
    return nativearchiveset::OperationFlags(nId, nVersion, nOperation);
}

NativeArchiveConnectionApiServerManager::NativeArchiveConnectionApiServerManager() : EmptyApiServerManager(nullptr)
{
}

NativeArchiveConnectionApiServerManager::~NativeArchiveConnectionApiServerManager() = default;

int NativeArchiveConnectionApiServerManager::Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                                                      Abstract_Api_Structure* pResponse, int nOperation)
{
    if (pRequest != nullptr && pRequest->m_nMessageId == nativearchiveset::kQueue) {
        const NativeArchiveQueueReq* pQueue = MessageHeader<NativeArchiveQueueReq>(pRequest);
        std::shared_ptr<CNativeArchiveConnection> pConnection;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            pConnection = m_pConnection.lock();
        }
        if (pConnection && pQueue != nullptr)
            pConnection->SetReady(pQueue->m_lState == 1);
        return kResultNoSend;  // never answered
    }
    if (pRequest != nullptr && pRequest->m_nMessageId == nativearchiveset::kLogin)
        return 0;  // the factory's empty answer, no error
    return EmptyApiServerManager::Dispatch(pListener, pRequest, pResponse, nOperation);
}

void NativeArchiveConnectionApiServerManager::SetConnection(const std::shared_ptr<CNativeArchiveConnection>& pConnection)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_pConnection = pConnection;
}

CNativeArchiveConnection::CNativeArchiveConnection(std::shared_ptr<Api_Manager> pLink, std::string sLoginText)
    : m_pLink(std::move(pLink)), m_sLoginText(std::move(sLoginText))
{
}

CNativeArchiveConnection::~CNativeArchiveConnection()
{
    if (m_pLink) {
        m_pLink->RemoveConnectionResource(this);
        m_pLink->Close(false);
    }
}

void CNativeArchiveConnection::SetReady(bool bReady)
{
    {
        std::lock_guard<std::mutex> lock(m_ReadyLock);
        m_bReady = bReady;
    }
    m_ReadyChanged.notify_all();
}

bool CNativeArchiveConnection::IsReady() const
{
    std::lock_guard<std::mutex> lock(m_ReadyLock);
    return m_bReady;
}

void CNativeArchiveConnection::SetReadyWait(std::chrono::milliseconds wait)
{
    std::lock_guard<std::mutex> lock(m_ReadyLock);
    m_ReadyWait = wait;
}

void CNativeArchiveConnection::WaitUntilReady()
{
    std::unique_lock<std::mutex> lock(m_ReadyLock);
    // One wait only: a release, a close or the time-out all end it.
    if (!m_bReady && IsConnected())
        m_ReadyChanged.wait_for(lock, m_ReadyWait, [this] { return m_bReady; });
}

void CNativeArchiveConnection::PostWhenReady(Abstract_Api_Structure* pRequest, int nOperation)
{
    WaitUntilReady();
    if (IsConnected())
        m_pLink->PostRequest(pRequest, nOperation, 0);
    else
        delete pRequest;
}

void CNativeArchiveConnection::PostAllWhenReady(std::vector<ApiPostedRequest>& requests)
{
    if (requests.empty())
        return;
    WaitUntilReady();
    if (IsConnected()) {
        m_pLink->PostRequests(requests, 0);
    } else {
        for (const ApiPostedRequest& posted : requests)
            delete posted.m_pRequest;
    }
    requests.clear();
}

void CNativeArchiveConnection::OnConnectionClosed(const std::shared_ptr<Api_Manager>&)
{
    SetReady(true);
}

bool CNativeArchiveConnection::IsConnected() const
{
    return m_pLink && m_pLink->IsConnected();
}

void SetNativeArchivePlainLinkAllowed(bool bAllowed)
{
    nativearchivelink::g_bPlainLinkAllowed.store(bAllowed);
}

bool NativeArchivePlainLinkAllowed()
{
    return nativearchivelink::g_bPlainLinkAllowed.load();
}

void SetNativeArchiveVersionTextSource(NativeArchiveVersionTextSource pfnSource)
{
    nativearchivelink::g_pfnVersionText.store(pfnSource);
}

void SetNativeArchivePublicKey(const std::vector<unsigned char>& modulus, const std::vector<unsigned char>& exponent)
{
    std::lock_guard<std::mutex> lock(nativearchivelink::g_KeyLock);
    nativearchivelink::g_Modulus = modulus;
    nativearchivelink::g_Exponent = exponent;
}

bool LoginToNativeArchive(Api_Manager& link, std::string& sLoginText, CApiError& error, const char* pszKey)
{
    NativeArchiveLogin_Request_Msg login;
    login.m_Header.m_lOne = 1;
    login.m_Header.m_sVersion = nativearchivelink::VersionText(nativearchivelink::kServerVersion);
    login.m_Header.m_sMinVersion = nativearchivelink::VersionText(qvproduct::kNativeArchive);
    GetHostName(login.m_Header.m_sHostName);
    if (pszKey != nullptr)
        login.m_Header.m_sArchiveKey = pszKey;
    NativeArchiveLogin_Response_Msg answer;
    link.CallOperation(&login, &answer, 0, 0);
    if (answer.m_Error.m_nNumber != 0) {
        error = answer.m_Error;
        return false;
    }
    sLoginText = answer.m_Header.m_sLoginText;
    return true;
}

bool OpenNativeArchiveConnection(const std::string& sAddress, int nPort,
                                 std::shared_ptr<CNativeArchiveConnection>& pConnection, CApiError& error,
                                 const char* pszKey, bool bEncrypted)
{
    if (sAddress.empty()) {
        SetKeyError(error, nativearchivelink::kErrorType, "QVERR_NATIVE_ARCHIVE_NO_ADDRESS");
        return false;
    }
    // A plain link would carry the key and the files in clear: only with
    // the installation's consent.
    if (!bEncrypted && !NativeArchivePlainLinkAllowed()) {
        SetKeyError(error, nativearchivelink::kErrorType, "QVERR_NATIVE_ARCHIVE_PLAIN_LINK_REFUSED");
        return false;
    }
    // Without the archive server's key no connection is made at all.
    if (bEncrypted && !nativearchivelink::HasLinkKey(error))
        return false;
    // The login carries the key itself, read from its stored form before
    // anything is connected; it is wiped when the login is over.
    std::string sPlainKey;
    if (!nativearchivelink::DecodeLoginKey(pszKey, sPlainKey, error))
        return false;
    struct SWipe {
        std::string& s;
        ~SWipe() { WipeSecretText(s); }
    } wipe{sPlainKey};
    auto* pSender = new SocketSender(static_cast<int>(Settings().GetLong(configid::kMaxSendBytes)));
    if (!pSender->Connect(sAddress.c_str(), nPort, &error)) {
        error.AddErrorText(sAddress.c_str());
        delete pSender;
        return false;
    }
    CGenericSendReceiveBuffer* pChannel =
        bEncrypted ? nativearchivelink::MakeEncryptedChannel(pSender, error) : new CSendReceiveBuffer(pSender, 1024, 1024);
    if (pChannel == nullptr) {
        delete pSender;
        return false;
    }
    auto pDispatcher = std::make_shared<NativeArchiveConnectionApiServerManager>();
    pDispatcher->SetLoginEx("", "", "");
    std::shared_ptr<Api_Manager> pLink =
        Api_Manager::Create(&g_NativeArchiveCreator, &g_NativeArchiveOperationManager, pDispatcher, nullptr, false);
    g_ManagerCleanup.Start();
    nativearchivelink::StopHandlerWithTheProgram();
    if (!g_NativeArchiveManagerHandler.AddConnection(pLink, pSender, pChannel, error)) {
        // Before the archive was built the channel (and its sender) is still
        // ours; afterwards the manager frees it.
        if (!pLink->GetArchive())
            delete pChannel;
        pLink->Close(true);
        g_ManagerCleanup.Add(pLink);
        return false;
    }
    std::string sLoginText;
    if (!LoginToNativeArchive(*pLink, sLoginText, error, sPlainKey.c_str())) {
        pLink->Close(false);
        return false;
    }
    auto pOpened = std::make_shared<CNativeArchiveConnection>(pLink, std::move(sLoginText));
    pDispatcher->SetConnection(pOpened);
    // Told at once when the link has gone down meanwhile.
    pLink->AddConnectionResource(pOpened.get());
    pConnection = std::move(pOpened);
    return true;
}
