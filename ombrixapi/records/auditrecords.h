// Records of the operator protocol's AuditTrail message: the entries of the
// audit table qv_audit.  The message id and version come with the operator
// protocol's table.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/apirecord.h"

// Filters; each applies only when set.
struct AuditTrailReq {
    int64_t m_nLatestTime = 0;    // entries with time at or before it, when above 0
    int64_t m_nEarliestTime = 0;  // entries with time at or after it, when above 0
    char m_szUserId[63] = {};     // userid, when not empty; up to 20 characters
    int32_t m_nTableId = 0;       // table_id, when not 0
    int32_t m_nType = 0;          // entry type, when not 0
    static const ApiRecordLayout& Layout();
};
struct AuditTrailResp {
    static const ApiRecordLayout& Layout();
};
// One audit entry; every field is a column of qv_audit.
struct AuditTrailList {
    int64_t m_nTime = 0;       // time
    char m_szUserId[63] = {};  // userid; up to 20 characters
    int32_t m_nType = 0;       // type
    int32_t m_nTableId = 0;    // table_id
    std::string m_sRemark;     // remark
    static const ApiRecordLayout& Layout();
};
