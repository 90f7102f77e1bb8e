// Layouts of the LDAP settings records and their message classes.
#include "ombrixapi/records/ldapsettingsrecords.h"

QV_RECORD_FIELDS(LdapSettingsReq, QV_INT32(m_nLdapId), QV_INT32(m_nAccountID), QV_INT32(m_nBoxId),
                 QV_INT32(m_nReserved));
QV_RECORD_FIELDS(LdapSettingsResp);
QV_RECORD_FIELDS(LdapSettingsList, QV_INT32(m_nLdapId), QV_INT32(m_nAccountID), QV_INT32(m_nBoxId),
                 QV_WSTRING(m_sAddress), QV_WSTRING(m_sDescription), QV_WSTRING(m_sDomain), QV_WSTRING(m_sUserName),
                 QV_WSTRING(m_sPassword), QV_INT32(m_nFlags));

QV_DEFINE_MESSAGE(LdapSettings_Request_Msg);
QV_DEFINE_MESSAGE(LdapSettings_Response_Msg);
