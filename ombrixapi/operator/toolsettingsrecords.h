// Records of Configuration_v2 and Configuration_v3: a client's tools and
// local-only storage settings (table clients_tools) with its standby-VM and
// VM-replication quotas, and the two server settings that hold back the
// database backups clients ask for while administration runs.  The two
// messages differ only in the tail of the item.  The records carry the
// values unchecked; the handlers give them their meaning.
#pragma once

#include <cstdint>

#include "ombrixapi/apirecord.h"

// The client whose settings a request reads or changes.
struct Configuration_v2Req {
    int64_t m_nBoxId = 0;  // box_id; travels as its low 32 bits
    static const ApiRecordLayout& Layout();
};
struct Configuration_v2Resp {
    static const ApiRecordLayout& Layout();
};
// One client's settings, 68 bytes on the wire.  The client fields carry
// values in the operations on clients, the two setting fields in those that
// read or set the server settings; int64_t members travel as their low 32
// bits.
struct Configuration_v2List {
    int64_t m_nBoxId = 0;
    int32_t m_nToolsStamp = 0;                 // paired with the tools block by the handler
    char m_Tools[6] = {};                      // the client's tools in their protected form
    int64_t m_nLocalType = 0;                  // local_type: 1 stored, 2 native, else protected size; 1 when not set
    double m_dLocalCapacity = 0;               // local_capacity in GiB; 0 when not set
    int64_t m_nAdminLimit = 0;                 // server setting -12: running administrations that hold back DB backups
    int64_t m_nDeferralMinutes = 0;            // server setting -13: minutes such a backup is held back
    int64_t m_nLocalStandbyCount = 0;          // vuv_local_cnt
    int64_t m_nRemoteStandbyCount = 0;         // vuv_remote_cnt
    double m_dReplicationNativeQuota = 0;      // vm_rep_native_quota in GiB (the table holds bytes)
    double m_dReserved1 = 0;                   // sent as 0, not read
    int64_t m_nReplicationCountQuota = 0;      // vm_rep_count_quota
    int64_t m_nReserved2 = 0;                  // sent as 0, not read
    static const ApiRecordLayout& Layout();
};

struct Configuration_v3Req {
    int64_t m_nBoxId = 0;  // box_id; travels as its low 32 bits
    static const ApiRecordLayout& Layout();
};
struct Configuration_v3Resp {
    static const ApiRecordLayout& Layout();
};
// As Configuration_v2List up to the native quota, then the count quota and
// four reserved values: 76 bytes on the wire.
struct Configuration_v3List {
    int64_t m_nBoxId = 0;
    int32_t m_nToolsStamp = 0;
    char m_Tools[6] = {};
    int64_t m_nLocalType = 0;
    double m_dLocalCapacity = 0;
    int64_t m_nAdminLimit = 0;
    int64_t m_nDeferralMinutes = 0;
    int64_t m_nLocalStandbyCount = 0;
    int64_t m_nRemoteStandbyCount = 0;
    double m_dReplicationNativeQuota = 0;
    int64_t m_nReplicationCountQuota = 0;
    double m_dReserved1 = 0;   // sent as 0, not read
    int64_t m_nReserved2 = 0;  // sent as 0, not read
    int64_t m_nReserved3 = 0;
    int64_t m_nReserved4 = 0;
    static const ApiRecordLayout& Layout();
};
