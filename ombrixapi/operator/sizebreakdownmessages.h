// The operator protocol's storage statistics: BreakdownSize (5378, version
// 9) totals the stored sizes of backup sets (operation 0) or the restores
// (operation 1), grouped by up to two dimensions the request names and
// filtered by one customer or client and by an any-of list of customers,
// clients and backup sets; BackupSetAvgSize (5408, version 3) gives, for one
// calendar month, the average sizes of every backup set (operation 0) or
// client (operation 1) with size history in that month.  Each is a
// request/response pair over the message template, made by the operator
// table for its one version; the answer carries the request's item record.
//
// Operations (what the handlers do with them; any other admitted one is
// answered "QVERR_INVALID_OPERATION"):
//   BreakdownSize     0 stored sizes per group, 1 restores per group: the
//                     request's header and filter items, the answer's
//                     groups as items
//   BackupSetAvgSize  0 one item per backup set, 1 one item per client: the
//                     request's header, the answer's items
//
// The 64-bit numbers travel as their low 32 bits and come back
// sign-extended; times are seconds since 1970, sizes doubles in bytes.
// Every field of a new record is zero or empty; the reserved fields are
// sent as 0 and not read.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// Dimension codes of BreakdownSizeReq::m_lGroupBy1 and m_lGroupBy2; any
// other code counts as none (group key 0).
constexpr int64_t kBreakdownByNone = 0;
constexpr int64_t kBreakdownByCountry = 1;         // client attribute 14
constexpr int64_t kBreakdownByIndustry = 2;        // client attribute 16
constexpr int64_t kBreakdownByCompanySize = 3;     // client attribute 15
constexpr int64_t kBreakdownByClientType = 4;      // qvbox.type
constexpr int64_t kBreakdownBySetType = 5;         // backup_sets.set_type
constexpr int64_t kBreakdownByRestoreReason = 6;   // operation 1: restore_log.reason
constexpr int64_t kBreakdownByRestoreType = 7;     // operation 1: restore_log.rst_type
constexpr int64_t kBreakdownByCustomer = 8;        // customer.account_id
constexpr int64_t kBreakdownByCustomerName = 10;   // account_id, with account number and company name
constexpr int64_t kBreakdownByClient = 11;         // qvbox.box_id, with the customer's and client's texts
// BreakdownSizeReq::m_lFlags, operation 1: restores to disc or tape media
// (restore type 1001) are counted too.  No other bit is read.
constexpr int64_t kBreakdownWithMediaRestores = 1;

// ---- BreakdownSize ----
// The request header: 28 bytes on the wire with empty texts.
struct BreakdownSizeReq {
    char m_szAccountNum[33] = {};    // the one customer (account_num) when m_szQvBoxNumber is empty;
                                     // at most 10 characters
    char m_szQvBoxNumber[39] = {};   // the one client (qvbox_snum); at most 12 characters
    int64_t m_lGroupBy1 = 0;         // first dimension (kBreakdownBy*)
    int64_t m_lGroupBy2 = 0;         // second dimension
    int64_t m_lTermStart = 0;        // operation 1: earliest restore time counted
    int64_t m_lTermEnd = 0;          // operation 1: latest restore time counted; 0 no bound
    int64_t m_lFlags = 0;            // operation 1: kBreakdownWithMediaRestores
    static const ApiRecordLayout& Layout();
};
// Writes and reads nothing.
struct BreakdownSizeResp {
    static const ApiRecordLayout& Layout();
};
// In the request a filter entry (a backup set id in m_lSetCount when 1 or
// more, else a client number, else an account number); in the answer one
// group: 100 bytes on the wire with empty texts.
struct BreakdownSizeList {
    int64_t m_lGroupKey1 = 0;        // the group's value of the first dimension
    int64_t m_lGroupKey2 = 0;        // the group's value of the second dimension
    char m_szAccountNum[33] = {};    // dimension 10 or 11; at most 10 characters
    std::string m_sCompanyName;      // dimension 10 or 11: company_name
    char m_szQvBoxNumber[39] = {};   // dimension 11; at most 12 characters
    std::string m_sDescription;      // dimension 11: qvbox.description
    int64_t m_lSetCount = 0;         // operation 0: sets summed; 1: always 1; request: a set_id
    double m_dProtSize = 0;          // operation 0: sum of prot_size
    double m_dStoredSize = 0;        // operation 0: sum of qv_size + lib_size
    double m_dNativeSize = 0;        // operation 0: sum of native_size
    double m_dZekProtSize = 0;       // operation 0: sum of zek_prot_size
    double m_dZekQvSize = 0;         // operation 0: sum of zek_qv_size
    int64_t m_lRstCount = 0;         // operation 1: restores in the group
    double m_dRstSize = 0;           // operation 1: their restored sizes summed
    double m_dRstSizeMax = 0;        // operation 1: the largest restored size
    int64_t m_lReserved1 = 0;
    double m_dReserved1 = 0;
    static const ApiRecordLayout& Layout();
};

// ---- BackupSetAvgSize ----
// 4 bytes on the wire.
struct BackupSetAvgSizeReq {
    int64_t m_lMonthTime = 0;        // any moment of the month, in the server's local time
    static const ApiRecordLayout& Layout();
};
// Writes and reads nothing.
struct BackupSetAvgSizeResp {
    static const ApiRecordLayout& Layout();
};
// One backup set (operation 0) or client (operation 1) of the month: 112
// bytes on the wire.  The request sends none.
struct BackupSetAvgSizeList {
    int64_t m_lAccountID = 0;        // the client's customer; 0 when it (or the set) is gone
    int64_t m_lBoxID = 0;            // the client (box_id)
    int64_t m_lCountry = 0;          // client attribute 14
    int64_t m_lEmployee = 0;         // client attribute 15 (company size)
    int64_t m_lIndustry = 0;         // client attribute 16
    int64_t m_lReqID = 0;            // operation 0: the set's number within the client
    int64_t m_lSetID = 0;            // operation 0: backup_sets.set_id; 0 when the set is gone
    int64_t m_lSetType = 0;          // operation 0: backup_sets.set_type; 0 when the set is gone
    int64_t m_lDays = 0;             // calendar days from the first to the last history row, both counted
    double m_dStoredSizeAvg = 0;
    double m_dProtectedSizeAvg = 0;
    double m_dNativeAvg = 0;
    double m_dZekProtSizeAvg = 0;
    double m_dZekQvSizeAvg = 0;
    int64_t m_lRstCount = 0;         // restores in the month
    double m_dRstSize = 0;           // their restored sizes summed
    int64_t m_lReserved1 = 0;
    double m_dReserved1 = 0;
    int64_t m_lReserved2 = 0;
    double m_dReserved2 = 0;
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(BreakdownSize_Request_Msg, BreakdownSizeReq, BreakdownSizeList, 5378, 9);
QV_DECLARE_MESSAGE(BreakdownSize_Response_Msg, BreakdownSizeResp, BreakdownSizeList, 5378, 9);
QV_DECLARE_MESSAGE(BackupSetAvgSize_Request_Msg, BackupSetAvgSizeReq, BackupSetAvgSizeList, 5408, 3);
QV_DECLARE_MESSAGE(BackupSetAvgSize_Response_Msg, BackupSetAvgSizeResp, BackupSetAvgSizeList, 5408, 3);
