// Records of the LDAP settings request (LdapSettings, message 5670,
// version 6): the LDAP servers (table ldap_qvsys), a customer's LDAP server
// and domain (ldap_customer) and a client's LDAP domain and user
// (ldap_qvbox).  The operator sends it; the server's own code builds it in
// memory to read and store the same settings (sysrecords/ldapsettings.h).
// The operation travels in the request frame.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- LdapSettings (message 5670, version 6) ----
struct LdapSettingsReq {
    int64_t m_nLdapId = 0;     // ldap_id: operations 1 and 7
    int64_t m_nAccountID = 0;  // account_id: operations 2, 5 and 8
    int64_t m_nBoxId = 0;      // box_id: operations 3 and 9
    int64_t m_nReserved = 0;   // not read by the server
    static const ApiRecordLayout& Layout();
};
struct LdapSettingsResp {
    static const ApiRecordLayout& Layout();
};
// One LDAP server, one customer's setting or one client's setting.
struct LdapSettingsList {
    int64_t m_nLdapId = 0;
    int64_t m_nAccountID = 0;
    int64_t m_nBoxId = 0;
    std::string m_sAddress;      // host, optionally ":port"
    std::string m_sDescription;
    std::string m_sDomain;
    std::string m_sUserName;     // the server's bind user, or the client's LDAP user
    std::string m_sPassword;     // the bind user's, always in the stored-secret form; never logged
    int64_t m_nFlags = 0;
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(LdapSettings_Request_Msg, LdapSettingsReq, LdapSettingsList, 5670, 6);
QV_DECLARE_MESSAGE(LdapSettings_Response_Msg, LdapSettingsResp, LdapSettingsList, 5670, 6);
