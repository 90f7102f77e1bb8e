// The client of the outside login check: one SOAP operation,
// ClientLoginCheck, on a configured endpoint, over the gSOAP runtime
// (serialisers generated from soap/logincheck.gsoap).
//
// The exchange: SOAP 1.1 over HTTP or HTTPS (the endpoint's certificate
// and host name checked against the system's store or SetSoapCaFile's
// file; a failed check fails the call), document/literal; POST to the URL
// with Content-Type "text/xml; charset=utf-8" and the action in double
// quotes as SOAPAction (an empty action: ""), the body's length counted
// first, the connection asked to stay open.  The request element is
// ns1:ClientLoginCheck with ClientNumber, AccountNumber and Cookie (base64,
// no line breaks), without a prefix or, with qualified names, as
// ns1:ClientNumber ...; the answer is the text of ClientLoginCheckReturn in
// ns1:ClientLoginCheckResponse (any prefix for the return element; missing:
// empty), the response element's namespace being the configured one.
//
// Credentials: with SetCredentials the user name and password go to an
// https endpoint as HTTP Basic authorisation (and to no other URL: the
// client has one); to a plain http endpoint, or without SetCredentials, no
// Authorization header is sent.  The password and the
// cookie never reach an error text or a log; the password is wiped with the
// object.
//
// Not thread-safe: one thread at a time per object (the manager holds its
// mutex around every use; an operator's trial has an object of its own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CApiError;
struct soap;
struct Namespace;

// Whether the calls of the stored settings qualify their parameter names
// (bit 2 of soap_config's flags); false at start.  Written and read under
// the login-check manager's mutex only (soapintegration.h): a trial with
// other settings sets its own client's option instead.
extern bool g_bQualifyParameters;

// Whether the URL's scheme is https (letters in any case).
bool IsHttpsUrl(const std::string& sUrl);
// The certificates that sign the https endpoints' for the clients made
// afterwards (empty: the system's store); any thread.
void SetSoapCaFile(const std::string& sCaFile);

// The shortest URL a client accepts.
constexpr size_t kShortestSoapUrl = 8;

// One ClientLoginCheck exchange on the context (its namespace table and
// time-outs as set): a new message, the request counted then sent to the URL
// with the action (null: empty), the answer read.  0: sAnswer is the
// answer.  Otherwise the runtime's status, the connection closed, and the
// runtime's fault text describes the failure.
int CallClientLoginCheck(struct soap* pContext, const char* pszUrl, const char* pszAction, bool bQualified,
                         const std::string& sClientNumber, const std::string& sAccountNumber, const char* pCookie,
                         size_t nCookieLength, std::string& sAnswer);

class CQvSystemSoapClient {
public:
    // Copies the settings; no credentials, unqualified names, no context
    // yet.  nTimeout: seconds for connecting and for each send and receive,
    // already limited to 1 to 300 by the caller.
    CQvSystemSoapClient(std::string sUrl, std::string sNamespace, std::string sAction, uint32_t nTimeout);
    // Closes the context; wipes the password.
    ~CQvSystemSoapClient();
    CQvSystemSoapClient(const CQvSystemSoapClient&) = delete;
    CQvSystemSoapClient& operator=(const CQvSystemSoapClient&) = delete;

    // Keeps both and presents them with every call; ClearCredentials stops
    // presenting them.
    void SetCredentials(const std::string& sUser, const std::string& sPassword);
    void ClearCredentials();
    // Whether this client's calls write ns1:ClientNumber ... (false: no
    // prefix).
    void SetQualifiedNames(bool bQualified) { m_bQualified = bQualified; }

    // Closes any context and makes a new one (keep-alive, UTF-8 texts), with
    // the client's namespace table and time-outs.  False with
    // "QVERR_SOAP_INTEGRATION_URL_TOO_SHORT" ({0} = 8) for a URL shorter
    // than 8 characters, "QVERR_NOT_ENOUGH_MEMORY" when the runtime has no
    // context for it.
    bool Initialize(CApiError& error);
    // One exchange (Initialize first when there is no context; its errors).
    // True: sReply is the service's answer (empty: the login may pass).
    // False with "QVERR_SOAP_CALL_ERROR" ({0} the runtime's status, {1} its
    // fault text: the service's fault string, or the runtime's words for a
    // transport, HTTP or parsing failure, a time-out included).  The
    // context, and a kept-alive connection, stay for the next call.
    bool CallLoginCheck(const std::string& sClientNumber, const std::string& sAccountNumber, const char* pCookie,
                        size_t nCookieLength, std::string& sReply, CApiError& error);
    // Ends the context and its connection; always true.
    bool Close();

private:
    std::string m_sUrl;
    std::string m_sNamespace;
    std::string m_sAction;
    uint32_t m_nTimeout;
    bool m_bUseCredentials = false;
    bool m_bQualified = false;
    std::string m_sUser;
    std::string m_sPassword;
    soap* m_pContext = nullptr;
    // Five entries and the terminator; ns1's URI is m_sNamespace.
    std::unique_ptr<Namespace[]> m_pNamespaces;
};
