#include "vuv/vuvlink.h"

#include <climits>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "api/apimanager.h"
#include "api/encryptionbuffer.h"
#include "api/managercleanup.h"
#include "api/managerhandler.h"
#include "api/socketsender.h"
#include "ombrixapi/apierror.h"
#include "api/apimessagebase.h"
#include "ombrixapi/records/transportrecords.h"
#include "ombrixapi/vuv/vuvmachinemessages.h"
#include "ombrixapi/vuv/vuvmessageset.h"
#include "program/qvversion.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "util/configids.h"
#include "util/settings.h"
#include "util/versiontext.h"
#include "vuv/vuvupgrade.h"

CVDRCreator g_VUVCreator;
CVDROperationManager g_VUVOperationManager;
CManagerHandler g_vuvManagerHandler;

// Named so that the helpers stay apart from other files' in a unity build.
namespace vuvlink {
namespace {

constexpr int32_t kLinkErrorType = 0x301;
// A version exchange that fails, and a server refused for its version.
constexpr int32_t kExchangeErrorType = 1;
constexpr int32_t kVersionErrorType = 3;
constexpr int32_t kVersionOperation = 0;
// Servers from this version on are asked whether they know a message.
constexpr QvVersionNumbers kFirstVersionAsked{13, 1, 1, 0};
// MARC4 and Salsa20: the standby-VM server chooses one of them; a server
// that answers with a cipher not offered (none among them) fails the
// handshake.  The plain cipher joins only while the installation allows it.
constexpr unsigned kCipherFlags = CHANNEL_ALLOW_MARC4 | CHANNEL_ALLOW_SALSA20;

std::mutex g_KeyLock;
std::vector<unsigned char> g_Modulus;   // the numbers, big-endian, no leading zeros
std::vector<unsigned char> g_Exponent;
bool g_bPlainAllowed = false;           // "Allow Plain VUV Link"

// The number of one DER INTEGER, big-endian without leading zeros; false
// for anything else (another tag, an indefinite or over-long length, bytes
// after it, a zero or negative value).
bool DecodeDerInteger(const std::vector<unsigned char>& der, std::vector<unsigned char>& number)
{
    number.clear();
    if (der.size() < 3 || der[0] != 0x02)
        return false;
    size_t nLength = der[1];
    size_t nAt = 2;
    if (nLength & 0x80) {
        const size_t nBytes = nLength & 0x7F;
        if (nBytes == 0 || nBytes > 2 || der.size() < 2 + nBytes)
            return false;
        nLength = 0;
        for (size_t i = 0; i < nBytes; ++i)
            nLength = (nLength << 8) | der[2 + i];
        nAt = 2 + nBytes;
    }
    if (nLength == 0 || der.size() != nAt + nLength || (der[nAt] & 0x80))
        return false;
    while (nAt < der.size() && der[nAt] == 0)
        ++nAt;
    if (nAt == der.size())
        return false;
    number.assign(der.begin() + static_cast<std::ptrdiff_t>(nAt), der.end());
    return true;
}

// An encrypted channel over the sender with the standby-VM server's key, or
// null with "QVERR_VUV_NO_LINK_KEY" when none is set.  bCipherRequired: no
// plain cipher offered, whatever the installation allows.
CGenericSendReceiveBuffer* MakeEncryptedChannel(SocketSender* pSender, bool bCipherRequired, CApiError& error)
{
    std::lock_guard<std::mutex> lock(g_KeyLock);
    if (g_Modulus.empty() || g_Exponent.empty()) {
        SetKeyError(error, kLinkErrorType, "QVERR_VUV_NO_LINK_KEY");
        return nullptr;
    }
    const unsigned nFlags = g_bPlainAllowed && !bCipherRequired ? (kCipherFlags | CHANNEL_ALLOW_NONE) : kCipherFlags;
    return NewClientEncryptionBuffer(pSender, g_Modulus.data(), static_cast<unsigned>(g_Modulus.size()),
                                     g_Exponent.data(), static_cast<unsigned>(g_Exponent.size()), nFlags);
}

}  // namespace
}  // namespace vuvlink

using namespace vuvlink;

Abstract_Api_Structure* CVDRCreator::Create(int nId, int nVersion, int nDirection)
{
    return vuvmessageset::Create(nId, nVersion, nDirection);
}

int CVDROperationManager::GetOperationFlags(Api_Server_Manager* pServerManager, int nId, int nVersion, int nOperation)
{
    const bool bLoggedIn = pServerManager != nullptr && pServerManager->IsLoggedIn();
    return vuvmessageset::OperationFlags(bLoggedIn, nId, nVersion, nOperation);
}

bool SetVuvServerPublicKey(const std::vector<unsigned char>& modulusDer,
                           const std::vector<unsigned char>& exponentDer)
{
    std::vector<unsigned char> modulus, exponent;
    const bool bEmpty = modulusDer.empty() && exponentDer.empty();
    const bool bRead = bEmpty || (DecodeDerInteger(modulusDer, modulus) && DecodeDerInteger(exponentDer, exponent));
    std::lock_guard<std::mutex> lock(g_KeyLock);
    g_Modulus = bRead ? std::move(modulus) : std::vector<unsigned char>();
    g_Exponent = bRead ? std::move(exponent) : std::vector<unsigned char>();
    return bRead;
}

bool HasVuvServerPublicKey()
{
    std::lock_guard<std::mutex> lock(g_KeyLock);
    return !g_Modulus.empty() && !g_Exponent.empty();
}

void SetVuvPlainLinkAllowed(bool bAllowed)
{
    std::lock_guard<std::mutex> lock(g_KeyLock);
    g_bPlainAllowed = bAllowed;
}

bool IsVuvPlainLinkAllowed()
{
    std::lock_guard<std::mutex> lock(g_KeyLock);
    return g_bPlainAllowed;
}

VUVConnection::~VUVConnection()
{
    Close();
}

bool VUVConnection::Connect(const std::string& sAddress, int32_t nPort, CApiError& error, bool bIgnoreVersion)
{
    m_sServerAddress = sAddress;
    m_nServerPort = nPort;
    if (!HasVuvServerPublicKey()) {
        SetKeyError(error, kLinkErrorType, "QVERR_VUV_NO_LINK_KEY");
        return false;
    }
    auto* pSender = new SocketSender(static_cast<int>(Settings().GetLong(configid::kMaxSendBytes)));
    CApiError connectError;
    if (!pSender->Connect(sAddress.c_str(), nPort, &connectError)) {
        delete pSender;
        SetKeyError(error, kLinkErrorType, "VUV_CONNECTION_NOT_FOUND", sAddress, nPort, connectError.m_sText);
        return false;
    }
    CGenericSendReceiveBuffer* pChannel = MakeEncryptedChannel(pSender, m_bCipherRequired, error);
    if (pChannel == nullptr) {
        delete pSender;
        return false;
    }
    m_pManager.reset();
    auto pDispatcher = std::make_shared<EmptyApiServerManager>(nullptr);
    std::shared_ptr<Api_Manager> pManager =
        Api_Manager::Create(&g_VUVCreator, &g_VUVOperationManager, pDispatcher, nullptr, false);
    g_ManagerCleanup.Start();
    if (!g_vuvManagerHandler.AddConnection(pManager, pSender, pChannel, error)) {
        // Before the archive was built the channel (and its sender) is still
        // ours; afterwards the manager frees it.
        if (!pManager->GetArchive())
            delete pChannel;
        pManager->Close(true);
        g_ManagerCleanup.Add(pManager);
        return false;
    }
    m_pManager = std::move(pManager);
    return CheckVersion(error) || (bIgnoreVersion && IsConnected());
}

bool VUVConnection::ConnectWithESXLogin(const VUVServerAddress& server, const ESXLoginInfo& login, CApiError& error)
{
    m_ESXLogin = login;
    return Connect(server.addr, server.port, error, false);
}

bool VUVConnection::CheckVersion(CApiError& error)
{
    VUVVersion_Request_Msg request;
    VUVVersion_Response_Msg response;
    QvVersionNumbers own{};
    if (!ParseVersion(VUVVersionText(qvproduct::kServer).c_str(), own, error)) {
        error.AddErrorText("Qv-System");
        return false;
    }
    const std::string sMinimum = VUVVersionText(qvproduct::kStandbyServer);
    QvVersionNumbers minimum{};
    if (!ParseVersion(sMinimum.c_str(), minimum, error)) {
        error.AddErrorText("Qv-VUV");
        return false;
    }
    for (const QvVersionNumbers& numbers : {own, minimum}) {
        VUVVersionList& item = request.m_Items.emplace_back();
        item.m_nMajor = numbers[0];
        item.m_nMinor = numbers[1];
        item.m_nRelease = numbers[2];
        item.m_nBuild = numbers[3];
    }
    if (!SendRequest(request, response, kVersionOperation)) {
        error.SetError(response.m_Error.m_nNumber, response.m_Error.m_sText.c_str(), kExchangeErrorType);
        return false;
    }
    if (response.m_Items.empty()) {
        SetKeyError(error, kExchangeErrorType, "QVERR_VUV_VERSION_NO_ITEMS", m_sServerAddress, m_nServerPort);
        return false;
    }
    const VUVVersionList& remote = response.m_Items.front();
    m_bRemoteWindows = remote.m_nMajor < 0;
    // The absolute value of the lowest int32 does not exist; such a server
    // counts as version 0 and fails the rule.
    m_RemoteVersion = {remote.m_nMajor == INT32_MIN ? 0 : std::abs(remote.m_nMajor), remote.m_nMinor,
                       remote.m_nRelease, remote.m_nBuild};
    if (FindRemoteVuvUpgradePackage(m_bRemoteWindows, *this, m_sUpgradePackage, m_nUpgradePackageKind, error)) {
        SetKeyError(error, kVersionErrorType, "ERR_VUV_CONN_UPGRADE");
        return false;
    }
    m_sUpgradePackage.clear();
    if (!(m_RemoteVersion < minimum))
        return true;
    SetKeyError(error, kVersionErrorType, "ERR_VERSION_QVV_MIN", m_RemoteVersion[0], m_RemoteVersion[1],
                m_RemoteVersion[2], m_RemoteVersion[3], minimum[0], minimum[1], minimum[2], minimum[3],
                m_sServerAddress, m_nServerPort);
    return false;
}

bool VUVConnection::SendRequestWithFlags(Abstract_Api_Structure& request, Abstract_Api_Structure& response,
                                         int32_t nOperation, int32_t nFlags)
{
    if (!m_pManager)
        return false;
    m_pManager->CallOperation(&request, &response, nOperation, nFlags);
    return true;
}

bool VUVConnection::IsRequestSupported(const Abstract_Api_Structure& request)
{
    if (m_RemoteVersion[0] == 0 || m_RemoteVersion < kFirstVersionAsked)
        return true;
    const int64_t nId = request.m_nMessageId;
    if (m_SupportedIds.count(nId) != 0)
        return true;
    if (m_UnsupportedIds.count(nId) != 0)
        return false;
    MessageStatus_Request_Msg question;
    question.m_Header.m_nMessageId = request.m_nMessageId;
    question.m_Header.m_nVersion = request.m_nVersion;
    MessageStatus_Response_Msg answer;
    const bool bKnown = SendRequest(question, answer, 0) && answer.m_Header.m_nKnown == 1;
    (bKnown ? m_SupportedIds : m_UnsupportedIds).insert(nId);
    return bKnown;
}

bool VUVConnection::SendRequest(Abstract_Api_Structure& request, Abstract_Api_Structure& response,
                                int32_t nOperation)
{
    if (!m_pManager) {
        SetKeyError(response.m_Error, kLinkErrorType, "VUV_CONNECTION_NO_MANAGER", m_sServerAddress, m_nServerPort);
        return false;
    }
    m_pManager->CallOperation(&request, &response, nOperation, 0);
    return response.m_Error.m_nNumber == 0;
}

void VUVConnection::PostRequest(std::unique_ptr<Abstract_Api_Structure> pRequest, int32_t nOperation)
{
    if (m_pManager && pRequest)
        m_pManager->PostRequest(pRequest.release(), nOperation, 0);
}

void VUVConnection::Close()
{
    if (m_pManager && !m_bClosed) {
        m_bClosed = true;
        m_pManager->Close(true);
        g_ManagerCleanup.Add(m_pManager);
    }
}

void VUVConnection::SetKeepAliveTolerance(uint64_t nUnanswered)
{
    if (m_pManager)
        m_pManager->SetMaxKeepAliveRetries(nUnanswered);
}

uint64_t VUVConnection::GetKeepAliveTolerance() const
{
    return m_pManager ? m_pManager->GetMaxKeepAliveRetries() : 0;
}

bool VUVConnection::IsConnected() const
{
    return m_pManager && !m_bClosed && m_pManager->IsConnected();
}
