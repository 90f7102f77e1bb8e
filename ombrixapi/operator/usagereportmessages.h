// The operator protocol's usage report message: ReportUsage (5206, version
// 1) answers one line per backup client and client node: the customer and
// client, the computer name and hardware id the node reported, and what the
// client stores on the server and locally.  A request/response pair over the
// message template, made by the operator table for its one version; the
// request carries nothing (no body at all) and both headers are empty.
//
// Operation 0 only (the table admits no other): the lines ordered by the
// client's internal id, a client's lines together; a client with several
// nodes gives one line per node, one that reported neither attribute one
// line with node 0; clients without a client-tools row are not listed.
//
// The 64-bit node id travels as its low 32 bits.  The client number carries
// at most 12 characters, the computer name 50; the other texts are strings
// of at most 5049 characters.  Every field of a new record is zero or empty,
// and the records keep their fields in memory in wire order.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// Writes and reads nothing.
struct ReportUsageReq {
    static const ApiRecordLayout& Layout();
};
// Writes and reads nothing.
struct ReportUsageResp {
    static const ApiRecordLayout& Layout();
};
// One usage line; 40 bytes on the wire with empty texts.
struct ReportUsageList {
    std::string m_sCompanyName;        // customer.company_name
    std::string m_sAccountNum;         // customer.account_num
    char m_szQvBoxNumber[39] = {};     // qvbox.qvbox_snum; at most 12 characters
    int64_t m_lClusID = 0;             // the node (box_cluster_id) the line describes; 0 none reported
    char m_szComputerName[153] = {};   // the node's "Computer Name"; at most 50 characters, empty none
    std::string m_sHWID;               // the node's "Custom HWID"; empty none
    double m_dQvSize = 0;              // qvbox_size.qv_size: bytes stored on the server; 0 no size row
    double m_dLocalUsed = 0;           // local-only usage by the client's local type: 1 local_stored_size,
                                       // 2 local_native_size, else local_prot_size; 0 not reported
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(ReportUsage_Request_Msg, ReportUsageReq, ReportUsageList, 5206, 1);
QV_DECLARE_MESSAGE(ReportUsage_Response_Msg, ReportUsageResp, ReportUsageList, 5206, 1);
