/*
 * Makes the server's link to the command service and carries requests over it.
 * ReadCommandServiceKey turns a key file into the RSA key that a MorvaConnection needs; Connect
 * wraps a socket in an encrypted channel and gives it to the shared handler, and SendRequest then
 * goes through the resulting manager. The one message table behind CMorvaCreator and
 * CMorvaOperationManager decides which messages the link can build and which parts each has.
 * Connect must succeed before SendRequest, and failures come back as errors in the caller's
 * objects.
 */
#include "system/links/commandlink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <utility>

#include "api/apimanager.h"
#include "api/apimessagebase.h"
#include "api/encryptionbuffer.h"
#include "api/handshake.h"
#include "api/socketsender.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/commandlinkrecords.h"
#include "ombrixapi/records/transportrecords.h"
#include "process/apimessagetable.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

constexpr int32_t kLinkErrorType = 0x301;
// Largest key file read.
constexpr size_t kMaxKeyFileBytes = 64 * 1024;

constexpr int kAllParts = API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST;

// With the values the header gives, both headers make 5 and all four parts 15.
constexpr int kHeaders = API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER;

// The link's whole message set, each with operation 0 only: the keep-alive
// (nothing on the wire), the message status, and MorvaCommand, which the
// server sends and never answers (no handler).  No other message of the
// transport passes here.
constexpr ApiMessageEntry kCommandRows[] = {
    QV_MESSAGE_ROW(KeepAlive, {{0, 0}}, ApiAccess::kAny, &Api_Server_Manager::OnKeepAlive),
    QV_MESSAGE_ROW(MessageStatus, {{0, kHeaders}}, ApiAccess::kAny, &Api_Server_Manager::OnMessageStatus),
    QV_MESSAGE_ROW(MorvaCommand, {{0, kAllParts}}, ApiAccess::kAny, nullptr),
};

// Reads in 4096-byte blocks until read returns 0. On failure bytes is emptied, so the caller never
// sees part of a file.
bool ReadWholeFile(const std::string& sPath, std::vector<unsigned char>& bytes, CApiError& error)
{
    bytes.clear();
    const int fd = open(sPath.c_str(), O_RDONLY | O_CLOEXEC);
    bool bOk = fd >= 0;
    while (bOk) {
        unsigned char block[4096];
        const ssize_t nRead = read(fd, block, sizeof(block));
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead <= 0) {
            bOk = nRead == 0;
            break;
        }
        bytes.insert(bytes.end(), block, block + nRead);
        // Checked after the append: a file of exactly 65536 bytes passes, while one more byte
        // makes 65537 and fails with EFBIG.
        if (bytes.size() > kMaxKeyFileBytes) {
            errno = EFBIG;
            bOk = false;
        }
    }
    if (!bOk) {
        // Taken before close, which could overwrite errno.
        error.SetSystemError();
        error.AddErrorText(sPath.c_str());
        bytes.clear();
    }
    if (fd >= 0)
        close(fd);
    return bOk;
}

CApiMessageTable& CommandLinkMessages()
{
    // Built on first use; the language makes this initialisation happen once even when threads
    // race to it.
    static CApiMessageTable s_Table({kCommandRows});
    return s_Table;
}

} // namespace

CMorvaCreator g_MorvaCreator;
CMorvaOperationManager g_MorvaOperationManager;
// Defined after the factory and classifier, so at process exit it is destroyed before them; the
// managers it holds were given pointers to both.
CManagerHandler g_morvaManagerHandler;

bool ReadCommandServiceKey(const std::string& sPath, const char* pszConfigKey, SCommandServiceKey& key,
                           CApiError& error)
{
    // Cleared first, so a file that cannot be read does not leave an earlier key in place.
    key = SCommandServiceKey();
    std::vector<unsigned char> der;
    if (!ReadWholeFile(sPath, der, error))
        return false;
    if (!ReadRsaPublicKeyDer(der.data(), der.size(), key.m_Modulus, key.m_Exponent)) {
        SetKeyError(error, kLinkErrorType, "FAILED_TO_READ_FROM_CONFIG", pszConfigKey);
        return false;
    }
    return true;
}

Abstract_Api_Structure* CMorvaCreator::Create(int nId, int nVersion, int nDirection)
{
    return CommandLinkMessages().Create(nId, nVersion, nDirection);
}

int CMorvaOperationManager::GetOperationFlags(Api_Server_Manager* pServerManager, int nId, int nVersion,
                                              int nOperation)
{
    // Every row is open to any connection, so the table never answers -2.
    return CommandLinkMessages().GetOperationFlags(pServerManager, nId, nVersion, nOperation);
}

std::vector<std::string> HostCommandWords(bool bRestart, const std::string& sHostName)
{
    // With bRestart true and host "web 01" the text "restart web 01" gives three words; an empty
    // host leaves just the first.
    std::istringstream text(std::string(bRestart ? "restart " : "stop ") + sHostName);
    std::vector<std::string> words;
    std::string sWord;
    while (text >> sWord)
        words.push_back(sWord);
    return words;
}

MorvaConnection::MorvaConnection(SCommandServiceKey key, int nPort) : m_Key(std::move(key)), m_nPort(nPort)
{
}

MorvaConnection::~MorvaConnection()
{
    Close();
}

bool MorvaConnection::Connect(CApiError& error)
{
    if (m_Key.IsEmpty()) {
        SetKeyError(error, kLinkErrorType, "MORVA_CONNECTION_NOT_FOUND", kCommandServiceHost, m_nPort,
                    "no key of the command service");
        return false;
    }
    auto* pSender = new SocketSender(static_cast<int>(Settings().GetLong(configid::kMaxSendBytes)));
    CApiError connectError;
    if (!pSender->Connect(kCommandServiceHost, m_nPort, &connectError)) {
        delete pSender;
        SetKeyError(error, kLinkErrorType, "MORVA_CONNECTION_NOT_FOUND", kCommandServiceHost, m_nPort,
                    connectError.m_sText);
        return false;
    }
    // The channel takes over pSender here, so the failure path below deletes the channel alone.
    CGenericSendReceiveBuffer* pChannel = NewClientEncryptionBuffer(
        pSender, m_Key.m_Modulus.data(), static_cast<unsigned>(m_Key.m_Modulus.size()), m_Key.m_Exponent.data(),
        static_cast<unsigned>(m_Key.m_Exponent.size()), CHANNEL_ALLOW_NONE | CHANNEL_ALLOW_MARC4 | CHANNEL_ALLOW_SALSA20);
    m_pManager.reset();
    auto pDispatcher = std::make_shared<EmptyApiServerManager>(nullptr);
    m_pManager = Api_Manager::Create(&g_MorvaCreator, &g_MorvaOperationManager, pDispatcher, nullptr, false);
    if (!g_morvaManagerHandler.AddConnection(m_pManager, pSender, pChannel, error)) {
        // Before the archive was built the channel (and its sender) is
        // still ours; afterwards the manager frees it.
        if (!m_pManager->GetArchive())
            delete pChannel;
        // Done whoever owns the channel, so the manager is shut down before this link lets go of
        // it; m_pManager ends null and SendRequest then reports that there is no manager.
        m_pManager->Close(true);
        m_pManager->Shutdown();
        m_pManager.reset();
        return false;
    }
    return true;
}

bool MorvaConnection::SendRequest(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pReply,
                                  int32_t nOperation)
{
    if (!m_pManager) {
        SetKeyError(pReply->m_Error, kLinkErrorType, "MORVA_CONNECTION_NO_MANAGER", kCommandServiceHost, m_nPort);
        return false;
    }
    m_pManager->CallOperation(pRequest, pReply, nOperation, 0);
    return pReply->m_Error.m_nNumber == 0;
}

void MorvaConnection::Close()
{
    // m_pManager is kept, so a later SendRequest still goes to the closed manager instead of
    // answering MORVA_CONNECTION_NO_MANAGER.
    if (m_pManager)
        m_pManager->Close(true);
}
