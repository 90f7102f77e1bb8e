// The operator protocol's delta-chain configuration messages:
// DeltaChainConfig (5190, version 2) lists, adds, renames and deletes the
// named configurations of table deltachain_config and reads or sets the
// system-wide default chain length (qv_config value -23, "9" built in);
// DeltaChainInfo (5208, version 1) answers the chain length in force for
// one customer and client, for one backup set or for every backup-set type
// (the client's configuration, else the customer's, else the default; a
// length outside 3 to 100 is taken as 9).  Each is a request/response pair
// over the message template, made by the operator table for its one
// version.
//
// Operations (what the handlers do; the parts of each are the table's):
//   DeltaChainConfig  0 add (items: the names), 1 delete (items: the ids),
//                     2 rename (items: id and new name) the configurations;
//                     3 set the default (the request's header); 4 list the
//                     default (the answer's header) and the configurations
//                     by name (the answer's items)
//   DeltaChainInfo    0 the lengths in force (request header for the
//                     answer's items: one for m_lReqID 1 or more, else one
//                     per backup-set type of the fixed list)
// DeltaChainInfo's answer header has no fields; its item record,
// DeltaChainInfoList, is the delta-chain cache's
// (ombrixapi/records/deltachainrecords.h).
//
// The 64-bit numbers travel as their low 32 bits and come back
// sign-extended.  Every field of a new record is zero or empty, and the
// records keep their fields in memory in wire order.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"
#include "ombrixapi/records/deltachainrecords.h"

// ---- DeltaChainConfig ----
// 4 bytes on the wire.
struct DeltaChainConfigReq {
    int64_t m_lCfgValue = 0;  // operation 3: the new system-wide default chain length
    static const ApiRecordLayout& Layout();
};
// 4 bytes on the wire.
struct DeltaChainConfigResp {
    int64_t m_lCfgValue = 0;  // operation 4: the current default (9 when never changed)
    static const ApiRecordLayout& Layout();
};
// One configuration; 4 bytes and the name on the wire.
struct DeltaChainConfigList {
    int64_t m_lDeltaChainCfgID = 0;  // deltachain_cfg_id; ignored when adding
    std::string m_sCfgName;          // cfg_name, unique among the configurations; ignored when deleting
    static const ApiRecordLayout& Layout();
};

// ---- DeltaChainInfo ----
// 12 bytes on the wire.
struct DeltaChainInfoReq {
    int64_t m_lAccountID = 0;  // customer.account_id whose configuration counts
    int64_t m_lBoxID = 0;      // qvbox.box_id whose configuration counts
    int64_t m_lReqID = 0;      // backup_sets.req_id of one set; 0 or less: every backup-set type
    static const ApiRecordLayout& Layout();
};
// Writes and reads nothing.
struct DeltaChainInfoResp {
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(DeltaChainConfig_Request_Msg, DeltaChainConfigReq, DeltaChainConfigList, 5190, 2);
QV_DECLARE_MESSAGE(DeltaChainConfig_Response_Msg, DeltaChainConfigResp, DeltaChainConfigList, 5190, 2);
QV_DECLARE_MESSAGE(DeltaChainInfo_Request_Msg, DeltaChainInfoReq, DeltaChainInfoList, 5208, 1);
QV_DECLARE_MESSAGE(DeltaChainInfo_Response_Msg, DeltaChainInfoResp, DeltaChainInfoList, 5208, 1);
