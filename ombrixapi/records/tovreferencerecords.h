// Records of the billing service's reference pushes and log pulls: the
// country and province lists (TovCountry 4934, TovProvince 4936), the
// report logos (TovBranding 4960), the produced media orders (TovCDRequests
// 4740 version 4), the media kinds and their prices (TovMedia 4742), the
// restore log (TovRestoreLog 5390) and the drill log (TovDrill 5392
// version 2).  Every field is XDR: a 64-bit member travels as its low 32
// bits and is read back sign-extended; a std::string is an int32 byte count
// and UTF-16 padded to 4 (at most 15150 bytes); a character buffer of n
// bytes is an int32 count of UTF-16 units, at most n/3 - 1 of them, longer
// texts cut on reading; prices, sizes and capacities are XDR doubles.  The
// header records without fields put nothing on the wire.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"

// ---- countries (message 4934, version 1) ----
struct TovCountryReq {
    static const ApiRecordLayout& Layout();
};
struct TovCountryResp {
    static const ApiRecordLayout& Layout();
};
struct TovCountryList {
    char m_szCountryCode[12] = {};   // country_code: at most 3 characters
    std::string m_sCountryName;      // country_name
    static const ApiRecordLayout& Layout();
};

// ---- provinces (message 4936, version 1) ----
struct TovProvinceReq {
    static const ApiRecordLayout& Layout();
};
struct TovProvinceResp {
    static const ApiRecordLayout& Layout();
};
struct TovProvinceList {
    char m_szCountryCode[12] = {};    // country_code: at most 3 characters
    char m_szProvinceCode[18] = {};   // province_code: at most 5 characters
    std::string m_sProvinceName;      // province_name
    static const ApiRecordLayout& Layout();
};

// ---- report logos (message 4960, version 1) ----
// A logo travels in pieces of at most kLogoBytes, one a list item; a longer
// piece is cut to its first kLogoBytes on reading.
struct TovBrandingReq {
    std::string m_sDescription;   // description: the logo to make the default (operation 2)
    static const ApiRecordLayout& Layout();
};
struct TovBrandingResp {
    static const ApiRecordLayout& Layout();
};
struct TovBrandingList {
    static constexpr int kLogoBytes = 8000;
    int64_t m_nBrandId = 0;      // brand_id
    std::string m_sDescription;  // description
    int64_t m_nUpdateTime = 0;   // update_time, seconds since 1970
    int32_t m_nIsDefault = 0;    // is_default
    int32_t m_nLogoLength = 0;   // logo_length: bytes of m_Logo in use
    char m_Logo[kLogoBytes] = {};
    static const ApiRecordLayout& Layout();
};

// ---- produced media orders (message 4740, version 4) ----
struct TovCDRequestsReq {
    int64_t m_nLastId = 0;   // last_id: the greatest order id already held
    static const ApiRecordLayout& Layout();
};
struct TovCDRequestsResp {
    static const ApiRecordLayout& Layout();
};
struct TovCDRequestsList {
    int64_t m_nId = 0;                 // id
    int64_t m_nBoxId = 0;              // box_id of the order's backup set
    int64_t m_nReqId = 0;              // req_id of the order's backup set
    std::string m_sUserName;           // username
    int64_t m_nReceivedTime = 0;       // receivedtime, seconds since 1970
    int64_t m_nProduceTime = 0;        // producetime, seconds since 1970
    int64_t m_nState = 0;              // state
    double m_dPrice = 0;               // price
    int64_t m_nDiskNums = 0;           // disknums
    std::string m_sMediaName;          // media_name
    int64_t m_nOptions = 0;            // options
    char m_szMailing[246] = {};        // mailing: at most 81 units
    char m_szTelephone[63] = {};       // telephone: at most 20 units
    char m_szPerson[96] = {};          // person: at most 31 units
    int64_t m_nNumFiles = 0;           // numfiles
    double m_dFBytes = 0;              // fbytes
    double m_dVBytes = 0;              // vbytes
    int64_t m_nFailedFiles = 0;        // failedfiles
    std::string m_sBufDir;             // buf_dir
    int64_t m_nWritingMinutes = 0;     // writing_time_in_min
    int64_t m_nFinishTime = 0;         // requestfinishtime
    int64_t m_nClusterId = 0;          // cluster_id
    int64_t m_nCopies = 0;             // copies
    double m_dUnitPrice = 0;           // unitprice
    double m_dFixedPrice = 0;          // fixedprice
    static const ApiRecordLayout& Layout();
};

// ---- media kinds and prices (message 4742, version 1) ----
struct TovMediaReq {
    static const ApiRecordLayout& Layout();
};
struct TovMediaResp {
    static const ApiRecordLayout& Layout();
};
struct TovMediaList {
    std::string m_sMedia;          // media: the kind's name, the key of a price update
    int64_t m_nType = 0;           // type
    int64_t m_nCapacity = 0;       // capacity, MiB
    int64_t m_nGuardSize = 0;      // guardsize, MiB
    int64_t m_nFixedOh = 0;        // fixedoh
    int64_t m_nFileFixedOh = 0;    // filefixedoh
    int64_t m_nFileVarOh = 0;      // filevaroh
    int64_t m_nBlockSize = 0;      // blocksize
    double m_dUnitPrice = 0;       // unitprice
    double m_dFixedPrice = 0;      // fixedprice
    static const ApiRecordLayout& Layout();
};

// ---- restore log (message 5390, version 1) ----
struct TovRestoreLogReq {
    int64_t m_nLastId = 0;     // last_id: the greatest rst_id already held; 0 or less: from the start
    static const ApiRecordLayout& Layout();
};
struct TovRestoreLogResp {
    int64_t m_nRowCount = 0;   // row_count: rows after last_id (operation 1)
    static const ApiRecordLayout& Layout();
};
struct TovRestoreLogList {
    std::string m_sAccountNum;    // account_num of the customer
    std::string m_sCompanyName;   // company_name of the customer
    std::string m_sBoxNumber;     // qvbox_snum of the client
    int64_t m_nReqId = 0;         // req_id of the backup set
    std::string m_sSetName;       // set_name of the backup set
    int64_t m_nRestoreType = 0;   // rst_type
    double m_dRestoreSize = 0;    // rst_size
    int64_t m_nRestoreTime = 0;   // rst_time
    int64_t m_nRestoreId = 0;     // rst_id
    int64_t m_nFlags = 0;         // flags, without the bit of value 2
    int64_t m_nReason = 0;        // reason
    int64_t m_nTermEnd = 0;       // term_end
    static const ApiRecordLayout& Layout();
};

// ---- drill log (message 5392, version 2) ----
struct TovDrillReq {
    int64_t m_nLastId = 0;     // the greatest drill_log id already held; 0 or less: from the start
    static const ApiRecordLayout& Layout();
};
struct TovDrillResp {
    int64_t m_nRowCount = 0;   // rows after the id (operation 1)
    static const ApiRecordLayout& Layout();
};
struct TovDrillList {
    int64_t m_nId = 0;                  // id
    int64_t m_nDrillId = 0;             // drill_id
    std::string m_sAccountNum;          // account_num of the customer
    std::string m_sCompanyName;         // company_name of the customer
    std::string m_sBoxNumber;           // qvbox_snum of the client
    int64_t m_nReqId = 0;               // req_id of the backup set
    std::string m_sSetName;             // set_name of the backup set
    int64_t m_nCommitDate = 0;          // commit_date
    int64_t m_nStartDate = 0;           // start_date
    int64_t m_nEndDate = 0;             // end_date
    double m_dCapacityAllocated = 0;    // capacity_allocated
    double m_dCapacityUsed = 0;         // capacity_used
    int64_t m_nFlags = 0;               // flags
    int64_t m_nRequestDate = 0;         // request_date (last on the wire)
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(TovCountry_Request_Msg, TovCountryReq, TovCountryList, 4934, 1);
QV_DECLARE_MESSAGE(TovCountry_Response_Msg, TovCountryResp, TovCountryList, 4934, 1);
QV_DECLARE_MESSAGE(TovProvince_Request_Msg, TovProvinceReq, TovProvinceList, 4936, 1);
QV_DECLARE_MESSAGE(TovProvince_Response_Msg, TovProvinceResp, TovProvinceList, 4936, 1);
QV_DECLARE_MESSAGE(TovBranding_Request_Msg, TovBrandingReq, TovBrandingList, 4960, 1);
QV_DECLARE_MESSAGE(TovBranding_Response_Msg, TovBrandingResp, TovBrandingList, 4960, 1);
QV_DECLARE_MESSAGE(TovCDRequests_Request_Msg, TovCDRequestsReq, TovCDRequestsList, 4740, 4);
QV_DECLARE_MESSAGE(TovCDRequests_Response_Msg, TovCDRequestsResp, TovCDRequestsList, 4740, 4);
QV_DECLARE_MESSAGE(TovMedia_Request_Msg, TovMediaReq, TovMediaList, 4742, 1);
QV_DECLARE_MESSAGE(TovMedia_Response_Msg, TovMediaResp, TovMediaList, 4742, 1);
QV_DECLARE_MESSAGE(TovRestoreLog_Request_Msg, TovRestoreLogReq, TovRestoreLogList, 5390, 1);
QV_DECLARE_MESSAGE(TovRestoreLog_Response_Msg, TovRestoreLogResp, TovRestoreLogList, 5390, 1);
QV_DECLARE_MESSAGE(TovDrill_Request_Msg, TovDrillReq, TovDrillList, 5392, 2);
QV_DECLARE_MESSAGE(TovDrill_Response_Msg, TovDrillResp, TovDrillList, 5392, 2);
