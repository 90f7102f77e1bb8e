// Layouts of the LDAP credentials records and their message classes.
#include "ombrixapi/records/ldapcredentialsrecords.h"

#include "ombrixapi/records/secrettext.h"

LdapCredentialsReq::~LdapCredentialsReq()
{
    WipeSecretText(m_sPassword);
}

QV_RECORD_FIELDS(LdapCredentialsReq, QV_WSTRING(m_sFirstText), QV_WSTRING(m_sDomain), QV_WSTRING(m_sUserName),
                 QV_WSTRING(m_sPassword));
QV_RECORD_FIELDS(LdapCredentialsResp, QV_INT32(m_nStatus), QV_WSTRING(m_sStatusText));
QV_RECORD_FIELDS(LdapCredentialsList);

QV_DEFINE_MESSAGE(LdapCredentials_Request_Msg);
QV_DEFINE_MESSAGE(LdapCredentials_Response_Msg);
