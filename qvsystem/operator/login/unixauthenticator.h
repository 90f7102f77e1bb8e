// The operator authenticator of this host: logins and password changes of
// host accounts through PAM (service "qvsystem"), and the role bits of an
// account from the built-in administrator and the user_role assignments of
// the account and of its groups (getpwnam_r, getgrnam_r).
//
// g_LoginAuthenticator is the process's one instance.
//
// Locks: the PAM mutex serialises the PAM transactions (their answer texts
// are the object's) and is taken before the role cache's mutex (a login
// reads the cache under it).  Secrets: the answer texts live only for one
// transaction and are wiped after it; nothing here logs a password.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "qvsystem/operator/login/loginauthenticator.h"

struct pam_message;
struct pam_response;

class CUnixAuthenticator : public CLoginAuthenticator {
public:
    CUnixAuthenticator() = default;
    // Wipes and frees the answer texts.
    ~CUnixAuthenticator() override;

    // The built-in assignments: one, the account of the setting
    // configid::kOperatorAdministrator ("root" unless set; none when set
    // empty), domain ".", role bits 0x08, not a group.  Always true.
    bool GetBuiltInUserRoles(std::vector<UserRoleEntry>& roles, CApiError& error) override;

    // PAM's authentication and account check of the user with the password
    // (both PAM_SILENT; every prompt answered with the password).  True with
    // the role bits (ComputeRoles, possibly 0).  False with
    // "QVERR_SERVICE_CANNOT_AUTHENTICATE" (0x301) and PAM's reason
    // appended; nRoles untouched.  The domain is not used.
    bool Authenticate(const char* pszUser, const char* pszPassword, const char* pszDomain, int& nRoles,
                      CApiError& error) override;

    // Changes the user's password through PAM: first pam_authenticate with
    // the current password (so the change never goes through on the
    // server's own rights alone), the account check (an expired password
    // passes), then pam_chauthtok.  The prompts of the change are answered
    // as pam_conversation says.  False with "QVERR_CHANGE_PASS_FAILED"
    // (0x301) and PAM's reason appended.  The domain is not used.
    bool ChangePassword(const char* pszUser, const char* pszDomain, const char* pszCurrent, const char* pszNew,
                        CApiError& error) override;

    // The role bits of the account: the OR of the low 32 bits of every
    // built-in assignment naming the user, or a group whose id is the
    // user's primary group or whose member list names the user; when that
    // is 0, the same over the user_role assignments (a table that cannot be
    // read counts as none).  Names compare exactly.
    int ComputeRoles(const char* pszUser);

    // The account's user id; false when the host does not know it.
    static bool LookUpUserId(const char* pszUser, uid_t& nUid);

    // For pam_conversation: the answer to one prompt.  The new password
    // answers a prompt that begins with "Enter login password" or names a
    // new password ("New password: ", "Retype new password: "); the current
    // one answers every other prompt.  Null outside a transaction.
    const char* AnswerFor(const char* pszPrompt) const;
    // Whether the prompt asks for the new password (see AnswerFor).
    static bool IsNewPasswordPrompt(const char* pszPrompt);

private:
    // Under m_PamMutex: the answer texts of the next transaction (copied)
    // and their wiping.
    void SetAnswers(const char* pszCurrent, const char* pszNew);
    void ClearAnswers();

    // Serialises the PAM transactions; taken before the role cache's mutex.
    std::mutex m_PamMutex;
    char* m_pszCurrentAnswer = nullptr;
    char* m_pszNewAnswer = nullptr;
};

// PAM's conversation function of the authenticator (application data: the
// CUnixAuthenticator).  Every message is answered, in order: a prompt
// (echo on or off) with a copy of AnswerFor's text, an error or
// information message with no text.  PAM_CONV_ERR, nothing handed back,
// for a message of another style, a message count outside 1 ..
// PAM_MAX_NUM_MSG, or no authenticator; PAM_BUF_ERR when memory runs out.
// The caller (PAM) frees the answers.
extern "C" int pam_conversation(int nMessages, const struct pam_message** ppMessages,
                                struct pam_response** ppResponses, void* pAppData);

extern CUnixAuthenticator g_LoginAuthenticator;
