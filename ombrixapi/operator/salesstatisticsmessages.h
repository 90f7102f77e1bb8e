// The operator protocol's customer, client and backup-set listings:
// CustomerSalesGroup (4360, version 3) lists the customers with their
// clients, their sales representative and that representative's sales
// group; ClientStatistics (4368, version 8) reports the stored sizes, their
// averages and maxima per customer, client or backup set; ClientBackupSets
// (4370, version 6) lists the active backup sets of a client, a customer or
// one set with their sizes.  Each is a request/response pair over the
// message template, made by the operator table for its one version; the
// billing link and the scheduled backup-set report build the ClientStatistics
// and ClientBackupSets classes too (these classes, not copies).
//
// Operations (what the handlers do with them):
//   CustomerSalesGroup  0 lists (the header's filters for the answer's items)
//   ClientStatistics    0 per customer, 1 per client, 2 per active backup
//                       set (the header and the request's items, which
//                       narrow the answer, for the answer's items)
//   ClientBackupSets    0 lists (the header's filters for the answer's items)
//
// The 64-bit numbers travel as their low 32 bits; times are seconds since
// 1970 and sizes byte counts.  Texts are cut to their fields' widths on the
// wire, and a peer's longer texts are cut on reading with the next field
// read where it stands.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- CustomerSalesGroup ----

// The filters that are set must all hold; 4 bytes and the two texts on the
// wire.
struct CustomerSalesGroupReq {
    char m_szAccountNum[33] = {};  // account_num of the client's customer; empty: any; at most 10 characters
    char m_szBoxSnum[39] = {};     // qvbox_snum; empty: any; at most 12 characters
    int64_t m_nGroupId = 0;        // group_id of the sales group; 0 or less: any
    static const ApiRecordLayout& Layout();
};
struct CustomerSalesGroupResp {
    static const ApiRecordLayout& Layout();
};
// One customer joined with one of its clients (a customer without clients:
// the client fields 0 and empty), with its representative and group.
struct CustomerSalesGroupList {
    int64_t m_nAccountId = 0;               // account_id
    char m_szAccountNum[33] = {};           // account_num; at most 10 characters
    char m_szCompanyName[153] = {};         // company_name; at most 50 characters
    int64_t m_nBoxId = 0;                   // box_id
    char m_szBoxSnum[39] = {};              // qvbox_snum; at most 12 characters
    std::string m_sDescription;             // description of the client
    int32_t m_nStatus = 0;                  // status of the client as stored
    int64_t m_nGroupId = 0;                 // group_id of the representative's sales group
    char m_szGroupCompanyName[153] = {};    // group_company_name; at most 50 characters
    int64_t m_nRepId = 0;                   // rep_id: the customer's sales representative
    char m_szRepName[93] = {};              // rep_name; at most 30 characters
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(CustomerSalesGroup_Request_Msg, CustomerSalesGroupReq, CustomerSalesGroupList, 4360, 3);
QV_DECLARE_MESSAGE(CustomerSalesGroup_Response_Msg, CustomerSalesGroupResp, CustomerSalesGroupList, 4360, 3);

// ---- ClientStatistics ----

// 12 bytes and the two texts on the wire.  Operation 0 filters by the
// account; 1 by the client when it is set, else by the account; 2 by each
// of account, client and a non-zero set number that is set.
struct ClientStatisticsReq {
    char m_szAccountNum[33] = {};   // account_num; empty: every customer; at most 10 characters
    char m_szBoxSnum[39] = {};      // qvbox_snum; empty: every client; at most 12 characters
    int64_t m_nReqId = 0;           // operation 2: the set's number within its client; 0: every set
    int32_t m_nRefreshZekSizes = 0; // not 0: the archived sizes are fetched and stored anew first
    int32_t m_nReserved = 0;        // not read by the server
    static const ApiRecordLayout& Layout();
};
struct ClientStatisticsResp {
    static const ApiRecordLayout& Layout();
};
// One customer (operation 0), client (1) or active backup set (2); the
// fields an operation does not fill are 0 or empty.  In a request, an item
// names a set (req_id 1 or more, with the client), else a client, else a
// customer, and the answer keeps the rows matching one of them; only those
// three fields are read.  148 bytes with empty texts.
struct ClientStatisticsList {
    char m_szAccountNum[33] = {};     // account_num; at most 10 characters
    char m_szBoxSnum[39] = {};        // qvbox_snum; at most 12 characters
    int64_t m_nReqId = 0;             // req_id: the set's number within its client
    double m_dProtSize = 0;           // prot_size
    double m_dProtAvg = 0;            // prot_avg
    double m_dProtMax = 0;            // prot_max
    double m_dQvSize = 0;             // qv_size
    double m_dStoredSize = 0;         // qv_size + lib_size
    double m_dQvAvg = 0;              // qv_avg
    double m_dQvMax = 0;              // qv_max
    double m_dNativeSize = 0;         // native_size
    double m_dNativeAvg = 0;          // native_avg
    double m_dNativeMax = 0;          // native_max
    double m_dZekProtSize = 0;        // zek_prot_size: held by the archiving server
    double m_dZekProtSizeAvg = 0;     // zek_prot_size_avg
    double m_dZekProtSizeMax = 0;     // zek_prot_size_max
    double m_dZekQvSize = 0;          // zek_qv_size
    double m_dZekQvSizeAvg = 0;       // zek_qv_size_avg
    double m_dZekQvSizeMax = 0;       // zek_qv_size_max
    int64_t m_nLastBkupTime = 0;      // lastbkup_time: start of the last backup session
    int64_t m_nSetId = 0;             // set_id (backup_sets)
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(ClientStatistics_Request_Msg, ClientStatisticsReq, ClientStatisticsList, 4368, 8);
QV_DECLARE_MESSAGE(ClientStatistics_Response_Msg, ClientStatisticsResp, ClientStatisticsList, 4368, 8);

// ---- ClientBackupSets ----

// 4 bytes and the two texts on the wire.
struct ClientBackupSetsReq {
    char m_szBoxSnum[39] = {};     // qvbox_snum: the client whose sets are listed; at most 12 characters
    int64_t m_nReqId = 0;          // above 0: only the set with this number
    char m_szAccountNum[33] = {};  // account_num: used only when the client is empty; at most 10 characters
    static const ApiRecordLayout& Layout();
};
struct ClientBackupSetsResp {
    static const ApiRecordLayout& Layout();
};
// One active backup set, ordered by client serial and set name; a set
// without a qvset_size row has every size 0.
struct ClientBackupSetsList {
    int64_t m_nSetId = 0;          // set_id
    char m_szBoxSnum[39] = {};     // qvbox_snum of the set's client; at most 12 characters
    int64_t m_nReqId = 0;          // req_id: the set's number within its client
    std::string m_sSetName;        // set_name
    double m_dProtSize = 0;        // prot_size
    double m_dStoredSize = 0;      // stored size plus the set's library share
    double m_dNativeSize = 0;      // native_size
    int64_t m_nSetType = 0;        // set_type: the low 16 bits of the stored type, zero-extended
    double m_dZekProtSize = 0;     // zek_prot_size
    double m_dZekQvSize = 0;       // zek_qv_size
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(ClientBackupSets_Request_Msg, ClientBackupSetsReq, ClientBackupSetsList, 4370, 6);
QV_DECLARE_MESSAGE(ClientBackupSets_Response_Msg, ClientBackupSetsResp, ClientBackupSetsList, 4370, 6);
