// Records of the client-protocol messages with which a logged-in backup
// client reports the usage figures the server accounts per client (its
// local-only store, standby virtual machines, VM replication and, from the
// third version on, its counters of machines, virtual machines, hosts, CPUs
// and SaaS users) and asks which tools it may use with which quotas.  Five
// versions live side by side, each under a message id of its own; the
// request's operation chooses what a message means.  Everything travels in
// the header records: the item records have no fields, and no operation
// selects the items.
//
// long32 members (int64_t) travel as their low 32 bits and come back
// sign-extended.  Columns named below are the ones the server reads or
// writes for the field (tables qvbox_size, clients_tools and vmr_group).
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// The local-only figures every request version starts with.
//   m_dLocalProtectedSize   qvbox_size.local_prot_size
//   m_dLocalStoredSize      qvbox_size.local_stored_size
//   m_dLocalNativeSize      qvbox_size.local_native_size
//   m_nVuvLocalUsed         qvbox_size.used_vuv_local_cnt (standby machines kept locally)
//
// The answer every response version starts with.
//   m_ToolsBlock        the client's tools word and 16 time bits, scrambled;
//                       6 bytes, 8 on the wire
//   m_nToolsStamp       low 16 bits of the server clock when the answer was
//                       built (also inside the tools block)
//   m_nLocalType        clients_tools.local_type (1 when empty): which size the
//                       local capacity limits, 0 protected, 1 stored, 2 native
//   m_dLocalCapacity    clients_tools.local_capacity in GiB (0: no local store)
//   m_nVuvLocalCount    clients_tools.vuv_local_cnt
//   m_nVuvRemoteCount   clients_tools.vuv_remote_cnt

// ---- EnableTools (message 420, version 7) ----
struct EnableToolsReq {
    double m_dLocalProtectedSize = 0;
    double m_dLocalStoredSize = 0;
    double m_dLocalNativeSize = 0;
    int64_t m_nVuvLocalUsed = 0;
    double m_dReservedDouble1 = 0;   // not read by the server
    double m_dReservedDouble2 = 0;   // not read by the server
    static const ApiRecordLayout& Layout();
};
struct EnableToolsResp {
    char m_ToolsBlock[6] = {};
    int32_t m_nToolsStamp = 0;
    int64_t m_nLocalType = 0;
    double m_dLocalCapacity = 0;
    int64_t m_nVuvLocalCount = 0;
    int64_t m_nVuvRemoteCount = 0;
    double m_dReservedDouble = 0;    // always 0
    std::string m_sVmRepDest;        // vmr_group.dest of the client's serial number; empty without a row
    static const ApiRecordLayout& Layout();
};
struct EnableToolsList {
    static const ApiRecordLayout& Layout();
};

// ---- EnableTools_v2 (message 5526, version 1) ----
struct EnableTools_v2Req {
    double m_dLocalProtectedSize = 0;
    double m_dLocalStoredSize = 0;
    double m_dLocalNativeSize = 0;
    int64_t m_nVuvLocalUsed = 0;
    double m_dVmRepNativeSize = 0;    // clients_tools.vm_rep_native_size
    int64_t m_nVmRepCountUsed = 0;    // clients_tools.vm_rep_count_used
    std::string m_sVmRepSource;       // the vmr_group row (source) the report is for
    std::string m_sVmRepSourcePort;   // vmr_group.source_port
    static const ApiRecordLayout& Layout();
};
// The answer of versions 2 and 4 (and the start of those of 3 and 5).
struct EnableToolsQuotaAnswer {
    char m_ToolsBlock[6] = {};
    int32_t m_nToolsStamp = 0;
    int64_t m_nLocalType = 0;
    double m_dLocalCapacity = 0;
    int64_t m_nVuvLocalCount = 0;
    int64_t m_nVuvRemoteCount = 0;
    std::string m_sVmRepDest;         // as in EnableToolsResp
    double m_dVmRepNativeQuota = 0;   // clients_tools.vm_rep_native_quota
    int64_t m_nVmRepCountQuota = 0;   // clients_tools.vm_rep_count_quota
    std::string m_sVmRepSourcePort;   // vmr_group.source_port of the same row
};
struct EnableTools_v2Resp : EnableToolsQuotaAnswer {
    static const ApiRecordLayout& Layout();
};
struct EnableTools_v2List {
    static const ApiRecordLayout& Layout();
};

// ---- EnableTools_v3 (message 5678, version 1) and EnableTools_v4 (5700, 1) ----
// One request layout: the second version's fields, then the client's usage
// counters (clients_tools columns of the same names).  Version 3 carries
// m_nVirtualHostUsed but the server stores it only from version 4 on.
struct EnableToolsCountersReport {
    double m_dLocalProtectedSize = 0;
    double m_dLocalStoredSize = 0;
    double m_dLocalNativeSize = 0;
    int64_t m_nVuvLocalUsed = 0;
    double m_dVmRepNativeSize = 0;
    int64_t m_nVmRepCountUsed = 0;
    std::string m_sVmRepSource;
    std::string m_sVmRepSourcePort;
    double m_dNativeSize = 0;          // native_size
    double m_dVirtualNativeSize = 0;   // virtual_native_size
    double m_dSaasNativeSize = 0;      // saas_native_size
    int64_t m_nMachineUsed = 0;        // machine_used
    int64_t m_nVirtualVmUsed = 0;      // virtual_vm_used
    int64_t m_nVirtualHostUsed = 0;    // virtual_host_used
    int64_t m_nVirtualCpuUsed = 0;     // virtual_cpu_used
    int64_t m_nSaasUserUsed = 0;       // saas_user_used
};
struct EnableTools_v3Req : EnableToolsCountersReport {
    static const ApiRecordLayout& Layout();
};
// The second version's answer and four fields this server always sends as 0.
struct EnableTools_v3Resp {
    char m_ToolsBlock[6] = {};
    int32_t m_nToolsStamp = 0;
    int64_t m_nLocalType = 0;
    double m_dLocalCapacity = 0;
    int64_t m_nVuvLocalCount = 0;
    int64_t m_nVuvRemoteCount = 0;
    std::string m_sVmRepDest;
    double m_dVmRepNativeQuota = 0;
    int64_t m_nVmRepCountQuota = 0;
    std::string m_sVmRepSourcePort;
    double m_dReservedDouble = 0;
    int64_t m_nReservedLong1 = 0;
    int64_t m_nReservedLong2 = 0;
    int64_t m_nReservedLong3 = 0;
    static const ApiRecordLayout& Layout();
};
struct EnableTools_v3List {
    static const ApiRecordLayout& Layout();
};
struct EnableTools_v4Req : EnableToolsCountersReport {
    static const ApiRecordLayout& Layout();
};
struct EnableTools_v4Resp : EnableToolsQuotaAnswer {
    static const ApiRecordLayout& Layout();
};
struct EnableTools_v4List {
    static const ApiRecordLayout& Layout();
};

// ---- EnableTools_v5 (message 5738, version 1) ----
struct EnableTools_v5Req {
    double m_dLocalProtectedSize = 0;
    double m_dLocalStoredSize = 0;
    double m_dLocalNativeSize = 0;
    int64_t m_nVuvLocalUsed = 0;
    double m_dVmRepNativeSize = 0;
    int64_t m_nVmRepCountUsed = 0;
    std::string m_sVmRepSource;
    std::string m_sVmRepSourcePort;
    double m_dNativeSize = 0;
    double m_dVirtualNativeSize = 0;
    double m_dSaasNativeSize = 0;
    int64_t m_nMachineUsed = 0;
    int64_t m_nVirtualVmUsed = 0;
    int64_t m_nVirtualHostUsed = 0;
    int64_t m_nVirtualCpuUsed = 0;
    int64_t m_nSaasUserUsed = 0;
    int64_t m_nCyberUsed = 0;          // clients_tools.cyber_used
    static const ApiRecordLayout& Layout();
};
// The second version's answer and a server-wide text (may be empty).
struct EnableTools_v5Resp {
    char m_ToolsBlock[6] = {};
    int32_t m_nToolsStamp = 0;
    int64_t m_nLocalType = 0;
    double m_dLocalCapacity = 0;
    int64_t m_nVuvLocalCount = 0;
    int64_t m_nVuvRemoteCount = 0;
    std::string m_sVmRepDest;
    double m_dVmRepNativeQuota = 0;
    int64_t m_nVmRepCountQuota = 0;
    std::string m_sVmRepSourcePort;
    std::string m_sServerText;
    static const ApiRecordLayout& Layout();
};
struct EnableTools_v5List {
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(EnableTools_Request_Msg, EnableToolsReq, EnableToolsList, 420, 7);
QV_DECLARE_MESSAGE(EnableTools_Response_Msg, EnableToolsResp, EnableToolsList, 420, 7);
QV_DECLARE_MESSAGE(EnableTools_v2_Request_Msg, EnableTools_v2Req, EnableTools_v2List, 5526, 1);
QV_DECLARE_MESSAGE(EnableTools_v2_Response_Msg, EnableTools_v2Resp, EnableTools_v2List, 5526, 1);
QV_DECLARE_MESSAGE(EnableTools_v3_Request_Msg, EnableTools_v3Req, EnableTools_v3List, 5678, 1);
QV_DECLARE_MESSAGE(EnableTools_v3_Response_Msg, EnableTools_v3Resp, EnableTools_v3List, 5678, 1);
QV_DECLARE_MESSAGE(EnableTools_v4_Request_Msg, EnableTools_v4Req, EnableTools_v4List, 5700, 1);
QV_DECLARE_MESSAGE(EnableTools_v4_Response_Msg, EnableTools_v4Resp, EnableTools_v4List, 5700, 1);
QV_DECLARE_MESSAGE(EnableTools_v5_Request_Msg, EnableTools_v5Req, EnableTools_v5List, 5738, 1);
QV_DECLARE_MESSAGE(EnableTools_v5_Response_Msg, EnableTools_v5Resp, EnableTools_v5List, 5738, 1);
