// Layouts of the billing configuration records and their message classes.
#include "ombrixapi/records/tovconfigrecords.h"

QV_RECORD_FIELDS(TovAdvConfigReq);
QV_RECORD_FIELDS(TovAdvConfigResp);
QV_RECORD_FIELDS(TovAdvConfigList, QV_INT32(m_nConfigId), QV_WSTRING(m_sName), QV_INT32(m_nSpareValue),
                 QV_WSTRING(m_sValue), QV_WSTRING(m_sConstraint), QV_WSTRING(m_sText), QV_INT32(m_nState));
QV_RECORD_FIELDS(TovZekServersReq);
QV_RECORD_FIELDS(TovZekServersResp);
QV_RECORD_FIELDS(TovZekServersList, QV_INT32(m_nServerId), QV_WSTRING(m_sAddress), QV_INT32(m_nSystemId),
                 QV_COUNTED_BYTES(m_nCookieLength, m_Cookie));
QV_RECORD_FIELDS(TovToolsReq);
QV_RECORD_FIELDS(TovToolsResp, QV_FIXED_BYTES(m_Tools), QV_INT32(m_nStamp), QV_DOUBLE(m_dCapacity),
                 QV_DOUBLE(m_dUsed));
QV_RECORD_FIELDS(TovToolsList);

QV_DEFINE_MESSAGE(TovAdvConfig_Request_Msg);
QV_DEFINE_MESSAGE(TovAdvConfig_Response_Msg);
QV_DEFINE_MESSAGE(TovZekServers_Request_Msg);
QV_DEFINE_MESSAGE(TovZekServers_Response_Msg);
QV_DEFINE_MESSAGE(TovTools_Request_Msg);
QV_DEFINE_MESSAGE(TovTools_Response_Msg);
