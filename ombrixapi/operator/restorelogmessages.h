// The operator protocol's restore log messages, over the table restore_log
// in which the server records every restore it served (type, size, time,
// client, backup set, the term it fell in):
//   RestoreLog     (5294, version 12) lists log rows with their client,
//                  customer and backup set, finds the largest restores,
//                  counts rows, or lists the terms rows were recorded under
//   ReportRestore  (5296, version 2) a summary of counts and restored bytes
//                  per restore type, per day for one client or per client
//                  and customer for all, with grand totals
// Each is a request/response pair over the message template, made by the
// operator table for its one version; both directions carry the same item
// record.
//
// RestoreLog operations (what the handler does with them; the table admits
// no other):
//   0  the rows, newest first (time, then row id, descending); at most
//      m_lMaxRows when that is above 0
//   1  as 0, for the current term only (the term-end filter is replaced by
//      the current term's end); request items filter as for 2
//   2  the largest restore; request items, when there are any, form an
//      any-of filter (set id 1 or more, else client number, else account
//      number of each item) over the first m_lMaxRows rows by size
//   3  the m_lMaxRows largest restores; nothing when m_lMaxRows is below 1
//   4  the number of matching rows in the answer's header (reason, term end,
//      row limit and items not applied); no items
//   5  the terms: one item per recorded term end (m_lTermEnd only), the
//      current one last; m_lFlags not 0 lists the current term alone
// ReportRestore has operation 0 only; its request items are never read.
//
// Restore types (m_nRestoreType): kRestoreType* below.  Times are seconds
// since 1970 (UTC); sizes are bytes as doubles.  The 64-bit numbers travel
// as their low 32 bits and come back sign-extended.  Texts are strings of
// at most 5049 characters on the wire.  Every field of a new record is zero
// or empty, and the records keep their fields in memory in wire order.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// The restore types the server records.
constexpr int32_t kRestoreTypeClient = 1;          // a restore run by a backup client
constexpr int32_t kRestoreTypeFileDownload = 7;    // a file download the operator asked for
constexpr int32_t kRestoreTypeFileDownload9 = 9;   // the same, with value 2 of the request's option word set
constexpr int32_t kRestoreTypeMedia = 1001;        // a backup set written to removable media

// ---- RestoreLog ----
// The filter; 40 bytes on the wire with empty texts.  0 or empty means
// "no filter" unless said otherwise.
struct RestoreLogReq {
    int32_t m_nRestoreType = 0;   // rst_type (:RestoreType)
    int64_t m_lFrom = 0;          // rst_time >= (:from)
    int64_t m_lTo = 0;            // rst_time <= (:to)
    std::string m_sAccountNum;    // customer account number; only when m_sQvBoxNumber is empty
    std::string m_sQvBoxNumber;   // client number (qvbox_snum)
    int64_t m_lSetID = 0;         // backup set id
    int64_t m_lMaxRows = 0;       // row limit, 0 or less none (operation 3: at least 1 or nothing)
    int64_t m_lReasonID = 0;      // reason code (:ReasonID)
    int64_t m_lTermEnd = 0;       // term_end (:TermEnd)
    int64_t m_lFlags = 0;         // above 0: rows with any of these bits; 0: rows without flags; below 0: no
                                  // filter.  Operation 5: not 0 lists the current term alone
    static const ApiRecordLayout& Layout();
};
// 4 bytes on the wire.
struct RestoreLogResp {
    int64_t m_lCount = 0;         // operation 4: the matching rows; 0 otherwise
    static const ApiRecordLayout& Layout();
};
// One log row; 72 bytes on the wire with empty texts.  In a request item
// only m_lSetID, m_sQvBoxNumber and m_sAccountNum are read (operations 1
// and 2).
struct RestoreLogList {
    int64_t m_lRestoreID = 0;     // restore_log.rst_id
    int64_t m_lAccountID = 0;     // customer.account_id
    int64_t m_lBoxID = 0;         // restore_log.box_id
    int64_t m_lReqID = 0;         // restore_log.req_id: the set's number within the client
    int64_t m_lSetID = 0;         // backup_sets.set_id
    std::string m_sAccountNum;    // customer.account_num
    std::string m_sQvBoxNumber;   // qvbox.qvbox_snum
    std::string m_sSetName;       // backup_sets.set_name
    int64_t m_lSetType = 0;       // backup_sets.set_type
    int32_t m_nRestoreType = 0;   // rst_type: kRestoreType*
    double m_dRestoreSize = 0;    // rst_size: bytes restored
    int64_t m_lRestoreTime = 0;   // rst_time
    int64_t m_lSessionID = 0;     // session_id: the activity that restored (0 for file downloads)
    int64_t m_lFlags = 0;         // flags
    int64_t m_lReasonID = 0;      // reason: the requester's reason code, stored unchanged
    int64_t m_lTermEnd = 0;       // term_end: the end of the term current when the row was written
    std::string m_sCompanyName;   // customer.company_name
    static const ApiRecordLayout& Layout();
};

// ---- ReportRestore ----
// ReportRestoreReq::m_lFlagFilter bits, the first set one applying:
// restores whose flags are 0 (or empty), or that have flag 1, or flag 2.
constexpr int64_t kReportRestoreOnlyUnflagged = 0x10;
constexpr int64_t kReportRestoreOnlyFlag1 = 0x20;
constexpr int64_t kReportRestoreOnlyFlag2 = 0x40;
// 20 bytes on the wire with empty texts.
struct ReportRestoreReq {
    int64_t m_lFrom = 0;          // earliest restore time counted (:from); 0 no bound
    int64_t m_lTo = 0;            // latest restore time counted (:to); 0 no bound
    std::string m_sAccountNum;    // per-customer summary of this account only; empty all
    std::string m_sQvBoxNumber;   // not empty: per-day summary of this client; empty: per customer
    int64_t m_lFlagFilter = 0;    // kReportRestoreOnly*: the first bit set chooses; none: every restore
    static const ApiRecordLayout& Layout();
};
// The grand totals over the answer's rows; 60 bytes on the wire.
struct ReportRestoreResp {
    int64_t m_lType1Count = 0;
    double m_dType1Size = 0;
    int64_t m_lType1001Count = 0;
    double m_dType1001Size = 0;
    int64_t m_lType9Count = 0;
    double m_dType9Size = 0;
    int64_t m_lType7Count = 0;
    double m_dType7Size = 0;
    int64_t m_lTotalCount = 0;    // the sum of the four counts
    double m_dTotalSize = 0;      // the sum of the four sizes
    static const ApiRecordLayout& Layout();
};
// Row types of ReportRestoreList::m_nRowType.
constexpr int32_t kReportRestoreRowDayOrClient = 0;
constexpr int32_t kReportRestoreRowCustomerStart = 1;
constexpr int32_t kReportRestoreRowCustomerTotal = 2;
// One summary row; 72 bytes on the wire with an empty name.
struct ReportRestoreList {
    int32_t m_nRowType = 0;       // kReportRestoreRow*
    int64_t m_lRowKey = 0;        // day row: the local midnight starting the day; other rows: account_id
    std::string m_sRowName;       // day row: empty; client row: client number; customer rows: account number
    int64_t m_lType1Count = 0;
    double m_dType1Size = 0;
    int64_t m_lType1001Count = 0;
    double m_dType1001Size = 0;
    int64_t m_lType9Count = 0;
    double m_dType9Size = 0;
    int64_t m_lType7Count = 0;
    double m_dType7Size = 0;
    int64_t m_lTotalCount = 0;    // the sum of the four counts
    double m_dTotalSize = 0;      // the sum of the four sizes
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(RestoreLog_Request_Msg, RestoreLogReq, RestoreLogList, 5294, 12);
QV_DECLARE_MESSAGE(RestoreLog_Response_Msg, RestoreLogResp, RestoreLogList, 5294, 12);
QV_DECLARE_MESSAGE(ReportRestore_Request_Msg, ReportRestoreReq, ReportRestoreList, 5296, 2);
QV_DECLARE_MESSAGE(ReportRestore_Response_Msg, ReportRestoreResp, ReportRestoreList, 5296, 2);
