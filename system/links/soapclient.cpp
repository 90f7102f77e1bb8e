#include "system/links/soapclient.h"

#include <strings.h>

#include <mutex>
#include <utility>

#include "ombrixapi/apierror.h"
#include "ombrixapi/records/secrettext.h"
#include "qvlocale/keyerror.h"
#include "qvsoaploginH.h"

bool g_bQualifyParameters = false;

// A named namespace: the unity build joins this file with other links.
namespace soapclient {
namespace {

constexpr int kNamespaceEntries = 6;  // five prefixes and the terminator
// Message errors' type word.
constexpr int32_t kMessageError = 0x301;

// Any context of the runtime, for the memory error's size.
constexpr size_t kContextSize = sizeof(struct soap);

std::mutex g_CaMutex;
std::string g_sCaFile;  // empty: the system's store

std::string CaFile()
{
    std::lock_guard<std::mutex> lock(g_CaMutex);
    return g_sCaFile;
}

// The runtime's TLS library set up once for the process.
std::once_flag g_SslInit;

// The zero-length cookie still writes its (empty) element.
unsigned char g_NoCookie[1] = {0};

// Writes the request (to count its length when the context is counting).
int PutRequest(struct soap* pContext, bool bQualified, const struct ns1__ClientLoginCheck& plain,
               const ns1__QualifiedClientLoginCheck& qualified)
{
    if (soap_envelope_begin_out(pContext) || soap_putheader(pContext) || soap_body_begin_out(pContext))
        return pContext->error;
    const int nStatus = bQualified
                            ? soap_put_ns1__QualifiedClientLoginCheck(pContext, &qualified, "ns1:ClientLoginCheck", "")
                            : soap_put_ns1__ClientLoginCheck(pContext, &plain, "ns1:ClientLoginCheck", "");
    if (nStatus != SOAP_OK || soap_body_end_out(pContext) || soap_envelope_end_out(pContext))
        return pContext->error;
    return SOAP_OK;
}

// Reads ns1:ClientLoginCheckResponse (its namespace the configured one):
// the first ClientLoginCheckReturn by its local name, in any namespace or
// none; other children are skipped (one carrying mustUnderstand fails).
// False with the context's error.
bool ReadResponse(struct soap* pContext, std::string& sAnswer)
{
    const char* pszResponse = "ns1:ClientLoginCheckResponse";
    if (soap_element_begin_in(pContext, pszResponse, 0, nullptr))
        return false;
    if (!pContext->body)
        return true;  // an empty element: no answer
    bool bFound = false;
    for (;;) {
        pContext->error = SOAP_TAG_MISMATCH;
        if (!bFound) {
            // A tag with an empty prefix matches the local name alone.
            char* pszReturn = nullptr;
            if (soap_in_string(pContext, ":ClientLoginCheckReturn", &pszReturn, "xsd:string") != nullptr) {
                bFound = true;
                if (pszReturn != nullptr)
                    sAnswer = pszReturn;
                continue;
            }
        }
        if (pContext->error == SOAP_TAG_MISMATCH)
            pContext->error = soap_ignore_element(pContext);
        if (pContext->error == SOAP_NO_TAG)
            break;
        if (pContext->error)
            return false;
    }
    return soap_element_end_in(pContext, pszResponse) == SOAP_OK;
}

} // namespace
} // namespace soapclient

bool IsHttpsUrl(const std::string& sUrl)
{
    return strncasecmp(sUrl.c_str(), "https://", 8) == 0;
}

void SetSoapCaFile(const std::string& sCaFile)
{
    std::lock_guard<std::mutex> lock(soapclient::g_CaMutex);
    soapclient::g_sCaFile = sCaFile;
}

int CallClientLoginCheck(struct soap* pContext, const char* pszUrl, const char* pszAction, bool bQualified,
                         const std::string& sClientNumber, const std::string& sAccountNumber, const char* pCookie,
                         size_t nCookieLength, std::string& sAnswer)
{
    using namespace soapclient;
    if (pszAction == nullptr)
        pszAction = "";
    struct ns1__ClientLoginCheck plain;
    plain.ClientNumber = const_cast<char*>(sClientNumber.c_str());
    plain.AccountNumber = const_cast<char*>(sAccountNumber.c_str());
    xsd__base64Binary cookie;
    cookie.__ptr = nCookieLength > 0 ? reinterpret_cast<unsigned char*>(const_cast<char*>(pCookie)) : g_NoCookie;
    cookie.__size = static_cast<int>(nCookieLength);
    plain.Cookie = cookie;
    ns1__QualifiedClientLoginCheck qualified;
    qualified.ns1__ClientNumber = plain.ClientNumber;
    qualified.ns1__AccountNumber = plain.AccountNumber;
    qualified.ns1__Cookie = cookie;

    // A new message; the credentials set for this call stay.
    const char* pszUser = pContext->userid;
    const char* pszPassword = pContext->passwd;
    soap_begin(pContext);
    pContext->userid = pszUser;
    pContext->passwd = pszPassword;
    soap_set_version(pContext, 1);
    pContext->encodingStyle = nullptr;  // literal
    soap_serializeheader(pContext);
    if (bQualified)
        soap_serialize_ns1__QualifiedClientLoginCheck(pContext, &qualified);
    else
        soap_serialize_ns1__ClientLoginCheck(pContext, &plain);
    if (soap_begin_count(pContext))
        return pContext->error;
    if ((pContext->mode & SOAP_IO_LENGTH) && PutRequest(pContext, bQualified, plain, qualified) != SOAP_OK)
        return pContext->error;
    if (soap_end_count(pContext))
        return pContext->error;
    if (soap_connect(pContext, pszUrl, pszAction) || PutRequest(pContext, bQualified, plain, qualified) != SOAP_OK ||
        soap_end_send(pContext))
        return soap_closesock(pContext);

    sAnswer.clear();
    if (soap_begin_recv(pContext) || soap_envelope_begin_in(pContext) || soap_recv_header(pContext) ||
        soap_body_begin_in(pContext))
        return soap_closesock(pContext);
    std::string sRead;
    if (!ReadResponse(pContext, sRead))
        return soap_recv_fault(pContext, 0);
    if (soap_body_end_in(pContext) || soap_envelope_end_in(pContext) || soap_end_recv(pContext))
        return soap_closesock(pContext);
    sAnswer = std::move(sRead);
    return soap_closesock(pContext);
}

CQvSystemSoapClient::CQvSystemSoapClient(std::string sUrl, std::string sNamespace, std::string sAction,
                                         uint32_t nTimeout)
    : m_sUrl(std::move(sUrl)), m_sNamespace(std::move(sNamespace)), m_sAction(std::move(sAction)),
      m_nTimeout(nTimeout), m_pNamespaces(new Namespace[soapclient::kNamespaceEntries])
{
    const Namespace table[soapclient::kNamespaceEntries] = {
        {"SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/", "http://www.w3.org/*/soap-envelope", nullptr},
        {"SOAP-ENC", "http://schemas.xmlsoap.org/soap/encoding/", "http://www.w3.org/*/soap-encoding", nullptr},
        {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", nullptr},
        {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
        {"ns1", m_sNamespace.c_str(), nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr}};
    for (int i = 0; i < soapclient::kNamespaceEntries; ++i)
        m_pNamespaces[i] = table[i];
}

CQvSystemSoapClient::~CQvSystemSoapClient()
{
    Close();
    WipeSecretText(m_sPassword);
}

void CQvSystemSoapClient::SetCredentials(const std::string& sUser, const std::string& sPassword)
{
    WipeSecretText(m_sPassword);
    m_sUser = sUser;
    m_sPassword = sPassword;
    m_bUseCredentials = true;
}

void CQvSystemSoapClient::ClearCredentials()
{
    m_bUseCredentials = false;
}

bool CQvSystemSoapClient::Initialize(CApiError& error)
{
    Close();
    if (m_sUrl.size() < kShortestSoapUrl) {
        SetKeyError(error, soapclient::kMessageError, "QVERR_SOAP_INTEGRATION_URL_TOO_SHORT",
                    static_cast<int64_t>(kShortestSoapUrl));
        return false;
    }
    m_pContext = soap_new1(SOAP_IO_KEEPALIVE | SOAP_C_UTFSTRING);
    if (m_pContext == nullptr) {
        SetKeyError(error, soapclient::kMessageError, "QVERR_NOT_ENOUGH_MEMORY",
                    static_cast<int64_t>(soapclient::kContextSize));
        return false;
    }
    soap_set_namespaces(m_pContext, m_pNamespaces.get());
    if (IsHttpsUrl(m_sUrl)) {
        std::call_once(soapclient::g_SslInit, [] { soap_ssl_init(); });
        // The endpoint's certificate and host name are checked (the system's
        // store, or the installation's CA file).
        const std::string sCaFile = soapclient::CaFile();
        if (soap_ssl_client_context(m_pContext, SOAP_SSL_DEFAULT, nullptr, nullptr,
                                    sCaFile.empty() ? nullptr : sCaFile.c_str(), nullptr, nullptr) != SOAP_OK) {
            soap_set_fault(m_pContext);
            const char* pszFault = soap_fault_string(m_pContext);
            SetKeyError(error, soapclient::kMessageError, "QVERR_SOAP_CALL_ERROR",
                        static_cast<int64_t>(m_pContext->error), pszFault != nullptr ? pszFault : "");
            Close();
            return false;
        }
    }
    const int nSeconds = static_cast<int>(m_nTimeout);
    m_pContext->connect_timeout = nSeconds;
    m_pContext->send_timeout = nSeconds;
    m_pContext->recv_timeout = nSeconds;
    m_pContext->transfer_timeout = 0;
    return true;
}

bool CQvSystemSoapClient::CallLoginCheck(const std::string& sClientNumber, const std::string& sAccountNumber,
                                         const char* pCookie, size_t nCookieLength, std::string& sReply,
                                         CApiError& error)
{
    sReply.clear();
    if (m_pContext == nullptr && !Initialize(error))
        return false;
    if (m_sUrl.size() < kShortestSoapUrl) {
        SetKeyError(error, soapclient::kMessageError, "QVERR_SOAP_INTEGRATION_URL_TOO_SHORT",
                    static_cast<int64_t>(kShortestSoapUrl));
        return false;
    }
    // Credentials go to an https endpoint only, never in clear.
    const bool bPresent = m_bUseCredentials && IsHttpsUrl(m_sUrl);
    m_pContext->userid = bPresent ? m_sUser.c_str() : nullptr;
    m_pContext->passwd = bPresent ? m_sPassword.c_str() : nullptr;
    const int nStatus = CallClientLoginCheck(m_pContext, m_sUrl.c_str(), m_sAction.c_str(), m_bQualified,
                                             sClientNumber, sAccountNumber, pCookie, nCookieLength, sReply);
    m_pContext->userid = nullptr;
    m_pContext->passwd = nullptr;
    bool bDone = nStatus == SOAP_OK;
    if (!bDone) {
        soap_set_fault(m_pContext);
        const char* pszFault = soap_fault_string(m_pContext);
        SetKeyError(error, soapclient::kMessageError, "QVERR_SOAP_CALL_ERROR", static_cast<int64_t>(nStatus),
                    pszFault != nullptr ? pszFault : "");
        sReply.clear();
    }
    // The call's data (the answer is copied); the context stays.
    soap_destroy(m_pContext);
    soap_end(m_pContext);
    return bDone;
}

bool CQvSystemSoapClient::Close()
{
    if (m_pContext != nullptr) {
        soap_destroy(m_pContext);
        soap_end(m_pContext);
        soap_free(m_pContext);
        m_pContext = nullptr;
    }
    return true;
}
