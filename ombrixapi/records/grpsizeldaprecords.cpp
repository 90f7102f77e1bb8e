// Layouts of the group native-size and LDAP settings records and their
// message classes.
#include "ombrixapi/records/grpsizeldaprecords.h"

QV_RECORD_FIELDS(GrpSetNativeSizeReq);
QV_RECORD_FIELDS(GrpSetNativeSizeResp);
QV_RECORD_FIELDS(GrpSetNativeSizeList, QV_INT32(m_nAccountID), QV_INT32(m_nBoxId), QV_INT32(m_nReqId),
                 QV_DOUBLE(m_dNativeSize), QV_DOUBLE(m_dDeletedSize), QV_INT32(m_nMaxGenerations),
                 QV_INT32(m_nMinGenerations), QV_INT32(m_nCurrGenerations), QV_INT32(m_nNativeUpdTime));
QV_RECORD_FIELDS(GrpLdapSettingsReq, QV_INT32(m_nSendBack));
QV_RECORD_FIELDS(GrpLdapSettingsResp);
QV_RECORD_FIELDS(GrpLdapSettingsList, QV_INT32(m_nEntryType), QV_INT32(m_nLdapId), QV_WSTRING(m_sAccountNum),
                 QV_INT32(m_nBoxId), QV_WSTRING(m_sLdapGuid), QV_WSTRING(m_sAddress), QV_WSTRING(m_sDescription),
                 QV_WSTRING(m_sDomain), QV_WSTRING(m_sUserName), QV_WSTRING(m_sPassword), QV_INT32(m_nFlag),
                 QV_INT32(m_nLastUpdate));

QV_DEFINE_MESSAGE(GrpSetNativeSize_Request_Msg);
QV_DEFINE_MESSAGE(GrpSetNativeSize_Response_Msg);
QV_DEFINE_MESSAGE(GrpLdapSettings_Request_Msg);
QV_DEFINE_MESSAGE(GrpLdapSettings_Response_Msg);
