// Layouts of the cluster negotiation and cluster event records.
#include "ombrixapi/records/clusterrecords.h"

QV_RECORD_FIELDS(ClusterIdentifyReq, QV_INT32(m_nNodeNumber), QV_INT32(m_nClusterSize));
QV_RECORD_FIELDS(ClusterIdentifyResp, QV_INT32(m_nState), QV_INT32(m_nNodeNumber));
QV_RECORD_FIELDS(ClusterIdentifyList);

QV_RECORD_FIELDS(ClusterLogReq, QV_INT32(m_nFromTime), QV_INT32(m_nToTime), QV_INT32(m_nEventType),
                 QV_INT32(m_nEventNumber), QV_INT32(m_nSystemId), QV_INT32(m_nMaxRows));
QV_RECORD_FIELDS(ClusterLogResp, QV_INT32(m_nCount));
QV_RECORD_FIELDS(ClusterLogList, QV_INT32(m_nEventTime), QV_INT32(m_nSystemId), QV_INT32(m_nEventNumber),
                 QV_INT32(m_nEventType), QV_WSTRING(m_sEventText), QV_WSTRING(m_sIpAddress));

QV_RECORD_FIELDS(ClusterVoteReq, QV_INT32(m_nNodeNumber));
QV_RECORD_FIELDS(ClusterVoteResp, QV_INT32(m_nState));
QV_RECORD_FIELDS(ClusterVoteList);
