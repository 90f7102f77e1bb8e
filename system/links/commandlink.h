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

#include "api/apicreator.h"
#include "api/apioperationmanager.h"
#include "api/managerhandler.h"

class Abstract_Api_Structure;
class Api_Manager;
class CApiError;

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

// The link's message factory: KeepAlive (10, version 1), MessageStatus
// (5562, version 1) and MorvaCommand (5504, version 3), a request for
// direction 1 (Api_Creator::kRequest) and a reply for any other; null for
// any other message or version.  Holds no state.
class CMorvaCreator : public Api_Creator {
public:
    Abstract_Api_Structure* Create(int nId, int nVersion, int nDirection) override;
};

// The link's operation classifier, operation 0 only: KeepAlive 0 (nothing
// on the wire), MessageStatus 5 (both headers), MorvaCommand 15 (every
// part); -1 for anything else, another operation of these included.  Never
// -2: the server's end of the link has no login.  Holds no state.
class CMorvaOperationManager : public Api_Operation_Manager {
public:
    int GetOperationFlags(Api_Server_Manager* pServerManager, int nId, int nVersion, int nOperation) override;
};

// The process-wide factory and classifier, shared by every command link.
extern CMorvaCreator g_MorvaCreator;
extern CMorvaOperationManager g_MorvaOperationManager;

// The command link's own connection handler, apart from the listeners':
// its manager threads carry every command link of the process.  The
// server stops and joins it at the end of its run (CQvSystemApplication::
// Start) once the host commands of the stop are done, and makes it take
// links again (Reset) when Start begins; while stopped, Connect is refused
// with "QVERR_PROCESSING_STOPPED".
extern CManagerHandler g_morvaManagerHandler;

// The words of the host command: "stop" or "restart", then the host name,
// split at blanks, empty words dropped (a host name with blanks gives more
// than two words, as the command service has always received it).
std::vector<std::string> HostCommandWords(bool bRestart, const std::string& sHostName);

// One link to the command service, used by one thread: construct, Connect,
// SendRequest once per request, release.  A link that has closed is not
// reopened.  Its socket work runs on g_morvaManagerHandler's threads.
class MorvaConnection {
public:
    // The command service's key and the port it listens on (the server's
    // "Command Service Port").
    explicit MorvaConnection(SCommandServiceKey key, int nPort = kCommandServicePort);
    // Closes the link hard when one was made and drops the link's share of
    // its manager (the handler lets go of its own once the link is down).
    virtual ~MorvaConnection();
    MorvaConnection(const MorvaConnection&) = delete;
    MorvaConnection& operator=(const MorvaConnection&) = delete;

    // Connects to 127.0.0.1 on the port (a refused connect answers at once),
    // builds the encrypted channel (ciphers none, MARC4, Salsa20 offered)
    // and hands it to the handler.  False with "MORVA_CONNECTION_NOT_FOUND"
    // (host, port, the socket's text; type 0x301) when nothing answers,
    // with the same error and a text of its own when the key is empty, or
    // with g_morvaManagerHandler's error when it refuses the link (stopped:
    // "QVERR_PROCESSING_STOPPED"); the channel and its socket are then freed
    // once.  Nothing is logged.
    bool Connect(CApiError& error);
    // Sends the request and blocks until its reply has been read or the
    // link is down (the keep-alive watchdog closes a silent link; stopping
    // g_morvaManagerHandler shuts down the links it holds).  True
    // when the reply's embedded error number is 0.  Without a connection:
    // false at once, "MORVA_CONNECTION_NO_MANAGER" (host, port) in the
    // reply.  Request and reply stay the caller's.
    bool SendRequest(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pReply, int32_t nOperation);
    // Closes the link hard; the manager stays attached.  Nothing without one.
    void Close();

private:
    SCommandServiceKey m_Key;
    int m_nPort;
    std::shared_ptr<Api_Manager> m_pManager;
};
