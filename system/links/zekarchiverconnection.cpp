/*
 * Opens, logs in and shares message links to an archiving server. GetZekArchiverConnection first
 * tries a pooled link; failing that it reads the registration row, connects over an encrypted or
 * plain channel, logs in, compares versions and only then wraps the link in a
 * CZekArchiverConnection. Messages arriving from the server go to a ConnectionApiServerManager,
 * which passes the queue state and ended jobs on to that connection. Pooled links are counted by
 * user and closed when the last one lets go, while a dedicated link belongs to its caller. The
 * key, the version text source and the plain-link permission are process-wide and are read while a
 * link is being opened.
 */
#include "system/links/zekarchiverconnection.h"

#include <atomic>
#include <cstring>
#include <utility>

#include "api/apimanager.h"
#include "api/encryptionbuffer.h"
#include "api/eventlog.h"
#include "api/managercleanup.h"
#include "api/managerhandler.h"
#include "api/sendreceivebuffer.h"
#include "api/socketsender.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/transportrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "ombrixapi/zek/zeklinkmessages.h"
#include "ombrixapi/zek/zekmessageset.h"
#include "program/qvversion.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "system/bandwidth/bandwidthmanager.h"
#include "system/links/zekcookie.h"
#include "system/links/zekprotocol.h"
#include "util/configids.h"
#include "util/settings.h"
#include "util/versiontext.h"

CArchiverConnectionPool g_ArchiverConnectionPool;

// Named so that the helpers stay apart from other files' in a unity build.
namespace zeklink {
namespace {

constexpr int32_t kLinkErrorType = 0x301;
constexpr int32_t kPlainLinkWarningType = 0x201;
// MARC4 or Salsa20, as the archiving server chooses; never the plain
// cipher (a plain link is the installation's explicit choice).
constexpr unsigned kCipherFlags = CHANNEL_ALLOW_MARC4 | CHANNEL_ALLOW_SALSA20;
constexpr size_t kCookieBytes = 16;
constexpr const char* kClientStatusTitle = "Update ZEK Qv-Client Status";

// Archiving servers up to this version know a fixed set of messages and
// are never asked.
constexpr const char* kFixedSetVersion = "13.1.0.0";
constexpr int64_t kFixedSetIds[] = {10,   4146, 4150, 4194, 4190, 4162, 4192, 4186, 4188, 4156, 4160,
                                    4158, 4184, 4212, 4082, 4270, 4260, 4324, 4328, 4796, 5214, 5480};

// Guards the four values below, so that a link being opened cannot combine the modulus of one key
// with the exponent of another.
std::mutex g_KeyLock;
// The key in the DER form in which it was set, for GetZekArchiverPublicKey; the decoded numbers
// are kept beside it.
SZekArchiverPublicKey g_Key;
// The key as the handshake takes it: big-endian, no leading zeros.
std::vector<unsigned char> g_Modulus;
std::vector<unsigned char> g_Exponent;
std::string g_sKeyProblem;  // under g_KeyLock

std::atomic<ZekVersionTextSource> g_pfnVersionText{nullptr};
std::atomic<bool> g_bPlainAllowed{false};

std::string VersionText(int32_t nProduct)
{
    // The pointer is loaded once, so a source exchanged between the test and the call cannot lead
    // to a call through null.
    const ZekVersionTextSource pfnSource = g_pfnVersionText.load();
    return pfnSource != nullptr ? pfnSource(nProduct) : std::string();
}

// The number of one DER INTEGER, big-endian without leading zeros; false
// for anything else (another tag, an indefinite or over-long length, bytes
// after it, a negative or zero value).
bool DecodeDerInteger(const std::vector<unsigned char>& der, std::vector<unsigned char>& number)
{
    number.clear();
    if (der.size() < 3 || der[0] != 0x02)
        return false;
    size_t nLength = der[1];
    size_t nAt = 2;
    // In the long form the low seven bits count the length bytes that follow. For 02 82 01 01 that
    // is two bytes, a length of 0x0101 = 257, and the number starts at index 4.
    if (nLength & 0x80) {
        const size_t nBytes = nLength & 0x7F;
        if (nBytes == 0 || nBytes > 2 || der.size() < 2 + nBytes)
            return false;
        nLength = 0;
        for (size_t i = 0; i < nBytes; ++i)
            nLength = (nLength << 8) | der[2 + i];
        nAt = 2 + nBytes;
    }
    // The size comparison comes before the read of der[nAt] and keeps it inside the buffer.
    if (nLength == 0 || der.size() != nAt + nLength || (der[nAt] & 0x80) != 0)
        return false;
    // DER puts a zero byte before a positive number whose top bit is set, so 00 C1 becomes C1
    // here.
    while (nAt < der.size() && der[nAt] == 0)
        ++nAt;
    if (nAt == der.size())
        return false;
    number.assign(der.begin() + static_cast<std::ptrdiff_t>(nAt), der.end());
    return true;
}

// An encrypted channel over the sender with the archiving server's key, or
// null with "QVERR_ZEK_NO_LINK_KEY" when none is set.
CGenericSendReceiveBuffer* MakeEncryptedChannel(SocketSender* pSender, CApiError& error)
{
    // Held until the channel has been built, because the constructor function gets bare pointers
    // into the two vectors, which SetZekArchiverPublicKey may replace from another thread.
    std::lock_guard<std::mutex> lock(g_KeyLock);
    if (g_Modulus.empty() || g_Exponent.empty()) {
        // A recorded problem tells a key that was given but could not be used from one that was
        // never given.
        if (g_sKeyProblem.empty())
            SetKeyError(error, kLinkErrorType, "QVERR_ZEK_NO_LINK_KEY");
        else
            SetKeyError(error, kLinkErrorType, "QVERR_ZEK_LINK_KEY_UNUSABLE", g_sKeyProblem);
        return nullptr;
    }
    return NewClientEncryptionBuffer(pSender, g_Modulus.data(), static_cast<unsigned>(g_Modulus.size()),
                                     g_Exponent.data(), static_cast<unsigned>(g_Exponent.size()), kCipherFlags);
}

// Connects, builds the channel and hands the link to g_zekManagerHandler.
bool OpenLink(const std::string& sAddress, int nPort, bool bPlain, const std::shared_ptr<IApiDispatcher>& pDispatcher,
              std::shared_ptr<Api_Manager>& pLink, CApiError& error)
{
    // Emptied first, so that each failing return leaves the caller with a null link.
    pLink.reset();
    auto* pSender = new SocketSender(static_cast<int>(Settings().GetLong(configid::kMaxSendBytes)));
    if (!pSender->Connect(sAddress.c_str(), nPort, &error)) {
        error.AddErrorText(sAddress.c_str());
        delete pSender;
        return false;
    }
    CGenericSendReceiveBuffer* pChannel =
        bPlain ? new CSendReceiveBuffer(pSender, 1024, 1024) : MakeEncryptedChannel(pSender, error);
    // No channel has taken the sender over in this case, so it is still deleted here.
    // MakeEncryptedChannel has already filled in the error.
    if (pChannel == nullptr) {
        delete pSender;
        return false;
    }
    pLink = Api_Manager::Create(&g_ZekCreator, &g_ZekOperationManager, pDispatcher, nullptr, false);
    g_ManagerCleanup.Start();
    if (!g_zekManagerHandler.AddConnection(pLink, pSender, pChannel, error)) {
        // Before the archive was built the channel (and its sender) is still
        // ours; afterwards the manager frees it.
        if (!pLink->GetArchive())
            delete pChannel;
        pLink->Close(true);
        g_ManagerCleanup.Add(pLink);
        pLink.reset();
        return false;
    }
    return true;
}

// Carries the server's address and the login cookie from the database to Login. Copying is
// forbidden, so no second object with the cookie can arise by accident.
struct SRegistration {
    std::string sAddress;
    int64_t nPort = 0;
    int64_t nSystemId = 0;
    unsigned char abCookie[kCookieBytes] = {};
    SRegistration() = default;
    SRegistration(const SRegistration&) = delete;
    SRegistration& operator=(const SRegistration&) = delete;
    // Runs on every way out of GetZekArchiverConnection. Unlike a memset on a dying object,
    // explicit_bzero may not be optimized away.
    ~SRegistration() { explicit_bzero(abCookie, sizeof abCookie); }
};

// The first active zek_server row; no row leaves port and system 0.
bool ReadRegistration(SRegistration& registration, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = std::string("SELECT zek_ip, zek_port, sys_id, ") + kZekCookieColumnSQL +
                   " FROM zek_server WHERE zekactive = 1";
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    // Next gives 0 while there is a row. Without one this still returns true, and the caller turns
    // the zero values into its own "not registered" error; false is kept for a failed query or an
    // unreadable cookie.
    if (rows->Next() != 0)
        return true;
    registration.sAddress = sysdb::ColumnText(*rows, 0);
    registration.nPort = sysdb::ColumnLong(*rows, 1);
    registration.nSystemId = sysdb::ColumnLong(*rows, 2);
    if (registration.nPort < 1 || registration.nSystemId < 1)
        return true;  // not registered: the cookie is not needed
    std::string sCookie = sysdb::ColumnText(*rows, 3);
    const bool bRead = ReadZekCookie(sCookie, registration.abCookie, error);
    // The result is held in bRead so that the column's text is wiped whether or not the cookie
    // could be read.
    explicit_bzero(sCookie.data(), sCookie.size());
    return bRead;
}

// Presents the system ID and the cookie to the server. The operation number is what tells it
// whether the link will be pooled or dedicated. The error is written only when the login fails.
bool Login(Api_Manager& link, const SRegistration& registration, bool bDedicated, CApiError& error)
{
    ZekLogin_Request_Msg login;
    login.m_Header.m_lSystemId = registration.nSystemId;
    login.m_Header.m_nCookieLen = static_cast<int32_t>(kCookieBytes);
    memcpy(login.m_Header.m_abCookie, registration.abCookie, kCookieBytes);
    ZekLogin_Response_Msg answer;
    link.CallOperation(&login, &answer, bDedicated ? kZekLoginOpDedicated : kZekLoginOpPooled, 0);
    if (answer.m_Error.m_nNumber == 0)
        return true;
    error = answer.m_Error;
    return false;
}

bool ParseOwnVersion(int32_t nProduct, const char* pszName, QvVersionNumbers& numbers, CApiError& error)
{
    if (ParseVersion(VersionText(nProduct).c_str(), numbers, error))
        return true;
    // Two versions are parsed in a row by CheckZekArchiverVersion; the added name shows which of
    // them was unreadable.
    error.AddErrorText(pszName);
    return false;
}

bool IsUpTo(const ZekArchiverVersion& version, const char* pszLimit)
{
    const QvVersionNumbers limit = ParseVersionQuiet(pszLimit);
    return ZekArchiverVersion{limit[0], limit[1], limit[2], limit[3]} >= version;
}

}  // namespace
}  // namespace zeklink

using namespace zeklink;

// ---- settings ----

bool SetZekArchiverPublicKey(const std::vector<unsigned char>& modulusDer,
                             const std::vector<unsigned char>& exponentDer)
{
    // Both numbers are decoded into locals before the lock is taken, so a bad key returns false
    // and leaves the former key in force. Two empty inputs clear the key; a single empty one
    // fails, since DecodeDerInteger wants at least three bytes.
    std::vector<unsigned char> modulus, exponent;
    const bool bClear = modulusDer.empty() && exponentDer.empty();
    if (!bClear && (!DecodeDerInteger(modulusDer, modulus) || !DecodeDerInteger(exponentDer, exponent)))
        return false;
    std::lock_guard<std::mutex> lock(g_KeyLock);
    g_Key.zek_rsa_public_key_modulus = modulusDer;
    g_Key.zek_rsa_public_key_modulus_len = static_cast<unsigned>(modulusDer.size());
    g_Key.zek_rsa_public_key_exponent = exponentDer;
    g_Key.zek_rsa_public_key_exponent_len = static_cast<unsigned>(exponentDer.size());
    g_Modulus = std::move(modulus);
    g_Exponent = std::move(exponent);
    g_sKeyProblem.clear();
    return true;
}

// The text shows only while no key is set, as MakeEncryptedChannel looks at it after finding the
// numbers empty. A successful SetZekArchiverPublicKey removes it, even one that clears the key, so
// a caller doing both must record the problem last.
void SetZekArchiverKeyProblem(const std::string& sSource)
{
    std::lock_guard<std::mutex> lock(g_KeyLock);
    g_sKeyProblem = sSource;
}

SZekArchiverPublicKey GetZekArchiverPublicKey()
{
    std::lock_guard<std::mutex> lock(g_KeyLock);
    return g_Key;
}

void SetZekPlainLinkAllowed(bool bAllowed)
{
    g_bPlainAllowed.store(bAllowed);
}

bool IsZekPlainLinkAllowed()
{
    return g_bPlainAllowed.load();
}

ZekVersionTextSource SetZekVersionTextSource(ZekVersionTextSource pfnSource)
{
    // The former source is returned so that a caller can put it back later.
    return g_pfnVersionText.exchange(pfnSource);
}

// ---- one link ----

CZekArchiverConnection::CZekArchiverConnection(std::shared_ptr<Api_Manager> pLink, const ZekArchiverVersion& version,
                                               std::shared_ptr<ConnectionApiServerManager> pDispatcher, bool bPlain)
    : m_pLink(std::move(pLink)), m_pDispatcher(std::move(pDispatcher)), m_bPlain(bPlain), m_ArchiverVersion(version)
{
    // Dispatcher and link are given this object's bare address. The destructor has to withdraw it
    // from both.
    if (m_pDispatcher)
        m_pDispatcher->SetConnection(this);
    if (m_pLink)
        m_pLink->AddConnectionResource(this);
}

// The order matters. SetConnection(nullptr) waits for a Dispatch that is using this object, and
// afterwards the dispatcher no longer reaches it. Then the object is taken off the link's
// resources, and only then is the link closed.
CZekArchiverConnection::~CZekArchiverConnection()
{
    if (m_pDispatcher)
        m_pDispatcher->SetConnection(nullptr);
    if (m_pLink) {
        m_pLink->RemoveConnectionResource(this);
        m_pLink->Close(true);
    }
}

bool CZekArchiverConnection::IsConnected() const
{
    return m_pLink && m_pLink->IsConnected();
}

void CZekArchiverConnection::SendRequest(Abstract_Api_Structure& request, Abstract_Api_Structure& response,
                                         long nOperation)
{
    IsMessageSupported(request);
    m_pLink->CallOperation(&request, &response, static_cast<int32_t>(nOperation), 0);
}

void CZekArchiverConnection::PostRequest(Abstract_Api_Structure* pRequest, long nOperation)
{
    IsMessageSupported(*pRequest);
    m_pLink->PostRequest(pRequest, static_cast<int32_t>(nOperation), 0);
}

// Answers from what this connection has learned and asks the server at most when an ID is in
// neither set. A major version of 0 stands for an unknown server version and lets everything pass.
bool CZekArchiverConnection::IsMessageSupported(const Abstract_Api_Structure& message)
{
    if (m_ArchiverVersion[0] == 0)
        return true;
    const int64_t nId = message.m_nMessageId;
    const bool bFixedSet = IsUpTo(m_ArchiverVersion, kFixedSetVersion);
    {
        // This scope ends before the question is sent, so other threads are not held up by a
        // network call. Two threads may then ask about the same ID at once; each just inserts its
        // answer.
        std::lock_guard<std::mutex> lock(m_SupportLock);
        // For an old server the set is filled once, on first use. An ID outside it is refused
        // below without a question.
        if (bFixedSet && m_setSupportedIds.empty())
            m_setSupportedIds.insert(std::begin(kFixedSetIds), std::end(kFixedSetIds));
        if (m_setSupportedIds.count(nId) != 0)
            return true;
        if (bFixedSet || m_setUnsupportedIds.count(nId) != 0)
            return false;
    }
    MessageStatus_Request_Msg question;
    question.m_Header.m_nMessageId = static_cast<int32_t>(nId);
    question.m_Header.m_nVersion = message.m_nVersion;
    MessageStatus_Response_Msg answer;
    // Sent straight over the link. SendRequest would call this method again for the question's own
    // ID, which is in neither set yet, and so on without end.
    m_pLink->CallOperation(&question, &answer, 0, 0);
    // An error in the answer counts as "not known" too, and the ID is remembered as unsupported.
    const bool bKnown = answer.m_Error.m_nNumber == 0 && answer.m_Header.m_nKnown == 1;
    std::lock_guard<std::mutex> lock(m_SupportLock);
    (bKnown ? m_setSupportedIds : m_setUnsupportedIds).insert(nId);
    return bKnown;
}

// Sends the server the list of boxes, or just the one with the given serial number; null or an
// empty text means all. Failures are logged and not returned, so opening a link does not fail
// because of them.
void CZekArchiverConnection::UpdateClientStatus(const char* pszSerialNumber)
{
    const ZekArchiverVersion& v = m_ArchiverVersion;
    // Servers before 12.4 are not sent the list: 12.3 returns here, 12.4 and 13.0 go on.
    if (v[0] < 12 || (v[0] == 12 && v[1] < 4))
        return;
    const bool bOne = pszSerialNumber != nullptr && *pszSerialNumber != '\0';
    ApiPreparedStatement query;
    query.m_sSQL = "select box_id, qvbox_snum, type, description, flags, account_num from qvbox";
    if (bOne) {
        query.m_sSQL += " where qvbox_snum=:qvbox_snum";
        // Bound as a parameter, so quotes in the serial number cannot alter the statement.
        query.SetString(":qvbox_snum", pszSerialNumber);
    }
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows) {
        LogApiError(error, "", 0, kClientStatusTitle);
        return;
    }
    const long nOperation = bOne ? kZekClientStatusOpOne : kZekClientStatusOpAll;
    // Servers before 14 get the older message, which has a fixed-size serial number and no account
    // number. The two branches otherwise send the same columns and must be changed together.
    if (v[0] < 14) {
        ZekUpdateClientStatus_Request_Msg request;
        while (rows->Next() == 0) {
            ZekUpdateClientStatusList& item = request.m_Items.emplace_back();
            item.m_lBoxId = sysdb::ColumnLong(*rows, 0);
            const std::string sSerial = sysdb::ColumnText(*rows, 1);
            // Copies at most one byte less than the field holds: a longer serial number is cut and
            // the last byte is left untouched.
            strncpy(item.m_szSnum, sSerial.c_str(), sizeof item.m_szSnum - 1);
            item.m_lType = sysdb::ColumnLong(*rows, 2);
            item.m_sDescription = sysdb::ColumnText(*rows, 3);
            item.m_lFlags = sysdb::ColumnLong(*rows, 4);
        }
        // The result set is given up before the call, so it is not held open while the server is
        // working. The same is done in the other branch.
        rows.reset();
        ZekUpdateClientStatus_Response_Msg answer;
        SendRequest(request, answer, nOperation);
        error = answer.m_Error;
    } else {
        ZekUpdateClientStatus_v2_Request_Msg request;
        while (rows->Next() == 0) {
            ZekUpdateClientStatus_v2List& item = request.m_Items.emplace_back();
            item.m_lBoxId = sysdb::ColumnLong(*rows, 0);
            item.m_sSnum = sysdb::ColumnText(*rows, 1);
            item.m_lType = sysdb::ColumnLong(*rows, 2);
            item.m_sDescription = sysdb::ColumnText(*rows, 3);
            item.m_lFlags = sysdb::ColumnLong(*rows, 4);
            item.m_sAccountNum = sysdb::ColumnText(*rows, 5);
        }
        rows.reset();
        ZekUpdateClientStatus_v2_Response_Msg answer;
        SendRequest(request, answer, nOperation);
        error = answer.m_Error;
    }
    if (error.m_nNumber != 0)
        LogApiError(error, "", 0, kClientStatusTitle);
}

// Called by the dispatcher when the server reports its queue state, and by OnConnectionClosed. The
// flag is changed before the waiters are woken, so they find the new state. The flag's lock is
// taken first and the condition's second; other code that needs both must keep this order.
void CZekArchiverConnection::SetDataFlow(bool bOpen)
{
    std::lock_guard<std::mutex> lock(m_DataFlowLock);
    m_bDataFlow = bOpen;
    std::lock_guard<std::mutex> conditionLock(m_DataFlowConditionLock);
    m_DataFlowCondition.notify_all();
}

bool CZekArchiverConnection::IsDataFlowOpen() const
{
    std::lock_guard<std::mutex> lock(m_DataFlowLock);
    return m_bDataFlow;
}

void CZekArchiverConnection::AddTerminatedJob(int64_t nJobId)
{
    {
        // The ID is in the set before the waiters wake, so their next CheckJobActive finds it.
        // This lock is released first and is not nested with the condition's lock.
        std::lock_guard<std::mutex> lock(m_JobsLock);
        m_TerminatedJobs.insert(nJobId);
    }
    // A sender waiting for the data flow of that job gives up at once.
    std::lock_guard<std::mutex> conditionLock(m_DataFlowConditionLock);
    m_DataFlowCondition.notify_all();
}

// A job counts as active unless its end was reported, so an ID never heard of passes as well. The
// error is set only together with false.
bool CZekArchiverConnection::CheckJobActive(int64_t nJobId, CApiError& error) const
{
    {
        std::lock_guard<std::mutex> lock(m_JobsLock);
        if (m_TerminatedJobs.count(nJobId) == 0)
            return true;
    }
    SetKeyError(error, kLinkErrorType, "QVERR_JOB_TERMINATED_ON_ZEK", nJobId);
    return false;
}

// Removes the mark left by AddTerminatedJob. Without this the set would keep growing, and a later
// job with the same ID would be refused.
void CZekArchiverConnection::ForgetJob(int64_t nJobId)
{
    std::lock_guard<std::mutex> lock(m_JobsLock);
    m_TerminatedJobs.erase(nJobId);
}

void CZekArchiverConnection::OnJobTerminated(Abstract_Api_Structure* pRequest)
{
    // A null header means another kind of message, which is ignored.
    if (const auto* pHeader = MessageHeader<ZekJobTerminatedReq>(pRequest))
        AddTerminatedJob(pHeader->m_lJobId);
}

void CZekArchiverConnection::OnConnectionClosed(const std::shared_ptr<Api_Manager>&)
{
    // A closed link can bring no further "queue ready" message. Opening the flow wakes senders
    // that would otherwise go on waiting for it.
    SetDataFlow(true);
}

// ---- the dispatcher ----

ConnectionApiServerManager::ConnectionApiServerManager() : EmptyApiServerManager(nullptr)
{
}

ConnectionApiServerManager::~ConnectionApiServerManager()
{
    // Waits for the calls counted between BeginCall and EndCall. It has to happen in this
    // destructor: by the time the base class is destroyed, m_ConnectionLock, which Dispatch uses,
    // is already gone.
    WaitForActiveCalls();
}

// Takes two notices of the server, queue state and job end, both with operation 0, and leaves
// everything else to the base class. The response is not touched for these two.
int ConnectionApiServerManager::Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                                         Abstract_Api_Structure* pResponse, int nOperation)
{
    const int nId = pRequest->m_nMessageId;
    if (nOperation != 0 || (nId != zekmessageset::kJobDataQueue && nId != zekmessageset::kJobTerminated))
        return EmptyApiServerManager::Dispatch(pListener, pRequest, pResponse, nOperation);
    BeginCall();
    {
        // Held during the calls into the connection, not just while the pointer is read; this is
        // what keeps the connection alive until they return. The connection's own locks are
        // therefore taken inside this one.
        std::lock_guard<std::mutex> lock(m_ConnectionLock);
        if (m_pConnection != nullptr) {
            if (const auto* pQueue = MessageHeader<ZekJobDataQueueReq>(pRequest))
                m_pConnection->SetDataFlow(pQueue->m_lQueueReady == 1);
            else if (const auto* pEnd = MessageHeader<ZekJobTerminatedReq>(pRequest))
                m_pConnection->AddTerminatedJob(pEnd->m_lJobId);
        }
    }
    EndCall();
    return kResultNoSend;
}

// Returns only after a Dispatch that was using the former connection has finished, so after
// passing null the caller may destroy that connection.
void ConnectionApiServerManager::SetConnection(CZekArchiverConnection* pConnection)
{
    std::lock_guard<std::mutex> lock(m_ConnectionLock);
    m_pConnection = pConnection;
}

// ---- the pool ----

void CPooledConnectionDeletor::operator()(CZekArchiverConnection* pConnection) const
{
    // Nothing is deleted here. The pointer handed to a user only counts one use; the connection
    // itself belongs to the pool's entry.
    m_pPool->Release(pConnection);
}

// Hands out the first connected link with room for another user, or null, upon which
// GetZekArchiverConnection opens a new one. A link that has lost its connection is passed over but
// stays in the list until its users have released it.
std::shared_ptr<CZekArchiverConnection> CArchiverConnectionPool::Acquire()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    for (Entry& entry : m_Entries) {
        if (entry.nUsers >= kMaxUsers || !entry.pConnection->IsConnected())
            continue;
        ++entry.nUsers;
        return std::shared_ptr<CZekArchiverConnection>(entry.pConnection.get(), CPooledConnectionDeletor{this});
    }
    return {};
}

// Takes ownership and returns the first user's pointer. The entry therefore starts with a count of
// 1, and that user must not call Acquire as well.
std::shared_ptr<CZekArchiverConnection> CArchiverConnectionPool::Add(std::unique_ptr<CZekArchiverConnection> pConnection)
{
    CZekArchiverConnection* pRaw = pConnection.get();
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Entries.push_back(Entry{std::shared_ptr<CZekArchiverConnection>(std::move(pConnection)), 1});
    return std::shared_ptr<CZekArchiverConnection>(pRaw, CPooledConnectionDeletor{this});
}

void CArchiverConnectionPool::Release(CZekArchiverConnection* pConnection)
{
    // Declared outside the locked scope so that it outlives the lock.
    std::shared_ptr<CZekArchiverConnection> pGone;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        for (auto it = m_Entries.begin(); it != m_Entries.end(); ++it) {
            if (it->pConnection.get() != pConnection)
                continue;
            // With two users the first release takes the count from 2 to 1 and the link stays; the
            // second takes it to 0 and removes the entry.
            if (--it->nUsers <= 0) {
                pGone = std::move(it->pConnection);
                m_Entries.erase(it);
            }
            break;
        }
    }
    // pGone, the last owner, closes the link here, outside the pool's lock.
}

size_t CArchiverConnectionPool::Size() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Entries.size();
}

// ---- opening links ----

bool GetZekArchiverConnection(std::shared_ptr<CZekArchiverConnection>& pConnection, CApiError& error,
                              bool bDedicated)
{
    // Gives back whatever the caller still holds. If that was the last use of a pooled link, the
    // link closes now and Acquire cannot return it.
    pConnection.reset();
    if (!bDedicated) {
        pConnection = g_ArchiverConnectionPool.Acquire();
        if (pConnection) {
            pConnection->UpdateClientStatus(nullptr);
            return true;
        }
    }
    SRegistration registration;
    if (!ReadRegistration(registration, error))
        return false;
    // Catches a missing row as well as a row with an unset port or system ID.
    if (registration.nSystemId < 1 || registration.nPort < 1) {
        SetKeyError(error, kLinkErrorType, "QVERR_NOT_REGISTERED_TO_ZEK");
        return false;
    }
    auto pDispatcher = std::make_shared<ConnectionApiServerManager>();
    pDispatcher->SetLoginEx("", "", "");
    // A plain link needs two consents: this setting and the process-wide permission. The setting
    // alone leads to a refusal, not to a silent change to encryption, and each permitted use is
    // logged as a warning.
    const bool bPlain = Settings().GetLong(configid::kArchiverLinkFlag) != 0;
    if (bPlain) {
        if (!IsZekPlainLinkAllowed()) {
            SetKeyError(error, kLinkErrorType, "QVERR_ZEK_PLAIN_LINK_REFUSED");
            return false;
        }
        CApiError warning;
        SetKeyError(warning, kPlainLinkWarningType, "QVERR_ZEK_PLAIN_LINK",
                    registration.sAddress + ":" + std::to_string(registration.nPort));
        LogApiError(warning, "", 0, "");
    }
    std::shared_ptr<Api_Manager> pLink;
    if (!OpenLink(registration.sAddress, static_cast<int>(registration.nPort), bPlain, pDispatcher, pLink, error))
        return false;
    ZekArchiverVersion version{};
    // The version is asked only after the login has succeeded. Until both have passed the link is
    // held only locally, so on failure it is closed here and the caller's pointer stays null.
    if (!Login(*pLink, registration, bDedicated, error) || !CheckZekArchiverVersion(pLink, version, error)) {
        pLink->Close(true);
        return false;
    }
    // From here on the connection's destructor closes the link.
    auto pNew = std::make_unique<CZekArchiverConnection>(pLink, version, pDispatcher, bPlain);
    if (bDedicated) {
        pConnection = std::shared_ptr<CZekArchiverConnection>(std::move(pNew));
    } else {
        // Limits are loaded for pooled links only, and before Add, because from then on other
        // threads can acquire the link.
        pLink->SetBandwidthControl(g_BandWidthManager.LoadZekServerLimits());
        pConnection = g_ArchiverConnectionPool.Add(std::move(pNew));
    }
    pConnection->UpdateClientStatus(nullptr);
    return true;
}

// Acquire really takes a use, and the temporary pointer gives it back at the end of the statement.
// Links whose places are all taken thus count as none, and if the other users let go in between,
// this release closes the link.
bool HasPooledZekArchiverConnection()
{
    return g_ArchiverConnectionPool.Acquire() != nullptr;
}

// Sends this system's version and compares the server's answer with the lowest one accepted, the
// version text for kArchiver. Both texts are parsed before anything is sent, so an unreadable one
// costs no call.
bool CheckZekArchiverVersion(const std::shared_ptr<Api_Manager>& pLink, ZekArchiverVersion& version,
                             CApiError& error)
{
    QvVersionNumbers own{}, minimum{};
    if (!ParseOwnVersion(qvproduct::kServer, "Qv-System", own, error) ||
        !ParseOwnVersion(qvproduct::kArchiver, "ZEK", minimum, error))
        return false;
    const std::string sMinimum = VersionText(qvproduct::kArchiver);
    ZekCheckVer_Request_Msg request;
    request.m_Header.m_nMajor = own[0];
    request.m_Header.m_nMinor = own[1];
    request.m_Header.m_nRelease = own[2];
    request.m_Header.m_nBuild = own[3];
    ZekCheckVer_Response_Msg answer;
    pLink->CallOperation(&request, &answer, 0, 0);
    if (answer.m_Error.m_nNumber != 0) {
        error = answer.m_Error;
        // A server that does not know the version question answers with this error; it is reported
        // as a wrong version together with the one required. Other errors are passed on as they
        // came.
        if (answer.m_Error.m_nNumber == CTranslatedLocalizedString("QVERR_UNKNOWN_OPERATION").m_nNumber)
            SetKeyError(error, kLinkErrorType, "QVERR_WRONG_ZEK_VERSION", sMinimum);
        return false;
    }
    // Set before the comparison, so the caller learns the server's version even when it is
    // refused. A version equal to the minimum is accepted.
    version = {answer.m_Header.m_nMajor, answer.m_Header.m_nMinor, answer.m_Header.m_nRelease,
               answer.m_Header.m_nBuild};
    if (version < ZekArchiverVersion{minimum[0], minimum[1], minimum[2], minimum[3]}) {
        SetKeyError(error, kLinkErrorType, "QVERR_WRONG_ZEK_VERSION", sMinimum);
        return false;
    }
    return true;
}

bool CZekArchiverConnection::CheckVersion(const std::shared_ptr<Api_Manager>& pLink, ZekArchiverVersion& version,
                                          CApiError& error)
{
    return CheckZekArchiverVersion(pLink, version, error);
}

// Opens an encrypted link and does no more: there is no login, no version check and no pooling, so
// these steps and closing the link are left to the caller. Its plain dispatcher gives the server's
// notices no connection to reach.
bool OpenZekArchiverLink(const std::string& sAddress, int nPort, std::shared_ptr<Api_Manager>& pLink,
                         CApiError& error)
{
    return OpenLink(sAddress, nPort, false, std::make_shared<EmptyApiServerManager>(nullptr), pLink, error);
}
