// The operator protocol's delta-chain detail and assignment messages:
// DeltaChainDetail (5192, version 1) lists, adds, changes and deletes the
// chain lengths by backup-set type of one configuration (table
// deltachain_detail); DeltaChainAccount (5194, version 1) and
// DeltaChainClient (5196, version 1) list the customers or clients that
// use a configuration or not (column deltachain_cfg_id of customer and
// qvbox; 0 stands for none) and assign one to them.  Each is a
// request/response pair over the message template, made by the operator
// table for its one version; the configurations themselves are
// DeltaChainConfig's (deltachainconfigmessages.h).
//
// Operations (what the handlers do; the parts of each are the table's):
//   DeltaChainDetail   0 add rows to the header's configuration (items:
//                      type and length), 1 delete rows (items: the ids),
//                      2 change lengths (items: id and length); 3 list the
//                      header's configuration (the answer's items)
//   DeltaChainAccount  0 assign the header's configuration to the items'
//   DeltaChainClient   customers / clients; 1 list those whose
//                      configuration is the header's, 2 those whose is not
//                      (the answer's items, by company name, clients then
//                      by client number)
// A changing operation stops at the first item that fails.  The three
// answer headers have no fields.
//
// The 64-bit numbers travel as their low 32 bits and come back
// sign-extended.  Every field of a new record is zero or empty, and the
// records keep their fields in memory in wire order.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- DeltaChainDetail ----
// 4 bytes on the wire.
struct DeltaChainDetailReq {
    int64_t m_lDeltaChainCfgID = 0;  // operations 0 and 3: the configuration worked on
    static const ApiRecordLayout& Layout();
};
// Writes and reads nothing.
struct DeltaChainDetailResp {
    static const ApiRecordLayout& Layout();
};
// One chain-length row; 12 bytes on the wire.
struct DeltaChainDetailList {
    int64_t m_lDeltaChainDetailID = 0;  // deltachain_detail_id, given when the row is added
    int64_t m_lBackupType = 0;          // backup_type (a backup set's set_type)
    int64_t m_lChainLength = 0;         // chain_length, stored as sent; outside 3 to 100 applies as 9
    static const ApiRecordLayout& Layout();
};

// ---- DeltaChainAccount ----
// 4 bytes on the wire.
struct DeltaChainAccountReq {
    int64_t m_lDeltaChainCfgID = 0;  // assigned (0) or listed by (1, 2); 0: none
    static const ApiRecordLayout& Layout();
};
// Writes and reads nothing.
struct DeltaChainAccountResp {
    static const ApiRecordLayout& Layout();
};
// One customer; 4 bytes and the two texts on the wire.
struct DeltaChainAccountList {
    int64_t m_lAccountID = 0;   // customer.account_id
    std::string m_sCompanyName; // company_name; answers only
    std::string m_sAccountNum;  // account_num; answers only
    static const ApiRecordLayout& Layout();
};

// ---- DeltaChainClient ----
// 4 bytes on the wire.
struct DeltaChainClientReq {
    int64_t m_lDeltaChainCfgID = 0;  // assigned (0) or listed by (1, 2); 0: none
    static const ApiRecordLayout& Layout();
};
// Writes and reads nothing.
struct DeltaChainClientResp {
    static const ApiRecordLayout& Layout();
};
// One client with its customer; 8 bytes and the three texts on the wire.
struct DeltaChainClientList {
    int64_t m_lAccountID = 0;   // the customer's customer.account_id; answers only
    int64_t m_lBoxID = 0;       // qvbox.box_id
    std::string m_sCompanyName; // the customer's company_name; answers only
    std::string m_sAccountNum;  // account_num, tying the client to its customer; answers only
    std::string m_sQvBoxNumber; // qvbox_snum; answers only
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(DeltaChainDetail_Request_Msg, DeltaChainDetailReq, DeltaChainDetailList, 5192, 1);
QV_DECLARE_MESSAGE(DeltaChainDetail_Response_Msg, DeltaChainDetailResp, DeltaChainDetailList, 5192, 1);
QV_DECLARE_MESSAGE(DeltaChainAccount_Request_Msg, DeltaChainAccountReq, DeltaChainAccountList, 5194, 1);
QV_DECLARE_MESSAGE(DeltaChainAccount_Response_Msg, DeltaChainAccountResp, DeltaChainAccountList, 5194, 1);
QV_DECLARE_MESSAGE(DeltaChainClient_Request_Msg, DeltaChainClientReq, DeltaChainClientList, 5196, 1);
QV_DECLARE_MESSAGE(DeltaChainClient_Response_Msg, DeltaChainClientResp, DeltaChainClientList, 5196, 1);
