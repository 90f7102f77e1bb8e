// The operator protocol's standby-VM usage report: ReportVUV (5224, version
// 1) lists, per client, its quotas of standby machines at its own site
// (local) and through a remote standby-VM server (remote), the local
// machines it last reported in use and its backup sets configured for
// remote standby machines (tables clients_tools, qvbox_size, vuv_vbs).  A
// request/response pair over the message template, made by the operator
// table for its one version with every field zero or empty; the scheduled
// standby-VM usage report builds the same pair in memory through these
// classes and writes the answer's items as its rows.
//
// Operation 0 only (the request's header for the answer's items; the
// answer's header does not cross): one item per client with rows in both
// tables, whose account number names a customer and whose local or remote
// quota is above 0, filtered by the header's account and client numbers
// (each when not empty, both when both are set) and ordered by
// m_lSortOrder:
//   0 client number; 1 company name, then client number; 15 local quota,
//   16 local machines in use, 17 remote quota, 18 remote sets in use, each
//   largest first, then client number; 19 time of the last local report, earliest first (0
//   first), then client number; any other value as the database returns
//   them.  A quota or count the database holds without a value counts 0.
// The request carries no items (items sent with one are ignored).
//
// The 64-bit numbers travel as their low 32 bits and come back
// sign-extended; texts are strings of at most 5049 characters.  The records
// keep their fields in memory in wire order.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// The orders of m_lSortOrder (above); any other value: as the database
// returns the rows.
enum ReportVUVSortOrder : int64_t {
    kReportVUVByClientNumber = 0,
    kReportVUVByCompanyName = 1,
    kReportVUVByLocalQuota = 15,
    kReportVUVByLocalInUse = 16,
    kReportVUVByRemoteQuota = 17,
    kReportVUVByRemoteInUse = 18,
    kReportVUVByLastLocalReport = 19,
};

// 12 bytes on the wire with empty filters.
struct ReportVUVReq {
    int64_t m_lSortOrder = 0;    // the items' order (above)
    std::string m_sAccountNum;   // filter: customer.account_num; empty for every customer
    std::string m_sQvBoxNumber;  // filter: qvbox.qvbox_snum; empty for every client
    static const ApiRecordLayout& Layout();
};
// 16 bytes; not sent in the answer to operation 0.
struct ReportVUVResp {
    int64_t m_lReserved1 = 0;  // m_lReserved1 to 4: sent as 0, ignored
    int64_t m_lReserved2 = 0;
    int64_t m_lReserved3 = 0;
    int64_t m_lReserved4 = 0;
    static const ApiRecordLayout& Layout();
};
// One client; 32 bytes on the wire with empty texts.
struct ReportVUVList {
    std::string m_sQvBoxNumber;     // qvbox.qvbox_snum
    std::string m_sAccountNum;      // customer.account_num
    std::string m_sCompanyName;     // customer.company_name
    int64_t m_lLocalRenew = 0;      // clients_tools.local_renew: last local report, seconds since 1970; 0 never
    int64_t m_lVuvLocalCnt = 0;     // clients_tools.vuv_local_cnt: local quota; 0 not set
    int64_t m_lUsedVuvLocalCnt = 0; // qvbox_size.used_vuv_local_cnt: local machines in use as reported; 0 not set
    int64_t m_lVuvRemoteCnt = 0;    // clients_tools.vuv_remote_cnt: remote quota; 0 not set
    int64_t m_lUsedVuvRemoteCnt = 0; // backup sets of the client configured for remote standby machines
                                     // (vuv_vbs.flags & 2)
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(ReportVUV_Request_Msg, ReportVUVReq, ReportVUVList, 5224, 1);
QV_DECLARE_MESSAGE(ReportVUV_Response_Msg, ReportVUVResp, ReportVUVList, 5224, 1);
