// The link to the native-archive server: this server connects as a client,
// over a plain channel or the encrypted one keyed with the archive server's
// RSA public key (an installation setting, SetNativeArchivePublicKey; no
// key is built in), and logs in with the configured key.
//
//   std::shared_ptr<CNativeArchiveConnection> pLink;
//   CApiError error;
//   if (!OpenNativeArchiveConnection(sAddress, nPort, pLink, error, sStoredKey.c_str(), bEncrypted))
//       ... error says why; no link remains ...
//
// The key handed in is the stored form of the configured key (never the
// operator's plain text); it is read back into its plain form just before
// the login, travels only in the login request (inside the link's cipher
// unless the installation allows plain links) and never reaches an error
// text or a log line.
//
// The archive server holds back and releases the file data with its queue
// requests (state 1 releases, any other holds); senders of one-way file
// data go through PostWhenReady, which waits for a release at most the
// ready wait (120 s) and then sends all the same.
//
// Threads: every link's messages are pumped by g_NativeArchiveManagerHandler;
// the key setting is guarded by a leaf mutex of its own; each connection's
// ready flag by a mutex of its own, taken after the link's resource lock
// (the closing link calls OnConnectionClosed under it) and never held while
// sending.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/apicreator.h"
#include "api/apioperationmanager.h"
#include "api/connectionresource.h"
#include "process/apiservermanager.h"

class Api_Manager;
struct ApiPostedRequest;
class CApiError;
class CManagerHandler;
class CNativeArchiveConnection;

// The link's factory and classifier over the message set of
// ombrixapi/records/nativearchivelink.h.  No state: any thread.
class CNativeArchiveCreator : public Api_Creator {
public:
    Abstract_Api_Structure* Create(int nId, int nVersion, int nDirection) override;
};
class CNativeArchiveOperationManager : public Api_Operation_Manager {
public:
    int GetOperationFlags(Api_Server_Manager* pServerManager, int nId, int nVersion, int nOperation) override;
};
extern CNativeArchiveCreator g_NativeArchiveCreator;
extern CNativeArchiveOperationManager g_NativeArchiveOperationManager;

// The connection handler whose threads carry every native-archive link.
// The server stops and joins it at the end of its run and resets it when a
// run begins; while stopped, a link is refused with
// "QVERR_PROCESSING_STOPPED".  The server's stop request ends the calls
// waiting on its links (EndCallsInFlight) and a resumed service cycle lets
// new links wait again (ResumeCalls).  It also stops with the program: once it has
// taken a link, the program's exit stops and joins it (links still open
// close) and then works off and stops the clean-up pool the link started
// (g_ManagerCleanup, at most 10 s each), so a program that never stops
// them still ends.
extern CManagerHandler g_NativeArchiveManagerHandler;

// The dispatcher of the archive server's requests on a link: a queue
// request sets the connection's ready flag (state 1 sets, any other value
// clears) and is never answered; KeepAlive and MessageStatus as every link;
// any other request of the set (a login sent by the archive server) is
// answered empty without an error.
class NativeArchiveConnectionApiServerManager : public EmptyApiServerManager {
public:
    NativeArchiveConnectionApiServerManager();
    ~NativeArchiveConnectionApiServerManager() override;
    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                 int nOperation) override;
    // The connection the queue requests update, once the login has
    // succeeded.  Held weakly: a queue request that comes before it is set
    // or after the connection is gone changes nothing.
    void SetConnection(const std::shared_ptr<CNativeArchiveConnection>& pConnection);

private:
    std::mutex m_Lock;  // guards m_pConnection; a leaf
    std::weak_ptr<CNativeArchiveConnection> m_pConnection;
};

// One open, logged-in link; shared by its holders, the link closes when the
// last one lets go.  The ready flag starts set: file data goes at once until
// the archive server first holds it back.
class CNativeArchiveConnection : public CApiConnectionResource {
public:
    // How long PostWhenReady waits for a release.
    static constexpr std::chrono::milliseconds kReadyWait{120000};

    CNativeArchiveConnection(std::shared_ptr<Api_Manager> pLink, std::string sLoginText);
    // Leaves the link's resources and closes the link.
    ~CNativeArchiveConnection() override;

    // True while the link's channel is up.
    bool IsConnected() const;
    // Stores the flag and wakes every waiting sender.
    void SetReady(bool bReady);
    bool IsReady() const;
    // Sends the request one-way with the operation (the transport owns it
    // from then on) once the flag is set, or after one wait of at most the
    // ready wait, whichever comes first; on a link that is down the request
    // is deleted without an error.  Any thread; several may wait at once.
    void PostWhenReady(Abstract_Api_Structure* pRequest, int nOperation);
    // The same for a run of requests, in their order, after one wait: they
    // leave together (Api_Manager::PostRequests), so that a run of small
    // frames takes one write.  The list is empty afterwards.
    void PostAllWhenReady(std::vector<ApiPostedRequest>& requests);
    // The ready wait of this connection (tests shorten it).
    void SetReadyWait(std::chrono::milliseconds wait);
    // The link went down: sets the flag, so that no sender stays waiting.
    void OnConnectionClosed(const std::shared_ptr<Api_Manager>& pManager) override;
    // The link, for synchronous calls (Api_Manager::CallOperation).
    const std::shared_ptr<Api_Manager>& Link() const { return m_pLink; }
    // The text the archive server answered the login with.
    const std::string& LoginText() const { return m_sLoginText; }

private:
    // The one wait of PostWhenReady.
    void WaitUntilReady();

    std::shared_ptr<Api_Manager> m_pLink;
    std::string m_sLoginText;
    mutable std::mutex m_ReadyLock;  // guards the two below
    std::condition_variable m_ReadyChanged;
    bool m_bReady = true;
    std::chrono::milliseconds m_ReadyWait = kReadyWait;
};

// Where the login's version texts come from: the text of a row of the
// server's version table (installed by the server's hooks; while none is
// installed the texts are empty).
using NativeArchiveVersionTextSource = std::string (*)(int32_t nProduct);
void SetNativeArchiveVersionTextSource(NativeArchiveVersionTextSource pfnSource);

// Sets the archive server's public key for encrypted links: the big-endian
// modulus and exponent (both empty: none, so encrypted links are refused
// with "QVERR_NATIVE_ARCHIVE_NO_LINK_KEY").
void SetNativeArchivePublicKey(const std::vector<unsigned char>& modulus, const std::vector<unsigned char>& exponent);

// Whether links without encryption may be opened: the installation's
// "Native Archive Plain Link" (the server sets it at each run's start);
// off by default.  Any thread.
void SetNativeArchivePlainLinkAllowed(bool bAllowed);
bool NativeArchivePlainLinkAllowed();

// Connects to sAddress:nPort (at most 5 s for the connection), builds the
// channel (encrypted with the handshake when bEncrypted, plain otherwise),
// hands the link to g_NativeArchiveManagerHandler and logs in with pszKey
// (null: an empty key; otherwise the key's stored form, read into the plain
// key before anything is connected).  The encrypted handshake offers MARC4
// and Salsa20 only.  True: pConnection holds the new logged-in link
// (what it held before is released).  False: error says why (empty
// address "QVERR_NATIVE_ARCHIVE_NO_ADDRESS"; a plain link without the
// setting "QVERR_NATIVE_ARCHIVE_PLAIN_LINK_REFUSED"; a key that does not
// read as a stored key "QVERR_NATIVE_ARCHIVE_KEY_UNREADABLE"; the connect error with the
// address added; no key for an encrypted link; the handler's refusal; the
// archive server's login error as it sent it, or the link's failure), and
// no link remains.
bool OpenNativeArchiveConnection(const std::string& sAddress, int nPort,
                                 std::shared_ptr<CNativeArchiveConnection>& pConnection, CApiError& error,
                                 const char* pszKey, bool bEncrypted);

// The login exchange on a fresh link: NativeArchiveLogin with this server's
// version texts, host name and pszKey (null: empty).  True with the
// answer's text in sLoginText; false with the answer's error (or the link's)
// in error.
bool LoginToNativeArchive(Api_Manager& link, std::string& sLoginText, CApiError& error, const char* pszKey);
