// The link to one remote standby-VM server: a TCP connection over the
// message framework, encrypted with the standby-VM server's RSA public key
// (an installation setting; no key is built in) and MARC4 or Salsa20 (a
// plain link only where the installation allows it), carrying the
// standby-VM protocol's messages (the set of ombrixapi/vuv/vuvmessageset.h).
//
//   auto pLink = std::make_shared<VUVConnection>();
//   if (OpenVUVLinkForESXHost(pLink, nServerId, nHostId, error))   // vuvhosts.h
//       pLink->SendRequest(request, response, nOperation);
//
// The host's password travels only inside requests on this link; it never
// reaches a log line or an error text.
//
// Locks: the key setting's mutex (a leaf).  A link itself has no lock: it
// is connected and closed by the thread that owns it, and its sends only
// call into the Api_Manager, which serialises frames itself.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/apicreator.h"
#include "api/apioperationmanager.h"
#include "vuv/vuvhosts.h"

class Abstract_Api_Structure;
class Api_Manager;
class CApiError;
class CManagerHandler;

// ---- the protocol ----

// Builds the standby-VM protocol's messages of (id, version) for the
// direction (1 request, any other value the response), owned by the
// caller; null for a message outside the protocol.  The protocol is the
// message set of ombrixapi/vuv/vuvmessageset.h.
class CVDRCreator : public Api_Creator {
public:
    Abstract_Api_Structure* Create(int nId, int nVersion, int nDirection) override;
};

// The parts word of (id, version, operation) as the message set gives it;
// for a triple outside the set -1 when the server context (possibly null)
// is logged in, else -2.
class CVDROperationManager : public Api_Operation_Manager {
public:
    int GetOperationFlags(Api_Server_Manager* pServerManager, int nId, int nVersion, int nOperation) override;
};

extern CVDRCreator g_VUVCreator;
extern CVDROperationManager g_VUVOperationManager;
// The connection handler whose threads carry every standby-VM link.  The
// server stops and joins it at the end of a run and makes it take links
// again when a run begins.
extern CManagerHandler g_vuvManagerHandler;

// ---- the key setting ----

// Sets the key of every link opened from now on: modulus and exponent,
// each one DER INTEGER (tag 2, definite length, nothing after it) of a
// positive number.  False, and the key cleared, for anything else.  Empty
// values clear the key and answer true.  Any thread.
bool SetVuvServerPublicKey(const std::vector<unsigned char>& modulusDer,
                           const std::vector<unsigned char>& exponentDer);
// Whether a key is set.
bool HasVuvServerPublicKey();
// Whether links opened from now on also offer the plain cipher (the
// installation's "Allow Plain VUV Link"; default false: MARC4 and Salsa20
// only, and a server that picks anything else is refused in the
// handshake).  Any thread; under the key setting's mutex.
void SetVuvPlainLinkAllowed(bool bAllowed);
bool IsVuvPlainLinkAllowed();

// ---- one link ----

class VUVConnection {
public:
    VUVConnection() = default;
    // Closes the link hard.
    virtual ~VUVConnection();
    VUVConnection(const VUVConnection&) = delete;
    VUVConnection& operator=(const VUVConnection&) = delete;

    // Opens the TCP connection to sAddress:nPort and the encrypted channel
    // over it (offering MARC4 and Salsa20, and the plain cipher only while
    // SetVuvPlainLinkAllowed allows it), hands the link to
    // g_vuvManagerHandler and exchanges versions (CheckVersion below).
    // Errors of the opening (type 0x301): "QVERR_VUV_NO_LINK_KEY" when no
    // key is set (nothing is opened); "VUV_CONNECTION_NOT_FOUND" (address,
    // port, the socket's error text) when the connection cannot be made;
    // otherwise the handler's.  bIgnoreVersion (the upgrade activity's
    // alone): true while the link is open after the version check, whatever
    // the check says (its error stays in the record); a channel closed by
    // then (a refused handshake among others) gives false.  A link is connected once; a link
    // whose connect failed is discarded.
    bool Connect(const std::string& sAddress, int32_t nPort, CApiError& error, bool bIgnoreVersion = false);
    // Before Connect: the link offers no plain cipher even where the
    // installation allows it (a server that picks none is refused in the
    // handshake).  For what must not cross the network in clear.
    void RequireCipher() { m_bCipherRequired = true; }
    // Keeps a copy of the host's login (the requests on this link act on
    // that host), then Connect to the server with the version rule.
    bool ConnectWithESXLogin(const VUVServerAddress& server, const ESXLoginInfo& login, CApiError& error);
    // The login the link was opened with; empty without one.
    const ESXLoginInfo& ESXLogin() const { return m_ESXLogin; }

    // Sends the request with the operation code and waits for the answer
    // into the response with extra send flags; true whenever the link has a
    // manager (the caller reads the response's error), false without one
    // (nothing reported).
    bool SendRequestWithFlags(Abstract_Api_Structure& request, Abstract_Api_Structure& response, int32_t nOperation,
                              int32_t nFlags);

    // Whether the server knows the request's message.  True before a
    // version exchange and for a server older than 13.1.1.0 (nothing
    // asked); otherwise the server is asked once per message id with
    // MessageStatus (the request's id and version) and its answer kept for
    // the id, whatever version is asked later; a failed question counts as
    // unknown.  The owning thread only (the caches have no lock).
    bool IsRequestSupported(const Abstract_Api_Structure& request);

    // The server's version from the exchange (its first number made
    // non-negative), all zero before; whether it runs on Windows.
    const std::array<int32_t, 4>& RemoteVersion() const { return m_RemoteVersion; }
    bool IsRemoteWindows() const { return m_bRemoteWindows; }
    // The install package the version check found for the server and its
    // level (empty and -1 when none), read after a connect that failed with
    // "ERR_VUV_CONN_UPGRADE" and handed to StartVUVAutoUpgrade.
    const std::string& UpgradePackage() const { return m_sUpgradePackage; }
    int32_t UpgradePackageKind() const { return m_nUpgradePackageKind; }

    // Sends the request with the operation code and waits for the answer
    // into the response; true when the response's error number is 0.
    // Without a connection: "VUV_CONNECTION_NO_MANAGER" (address, port;
    // type 0x301) in the response, false.
    bool SendRequest(Abstract_Api_Structure& request, Abstract_Api_Structure& response, int32_t nOperation);

    // Hands the request to the link's manager, which sends it without
    // waiting for an answer and frees it; a request the classifier refuses,
    // or one posted without a connection, is freed unsent.  Nothing is
    // reported.
    void PostRequest(std::unique_ptr<Abstract_Api_Structure> pRequest, int32_t nOperation);

    // Closes the link's manager hard when there is one; later sends fail in
    // the manager.
    void Close();
    // Whether the link has a manager whose channel is still open.
    bool IsConnected() const;
    // How many keep-alive requests the link's manager lets stay unanswered
    // before the watchdog closes it (the transport's default is 3; the
    // disk transfers of memory files ask for 16).  Nothing without a
    // manager; the getter then answers 0.
    void SetKeepAliveTolerance(uint64_t nUnanswered);
    uint64_t GetKeepAliveTolerance() const;
    // The link's manager (null before Connect), for the transport's
    // watchdog.
    std::shared_ptr<Api_Manager> Manager() const { return m_pManager; }

    const std::string& ServerAddress() const { return m_sServerAddress; }
    int32_t ServerPort() const { return m_nServerPort; }

private:
    // The version exchange on a link just opened: sends this server's
    // version (product 2) and the oldest accepted server version (product
    // 16) and takes the answer's first item as the server's version.
    // Errors, all false:
    //   - a version text that does not parse: the parse error with
    //     "Qv-System" or "Qv-VUV" appended;
    //   - a failed exchange: the answer's error number and text, type 1; an
    //     answer without items: "QVERR_VUV_VERSION_NO_ITEMS", type 1;
    //   - an install package applies to the server
    //     (FindRemoteVuvUpgradePackage, vuvupgrade.h):
    //     "ERR_VUV_CONN_UPGRADE", type 3, the package kept on the link;
    //   - the server is older than the oldest accepted version:
    //     "ERR_VERSION_QVV_MIN" (its four numbers, the four of the oldest,
    //     address, port), type 3.
    bool CheckVersion(CApiError& error);

    std::shared_ptr<Api_Manager> m_pManager;
    ESXLoginInfo m_ESXLogin;
    std::string m_sServerAddress;
    int32_t m_nServerPort = 0;
    bool m_bClosed = false;
    bool m_bCipherRequired = false;
    std::array<int32_t, 4> m_RemoteVersion{};
    bool m_bRemoteWindows = false;
    std::string m_sUpgradePackage;
    int32_t m_nUpgradePackageKind = -1;
    std::set<int64_t> m_SupportedIds;
    std::set<int64_t> m_UnsupportedIds;
};
