/*
 * Takes a login message through the checks common to both exchanges, then branches on the client
 * kind: the handshake sends a challenge and keeps it in the session, and acceptance compares the
 * client's echo with that value before it asks the director. A LoginContext on the handler's stack
 * carries key, block, number and answer from step to step; only the session and its dispatcher
 * last from one message to the next. A step that fails leaves its reason in the shared error
 * object and ends the login there.
 */
#include "serv/clnt/loginw.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "api/apimanager.h"
#include "api/eventlog.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/ldapsettingsrecords.h"
#include "ombrixapi/records/loginblocks.h"
#include "ombrixapi/records/loginrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/qvdebug.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/clientadmission.h"
#include "qvsystem/director/director.h"
#include "serv/clnt/clientsession.h"
#include "sysrecords/ldapsettings.h"
#include "system/bandwidth/bandwidthmanager.h"
#include "system/links/ldapclients.h"
#include "util/loginscrambler.h"
#include "util/settings.h"

namespace {

constexpr int32_t kLoginErrorType = 0x301;
constexpr int32_t kLoginInfoType = 0x101;

constexpr uint32_t kKindNothing = '{';
constexpr uint32_t kKindBackup = 101;
constexpr uint32_t kKindRegister = 107;
constexpr int64_t kAttrReceivedAt = 10;
// Seconds in a day, applied to both past and future times.
constexpr int64_t kReceivedAtTolerance = 86400;

// Bits combined in the answer's m_nLoginFlags: a backup client with a stale node and a required
// second factor gets 0x1 | 0x10 = 0x11.
constexpr int64_t kFlagAdministration = 0x1;
constexpr int64_t kFlagNewRegistration = 0x2;
constexpr int64_t kFlagLdapAccount = 0x4;
constexpr int64_t kFlagLdapClientUnset = 0x8;
constexpr int64_t kFlagTwoFactor = 0x10;

// A text that held a descrambled client number: cleared when it goes.
class CSecretText {
public:
    CSecretText() = default;
    // A copy would be a second buffer holding the number, so copying is ruled out, and with it
    // copying a LoginContext.
    CSecretText(const CSecretText&) = delete;
    CSecretText& operator=(const CSecretText&) = delete;
    ~CSecretText() { Clear(); }
    void Assign(const char* pszText)
    {
        // The old text is wiped first, since assigning may free its buffer or leave the tail of a
        // longer text behind. pszText must therefore not point into m_sText.
        Clear();
        m_sText = pszText;
    }
    void Clear()
    {
        // The bytes are overwritten while size() still tells how many there are; clear() alone
        // sets the length to 0 and leaves them in memory.
        if (!m_sText.empty())
            ClearLoginSecret(m_sText.data(), m_sText.size());
        m_sText.clear();
    }
    const std::string& Text() const { return m_sText; }

private:
    std::string m_sText;
};

bool IsAdministrationKind(uint32_t nKind)
{
    return nKind == 103 || nKind == 105 || nKind == kKindRegister;
}

// The dotted address as a number in host order (0 when it is none).
uint32_t AddressNumber(const std::string& sAddress)
{
    in_addr address{};
    return inet_pton(AF_INET, sAddress.c_str(), &address) == 1 ? ntohl(address.s_addr) : 0;
}

std::string FieldText(const char* pszField, size_t nSize)
{
    // A field filled to its last byte has no terminating zero, so the search stops at nSize.
    return std::string(pszField, strnlen(pszField, nSize));
}

void LogLoginEvent(const char* pszKey, const std::string& sUser, int64_t nConnection, const std::string& sPeer)
{
    // A separate error object carries the key to the log, so that writing an event does not turn
    // the login's own answer into a refusal.
    CApiError event;
    SetKeyError(event, kLoginInfoType, pszKey);
    LogApiError(event, sUser.c_str(), nConnection, sPeer.c_str());
}

// What a login carries from one step to the next.
struct LoginContext {
    // The four pointers are borrowed from the messages, the dispatcher and its session, so a
    // LoginContext must not outlive the SysOnLoginW call that fills it.
    const LoginWReq* pRequest = nullptr;
    LoginWResp* pAnswer = nullptr;
    Api_Server_Manager* pDispatcher = nullptr;
    IClientSession* pSession = nullptr;
    LoginScramblerKey key;
    LoginBlock block;
    uint32_t nKind = 0;
    // The number from the request at first; Accept replaces it when the director assigns a new
    // one, and the later steps use whichever is here.
    CSecretText number;
    std::string sAccount;
    std::string sPeer;
    int64_t nConnection = 0;
};

std::atomic<LoginClock> g_pfnLoginClock{nullptr};

// Answers the first exchange. The order matters: the director is asked first, so when it refuses,
// the session keeps its earlier stamp and no challenge goes into the answer.
void Handshake(LoginContext& login, CApiError& error)
{
    int64_t nLimit = 0;
    int32_t nMultiple = 0;
    if (!GetQvDirector().GetClientBandwidth(login.number.Text(), login.sAccount, nLimit, error, nMultiple))
        return;
    // The values travel scrambled: each is one the client reads as it is
    // sent (loginblocks.h), and the challenge is kept as sent.
    const LoginClock pfnClock = g_pfnLoginClock.load();
    // The pointer was loaded once, so the null test and the call see the same clock.
    const time_t tClock = pfnClock != nullptr ? pfnClock() : time(nullptr);
    // The same adjusted value goes into the session and into the block. If second N travels as
    // N-1, the client echoes N-1, and a session that had kept N would reject a correct echo.
    const uint32_t nSessionValue = TravellingSessionValue(static_cast<uint32_t>(tClock));
    login.pSession->SetLoginStamp(static_cast<time_t>(nSessionValue));
    login.pSession->SetActivityId(login.nConnection);

    FirstExchangeBlock challenge;
    challenge.nSessionValue = nSessionValue;
    GetFirstExchangeNonce(login.key, login.block, challenge.aNonce);
    challenge.nBandwidthLimit = TravellingBandwidthLimit(static_cast<int32_t>(nLimit));
    challenge.nConnectionId = static_cast<uint32_t>(login.nConnection);
    challenge.nMultiple = nMultiple;
    PutFirstExchangeBlock(login.key, challenge, *login.pAnswer);
}

// The client's and its customer's ids and the client's status.
bool ReadClientIds(const LoginContext& login, int64_t& nClientId, int64_t& nStatus, int64_t& nAccountId,
                   CApiError& error)
{
    // The join ties the client to the account named in the login: a number that exists under
    // another customer's account finds no row and is refused. The three results are written only
    // on success.
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT b.box_id, b.status, c.account_id FROM qvbox b, customer c "
                   "WHERE b.qvbox_snum = :boxnum AND c.account_num = :accnum AND b.account_num = c.account_num";
    query.SetString(":boxnum", login.number.Text());
    query.SetString(":accnum", login.sAccount);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    // Next() gives 0 when it has moved to a row.
    if (rows->Next() != 0) {
        SetKeyError(error, kLoginErrorType, "QVERR_FAILED_GET_CLIENT_ACC_ID", login.number.Text(), login.sAccount);
        return false;
    }
    nClientId = sysdb::ColumnLong(*rows, 0);
    nStatus = sysdb::ColumnLong(*rows, 1);
    nAccountId = sysdb::ColumnLong(*rows, 2);
    return true;
}

// True when the node's received-at attribute is missing or more than a day
// away from now.
bool ReceivedAtIsStale(int64_t nClientId, int32_t nNode, bool& bStale, CApiError& error)
{
    // The return value tells whether the query worked, and bStale holds the answer, which counts
    // only when the return value is true.
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT attrvalue FROM qvclientinfo WHERE box_id = :BoxID AND box_cluster_id = :BoxClusterID "
                   "AND attr_id = :AttrReceivedAt";
    query.SetLong(":BoxID", nClientId);
    query.SetLong(":BoxClusterID", nNode);
    query.SetLong(":AttrReceivedAt", kAttrReceivedAt);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    // A node without the attribute is no failure: it counts as stale and the login goes on.
    if (rows->Next() != 0) {
        bStale = true;
        return true;
    }
    const std::string sValue = sysdb::ColumnText(*rows, 0);
    // Text that does not begin with a number reads as 0, which lies decades away from now and so
    // counts as stale.
    const int64_t nReceived = std::strtoll(sValue.c_str(), nullptr, 10);
    const int64_t nDifference = static_cast<int64_t>(time(nullptr)) - nReceived;
    // A difference of exactly 86400 seconds is still fresh and 86401 is stale, whether the stored
    // time lies behind or ahead of this clock.
    bStale = nDifference > kReceivedAtTolerance || nDifference < -kReceivedAtTolerance;
    return true;
}

// What the client is sent from now on on this connection is limited as the
// bandwidth manager says for the client (all its connections share it).
void LimitClientBandwidth(Api_Server_Manager& dispatcher, int64_t nClientId)
{
    // The shared pointer keeps the connection alive until its limiter is set.
    const std::shared_ptr<Api_Manager> connection = dispatcher.GetConnection();
    // A missing connection does not refuse the login; it only leaves the limiter unset.
    if (!connection) {
        if (g_Debug.IsEnabled())
            g_Debug << __FILE__ << __LINE__ << "Try to set bandwidth for null Manager!";
        g_Debug.EndLine(0);
        return;
    }
    connection->SetBandwidthControl(g_BandWidthManager.GetClientControl(nClientId));
}

// One LDAP setting read through the settings body; false with its error
// (type word, number and text) copied into error.
bool ReadLdapSetting(int nOperation, int64_t nAccountId, int64_t nClientId, bool& bFound, CApiError& error)
{
    // Runs the settings body as a plain function call, without listener or dispatcher. Its error
    // lands in the local response, so it has to be copied out to reach the login's answer.
    LdapSettings_Request_Msg request;
    request.m_Header.m_nAccountID = nAccountId;
    request.m_Header.m_nBoxId = nClientId;
    LdapSettings_Response_Msg response;
    OperOnLdapSettings(nullptr, nullptr, &request, &response, nOperation);
    if (response.m_Error.m_nNumber != 0) {
        error.SetError(static_cast<long>(response.m_Error.m_nNumber), response.m_Error.m_sText.c_str(),
                       static_cast<short>(response.m_Error.m_nType));
        return false;
    }
    // Having a setting means that at least one item came back; what the item says is not looked at
    // here.
    bFound = !response.m_Items.empty();
    return true;
}

// The customer's LDAP setting and, for a platform with LDAP, the client's:
// flag 0x4 (the customer validates clients by LDAP), 0x8 (and this client
// has no LDAP setting yet); a kind that LDAP guards must then give its
// credentials before the session's guarded requests.  False when a
// setting could not be read.
bool ApplyLdapSettings(LoginContext& login, int64_t nAccountId, int64_t nClientId, CApiError& error)
{
    bool bAccount = false;
    // Each operation gets just the id it is about and 0 for the other: the customer's here, the
    // client's below.
    if (!ReadLdapSetting(ldapsettings::kAccountSetting, nAccountId, 0, bAccount, error))
        return false;
    // The platform was recorded in the session before Accept ran. Without a customer setting or an
    // LDAP platform the login goes on with neither flag, and the client's own setting is not read.
    if (!bAccount || !IsLdapPlatform(login.pSession->LoginDetails().m_nClientPlatform))
        return true;
    // Added straight to the answer, so the answer must already hold the flags Accept worked out.
    login.pAnswer->m_nLoginFlags |= kFlagLdapAccount;
    if (IsLdapClientKind(login.nKind))
        login.pSession->SetLdapRequired(true);
    bool bClient = false;
    if (!ReadLdapSetting(ldapsettings::kClientSetting, 0, nClientId, bClient, error))
        return false;
    if (!bClient)
        login.pAnswer->m_nLoginFlags |= kFlagLdapClientUnset;
    return true;
}

void Accept(LoginContext& login, CApiError& error)
{
    // The echo of the challenge comes first: a client that did not read it
    // does not reach the director (nor its registration).
    if (GetSessionValue(login.block) != static_cast<uint32_t>(login.pSession->GetLoginStamp())) {
        SetKeyError(error, kLoginErrorType, "RODOZIRIZ_LOGIN_REJECT_ERR");
        return;
    }

    SClientLogin request;
    request.sClientNumber = login.number.Text();
    request.nNodeId = login.block.nClusterId;
    request.sAccountNumber = login.sAccount;
    // Each copy takes the length of its destination, so the block's fields must be at least as
    // long as the request's arrays.
    std::memcpy(request.privateCookie.data(), login.block.aClientCookie, request.privateCookie.size());
    std::memcpy(request.accountCookie.data(), login.block.aAccountCookie, request.accountCookie.size());
    std::memcpy(request.description.data(), login.block.aHardwareCookie, request.description.size());
    std::vector<unsigned char> cookie = login.pSession->GetLoginCookie();
    request.sLoginData.assign(cookie.begin(), cookie.end());
    // The bytes are in sLoginData by now, so this copy is wiped before the director is called.
    ClearLoginSecret(cookie.data(), cookie.size());
    request.bRegister = login.nKind == kKindRegister;
    SClientLoginResult result;
    const bool bAdmitted = GetQvDirector().tryLogin(request, result, error);
    // Both fields are wiped before the result is looked at, so that a refusal clears them as well.
    ClearLoginSecret(request.sClientNumber.data(), request.sClientNumber.size());
    ClearLoginSecret(request.sLoginData.data(), request.sLoginData.size());
    if (!bAdmitted)
        return;
    // Reached only after admission: when the director refuses, the session keeps the cookie for
    // another attempt on this connection.
    login.pSession->ForgetLoginCookie();

    if (!result.sClientNumber.empty()) {
        PutAssignedClientNumber(login.key, result.sClientNumber, *login.pAnswer);
        // The assigned number must replace the old one before ReadClientIds, which looks the
        // client up by it.
        login.number.Assign(result.sClientNumber.c_str());
        ClearLoginSecret(result.sClientNumber.data(), result.sClientNumber.size());
        LogLoginEvent("RODOZIRIZ_NEW_QVCLIENT_INF", login.number.Text(), login.nConnection, login.sPeer);
    }

    int64_t nClientId = 0;
    int64_t nStatus = 0;
    int64_t nAccountId = 0;
    if (!ReadClientIds(login, nClientId, nStatus, nAccountId, error))
        return;
    bool bStale = false;
    if (!ReceivedAtIsStale(nClientId, login.block.nClusterId, bStale, error))
        return;
    int64_t nFlags = login.pAnswer->m_nLoginFlags;
    if (bStale)
        nFlags |= kFlagAdministration;
    if (nStatus == 0 || nStatus == 4 || result.bRegistrationStored)
        nFlags |= kFlagNewRegistration;
    // The check runs for kind 101 alone, so clients of other kinds can log in while backups are
    // refused. The refusal's text comes from the check itself.
    if (login.nKind == kKindBackup && !Settings().CheckBackupAllowed(error))
        return;
    if (result.bOption)
        nFlags |= kFlagTwoFactor;
    // Stored before ApplyLdapSettings, which adds its bits to the answer directly; storing nFlags
    // after it would drop 0x4 and 0x8.
    login.pAnswer->m_nLoginFlags = nFlags;

    // Read, changed and written back, because the ids already hold the node recorded from this
    // login's block.
    ClientSessionIds ids = login.pSession->SessionIds();
    ids.nAccountId = nAccountId;
    ids.nClientId = nClientId;
    login.pSession->SetSessionIds(ids);
    // Changed in place for the same reason: the details hold the client's platform, which
    // ApplyLdapSettings reads below.
    ClientLoginDetails details = login.pSession->LoginDetails();
    details.m_nClientKind = static_cast<int32_t>(login.nKind);
    details.m_bAutoUpgrade = result.bUpgrade;
    details.m_bTwoFactorRequired = result.bOption;
    login.pSession->SetLoginDetails(details);
    LimitClientBandwidth(*login.pDispatcher, nClientId);
    if (!ApplyLdapSettings(login, nAccountId, nClientId, error))
        return;

    LogLoginEvent("RODOZIRIZ_LOGIN_ACCEPT_INF", login.number.Text(), login.nConnection, login.sPeer);
    // Comes last, since each refusal above returns before it and so leaves the session logged out.
    // For a client the director has just made, this passes the assigned number, which the earlier
    // SetLogin call could not know.
    login.pDispatcher->SetLoginEx(login.number.Text().c_str(), login.sAccount.c_str(), login.sPeer.c_str());
}

}  // namespace

void SetLoginClock(LoginClock pfnClock)
{
    g_pfnLoginClock.store(pfnClock);
}

int SysOnLoginW(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                Abstract_Api_Structure* pResponse, int /*nOperation*/)
{
    auto* pLoginRequest = dynamic_cast<LoginW_Request_Msg*>(pRequest);
    auto* pLoginAnswer = dynamic_cast<LoginW_Response_Msg*>(pResponse);
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    // Taken from pResponse before the checks, so the response must not be null. As a reference it
    // puts whatever a step reports straight into the answer.
    CApiError& error = pResponse->m_Error;
    if (pLoginRequest == nullptr || pLoginAnswer == nullptr || pSession == nullptr) {
        SetKeyError(error, kLoginErrorType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    // A session logs in once; a further login changes nothing.
    if (pDispatcher->IsLoggedIn()) {
        SetKeyError(error, kLoginErrorType, "RODOZIRIZ_LOGIN_REJECT_ERR");
        return 0;
    }

    LoginContext login;
    login.pRequest = &pLoginRequest->m_Header;
    login.pAnswer = &pLoginAnswer->m_Header;
    login.pDispatcher = pDispatcher;
    login.pSession = pSession;
    // Read before the key is fetched, as the kind that ends here needs no descrambling.
    login.nKind = GetLoginClientType(*login.pRequest);
    if (login.nKind == kKindNothing)
        return 0;
    login.key = Settings().GetLoginScramblerKey();
    {
        // The plain number stays in this buffer only until login.number has its copy, which the
        // destructor wipes on each way out.
        char szNumber[kLoginTextBufferSize];
        GetLoginText(login.key, *login.pRequest, szNumber);
        login.number.Assign(szNumber);
        ClearLoginSecret(szNumber, sizeof szNumber);
    }
    login.sAccount = FieldText(login.pRequest->m_szAccountNum, sizeof login.pRequest->m_szAccountNum);
    std::shared_ptr<Api_Manager> connection = pDispatcher->GetConnection();
    // Without a connection the origin is empty, and canConnect is then given address 0.
    login.sPeer = connection ? connection->GetPeerAddressText() : std::string();
    login.nConnection = pSession->ConnectionNumber();

    // Searching backwards from position 0 can match only at the start: "SLA_7" is a service login,
    // "XSLA_7" is not.
    const bool bServiceLogin = login.sAccount.rfind("SLA_", 0) == 0;
    // Set ahead of the director's checks, so a login they refuse still has a name and an origin.
    pDispatcher->SetLogin(bServiceLogin ? login.sAccount.c_str() : login.number.Text().c_str(), login.sPeer.c_str());

    CQvDirector& director = GetQvDirector();
    if (!director.getSystemActivitiesState()) {
        SetKeyError(error, kLoginErrorType, "RODOZIRIZ_SYSTEM_ACTIVITY_DISABLE_ERR");
        return 0;
    }
    if (!director.canConnect(login.number.Text(), login.sAccount, AddressNumber(login.sPeer), error))
        return 0;

    LoginWResp& answer = *login.pAnswer;
    answer.m_nReserved = 0;
    // The starting value that Accept adds its bits to; a handshake's answer keeps it unchanged.
    answer.m_nLoginFlags = IsAdministrationKind(login.nKind) ? kFlagAdministration : 0;
    // A block too short to hold the node, platform and cookies is no login.
    if (!GetLoginBlock(*login.pRequest, login.block)) {
        SetKeyError(error, kLoginErrorType, "RODOZIRIZ_LOGIN_REJECT_ERR");
        return 0;
    }
    // Done before the branch, so a handshake records node and platform too.
    ClientSessionIds ids = pSession->SessionIds();
    ids.nBoxClusterId = login.block.nClusterId;
    pSession->SetSessionIds(ids);
    // A platform of 0 or less leaves the one recorded earlier in place.
    if (login.block.nPlatform > 0) {
        ClientLoginDetails details = pSession->LoginDetails();
        details.m_nClientPlatform = login.block.nPlatform;
        pSession->SetLoginDetails(details);
    }

    // Any kind but the first-exchange one goes to Accept, including values this code has no name
    // for.
    if (login.nKind == kFirstExchangeClientTypeRead)
        Handshake(login, error);
    else
        Accept(login, error);
    // Both branches come back here whatever their outcome, so the block with its cookies is wiped
    // after a refusal as well.
    ClearLoginSecret(&login.block, sizeof login.block);
    return 0;
}
