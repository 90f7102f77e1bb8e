// Records of the LDAP validation of a client's connection (LdapCredentials,
// message 5668, version 2): when the client's customer validates against
// LDAP, the client either submits its user's credentials (operation 0) or
// asks the server to validate with the settings stored for the box
// (operation 1), and learns the state of the validation.  Client protocol
// only; neither message carries items.
//
// The password is never logged, and a request record clears it when it is
// destroyed.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- LdapCredentials (message 5668, version 2) ----
// Operation 0: the request's header goes, the response's header comes back;
// operation 1: nothing goes, the response's header comes back.
constexpr int kLdapCredentialsOpSubmit = 0;
constexpr int kLdapCredentialsOpStored = 1;
// Values of LdapCredentialsResp::m_nStatus.
constexpr int64_t kLdapStatusNotEnabled = 0;     // the account does not validate against LDAP
constexpr int64_t kLdapStatusNotConfigured = 1;  // the box has no LDAP settings
constexpr int64_t kLdapStatusPending = 2;
constexpr int64_t kLdapStatusFailed = 3;
constexpr int64_t kLdapStatusNotNeeded = 4;      // operation 1: the connection needs no validation
constexpr int64_t kLdapStatusValidated = 255;
struct LdapCredentialsReq {
    std::string m_sFirstText;  // not read by the server
    std::string m_sDomain;     // stored as the box's domain after a successful validation
    std::string m_sUserName;   // stored as the box's username after a successful validation
    std::string m_sPassword;   // in the stored-secret coder's text form; never stored, never logged
    static const ApiRecordLayout& Layout();

    LdapCredentialsReq() = default;
    LdapCredentialsReq(const LdapCredentialsReq&) = default;
    LdapCredentialsReq& operator=(const LdapCredentialsReq&) = default;
    ~LdapCredentialsReq();
};
struct LdapCredentialsResp {
    int64_t m_nStatus = 0;     // kLdapStatus*, or the code the failing step reports
    std::string m_sStatusText; // the status's text, or the failing step's error text
    static const ApiRecordLayout& Layout();
};
struct LdapCredentialsList {
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(LdapCredentials_Request_Msg, LdapCredentialsReq, LdapCredentialsList, 5668, 2);
QV_DECLARE_MESSAGE(LdapCredentials_Response_Msg, LdapCredentialsResp, LdapCredentialsList, 5668, 2);
