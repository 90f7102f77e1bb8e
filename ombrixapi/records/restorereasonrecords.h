// Records of the restore reasons (RestoreReason, message 5332, version 9):
// a backup client reports one item per restore it made (why, what kind, how
// much of the set, when and how it ended), the server appends them to
// table restore_reason; administration programs list the rows, filtered and
// sorted, or count them over the operator protocol.  One pair of messages
// for both protocols.
//
// "long" members travel as their low 32 bits and come back sign-extended; a
// time past 2^31 - 1 arrives negative.  Every field starts as zero or empty.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- RestoreReason (message 5332, version 9) ----
// Operations: 0 the client's report (request header, not read, and items;
// nothing back), 1 an operator's listing (request header; response header,
// left empty, and items), 2 refused by both sides (request header; response
// items), 3 an operator's count (header for header).
constexpr int kRestoreReasonOpReport = 0;
constexpr int kRestoreReasonOpList = 1;
constexpr int kRestoreReasonOpCount = 3;
// Values of RestoreReasonReq::m_nSortOrder in a listing.
constexpr int64_t kRestoreReasonByClient = 0;   // by client number
constexpr int64_t kRestoreReasonByCompany = 1;  // by company name, then client number

// The filters of a listing or a count; a row passes every filter that is
// set.  The client's report sends the header, which is not read.
struct RestoreReasonReq {
    int64_t m_nClientID = 0;     // > 0: only this box_id
    int64_t m_nFromTime = 0;     // not 0: only rows started at or after it
    int64_t m_nToTime = 0;       // not 0: only rows started at or before it
    int64_t m_nAccountID = 0;    // > 0: only clients of this account_id
    int64_t m_nCountry = 0;      // > 0: only clients whose attribute 14 is this number
    int64_t m_nEmployees = 0;    // > 0: the same for attribute 15
    int64_t m_nIndustry = 0;     // > 0: the same for attribute 16
    std::string m_sAccountNum;   // not empty: only clients of this account_num
    std::string m_sClientNum;    // not empty: only the client of this qvbox_snum
    int64_t m_nSortOrder = 0;    // listing: kRestoreReasonBy*; other values the database's order
    int64_t m_nSpare = 0;        // not read by the server
    std::string m_sSpareText;    // not read by the server
    static const ApiRecordLayout& Layout();
};
struct RestoreReasonResp {
    int64_t m_nCount = 0;        // count: the rows that pass; 0 otherwise
    std::string m_sSpareText1;   // the three texts are sent empty
    std::string m_sSpareText2;
    std::string m_sSpareText3;
    static const ApiRecordLayout& Layout();
};
// One restore.  In a report the client fills the recorded fields (the row's
// box_id is the logged-in client's, whatever the item holds); in a listing
// the server fills every field from a row and its client and customer.
struct RestoreReasonList {
    int64_t m_nAccountID = 0;          // listing: account_id; not read in a report
    int64_t m_nBackupSetId = 0;        // req_id
    int64_t m_nActivityId = 0;         // act_id: the activity that made the restore
    std::string m_sBackupSetName;      // req_name
    std::string m_sShare;              // share
    int64_t m_nBackupSetType = 0;      // type
    int64_t m_nRestoreType = 0;        // restore_type
    int64_t m_nLicenseType = 0;        // license_type
    int64_t m_nReason = 0;             // reason: the restore's reason code
    double m_dFilesTotal = 0;          // pnum_tot, stored truncated to an integer
    double m_dSizeTotal = 0;           // psize_tot
    double m_dFilesRestored = 0;       // pnum_res, stored truncated to an integer
    double m_dSizeRestored = 0;        // psize_res
    double m_dStreamRestored = 0;      // ssize_res
    double m_dNativeTotal = 0;         // nsize_tot
    double m_dNativeRestored = 0;      // nsize_res
    int64_t m_nStartTime = 0;          // tstart
    int64_t m_nClientID = 0;           // listing: box_id; not read in a report
    int64_t m_nFinishTime = 0;         // tfinish
    int64_t m_nStatus = 0;             // status
    int64_t m_nErrors = 0;             // errors
    int64_t m_nWarnings = 0;           // warnings
    int64_t m_nFlags = 0;              // flags
    int64_t m_nCountry = 0;            // listing: the client's attribute 14 as a number; 0 without one
    int64_t m_nEmployees = 0;          // listing: attribute 15
    int64_t m_nIndustry = 0;           // listing: attribute 16
    std::string m_sAccountNum;         // listing: account_num
    std::string m_sCompanyName;        // listing: company_name
    std::string m_sClientNum;          // listing: qvbox_snum
    int64_t m_nTenantId = 0;           // tenant_id; 0 in a listing
    std::string m_sTenantName;         // tenant_name; empty in a listing
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(RestoreReason_Request_Msg, RestoreReasonReq, RestoreReasonList, 5332, 9);
QV_DECLARE_MESSAGE(RestoreReason_Response_Msg, RestoreReasonResp, RestoreReasonList, 5332, 9);
