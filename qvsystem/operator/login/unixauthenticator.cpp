// The operator authenticator of this host: PAM and the host's accounts.
#include "qvsystem/operator/login/unixauthenticator.h"

#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "util/configids.h"
#include "util/loginscrambler.h"
#include "util/settings.h"

// Logs host accounts in through PAM, changes their passwords, and works out an account's role
// bits. Authenticate and ChangePassword follow one course: take the PAM mutex, store the answer
// texts in the object, run the transaction, end it, wipe the texts. During the transaction PAM
// calls back into pam_conversation, which reads those texts through the object pointer given as
// application data, so the mutex must cover the whole span. A successful login then computes the
// roles while still holding it.
CUnixAuthenticator g_LoginAuthenticator;

namespace {

constexpr const char* kPamService = "qvsystem";
constexpr const char* kLoginPasswordPrompt = "Enter login password";
// getpwnam_r and getgrnam_r buffers start here and double on ERANGE up to
// the limit (a group of thousands of members needs far more than the
// start).
constexpr size_t kLookupBufferStart = 1024;
// Doubling from 1024 bytes reaches this limit, 64 MiB, after 16 steps; the last attempt runs with
// exactly this size.
constexpr size_t kLookupBufferLimit = size_t{64} << 20;

// Whether a *_r look-up's result asks for a larger buffer: ERANGE as POSIX
// returns it, or -1 with errno ERANGE as some NSS stand-ins do.
bool NeedsLargerBuffer(int nError)
{
    // The errno half means something only because the callers set errno to 0 right before each
    // look-up; a stale ERANGE would otherwise make them retry.
    return nError == ERANGE || (nError == -1 && errno == ERANGE);
}

// Takes the pointer by reference and nulls it, so a second call on the same pointer does nothing.
// The wipe has to come before the free, and its length ends at the first null character.
void WipeAndFree(char*& pszText)
{
    if (pszText != nullptr) {
        ClearLoginSecret(pszText, std::strlen(pszText));
        std::free(pszText);
        pszText = nullptr;
    }
}

// Looks the user up; false when unknown or the look-up fails.
bool LookUpUser(const char* pszUser, uid_t& nUid, gid_t& nGid)
{
    std::vector<char> buffer(kLookupBufferStart);
    for (;;) {
        passwd entry{};
        passwd* pFound = nullptr;
        errno = 0;
        const int nError = getpwnam_r(pszUser, &entry, buffer.data(), buffer.size(), &pFound);
        // At the limit an ERANGE is no longer retried; it falls to the test below and counts as a
        // failed look-up, which also bounds the loop.
        if (NeedsLargerBuffer(nError) && buffer.size() < kLookupBufferLimit) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // An unknown name is not an error to getpwnam_r: it returns 0 with a null result, so both
        // have to be tested.
        if (nError != 0 || pFound == nullptr)
            return false;
        nUid = entry.pw_uid;
        nGid = entry.pw_gid;
        return true;
    }
}

// Whether the group exists and is the user's primary group (when known) or
// lists the user as a member.
bool GroupHasUser(const std::string& sGroup, const char* pszUser, bool bPrimaryKnown, gid_t nPrimary)
{
    std::vector<char> buffer(kLookupBufferStart);
    for (;;) {
        group entry{};
        group* pFound = nullptr;
        errno = 0;
        const int nError = getgrnam_r(sGroup.c_str(), &entry, buffer.data(), buffer.size(), &pFound);
        if (NeedsLargerBuffer(nError) && buffer.size() < kLookupBufferLimit) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (nError != 0 || pFound == nullptr)
            return false;
        // Primary members are often missing from the group's member list, hence the comparison by
        // id. The flag matters: for an unknown user nPrimary is still 0, which would match the
        // group with id 0.
        if (bPrimaryKnown && entry.gr_gid == nPrimary)
            return true;
        for (char** ppMember = entry.gr_mem; ppMember != nullptr && *ppMember != nullptr; ++ppMember) {
            if (std::strcmp(*ppMember, pszUser) == 0)
                return true;
        }
        return false;
    }
}

// Assignments accumulate by OR: entries with 0x08 and 0x01 that both match give 0x09. With bit 31
// set the returned int is negative, so callers should test bits or compare with 0, not use the
// sign.
int RolesOf(const std::vector<UserRoleEntry>& roles, const char* pszUser, bool bPrimaryKnown, gid_t nPrimary)
{
    uint32_t nResult = 0;
    for (const UserRoleEntry& entry : roles) {
        const bool bMatch = entry.m_bIsGroup ? GroupHasUser(entry.m_sUserName, pszUser, bPrimaryKnown, nPrimary)
                                             : entry.m_sUserName == pszUser;
        if (bMatch)
            nResult |= static_cast<uint32_t>(entry.m_nRoleIds & 0xFFFFFFFF);
    }
    return static_cast<int>(nResult);
}

// The PAM failure as the error: the key and PAM's reason; ends the
// transaction with the failing status.
void FailTransaction(CApiError& error, const char* pszKey, pam_handle_t* pHandle, int nStatus)
{
    SetKeyError(error, 0x301, pszKey);
    // The handle can be null when pam_start itself failed; then the key stands without a reason.
    // Otherwise the reason is fetched before pam_end, which invalidates the handle.
    if (pHandle != nullptr) {
        const char* pszReason = pam_strerror(pHandle, nStatus);
        if (pszReason != nullptr && *pszReason != '\0') {
            error.m_sText += " ";
            error.m_sText += pszReason;
        }
        pam_end(pHandle, nStatus);
    }
}

}  // namespace

CUnixAuthenticator::~CUnixAuthenticator()
{
    ClearAnswers();
}

bool CUnixAuthenticator::GetBuiltInUserRoles(std::vector<UserRoleEntry>& roles, CApiError& /*error*/)
{
    roles.clear();
    const std::string sAdministrator = Settings().GetString(configid::kOperatorAdministrator);
    if (!sAdministrator.empty()) {
        UserRoleEntry entry;
        entry.m_sUserName = sAdministrator;
        entry.m_sDomain = ".";
        entry.m_nRoleIds = 0x08;
        entry.m_bIsGroup = false;
        roles.push_back(entry);
    }
    return true;
}

void CUnixAuthenticator::SetAnswers(const char* pszCurrent, const char* pszNew)
{
    // ChangePassword sets the answers twice in one transaction; without this the first pair would
    // leak unwiped.
    ClearAnswers();
    // A null password becomes an empty answer. A null member therefore means no transaction or a
    // failed copy, and pam_conversation turns it into PAM_CONV_ERR.
    m_pszCurrentAnswer = strdup(pszCurrent != nullptr ? pszCurrent : "");
    m_pszNewAnswer = strdup(pszNew != nullptr ? pszNew : "");
}

void CUnixAuthenticator::ClearAnswers()
{
    WipeAndFree(m_pszCurrentAnswer);
    WipeAndFree(m_pszNewAnswer);
}

bool CUnixAuthenticator::IsNewPasswordPrompt(const char* pszPrompt)
{
    if (pszPrompt == nullptr)
        return false;
    if (std::strncmp(pszPrompt, kLoginPasswordPrompt, std::strlen(kLoginPasswordPrompt)) == 0)
        return true;
    // The word "new", in any case, at the start or after a non-letter.
    for (const char* p = pszPrompt; *p != '\0'; ++p) {
        // "New password: " matches at the start and "Retype new password: " after the space, while
        // "renewed" and "newest" do not. Reading p[3] stays in bounds because it is evaluated only
        // once three characters have matched.
        if ((p == pszPrompt || !std::isalpha(static_cast<unsigned char>(p[-1]))) &&
            strncasecmp(p, "new", 3) == 0 && !std::isalpha(static_cast<unsigned char>(p[3])))
            return true;
    }
    return false;
}

const char* CUnixAuthenticator::AnswerFor(const char* pszPrompt) const
{
    return IsNewPasswordPrompt(pszPrompt) ? m_pszNewAnswer : m_pszCurrentAnswer;
}

extern "C" int pam_conversation(int nMessages, const struct pam_message** ppMessages,
                                struct pam_response** ppResponses, void* pAppData)
{
    if (nMessages <= 0 || nMessages > PAM_MAX_NUM_MSG || ppMessages == nullptr || ppResponses == nullptr ||
        pAppData == nullptr)
        return PAM_CONV_ERR;
    const auto* pAuthenticator = static_cast<const CUnixAuthenticator*>(pAppData);
    // Zeroed memory leaves each unanswered slot with a null text, which discard relies on when it
    // stops halfway and which serves as the reply to plain messages.
    auto* pAnswers = static_cast<pam_response*>(std::calloc(static_cast<size_t>(nMessages), sizeof(pam_response)));
    if (pAnswers == nullptr)
        return PAM_BUF_ERR;
    auto discard = [&](int nStatus) {
        for (int i = 0; i < nMessages; ++i) {
            char* pszText = pAnswers[i].resp;
            WipeAndFree(pszText);
        }
        std::free(pAnswers);
        return nStatus;
    };
    for (int i = 0; i < nMessages; ++i) {
        const pam_message* pMessage = ppMessages[i];
        if (pMessage == nullptr)
            return discard(PAM_CONV_ERR);
        switch (pMessage->msg_style) {
        case PAM_PROMPT_ECHO_OFF:
        case PAM_PROMPT_ECHO_ON: {
            const char* pszAnswer = pAuthenticator->AnswerFor(pMessage->msg);
            if (pszAnswer == nullptr)
                return discard(PAM_CONV_ERR);
            // PAM releases the answer with free, so it gets a malloc-based copy and the object
            // keeps its own text.
            pAnswers[i].resp = strdup(pszAnswer);
            if (pAnswers[i].resp == nullptr)
                return discard(PAM_BUF_ERR);
            break;
        }
        case PAM_ERROR_MSG:
        case PAM_TEXT_INFO:
            break;
        default:
            return discard(PAM_CONV_ERR);
        }
    }
    *ppResponses = pAnswers;
    // The array and its texts now belong to PAM; discard must not run after this point.
    return PAM_SUCCESS;
}

bool CUnixAuthenticator::Authenticate(const char* pszUser, const char* pszPassword, const char* /*pszDomain*/,
                                      int& nRoles, CApiError& error)
{
    // Without a name, PAM modules may prompt for one, and the conversation would answer that
    // prompt with the password.
    if (pszUser == nullptr || *pszUser == '\0') {
        SetKeyError(error, 0x301, "QVERR_SERVICE_CANNOT_AUTHENTICATE");
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_PamMutex);
        SetAnswers(pszPassword, pszPassword);
        const pam_conv conversation{&pam_conversation, this};
        pam_handle_t* pHandle = nullptr;
        int nStatus = pam_start(kPamService, pszUser, &conversation, &pHandle);
        if (nStatus == PAM_SUCCESS)
            nStatus = pam_authenticate(pHandle, PAM_SILENT);
        if (nStatus == PAM_SUCCESS)
            nStatus = pam_acct_mgmt(pHandle, PAM_SILENT);
        // An expired password also ends here: pam_acct_mgmt reports PAM_NEW_AUTHTOK_REQD, which a
        // login treats as a refusal, unlike ChangePassword.
        if (nStatus != PAM_SUCCESS) {
            // This call already ends the transaction, so pam_end must not follow on this path.
            FailTransaction(error, "QVERR_SERVICE_CANNOT_AUTHENTICATE", pHandle, nStatus);
            ClearAnswers();
            return false;
        }
        pam_end(pHandle, PAM_SUCCESS);
        ClearAnswers();
        // The role cache's mutex under the PAM mutex, as the lock order says.
        nRoles = ComputeRoles(pszUser);
    }
    return true;
}

bool CUnixAuthenticator::ChangePassword(const char* pszUser, const char* /*pszDomain*/, const char* pszCurrent,
                                        const char* pszNew, CApiError& error)
{
    if (pszUser == nullptr || *pszUser == '\0') {
        SetKeyError(error, 0x301, "QVERR_CHANGE_PASS_FAILED");
        return false;
    }
    // The mutex is not recursive: Authenticate and this method must not call each other while
    // holding it.
    std::lock_guard<std::mutex> lock(m_PamMutex);
    // The current password answers every prompt of the authentication.
    SetAnswers(pszCurrent, pszCurrent);
    const pam_conv conversation{&pam_conversation, this};
    pam_handle_t* pHandle = nullptr;
    int nStatus = pam_start(kPamService, pszUser, &conversation, &pHandle);
    if (nStatus == PAM_SUCCESS)
        nStatus = pam_authenticate(pHandle, PAM_SILENT);
    if (nStatus == PAM_SUCCESS) {
        // An expired password must not block the very change that replaces it, so that one status
        // is turned into success; other failures still stop the change.
        nStatus = pam_acct_mgmt(pHandle, PAM_SILENT);
        if (nStatus == PAM_NEW_AUTHTOK_REQD)
            nStatus = PAM_SUCCESS;
    }
    if (nStatus == PAM_SUCCESS) {
        // From here the two answers differ. The current password stays available because
        // pam_chauthtok may ask for it again before the new one.
        SetAnswers(pszCurrent, pszNew);
        nStatus = pam_chauthtok(pHandle, PAM_SILENT);
    }
    if (nStatus != PAM_SUCCESS) {
        FailTransaction(error, "QVERR_CHANGE_PASS_FAILED", pHandle, nStatus);
        ClearAnswers();
        return false;
    }
    pam_end(pHandle, PAM_SUCCESS);
    ClearAnswers();
    return true;
}

int CUnixAuthenticator::ComputeRoles(const char* pszUser)
{
    uid_t nUid = 0;
    gid_t nPrimary = 0;
    // An account the host does not know can still match an assignment by its name or through a
    // group's member list; only the primary group test is skipped.
    const bool bKnown = LookUpUser(pszUser, nUid, nPrimary);
    CApiError ignored;
    std::vector<UserRoleEntry> roles;
    GetBuiltInUserRoles(roles, ignored);
    const int nBuiltIn = RolesOf(roles, pszUser, bKnown, nPrimary);
    // A built-in match ends the search, so stored assignments are not added: an administrator with
    // 0x08 built in and 0x01 stored gets 0x08.
    if (nBuiltIn != 0)
        return nBuiltIn;
    roles.clear();
    if (!GetUserRoles(roles, ignored))
        return 0;
    return RolesOf(roles, pszUser, bKnown, nPrimary);
}

bool CUnixAuthenticator::LookUpUserId(const char* pszUser, uid_t& nUid)
{
    gid_t nGid = 0;
    // The group id is discarded, and nUid keeps its old value when the result is false.
    return pszUser != nullptr && LookUpUser(pszUser, nUid, nGid);
}
