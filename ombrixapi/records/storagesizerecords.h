// Records of stored sizes and the limits on them: the stored sizes of
// clients (table qvbox_size), the storage quotas of clients and customers
// (tables qvbox_quota and customer_quota) and the storage statistics scan
// (tables statisticscan and statisticscanstate).  Message ids and versions
// come with the protocols' tables.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- BoxSize: the stored sizes of clients ----
struct BoxSizeReq {
    int64_t m_nBoxId = 0;            // when above 0 only that client
    int32_t m_nAddLibrarySize = 0;   // not 0: the stored size includes the library size
    static const ApiRecordLayout& Layout();
};
struct BoxSizeResp {
    static const ApiRecordLayout& Layout();
};
// One client; 152 bytes on the wire.
struct BoxSizeList {
    int64_t m_nBoxId = 0;
    int64_t m_nField2 = 0;
    int64_t m_nField3 = 0;                 // -1 in the server's answers
    double m_dProtSize = 0;                // prot_size
    double m_dStoredSize = 0;              // qv_size, or qv_size + lib_size
    double m_dLibSize = 0;                 // lib_size
    int64_t m_nField7 = 0;
    int64_t m_nField8 = 0;
    int64_t m_nField9 = 0;
    double m_dProtAvg = 0;                 // prot_avg
    double m_dStoredAvg = 0;               // qv_avg
    double m_dProtMax = 0;                 // prot_max
    double m_dStoredMax = 0;               // qv_max
    double m_dNativeSize = 0;              // native_size
    double m_dNativeAvg = 0;               // native_avg
    double m_dNativeMax = 0;               // native_max
    double m_dArchivedProtSize = 0;        // zek_prot_size
    double m_dArchivedStoredSize = 0;      // zek_qv_size
    double m_dArchivedProtAvg = 0;         // zek_prot_size_avg
    double m_dArchivedStoredAvg = 0;       // zek_qv_size_avg
    double m_dArchivedProtMax = 0;         // zek_prot_size_max
    double m_dArchivedStoredMax = 0;       // zek_qv_size_max
    static const ApiRecordLayout& Layout();
};

// ---- ClientQuota: the storage quotas of clients (table qvbox_quota) ----
struct ClientQuotaReq {
    int64_t m_nBoxId = 0;                 // the one quota wanted
    int32_t m_nField2 = 0;
    char m_szBoxSerial[39] = {};          // serial number filter; up to 12 characters
    char m_szCompanyPattern[153] = {};    // company-name pattern (first choice); up to 50 characters
    char m_szAccountNum[33] = {};         // account number filter; up to 10 characters
    static const ApiRecordLayout& Layout();
};
struct ClientQuotaResp {
    static const ApiRecordLayout& Layout();
};
// One client, ordered by client id.
struct ClientQuotaList {
    int64_t m_nBoxId = 0;
    char m_szBoxSerial[39] = {};          // up to 12 characters
    int64_t m_nAccountID = 0;             // the customer's account_id
    std::string m_sCompanyName;           // the customer's company name
    char m_szAccountNum[33] = {};         // the customer's account number; up to 10 characters
    int64_t m_nFlag = 0;
    int64_t m_nQuota = 0;
    int32_t m_nQuotaUnit = 0;
    int64_t m_nMethod = 0;
    int32_t m_nWarningLevel1 = 0;
    int32_t m_nWarningLevel2 = 0;
    int32_t m_nWarningLevel3 = 0;
    int32_t m_nStopLevel = 0;
    int32_t m_nLastWarningLevel = 0;
    int64_t m_nLastWarningTime = 0;
    double m_dUsedSize = 0;               // the used size for the quota's method
    int64_t m_nField17 = 0;
    int64_t m_nField18 = 0;
    int64_t m_nField19 = 0;
    int64_t m_nField20 = 0;
    static const ApiRecordLayout& Layout();
};

// ---- CustomerQuota: the storage quotas of customers (table customer_quota) ----
struct CustomerQuotaReq {
    int64_t m_nAccountID = 0;             // the one quota wanted; below 1: that row alone
    int32_t m_nField2 = 0;
    char m_szCompanyPattern[153] = {};    // company-name pattern (first choice); up to 50 characters
    char m_szAccountNum[33] = {};         // used when the pattern is empty; up to 10 characters
    static const ApiRecordLayout& Layout();
};
struct CustomerQuotaResp {
    static const ApiRecordLayout& Layout();
};
// One customer, ordered by company name.
struct CustomerQuotaList {
    int64_t m_nAccountID = 0;
    char m_szAccountNum[33] = {};         // up to 10 characters
    char m_szCompanyName[153] = {};       // up to 50 characters
    int64_t m_nFlag = 0;
    int64_t m_nQuota = 0;
    int32_t m_nQuotaUnit = 0;
    int64_t m_nMethod = 0;
    int32_t m_nWarningLevel1 = 0;
    int32_t m_nWarningLevel2 = 0;
    int32_t m_nWarningLevel3 = 0;
    int32_t m_nStopLevel = 0;
    int64_t m_nBoxQuota = 0;              // quota of each of the customer's clients
    int32_t m_nBoxQuotaUnit = 0;
    int64_t m_nBoxMethod = 0;
    int32_t m_nBoxWarningLevel1 = 0;
    int32_t m_nBoxWarningLevel2 = 0;
    int32_t m_nBoxWarningLevel3 = 0;
    int32_t m_nBoxStopLevel = 0;
    int32_t m_nLastWarningLevel = 0;
    int64_t m_nLastWarningTime = 0;
    double m_dUsedSize = 0;               // the customer's used size
    int64_t m_nField22 = 0;
    int64_t m_nField23 = 0;
    int64_t m_nField24 = 0;
    int64_t m_nField25 = 0;
    static const ApiRecordLayout& Layout();
};

// ---- CStatisticScan: state and results of the storage statistics scan ----
struct CStatisticScanReq {
    static const ApiRecordLayout& Layout();
};
struct CStatisticScanResp {
    int64_t m_nStartTime = 0;  // connecttime
    std::string m_sStatus;     // "Scanning <path>", "Stopped at <path>" or nothing, then "(data<separator>)"
    int64_t m_nEndTime = 0;    // endtime; 0 while the scan runs
    int32_t m_nState = 0;      // 1 scanning, 2 stopped before its end, 0 otherwise
    static const ApiRecordLayout& Layout();
};
// One result row of statisticscan; 96 bytes on the wire.
struct CStatisticScanList {
    int32_t m_nType = 0;                // qv_type
    double m_dLimit = 0;                // qv_limit
    int64_t m_nFiles = 0;
    double m_dProtSize = 0;             // prot_size
    double m_dStoredSize = 0;           // qvsize
    float m_fGenerations = 0;           // generations per file
    int64_t m_nLibraries = 0;
    int64_t m_nMasters = 0;
    double m_dMastersStoredSize = 0;    // mastersqvsize
    int64_t m_nDeltas = 0;
    double m_dDeltasStoredSize = 0;     // deltasqvsize
    int64_t m_nBlocks = 0;
    int64_t m_nDeltaNewBlocks = 0;      // dltnewblocks
    int64_t m_nDeltaClusters = 0;       // dltclusters
    int64_t m_nTwins = 0;
    double m_dAvgDeltaSize = 0;         // avdeltasize
    double m_dAvgMasterSize = 0;        // avmastersize
    static const ApiRecordLayout& Layout();
};

// CustomerQuota (message 482, version 5) and ClientQuota (message 484,
// version 6): a client reads its own quota (operation 1); an operator
// updates (0), lists (1) and reads one (2).  The server builds these pairs
// itself where it answers them.
QV_DECLARE_MESSAGE(CustomerQuota_Request_Msg, CustomerQuotaReq, CustomerQuotaList, 482, 5);
QV_DECLARE_MESSAGE(CustomerQuota_Response_Msg, CustomerQuotaResp, CustomerQuotaList, 482, 5);
QV_DECLARE_MESSAGE(ClientQuota_Request_Msg, ClientQuotaReq, ClientQuotaList, 484, 6);
QV_DECLARE_MESSAGE(ClientQuota_Response_Msg, ClientQuotaResp, ClientQuotaList, 484, 6);
