// Layouts of the cluster protocol's own records and its message classes.
#include "ombrixapi/records/clusterrecords.h"

QV_RECORD_FIELDS(ClusterIdentifyReq, QV_INT32(m_nNodeId), QV_INT32(m_nNodeCount));
QV_RECORD_FIELDS(ClusterIdentifyResp, QV_INT32(m_nState), QV_INT32(m_nNodeId));
QV_RECORD_FIELDS(ClusterIdentifyList);

QV_RECORD_FIELDS(ClusterLogReq, QV_INT32(m_nFromTime), QV_INT32(m_nToTime), QV_INT32(m_nEventType),
                 QV_INT32(m_nEventNumber), QV_INT32(m_nSystemId), QV_INT32(m_nMaxRows));
QV_RECORD_FIELDS(ClusterLogResp, QV_INT32(m_nCount));
QV_RECORD_FIELDS(ClusterLogList, QV_INT32(m_nEventTime), QV_INT32(m_nSystemId), QV_INT32(m_nEventNumber),
                 QV_INT32(m_nEventType), QV_WSTRING(m_sEventText), QV_WSTRING(m_sIpAddress));

QV_RECORD_FIELDS(ClusterVoteReq, QV_INT32(m_nNodeId));
QV_RECORD_FIELDS(ClusterVoteResp, QV_INT32(m_nState));
QV_RECORD_FIELDS(ClusterVoteList);

QV_RECORD_FIELDS(ClusterNodeStatusReq);
QV_RECORD_FIELDS(ClusterNodeStatusResp, QV_INT32(m_nStatus));
QV_RECORD_FIELDS(ClusterNodeStatusList);

QV_RECORD_FIELDS(ClusterBroadCastReq, QV_INT32(m_nEvent), QV_WSTRING(m_sArgument));
QV_RECORD_FIELDS(ClusterBroadCastResp);
QV_RECORD_FIELDS(ClusterBroadCastList);

QV_RECORD_FIELDS(ClusterStatusReq, QV_INT32(m_nNodeId), QV_INT32(m_nWaitSeconds));
QV_RECORD_FIELDS(ClusterStatusResp);
QV_RECORD_FIELDS(ClusterStatusList, QV_INT32(m_nNodeId), QV_INT32(m_nNodeState), QV_WSTRING(m_sHost), QV_INT32(m_nPort),
                 QV_INT32(m_tStartTime), QV_INT32(m_nSendRate), QV_INT32(m_nReceiveRate), QV_INT32(m_nActivities),
                 QV_INT32(m_nCounter1), QV_DOUBLE(m_dCounter1), QV_INT32(m_nCounter3), QV_DOUBLE(m_dCounter3),
                 QV_INT32(m_nCounter2), QV_DOUBLE(m_dCounter2), QV_DOUBLE(m_dCounter4), QV_INT32(m_nCounter4),
                 QV_DOUBLE(m_dCounter5));

QV_RECORD_FIELDS(ExtendFSSyncReq);
QV_RECORD_FIELDS(ExtendFSSyncResp);
QV_RECORD_FIELDS(ExtendFSSyncList, QV_INT32(m_nLocationId), QV_DOUBLE(m_dAddedSize), QV_DOUBLE(m_dRemovedSize),
                 QV_DOUBLE(m_dTrashAddedSize), QV_DOUBLE(m_dTrashRemovedSize), QV_INT32(m_nAddedFiles),
                 QV_INT32(m_nRemovedFiles), QV_INT32(m_nTrashAddedFiles), QV_INT32(m_nTrashRemovedFiles));

QV_DEFINE_MESSAGE(ClusterIdentify_Request_Msg);
QV_DEFINE_MESSAGE(ClusterIdentify_Response_Msg);
QV_DEFINE_MESSAGE(ClusterVote_Request_Msg);
QV_DEFINE_MESSAGE(ClusterVote_Response_Msg);
QV_DEFINE_MESSAGE(ClusterStatus_Request_Msg);
QV_DEFINE_MESSAGE(ClusterStatus_Response_Msg);
QV_DEFINE_MESSAGE(ExtendFSSync_Request_Msg);
QV_DEFINE_MESSAGE(ExtendFSSync_Response_Msg);
QV_DEFINE_MESSAGE(ClusterBroadCast_Request_Msg);
QV_DEFINE_MESSAGE(ClusterBroadCast_Response_Msg);
QV_DEFINE_MESSAGE(ClusterNodeStatus_Request_Msg);
QV_DEFINE_MESSAGE(ClusterNodeStatus_Response_Msg);
