// Records of the extended file system's link message (ExtFSLink, 4326,
// version 1): a leaf node of a cluster sends the director the storage
// location of each account, client and backup-set directory it learnt, one
// item each, in ascending key order.  The message is one-way: the request
// carries only items (operation 0), and no response is ever sent for an
// accepted one.
#pragma once

#include <cstdint>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

struct ExtFSLinkReq {
    static const ApiRecordLayout& Layout();
};
struct ExtFSLinkResp {
    static const ApiRecordLayout& Layout();
};
// One directory and its location; the 64-bit integers travel as their low
// 32 bits (16 bytes per item).
struct ExtFSLinkList {
    int64_t m_nAccountId = 0;   // extfs_root_cache.acc_id
    int64_t m_nBoxId = 0;       // box_id: the client, 0 for an account directory
    int64_t m_nSetId = 0;       // req_id: the backup set, 0 above set level
    int64_t m_nLocationId = 0;  // loc_id: the storage location that holds it
    static const ApiRecordLayout& Layout();
};
QV_DECLARE_MESSAGE(ExtFSLink_Request_Msg, ExtFSLinkReq, ExtFSLinkList, 4326, 1);
QV_DECLARE_MESSAGE(ExtFSLink_Response_Msg, ExtFSLinkResp, ExtFSLinkList, 4326, 1);
