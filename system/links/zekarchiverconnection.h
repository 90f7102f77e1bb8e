// The link to the archiving server this server is registered with.
//
// A link is a TCP connection over the message framework with the archiving
// protocol (system/links/zekprotocol.h): opened to the address of the active
// zek_server row, encrypted with the archiving server's RSA public key (an
// installation setting; a plain channel only where configuration value -9
// is not 0 and the installation allows it), logged in with the registration's system number and cookie
// (ZekLogin), and version-checked (ZekCheckVer).  Links are shared through a
// small pool: one pooled link serves at most eight holders at a time and
// lives while one holds it.  A dedicated link belongs to its caller alone.
//
// The archiving server steers each link with two notices: ZekJobDataQueue
// opens or closes the flow of file data, ZekJobTerminated ends a job, whose
// later requests on that link are then refused before they are sent.
//
// Locks: the pool mutex guards the pool's entries and counts (it calls
// IsConnected under it and never destroys a connection under it).  Each
// connection has a data-flow mutex (the flag), the data-flow condition's
// own mutex (taken under the data-flow mutex only, to broadcast), a jobs
// mutex (the terminated jobs) and a message-support mutex (the two sets of
// message ids); none is held while a request is on the wire.  A file-data
// sender waiting for the flow holds the condition's mutex between its
// waits and takes the jobs mutex under it (and calls its stop test there,
// which must take no lock of the connection).  The
// dispatcher's connection mutex is taken before any of the connection's.
// Cookies and keys never reach a log line or an error text.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "api/connectionresource.h"
#include "process/apiservermanager.h"

class Abstract_Api_Structure;
class Api_Manager;
class CApiError;
class ZekJobFileData_Request_Msg;

// One file of a ZekJobScanFile answer, as ScanFiles gives it.
struct SZekScannedFile {
    int64_t nFileId = 0;     // this server's id of the stored file
    int64_t nZekDirId = 0;   // the answer's directory value
    int64_t nZekFileId = 0;  // the archiving server's id of the file
    std::string sName;       // from the caller's map (empty for a number it did not hold)
    int64_t nFlags = 0;      // kZekScanFile* bits of the answer
};

// A version as four numbers: major, minor, release, build.
using ZekArchiverVersion = std::array<int32_t, 4>;

// ---- settings of the installation ----

// The archiving server's RSA public key: modulus and exponent, each held as
// a DER-encoded INTEGER (517 and 3 bytes for a 4096-bit key with exponent
// 65537), with their lengths.  No key is built in: until the installation
// sets one, encrypted links are refused with "QVERR_ZEK_NO_LINK_KEY" before
// anything is sent.
struct SZekArchiverPublicKey {
    std::vector<unsigned char> zek_rsa_public_key_modulus;
    unsigned zek_rsa_public_key_modulus_len = 0;
    std::vector<unsigned char> zek_rsa_public_key_exponent;
    unsigned zek_rsa_public_key_exponent_len = 0;
};

// Sets the key of every link opened from now on.  False, and no key set,
// when either value is not one DER INTEGER (tag 2, definite length,
// nothing after it) of a positive number.  Empty values clear the key and
// answer true.  Any thread.
bool SetZekArchiverPublicKey(const std::vector<unsigned char>& modulusDer,
                             const std::vector<unsigned char>& exponentDer);
// A copy of the key set last (empty vectors and lengths 0 when none).
SZekArchiverPublicKey GetZekArchiverPublicKey();
// Where the installation's key was to come from when it could not be used
// (a key file's path, or the configuration lines' names; every
// SetZekArchiverPublicKey forgets it).  While no key is set and this is
// not empty, encrypted links are refused with "QVERR_ZEK_LINK_KEY_UNUSABLE"
// naming it instead of "QVERR_ZEK_NO_LINK_KEY".  Any thread.
void SetZekArchiverKeyProblem(const std::string& sSource);

// The installation's consent to a plain link (the configuration file's
// "Allow Plain Archiver Link"; false until set).  A link is plain only when
// setting -9 asks for it and this consent is given; each plain link is
// logged as a warning ("QVERR_ZEK_PLAIN_LINK").  Setting -9 without the
// consent refuses every link with "QVERR_ZEK_PLAIN_LINK_REFUSED" (0x301)
// before anything is sent.  Encrypted links offer MARC4 and Salsa20 only.
// Any thread.
void SetZekPlainLinkAllowed(bool bAllowed);
bool IsZekPlainLinkAllowed();

// The version texts the link compares ("14.1.0.2"): product 2 this server's
// own, product 9 the oldest archiving server accepted.  The server installs
// its version table's (InstallServerHooks); while nothing is installed every
// text is empty, so the version check fails on parsing.
using ZekVersionTextSource = std::string (*)(int32_t nProduct);
// Answers the source it replaces.
ZekVersionTextSource SetZekVersionTextSource(ZekVersionTextSource pfnSource);

// ---- one link ----

class ConnectionApiServerManager;

class CZekArchiverConnection : public CApiConnectionResource {
public:
    // Takes a logged-in, version-checked link and its dispatcher (which from
    // now on hands the archiving server's notices to this connection) and
    // registers with the link to hear when it closes.
    // bPlain: the link runs without encryption.
    CZekArchiverConnection(std::shared_ptr<Api_Manager> pLink, const ZekArchiverVersion& version,
                           std::shared_ptr<ConnectionApiServerManager> pDispatcher, bool bPlain = false);
    // Detaches from the dispatcher and the link and closes the link hard.
    ~CZekArchiverConnection() override;
    CZekArchiverConnection(const CZekArchiverConnection&) = delete;
    CZekArchiverConnection& operator=(const CZekArchiverConnection&) = delete;

    // True while the link's channel is up.
    bool IsConnected() const;
    // The message-support check, then sends the request and waits for the
    // answer.  Every failure (refused by the classifier, link closed, the
    // archiving server's error) is in the response's error record.
    void SendRequest(Abstract_Api_Structure& request, Abstract_Api_Structure& response, long nOperation);
    // The message-support check, then posts the request without waiting;
    // the transport owns and frees it (at once when the link is down).
    void PostRequest(Abstract_Api_Structure* pRequest, long nOperation);
    // Whether the archiving server knows the message's id: yes for an
    // archiving server whose major version is 0; for one of 13.1.0.0 or
    // older, exactly the ids it has always known; for a newer one asked once
    // per id and link (MessageStatus) and remembered.  Never fails: a failed
    // question counts as "not known".  Both send operations send whatever
    // it answers.
    bool IsMessageSupported(const Abstract_Api_Structure& message);

    // Sends the list of clients (all for a null or empty serial number,
    // else that one) as the archiving server's version asks: nothing below
    // 12.4, ZekUpdateClientStatus below 14, ZekUpdateClientStatus_v2 from
    // 14 on.  Failures go to the event log ("Update ZEK Qv-Client Status").
    void UpdateClientStatus(const char* pszSerialNumber);

    // The data-flow flag (true: file data may be sent; true when the link
    // is made and once it closes); setting it wakes every waiter.
    void SetDataFlow(bool bOpen);
    bool IsDataFlowOpen() const;
    // Jobs the archiving server has ended.  CheckJobActive: false with
    // "QVERR_JOB_TERMINATED_ON_ZEK" (the job id; 0x301) for such a job.
    // A job id leaves the set only through ForgetJob.
    void AddTerminatedJob(int64_t nJobId);
    bool CheckJobActive(int64_t nJobId, CApiError& error) const;
    void ForgetJob(int64_t nJobId);
    // Records the job id of a ZekJobTerminated request (the dispatcher does
    // the same itself).
    void OnJobTerminated(Abstract_Api_Structure* pRequest);

    // The transport's notice that the link closed: opens the data flow, so
    // that no sender waits on a dead link.
    void OnConnectionClosed(const std::shared_ptr<Api_Manager>& pManager) override;

    // ---- job requests ----
    // Each sends one request and waits for its answer; true when the
    // answer carried no error, else false with the archiving server's type
    // word, number and text (or the transport's error) in error.  Every one
    // that carries a job id first asks CheckJobActive and, for a job the
    // archiving server has ended, fails with "QVERR_JOB_TERMINATED_ON_ZEK"
    // sending nothing.  Numbers travel as the low 32 bits and come back
    // sign-extended.  Any thread; no lock is held while on the wire.

    // ZekMaxChainLen: the archiving server's longest delta chain.
    bool MaxChainLength(int64_t& nMaxChainLength, CApiError& error);
    // ZekJobInitialise (operation 0): opens a job; dExtraValue travels
    // after the 0 of the request.
    bool InitialiseJob(int64_t& nJobId, CApiError& error, double dExtraValue = 0);
    // ZekJobSelectAccount; a null cookie travels as 16 zero bytes.
    bool SelectAccount(int64_t nJobId, const std::string& sCompanyName, const std::string& sAccountNumber,
                       const unsigned char* pCustomerCookie, CApiError& error);
    // ZekJobSelectClient, then (on success) UpdateClientStatus for the
    // serial number.  The escrowed keys travel only while setting -21 has
    // bit 0x4 (ShouldSendEscrowedKeys); otherwise types 0 and empty keys go,
    // whatever the caller passed.  With that bit set on a plain link the
    // selection is refused with "QVERR_ZEK_KEYS_ON_PLAIN_LINK" (0x301) and
    // nothing is sent.  The keys are copied into the request alone (cleared
    // with it) and never logged.  A null client cookie travels as zeros.
    bool SelectClient(int64_t nJobId, const std::string& sSerialNumber, int64_t nType, int64_t nCountry,
                      int64_t nEmployees, int64_t nIndustry, const std::string& sDescription,
                      const unsigned char* pClientCookie, int32_t nClientKeyType, const std::string& sClientKey,
                      int32_t nAccountKeyType, const std::string& sAccountKey, CApiError& error);
    // ZekJobSelectBackupSet: the set, its options and its name's parts
    // (SplitSetName), each cut to kZekSetNamePartLimit characters.
    bool SelectBackupSet(int64_t nJobId, int64_t nSetNumber, int64_t nSetOptions, const std::string& sNameFirst,
                         const std::string& sNameMiddle, const std::string& sNameLast, CApiError& error);
    // ZekJobStartArchiving; null cookies travel as zeros.  nZekArchiveId
    // is the archive to continue (0: a new one); nOutArchiveId the one the
    // archiving server answers.
    bool StartArchiving(int64_t nJobId, int64_t nZekArchiveId, int64_t nArchiveFlags, int64_t nSetValue1,
                        int64_t nSetValue2, int64_t nSetValue3, int64_t nSetValue4, int64_t nSetValue5,
                        const std::string& sSetText2, const std::string& sSetText3,
                        const unsigned char* pClientCookie, const unsigned char* pAccountCookie,
                        const std::string& sSessionLabel, int64_t& nOutArchiveId, CApiError& error,
                        double dExtraValue = 0);
    // ZekJobScanDir; an error of the answer gets the path appended to its
    // text.
    bool ScanDirectory(int64_t nJobId, const std::string& sDirPath, int64_t nValue, int64_t nFlag,
                       int64_t& nZekDirId, CApiError& error);
    // ZekJobScanFile: one item per entry of files (by file number): the
    // directory value, the number, the name, 0 and 2 when bHeaderFlag (else
    // 0).  scanned gets the answer's items in order; a number the answer
    // names that files lacks is added to files with an empty name.
    bool ScanFiles(int64_t nJobId, int64_t nZekDirId, bool bHeaderFlag, std::map<int64_t, std::string>& files,
                   std::vector<SZekScannedFile>& scanned, CApiError& error);
    // ZekJobLibrary with operation 1 (SendLibraryFile) or 0
    // (QueryLibraryFile); a null signature travels as zeros.
    bool SendLibraryFile(int64_t nJobId, int64_t nLibraryFileId, const unsigned char* pFullSignature,
                         int64_t nFileSize, int64_t& nZekLibraryId, CApiError& error);
    bool QueryLibraryFile(int64_t nJobId, int64_t nLibraryFileId, const unsigned char* pFullSignature,
                          int64_t nFileSize, int64_t& nZekLibraryId, CApiError& error);
    // ZekJobCheckFileEncryption: the 16 bytes the archiving server answers.
    bool CheckFileEncryption(int64_t nJobId, int64_t nZekDirId, int64_t nZekFileId, int64_t nZekGenerationId,
                             std::array<unsigned char, 16>& iv, CApiError& error);
    // ZekJobGeneration with operation 1: the three values, the two sizes
    // as floating point, times 0 and the flag; the answer's two values.
    bool SendGeneration(int64_t nJobId, int64_t nValue1, int64_t nValue2, int64_t nValue3, int64_t nSize1,
                        int64_t nSize2, bool bFlag, int64_t& nOut1, int64_t& nOut2, CApiError& error);
    // ZekJobGeneration with operation 0: the same with the two times
    // (seconds since 1970) and flag 0; the answer's first value.
    bool QueryGeneration(int64_t nJobId, int64_t nValue1, int64_t nValue2, int64_t nValue3, int64_t nSize1,
                         int64_t nSize2, int64_t nModificationTime, int64_t nBackupTime, int64_t& nOut,
                         CApiError& error);
    // ZekJobControl for a job still active (its error: false, the id kept);
    // a job the archiving server ended is not sent.  Otherwise the id
    // leaves the terminated set (ForgetJob) and the answer is true.
    bool EndJob(int64_t nJobId, CApiError& error);

    // One ZekJobFileData message.  Fails with "QVERR_CONNECTION_NOT_VALID"
    // (0x301) on a link that is down and with the terminated-job error,
    // sending nothing.  Adds 1 to the request's block number.  Operation 0:
    // waits while the data flow is closed (PostWhenFlowOpen), then posts a
    // copy and answers true without an answer; the caller keeps its
    // message.  If the job ends meanwhile the copy is dropped and the
    // terminated-job error given; if isStopped answers true meanwhile, it
    // is dropped with "QVERR_ZEK_JOB_STOPPED"; if the link goes down it is
    // dropped silently.  Other operations are sent and waited for;
    // nOutValue gets the answer's value.
    bool SendFileData(ZekJobFileData_Request_Msg& request, long nOperation, int64_t& nOutValue, CApiError& error,
                      const std::function<bool()>& isStopped = {});
    // Waits while the data flow is closed and the link is up, then posts
    // the message (taking it) or deletes it when the link is down.
    void PostWhenFlowOpen(Abstract_Api_Structure* pRequest, long nOperation);
    // Whether setting -21 asks for the escrowed keys (bit 0x4; off by
    // default).
    static bool ShouldSendEscrowedKeys();
    // True when the link runs without encryption.
    bool IsPlain() const { return m_bPlain; }
    // How often a closed data flow is tested again (1 s; tests shorten it).
    void SetDataFlowPollInterval(std::chrono::milliseconds interval) { m_DataFlowPoll = interval; }

    // CheckZekArchiverVersion, as a member.
    static bool CheckVersion(const std::shared_ptr<Api_Manager>& pLink, ZekArchiverVersion& version,
                             CApiError& error);

    const ZekArchiverVersion& GetArchiverVersion() const { return m_ArchiverVersion; }
    std::shared_ptr<Api_Manager> GetLink() const { return m_pLink; }

private:
    std::shared_ptr<Api_Manager> m_pLink;
    std::shared_ptr<ConnectionApiServerManager> m_pDispatcher;

    mutable std::mutex m_DataFlowConditionLock;
    std::condition_variable m_DataFlowCondition;
    mutable std::mutex m_DataFlowLock;
    std::atomic<bool> m_bDataFlow{true};
    std::atomic<std::chrono::milliseconds> m_DataFlowPoll{std::chrono::seconds(1)};
    const bool m_bPlain;

    // The outcome of a wait for the data flow.
    enum class FlowWait { Open, LinkDown, JobEnded, Stopped };
    FlowWait WaitForDataFlow(int64_t nJobId, const std::function<bool()>& isStopped);

    mutable std::mutex m_JobsLock;
    std::set<int64_t> m_TerminatedJobs;

    const ZekArchiverVersion m_ArchiverVersion;

    std::mutex m_SupportLock;
    std::set<int64_t> m_setSupportedIds;
    std::set<int64_t> m_setUnsupportedIds;
};

// The dispatcher of a pooled or dedicated link: ZekJobDataQueue and
// ZekJobTerminated (operation 0) change its connection's state and are
// never answered (0x200); everything else goes to EmptyApiServerManager
// (KeepAlive, MessageStatus; the rest "QVERR_OPERATION_UNKNOWN").  A notice
// that comes before the connection exists, or after it went, is taken and
// ignored.
class ConnectionApiServerManager : public EmptyApiServerManager {
public:
    ConnectionApiServerManager();
    ~ConnectionApiServerManager() override;

    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                 int nOperation) override;

    // The connection the notices go to (null: none); returns once no notice
    // uses the one it replaces.
    void SetConnection(CZekArchiverConnection* pConnection);

private:
    std::mutex m_ConnectionLock;
    CZekArchiverConnection* m_pConnection = nullptr;
};

// ---- the pool ----

class CArchiverConnectionPool;

// The deleter of the handles the pool hands out: gives the handle back.
struct CPooledConnectionDeletor {
    CArchiverConnectionPool* m_pPool;
    void operator()(CZekArchiverConnection* pConnection) const;
};

class CArchiverConnectionPool {
public:
    // Most handles of one link at a time.
    static constexpr int64_t kMaxUsers = 8;

    CArchiverConnectionPool() = default;
    CArchiverConnectionPool(const CArchiverConnectionPool&) = delete;
    CArchiverConnectionPool& operator=(const CArchiverConnectionPool&) = delete;

    // A handle of the oldest connected link with room (fewer than kMaxUsers
    // handles out), or empty.
    std::shared_ptr<CZekArchiverConnection> Acquire();
    // Appends the link with one user and answers its handle.
    std::shared_ptr<CZekArchiverConnection> Add(std::unique_ptr<CZekArchiverConnection> pConnection);
    // One handle fewer; the link goes (and closes) with its last handle.
    void Release(CZekArchiverConnection* pConnection);
    // Links in the pool.
    size_t Size() const;

private:
    struct Entry {
        std::shared_ptr<CZekArchiverConnection> pConnection;
        int64_t nUsers = 0;
    };
    mutable std::mutex m_Lock;
    std::list<Entry> m_Entries;
};

extern CArchiverConnectionPool g_ArchiverConnectionPool;

// ---- opening links ----

// Fills pConnection with a link to the registered archiving server and
// answers true.  bDedicated false: a pooled link with room if there is one
// (its holder's client list is sent again), else a new pooled link;
// bDedicated true: a new link of the caller's alone, gone with its last
// copy.  pConnection is replaced either way (empty on failure).  Errors:
// the database's (0x304); "QVERR_NOT_REGISTERED_TO_ZEK" (0x301) when no
// active row has a system number and a port above 0 (nothing is sent);
// "QVERR_ZEK_PLAIN_LINK_REFUSED" (nothing is sent); the connect error with
// the address added; "QVERR_ZEK_NO_LINK_KEY"; the
// handler's (handshake); the archiving server's answer to the login; the
// version check's ("QVERR_ZEK_LINK_KEY_UNUSABLE" with the key's source
// where the installation's key could not be read).  Blocks while the link
// is set up.
bool GetZekArchiverConnection(std::shared_ptr<CZekArchiverConnection>& pConnection, CApiError& error,
                              bool bDedicated);

// True when the pool could hand out a live link now.
bool HasPooledZekArchiverConnection();
// The same, under the name the operator requests use.
inline bool HasLiveZekArchiverConnection()
{
    return HasPooledZekArchiverConnection();
}

// The version exchange on any archiving link: sends this server's version
// and fills version with the archiving server's.  False with
// "QVERR_WRONG_ZEK_VERSION" (the oldest accepted version; 0x301) for an
// older archiving server or one that answers "QVERR_UNKNOWN_OPERATION";
// with the archiving server's error for any other; with the parse error and
// "Qv-System" or "ZEK" when a version text of this server is unusable.
bool CheckZekArchiverVersion(const std::shared_ptr<Api_Manager>& pLink, ZekArchiverVersion& version,
                             CApiError& error);

// A link of its own to an archiving server that need not be registered
// (the registration's): always encrypted, whatever -9 says; its dispatcher
// is a plain EmptyApiServerManager that is not logged in, so only the
// messages that pass before login go through.  True with pLink up; false
// with the connect error (the address added), "QVERR_ZEK_NO_LINK_KEY" or
// the handler's.  The caller closes the link (Api_Manager::Close(true)).
bool OpenZekArchiverLink(const std::string& sAddress, int nPort, std::shared_ptr<Api_Manager>& pLink,
                         CApiError& error);
