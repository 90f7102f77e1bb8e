// Test support: an outside login-check service on the loopback, built from
// the distribution's gSOAP runtime and the server's own service description
// (system/links/soap/logincheck.gsoap, its generated dispatcher).  It
// records every call it gets (parameters, the raw request with its HTTP
// header, the credentials if any, whether the parameter names were
// qualified) and answers a scripted result text, a SOAP fault, or a raw
// envelope of the test's own.  Every connection has a thread of its own;
// kept-alive connections stay until the peer goes (which shuts them).
//
//   CSoapLoginPeer peer("urn:example:check");
//   ASSERT_TRUE(peer.Start());
//   peer.Answer("");                 // accepts every login
//   ... settings with peer.Url() ...
//   EXPECT_EQ(peer.Calls().at(0).sClientNumber, "C-1");
//
// A silent peer (for time-outs) is a CLoopbackListener (loopbacklistener.h):
// it takes connections and never answers.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct soap;
struct Namespace;
struct SSoapPeerConnection;

// One call as the peer got it.
struct SSoapLoginCall {
    std::string sClientNumber;
    std::string sAccountNumber;
    std::string sCookie;        // the decoded bytes
    bool bCredentials = false;  // an HTTP Basic Authorization came
    std::string sUser;
    std::string sPassword;
    bool bQualified = false;    // the parameters were ns1:ClientNumber ...
    std::string sRequest;       // the raw request: HTTP header and body
};

class CSoapLoginPeer {
public:
    explicit CSoapLoginPeer(std::string sNamespace);
    // Stops the accept loop, shuts every open connection and joins.
    ~CSoapLoginPeer();
    CSoapLoginPeer(const CSoapLoginPeer&) = delete;
    CSoapLoginPeer& operator=(const CSoapLoginPeer&) = delete;

    // Listens on 127.0.0.1 at a port the system picks; false when it cannot.
    // With sKeyAndCert (a PEM file holding the private key and then the
    // certificate, for "localhost") it speaks HTTPS only; raw answers then
    // are not available.
    bool Start(const std::string& sKeyAndCert = "");
    int Port() const { return m_nPort; }
    // "http://127.0.0.1:<port>/logincheck", or with TLS
    // "https://localhost:<port>/logincheck".
    std::string Url() const;
    const std::string& ServiceNamespace() const { return m_sNamespace; }

    // What the next calls get: a ClientLoginCheckResponse with the text
    // (the default, "" allowing the login); a SOAP 1.1 fault with the fault
    // string; or the raw XML envelope (sent as a 200 answer, then the
    // connection closed).
    void Answer(const std::string& sText);
    void AnswerFault(const std::string& sFaultString);
    void AnswerRaw(const std::string& sEnvelope);

    // The calls so far, in order.
    std::vector<SSoapLoginCall> Calls();
    // Connections accepted so far.
    size_t Connections() const { return m_nConnections.load(); }

    enum class EAnswer { kReply, kFault, kRaw };
    // Records the call (the generated dispatcher's service function); the
    // scripted answer.
    EAnswer Record(const SSoapLoginCall& call, std::string& sText);

private:
    void AcceptLoop();
    void Serve(SSoapPeerConnection* pConnection);

    std::string m_sNamespace;
    int m_nPort = 0;
    bool m_bTls = false;
    struct soap* m_pListener = nullptr;
    std::thread m_AcceptThread;
    std::atomic<bool> m_bStop{false};
    std::atomic<size_t> m_nConnections{0};

    std::mutex m_Mutex;  // the members below
    EAnswer m_Answer = EAnswer::kReply;
    std::string m_sAnswer;
    std::vector<SSoapLoginCall> m_Calls;
    std::vector<std::unique_ptr<SSoapPeerConnection>> m_Open;
    std::unique_ptr<Namespace[]> m_pNamespaces;
};
