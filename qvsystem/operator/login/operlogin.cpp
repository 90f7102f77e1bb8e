// The operator's Locate, LoginW and ChangePsw requests.
#include "qvsystem/operator/login/operlogin.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "api/apikeepalive.h"
#include "api/encryptedvalue.h"
#include "api/apimanager.h"
#include "api/eventlog.h"
#include "api/sendreceivebuffer.h"
#include "api/xdrarchive.h"
#include "cluster/clustermanager.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/operator/licguiloginmessages.h"
#include "ombrixapi/records/adminsettingsrecords.h"
#include "ombrixapi/records/loginblocks.h"
#include "ombrixapi/records/loginrecords.h"
#include "ombrixapi/records/secrettext.h"
#include "ombrixapi/records/transportrecords.h"
#include "platform/platform.h"
#include "process/apiservermanager.h"
#include "process/qvsapiserver.h"
#include "program/qvversion.h"
#include "qvsystem/app/serverversion.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/app/application.h"
#include "qvsystem/maintenance/qvstorage.h"
#include "qvsystem/operator/login/loginguard.h"
#include "qvsystem/operator/operframe.h"
#include "qvsystem/operator/operatormessages.h"
#include "qvsystem/operator/login/unixauthenticator.h"
#include "serv/clnt/recordtext.h"
#include "util/configids.h"
#include "util/loginscrambler.h"
#include "util/settings.h"
#include "util/unicodeconv.h"

namespace {

constexpr size_t kHostNameBytes = 32;
// Accounts below this uid are the host's own: their passwords are not
// changed from a console.
constexpr uid_t kFirstOrdinaryUid = 1000;

// A password buffer that is wiped when it goes.
struct SSecretText {
    char szText[kLoginTextBufferSize] = {};
    ~SSecretText() { ClearLoginSecret(szText, sizeof szText); }
};

// The scrambled field of 64 units as UTF-8: the bytes before the first 0
// byte unscrambled, the units they complete up to the first 0 unit.
void UnscrambleOperatorPassword(const uint16_t (&field)[kLoginTextUnits], SSecretText& out)
{
    constexpr size_t kBytes = 2 * kLoginTextUnits;
    unsigned char aUnits[kBytes];
    std::memcpy(aUnits, field, kBytes);
    const size_t nText = DescrambleLoginText(Settings().GetLoginScramblerKey(), aUnits, kBytes);
    const size_t nWhole = nText & ~static_cast<size_t>(1);
    std::memset(aUnits + nWhole, 0, kBytes - nWhole);
    unicode2str(reinterpret_cast<const char*>(aUnits), out.szText, static_cast<int>(kLoginTextUnits), false);
    ClearLoginSecret(aUnits, sizeof aUnits);
}

// Whether the connection's channel is encrypted (false without one).
bool IsEncryptedChannel(const std::shared_ptr<Api_Manager>& pManager)
{
    if (!pManager)
        return false;
    const std::shared_ptr<XDRArchive> pArchive = pManager->GetArchive();
    CGenericSendReceiveBuffer* pChannel = pArchive ? pArchive->GetChannel() : nullptr;
    return pChannel != nullptr && pChannel->IsEncrypted();
}

// Whether a login refusal counts as a guessed password: only the host's
// refusal of the password does.
enum class ERefusal { NotAGuess, PasswordRefused };

// Counts a password the host refused for the account at the address and
// the connection; the connection's third is logged and ends it after the
// answers.
void CountRefusedPassword(const std::string& sUser, const std::string& sAddress,
                          const std::shared_ptr<Api_Manager>& pManager)
{
    if (g_LoginGuard.RecordFailure(pManager->GetUniqueID(), sAddress, sUser) < CLoginGuard::kFailuresPerConnection)
        return;
    CApiError closing;
    SetKeyError(closing, 0x301, "QVERR_LOGIN_TOO_MANY_FAILURES");
    LogApiError(closing, sUser.c_str(), 0, sAddress.c_str());
    pManager->CloseAfterAnswers();
}

// A refused login: its row in event_log, the watchdog's failed-login time
// set, and a refused password counted.
void RefuseLogin(const CApiError& error, const std::string& sUser, const std::string& sAddress,
                 const std::shared_ptr<Api_Manager>& pManager, ERefusal refusal)
{
    LogApiError(error, sUser.c_str(), 0, sAddress.c_str());
    if (!pManager)
        return;
    pManager->SetFailedLoginTime(g_sKeepaliveWatchdog.Now());
    if (refusal == ERefusal::PasswordRefused)
        CountRefusedPassword(sUser, sAddress, pManager);
}

// Whether the account must still wait before its next attempt from the
// address is checked; if so, the refusal "QVERR_LOGIN_DELAYED" is set.
bool IsLoginDelayed(const std::string& sUser, const std::string& sAddress, CApiError& error)
{
    const long nWait = g_LoginGuard.WaitSeconds(sAddress, sUser, Settings().GetLong(configid::kFailedLoginDelay),
                                                Settings().GetLong(configid::kFailedLoginDelayCap));
    if (nWait <= 0)
        return false;
    SetKeyError(error, 0x301, "QVERR_LOGIN_DELAYED", sUser.c_str(), sAddress.c_str(), nWait);
    return true;
}

// The checks both logins share, after their own: an encrypted channel, no
// delay for the account at the address, the password, a role; then the
// accepted login's row, the guard's success and the connection's login.
// The roles (above 0), or 0 with the refusal in error and recorded.
int CheckAndAcceptLogin(Api_Server_Manager* pDispatcher, const std::shared_ptr<Api_Manager>& pManager,
                        const std::string& sUser, const std::string& sAddress, const char* pszPassword,
                        CApiError& error)
{
    if (!IsEncryptedChannel(pManager)) {
        SetKeyError(error, 0x301, "QVERR_LOGIN_NEEDS_ENCRYPTION");
        RefuseLogin(error, sUser, sAddress, pManager, ERefusal::NotAGuess);
        return 0;
    }
    if (IsLoginDelayed(sUser, sAddress, error)) {
        RefuseLogin(error, sUser, sAddress, pManager, ERefusal::NotAGuess);
        return 0;
    }
    int nRoles = 0;
    if (!g_LoginAuthenticator.Authenticate(sUser.c_str(), pszPassword, ".", nRoles, error)) {
        RefuseLogin(error, sUser, sAddress, pManager, ERefusal::PasswordRefused);
        return 0;
    }
    if (nRoles == 0) {
        SetKeyError(error, 0x308, "QVERR_NOT_BELONG_TO_ACCESS_GROUP");
        // The password was right: not a guess.
        RefuseLogin(error, sUser, sAddress, pManager, ERefusal::NotAGuess);
        return 0;
    }
    CApiError accepted;
    SetKeyError(accepted, 0x101, "RODOZIRIZ_LOGIN_ACCEPT_INF");
    LogApiError(accepted, sUser.c_str(), 0, sAddress.c_str());
    if (pManager) {
        g_LoginGuard.RecordSuccess(pManager->GetUniqueID(), sAddress, sUser);
        pManager->SetFailedLoginTime(0);
    }
    // The password text is not kept with the connection: a request that asks
    // for it again authenticates again.
    pDispatcher->SetLoginEx(sUser.c_str(), "", sAddress.c_str());
    if (auto* pOperator = dynamic_cast<COperatorServerManager*>(pDispatcher))
        pOperator->SetRoleBits(nRoles);
    return nRoles;
}

}  // namespace

int OperOnLocate(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/, Abstract_Api_Structure* /*pRequest*/,
                 Abstract_Api_Structure* pResponse, int /*nOperation*/)
{
    LocateResp* pHeader = MessageHeader<LocateResp>(pResponse);
    auto* pItems = MessageItems<LocateList>(pResponse);
    if (pHeader == nullptr || pItems == nullptr)
        return 0;
    std::string sHostNow;
    GetHostName(sHostNow);
    *pHeader = LocateResp();
    pHeader->m_nReserved = 5;
    const std::string sCut = sHostNow.substr(0, std::min(kHostNameBytes, sizeof pHeader->m_szHostName - 1));
    std::memcpy(pHeader->m_szHostName, sCut.data(), sCut.size());
    pHeader->m_nShortNameLength = 3;
    std::memcpy(pHeader->m_ShortName, "qvu", 3);
    pHeader->m_nReserved2 = static_cast<int64_t>(time(nullptr));

    pItems->clear();
    auto add = [pItems](std::string sText) {
        LocateList item;
        item.m_sText = std::move(sText);
        pItems->push_back(std::move(item));
    };
    add(g_Application.GetHostName());
    if (g_ClusterManager.GetClusterID() > 0)
        add("#CLUSTERED:" + std::to_string(g_ClusterManager.GetNodeList().size()));
    add(std::string("#ALLOW_UNENCRYPTED_CONNECTION:") +
        (Settings().GetBool(configid::kAllowUnencrypted) ? "true" : "false"));
    add("#COMPUTERFULLNAME:" + sHostNow);
    add("#VERSION:" + std::string(QvBuildVersionText()));
    return 0;
}

int OperOnLoginW(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                 Abstract_Api_Structure* pResponse, int /*nOperation*/)
{
    const LoginWReq* pHeader = MessageHeader<LoginWReq>(pRequest);
    LoginWResp* pAnswer = MessageHeader<LoginWResp>(pResponse);
    pResponse->m_Error.Clear();
    if (pHeader == nullptr || pAnswer == nullptr || pDispatcher == nullptr) {
        SetKeyError(pResponse->m_Error, 0x301, "QVERR_INVALID_OPERATION");
        return 0;
    }
    const std::shared_ptr<Api_Manager> pManager = pRequest->m_pManager;
    const std::string sAddress = pManager ? pManager->GetPeerAddressText() : std::string("Invalid IP");
    const std::string sUser = RecordFieldText(pHeader->m_szAccountNum).substr(0, 20);
    pDispatcher->SetLogin(sUser.c_str(), sAddress.c_str());

    SSecretText password;
    UnscrambleOperatorPassword(pHeader->m_wLoginText, password);
    pAnswer->m_nLoginDataLength = 0;
    if (CheckAndAcceptLogin(pDispatcher, pManager, sUser, sAddress, password.szText, pResponse->m_Error) == 0)
        return 0;
    if (g_QvStorage.IsLocked() && pManager) {
        if (auto* pServer = dynamic_cast<CQvSApiServer*>(pListener)) {
            CApiError locked;
            SetKeyError(locked, 0x301, "QVERR_STORAGE_LOCKED");
            pServer->Notify(0, pManager->GetUniqueID(), locked.m_sText.c_str());
        }
    }
    return 0;
}

int OperOnLicGUILogin(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int /*nOperation*/)
{
    const LicGUILoginReq* pHeader = MessageHeader<LicGUILoginReq>(pRequest);
    LicGUILoginResp* pAnswer = MessageHeader<LicGUILoginResp>(pResponse);
    pResponse->m_Error.Clear();
    if (pHeader == nullptr || pAnswer == nullptr || pDispatcher == nullptr) {
        SetKeyError(pResponse->m_Error, 0x301, "QVERR_INVALID_OPERATION");
        return 0;
    }
    pAnswer->m_lRoleIDs = 0;
    const std::shared_ptr<Api_Manager> pManager = pRequest->m_pManager;
    const std::string sAddress = pManager ? pManager->GetPeerAddressText() : std::string("Invalid IP");
    // The name is a string of its own (not a console's 20-character field):
    // it is authenticated and recorded whole.
    const std::string& sUser = pHeader->m_sUserName;
    pDispatcher->SetLogin(sUser.c_str(), sAddress.c_str());

    if (!g_Version.CheckCompatibility(qvproduct::kAdditionalTool, pHeader->m_sProgramVersion.c_str(),
                                      pHeader->m_sMinServerVersion.c_str(), pResponse->m_Error)) {
        pResponse->m_Error.AddErrorText(pHeader->m_sProgramName.c_str());
        RefuseLogin(pResponse->m_Error, sUser, sAddress, pManager, ERefusal::NotAGuess);
        return 0;
    }
    pAnswer->m_lRoleIDs =
        CheckAndAcceptLogin(pDispatcher, pManager, sUser, sAddress, pHeader->m_sPassword.c_str(), pResponse->m_Error);
    return 0;
}

int OperOnChangePsw(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation)
{
    const ChangePswReq* pHeader = MessageHeader<ChangePswReq>(pRequest);
    if (pHeader == nullptr || pDispatcher == nullptr || nOperation != 0) {
        SetKeyError(pResponse->m_Error, 0x301, "QVERR_INVALID_OPERATION");
        return 0;
    }
    const std::string sUser = RecordFieldText(pHeader->m_szUserName).substr(0, 20);
    auto refuse = [&](const char* pszKey) {
        SetKeyError(pResponse->m_Error, 0x301, pszKey);
        LogApiError(pResponse->m_Error, sUser.c_str(), 0, pDispatcher->GetOriginText().c_str());
        return 0;
    };
    if (!IsEncryptedChannel(pRequest->m_pManager))
        return refuse("QVERR_LOGIN_NEEDS_ENCRYPTION");
    const auto* pOperator = dynamic_cast<const COperatorServerManager*>(pDispatcher);
    const bool bAdministrator =
        pOperator != nullptr && (pOperator->GetRoleBits() & COperatorServerManager::kRoleAdministrator) != 0;
    if (!bAdministrator && sUser != pDispatcher->GetUserName())
        return refuse("QVERR_CHANGE_PASS_NOT_ALLOWED");
    uid_t nUid = 0;
    if (!CUnixAuthenticator::LookUpUserId(sUser.c_str(), nUid) || nUid < kFirstOrdinaryUid)
        return refuse("QVERR_CHANGE_PASS_NOT_ALLOWED");

    // The record's first field is the new password, its second the current.
    SSecretText newPassword;
    SSecretText currentPassword;
    UnscrambleOperatorPassword(pHeader->m_wNewPassword, newPassword);
    UnscrambleOperatorPassword(pHeader->m_wCurrentPassword, currentPassword);
    if (!g_LoginAuthenticator.ChangePassword(sUser.c_str(), pHeader->m_sField4.c_str(), currentPassword.szText,
                                             newPassword.szText, pResponse->m_Error))
        LogApiError(pResponse->m_Error, sUser.c_str(), 0, pDispatcher->GetOriginText().c_str());
    return 0;
}

bool ConfirmOperatorPassword(Api_Server_Manager* pDispatcher, const std::shared_ptr<Api_Manager>& pManager,
                             const std::string& sSecret, CApiError& error)
{
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    if (sSecret.empty() || sUser.empty()) {
        SetKeyError(error, 0x301, "QVERR_PASSWORD_NOT_MATCH");
        return false;
    }
    std::string sPlain;
    CEncryptedValue value(CEncryptedValue::TYPE_AES256);
    if (!value.SetValue(sSecret.c_str(), true, error) || !value.GetPlainValue(sPlain, false, error)) {
        WipeSecretText(sPlain);
        return false;
    }
    int nRoles = 0;
    CApiError refused;
    const bool bPassed = g_LoginAuthenticator.Authenticate(sUser.c_str(), sPlain.c_str(), ".", nRoles, refused);
    WipeSecretText(sPlain);
    if (bPassed)
        return true;
    SetKeyError(error, 0x301, "QVERR_PASSWORD_NOT_MATCH");
    // A guess like a failed login, but the connection stays logged in: no
    // failed-login time for the watchdog, only the count.
    const std::string sAddress = pManager ? pManager->GetPeerAddressText() : std::string("Invalid IP");
    LogApiError(refused, sUser.c_str(), 0, sAddress.c_str());
    if (pManager)
        CountRefusedPassword(sUser, sAddress, pManager);
    return false;
}
