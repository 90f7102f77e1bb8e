// Layouts and message classes of the client node, address range and
// monitor messages.
#include "ombrixapi/operator/clientnodeaddressmessages.h"

QV_RECORD_FIELDS(QvBoxClusterReq, QV_INT32(m_nBoxId));
QV_RECORD_FIELDS(QvBoxClusterResp);
QV_RECORD_FIELDS(QvBoxClusterList, QV_INT32(m_nBoxId), QV_INT32(m_nNodeId), QV_WCHAR(m_szName));

QV_RECORD_FIELDS(BoxIPAddrReq, QV_WCHAR(m_szBoxSnum), QV_INT32(m_nBoxId));
QV_RECORD_FIELDS(BoxIPAddrResp);
QV_RECORD_FIELDS(BoxIPAddrList, QV_WCHAR(m_szFromAddr), QV_WCHAR(m_szToAddr));

QV_RECORD_FIELDS(MonitorReq);
QV_RECORD_FIELDS(MonitorResp);
QV_RECORD_FIELDS(MonitorList, QV_INT32(m_nActivityId), QV_WSTRING(m_sOwnerName), QV_INT32(m_nStartTime),
                 QV_INT32(m_nActivityType), QV_WSTRING(m_sDescription), QV_INT32(m_nSentRate),
                 QV_INT32(m_nNodeId), QV_INT32(m_nStatus));

QV_DEFINE_MESSAGE(QvBoxCluster_Request_Msg);
QV_DEFINE_MESSAGE(QvBoxCluster_Response_Msg);
QV_DEFINE_MESSAGE(BoxIPAddr_Request_Msg);
QV_DEFINE_MESSAGE(BoxIPAddr_Response_Msg);
QV_DEFINE_MESSAGE(Monitor_Request_Msg);
QV_DEFINE_MESSAGE(Monitor_Response_Msg);
