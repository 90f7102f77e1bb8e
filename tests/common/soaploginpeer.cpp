#include "common/soaploginpeer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "qvsoaploginH.h"
#include "util/base64text.h"

// One accepted connection: its own context, served on its own thread.
struct SSoapPeerConnection {
    CSoapLoginPeer* pPeer = nullptr;
    struct soap* pContext = nullptr;
    int nSocket = -1;
    bool bClosed = false;  // under the peer's mutex
    std::thread thread;
    size_t (*pfnRecv)(struct soap*, char*, size_t) = nullptr;
    std::string sReceived;  // raw bytes since the last call
    bool bRaw = false;      // answer sRaw after this request, then close
    std::string sRaw;
};

namespace {

constexpr int kIdleSeconds = 30;           // a kept-alive connection's wait for the next request
constexpr int kAcceptPollMicros = 100000;  // how often the accept loop looks at the stop flag

size_t CaptureRecv(struct soap* pContext, char* pBuffer, size_t nLength)
{
    auto* pConnection = static_cast<SSoapPeerConnection*>(pContext->user);
    const size_t nGot = pConnection->pfnRecv(pContext, pBuffer, nLength);
    pConnection->sReceived.append(pBuffer, nGot);
    return nGot;
}

int SwallowSend(struct soap*, const char*, size_t)
{
    return SOAP_OK;
}

// The raw answer goes out on the socket after the runtime is done with it.
int KeepSocket(struct soap*, SOAP_SOCKET)
{
    return SOAP_OK;
}
int KeepSocketOpen(struct soap*, SOAP_SOCKET, int)
{
    return SOAP_OK;
}

const char* Text(const char* psz)
{
    return psz != nullptr ? psz : "";
}

// The text of the first <ns1:sName> element of the raw request, its five
// entities resolved.  (The generated dispatcher reads the unqualified names
// only.)
std::string QualifiedValue(const std::string& sRequest, const std::string& sName)
{
    const std::string sOpen = "<ns1:" + sName + ">";
    const size_t nStart = sRequest.find(sOpen);
    if (nStart == std::string::npos)
        return "";
    const size_t nFrom = nStart + sOpen.size();
    const size_t nEnd = sRequest.find("</ns1:" + sName + ">", nFrom);
    const std::string sRaw = sRequest.substr(nFrom, nEnd == std::string::npos ? 0 : nEnd - nFrom);
    std::string sText;
    const struct {
        const char* pszEntity;
        char c;
    } entities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    for (size_t i = 0; i < sRaw.size();) {
        bool bEntity = false;
        for (const auto& e : entities) {
            if (sRaw.compare(i, std::char_traits<char>::length(e.pszEntity), e.pszEntity) == 0) {
                sText.push_back(e.c);
                i += std::char_traits<char>::length(e.pszEntity);
                bEntity = true;
                break;
            }
        }
        if (!bEntity)
            sText.push_back(sRaw[i++]);
    }
    return sText;
}

} // namespace

// The service function the generated dispatcher calls for each request.
SOAP_FMAC5 int SOAP_FMAC6 ns1__ClientLoginCheck(struct soap* pContext, char* pszClientNumber, char* pszAccountNumber,
                                                struct xsd__base64Binary cookie,
                                                struct ns1__ClientLoginCheckResponse* pResponse)
{
    auto* pConnection = static_cast<SSoapPeerConnection*>(pContext->user);
    SSoapLoginCall call;
    call.sClientNumber = Text(pszClientNumber);
    call.sAccountNumber = Text(pszAccountNumber);
    if (cookie.__ptr != nullptr && cookie.__size > 0)
        call.sCookie.assign(reinterpret_cast<const char*>(cookie.__ptr), static_cast<size_t>(cookie.__size));
    call.bCredentials = pContext->userid != nullptr;
    call.sUser = Text(pContext->userid);
    call.sPassword = Text(pContext->passwd);
    pContext->userid = nullptr;
    pContext->passwd = nullptr;
    call.sRequest = std::move(pConnection->sReceived);
    pConnection->sReceived.clear();
    call.bQualified = call.sRequest.find("<ns1:ClientNumber>") != std::string::npos;
    if (call.bQualified) {
        call.sClientNumber = QualifiedValue(call.sRequest, "ClientNumber");
        call.sAccountNumber = QualifiedValue(call.sRequest, "AccountNumber");
        call.sCookie = DecodeBase64Text(QualifiedValue(call.sRequest, "Cookie"));
    }
    std::string sText;
    switch (pConnection->pPeer->Record(call, sText)) {
    case CSoapLoginPeer::EAnswer::kReply:
        pResponse->ClientLoginCheckReturn = soap_strdup(pContext, sText.c_str());
        return SOAP_OK;
    case CSoapLoginPeer::EAnswer::kFault:
        return soap_sender_fault(pContext, soap_strdup(pContext, sText.c_str()), nullptr);
    case CSoapLoginPeer::EAnswer::kRaw:
        break;
    }
    pConnection->bRaw = true;
    pConnection->sRaw = std::move(sText);
    pContext->keep_alive = 0;
    pContext->fsend = SwallowSend;
    pContext->fshutdownsocket = KeepSocketOpen;
    return SOAP_OK;
}

CSoapLoginPeer::CSoapLoginPeer(std::string sNamespace)
    : m_sNamespace(std::move(sNamespace)), m_pNamespaces(new Namespace[6])
{
    const Namespace table[6] = {
        {"SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/", "http://www.w3.org/*/soap-envelope", nullptr},
        {"SOAP-ENC", "http://schemas.xmlsoap.org/soap/encoding/", "http://www.w3.org/*/soap-encoding", nullptr},
        {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", nullptr},
        {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
        {"ns1", m_sNamespace.c_str(), nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr}};
    for (int i = 0; i < 6; ++i)
        m_pNamespaces[i] = table[i];
}

CSoapLoginPeer::~CSoapLoginPeer()
{
    m_bStop = true;
    if (m_AcceptThread.joinable())
        m_AcceptThread.join();
    std::vector<std::unique_ptr<SSoapPeerConnection>> open;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (auto& pConnection : m_Open) {
            if (!pConnection->bClosed)
                shutdown(pConnection->nSocket, SHUT_RDWR);
        }
        open = std::move(m_Open);
    }
    for (auto& pConnection : open) {
        if (pConnection->thread.joinable())
            pConnection->thread.join();
    }
    if (m_pListener != nullptr) {
        soap_destroy(m_pListener);
        soap_end(m_pListener);
        soap_free(m_pListener);
    }
}

bool CSoapLoginPeer::Start(const std::string& sKeyAndCert)
{
    m_pListener = soap_new1(SOAP_IO_KEEPALIVE | SOAP_C_UTFSTRING);
    if (m_pListener == nullptr)
        return false;
    if (!sKeyAndCert.empty()) {
        soap_ssl_init();
        if (soap_ssl_server_context(m_pListener, SOAP_SSL_NO_AUTHENTICATION, sKeyAndCert.c_str(), nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr) != SOAP_OK)
            return false;
        m_bTls = true;
    }
    soap_set_namespaces(m_pListener, m_pNamespaces.get());
    m_pListener->bind_flags = SO_REUSEADDR;
    m_pListener->accept_timeout = -kAcceptPollMicros;
    if (!soap_valid_socket(soap_bind(m_pListener, "127.0.0.1", 0, 16)))
        return false;
    sockaddr_storage address{};
    socklen_t nLength = sizeof(address);
    if (getsockname(m_pListener->master, reinterpret_cast<sockaddr*>(&address), &nLength) != 0)
        return false;
    m_nPort = ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    m_AcceptThread = std::thread([this] { AcceptLoop(); });
    return true;
}

std::string CSoapLoginPeer::Url() const
{
    if (m_bTls)
        return "https://localhost:" + std::to_string(m_nPort) + "/logincheck";
    return "http://127.0.0.1:" + std::to_string(m_nPort) + "/logincheck";
}

void CSoapLoginPeer::Answer(const std::string& sText)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Answer = EAnswer::kReply;
    m_sAnswer = sText;
}

void CSoapLoginPeer::AnswerFault(const std::string& sFaultString)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Answer = EAnswer::kFault;
    m_sAnswer = sFaultString;
}

void CSoapLoginPeer::AnswerRaw(const std::string& sEnvelope)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Answer = EAnswer::kRaw;
    m_sAnswer = sEnvelope;
}

std::vector<SSoapLoginCall> CSoapLoginPeer::Calls()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Calls;
}

CSoapLoginPeer::EAnswer CSoapLoginPeer::Record(const SSoapLoginCall& call, std::string& sText)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Calls.push_back(call);
    sText = m_sAnswer;
    return m_Answer;
}

void CSoapLoginPeer::AcceptLoop()
{
    while (!m_bStop) {
        if (!soap_valid_socket(soap_accept(m_pListener)))
            continue;  // the poll's time-out, or a failed accept
        auto pConnection = std::make_unique<SSoapPeerConnection>();
        pConnection->pPeer = this;
        pConnection->pContext = soap_copy(m_pListener);
        m_pListener->socket = SOAP_INVALID_SOCKET;
        if (pConnection->pContext == nullptr)
            continue;
        ++m_nConnections;
        SSoapPeerConnection* p = pConnection.get();
        p->nSocket = p->pContext->socket;
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Open.push_back(std::move(pConnection));
        p->thread = std::thread([this, p] { Serve(p); });
    }
}

void CSoapLoginPeer::Serve(SSoapPeerConnection* pConnection)
{
    struct soap* pContext = pConnection->pContext;
    pContext->user = pConnection;
    soap_set_namespaces(pContext, m_pNamespaces.get());
    pContext->recv_timeout = kIdleSeconds;
    pContext->send_timeout = kIdleSeconds;
    pConnection->pfnRecv = pContext->frecv;
    pContext->frecv = CaptureRecv;
    // The socket is closed here, once, at the end (never by the runtime,
    // whose descriptor could meanwhile be another connection's).
    pContext->fclosesocket = KeepSocket;
    if (!m_bTls || soap_ssl_accept(pContext) == SOAP_OK)
        soap_serve(pContext);
    if (pConnection->bRaw) {
        const std::string sAnswer = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
                                    std::to_string(pConnection->sRaw.size()) + "\r\nConnection: close\r\n\r\n" +
                                    pConnection->sRaw;
        size_t nSent = 0;
        while (nSent < sAnswer.size()) {
            const ssize_t n = send(pConnection->nSocket, sAnswer.data() + nSent, sAnswer.size() - nSent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            nSent += static_cast<size_t>(n);
        }
    }
    soap_destroy(pContext);
    soap_end(pContext);
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        pConnection->bClosed = true;
        close(pConnection->nSocket);
        pContext->socket = SOAP_INVALID_SOCKET;
    }
    soap_free(pContext);
}
