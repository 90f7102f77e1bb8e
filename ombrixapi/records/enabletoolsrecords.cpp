// Layouts of the tool-provisioning records and their message classes.
#include "ombrixapi/records/enabletoolsrecords.h"

// The fields every request version starts with, and those every answer
// starts with.
#define QV_LOCAL_USAGE_FIELDS                                                                          \
    QV_DOUBLE(m_dLocalProtectedSize), QV_DOUBLE(m_dLocalStoredSize), QV_DOUBLE(m_dLocalNativeSize), \
        QV_INT32(m_nVuvLocalUsed)
#define QV_TOOLS_ANSWER_FIELDS                                                                          \
    QV_FIXED_BYTES(m_ToolsBlock), QV_INT32(m_nToolsStamp), QV_INT32(m_nLocalType), QV_DOUBLE(m_dLocalCapacity), \
        QV_INT32(m_nVuvLocalCount), QV_INT32(m_nVuvRemoteCount)
#define QV_VM_REPLICATION_REPORT_FIELDS \
    QV_DOUBLE(m_dVmRepNativeSize), QV_INT32(m_nVmRepCountUsed), QV_WSTRING(m_sVmRepSource), QV_WSTRING(m_sVmRepSourcePort)
#define QV_VM_REPLICATION_ANSWER_FIELDS \
    QV_WSTRING(m_sVmRepDest), QV_DOUBLE(m_dVmRepNativeQuota), QV_INT32(m_nVmRepCountQuota), QV_WSTRING(m_sVmRepSourcePort)
#define QV_CLIENT_COUNTER_FIELDS                                                                              \
    QV_DOUBLE(m_dNativeSize), QV_DOUBLE(m_dVirtualNativeSize), QV_DOUBLE(m_dSaasNativeSize), QV_INT32(m_nMachineUsed), \
        QV_INT32(m_nVirtualVmUsed), QV_INT32(m_nVirtualHostUsed), QV_INT32(m_nVirtualCpuUsed), QV_INT32(m_nSaasUserUsed)

QV_RECORD_FIELDS(EnableToolsReq, QV_LOCAL_USAGE_FIELDS, QV_DOUBLE(m_dReservedDouble1), QV_DOUBLE(m_dReservedDouble2));
QV_RECORD_FIELDS(EnableToolsResp, QV_TOOLS_ANSWER_FIELDS, QV_DOUBLE(m_dReservedDouble), QV_WSTRING(m_sVmRepDest));
QV_RECORD_FIELDS(EnableToolsList);

QV_RECORD_FIELDS(EnableTools_v2Req, QV_LOCAL_USAGE_FIELDS, QV_VM_REPLICATION_REPORT_FIELDS);
QV_RECORD_FIELDS(EnableTools_v2Resp, QV_TOOLS_ANSWER_FIELDS, QV_VM_REPLICATION_ANSWER_FIELDS);
QV_RECORD_FIELDS(EnableTools_v2List);

QV_RECORD_FIELDS(EnableTools_v3Req, QV_LOCAL_USAGE_FIELDS, QV_VM_REPLICATION_REPORT_FIELDS, QV_CLIENT_COUNTER_FIELDS);
QV_RECORD_FIELDS(EnableTools_v3Resp, QV_TOOLS_ANSWER_FIELDS, QV_VM_REPLICATION_ANSWER_FIELDS,
                 QV_DOUBLE(m_dReservedDouble), QV_INT32(m_nReservedLong1), QV_INT32(m_nReservedLong2),
                 QV_INT32(m_nReservedLong3));
QV_RECORD_FIELDS(EnableTools_v3List);

QV_RECORD_FIELDS(EnableTools_v4Req, QV_LOCAL_USAGE_FIELDS, QV_VM_REPLICATION_REPORT_FIELDS, QV_CLIENT_COUNTER_FIELDS);
QV_RECORD_FIELDS(EnableTools_v4Resp, QV_TOOLS_ANSWER_FIELDS, QV_VM_REPLICATION_ANSWER_FIELDS);
QV_RECORD_FIELDS(EnableTools_v4List);

QV_RECORD_FIELDS(EnableTools_v5Req, QV_LOCAL_USAGE_FIELDS, QV_VM_REPLICATION_REPORT_FIELDS, QV_CLIENT_COUNTER_FIELDS,
                 QV_INT32(m_nCyberUsed));
QV_RECORD_FIELDS(EnableTools_v5Resp, QV_TOOLS_ANSWER_FIELDS, QV_VM_REPLICATION_ANSWER_FIELDS,
                 QV_WSTRING(m_sServerText));
QV_RECORD_FIELDS(EnableTools_v5List);

QV_DEFINE_MESSAGE(EnableTools_Request_Msg);
QV_DEFINE_MESSAGE(EnableTools_Response_Msg);
QV_DEFINE_MESSAGE(EnableTools_v2_Request_Msg);
QV_DEFINE_MESSAGE(EnableTools_v2_Response_Msg);
QV_DEFINE_MESSAGE(EnableTools_v3_Request_Msg);
QV_DEFINE_MESSAGE(EnableTools_v3_Response_Msg);
QV_DEFINE_MESSAGE(EnableTools_v4_Request_Msg);
QV_DEFINE_MESSAGE(EnableTools_v4_Response_Msg);
QV_DEFINE_MESSAGE(EnableTools_v5_Request_Msg);
QV_DEFINE_MESSAGE(EnableTools_v5_Response_Msg);
