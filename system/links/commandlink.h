// The server's end of the command link: a connection to the command service
// on this machine (127.0.0.1, port 4421 unless the server's configuration
// file names another), encrypted with the service's RSA
// public key, over which the server sends one MorvaCommand request and
// waits for its reply.  The service runs the program of the request's
// command number from its own fixed table; the server asks only for the
// host's stop or restart (SendHostCommand of the application).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/managerhandler.h"

class Abstract_Api_Structure;
class Api_Manager;
class CApiError;
class CApiMessageTable;

// Where the command service listens: always this machine; the port is the
// default of the server's "Command Service Port" and of the command
// service's own.
constexpr const char* kCommandServiceHost = "127.0.0.1";
constexpr int kCommandServicePort = 4421;
// The command service's program that stops or restarts a host by its name.
constexpr int32_t kHostCommandNumber = 2;

// The command service's RSA public key: big-endian modulus and exponent.
// Empty: no command service is installed.
struct SCommandServiceKey {
    std::vector<unsigned char> m_Modulus;
    std::vector<unsigned char> m_Exponent;
    bool IsEmpty() const { return m_Modulus.empty() || m_Exponent.empty(); }
};

// Reads the command service's public key from a file holding it as DER
// SubjectPublicKeyInfo (at most 64 KiB).  False with the system error and
// the path when the file cannot be read, or "FAILED_TO_READ_FROM_CONFIG"
// with pszConfigKey (type 0x301) when it holds no RSA public key; the key
// is left empty then.
bool ReadCommandServiceKey(const std::string& sPath, const char* pszConfigKey, SCommandServiceKey& key,
                           CApiError& error);

// The messages of the link, each with operation 0 only: KeepAlive (10,
// version 1, flags 0), MessageStatus (5562, version 1, both headers: 5) and
// MorvaCommand (5504, version 3, every part: 15).  Any other message,
// version or operation is not recognised (flags -1, no message made).
CApiMessageTable& CommandLinkMessages();

// The words of the host command: "stop" or "restart", then the host name,
// split at blanks, empty words dropped (a host name with blanks gives more
// than two words, as the command service has always received it).
std::vector<std::string> HostCommandWords(bool bRestart, const std::string& sHostName);

// One link to the command service, used by one thread: construct, Connect,
// SendRequest once per request, release.  A link that has closed is not
// reopened.  The link has its own connection handler, stopped and joined
// when the object goes, so no thread outlives it.
class MorvaConnection {
public:
    // The command service's key and the port it listens on (the server's
    // "Command Service Port").
    explicit MorvaConnection(SCommandServiceKey key, int nPort = kCommandServicePort);
    // Closes the link hard when one was made, then stops the handler.
    virtual ~MorvaConnection();
    MorvaConnection(const MorvaConnection&) = delete;
    MorvaConnection& operator=(const MorvaConnection&) = delete;

    // Connects to 127.0.0.1 on the port (a refused connect answers at once),
    // builds the encrypted channel (ciphers none, MARC4, Salsa20 offered)
    // and hands it to the handler.  False with "MORVA_CONNECTION_NOT_FOUND"
    // (host, port, the socket's text; type 0x301) when nothing answers,
    // with the same error and a text of its own when the key is empty, or
    // with the handler's error when it refuses the link.  Nothing is logged.
    bool Connect(CApiError& error);
    // Sends the request and blocks until its reply has been read or the
    // link is down (the keep-alive watchdog closes a silent link).  True
    // when the reply's embedded error number is 0.  Without a connection:
    // false at once, "MORVA_CONNECTION_NO_MANAGER" (host, port) in the
    // reply.  Request and reply stay the caller's.
    bool SendRequest(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pReply, int32_t nOperation);
    // Closes the link hard; the manager stays attached.  Nothing without one.
    void Close();

private:
    SCommandServiceKey m_Key;
    int m_nPort;
    CManagerHandler m_Handler;
    std::shared_ptr<Api_Manager> m_pManager;
};
